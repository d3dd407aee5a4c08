// The full-resolution view composite after a one-tile paint, as the program's frame composition
// sets it up: a 10-layer 8000 x 6000 document seen through a 2560 x 1440 view zoomed in, the top
// layer active (split 9), the view's tiles streamed over the region the frame asks for around the
// visible area. The layer windows are filled in the run itself, not ahead on the fill thread, so
// that one run is one update. Counters: tiles queued by the build (with those outside the region,
// which are set aside), tiles composited, bytes the layer uploads move for them, and the time
// from the paint to an updated view.
#include <benchmark/benchmark.h>

#include <vector>

#include "canvas/view.hpp"
#include "gpu/view.hpp"
#include "gpu/view_parts.hpp"
#include "raster/mod.hpp"
#include "ten_layers.hpp"

namespace view_bench {

namespace {

namespace gc = gpu::composite;

constexpr std::uint64_t W = 8000, H = 6000, LAYERS = 10;
constexpr raster::Rect VISIBLE{2000, 2000, 4560, 3440};
constexpr std::uint64_t TILE_BYTES = raster::TILE_LEN * 8;  // one 256 x 256 tile of 16-bit RGBA

document::DocumentContent ten_layers() {
  auto d = bench_docs::ten_layers(W, H, LAYERS);
  d.active = LAYERS - 1;
  return d;
}

// The region the frame composition asks of the full-resolution composite.
raster::Rect grown_visible() {
  return app::view::region_for(VISIBLE, W, H);
}

// Raster tiles a window reads of every layer of its part: what streaming cuts and uploads.
std::uint64_t window_tiles(const gc::ViewPlan& p, const gc::ViewTile& t) {
  const auto e =
      p.window(p.tile_rect(t.index), t.part == gc::UPPER ? p.upper_reach : p.lower_reach);
  const std::uint64_t across = (e.x1 - 1) / raster::TILE - e.x0 / raster::TILE + 1;
  const std::uint64_t down = (e.y1 - 1) / raster::TILE - e.y0 / raster::TILE + 1;
  const std::uint64_t layers = t.part == gc::UPPER ? LAYERS - p.split : p.split;
  return across * down * layers;
}

// The document and the view state after the first composite, made once: the benchmark function
// runs several times while the iteration count is settled, and uploading the whole stack again
// each time is not what is measured.
struct Setup {
  document::DocumentContent doc;
  gc::ViewState s;
  bool ok = false;
};

Setup& shared_setup() {
  // Never destroyed: the view state's textures must not outlive the GPU driver at exit.
  static Setup* made = nullptr;
  if (made) return *made;
  made = new Setup();
  made->doc = ten_layers();
  made->s.tile_size_override = app::view::VIEW_TILE;
  made->s.streaming = true;
  made->s.view_region = grown_visible();
  auto first = gc::plan_view(made->s, made->doc, gc::view_split(made->doc, made->doc.active));
  made->ok = first && gc::document_view(made->s, *first, gc::WHOLE_QUEUE);
  if (auto c = gpu::context()) (*c)->wait_idle();  // the first composite is not what is timed
  return *made;
}

void BM_ViewAfterOneTilePaint(benchmark::State& state) {
  Setup& setup = shared_setup();
  if (!setup.ok) {
    state.SkipWithError("no GPU view composite");
    return;
  }
  auto& doc = setup.doc;
  auto& s = setup.s;
  std::uint64_t queued = 0, deferred = 0, run = 0, bytes = 0, paints = 0;
  for (auto _ : state) {
    auto& top = *doc.layers.back().pixels();
    const auto slot = top.slot_of(3000, 2500);
    top.tile_mut(slot)[paints % raster::TILE_LEN] = {65535, 0, 0, 65535};
    ++paints;
    auto p = gc::plan_view(s, doc, gc::view_split(doc, doc.active));
    if (!p) {
      state.SkipWithError("plan failed");
      break;
    }
    p->prioritize(VISIBLE, *s.view_region);
    queued += p->queue.size();
    const auto position = p->position;
    if (!gc::document_view(s, *p, gc::WHOLE_QUEUE)) {
      state.SkipWithError("run failed");
      break;
    }
    run += s.tiles_done;
    deferred += p->deferred.size();
    for (std::uint64_t i = position; i < p->position; ++i) {
      const auto& t = p->queue[i];
      const auto r = p->tile_rect(t.index);
      const auto& target = t.part == gc::UPPER ? s.current->region : s.current->lower_region;
      if (gc::rect_inside(r, target)) bytes += window_tiles(*p, t) * TILE_BYTES;
    }
    if (auto c = gpu::context()) (*c)->wait_idle();
  }
  const double n = double(std::max<std::uint64_t>(paints, 1));
  state.counters["tiles_queued"] = double(queued) / n;
  state.counters["tiles_deferred"] = double(deferred) / n;  // outside the region, still pending
  state.counters["tiles_run"] = double(run) / n;
  state.counters["bytes_uploaded"] = double(bytes) / n;
}
BENCHMARK(BM_ViewAfterOneTilePaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace view_bench
