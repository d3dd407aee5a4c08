// One Quick selection drag step as the interface thread pays for it: `run_cuts` over the seeds
// of a 280-cell stretch of a 400 px brush (one box, 384 cells on its longer side before the
// margin) on the grid of a 24 MP picture, beside Boost.Graph's Boykov–Kolmogorov maximum flow
// on the same graph in the same run (built the same way and read back into the labels, so both
// rows are one whole cut; skipped when Boost.Graph's headers are missing). The goal is a cut
// under 16 ms and at most 1.5 times the peer's time. Argument 0 is the first cut of a press, its
// working memory fresh; argument 1 a later cut of the same press (the usual drag frame), whose
// working memory an earlier cut left.
//
// BM_QuickSelectCutHandOver: the same later cut as the tool hands it over during a drag, to a
// thread of its own that takes the press record with it: "ui_thread_cpu_ms" counts the hand-over
// and the taking of the answer, not the wait between them; "wall_ms" runs from the hand-over to
// the record's return.
//
// BM_QuickSelectPress: a press of the default 60 px brush, whose grid is 2048 x 1365 cells.
// Argument 0 builds the press record (colours, labels, beta) and seeds it on the calling thread,
// as the press did in its frame; argument 1 hands the picture over to the stroke's first round,
// which builds the record, cuts the first dab and traces the outline on a thread of its own.
//
// BM_QuickSelectPressRead: the press's first read of the picture at that grid from a 6000 x 4000
// composite texture on the device (the reduction and the copy back), when no earlier press kept
// it, through the tools' sampling source. Argument 0 reads it as the press did in its frame,
// waiting for the device; argument 1 hands the read to a thread of its own and asks again every
// millisecond, as frames do, until it is in.
// "ui_blocked_ms" is the time the calling thread spent inside those calls, "wall_ms" the time
// until the picture is there. Skipped without a device.
//
// BM_QuickSelectRelease: the end of a stroke on a 6000 x 4000 document as the interface thread
// pays for it, the stroke's last round on a thread of its own: the release frame hands the round
// over, and the frame that takes its answer commits the selection. "ui_thread_cpu_ms" and
// "ui_wall_ms" are those two frames' processor and wall time, "ui_loops" the parallel loops they
// started, "wall_ms" runs from the hand-over to the commit. Argument 0 is a first stroke (no
// selection before it), argument 1 a stroke that adds to an earlier selection, whose result is a
// list of two parts. BM_WholeImagePlainPass beside it is one plain loop writing a 6000 x 4000
// 16-bit plane: the least any whole-image step would cost such a frame.
//
// The picture is the CR2 (/usr/share/doc/rawtran/IMG_5952.CR2) scaled up to 6000 x 4000 by
// nearest pixels, as the other tools' benchmarks use it, then averaged down to the grid (1440 x
// 960 for a 400 px brush); without the file, a synthetic picture of two regions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/bgop.hpp"
#include "app/state.hpp"
#include "cr2.hpp"
#include "document/mod.hpp"
#include "gpu/composite.hpp"
#include "gpu/mod.hpp"
#include "gpu/view.hpp"
#include "hand_over.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "num.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"
#include "raster/sample.hpp"
#include "select/graphcut.hpp"
#include "select/quickselect.hpp"
#include "tools/quicksel.hpp"
#include "tools/readback.hpp"
#include "tools/selend.hpp"

#ifdef EDITOR_BOOST_GRAPH
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#endif

namespace quickselect_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr float BRUSH = 400.0f;
constexpr float STRETCH = 280.0f;  // cells of the seeded stretch: with the brush, under 384

