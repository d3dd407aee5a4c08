// Test fixture: writes small uncompressed 16-bit CFA DNGs (Bayer RGGB or the 6 x 6 X-Trans
// layout) with ColorMatrix1, AsShotNeutral, black and white levels, which LibRaw reads as a
// Bayer or X-Trans mosaic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace cfa_dng {

// Builds a complete little-endian TIFF file in memory from one set of options and returns its
// bytes; nothing touches the disk. Tags are first collected as entries in ascending order, as TIFF
// requires of a directory, then offsets are worked out from their sizes, the strip offset is
// filled in, and everything is written in the order of those offsets. The sizing pass and the
// writing pass must agree on padding and on which values sit inline, or a reader would follow
// wrong offsets. The scene depends only on the options, so equal options give equal bytes.
struct Options {
  int width = 64;
  int height = 48;
  bool xtrans = false;
  std::uint16_t black = 256;
  bool black_pattern = false;  // a 2 x 2 BlackLevelRepeatDim with four levels around `black`
  std::uint32_t white = 16383;
  double baseline_exposure = 0.25;
  std::string make = "Testcam";
  std::string model = "Mosaic One";
  std::uint32_t seed = 1;
  // The scene's light times this, clipped at the white level: one frame of an exposure bracket.
  double gain = 1.0;
  // The shot's exposure time, f-number and ISO speed, written when above zero.
  double exposure_time = 0.0;
  double f_number = 0.0;
  std::uint16_t iso = 0;
};

inline constexpr std::uint8_t XTRANS[36] = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                            1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
inline constexpr std::uint8_t BAYER[4] = {0, 1, 1, 2};

// Shifts put the low byte first whatever the host's own order, to match the II header: u16(32803),
// which is 0x8023, gives 0x23 then 0x80.
class Writer {
 public:
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) { u8(v & 0xFF), u8(v >> 8); }
  void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  std::vector<std::uint8_t> bytes;
};

// The count is in values, not bytes: nine signed rationals have count 9 and 72 bytes of data.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::vector<std::uint8_t> data;  // little-endian values
};

