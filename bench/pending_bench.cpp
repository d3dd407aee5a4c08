// The commit of a free transform whose full-size result the document already shows (the common
// case after a pause), beside a plain copy of the document's layer list: the commit should cost
// no render, only its history step (goal: under 5 ms on a 6000 x 4000 document of three layers).
#include <benchmark/benchmark.h>

#include "app/state.hpp"

namespace pending_bench {

namespace {

app::App transform_document() {
  app::App a;
  document::DocumentContent c;
  c.width = 6000;
  c.height = 4000;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    document::Layer l;
    l.id = id;
    l.name = "layer";
    auto px = raster::new_rgba16(c.width, c.height, {0, 0, 0, 65535});
    // Tiles of their own, as a photo has, rather than one shared uniform tile.
    for (std::size_t s = 0; s < px.slot_count(); ++s)
      px.tile_mut(s)[0] = {static_cast<std::uint16_t>(s), 1, 2, 65535};
    l.content = document::Pixels{std::move(px)};
    c.layers.push_back(std::move(l));
  }
  c.next_layer_id = 4;
  app::OpenDocument d;
  d.doc = document::make_document(1, "bench", std::move(c));
  a.add_document(std::move(d));
  return a;
}

void open_installed(app::App& a) {
  app::TransformSession s;
  s.snapshot = document::snapshot(a.active->doc);
  s.layer_id = 2;
  s.params.offset_x = 12.0f;
  s.params.angle = 0.1f;
  s.full.installed = s.params;
  a.active->transform = std::move(s);
}

void BM_TransformCommitInstalled(benchmark::State& state) {
  app::App a = transform_document();
  for (auto _ : state) {
    state.PauseTiming();
    open_installed(a);
    state.ResumeTiming();
    a.commit_transform();
    benchmark::DoNotOptimize(a.active->doc.history.entries.size());
  }
}
BENCHMARK(BM_TransformCommitInstalled)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_PlainLayerListCopy(benchmark::State& state) {
  app::App a = transform_document();
  for (auto _ : state) {
    std::vector<document::Layer> copy = a.active->doc.content.layers;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_PlainLayerListCopy)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

}  // namespace pending_bench
