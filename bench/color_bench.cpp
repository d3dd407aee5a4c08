#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include "color.hpp"
#include "raster/flatten.hpp"
#include "raster/pack.hpp"

namespace color_bench {

namespace {

// A 6000 x 4000 (24 MP) ProPhoto frame. Sixteen distinct tiles of gradients repeat over the
// grid: the display path converts every pixel of every row regardless of sharing, so the cost
// is that of a real frame at a fraction of the memory. `saturation` 1 gives colours mostly
// outside sRGB (every pixel takes the Oklab search); lower values pull them towards grey, as in
// most photographs.
raster::RgbaRaster prophoto_frame(float saturation) {
  auto r = raster::new_rgba(6000, 4000, {0, 0, 0, 1});
  std::vector<raster::Tile<raster::Rgba>> kinds;
  for (int k = 0; k < 16; ++k) {
    raster::TileWriter<raster::Rgba> w;
    for (std::size_t i = 0; i < raster::TILE_LEN; ++i) {
      const float u = static_cast<float>(i & 255) / 255.0f, v = static_cast<float>(i >> 8) / 255.0f;
      const float h = static_cast<float>(k) / 16.0f;
      const float c[3] = {u * (1 - h) + h * v, v * (0.5f + 0.5f * h), (1 - u) * (1 - v) + h * 0.2f};
      const float grey = (c[0] + c[1] + c[2]) / 3.0f;
      w[i] = {grey + saturation * (c[0] - grey), grey + saturation * (c[1] - grey),
              grey + saturation * (c[2] - grey), 1.0f};
    }
    r.set_tile(static_cast<std::size_t>(k), std::move(w));
    kinds.push_back(r.tile_handle(static_cast<std::size_t>(k)));
  }
  for (std::size_t s = 16; s < r.slot_count(); ++s) r.set_tile_handle(s, kinds[s % 16]);
  return r;
}

// Milliseconds per frame of the dithered 8-bit sRGB display conversion of `frame`. Arguments:
// threads (0 = all cores), saturation in percent.
template <class R>
void display_frames(benchmark::State& state, const R& frame) {
  (void)color::display_tables(color::WorkingSpace::ProPhoto);
  (void)color::encode_table();
  const int threads = static_cast<int>(state.range(0));
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  for (auto _ : state) {
    arena.execute([&] {
      auto img =
          raster::display_rgba8(frame, color::ColorMode::Rgb, color::WorkingSpace::ProPhoto, false);
      benchmark::DoNotOptimize(img->bytes.data());
    });
  }
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}
void display_args(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{1, 0}, {100, 30}})
      ->ArgNames({"threads", "saturation"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void BM_DisplayProPhoto24MP(benchmark::State& state) {
  display_frames(state, prophoto_frame(static_cast<float>(state.range(1)) / 100.0f));
}
BENCHMARK(BM_DisplayProPhoto24MP)->Apply(display_args);

// The same frame as the 16-bit pixels a raw's layer and its developed parts hold.
void BM_DisplayProPhoto24MP16(benchmark::State& state) {
  display_frames(state,
                 raster::to_rgba16(prophoto_frame(static_cast<float>(state.range(1)) / 100.0f)));
}
BENCHMARK(BM_DisplayProPhoto24MP16)->Apply(display_args);

// The per-colour gamut fit of out-of-gamut colours (the Oklab search path).
void BM_GamutFitOutside(benchmark::State& state) {
  const auto fit = color::GamutFit::make(color::WorkingSpace::ProPhoto, color::WorkingSpace::Srgb);
  float g = 0.0f;
  for (auto _ : state) {
    g = g > 0.5f ? 0.0f : g + 0.001f;
    benchmark::DoNotOptimize(fit.apply({1.3f, g, -0.1f}));
  }
}
BENCHMARK(BM_GamutFitOutside);

}  // namespace

}  // namespace color_bench
