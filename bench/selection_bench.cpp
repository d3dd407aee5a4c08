#include <benchmark/benchmark.h>

#include <cmath>

#include "selection.hpp"

namespace {

constexpr std::uint64_t W = 8660, H = 5774;  // about 50 MP

// A 10,000-point lasso: a wobbly loop across most of the image.
selection::SelectionPart lasso() {
  selection::Path p;
  p.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    const float t = static_cast<float>(i) / 10000.0f * 6.2831855f;
    const float r = 0.42f + 0.04f * std::sin(37.0f * t) + 0.02f * std::cos(191.0f * t);
    p.push_back({W * (0.5f + r * std::cos(t)), H * (0.5f + r * 1.1f * std::sin(t))});
  }
  return {selection::polygon(std::move(p)), false};
}

void BM_RasteriseLasso(benchmark::State& state) {
  const auto part = lasso();
  for (auto _ : state) benchmark::DoNotOptimize(selection::rasterize(part, W, H, 1.0f));
}
BENCHMARK(BM_RasteriseLasso)->Unit(benchmark::kMillisecond);

// Feathered lasso at 8 px (full-resolution tiles) and 200 px (reduced grid).
void BM_FeatherLasso(benchmark::State& state) {
  const selection::SelectionPart part{
      selection::feathered(lasso(), static_cast<float>(state.range(0)),
                           selection::FeatherSide::Outside),
      false};
  for (auto _ : state) benchmark::DoNotOptimize(selection::rasterize(part, W, H, 1.0f));
}
BENCHMARK(BM_FeatherLasso)->Arg(8)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
