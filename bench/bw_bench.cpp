// The black-and-white frame model fit of a 2048-pixel photo: its reduced develop is 1024 x 1024
// colours (goal: under 50 ms on 8 threads), with the mixer and skin protection on so that every
// pixel takes the costly path of the conversion.
//   build/bench/editor-bench --benchmark_filter=BwModel
#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include <cstdint>
#include <vector>

#include "bw/model.hpp"

namespace bw_bench {

namespace {

constexpr std::size_t SIDE = 1024;
constexpr int THREADS = 8;

const std::vector<color::Rgb>& frame() {
  static const std::vector<color::Rgb> px = [] {
    std::vector<color::Rgb> out(SIDE * SIDE);
    std::uint32_t state = 777;
    const auto next = [&] {
      state = state * 1664525u + 1013904223u;
      return static_cast<float>(state >> 8) / 16777216.0f;
    };
    // Smooth colour fields with a little noise, as a photo's reduced copy looks.
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float x = static_cast<float>(i % SIDE) / SIDE, y = static_cast<float>(i / SIDE) / SIDE;
      out[i] = {0.05f + 0.6f * x + 0.02f * next(), 0.1f + 0.4f * y + 0.02f * next(),
                0.05f + 0.3f * (1.0f - x) * y + 0.02f * next()};
    }
    return out;
  }();
  return px;
}

void BM_BwModelFit(benchmark::State& state) {
  bw::Bw b;
  b.mix = {20, 10, -10, 30, 0, -40, 0, 10};
  b.skin = 50.0f;
  const auto params = bw::BwParams::make(b);
  const auto& px = frame();
  tbb::task_arena arena(THREADS);
  for (auto _ : state)
    arena.execute([&] {
      auto m = bw::fit_model(SIDE, SIDE, px, {}, params);
      benchmark::DoNotOptimize(m.texels.data());
    });
}
BENCHMARK(BM_BwModelFit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace bw_bench
