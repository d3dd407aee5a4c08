/*
 * Builds small TIFF files in memory and checks what the DNG reader makes of them: hue and
 * saturation tables, the directory walk and the conversion of tag values to floats. The tag
 * helpers use put to encode numbers as typed entries, and tiff lays those entries out as a file.
 * map_of then runs the two reading steps, directory first and table second, and comes back empty
 * when either fails. Tag bytes are encoded before tiff sees them, so a tag and its file must be
 * given the same Order.
 */
#include "io/dng.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using io::ifd::Order;
namespace dng = io::dng;

// One entry of a test TIFF: its values already encoded in the file's byte order.
struct Tag {
  std::uint16_t tag, type;
  // Written to the file as given and not checked against bytes, which lets a test claim 1,000
  // values while supplying 8 bytes.
  std::uint32_t count;
  std::vector<std::uint8_t> bytes;
};

// Appends the low n bytes of v: for v = 0x0102 and n = 2, Big gives 01 02 and Little gives 02 01.
void put(std::vector<std::uint8_t>& b, Order o, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * (o == Order::Big ? n - 1 - i : i))));
}

// Type 11 is TIFF's 32-bit float; bit_cast hands put the bit pattern, so the bytes are ordered
// like an integer's.
Tag floats(Order o, std::uint16_t tag, const std::vector<float>& v) {
  Tag t{tag, 11, static_cast<std::uint32_t>(v.size()), {}};
  for (float f : v) put(t.bytes, o, std::bit_cast<std::uint32_t>(f), 4);
  return t;
}

Tag longs(Order o, std::uint16_t tag, const std::vector<std::uint32_t>& v) {
  Tag t{tag, 4, static_cast<std::uint32_t>(v.size()), {}};
  for (auto x : v) put(t.bytes, o, x, 4);
  return t;
}

Tag shorts(Order o, std::uint16_t tag, const std::vector<std::uint16_t>& v) {
  Tag t{tag, 3, static_cast<std::uint32_t>(v.size()), {}};
  for (auto x : v) put(t.bytes, o, x, 2);
  return t;
}

