// Geometry kernels on a 4096 x 4096 layer: the quarter turn (every tile rebuilt) and a canvas
// enlargement (only the tiles along the old image are new).
#include <benchmark/benchmark.h>

#include "raster/geom.hpp"

namespace raster_geom_bench {

namespace {

raster::Rgba16Raster distinct_layer(std::uint64_t side) {
  raster::Rgba16Raster r = raster::new_rgba16(side, side, {0, 0, 0, 0});
  r.own_zero_tiles();
  return r;
}

void BM_RotatedQuarter(benchmark::State& state) {
  const raster::Rgba16Raster src = distinct_layer(4096);
  for (auto _ : state)
    benchmark::DoNotOptimize(raster::rotated_quarter(src, true, raster::Rgba16{0, 0, 0, 0}));
}
BENCHMARK(BM_RotatedQuarter)->Unit(benchmark::kMillisecond);

void BM_PlacedCanvas(benchmark::State& state) {
  const raster::Rgba16Raster src = distinct_layer(4096);
  for (auto _ : state)
    benchmark::DoNotOptimize(raster::placed(src, 6000, 6000, 952, 952, raster::Rgba16{0, 0, 0, 0}));
}
BENCHMARK(BM_PlacedCanvas)->Unit(benchmark::kMillisecond);

void BM_FlipHorizontal(benchmark::State& state) {
  const raster::Rgba16Raster src = distinct_layer(4096);
  const raster::Rect whole{0, 0, 4096, 4096};
  for (auto _ : state)
    benchmark::DoNotOptimize(raster::remap_tiles(src, whole, true, raster::Rgba16{0, 0, 0, 0}));
}
BENCHMARK(BM_FlipHorizontal)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace raster_geom_bench
