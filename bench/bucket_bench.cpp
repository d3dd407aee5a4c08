// Paint bucket speed on a 24-megapixel opaque RGB layer with 8 worker threads: a contiguous fill
// at tolerance 32 with the soft rim, clicked in a sky of gentle gradient above noisy ground, from
// the click to the colour laid into the layer, next to ImageMagick's convert flooding the same
// picture from the same point in the same run (-fuzz 12.5%, 32 of 255; its time includes the cheap
// PPM read and write). Each reports "ms_per_MP" and the share of the picture filled; the goal is
// bucket / convert <= 1.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fill/apply.hpp"
#include "fill/mod.hpp"
#include "job.hpp"
#include "peer_files.hpp"
#include "raster/build.hpp"

namespace bucket_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr double MP = static_cast<double>(W * H) / 1e6;
constexpr unsigned THREADS = 8;
constexpr std::uint64_t SEED_X = 3000, SEED_Y = 1000;
constexpr std::uint64_t HORIZON = 2400;

// 8-bit colour of the picture: the sky drifts a few levels across and down, the ground is noise.
std::array<std::uint8_t, 3> colour(std::uint64_t x, std::uint64_t y) {
  if (y < HORIZON)
    return {static_cast<std::uint8_t>(100 + x * 12 / W),
            static_cast<std::uint8_t>(150 + y * 10 / H),
            static_cast<std::uint8_t>(220 + (x + y) * 8 / (W + H))};
  const auto n = static_cast<std::uint8_t>((x * 7919 + y * 104729) % 251);
  return {n, static_cast<std::uint8_t>(255 - n), static_cast<std::uint8_t>(n / 2 + 60)};
}

const raster::Rgba16Raster& layer() {
  static const auto r = raster::build_tiles<raster::Rgba16>(
      W, H, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        const auto c = colour(x, y);
        return raster::Rgba16{static_cast<std::uint16_t>(c[0] * 257),
                              static_cast<std::uint16_t>(c[1] * 257),
                              static_cast<std::uint16_t>(c[2] * 257), 65535};
      });
  return r;
}

const fs::path& scratch() {
  static const fs::path dir = bench_files::make_scratch("bucket-bench");
  return dir;
}

const fs::path& ppm() {
  static const fs::path p = [] {
    const fs::path out = scratch() / "layer.ppm";
    bench_files::write_ppm(out, W, H, colour);
    return out;
  }();
  return p;
}

void report(benchmark::State& s) {
  s.counters["ms_per_MP"] = benchmark::Counter(
      1000.0 / MP, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BucketFlood(benchmark::State& s) {
  document::Document doc;
  doc.content.width = W;
  doc.content.height = H;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{layer()};
  doc.content.layers.push_back(std::move(l));
  const std::uint32_t flags = fill::flags(true, true, 32);
  double filled = 0.0;
  for (auto _ : s) {
    doc.content.layers[0].content = document::Pixels{layer()};  // shared tiles: no copy
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      auto area = fill::bucket(layer(), nullptr, SEED_X, SEED_Y, flags);
      if (!area) return false;
      fill::ColourFill f;
      f.colour = {0.0f, 1.0f, 0.0f};
      fill::fill_coverage(doc, area->coverage, area->box, f);
      filled = static_cast<double>((area->box.x1 - area->box.x0) * (area->box.y1 - area->box.y0)) /
               static_cast<double>(W * H);
      return true;
    });
    if (!done.value) s.SkipWithError("nothing filled");
  }
  s.counters["box_share"] = filled;
  report(s);
}

void BM_ConvertFlood(benchmark::State& s) {
  if (!fs::exists("/usr/bin/convert")) {
    s.SkipWithError("ImageMagick's convert is not installed");
    return;
  }
  const std::string cmd = "MAGICK_THREAD_LIMIT=8 /usr/bin/convert " + ppm().string() +
                          " -fuzz 12.5% -fill 'rgb(0,255,0)' -draw 'color " +
                          std::to_string(SEED_X) + "," + std::to_string(SEED_Y) + " floodfill' " +
                          (scratch() / "out.ppm").string() + " > /dev/null 2>&1";
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("convert failed");
  report(s);
}

BENCHMARK(BM_BucketFlood)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace bucket_bench
