#include <benchmark/benchmark.h>

#include <cmath>

#include "develop/text.hpp"

namespace develop_text_bench {

namespace {

// A record with one brush mask of 100,000 points, the heaviest settings a photo realistically
// carries. Its text is hashed into the develop key several times per frame per raw layer, so
// one write must stay far below the 2 ms a frame may spend on it.
develop::Develop heavy_record() {
  develop::Develop d;
  rawmask::Mask m;
  m.name = "sky";
  rawmask::Brush brush;
  auto& strokes = brush.strokes_mut();
  for (int s = 0; s < 100; ++s) {
    rawmask::Stroke stroke;
    stroke.r = 0.02f;
    for (int p = 0; p < 1000; ++p) {
      const float t = static_cast<float>(s * 1000 + p) * 0.0001f;
      stroke.points.push_back({0.5f + 0.4f * std::cos(t), 0.5f + 0.3f * std::sin(t * 1.3f)});
    }
    strokes.push_back(std::move(stroke));
  }
  m.parts.push_back({brush, rawmask::MaskMode::Add, false});
  d.masks.edit().push_back(std::move(m));
  return d;
}

// The steady state of a frame: the same mask list written again (memoised per stroke list).
void BM_DevelopTextHeavyBrush(benchmark::State& state) {
  const develop::Develop d = heavy_record();
  for (auto _ : state) benchmark::DoNotOptimize(develop_text::write(d));
}
BENCHMARK(BM_DevelopTextHeavyBrush)->Unit(benchmark::kMicrosecond);

// The first write after a brush stroke: a new stroke list, every point formatted.
void BM_DevelopTextHeavyBrushFresh(benchmark::State& state) {
  develop::Develop d = heavy_record();
  for (auto _ : state) {
    state.PauseTiming();
    d.masks.edit();  // a private copy of the mask list...
    auto& brush = std::get<rawmask::Brush>(d.masks.edit()[0].parts[0].shape);
    brush.strokes_mut()[0].r += 1e-7f;  // ...and of the stroke list, as an edit makes
    state.ResumeTiming();
    benchmark::DoNotOptimize(develop_text::write(d));
  }
}
BENCHMARK(BM_DevelopTextHeavyBrushFresh)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace develop_text_bench
