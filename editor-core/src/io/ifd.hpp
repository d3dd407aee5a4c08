// TIFF directories (IFDs) of camera raw and DNG files held in memory: the one walker of the
// program. A directory comes back as typed entries whose values are bounded views into the file,
// or as lists of f64 values per tag. The file is outside input: every offset and length is
// computed in 64 bits with checked multiplies and every read stays inside the bytes given, so a
// damaged or hostile directory is unreadable rather than a crash or a huge allocation.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace io::ifd {

enum class Order : std::uint8_t { Little, Big };

// A classic TIFF header: "II" or "MM", the number 42 and the offset of the first directory.
struct Header {
  Order order = Order::Little;
  std::uint32_t first = 0;
};
std::optional<Header> read_header(std::span<const std::uint8_t> file);
// The same for a TIFF-like file of any number after the byte order (some cameras' raw formats
// put their own there), with whether it is TIFF's 42.
struct AnyHeader {
  Header header;
  bool tiff = false;
};
std::optional<AnyHeader> read_any_header(std::span<const std::uint8_t> file);

// What a reader accepts of a directory. The defaults are the linear DNG reader's rules; the
// decode-time processing narrows the types.
struct Limits {
  std::uint32_t max_entries = 4096;    // a directory claiming more is unreadable
  std::uint16_t max_type = 13;         // entries of other types than 1..max_type are skipped
  std::uint64_t max_count = 65536;     // entries with more values are skipped
  std::uint64_t max_values = 1048576;  // kept entries holding more values in all: unreadable
  // The decode-time walk of a raw file's first directory is more forgiving: it reads the first
  // max_entries entries of a longer directory, and passes over an entry whose values lie outside
  // the file. An entry cut off by the end of the file still makes the directory unreadable.
  bool first_entries_only = false;
  bool skip_outside_values = false;
};

// One kept entry. `bytes` holds count x type_size(type) bytes, in the file's byte order.
struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::span<const std::uint8_t> bytes;
  Order order = Order::Little;

  // Value i (< count) as a number: rationals as quotients with a denominator of 0 read as 1
  // (signed ones with a denominator below 1 read as 1).
  double value(std::uint32_t i) const;
  std::vector<double> values() const;
};

struct Directory {
  std::vector<Entry> entries;
  std::uint32_t next = 0;  // offset of the next directory; 0 when none or not inside the file
  // Tags of the entries passed over: of another type, too many values, or values outside.
  std::vector<std::uint16_t> skipped;
};

// Bytes per value of a TIFF field type (1 to 13), 0 for any other type.
std::uint32_t type_size(std::uint16_t type);

// The directory at `offset`, or nothing when it is unreadable: its count or an entry outside the
// file, too many entries or values, or a kept entry's values outside the file.
std::optional<Directory> read(std::span<const std::uint8_t> file, Order order, std::uint64_t offset,
                              const Limits& limits = {});

// A directory as tags with their values as f64 numbers, in file order.
struct Field {
  std::uint16_t tag = 0;
  std::vector<double> values;
};
using Fields = std::vector<Field>;

std::optional<Fields> read_fields(std::span<const std::uint8_t> file, Order order,
                                  std::uint64_t offset, const Limits& limits = {});
Fields to_fields(const Directory& dir);

// The first entry with the tag, or null.
const Field* find(const Fields& fields, std::uint16_t tag);
// The first value of the tag, when the tag is present with at least one value.
std::optional<double> first(const Fields& fields, std::uint16_t tag);
// Reads the tag's codes (clamped to 0..255) until the first 0, as UTF-8 when they are well-formed
// UTF-8 and as Latin-1 otherwise, strips surrounding white space and returns UTF-8; empty text if
// the tag is absent.
std::string text(const Fields& fields, std::uint16_t tag);

}  // namespace io::ifd
