/*
 * Checks the cube library from the inside out: content ids and sampling first, then the registry
 * and rebuilding from raw bytes, then .cube text and files. Small builders near the top make
 * tables with known entries, red running fastest, and the tests compare what the library returns
 * with values worked out separately. Case tables drive the tests of rejected input, with one loop
 * running the checks. The last test hands the same .cube files to an external converter through a
 * temporary folder and compares pixels. Tests share no fixtures; the registry is the one piece of
 * library state that a test here has to measure relative to its earlier content.
 */
#include "cube.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using cube::Cube;
using cube::CubeErrorKind;
using cube::Rgb;

constexpr float kCubeNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Entry (r, g, b) lands at index r + n * (g + n * b), so for n = 2 entry 1 is {1, 0, 0} and entry
// 5 is {1, 0, 1}. Needs n of at least 2: with n = 1 the divisor is 0 and the single entry would be
// NaN.
std::vector<Rgb> identity_entries(std::uint64_t n) {
  std::vector<Rgb> e;
  const float d = static_cast<float>(n - 1);
  for (std::uint64_t b = 0; b < n; ++b)
    for (std::uint64_t g = 0; g < n; ++g)
      for (std::uint64_t r = 0; r < n; ++r)
        e.push_back(
            {static_cast<float>(r) / d, static_cast<float>(g) / d, static_cast<float>(b) / d});
  return e;
}

Cube identity_cube(std::uint64_t n) {
  return cube::from_parts("id", n, true, {0, 0, 0}, {1, 1, 1}, identity_entries(n));
}

// A smooth, clearly non-linear look over the lattice, so that the interpolation order matters.
Rgb look(float r, float g, float b) {
  // Red and green inputs leak into other channels, so swapped axes change the result too. Over
  // inputs from 0 to 1 blue reaches 0.5 * 2 + 0.1 = 1.1, which gives tables with values above 1.
  // Green must not be negative because of the square root.
  return {r * r * 0.9f + 0.05f * b, std::sqrt(g) * 0.8f + 0.2f * r * b,
          0.5f * (r + b) + 0.1f * g * g};
}

// The domain is only attached to the table: entries are computed from lattice fractions between 0
// and 1, so two cubes with different lo and hi hold the same entries but map inputs to them
// differently.
Cube look_cube(std::uint64_t n, Rgb lo = {0, 0, 0}, Rgb hi = {1, 1, 1}) {
  std::vector<Rgb> e;
  const float d = static_cast<float>(n - 1);
  for (std::uint64_t b = 0; b < n; ++b)
    for (std::uint64_t g = 0; g < n; ++g)
      for (std::uint64_t r = 0; r < n; ++r)
        e.push_back(
            look(static_cast<float>(r) / d, static_cast<float>(g) / d, static_cast<float>(b) / d));
  return cube::from_parts("look", n, true, lo, hi, std::move(e));
}

// Four bytes per float in memory order, giving the raw form that rebuild and collect_values take.
std::vector<std::byte> bytes_of(const std::vector<float>& values) {
  std::vector<std::byte> out(values.size() * 4);
  std::memcpy(out.data(), values.data(), out.size());  // the test machine is little-endian
  return out;
}

// Uses EXPECT, so a mismatch in one channel still lets the others be reported. A NaN in got fails,
// since no difference with NaN is within the tolerance.
void expect_rgb_near(const Rgb& got, const Rgb& want, float tol, const std::string& what) {
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " channel " << k;
}

// ---------------------------------------------------------------------------------------------
// Id and sampling

TEST(Cube, ContentIdIsFnv1aOverSizeFlagDomainAndEntries) {
  // Golden values computed independently (Python struct + FNV-1a).
  EXPECT_EQ(identity_cube(2).id, 0x3a02513b3606874bull);
  const Cube one_d = cube::from_parts("x", 3, false, {-0.5f, 0, 0}, {1, 2, 1},
                                      {{0, 0.25f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1, 0.75f, 0.5f}});
  EXPECT_EQ(one_d.id, 0xaaf6f01ad41bdad8ull);
  // The title is not part of the id; one flipped bit of an entry is.
  EXPECT_EQ(cube::from_parts("other", 2, true, {0, 0, 0}, {1, 1, 1}, identity_entries(2)).id,
            identity_cube(2).id);
  // Entry 5 is {1, 0, 1}, so its green is 0 and flipping the lowest bit gives the smallest
  // subnormal float. The id must therefore depend on exact bits, not on rounded or printed values.
  auto e = identity_entries(2);
  e[5][1] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(e[5][1]) ^ 1u);
  EXPECT_NE(cube::from_parts("id", 2, true, {0, 0, 0}, {1, 1, 1}, e).id, identity_cube(2).id);
}