// The grid's picture: each cell the mean of the 24 MP pixels under it (every 4th one of them).
raster::RgbaRaster make_grid_picture(std::uint64_t gw, std::uint64_t gh) {
  const auto* d = bench::decoded_cr2();
  const std::uint64_t sw = d ? d->raw.meta.width : 0, sh = d ? d->raw.meta.height : 0;
  return raster::build_tiles<raster::Rgba>(
      gw, gh, raster::Rgba{}, [&](std::uint64_t gx, std::uint64_t gy) {
        const std::uint64_t x0 = gx * W / gw, x1 = (gx + 1) * W / gw;
        const std::uint64_t y0 = gy * H / gh, y1 = (gy + 1) * H / gh;
        raster::Rgba sum{};
        float n = 0.0f;
        for (std::uint64_t y = y0; y < y1; y += 2)
          for (std::uint64_t x = x0; x < x1; x += 2) {
            if (d && sw > 0 && sh > 0) {
              const auto& c = d->raw.pixels[(y * sh / H) * sw + x * sw / W];
              for (int i = 0; i < 3; ++i) sum[i] += std::sqrt(std::max(c[i], 0.0f));
            } else {
              const bool inner =
                  (x - 3000.0f) * (x - 3000.0f) + (y - 2000.0f) * (y - 2000.0f) < 1200.0f * 1200.0f;
              sum[0] += inner ? 0.7f : 0.2f;
              sum[1] += inner ? 0.4f : 0.3f;
              sum[2] += 0.1f + 0.00002f * static_cast<float>(x);
            }
            n += 1.0f;
          }
        return raster::Rgba{sum[0] / n, sum[1] / n, sum[2] / n, 1.0f};
      });
}

const raster::RgbaRaster& grid_picture(std::uint64_t gw, std::uint64_t gh) {
  static const raster::RgbaRaster r = make_grid_picture(gw, gh);
  return r;
}

// The press record of the tool at the middle of the picture, before any seed.
const quickselect::QuickSelect& pressed() {
  static const quickselect::QuickSelect q = [] {
    const float radius = BRUSH * 0.5f;
    const float s = quickselect::grid_scale(radius, W, H);
    quickselect::QuickSelect r;
    r.width = static_cast<std::uint64_t>(std::round(W * s));
    r.height = static_cast<std::uint64_t>(std::round(H * s));
    r.scale = s;
    const raster::RgbaRaster& pic = grid_picture(r.width, r.height);
    std::vector<quickselect::Colour> cells(r.width * r.height);
    raster::to_premultiplied_rgb(pic, cells);
    r.colours = quickselect::colour_plane(cells, r.width, r.height);
    r.labels.assign(cells.size(), 0);
    r.initial = r.labels;
    r.seeded.assign(cells.size(), 0);
    r.beta = quickselect::beta(r.colours, r.width, r.height);
    r.radius = std::max(radius * s, 1.0f);
    return r;
  }();
  return q;
}

// The record with one drag frame's seeds painted: dabs every 1/8 of the brush along the stretch.
quickselect::QuickSelect seeded() {
  quickselect::QuickSelect q = pressed();
  const float y = static_cast<float>(H) * 0.5f;
  const float from = static_cast<float>(W) * 0.5f - STRETCH / q.scale * 0.5f;
  for (float x = from; x <= from + STRETCH / q.scale; x += BRUSH * 0.125f) q.paint_seeds(x, y);
  return q;
}

void report(benchmark::State& state, std::vector<double>& wall, std::vector<double>& thread) {
  const quickselect::QuickSelect q = seeded();
  const auto boxes = quickselect::cut_boxes(q.pending, q.width, q.height, q.radius);
  state.counters["boxes"] = static_cast<double>(boxes.size());
  if (!boxes.empty())
    state.counters["box_cells"] =
        static_cast<double>((boxes[0].x1 - boxes[0].x0) * (boxes[0].y1 - boxes[0].y0));
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_load(state);
}

// One timed `run_cuts`: its wall time and the calling thread's processor time.
void time_cuts(quickselect::QuickSelect& q, std::vector<double>& wall,
               std::vector<double>& thread) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = bench_time::thread_ms();
  benchmark::DoNotOptimize(q.run_cuts());
  thread.push_back(bench_time::thread_ms() - c0);
  wall.push_back(hooks::ms_since(t0));
}

