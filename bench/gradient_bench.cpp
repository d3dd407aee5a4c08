// Gradient rendering on a 24-megapixel opaque RGB layer with 8 worker threads (tables, tile pass,
// dither on, Normal at full opacity), linear and radial, next to ImageMagick's convert making the
// same size of gradient in the same run (`gradient:` and `radial-gradient:` into null:, so only
// its drawing counts). Each reports "ms_per_MP"; the goal is render / convert <= 1. The reduced
// preview (the document's 2560-pixel working copy, about 4.4 MP) must stay under 16 ms a frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gradient/render.hpp"
#include "job.hpp"

namespace gradient_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr unsigned THREADS = 8;
// The reduced working copy of a 6000 x 4000 document: its longer side at 2560 pixels.
constexpr float REDUCED_SCALE = 2560.0f / 6000.0f;

const raster::Rgba16Raster& layer(std::uint64_t w) {
  static const auto full = raster::Rgba16Raster::make(W, H, {20000, 30000, 40000, 65535}).value();
  static const auto reduced =
      raster::Rgba16Raster::make(2560, 1707, {20000, 30000, 40000, 65535}).value();
  return w == W ? full : reduced;
}

gradient::RenderParams params(gradient::Shape shape) {
  gradient::RenderParams r;
  r.gradient = gradient::Gradient::defaults();
  r.gradient.colors = {{0.0f, 0.9f, 0.3f, 0.1f, 0.5f}, {1.0f, 0.1f, 0.2f, 0.8f, 0.5f}};
  r.params = {1.0f, 0, true, true};
  r.line = shape == gradient::Shape::Linear
               ? gradient::GradientLine{{0, 0}, {0, float(H)}, 1.0f, 0, false}
               : gradient::GradientLine{{W / 2.0f, H / 2.0f}, {W / 2.0f, 0}, 1.0f, 1, false};
  return r;
}

void report(benchmark::State& s, std::uint64_t w, std::uint64_t h) {
  const double mp = static_cast<double>(w * h) / 1e6;
  s.counters["ms_per_MP"] = benchmark::Counter(
      1000.0 / mp, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_render(benchmark::State& s, gradient::Shape shape, std::uint64_t w, std::uint64_t h,
                float scale) {
  const gradient::RenderParams r = params(shape);
  const gradient::PixelTarget target{layer(w), std::nullopt};
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      return gradient::render_pixels(target, r, color::ColorMode::Rgb, color::WorkingSpace::Srgb,
                                     nullptr, scale);
    });
    benchmark::DoNotOptimize(done.value);
  }
  report(s, w, h);
}

void run_convert(benchmark::State& s, const std::string& kind) {
  if (!fs::exists("/usr/bin/convert")) {
    s.SkipWithError("ImageMagick's convert is not installed");
    return;
  }
  const std::string cmd = "MAGICK_THREAD_LIMIT=8 /usr/bin/convert -size " + std::to_string(W) +
                          "x" + std::to_string(H) + " " + kind + " null: > /dev/null 2>&1";
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("convert failed");
  report(s, W, H);
}

void BM_GradientLinear(benchmark::State& s) {
  run_render(s, gradient::Shape::Linear, W, H, 1.0f);
}
void BM_ConvertGradientLinear(benchmark::State& s) {
  run_convert(s, "gradient:");
}
void BM_GradientRadial(benchmark::State& s) {
  run_render(s, gradient::Shape::Radial, W, H, 1.0f);
}
void BM_ConvertGradientRadial(benchmark::State& s) {
  run_convert(s, "radial-gradient:");
}
void BM_GradientReducedPreview(benchmark::State& s) {
  run_render(s, gradient::Shape::Radial, 2560, 1707, REDUCED_SCALE);
}
// The same preview as a dragged handle draws it, the view's part only into the copy as shown:
// argument 2, the fitted photo (the whole copy in blocks of 2 x 2, at about a sample a screen
// pixel); argument 1, zoomed in four times as far (a quarter of the copy's width and height).
void BM_GradientReducedPreviewWindow(benchmark::State& s) {
  const std::uint64_t step = static_cast<std::uint64_t>(s.range(0));
  const raster::Window window{
      step == 1 ? raster::Rect{960, 640, 1600, 1067} : raster::Rect{0, 0, 2560, 1708}, step};
  const gradient::RenderParams r = params(gradient::Shape::Radial);
  const gradient::PixelTarget target{layer(2560), std::nullopt};
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      return gradient::render_pixels_in(target, target, r, color::ColorMode::Rgb,
                                        color::WorkingSpace::Srgb, nullptr, REDUCED_SCALE, window);
    });
    benchmark::DoNotOptimize(done.value);
  }
}

BENCHMARK(BM_GradientLinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertGradientLinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GradientRadial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertGradientRadial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GradientReducedPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GradientReducedPreviewWindow)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

}  // namespace gradient_bench
