#include <benchmark/benchmark.h>

#include <vector>

#include "blend.hpp"
#include "document_composite.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster.hpp"
#include "ten_layers.hpp"

namespace {

constexpr std::uint64_t W = 8000, H = 6000, LAYERS = 10;

document::DocumentContent ten_layers() { return bench_docs::ten_layers(W, H, LAYERS); }

void BM_CompositeTenLayersGpu(benchmark::State& state) {
  const auto doc = ten_layers();
  for (auto _ : state) {
    auto r = document::composite_gpu(doc, 0, LAYERS, true);
    if (!r) {
      state.SkipWithError("no GPU composite");
      break;
    }
    benchmark::DoNotOptimize(r->color.get(0, 0));
  }
  state.counters["ms_per_MP"] = benchmark::Counter(static_cast<double>(W * H) / 1e3 / 1e6,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompositeTenLayersGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  state.counters["ms_per_MP"] = benchmark::Counter(static_cast<double>(W * H) / 1e3 / 1e6,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompositeTenLayersCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