void BM_QuickSelectRunCuts(benchmark::State& state) {
  std::vector<double> wall, thread;
  std::uint64_t selected = 0;
  graphcut::Workspace kept;
  if (state.range(0) == 1) {
    quickselect::QuickSelect q = seeded();
    q.run_cuts();
    kept = std::move(q.workspace);
  }
  for (auto _ : state) {
    state.PauseTiming();
    quickselect::QuickSelect q = seeded();
    if (state.range(0) == 1) q.workspace = std::move(kept);
    state.ResumeTiming();
    time_cuts(q, wall, thread);
    state.PauseTiming();
    selected = static_cast<std::uint64_t>(std::count(q.labels.begin(), q.labels.end(), 1));
    if (state.range(0) == 1) kept = std::move(q.workspace);
    state.ResumeTiming();
  }
  state.counters["cells_selected"] = static_cast<double>(selected);
  report(state, wall, thread);
}

// Each repetition times the cut of a step in a copy of `base`, its flow with it, once `paint` has
// painted the step's seeds; the workspace's memory goes back and forth, reused as in a drag.
template <class Paint>
void time_steps(benchmark::State& state, quickselect::QuickSelect& base, Paint&& paint,
                std::vector<double>& wall, std::vector<double>& thread) {
  for (auto _ : state) {
    state.PauseTiming();
    quickselect::QuickSelect q = base;
    q.workspace = std::move(base.workspace);
    paint(q);
    state.ResumeTiming();
    time_cuts(q, wall, thread);
    state.PauseTiming();
    base.workspace = std::move(q.workspace);
    state.ResumeTiming();
  }
}