// A TIFF whose first directory (at offset 8) holds the tags; values longer than four bytes
// follow the directory in order.
std::vector<std::uint8_t> tiff(Order o, const std::vector<Tag>& tags) {
  std::vector<std::uint8_t> b;
  if (o == Order::Little)
    b = {'I', 'I', '*', 0};
  else
    b = {'M', 'M', 0, '*'};
  put(b, o, 8, 4);
  put(b, o, tags.size(), 2);
  // Out-of-line values begin after the 8-byte header, the 2-byte entry count, 12 bytes per entry
  // and the 4-byte link to the next directory; with 4 tags that is 8 + 2 + 48 + 4 = 62.
  std::uint64_t data_at = 8 + 2 + 12 * tags.size() + 4;
  std::vector<std::uint8_t> data;
  for (const auto& t : tags) {
    put(b, o, t.tag, 2), put(b, o, t.type, 2), put(b, o, t.count, 4);
    if (t.bytes.size() <= 4) {
      auto field = t.bytes;
      // Short values sit in the entry itself, left-aligned and zero-padded: a Big short of 7
      // becomes 00 07 00 00.
      field.resize(4, 0);
      b.insert(b.end(), field.begin(), field.end());
    } else {
      put(b, o, data_at + data.size(), 4);
      data.insert(data.end(), t.bytes.begin(), t.bytes.end());
    }
  }
  // A zero link ends the chain of directories.
  put(b, o, 0, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Three floats per cell, the first being the cell's index, so a shifted or reordered read shows
// up.
std::vector<float> table(std::size_t cells) {
  std::vector<float> v;
  for (std::size_t i = 0; i < cells; ++i) v.insert(v.end(), {float(i), 1.0f + i / 100.0f, 0.5f});
  return v;
}

std::optional<dng::HueSatMap> map_of(const std::vector<std::uint8_t>& file) {
  const auto dir = dng::first_directory(file);
  if (!dir) return std::nullopt;
  return dng::hue_sat_map(*dir, dng::HUE_SAT_MAP_DIMS, dng::HUE_SAT_MAP_DATA_1,
                          dng::HUE_SAT_MAP_ENCODING);
}

TEST(DngTables, AValidTableReadsInEitherByteOrder) {
  for (Order o : {Order::Little, Order::Big}) {
    const auto file = tiff(
        o,
        {longs(o, dng::DNG_VERSION, {0x01040000}), longs(o, dng::HUE_SAT_MAP_DIMS, {3, 2, 0}),
         floats(o, dng::HUE_SAT_MAP_DATA_1, table(6)), longs(o, dng::HUE_SAT_MAP_ENCODING, {1})});
    const auto m = map_of(file);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->hues, 3u);
    EXPECT_EQ(m->sats, 2u);
    EXPECT_EQ(m->vals, 1u);  // a third division of 0 counts as 1
    EXPECT_TRUE(m->srgb);
    ASSERT_EQ(m->entries.size(), 6u);
    EXPECT_FLOAT_EQ(m->entries[5][0], 5.0f);
    EXPECT_FLOAT_EQ(m->entries[5][1], 1.05f);
  }
}

// Tables the GPU stage could not index safely are absent, never partly read.
TEST(DngTables, MalformedTablesAreAbsent) {
  const Order o = Order::Little;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto with_nan = table(4);
  // Index 7 is the second float of cell 2 (2 * 3 + 1), so the NaN lies inside the table and not at
  // its edge.
  with_nan[7] = nan;
  // The size cases: 1025 * 1024 is 1,049,600 cells, just above 2^20, and the product of three
  // 0xFFFFFFFF does not fit in 64 bits, where a wrapped result could pass for a smaller table.
  struct Case {
    const char* what;
    std::vector<Tag> tags;
  } cases[] = {
      {"one saturation division",
       {longs(o, dng::HUE_SAT_MAP_DIMS, {90, 1}), floats(o, dng::HUE_SAT_MAP_DATA_1, table(90))}},
      {"no hue division",
       {longs(o, dng::HUE_SAT_MAP_DIMS, {0, 2}), floats(o, dng::HUE_SAT_MAP_DATA_1, table(4))}},
      {"data one value short",
       {longs(o, dng::HUE_SAT_MAP_DIMS, {2, 2}),
        [&] {
          // Leaves eleven floats where 2 * 2 cells need twelve.
          auto v = table(4);
          v.pop_back();
          return floats(o, dng::HUE_SAT_MAP_DATA_1, v);
        }()}},
      {"a NaN entry",
       {longs(o, dng::HUE_SAT_MAP_DIMS, {2, 2}), floats(o, dng::HUE_SAT_MAP_DATA_1, with_nan)}},
      {"one dimension only",
       {longs(o, dng::HUE_SAT_MAP_DIMS, {4}), floats(o, dng::HUE_SAT_MAP_DATA_1, table(8))}},
      {"over a million cells",
       {longs(o, dng::HUE_SAT_MAP_DIMS, {1025, 1024, 1}),
        floats(o, dng::HUE_SAT_MAP_DATA_1, table(4))}},
      {"dimensions overflowing",
       {longs(o, dng::HUE_SAT_MAP_DIMS, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}),
        floats(o, dng::HUE_SAT_MAP_DATA_1, table(4))}},
      {"text data",
       {longs(o, dng::HUE_SAT_MAP_DIMS, {2, 2}),
        Tag{dng::HUE_SAT_MAP_DATA_1, 2, 8, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}}}},
      {"no data tag", {longs(o, dng::HUE_SAT_MAP_DIMS, {2, 2})}},
  };
  for (const auto& c : cases) EXPECT_FALSE(map_of(tiff(o, c.tags)).has_value()) << c.what;
}

