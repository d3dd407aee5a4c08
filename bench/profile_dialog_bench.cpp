// What the New layer and Convert to profile dialogs' OK costs on a 6000 x 4000 picture.
//
// Convert: one 16-bit RGB layer of distinct tiles from sRGB to Adobe RGB (relative
// colorimetric, the dialog's first intent) with 8 worker threads, beside ImageMagick's convert
// doing the same with the program's own two profiles written out as ICC files (`-profile
// srgb.icc -profile adobe.icc`: the first is assigned to the untagged picture, the second
// converts) on the same picture read as a 16-bit PAM, and the peer's read alone, so that its
// conversion's share is the difference. Counter "cpu_ms": processor time of all threads per
// iteration (the peer's as a child process). Goal: convert / (peer - read) <= 1.
//
// Neutral fill: the layer of a 6000 x 4000 document filled with 50 % grey, beside a plain loop
// that writes the same grey into one buffer of every pixel. Goal: under 1 ms, which only one
// tile shared by every slot gives.
//
//   build/bench/editor-bench --benchmark_filter='ProfileConvert|NeutralFill'
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert_peer.hpp"
#include "dialogs/newlayer.hpp"
#include "icc.hpp"
#include "job.hpp"
#include "peer_files.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"
#include "raster/space.hpp"

namespace profile_dialog_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr unsigned THREADS = 8;

raster::Rgba16 photo_pixel(std::uint64_t x, std::uint64_t y) {
  const auto u = static_cast<std::uint16_t>((x % 997) * 65),
             v = static_cast<std::uint16_t>((y % 541) * 121);
  const auto n = static_cast<std::uint16_t>(((x * 7919 + y * 104729) % 1021) * 64);
  return raster::Rgba16{u, v, n, 65535};
}

const raster::Rgba16Raster& photo() {
  static const raster::Rgba16Raster r =
      raster::build_tiles<raster::Rgba16>(W, H, raster::Rgba16{}, photo_pixel);
  return r;
}

const fs::path& scratch() {
  static const fs::path p = bench_files::make_scratch("profile-bench");
  return p;
}

const fs::path& pam() {
  static const fs::path p = [] {
    const fs::path out = scratch() / "photo.pam";
    std::ofstream f(out, std::ios::binary);
    f << "P7\nWIDTH " << W << "\nHEIGHT " << H << "\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\nENDHDR\n";
    std::string row(W * 6, '\0');
    for (std::uint64_t y = 0; y < H; ++y) {
      for (std::uint64_t x = 0; x < W; ++x) {
        const raster::Rgba16 v = photo_pixel(x, y);
        for (std::size_t k = 0; k < 3; ++k) {
          row[x * 6 + k * 2] = static_cast<char>(v[k] >> 8);
          row[x * 6 + k * 2 + 1] = static_cast<char>(v[k] & 0xFF);
        }
      }
      f.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return out;
  }();
  return p;
}

fs::path write_profile(std::uint8_t space, const char* name) {
  const std::vector<std::uint8_t> bytes = icc::icc_profile(space);
  const fs::path out = scratch() / name;
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out;
}

void BM_ProfileConvertLayer(benchmark::State& s) {
  const raster::Rgba16Raster& src = photo();
  const double start = bench_time::process_seconds();
  for (auto _ : s) {
    const auto j = job::make_job();
    auto done = job::run_on(j, THREADS, [&] {
      return raster::convert_space_layer(src, color::WorkingSpace::Srgb,
                                         color::WorkingSpace::AdobeRgb, true);
    });
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(s, start);
  bench_time::count_load(s);
}
BENCHMARK(BM_ProfileConvertLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ProfileConvertPeer(benchmark::State& s) {
  const fs::path srgb = write_profile(0, "srgb.icc"), adobe = write_profile(1, "adobe.icc");
  convert_peer::run(s, pam(), "-profile " + srgb.string() + " -profile " + adobe.string());
  bench_time::count_load(s);
}
BENCHMARK(BM_ProfileConvertPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ProfileConvertPeerRead(benchmark::State& s) {
  convert_peer::run(s, pam(), "");
}
BENCHMARK(BM_ProfileConvertPeerRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NeutralFillLayer(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(newlayer::fill_raster(W, H, 0.5f));
  bench_time::count_load(s);
}
BENCHMARK(BM_NeutralFillLayer)->Unit(benchmark::kMicrosecond);

void BM_NeutralFillPlainLoop(benchmark::State& s) {
  for (auto _ : s) {
    std::vector<raster::Rgba16> px(W * H);
    for (auto& p : px) p = raster::Rgba16{32768, 32768, 32768, 65535};
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_NeutralFillPlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace profile_dialog_bench
