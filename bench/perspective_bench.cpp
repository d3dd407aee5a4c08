// How long perspective correction takes on a synthetic 6000 x 4000 building, 8 workers.
// - BM_PerspectiveDetectAndFit: finding the lines and fitting the automatic correction.
// - BM_PerspectivePreview: the 8-bit on-screen warp of a 2560 px copy, inline;
//   BM_PerspectivePreviewRegion only the region of it a view shows, as while a slider is held.
// - BM_PerspectivePreviewOffTheUiThread: the same through PerspectiveSession, where ui_ms is
//   the share the interface thread still pays.
// - BM_PerspectiveWarpRgba16, BM_ConvertPerspective(Read): the full-size 16-bit warp, beside
//   ImageMagick doing the same job; the Read case times ImageMagick's file read alone, to be
//   taken off. "cpu_ms" counts every thread, ImageMagick's process included.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/state.hpp"
#include "convert_peer.hpp"
#include "dialogs/perspui.hpp"
#include "job.hpp"
#include "peer_files.hpp"
#include "perspective/detect.hpp"
#include "perspective/warp.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"

namespace perspective_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000, PW = 2560, PH = 1707;
constexpr unsigned THREADS = 8;

// A building photographed from the street: its columns lean together towards the top. The
// noise gives the warps some texture to carry.
float facade(double x, double y, double w, double h) {
  const double u = (x - w / 2) / (1.0 - 0.25 * (1.0 - y / h)) + w / 2;
  const bool column = std::fmod(u, w / 12) < w / 60;
  const bool floor = std::fmod(y, h / 9) < h / 90;
  const double n = std::fmod(x * 7919 + y * 104729, 101) / 2000.0;
  return static_cast<float>((column || floor ? 0.15 : 0.75) + n);
}

raster::Rgba16 pixel(std::uint64_t x, std::uint64_t y) {
  const auto v = static_cast<std::uint16_t>(facade(double(x), double(y), W, H) * 65535.0f);
  return {v, static_cast<std::uint16_t>(v * 0.9), static_cast<std::uint16_t>(v * 0.8), 65535};
}

perspective::Settings correction() {
  perspective::Settings s;
  s.vertical = 30;
  return s;
}

const fs::path& scratch() {
  static const fs::path dir = bench_files::make_scratch("perspective-bench");
  return dir;
}

const fs::path& pam() {
  static const fs::path p = [] {
    const fs::path out = scratch() / "photo.pam";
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

void BM_PerspectiveDetectAndFit(benchmark::State& s) {
  static const raster::RgbaRaster photo =
      raster::build_tiles(W, H, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        const float v = facade(double(x), double(y), W, H);
        return raster::Rgba{v, v, v, 1.0f};
      });
  const double start = bench_time::process_seconds();
  std::size_t lines = 0;
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      const auto found = perspective::detect_lines(photo);
      lines = found.size();
      return perspective::auto_angles(perspective::Mode::Auto, found);
    });
    benchmark::DoNotOptimize(done.value);
  }
  s.counters["lines"] = static_cast<double>(lines);
  bench_time::count_process_ms(s, start);
}
BENCHMARK(BM_PerspectiveDetectAndFit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

const std::vector<std::uint8_t>& preview_source() {
  static const std::vector<std::uint8_t> src = [] {
    std::vector<std::uint8_t> out(PW * PH * 4);
    for (std::uint64_t y = 0; y < PH; ++y)
      for (std::uint64_t x = 0; x < PW; ++x) {
        const auto v = static_cast<std::uint8_t>(facade(double(x), double(y), PW, PH) * 255.0f);
        std::uint8_t* p = &out[(y * PW + x) * 4];
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
    return out;
  }();
  return src;
}

// The preview warp, whole or (`region`) only what a view shows of it.
void time_preview(benchmark::State& s, const std::optional<perspective::WarpRegion>& region) {
  const std::vector<std::uint8_t>& src = preview_source();
  std::vector<std::uint8_t> out(src.size());
  const auto m = perspective::inverse(perspective::pixel_homography(correction(), PW, PH)).value();
  const double start = bench_time::process_seconds();
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      if (region)
        perspective::warp_rgba8_region(src, PW, PH, out, *region, m);
      else
        perspective::warp_rgba8(src, PW, PH, out, m);
      return out[0];
    });
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(s, start);
}

