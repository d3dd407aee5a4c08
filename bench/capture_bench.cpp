// One Richardson-Lucy step of capture sharpening on the CR2's frame size (3504 x 2336), as the
// stage records it on the packed signal (`PackedSteps::step`: four pixels of a row in each
// texel, one rows pass for both blurs, their columns summed inside the ratio and update
// kernels) beside the same step made of Gaussian passes, cap_ratio and cap_update in the same
// run. Wall time and the process's processor time (cpu_ms). Arguments: 0 for the separate
// passes, 1 for the stage's step (its passes sliding along runs of outputs), 2 for the step in
// its earlier form (PackedSteps::Form::spans: a few outputs per invocation); then 1 for one blur
// (σ 0.95 at centre and corners), 2 for two (σ 0.6 and 1.2), 3 for one of σ 1.2 (about the
// CR2's). The detailed develop runs ten steps.
//
// BM_CaptureSignal: the signal the steps start from, made from a colour image on planes
// (cap_prep, the guided filter, cap_base; argument 0, the separate passes' way) beside
// `packed_signal` (1, the stage's way). BM_CaptureStage: the whole stage (`capture_sharpen`)
// with the CR2's measured blur and noise, as the detailed develop runs it.
// BM_CaptureBesidePlainLoop: the same stage on an image of the full-size develop's size
// (3522 x 2348; argument 0) beside a plain Richardson-Lucy loop written here (1): a separable
// Gaussian of the stage's radius, the stage's ten steps of the same ratio and update, on one
// plane of floats, one thread (the stage's signal and finish come on top of its steps).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "capture.hpp"
#include "cr2.hpp"
#include "gpu/develop/capture_stage.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"

