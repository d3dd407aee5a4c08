// The GPU develop of the Canon CR2 (8.27 MP) at default settings, from the decoded raw image to a
// 16-bit layer, beside dcraw_emu (decode, demosaic and colour) on the same file in the same run.
// Each develop takes a new buffer generation, so neither the upload nor the chain's caches help.
// The detailed develop (noise reduction 50 %, sharpening, dehaze 30 and capture sharpening, with
// the photo's measured blur and noise) runs beside the default one: it should stay within twice
// its time. Lavapipe's threads follow LP_NUM_THREADS; the per-stage times are the report lines
// written with EDITOR_GPU_PROFILE set:
//   LP_NUM_THREADS=8 EDITOR_GPU_PROFILE=1 build/bench/editor-bench --benchmark_filter=Cr2Develop
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "camcolor/transform.hpp"
#include "capture.hpp"
#include "cr2.hpp"
#include "denoise.hpp"
#include "gpu/develop/driver.hpp"
#include "lib.hpp"
#include "process_time.hpp"

namespace {

using Decoded = bench::DecodedCr2;
using bench::CR2_FILE;

const Decoded* decoded() {
  return bench::decoded_cr2();
}

// Full-size develops of the CR2 with `settings`, each from a new buffer generation.
void cr2_full(benchmark::State& state, const ::develop::Develop& settings) {
  const Decoded* d = decoded();
  if (!d) return state.SkipWithError("rawtran-doc is not installed");
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    const gpu::develop::RawInput in{
        raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height),
        gpu::develop::new_generation()};
    auto out = gpu::develop::render(in, d->analysis, d->shot, settings, 0, 1.0f);
    if (!out) return state.SkipWithError("the develop failed");
    benchmark::DoNotOptimize(out->raster.tile_id(0));
  }
  bench_time::count_process_ms(state, start);
}

void BM_Cr2DevelopGpu(benchmark::State& state) {
  cr2_full(state, ::develop::Develop{});
}
BENCHMARK(BM_Cr2DevelopGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cr2DevelopDetailGpu(benchmark::State& state) {
  ::develop::Develop settings;
  settings.noise_luma = settings.noise_color = 0.5f;
  settings.dehaze = 30.0f;
  settings.capture = 1.0f;
  cr2_full(state, settings);
}
BENCHMARK(BM_Cr2DevelopDetailGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two develops above in pairs, default then detailed, each pair timed on its own: the
// counter "ratio" is the median over the pairs of detailed / default. Run one after the other,
// the two benchmarks above are minutes apart, and a shared machine's speed drifts by more than
// the margin the ratio is judged by; a pair is a few seconds. "default_ms" and "detail_ms" are
// the medians of each develop's wall time, "cpu_ratio" the median ratio of processor time.
void BM_Cr2DevelopDetailRatio(benchmark::State& state) {
  const Decoded* d = decoded();
  if (!d) return state.SkipWithError("rawtran-doc is not installed");
  ::develop::Develop detail;
  detail.noise_luma = detail.noise_color = 0.5f;
  detail.dehaze = 30.0f;
  detail.capture = 1.0f;
  const auto develop = [&](const ::develop::Develop& settings) {
    const gpu::develop::RawInput in{
        raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height),
        gpu::develop::new_generation()};
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = bench_time::process_seconds();
    auto out = gpu::develop::render(in, d->analysis, d->shot, settings, 0, 1.0f);
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - wall;
    if (out) benchmark::DoNotOptimize(out->raster.tile_id(0));
    return out ? std::optional(std::pair(ms.count(), bench_time::process_seconds() - cpu))
               : std::nullopt;
  };
  // One untimed pair: the kernels' first compiles and the pool's first textures.
  if (!develop(::develop::Develop{}) || !develop(detail))
    return state.SkipWithError("the develop failed");
  std::vector<double> plain, detailed, ratios, cpu_ratios;
  for (auto _ : state) {
    const auto a = develop(::develop::Develop{});
    const auto b = develop(detail);
    if (!a || !b) return state.SkipWithError("the develop failed");
    plain.push_back(a->first);
    detailed.push_back(b->first);
    ratios.push_back(b->first / a->first);
    cpu_ratios.push_back(b->second / a->second);
  }
  bench_time::count_median(state, "default_ms", plain);
  bench_time::count_median(state, "detail_ms", detailed);
  bench_time::count_median(state, "ratio", ratios);
  bench_time::count_median(state, "cpu_ratio", cpu_ratios);
}
BENCHMARK(BM_Cr2DevelopDetailRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// The preview develop of the reduced copy (longest side 2560, the document's reduced limit) with
// noise reduction off and at 50 % (luminance and colour): what noise reduction adds to every
// preview while the user edits.
void cr2_preview(benchmark::State& state, float noise) {
  const Decoded* d = decoded();
  if (!d) return state.SkipWithError("rawtran-doc is not installed");
  ::develop::Develop settings;
  settings.noise_luma = settings.noise_color = noise;
  const auto longest = static_cast<float>(std::max(d->raw.meta.width, d->raw.meta.height));
  const float scale = std::min(2560.0f / longest, 1.0f);
  for (auto _ : state) {
    const gpu::develop::RawInput in{
        raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height),
        gpu::develop::new_generation()};
    auto out = gpu::develop::render(in, d->analysis, d->shot, settings, 0, scale);
    if (!out) return state.SkipWithError("the develop failed");
    benchmark::DoNotOptimize(out->raster.tile_id(0));
  }
}
void BM_Cr2PreviewNoiseOff(benchmark::State& state) {
  cr2_preview(state, 0.0f);
}
BENCHMARK(BM_Cr2PreviewNoiseOff)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_Cr2PreviewNoise50(benchmark::State& state) {
  cr2_preview(state, 0.5f);
}
BENCHMARK(BM_Cr2PreviewNoise50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cr2DevelopDcrawEmu(benchmark::State& state) {
  if (!std::filesystem::exists(CR2_FILE) || !std::filesystem::exists("/usr/bin/dcraw_emu"))
    return state.SkipWithError("rawtran-doc or libraw-bin is not installed");
  const std::string command =
      std::string("dcraw_emu -w -o 1 -4 -Z - ") + CR2_FILE + " > /dev/null 2>&1";
  // Its processor time, all threads, as the develop's is counted.
  const auto children = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  };
  const double start = children();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("dcraw_emu failed");
  state.counters["cpu_ms"] =
      benchmark::Counter((children() - start) * 1e3 /
                         double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}
BENCHMARK(BM_Cr2DevelopDcrawEmu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
