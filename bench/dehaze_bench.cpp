// The dehaze pass alone at the CR2's develop size (3522 x 2348) with a model of 1024 x 683
// samples, clearing as the detail develop does: range(0) 0 runs one pixel per invocation reading
// its own amount's sign, 1 the form the develop runs (dehaze_form).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gpu/develop/dehaze.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"

namespace dehaze_bench {

namespace {

constexpr std::uint64_t W = 3522, H = 2348, MW = 1024, MH = 683;

// Mild maps near the identity, a held haze between 0 and 1, a bluish air.
haze::Model model() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  haze::Model m;
  m.width = MW;
  m.height = MH;
  for (std::uint64_t i = 0; i < MW * MH; ++i) {
    m.row0.push_back({1.3f + 0.2f * u(rng), 0.05f * u(rng), 0.05f * u(rng), -0.1f});
    m.row1.push_back({0.05f * u(rng), 1.3f + 0.2f * u(rng), 0.05f * u(rng), -0.1f});
    m.row2.push_back({0.05f * u(rng), 0.05f * u(rng), 1.3f + 0.2f * u(rng), -0.1f});
    m.held.push_back({0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng), 0.5f + 0.5f * u(rng)});
    m.air.push_back({0.7f, 0.75f, 0.85f, 1.0f});
    m.haze.push_back(0.5f);
  }
  return m;
}

void BM_GpuDehazePass(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  auto& c = **ctx;
  auto planes = gpu::develop::upload_haze_planes(c, model());
  if (!planes) return state.SkipWithError("the model does not upload");
  const gpu::develop::HazeFrame frame{haze::Model{}, std::move(*planes), *ctx};
  auto src = gpu::new_texture(*c.device, W, H, gpu::Format::Rgba32Float);
  std::vector<gpu::transfer::Rgb> px(W * H);
  for (std::uint64_t i = 0; i < px.size(); ++i) {
    const float v = float(i % 977) / 977.0f;
    px[i] = {v, 0.8f * v + 0.1f, 0.6f * v + 0.2f};
  }
  gpu::upload_rgba(c, src, px);
  constexpr float AMOUNT = 30.0f;
  const gpu::develop::DehazeForm form =
      state.range(0) ? gpu::develop::dehaze_form(AMOUNT, false, {MW, MH}, W, H)
                     : gpu::develop::DehazeForm{};
  auto pass = [&] {
    gpu::Batch batch(*ctx);
    gpu::BatchTextures lists = bench_gpu::whole_frame_lists(*ctx, W, H);
    auto out = gpu::develop::dehaze_image(AMOUNT, batch, lists, src, frame, nullptr, form);
    batch.submit();
    c.wait_idle();
    if (out) lists.give_back(std::move(*out));
    lists.finish();
  };
  bench_time::time_passes(state, pass);
}
BENCHMARK(BM_GpuDehazePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace dehaze_bench
