// Frames of the view composition while zooming and panning a 10-layer 8000 x 6000 document in a
// 1600 x 1000 canvas: each frame composites its budget of tiles and brings the canvas textures
// up to date (the screen render and its read-back, picked up when the device has finished it,
// never waited for), as the interface pass does, without the toolkit's own drawing. Counters: the
// 95th percentile and the longest frame in milliseconds, and the frames of the script (the open
// until the reduced view is complete, zoom steps in to 200 %, a pan, zoom steps out). The
// argument: 1 fills the tiles' layer windows on the fill thread (the program's way), 0 in the
// frame itself; the `compose_cpu_*` counters are the interface thread's own processor time in
// the composing half, `cpu_total_ms` and `compose_cpu_total_ms` its time over
// the whole script.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "canvas/canvas.hpp"
#include "canvas/view.hpp"
#include "document/mod.hpp"
#include "gpu/mod.hpp"
#include "process_time.hpp"
#include "ten_layers.hpp"

namespace view_frame_bench {

namespace {

constexpr std::uint64_t W = 8000, H = 6000;

// Textures go nowhere: the read-back is what the canvas pays for.
class NullStore final : public ui::TextureStore {
 public:
  ui::TextureId put_rows(std::string_view, std::uint64_t, std::uint64_t, const std::uint8_t*,
                         std::uint64_t, ui::TextureOptions) override {
    return ui::TextureId{};
  }
  bool put_part(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                const std::uint8_t*, std::uint64_t) override {
    return false;
  }
  void remove(std::string_view) override {}
};

struct Canvas {
  canvas::CanvasView view;
  canvas::TextureSlot base{"base"}, parts{"parts"};
  NullStore store;
  canvas::Flags flags;
};

std::vector<double> g_compose, g_canvas, g_cpu, g_compose_cpu;

// The calling thread's processor time in milliseconds: on a loaded machine a frame's wall time
// is mostly other programs' doing.
// One frame; its duration in milliseconds and whether tiles remain.
std::pair<double, bool> frame(app::view::FrameView& fv, document::Document& doc, Canvas& cv) {
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = bench_time::thread_ms();
  const canvas::Size size{W, H};
  const canvas::Vec2 tl = canvas::image_top_left(cv.view, size);
  const canvas::VisibleView vis = canvas::visible_view(cv.view, tl, size);
  const auto report = app::view::compose(fv, doc, vis, false);
  const auto t1 = std::chrono::steady_clock::now();
  g_compose_cpu.push_back(bench_time::thread_ms() - cpu0);
  canvas::Source src;
  app::view::fill_source(fv, vis, src);
  auto show = [&](canvas::TextureSlot& slot, const canvas::GpuImage& g, std::uint64_t base) {
    const auto place = canvas::texture_placement(cv.view, tl, size, g.scale, g.origin);
    if (place)
      (void)slot.request(cv.store, canvas::SlotSource{g},
                         canvas::composite_slot_key(g.key, base, {}), place->region, cv.flags,
                         g.scale, g.origin);
  };
  if (src.gpu_base) show(cv.base, *src.gpu_base, 16);
  if (src.gpu_full) show(cv.parts, *src.gpu_full, 0);
  const bool reading = cv.base.waiting() || cv.parts.waiting();
  const auto t2 = std::chrono::steady_clock::now();
  g_compose.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  g_canvas.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  g_cpu.push_back(bench_time::thread_ms() - cpu0);
  return {std::chrono::duration<double, std::milli>(t2 - t0).count(), report.pending || reading};
}

void BM_ViewFramesZoomAndPan(benchmark::State& state) {
  if (!gpu::context()) {
    state.SkipWithError("no GPU device");
    return;
  }
  // The program's start-up compile makes the screen's kernels before a document arrives; without
  // it the first frame would compile them on first use (about a second), which the program never
  // does on its interface thread.
  gpu::prewarm();
  g_compose.clear();
  g_canvas.clear();
  g_cpu.clear();
  g_compose_cpu.clear();
  document::Document doc;
  doc.content = bench_docs::ten_layers(W, H);
  doc.content.active = 9;
  document::rescale_reduced(doc);
  std::vector<double> times;
  for (auto _ : state) {
    app::view::FrameView fv;
    fv.fill_ahead = state.range(0) != 0;
    Canvas cv;
    cv.view.canvas_rect = {0, 0, 1600, 1000};
    canvas::apply_fit(cv.view, {W, H});
    doc.view_dirty = true;
    auto settle = [&](int at_most) {
      for (int i = 0; i < at_most; ++i) {
        const auto [ms, pending] = frame(fv, doc, cv);
        times.push_back(ms);
        if (!pending) break;
        // The interface asks for its next frame 4 ms on while the device works.
        if (ms < 4.0)
          std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(4.0 - ms));
      }
    };
    settle(40000);                          // the open
    for (int step = 0; step < 6; ++step) {  // fit (about 0.19) in to 200 %
      canvas::zoom_in(cv.view, canvas::Size{W, H});
      settle(3);
    }
    for (int i = 0; i < 60; ++i) {
      cv.view.pan.x -= 40.0f;
      cv.view.pan.y -= 15.0f;
      settle(1);
    }
    settle(40000);
    for (int step = 0; step < 6; ++step) {
      canvas::zoom_out(cv.view, canvas::Size{W, H});
      settle(3);
    }
  }
  // The longest frame: where it fell in the script (0 is the first frame of the open), its two
  // halves and its processor time; and the most processor time of any frame.
  const auto longest = std::ranges::max_element(times);
  const std::size_t at_frame = longest == times.end() ? 0 : std::size_t(longest - times.begin());
  if (at_frame < g_compose.size()) {
    state.counters["max_at_frame"] = double(at_frame);
    state.counters["max_compose_ms"] = g_compose[at_frame];
    state.counters["max_canvas_ms"] = g_canvas[at_frame];
    state.counters["max_frame_cpu_ms"] = g_cpu[at_frame];
  }
  double cpu_total = 0.0;
  for (double v : g_cpu) cpu_total += v;
  state.counters["cpu_total_ms"] = cpu_total;
  double compose_total = 0.0;
  for (double v : g_compose_cpu) compose_total += v;
  state.counters["compose_cpu_total_ms"] = compose_total;
  std::ranges::sort(g_compose_cpu);
  state.counters["compose_cpu_p95_ms"] =
      g_compose_cpu.empty() ? 0.0
                            : g_compose_cpu[std::size_t(0.95 * double(g_compose_cpu.size() - 1))];
  state.counters["compose_cpu_max_ms"] = g_compose_cpu.empty() ? 0.0 : g_compose_cpu.back();
  std::ranges::sort(g_cpu);
  state.counters["cpu_p95_ms"] =
      g_cpu.empty() ? 0.0 : g_cpu[std::size_t(0.95 * double(g_cpu.size() - 1))];
  state.counters["cpu_max_ms"] = g_cpu.empty() ? 0.0 : g_cpu.back();
  std::ranges::sort(times);
  std::ranges::sort(g_compose);
  std::ranges::sort(g_canvas);
  const auto pick = [](const std::vector<double>& v, double q) {
    return v.empty() ? 0.0 : v[std::size_t(q * double(v.size() - 1))];
  };
  const auto at = [&](double q) { return pick(times, q); };
  // The two halves of a frame: composing tiles, and the canvas textures (render and read-back).
  state.counters["compose_p95_ms"] = pick(g_compose, 0.95);
  state.counters["canvas_p95_ms"] = pick(g_canvas, 0.95);
  state.counters["p95_ms"] = at(0.95);
  state.counters["median_ms"] = at(0.5);
  state.counters["max_ms"] = times.empty() ? 0.0 : times.back();
  state.counters["frames"] =
      double(times.size()) / double(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_ViewFramesZoomAndPan)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

}  // namespace view_frame_bench
