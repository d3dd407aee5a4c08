#include <benchmark/benchmark.h>

#include "mode.hpp"
#include "raster/build.hpp"
#include "raster/space.hpp"

namespace {

// A 2048 x 2048 raster with a different tile in every slot, so that no conversion is memoised.
raster::RgbaRaster varied() {
  return raster::build_tiles(2048, 2048, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
    return raster::Rgba{static_cast<float>(x % 256) / 255.0f, static_cast<float>(y % 256) / 255.0f,
                        0.4f, 1.0f};
  });
}

void BM_LabToRgb(benchmark::State& state) {
  const auto src = varied();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        mode::image_to_rgb(src, color::ColorMode::Lab, color::WorkingSpace::Srgb));
}
BENCHMARK(BM_LabToRgb)->Unit(benchmark::kMillisecond);

// Both working-space paths, Adobe RGB to sRGB; argument 1 is the engine path.
void BM_ConvertSpace(benchmark::State& state) {
  const auto src = varied();
  const bool engine = state.range(0) != 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(raster::convert_space_rgba(src, color::WorkingSpace::AdobeRgb,
                                                        color::WorkingSpace::Srgb, engine));
}
BENCHMARK(BM_ConvertSpace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
