// The masks' control planes of a 24 MP frame on the GPU: one mask of three parts (a brush of
// 2,000 points in 20 strokes, a linear and a radial gradient) with exposure and contrast, beside
// a plain loop on 8 threads that writes one radial's coverage times an offset per pixel (the
// floor any pass over the plane pays on the CPU).
//   build/bench/editor-bench --benchmark_filter=MaskPlanes
#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "develop/coverage.hpp"
#include "gpu/develop/masks.hpp"
#include "job.hpp"
#include "process_time.hpp"

namespace mask_planes_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr int THREADS = 8;

// 0: the three parts; 1: the brush alone; 2: the gradients alone.
rawmask::Mask three_parts(std::int64_t which = 0) {
  rawmask::Brush b;
  for (int s = 0; s < 20; ++s) {
    rawmask::Stroke st;
    st.r = 0.02f;
    st.feather = 0.5f;
    st.flow = 0.8f;
    for (int k = 0; k < 100; ++k) {
      const float t = static_cast<float>(k) / 99.0f;
      st.points.push_back(
          {0.1f + 0.8f * t, 0.05f + 0.03f * static_cast<float>(s) + 0.02f * std::sin(12.0f * t)});
    }
    b.strokes_mut().push_back(std::move(st));
  }
  rawmask::Mask m;
  if (which != 2) m.parts.push_back(rawmask::Part{b});
  if (which != 1) {
    m.parts.push_back(rawmask::Part{rawmask::Linear{{0.5f, 0.0f}, {0.5f, 0.4f}}});
    m.parts.push_back(rawmask::Part{rawmask::Radial{{0.5f, 0.33f}, {0.2f, 0.15f}, 0.3f, 0.5f},
                                    rawmask::MaskMode::Subtract, false});
  }
  m.local[rawmask::LOCAL_EXPOSURE] = 1.0f;
  m.local[3] = 20.0f;  // contrast
  return m;
}

void BM_MaskPlanesGpu24MP(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  const std::vector<rawmask::Mask> masks{three_parts(state.range(0))};
  const gpu::develop::ControlGroup groups[] = {{static_cast<std::uint8_t>(rawmask::LOCAL_EXPOSURE),
                                                3, gpu::develop::NO_CONTROL,
                                                gpu::develop::NO_CONTROL}};
  const auto once = [&] {
    gpu::BatchTextures textures;
    textures.context = *ctx;
    textures.frame_width = textures.whole_width = W;
    textures.frame_height = textures.whole_height = H;
    gpu::Batch batch(*ctx);
    batch.sliced = (*ctx)->shared ? 1 : 0;
    auto planes = gpu::develop::local_planes(batch, textures, masks, groups, {});
    batch.submit();
    (*ctx)->wait_idle();
    benchmark::DoNotOptimize(planes.data());
    for (auto& p : planes)
      if (p) textures.give_back(std::move(*p));
    textures.finish();
  };
  // Untimed: the first dispatch of each pipeline compiles it (lavapipe compiles lazily).
  once();
  const double start = bench_time::process_seconds();
  for (auto _ : state) once();
  bench_time::count_process_ms(state, start);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * W * H));
}
BENCHMARK(BM_MaskPlanesGpu24MP)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_MaskPlanesPlainLoop24MP(benchmark::State& state) {
  const rawmask::Radial r{{0.5f, 0.33f}, {0.2f, 0.15f}, 0.3f, 0.5f};
  std::vector<float> plane(W * H);
  tbb::task_arena arena(THREADS);
  const float px = 1.0f / static_cast<float>(W);
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    arena.execute([&] {
      job::parallel_for(H, [&](std::size_t y) {
        for (std::uint64_t x = 0; x < W; ++x)
          plane[y * W + x] = 0.5f * rawmask::radial_value(r,
                                                          {(static_cast<float>(x) + 0.5f) * px,
                                                           (static_cast<float>(y) + 0.5f) * px},
                                                          px);
      });
    });
    benchmark::DoNotOptimize(plane.data());
  }
  bench_time::count_process_ms(state, start);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * W * H));
}
BENCHMARK(BM_MaskPlanesPlainLoop24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace mask_planes_bench
