// The levels input of a 24 MP document (6000 x 4000): sampling the composite on the grid the
// panel uses (step 7, about 860 x 572 samples) through an adjustment with tone settings, then
// the master histogram and the automatic points; next to a plain loop that only reads the same
// pixels, so the cost of the per-sample work shows against the memory walk.
#include <benchmark/benchmark.h>

#include "levels.hpp"

namespace levels_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;

struct Fixture {
  document::DocumentContent doc;
  raster::RgbaRaster composite;
  adjust::Prepared prepared;
  Fixture() : composite(raster::new_rgba(W, H, {0, 0, 0, 1})) {
    doc.width = W;
    doc.height = H;
    document::Layer adj;
    adj.id = 1;
    adjust::Adjustments a;
    a.exposure = 0.3f;
    a.contrast = 15;
    adj.content = a;
    doc.layers.push_back(adj);
    // A gradient written tile by tile, so that no two tiles share a buffer.
    for (std::size_t s = 0; s < composite.slot_count(); ++s) {
      auto t = composite.tile_mut(s);
      for (std::size_t i = 0; i < t.size(); ++i) {
        const float v = static_cast<float>((s * 131 + i) % 4096) / 4096.0f;
        t[i] = {v, 1 - v, v * 0.5f, 1};
      }
    }
    prepared = *levels::input_of(doc, 0);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_LevelsInputSampling24MP(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::uint64_t step = levels::sample_step(W, H);
  for (auto _ : state) {
    levels::Grid g = levels::sample_composite(f.composite, f.prepared, f.doc, step);
    const auto h = levels::display_counts(g.samples, curves::Levels{}, color::ColorMode::Rgb, 0);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_LevelsInputSampling24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelsInputPlainLoop24MP(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::uint64_t step = levels::sample_step(W, H);
  for (auto _ : state) {
    float sum = 0;
    for (std::uint64_t y = 0; y < H; y += step)
      for (std::uint64_t x = 0; x < W; x += step) sum += f.composite.get(x, y)[1];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_LevelsInputPlainLoop24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoLevels24MP(benchmark::State& state) {
  const Fixture& f = fixture();
  const levels::Grid g =
      levels::sample_composite(f.composite, f.prepared, f.doc, levels::sample_step(W, H));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        levels::auto_levels(g.samples, curves::Levels{}, color::ColorMode::Rgb));
}
BENCHMARK(BM_AutoLevels24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace levels_bench
