#include <benchmark/benchmark.h>

#include "raster/mod.hpp"

namespace raster_bench {

namespace {

// Creating a large raster costs one tile plus the slot list.
void BM_NewMask(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(raster::new_mask(20000, 20000, 65535));
}
BENCHMARK(BM_NewMask);

// Copy-on-write cost of writing one element in every tile of a shared raster.
void BM_TileMutCopy(benchmark::State& state) {
  const auto base = raster::new_rgba16(4096, 4096, {1, 2, 3, 4});
  for (auto _ : state) {
    auto r = base;
    for (std::size_t s = 0; s < r.slot_count(); ++s) r.tile_mut(s)[0] = {0, 0, 0, 0};
    benchmark::DoNotOptimize(r.content_key());
  }
}
BENCHMARK(BM_TileMutCopy);

}  // namespace

}  // namespace raster_bench
