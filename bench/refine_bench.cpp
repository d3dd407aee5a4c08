// Refine edge at the sizes it runs: the full-size apply on a 6000 x 4000 picture (a hard
// rectangular selection, goal at most 1 s on 8 cores, and a fully soft mask, where every block
// works), the preview job on the 2560-pixel reduced copy (goal under 150 ms), and the edge band of
// a 100-megapixel mostly uniform mask beside a plain loop that reads every element once (goal at
// most a tenth of it). Processor time of all threads is the counter cpu_ms:
//   build/bench/editor-bench --benchmark_filter=Refine
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "matting/bits.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"
#include "refine/matte.hpp"
#include "refine/preview.hpp"

namespace refine_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;

// A subject with fine texture over a smooth background; the selection is a rectangle a little
// larger than the subject, as a rough marquee would be.
raster::RgbaRaster photo(std::uint64_t w, std::uint64_t h) {
  const double k = static_cast<double>(w) / W;
  return raster::build_tiles<raster::Rgba>(w, h, {}, [=](std::uint64_t x, std::uint64_t y) {
    const double fx = static_cast<double>(x) / k, fy = static_cast<double>(y) / k;
    const bool subject = fx > 1530 && fx < 4470 && fy > 1030 && fy < 2970;
    const float t = static_cast<float>(0.5 + 0.5 * std::sin(fx * 0.21) * std::cos(fy * 0.17));
    return subject ? raster::Rgba{0.8f, 0.6f * t + 0.2f, 0.3f, 1.0f}
                   : raster::Rgba{0.15f, 0.3f, 0.55f + 0.1f * t, 1.0f};
  });
}

raster::MaskRaster rectangle(std::uint64_t w, std::uint64_t h) {
  const double k = static_cast<double>(w) / W;
  auto m = raster::build_tiles<std::uint16_t>(w, h, 0, [=](std::uint64_t x, std::uint64_t y) {
    const double fx = static_cast<double>(x) / k, fy = static_cast<double>(y) / k;
    return std::uint16_t(fx >= 1500 && fx < 4500 && fy >= 1000 && fy < 3000 ? 65535 : 0);
  });
  m.share_uniform_tiles();
  return m;
}

raster::MaskRaster soft(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles<std::uint16_t>(w, h, 0, [](std::uint64_t x, std::uint64_t y) {
    const double v = 0.5 + 0.45 * std::sin(x * 0.01) * std::sin(y * 0.013);
    return static_cast<std::uint16_t>(v * 65535.0);
  });
}

void Refine_Apply(benchmark::State& state, bool soft_mask) {
  static const raster::RgbaRaster img = photo(W, H);
  const raster::MaskRaster mask = soft_mask ? soft(W, H) : rectangle(W, H);
  const matting::RefineParams p;  // radius 10, smart, scale 1, as the defaults apply them
  const double start = bench_time::process_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(matting::refine(img, mask, {}, p));
  bench_time::count_process_ms(state, start);
}
BENCHMARK_CAPTURE(Refine_Apply, rectangle, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Refine_Apply, soft, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void Refine_PreviewJob(benchmark::State& state) {
  constexpr std::uint64_t w = 2560, h = 1707;
  const float k = static_cast<float>(w) / W;
  const raster::RgbaRaster img = photo(w, h);
  const raster::MaskRaster mask = rectangle(w, h);
  matting::RefineParams p;
  p.radius *= k;
  p.scale = k;
  const std::vector<matting::RefineStroke> strokes{
      {{{1500 * k, 1200 * k}, {1700 * k, 1150 * k}, {1900 * k, 1000 * k}}, 20 * k, false}};
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto [tx, rx] = chan::make<refine::PreviewMessage>();
    refine::preview_job({std::move(tx), img, mask, strokes, p});
    benchmark::DoNotOptimize(rx.try_recv());
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(Refine_PreviewJob)->Unit(benchmark::kMillisecond)->UseRealTime();

// 12000 x 8334: a rectangle's edge in a mask whose uniform tiles share their buffers.
const raster::MaskRaster& large_mask() {
  static const raster::MaskRaster m = [] {
    constexpr std::uint64_t w = 12000, h = 8334;
    auto r = raster::build_tiles_in_rect<std::uint16_t>(
        w, h, 0, raster::Rect{3000, 2000, 9000, 6000},
        [](std::uint64_t, std::uint64_t) { return std::uint16_t{65535}; });
    r.share_uniform_tiles();
    return r;
  }();
  return m;
}

void Refine_EdgeBits100MP(benchmark::State& state) {
  const auto& m = large_mask();
  for (auto _ : state) benchmark::DoNotOptimize(matting::edge_bits(m));
}
BENCHMARK(Refine_EdgeBits100MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: one plain pass reading each of the 100 million coverage values once from memory
// (a flat copy, so that shared tiles do not turn it into reads of one cached buffer).
void Refine_EdgeBits100MP_PlainRead(benchmark::State& state) {
  static const std::vector<std::uint16_t> flat = [] {
    const auto& m = large_mask();
    std::vector<std::uint16_t> v(m.width() * m.height());
    for (std::uint64_t y = 0; y < m.height(); ++y)
      for (std::uint64_t x = 0; x < m.width(); ++x) v[y * m.width() + x] = m.get(x, y);
    return v;
  }();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const std::uint16_t v : flat) sum += v;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(Refine_EdgeBits100MP_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace refine_bench
