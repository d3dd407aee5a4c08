// Test fixture: a small, independent reader of the little-endian TIFF files the linear DNG writer
// produces. It lists every IFD with its entries (raw value bytes, where they lie in the file),
// decodes values to numbers and unpacks a floating-point tile (inflate, predictor, byte planes)
// so that tests can check the file without the program's own reader.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace dng_dump {

struct Entry {
  std::uint16_t tag = 0, type = 0;
  std::uint32_t count = 0;
  std::uint32_t raw = 0;            // the 4 value bytes of the entry as a number
  std::uint64_t value_at = 0;       // where the value bytes are: in the entry or out of line
  std::vector<std::uint8_t> bytes;  // the value bytes (count x type size)
  bool out_of_line = false;
};

struct Ifd {
  std::uint64_t at = 0;
  std::vector<Entry> entries;
  std::uint32_t next = 0;
  std::uint64_t end = 0;  // one past the entries' next-IFD offset

  const Entry* find(std::uint16_t tag) const {
    for (const auto& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  std::vector<std::uint16_t> tags() const {
    std::vector<std::uint16_t> out;
    for (const auto& e : entries) out.push_back(e.tag);
    return out;
  }
};

inline std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      throw std::runtime_error("unknown TIFF type " + std::to_string(type));
  }
}

inline std::uint16_t u16(std::span<const std::uint8_t> b, std::uint64_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("read past the end");
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t u32(std::span<const std::uint8_t> b, std::uint64_t at) {
  return u16(b, at) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

inline Ifd read_ifd(std::span<const std::uint8_t> file, std::uint64_t at) {
  Ifd ifd;
  ifd.at = at;
  const std::uint16_t n = u16(file, at);
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint64_t p = at + 2 + 12 * std::uint64_t{i};
    Entry e;
    e.tag = u16(file, p);
    e.type = u16(file, p + 2);
    e.count = u32(file, p + 4);
    e.raw = u32(file, p + 8);
    const std::uint64_t len = type_size(e.type) * std::uint64_t{e.count};
    e.out_of_line = len > 4;
    e.value_at = e.out_of_line ? e.raw : p + 8;
    if (e.value_at + len > file.size()) throw std::runtime_error("value past the end");
    e.bytes.assign(file.begin() + e.value_at, file.begin() + e.value_at + len);
    ifd.entries.push_back(std::move(e));
  }
  ifd.next = u32(file, at + 2 + 12 * std::uint64_t{n});
  ifd.end = at + 6 + 12 * std::uint64_t{n};
  return ifd;
}

// Values as numbers: integers as they are, rationals as (numerator, denominator) pairs flattened.
inline std::vector<std::int64_t> ints(const Entry& e) {
  std::vector<std::int64_t> out;
  const std::span<const std::uint8_t> b(e.bytes);
  for (std::uint32_t i = 0; i < e.count; ++i) switch (e.type) {
      case 1:
        out.push_back(b[i]);
        break;
      case 3:
        out.push_back(u16(b, 2 * i));
        break;
      case 4:
        out.push_back(u32(b, 4 * i));
        break;
      case 5:
        out.push_back(u32(b, 8 * i)), out.push_back(u32(b, 8 * i + 4));
        break;
      case 10:
        out.push_back(static_cast<std::int32_t>(u32(b, 8 * i)));
        out.push_back(static_cast<std::int32_t>(u32(b, 8 * i + 4)));
        break;
      default:
        throw std::runtime_error("not a number type");
    }
  return out;
}

inline std::string text(const Entry& e) {
  return {e.bytes.begin(), e.bytes.end()};
}

struct File {
  std::vector<Ifd> ifds;  // IFD0, then its SubIFDs in order, then the EXIF IFD

  static File read(std::span<const std::uint8_t> file) {
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I' || u16(file, 2) != 42)
      throw std::runtime_error("not a little-endian TIFF");
    File f;
    f.ifds.push_back(read_ifd(file, u32(file, 4)));
    if (const Entry* sub = f.ifds[0].find(330))
      for (auto off : ints(*sub)) f.ifds.push_back(read_ifd(file, static_cast<std::uint64_t>(off)));
    if (const Entry* exif = f.ifds[0].find(34665))
      f.ifds.push_back(read_ifd(file, static_cast<std::uint64_t>(ints(*exif).at(0))));
    return f;
  }
};

inline std::vector<std::uint8_t> inflate_all(std::span<const std::uint8_t> in) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) throw std::runtime_error("not one complete zlib stream");
  return out;
}

// The binary16 samples of one tile (side x side pixels, spp each) from its stored bytes.
inline std::vector<std::uint16_t> tile_samples(std::span<const std::uint8_t> stored, unsigned spp,
                                               std::size_t side = 256) {
  std::vector<std::uint8_t> raw = inflate_all(stored);
  const std::size_t row_bytes = 2 * side * spp;
  if (raw.size() != row_bytes * side) throw std::runtime_error("tile of the wrong size");
  std::vector<std::uint16_t> out;
  out.reserve(side * side * spp);
  for (std::size_t r = 0; r < side; ++r) {
    std::uint8_t* row = raw.data() + r * row_bytes;
    for (std::size_t j = spp; j < row_bytes; ++j)
      row[j] = static_cast<std::uint8_t>(row[j] + row[j - spp]);
    const std::size_t n = side * spp;
    for (std::size_t k = 0; k < n; ++k)
      out.push_back(static_cast<std::uint16_t>((row[k] << 8) | row[n + k]));
  }
  return out;
}

}  // namespace dng_dump
