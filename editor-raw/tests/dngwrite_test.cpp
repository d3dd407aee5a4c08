/*
 * Checks the linear DNG writer from its smallest rules up to files on disk. The first tests
 * compare single conversions (binary16, rationals, text trimming, tile runs, entry bytes) with
 * tables of expected results. The parameterised tests then send every configuration of dng_configs
 * through the local write() helper and parse the bytes with dng_dump, checking tags, layout and
 * pixels in turn. The remaining tests cover special inputs, tiles compressed ahead of the file,
 * broken preconditions and storing to a path.
 */
#include "dngwrite.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "../../editor-core/tests/scratch.hpp"
#include "dng_configs.hpp"
#include "dng_dump.hpp"
#include "io/mod.hpp"
#include "linear/format.hpp"

namespace {

using dngwrite::PixelKind;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The compiler's own binary16 conversion is the reference; NaNs keep only their sign.
std::uint16_t reference16(float v) {
  // A plain conversion can carry payload bits of the NaN into the result, while the expected
  // patterns are just 0x7E00 and 0xFE00. The sign needs signbit, because comparisons with NaN are
  // false.
  if (std::isnan(v)) return std::signbit(v) ? 0xFE00 : 0x7E00;
  return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v));
}

// ---------------------------------------------------------------------------------------------
// Value rules

TEST(Binary16, NamedCases) {
  struct Case {
    float v;
    std::uint16_t bits;
  };
  // Ties go to the even pattern: 1.00048828125 lies halfway between 0x3C00 and 0x3C01 and gives
  // 0x3C00, while 1.00146484375 lies between 0x3C01 and 0x3C02 and gives 0x3C02. 65520 is halfway
  // from 65504 to 65536 and becomes infinity; the float just below it stays finite. 0x1.ffcp-15 is
  // 1023.5 subnormal steps and rounds up into the smallest normal, 0x0400.
  const Case cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},
      {65519.996f, 0x7BFF},
      {65520.0f, 0x7C00},
      {1e9f, 0x7C00},
      {INF, 0x7C00},
      {-INF, 0xFC00},
      {NaN, 0x7E00},
      {-NaN, 0xFE00},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {0x1p-14f, 0x0400},
      {0x1p-24f, 0x0001},
      {0x1p-25f, 0x0000},
      {0x1.000002p-25f, 0x0001},
      {-0x1p-26f, 0x8000},
      {1e-40f, 0x0000},
      {0x1.ffcp-15f, 0x0400},
      {1.0009766f, 0x3C01},
      {1.00048828125f, 0x3C00},
      {1.00146484375f, 0x3C02},
  };
  // Comparing bit patterns rather than floats tells -0 from 0 and lets NaN results be checked at
  // all.
  for (const auto& c : cases) EXPECT_EQ(dngwrite::to_binary16(c.v), c.bits) << c.v;
}

