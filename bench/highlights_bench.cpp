// Highlight reconstruction of a 24 MP decoded frame on 8 threads, beside a loop that only reads
// every sample once (the floor any pass over the frame pays).
//   build/bench/editor-bench --benchmark_filter=Highlights
#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include <cstdint>
#include <vector>

#include "highlights.hpp"
#include "job.hpp"

namespace highlights_bench {

namespace {

constexpr std::size_t PIXELS = 6000 * 4000;
constexpr int THREADS = 8;
const highlights::Levels LEVELS = {1.0f, 0.85f, 1.2f};

// Random hues; 5 % of the pixels are bright enough to clip at least one channel, the rest lie
// between black and 0.8 of the levels. A fixed generator keeps the frame the same every run.
const std::vector<float>& frame() {
  static const std::vector<float> px = [] {
    std::vector<float> out(3 * PIXELS);
    std::uint32_t state = 12345;
    const auto next = [&] {
      state = state * 1664525u + 1013904223u;
      return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (std::size_t i = 0; i < PIXELS; ++i) {
      const float k = i % 20 == 0 ? 1.05f + 0.5f * next() : 0.8f * next();
      for (std::size_t c = 0; c < 3; ++c)
        out[3 * i + c] = std::min(k * (0.55f + 0.45f * next()) * LEVELS[c], LEVELS[c]);
    }
    return out;
  }();
  return px;
}

// Rebuilt pixels stay at or above their thresholds (no sample of this frame exceeds the largest
// level) and the other pixels are left alone, so the statistics and the set of clipped pixels
// stay the same from one iteration to the next: one working copy serves every iteration.
void BM_HighlightsRebuild24MP(benchmark::State& state) {
  std::vector<float> work = frame();
  tbb::task_arena arena(THREADS);
  for (auto _ : state) {
    arena.execute([&] { highlights::rebuild_all(work, PIXELS, LEVELS); });
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PIXELS));
}
BENCHMARK(BM_HighlightsRebuild24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HighlightsReadOnce24MP(benchmark::State& state) {
  const auto& px = frame();
  tbb::task_arena arena(THREADS);
  for (auto _ : state) {
    const float sum = arena.execute([&] {
      return job::parallel_reduce(
          PIXELS, 1 << 16, 0.0f,
          [&](std::size_t b, std::size_t e, float acc) {
            for (std::size_t i = 3 * b; i < 3 * e; ++i) acc += px[i];
            return acc;
          },
          [](float a, float b) { return a + b; });
    });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PIXELS));
}
BENCHMARK(BM_HighlightsReadOnce24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace highlights_bench
