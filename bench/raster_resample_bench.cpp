// Area-average resizing and the reduced-copy refresh on the sizes the editor meets: a 24 MP
// 16-bit photo reduced to 2560 wide, a 20000 x 20000 mask reduced to 2048, and a four-tile refresh
// of the reduced copy of a 100 MP layer. Large sources cycle through 256 distinct tiles, so that
// they read like real pixels (more than the caches hold) without taking gigabytes. Beside the two
// whole resizes, the floor of any of them: one read of every source element, summed per tile on
// the same pool (ResampleReadFloor, argument 0 the photo, 1 the mask). Counters: processor time
// of all threads per round (cpu_ms). Run by hand:
//   build/bench/editor-bench --benchmark_filter=Resample
#include <benchmark/benchmark.h>

#include <vector>

#include "job.hpp"
#include "process_time.hpp"
#include "raster/resample.hpp"

namespace raster_resample_bench {

namespace {

constexpr std::size_t DISTINCT = 256;

// A width x height raster whose slots cycle through DISTINCT tiles of varied content.
template <class T, class F>
raster::Raster<T> cycled(std::uint64_t width, std::uint64_t height, F&& elem) {
  auto r = raster::Raster<T>::make(width, height, T{}).value();
  std::vector<raster::Tile<T>> tiles;
  for (std::size_t k = 0; k < DISTINCT; ++k) {
    raster::TileWriter<T> w;
    for (std::size_t i = 0; i < raster::TILE_LEN; ++i) w[i] = elem(k * raster::TILE_LEN + i);
    r.set_tile(0, std::move(w));
    tiles.push_back(r.tile_handle(0));
  }
  for (std::size_t s = 0; s < r.slot_count(); ++s) r.set_tile_handle(s, tiles[(s * 7) % DISTINCT]);
  return r;
}

raster::Rgba16 pixel(std::uint64_t i) {
  const auto v = static_cast<std::uint16_t>(i * 2654435761u >> 7);
  return {v, static_cast<std::uint16_t>(v ^ 0x5a5a), static_cast<std::uint16_t>(v * 3),
          static_cast<std::uint16_t>(v | 0x8000)};
}

const raster::Rgba16Raster& photo() {
  static const auto r = cycled<raster::Rgba16>(6000, 4000, pixel);
  return r;
}
const raster::MaskRaster& big_mask() {
  static const auto r = cycled<std::uint16_t>(
      20000, 20000, [](std::uint64_t i) { return static_cast<std::uint16_t>(i * 40503u >> 3); });
  return r;
}

void BM_ResamplePhotoTo2560(benchmark::State& state) {
  const auto& src = photo();
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto out = raster::resized(src, 2560, 1707);
    benchmark::DoNotOptimize(out.tile_id(0));
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_ResamplePhotoTo2560)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResampleMask20000To2048(benchmark::State& state) {
  const auto& src = big_mask();
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto out = raster::box_downscale_mask(src, 2048, 2048);
    benchmark::DoNotOptimize(out.tile_id(0));
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_ResampleMask20000To2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every element of every slot read once, the parts beyond the raster's edges only as far as
// those inside them: each row of a tile is summed over the columns inside the raster.
template <class T>
void read_floor(benchmark::State& state, const raster::Raster<T>& src) {
  std::vector<std::uint64_t> sums(src.slot_count());
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    job::parallel_for(src.slot_count(), [&](std::size_t s) {
      const std::uint64_t cols = std::min(raster::TILE, src.width() - src.slot_x0(s));
      const std::uint64_t rows = std::min(raster::TILE, src.height() - src.slot_y0(s));
      const auto* e = reinterpret_cast<const std::uint16_t*>(src.tile(s).elems().data());
      constexpr std::size_t lanes = sizeof(T) / sizeof(std::uint16_t);
      std::uint64_t sum = 0;
      for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint16_t* row = e + y * raster::TILE * lanes;
        for (std::uint64_t i = 0; i < cols * lanes; ++i) sum += row[i];
      }
      sums[s] = sum;
    });
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  bench_time::count_process_ms(state, start);
}

void BM_ResampleReadFloor(benchmark::State& state) {
  if (state.range(0) == 0)
    read_floor(state, photo());
  else
    read_floor(state, big_mask());
}
BENCHMARK(BM_ResampleReadFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A copy of the reduced plane sharing its tiles, refreshed after four scattered source tiles
// changed, as an edit of a 100 MP layer does.
void BM_ResampleRefreshFourTiles(benchmark::State& state) {
  const auto src = cycled<raster::Rgba16>(12288, 8192, pixel);
  const auto reduced = raster::resized(src, 4096, 2731);
  const std::vector<raster::Rect> dirty = {{0, 0, 256, 256},
                                           {2560, 1024, 2816, 1280},
                                           {7680, 4096, 7936, 4352},
                                           {12032, 7936, 12288, 8192}};
  for (auto _ : state) {
    auto copy = reduced;
    raster::downscale_rects(src, copy, dirty);
    benchmark::DoNotOptimize(copy.tile_id(0));
  }
}
BENCHMARK(BM_ResampleRefreshFourTiles)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

}  // namespace raster_resample_bench