TEST(Binary16, MatchesTheCompilerAcrossFloatsAndTies) {
  std::size_t wrong = 0;
  // The && raises the counter on mismatches alone, so wrong holds the full total while just the
  // first nine are printed.
  auto check = [&](std::uint32_t bits) {
    const float v = std::bit_cast<float>(bits);
    if (dngwrite::to_binary16(v) != reference16(v) && ++wrong < 10)
      ADD_FAILURE() << std::hex << bits;
  };
  // The counter has 64 bits because a 32-bit one would wrap to 0 and never pass 0xFFFFFFFF. The
  // stride of 997 gives about 4.3 million patterns, NaNs and infinities of both signs among them.
  for (std::uint64_t b = 0; b <= 0xFFFFFFFFu; b += 997) check(static_cast<std::uint32_t>(b));
  // Every midpoint between two neighbouring binary16 values, and its neighbours in f32.
  for (std::uint32_t h = 0; h < 0x7C00; ++h) {
    // A midpoint needs one bit more than binary16 holds, so the double arithmetic and the cast to
    // float are exact for finite pairs. The last pass pairs 0x7BFF with infinity: mid is then
    // infinity, and its neighbours are the largest float and a NaN. The overflow tie at 65520 is
    // covered in NamedCases.
    const double lo = static_cast<double>(std::bit_cast<_Float16>(static_cast<std::uint16_t>(h)));
    const double hi =
        static_cast<double>(std::bit_cast<_Float16>(static_cast<std::uint16_t>(h + 1)));
    const auto mid = std::bit_cast<std::uint32_t>(static_cast<float>((lo + hi) / 2));
    // Adjacent bit patterns are adjacent floats. For h = 0, mid is 2^-25 and rounds to 0, while
    // mid + 1 rounds to 1; the set top bit repeats the probe for negative values.
    for (std::uint32_t b : {mid - 1, mid, mid + 1}) check(b), check(b | 0x80000000u);
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(Rules, UnsignedRational) {
  struct Case {
    float v;
    std::uint32_t num, den;
  };
  // The denominator depends on the size of the value: 2.0 is written over 10000, 1/8000 over
  // 1000000 as 125. Finite values too large for the numerator saturate, since 1e9 x 10000 does not
  // fit 32 bits, but infinity, NaN and negatives become 0. The pairs are compared unreduced.
  const Case cases[] = {
      {2.0f, 20000, 10000},       {1.0f / 8000, 125, 1000000},
      {0.0f, 0, 1000000},         {-1.0f, 0, 1000000},
      {NaN, 0, 1000000},          {INF, 0, 1000000},
      {5.6f, 56000, 10000},       {0.5f, 500000, 1000000},
      {1e9f, 4294967295u, 10000}, {0.99999994f, 1000000, 1000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dngwrite::unsigned_rational(c.v), std::make_pair(c.num, c.den)) << c.v;
}

TEST(Rules, SignedRationalNeutralAndIso) {
  using P = std::pair<std::int32_t, std::int32_t>;
  // The numerator is limited to plus or minus 1000000000, so 123456 x 10000 = 1234560000 is cut.
  // Infinity gives 0 here, not the limit.
  EXPECT_EQ(dngwrite::signed_rational(123456.0f), P(1000000000, 10000));
  EXPECT_EQ(dngwrite::signed_rational(-123456.0f), P(-1000000000, 10000));
  EXPECT_EQ(dngwrite::signed_rational(NaN), P(0, 10000));
  EXPECT_EQ(dngwrite::signed_rational(-INF), P(0, 10000));
  EXPECT_EQ(dngwrite::signed_rational(-0.5f), P(-5000, 10000));
  EXPECT_EQ(dngwrite::signed_rational(-0.00015f), P(-2, 10000));  // halves away from zero

  using U = std::pair<std::uint32_t, std::uint32_t>;
  // Unlike the plain unsigned rule, zero and negative values are raised to 100/1000000 and
  // infinity saturates; NaN still gives 0. 4300 x 1000000 = 4300000000 is just over the 32-bit
  // maximum of 4294967295.
  EXPECT_EQ(dngwrite::neutral_rational(0.0f), U(100, 1000000));
  EXPECT_EQ(dngwrite::neutral_rational(-3.0f), U(100, 1000000));
  EXPECT_EQ(dngwrite::neutral_rational(NaN), U(0, 1000000));
  EXPECT_EQ(dngwrite::neutral_rational(0.4732f), U(473200, 1000000));
  EXPECT_EQ(dngwrite::neutral_rational(4300.0f), U(4294967295u, 1000000));
  EXPECT_EQ(dngwrite::neutral_rational(INF), U(4294967295u, 1000000));

  // The result is rounded to the nearest integer and held within 0 to 65535: 99.5 gives 100, and
  // so does 100.49.
  EXPECT_EQ(dngwrite::iso_short(200000.0f), 65535);
  EXPECT_EQ(dngwrite::iso_short(99.5f), 100);
  EXPECT_EQ(dngwrite::iso_short(100.49f), 100);
  EXPECT_EQ(dngwrite::iso_short(-4.0f), 0);
  EXPECT_EQ(dngwrite::iso_short(NaN), 0);
}

TEST(Rules, TrimWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  // The Unicode spaces take several bytes each in UTF-8, so trimming must go by whole characters.
  // In the last case the explicit length 3 keeps the leading NUL in the string; NUL is not white
  // space, so the space behind it counts as inner and stays.
  const Case cases[] = {
      {"  Canon EOS 30D \t\n", "Canon EOS 30D"},
      {"\u3000\u00A0Fuji\u2003X\u205F", "Fuji\u2003X"},  // inner space stays
      {"", ""},
      {" \u2028 ", ""},
      {"Caf\u00E9", "Caf\u00E9"},
      {"x\xFF ", "x\xFF"},  // a stray byte is not white space
      {std::string("\0 a", 3), std::string("\0 a", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(dngwrite::trim_white(c.in), c.out) << c.in;
}

TEST(Rules, TileRuns) {
  struct Case {
    std::size_t tiles;
    unsigned workers;
    std::vector<std::size_t> runs;
  };
  // The run length is the tile count divided by the workers, rounded up: 10 tiles for 4 workers
  // give 3, 3, 3 and a rest of 1. No run is empty, so 3 tiles use just 3 of 8 workers, and 0
  // workers are treated as one.
  const Case cases[] = {
      {1, 1, {1}}, {10, 4, {3, 3, 3, 1}}, {3, 8, {1, 1, 1}},
      {0, 4, {}},  {6, 0, {6}},           {8, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(dngwrite::tile_runs(c.tiles, c.workers), c.runs);
}

TEST(EntryBytes, EveryKind) {
  using dngwrite::entry_bytes;
  struct Case {
    dngwrite::TagValue value;
    std::uint64_t count;
    std::uint16_t type;
    std::vector<std::uint8_t> bytes;
  };
  // Numbers are little-endian: 1000000 is 0x000F4240 and is stored as 40 42 0F 00. The count is in
  // units of the type, so one rational has count 1 but 8 bytes. Text counts its closing NUL, which
  // makes the empty text one byte long.
  const Case cases[] = {
      {dngwrite::Bytes{{1, 4, 0, 0}}, 4, 1, {1, 4, 0, 0}},
      {dngwrite::Ascii{""}, 1, 2, {0}},
      {dngwrite::Ascii{"ab"}, 3, 2, {'a', 'b', 0}},
      {dngwrite::Short{{1, 0x1234}}, 2, 3, {1, 0, 0x34, 0x12}},
      {dngwrite::Long{{0x01020304}}, 1, 4, {4, 3, 2, 1}},
      {dngwrite::Rational{{{125, 1000000}}}, 1, 5, {125, 0, 0, 0, 0x40, 0x42, 0x0F, 0}},
      {dngwrite::SRational{{{-1, 10000}}}, 1, 10, {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x27, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto b = entry_bytes(c.value);
    EXPECT_EQ(b.count, c.count);
    EXPECT_EQ(b.type, c.type);
    EXPECT_EQ(b.bytes, c.bytes);
  }
}

// ---------------------------------------------------------------------------------------------
// Whole files

struct Written {
  // The inputs are kept beside the bytes so that tests can compare the file with what went into
  // it.
  dng_configs::Image image;
  dngwrite::DngPreview preview;
  dngwrite::LinearDng desc;
  std::vector<std::uint8_t> bytes;
};

// A failed write leaves bytes empty and records a non-fatal failure, because GoogleTest's ASSERT
// macros cannot be used in a function that returns a value. Callers therefore assert that bytes is
// not empty before parsing.
Written write(const dng_configs::Config& c) {
  Written w;
  w.image = dng_configs::image(c);
  w.preview = dng_configs::preview(c.width, c.height);
  w.desc = dng_configs::description(c, &w.preview);
  std::optional<dngwrite::DngColor> color;
  if (c.color) color = dng_configs::color();
  auto bytes = dngwrite::write(w.desc, w.image.pixels(), color);
  if (!bytes)
    ADD_FAILURE() << bytes.error().message;
  else
    w.bytes = std::move(*bytes);
  return w;
}

// Lets a braced list stand inside an EXPECT macro: the parentheses of the call protect its commas
// from the preprocessor.
std::vector<std::int64_t> v(std::initializer_list<std::int64_t> l) {
  return l;
}

class WrittenFile : public testing::TestWithParam<dng_configs::Config> {};

// Tag lists are compared with their order, then types and values through one table. Offsets of
// pixel data have no row here; LaysOutEveryByte checks them.
TEST_P(WrittenFile, HoldsTheTagTable) {
  const auto& c = GetParam();
  const Written w = write(c);
  ASSERT_FALSE(w.bytes.empty());
  const auto f = dng_dump::File::read(w.bytes);
  const unsigned spp = c.kind == PixelKind::Rgb ? 3 : 1;
  // Rounded up to whole tiles: a width of 513 gives 768 / 256 = 3, a height of 29 gives 1, and
  // exactly 256 still gives 1.
  const std::int64_t across = (c.width + 255) / 256, down = (c.height + 255) / 256;

  ASSERT_EQ(f.ifds.size(), c.preview ? 4u : 2u);
  const dng_dump::Ifd& ifd0 = f.ifds[0];
  // With a preview, IFD0 describes the thumbnail and the full image moves to the first SubIFD;
  // without one, IFD0 describes the full image itself. The reader appends the EXIF IFD last, so
  // back() finds it in both cases.
  const dng_dump::Ifd& raw = c.preview ? f.ifds[1] : f.ifds[0];
  const dng_dump::Ifd& exif = f.ifds.back();

  std::vector<std::uint16_t> ifd0_tags;
  if (c.preview)
    ifd0_tags = {254, 256, 257, 258,   259,   262,   271,   272,   273,   274,   277,   278,  279,
                 284, 305, 330, 34665, 50706, 50707, 50708, 50721, 50728, 50730, 50740, 50778};
  else
    ifd0_tags = {254,   256,   257,   258,   259,   262,   271,   272,  274,   277,
                 284,   305,   317,   322,   323,   324,   325,   339,  34665, 50706,
                 50707, 50708, 50717, 50721, 50728, 50730, 50740, 50778};
  // These three entries exist only with a colour profile, which is why the counts below drop from
  // 25 to 22 and from 28 to 25.
  if (!c.color)
    std::erase_if(ifd0_tags, [](auto t) { return t == 50721 || t == 50728 || t == 50778; });
  EXPECT_EQ(ifd0.tags(), ifd0_tags);
  EXPECT_EQ(ifd0.entries.size(), c.preview ? (c.color ? 25u : 22u) : (c.color ? 28u : 25u));
  EXPECT_EQ(exif.tags(), (std::vector<std::uint16_t>{33434, 33437, 34855, 37386, 42036}));
  if (c.preview) {
    EXPECT_EQ(raw.tags(), (std::vector<std::uint16_t>{254, 256, 257, 258, 259, 262, 277, 284, 317,
                                                      322, 323, 324, 325, 339, 50717}));
    EXPECT_EQ(f.ifds[2].tags(), (std::vector<std::uint16_t>{254, 256, 257, 258, 259, 262, 273, 277,
                                                            278, 279, 284, 50970}));
  }

  // Types and values, one table for every entry the configuration writes.
  struct Want {
    const dng_dump::Ifd* ifd;
    std::uint16_t tag, type;
    std::vector<std::int64_t> values;  // empty: checked below
  };
  const std::int64_t sppi = spp;
  // The values follow from dng_configs::description and the rational rules above: the exposure
  // time 1/125 = 0.008 becomes 8000/1000000, and the focal length 50 becomes 500000/10000.
  // Per-sample entries repeat their value, so 258 reads 16, 16, 16 for RGB and a single 16 for
  // mono.
  std::vector<Want> want = {
      {&raw, 254, 4, v({0})},
      {&raw, 256, 4, v({c.width})},
      {&raw, 257, 4, v({c.height})},
      {&raw, 258, 3, std::vector<std::int64_t>(spp, 16)},
      {&raw, 259, 3, v({8})},
      {&raw, 262, 3, v({34892})},
      {&raw, 277, 3, v({sppi})},
      {&raw, 284, 3, v({1})},
      {&raw, 317, 3, v({3})},
      {&raw, 322, 4, v({256})},
      {&raw, 323, 4, v({256})},
      {&raw, 339, 3, std::vector<std::int64_t>(spp, 3)},
      {&raw, 50717, 4, std::vector<std::int64_t>(spp, 1)},
      {&ifd0, 274, 3, v({1})},
      {&ifd0, 50706, 1, v({1, 4, 0, 0})},
      {&ifd0, 50707, 1, v({1, 4, 0, 0})},
      {&ifd0, 50730, 10, v({-5000, 10000})},
      {&exif, 33434, 5, v({8000, 1000000})},
      {&exif, 33437, 5, v({56000, 10000})},
      {&exif, 34855, 3, v({200})},
      {&exif, 37386, 5, v({500000, 10000})},
  };
  if (c.color) {
    // Each matrix element becomes a signed pair over 10000, so -0.0635 is -635/10000. The neutral
    // below uses its own rule with the denominator 1000000.
    want.push_back({&ifd0, 50721, 10,
                    v({6722, 10000, -635, 10000, -963, 10000, -4287, 10000, 12460, 10000, 2028,
                       10000, -908, 10000, 2162, 10000, 5668, 10000})});
    want.push_back({&ifd0, 50728, 5, v({473200, 1000000, 1000000, 1000000, 621800, 1000000})});
    want.push_back({&ifd0, 50778, 3, v({21})});
  }
  if (c.preview) {
    const auto& p = w.preview;
    want.push_back({&ifd0, 254, 4, v({1})});
    want.push_back({&ifd0, 256, 4, v({p.thumbnail_width})});
    want.push_back({&ifd0, 257, 4, v({p.thumbnail_height})});
    want.push_back({&ifd0, 258, 3, v({8, 8, 8})});
    want.push_back({&ifd0, 259, 3, v({1})});
    want.push_back({&ifd0, 262, 3, v({2})});
    want.push_back({&ifd0, 277, 3, v({3})});
    want.push_back({&ifd0, 278, 4, v({p.thumbnail_height})});
    want.push_back({&ifd0, 279, 4, v({static_cast<std::int64_t>(p.thumbnail.size())})});
    want.push_back({&ifd0, 284, 3, v({1})});
    // The reader found both SubIFDs through this very entry, so the row mainly fixes its type and
    // its count of two. Where the IFDs must lie is checked in LaysOutEveryByte.
    want.push_back(
        {&ifd0, 330, 4,
         v({static_cast<std::int64_t>(f.ifds[1].at), static_cast<std::int64_t>(f.ifds[2].at)})});
    const dng_dump::Ifd* jpeg = &f.ifds[2];
    want.push_back({jpeg, 254, 4, v({1})});
    want.push_back({jpeg, 256, 4, v({p.jpeg_width})});
    want.push_back({jpeg, 257, 4, v({p.jpeg_height})});
    want.push_back({jpeg, 258, 3, v({8, 8, 8})});
    want.push_back({jpeg, 259, 3, v({7})});
    want.push_back({jpeg, 262, 3, v({6})});
    want.push_back({jpeg, 277, 3, v({3})});
    want.push_back({jpeg, 278, 4, v({p.jpeg_height})});
    want.push_back({jpeg, 279, 4, v({static_cast<std::int64_t>(p.jpeg.size())})});
    want.push_back({jpeg, 284, 3, v({1})});
    want.push_back({jpeg, 50970, 4, v({2})});
  }
  want.push_back({&ifd0, 34665, 4, v({static_cast<std::int64_t>(exif.at)})});
  for (const auto& x : want) {
    const dng_dump::Entry* e = x.ifd->find(x.tag);
    // Must be fatal, since the next lines dereference e.
    ASSERT_NE(e, nullptr) << x.tag;
    EXPECT_EQ(e->type, x.type) << x.tag;
    EXPECT_EQ(dng_dump::ints(*e), x.values) << x.tag;
  }

  struct WantText {
    const dng_dump::Ifd* ifd;
    std::uint16_t tag;
    std::string text;
  };
  // The explicit lengths include the literal's closing NUL, which belongs to the stored value:
  // "Testcam" has 7 letters and a count of 8. Entry 50708 joins make and model with one space.
  const WantText texts[] = {
      {&ifd0, 271, std::string("Testcam", 8)},
      {&ifd0, 272, std::string("Linear One", 11)},
      {&ifd0, 305, std::string("Verdalux 1.2.2", 15)},
      {&ifd0, 50708, std::string("Testcam Linear One", 19)},
      {&exif, 42036, std::string("50mm F1.8", 10)},
  };
  for (const auto& t : texts) {
    const dng_dump::Entry* e = t.ifd->find(t.tag);
    ASSERT_NE(e, nullptr) << t.tag;
    EXPECT_EQ(e->type, 2);
    EXPECT_EQ(e->count, t.text.size());
    EXPECT_EQ(dng_dump::text(*e), t.text);
  }
  const dng_dump::Entry* priv = ifd0.find(50740);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(priv->type, 1);
  // The private data is a byte entry: 8 letters and a NUL as a prefix, then the text without a NUL
  // of its own.
  EXPECT_EQ(dng_dump::text(*priv), std::string("Verdalux\0", 9) + w.desc.private_text);

  // Per-sample entries stand in the entry for one sample and out of line for three; the tile
  // lists likewise for one tile.
  for (std::uint16_t tag : {258, 339, 50717})
    EXPECT_EQ(raw.find(tag)->out_of_line, spp == 3) << tag;
  const auto n = static_cast<std::size_t>(across * down);
  EXPECT_EQ(raw.find(324)->count, n);
  EXPECT_EQ(raw.find(325)->count, n);
  // An entry has room for 4 value bytes, so the offset of a single tile fits and two offsets, 8
  // bytes, do not.
  EXPECT_EQ(raw.find(324)->out_of_line, n > 1);
}

// Walks the file with a cursor that must meet each structure exactly where the last one ended; any
// gap, overlap or change of order shows up as a wrong position.
TEST_P(WrittenFile, LaysOutEveryByte) {
  const auto& c = GetParam();
  const Written w = write(c);
  ASSERT_FALSE(w.bytes.empty());
  const auto f = dng_dump::File::read(w.bytes);

  // IFDs in file order, each followed by its out-of-line values in entry order (each padded to
  // even), then the data blocks: thumbnail, JPEG, tiles. No gaps, no trailing bytes.
  std::uint64_t at = 8;
  // The cursor starts at 8, behind the TIFF header. The reader's list of IFDs is already in file
  // order, and each next offset is 0 because the IFDs are reached through entries, not through a
  // chain.
  for (const auto& ifd : f.ifds) {
    EXPECT_EQ(ifd.at, at);
    EXPECT_EQ(ifd.next, 0u);
    at = ifd.end;
    for (const auto& e : ifd.entries)
      if (e.out_of_line) {
        EXPECT_EQ(e.value_at, at) << e.tag;
        // The padding byte is not part of the entry's count: the 11 bytes of "Linear One" with its
        // NUL take up 12.
        at += e.bytes.size() + e.bytes.size() % 2;
      }
  }
  const dng_dump::Ifd& raw = c.preview ? f.ifds[1] : f.ifds[0];
  std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
  if (c.preview) {
    // The thumbnail must come before the JPEG, as in the file; the indices 0 and 1 into blocks
    // further down depend on it.
    for (const dng_dump::Ifd* ifd : {&f.ifds[0], &f.ifds[2]})
      blocks.push_back(
          {dng_dump::ints(*ifd->find(273)).at(0), dng_dump::ints(*ifd->find(279)).at(0)});
  }
  const auto offsets = dng_dump::ints(*raw.find(324));
  const auto counts = dng_dump::ints(*raw.find(325));
  ASSERT_EQ(offsets.size(), counts.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) blocks.push_back({offsets[i], counts[i]});
  for (auto [off, len] : blocks) {
    EXPECT_EQ(static_cast<std::uint64_t>(off), at);
    EXPECT_EQ(off % 2, 0);
    // The odd JPEG of 9 bytes moves the cursor by 10. The last tile is padded too, so the cursor
    // can be compared with the file size at the end.
    at += static_cast<std::uint64_t>(len + len % 2);
  }
  EXPECT_EQ(at, w.bytes.size());
  if (c.preview) {
    const auto thumb_at = static_cast<std::size_t>(blocks[0].first);
    EXPECT_TRUE(std::equal(w.preview.thumbnail.begin(), w.preview.thumbnail.end(),
                           w.bytes.begin() + static_cast<std::ptrdiff_t>(thumb_at)));
    const auto jpeg_at = static_cast<std::size_t>(blocks[1].first);
    EXPECT_TRUE(std::equal(w.preview.jpeg.begin(), w.preview.jpeg.end(),
                           w.bytes.begin() + static_cast<std::ptrdiff_t>(jpeg_at)));
  }
}

TEST_P(WrittenFile, TilesHoldTheBinary16OfEveryPixelWithEdgesRepeated) {
  const auto& c = GetParam();
  const Written w = write(c);
  ASSERT_FALSE(w.bytes.empty());
  const auto f = dng_dump::File::read(w.bytes);
  const dng_dump::Ifd& raw = c.preview ? f.ifds[1] : f.ifds[0];
  const unsigned spp = c.kind == PixelKind::Rgb ? 3 : 1;
  const auto offsets = dng_dump::ints(*raw.find(324));
  const auto counts = dng_dump::ints(*raw.find(325));
  const std::uint32_t across = (c.width + 255) / 256;
  const dngwrite::DngPixels px = w.image.pixels();
  std::size_t wrong = 0;
  for (std::size_t t = 0; t < offsets.size(); ++t) {
    const std::span<const std::uint8_t> stored(w.bytes.data() + offsets[t],
                                               static_cast<std::size_t>(counts[t]));
    // The samples come back with inflation, predictor and byte planes undone, always for a full
    // tile of 256 x 256, even where the image covers only part of it.
    const auto samples = dng_dump::tile_samples(stored, spp);
    // Tiles run row by row: in a 300-wide image two lie side by side, so tile 3 starts at x = 256,
    // y = 256.
    const std::size_t x0 = (t % across) * 256, y0 = (t / across) * 256;
    for (std::size_t r = 0; r < 256; ++r)
      for (std::size_t col = 0; col < 256; ++col) {
        // Positions beyond the image repeat its last column or row. With a width of 300, column
        // 100 of the second tile would be x = 356 and must hold the sample of x = 299.
        const std::size_t x = std::min<std::size_t>(x0 + col, c.width - 1);
        const std::size_t y = std::min<std::size_t>(y0 + r, c.height - 1);
        for (unsigned s = 0; s < spp; ++s) {
          const std::uint16_t got = samples[(r * 256 + col) * spp + s];
          // The expected value comes from the compiler's conversion, so an error in to_binary16
          // cannot hide itself here.
          const std::uint16_t want = reference16(px.sample(y * c.width + x, s));
          if (got != want && ++wrong < 5)
            ADD_FAILURE() << "tile " << t << " row " << r << " column " << col << " sample " << s
                          << ": " << got << " != " << want;
        }
      }
  }
  EXPECT_EQ(wrong, 0u);
}

// The generator names each test after its configuration, so a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(Configs, WrittenFile, testing::ValuesIn(dng_configs::all()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WrittenFile, MonoWithoutPreviewHasItsExifIfdAndTilesRightAfterIfd0) {
  const dng_configs::Config c{"mono", PixelKind::Mono,           300, 200, false,
                              false,  dng_configs::Values::Int16};
  const Written w = write(c);
  const auto f = dng_dump::File::read(w.bytes);
  ASSERT_EQ(f.ifds.size(), 2u);
  EXPECT_EQ(f.ifds[0].at, 8u);
  EXPECT_EQ(f.ifds[0].entries.size(), 25u);
  std::uint64_t area = 0;
  for (const auto& e : f.ifds[0].entries)
    if (e.out_of_line) area += e.bytes.size() + e.bytes.size() % 2;
  // Without a preview nothing stands between IFD0's out-of-line values and the EXIF IFD. The 25
  // entries above are the 28 of a file without preview less the three colour ones.
  EXPECT_EQ(f.ifds[1].at, f.ifds[0].end + area);
  const auto offsets = dng_dump::ints(*f.ifds[0].find(324));
  // A width of 300 needs two tiles and a height of 200 one row of them.
  ASSERT_EQ(offsets.size(), 2u);
  std::uint64_t exif_area = 0;
  for (const auto& e : f.ifds[1].entries)
    if (e.out_of_line) exif_area += e.bytes.size() + e.bytes.size() % 2;
  EXPECT_EQ(static_cast<std::uint64_t>(offsets[0]), f.ifds[1].end + exif_area);
}

TEST(WrittenFile, EmptyTextsKeepTheirEntries) {
  const float px[] = {0.25f};
  dngwrite::LinearDng d;
  d.width = d.height = 1;
  // Both names consist of white space only and are trimmed to nothing. Their entries must still be
  // written: an empty text has count 1 for its NUL, and the private data shrinks to its 9-byte
  // prefix.
  d.make = "  ";
  d.model = "\u3000";
  auto bytes = dngwrite::write(d, dngwrite::DngPixels::from_mono(px), std::nullopt);
  ASSERT_TRUE(bytes.has_value());
  const auto f = dng_dump::File::read(*bytes);
  const dng_dump::Entry* lens = f.ifds[1].find(42036);
  ASSERT_NE(lens, nullptr);
  EXPECT_EQ(lens->count, 1u);
  const dng_dump::Entry* priv = f.ifds[0].find(50740);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(priv->count, 9u);
  const dng_dump::Entry* unique = f.ifds[0].find(50708);
  EXPECT_EQ(unique->count, 1u);  // the camera name is all white space
  // Zero, negative and NaN shooting values.
  EXPECT_EQ(dng_dump::ints(*f.ifds[1].find(33434)), v({0, 1000000}));
  EXPECT_EQ(dng_dump::ints(*f.ifds[1].find(34855)), v({0}));
}

TEST(WrittenFile, TheSameInputGivesTheSameBytes) {
  const auto& c = dng_configs::all()[4];  // four tiles, compressed on several threads
  // Each call builds the image again, which gives equal input because the sample values depend on
  // nothing but the index. Differences could then only come from the writer, such as from the
  // order in which threads finish.
  EXPECT_EQ(write(c).bytes, write(c).bytes);
}

// A caller may compress the tiles first, beside other work, and write the file after.
TEST(WrittenFile, TilesCompressedApartGiveTheSameFile) {
  for (const auto& c : dng_configs::all()) {
    const Written w = write(c);
    auto tiles = dngwrite::compress(w.image.pixels(), c.width, c.height);
    ASSERT_TRUE(tiles.has_value()) << c.name;
    // Built anew so that its preview pointer refers to the preview held in this w.
    const dngwrite::LinearDng desc = dng_configs::description(c, &w.preview);
    std::optional<dngwrite::DngColor> color;
    if (c.color) color = dng_configs::color();
    EXPECT_EQ(dngwrite::write(desc, *tiles, color).value(), w.bytes) << c.name;
  }
}

// Stored tiles hold the same samples as searched ones, without the search's work: every block
// is larger than the tile it holds.
TEST(WrittenFile, StoredTilesHoldTheSameSamples) {
  for (const auto& c : dng_configs::all()) {
    const dng_configs::Image image = dng_configs::image(c);
    auto small = dngwrite::compress(image.pixels(), c.width, c.height);
    auto stored = dngwrite::compress(image.pixels(), c.width, c.height, dngwrite::Packing::Stored);
    ASSERT_TRUE(small && stored) << c.name;
    ASSERT_EQ(small->blocks.size(), stored->blocks.size()) << c.name;
    for (std::size_t t = 0; t < small->blocks.size(); ++t) {
      const std::vector<std::uint8_t> raw = dng_dump::inflate_all(stored->blocks[t]);
      // Compared right after inflation, with predictor and byte planes still applied, so the
      // packing may change the zlib stream but not a single byte inside it.
      EXPECT_EQ(raw, dng_dump::inflate_all(small->blocks[t])) << c.name << " tile " << t;
      // Data stored without compression still carries the zlib header, block headers and checksum,
      // which makes the block longer than its content.
      EXPECT_GT(stored->blocks[t].size(), raw.size()) << c.name << " tile " << t;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Preconditions and storing

TEST(WriteDeathTest, BrokenPreconditionsStopTheCaller) {
  // Two samples for an image of 3 x 1 break the rule that the sample count equals width times
  // height.
  const float px[] = {1, 2};
  dngwrite::LinearDng d;
  d.width = 3;
  d.height = 1;
  // The statement runs in a child process, and the pattern is a regular expression matched against
  // its error output, hence the escaped parentheses and stars.
  EXPECT_DEATH((void)dngwrite::write(d, dngwrite::DngPixels::from_mono(px), std::nullopt),
               "assertion failed: d.width > 0 && d.height > 0 && px.len\\(\\) == d.width \\* "
               "d.height");
  // With 0 x 0 and no samples the lengths agree, so this case can only be stopped by the demand
  // for a positive size.
  d.width = 0;
  d.height = 0;
  EXPECT_DEATH((void)dngwrite::write(d, dngwrite::DngPixels::from_mono({}), std::nullopt),
               "assertion failed");
}

TEST(WriteFile, StoresTheFileAndReportsFailuresWithoutLeavingAPartialFile) {
  scratch::Dir dir("dngwrite");
  const float px[] = {0.5f, 0.25f};
  dngwrite::LinearDng d;
  d.width = 2;
  d.height = 1;
  const auto pixels = dngwrite::DngPixels::from_mono(px);

  const auto good = dir / "merge.dng";
  ASSERT_TRUE(dngwrite::write_file(good, d, pixels, std::nullopt).has_value());
  // One mono tile is 131072 bytes before compression, so the file stays well below the limit of 1
  // << 20 and is compared as a whole.
  EXPECT_EQ(io::read_head(good, 1 << 20).value(), dngwrite::write(d, pixels, std::nullopt).value());

  // A missing folder, and a target that is a folder: errors, and nothing new beside them.
  std::filesystem::create_directory(dir / "taken.dng");
  // The first path fails because its parent does not exist, the second because a directory already
  // has that name.
  for (const auto& bad : {dir / "missing" / "x.dng", dir / "taken.dng"}) {
    const auto r = dngwrite::write_file(bad, d, pixels, std::nullopt);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_FALSE(r.error().message.empty());
  }
  // Counts the top level only, so a leftover temporary file beside the targets would raise the
  // number to 3 or more; the inside of the folder is checked separately.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 2u);  // merge.dng and the folder, no temporary file
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taken.dng"));
}

}  // namespace
