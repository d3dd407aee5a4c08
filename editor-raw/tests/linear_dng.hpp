// Test fixture: writes small TIFF files entry by entry in either byte order, and LinearRaw DNGs
// on top of them: 8- or 16-bit integer strips, or 16- or 32-bit float strips or tiles with the
// floating-point predictors and deflate. Tests change single entries of a made file to provoke
// one fault at a time.
#pragma once

#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace linear_dng {

// One entry. Rationals (types 5 and 10) take their values as numerator, denominator pairs.
// `ref` makes the values offsets written by `write`: of data blocks or of directories.
struct Entry {
  enum class Ref { None, Blocks, Ifds };
  Entry() = default;
  Entry(std::uint16_t t, std::uint16_t ty, std::vector<double> v, Ref r = Ref::None,
        std::vector<int> i = {})
      : tag(t), type(ty), values(std::move(v)), ref(r), ids(std::move(i)) {}
  std::uint16_t tag = 0, type = 4;
  std::vector<double> values;
  Ref ref = Ref::None;
  std::vector<int> ids;  // block or directory indices for a reference
  // Overrides the count written (to claim more values than stored), when set.
  std::int64_t count = -1;
};

// The content of a file before any offset is known. Entries refer to blocks and directories by
// their position in these vectors, so inserting or erasing in the middle redirects existing
// references, while appending does not.
struct File {
  bool big = false;
  std::vector<std::vector<Entry>> ifds;  // ifds[0] is IFD0
  std::vector<std::vector<std::uint8_t>> blocks;
};

