// Layer filter speed on a 24-megapixel opaque RGB layer with 8 worker threads: Gaussian blur at
// sigma 2 (exact kernel), 10 and 50 (box passes) and the median of radius 5, next to ImageMagick's
// convert doing the same on a PPM copy of the same picture in the same run (its time includes the
// cheap PPM read and write). Each reports "ms_per_MP"; the goal is filter / convert <= 1.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "filters/driver.hpp"
#include "job.hpp"
#include "peer_files.hpp"
#include "raster/build.hpp"

namespace filters_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr double MP = static_cast<double>(W * H) / 1e6;
constexpr unsigned THREADS = 8;

// Two ramps and a noise-like third channel, computed from the coordinates alone so that the layer
// and the PPM show the same picture. The factors keep the products within 16 bits: 996 * 65 =
// 64,740, 540 * 121 = 65,340 and 1020 * 64 = 65,280.
raster::Rgba16 pixel(std::uint64_t x, std::uint64_t y) {
  const auto u = static_cast<std::uint16_t>((x % 997) * 65),
             v = static_cast<std::uint16_t>((y % 541) * 121);
  const auto n = static_cast<std::uint16_t>(((x * 7919 + y * 104729) % 1021) * 64);
  return raster::Rgba16{u, v, n, 65535};
}

// Built once on first use and shared by the filter benchmarks.
const raster::Rgba16Raster& layer() {
  static const auto r = raster::build_tiles<raster::Rgba16>(W, H, raster::Rgba16{}, pixel);
  return r;
}

const fs::path& scratch() {
  static const fs::path dir = bench_files::make_scratch("filters-bench");
  return dir;
}

const fs::path& ppm() {
  static const fs::path p = [] {
    const fs::path out = scratch() / "layer.ppm";
    // Keeps the high byte of each colour, so 65,340 becomes 255, and drops the alpha, which is
    // 65535 everywhere.
    bench_files::write_ppm(out, W, H, [](std::uint64_t x, std::uint64_t y) {
      const auto p = pixel(x, y);
      return std::array{static_cast<std::uint8_t>(p[0] >> 8), static_cast<std::uint8_t>(p[1] >> 8),
                        static_cast<std::uint8_t>(p[2] >> 8)};
    });
    return out;
  }();
  return p;
}

void report(benchmark::State& s) {
  s.counters["ms_per_MP"] = benchmark::Counter(
      1000.0 / MP, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_filter(benchmark::State& s, filters::FilterKind kind, float p1) {
  filters::PlaneFilter f = filters::default_filter(kind, 0);
  // The one setting that varies between runs: the sigma for Gaussian, the radius for the median.
  f.p1 = p1;
  // Made before the loop, so the timed part is the job and the filter inside it.
  const filters::FilterTarget target{filters::LayerPixels{layer(), std::nullopt}};
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      return filters::apply(filters::Filter{f}, target, nullptr, nullptr, filters::ALL_CHANNELS,
                            1.0f);
    });
    benchmark::DoNotOptimize(done.value);
  }
  report(s);
}

void run_convert(benchmark::State& s, const std::string& args) {
  // Tested before ppm() is called, so the large file is not written when there is nothing to
  // compare with.
  if (!fs::exists("/usr/bin/convert")) {
    s.SkipWithError("ImageMagick's convert is not installed");
    return;
  }
  // The command goes through the shell, which handles the variable prefix and the redirection. The
  // 8 repeats THREADS as text: change both together, or the two sides run with different thread
  // counts. ppm() writes its file here, ahead of the timed loop.
  const std::string cmd = "MAGICK_THREAD_LIMIT=8 /usr/bin/convert " + ppm().string() + " " + args +
                          " " + (scratch() / "out.ppm").string() + " > /dev/null 2>&1";
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("convert failed");
  report(s);
}

void BM_FilterGaussian(benchmark::State& s) {
  run_filter(s, filters::FilterKind::Gaussian, static_cast<float>(s.range(0)));
}
void BM_ConvertGaussian(benchmark::State& s) {
  // A radius of 0 lets convert choose the kernel's size from sigma.
  run_convert(s, "-gaussian-blur 0x" + std::to_string(s.range(0)));
}
void BM_FilterMedian(benchmark::State& s) {
  run_filter(s, filters::FilterKind::Median, static_cast<float>(s.range(0)));
}
void BM_ConvertMedian(benchmark::State& s) {
  // convert takes the window's full width, not a radius: radius 5 gives 2 * 5 + 1 = 11, so
  // "11x11".
  const std::string side = std::to_string(2 * s.range(0) + 1);
  run_convert(s, "-statistic median " + side + "x" + side);
}

BENCHMARK(BM_FilterGaussian)
    ->Arg(2)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The arguments match those of BM_FilterGaussian so that the results pair up. Real time is needed
// because the work happens in a child process, which this thread's processor time leaves out.
BENCHMARK(BM_ConvertGaussian)
    ->Arg(2)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FilterMedian)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertMedian)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace filters_bench
