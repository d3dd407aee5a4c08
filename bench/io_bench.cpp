// Image file speed: decoding and encoding a 24-megapixel JPEG and a 16-bit PNG, and ImageMagick's
// convert doing the same decode on the same files for comparison (skipped when it is missing).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/decode.hpp"
#include "io/encode.hpp"
#include "raster/build.hpp"
#include "raster/lanczos.hpp"

namespace io_bench {

namespace fs = std::filesystem;

namespace {

// The raster is made on the first call and kept for the process, so that call fixes the size. Its
// one caller asks for 6000 x 4000.
const raster::RgbaRaster& photo(std::uint64_t w, std::uint64_t h) {
  static const raster::RgbaRaster r =
      raster::build_tiles<raster::Rgba>(w, h, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        // Ramps that restart every 997 columns and 541 rows and stay below 1: column 1000 gives u
        // = 3 / 997, about 0.003.
        const float u = static_cast<float>(x % 997) / 997.0f,
                    v = static_cast<float>(y % 541) / 541.0f;
        return raster::Rgba{u, v, 0.5f * (u + v), 1.0f};
      });
  return r;
}

const raster::RgbaRaster& photo24() {
  return photo(6000, 4000);
}

// Encodes the photo to a file the first time a format is asked for and returns the same path
// afterwards. The process id in the folder name keeps simultaneous runs apart.
fs::path sample(io::RasterFormat f) {
  const fs::path dir = fs::temp_directory_path() / ("io_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path p = dir / (f == io::RasterFormat::Jpeg ? "photo.jpg" : "photo16.png");
  // The library may call a benchmark several times to settle the number of rounds; this check
  // spares the repeated calls a new 24 MP encode.
  if (!fs::exists(p)) {
    std::vector<std::uint8_t> bytes;
    // The write is reached only if the encode succeeded. A failure of either ends the program,
    // since the decode benchmarks need the file.
    if (!io::encode_image(photo24(), nullptr, f, f == io::RasterFormat::Jpeg ? 90 : 1, std::nullopt,
                          {1, 1, 1}, std::nullopt, false, bytes) ||
        !io::write_atomic(p, bytes))
      std::abort();
  }
  return p;
}

void BM_DecodeJpeg24MP(benchmark::State& s) {
  const auto p = sample(io::RasterFormat::Jpeg);
  for (auto _ : s) benchmark::DoNotOptimize(io::decode_image(p));
}
void BM_DecodePng16_24MP(benchmark::State& s) {
  const auto p = sample(io::RasterFormat::Png);
  for (auto _ : s) benchmark::DoNotOptimize(io::decode_image(p));
}
// Takes the same encoder arguments as sample(), so this times the making of the data that the JPEG
// decode reads.
void BM_EncodeJpeg24MP(benchmark::State& s) {
  std::vector<std::uint8_t> out;
  for (auto _ : s)
    benchmark::DoNotOptimize(io::encode_image(photo24(), nullptr, io::RasterFormat::Jpeg, 90,
                                              std::nullopt, {1, 1, 1}, std::nullopt, false, out));
}
void BM_EncodePng16_24MP(benchmark::State& s) {
  std::vector<std::uint8_t> out;
  for (auto _ : s)
    benchmark::DoNotOptimize(io::encode_image(photo24(), nullptr, io::RasterFormat::Png, 1,
                                              std::nullopt, {1, 1, 1}, std::nullopt, false, out));
}
// ImageMagick reading the same file into its own pixel store.
void convert_decode(benchmark::State& s, io::RasterFormat f) {
  if (!fs::exists("/usr/bin/convert")) {
    s.SkipWithError("ImageMagick's convert is not installed");
    return;
  }
  const std::string cmd =
      "/usr/bin/convert " + sample(f).string() + " -format '' info: > /dev/null 2>&1";
  // Each round includes starting a shell and convert. Their work is in child processes, so it
  // shows in the wall time, not in the CPU time reported for this process.
  for (auto _ : s) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
void BM_ConvertDecodeJpeg24MP(benchmark::State& s) {
  convert_decode(s, io::RasterFormat::Jpeg);
}
void BM_ConvertDecodePng16_24MP(benchmark::State& s) {
  convert_decode(s, io::RasterFormat::Png);
}
// The source is built before the timed loop: the first round would otherwise include it.
void BM_LanczosHalve24MP(benchmark::State& s) {
  const raster::RgbaRaster& src = photo24();
  // Half on each side: 24 MP down to 6 MP.
  for (auto _ : s) benchmark::DoNotOptimize(raster::resample_image(src, 3000, 2000));
}

BENCHMARK(BM_DecodeJpeg24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng16_24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJpeg24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePng16_24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertDecodeJpeg24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertDecodePng16_24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanczosHalve24MP)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace io_bench
