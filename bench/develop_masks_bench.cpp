// The GPU develop of the Canon CR2 (8.27 MP) with three local masks (a brush of 2,000 points in
// 20 strokes, a linear and a radial gradient, each with highlights -50 and shadows +50, which
// also call for the tone map), beside the same develop without masks in the same run: what the
// masks and the tone map add to a develop. `cpu_ms` is the processor time of all threads (the
// driver's included) per develop, which the load of a shared machine does not inflate.
//   build/bench/editor-bench --benchmark_filter=Cr2DevelopMasks
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <variant>
#include <vector>

#include "cr2.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/maskplane.hpp"
#include "lib.hpp"
#include "process_time.hpp"

namespace develop_masks_bench {

namespace {

using DecodedCr2 = bench::DecodedCr2;
using bench::CR2_FILE;

const DecodedCr2* decoded_cr2() {
  return bench::decoded_cr2();
}

rawmask::Mask with_tone(rawmask::Part part) {
  rawmask::Mask m;
  m.parts.push_back(std::move(part));
  m.local[4] = -50.0f;  // highlights
  m.local[5] = 50.0f;   // shadows
  return m;
}

rawmask::Brush two_thousand_points(bool auto_mask) {
  rawmask::Brush b;
  for (int s = 0; s < 20; ++s) {
    rawmask::Stroke st;
    st.r = 0.02f;
    st.feather = 0.5f;
    st.flow = 0.8f;
    st.auto_ = auto_mask;
    for (int k = 0; k < 100; ++k) {
      const float t = static_cast<float>(k) / 99.0f;
      st.points.push_back(
          {0.1f + 0.8f * t, 0.05f + 0.025f * static_cast<float>(s) + 0.02f * std::sin(12.0f * t)});
    }
    b.strokes_mut().push_back(std::move(st));
  }
  return b;
}

::develop::Develop three_masks() {
  ::develop::Develop d;
  d.masks.edit() = {
      with_tone(rawmask::Part{two_thousand_points(false)}),
      with_tone(rawmask::Part{rawmask::Linear{{0.5f, 0.0f}, {0.5f, 0.3f}}}),
      with_tone(rawmask::Part{rawmask::Radial{{0.5f, 0.33f}, {0.25f, 0.2f}, 0.3f, 0.5f}})};
  return d;
}

// 0: no masks; 1: the three masks.
void BM_Cr2DevelopMasks(benchmark::State& state) {
  const DecodedCr2* d = decoded_cr2();
  if (!d) return state.SkipWithError("rawtran-doc is not installed");
  const ::develop::Develop settings = state.range(0) == 0 ? ::develop::Develop{} : three_masks();
  const auto once = [&] {
    const gpu::develop::RawInput in{
        raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height),
        gpu::develop::new_generation()};
    auto out = gpu::develop::render(in, d->analysis, d->shot, settings, 0, 1.0f);
    if (out) benchmark::DoNotOptimize(out->raster.tile_id(0));
    return out.has_value();
  };
  // Untimed: the first develop compiles the pipelines it meets for the first time.
  if (!once()) return state.SkipWithError("the develop failed");
  const double start = bench_time::process_seconds();
  for (auto _ : state)
    if (!once()) return state.SkipWithError("the develop failed");
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_Cr2DevelopMasks)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The canvas overlay's coverage plane of an auto brush of 2,000 points on the CR2 (at the reduced
// size, 1761 x 1174): the brush kernel with the auto test, its refinement and the read-back. The
// reduced light and the brush references are kept between calls for the same image and points,
// as when the overlay is asked for again, so after the untimed first call they are not measured.
void BM_Cr2MaskPlaneAuto(benchmark::State& state) {
  const DecodedCr2* d = decoded_cr2();
  if (!d) return state.SkipWithError("rawtran-doc is not installed");
  ::develop::Develop settings;
  settings.masks.edit() = {with_tone(rawmask::Part{two_thousand_points(true)})};
  const raw::RawImage img =
      raw::RawImage::from_f32(d->raw.pixels, d->raw.meta.width, d->raw.meta.height);
  const auto once = [&] {
    auto plane = gpu::develop::mask_plane(img, d->analysis, d->shot, settings, 0);
    if (plane) benchmark::DoNotOptimize((*plane)->values.data());
    return plane.has_value();
  };
  if (!once()) return state.SkipWithError("the plane was not made");
  const double start = bench_time::process_seconds();
  for (auto _ : state)
    if (!once()) return state.SkipWithError("the plane was not made");
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_Cr2MaskPlaneAuto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

}  // namespace develop_masks_bench
