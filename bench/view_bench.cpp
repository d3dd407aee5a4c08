// The full-resolution view composite after a one-tile paint, as the program's frame composition
// sets it up: a 10-layer 8000 x 6000 document seen through a 2560 x 1440 view zoomed in, the top
// layer active (split 9), the view's tiles streamed over the region the frame asks for around the
// visible area. The layer windows are filled in the run itself, not ahead on the fill thread, so
// that one run is one update. Counters: tiles queued by the build (with those outside the region,
// which are set aside), tiles composited, bytes the layer uploads move for them, and the time
// from the paint to an updated view.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "canvas/view.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/view.hpp"
#include "gpu/view_parts.hpp"
#include "job.hpp"
#include "num.hpp"
#include "process_time.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"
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

// The whole reduced view of a fitted 24 MP photo (2560 x 1707, two layers of varied pixels, the
// upper one over the lower at 80 %) composited again, as after a preview changed the layer
// everywhere, on a thread that keeps its kernels on the device as the interface thread does.
// Arg 0: the tiles' kernels run on the device, their windows uploaded in the run itself; Arg 1:
// the fill thread uploads and composites them (natively on a CPU device) and the run copies
// them out; Arg 2: as Arg 1, the lower layer alone, as a photo's one layer is composited over
// nothing. Beside it, a plain loop over the same pixels. Counters: processor time of all
// threads per round (cpu_ms), the tiles the fill thread composited, the load.
constexpr std::uint64_t RW = 2560, RH = 1707;

document::DocumentContent& reduced_doc() {
  static document::DocumentContent d = [] {
    auto doc = bench_docs::two_layer_multiply(RW, RH);
    doc.layers[1].blend = document::BlendMode::Normal;
    doc.active = 1;
    return doc;
  }();
  return d;
}

document::DocumentContent& one_layer_doc() {
  static document::DocumentContent d = [] {
    auto doc = bench_docs::two_layer_multiply(RW, RH);
    doc.layers.resize(1);
    doc.active = 0;
    return doc;
  }();
  return d;
}

// `frame_ms`: how often the thread looks again, as the frames do (a few milliseconds on a quiet
// machine, a frame's time or more beside busy programs).
void reduced_view_recomposited(benchmark::State& state, int frame_ms) {
  const bool ahead = state.range(0) != 0, one_layer = state.range(0) == 2;
  auto& doc = one_layer ? one_layer_doc() : reduced_doc();
  auto& changed = doc.layers[one_layer ? 0 : 1];
  gc::ViewState s;
  s.tile_size_override = app::view::VIEW_TILE;
  s.streaming = true;
  s.fill_ahead = ahead;
  s.half_float = true;
  bool ok = true;
  std::uint64_t rounds = 0;
  const auto recomposite = [&] {
    // A new opacity draws every tile again, as a changed layer key does.
    changed.opacity = rounds++ % 2 ? 0.8f : 0.81f;
    std::thread t([&] {
      gpu::native::keep_kernels_on_device_on_this_thread();
      auto p = gc::plan_view(s, doc, gc::view_split(doc, doc.active));
      if (!p) {
        ok = false;
        return;
      }
      for (;;) {
        auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
        if (!r) {
          ok = false;
          return;
        }
        if (*r) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms));
      }
      if (auto c = gpu::context()) (*c)->wait_idle();
    });
    t.join();
  };
  recomposite();  // the first composite makes the textures, which is not what is timed
  const std::uint64_t before = s.tiles_composited_ahead;
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    recomposite();
    if (!ok) {
      state.SkipWithError("no GPU view composite");
      return;
    }
  }
  bench_time::count_process_ms(state, start);
  state.counters["tiles_ahead"] = double(s.tiles_composited_ahead - before) /
                                  double(std::max<std::int64_t>(state.iterations(), 1));
  bench_time::count_load(state);
}
void BM_ReducedViewRecomposited(benchmark::State& state) {
  reduced_view_recomposited(state, 1);
}
BENCHMARK(BM_ReducedViewRecomposited)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same, looked at every 16 ms: the fills' hand-offs to the frames, not the composite's work.
void BM_ReducedViewRecompositedAtFrames(benchmark::State& state) {
  reduced_view_recomposited(state, 16);
}
BENCHMARK(BM_ReducedViewRecompositedAtFrames)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same source-over of the same 16-bit pixels into a float image, as a plain loop on the pool.
void BM_ReducedViewPlainLoop(benchmark::State& state) {
  const auto& doc = reduced_doc();
  const auto bottom = raster::rows_from_tiles(*doc.layers[0].pixels());
  const auto top = raster::rows_from_tiles(*doc.layers[1].pixels());
  std::vector<raster::Rgba> out(RW * RH);
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    const float amount = doc.layers[1].opacity;
    job::parallel_for(RH, [&](std::size_t y) {
      for (std::size_t i = y * RW; i < (y + 1) * RW; ++i) {
        const auto& b = bottom[i];
        const auto& t = top[i];
        const float ab = num::widen16(b[3]), as = num::widen16(t[3]) * amount;
        const float ao = as + ab * (1.0f - as);
        raster::Rgba o{0.0f, 0.0f, 0.0f, ao};
        for (int k = 0; k < 3; ++k)
          o[k] = ao > 0.0f ? (num::widen16(t[k]) * as + num::widen16(b[k]) * ab * (1.0f - as)) / ao
                           : 0.0f;
        out[i] = o;
      }
    });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bench_time::count_process_ms(state, start);
  bench_time::count_load(state);
}
BENCHMARK(BM_ReducedViewPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace view_bench
