#include <benchmark/benchmark.h>

#include <vector>

#include "blend.hpp"
#include "document_composite.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster.hpp"

namespace {

constexpr std::uint64_t W = 8000, H = 6000, LAYERS = 10;

// Ten pixel layers of different modes and opacities. Each layer is one shared uniform tile on
// the CPU, so the document costs little memory; the GPU still uploads and composites every pixel.
document::DocumentContent ten_layers() {
  document::DocumentContent d;
  d.width = W;
  d.height = H;
  for (std::uint64_t i = 0; i < LAYERS; ++i) {
    document::Layer l;
    l.id = i + 1;
    const auto v = static_cast<std::uint16_t>(6000 * (i + 1));
    l.content = document::Pixels{raster::new_rgba16(W, H, {v, static_cast<std::uint16_t>(65535 - v), 30000, 50000})};
    l.blend = static_cast<document::BlendMode>((i * 3) % 26);
    l.opacity = 0.5f + 0.05f * static_cast<float>(i);
    d.layers.push_back(std::move(l));
  }
  return d;
}

// Milliseconds per megapixel of the document, per iteration.
void count_ms_per_megapixel(benchmark::State& state) {
  state.counters["ms_per_MP"] = benchmark::Counter(static_cast<double>(W * H) / 1e3 / 1e6,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void composite_on_gpu(benchmark::State& state, const document::DocumentContent& doc) {
  for (auto _ : state) {
    auto r = document::composite_gpu(doc, 0, LAYERS, true);
    if (!r) {
      state.SkipWithError("no GPU composite");
      break;
    }
    benchmark::DoNotOptimize(r->color.get(0, 0));
  }
  count_ms_per_megapixel(state);
}

void BM_CompositeTenLayersGpu(benchmark::State& state) {
  const auto doc = ten_layers();
  composite_on_gpu(state, doc);
}
BENCHMARK(BM_CompositeTenLayersGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stack with its top layer an adjustment layer: one "cmp_adjust" pass per part in place
// of a layer upload and "cmp_over".
void BM_CompositeWithAdjustmentGpu(benchmark::State& state) {
  auto doc = ten_layers();
  adjust::Adjustments a;
  a.contrast = 25.0f;
  a.shadows = 30.0f;
  a.saturation = -20.0f;
  doc.layers.back().content = a;
  composite_on_gpu(state, doc);
}
BENCHMARK(BM_CompositeWithAdjustmentGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU twin: the same ten layers through blend::composite, row by row in parallel.
void BM_CompositeTenLayersCpu(benchmark::State& state) {
  const auto doc = ten_layers();
  std::vector<blend::Rgba> rows(W * H);
  for (auto _ : state) {
    job::parallel_for(H, [&](std::size_t y) {
      for (std::uint64_t x = 0; x < W; ++x) {
        blend::Rgba out = {0, 0, 0, 0};
        for (const auto& l : doc.layers) {
          const auto p = l.pixels()->get(x, y);
          out = blend::composite(out, {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])},
                                 static_cast<std::uint8_t>(l.blend), l.opacity);
        }
        rows[y * W + x] = out;
      }
    });
    benchmark::DoNotOptimize(rows.data());
  }
  count_ms_per_megapixel(state);
}
BENCHMARK(BM_CompositeTenLayersCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