TEST(Cube, IdentityCubesReturnTheirInputInsideAndTheClampedInputOutside) {
  // The fixed seed repeats the same inputs on every run of a given standard library. The generator
  // is not reset between sizes, so adding a size in front changes the points the later ones get.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> inside(0.0f, 1.0f), wide(-0.5f, 1.5f);
  for (const std::uint64_t n : {2u, 17u, 33u}) {
    const Cube c = identity_cube(n);
    for (int i = 0; i < 500; ++i) {
      const Rgb in{inside(rng), inside(rng), inside(rng)};
      expect_rgb_near(cube::sample(c, in), in, 2e-6f, "inside, N = " + std::to_string(n));
      // Each channel is drawn on its own and falls inside the domain about half the time, so most
      // points mix inside and outside channels. That is why the expected value clamps channel by
      // channel.
      const Rgb out{wide(rng), wide(rng), wide(rng)};
      const Rgb clamped{std::clamp(out[0], 0.0f, 1.0f), std::clamp(out[1], 0.0f, 1.0f),
                        std::clamp(out[2], 0.0f, 1.0f)};
      expect_rgb_near(cube::sample(c, out), clamped, 2e-6f, "outside, N = " + std::to_string(n));
    }
  }
}

TEST(Cube, EveryTetrahedronReproducesAnAffineMap) {
  // Tetrahedral (like trilinear) interpolation is exact for affine maps, whichever of the six
  // tetrahedra a point falls in: a wrong weight or corner shows up here.
  const auto affine = [](float r, float g, float b) -> Rgb {
    return {0.1f + 0.7f * r - 0.2f * g + 0.3f * b, -0.3f + 0.1f * r + 0.9f * g + 0.4f * b,
            0.5f - 0.6f * r + 0.2f * g + 1.1f * b};
  };
  const std::uint64_t n = 5;
  // The three axes get different ranges, so a domain bound applied to the wrong channel breaks the
  // match.
  const Rgb lo{-0.2f, 0.1f, 0.0f}, hi{1.4f, 0.9f, 2.0f};
  std::vector<Rgb> e;
  for (std::uint64_t b = 0; b < n; ++b)
    for (std::uint64_t g = 0; g < n; ++g)
      for (std::uint64_t r = 0; r < n; ++r) {
        // Turns a lattice index into a domain coordinate: for red, i = 1 gives -0.2 + 1.6 * 1 / 4
        // = 0.2. The entries have to be evaluated at these coordinates, not at fractions from 0 to
        // 1, because sample takes its input in domain units.
        const auto at = [&](std::uint64_t i, std::size_t k) {
          return lo[k] + (hi[k] - lo[k]) * static_cast<float>(i) / static_cast<float>(n - 1);
        };
        e.push_back(affine(at(r, 0), at(g, 1), at(b, 2)));
      }
  const Cube c = cube::from_parts("", n, true, lo, hi, e);
  // Points in one cell with every ordering of the fractions, ties included.
  const float base[3] = {0.25f, 0.5f, 0.75f};
  // The bases 0.25, 0.5 and 0.75 are lattice planes 1, 2 and 3 of the four-cell axes, and dividing
  // by 4 keeps the offset within one cell. For red, 0.1 gives 0.25 + 0.025 = 0.275, which is
  // position 1.1: cell 1, fraction 0.1. The 27 combinations cover the six strict orderings as well
  // as two-way and three-way ties.
  const float fr[] = {0.1f, 0.5f, 0.9f};
  for (const float a : fr)
    for (const float b : fr)
      for (const float d : fr) {
        Rgb in{};
        const float f[3] = {a, b, d};
        for (std::size_t k = 0; k < 3; ++k)
          in[k] = lo[k] + (hi[k] - lo[k]) * (base[k] + f[k] / 4.0f);
        expect_rgb_near(cube::sample(c, in), affine(in[0], in[1], in[2]), 2e-5f, "affine");
      }
}

