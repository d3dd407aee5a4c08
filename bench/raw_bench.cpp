// Camera raw decoding: the LibRaw layer beside LibRaw alone and beside LibRaw's own command-line
// decoder (dcraw_emu, Debian libraw-bin), all with the options the layer ends up using.
//   build/bench/editor-bench --benchmark_filter=Raw
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../editor-raw/tests/cfa_dng.hpp"
#include "demosaic/mod.hpp"
#include "job.hpp"
#include "pa_raw.hpp"
#include "pa_threads.hpp"

namespace {

const char* const CR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

const std::vector<std::uint8_t>& cr2_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(CR2, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// One full-size decode through the layer; false when it failed.
bool decode_once(const std::vector<std::uint8_t>& file, RawInfo& info) {
  std::uint8_t* data;
  void* owner;
  if (pa_raw_decode(file.data(), file.size(), 0, 3, nullptr, &info, &data, &owner, nullptr) != 0)
    return false;
  pa_raw_free_image(owner);
  return true;
}

// The layer picks raw camera colour for this file: output_color 0 and unclipped highlights.
void BM_RawCr2Layer(benchmark::State& state) {
  const auto& file = cr2_bytes();
  if (file.empty()) return state.SkipWithError("rawtran-doc is not installed");
  for (auto _ : state) {
    RawInfo info{};
    if (!decode_once(file, info)) return state.SkipWithError("decode failed");
  }
}
BENCHMARK(BM_RawCr2Layer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawCr2PlainLibRaw(benchmark::State& state) {
  const auto& file = cr2_bytes();
  if (file.empty()) return state.SkipWithError("rawtran-doc is not installed");
  for (auto _ : state) {
    auto p = std::make_unique<LibRaw>();
    p->open_buffer(const_cast<std::uint8_t*>(file.data()), file.size());
    auto& o = p->imgdata.params;
    o.output_color = 0;
    o.output_bps = 16;
    o.gamm[0] = o.gamm[1] = 1.0;
    o.no_auto_bright = 1;
    o.use_camera_wb = 1;
    o.highlight = 1;
    o.user_qual = 3;
    p->unpack();
    p->dcraw_process();
    LibRaw::dcraw_clear_mem(p->dcraw_make_mem_image());
  }
}
BENCHMARK(BM_RawCr2PlainLibRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawCr2DcrawEmu(benchmark::State& state) {
  if (!std::filesystem::exists(CR2) || !std::filesystem::exists("/usr/bin/dcraw_emu"))
    return state.SkipWithError("rawtran-doc or libraw-bin is not installed");
  // Linear 16 bits, camera white balance, raw colour, unclipped highlights, AHD; to stdout.
  const std::string cmd =
      std::string("/usr/bin/dcraw_emu -4 -w -o 0 -H 1 -q 3 -Z - ") + CR2 + " > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("dcraw_emu failed");
}
BENCHMARK(BM_RawCr2DcrawEmu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading plus the program's demosaic of the camera file on 8 threads, next to LibRaw's own
// command-line decoder on the same file in the same iteration (linear 16-bit TIFF, to stdout).
// `ratio` is the program's time over the reference's: the goal is 1 or less.
void BM_RawCr2OwnDemosaicVsDcrawEmu(benchmark::State& state) {
  if (!std::filesystem::exists(CR2) || !std::filesystem::exists("/usr/bin/dcraw_emu"))
    return state.SkipWithError("rawtran-doc or libraw-bin is not installed");
  const std::string cmd = std::string("/usr/bin/dcraw_emu -4 -T -Z - ") + CR2 + " > /dev/null";
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  double own_total = 0, reference_total = 0, interpolate_total = 0;
  pa::override_hardware_threads(8);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    RawInfo info{};
    const auto done = job::run_on(job::make_job(), 8, [&info] {
      std::ifstream in(CR2, std::ios::binary);
      const std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(in), {});
      std::uint8_t* data;
      void* owner;
      const auto code = pa_raw_decode(file.data(), file.size(), 0, 3, demosaic::hooks_for(0), &info,
                                      &data, &owner, nullptr);
      if (code == 0) pa_raw_free_image(owner);
      return code;
    });
    const auto t1 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t2 = Clock::now();
    if (done.value != 0 || rc != 0) {
      pa::override_hardware_threads(0);
      return state.SkipWithError("decode failed");
    }
    own_total += ms(t1 - t0);
    interpolate_total += info.interpolate_ms;
    reference_total += ms(t2 - t1);
  }
  pa::override_hardware_threads(0);
  const double n = static_cast<double>(state.iterations());
  state.counters["own_ms"] = own_total / n;
  state.counters["demosaic_ms"] = interpolate_total / n;
  state.counters["dcraw_emu_ms"] = reference_total / n;
  state.counters["ratio"] = reference_total > 0 ? own_total / reference_total : 0;
}
BENCHMARK(BM_RawCr2OwnDemosaicVsDcrawEmu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The banded Markesteijn pass on a synthetic X-Trans mosaic, on 1 and 8 threads.
void BM_RawXtransBands(benchmark::State& state) {
  static const auto file = [] {
    cfa_dng::Options o;
    o.width = 3000;
    o.height = 2000;
    o.xtrans = true;
    return cfa_dng::make(o);
  }();
  pa::override_hardware_threads(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    RawInfo info{};
    if (!decode_once(file, info)) return state.SkipWithError("decode failed");
    state.counters["interpolate_ms"] = info.interpolate_ms;
  }
  pa::override_hardware_threads(0);
}
BENCHMARK(BM_RawXtransBands)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
