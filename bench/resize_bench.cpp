// The Lanczos resize of a 6000 x 4000 opaque 16-bit picture to 50 % and 150 %, with 8 worker
// threads, beside ImageMagick's convert resizing the same picture with its Lanczos filter in the
// same run (the peer reads a 16-bit PAM and writes nothing; its read alone is timed too, so that
// the resize's own share is the difference). Each reports "cpu_ms", the processor time of all
// threads per iteration (the peer's as a child process): on a shared machine wall time mostly
// measures the other programs. The goal is resize / (convert - read) <= 1.
//
// Also one step of a Move drag: the selected layer of the drag-start copy of a 6000 x 4000
// document's reduced copy moved by a whole-pixel offset, beside a plain copy of that layer list.
// Goal: under 16 ms.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "convert_peer.hpp"
#include "document/build.hpp"
#include "document/geom.hpp"
#include "job.hpp"
#include "peer_files.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"
#include "transform/resize.hpp"

namespace resize_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr unsigned THREADS = 8;

raster::Rgba16 pixel(std::uint64_t x, std::uint64_t y) {
  const auto u = static_cast<std::uint16_t>((x % 997) * 65),
             v = static_cast<std::uint16_t>((y % 541) * 121);
  const auto n = static_cast<std::uint16_t>(((x * 7919 + y * 104729) % 1021) * 64);
  return raster::Rgba16{u, v, n, 65535};
}

const raster::Rgba16Raster& photo() {
  static const raster::Rgba16Raster r =
      raster::build_tiles<raster::Rgba16>(W, H, raster::Rgba16{}, pixel);
  return r;
}

const fs::path& pam() {
  static const fs::path p = [] {
    const fs::path out = bench_files::make_scratch("resize-bench") / "photo.pam";
    std::ofstream f(out, std::ios::binary);
    f << "P7\nWIDTH " << W << "\nHEIGHT " << H
      << "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::string row(W * 8, '\0');
    for (std::uint64_t y = 0; y < H; ++y) {
      for (std::uint64_t x = 0; x < W; ++x) {
        const raster::Rgba16 v = pixel(x, y);
        for (std::size_t k = 0; k < 4; ++k) {
          row[x * 8 + k * 2] = static_cast<char>(v[k] >> 8);
          row[x * 8 + k * 2 + 1] = static_cast<char>(v[k] & 0xFF);
        }
      }
      f.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return out;
  }();
  return p;
}

void BM_ResizeRgba16(benchmark::State& s) {
  const std::uint64_t w = W * static_cast<std::uint64_t>(s.range(0)) / 100;
  const std::uint64_t h = H * static_cast<std::uint64_t>(s.range(0)) / 100;
  const raster::Rgba16Raster& src = photo();
  const double start = bench_time::process_seconds();
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] { return transform::resize_rgba16(src, w, h); });
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(s, start);
}
BENCHMARK(BM_ResizeRgba16)
    ->Arg(50)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

void run_peer(benchmark::State& s, const std::string& args) {
  convert_peer::run(s, pam(), args);
}

void BM_ConvertLanczos(benchmark::State& s) {
  run_peer(s, "-filter Lanczos -resize " + std::to_string(s.range(0)) + "%");
}
BENCHMARK(BM_ConvertLanczos)
    ->Arg(50)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ConvertReadOnly(benchmark::State& s) {
  run_peer(s, "");
}
BENCHMARK(BM_ConvertReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reduced copy of a one-layer 6000 x 4000 photo, as a Move drag starts from it.
const document::DocumentContent& reduced_at_start() {
  static const document::DocumentContent c = [] {
    document::DocumentContent d;
    d.width = W;
    d.height = H;
    document::Layer l;
    l.id = 1;
    l.name = "photo";
    l.content = document::Pixels{photo()};
    d.layers.push_back(std::move(l));
    d.next_layer_id = 2;
    return document::scaled_to_fit(d, 2560);
  }();
  return c;
}

void BM_MoveDragStep(benchmark::State& s) {
  const document::DocumentContent& start = reduced_at_start();
  const std::uint64_t ids[] = {1};
  std::int64_t dx = 0;
  for (auto _ : s) {
    document::DocumentContent c = start;
    dx = dx % 200 + 1;
    document::offset_layers(c, ids, dx, -dx / 2, {});
    benchmark::DoNotOptimize(c.layers.data());
  }
}
BENCHMARK(BM_MoveDragStep)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ReducedListCopy(benchmark::State& s) {
  const document::DocumentContent& start = reduced_at_start();
  for (auto _ : s) {
    document::DocumentContent c = start;
    benchmark::DoNotOptimize(c.layers.data());
  }
}
BENCHMARK(BM_ReducedListCopy)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

}  // namespace resize_bench
