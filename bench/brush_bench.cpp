// One pointer event of a 300 px brush drag on a 24 MP layer, as the interface thread pays for
// it: the Brush and the Mixer through brush::stroke, each beside a plain single-threaded loop
// that lays the same dabs' pixels (a fixed-coverage source-over over the same boxes) in the
// same run. Each event starts from tiles shared with a snapshot, as the first touch of a
// stroke's history step does, so the tile copies are counted.
//
// The layer is the CR2 (/usr/share/doc/rawtran/IMG_5952.CR2) scaled up to 6000 x 4000 by
// nearest pixels; without the file, a synthetic gradient of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "brush/mod.hpp"
#include "cr2.hpp"
#include "document/build.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "num.hpp"
#include "process_time.hpp"

namespace brush_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr float SIZE = 300.0f;
// The event's segment starts here and runs right by the benchmark's argument: 36 px is one dab
// (spacing 36), 108 px three dabs (a fast drag).
constexpr brush::Point FROM{2900.0f, 1900.0f};

const raster::Rgba16Raster& layer_24mp() {
  static const raster::Rgba16Raster r = [] {
    raster::Rgba16Raster out = raster::new_rgba16(W, H, {0, 0, 0, 65535});
    const auto* d = bench::decoded_cr2();
    const std::uint64_t sw = d ? d->raw.meta.width : 0, sh = d ? d->raw.meta.height : 0;
    job::parallel_for(out.slot_count(), [&](std::size_t slot) {
      auto t = out.tile_mut(slot);
      const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
      for (std::uint64_t y = y0; y < std::min(H, y0 + raster::TILE); ++y)
        for (std::uint64_t x = x0; x < std::min(W, x0 + raster::TILE); ++x) {
          raster::Rgba16 px{0, 0, 0, 65535};
          if (d && sw > 0 && sh > 0) {
            const auto& c = d->raw.pixels[(y * sh / H) * sw + x * sw / W];
            for (int i = 0; i < 3; ++i) px[i] = num::quant16(std::sqrt(std::max(c[i], 0.0f)));
          } else {
            px = {static_cast<std::uint16_t>(x * 10), static_cast<std::uint16_t>(y * 16), 30000,
                  65535};
          }
          t[raster::Rgba16Raster::index_in_tile(x, y)] = px;
        }
    });
    return out;
  }();
  return r;
}

void run_event(benchmark::State& state, brush::Tool tool) {
  const brush::Point to{FROM.x + static_cast<float>(state.range(0)), FROM.y};
  const raster::Rgba16Raster& snapshot = layer_24mp();
  document::Document doc;
  doc.content = document::from_single_layer(snapshot, "layer");
  brush::Context ctx;
  ctx.tool = tool;
  ctx.options.brush = {SIZE, 0.6f, 0.35f};
  ctx.main = {0.8f, 0.2f, 0.1f};
  ctx.doc = &doc;
  std::vector<double> wall, thread;
  for (auto _ : state) {
    state.PauseTiming();
    doc.content.layers[0].content = document::Pixels{snapshot};  // tiles shared again
    brush::Stroke st;
    st.carried = 0.0f;
    if (tool == brush::Tool::Mixer) {
      st.layer_copy = snapshot;
      st.mixer = brush::mixer_stroke_state(SIZE, 0.5f, 0.5f, 0.5f, color::Rgb{0.8f, 0.2f, 0.1f});
      // The stroke's first dab has filled the grid; the event measured is a later one.
      brush::stroke(ctx, st, {FROM.x - 36.0f, FROM.y}, FROM);
      doc.content.layers[0].content = document::Pixels{snapshot};
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_time::thread_ms();
    const auto r = brush::stroke(ctx, st, FROM, to);
    thread.push_back(bench_time::thread_ms() - c0);
    wall.push_back(hooks::ms_since(t0));
    benchmark::DoNotOptimize(r);
  }
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
}

void BM_BrushEvent300(benchmark::State& state) {
  run_event(state, brush::Tool::Brush);
}
void BM_MixerEvent300(benchmark::State& state) {
  run_event(state, brush::Tool::Mixer);
}

// The plain loop: the same dab boxes (one per 36 px of the argument) of a flat copy of the layer,
// every pixel laid over with one fixed coverage on one thread; no tiles, no fall-off, no pool.
void BM_PlainLoopSameBoxes(benchmark::State& state) {
  const raster::Rgba16Raster& src = layer_24mp();
  const std::uint64_t side = static_cast<std::uint64_t>(SIZE) + 2;
  const auto dabs = static_cast<std::uint64_t>(state.range(0)) / 36;
  std::vector<raster::Rgba16> flat(side * side * dabs);
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const std::uint64_t d = i / (side * side), j = i % (side * side);
    flat[i] = src.get(2750 + d * 36 + j % side, 1750 + j / side);
  }
  std::vector<double> wall;
  for (auto _ : state) {
    state.PauseTiming();
    auto work = flat;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& px : work)
      px = brush::paint_pixel(px, 0.35f, brush::PaintMode::Paint, {0.8f, 0.2f, 0.1f});
    wall.push_back(hooks::ms_since(t0));
    benchmark::DoNotOptimize(work.data());
  }
  bench_time::count_median(state, "wall_ms", wall);
}

BENCHMARK(BM_BrushEvent300)->Arg(36)->Arg(108)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MixerEvent300)->Arg(36)->Arg(108)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainLoopSameBoxes)->Arg(36)->Arg(108)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

}  // namespace brush_bench
