// The GPU develop of the Canon CR2 at full size with each step of the light family on its own:
// 0 none of them, 1 fringe removal, 2 dehaze, 3 black and white, 4 a linear, a radial and an
// auto brush mask. With EDITOR_GPU_PROFILE=1 each develop logs its steps' milliseconds; with
// EDITOR_DEVELOP=gpu the device runs every kernel, for the times before the native twins.
//   build/bench/editor-bench --benchmark_filter=Cr2DevelopLight
#include <benchmark/benchmark.h>

#include <cmath>

#include "cr2.hpp"
#include "gpu/develop/driver.hpp"
#include "process_time.hpp"

namespace light_develop_bench {

namespace {

rawmask::Mask mask_of(rawmask::Part part) {
  rawmask::Mask m;
  m.parts.push_back(std::move(part));
  m.local[0] = 0.5f;   // exposure
  m.local[5] = 40.0f;  // shadows
  return m;
}

rawmask::Brush auto_brush() {
  rawmask::Brush b;
  for (int s = 0; s < 5; ++s) {
    rawmask::Stroke st;
    st.r = 0.03f;
    st.feather = 0.5f;
    st.flow = 0.8f;
    st.auto_ = s % 2 == 0;
    for (int k = 0; k < 60; ++k) {
      const float t = static_cast<float>(k) / 59.0f;
      st.points.push_back(
          {0.1f + 0.8f * t, 0.1f + 0.1f * static_cast<float>(s) + 0.02f * std::sin(9.0f * t)});
    }
    b.strokes_mut().push_back(std::move(st));
  }
  return b;
}

::develop::Develop settings_of(std::int64_t which) {
  ::develop::Develop d;
  switch (which) {
    case 1:
      d.defringe.purple.amount = 60.0f;
      d.defringe.green.amount = 40.0f;
      break;
    case 2:
      d.dehaze = 40.0f;
      break;
    case 3:
      d.bw = bw::Bw{};
      break;
    case 4:
      d.masks.edit() = {
          mask_of(rawmask::Part{rawmask::Linear{{0.5f, 0.0f}, {0.5f, 0.4f}}}),
          mask_of(rawmask::Part{rawmask::Radial{{0.5f, 0.4f}, {0.25f, 0.2f}, 0.3f, 0.5f}}),
          mask_of(rawmask::Part{auto_brush()})};
      break;
    default:
      break;
  }
  return d;
}

void BM_Cr2DevelopLight(benchmark::State& state) {
  const bench::DecodedCr2* d = bench::decoded_cr2();
  if (!d) return state.SkipWithError("rawtran-doc is not installed");
  const ::develop::Develop settings = settings_of(state.range(0));
  const auto once = [&] {
    const gpu::develop::RawInput in{
        raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height),
        gpu::develop::new_generation()};
    auto out = gpu::develop::render(in, d->analysis, d->shot, settings, 0, 1.0f);
    if (out) benchmark::DoNotOptimize(out->raster.tile_id(0));
    return out.has_value();
  };
  // Untimed: the first develop compiles its pipelines and fits the frame's models.
  if (!once()) return state.SkipWithError("the develop failed");
  const double start = bench_time::process_seconds();
  for (auto _ : state)
    if (!once()) return state.SkipWithError("the develop failed");
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_Cr2DevelopLight)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

}  // namespace light_develop_bench
