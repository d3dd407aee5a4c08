// The spot-healing brush's release on a 24 MP photo, as the interface thread pays for it: the
// search, the membrane and the write-back, the history step and the reduced copy brought in step
// (tools::spot_heal), for a 100 px click and for a 100 px brush dragged over 1,500 px. Beside
// each, in the same run, a plain single-threaded loop that reads the same rectangle once at the
// chosen offset and writes it back: what touching those pixels costs at the least.
//
// The layer is the CR2 (/usr/share/doc/rawtran/IMG_5952.CR2) scaled up to 6000 x 4000 by nearest
// pixels; without the file, a synthetic texture of the same size.
//   build/bench/editor-bench --benchmark_filter=SpotHeal
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "app/state.hpp"
#include "cr2.hpp"
#include "document/build.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "num.hpp"
#include "process_time.hpp"
#include "retouch/spot.hpp"
#include "tools/retouch.hpp"

namespace spot_heal_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr float SIZE = 100.0f;
constexpr float X0 = 2200.0f, Y0 = 1900.0f;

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
            px = {static_cast<std::uint16_t>((x * 37 + y * 11) % 20000 + 20000),
                  static_cast<std::uint16_t>(y * 16), 30000, 65535};
          }
          t[raster::Rgba16Raster::index_in_tile(x, y)] = px;
        }
    });
    return out;
  }();
  return r;
}

app::App& app_24mp() {
  static app::App a = [] {
    app::App out;
    app::OpenDocument od;
    od.doc = document::make_document(1, "bench", document::from_single_layer(layer_24mp(), "l"));
    out.add_document(std::move(od));
    out.tool = app::Tool::Heal;
    out.settings.brush = {SIZE, 0.6f, 1.0f};
    return out;
  }();
  return a;
}

// The click, or the drag over `length` pixels as pointer positions every 8 px.
std::vector<brush::Point> path_of(float length) {
  std::vector<brush::Point> p{{X0, Y0}};
  for (float t = 8.0f; t <= length; t += 8.0f) p.push_back({X0 + t, Y0 + 0.2f * t});
  return p;
}

void BM_SpotHealRelease(benchmark::State& state) {
  app::App& a = app_24mp();
  const std::vector<brush::Point> path = path_of(static_cast<float>(state.range(0)));
  std::vector<double> wall, thread;
  for (auto _ : state) {
    state.PauseTiming();
    document::Document& d = a.active->doc;
    d.content.layers[0].content = document::Pixels{layer_24mp()};
    document::refresh_reduced(d);
    d.history.entries.clear();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_time::thread_ms();
    tools::spot_heal(a, path);
    thread.push_back(bench_time::thread_ms() - c0);
    wall.push_back(hooks::ms_since(t0));
    if (d.history.entries.size() != 1) state.SkipWithError("the release healed nothing");
  }
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
}

// The engine alone on the same layer: the search, the membrane and the write-back.
void BM_SpotHealEngine(benchmark::State& state) {
  const raster::Rgba16Raster& src = layer_24mp();
  std::vector<retouch::Point> path;
  for (const brush::Point& p : path_of(static_cast<float>(state.range(0))))
    path.emplace_back(p.x, p.y);
  std::vector<double> wall, thread;
  for (auto _ : state) {
    raster::Rgba16Raster target = src;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_time::thread_ms();
    const auto r = retouch::spot_patch(target, src, path, SIZE, 0.6f, false, nullptr);
    thread.push_back(bench_time::thread_ms() - c0);
    wall.push_back(hooks::ms_since(t0));
    benchmark::DoNotOptimize(r);
  }
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
}

// The plain loop: the stroke's rectangle (points, radius and margin) read from the layer 200 px
// to the right into a flat buffer, on one thread.
void BM_SpotHealPlainLoop(benchmark::State& state) {
  const raster::Rgba16Raster& src = layer_24mp();
  const float reach = SIZE / 2 + 0.6f * SIZE / 2;
  const std::vector<brush::Point> path = path_of(static_cast<float>(state.range(0)));
  const auto x0 = static_cast<std::uint64_t>(X0 - reach);
  const auto y0 = static_cast<std::uint64_t>(Y0 - reach);
  const auto x1 = static_cast<std::uint64_t>(path.back().x + reach);
  const auto y1 = static_cast<std::uint64_t>(path.back().y + reach);
  const std::uint64_t rw = x1 - x0, rh = y1 - y0;
  std::vector<raster::Rgba16> out(rw * rh);
  std::vector<double> wall;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t y = 0; y < rh; ++y)
      for (std::uint64_t x = 0; x < rw; ++x) out[y * rw + x] = src.get(x0 + x + 200, y0 + y);
    benchmark::DoNotOptimize(out.data());
    wall.push_back(hooks::ms_since(t0));
  }
  bench_time::count_median(state, "wall_ms", wall);
}

BENCHMARK(BM_SpotHealRelease)->Arg(0)->Arg(1500)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SpotHealEngine)->Arg(0)->Arg(1500)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SpotHealPlainLoop)->Arg(0)->Arg(1500)->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

}  // namespace spot_heal_bench
