// A synthetic film scan: smooth film colours with grain, an infrared plane that follows the red
// dye a little, and defects (round dust spots and a straight scratch) that are dark in infrared
// and, moved by the scanner's misregistration, dark in the visible planes too.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "dust/mod.hpp"

namespace scanfix {

struct Spot {
  float x, y, radius;
};
struct Scratch {
  float x0, y0, x1, y1, half_width;
};

struct Scan {
  std::uint64_t w = 0, h = 0;
  std::vector<dust::Rgb> rgb;    // as scanned, defects included
  std::vector<dust::Rgb> truth;  // the film without defects
  std::vector<std::uint16_t> ir;
  std::vector<std::uint8_t> ir_defect;       // defect pixels in infrared coordinates
  std::vector<std::uint8_t> visible_defect;  // the same moved by the offset
};

// Grain: a fixed hash of the position, -1..1.
inline float grain(std::uint64_t x, std::uint64_t y, std::uint32_t salt) {
  std::uint32_t v = static_cast<std::uint32_t>(x * 73856093u) ^
                    static_cast<std::uint32_t>(y * 19349663u) ^ (salt * 83492791u);
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<float>(v & 0xffff) / 32767.5f - 1.0f;
}

inline bool in_scratch(const Scratch& s, float x, float y) {
  const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const float len2 = dx * dx + dy * dy;
  float t = ((x - s.x0) * dx + (y - s.y0) * dy) / len2;
  if (t < 0.0f || t > 1.0f) return false;
  const float px = s.x0 + t * dx - x, py = s.y0 + t * dy - y;
  return px * px + py * py <= s.half_width * s.half_width;
}

inline Scan make(std::uint64_t w, std::uint64_t h, const std::vector<Spot>& spots,
                 const std::vector<Scratch>& scratches, int off_x = 0, int off_y = 0) {
  Scan s;
  s.w = w;
  s.h = h;
  const std::size_t n = w * h;
  s.rgb.resize(n);
  s.truth.resize(n);
  s.ir.resize(n);
  s.ir_defect.assign(n, 0);
  s.visible_defect.assign(n, 0);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      bool defect = false;
      for (const Spot& sp : spots)
        defect = defect ||
                 (fx - sp.x) * (fx - sp.x) + (fy - sp.y) * (fy - sp.y) <= sp.radius * sp.radius;
      for (const Scratch& sc : scratches) defect = defect || in_scratch(sc, fx, fy);
      s.ir_defect[y * w + x] = defect ? 1 : 0;
    }
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::size_t p = y * w + x;
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float g = 0.012f * grain(x, y, 1);
      const dust::Rgb film{0.35f + 0.12f * std::sin(fx / 45.0f) + g,
                           0.30f + 0.08f * std::cos(fy / 55.0f) + g,
                           0.22f + 0.06f * std::sin((fx + fy) / 70.0f) + g};
      s.truth[p] = film;
      s.rgb[p] = film;
      // The red dye absorbs a little infrared; the rest is clean transmission with slight noise.
      float t = 0.85f * std::pow(film[0], 0.1f) * (1.0f + 0.004f * grain(x, y, 2));
      if (s.ir_defect[p] != 0) t *= 0.25f;
      s.ir[p] = static_cast<std::uint16_t>(std::clamp(t, 0.0f, 1.0f) * 65535.0f + 0.5f);
    }
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      if (s.ir_defect[y * w + x] == 0) continue;
      const auto vx = static_cast<std::int64_t>(x) + off_x;
      const auto vy = static_cast<std::int64_t>(y) + off_y;
      if (vx < 0 || vy < 0 || vx >= static_cast<std::int64_t>(w) ||
          vy >= static_cast<std::int64_t>(h))
        continue;
      const std::size_t q = static_cast<std::size_t>(vy) * w + static_cast<std::size_t>(vx);
      s.visible_defect[q] = 1;
      for (float& c : s.rgb[q]) c *= 0.35f;
    }
  return s;
}

// The usual test scan: five spots and a scratch on 256 x 256.
inline Scan usual(int off_x = 0, int off_y = 0) {
  return make(256, 256, {{40, 50, 4}, {120, 70, 3}, {200, 40, 5}, {70, 190, 3.5f}, {210, 200, 4}},
              {{100, 130, 170, 160, 1.2f}}, off_x, off_y);
}

}  // namespace scanfix
