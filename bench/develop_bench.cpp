// The GPU develop of the Canon CR2 (8.27 MP) from the decoded raw image to a 16-bit layer: at the
// bare record's settings beside dcraw_emu (decode, demosaic and colour) on the same file in the
// same run, and with detail (noise reduction 50 %, sharpening, dehaze 30 and capture sharpening,
// with the photo's measured blur and noise). Each develop takes a new buffer generation, so
// neither the upload nor the chain's caches help. The goal for the detailed develop, at most
// twice the photo's default develop, is judged by BM_Cr2DevelopDetailRatio. Lavapipe's threads
// follow LP_NUM_THREADS; the per-stage times are the report lines written with
// EDITOR_GPU_PROFILE set:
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
#include "gpu/develop/full.hpp"
#include "lib.hpp"
#include "open.hpp"
#include "process_time.hpp"
#include "session/decode.hpp"
#include "session/open.hpp"

namespace develop_bench {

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

// The CR2 as the program opens it: the decode with its decode-time processing (blur, noise and
// chromatic aberration measured, the camera's profile and clip levels) and the develop record a
// photo opened for the first time gets, in the current process. None without the file.
struct Opened {
  raw::Decoded decoded;
  ::develop::Develop develop;
};
const Opened* opened() {
  static const std::optional<Opened> o = []() -> std::optional<Opened> {
    std::ifstream in(CR2_FILE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t process = session::open_process(std::nullopt);
    auto d =
        editor_raw::decode_prepared(bytes, session::decode_kind(process), session::DECODE_QUALITY,
                                    nullptr, std::chrono::steady_clock::now());
    if (!d) return std::nullopt;
    Opened out{std::move(*d), {}};
    out.develop = editor_raw::layer_develop(out.decoded, std::nullopt, process);
    return out;
  }();
  return o ? &*o : nullptr;
}

// Two develops in pairs, `plain` then `detail`, each pair timed on its own: the counter "ratio"
// is the median over the pairs of detailed / plain. Run one after the other, two benchmarks are
// minutes apart, and a shared machine's speed drifts by more than the margin the ratio is judged
// by; a pair is a few seconds. "default_ms" and "detail_ms" are the medians of each develop's
// wall time, "cpu_ratio" the median ratio of processor time.
void paired(benchmark::State& state, const gpu::develop::RawInput& input,
            const gpu::develop::RawAnalysis& analysis, const gpu::develop::Shot& shot,
            const ::develop::Develop& plain, const ::develop::Develop& detail) {
  const auto develop = [&](const ::develop::Develop& settings) {
    // A new buffer generation each time, so that neither the upload nor the chain's caches help.
    gpu::develop::RawInput in = input;
    in.generation = gpu::develop::new_generation();
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = bench_time::process_seconds();
    auto out = gpu::develop::render(in, analysis, shot, settings, 0, 1.0f);
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - wall;
    if (out) benchmark::DoNotOptimize(out->raster.tile_id(0));
    return out ? std::optional(std::pair(ms.count(), bench_time::process_seconds() - cpu))
               : std::nullopt;
  };
  // One untimed pair: the kernels' first compiles and the pool's first textures.
  if (!develop(plain) || !develop(detail)) return state.SkipWithError("the develop failed");
  std::vector<double> plains, detailed, ratios, cpu_ratios;
  for (auto _ : state) {
    const auto a = develop(plain);
    const auto b = develop(detail);
    if (!a || !b) return state.SkipWithError("the develop failed");
    plains.push_back(a->first);
    detailed.push_back(b->first);
    ratios.push_back(b->first / a->first);
    cpu_ratios.push_back(b->second / a->second);
  }
  bench_time::count_median(state, "default_ms", plains);
  bench_time::count_median(state, "detail_ms", detailed);
  bench_time::count_median(state, "ratio", ratios);
  bench_time::count_median(state, "cpu_ratio", cpu_ratios);
}

// The photo's default develop, as it opens (capture sharpening and output sharpening on, colour
// noise reduction 25 %, the current process), against the same with noise reduction 50 % and
// dehaze 30: the goal is a ratio of at most 2.
void BM_Cr2DevelopDetailRatio(benchmark::State& state) {
  const Opened* o = opened();
  if (!o) return state.SkipWithError("rawtran-doc is not installed");
  ::develop::Develop detail = o->develop;
  detail.noise_luma = detail.noise_color = 0.5f;
  detail.dehaze = 30.0f;
  paired(state, {o->decoded.view(), o->decoded.generation},
         gpu::develop::RawAnalysis::from_decoded(o->decoded),
         gpu::develop::shot_from(o->decoded.shot), o->develop, detail);
}
BENCHMARK(BM_Cr2DevelopDetailRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// The same pairs from the bare record (no capture sharpening, the first process), the detailed
// develop adding capture sharpening too: the two develops above.
void BM_Cr2DevelopDetailRatioBare(benchmark::State& state) {
  const Decoded* d = decoded();
  if (!d) return state.SkipWithError("rawtran-doc is not installed");
  ::develop::Develop detail;
  detail.noise_luma = detail.noise_color = 0.5f;
  detail.dehaze = 30.0f;
  detail.capture = 1.0f;
  paired(state,
         {raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height),
          gpu::develop::new_generation()},
         d->analysis, d->shot, ::develop::Develop{}, detail);
}
BENCHMARK(BM_Cr2DevelopDetailRatioBare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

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

}  // namespace develop_bench
