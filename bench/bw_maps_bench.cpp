// The black-and-white maps on the photo and the RAW-to-image conversion, on the sample CR2:
//  - the zone map's lightness plane of the reduced copy's layer (2560 px long side) with its
//    edge-preserving smoothing (goal: under 50 ms on 8 threads), beside the plane unsmoothed;
//  - a pan, which rebuilds the screen map of a 1414 x 1131 view (goal: within 16 ms);
//  - a families-map rebuild (the highlighted control changed; goal: under 5 ms);
//  - converting a RAW layer whose pixels are current: the interface thread's part (goal: under
//    16 ms; the development's file is written on its own thread), beside the two ways of
//    checking the raw file's fingerprint (reading the print's first mebibyte, or the whole file).
//   build/bench/editor-bench --benchmark_filter=BwMaps
#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/state.hpp"
#include "cr2.hpp"
#include "panels/bwui/maps.hpp"
#include "panels/handlers.hpp"
#include "panels/rawui/convert.hpp"
#include "panels/rawui/state.hpp"
#include "raw/source.hpp"
#include "session/mod.hpp"

namespace bw_maps_bench {

namespace {

constexpr int THREADS = 8;

// The CR2's light as sRGB-coded 16-bit pixels, the photo scaled by `scale`.
raster::Rgba16Raster photo16(double scale) {
  const auto* d = bench::decoded_cr2();
  const std::uint64_t sw = d ? d->raw.meta.width : 5184, sh = d ? d->raw.meta.height : 3456;
  const auto w = static_cast<std::uint64_t>(std::round(static_cast<double>(sw) * scale));
  const auto h = static_cast<std::uint64_t>(std::round(static_cast<double>(sh) * scale));
  raster::Rgba16Raster out = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  const auto code = [](float v) {
    const float c = std::clamp(v, 0.0f, 1.0f);
    const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint16_t>(std::lround(e * 65535.0f));
  };
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::array<float, 3> px{float(x % 200) / 200, float(y % 150) / 150, 0.3f};
      if (d) {
        const std::uint64_t sx = std::min(sw - 1, static_cast<std::uint64_t>(x / scale));
        const std::uint64_t sy = std::min(sh - 1, static_cast<std::uint64_t>(y / scale));
        const auto& p = d->raw.pixels[sy * sw + sx];
        px = {p[0] * 4.0f, p[1] * 4.0f, p[2] * 4.0f};
      }
      out.tile_mut(out.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {
          code(px[0]), code(px[1]), code(px[2]), 65535};
    }
  return out;
}

const raster::Rgba16Raster& reduced_layer() {
  static const raster::Rgba16Raster r = photo16(2560.0 / 5184.0);
  return r;
}

void BM_BwMapsZonePlaneSmoothed(benchmark::State& state) {
  const auto& r = reduced_layer();
  tbb::task_arena arena(THREADS);
  for (auto _ : state)
    arena.execute([&] {
      bwui::ZoneCache cache;
      bwui::update_plane(cache, r, 0, 0);
      benchmark::DoNotOptimize(cache.plane.data());
    });
}
BENCHMARK(BM_BwMapsZonePlaneSmoothed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same cells without the smoothing: what the smoothing adds.
void BM_BwMapsZonePlaneUnsmoothed(benchmark::State& state) {
  const auto& r = reduced_layer();
  const auto size = bwui::plane_size(r.width(), r.height());
  bwui::BoxSource src;
  src.width = size.width;
  src.height = size.height;
  src.raster = &r;
  src.table = bwui::linear_table(0);
  std::vector<float> plane(size.width * size.height);
  tbb::task_arena arena(THREADS);
  for (auto _ : state)
    arena.execute([&] {
      job::parallel_for(plane.size(),
                        [&](std::size_t n) { plane[n] = bwui::box_luminance(n, src); });
      benchmark::DoNotOptimize(plane.data());
    });
}
BENCHMARK(BM_BwMapsZonePlaneUnsmoothed)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pan by a few screen pixels: the screen map of the largest view is made again.
void BM_BwMapsScreenMapPan(benchmark::State& state) {
  bwui::ZoneCache cache;
  tbb::task_arena arena(THREADS);
  arena.execute([&] { bwui::update_plane(cache, reduced_layer(), 0, 0); });
  const auto size = bwui::screen_map_size(2000, 1600, 1);
  bwui::PlaneView view;
  view.width = size.width;
  view.sx = static_cast<double>(cache.plane_size.width) / 3000.0;
  view.sy = view.sx;
  double shift = 0;
  for (auto _ : state)
    arena.execute([&] {
      shift += 3.0 * view.sx;
      view.ox = std::fmod(shift, 50.0);
      bwui::update_view(cache, view, size.height);
      benchmark::DoNotOptimize(cache.view.data());
    });
  state.counters["cells"] = static_cast<double>(size.width * size.height);
}
BENCHMARK(BM_BwMapsScreenMapPan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The highlighted control changes: the 768-pixel overlay is made again from the kept hues.
void BM_BwMapsFamiliesRebuild(benchmark::State& state) {
  const auto* d = bench::decoded_cr2();
  bwui::HueFrame sample;
  sample.key = 1;
  sample.width = 1024;
  sample.height = 683;
  sample.source_width = d ? d->raw.meta.width : 5184;
  sample.source_height = d ? d->raw.meta.height : 3456;
  sample.pixels.resize(sample.width * sample.height);
  for (std::size_t i = 0; i < sample.pixels.size(); ++i) {
    const std::uint64_t x = (i % sample.width) * sample.source_width / sample.width;
    const std::uint64_t y = (i / sample.width) * sample.source_height / sample.height;
    sample.pixels[i] = d ? d->raw.pixels[y * sample.source_width + x]
                         : std::array{float(x % 200) / 200, float(y % 150) / 150, 0.3f};
  }
  bw::Bw b;
  b.mix = {20, 10, -10, 30, 0, -40, 0, 10};
  bwui::FamiliesRequest req;
  req.sample = &sample;
  req.bw = &b;
  req.size = bwui::families_size(sample.source_width, sample.source_height);
  req.to_source = [](double x, double y) { return std::optional(std::array{x, y}); };
  bwui::FamiliesCache cache;
  tbb::task_arena arena(THREADS);
  arena.execute([&] { bwui::update_families(cache, req); });
  std::size_t band = 0;
  for (auto _ : state)
    arena.execute([&] {
      req.control = bwui::MixOwner{bw::MixKind::Band, band++ % 8};
      bwui::update_families(cache, req);
      benchmark::DoNotOptimize(cache.rgba.data());
    });
}
BENCHMARK(BM_BwMapsFamiliesRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full-size document of one RAW layer whose pixels show its settings, its raw file the CR2.
struct ConvertRig {
  app::App a;
  app::Ui ui;
  document::RawSource source;
  ConvertRig() {
    document::DocumentContent c;
    static const raster::Rgba16Raster full = photo16(1.0);
    c.width = full.width();
    c.height = full.height();
    document::Layer l;
    l.id = 1;
    l.name = "IMG_5952";
    l.content = document::Pixels{full};
    l.raw.emplace();
    l.raw->name = "IMG_5952.CR2";
    l.raw->decode = std::make_shared<document::DecodeSlot>();
    l.raw->decode->path = bench::CR2_FILE;
    if (auto print = raw::file_fingerprint(bench::CR2_FILE)) l.raw->decode->fingerprint = *print;
    c.layers.push_back(std::move(l));
    c.next_layer_id = 2;
    app::OpenDocument od;
    od.doc = document::make_document(1, "IMG_5952", std::move(c));
    a.add_document(std::move(od));
    for (document::DocumentContent* s : {&a.active->doc.content, &a.active->doc.reduced})
      s->layers.front().raw->key = session::current_key(*s, s->layers.front());
    source = *a.active->doc.content.layers.front().raw;
    handlers::register_all(a.handlers);
    // The development's file is the writer thread's work, not the interface thread's.
    a.hooks.spawn = [](std::string, std::function<void()>) { return true; };
  }
};

void BM_BwMapsConvertCurrentLayer(benchmark::State& state) {
  ConvertRig rig;
  for (auto _ : state) {
    state.PauseTiming();
    document::Document& doc = rig.a.active->doc;
    doc.history.entries.clear();
    doc.content.layers.front().raw = rig.source;
    doc.reduced.layers.front().raw = rig.source;
    doc.reduced.layers.front().raw->key =
        session::current_key(doc.reduced, doc.reduced.layers.front());
    rig.a.toasts.clear();
    state.ResumeTiming();
    rig.a.run_command(rig.ui, command::Command::RawToImage);
    benchmark::DoNotOptimize(doc.content.layers.front().raw);
  }
  if (rig.a.toasts.empty() || rig.a.active->doc.content.layers.front().raw)
    state.SkipWithError("the layer did not convert");
}
BENCHMARK(BM_BwMapsConvertCurrentLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BwMapsFingerprintOfThePrefix(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(raw::file_fingerprint(bench::CR2_FILE));
}
BENCHMARK(BM_BwMapsFingerprintOfThePrefix)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BwMapsFingerprintOfTheWholeFile(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = raw::read_regular_file(bench::CR2_FILE);
    benchmark::DoNotOptimize(bytes ? raw::fingerprint(*bytes) : std::string());
  }
}
BENCHMARK(BM_BwMapsFingerprintOfTheWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace bw_maps_bench