TEST(DngTables, TheWalkReadsTheFirst4096EntriesAndDropsACutOffDirectory) {
  const Order o = Order::Little;
  std::vector<Tag> tags = {longs(o, dng::HUE_SAT_MAP_DIMS, {2, 2}),
                           floats(o, dng::HUE_SAT_MAP_DATA_1, table(4))};
  while (tags.size() < 4096) tags.push_back(shorts(o, 1, {7}));
  tags.push_back(longs(o, dng::HUE_SAT_MAP_ENCODING, {1}));  // entry 4,097: never read
  while (tags.size() < 5000) tags.push_back(shorts(o, 1, {7}));
  const auto m = map_of(tiff(o, tags));
  ASSERT_TRUE(m.has_value());
  // The encoding tag would have set this, so false shows that the walk stopped before it while the
  // table at the front still loaded.
  EXPECT_FALSE(m->srgb);

  auto file = tiff(o, {longs(o, dng::HUE_SAT_MAP_DIMS, {2, 2}),
                       floats(o, dng::HUE_SAT_MAP_DATA_1, table(4)), shorts(o, 1, {7})});
  // 40 bytes in all: the count still says three entries, but the third has 6 of its 12 bytes.
  file.resize(8 + 2 + 12 * 2 + 6);  // the third entry cut off
  EXPECT_FALSE(dng::first_directory(file).has_value());

  // An entry whose values lie past the end is passed over; the rest still read.
  auto outside = tiff(
      o, {longs(o, dng::HUE_SAT_MAP_DIMS, {2, 2}), floats(o, dng::HUE_SAT_MAP_DATA_1, table(4)),
          Tag{dng::LOOK_TABLE_DATA, 11, 1000, std::vector<std::uint8_t>(8, 0)}});
  // The last tag claims 1,000 floats, 4,000 bytes, where the file has 8 left.
  const auto dir = dng::first_directory(outside);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->entries.size(), 2u);
  EXPECT_TRUE(dng::hue_sat_map(*dir, dng::HUE_SAT_MAP_DIMS, dng::HUE_SAT_MAP_DATA_1,
                               dng::HUE_SAT_MAP_ENCODING)
                  .has_value());

  // The first header is 7 bytes, one short of a full one; the second is whole but holds 43 where
  // TIFF has 42.
  for (auto bad : {std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0},
                   std::vector<std::uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0}})
    EXPECT_FALSE(dng::first_directory(bad).has_value());
}

TEST(DngTables, TagFloatsByType) {
  const Order o = Order::Big;
  auto one = [&](Tag t) {
    auto file = tiff(o, {t});
    auto dir = dng::first_directory(file);
    EXPECT_TRUE(dir.has_value());
    return dir && !dir->entries.empty() ? dng::tag_floats(dir->entries[0])
                                        : std::optional<std::vector<float>>{};
  };
  std::vector<std::uint8_t> rat, srat, dbl;
  // Rationals are a numerator and then a denominator: 3/0 and 1/4 here, then -3/2 and 3/-2 as
  // signed pairs.
  put(rat, o, 3, 4), put(rat, o, 0, 4), put(rat, o, 1, 4), put(rat, o, 4, 4);
  put(srat, o, static_cast<std::uint32_t>(-3), 4), put(srat, o, 2, 4);
  put(srat, o, 3, 4), put(srat, o, static_cast<std::uint32_t>(-2), 4);
  put(dbl, o, std::bit_cast<std::uint64_t>(0.1), 8);
  EXPECT_EQ(one(Tag{1, 5, 2, rat}), (std::vector<float>{0.0f, 0.25f}));  // x/0 reads 0
  EXPECT_EQ(one(Tag{1, 10, 2, srat}), (std::vector<float>{-1.5f, -1.5f}));
  EXPECT_EQ(one(Tag{1, 12, 1, dbl}), (std::vector<float>{0.1f}));
  // Type 6 is a signed byte, so 0xFF reads as -1, while the unsigned short below keeps 65535.
  EXPECT_EQ(one(Tag{1, 6, 2, {0xFF, 0x02}}), (std::vector<float>{-1.0f, 2.0f}));
  EXPECT_EQ(one(shorts(o, 1, {65535})), (std::vector<float>{65535.0f}));
  EXPECT_FALSE(one(Tag{1, 2, 4, {'a', 'b', 'c', 0}}).has_value());
}

}  // namespace
