#include <benchmark/benchmark.h>

#include "cube.hpp"
#include "curves.hpp"

#include <cmath>

namespace cube_bench {

namespace {

cube::Cube smooth_cube(std::uint64_t n) {
  std::vector<cube::Rgb> e;
  const float d = static_cast<float>(n - 1);
  for (std::uint64_t b = 0; b < n; ++b)
    for (std::uint64_t g = 0; g < n; ++g)
      for (std::uint64_t r = 0; r < n; ++r) {
        const float x = static_cast<float>(r) / d, y = static_cast<float>(g) / d,
                    z = static_cast<float>(b) / d;
        e.push_back({x * x, std::sqrt(y), 0.5f * (x + z)});
      }
  return cube::from_parts("", n, true, {0, 0, 0}, {1, 1, 1}, std::move(e));
}

// Tetrahedral sampling, one colour per iteration (per-pixel cost of a grade's LUT).
void BM_CubeSample(benchmark::State& state) {
  const cube::Cube c = smooth_cube(33);
  cube::Rgb rgb{0.1f, 0.5f, 0.9f};
  for (auto _ : state) {
    rgb = cube::sample(c, rgb);
    benchmark::DoNotOptimize(rgb);
  }
}
BENCHMARK(BM_CubeSample);

// Reading the largest 3-D table (129 points, about 2.1 million data lines).
void BM_CubeParse129(benchmark::State& state) {
  const cube::Cube c = smooth_cube(129);
  const std::string text = cube::format_cube("big", 129, c.entries);
  for (auto _ : state) benchmark::DoNotOptimize(cube::parse_cube(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CubeParse129)->Unit(benchmark::kMillisecond);

// Writing the 65-point export.
void BM_CubeFormat65(benchmark::State& state) {
  const cube::Cube c = smooth_cube(65);
  for (auto _ : state) benchmark::DoNotOptimize(cube::format_cube("grade", 65, c.entries));
}
BENCHMARK(BM_CubeFormat65)->Unit(benchmark::kMillisecond);

// One 1,025-entry table of a 16-point curve, as preparing an adjustment builds it.
void BM_CurveTable(benchmark::State& state) {
  std::vector<curves::Point> pts;
  for (int i = 0; i < 16; ++i) {
    const float x = static_cast<float>(i) / 15.0f;
    pts.push_back({x, x * x});
  }
  const curves::Curve c = curves::sanitize_points(pts);
  for (auto _ : state) benchmark::DoNotOptimize(curves::table(c));
}
BENCHMARK(BM_CurveTable);

}  // namespace

}  // namespace cube_bench
