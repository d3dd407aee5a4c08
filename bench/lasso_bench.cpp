// The magnetic lasso and the marching ants, each beside a plain loop in the same run.
//
// Magnetic pending segment: the Canon CR2 scaled to 24 MP (6000 x 4000) seen at fit zoom in a
// 1280-point canvas (z = 0.2133). The reduced copy's scale there is 2560 / 6000, so the working
// scale is half of it (u = 0.2133) and the edge image 1280 x 853. One update snaps the pointer
// and traces 300 screen points along the photo on a fresh edge cache (the worst case: nothing
// of the window computed yet), and again with the edges known (the usual frame). Its peer computes
// every edge strength of the same window in a plain loop. A second pair traces a full-resolution
// window of about 1.5 M pixels (the largest searched directly), with the window's size as a
// counter.
//
// Ants: one 50,000-point closed outline on screen (a circle of radius 380 points, so that most
// points lie within half a point of each other), thinned, dashed and added to a draw list as one
// frame does; the peer adds all points as one plain polyline.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <numbers>

#include "canvas/ants.hpp"
#include "cr2.hpp"
#include "job.hpp"
#include "livewire/mod.hpp"
#include "process_time.hpp"
#include "ui_context.hpp"

namespace lasso_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;

// The photo at `scale` of 24 MP (grey ramps when the CR2 is missing), straight RGBA floats.
raster::RgbaRaster photo(float scale) {
  const auto w = static_cast<std::uint64_t>(std::lround(W * scale));
  const auto h = static_cast<std::uint64_t>(std::lround(H * scale));
  raster::RgbaRaster out = raster::new_rgba(w, h, {0, 0, 0, 1});
  const auto* d = bench::decoded_cr2();
  const std::uint64_t sw = d ? d->raw.meta.width : 0, sh = d ? d->raw.meta.height : 0;
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    auto t = out.tile_mut(slot);
    const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
    for (std::uint64_t y = y0; y < std::min(h, y0 + raster::TILE); ++y)
      for (std::uint64_t x = x0; x < std::min(w, x0 + raster::TILE); ++x) {
        raster::Rgba px{float(x % 200) / 200, float(y % 150) / 150, 0.3f, 1};
        if (d && sw > 0 && sh > 0) {
          const auto& c = d->raw.pixels[(y * sh / h) * sw + x * sw / w];
          for (int i = 0; i < 3; ++i) px[i] = std::sqrt(std::max(c[i], 0.0f));
        }
        t[raster::RgbaRaster::index_in_tile(x, y)] = px;
      }
  });
  return out;
}

const raster::RgbaRaster& fit_level() {
  static const raster::RgbaRaster r = photo(2560.0f / 6000.0f / 2.0f);
  return r;
}