TEST(Cube, LatticeEdgesTiesNaNAndOneDimensionalTables) {
  const Cube c = look_cube(9);
  // The top of the domain is the last entry (index N - 2, fraction 1).
  EXPECT_EQ(cube::sample(c, {1, 1, 1}), c.entries.back());
  EXPECT_EQ(cube::sample(c, {0, 0, 0}), c.entries.front());
  // Equal fractions: only c000 and c111 carry weight.
  const float f = 0.3f;
  // Nine points make eight cells, so x = 0.2875 sits at position 2.3 on each axis: cell 2,
  // fraction 0.3.
  const float x = (2.0f + f) / 8.0f;
  const Rgb got = cube::sample(c, {x, x, x});
  // The flat index runs red first: 2 + 9 * (2 + 9 * 2) = 182 here, and 273 for the opposite corner
  // of the cell.
  const Rgb& c000 = c.entries[2 + 9 * (2 + 9 * 2)];
  const Rgb& c111 = c.entries[3 + 9 * (3 + 9 * 3)];
  for (std::size_t k = 0; k < 3; ++k) {
    // Recomputed from x rather than taken from f, so that the rounding of the division by 8 enters
    // the expected value as well.
    const float t = x * 8.0f - 2.0f;
    EXPECT_NEAR(got[k], (1 - t) * c000[k] + t * c111[k], 1e-6f);
  }
  // A NaN channel indexes the lower face and never reads outside the table.
  const Rgb nan_out = cube::sample(c, {kCubeNaN, 0.5f, 0.5f});
  // Red may come out as NaN or as a finite number; only an infinite value fails.
  EXPECT_TRUE(std::isnan(nan_out[0]) || std::isfinite(nan_out[0]));

  // 1-D: each channel through its own column.
  const Cube curve = cube::from_parts("", 3, false, {0, 0, 0}, {1, 1, 2},
                                      {{0, 1, 0.2f}, {0.25f, 0.5f, 0.4f}, {1, 0, 0.6f}});
  // Red 0.25 is halfway between entries 0 and 1, giving 0.125. Green 0.75 is halfway between 0.5
  // and 0, giving 0.25. Blue runs over a domain of 0 to 2, so 1.0 lands exactly on the middle
  // entry, 0.4.
  expect_rgb_near(cube::sample(curve, {0.25f, 0.75f, 1.0f}), {0.125f, 0.25f, 0.4f}, 1e-6f, "1-D");
  // Clamping picks the end entry of the column, not the smaller or larger value: green falls from
  // 1 to 0, so an input of -1 yields 1.
  expect_rgb_near(cube::sample(curve, {2.0f, -1.0f, 5.0f}), {1.0f, 1.0f, 0.6f}, 1e-6f, "1-D clamp");
  // In a 1-D table a NaN must stay in its own channel; green is still interpolated as before.
  const Rgb one_nan = cube::sample(curve, {kCubeNaN, 0.75f, 1.0f});
  EXPECT_TRUE(std::isnan(one_nan[0]));
  EXPECT_FLOAT_EQ(one_nan[1], 0.25f);

  // A hand-made record whose entries do not match its size is not read.
  Cube broken = identity_cube(3);
  // Leaves 26 entries where size 3 needs 27. The input is expected back unchanged.
  broken.entries.pop_back();
  EXPECT_EQ(cube::sample(broken, {0.5f, 0.5f, 0.5f}), (Rgb{0.5f, 0.5f, 0.5f}));
}

// Relies on nothing else in the process having registered this 5-point look cube before, since the
// lookup ahead of the insert must find nothing. Other tests here use other sizes of it.
TEST(Cube, RegistryKeepsOneEntryPerId) {
  EXPECT_EQ(cube::registry_get(0), nullptr);
  const Cube c = look_cube(5);
  const std::uint64_t id = c.id;
  EXPECT_EQ(cube::registry_get(id), nullptr);
  // Taken as a baseline because other tables may already be registered; only the growth is
  // checked. Two inserts of the same 125 entries must be counted once.
  const std::size_t before = cube::registry_bytes();
  ASSERT_EQ(cube::registry_insert(c), id);
  const auto first = cube::registry_get(id);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title, "look");
  Cube again = c;
  again.title = "again";
  ASSERT_EQ(cube::registry_insert(again), id);
  // Compares the pointers, so the second insert must neither replace the stored object nor make a
  // new one, even though its title differs.
  EXPECT_EQ(cube::registry_get(id), first);  // the registered one stays
  EXPECT_EQ(cube::registry_get(id)->title, "look");
  EXPECT_EQ(cube::registry_bytes(), before + c.entries.size() * sizeof(Rgb));
}

// ---------------------------------------------------------------------------------------------
// Rebuilding from stored bytes

