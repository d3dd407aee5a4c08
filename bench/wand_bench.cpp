// The magic wand on a 24 MP photo, as the interface thread pays for it: one dab of a 300 px brush
// flooding the wand's 1024-pixel image (the composite reduced to 1024 x 683), and the whole
// press (colour plane, threshold, first dab, the smoothed coverage and its outline for the
// preview), each beside a plain single-threaded loop that visits the same pixels once with the
// same colour distance, in the same run. The goal is a dab under 16 ms of interface-thread work.
// BM_WandDabHandOver is the later dab as the tool hands it over during a drag, to a thread of its
// own that takes the engine with it: "ui_thread_cpu_ms" counts the hand-over and the taking of
// the answer, not the wait between them; "wall_ms" runs from the hand-over to the engine's return.
// BM_WandPressHandOver is the whole press handed over the same way, the engine built there.
//
// The photo is the CR2 (/usr/share/doc/rawtran/IMG_5952.CR2) scaled to 6000 x 4000 by nearest
// pixels, then box-reduced to the wand's size as the GPU read-back would; without the file, a
// synthetic gradient of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>

#include "app/state.hpp"
#include "cr2.hpp"
#include "hand_over.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "process_time.hpp"
#include "raster/resample.hpp"
#include "select/magicwand.hpp"
#include "select/selection.hpp"
#include "tools/wand.hpp"

namespace wand_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr std::uint64_t WAND_W = 1024, WAND_H = 683;
constexpr float SCALE = float(WAND_W) / float(W);
constexpr float RADIUS = 150.0f;  // half the brush, image pixels
constexpr float AT_X = 3000.0f, AT_Y = 2000.0f;

// The reduced composite the wand reads.
const raster::RgbaRaster& reduced() {
  static const raster::RgbaRaster r = [] {
    raster::RgbaRaster full = raster::new_rgba(W, H, {0, 0, 0, 1});
    const auto* d = bench::decoded_cr2();
    const std::uint64_t sw = d ? d->raw.meta.width : 0, sh = d ? d->raw.meta.height : 0;
    job::parallel_for(full.slot_count(), [&](std::size_t slot) {
      auto t = full.tile_mut(slot);
      const std::uint64_t x0 = full.slot_x0(slot), y0 = full.slot_y0(slot);
      for (std::uint64_t y = y0; y < std::min(H, y0 + raster::TILE); ++y)
        for (std::uint64_t x = x0; x < std::min(W, x0 + raster::TILE); ++x) {
          raster::Rgba px{float(x) / W, float(y) / H, 0.5f, 1.0f};
          if (d && sw > 0 && sh > 0) {
            const auto& c = d->raw.pixels[(y * sh / H) * sw + x * sw / W];
            for (int i = 0; i < 3; ++i) px[i] = std::sqrt(std::max(c[i], 0.0f));
          }
          t[raster::RgbaRaster::index_in_tile(x, y)] = px;
        }
    });
    return raster::resized(full, WAND_W, WAND_H);
  }();
  return r;
}

const std::vector<magicwand::Rgb>& colours() {
  static const std::vector<magicwand::Rgb> c = magicwand::colour_plane(reduced());
  return c;
}

void report_flood(benchmark::State& state, const magicwand::MagicWand& m) {
  const auto mask = m.mask();
  state.counters["flooded_share"] =
      double(std::count(mask.begin(), mask.end(), 1)) / double(mask.size());
}

// One dab: the flood alone. Argument 0 is the press's first dab, its memory fresh; argument 1 a
// later dab of the same press (a small dab in a corner went first).
void BM_WandDab(benchmark::State& state) {
  const float t = magicwand::local_threshold(colours(), WAND_W, WAND_H);
  std::vector<double> wall, thread;
  std::optional<magicwand::MagicWand> last;
  for (auto _ : state) {
    state.PauseTiming();
    magicwand::MagicWand m(colours(), WAND_W, WAND_H, SCALE, t);
    if (state.range(0) == 1) m.stroke(30.0f, 30.0f, 10.0f);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_time::thread_ms();
    m.stroke(AT_X, AT_Y, RADIUS);
    thread.push_back(bench_time::thread_ms() - c0);
    wall.push_back(hooks::ms_since(t0));
    state.PauseTiming();
    last = std::move(m);
    state.ResumeTiming();
  }
  if (last) report_flood(state, *last);
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_load(state);
}

