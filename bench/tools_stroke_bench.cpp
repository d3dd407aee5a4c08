// One pointer event of a 300 px Brush drag as the canvas's tools pay for it on a 24 MP document:
// the stroke's segment through the engine plus what the application adds (the reduced copy
// brought in step with the changed tiles, the view marked), beside the engine's brush::stroke
// alone on the same document in the same run. The difference is the application's share of the
// frame. The layer is a synthetic gradient of 6000 x 4000: the cost does not depend on the
// pixels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "app/state.hpp"
#include "brush/mod.hpp"
#include "document/build.hpp"
#include "hooks.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"
#include "tools/state.hpp"
#include "tools/stroke.hpp"

namespace tools_stroke_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr float SIZE = 300.0f;
constexpr tools::Point FROM{2900.0f, 1900.0f};

const raster::Rgba16Raster& gradient_24mp() {
  static const raster::Rgba16Raster r = raster::build_tiles<raster::Rgba16>(
      W, H, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        return raster::Rgba16{static_cast<std::uint16_t>(x * 10),
                              static_cast<std::uint16_t>(y * 16), 30000, 65535};
      });
  return r;
}

// An App with the 24 MP document open and the Brush set to 300 px.
app::App& app_24mp() {
  static app::App a = [] {
    app::App out;
    app::OpenDocument od;
    od.doc =
        document::make_document(1, "bench", document::from_single_layer(gradient_24mp(), "layer"));
    out.add_document(std::move(od));
    out.tool = app::Tool::Brush;
    out.settings.brush = {SIZE, 0.6f, 0.35f};
    out.foreground = {0.8f, 0.2f, 0.1f};
    return out;
  }();
  return a;
}

// Puts the layer back to the shared snapshot and the reduced copy in step with it, and starts a
// stroke at FROM whose first dab is laid: the event measured is the next segment.
void fresh_stroke(app::App& a) {
  document::Document& d = a.active->doc;
  d.content.layers[0].content = document::Pixels{gradient_24mp()};
  document::refresh_reduced(d);
  d.history.entries.clear();
  tools::stroke_start(a, FROM);
}

void BM_ToolsBrushEvent300(benchmark::State& state) {
  app::App& a = app_24mp();
  const tools::Point to{FROM[0] + static_cast<float>(state.range(0)), FROM[1]};
  std::vector<double> wall, thread;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_stroke(a);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_time::thread_ms();
    tools::stroke_segment(a, to);
    thread.push_back(bench_time::thread_ms() - c0);
    wall.push_back(hooks::ms_since(t0));
    state.PauseTiming();
    tools::stroke_end(a);
    state.ResumeTiming();
  }
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
}

// The peer: the engine's segment alone, from the same state of the same document.
void BM_EngineBrushEvent300(benchmark::State& state) {
  app::App& a = app_24mp();
  const brush::Point to{FROM[0] + static_cast<float>(state.range(0)), FROM[1]};
  brush::Context ctx;
  ctx.tool = brush::Tool::Brush;
  ctx.options = brush::options_of(a.settings);
  ctx.main = a.foreground;
  ctx.doc = &a.active->doc;
  std::vector<double> wall;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_stroke(a);
    brush::Stroke record = tools::state(a).stroke.record;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = brush::stroke(ctx, record, {FROM[0], FROM[1]}, to);
    wall.push_back(hooks::ms_since(t0));
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    tools::stroke_end(a);
    state.ResumeTiming();
  }
  bench_time::count_median(state, "wall_ms", wall);
}

BENCHMARK(BM_ToolsBrushEvent300)->Arg(36)->Arg(108)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineBrushEvent300)->Arg(36)->Arg(108)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

}  // namespace tools_stroke_bench
