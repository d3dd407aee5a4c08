/*
 * Builds small TIFF files in memory and checks that the io::ifd reader takes the same numbers from
 * them in either byte order and refuses directories that reach outside the file. IfdBytes writes
 * integers in the chosen order, and ifd_tiff uses it to lay out header, directory and tail. The
 * directory tests hand those bytes to read or read_fields with the order and offset 8 given
 * directly, so they do not depend on read_header. The text tests skip the file and fill Fields by
 * hand.
 */
#include "io/ifd.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using io::ifd::Order;

// A TIFF with one directory at offset 8 whose entries carry their 4-byte field as given, then
// `tail` (values stored out of line start at 8 + 2 + 12n + 4).
struct RawEntry {
  std::uint16_t tag, type;
  // `field` holds the four bytes in file order, the first in the top eight bits: 0x07000000 is
  // written as 7, 0, 0, 0, which a little-endian file reads as the 16-bit value 7.
  std::uint32_t count, field;
};

class IfdBytes {
 public:
  explicit IfdBytes(Order o) : o_(o) {}
  // Appends the low n bytes of v. Big starts with the highest of them and Little with the lowest,
  // so put(42, 2) gives 0, 42 or 42, 0.
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      b.push_back(static_cast<std::uint8_t>(v >> (8 * (o_ == Order::Big ? n - 1 - i : i))));
  }
  std::vector<std::uint8_t> b;

 private:
  Order o_;
};

std::vector<std::uint8_t> ifd_tiff(Order o, const std::vector<RawEntry>& entries,
                                   const std::vector<std::uint8_t>& tail = {},
                                   std::uint32_t next = 0) {
  IfdBytes w(o);
  // The byte-order mark is one letter twice, so it reads the same before the order is known.
  const std::uint8_t c = o == Order::Big ? 'M' : 'I';
  w.b = {c, c};
  w.put(42, 2);
  w.put(8, 4);
  w.put(entries.size(), 2);
  for (const auto& e : entries) {
    w.put(e.tag, 2), w.put(e.type, 2), w.put(e.count, 4);
    // The field is four bytes as they stand in the file: callers pass them in file order.
    for (int i = 0; i < 4; ++i) w.b.push_back(static_cast<std::uint8_t>(e.field >> (24 - 8 * i)));
  }
  w.put(next, 4);
  w.b.insert(w.b.end(), tail.begin(), tail.end());
  return w.b;
}

// Adds up header, entry count, 12 bytes an entry and the next-directory offset: one entry puts the
// tail at 26. It must match what ifd_tiff writes.
std::uint32_t tail_at(std::size_t entries) {
  return static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4);
}

// An offset field, as it stands in the file's byte order.
std::uint32_t offset_field(Order o, std::uint32_t v) {
  // ifd_tiff writes a field top byte first, so a little-endian offset has to be swapped
  // beforehand: 26 becomes 0x1A000000 and lands as 1A 00 00 00.
  return o == Order::Big ? v : __builtin_bswap32(v);
}

TEST(IfdHeader, AcceptsBothOrdersAndOnlyClassicTiff) {
  const std::vector<std::uint8_t> ii = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::vector<std::uint8_t> mm = {'M', 'M', 0, 42, 0, 0, 0, 8};
  ASSERT_TRUE(io::ifd::read_header(ii));
  EXPECT_EQ(io::ifd::read_header(ii)->order, Order::Little);
  EXPECT_EQ(io::ifd::read_header(mm)->order, Order::Big);
  EXPECT_EQ(io::ifd::read_header(mm)->first, 8u);
  // In turn: a version other than 42, a mark of two different letters, and a header that ends
  // inside the directory offset.
  for (const auto& bad : std::vector<std::vector<std::uint8_t>>{
           {'I', 'I', 43, 0, 8, 0, 0, 0}, {'I', 'M', 42, 0, 8, 0, 0, 0}, {'I', 'I', 42, 0, 8}})
    EXPECT_FALSE(io::ifd::read_header(bad));
}

struct ValueCase {
  std::uint16_t type;
  std::vector<std::uint8_t> big_endian;  // one value's bytes, most significant first
  // A double holds each of these values exactly, 32-bit integers included, so the test can compare
  // with EXPECT_EQ and needs no tolerance.
  double expected;
};

