// The detail and atmosphere stages of the GPU develop on a 24 MP frame (6000 x 4000): the develop
// with noise reduction and sharpening off, with noise reduction 50 % and sharpening, and with
// dehaze 30, beside a plain loop that reads and writes every sample once on the CPU (the floor
// any whole-frame stage pays). The stage's own cost is the difference to the develop without it;
// the per-stage times are the report lines written with EDITOR_GPU_PROFILE set:
//   EDITOR_GPU_PROFILE=1 build/bench/editor-bench --benchmark_filter=Detail24mp
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gpu/develop/driver.hpp"
#include "synthetic_frame.hpp"

namespace detail_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;

// A frame with edges, gradients, some noise and a hazy top half, so that every stage has work.
const std::vector<raw::Rgb>& frame() {
  static const std::vector<raw::Rgb> px = bench_frame::edges_and_noise(W, H, 0.25f);
  return px;
}

void develop_with(benchmark::State& state, const ::develop::Develop& settings) {
  const gpu::develop::RawAnalysis analysis;
  const gpu::develop::Shot shot;
  for (auto _ : state) {
    const gpu::develop::RawInput in{raw::RawImage::from_f32(frame(), W, H),
                                    gpu::develop::new_generation()};
    auto out = gpu::develop::render(in, analysis, shot, settings, 0, 1.0f);
    if (!out) return state.SkipWithError("the develop failed (no GPU?)");
    benchmark::DoNotOptimize(out->raster.tile_id(0));
  }
}

void BM_Detail24mpPlainLoop(benchmark::State& state) {
  std::vector<raw::Rgb> out(W * H);
  const auto& in = frame();
  for (auto _ : state) {
    for (std::size_t i = 0; i < in.size(); ++i)
      out[i] = {in[i][0] * 0.9f, in[i][1] * 0.9f, in[i][2] * 0.9f};
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Detail24mpPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Detail24mpNoDetail(benchmark::State& state) {
  ::develop::Develop d;
  d.noise_luma = d.noise_color = d.sharpen = 0.0f;
  develop_with(state, d);
}
BENCHMARK(BM_Detail24mpNoDetail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Detail24mpNoiseSharpen(benchmark::State& state) {
  ::develop::Develop d;
  d.noise_luma = d.noise_color = 0.5f;
  d.sharpen = 0.75f;
  develop_with(state, d);
}
BENCHMARK(BM_Detail24mpNoiseSharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Detail24mpDehaze(benchmark::State& state) {
  ::develop::Develop d;
  d.noise_luma = d.noise_color = d.sharpen = 0.0f;
  d.dehaze = 30.0f;
  develop_with(state, d);
}
BENCHMARK(BM_Detail24mpDehaze)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

}  // namespace detail_bench
