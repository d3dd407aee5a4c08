#include "bw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "num.hpp"

namespace bw {

std::array<float, SPATIAL_SIZE> spatial_weights() {
  std::array<float, SPATIAL_SIZE> w{};
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      w[static_cast<std::size_t>((dy + 3) * 7 + (dx + 3))] =
          std::exp(-static_cast<float>(dx * dx + dy * dy) / 8.0f);
  return w;
}

std::array<float, RANGE_SIZE> range_weights() {
  std::array<float, RANGE_SIZE> w{};
  for (std::size_t k = 0; k < RANGE_SIZE; ++k) {
    const float d = static_cast<float>(k) / 10.0f;
    w[k] = std::exp(-(d * d) / 32.0f);
  }
  return w;
}

float bilateral_at(std::span<const float> plane, std::size_t width, std::size_t height,
                   const std::array<float, SPATIAL_SIZE>& spatial,
                   const std::array<float, RANGE_SIZE>& range, std::size_t i) {
  const auto x = static_cast<std::int64_t>(i % width), y = static_cast<std::int64_t>(i / width);
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  const float c = plane[i];
  float sum = 0.0f, weight = 0.0f;
  for (std::int64_t dy = -3; dy <= 3; ++dy) {
    const std::int64_t sy = std::clamp<std::int64_t>(y + dy, 0, h - 1);
    for (std::int64_t dx = -3; dx <= 3; ++dx) {
      const std::int64_t sx = std::clamp<std::int64_t>(x + dx, 0, w - 1);
      const float v = plane[static_cast<std::size_t>(sy * w + sx)];
      // The range weight is looked up on the difference in tenths, capped at the last entry.
      const std::size_t k = std::min<std::size_t>(
          num::sat_cast<std::size_t>(std::fabs(v - c) * 10.0f), RANGE_SIZE - 1);
      const float wt = spatial[static_cast<std::size_t>((dy + 3) * 7 + (dx + 3))] * range[k];
      sum += wt * v;
      weight += wt;
    }
  }
  return sum / weight;
}

}  // namespace bw
