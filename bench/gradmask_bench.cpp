/*
 * Times one feathered polygon window rendered at 1024 x 1024, by gradmask::render and by a
 * reference loop written out below. Both benchmarks take the window from one helper, so the two
 * times are for the same shape. Both are registered with real time, so work on other threads shows
 * as elapsed time.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "select/gradmask.hpp"

namespace gradmask_bench {

namespace {

constexpr std::uint64_t SIDE = 1024;

// A feathered 400-corner wobbly loop over most of the image, as a drawn polygon or a window from
// a traced selection would be.
gradmask::MaskWindow wobbly_polygon() {
  gradmask::MaskWindow w;
  w.kind = gradmask::POLYGON;
  w.softness = 0.3f;
  // The radius runs from 0.35 to 0.45 of the side, which keeps the loop inside the image. The
  // first point is not repeated at the end: the peer closes the ring with a modulo.
  for (int i = 0; i < 400; ++i) {
    const float t = static_cast<float>(i) / 400.0f * 6.2831855f;
    const float r = 0.4f + 0.05f * std::sin(11.0f * t);
    w.points.push_back({SIDE * (0.5f + r * std::cos(t)), SIDE * (0.5f + r * std::sin(t))});
  }
  return w;
}

void BM_WindowPolygonRender(benchmark::State& state) {
  const std::vector<gradmask::MaskWindow> ws = {wobbly_polygon()};
  for (auto _ : state) benchmark::DoNotOptimize(gradmask::render(ws, SIDE, SIDE, 1.0f));
}
BENCHMARK(BM_WindowPolygonRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same values by a plain loop that tests every edge at every pixel, on one thread.
void BM_WindowPolygonEveryEdge(benchmark::State& state) {
  const gradmask::MaskWindow w = wobbly_polygon();
  const auto& p = w.points;
  double sum = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    sum += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
  }
  // Half the shoelace sum is the area, about 531,000 square pixels here, so the feather is 0.25 *
  // 729 * 0.3, about 55 pixels wide.
  const float band = 0.25f * std::sqrt(static_cast<float>(std::fabs(sum) / 2)) * w.softness;
  std::vector<std::uint16_t> out(SIDE * SIDE);
  for (auto _ : state) {
    for (std::uint64_t py = 0; py < SIDE; ++py)
      for (std::uint64_t px = 0; px < SIDE; ++px) {
        const float x = static_cast<float>(px) + 0.5f, y = static_cast<float>(py) + 0.5f;
        int left = 0;
        float best = INFINITY;
        for (std::size_t i = 0; i < p.size(); ++i) {
          const auto& a = p[i];
          const auto& b = p[(i + 1) % p.size()];
          // The half-open test keeps the parity right at a corner shared by two edges and skips
          // level edges, so the division never meets zero.
          if ((y < a[1]) != (y < b[1]) && a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) <= x)
            ++left;
          const float ex = b[0] - a[0], ey = b[1] - a[1];
          const float t = std::clamp(
              ((x - a[0]) * ex + (y - a[1]) * ey) / std::max(ex * ex + ey * ey, 1e-9f), 0.0f, 1.0f);
          const float dx = x - (a[0] + t * ex), dy = y - (a[1] + t * ey);
          best = std::min(best, dx * dx + dy * dy);
        }
        float g = 0.0f;
        if (left % 2 == 1) {
          // The fade lies inside the outline: 0 on the edge, 1 from `band` inward, and halfway a =
          // 0.5 gives g = 0.5.
          const float a = std::min(std::max((band - std::sqrt(best)) / band, 0.0f), 1.0f);
          g = 1.0f - (3.0f - 2.0f * a) * a * a;
        }
        out[py * SIDE + px] = static_cast<std::uint16_t>(g * 65535.0f + 0.5f);
      }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WindowPolygonEveryEdge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace gradmask_bench
