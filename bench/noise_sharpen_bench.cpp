// The "noise/sharpen" stage alone on the CR2's frame size (3522 x 2348): at default settings
// (colour noise 25 %, sharpening 0.75) and at the detailed develop's (luminance and colour noise
// 50 %, sharpening, the decoded luminance present so the deviation map and the non-local means
// run), beside the plain pass that reads the light once and writes it once (`nr_matrix`) on the
// same frame in the same run; the counter "bits" is a hash of the result's bits.
// BM_NoiseSharpenStageStepUp runs the detailed settings with the last step up the pyramid as a pass
// of its own (range(0) 0) and folded into the sharpening blur's row pass and the join (1);
// interleave them to compare under the same load. Wall time and the process's processor time
// (cpu_ms):
//   build/bench/editor-bench --benchmark_filter=NoiseSharpenStage
//   build/bench/editor-bench --benchmark_filter=StepUp --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true   (one line)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "camcolor/transform.hpp"
#include "denoise.hpp"
#include "develop/mod.hpp"
#include "gpu/develop/denoise.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"
#include "synthetic_frame.hpp"

namespace noise_sharpen_bench {

namespace {

using bench_time::count_process_ms;
using bench_time::process_seconds;

constexpr std::uint64_t W = 3522, H = 2348;

// A light with edges, gradients and noise in every channel, linear ProPhoto.
const std::vector<gpu::transfer::Rgb>& light() {
  static const std::vector<gpu::transfer::Rgb> px = bench_frame::edges_and_noise(W, H);
  return px;
}

struct Frame {
  gpu::ContextRef ctx;
  gpu::Texture src, shot;
};

std::optional<Frame> frame() {
  auto ctx = gpu::context();
  if (!ctx) return std::nullopt;
  auto& c = **ctx;
  Frame f{*ctx, gpu::new_texture(*c.device, W, H, gpu::Format::Rgba32Float),
          gpu::new_texture(*c.device, W, H, gpu::Format::R32Float)};
  gpu::upload_rgba(c, f.src, light());
  std::vector<float> luma(W * H);
  const auto& L = denoise::PROPHOTO_LUMA;
  for (std::size_t i = 0; i < luma.size(); ++i) {
    const auto& p = light()[i];
    luma[i] = L[0] * p[0] + L[1] * p[1] + L[2] * p[2];
  }
  c.device->write_texture(f.shot.handle(), 0, 0, W, H, std::as_bytes(std::span(luma)), W * 4);
  return f;
}

// One stage run in its own batch, submitted and waited for; with `bits`, the hash of the result
// (bench_gpu::bits_of) is written there.
bool stage_once(Frame& f, const ::develop::Develop& d, bool with_shot,
                gpu::develop::NoiseForms forms = {}, double* bits = nullptr) {
  gpu::Batch batch(f.ctx);
  gpu::BatchTextures lists = bench_gpu::whole_frame_lists(f.ctx, W, H);
  auto out =
      gpu::develop::noise_sharpen(1.0f, batch, lists, f.src, d, with_shot ? &f.shot : nullptr,
                                  denoise::Noise{}, true, false, forms);
  batch.submit();
  f.ctx->wait_idle();
  if (out && bits) *bits = bench_gpu::bits_of(*f.ctx, *out, 16);
  if (out) lists.give_back(std::move(*out));
  lists.finish();
  return out.has_value();
}

void stage(benchmark::State& state, const ::develop::Develop& d, bool with_shot,
           gpu::develop::NoiseForms forms = {}) {
  auto f = frame();
  if (!f) return state.SkipWithError("no GPU context");
  double bits = 0.0;
  if (!stage_once(*f, d, with_shot, forms, &bits))
    return state.SkipWithError("the stage did nothing");
  state.counters["bits"] = bits;
  const double start = process_seconds();
  for (auto _ : state) stage_once(*f, d, with_shot, forms);
  count_process_ms(state, start);
}

void BM_NoiseSharpenStageDefault(benchmark::State& state) {
  stage(state, ::develop::Develop{}, false);
}
BENCHMARK(BM_NoiseSharpenStageDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoiseSharpenStageDetail(benchmark::State& state) {
  ::develop::Develop d;
  d.noise_luma = d.noise_color = 0.5f;
  stage(state, d, true);
}
BENCHMARK(BM_NoiseSharpenStageDetail)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoiseSharpenStageStepUp(benchmark::State& state) {
  ::develop::Develop d;
  d.noise_luma = d.noise_color = 0.5f;
  stage(state, d, true, gpu::develop::NoiseForms{.fold_up = state.range(0) == 1});
}
BENCHMARK(BM_NoiseSharpenStageStepUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two steps down the pyramid below the full frame (the detailed develop's three levels):
// range(0) 0 as two passes of one step, 1 as the one pass that makes both levels. Interleave
// them to compare under the same load; "bits" hashes the second level's deviation.
void BM_NoiseSharpenDown(benchmark::State& state) {
  auto f = frame();
  if (!f) return state.SkipWithError("no GPU context");
  using gpu::develop::NrDownPrm;
  const auto levels = gpu::develop::pyramid(0, 0, W, H, 3);
  const auto& l1 = levels[1];
  const auto& l2 = levels[2];
  const auto fl = [](std::uint64_t v) { return static_cast<float>(v); };
  const auto groups = [](std::uint64_t n) { return static_cast<std::uint32_t>((n + 15) / 16); };
  const bool one_pass = state.range(0) == 1;
  double bits = 0.0;
  const auto run = [&](bool with_bits) {
    gpu::Batch batch(f->ctx);
    gpu::BatchTextures lists = bench_gpu::whole_frame_lists(f->ctx, W, H);
    gpu::Texture t[4] = {lists.plane(l1.w, l1.h), lists.plane(l1.w, l1.h), lists.plane(l2.w, l2.h),
                         lists.plane(l2.w, l2.h)};
    const NrDownPrm p1{fl(l1.phase_x), fl(l1.phase_y), 0.7f};
    const NrDownPrm p2{fl(l2.phase_x), fl(l2.phase_y), 0.55f};
    const auto blk = [&](const NrDownPrm& p) {
      return gpu::buffer(gpu::params_buffer(*f->ctx, p));
    };
    if (one_pass) {
      NrDownPrm p = p1;
      p.two = 1.0f;
      p.phase2_x = p2.phase_x;
      p.phase2_y = p2.phase_y;
      p.ratio2 = p2.ratio;
      const gpu::Binding b[] = {
          gpu::read(f->shot), gpu::read(f->shot), gpu::write(t[0]), gpu::write(t[1]), blk(p),
          gpu::write(t[2]),   gpu::write(t[3])};
      gpu::run(batch, "nr_down", b, groups(l2.w), groups(l2.h));
    } else {
      const gpu::Binding a[] = {
          gpu::read(f->shot), gpu::read(f->shot), gpu::write(t[0]), gpu::write(t[1]), blk(p1),
          gpu::write(t[0]),   gpu::write(t[1])};
      gpu::run(batch, "nr_down", a, groups(l1.w), groups(l1.h));
      const gpu::Binding b[] = {gpu::read(t[0]),  gpu::read(t[1]), gpu::write(t[2]),
                                gpu::write(t[3]), blk(p2),         gpu::write(t[2]),
                                gpu::write(t[3])};
      gpu::run(batch, "nr_down", b, groups(l2.w), groups(l2.h));
    }
    batch.submit();
    f->ctx->wait_idle();
    if (with_bits) bits = bench_gpu::bits_of(*f->ctx, t[3], 4);
    for (auto& x : t) lists.give_back(std::move(x));
    lists.finish();
  };
  run(true);
  state.counters["bits"] = bits;
  const double start = process_seconds();
  for (auto _ : state) run(false);
  count_process_ms(state, start);
}
BENCHMARK(BM_NoiseSharpenDown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a whole-frame pass: one read and one write of the light.
void BM_NoiseSharpenStagePlainPass(benchmark::State& state) {
  auto f = frame();
  if (!f) return state.SkipWithError("no GPU context");
  const auto run = [&] {
    gpu::Batch batch(f->ctx);
    gpu::BatchTextures lists = bench_gpu::whole_frame_lists(f->ctx, W, H);
    gpu::Texture dst = lists.frame_texture(gpu::Format::Rgba32Float);
    const std::array<float, 9> one = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const gpu::Binding b[] = {gpu::read(f->src), gpu::read(f->src), gpu::write(dst),
                              gpu::buffer(gpu::params_buffer(*f->ctx, std::span(one)))};
    gpu::run(batch, "nr_matrix", b, (W + 15) / 16, (H + 15) / 16);
    batch.submit();
    f->ctx->wait_idle();
    lists.give_back(std::move(dst));
    lists.finish();
  };
  run();
  const double start = process_seconds();
  for (auto _ : state) run();
  count_process_ms(state, start);
}
BENCHMARK(BM_NoiseSharpenStagePlainPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The early colour noise step at the settings an open gives a photo (colour noise alone, in the
// as-shot-balanced light), as the develop runs it first; on the native engine one pass. Compare
// with the plain pass above in the same run.
void BM_NoiseEarlyStageDefault(benchmark::State& state) {
  auto f = frame();
  if (!f) return state.SkipWithError("no GPU context");
  camcolor::Transform t;
  t.gains = {2.0f, 1.0f, 1.5f};
  const ::develop::Develop d;
  const auto run = [&](double* bits) {
    gpu::Batch batch(f->ctx);
    gpu::BatchTextures lists = bench_gpu::whole_frame_lists(f->ctx, W, H);
    auto out =
        gpu::develop::noise_early(1.0f, batch, lists, false, 0, f->src, d, t, denoise::Noise{});
    batch.submit();
    f->ctx->wait_idle();
    const gpu::Texture* image = gpu::develop::image_of(out);
    const bool made = image != nullptr;
    if (made && bits) *bits = bench_gpu::bits_of(*f->ctx, *image, 16);
    gpu::develop::hand_back(lists, out);
    lists.finish();
    return made;
  };
  double bits = 0.0;
  if (!run(&bits)) return state.SkipWithError("the step did nothing");
  state.counters["bits"] = bits;
  const double start = process_seconds();
  for (auto _ : state) run(nullptr);
  count_process_ms(state, start);
}
BENCHMARK(BM_NoiseEarlyStageDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace noise_sharpen_bench
