#include "film.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace film {

float curve_at(std::span<const CurvePoint> p, float x) {
  const std::size_t n = p.size();
  if (x <= p.front().x) return p.front().y;
  if (x >= p.back().x) return p.back().y;
  // x lies strictly inside, so there are at least two points and one segment holds it.
  const auto above =
      std::upper_bound(p.begin(), p.end(), x, [](float v, const CurvePoint& q) { return v < q.x; });
  const std::size_t c = std::min(static_cast<std::size_t>(above - p.begin()) - 1, n - 2);
  const auto secant = [&](std::size_t i) { return (p[i + 1].y - p[i].y) / (p[i + 1].x - p[i].x); };
  const auto slope = [&](std::size_t i) {
    if (i == 0) return secant(0);
    if (i == n - 1) return secant(n - 2);
    const float d0 = secant(i - 1);
    const float d1 = secant(i);
    // Disagreeing (or flat) neighbours: a flat tangent keeps the curve between its points.
    if (d0 * d1 <= 0.0f) return 0.0f;
    return 2.0f * d0 * d1 / (d0 + d1);
  };
  const float h = p[c + 1].x - p[c].x;
  const float t = (x - p[c].x) / h;
  const float t2 = t * t;
  const float t3 = t2 * t;
  return (2.0f * t3 - 3.0f * t2 + 1.0f) * p[c].y + (t3 - 2.0f * t2 + t) * h * slope(c) +
         (3.0f * t2 - 2.0f * t3) * p[c + 1].y + (t3 - t2) * h * slope(c + 1);
}

float fast_log10(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xffu) - 127);
  const float t = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;
  const float log2 =
      e + t * (1.442517f +
               t * (-0.7178984f +
                    t * (0.4568942f + t * (-0.2773651f + t * (0.1219141f - t * 0.0260663f)))));
  return log2 * 0.30103f;
}

float softplus(float v) {
  return v > 20.0f ? v : std::log1p(std::exp(v));
}

}  // namespace film
