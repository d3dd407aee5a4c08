// Building an 8000 x 6000 raster from a source raster, in ns per pixel (the "ns/px" counter,
// printed with a time suffix): the tile builder and the row copy on a job pool of one thread
// (argument 1) and of every available processor (argument 0), beside a plain single-threaded
// loop that writes the same elements into a flat array. Run by hand:
//   build/bench/editor-bench --benchmark_filter=FromSource
#include <benchmark/benchmark.h>

#include <vector>

#include "job.hpp"
#include "raster/build.hpp"

namespace raster_build_bench {

namespace {

constexpr std::uint64_t W = 8000, H = 6000;

const raster::MaskRaster& source() {
  static const raster::MaskRaster src = raster::build_tiles(
      W + 1, H + 1, std::uint16_t{0},
      [](std::uint64_t x, std::uint64_t y) { return static_cast<std::uint16_t>(x ^ y); });
  return src;
}

void per_pixel_counter(benchmark::State& state) {
  state.counters["ns/px"] = benchmark::Counter(
      static_cast<double>(W * H) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

unsigned threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? job::pool_threads(job::available_processors(), false)
                             : static_cast<unsigned>(state.range(0));
}

// Argument: pool threads, 0 for every available processor.
void BM_BuildTilesFromSource(benchmark::State& state) {
  const auto& src = source();
  const unsigned threads = threads_of(state);
  for (auto _ : state) {
    auto done = job::run_on(job::make_job(), threads, [&] {
      return raster::build_tiles(W, H, std::uint16_t{0}, [&](std::uint64_t x, std::uint64_t y) {
        return src.get(x + 1, y + 1);
      });
    });
    benchmark::DoNotOptimize(done.value.tile_id(0));
  }
  per_pixel_counter(state);
}
BENCHMARK(BM_BuildTilesFromSource)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyRowsFromSource(benchmark::State& state) {
  const auto& src = source();
  const unsigned threads = threads_of(state);
  for (auto _ : state) {
    auto done = job::run_on(job::make_job(), threads, [&] {
      return raster::copy_rows_in_rect(W, H, std::uint16_t{0}, raster::Rect{0, 0, W, H}, src, 1, 1);
    });
    benchmark::DoNotOptimize(done.value.tile_id(0));
  }
  per_pixel_counter(state);
}
BENCHMARK(BM_CopyRowsFromSource)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: one thread, the same reads, written into a flat array. Argument 1: a fresh
// array every round, paying for first touches of new memory as the builders do; 0: one array
// reused, the loop alone.
void BM_PlainLoopFromSource(benchmark::State& state) {
  const auto& src = source();
  const bool fresh = state.range(0) != 0;
  std::vector<std::uint16_t> reused(fresh ? 0 : W * H);
  for (auto _ : state) {
    std::vector<std::uint16_t> own;
    if (fresh) own.resize(W * H);
    std::uint16_t* out = fresh ? own.data() : reused.data();
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x) out[y * W + x] = src.get(x + 1, y + 1);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  per_pixel_counter(state);
}
BENCHMARK(BM_PlainLoopFromSource)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace raster_build_bench
