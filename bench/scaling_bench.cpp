// Whole-image operations at 6, 24 and 96 megapixels, to compare their cost per megapixel in one
// run: a document of a base layer under a Multiply layer, every tile its own, flattened (the GPU
// composite, then laid on white, as the Flatten command does) and composited on the CPU and on
// the GPU. Arguments: the operation (0 flatten, 1 CPU composite, 2 GPU composite), the
// megapixels, and the tile pool (0 held to its budget, 1 growing with the work in flight up to
// the bound the application sets from its memory budget). Every run starts from an empty pool
// and does its operation once untimed, as a repeated operation in the program would have.
// Counters: wall and processor milliseconds per megapixel, and tiles made afresh per iteration.
// The 96 megapixel runs need about 8 GB. Run by hand:
//   build/bench/editor-bench --benchmark_filter=Scaling
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "document/build.hpp"
#include "document/cpu.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/mod.hpp"
#include "io/decode.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"
#include "raster/mod.hpp"
#include "raster/pool.hpp"

namespace scaling_bench {

namespace {

enum Op : std::int64_t { FLATTEN = 0, CPU_MULTIPLY = 1, GPU_MULTIPLY = 2 };

struct Size {
  std::uint64_t w, h;
};
// 3:2 frames of 6, 24 and 96 megapixels.
Size size_of(std::int64_t megapixels) {
  switch (megapixels) {
    case 6:
      return {3000, 2000};
    case 24:
      return {6000, 4000};
    default:
      return {12000, 8000};
  }
}

raster::Rgba16Raster layer(Size s, std::uint16_t seed) {
  return raster::build_tiles(s.w, s.h, raster::Rgba16{}, [seed](std::uint64_t x, std::uint64_t y) {
    return raster::Rgba16{static_cast<std::uint16_t>(x * 37 + seed),
                          static_cast<std::uint16_t>(y * 53 + seed),
                          static_cast<std::uint16_t>((x ^ y) * 11), 65535};
  });
}

// One document at a time: the sizes run in order, and the previous one's memory goes first.
const document::DocumentContent& document_of(std::int64_t megapixels) {
  static std::int64_t made = 0;
  static std::unique_ptr<document::DocumentContent> doc;
  if (made != megapixels) {
    doc.reset();
    document::release_composite_uploads();
    raster::trim_tile_pool();
    const Size s = size_of(megapixels);
    doc = std::make_unique<document::DocumentContent>();
    doc->width = s.w;
    doc->height = s.h;
    for (std::uint64_t i = 0; i < 2; ++i) {
      document::Layer l;
      l.id = i + 1;
      l.content = document::Pixels{layer(s, static_cast<std::uint16_t>(9000 * (i + 1)))};
      l.blend = i == 0 ? document::BlendMode::Normal : document::BlendMode::Multiply;
      doc->layers.push_back(std::move(l));
    }
    doc->next_layer_id = 3;
    made = megapixels;
  }
  return *doc;
}

// The operation once; false when the GPU composite failed.
bool run(Op op, const document::DocumentContent& doc) {
  switch (op) {
    case FLATTEN: {
      document::DocumentContent copy = doc;  // shares every tile
      const document::Compositor gpu = [](const document::DocumentContent& c)
          -> std::expected<document::Composite, document::CompositeError> {
        auto r = document::composite_gpu(c, 0, c.layers.size(), true);
        if (!r) return std::unexpected(document::CompositeError::Failed);
        return document::Composite{std::move(r->color), std::move(r->k)};
      };
      return document::flatten(copy, "flat", gpu).has_value();
    }
    case CPU_MULTIPLY: {
      auto out = document::composite_cpu(doc);
      benchmark::DoNotOptimize(out.colour.get(0, 0));
      return true;
    }
    case GPU_MULTIPLY: {
      auto out = document::composite_gpu(doc, 0, doc.layers.size(), true);
      if (!out) return false;
      benchmark::DoNotOptimize(out->color.get(0, 0));
      return true;
    }
  }
  return false;
}

void BM_Scaling(benchmark::State& state) {
  const auto op = static_cast<Op>(state.range(0));
  const std::int64_t megapixels = state.range(1);
  const bool growing = state.range(2) != 0;
  if ((op == FLATTEN || op == GPU_MULTIPLY) && !gpu::context())
    return state.SkipWithError("no GPU");
  const document::DocumentContent& doc = document_of(megapixels);
  raster::set_tile_pool_bound(growing ? io::decode_budget() : 0);
  raster::trim_tile_pool();
  if (!run(op, doc)) return state.SkipWithError("the GPU composite failed");
  const std::uint64_t fresh_before = raster::tile_pool_stats().from_system;
  const double cpu_start = bench_time::process_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!run(op, doc)) return state.SkipWithError("the GPU composite failed");
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double n = static_cast<double>(state.iterations());
  const double mp = static_cast<double>(doc.width * doc.height) / 1e6;
  state.counters["ms_per_MP"] = wall * 1e3 / n / mp;
  state.counters["cpu_ms_per_MP"] = (bench_time::process_seconds() - cpu_start) * 1e3 / n / mp;
  state.counters["fresh_tiles"] =
      static_cast<double>(raster::tile_pool_stats().from_system - fresh_before) / n;
  state.counters["held_MB"] = static_cast<double>(raster::tile_pool_stats().held_bytes >> 20);
  raster::set_tile_pool_bound(0);
  raster::trim_tile_pool();
}

// Sizes in order, so that each document is built once, and the same work at each size (twice
// 96 megapixels); before and after growth side by side.
template <std::int64_t MP>
void scaling_args(benchmark::internal::Benchmark* b) {
  for (const std::int64_t op : {FLATTEN, CPU_MULTIPLY, GPU_MULTIPLY})
    for (const std::int64_t growing : {0, 1}) b->Args({op, MP, growing});
  b->ArgNames({"op", "MP", "grow"})->Iterations(2 * 96 / MP);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Scaling)->Apply(scaling_args<6>);
BENCHMARK(BM_Scaling)->Apply(scaling_args<24>);
BENCHMARK(BM_Scaling)->Apply(scaling_args<96>);

}  // namespace

}  // namespace scaling_bench
