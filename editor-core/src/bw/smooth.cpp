// The zone map's edge-preserving smoothing of a lightness map.
#include <algorithm>
#include <array>
#include <cmath>

#include "bw/mod.hpp"
#include "job.hpp"

namespace bw {

namespace {

constexpr int SMOOTH_RADIUS = 3;  // a 7 x 7 window
// Entries 0 to 400 cover differences of 0 to 40 L* in tenths; the last one also serves everything
// larger.
constexpr std::size_t SMOOTH_RANGE_STEPS = 401;

// Weight of a difference of k / 10 in L*: k = 400 and beyond weigh practically nothing.
const std::array<float, SMOOTH_RANGE_STEPS>& smooth_range_weights() {
  static const std::array<float, SMOOTH_RANGE_STEPS> table = [] {
    std::array<float, SMOOTH_RANGE_STEPS> t{};
    for (std::size_t k = 0; k < SMOOTH_RANGE_STEPS; ++k) {
      const double d = static_cast<double>(k) / 10.0;
      // A Gaussian with a sigma of 4 L*: a difference of 4 (k = 40) weighs exp(-0.5), about 0.61.
      t[k] = static_cast<float>(std::exp(-(d * d) / 32.0));
    }
    return t;
  }();
  return table;
}

// One bilateral pass: each output is the mean of its window, weighted by distance and by likeness
// to the centre, so strong edges stay sharp. `in` and `out` must not overlap, because rows run in
// parallel and read up to three rows beyond their own.
void smooth_pass(std::span<const float> in, std::span<float> out, std::size_t w, std::size_t h) {
  const auto& range = smooth_range_weights();
  std::array<float, (2 * SMOOTH_RADIUS + 1) * (2 * SMOOTH_RADIUS + 1)> space{};
  // Spatial weights with a sigma of 2 pixels: 1 at the centre, exp(-18/8), about 0.11, at the
  // corners.
  for (int dy = -SMOOTH_RADIUS; dy <= SMOOTH_RADIUS; ++dy)
    for (int dx = -SMOOTH_RADIUS; dx <= SMOOTH_RADIUS; ++dx)
      space[static_cast<std::size_t>((dy + SMOOTH_RADIUS) * (2 * SMOOTH_RADIUS + 1) + dx +
                                     SMOOTH_RADIUS)] =
          static_cast<float>(std::exp(-static_cast<double>(dx * dx + dy * dy) / 8.0));
  // Places outside the plane repeat the edge pixel; signed, since x + dx can be negative. n must
  // be at least 1.
  const auto clamped = [](std::ptrdiff_t v, std::size_t n) {
    return static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(v, 0, static_cast<std::ptrdiff_t>(n) - 1));
  };
  job::parallel_for(h, [&](std::size_t y) {
    std::array<std::size_t, 2 * SMOOTH_RADIUS + 1> cols{};
    for (std::size_t x = 0; x < w; ++x) {
      for (int dx = -SMOOTH_RADIUS; dx <= SMOOTH_RADIUS; ++dx)
        cols[static_cast<std::size_t>(dx + SMOOTH_RADIUS)] =
            clamped(static_cast<std::ptrdiff_t>(x) + dx, w);
      const float centre = in[y * w + x];
      float sum = 0.0f, weight = 0.0f;
      for (int dy = -SMOOTH_RADIUS; dy <= SMOOTH_RADIUS; ++dy) {
        const float* row = in.data() + clamped(static_cast<std::ptrdiff_t>(y) + dy, h) * w;
        const float* sw = space.data() + (dy + SMOOTH_RADIUS) * (2 * SMOOTH_RADIUS + 1);
        for (std::size_t i = 0; i < cols.size(); ++i) {
          const float v = row[cols[i]];
          // Truncated to an index below: a difference of 1.27 gives 12.7 and reads entry 12.
          const float k = std::fabs(v - centre) * 10.0f;
          // A NaN difference counts as the largest.
          const std::size_t at = k < 400.0f ? static_cast<std::size_t>(k) : SMOOTH_RANGE_STEPS - 1;
          const float wt = sw[i] * range[at];
          sum += wt * v;
          weight += wt;
        }
      }
      // A finite centre adds weight 1 itself, so the divisor is then at least 1.
      out[y * w + x] = weight > 0.0f ? sum / weight : centre;
    }
  });
}

}  // namespace

// Two passes widen the reach to six pixels each way. An empty plane or a size mismatch returns the
// input unchanged.
std::vector<float> smooth_lightness(std::span<const float> lstar, std::size_t width,
                                    std::size_t height) {
  std::vector<float> out(lstar.begin(), lstar.end());
  if (width == 0 || height == 0 || lstar.size() != width * height) return out;
  // The second pass needs its own source buffer, as a pass cannot run in place.
  std::vector<float> first(lstar.size());
  smooth_pass(lstar, first, width, height);
  smooth_pass(first, out, width, height);
  return out;
}

}  // namespace bw
