// Whole-raster passes at 24 megapixels (6000 x 4000), each beside a plain loop doing the same
// arithmetic between flat arrays on the same thread pool: flattening a float composite over
// white into a 16-bit layer, and adding one mask into another. The twins' argument 1 allocates
// the output array afresh every round (paying for first touches of new memory, as a new raster
// does without reuse), 0 reuses one array (the loop alone). Run by hand:
//   build/bench/editor-bench --benchmark_filter='Flatten|Combine'
#include <benchmark/benchmark.h>

#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/combine.hpp"
#include "raster/flatten.hpp"

namespace raster_flatten_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;

raster::Rgba composite_px(std::uint64_t x, std::uint64_t y) {
  const float u = static_cast<float>(x % 997) / 997.0f, v = static_cast<float>(y % 541) / 541.0f;
  return raster::Rgba{u, v, 0.5f * (u + v), static_cast<float>((x + y) % 256) / 255.0f};
}
std::uint16_t mask_px(std::uint64_t x, std::uint64_t y) {
  return static_cast<std::uint16_t>((x * 37) ^ (y * 11));
}
std::uint16_t other_mask_px(std::uint64_t x, std::uint64_t y) {
  return static_cast<std::uint16_t>((x * 5 + y * 7) * 13);
}

// The sources are built once, outside every timed loop.
const raster::RgbaRaster& composite() {
  static const raster::RgbaRaster r = raster::build_tiles(W, H, raster::Rgba{}, composite_px);
  return r;
}
const raster::MaskRaster& dest_mask() {
  static const raster::MaskRaster r = raster::build_tiles(W, H, std::uint16_t{0}, mask_px);
  return r;
}
const raster::MaskRaster& source_mask() {
  static const raster::MaskRaster r = raster::build_tiles(W, H, std::uint16_t{0}, other_mask_px);
  return r;
}
// The same elements as flat row-major arrays, for the twins.
template <class T, class F>
std::vector<T> to_flat(F&& px) {
  std::vector<T> out(W * H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) out[y * W + x] = px(x, y);
  return out;
}
const std::vector<raster::Rgba>& flat_composite() {
  static const auto v = to_flat<raster::Rgba>(composite_px);
  return v;
}
const std::vector<std::uint16_t>& flat_dest_mask() {
  static const auto v = to_flat<std::uint16_t>(mask_px);
  return v;
}
const std::vector<std::uint16_t>& flat_source_mask() {
  static const auto v = to_flat<std::uint16_t>(other_mask_px);
  return v;
}

void per_pixel_counter(benchmark::State& state) {
  state.counters["ns/px"] = benchmark::Counter(
      static_cast<double>(W * H) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The twins' loop: f(i) for every element index, rows split over the pool.
template <class T, class F>
void plain_loop(benchmark::State& state, F&& f) {
  const bool fresh = state.range(0) != 0;
  std::vector<T> reused(fresh ? 0 : W * H);
  for (auto _ : state) {
    std::vector<T> own;
    if (fresh) own.resize(W * H);
    T* out = fresh ? own.data() : reused.data();
    job::parallel_for(H, [&](std::size_t y) {
      for (std::size_t i = y * W; i < (y + 1) * W; ++i) out[i] = f(i);
    });
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  per_pixel_counter(state);
}

const color::Rgb WHITE{1.0f, 1.0f, 1.0f};

void BM_Flatten24MP(benchmark::State& state) {
  const auto& src = composite();
  for (auto _ : state) benchmark::DoNotOptimize(raster::flatten_rgba16(src, WHITE).tile_id(0));
  per_pixel_counter(state);
}
BENCHMARK(BM_Flatten24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlattenPlainLoop24MP(benchmark::State& state) {
  const auto& src = flat_composite();
  plain_loop<raster::Rgba16>(state, [&](std::size_t i) {
    const raster::Rgba& p = src[i];
    const float a = p[3];
    raster::Rgba16 o{0, 0, 0, 65535};
    for (std::size_t k = 0; k < 3; ++k) o[k] = num::quant16((1.0f - a) * WHITE[k] + a * p[k]);
    return o;
  });
}
BENCHMARK(BM_FlattenPlainLoop24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CombineMask24MP(benchmark::State& state) {
  const auto& dest = dest_mask();
  const auto& src = source_mask();
  for (auto _ : state) {
    raster::MaskRaster d = dest;
    raster::combine_mask(d, src, raster::MODE_ADD, false);
    benchmark::DoNotOptimize(d.tile_id(0));
  }
  per_pixel_counter(state);
}
BENCHMARK(BM_CombineMask24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CombinePlainLoop24MP(benchmark::State& state) {
  const auto& dest = flat_dest_mask();
  const auto& src = flat_source_mask();
  plain_loop<std::uint16_t>(state, [&](std::size_t i) {
    return raster::combine_element(dest[i], num::widen16(src[i]), raster::MODE_ADD);
  });
}
BENCHMARK(BM_CombinePlainLoop24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace raster_flatten_bench