namespace capture_bench {

namespace {

using bench_time::count_process_ms;
using bench_time::process_seconds;

constexpr std::uint64_t W = 3504, H = 2336;
// The full-size develop's frame of the CR2.
constexpr std::uint64_t DEVELOP_W = 3522, DEVELOP_H = 2348;

// A smooth signal with fine texture, as a deconvolution sees a photo's luminance.
std::vector<float> signal(float phase, std::uint64_t w = W, std::uint64_t h = H) {
  std::vector<float> v(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      v[y * w + x] = 0.2f + 0.15f * std::sin(0.013f * float(x) + phase) +
                     0.05f * std::sin(0.9f * float(x + 3 * y)) * std::cos(0.7f * float(y));
  return v;
}

gpu::Texture plane_of(gpu::GpuContext& c, const std::vector<float>& v) {
  auto t = gpu::new_texture(*c.device, W, H, gpu::Format::R32Float);
  c.device->write_texture(t.handle(), 0, 0, W, H, std::as_bytes(std::span<const float>(v)), W * 4);
  return t;
}

// The same plane with four neighbouring pixels of a row in each texel (W is a multiple of 4).
gpu::Texture packed_of(gpu::GpuContext& c, const std::vector<float>& v) {
  auto t = gpu::new_texture(*c.device, W / 4, H, gpu::Format::Rgba32Float);
  c.device->write_texture(t.handle(), 0, 0, W / 4, H, std::as_bytes(std::span<const float>(v)),
                          W * 4);
  return t;
}

// The step as separate passes, as the stage makes it for a σ past the Gaussian's exact kernel.
gpu::Texture separate_step(gpu::Batch& batch, gpu::BatchTextures& lists, const gpu::Texture& e,
                           const gpu::Texture& obs, const capture::Params& p) {
  using namespace gpu;
  auto& c = *batch.context;
  const bool two = !(std::fabs(p.sigma_edge - p.sigma_center) < 0.02f);
  const auto g = [](std::uint64_t s) { return static_cast<std::uint32_t>((s + 15) / 16); };
  const auto blurs = [&](const Texture& t) {
    Texture bc = gpu::develop::gaussian(p.sigma_center, batch, lists, t);
    std::optional<Texture> be;
    if (two) be = gpu::develop::gaussian(p.sigma_edge, batch, lists, t);
    return std::pair{std::move(bc), std::move(be)};
  };
  auto [bc, be] = blurs(e);
  Texture ratio = lists.plane(W, H);
  {
    const float rp[] = {p.left, p.top, p.W, p.H, 0.3f * p.noise, 2.0f};
    const Binding b[] = {read(obs), read(bc), read(be ? *be : bc), write(ratio),
                         buffer(params_buffer(c, rp))};
    run(batch, "cap_ratio", b, g(W), g(H));
  }
  lists.give_back(std::move(bc));
  if (be) lists.give_back(std::move(*be));
  auto [rc, re] = blurs(ratio);
  lists.give_back(std::move(ratio));
  Texture next = lists.plane(W, H);
  {
    const float up[] = {p.left, p.top, p.W, p.H};
    const Binding b[] = {read(e), read(rc), read(re ? *re : rc), write(next),
                         buffer(params_buffer(c, up))};
    run(batch, "cap_update", b, g(W), g(H));
  }
  lists.give_back(std::move(rc));
  if (re) lists.give_back(std::move(*re));
  return next;
}

void BM_CaptureStep(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  auto& c = **ctx;
  const bool stage = state.range(0) >= 1;
  capture::Params p;
  p.W = float(W);
  p.H = float(H);
  p.noise = 0.003f;
  const float sigmas[][2] = {{0.95f, 0.95f}, {0.6f, 1.2f}, {1.2f, 1.2f}};
  p.sigma_center = sigmas[state.range(1) - 1][0];
  p.sigma_edge = sigmas[state.range(1) - 1][1];
  auto est = plane_of(c, signal(0.0f));
  auto obs = plane_of(c, signal(0.4f));
  gpu::BatchTextures lists = bench_gpu::whole_frame_lists(*ctx, W, H);
  // The stage packs the signal once before its ten steps.
  std::optional<gpu::develop::PackedSteps> steps;
  gpu::Texture packed_est, packed_obs;
  if (stage) {
    gpu::Batch batch(*ctx);
    using Form = gpu::develop::PackedSteps::Form;
    steps =
        gpu::develop::PackedSteps::make(batch, p, state.range(0) == 2 ? Form::spans : Form::runs);
    if (!steps) return state.SkipWithError("no packed steps for these sigmas");
    packed_est = packed_of(c, signal(0.0f));
    packed_obs = packed_of(c, signal(0.4f));
  }
  auto step = [&] {
    gpu::Batch batch(*ctx);
    gpu::Texture next = stage ? steps->step(batch, lists, packed_est, packed_obs, W)
                              : separate_step(batch, lists, est, obs, p);
    batch.submit();
    c.wait_idle();
    lists.give_back(std::move(next));
  };
  bench_time::time_passes(state, step);
  if (stage) {
    lists.give_back(std::move(packed_est));
    lists.give_back(std::move(packed_obs));
  }
  lists.finish();
}
BENCHMARK(BM_CaptureStep)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({2, 2})
    ->Args({1, 3})
    ->Args({2, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A colour image of the signal: grey with a tint.
gpu::Texture colour_of(gpu::GpuContext& c, const std::vector<float>& v, std::uint64_t w = W,
                       std::uint64_t h = H) {
  std::vector<float> rgba(w * h * 4);
  for (std::size_t i = 0; i < v.size(); ++i) {
    rgba[i * 4] = 1.1f * v[i];
    rgba[i * 4 + 1] = v[i];
    rgba[i * 4 + 2] = 0.8f * v[i];
    rgba[i * 4 + 3] = 1.0f;
  }
  auto t = gpu::new_texture(*c.device, w, h, gpu::Format::Rgba32Float);
  c.device->write_texture(t.handle(), 0, 0, w, h, std::as_bytes(std::span<const float>(rgba)),
                          w * 16);
  return t;
}

void BM_CaptureSignal(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  auto& c = **ctx;
  const bool packed = state.range(0) == 1;
  const float noise = 0.003f;
  auto in = colour_of(c, signal(0.0f));
  gpu::BatchTextures lists = bench_gpu::whole_frame_lists(*ctx, W, H);
  auto pass = [&] {
    using namespace gpu;
    Batch batch(*ctx);
    Texture out;
    if (packed) {
      out = gpu::develop::packed_signal(batch, lists, in, noise);
    } else {
      const auto g = [](std::uint64_t s) { return static_cast<std::uint32_t>((s + 15) / 16); };
      Texture y = lists.plane(W, H);
      const Binding pb[] = {read(in), write(y)};
      run(batch, "cap_prep", pb, g(W), g(H));
      Texture s = guided(batch, lists, y, nullptr, 2, gpu::develop::signal_eps(noise));
      lists.give_back(std::move(y));
      out = new_texture(*c.device, W / 4, H, Format::Rgba32Float);
      const auto& none = c.placeholders().first;
      const Binding bb[] = {read(s),    write(none), write(none),
                            write(out), read(s),     buffer(params_buffer(c, GuidedSelfPrm{})),
                            write(out)};
      const std::int32_t fixed[] = {0, 0};
      run(batch, "cap_base", bb, g(W / 4), g(H), fixed);
      lists.give_back(std::move(s));
    }
    batch.submit();
    c.wait_idle();
    lists.give_back(std::move(out));
  };
  bench_time::time_passes(state, pass);
  lists.finish();
}
BENCHMARK(BM_CaptureSignal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CR2's measured blur and noise as the detailed develop sharpens them, on frames of the
// lists' size; empty, the benchmark skipped, without them.
std::optional<capture::Params> cr2_capture(benchmark::State& state,
                                           const gpu::BatchTextures& lists) {
  const auto* d = bench::decoded_cr2();
  ::develop::Develop settings;
  settings.capture = 1.0f;
  const auto sigmas = gpu::develop::capture_sigmas(settings, d->analysis.blur, 1.0f);
  if (!sigmas) {
    state.SkipWithError("the CR2 is not sharpened");
    return std::nullopt;
  }
  return gpu::develop::capture_params(lists, settings, *d->analysis.blur, 1.0f, *sigmas);
}

// The whole stage on a colour image of the signal, w x h.
void time_stage(benchmark::State& state, const gpu::ContextRef& ctx, gpu::BatchTextures& lists,
                const capture::Params& p, std::uint64_t w, std::uint64_t h) {
  auto& c = *ctx;
  auto in = colour_of(c, signal(0.0f, w, h), w, h);
  auto out = gpu::new_texture(*c.device, w, h, gpu::Format::Rgba32Float);
  auto pass = [&] {
    gpu::Batch batch(ctx);
    gpu::develop::capture_sharpen(batch, lists, in, out, p);
    batch.submit();
    c.wait_idle();
  };
  bench_time::time_passes(state, pass);
}

void BM_CaptureStage(benchmark::State& state) {
  const auto* d = bench::decoded_cr2();
  if (!d || !d->analysis.blur) return state.SkipWithError("rawtran-doc is not installed");
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  gpu::BatchTextures lists = bench_gpu::whole_frame_lists(*ctx, W, H);
  const auto p = cr2_capture(state, lists);
  if (!p) return;
  time_stage(state, *ctx, lists, *p, W, H);
  state.SetLabel(fmt::format("sigma {} {}", p->sigma_center, p->sigma_edge));
  lists.finish();
}
BENCHMARK(BM_CaptureStage)->Unit(benchmark::kMillisecond)->UseRealTime();

// out[x] += k * in[x] for x in [0, n), eight at a time and then one: a loop of a known count
// is what g++ vectorises at -O2.
void plain_taps(float* __restrict out, const float* __restrict in, float k, std::uint64_t n) {
  std::uint64_t x = 0;
  for (; x + 8 <= n; x += 8)
    for (std::uint64_t l = 0; l < 8; ++l) out[x + l] += k * in[x + l];
  for (; x < n; ++x) out[x] += k * in[x];
}

// A plane blurred by the separable Gaussian k (radius r), edges extended as the stage's passes
// extend them: rows first into `across`, then columns.
void plain_blur(const std::vector<float>& in, std::vector<float>& across, std::vector<float>& out,
                std::vector<float>& ext, const std::vector<float>& k, std::uint64_t w,
                std::uint64_t h) {
  const auto r = static_cast<std::uint64_t>(k.size() / 2);
  for (std::uint64_t y = 0; y < h; ++y) {
    const float* row = in.data() + y * w;
    std::fill(ext.begin(), ext.begin() + r, row[0]);
    std::copy(row, row + w, ext.begin() + r);
    std::fill(ext.begin() + r + w, ext.end(), row[w - 1]);
    float* o = across.data() + y * w;
    std::fill(o, o + w, 0.0f);
    for (std::uint64_t j = 0; j < k.size(); ++j) plain_taps(o, ext.data() + j, k[j], w);
  }
  for (std::uint64_t y = 0; y < h; ++y) {
    float* o = out.data() + y * w;
    std::fill(o, o + w, 0.0f);
    for (std::uint64_t j = 0; j < k.size(); ++j) {
      const auto yy = static_cast<std::uint64_t>(
          std::clamp<std::int64_t>(std::int64_t(y + j) - std::int64_t(r), 0, std::int64_t(h) - 1));
      plain_taps(o, across.data() + yy * w, k[j], w);
    }
  }
}

void BM_CaptureBesidePlainLoop(benchmark::State& state) {
  const auto* d = bench::decoded_cr2();
  if (!d || !d->analysis.blur) return state.SkipWithError("rawtran-doc is not installed");
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  constexpr std::uint64_t w = DEVELOP_W, h = DEVELOP_H;
  gpu::BatchTextures lists = bench_gpu::whole_frame_lists(*ctx, w, h);
  const auto p = cr2_capture(state, lists);
  if (!p) return;
  const std::vector<float> k = gpu::develop::gaussian_weights(p->sigma_center);
  state.SetLabel(fmt::format("sigma {} radius {}", p->sigma_center, k.size() / 2));
  if (state.range(0) == 0) time_stage(state, *ctx, lists, *p, w, h);
  lists.finish();
  if (state.range(0) == 0) return;
  const std::vector<float> obs = signal(0.0f, w, h);
  std::vector<float> est(obs.size()), blurred(obs.size()), ratio(obs.size()), across(obs.size());
  std::vector<float> ext(w + k.size());
  // The stage's ratio: damped where the difference is within the noise.
  const float noise = 0.3f * p->noise, damping = 2.0f;
  auto pass = [&] {
    est = obs;
    for (int i = 0; i < 10; ++i) {
      plain_blur(est, across, blurred, ext, k, w, h);
      float* __restrict ra = ratio.data();
      const float* __restrict ob = obs.data();
      const float* __restrict bl = blurred.data();
      const auto ratio_at = [&](std::size_t j) {
        const float o = ob[j], b = bl[j];
        const float r = o / std::max(b, 1e-6f);
        const float dev = noise * std::sqrt(std::max(o / 0.18f, 0.05f));
        const float z = (o - b) / std::max(damping * dev, 1e-9f);
        ra[j] = 1.0f + (r - 1.0f) * std::min(z * z, 1.0f);
      };
      std::size_t j = 0;
      for (; j + 8 <= obs.size(); j += 8)
        for (std::size_t l = 0; l < 8; ++l) ratio_at(j + l);
      for (; j < obs.size(); ++j) ratio_at(j);
      plain_blur(ratio, across, blurred, ext, k, w, h);
      float* __restrict es = est.data();
      const auto update_at = [&](std::size_t j) { es[j] *= std::clamp(bl[j], 0.5f, 2.0f); };
      for (j = 0; j + 8 <= obs.size(); j += 8)
        for (std::size_t l = 0; l < 8; ++l) update_at(j + l);
      for (; j < obs.size(); ++j) update_at(j);
    }
    benchmark::DoNotOptimize(est.data());
  };
  bench_time::time_passes(state, pass);
}
BENCHMARK(BM_CaptureBesidePlainLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace capture_bench
