// The develop's per-pixel stages alone on the CR2's frame size (3504 x 2336), at default
// settings, over a spread of colours from deep shadow to past white and of every hue: what one
// pass of "finish", of highlights and shadows without a tone map and the tone curve's passes
// cost beside the plain one-read one-write pass (BM_GpuPassForm/0 at 4096²); range(0) 0: the
// pipeline that reads its switches from the block, 1: the one the develop runs, made with the
// block's switches fixed.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "develop/mod.hpp"
#include "film.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/develop/finish.hpp"
#include "gpu/develop/tone.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/develop/warp_params.hpp"
#include "gpu/kernels.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"

namespace develop_kernels_bench {

namespace {

using bench_time::count_process_ms;
using bench_time::process_seconds;

constexpr std::uint64_t W = 3504, H = 2336;

// Linear colours of every hue and level, some past 1.
std::vector<gpu::transfer::Rgb> spread() {
  std::vector<gpu::transfer::Rgb> px(W * H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const float level = std::exp2(-8.0f + 9.0f * float(y) / float(H));
      const float hue = 6.2831853f * float(x) / float(W);
      px[y * W + x] = {level * (0.6f + 0.4f * std::cos(hue)),
                       level * (0.6f + 0.4f * std::cos(hue - 2.0943951f)),
                       level * (0.6f + 0.4f * std::cos(hue + 2.0943951f))};
    }
  return px;
}

// The frame's source, holding the spread, and a target of its size; none without a context.
struct SpreadFrame {
  gpu::ContextRef ctx;
  gpu::Texture src, dst;
};
std::optional<SpreadFrame> spread_frame() {
  auto ctx = gpu::context();
  if (!ctx) return std::nullopt;
  auto& c = **ctx;
  SpreadFrame f{*ctx, gpu::new_texture(*c.device, W, H, gpu::Format::Rgba32Float),
                gpu::new_texture(*c.device, W, H, gpu::Format::Rgba32Float)};
  gpu::upload_rgba(c, f.src, spread());
  return f;
}

void BM_GpuFinishPass(benchmark::State& state) {
  auto frame = spread_frame();
  if (!frame) return state.SkipWithError("no GPU context");
  auto& c = *frame->ctx;
  const gpu::Texture &src = frame->src, &dst = frame->dst;
  const ::develop::Develop settings;
  const auto p = gpu::develop::finish_params(settings);
  const auto block = gpu::develop::finish_block(p, false, std::nullopt, 0.0f, 0.0f, false, 0, 0, 0);
  const std::array<std::int32_t, 1> switches = {gpu::finish_switches(block)};
  auto [made, ok] = gpu::compile(
      c, "finish", gpu::kernels::assemble("finish"),
      state.range(0) ? std::span<const std::int32_t>(switches) : std::span<const std::int32_t>());
  if (!ok) return state.SkipWithError("finish does not compile");
  const std::vector<gpu::Binding> bindings = {gpu::read(src), gpu::write(dst),
                                              gpu::buffer(gpu::params_buffer(c, block)),
                                              gpu::read(c.placeholders().first)};
  auto pass = [&] {
    bench_gpu::dispatch_and_wait(c, made, bindings, (W + 15) / 16, (H + 15) / 16, "finish");
  };
  bench_time::time_passes(state, pass);
}
// Highlights and shadows at default settings: no tone map, only the fade of colours near white.
void BM_GpuLocalApplyPass(benchmark::State& state) {
  auto frame = spread_frame();
  if (!frame) return state.SkipWithError("no GPU context");
  auto& c = *frame->ctx;
  const gpu::Texture &src = frame->src, &dst = frame->dst;
  const auto p =
      gpu::develop::local_apply_params(nullptr, 1.0f, 0.0f, 0.0f, float(W), float(H), false, false);
  const std::array<std::int32_t, 1> switches = {gpu::develop::local_switches(p)};
  auto [made, ok] = gpu::compile(
      c, "local_apply", gpu::kernels::assemble("local_apply"),
      state.range(0) ? std::span<const std::int32_t>(switches) : std::span<const std::int32_t>());
  if (!ok) return state.SkipWithError("local_apply does not compile");
  static constexpr float UNREAD[] = {0.0f, 0.0f, 1.0f, 1.0f};
  const auto& holders = c.placeholders();
  const std::vector<gpu::Binding> bindings = {
      gpu::read(src),
      gpu::read(holders.first),
      gpu::write(dst),
      gpu::buffer(gpu::params_buffer(c, p)),
      gpu::buffer(gpu::params_buffer(c, std::span<const float>(UNREAD))),
      gpu::read(holders.second),
      gpu::read(holders.first)};
  auto pass = [&] {
    bench_gpu::dispatch_and_wait(c, made, bindings, (W + 15) / 16, (H + 15) / 16, "local_apply");
  };
  bench_time::time_passes(state, pass);
}
BENCHMARK(BM_GpuLocalApplyPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tone curve's model of the level on the same frame at its radius there (14): range(0) 0:
// the level written as a plane by "tone_level" and read by the guided filter's first pass, 1:
// computed by that pass as it reads the light. Both end with the same apply pass.
void BM_GpuToneCurve(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  auto& c = **ctx;
  auto light = gpu::new_texture(*c.device, W, H, gpu::Format::Rgba32Float);
  gpu::upload_rgba(c, light, spread());
  ::develop::Develop settings;
  const auto table = gpu::develop::tone_table(settings);
  std::vector<float> tab(table.begin(), table.end());
  const auto slopes = raw::tone_slopes(table);
  tab.insert(tab.end(), slopes.begin(), slopes.end());
  const auto apply = gpu::develop::tone_apply_params(false, false);
  const std::array<std::int32_t, 1> switches = {gpu::tone_switches(apply)};
  const auto prm = gpu::buffer(gpu::params_buffer(c, apply));
  const auto tab_buffer = gpu::buffer(gpu::params_buffer(c, std::span<const float>(tab)));
  const auto level_prm = gpu::buffer(gpu::params_buffer(c, gpu::LevelPrm{std::exp2(-16.0f), 0.0f}));
  auto dst = gpu::new_texture(*c.device, W, H, gpu::Format::Rgba32Float);
  constexpr std::uint32_t R = 14;
  auto pass = [&] {
    gpu::Batch batch(*ctx);
    gpu::BatchTextures lists = bench_gpu::whole_frame_lists(*ctx, W, H);
    gpu::Texture model;
    if (state.range(0) == 0) {
      gpu::Texture level = lists.plane(W, H);
      gpu::run(batch, "tone_level", std::vector{gpu::read(light), gpu::write(level), level_prm},
               (W + 15) / 16, (H + 15) / 16);
      model = gpu::guided_self(batch, lists, level, R, 0.1f);
      lists.give_back(std::move(level));
    } else {
      model = gpu::guided_self_level(batch, lists, light, gpu::GUIDE_LEVEL, R, 0.1f);
    }
    const std::vector<gpu::Binding> b = {gpu::read(light), gpu::read(model),
                                         gpu::write(dst),  prm,
                                         tab_buffer,       gpu::read(c.placeholders().first)};
    gpu::run(batch, "tone_apply", b, (W + 15) / 16, (H + 15) / 16, switches);
    batch.submit();
    c.wait_idle();
    lists.give_back(std::move(model));
    lists.finish();
  };
  bench_time::time_passes(state, pass);
}
BENCHMARK(BM_GpuToneCurve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_GpuFinishPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lens pass with a profile's tables and its lateral aberration shared by the three channels
// (the CR2's form), on the same frame: every output pixel a Catmull-Rom sum from its channels'
// places. Tables of 64 entries over the radius, as smooth as a profile's.
void BM_GpuLensPass(benchmark::State& state) {
  auto frame = spread_frame();
  if (!frame) return state.SkipWithError("no GPU context");
  auto& c = *frame->ctx;
  const gpu::Texture &src = frame->src, &dst = frame->dst;
  constexpr int N = 64;
  std::vector<float> tab(4 * N);
  for (int i = 0; i < N; ++i) {
    const float r = 1.5f * static_cast<float>(i) / (N - 1);
    tab[i] = 1.0f + 0.02f * r * r - 0.004f * r * r * r;
    tab[N + i] = 1.0f + 0.0004f * r;
    tab[2 * N + i] = 1.0f - 0.0003f * r * r;
    tab[3 * N + i] = 1.0f + 0.3f * r * r;
  }
  gpu::develop::LensPrm p;
  p.width = float(W);
  p.height = float(H);
  p.cx = 0.5f * float(W);
  p.cy = 0.5f * float(H);
  p.norm = 0.5f * std::hypot(float(W), float(H));
  p.fit = 1.0f;
  p.red_manual = p.blue_manual = 1.0f;
  p.fill = 1.01f;
  p.red_c0 = p.blue_c0 = 1.0f;
  p.profile = 1.0f;
  p.px_to_r = 1.0f / p.norm;
  p.r_max = 1.5f;
  p.rg_max = 1.6f;
  p.n = N;
  const std::array<std::int32_t, 1> form = {gpu::develop::lens_form(p)};
  const auto prm = gpu::buffer(gpu::params_buffer(c, p));
  const auto tabs = gpu::buffer(gpu::params_buffer(c, std::span<const float>(tab)));
  auto pass = [&] {
    gpu::Batch batch(frame->ctx);
    gpu::run(batch, "lens", std::vector{gpu::read(src), gpu::write(dst), prm, tabs}, (W + 15) / 16,
             (H + 15) / 16, form);
    batch.submit();
    c.wait_idle();
  };
  bench_time::time_passes(state, pass);
}
BENCHMARK(BM_GpuLensPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace develop_kernels_bench
