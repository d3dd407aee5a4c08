// The crop to a frame turned by 5° on a 6000 x 4000 document of three opaque 16-bit layers, with
// 8 worker threads, beside ImageMagick's convert turning the same three pictures by 5° about
// their centres with bilinear reads (-distort SRT 5 with the point filter), in the same run.
// The peer reads a 16-bit PAM holding the three pictures and writes nothing; its read alone is
// timed too (BM_ConvertRead), so that the distort's own share is the difference. Each reports
// "cpu_ms", the processor time of all threads per iteration (the peer's as a child process): on
// a shared machine wall time mostly measures the other programs. The goal is crop / convert <= 1.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "convert_peer.hpp"
#include "document/geom.hpp"
#include "job.hpp"
#include "peer_files.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"

namespace crop_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000, LAYERS = 3;
constexpr unsigned THREADS = 8;
constexpr float ANGLE = 5.0f * std::numbers::pi_v<float> / 180.0f;

raster::Rgba16 pixel(std::uint64_t layer, std::uint64_t x, std::uint64_t y) {
  const auto u = static_cast<std::uint16_t>((x % 997) * 65 + layer * 4099),
             v = static_cast<std::uint16_t>((y % 541) * 121 + layer * 733);
  const auto n = static_cast<std::uint16_t>(((x * 7919 + y * 104729 + layer) % 1021) * 64);
  return raster::Rgba16{u, v, n, 65535};
}

const document::DocumentContent& content() {
  static const document::DocumentContent c = [] {
    document::DocumentContent d;
    d.width = W;
    d.height = H;
    for (std::uint64_t i = 0; i < LAYERS; ++i) {
      document::Layer l;
      l.id = i + 1;
      l.name = "L" + std::to_string(i + 1);
      l.content = document::Pixels{raster::build_tiles<raster::Rgba16>(
          W, H, raster::Rgba16{},
          [i](std::uint64_t x, std::uint64_t y) { return pixel(i, x, y); })};
      d.layers.push_back(std::move(l));
    }
    d.next_layer_id = LAYERS + 1;
    return d;
  }();
  return c;
}

const fs::path& scratch() {
  static const fs::path dir = bench_files::make_scratch("crop-bench");
  return dir;
}

// The three layers as consecutive 16-bit RGBA PAM pictures in one file.
const fs::path& pam() {
  static const fs::path p = [] {
    const fs::path out = scratch() / "layers.pam";
    std::ofstream f(out, std::ios::binary);
    std::string row(W * 8, '\0');
    for (std::uint64_t i = 0; i < LAYERS; ++i) {
      f << "P7\nWIDTH " << W << "\nHEIGHT " << H
        << "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
      for (std::uint64_t y = 0; y < H; ++y) {
        for (std::uint64_t x = 0; x < W; ++x) {
          const raster::Rgba16 v = pixel(i, x, y);
          for (std::size_t k = 0; k < 4; ++k) {
            row[x * 8 + k * 2] = static_cast<char>(v[k] >> 8);
            row[x * 8 + k * 2 + 1] = static_cast<char>(v[k] & 0xFF);
          }
        }
        f.write(row.data(), static_cast<std::streamsize>(row.size()));
      }
    }
    return out;
  }();
  return p;
}

void BM_CropTurned(benchmark::State& s) {
  const document::DocumentContent& src = content();
  const document::CropFrame frame{static_cast<float>(W) / 2, static_cast<float>(H) / 2,
                                  static_cast<float>(W), static_cast<float>(H), ANGLE};
  const double start = bench_time::process_seconds();
  for (auto _ : s) {
    document::DocumentContent c = src;  // shares the tiles, as the operation's copy does
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      document::crop(c, frame);
      return c.width;
    });
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(s, start);
}
// The first crop of a run writes into fresh memory, the later ones reuse the tile pool's.
BENCHMARK(BM_CropTurned)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);

void run_peer(benchmark::State& s, const std::string& args) {
  convert_peer::run(s, pam(), args);
}

void BM_ConvertDistort(benchmark::State& s) {
  run_peer(s, "-interpolate bilinear -filter point -virtual-pixel transparent -distort SRT 5");
}
BENCHMARK(BM_ConvertDistort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ConvertRead(benchmark::State& s) {
  run_peer(s, "");
}
BENCHMARK(BM_ConvertRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

}  // namespace crop_bench