TEST(Cube, RebuildChecks) {
  using cube::RebuildError;
  // Builds entries * 12 bytes, every float being the fill value, so a case's length is correct
  // when entries matches its N.
  const auto data = [](std::size_t entries, float fill = 0.5f) {
    return bytes_of(std::vector<float>(entries * 3, fill));
  };
  struct Case {
    const char* what;
    std::uint64_t n;
    bool is_3d;
    Rgb lo, hi;
    std::vector<std::byte> bytes;
    // Empty means that the rebuild has to succeed.
    std::optional<RebuildError> want;
  };
  // 100 bytes divide evenly into floats but not into 12-byte entries, so a check for multiples of
  // 4 alone would not catch it.
  auto long_by_4 = data(8);
  long_by_4.resize(long_by_4.size() + 4);
  // Byte 40 is float 10, the green channel of entry 3, so the bad value sits in the middle of
  // otherwise valid data.
  auto nan_value = bytes_of(std::vector<float>(24, 0.5f));
  std::memcpy(nan_value.data() + 40, &kCubeNaN, 4);
  // The oversized tables also have the wrong number of bytes, yet BadSize is wanted: size has to
  // be judged before length. This order matters for N = 2^40, whose cube does not fit in 64 bits,
  // so an entry count computed first would wrap around.
  const Case cases[] = {
      {"2-point 3-D", 2, true, {0, 0, 0}, {1, 1, 1}, data(8), std::nullopt},
      {"1-D", 5, false, {0, 0, 0}, {1, 1, 1}, data(5), std::nullopt},
      {"N = 1", 1, true, {0, 0, 0}, {1, 1, 1}, data(1), RebuildError::BadSize},
      {"N = 0 1-D", 0, false, {0, 0, 0}, {1, 1, 1}, {}, RebuildError::BadSize},
      {"N = 130 3-D", 130, true, {0, 0, 0}, {1, 1, 1}, data(8), RebuildError::BadSize},
      {"huge N 3-D", 1ull << 40, true, {0, 0, 0}, {1, 1, 1}, data(8), RebuildError::BadSize},
      {"N = 65537 1-D", 65537, false, {0, 0, 0}, {1, 1, 1}, data(8), RebuildError::BadSize},
      {"12 bytes per entry + 4", 2, true, {0, 0, 0}, {1, 1, 1}, long_by_4, RebuildError::BadLength},
      {"one entry short", 2, true, {0, 0, 0}, {1, 1, 1}, data(7), RebuildError::BadLength},
      {"min = max", 2, true, {0, 0, 0.5f}, {1, 1, 0.5f}, data(8), RebuildError::BadDomain},
      {"min > max", 2, true, {0, 2, 0}, {1, 1, 1}, data(8), RebuildError::BadDomain},
      {"NaN domain", 2, true, {0, kCubeNaN, 0}, {1, 1, 1}, data(8), RebuildError::BadDomain},
      {"NaN value", 2, true, {0, 0, 0}, {1, 1, 1}, nan_value, RebuildError::NotFinite},
      {"infinite value", 2, true, {0, 0, 0}, {1, 1, 1}, data(8, kInf), RebuildError::NotFinite},
  };
  for (const Case& c : cases) {
    const auto r = cube::rebuild("t", c.n, c.is_3d, c.lo, c.hi, c.bytes);
    if (c.want) {
      // Has to be an ASSERT: error() may only be read when the result holds no value.
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.want) << c.what << ": " << cube::to_string(r.error());
    } else {
      ASSERT_TRUE(r.has_value()) << c.what;
      EXPECT_EQ(r->size, c.n);
      EXPECT_EQ(r->entries.size(), c.bytes.size() / 12);
      // The id must match one computed afresh over the rebuilt entries. The title "t" plays no
      // part in it.
      EXPECT_EQ(r->id, cube::content_id(c.n, c.is_3d, c.lo, c.hi, r->entries));
    }
  }
}

