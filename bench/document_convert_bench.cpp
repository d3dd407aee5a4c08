#include <benchmark/benchmark.h>

#include "document/convert.hpp"
#include "raster/build.hpp"
#include "scan/mod.hpp"

namespace document_convert_bench {

namespace {

using color::ColorMode;
using color::WorkingSpace;

constexpr std::uint64_t W = 4096, H = 4096;

scan::Scan portra() {
  scan::Scan s;
  s.film = 2;
  s.base = {0.3f, 0.6f, 0.8f};
  s.dark = -2.5f;
  s.bright = -0.5f;
  return s;
}

// A 16-bit layer with a different tile in every slot, so that no conversion is shared.
raster::Rgba16Raster varied16() {
  return raster::build_tiles(W, H, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
    return raster::Rgba16{static_cast<std::uint16_t>((x * 37) & 0xffff),
                          static_cast<std::uint16_t>((y * 53) & 0xffff),
                          static_cast<std::uint16_t>(((x + y) * 29) & 0xffff), 65535};
  });
}

document::Layer varied_layer() {
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{varied16()};
  return l;
}

void per_megapixel(benchmark::State& state, std::uint64_t pixels) {
  state.counters["ms_per_MP"] = benchmark::Counter(
      static_cast<double>(pixels) / 1e3 / 1e6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScanPrepare(benchmark::State& state) {
  const scan::Scan s = portra();
  for (auto _ : state) benchmark::DoNotOptimize(scan::PreparedScan::make(s));
}
BENCHMARK(BM_ScanPrepare)->Unit(benchmark::kMillisecond);

// One thread converting a megapixel of varied colours; argument 1 is a linear scan.
void BM_ScanApplyMegapixel(benchmark::State& state) {
  scan::Scan s = portra();
  s.linear = state.range(0) != 0;
  const auto p = scan::PreparedScan::make(s);
  constexpr std::uint64_t N = 1 << 20;
  for (auto _ : state) {
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < N; ++i) {
      const float v = static_cast<float>(i & 1023) / 1023.0f;
      sum += p.apply({v, 1.0f - v, 0.5f * v})[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  per_megapixel(state, N);
}
BENCHMARK(BM_ScanApplyMegapixel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Baking a shown conversion into a 16-megapixel layer on the worker pool; argument 1 bakes in
// ProPhoto (through XYZ to sRGB and back).
void BM_BakeScan(benchmark::State& state) {
  const document::Layer src = varied_layer();
  const WorkingSpace space = state.range(0) != 0 ? WorkingSpace::ProPhoto : WorkingSpace::Srgb;
  for (auto _ : state) {
    document::Layer l = src;
    l.scan = portra();
    document::bake_scan(l, ColorMode::Rgb, space);
    benchmark::DoNotOptimize(l.pixels()->tile_id(0));
  }
  per_megapixel(state, W * H);
}
BENCHMARK(BM_BakeScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mode changes of a 16-megapixel layer: RGB to Lab, RGB to CMYK, Lab to RGB with a space change.
void BM_ConvertMode(benchmark::State& state) {
  struct Case {
    ColorMode from;
    WorkingSpace from_space;
    ColorMode to;
    WorkingSpace to_space;
  };
  static constexpr Case cases[] = {
      {ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Lab, WorkingSpace::Srgb},
      {ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Cmyk, WorkingSpace::Srgb},
      {ColorMode::Lab, WorkingSpace::Srgb, ColorMode::Rgb, WorkingSpace::AdobeRgb}};
  const Case& c = cases[state.range(0)];
  const document::Layer src = varied_layer();
  for (auto _ : state) {
    document::Layer l = src;
    document::convert_mode(l, c.from, c.from_space, c.to, c.to_space);
    benchmark::DoNotOptimize(l.pixels()->tile_id(0));
  }
  per_megapixel(state, W * H);
}
BENCHMARK(BM_ConvertMode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The RGB form of a Lab document's composite (the composite itself is precomputed).
void BM_CompositeRgbLab(benchmark::State& state) {
  document::DocumentContent d;
  d.width = W;
  d.height = H;
  d.mode = document::MODE_LAB;
  const auto colour =
      raster::build_tiles(W, H, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        return raster::Rgba{static_cast<float>(x % 101) / 100.0f,
                            static_cast<float>(y % 97) / 96.0f, 0.5f, 1.0f};
      });
  const document::Compositor composite = [&](const document::DocumentContent&) {
    return std::expected<document::Composite, document::CompositeError>(
        document::Composite{colour, std::nullopt});
  };
  for (auto _ : state) benchmark::DoNotOptimize(document::composite_rgb(d, composite));
  per_megapixel(state, W * H);
}
BENCHMARK(BM_CompositeRgbLab)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reducing a 16-megapixel 16-bit document to 8-bit levels.
void BM_To8Bit(benchmark::State& state) {
  document::DocumentContent d;
  d.width = W;
  d.height = H;
  d.layers.push_back(varied_layer());
  for (auto _ : state) {
    document::DocumentContent c = d;
    document::to_8bit(c);
    benchmark::DoNotOptimize(c.layers[0].pixels()->tile_id(0));
  }
  per_megapixel(state, W * H);
}
BENCHMARK(BM_To8Bit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace document_convert_bench
