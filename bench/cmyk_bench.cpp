#include <benchmark/benchmark.h>

#include <vector>

#include "cmyk/mod.hpp"
#include "job.hpp"
#include "raster/mod.hpp"

namespace cmyk_bench {

namespace {

// RGB -> ink of a 6000 x 4000 (24 MP) frame, one engine call per 65,536 pixels as the tile
// paths make them, chunks in parallel. Every chunk converts the same gradient pixels, so the
// input costs one tile of memory.
void BM_RgbToCmyk24MP(benchmark::State& state) {
  const auto space = static_cast<color::WorkingSpace>(state.range(0));
  const auto& tf = cmyk::transforms(space);
  std::vector<float> rgb(raster::TILE_LEN * 3);
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i) {
    const float u = static_cast<float>(i & 255) / 255.0f, v = static_cast<float>(i >> 8) / 255.0f;
    rgb[3 * i] = u;
    rgb[3 * i + 1] = v;
    rgb[3 * i + 2] = (1.0f - u) * (1.0f - v);
  }
  constexpr std::size_t PIXELS = 6000 * 4000;
  const std::size_t chunks = (PIXELS + raster::TILE_LEN - 1) / raster::TILE_LEN;
  for (auto _ : state) {
    job::parallel_for(chunks, [&](std::size_t) {
      std::vector<float> ink(raster::TILE_LEN * 4);
      benchmark::DoNotOptimize(tf.to_cmyk.run(rgb, ink));
      benchmark::DoNotOptimize(ink.data());
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PIXELS));
}
BENCHMARK(BM_RgbToCmyk24MP)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 83,521-node display grid of one working space.
void BM_CmykGpuGridBuild(benchmark::State& state) {
  cmyk::init_transforms_once(color::WorkingSpace::Srgb);
  for (auto _ : state) benchmark::DoNotOptimize(cmyk::build_gpu_grid(color::WorkingSpace::Srgb));
}
BENCHMARK(BM_CmykGpuGridBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace cmyk_bench