inline std::vector<std::uint8_t> make(const Options& o) {
  const int n = o.xtrans ? 6 : 2;
  // Looks up the repeating tile row by row in the same tables that go into the pattern tag, so the
  // pixels and the declared mosaic agree. Bayer at y = 1, x = 3 is index 3, code 2.
  auto colour = [&](int y, int x) {
    return o.xtrans ? XTRANS[(y % 6) * 6 + x % 6] : BAYER[(y % 2) * 2 + x % 2];
  };
  std::vector<Entry> entries;
  auto add = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, const Writer& w) {
    entries.push_back({tag, type, count, w.bytes});
  };
  auto add_long = [&](std::uint16_t tag, std::uint32_t v) {
    Writer w;
    w.u32(v);
    add(tag, 4, 1, w);
  };
  auto add_short = [&](std::uint16_t tag, std::uint16_t v) {
    Writer w;
    w.u16(v);
    add(tag, 3, 1, w);
  };
  auto add_text = [&](std::uint16_t tag, const std::string& s) {
    Writer w;
    for (char c : s) w.u8(static_cast<std::uint8_t>(c));
    w.u8(0);
    add(tag, 2, static_cast<std::uint32_t>(s.size() + 1), w);
  };
  // Goes through a signed integer because converting a negative double straight to unsigned is
  // undefined: -0.5 becomes -5000, stored as 4294962296 over 10000.
  auto add_srational = [&](std::uint16_t tag, const std::vector<double>& vs) {
    Writer w;
    for (double v : vs)
      w.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 10000))), w.u32(10000);
    add(tag, 10, static_cast<std::uint32_t>(vs.size()), w);
  };
  auto add_rational = [&](std::uint16_t tag, const std::vector<double>& vs) {
    Writer w;
    for (double v : vs) w.u32(static_cast<std::uint32_t>(v * 10000)), w.u32(10000);
    add(tag, 5, static_cast<std::uint32_t>(vs.size()), w);
  };
  auto add_bytes = [&](std::uint16_t tag, const std::vector<std::uint8_t>& vs) {
    Writer w;
    w.bytes = vs;
    add(tag, 1, static_cast<std::uint32_t>(vs.size()), w);
  };
  const std::uint32_t pixel_bytes = static_cast<std::uint32_t>(o.width) * o.height * 2;
  add_long(254, 0);
  add_long(256, static_cast<std::uint32_t>(o.width));
  add_long(257, static_cast<std::uint32_t>(o.height));
  add_short(258, 16);
  add_short(259, 1);
  add_short(262, 32803);
  add_text(271, o.make);
  add_text(272, o.model);
  add_long(273, 0);  // patched below
  add_short(274, 1);
  add_short(277, 1);
  // One strip holds all the rows, so a single offset and byte count describe the pixels: 64 x 48 x
  // 2 = 6144 bytes by default.
  add_long(278, static_cast<std::uint32_t>(o.height));
  add_long(279, pixel_bytes);
  add_short(284, 1);
  {
    Writer w;
    w.u16(static_cast<std::uint16_t>(n)), w.u16(static_cast<std::uint16_t>(n));
    add(33421, 3, 2, w);
  }
  add_bytes(33422, o.xtrans ? std::vector<std::uint8_t>(XTRANS, XTRANS + 36)
                            : std::vector<std::uint8_t>(BAYER, BAYER + 4));
  if (o.exposure_time > 0) add_rational(33434, {o.exposure_time});
  if (o.f_number > 0) add_rational(33437, {o.f_number});
  if (o.iso > 0) add_short(34855, o.iso);
  add_bytes(50706, {1, 4, 0, 0});
  add_bytes(50707, {1, 1, 0, 0});
  add_text(50708, o.make + " " + o.model);
  add_bytes(50710, {0, 1, 2});
  add_short(50711, 1);
  if (o.black_pattern) {
    Writer dim;
    dim.u16(2), dim.u16(2);
    add(50713, 3, 2, dim);
    Writer levels;
    for (int k = 0; k < 4; ++k) levels.u32(o.black + 20u * k);
    add(50714, 4, 4, levels);
  } else {
    add_long(50714, o.black);
  }
  add_long(50717, o.white);
  add_srational(50721,
                {0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028, -0.0908, 0.2162, 0.5668});
  add_rational(50728, {0.4838, 1.0, 0.6295});
  add_srational(50730, {o.baseline_exposure});
  add_short(50778, 21);

  // Layout: header, IFD, out-of-line values, pixels.
  const std::uint32_t ifd_offset = 8;
  // Entry count, twelve bytes per entry, then the next directory's offset. The default options
  // make 27 entries, so 330 bytes, and out-of-line values start at 338.
  const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::uint32_t extra = ifd_offset + ifd_size;
  std::vector<std::uint32_t> value_offsets;
  for (const auto& e : entries) {
    // Pushed for inline entries too, where it goes unused, so that value_offsets and entries share
    // their indices.
    value_offsets.push_back(extra);
    if (e.data.size() > 4)
      extra += static_cast<std::uint32_t>((e.data.size() + 1) & ~std::size_t{1});
  }
  const std::uint32_t pixel_offset = (extra + 15) & ~15u;
  // The strip offset depends on the size of every entry, so it is known only now. Four bytes
  // replace four: the entry stays inline and no offset worked out above moves.
  for (auto& e : entries)
    if (e.tag == 273)
      e.data = {static_cast<std::uint8_t>(pixel_offset),
                static_cast<std::uint8_t>(pixel_offset >> 8),
                static_cast<std::uint8_t>(pixel_offset >> 16),
                static_cast<std::uint8_t>(pixel_offset >> 24)};
  Writer w;
  w.u8('I'), w.u8('I'), w.u16(42), w.u32(ifd_offset);
  w.u16(static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    w.u16(e.tag), w.u16(e.type), w.u32(e.count);
    if (e.data.size() <= 4) {
      for (std::size_t k = 0; k < 4; ++k) w.u8(k < e.data.size() ? e.data[k] : 0);
    } else {
      w.u32(value_offsets[i]);
    }
  }
  w.u32(0);
  for (const auto& e : entries)
    if (e.data.size() > 4) {
      for (auto b : e.data) w.u8(b);
      // Matches the rounding to even sizes in the offset pass: 5 bytes of data take 6.
      if (e.data.size() & 1) w.u8(0);
    }
  while (w.bytes.size() < pixel_offset) w.u8(0);
  // A scene of smooth gradients, a few hard edges and a little noise, per CFA colour.
  std::uint32_t state = o.seed * 2654435761u + 1;
  // The subtraction is unsigned, so black must not exceed white, and white must fit in 16 bits for
  // the cast below. The defaults give 16127.
  const double range = static_cast<double>(o.white - o.black);
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) {
      // One step per pixel whatever its colour, so frames of the same size and seed share their
      // noise, which adds 0 to 0.00995.
      state = state * 1664525u + 1013904223u;
      const int c = colour(y, x);
      double v = 0.15 + 0.5 * x / o.width + 0.25 * y / o.height;
      if (((x / 24) + (y / 20)) % 3 == 0) v *= 0.4 + 0.2 * c;
      if (x % 97 < 3) v = 0.98;  // clipped streaks exercise the highlight handling
      v += ((state >> 16) % 200) / 20000.0;
      // The gain comes after the noise and scales it too. With the default levels, green at 0.98
      // and gain 2 becomes 1.96, is held to 1.0 and is stored as 256 + 16127 = 16383.
      v = v * (c == 1 ? 1.0 : 0.7) * o.gain;
      const double value = o.black + std::min(v, 1.0) * range;
      w.u16(static_cast<std::uint16_t>(value));
    }
  return w.bytes;
}

}  // namespace cfa_dng
