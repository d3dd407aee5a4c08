// The free transform's commit render of a 6000 x 4000 opaque 16-bit layer turned by 10° and
// scaled by 0.8 about its centre, with 8 worker threads, beside ImageMagick's convert doing the
// same (-distort SRT "0.8 10", bilinear reads with the point filter, its cheapest setting) on the
// same picture in the same run; the peer's read alone is timed too (BM_FreeTransformPeerRead),
// so that its distort's share is the difference. Each reports "cpu_ms", the processor time of all
// threads per iteration (the peer's as a child process). The goal is commit / convert <= 1.
//
// BM_FreeTransformPreviewStep: one handle-drag step of a session on a 24 MP photo, the preview
// rebuilt on the document's reduced copy on the calling thread: "ui_ms" is that thread's
// processor time per step, "wall_ms" the step's duration with the pool's help.
// BM_FreeTransformPreviewHandOver: the same step as a drag makes it, the render handed to a
// thread of its own: "ui_ms" counts the hand-over and the frame's install of the answer, not the
// wait between them; "wall_ms" runs from the hand-over to the installed picture.
// BM_FreeTransformPreviewScreenStep: the same hand-over while the handle is held, when the
// render draws only the view's part of the reduced copy at the screen's size: the photo fitted
// in a 1600 x 1000 canvas (argument 0: all of it, a sample for each 2 x 2 reduced pixels) or
// seen at 100 % (1: a 1600 x 1000 part, one sample per reduced pixel).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "convert_peer.hpp"
#include "job.hpp"
#include "peer_files.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"
#include "tools/transform.hpp"
#include "transform/free.hpp"

namespace free_transform_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr unsigned THREADS = 8;
constexpr float ANGLE = 10.0f * std::numbers::pi_v<float> / 180.0f;
constexpr float SCALE = 0.8f;

raster::Rgba16 pixel(std::uint64_t x, std::uint64_t y) {
  const auto u = static_cast<std::uint16_t>((x % 997) * 65),
             v = static_cast<std::uint16_t>((y % 541) * 121);
  const auto n = static_cast<std::uint16_t>(((x * 7919 + y * 104729) % 1021) * 64);
  return raster::Rgba16{u, v, n, 65535};
}

const raster::Rgba16Raster& photo() {
  static const raster::Rgba16Raster r =
      raster::build_tiles<raster::Rgba16>(W, H, raster::Rgba16{}, pixel);
  return r;
}

transform::FreeTransform turned() {
  transform::FreeTransform t;
  t.pivot_x = static_cast<float>(W) / 2.0f;
  t.pivot_y = static_cast<float>(H) / 2.0f;
  t.scale_x = t.scale_y = SCALE;
  t.angle = ANGLE;
  return t;
}

