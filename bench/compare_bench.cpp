// The before/after view's key, computed every frame while the view is on: SipHash-1-3 over 30
// layers' identities and tile identities (10 raw layers, 10 pixel layers with masks, 10
// adjustment layers), at 2000 x 1400 and at 6000 x 4000. Beside it, a plain loop that only reads
// the same tile identities and folds them with xor: the least any key of the tiles could cost.
// Goal: the key under 20 microseconds.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "app/compare.hpp"
#include "document/mod.hpp"
#include "process_time.hpp"

namespace {

document::DocumentContent thirty_layers(std::uint64_t w, std::uint64_t h) {
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  for (std::uint64_t i = 1; i <= 30; ++i) {
    document::Layer l;
    l.id = i;
    if (i % 3 == 0) {
      l.content = adjust::Adjustments{};
    } else {
      // Distinct tiles in every slot, as a painted layer has.
      raster::Rgba16Raster px = raster::new_rgba16(w, h, {0, 0, 0, 65535});
      px.own_zero_tiles();
      l.content = document::Pixels{std::move(px)};
      if (i % 3 == 1) l.raw = document::RawSource{};
      if (i % 3 == 2) l.mask = raster::new_mask(w, h, 40000);
    }
    c.layers.push_back(std::move(l));
  }
  c.next_layer_id = 31;
  return c;
}

void BM_CompareKey(benchmark::State& state) {
  const std::uint64_t w = static_cast<std::uint64_t>(state.range(0));
  const document::DocumentContent c = thirty_layers(w, w * 2 / 3);
  for (auto _ : state) benchmark::DoNotOptimize(app::compare::compare_key(1, c));
  bench_time::count_load(state);
}
BENCHMARK(BM_CompareKey)->Arg(2000)->Arg(6000)->Unit(benchmark::kMicrosecond);

void BM_CompareKeyPlainLoop(benchmark::State& state) {
  const std::uint64_t w = static_cast<std::uint64_t>(state.range(0));
  const document::DocumentContent c = thirty_layers(w, w * 2 / 3);
  for (auto _ : state) {
    std::uint64_t x = 0;
    for (const document::Layer& l : c.layers) {
      x ^= l.id;
      // The key reads a raw layer's size, not its tiles.
      if (const raster::Rgba16Raster* px = l.pixels(); px && !l.raw)
        for (std::size_t s = 0; s < px->slot_count(); ++s) x ^= px->tile_id(s);
      if (l.mask)
        for (std::size_t s = 0; s < l.mask->slot_count(); ++s) x ^= l.mask->tile_id(s);
    }
    benchmark::DoNotOptimize(x);
  }
  bench_time::count_load(state);
}
BENCHMARK(BM_CompareKeyPlainLoop)->Arg(2000)->Arg(6000)->Unit(benchmark::kMicrosecond);

}  // namespace
