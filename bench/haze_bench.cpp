// The haze frame of a newly opened raw with dehaze set, by part: the raw reduced to the model
// size, the reduced develop on the GPU, `haze::Model::estimate` on the CPU, and the estimate's
// filters at the sizes it runs them (1024 x 683 full, 512 x 342 half), beside a plain loop that
// reads and writes every triple of the frame once. Processor time of all threads is the
// counter cpu_ms:
//   build/bench/editor-bench --benchmark_filter=Haze
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "cr2.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/hazeframe.hpp"
#include "gpu/mod.hpp"
#include "haze/mod.hpp"
#include "matting/mod.hpp"
#include "process_time.hpp"

namespace haze_bench {

namespace {

constexpr std::size_t W = 1024, H = 683, W2 = W - W / 2, H2 = H - H / 2;

// A hazy landscape: a flat bright sky over the top third, then hills of edges and texture whose
// contrast falls with distance as the veil thickens toward the horizon.
const std::vector<haze::Rgb>& synthetic() {
  static const std::vector<haze::Rgb> px = [] {
    std::vector<haze::Rgb> out(W * H);
    std::uint32_t seed = 7;
    const haze::Rgb air{0.8f, 0.85f, 0.9f};
    for (std::size_t y = 0; y < H; ++y)
      for (std::size_t x = 0; x < W; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f * 0.01f;
        const float fy = static_cast<float>(y) / H;
        haze::Rgb c;
        if (fy < 0.33f) {
          for (int k = 0; k < 3; ++k) c[k] = air[k] + noise;
        } else {
          const float t = std::clamp(1.2f - fy, 0.1f, 0.9f);  // transmission
          const float edge = ((x / 37 + y / 29) % 2) ? 0.4f : 0.08f;
          const haze::Rgb j{edge * 0.6f + noise, edge + noise, edge * 0.4f + noise};
          for (int k = 0; k < 3; ++k) c[k] = j[k] * t + air[k] * (1.0f - t);
        }
        out[y * W + x] = c;
      }
    return out;
  }();
  return px;
}

// The CR2's reduced develop as the haze frame hands it to the estimate (model size, lens and
// light with dehaze 30), read back once per process.
struct Cr2Frame {
  std::vector<haze::Rgb> pixels;
  gpu::develop::Size size;
};
const Cr2Frame* cr2_frame() {
  static const std::optional<Cr2Frame> f = []() -> std::optional<Cr2Frame> {
    const bench::DecodedCr2* d = bench::decoded_cr2();
    if (!d) return std::nullopt;
    const raw::RawImage image =
        raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height);
    ::develop::Develop settings;
    settings.dehaze = 30.0f;
    const auto reduced = gpu::develop::model_pixels(image);
    const gpu::develop::Size size = gpu::develop::model_size(image.width, image.height);
    auto lit = gpu::guarded<gpu::develop::LitFrame>([&](const gpu::ContextRef& ctx) {
      return gpu::develop::lit_frame(ctx, reduced, size, d->shot, settings, d->analysis, {}, false);
    });
    if (!lit) return std::nullopt;
    return Cr2Frame{std::move(lit->pixels), size};
  }();
  return f ? &*f : nullptr;
}

// A hash of every float of the model's planes and air light, as a counter: two builds that
// give the same model show the same figure.
double model_hash(const haze::Model& m) {
  std::uint32_t h = 2166136261u;
  const auto add = [&](const float* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, p + i, sizeof bits);
      h = (h ^ bits) * 16777619u;
    }
  };
  for (const auto& plane : m.planes()) add(plane.texels.data()->data(), plane.texels.size() * 4);
  add(m.haze.data(), m.haze.size());
  add(m.air_light.data(), 3);
  return static_cast<double>(h);
}

void BM_HazePlainLoop(benchmark::State& state) {
  const auto& in = synthetic();
  std::vector<haze::Rgb> out(in.size());
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    for (std::size_t i = 0; i < in.size(); ++i)
      out[i] = {in[i][0] * 0.9f, in[i][1] * 0.9f, in[i][2] * 0.9f};
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_HazePlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HazeEstimateSynthetic(benchmark::State& state) {
  const auto& in = synthetic();
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto m = haze::Model::estimate(in, W, H);
    if (!m) return state.SkipWithError("no model");
    benchmark::DoNotOptimize(m->haze.data());
    state.counters["model_hash"] = model_hash(*m);
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_HazeEstimateSynthetic)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HazeEstimateCr2(benchmark::State& state) {
  const Cr2Frame* f = cr2_frame();
  if (!f) return state.SkipWithError("no CR2 frame (file or GPU missing)");
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto m = haze::Model::estimate(f->pixels, f->size.width, f->size.height);
    if (!m) return state.SkipWithError("no model");
    benchmark::DoNotOptimize(m->haze.data());
    state.counters["model_hash"] = model_hash(*m);
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_HazeEstimateCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole haze frame of the CR2 as a first develop meets it: the raw reduced to the model
// size, developed, estimated and uploaded; a fresh key each time so the cache never answers.
void BM_HazeFrameCr2(benchmark::State& state) {
  const bench::DecodedCr2* d = bench::decoded_cr2();
  if (!d || !cr2_frame()) return state.SkipWithError("no CR2 frame (file or GPU missing)");
  const raw::RawImage image =
      raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height);
  ::develop::Develop settings;
  settings.dehaze = 30.0f;
  // Fresh for every iteration of every repetition, so that the frame cache never answers.
  static std::uint64_t key = 0x4a7e000000000000ull;
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    const auto reduced = gpu::develop::model_pixels(image);
    auto frame =
        gpu::develop::haze_frame_of(reduced, gpu::develop::model_size(image.width, image.height),
                                    ++key, d->shot, settings, d->analysis);
    if (!frame || !*frame) return state.SkipWithError("no haze frame");
    benchmark::DoNotOptimize(frame->get());
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_HazeFrameCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HazeModelPixelsCr2(benchmark::State& state) {
  const bench::DecodedCr2* d = bench::decoded_cr2();
  if (!d) return state.SkipWithError("no CR2");
  const raw::RawImage image =
      raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height);
  const double start = bench_time::process_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(gpu::develop::model_pixels(image).data());
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_HazeModelPixelsCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

// [SECTION] the estimate's filters at its sizes

std::vector<float> luma_plane(std::size_t w, std::size_t h) {
  const auto& in = synthetic();
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) out[y * w + x] = haze::luma(in[y * W + x]);
  return out;
}

// Edge weights as the refinement makes them from neighbouring differences.
std::vector<float> edge_weights(const std::vector<float>& p, std::size_t w, std::size_t h,
                                bool across) {
  std::vector<float> out(w * h, 0.0f);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (!across && x + 1 < w) out[i] = std::exp(-std::abs(p[i + 1] - p[i]) / 0.03f);
      if (across && y + 1 < h) out[i] = std::exp(-std::abs(p[i + w] - p[i]) / 0.03f);
    }
  return out;
}