TEST(Cube, CollectValuesTripletsAndDomain) {
  const auto bytes = bytes_of({1.0f, 2.0f, 3.0f});
  EXPECT_EQ(cube::collect_values(bytes, 4), (std::vector<float>{1, 2, 3}));
  // The second argument is the chunk size in bytes, and the float is taken from the start of each
  // chunk. Twelve bytes hold one whole chunk of 8, and the 4 bytes left over are dropped.
  EXPECT_EQ(cube::collect_values(bytes, 8), (std::vector<float>{1}));  // whole chunks only
  EXPECT_EQ(cube::collect_values(std::span(bytes).first(7), 4), (std::vector<float>{1}));
  // A chunk of 2 bytes cannot hold a float, so nothing is collected.
  EXPECT_TRUE(cube::collect_values(bytes, 2).empty());
  const std::vector<float> v{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(cube::collect_triplets(v, 3), (std::vector<Rgb>{{1, 2, 3}, {4, 5, 6}}));
  // With groups of 4, the first group gives {1, 2, 3} and skips the 4; the remaining 5, 6, 7 make
  // no whole group and are dropped, although they would fill a triplet.
  EXPECT_EQ(cube::collect_triplets(v, 4), (std::vector<Rgb>{{1, 2, 3}}));
  EXPECT_FALSE(cube::domain_reached({0, 0, 0}, {1, 1, 1}));
  // One channel whose minimum has met its maximum is enough.
  EXPECT_TRUE(cube::domain_reached({0, 1, 0}, {1, 1, 1}));
  // NaN does not count as reached, yet rebuild must still refuse a NaN domain, so this function
  // alone cannot validate one.
  EXPECT_FALSE(cube::domain_reached({0, kCubeNaN, 0}, {1, 1, 1}));
}

// ---------------------------------------------------------------------------------------------
// .cube text

TEST(CubeText, ParseTriplet) {
  struct Case {
    const char* text;
    std::optional<Rgb> want;
  };
  // Exactly three finite numbers must remain once words that are not finite numbers are skipped.
  // The # is just such a word here: in "0.1 0.2 # 0.3 word" the 0.3 after it still counts. The
  // literal with Unicode spaces is split into pieces because a hex escape would otherwise swallow
  // the digit that follows it.
  const Case cases[] = {
      {"0.1 0.2 0.3", Rgb{0.1f, 0.2f, 0.3f}},
      {"0.1 0.2", std::nullopt},
      {"0.1 0.2 0.3 0.4", std::nullopt},
      {"0.1 nan 0.2 0.3", Rgb{0.1f, 0.2f, 0.3f}},
      {"0.1\t0.2 # 0.3 word", Rgb{0.1f, 0.2f, 0.3f}},
      {"1e-3 .5 -0", Rgb{0.001f, 0.5f, -0.0f}},
      {"+1 inf 2 -INFINITY 3", Rgb{1, 2, 3}},
      {"1e-60 1e60 2 3", Rgb{0, 2, 3}},  // underflow reads as 0, overflow as infinity
      {"1. 1e 2 3", Rgb{1, 2, 3}},
      {"+-1 0x10 1 2 3", Rgb{1, 2, 3}},
      {"1\xC2\xA0"
       "2\xE2\x80\x83"
       "3",
       Rgb{1, 2, 3}},  // Unicode spaces separate
      {"1 2 3\xFF", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cube::parse_triplet(c.text), c.want) << c.text;
}

std::string lines(std::initializer_list<const char*> ls) {
  std::string s;
  for (const char* l : ls) s += std::string(l) + "\n";
  return s;
}

// The three values are exact in binary, so parsing them adds no rounding.
std::string data_lines(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "0.5 0.25 0.125\n";
  return s;
}

TEST(CubeText, ParseAcceptsTheDialect) {
  // Keywords and data in any order; CRLF, tabs and leading spaces; comments; remarks after data.
  const std::string mixed =
      "# a comment\r\n0 0 0\r\n\tTITLE \"\"my \"warm\" look\"\r\n"
      "  LUT_3D_SIZE +2\r\n1 0 0 # remark\n0 1 0\n1 1 0\n"
      "LUT_3D_INPUT_RANGE 0.0 1.2\n0 0 1\n1 0 1\n0 1 1\n1 1 1";
  // The title loses its surrounding quotes, including the doubled opening one, but keeps those
  // around "warm". The two-number input range applies to all three channels, and the last row has
  // no line ending. Data rows keep their file order even with keywords in between, which gives the
  // red-fastest identity table.
  const auto c = cube::parse_cube(mixed);
  ASSERT_TRUE(c.has_value()) << cube::describe(c.error());
  EXPECT_EQ(c->title, "my \"warm\" look");
  EXPECT_EQ(c->size, 2u);
  EXPECT_TRUE(c->is_3d);
  EXPECT_EQ(c->domain_max, (Rgb{1.2f, 1.2f, 1.2f}));
  EXPECT_EQ(c->entries, identity_entries(2));
  EXPECT_EQ(c->id, cube::content_id(2, true, {0, 0, 0}, {1.2f, 1.2f, 1.2f}, c->entries));

  const auto one_d = cube::parse_cube("LUT_1D_SIZE 4096\n" + data_lines(4096));
  ASSERT_TRUE(one_d.has_value());
  EXPECT_FALSE(one_d->is_3d);
  EXPECT_EQ(one_d->entries.size(), 4096u);
  EXPECT_TRUE(one_d->title.empty());

  // The later 3-D size replaces the 1-D one, and the bare TITLE clears "a". The rest must have no
  // effect: a range with one number, a row starting with a plus sign, a size keyword hidden behind
  // a byte order mark and an unknown keyword. If the marked line were obeyed, the size would be 3
  // and eight rows would be too few.
  const auto last_wins = cube::parse_cube(
      lines({"LUT_1D_SIZE 4", "LUT_3D_SIZE 2", "TITLE a", "TITLE", "DOMAIN_MIN -1 -1 -1",
             "LUT_1D_INPUT_RANGE 0.5", "+1 1 1", "\xEF\xBB\xBFLUT_3D_SIZE 3", "ABC 1 2 3"}) +
      data_lines(8));
  ASSERT_TRUE(last_wins.has_value()) << cube::describe(last_wins.error());
  EXPECT_TRUE(last_wins->is_3d);
  EXPECT_EQ(last_wins->size, 2u);
  EXPECT_EQ(last_wins->title, "");
  EXPECT_EQ(last_wins->domain_min, (Rgb{-1, -1, -1}));
}

TEST(CubeText, ParseRejectsMalformedFiles) {
  struct Case {
    const char* what;
    std::string text;
    CubeErrorKind want;
    // Counted from 1; 0 means that the fault was found for the file as a whole, not on one line.
    std::size_t line;
  };
  using enum CubeErrorKind;
  const Case cases[] = {
      {"seven data lines", "LUT_3D_SIZE 2\n" + data_lines(7), BadData, 0},
      {"nine data lines", "LUT_3D_SIZE 2\n" + data_lines(9), BadData, 0},
      {"remark after the size", "LUT_3D_SIZE 2 # two\n" + data_lines(8), NoSize, 1},
      {"no size", data_lines(8), NoSize, 0},
      {"empty file", "", NoSize, 0},
      {"3-D size 1", "LUT_3D_SIZE 1\n" + data_lines(1), NoSize, 0},
      {"3-D size 130", "LUT_3D_SIZE 130\n", NoSize, 0},
      {"1-D size 65537", "LUT_1D_SIZE 65537\n", NoSize, 0},
      {"size 33.0", "LUT_3D_SIZE 33.0\n", NoSize, 1},
      {"size -33", "LUT_3D_SIZE -33\n", NoSize, 1},
      {"size overflowing 64 bits", "LUT_3D_SIZE 99999999999999999999999\n", NoSize, 1},
      {"huge size", "LUT_3D_SIZE 18446744073709551615\n" + data_lines(8), NoSize, 0},
      {"empty size", "LUT_1D_SIZE\n", NoSize, 1},
      {"blue domain collapsed",
       "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 0\n" + data_lines(8), BadData, 0},
      {"domain with two numbers", "DOMAIN_MAX 1 1\n", BadData, 1},
      {"domain with NaN", "LUT_3D_SIZE 2\nDOMAIN_MIN 0 nan 0\n", BadData, 2},
      {"data line with two numbers", "LUT_3D_SIZE 2\n0.1 0.2\n", BadData, 2},
      {"data line with four numbers", "LUT_3D_SIZE 2\n0.1 0.2 0.3 0.4\n", BadData, 2},
      {"data line with NaN", "LUT_3D_SIZE 2\nnan 0.1 0.2\n-nan 0.1 0.2\n", BadData, 3},
      {"data line with a word", "LUT_3D_SIZE 2\n.x 0.1 0.2\n", BadData, 2},
      {"plus line skipped", "LUT_3D_SIZE 2\n+0 0 0\n" + data_lines(7), BadData, 0},
      {"binary junk", std::string("LUT_3D_SIZE 2\n\x00\x01\xFF\xFE", 18), BadData, 0},
  };
  for (const Case& c : cases) {
    const auto r = cube::parse_cube(c.text);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.want) << c.what << ": " << cube::describe(r.error());
    EXPECT_EQ(r.error().line, c.line) << c.what << ": " << cube::describe(r.error());
    EXPECT_FALSE(r.error().detail.empty()) << c.what;
  }
  EXPECT_EQ(cube::to_string(NoSize), "NoSize");
  EXPECT_EQ(cube::to_string(BadData), "BadData");
}

TEST(CubeText, TooManyDataLinesAreCountedNotKept) {
  // Far more data lines than any table may have: rejected by count, without storing them all.
  std::string text = "LUT_1D_SIZE 2\n";
  // Six bytes per row, about 13 MB of text in all. Even a 130-point cube, a size that is already
  // refused, would need only 2,197,000 rows.
  const std::string row = "0 0 0\n";
  text.reserve(row.size() * 2'200'000);
  for (int i = 0; i < 2'200'000; ++i) text += row;
  const auto r = cube::parse_cube(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CubeErrorKind::BadData);
  // The message must give the real total, so counting has to go on to the end of the text after
  // rows are no longer stored.
  EXPECT_NE(r.error().detail.find("2200000"), std::string::npos) << r.error().detail;
}

TEST(CubeText, FormatWritesTheDialectAndReadsBack) {
  const std::vector<Rgb> e = {{0, 0.5f, 1}, {-1e-9f, 0.1234567f, 2},    {1, 1, 1},
                              {0, 0, 0},    {0.25f, 0.25f, 0.25f},      {1, 0, 0},
                              {0, 1, 0},    {0.3333333f, 0.6666667f, 1}};
  // The title is written between quotes on one line, so inner double quotes become single ones and
  // the line break becomes a space.
  const std::string text = cube::format_cube("my \"look\"\nv2", 2, e);
  EXPECT_EQ(
      text.substr(0, text.find("0.000000 0.500000")),
      "TITLE \"my 'look' v2\"\nLUT_3D_SIZE 2\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n");
  // The surrounding line breaks pin the whole row: the minus sign of a value rounded to zero
  // stays, 0.1234567 rounds up to 0.123457, and 2 is not clamped to 1.
  EXPECT_NE(text.find("\n-0.000000 0.123457 2.000000\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // Four header lines plus 2 * 2 * 2 = 8 rows.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);

  const auto back = cube::parse_cube(text);
  ASSERT_TRUE(back.has_value()) << cube::describe(back.error());
  EXPECT_EQ(back->title, "my 'look' v2");
  EXPECT_EQ(back->size, 2u);
  EXPECT_EQ(back->domain_min, (Rgb{0, 0, 0}));
  EXPECT_EQ(back->domain_max, (Rgb{1, 1, 1}));
  for (std::size_t i = 0; i < e.size(); ++i)
    expect_rgb_near(back->entries[i], e[i], 5e-7f, "entry " + std::to_string(i));

  // A 65-point export has 274,629 lines and reads back exactly as written.
  const Cube big = look_cube(65);
  const std::string big_text = cube::format_cube("grade", 65, big.entries);
  EXPECT_EQ(std::count(big_text.begin(), big_text.end(), '\n'), 274629);
  const auto big_back = cube::parse_cube(big_text);
  ASSERT_TRUE(big_back.has_value());
  // Compares text, not floats: six decimals cannot hold every bit of an entry, but formatting the
  // values read back must give the same digits again.
  EXPECT_EQ(cube::format_cube("grade", 65, big_back->entries), big_text);
}

// Owns a folder for the length of one test: made on construction, removed with its content on
// destruction, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The random number keeps test runs that happen at the same time from sharing a folder.
    path_ = std::filesystem::temp_directory_path() / ("cube_test_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error code overload reports a failed removal through ec instead of throwing, which a
    // destructor must not do.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    const auto p = path_ / name;
    // Binary mode writes line endings as given. The temporary stream closes at the end of the
    // statement, so the file is complete before its path is returned; an existing file of that
    // name is replaced.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path path_;
};

TEST(CubeText, ReadFileNamesUntitledTablesAfterTheFile) {
  const TempDir dir;
  const std::string table = "LUT_3D_SIZE 2\n" + data_lines(8);
  // Only the last extension is removed, so the dot in "warm.film" survives.
  const auto stem = cube::read_file(dir.write("warm.film.cube", table));
  ASSERT_TRUE(stem.has_value()) << stem.error().reason;
  EXPECT_EQ(stem->title, "warm.film");
  // A name whose only dot comes first has no extension under std::filesystem rules, so the title
  // is the whole name.
  const auto hidden = cube::read_file(dir.write(".cube", table));
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->title, ".cube");
  const auto titled = cube::read_file(dir.write("x.cube", "TITLE \"Kept\"\n" + table));
  ASSERT_TRUE(titled.has_value());
  EXPECT_EQ(titled->title, "Kept");

  const auto bad = cube::read_file(dir.write("bad.cube", "LUT_3D_SIZE 2\n" + data_lines(3)));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().reason, "BadData");
  // The detail has to mention the 8 rows that a 2-point cube needs, not just the 3 found.
  EXPECT_NE(bad.error().detail.find("8"), std::string::npos);
  const auto missing = cube::read_file(dir.path() / "missing.cube");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().reason.empty());
  const auto directory = cube::read_file(dir.path());
  ASSERT_FALSE(directory.has_value());
}