TEST(IfdValues, EveryTypeReadsAsItsNumberInBothOrders) {
  const float f = -2.5f;
  const double d = 1e300;
  std::vector<std::uint8_t> fb(4), db(8);
  // Shifting the bit pattern as an integer gives the most significant byte first whatever the
  // host's own byte order.
  for (int i = 0; i < 4; ++i) fb[i] = std::bit_cast<std::uint32_t>(f) >> (24 - 8 * i) & 0xFF;
  for (int i = 0; i < 8; ++i) db[i] = std::bit_cast<std::uint64_t>(d) >> (56 - 8 * i) & 0xFF;
  const std::vector<ValueCase> cases = {
      {1, {200}, 200},
      {2, {65}, 65},
      {7, {255}, 255},
      {6, {0xFF}, -1},
      {3, {0xFF, 0xFE}, 65534},
      {8, {0xFF, 0xFE}, -2},
      {4, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
      {13, {0, 0, 1, 0}, 256},
      {9, {0xFF, 0xFF, 0xFF, 0xFE}, -2},
      {11, fb, -2.5},
      {12, db, 1e300},
      {5, {0, 0, 0, 5, 0, 0, 0, 0}, 5},                  // 5/0 reads as 5
      {5, {0, 0, 0, 1, 0, 0, 0, 4}, 0.25},               // 1/4
      {10, {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFE}, 3},     // 3/-2 reads as 3
      {10, {0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 2}, -1.5},  // -3/2
      {10, {0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 0}, -3},    // -3/0
  };
  for (Order o : {Order::Little, Order::Big})
    for (const auto& c : cases) {
      std::vector<std::uint8_t> value = c.big_endian;
      // Rationals are two 32-bit numbers, each in the file's order.
      const std::size_t unit = (c.type == 5 || c.type == 10) ? 4 : value.size();
      // Reversal goes unit by unit: 1/4 becomes 1 0 0 0, 4 0 0 0. Reversing all eight bytes at
      // once would also swap the two numbers and read as 4/1.
      if (o == Order::Little)
        for (std::size_t at = 0; at < value.size(); at += unit)
          std::reverse(value.begin() + at, value.begin() + at + unit);
      std::vector<std::uint8_t> file;
      // Values of up to four bytes sit in the entry itself, starting at its first byte, so the
      // single byte 200 becomes the field 0xC8000000. Longer ones go to the tail.
      if (value.size() <= 4) {
        std::uint32_t field = 0;
        for (std::size_t i = 0; i < value.size(); ++i)
          field |= std::uint32_t{value[i]} << (24 - 8 * i);
        file = ifd_tiff(o, {{300, c.type, 1, field}});
      } else {
        file = ifd_tiff(o, {{300, c.type, 1, offset_field(o, tail_at(1))}}, value);
      }
      const auto fields = io::ifd::read_fields(file, o, 8);
      ASSERT_TRUE(fields) << "type " << c.type;
      ASSERT_EQ(fields->size(), 1u);
      EXPECT_EQ(fields->front().values.at(0), c.expected) << "type " << c.type;
    }
}

TEST(IfdRead, EntryCountLimit) {
  for (std::uint32_t n : {4096u, 4097u}) {
    // The file really holds all n entries, so 4097 is refused for the count and not for missing
    // bytes. The repeated tag is no obstacle.
    std::vector<RawEntry> entries(n, RawEntry{300, 3, 1, 0});
    const auto file = ifd_tiff(Order::Little, entries);
    EXPECT_EQ(io::ifd::read(file, Order::Little, 8).has_value(), n == 4096) << n;
  }
  const auto empty = ifd_tiff(Order::Little, {});
  ASSERT_TRUE(io::ifd::read(empty, Order::Little, 8));
  EXPECT_TRUE(io::ifd::read(empty, Order::Little, 8)->entries.empty());
}

TEST(IfdRead, UnknownTypesAndLongCountsAreSkipped) {
  // Only tag 303 survives. Tag 302 has one value more than the 65,536 allowed and an offset of 1
  // GiB, far outside the file; it is still skipped without failing the directory, so its count has
  // to be judged before its offset.
  const auto file = ifd_tiff(Order::Little, {{300, 14, 1, 0},
                                             {301, 0, 1, 0},
                                             {302, 1, 65537, offset_field(Order::Little, 1u << 30)},
                                             {303, 3, 1, 0x07000000}});
  const auto dir = io::ifd::read(file, Order::Little, 8);
  ASSERT_TRUE(dir);
  ASSERT_EQ(dir->entries.size(), 1u);
  EXPECT_EQ(dir->entries[0].tag, 303);
  EXPECT_EQ(dir->entries[0].value(0), 7);

  // The decode-time rules keep types up to 12 only.
  const auto ifd13 = ifd_tiff(Order::Little, {{330, 13, 1, 0x08000000}, {303, 3, 1, 0}});
  io::ifd::Limits narrow;
  narrow.max_type = 12;
  EXPECT_EQ(io::ifd::read(ifd13, Order::Little, 8)->entries.size(), 2u);
  EXPECT_EQ(io::ifd::read(ifd13, Order::Little, 8, narrow)->entries.size(), 1u);
}

TEST(IfdRead, TooManyValuesInAllMakeTheDirectoryUnreadable) {
  // Entries may share one value area: 16 x 65,536 values pass, a 17th entry is one too many.
  const std::vector<std::uint8_t> area(65536, 1);
  for (std::size_t n : {16u, 17u}) {
    std::vector<RawEntry> entries;
    for (std::size_t i = 0; i < n; ++i)
      entries.push_back(
          {static_cast<std::uint16_t>(300 + i), 1, 65536, offset_field(Order::Little, tail_at(n))});
    const auto file = ifd_tiff(Order::Little, entries, area);
    EXPECT_EQ(io::ifd::read(file, Order::Little, 8).has_value(), n == 16) << n;
  }
}

TEST(IfdRead, AnythingOutsideTheFileMakesItUnreadable) {
  const Order o = Order::Big;
  // Two 32-bit values fill bytes 26 to 33 and end exactly with the 34-byte file. That this reads
  // shows the cases below fail for their one change.
  const auto good =
      ifd_tiff(o, {{300, 4, 2, offset_field(o, tail_at(1))}}, std::vector<std::uint8_t>(8, 1));
  ASSERT_TRUE(io::ifd::read(good, o, 8));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::uint64_t offset;
  };
  std::vector<std::uint8_t> cut_entry = good;
  // Leaves 11 of the entry's 12 bytes.
  cut_entry.resize(8 + 2 + 11);
  std::vector<std::uint8_t> cut_value = good;
  cut_value.pop_back();
  // The large offsets catch sums that wrap: UINT64_MAX - 1 plus the two count bytes comes to 0 in
  // 64 bits, and 0xFFFFFFFC plus 8 comes to 4 in 32 bits. The count of 60000 stays under the
  // per-entry limit, so that entry is refused for its position and not skipped for its length.
  const std::vector<Case> cases = {
      {"directory offset past the end", good, good.size()},
      {"count's second byte past the end", good, good.size() - 1},
      {"huge directory offset", good, UINT64_MAX - 1},
      {"entry cut short", cut_entry, 8},
      {"value cut short", cut_value, 8},
      {"value offset near 4 GiB", ifd_tiff(o, {{300, 4, 2, offset_field(o, 0xFFFFFFFCu)}}), 8},
      {"value offset past the end", ifd_tiff(o, {{300, 12, 60000, offset_field(o, 16)}}), 8},
  };
  for (const auto& c : cases) EXPECT_FALSE(io::ifd::read(c.file, o, c.offset)) << c.what;
}

