// One canvas frame: the view drawn at screen size from a picture already uploaded, and its
// read-back for an interface texture. Skipped without a GPU context. The GPU works on the
// driver's threads while this one waits, so both count real time; one frame before timing
// uploads the picture and compiles the kernels.
#include <benchmark/benchmark.h>

#include "gpu/screen.hpp"

namespace screen_bench {

namespace {

const raster::RgbaRaster& picture() {
  static const auto p = raster::new_rgba(4096, 4096, {0.2f, 0.5f, 0.8f, 1.0f});
  return p;
}

// A 1920 x 1080 view over a 4096 x 4096 Adobe RGB picture with the gamut warning on; the span
// is range(0) quarters.
gpu::screen::ScreenView view_of(const benchmark::State& state) {
  return {1920, 1080, 100.5, 50.25, static_cast<double>(state.range(0)) / 4.0};
}
constexpr gpu::screen::ScreenOptions OPTIONS{gpu::screen::GAMUT_WARNING, gpu::screen::CLIP_NONE, 1};

// The view drawn frame after frame, whole or only the texels of `part`.
void render_frames(benchmark::State& state, std::optional<raster::Rect> part) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  gpu::screen::ScreenState st;
  const gpu::screen::TilesSource source{&picture()};
  (void)gpu::screen::render_view(st, source, 1, view_of(state), OPTIONS,
                                 false);  // the upload, once
  (*ctx)->wait_idle();
  gpu::screen::ScreenView view = view_of(state);
  view.part = part;
  for (auto _ : state) {
    auto made = gpu::screen::render_view(st, source, 1, view, OPTIONS, false);
    (*ctx)->wait_idle();
    benchmark::DoNotOptimize(made);
  }
}

// Spans of a quarter, three quarters, one and two image pixels a screen pixel.
void spans(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(3)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ScreenRender(benchmark::State& state) {
  render_frames(state, std::nullopt);
}
BENCHMARK(BM_ScreenRender)->Apply(spans);

// The same view when a stroke's frame changed a few tiles: only the 256 x 256 screen pixels
// they reach are drawn, the rest of the view texture kept.
void BM_ScreenRenderBlock(benchmark::State& state) {
  render_frames(state, raster::Rect{833, 413, 1089, 669});
}
BENCHMARK(BM_ScreenRenderBlock)->Apply(spans);

void BM_ScreenReadBack(benchmark::State& state) {
  if (!gpu::context()) {
    state.SkipWithError("no GPU context");
    return;
  }
  gpu::screen::ScreenState st;
  const auto src = raster::new_rgba(16, 16, {0.2f, 0.5f, 0.8f, 1.0f});
  (void)gpu::screen::render_view(st, gpu::screen::TilesSource{&src}, 1, {1920, 1080, 0, 0, 0.01},
                                 OPTIONS, false);
  (void)gpu::screen::read_view(st);  // the first read-back makes the staging block
  for (auto _ : state) {
    auto bytes = gpu::screen::read_view(st);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ScreenReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace screen_bench