// ---------------------------------------------------------------------------------------------
// Independent check: OpenColorIO applies the same .cube files to an image.

bool have_tool(const char* name) {
  // The name goes into a shell command unquoted, so pass a plain command word.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Portable float map, as OpenImageIO reads it: rows bottom to top, little-endian floats.
void write_pfm(const std::filesystem::path& p, int w, int h, const std::vector<Rgb>& px) {
  std::ofstream f(p, std::ios::binary);
  // "PF" marks three channels, and the negative scale marks little-endian data. The rows that
  // follow are copied straight from memory, which needs Rgb to be three packed floats and px to
  // hold w * h of them.
  f << "PF\n" << w << " " << h << "\n-1.0\n";
  for (int y = h - 1; y >= 0; --y)
    f.write(reinterpret_cast<const char*>(&px[static_cast<std::size_t>(y * w)]),
            static_cast<std::streamsize>(sizeof(Rgb) * static_cast<std::size_t>(w)));
}

// Returns an empty vector if the file does not open or has another size or sample layout, and a
// short one if a row cannot be read. Callers must compare the count with w * h before indexing.
std::vector<Rgb> read_float_tiff(const std::filesystem::path& p, int w, int h) {
  std::vector<Rgb> px;
  TIFF* t = TIFFOpen(p.c_str(), "r");
  if (!t) return px;
  std::uint32_t tw = 0, th = 0;
  std::uint16_t spp = 0, bps = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  if (tw == static_cast<std::uint32_t>(w) && th == static_cast<std::uint32_t>(h) && spp >= 3 &&
      bps == 32) {
    // The scanline size is in bytes, hence the division by 4.
    std::vector<float> row(static_cast<std::size_t>(TIFFScanlineSize(t)) / 4);
    for (int y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) break;
      for (int x = 0; x < w; ++x) {
        // Steps by the file's own sample count, so a fourth channel such as alpha is passed over.
        const std::size_t at = static_cast<std::size_t>(x) * spp;
        px.push_back({row[at], row[at + 1], row[at + 2]});
      }
    }
  }
  TIFFClose(t);
  return px;
}