template <class F>
void timed(benchmark::State& state, F&& f) {
  const double start = bench_time::process_seconds();
  for (auto _ : state) f();
  bench_time::count_process_ms(state, start);
}

void BM_HazeGeodesic(benchmark::State& state) {
  const auto& in = synthetic();
  std::vector<haze::Rgb> logs(in.size());
  std::vector<std::uint8_t> seed(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    for (int c = 0; c < 3; ++c) logs[i][c] = std::log(in[i][c] + 1e-4f);
    seed[i] = i < W * H / 4 ? 1 : 0;
  }
  timed(state, [&] { benchmark::DoNotOptimize(haze::geodesic_distance(seed, logs, W, H).data()); });
}
BENCHMARK(BM_HazeGeodesic)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refinement's solve: full size, with a confidence plane, lambda 3000.
void BM_HazeSmoothWlsFull(benchmark::State& state) {
  const auto p = luma_plane(W, H);
  const auto wx = edge_weights(p, W, H, false), wy = edge_weights(p, W, H, true);
  const std::vector<float> conf(W * H, 0.5f);
  timed(state, [&] {
    benchmark::DoNotOptimize(
        haze::smooth_wls(p, haze::Confidence{conf, 0.01f}, wx, wy, 3000.0f, W, H).data());
  });
}
BENCHMARK(BM_HazeSmoothWlsFull)->Unit(benchmark::kMillisecond)->UseRealTime();

// One of the structure guide's twelve solves: half size, no confidence.
void BM_HazeSmoothWlsHalf(benchmark::State& state) {
  const auto p = luma_plane(W2, H2);
  const auto wx = edge_weights(p, W2, H2, false), wy = edge_weights(p, W2, H2, true);
  timed(state, [&] {
    benchmark::DoNotOptimize(haze::smooth_wls(p, std::nullopt, wx, wy, 0.015f, W2, H2).data());
  });
}
BENCHMARK(BM_HazeSmoothWlsHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The guided fit's box mean (radius 2), of which the estimate takes 37 at full size.
void BM_HazeBoxMean(benchmark::State& state) {
  const auto p = luma_plane(W, H);
  timed(state, [&] { benchmark::DoNotOptimize(matting::box_mean(p, W, H, 2).data()); });
}
BENCHMARK(BM_HazeBoxMean)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dark channel's minimum filter, radius round(0.012 * 1024) = 12.
void BM_HazeMinFilter(benchmark::State& state) {
  const auto p = luma_plane(W, H);
  timed(state, [&] { benchmark::DoNotOptimize(haze::min_filter(p, W, H, 12).data()); });
}
BENCHMARK(BM_HazeMinFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The broad local air's blur: three box passes of radius round(0.2 * 1024).
void BM_HazeBlur3Broad(benchmark::State& state) {
  const auto p = luma_plane(W, H);
  timed(state, [&] { benchmark::DoNotOptimize(haze::blur3(p, W, H, 205).data()); });
}
BENCHMARK(BM_HazeBlur3Broad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The robust low percentile at half size with the estimate's reach and lattice step.
void BM_HazeRobustLow(benchmark::State& state) {
  const auto v = luma_plane(W2, H2);
  const auto& in = synthetic();
  std::vector<haze::Rgb> guide(W2 * H2);
  for (std::size_t y = 0; y < H2; ++y)
    for (std::size_t x = 0; x < W2; ++x)
      for (int c = 0; c < 3; ++c) guide[y * W2 + x][c] = std::sqrt(in[y * W + x][c]);
  const std::size_t fz = 6, step = 2;
  timed(state, [&] {
    benchmark::DoNotOptimize(haze::robust_low(v, guide, W2, H2, fz + step, step).data());
  });
}
BENCHMARK(BM_HazeRobustLow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HazeColorLine(benchmark::State& state) {
  const auto& in = synthetic();
  timed(state, [&] { benchmark::DoNotOptimize(haze::color_line(in, W, H).data()); });
}
BENCHMARK(BM_HazeColorLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace haze_bench
