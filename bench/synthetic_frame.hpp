// A synthetic linear frame for the develop benchmarks: a checker of edges over a horizontal
// gradient, a little noise in every channel, and optionally a hazy top half, so that every stage
// of the develop has work to do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace bench_frame {

inline std::vector<std::array<float, 3>> edges_and_noise(std::uint64_t w, std::uint64_t h,
                                                         float top_haze = 0.0f) {
  std::vector<std::array<float, 3>> out(w * h);
  std::uint32_t seed = 1;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = static_cast<float>(seed >> 8) / 16777216.0f * 0.02f - 0.01f;
      const float edge = ((x / 97 + y / 89) % 2) ? 0.35f : 0.1f;
      const float haze = y < h / 2 ? top_haze : 0.0f;
      const float g = edge * (0.5f + 0.5f * static_cast<float>(x) / w);
      out[y * w + x] = {g * 1.1f + haze + noise, g + haze + noise, g * 0.8f + haze + noise};
    }
  return out;
}

}  // namespace bench_frame
