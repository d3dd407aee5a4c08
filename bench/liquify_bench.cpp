// Liquify: one frame of a push stroke with a 400-pixel brush on a 24 MP photo's reduced copy
// (2560 x 1707, the dabs plus the on-screen render of what they changed; goal under 16 ms), and
// the full-size apply of a field that moves the whole layer beside a plain loop taking one
// bilinear sample a pixel of the same layer (goal: at most 1.5 times the loop). Both report the
// processor time of a round (`cpu_ms`) beside the load; run them with
// --benchmark_min_warmup_time=0.5 so that both start from tile memory already in use, since a
// first round mostly measures the system faulting in fresh pages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "liquify/brush.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"

namespace liquify_bench {

namespace {

constexpr std::uint64_t RW = 2560, RH = 1707;  // 6000 x 4000 reduced to 2560 on its long side
constexpr std::uint64_t FW = 6000, FH = 4000;

// A layer whose tiles are all its own, as a photo's are.
raster::Rgba16Raster photo(std::uint64_t w, std::uint64_t h) {
  auto r = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  const std::uint64_t slots = r.slot_count();
  job::parallel_for(static_cast<std::size_t>(slots), [&](std::size_t s) {
    auto t = r.tile_mut(s);
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = {static_cast<std::uint16_t>(i * 37 + s), static_cast<std::uint16_t>(i * 11),
              static_cast<std::uint16_t>(s * 101), 65535};
  });
  return r;
}

void BM_LiquifyPushFrame(benchmark::State& state) {
  const auto source = photo(RW, RH);
  auto out = source;
  auto field = liquify::new_field(RW, RH);
  const float s = static_cast<float>(RW) / static_cast<float>(FW);
  const float r = std::max(400.0f * 0.5f * s, 1.0f);
  std::array<float, 2> last{600.0f, 800.0f};
  float x = last[0];
  for (auto _ : state) {
    // A brisk stroke: 30 reduced pixels a frame, about three dabs.
    x += 30.0f;
    if (x > RW - 600.0f) x = 600.0f, last = {x, 800.0f};
    std::optional<liquify::SavedRows> pending;
    const auto changed = liquify::stroke_frame(field, pending, last,
                                               {x, 800.0f, r, liquify::Mode::Push, 0.5f, 0.016f});
    if (changed) liquify::render_rect(field, source, out, *changed);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LiquifyPushFrame)->Unit(benchmark::kMillisecond);

// A field at the reduced size that moves every pixel a little.
liquify::Field whole_field() {
  auto f = liquify::new_field(RW, RH);
  for (std::uint64_t y = 0; y < RH; ++y)
    for (std::uint64_t x = 0; x < RW; ++x)
      f.vectors[y * RW + x] = {0.7f * std::sin(static_cast<float>(y) * 0.01f),
                               0.4f * std::cos(static_cast<float>(x) * 0.013f)};
  return f;
}

void BM_LiquifyApplyFullSize(benchmark::State& state) {
  const auto layer = photo(FW, FH);
  const auto field = whole_field();
  double cpu = 0.0;
  for (auto _ : state) {
    const double t0 = bench_time::process_seconds();
    benchmark::DoNotOptimize(liquify::apply_to_layer(field, layer));
    cpu += bench_time::process_seconds() - t0;
  }
  state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
  bench_time::count_load(state);
}
BENCHMARK(BM_LiquifyApplyFullSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of any warp: one bilinear sample a pixel, half a pixel off, into a new raster.
void BM_PlainBilinearLoop(benchmark::State& state) {
  const auto layer = photo(FW, FH);
  double cpu = 0.0;
  for (auto _ : state) {
    const double t0 = bench_time::process_seconds();
    auto out = layer;
    const std::vector<std::size_t> slots = out.tiles_in_rect({0, 0, FW, FH});
    job::parallel_for(slots.size(), [&](std::size_t i) {
      const std::size_t slot = slots[i];
      const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
      auto tile = out.tile_mut(slot);
      for (std::uint64_t y = y0; y < std::min(y0 + raster::TILE, FH); ++y)
        for (std::uint64_t x = x0; x < std::min(x0 + raster::TILE, FW); ++x) {
          const auto v = liquify::sample(layer, std::min(static_cast<float>(x) + 1.0f, FW - 0.5f),
                                         static_cast<float>(y) + 0.75f);
          tile[raster::Rgba16Raster::index_in_tile(x, y)] = {
              liquify::quantise(v[0]), liquify::quantise(v[1]), liquify::quantise(v[2]),
              liquify::quantise(v[3])};
        }
    });
    benchmark::DoNotOptimize(out);
    cpu += bench_time::process_seconds() - t0;
  }
  state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
  bench_time::count_load(state);
}
BENCHMARK(BM_PlainBilinearLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace liquify_bench