void BM_FreeTransformCommit(benchmark::State& s) {
  const raster::Rgba16Raster& src = photo();
  const raster::Rgba16Raster base = raster::new_rgba16(W, H, {0, 0, 0, 0});
  const transform::FreeTransform t = turned();
  const double start = bench_time::process_seconds();
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      return transform::apply_free_transform(src, {0, 0, W, H}, base, t).width();
    });
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(s, start);
}
BENCHMARK(BM_FreeTransformCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

const fs::path& pam() {
  static const fs::path p = [] {
    const fs::path out = bench_files::make_scratch("free-transform-bench") / "photo.pam";
    std::ofstream f(out, std::ios::binary);
    f << "P7\nWIDTH " << W << "\nHEIGHT " << H
      << "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::string row(W * 8, '\0');
    for (std::uint64_t y = 0; y < H; ++y) {
      for (std::uint64_t x = 0; x < W; ++x) {
        const raster::Rgba16 v = pixel(x, y);
        for (std::size_t k = 0; k < 4; ++k) {
          row[x * 8 + k * 2] = static_cast<char>(v[k] >> 8);
          row[x * 8 + k * 2 + 1] = static_cast<char>(v[k] & 0xFF);
        }
      }
      f.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return out;
  }();
  return p;
}

void run_peer(benchmark::State& s, const std::string& args) {
  convert_peer::run(s, pam(), args);
}

void BM_FreeTransformPeerDistort(benchmark::State& s) {
  run_peer(s,
           "-interpolate bilinear -filter point -virtual-pixel transparent -distort SRT '0.8 10'");
}
BENCHMARK(BM_FreeTransformPeerDistort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FreeTransformPeerRead(benchmark::State& s) {
  run_peer(s, "");
}
BENCHMARK(BM_FreeTransformPeerRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// An App with the 24 MP photo open and a session begun on it, turned by ANGLE.
std::optional<app::App> session_app() {
  std::optional<app::App> a(std::in_place);
  document::DocumentContent c;
  c.width = W;
  c.height = H;
  document::Layer l;
  l.id = 1;
  l.name = "photo";
  l.content = document::Pixels{photo()};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "photo", std::move(c));
  a->add_document(std::move(od));
  if (!tools::begin_transform(*a, false)) return std::nullopt;
  a->active->transform->params.angle = ANGLE;
  return a;
}

// A corner dragged a little further each step: the scale changes, the turn stays.
void drag_step(app::TransformParams& p, int step) {
  p.scale_x = p.scale_y = 0.8f + 0.001f * static_cast<float>(step % 100);
}

void BM_FreeTransformPreviewStep(benchmark::State& s) {
  std::optional<app::App> a = session_app();
  if (!a) {
    s.SkipWithError("the session did not begin");
    return;
  }
  std::vector<double> ui, wall;
  int k = 0;
  for (auto _ : s) {
    drag_step(a->active->transform->params, ++k);
    const double t0 = bench_time::thread_ms();
    const auto w0 = std::chrono::steady_clock::now();
    tools::refresh_transform_preview(*a->active);
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
    ui.push_back(bench_time::thread_ms() - t0);
  }
  bench_time::count_median(s, "ui_ms", ui);
  bench_time::count_median(s, "wall_ms", wall);
}
BENCHMARK(BM_FreeTransformPreviewStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Drag steps of `a`'s session through the hand-over to the preview threads, timed from the
// hand-over to the installed picture.
void time_hand_over(benchmark::State& s, app::App& a) {
  std::vector<std::thread> workers;
  a.hooks.spawn = [&workers](std::string, std::function<void()> body) {
    workers.emplace_back(std::move(body));
    return true;
  };
  const auto join_all = [&] {
    for (std::thread& t : workers) t.join();
    workers.clear();
  };
  std::vector<double> ui, wall;
  int k = 0;
  app::Ui frame;
  for (auto _ : s) {
    drag_step(a.active->transform->params, ++k);
    const auto w0 = std::chrono::steady_clock::now();
    double t0 = bench_time::thread_ms();
    tools::request_transform_preview(a);
    double spent = bench_time::thread_ms() - t0;
    join_all();
    t0 = bench_time::thread_ms();
    tools::step_transform_preview(a, frame);
    spent += bench_time::thread_ms() - t0;
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
    ui.push_back(spent);
    // While the handle is held, a step slow enough to count as a pause starts the whole copy's
    // render: not this step's.
    s.PauseTiming();
    join_all();
    s.ResumeTiming();
  }
  join_all();
  bench_time::count_median(s, "ui_ms", ui);
  bench_time::count_median(s, "wall_ms", wall);
}

void BM_FreeTransformPreviewHandOver(benchmark::State& s) {
  std::optional<app::App> a = session_app();
  if (!a) {
    s.SkipWithError("the session did not begin");
    return;
  }
  time_hand_over(s, *a);
}
BENCHMARK(BM_FreeTransformPreviewHandOver)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

void BM_FreeTransformPreviewScreenStep(benchmark::State& s) {
  std::optional<app::App> a = session_app();
  if (!a) {
    s.SkipWithError("the session did not begin");
    return;
  }
  document::ViewRecord& view = a->active->doc.view;
  view.visible = true;
  if (s.range(0) == 0) {
    view.visible_rect = {0, 0, W, H};
    view.zoom = 0.25f;
  } else {
    view.visible_rect = {W / 2 - 800, H / 2 - 500, W / 2 + 800, H / 2 + 500};
    view.zoom = 1.0f;
  }
  a->active->transform->drag.kind = app::TransformDrag::HANDLE;
  time_hand_over(s, *a);
}
BENCHMARK(BM_FreeTransformPreviewScreenStep)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

}  // namespace free_transform_bench
