// Test fixture: colour tables and small mosaic planes for the demosaic tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cfa_dng.hpp"
#include "demosaic/plane.hpp"

namespace mosaics {

// RGGB written out over the 6 x 6 table the layer hands over.
inline std::array<std::uint8_t, 36> bayer_table() {
  std::array<std::uint8_t, 36> t{};
  for (int i = 0; i < 36; ++i) t[i] = cfa_dng::BAYER[(i / 6 % 2) * 2 + i % 2];
  return t;
}

inline std::array<std::uint8_t, 36> xtrans_table() {
  std::array<std::uint8_t, 36> t{};
  for (int i = 0; i < 36; ++i) t[i] = cfa_dng::XTRANS[i];
  return t;
}

inline demosaic::Cfa bayer_cfa() {
  return *demosaic::Cfa::make(bayer_table().data(), 2);
}
inline demosaic::Cfa xtrans_cfa() {
  return *demosaic::Cfa::make(xtrans_table().data(), 6);
}

inline demosaic::Plane uniform(std::size_t w, std::size_t h, float k) {
  return demosaic::Plane(w * h, k);
}

// Smooth ramps, hard-edged blocks and noise, 0..1, so that every pass has work of every kind.
inline demosaic::Plane scene(std::size_t w, std::size_t h, std::uint32_t seed = 7) {
  demosaic::Plane p(w * h);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      float v = 0.1f + 0.6f * static_cast<float>(x) / static_cast<float>(w) +
                0.2f * static_cast<float>(y) / static_cast<float>(h);
      if ((x / 7 + y / 5) % 3 == 0) v *= 0.3f;
      v += 0.05f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
      p[y * w + x] = v < 0 ? 0 : (v > 1 ? 1 : v);
    }
  return p;
}

// LibRaw's working image holding a plane: each sample in its pixel's colour channel.
inline std::vector<std::array<std::uint16_t, 4>> image_of(const demosaic::Plane& p, std::size_t w,
                                                          std::size_t h, const demosaic::Cfa& cfa) {
  std::vector<std::array<std::uint16_t, 4>> img(w * h, {0, 0, 0, 0});
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      img[y * w + x][cfa.colour(x, y)] = static_cast<std::uint16_t>(p[y * w + x] * 65535.0f + 0.5f);
  return img;
}

inline std::uint16_t (*raw(std::vector<std::array<std::uint16_t, 4>>& img))[4] {
  return reinterpret_cast<std::uint16_t(*)[4]>(img.data());
}

}  // namespace mosaics
