#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <tbb/task_arena.h>

#include "adjust/grade.hpp"
#include "adjust/prepared.hpp"
#include "document/cpu.hpp"
#include "gpu/composite.hpp"
#include "gpu/composite_host.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/mod.hpp"
#include "job.hpp"
#include "num.hpp"
#include "process_time.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"
#include "ten_layers.hpp"

namespace composite_bench {

namespace {

constexpr std::uint64_t W = 8000, H = 6000, LAYERS = 10;

document::DocumentContent ten_layers() {
  return bench_docs::ten_layers(W, H, LAYERS);
}

// Milliseconds per megapixel of the document, per iteration.
void count_ms_per_megapixel(benchmark::State& state) {
  state.counters["ms_per_MP"] = benchmark::Counter(
      static_cast<double>(W * H) / 1e3 / 1e6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Kernels are compiled by a small composite of the same kinds of layers before timing. With
// `cold` every iteration starts without the layer textures earlier composites kept, so it pays
// the uploads; otherwise only the first composite (outside the timing) uploads.
void composite_on_gpu(benchmark::State& state, const document::DocumentContent& doc, bool cold) {
  document::DocumentContent small = doc;
  small.width = small.height = 256;
  for (auto& l : small.layers)
    if (auto* px = l.pixels()) *px = raster::new_rgba16(256, 256, px->get(0, 0));
  if (!document::composite_gpu(small, 0, LAYERS, true) ||
      !document::composite_gpu(doc, 0, LAYERS, true)) {
    state.SkipWithError("no GPU composite");
    return;
  }
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    if (cold) document::release_composite_uploads();
    auto r = document::composite_gpu(doc, 0, LAYERS, true);
    if (!r) {
      state.SkipWithError("no GPU composite");
      break;
    }
    benchmark::DoNotOptimize(r->color.get(0, 0));
  }
  bench_time::count_process_ms(state, start);
  count_ms_per_megapixel(state);
}

// range(0) 1: every composite uploads the stack again (a first composite after a release).
void BM_CompositeTenLayersGpu(benchmark::State& state) {
  const auto doc = ten_layers();
  composite_on_gpu(state, doc, state.range(0) != 0);
}
BENCHMARK(BM_CompositeTenLayersGpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 16-bit layer of 4096 x 4096, every tile its own, into a fresh texture per iteration, as a
// first composite after a release does: range(0) 0 through staging copies into an ordinary
// texture, 1 written in place by the worker threads into a layer texture in host memory (a CPU
// device only; elsewhere both take the staging path).
void BM_LayerUploadFresh(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  auto& c = **ctx;
  constexpr std::uint64_t SIDE = 4096;
  auto r = raster::new_rgba16(SIDE, SIDE, raster::Rgba16{});
  std::vector<std::size_t> all(r.slot_count());
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = i;
    auto t = r.tile_mut(i);
    std::fill(t.begin(), t.end(), raster::Rgba16{std::uint16_t(i), 1000, 2000, 65535});
  }
  const auto format = gpu::composite::pixels_format(c);
  const bool in_place = state.range(0) != 0;
  const auto once = [&] {
    auto tex = in_place ? gpu::composite::layer_record(c, SIDE, SIDE, format)
                        : gpu::new_texture(*c.device, SIDE, SIDE, format);
    gpu::composite::upload_tiles(c, tex, r, all);
    c.wait_idle();
  };
  once();  // the staging pool's blocks are made here
  const double start = bench_time::process_seconds();
  for (auto _ : state) once();
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_LayerUploadFresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stack with its top layer an adjustment layer: one "cmp_adjust" pass per part in place
// of a layer upload and "cmp_over".
void BM_CompositeWithAdjustmentGpu(benchmark::State& state) {
  auto doc = ten_layers();
  adjust::Adjustments a;
  a.contrast = 25.0f;
  a.shadows = 30.0f;
  a.saturation = -20.0f;
  doc.layers.back().content = a;
  composite_on_gpu(state, doc, false);
}
BENCHMARK(BM_CompositeWithAdjustmentGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// A grade that uses most of its controls: wheels, a zone, contrast, a hue curve, the warp mesh
// and a harmony palette.
adjust::Grade busy_grade() {
  adjust::Grade g;
  g.lift = {0.1f, 0.05f, 0.02f};
  g.gain = {-0.05f, 0.1f, 0.1f};
  g.midtones = {0.1f, 0.0f, 0.1f, 0.2f};
  g.contrast = 0.25f;
  g.saturation = 0.15f;
  g.curves[1].n = 2;
  g.curves[1].pts[0] = {0.1f, 0.3f};
  g.curves[1].pts[1] = {0.6f, -0.2f};
  g.warp[4] = {8.0f, 0.1f, 0.05f};
  g.harmony = adjust::Harmony::Complementary;
  return g;
}

// Ten layers with a grade adjustment and a film adjustment on top (the stack keeps ten layers:
// the top two become the adjustments). range(0) 0: the GPU composite; 1: the CPU twin.
document::DocumentContent graded_and_filmed() {
  auto doc = ten_layers();
  adjust::Adjustments grade;
  grade.grade = busy_grade();
  adjust::Adjustments film;
  film.film.stock = 0;
  film.film.strength = 0.8f;
  doc.layers[LAYERS - 2].content = grade;
  doc.layers[LAYERS - 1].content = film;
  return doc;
}

void BM_CompositeWithGradeAndFilm(benchmark::State& state) {
  const auto doc = graded_and_filmed();
  if (state.range(0) == 0) {
    composite_on_gpu(state, doc, false);
    return;
  }
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto out = document::composite_cpu(doc);
    benchmark::DoNotOptimize(out);
  }
  bench_time::count_process_ms(state, start);
  count_ms_per_megapixel(state);
}
BENCHMARK(BM_CompositeWithGradeAndFilm)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The lattice of an adjustment layer's grade, 49^3 evaluations, on 8 threads (goal: under 30 ms).
void BM_GradeBake49(benchmark::State& state) {
  const auto g = busy_grade();
  tbb::task_arena arena(8);
  for (auto _ : state)
    arena.execute([&] {
      auto l = grade::bake_lattice(g, grade::LATTICE_SIZE, color::WorkingSpace::Srgb);
      benchmark::DoNotOptimize(l.data());
    });
}
BENCHMARK(BM_GradeBake49)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU twin: the same ten layers through the program's CPU composite.
void BM_CompositeTenLayersCpu(benchmark::State& state) {
  const auto doc = ten_layers();
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto out = document::composite_cpu(doc);
    benchmark::DoNotOptimize(out);
  }
  bench_time::count_process_ms(state, start);
  count_ms_per_megapixel(state);
}
BENCHMARK(BM_CompositeTenLayersCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two layers of 6000 x 4000 varied pixels, a Multiply at 80 % over a Normal one, through the
// CPU composite, beside a plain loop on the same pool over the same pixels in flat arrays with
// the same arithmetic (the twin's argument 1 allocates its output afresh every round, as the
// composite makes new tiles; 0 reuses one array). Counters: processor time of all threads per
// round (cpu_ms) and nanoseconds of wall time per pixel.
constexpr std::uint64_t MW = 6000, MH = 4000;

const document::DocumentContent& multiply_doc() {
  static const document::DocumentContent d = bench_docs::two_layer_multiply(MW, MH);
  return d;
}

void count_ns_per_pixel(benchmark::State& state) {
  state.counters["ns/px"] = benchmark::Counter(
      static_cast<double>(MW * MH) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CompositeMultiply24MPCpu(benchmark::State& state) {
  const auto& doc = multiply_doc();
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto out = document::composite_cpu(doc);
    benchmark::DoNotOptimize(out.colour.tile_id(0));
  }
  bench_time::count_process_ms(state, start);
  count_ns_per_pixel(state);
}
BENCHMARK(BM_CompositeMultiply24MPCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Source-over of a Multiply source at `amount` onto a straight-alpha backdrop, written out for
// this one mode.
raster::Rgba multiply_over(const raster::Rgba& bd, const raster::Rgba& s, float amount) {
  const float as = s[3] * amount;
  if (as <= 0.0f) return bd;
  const float ab = bd[3];
  if (ab <= 0.0f) return {s[0], s[1], s[2], as};
  const float ao = as + ab * (1.0f - as);
  raster::Rgba out;
  for (int i = 0; i < 3; ++i) {
    const float cs2 = (1.0f - ab) * s[i] + ab * (bd[i] * s[i]);
    out[i] = std::clamp((as * cs2 + ab * bd[i] * (1.0f - as)) / ao, 0.0f, 1.0f);
  }
  out[3] = ao;
  return out;
}

raster::Rgba widened(const raster::Rgba16& p) {
  return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
}

void BM_CompositeMultiplyPlainLoop24MP(benchmark::State& state) {
  const auto& doc = multiply_doc();
  const auto bottom = raster::rows_from_tiles(*doc.layers[0].pixels());
  const auto top = raster::rows_from_tiles(*doc.layers[1].pixels());
  const float amount = doc.layers[1].opacity;
  const bool fresh = state.range(0) != 0;
  std::vector<raster::Rgba> reused(fresh ? 0 : MW * MH);
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    std::vector<raster::Rgba> own;
    if (fresh) own.resize(MW * MH);
    raster::Rgba* out = fresh ? own.data() : reused.data();
    job::parallel_for(MH, [&](std::size_t y) {
      for (std::size_t i = y * MW; i < (y + 1) * MW; ++i) {
        const raster::Rgba b = widened(bottom[i]);
        out[i] = multiply_over({b[0], b[1], b[2], b[3]}, widened(top[i]), amount);
      }
    });
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  bench_time::count_process_ms(state, start);
  count_ns_per_pixel(state);
}
BENCHMARK(BM_CompositeMultiplyPlainLoop24MP)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

}  // namespace composite_bench