void BM_WandDabHandOver(benchmark::State& state) {
  app::App a;
  bench_time::HandOver over;
  a.hooks.spawn = over.spawner();
  const float t = magicwand::local_threshold(colours(), WAND_W, WAND_H);
  std::vector<double> wall, thread;
  for (auto _ : state) {
    state.PauseTiming();
    wand::Session& s = wand::state(a).session.emplace(
        wand::Session{magicwand::MagicWand(colours(), WAND_W, WAND_H, SCALE, t),
                      std::vector<float>(WAND_W * WAND_H), settings::SelMode::Add});
    s.engine->stroke(30.0f, 30.0f, 10.0f);
    s.waiting.push_back({AT_X, AT_Y, RADIUS});
    state.ResumeTiming();
    over.time([&] { wand::send(a, s, false, false, 0.0); },
              [&] { benchmark::DoNotOptimize(wand::take_answer(a, false)); }, wall, thread);
  }
  if (wand::state(a).session) report_flood(state, *wand::state(a).session->engine);
  wand::state(a).session.reset();
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_load(state);
}

// The press as the tool runs it, from the read-back image to the preview's outline.
void BM_WandPress(benchmark::State& state) {
  std::vector<double> wall, thread;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_time::thread_ms();
    std::vector<magicwand::Rgb> c = magicwand::colour_plane(reduced());
    const float t = magicwand::local_threshold(c, WAND_W, WAND_H);
    magicwand::MagicWand m(std::move(c), WAND_W, WAND_H, SCALE, t);
    m.stroke(AT_X, AT_Y, RADIUS);
    const auto paths = selection::outline(m.coverage(), WAND_W, WAND_H, 0.35f);
    benchmark::DoNotOptimize(paths);
    thread.push_back(bench_time::thread_ms() - c0);
    wall.push_back(hooks::ms_since(t0));
  }
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
}

// The same press as the tool hands it over, to the gesture's thread with the read-back image
// (its tiles shared): the interface thread's share is the hand-over and the taking of the answer.
void BM_WandPressHandOver(benchmark::State& state) {
  app::App a;
  bench_time::HandOver over;
  a.hooks.spawn = over.spawner();
  std::vector<double> wall, thread;
  for (auto _ : state) {
    // The last gesture's engine is let go at its commit, not at the next press.
    wand::state(a).session.reset();
    over.time(
        [&] {
          wand::Session& s = wand::state(a).session.emplace(
              wand::Session{std::nullopt, {}, settings::SelMode::Add, {AT_X, AT_Y}});
          s.picked = wand::Picked{reduced(), WAND_W, W, std::nullopt};
          s.waiting.push_back({AT_X, AT_Y, RADIUS});
          wand::send(a, s, true, false, 0.0);
        },
        [&] { benchmark::DoNotOptimize(wand::take_answer(a, false)); }, wall, thread);
  }
  wand::state(a).session.reset();
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_load(state);
}

// The peer: one pass over the same pixels, each compared with the seed's colour by the same
// distance, on one thread.
void BM_PlainLoopSamePixels(benchmark::State& state) {
  const auto& c = colours();
  const magicwand::Rgb seed = c[std::size_t(AT_Y * SCALE) * WAND_W + std::size_t(AT_X * SCALE)];
  std::vector<double> wall;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t near = 0;
    for (const magicwand::Rgb& p : c) near += magicwand::distance(seed, p) < 0.1f;
    benchmark::DoNotOptimize(near);
    wall.push_back(hooks::ms_since(t0));
  }
  bench_time::count_median(state, "wall_ms", wall);
}

BENCHMARK(BM_WandDab)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WandDabHandOver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WandPress)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WandPressHandOver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainLoopSamePixels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

}  // namespace wand_bench