void BM_PerspectivePreview(benchmark::State& s) {
  time_preview(s, std::nullopt);
}
BENCHMARK(BM_PerspectivePreview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// While a slider is held: the region of the preview a 1600 x 1000 canvas shows, the photo fitted
// (argument 0: zoom 0.25, a read every 1.71 preview pixels) or at 100 % (1: a 683 x 427 region).
void BM_PerspectivePreviewRegion(benchmark::State& s) {
  perspui::View view{{0, 0}, 0.25f};
  if (s.range(0) == 1) view = {{-(W / 2.0f - 800), -(H / 2.0f - 500)}, 1.0f};
  const auto region = perspui::view_region(PW, PH, W, H, view, {0, 0, 1600, 1000});
  if (!region) {
    s.SkipWithError("the view shows none of it");
    return;
  }
  time_preview(s, region);
  s.counters["reads"] = static_cast<double>(region->width * region->height);
}
BENCHMARK(BM_PerspectivePreviewRegion)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The session warps on a worker while this thread polls, like the frame loop. ui_ms is this
// thread's CPU per slider change, frame_max_ms its worst poll (a visible hitch), open_ms the
// first poll. One iteration: change to finished picture. Uploads are in canvas_upload_bench.cpp.
void BM_PerspectivePreviewOffTheUiThread(benchmark::State& s) {
  std::vector<std::uint8_t> src(PW * PH * 4);
  for (std::uint64_t y = 0; y < PH; ++y)
    for (std::uint64_t x = 0; x < PW; ++x) {
      const auto v = static_cast<std::uint8_t>(facade(double(x), double(y), PW, PH) * 255.0f);
      std::uint8_t* p = &src[(y * PW + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  app::PerspectiveSession session;
  session.source_width = PW;
  session.source_height = PH;
  session.display = std::make_shared<const std::vector<std::uint8_t>>(std::move(src));
  perspui::Cache cache;
  std::vector<std::thread> threads;
  const perspui::Spawn spawn = [&threads](std::string, std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  };
  // The first poll also sets the session up.
  const double open_start = bench_time::thread_ms();
  (void)perspui::preview_step(session, 1, cache, spawn);
  s.counters["open_ms"] = bench_time::thread_ms() - open_start;
  double ui_ms = 0.0, frame_max_ms = 0.0;
  bool flip = false;
  for (auto _ : s) {
    session.settings = correction();
    if (flip) session.settings.vertical = -session.settings.vertical;
    flip = !flip;
    for (;;) {
      const double t0 = bench_time::thread_ms();
      const auto up = perspui::preview_step(session, 1, cache, spawn);
      const double spent = bench_time::thread_ms() - t0;
      ui_ms += spent;
      frame_max_ms = std::max(frame_max_ms, spent);
      if (up && cache.key && *cache.key == session.settings) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the frames in between
    }
  }
  for (std::thread& t : threads) t.join();
  s.counters["ui_ms"] = ui_ms / double(std::max<benchmark::IterationCount>(s.iterations(), 1));
  s.counters["frame_max_ms"] = frame_max_ms;
  bench_time::count_load(s);
}
BENCHMARK(BM_PerspectivePreviewOffTheUiThread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

void BM_PerspectiveWarpRgba16(benchmark::State& s) {
  static const raster::Rgba16Raster layer =
      raster::build_tiles<raster::Rgba16>(W, H, raster::Rgba16{}, pixel);
  const auto m = perspective::inverse(perspective::pixel_homography(correction(), W, H)).value();
  const double start = bench_time::process_seconds();
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] { return perspective::warp_rgba16(layer, m); });
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(s, start);
}
BENCHMARK(BM_PerspectiveWarpRgba16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void run_peer(benchmark::State& s, const std::string& args) {
  convert_peer::run(s, pam(), args);
}

// The photo's corners before and after, for the peer's command line.
std::string corner_pairs() {
  const auto fwd = perspective::pixel_homography(correction(), W, H);
  std::string out;
  for (const auto& [x, y] : {std::pair<double, double>{0, 0}, {W, 0}, {W, H}, {0, H}}) {
    const auto q = perspective::map_point(fwd, x, y).value();
    out += fmt::format("{} {} {} {} ", x, y, q[0], q[1]);
  }
  return out;
}

void BM_ConvertPerspective(benchmark::State& s) {
  run_peer(s, "-virtual-pixel transparent -distort Perspective '" + corner_pairs() + "'");
}
BENCHMARK(BM_ConvertPerspective)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ConvertPerspectiveRead(benchmark::State& s) {
  run_peer(s, "");
}
BENCHMARK(BM_ConvertPerspectiveRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

}  // namespace perspective_bench