TEST(CubeIndependent, OpenColorIOAgreesWithinOneStepOf16Bits) {
  if (!have_tool("ocioconvert")) GTEST_SKIP() << "ocioconvert (opencolorio-tools) is not installed";
  const TempDir dir;
  const int w = 32, h = 32;
  std::vector<Rgb> px;
  std::mt19937 rng(11);
  // Reaches past both ends of the tables' domains, so clamping is compared as well as
  // interpolation.
  std::uniform_real_distribution<float> u(-0.2f, 1.3f);
  for (int i = 0; i < w * h; ++i) px.push_back({u(rng), u(rng), u(rng)});
  // Lattice points, faces and equal fractions.
  for (int i = 0; i < 9; ++i) {
    // Overwrites pixels 0 to 8 with greys, whose fractions tie on a 0 to 1 domain, and pixels 16
    // to 24 with a falling green and fixed blue. In the 17-point cube a step of 1/8 is two cells,
    // so these land exactly on lattice points.
    const float v = static_cast<float>(i) / 8.0f;
    px[static_cast<std::size_t>(i)] = {v, v, v};
    px[static_cast<std::size_t>(16 + i)] = {v, 1.0f - v, 0.5f};
  }
  write_pfm(dir.path() / "in.pfm", w, h, px);

  struct Table {
    const char* file;
    std::string text;
  };
  // Written with nine significant digits so that both readers see the same floats.
  const auto full_text = [](const Cube& c) {
    // format_cube cannot serve here, as it writes a 3-D size, a 0 to 1 domain and six decimals,
    // while these tables need a 1-D size, other domains and more digits.
    std::string s =
        std::string(c.is_3d ? "LUT_3D_SIZE " : "LUT_1D_SIZE ") + std::to_string(c.size) + "\n";
    char buf[128];
    std::snprintf(buf, sizeof buf, "DOMAIN_MIN %.9g %.9g %.9g\nDOMAIN_MAX %.9g %.9g %.9g\n",
                  c.domain_min[0], c.domain_min[1], c.domain_min[2], c.domain_max[0],
                  c.domain_max[1], c.domain_max[2]);
    s += buf;
    for (const Rgb& e : c.entries) {
      std::snprintf(buf, sizeof buf, "%.9g %.9g %.9g\n", e[0], e[1], e[2]);
      s += buf;
    }
    return s;
  };
  std::vector<Rgb> ramp;
  for (int i = 0; i < 17; ++i) {
    const float v = static_cast<float>(i) / 16.0f;
    // One convex, one concave and one falling curve, so mixed-up columns would show.
    ramp.push_back({v * v, std::sqrt(v), 1.0f - v});
  }
  const Table tables[] = {
      {"look17.cube", cube::format_cube("look", 17, look_cube(17).entries)},
      {"domain9.cube", full_text(look_cube(9, {-0.1f, 0.0f, 0.05f}, {1.2f, 1.0f, 0.95f}))},
      {"ramp.cube", full_text(cube::from_parts("", 17, false, {0, 0, 0}, {1, 1, 1}, ramp))},
  };
  for (const Table& t : tables) {
    const auto lut_path = dir.write(t.file, t.text);
    // Read back from the file instead of using the cube in memory, so both programs start from the
    // same rounded text.
    const auto ours = cube::read_file(lut_path);
    ASSERT_TRUE(ours.has_value()) << t.file << ": " << ours.error().detail;
    // Converting from raw to graded applies the table once. The search path lets src be a bare
    // file name, and tetrahedral interpolation is requested to match cube::sample. The file is
    // rewritten for each table.
    dir.write("config.ocio",
              std::string("ocio_profile_version: 2\nsearch_path: ") + dir.path().string() +
                  "\nroles:\n  default: raw\ncolorspaces:\n  - !<ColorSpace>\n    name: raw\n"
                  "  - !<ColorSpace>\n    name: graded\n    from_scene_reference: !<FileTransform> "
                  "{src: " +
                  t.file + ", interpolation: tetrahedral}\n");
    const auto out = dir.path() / "out.tif";
    // Without this, output left from the previous table could be taken for the result of the
    // current one.
    std::filesystem::remove(out);
    const std::string cmd = "OCIO='" + (dir.path() / "config.ocio").string() + "' ocioconvert '" +
                            (dir.path() / "in.pfm").string() + "' raw '" + out.string() +
                            "' graded >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto theirs = read_float_tiff(out, w, h);
    // Also catches an unreadable or misshapen output, and guards the indexing of theirs below.
    ASSERT_EQ(theirs.size(), px.size()) << t.file;
    // The tolerance is about 0.000015. ASSERT stops at the first mismatch, so a wrong table gives
    // one message instead of up to 3072.
    for (std::size_t i = 0; i < px.size(); ++i) {
      const Rgb mine = cube::sample(*ours, px[i]);
      for (std::size_t k = 0; k < 3; ++k)
        ASSERT_NEAR(mine[k], theirs[i][k], 1.0f / 65535.0f)
            << t.file << " pixel " << i << " channel " << k << " input " << px[i][0] << " "
            << px[i][1] << " " << px[i][2];
    }
  }
}

}  // namespace
