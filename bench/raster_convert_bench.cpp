// Colour-mode and working-space conversions of a 2048 x 2048 float raster whose every tile is its
// own, beside the floor of a working-space conversion: a plain loop on the same pool that decodes
// each pixel with the source's curve, applies the 3 x 3 matrix between the spaces and encodes
// with the destination's curve, between flat arrays. Counters: processor time of all threads per
// round (cpu_ms). Run by hand:
//   build/bench/editor-bench --benchmark_filter='ConvertSpace|LabToRgb'
#include <benchmark/benchmark.h>

#include <vector>

#include "color.hpp"
#include "job.hpp"
#include "mode.hpp"
#include "num.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"
#include "raster/flatten.hpp"
#include "raster/rows.hpp"
#include "raster/space.hpp"

namespace raster_convert_bench {

namespace {

constexpr std::uint64_t SIDE = 2048;

// A 2048 x 2048 raster with a different tile in every slot, so that no conversion is memoised.
raster::RgbaRaster varied() {
  return raster::build_tiles(SIDE, SIDE, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
    return raster::Rgba{static_cast<float>(x % 256) / 255.0f, static_cast<float>(y % 256) / 255.0f,
                        0.4f, 1.0f};
  });
}

void BM_LabToRgb(benchmark::State& state) {
  const auto src = varied();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        mode::image_to_rgb(src, color::ColorMode::Lab, color::WorkingSpace::Srgb));
}
BENCHMARK(BM_LabToRgb)->Unit(benchmark::kMillisecond);

// Both working-space paths, Adobe RGB to sRGB; argument 1 is the engine path.
void BM_ConvertSpace(benchmark::State& state) {
  const auto src = varied();
  const bool engine = state.range(0) != 0;
  const double start = bench_time::process_seconds();
  for (auto _ : state)
    benchmark::DoNotOptimize(raster::convert_space_rgba(src, color::WorkingSpace::AdobeRgb,
                                                        color::WorkingSpace::Srgb, engine));
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_ConvertSpace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 16-bit form the layers take (always the engine path).
void BM_ConvertSpace16(benchmark::State& state) {
  const auto src = raster::to_rgba16(varied());
  const double start = bench_time::process_seconds();
  for (auto _ : state)
    benchmark::DoNotOptimize(raster::convert_space_rgba16(src, color::WorkingSpace::AdobeRgb,
                                                          color::WorkingSpace::Srgb));
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_ConvertSpace16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: decode, matrix, encode and clamp per pixel, alpha kept. Argument 1 allocates the
// output afresh every round (as a conversion makes new tiles), 0 reuses one array.
void BM_ConvertSpacePlainLoop(benchmark::State& state) {
  const auto src = raster::rows_from_tiles(varied());
  const mode::Curve from = color::space_info(color::WorkingSpace::AdobeRgb).curve();
  const mode::Curve to = color::space_info(color::WorkingSpace::Srgb).curve();
  const color::Mat3 m =
      color::space_matrix(color::WorkingSpace::AdobeRgb, color::WorkingSpace::Srgb);
  const bool fresh = state.range(0) != 0;
  std::vector<raster::Rgba> reused(fresh ? 0 : SIDE * SIDE);
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    std::vector<raster::Rgba> own;
    if (fresh) own.resize(SIDE * SIDE);
    raster::Rgba* out = fresh ? own.data() : reused.data();
    job::parallel_for(SIDE, [&](std::size_t y) {
      for (std::size_t i = y * SIDE; i < (y + 1) * SIDE; ++i) {
        const raster::Rgba& p = src[i];
        const color::Rgb lin = m.apply({from.decode(p[0]), from.decode(p[1]), from.decode(p[2])});
        out[i] = {num::clamp_keep_nan(to.encode(lin[0]), 0.0f, 1.0f),
                  num::clamp_keep_nan(to.encode(lin[1]), 0.0f, 1.0f),
                  num::clamp_keep_nan(to.encode(lin[2]), 0.0f, 1.0f), p[3]};
      }
    });
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_ConvertSpacePlainLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace raster_convert_bench