// One dab of a drag at the pace the tool places them (every eighth of the brush), after the
// stretch before it was cut: the step a drag at an ordinary speed asks for in a frame. Each
// repetition's record is a copy of the one the stretch was cut in, the stretch's flow with it.
void BM_QuickSelectDabStep(benchmark::State& state) {
  std::vector<double> wall, thread;
  quickselect::QuickSelect cut = seeded();
  cut.run_cuts();
  const float y = static_cast<float>(H) * 0.5f;
  const float next = static_cast<float>(W) * 0.5f + STRETCH / cut.scale * 0.5f + BRUSH * 0.125f;
  std::uint64_t box_cells = 0;
  {
    quickselect::QuickSelect q = cut;
    q.paint_seeds(next, y);
    const auto boxes = quickselect::cut_boxes(q.pending, q.width, q.height, q.radius);
    if (!boxes.empty()) box_cells = (boxes[0].x1 - boxes[0].x0) * (boxes[0].y1 - boxes[0].y0);
  }
  time_steps(
      state, cut, [&](quickselect::QuickSelect& q) { q.paint_seeds(next, y); }, wall, thread);
  state.counters["box_cells"] = static_cast<double>(box_cells);
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_load(state);
}
BENCHMARK(BM_QuickSelectDabStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The stretch's cut as the tool makes it in a drag: the press's own dab cut first, on its own,
// then the stretch's dabs in one cut, which starts from the press dab's flow.
void BM_QuickSelectStretchAfterPress(benchmark::State& state) {
  std::vector<double> wall, thread;
  quickselect::QuickSelect pressed_dab = pressed();
  const float y = static_cast<float>(H) * 0.5f;
  const float from = static_cast<float>(W) * 0.5f - STRETCH / pressed_dab.scale * 0.5f;
  pressed_dab.paint_seeds(from, y);
  pressed_dab.run_cuts();
  time_steps(
      state, pressed_dab,
      [&](quickselect::QuickSelect& q) {
        for (float x = from + BRUSH * 0.125f; x <= from + STRETCH / q.scale; x += BRUSH * 0.125f)
          q.paint_seeds(x, y);
      },
      wall, thread);
  report(state, wall, thread);
}
BENCHMARK(BM_QuickSelectStretchAfterPress)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_QuickSelectCutHandOver(benchmark::State& state) {
  app::App a;
  bench_time::HandOver over;
  a.hooks.spawn = over.spawner();
  std::vector<double> wall, thread;
  graphcut::Workspace kept;
  {
    quickselect::QuickSelect q = seeded();
    q.run_cuts();
    kept = std::move(q.workspace);
  }
  for (auto _ : state) {
    state.PauseTiming();
    quicksel::Stroke& s = quicksel::state(a).stroke.emplace();
    s.segmenter = seeded();
    s.segmenter.workspace = std::move(kept);
    state.ResumeTiming();
    over.time([&] { quicksel::send(a, s, false, false, 0.0); },
              [&] { benchmark::DoNotOptimize(quicksel::take_answer(a, false)); }, wall, thread);
    state.PauseTiming();
    kept = std::move(quicksel::state(a).stroke->segmenter.workspace);
    state.ResumeTiming();
  }
  quicksel::state(a).stroke.reset();
  report(state, wall, thread);
}
BENCHMARK(BM_QuickSelectCutHandOver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// A 6000 x 4000 document of one flat layer, its tiles one shared uniform tile.
app::App release_document() {
  document::DocumentContent c;
  c.width = W;
  c.height = H;
  document::Layer l;
  l.id = 1;
  l.name = "Layer";
  l.content = document::Pixels{raster::new_rgba16(W, H, {30000, 40000, 50000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::App a;
  app::OpenDocument od;
  od.doc = document::make_document(1, "bench", std::move(c));
  a.add_document(std::move(od));
  return a;
}

void BM_QuickSelectRelease(benchmark::State& state) {
  app::App a = release_document();
  bench_time::HandOver over;
  a.hooks.spawn = over.spawner();
  document::Document& d = a.active->doc;
  // Argument 1 adds to the selection an earlier stroke made: a stretch across the top.
  std::optional<selection::SelectionPart> before;
  if (state.range(0) == 1) {
    selection::Path p{{1000, 400}, {5000, 400}, {5000, 900}, {1000, 900}};
    before = selection::SelectionPart{selection::polygon(std::move(p)), false};
  }
  quickselect::QuickSelect cut = seeded();
  cut.run_cuts();
  std::vector<double> wall, thread, loops, ui_wall;
  for (auto _ : state) {
    state.PauseTiming();
    document::set_selection(d, before);
    d.history.entries.clear();
    quicksel::Stroke& s = quicksel::state(a).stroke.emplace();
    s.segmenter = cut;
    s.document = d.id;
    s.released = true;
    s.began = selend::start_of(d);
    a.stroke_in_progress = true;
    state.ResumeTiming();
    std::uint64_t started = 0;
    double in_frames = 0.0;
    // The interface thread's part: the release frame's hand-over, and the frame that takes the
    // answer and commits.
    const auto frame = [&](auto&& work) {
      const std::uint64_t l0 = job::loops_started_here();
      const auto t0 = std::chrono::steady_clock::now();
      work();
      in_frames += hooks::ms_since(t0);
      started += job::loops_started_here() - l0;
    };
    over.time([&] { frame([&] { quicksel::send(a, s, false, true, 0.0); }); },
              [&] {
                frame([&] {
                  quicksel::take_answer(a, false);
                  quicksel::commit(a);
                });
              },
              wall, thread);
    loops.push_back(static_cast<double>(started));
    ui_wall.push_back(in_frames);
    if (!d.selection || d.history.entries.size() != 1) {
      state.SkipWithError("the stroke did not commit");
      return;
    }
  }
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_median(state, "ui_wall_ms", ui_wall);
  bench_time::count_median(state, "ui_loops", loops);
  bench_time::count_load(state);
}
BENCHMARK(BM_QuickSelectRelease)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_WholeImagePlainPass(benchmark::State& state) {
  std::vector<std::uint16_t> plane(W * H);
  std::vector<double> thread;
  for (auto _ : state) {
    const double c0 = bench_time::thread_ms();
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x)
        plane[y * W + x] = static_cast<std::uint16_t>((x < W / 2 && y < H / 2) ? 65535 : 0);
    benchmark::DoNotOptimize(plane.data());
    thread.push_back(bench_time::thread_ms() - c0);
  }
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_load(state);
}
BENCHMARK(BM_WholeImagePlainPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The press of the default 60 px brush, whose grid is the longest allowed: 2048 x 1365 cells.
constexpr float PRESS_BRUSH = 60.0f;

void BM_QuickSelectPress(benchmark::State& state) {
  app::App a;
  bench_time::HandOver over;
  a.hooks.spawn = over.spawner();
  const auto [gw, gh] = quicksel::requested_size(W, H, PRESS_BRUSH * 0.5f);
  static const raster::RgbaRaster picture = make_grid_picture(gw, gh);
  const tools::Point at{static_cast<float>(W) * 0.5f, static_cast<float>(H) * 0.5f};
  std::vector<double> wall, thread;
  for (auto _ : state) {
    // The last stroke's record is let go at its commit, not at the next press.
    quicksel::state(a).stroke.reset();
    if (state.range(0) == 0) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = bench_time::thread_ms();
      quickselect::QuickSelect q =
          quicksel::segmenter(picture, gw, W, PRESS_BRUSH, std::nullopt, false);
      q.paint_seeds(at[0], at[1]);
      benchmark::DoNotOptimize(q.pending.data());
      thread.push_back(bench_time::thread_ms() - c0);
      wall.push_back(hooks::ms_since(t0));
      continue;
    }
    over.time(
        [&] {
          quicksel::Stroke& s = quicksel::state(a).stroke.emplace();
          s.press = quicksel::Press{picture, gw, W, PRESS_BRUSH, std::nullopt, false, at};
          quicksel::send(a, s, true, false, 0.0);
        },
        [&] { benchmark::DoNotOptimize(quicksel::take_answer(a, false)); }, wall, thread);
  }
  quicksel::state(a).stroke.reset();
  state.counters["grid_cells"] = static_cast<double>(gw * gh);
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_load(state);
}
BENCHMARK(BM_QuickSelectPress)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The composite of the whole 24 MP picture on the device as the view holds it, made once and
// never destroyed: its texture must not outlive the driver at exit.
const gpu::composite::ViewImage* composite_view() {
  static const gpu::composite::ViewImage* made = []() -> const gpu::composite::ViewImage* {
    const auto ctx = gpu::context();
    if (!ctx) return nullptr;
    const raster::RgbaRaster r = raster::build_tiles<raster::Rgba>(
        W, H, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
          return raster::Rgba{static_cast<float>(x % 251) / 251.0f,
                              static_cast<float>(y % 241) / 241.0f, 0.3f, 1.0f};
        });
    auto* v = new gpu::composite::ViewImage;
    v->image = std::make_shared<gpu::Texture>(
        gpu::new_texture(*(*ctx)->device, W, H, gpu::Format::Rgba32Float));
    v->device = *ctx;
    v->width = W;
    v->height = H;
    std::vector<std::size_t> tiles(r.slot_count());
    for (std::size_t i = 0; i < tiles.size(); ++i) tiles[i] = i;
    gpu::composite::upload_tiles(**ctx, *v->image, r, tiles);
    (*ctx)->wait_idle();
    return v;
  }();
  return made;
}

void BM_QuickSelectPressRead(benchmark::State& state) {
  const gpu::composite::ViewImage* view = composite_view();
  if (!view) {
    state.SkipWithError("no GPU device");
    return;
  }
  const auto [gw, gh] = quicksel::requested_size(W, H, PRESS_BRUSH * 0.5f);
  bench_time::HandOver over;
  const bgop::Spawner spawn = over.spawner();
  const bool handed = state.range(0) == 1;
  std::vector<double> wall, blocked, thread;
  for (auto _ : state) {
    tools::SamplingCaches caches;
    const auto t0 = std::chrono::steady_clock::now();
    double in_calls = 0.0, cpu = 0.0;
    tools::ReadbackAnswer got;
    // Asked as a frame asks: the time inside the call is the frame's.
    do {
      if (got.state == tools::ReadbackState::Pending)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto c0 = std::chrono::steady_clock::now();
      const double p0 = bench_time::thread_ms();
      got = tools::sampling_answer(caches, {view, nullptr, false}, document::MODE_RGB, 0, gw, gh,
                                   !handed, spawn);
      cpu += bench_time::thread_ms() - p0;
      in_calls += hooks::ms_since(c0);
    } while (got.state == tools::ReadbackState::Pending);
    wall.push_back(hooks::ms_since(t0));
    blocked.push_back(in_calls);
    thread.push_back(cpu);
    if (!got.image) {
      state.SkipWithError("the read failed");
      return;
    }
  }
  state.counters["grid_cells"] = static_cast<double>(gw * gh);
  bench_time::count_median(state, "wall_ms", wall);
  bench_time::count_median(state, "ui_blocked_ms", blocked);
  bench_time::count_median(state, "ui_thread_cpu_ms", thread);
  bench_time::count_load(state);
}
BENCHMARK(BM_QuickSelectPressRead)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

#ifdef EDITOR_BOOST_GRAPH
using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using BoostGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_index_t, long,
                    boost::property<boost::vertex_color_t, boost::default_color_type,
                                    boost::property<boost::vertex_distance_t, long,
                                                    boost::property<boost::vertex_predecessor_t,
                                                                    Traits::edge_descriptor>>>>,
    boost::property<
        boost::edge_capacity_t, float,
        boost::property<boost::edge_residual_capacity_t, float,
                        boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;

// The same cut with Boost's solver: the box's graph as the cut builds it, copied into Boost's
// adjacency list, its maximum flow, and the source side read back into the labels.
void boost_cut(quickselect::QuickSelect& q) {
  const float limit = quickselect::distance_limit(q.radius);
  const auto boxes = quickselect::cut_boxes(q.pending, q.width, q.height, q.radius);
  q.pending.clear();
  for (const graphcut::Box& b : boxes) {
    const graphcut::Graph g = graphcut::build(q.grid(), b, limit);
    const std::size_t n = g.nodes(), s = n, t = n + 1;
    BoostGraph bg(n + 2);
    auto cap = boost::get(boost::edge_capacity, bg);
    auto rev = boost::get(boost::edge_reverse, bg);
    const auto pair = [&](std::size_t u, std::size_t v, float uv, float vu) {
      const auto e = boost::add_edge(u, v, bg).first;
      const auto r = boost::add_edge(v, u, bg).first;
      cap[e] = uv;
      cap[r] = vu;
      rev[e] = r;
      rev[r] = e;
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (g.terminal[i] > 0.0f) pair(s, i, g.terminal[i], 0.0f);
      if (g.terminal[i] < 0.0f) pair(i, t, -g.terminal[i], 0.0f);
      const auto x = static_cast<std::int64_t>(i % g.width),
                 y = static_cast<std::int64_t>(i / g.width);
      for (int k = 4; k < 8; ++k) {
        const std::int64_t nx = x + graphcut::DX[k], ny = y + graphcut::DY[k];
        if (nx < 0 || nx >= std::int64_t{g.width} || ny >= std::int64_t{g.height}) continue;
        const auto qn = static_cast<std::size_t>(ny) * g.width + static_cast<std::size_t>(nx);
        pair(i, qn, g.capacity[i * 8 + k], g.capacity[qn * 8 + (7 - k)]);
      }
    }
    boost::boykov_kolmogorov_max_flow(bg, s, t);
    const auto colour = boost::get(boost::vertex_color, bg);
    const auto source_colour = boost::get(colour, s);
    for (std::size_t i = 0; i < n; ++i)
      if (boost::get(colour, i) == source_colour)
        q.labels[(b.y0 + i / g.width) * q.width + b.x0 + i % g.width] = q.label;
  }
}

void BM_QuickSelectBoostCut(benchmark::State& state) {
  std::vector<double> wall, thread;
  std::uint64_t selected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quickselect::QuickSelect q = seeded();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_time::thread_ms();
    boost_cut(q);
    thread.push_back(bench_time::thread_ms() - c0);
    wall.push_back(hooks::ms_since(t0));
    state.PauseTiming();
    selected = static_cast<std::uint64_t>(std::count(q.labels.begin(), q.labels.end(), 1));
    state.ResumeTiming();
  }
  state.counters["cells_selected"] = static_cast<double>(selected);
  report(state, wall, thread);
}
BENCHMARK(BM_QuickSelectBoostCut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
#endif

BENCHMARK(BM_QuickSelectRunCuts)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

}  // namespace quickselect_bench