// A full-resolution 1300 x 1300 crop of the 24 MP photo from its centre.
const raster::RgbaRaster& full_crop() {
  static const raster::RgbaRaster r = [] {
    // The crop of the scaled photo is made from a 24 MP rendering of only that part.
    raster::RgbaRaster out = raster::new_rgba(1300, 1300, {0, 0, 0, 1});
    const auto* d = bench::decoded_cr2();
    const std::uint64_t sw = d ? d->raw.meta.width : 0, sh = d ? d->raw.meta.height : 0;
    for (std::uint64_t y = 0; y < 1300; ++y)
      for (std::uint64_t x = 0; x < 1300; ++x) {
        const std::uint64_t gx = x + 2350, gy = y + 1350;
        raster::Rgba px{float(gx % 200) / 200, float(gy % 150) / 150, 0.3f, 1};
        if (d && sw > 0 && sh > 0) {
          const auto& c = d->raw.pixels[(gy * sh / H) * sw + gx * sw / W];
          for (int i = 0; i < 3; ++i) px[i] = std::sqrt(std::max(c[i], 0.0f));
        }
        out.tile_mut(out.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = px;
      }
    return out;
  }();
  return r;
}

constexpr float ZOOM = 1280.0f / 6000.0f;  // fit zoom, screen points per document pixel
constexpr float U = 2560.0f / 6000.0f / 2.0f;
constexpr float MAG_WIDTH = 10.0f, CONTRAST = 0.1f;

// 300 screen points along a diagonal through the middle of the photo, in level pixels.
struct Segment {
  livewire::Pixel from;
  float tx, ty;
};
Segment fit_segment() {
  const float len = 300.0f / ZOOM * U;  // level pixels
  const float cx = 640, cy = 426;
  const float d = len / std::numbers::sqrt2_v<float> / 2;
  return {{static_cast<std::uint32_t>(cx - d), static_cast<std::uint32_t>(cy - d)}, cx + d, cy + d};
}

void BM_MagneticPendingUpdate(benchmark::State& state) {
  const raster::RgbaRaster& level = fit_level();
  const Segment s = fit_segment();
  const float w = MAG_WIDTH * U / ZOOM;
  std::size_t points = 0;
  for (auto _ : state) {
    livewire::EdgeImage e(level);
    const livewire::Pixel to = e.snap(s.tx, s.ty, w, CONTRAST);
    const auto path = livewire::trace(e, s.from, to, w, CONTRAST, livewire::margin_for(w));
    points = path.size();
    benchmark::DoNotOptimize(path.data());
  }
  state.counters["path_points"] = static_cast<double>(points);
  bench_time::count_load(state);
}

// The usual frame: the pointer moved on and the level's edges near the path are already known.
void BM_MagneticPendingUpdateWarm(benchmark::State& state) {
  const Segment s = fit_segment();
  const float w = MAG_WIDTH * U / ZOOM;
  livewire::EdgeImage e(fit_level());
  livewire::trace(e, s.from, e.snap(s.tx, s.ty, w, CONTRAST), w, CONTRAST, livewire::margin_for(w));
  for (auto _ : state) {
    const livewire::Pixel to = e.snap(s.tx, s.ty, w, CONTRAST);
    const auto path = livewire::trace(e, s.from, to, w, CONTRAST, livewire::margin_for(w));
    benchmark::DoNotOptimize(path.data());
  }
}

// Every edge strength of the segment's window computed in one plain loop.
void BM_MagneticPlainWindowEdges(benchmark::State& state) {
  const raster::RgbaRaster& level = fit_level();
  const Segment s = fit_segment();
  const float w = MAG_WIDTH * U / ZOOM;
  const std::uint64_t m = livewire::margin_for(w);
  const std::uint64_t x0 = s.from.x - m, y0 = s.from.y - m;
  const std::uint64_t x1 = static_cast<std::uint64_t>(s.tx) + m + 1;
  const std::uint64_t y1 = static_cast<std::uint64_t>(s.ty) + m + 1;
  for (auto _ : state) {
    livewire::EdgeImage e(level);
    float sum = 0;
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) sum += e.edge_at(x, y);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["window_px"] = static_cast<double>((x1 - x0) * (y1 - y0));
}

// The largest window searched directly: 1,190 x 1,190 full-resolution pixels.
void BM_LiveWireWindow1_5M(benchmark::State& state) {
  const raster::RgbaRaster& crop = full_crop();
  const float w = MAG_WIDTH;  // at zoom 1 and scale 1
  const std::uint64_t m = livewire::margin_for(w);
  const livewire::Pixel a{static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m)};
  const livewire::Pixel b{static_cast<std::uint32_t>(1189 - m),
                          static_cast<std::uint32_t>(1189 - m)};
  for (auto _ : state) {
    livewire::EdgeImage e(crop);
    const auto path = livewire::trace(e, a, b, w, CONTRAST, m);
    benchmark::DoNotOptimize(path.data());
  }
  state.counters["window_px"] = 1190.0 * 1190.0;
}

void BM_LiveWirePlainWindow1_5M(benchmark::State& state) {
  const raster::RgbaRaster& crop = full_crop();
  for (auto _ : state) {
    livewire::EdgeImage e(crop);
    float sum = 0;
    for (std::uint64_t y = 0; y < 1190; ++y)
      for (std::uint64_t x = 0; x < 1190; ++x) sum += e.edge_at(x, y);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["window_px"] = 1190.0 * 1190.0;
}

std::vector<canvas::Vec2> outline_50k() {
  std::vector<canvas::Vec2> pts(50'000);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double a = 2 * std::numbers::pi * double(i) / double(pts.size());
    pts[i] = {static_cast<float>(800 + 380 * std::cos(a)),
              static_cast<float>(500 + 380 * std::sin(a))};
  }
  return pts;
}

void ants_frames(benchmark::State& state, bool plain) {
  benchui::Context ui(ImVec2(0, 0));
  const std::vector<canvas::Vec2> pts = outline_50k();
  const canvas::Rect clip{0, 0, 1600, 1000};
  double t = 0;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    if (plain) {
      dl->AddPolyline(reinterpret_cast<const ImVec2*>(pts.data()), int(pts.size()),
                      IM_COL32(255, 255, 255, 255), ImDrawFlags_Closed, 1.0f);
    } else {
      bool drew = false;
      canvas::draw_marching_ants(dl, pts, clip, canvas::ants_phase(t), drew);
    }
    benchmark::DoNotOptimize(dl->VtxBuffer.Size);
    ImGui::EndFrame();
    t += 1.0 / 60.0;
  }
}

void BM_Ants50k(benchmark::State& state) {
  ants_frames(state, false);
}
void BM_AntsPlainPolyline50k(benchmark::State& state) {
  ants_frames(state, true);
}

}  // namespace

BENCHMARK(BM_MagneticPendingUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagneticPendingUpdateWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagneticPlainWindowEdges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveWireWindow1_5M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveWirePlainWindow1_5M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ants50k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AntsPlainPolyline50k)->Unit(benchmark::kMillisecond);

}  // namespace lasso_bench
