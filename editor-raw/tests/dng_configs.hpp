// Test fixture: the writer configurations that the linear DNG tests run through (pixel kind,
// odd sizes, with and without colour profile and preview) and the pixel values they write:
// 16-bit integer levels (k / 65535), values exact in binary16, and arbitrary floats with the
// hard cases (NaN, infinities, negative zero, overflow, subnormals).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dngwrite.hpp"

namespace dng_configs {

enum class Values { Int16, Half, Float };

struct Config {
  const char* name;
  dngwrite::PixelKind kind;
  std::uint32_t width, height;
  bool preview, color;
  Values values;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failure
// messages instead of the struct's bytes.
inline void PrintTo(const Config& c, std::ostream* os) {
  *os << c.name;
}

// Order matters: a test in dngwrite_test.cpp takes entry 4 because 300x257 spans two by two tiles
// of 256. The names become parts of test names, so they must stay unique and hold only letters,
// digits and underscores.
inline const std::vector<Config>& all() {
  using dngwrite::PixelKind;
  static const std::vector<Config> configs = {
      {"rgb_int16_1x1_profile_preview", PixelKind::Rgb, 1, 1, true, true, Values::Int16},
      {"rgb_half_513x29_profile", PixelKind::Rgb, 513, 29, false, true, Values::Half},
      {"rgb_float_513x29_profile_preview", PixelKind::Rgb, 513, 29, true, true, Values::Float},
      {"rgb_int16_64x48_profile", PixelKind::Rgb, 64, 48, false, true, Values::Int16},
      {"rgb_float_300x257", PixelKind::Rgb, 300, 257, false, false, Values::Float},
      {"mono_float_1x1", PixelKind::Mono, 1, 1, false, false, Values::Float},
      {"mono_int16_300x200", PixelKind::Mono, 300, 200, false, false, Values::Int16},
      {"mono_half_257x256_preview", PixelKind::Mono, 257, 256, true, false, Values::Half},
  };
  return configs;
}

// Each step is invertible on 32 bits (the multipliers are odd), so different inputs give different
// outputs; 0 maps to 0.
inline std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Sample s of pixel i.
inline float value(Values kind, std::size_t i, unsigned s) {
  // With s below 3, neighbouring samples never share an input, and the + 1 keeps the first one off
  // mix's fixed point 0.
  const std::uint32_t h = mix(static_cast<std::uint32_t>(i * 3 + s + 1));
  switch (kind) {
    case Values::Int16:
      return static_cast<float>(h % 65536) / 65535.0f;
    case Values::Half: {
      std::uint16_t bits = static_cast<std::uint16_t>(h & 0xFFFF);
      // An exponent field of all ones means infinity or NaN. Clearing its top bit turns 0x7C00
      // into 0x3C00, which is 1.0, and keeps the sign.
      if ((bits & 0x7C00) == 0x7C00) bits &= 0xBFFF;  // finite values only
      return static_cast<float>(std::bit_cast<_Float16>(bits));
    }
    case Values::Float:
      break;
  }
  // 65520 is the smallest float that overflows binary16 to infinity; 2.9802322e-08 is 2^-25, the
  // tie between zero and the smallest subnormal.
  static const float hard[] = {std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               -0.0f,
                               65520.0f,
                               -1e9f,
                               1e-8f,
                               6e-8f,
                               2.9802322e-08f,
                               0.1f,
                               1.0f};
  if (h % 7 == 0) return hard[(h / 7) % std::size(hard)];
  // A fraction from -0.2 up to 0.8 times a power of two from 2^-16 to 2^7: a remainder of 70000
  // and a shift term of 16 give 0.5 x 2^0 = 0.5.
  return std::ldexp(static_cast<float>(h % 100000) / 100000.0f - 0.2f,
                    static_cast<int>((h >> 20) % 24) - 16);
}

struct Image {
  std::vector<editor_raw::Rgb> rgb;
  std::vector<float> mono;
  // image() fills just one of the two vectors, so an empty rgb means mono.
  dngwrite::DngPixels pixels() const {
    return rgb.empty() ? dngwrite::DngPixels::from_mono(mono) : dngwrite::DngPixels::from_rgb(rgb);
  }
};

inline Image image(const Config& c) {
  Image img;
  const std::size_t n = std::size_t{c.width} * c.height;
  for (std::size_t i = 0; i < n; ++i) {
    if (c.kind == dngwrite::PixelKind::Rgb)
      img.rgb.push_back({value(c.values, i, 0), value(c.values, i, 1), value(c.values, i, 2)});
    else
      img.mono.push_back(value(c.values, i, 0));
  }
  return img;
}

inline dngwrite::DngPreview preview(std::uint32_t w, std::uint32_t h) {
  dngwrite::DngPreview p;
  // Not a decodable JPEG: the writer stores the bytes as they are. Odd lengths test the padding.
  p.jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0xFF, 0xD9};
  p.jpeg_width = w;
  p.jpeg_height = h;
  // Without the lower bound a 1x1 image would get an empty thumbnail; with it the thumbnail has 3
  // bytes, an odd length.
  p.thumbnail_width = std::max(1u, w / 4);
  p.thumbnail_height = std::max(1u, h / 4);
  p.thumbnail.resize(std::size_t{p.thumbnail_width} * p.thumbnail_height * 3);
  for (std::size_t i = 0; i < p.thumbnail.size(); ++i)
    p.thumbnail[i] = static_cast<std::uint8_t>(i);
  return p;
}

// The round-trip test relies on green being the largest neutral at exactly 1.0, and the tag table
// in dngwrite_test.cpp repeats these numbers as rationals.
inline dngwrite::DngColor color() {
  return {{0.6722f, -0.0635f, -0.0963f, -0.4287f, 1.2460f, 0.2028f, -0.0908f, 0.2162f, 0.5668f},
          {0.4732f, 1.0f, 0.6218f}};
}

// The description keeps the pointer p, so the preview must outlive it; p is ignored when the
// configuration has no preview.
inline dngwrite::LinearDng description(const Config& c, const dngwrite::DngPreview* p) {
  dngwrite::LinearDng d;
  d.make = "Testcam";
  d.model = "Linear One";
  d.lens = "50mm F1.8";
  d.software = "Verdalux 1.2.2";
  d.private_text = "merge=hdr\nframes=3\nclip=1\n";
  d.width = c.width;
  d.height = c.height;
  d.preview = c.preview ? p : nullptr;
  d.baseline_exposure = -0.5f;
  d.iso = 200;
  d.exposure_time = 1.0f / 125;
  d.f_number = 5.6f;
  d.focal_length = 50;
  return d;
}

}  // namespace dng_configs