TEST(IfdRead, NextOffsetAndInlineValues) {
  const Order o = Order::Little;
  // The bytes 1, 0, 2, 0 are two 16-bit values that just fill the field. The next offset, 1234,
  // lies outside this 26-byte file: read reports it without following it.
  const auto file = ifd_tiff(o, {{300, 3, 2, 0x01000200}}, {}, 1234);
  const auto dir = io::ifd::read(file, o, 8);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->next, 1234u);
  EXPECT_EQ(dir->entries[0].values(), (std::vector<double>{1, 2}));
  EXPECT_EQ(dir->entries[0].bytes.size(), 4u);
}

TEST(IfdText, Latin1UpToTheFirstZeroTrimmed) {
  io::ifd::Fields f = {
      {271, {' ', 'C', 'a', 'f', 0xE9, '\t', 0, 'x'}},
      {272, {300, -5, 'A'}},
      {273, {0xA0, 'B', 0xA0}},
  };
  // 0xE9 alone is not UTF-8, so it is taken as Latin-1 and becomes C3 A9. The tab before the zero
  // is trimmed and the 'x' after it is never reached.
  EXPECT_EQ(io::ifd::text(f, 271), "Caf\xC3\xA9");
  EXPECT_EQ(io::ifd::text(f, 272), "\xC3\xBF");  // 300 clamps to 255; -5 to 0, which ends it
  EXPECT_EQ(io::ifd::text(f, 273), "B");
  EXPECT_EQ(io::ifd::text(f, 999), "");
}

// Names our own DNGs write come back as they were: UTF-8 is kept, only its white space trimmed,
// including a trailing letter whose last byte is the Latin-1 no-break space's code.
TEST(IfdText, WellFormedUtf8KeptAsItIs) {
  io::ifd::Fields f = {
      {271, {'C', 'a', 'f', 0xC3, 0xA9, ' '}},
      {272, {0xC2, 0xA0, 'V', 'o', 'i', 'l', 0xC3, 0xA0, 0xC2, 0x85}},
      {273, {'M', 0xC3}},  // a lead byte cut short is not UTF-8
  };
  EXPECT_EQ(io::ifd::text(f, 271), "Caf\xC3\xA9");
  // The no-break space in front and the U+0085 at the end go as whole characters. Trimming single
  // bytes would also take the A0 that ends the last letter.
  EXPECT_EQ(io::ifd::text(f, 272), "Voil\xC3\xA0");
  // One bad sequence makes the whole value Latin-1, where 0xC3 is a letter of its own and is
  // written as C3 83.
  EXPECT_EQ(io::ifd::text(f, 273), "M\xC3\x83");
}

}  // namespace
