// The "noise/sharpen" stage on the CR2's frame size (3522 x 2348) with its boxed colour side's
// passes taking the radius from their blocks (form 0) or on pipelines made for the radius
// (form 1), side by side in one run. range(0): 0 the
// default develop's settings (colour 25 %, r = 5, sharpening), 1 the detailed develop's (luminance
// and colour 50 %, r = 7, the decoded luminance present), 2 and 3 the colour side alone (the join
// without sharpening or luminance work) at r = 5 and r = 7. Wall time and the process's processor
// time (cpu_ms):
//   build/bench/editor-bench --benchmark_filter=ColourBoxes --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (one command line; the interleaving alternates the forms' repetitions).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "denoise.hpp"
#include "develop/mod.hpp"
#include "gpu/develop/denoise.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"
#include "synthetic_frame.hpp"

namespace colour_boxes_bench {

namespace {

constexpr std::uint64_t W = 3522, H = 2348;

::develop::Develop settings(std::int64_t which) {
  ::develop::Develop d;
  if (which == 1) d.noise_luma = d.noise_color = 0.5f;
  if (which >= 2) {
    d.noise_luma = 0.0f;
    d.sharpen = 0.0f;
    d.noise_color = which == 2 ? 0.25f : 0.5f;
  }
  return d;
}

void BM_ColourBoxes(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  auto& c = **ctx;
  const std::vector<gpu::transfer::Rgb> px = bench_frame::edges_and_noise(W, H);
  auto src = gpu::new_texture(*c.device, W, H, gpu::Format::Rgba32Float);
  gpu::upload_rgba(c, src, px);
  std::vector<float> luma(W * H);
  const auto& L = denoise::PROPHOTO_LUMA;
  for (std::size_t i = 0; i < luma.size(); ++i)
    luma[i] = L[0] * px[i][0] + L[1] * px[i][1] + L[2] * px[i][2];
  auto shot = gpu::new_texture(*c.device, W, H, gpu::Format::R32Float);
  c.device->write_texture(shot.handle(), 0, 0, W, H, std::as_bytes(std::span(luma)), W * 4);

  const bool with_shot = state.range(0) == 1;
  auto plan = gpu::develop::noise_plan(1.0f, settings(state.range(0)), denoise::Noise{}, with_shot,
                                       true, false);
  if (!plan.boxed) return state.SkipWithError("the colour side is not boxed");
  plan.fixed_boxes = state.range(1) == 1;
  state.counters["r"] = static_cast<double>(plan.r);
  bench_time::time_passes(state, [&] {
    gpu::Batch batch(*ctx);
    gpu::BatchTextures lists = bench_gpu::whole_frame_lists(*ctx, W, H);
    auto out = gpu::develop::noise_sharpen(plan, batch, lists, src, with_shot ? &shot : nullptr);
    batch.submit();
    (*ctx)->wait_idle();
    if (out) lists.give_back(std::move(*out));
    lists.finish();
  });
}
BENCHMARK(BM_ColourBoxes)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

}  // namespace colour_boxes_bench
