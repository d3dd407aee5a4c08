// Film-scan measurement of a 24 MP scan on 8 threads (sampling at 640 px, medium detection and
// the base, balance and exposure fit), beside a loop that only reads every pixel once.
//   build/bench/editor-bench --benchmark_filter=Scan
#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <cstdint>

#include "job.hpp"
#include "scan/measure.hpp"

namespace scan_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr int THREADS = 8;

// An orange-masked negative: a clear border of unexposed film around a frame whose densities
// vary smoothly in tone and a little in hue.
const raster::RgbaRaster& frame() {
  static const raster::RgbaRaster r = [] {
    auto out = raster::RgbaRaster::make(W, H, raster::Rgba{}).value();
    for (std::size_t slot = 0; slot < out.slot_count(); ++slot) {
      auto t = out.tile_mut(slot);
      const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
      for (std::uint64_t i = 0; i < raster::TILE_LEN; ++i) {
        const std::uint64_t x = x0 + (i & 255), y = y0 + (i >> 8);
        const bool border = x < W / 12 || x >= W - W / 12 || y < H / 12 || y >= H - H / 12;
        const float u = static_cast<float>(x) / W, v = static_cast<float>(y) / H;
        const float d = border ? 0.0f : 0.3f + 1.6f * u + 0.2f * std::sin(9.0f * v);
        t[i] = {0.78f * std::pow(10.0f, -0.9f * d), 0.52f * std::pow(10.0f, -d),
                0.38f * std::pow(10.0f, -1.1f * d), 1.0f};
      }
    }
    return out;
  }();
  return r;
}

void BM_ScanMeasure24MP(benchmark::State& state) {
  const raster::RgbaRaster& px = frame();
  tbb::task_arena arena(THREADS);
  scan::Scan start;
  start.film = 2;
  for (auto _ : state) {
    const scan::Scan s = arena.execute([&] {
      const scan::ScanSamples samples = scan::layer_samples(px);
      benchmark::DoNotOptimize(scan::detect_medium(samples));
      return scan::auto_settings(start, samples);
    });
    benchmark::DoNotOptimize(s.anchor);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * W * H));
}
BENCHMARK(BM_ScanMeasure24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanReadOnce24MP(benchmark::State& state) {
  const raster::RgbaRaster& px = frame();
  tbb::task_arena arena(THREADS);
  for (auto _ : state) {
    const float sum = arena.execute([&] {
      return job::parallel_reduce(
          px.slot_count(), 1, 0.0f,
          [&](std::size_t lo, std::size_t hi, float acc) {
            for (std::size_t s = lo; s < hi; ++s)
              for (const raster::Rgba& p : px.tile(s).elems()) acc += p[0] + p[1] + p[2];
            return acc;
          },
          [](float a, float b) { return a + b; });
    });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * W * H));
}
BENCHMARK(BM_ScanReadOnce24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace scan_bench