// Must agree with what `put_value` emits, because `write` plans offsets from these sizes. The 8
// for types 5 and 10 covers a whole numerator and denominator pair.
inline std::uint32_t type_size(std::uint16_t t) {
  static constexpr std::uint32_t SIZES[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return t < 14 ? SIZES[t] : 1;
}

inline Entry u16(std::uint16_t tag, std::vector<double> v) {
  return {tag, 3, std::move(v)};
}
inline Entry u32(std::uint16_t tag, std::vector<double> v) {
  return {tag, 4, std::move(v)};
}
inline Entry f64(std::uint16_t tag, std::vector<double> v) {
  return {tag, 12, std::move(v)};
}
inline Entry bytes(std::uint16_t tag, const std::vector<std::uint8_t>& v) {
  return {tag, 1, std::vector<double>(v.begin(), v.end())};
}
// The closing NUL is part of the value and of the count: "Testcam" is written with count 8.
inline Entry text(std::uint16_t tag, const std::string& s) {
  Entry e{tag, 2, {}};
  for (unsigned char c : s) e.values.push_back(c);
  e.values.push_back(0);
  return e;
}
// Signed rationals v x 10000 / 10000.
inline Entry srat(std::uint16_t tag, const std::vector<double>& v) {
  // Rounding matters because `put_value` truncates: a product that lands just under 8000 would
  // otherwise lose one. -0.2 becomes -2000 / 10000.
  Entry e{tag, 10, {}};
  for (double x : v) e.values.push_back(std::round(x * 10000)), e.values.push_back(10000);
  return e;
}
// The numerator has to fit 32 unsigned bits, which limits v to the range from 0 to about 4294.
inline Entry rat(std::uint16_t tag, const std::vector<double>& v) {
  Entry e{tag, 5, {}};
  for (double x : v) e.values.push_back(std::round(x * 1000000)), e.values.push_back(1000000);
  return e;
}

// A forced count, zero included, changes what the entry claims and not the bytes that `encode`
// produces for it.
inline std::uint32_t value_count(const Entry& e) {
  if (e.count >= 0) return static_cast<std::uint32_t>(e.count);
  const bool pairs = e.type == 5 || e.type == 10;
  return static_cast<std::uint32_t>(pairs ? e.values.size() / 2 : e.values.size());
}

class Out {
 public:
  explicit Out(bool big) : big_(big) {}
  void u8(std::uint64_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
  void n(std::uint64_t v, int size) {
    // Big-endian takes the top byte first: `n(0x1234, 2)` gives 12 34, and 34 12 in a
    // little-endian file.
    for (int i = 0; i < size; ++i) u8(v >> (8 * (big_ ? size - 1 - i : i)));
  }
  std::vector<std::uint8_t> bytes;

 private:
  bool big_;
};

// Integers pass through a signed 64-bit value because converting a negative double straight to
// unsigned is undefined. -2000 in four bytes becomes 0xFFFFF830.
inline void put_value(Out& o, std::uint16_t type, double v) {
  switch (type) {
    case 3:
    case 8:
      o.n(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 2);
      break;
    case 4:
    case 9:
    case 13:
    case 5:
    case 10:
      o.n(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 4);
      break;
    case 11:
      o.n(std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
      break;
    case 12:
      o.n(std::bit_cast<std::uint64_t>(v), 8);
      break;
    default:
      o.u8(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
}

inline std::vector<std::uint8_t> encode(const Entry& e, bool big) {
  Out o(big);
  for (double v : e.values) put_value(o, e.type, v);
  return o.bytes;
}

// Header, then each directory followed by its long values, then the blocks (even offsets).
inline std::vector<std::uint8_t> write(File f) {
  // Works in two passes: the first assigns a position to each directory and block, the second
  // emits the bytes. Both must apply the same size and padding rules, or the offsets point to the
  // wrong place. The file is taken by value, so filling in references leaves the caller's copy as
  // it was.
  std::vector<std::uint64_t> ifd_at(f.ifds.size()), block_at(f.blocks.size());
  // References hold one offset per id; the sizes below must count them before they are known.
  for (auto& ifd : f.ifds)
    for (auto& e : ifd)
      if (e.ref != Entry::Ref::None) e.values.assign(e.ids.size(), 0);
  std::uint64_t at = 8;
  for (std::size_t i = 0; i < f.ifds.size(); ++i) {
    ifd_at[i] = at;
    // Two bytes of entry count, 12 per entry and four for the offset of the next directory.
    at += 2 + 12 * f.ifds[i].size() + 4;
    for (const auto& e : f.ifds[i]) {
      const std::uint64_t len = std::uint64_t{value_count(e)} * type_size(e.type);
      // A rational takes two elements of `values` but its type size covers the pair, hence the
      // halving: nine rationals are 18 elements and 72 bytes.
      const std::uint64_t stored =
          e.values.size() * type_size(e.type) / ((e.type == 5 || e.type == 10) ? 2 : 1);
      // An entry that claims more than it holds still goes out of line, yet takes up just its real
      // bytes. One 16-bit value with count 100 claims 200 bytes, so it gets an offset and occupies
      // 2.
      if (std::max(len, stored) > 4) at += (stored + 1) & ~1ull;
    }
  }
  for (std::size_t b = 0; b < f.blocks.size(); ++b) {
    block_at[b] = at;
    at += (f.blocks[b].size() + 1) & ~1ull;
  }
  for (auto& ifd : f.ifds)
    for (auto& e : ifd) {
      // Positions are known now, so the zero placeholders give way to real offsets. The number of
      // values stays the same, which keeps the planned sizes valid.
      if (e.ref == Entry::Ref::None) continue;
      e.values.clear();
      for (int id : e.ids)
        e.values.push_back(
            static_cast<double>(e.ref == Entry::Ref::Blocks ? block_at[id] : ifd_at[id]));
    }
  Out o(f.big);
  o.u8(f.big ? 'M' : 'I'), o.u8(f.big ? 'M' : 'I'), o.n(42, 2), o.n(8, 4);
  for (std::size_t i = 0; i < f.ifds.size(); ++i) {
    std::vector<std::uint8_t> tail;
    // The same position the first pass counted from; the long values collect in `tail` while the
    // entries are written.
    std::uint64_t tail_at = ifd_at[i] + 2 + 12 * f.ifds[i].size() + 4;
    o.n(f.ifds[i].size(), 2);
    for (const auto& e : f.ifds[i]) {
      o.n(e.tag, 2), o.n(e.type, 2), o.n(value_count(e), 4);
      auto data = encode(e, f.big);
      const std::uint64_t len = std::uint64_t{value_count(e)} * type_size(e.type);
      // Short values sit in the entry itself, at the front of the four bytes: a 16-bit 1 is 01 00
      // 00 00 in little-endian and 00 01 00 00 in big-endian.
      if (std::max<std::uint64_t>(len, data.size()) <= 4) {
        data.resize(4, 0);
        o.bytes.insert(o.bytes.end(), data.begin(), data.end());
      } else {
        // Has to be written before the data joins `tail`, whose size is still the start of this
        // value.
        o.n(tail_at + tail.size(), 4);
        tail.insert(tail.end(), data.begin(), data.end());
        if (tail.size() & 1) tail.push_back(0);
      }
    }
    // No directory links to a next one, so those after IFD0 are reached through entries that refer
    // to them.
    o.n(0, 4);
    o.bytes.insert(o.bytes.end(), tail.begin(), tail.end());
  }
  for (const auto& b : f.blocks) {
    o.bytes.insert(o.bytes.end(), b.begin(), b.end());
    if (b.size() & 1) o.u8(0);
  }
  return o.bytes;
}

// Returns the first match or null. The pointer goes stale once the vector grows, for instance
// through `set` with a new tag.
inline Entry* find(std::vector<Entry>& ifd, std::uint16_t tag) {
  for (auto& e : ifd)
    if (e.tag == tag) return &e;
  return nullptr;
}
// Replaces the whole entry, including its reference, ids and forced count, so a plain value put
// over an offsets entry is no longer filled in by `write`.
inline void set(std::vector<Entry>& ifd, Entry e) {
  if (Entry* old = find(ifd, e.tag))
    *old = std::move(e);
  else
    ifd.push_back(std::move(e));
}
inline void drop(std::vector<Entry>& ifd, std::uint16_t tag) {
  std::erase_if(ifd, [&](const Entry& e) { return e.tag == tag; });
}

// binary16 bits of a value that binary16 holds exactly (tests use such values).
inline std::uint16_t half_bits(float v) {
  // Zero has no leading one bit, so the fraction step below would go negative. It compares equal
  // to -0, hence the sign test.
  if (v == 0) return std::signbit(v) ? 0x8000 : 0;
  const std::uint16_t sign = v < 0 ? 0x8000 : 0;
  int e = 0;
  const float m = std::frexp(std::fabs(v), &e);  // v = m x 2^e, m in [0.5, 1)
  // `frexp` puts m in [0.5, 1), so the exponent for a leading 1 is e - 1, plus the bias of 15. For
  // 1.0, m is 0.5 and e is 1: exponent 15, fraction 0, bits 0x3C00.
  const int exp = e - 1 + 15;
  // Subnormals count in units of 2^-24, so 2^-24 itself gives 1.
  if (exp <= 0) return static_cast<std::uint16_t>(sign | std::lround(std::ldexp(std::fabs(v), 24)));
  return static_cast<std::uint16_t>(sign | exp << 10 | std::lround((m * 2 - 1) * 1024));
}

enum class Samples { Int8, Int16, Half, Float };

// Describes one image for `make`. `values` must hold width x height x spp numbers unless `half`
// supplies the samples; neither length is checked.
struct Recipe {
  bool big = false;
  std::uint32_t width = 4, height = 3, spp = 3;
  Samples samples = Samples::Int16;
  std::uint32_t predictor = 1;       // float only
  std::uint32_t compression = 1;     // float only: 1 or 8
  std::uint32_t tile = 0;            // float only: square tiles of this side; 0 for strips
  std::uint32_t rows_per_strip = 0;  // 0: one strip
  bool in_sub_ifd = false;           // the raw image in a SubIFD behind a thumbnail IFD0
  bool exif = true;
  // Sample values in file units (integers for integer files), width x height x spp.
  std::vector<double> values;
  // Raw binary16 bits per sample for Samples::Half, overriding `values` when not empty.
  std::vector<std::uint16_t> half;
};

// One block of `rows` x `cols` pixels starting at (x0, y0); pixels outside repeat the edge.
inline std::vector<std::uint8_t> float_block(const Recipe& s, std::uint32_t x0, std::uint32_t y0,
                                             std::uint32_t cols, std::uint32_t rows) {
  const std::uint32_t sb = s.samples == Samples::Half ? 2 : 4;
  // With a predictor the bytes go into planes, most significant first in either byte order.
  // Without one the samples follow the file's byte order.
  const bool planes = s.predictor != 1;
  std::vector<std::uint8_t> out;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t y = std::min(y0 + r, s.height - 1);
    std::vector<std::uint32_t> words;
    for (std::uint32_t c = 0; c < cols; ++c) {
      const std::uint32_t x = std::min(x0 + c, s.width - 1);
      for (std::uint32_t k = 0; k < s.spp; ++k) {
        const std::size_t i = (std::size_t{y} * s.width + x) * s.spp + k;
        if (sb == 2)
          words.push_back(!s.half.empty() ? s.half[i] : half_bits(static_cast<float>(s.values[i])));
        else
          words.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(s.values[i])));
      }
    }
    std::vector<std::uint8_t> row(words.size() * sb);
    const std::size_t n = words.size();
    for (std::size_t k = 0; k < n; ++k)
      for (std::uint32_t p = 0; p < sb; ++p) {
        const auto byte = static_cast<std::uint8_t>(words[k] >> (8 * (sb - 1 - p)));  // MSB first
        if (planes)
          row[p * n + k] = byte;
        else
          row[k * sb + (s.big ? p : sb - 1 - p)] = byte;
      }
    if (planes) {
      // Within a plane neighbouring bytes belong to neighbouring samples, so a stride of spp
      // reaches the same channel one pixel back; the other two predictors reach two and four
      // pixels back.
      const std::size_t stride = s.predictor == 34894   ? 2 * s.spp
                                 : s.predictor == 34895 ? 4 * s.spp
                                                        : s.spp;
      // Runs from the end so that the byte subtracted is still the original. With stride 1, 5 7 10
      // becomes 5 2 3; the first `stride` bytes stay as they are.
      for (std::size_t j = row.size(); j-- > stride;)
        row[j] = static_cast<std::uint8_t>(row[j] - row[j - stride]);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  // Other codes leave the bytes uncompressed, although `make` still records the requested code for
  // float files.
  if (s.compression != 8) return out;
  uLongf len = compressBound(out.size());
  std::vector<std::uint8_t> z(len);
  if (compress2(z.data(), &len, out.data(), out.size(), 6) != Z_OK)
    throw std::runtime_error("compress2");
  // `compress2` has set `len` to the real size, which is below the bound allocated. `make` takes
  // the block's byte count from this size.
  z.resize(len);
  return z;
}

// Builds the raw image's entries, cuts the samples into blocks, then arranges the directories.
// Blocks are referred to by index, and `write` turns the indices into offsets later, so tests can
// still change entries in between.
inline File make(const Recipe& s) {
  File f;
  f.big = s.big;
  const bool is_float = s.samples == Samples::Half || s.samples == Samples::Float;
  const std::uint32_t bits = s.samples == Samples::Int8 ? 8 : s.samples == Samples::Float ? 32 : 16;
  std::vector<Entry> raw = {u32(254, {0}),
                            u32(256, {double(s.width)}),
                            u32(257, {double(s.height)}),
                            u16(258, std::vector<double>(s.spp, bits)),
                            u16(259, {double(is_float ? s.compression : 1)}),
                            u16(262, {34892}),
                            u16(277, {double(s.spp)}),
                            u16(284, {1})};
  if (is_float) {
    raw.push_back(u16(317, {double(s.predictor)}));
    raw.push_back(u16(339, std::vector<double>(s.spp, 3)));
  }
  const std::uint32_t rps = s.rows_per_strip ? s.rows_per_strip : s.height;
  Entry offsets, counts;
  if (is_float && s.tile) {
    for (std::uint32_t y = 0; y < s.height; y += s.tile)
      for (std::uint32_t x = 0; x < s.width; x += s.tile) {
        // The index is taken before the block is added, so it is the one the block will get.
        offsets.ids.push_back(static_cast<int>(f.blocks.size()));
        // Tiles at the right and bottom are full size: a 4 x 3 image with tiles of 2 gives four 2
        // x 2 tiles, the lower two repeating the last row.
        f.blocks.push_back(float_block(s, x, y, s.tile, s.tile));
        counts.values.push_back(static_cast<double>(f.blocks.back().size()));
      }
    raw.push_back(u32(322, {double(s.tile)}));
    raw.push_back(u32(323, {double(s.tile)}));
    offsets.tag = 324, counts.tag = 325;
  } else {
    for (std::uint32_t y = 0; y < s.height; y += rps) {
      const std::uint32_t rows = std::min(rps, s.height - y);
      std::vector<std::uint8_t> block;
      if (is_float) {
        // The last float strip is filled up to `rps` rows, whereas an integer strip ends with the
        // image. For height 3 and two rows per strip, the second strip has two rows as float and
        // one as integer.
        block = float_block(s, 0, y, s.width, rps);
      } else {
        Out o(s.big);
        for (std::size_t i = std::size_t{y} * s.width * s.spp;
             i < std::size_t{y + rows} * s.width * s.spp; ++i)
          o.n(static_cast<std::uint64_t>(s.values[i]), bits / 8);
        block = o.bytes;
      }
      offsets.ids.push_back(static_cast<int>(f.blocks.size()));
      counts.values.push_back(static_cast<double>(block.size()));
      f.blocks.push_back(std::move(block));
    }
    if (s.rows_per_strip) raw.push_back(u32(278, {double(s.rows_per_strip)}));
    offsets.tag = 273, counts.tag = 279;
  }
  offsets.type = counts.type = 4;
  offsets.ref = Entry::Ref::Blocks;
  raw.push_back(offsets);
  raw.push_back(counts);

  std::vector<Entry> shared = {
      text(271, "Testcam"),       text(272, "Linear One"),
      bytes(50706, {1, 4, 0, 0}), srat(50721, {0.8, -0.2, -0.1, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6}),
      rat(50728, {0.5, 1, 0.8}),  srat(50730, {0.5}),
      u16(50778, {21}),
  };
  // Must match the order in which the directories are added below: raw, Exif, or IFD0, raw, Exif.
  const int exif_index = s.in_sub_ifd ? 2 : 1;
  if (s.exif) {
    Entry e{34665, 4, {}, Entry::Ref::Ifds, {exif_index}};
    shared.push_back(e);
  }
  if (s.in_sub_ifd) {
    // The thumbnail directory describes a single pixel and has no strips. The camera's entries go
    // here and not beside the raw image, which is reached through tag 330.
    std::vector<Entry> ifd0 = {u32(254, {1}), u32(256, {1}), u32(257, {1}), u16(262, {2})};
    ifd0.insert(ifd0.end(), shared.begin(), shared.end());
    ifd0.push_back(Entry{330, 4, {}, Entry::Ref::Ifds, {1}});
    f.ifds.push_back(ifd0);
    f.ifds.push_back(raw);
  } else {
    raw.insert(raw.end(), shared.begin(), shared.end());
    f.ifds.push_back(raw);
  }
  if (s.exif)
    f.ifds.push_back({rat(33434, {0.01}), rat(33437, {4}), u16(34855, {200}), rat(37386, {35}),
                      text(42036, "Test Lens 35mm")});
  return f;
}

// The index of the raw image's directory in a made file.
inline std::size_t raw_ifd(const Recipe& s) {
  // Follows the order in which `make` adds directories, so the two have to change together.
  return s.in_sub_ifd ? 1 : 0;
}

}  // namespace linear_dng
