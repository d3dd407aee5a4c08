// Export speed: a 24-megapixel 8-bit document written as JPEG quality 90 and as 16-bit TIFF by
// the export job (from the prepared flattened copy, as the dialog hands it over), next to
// ImageMagick's convert doing the same encode from an uncompressed copy of the same picture in
// the same run; and the preview job for a 100 % view at two pixels per point, next to one plain
// JPEG encode and decode of a view-sized cut of the picture, the codec work a preview of the view
// could not do without. The exports report "per_MP" (wall time per megapixel); the goal is export /
// convert <= 1 and a preview under 100 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "export/mod.hpp"
#include "io/decode.hpp"
#include "io/encode.hpp"
#include "peer_files.hpp"
#include "raster/build.hpp"
#include "raster/pack.hpp"

namespace export_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr double MP = static_cast<double>(W * H) / 1e6;

const std::shared_ptr<const raster::RgbaRaster>& photo() {
  static const auto r = std::make_shared<const raster::RgbaRaster>(
      raster::build_tiles<raster::Rgba>(W, H, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        const float u = static_cast<float>(x % 997) / 997.0f,
                    v = static_cast<float>(y % 541) / 541.0f;
        return raster::Rgba{u, v, 0.5f * (u + v), 1.0f};
      }));
  return r;
}

const fs::path& scratch() {
  static const fs::path dir = bench_files::make_scratch("export-bench");
  return dir;
}

// The same picture as binary PPM, which convert reads with no decoding work to speak of.
const fs::path& ppm() {
  static const fs::path p = [] {
    const fs::path out = scratch() / "photo.ppm";
    const auto px = raster::export_rows(*photo());
    std::ofstream f(out, std::ios::binary);
    f << "P6\n" << W << " " << H << "\n255\n";
    for (std::size_t i = 0; i < px->bytes.size(); i += 4)
      f.write(reinterpret_cast<const char*>(&px->bytes[i]), 3);
    return out;
  }();
  return p;
}

void report(benchmark::State& s) {
  // Seconds per megapixel of the wall time (the benchmarks use real time: the work runs on other
  // threads or in another process).
  s.counters["per_MP"] = benchmark::Counter(
      MP, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void export_as(benchmark::State& s, io::RasterFormat f, std::uint8_t option, const char* name) {
  export_::ExportJob job;
  job.path = scratch() / name;
  job.options.width = W;
  job.options.height = H;
  job.options.format = f;
  job.options.quality_or_depth = option;
  job.prepared = photo();
  for (auto _ : s) {
    auto r = export_::write_export(job, nullptr);
    if (!r) s.SkipWithError(r.error().message.c_str());
  }
  report(s);
}

void convert_as(benchmark::State& s, const std::string& args, const char* name) {
  if (!fs::exists("/usr/bin/convert")) {
    s.SkipWithError("ImageMagick's convert is not installed");
    return;
  }
  const std::string cmd = "/usr/bin/convert " + ppm().string() + " " + args + " " +
                          (scratch() / name).string() + " > /dev/null 2>&1";
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("convert failed");
  report(s);
}

void BM_ExportJpeg90(benchmark::State& s) {
  export_as(s, io::RasterFormat::Jpeg, 90, "e.jpg");
}
void BM_ConvertJpeg90(benchmark::State& s) {
  convert_as(s, "-quality 90", "c.jpg");
}
void BM_ExportTiff16(benchmark::State& s) {
  export_as(s, io::RasterFormat::Tiff, 1, "e.tif");
}
void BM_ConvertTiff16(benchmark::State& s) {
  convert_as(s, "-depth 16 -compress none", "c.tif");
}

// The 100 % view of a JPEG export at two thirds of the size, 1200 x 940 pixels, with the estimate.
void BM_ExportPreview(benchmark::State& s) {
  export_::PreviewRequest req;
  req.options.width = 4000;
  req.options.height = 2667;
  req.options.format = io::RasterFormat::Jpeg;
  req.options.quality_or_depth = 90;
  req.view_x = 1400;
  req.view_y = 860;
  req.view_w = 1200;
  req.view_h = 940;
  req.full = photo();
  req.reduced = std::make_shared<const raster::RgbaRaster>(raster::build_tiles<raster::Rgba>(
      1024, 683, raster::Rgba{},
      [](std::uint64_t x, std::uint64_t y) { return photo()->get(x * 6, y * 6); }));
  req.estimate = req.options;
  for (auto _ : s) benchmark::DoNotOptimize(export_::render_preview(req));
}

// The peer: the view's size through the JPEG codec once, in one piece, on the calling thread.
void BM_JpegRoundTripOfAView(benchmark::State& s) {
  const raster::RgbaRaster view = export_::preview_raster(*photo(), 1400, 860, 1200, 940);
  std::vector<std::uint8_t> bytes;
  for (auto _ : s) {
    if (!io::encode_image(view, nullptr, io::RasterFormat::Jpeg, 90, std::nullopt, {1, 1, 1},
                          std::nullopt, false, bytes))
      s.SkipWithError("encode failed");
    benchmark::DoNotOptimize(io::rgba_from_image_bytes(bytes));
  }
}

BENCHMARK(BM_ExportJpeg90)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertJpeg90)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportTiff16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertTiff16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPreview)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JpegRoundTripOfAView)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace export_bench
