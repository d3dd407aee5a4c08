// Content-aware fill and Remove on the 24 MP CR2 on 8 threads: a 400 x 400 square hole filled
// from its band (goal: under 5 s), a Remove stroke's disc of 400 pixels across (goal: under
// 5 s), and the preview of the same square on the reduced copy, 2560 pixels on its longer side
// (goal: under 1 s after the release). A plain loop that only reads the working rectangle's
// pixels runs beside them, as the floor any fill pays.
//   build/bench/editor-bench --benchmark_filter=Inpaint
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cr2.hpp"
#include "document/build.hpp"
#include "inpaint/band.hpp"
#include "inpaint/fill.hpp"
#include "job.hpp"
#include "process_time.hpp"
#include "raster/resample.hpp"
#include "raster/rows.hpp"

namespace inpaint_bench {

namespace {

constexpr unsigned THREADS = 8;
constexpr std::uint64_t SIDE = 400;
constexpr std::uint64_t REDUCED = 2560;

// The decoded photo as a 16-bit layer (camera colour, clipped), once per process.
const document::DocumentContent* photo() {
  static const std::optional<document::DocumentContent> doc =
      []() -> std::optional<document::DocumentContent> {
    const bench::DecodedCr2* d = bench::decoded_cr2();
    if (!d) return std::nullopt;
    const std::uint64_t w = d->raw.meta.width, h = d->raw.meta.height;
    raster::Rgba16Raster r = raster::new_rgba16(w, h, {0, 0, 0, 65535});
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const auto& p = d->raw.pixels[y * w + x];
        const auto q = [](float v) {
          // A gamma of 2 gives the linear values the contrast of a shown photo.
          return static_cast<std::uint16_t>(std::sqrt(std::clamp(v, 0.0f, 1.0f)) * 65535.0f + 0.5f);
        };
        r.tile_mut(r.slot_of(x, y))[r.index_in_tile(x, y)] = {q(p[0]), q(p[1]), q(p[2]), 65535};
      }
    // The decode is smaller than the camera's 24 MP: brought to that size, so that whatever
    // the fill does over the whole image costs what it would on the photo itself.
    const double f = std::sqrt(24e6 / double(w * h));
    r = raster::resized(r, static_cast<std::uint64_t>(std::round(w * f)),
                        static_cast<std::uint64_t>(std::round(h * f)));
    return document::from_single_layer(std::move(r), "photo");
  }();
  return doc ? &*doc : nullptr;
}

raster::MaskRaster centred_hole(std::uint64_t w, std::uint64_t h, std::uint64_t side, bool disc) {
  raster::MaskRaster m = raster::new_mask(w, h, 0);
  const double cx = w / 2.0, cy = h / 2.0, r = side / 2.0;
  for (std::uint64_t y = h / 2 - side / 2; y < h / 2 + side / 2; ++y)
    for (std::uint64_t x = w / 2 - side / 2; x < w / 2 + side / 2; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (!disc || dx * dx + dy * dy <= r * r)
        m.tile_mut(m.slot_of(x, y))[m.index_in_tile(x, y)] = 65535;
    }
  return m;
}

void run_fill(benchmark::State& state, bool disc) {
  const document::DocumentContent* doc = photo();
  if (!doc) {
    state.SkipWithError("the CR2 is not there");
    return;
  }
  const raster::MaskRaster hole = centred_hole(doc->width, doc->height, SIDE, disc);
  const raster::MaskRaster band = inpaint::sampling_band(hole, 1.0f);
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto done = job::run_on(job::make_job(), THREADS, [&] {
      return inpaint::fill(*doc, hole, band, false, disc ? false : true, {});
    });
    if (!done.value) state.SkipWithError("the fill failed");
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(state, start);
  state.counters["megapixels"] = double(doc->width * doc->height) / 1e6;
}

void InpaintFill400(benchmark::State& state) {
  run_fill(state, false);
}
void InpaintRemove400(benchmark::State& state) {
  run_fill(state, true);
}

// The preview on the reduced copy: the band and the fill of the reduced hole.
void InpaintPreview(benchmark::State& state) {
  const document::DocumentContent* doc = photo();
  if (!doc) {
    state.SkipWithError("the CR2 is not there");
    return;
  }
  const double s = double(REDUCED) / double(std::max(doc->width, doc->height));
  const auto w = static_cast<std::uint64_t>(std::round(doc->width * s)),
             h = static_cast<std::uint64_t>(std::round(doc->height * s));
  const document::DocumentContent reduced = document::scaled_to_fit(*doc, REDUCED);
  raster::RgbaRaster target = raster::new_rgba(w, h, {0, 0, 0, 1});
  {
    const raster::Rgba16Raster& px = *reduced.layers[0].pixels();
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const auto p = px.get(std::min(x, px.width() - 1), std::min(y, px.height() - 1));
        target.tile_mut(target.slot_of(x, y))[target.index_in_tile(x, y)] = {
            p[0] / 65535.0f, p[1] / 65535.0f, p[2] / 65535.0f, 1.0f};
      }
  }
  const raster::MaskRaster hole =
      centred_hole(w, h, static_cast<std::uint64_t>(std::round(SIDE * s)), false);
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto done = job::run_on(nullptr, THREADS, [&] {
      const raster::MaskRaster band = inpaint::sampling_band(hole, float(s));
      return inpaint::fill_preview(target, hole, band);
    });
    if (!done.value) state.SkipWithError("the preview failed");
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(state, start);
}

// The floor: reading the working rectangle of the 400 x 400 fill into float planes.
void InpaintReadFloor(benchmark::State& state) {
  const document::DocumentContent* doc = photo();
  if (!doc) {
    state.SkipWithError("the CR2 is not there");
    return;
  }
  const raster::MaskRaster hole = centred_hole(doc->width, doc->height, SIDE, false);
  const auto rect = inpaint::work_rect(hole, inpaint::sampling_band(hole, 1.0f));
  const raster::Rgba16Raster& px = *doc->layers[0].pixels();
  for (auto _ : state) {
    const std::uint64_t rw = rect->x1 - rect->x0;
    std::vector<raster::Rgba> out(rw * (rect->y1 - rect->y0));
    std::vector<raster::Rgba16> row(rw);
    for (std::uint64_t y = rect->y0; y < rect->y1; ++y) {
      raster::read_row_part(px, y, rect->x0, std::span<raster::Rgba16>(row));
      for (std::uint64_t x = 0; x < rw; ++x)
        out[(y - rect->y0) * rw + x] = {row[x][0] / 65535.0f, row[x][1] / 65535.0f,
                                        row[x][2] / 65535.0f, row[x][3] / 65535.0f};
    }
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(InpaintFill400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(InpaintRemove400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(InpaintPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(InpaintReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace inpaint_bench
