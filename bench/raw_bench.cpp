// Camera raw decoding: the LibRaw layer beside LibRaw alone and beside LibRaw's own command-line
// decoder (dcraw_emu, Debian libraw-bin), all with the options the layer ends up using; and the
// whole way from the camera file to a 16-bit TIFF, stage by stage.
//   build/bench/editor-bench --benchmark_filter=Raw
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../editor-raw/tests/cfa_dng.hpp"
#include "demosaic/mod.hpp"
#include "highlights.hpp"
#include "io/encode.hpp"
#include "job.hpp"
#include "lib.hpp"
#include "pa_raw.hpp"
#include "pa_threads.hpp"
#include "process_time.hpp"
#include "raw/linear.hpp"
#include "raw/source.hpp"

namespace raw_bench {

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

// From the camera file to a linear 16-bit TIFF on 8 threads, as the program would make one: the
// file read (the program's own), LibRaw's open, unpacking (reading the sensor's data) and
// processing (the image of it, demosaicing included, and the layer's 16-bit copy), our float copy
// of that image, the decode-time processing (highlight rebuild, the measurements, the packing) and
// the TIFF written to a file. Arg: the decode kind (1 the program's one-shot demosaic as a new
// photo's open uses it, 2 LibRaw's own interpolation). Each stage is a counter in milliseconds;
// "prepare_pct" is the decode-time processing's share of the whole, "cpu_ms" the processor time of
// all threads.
void BM_RawToTiffCr2(benchmark::State& state) {
  if (!std::filesystem::exists(CR2)) return state.SkipWithError("rawtran-doc is not installed");
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  const auto kind = static_cast<std::uint32_t>(state.range(0));
  const auto tiff_path = std::filesystem::temp_directory_path() / "editor-bench-raw-to-tiff.tif";
  struct Stages {
    double read = 0, open = 0, unpack = 0, process = 0, demosaic = 0, floats = 0, prepare = 0,
           rebuild = 0, measure = 0, pack = 0, tiff = 0, total = 0;
  } sum;
  pa::override_hardware_threads(8);
  const double cpu = bench_time::process_seconds();
  bool failed = false;
  for (auto _ : state) {
    const auto done = job::run_on(job::make_job(), 8, [&] {
      Stages s;
      const auto t0 = Clock::now();
      auto read = raw::read_regular_file(CR2);
      if (!read) return std::optional<Stages>{};
      const raw::Bytes file = std::move(*read);
      const auto t1 = Clock::now();
      RawInfo info{};
      std::uint8_t* data = nullptr;
      void* owner = nullptr;
      const auto code = pa_raw_decode(file.data(), file.size(), 0, 3, demosaic::hooks_for(kind),
                                      &info, &data, &owner, nullptr);
      const auto t2 = Clock::now();
      auto made = editor_raw::from_libraw_image(code, info, data, owner);
      auto* decoded = std::get_if<editor_raw::DecodedRaw>(&made);
      if (decoded == nullptr) return std::optional<Stages>{};
      auto image = editor_raw::linear_image(std::move(*decoded));
      const auto t2b = Clock::now();
      auto prepared = highlights::prepare(std::move(image), file, true, kind, 3, true, t0);
      const auto t3 = Clock::now();
      const auto* packed = std::get_if<raw::Samples16>(&prepared.decoded.samples);
      if (packed == nullptr) return std::optional<Stages>{};
      io::Packed tiff;
      tiff.width = prepared.decoded.width;
      tiff.height = prepared.decoded.height;
      tiff.samples = 3;
      tiff.sample_bytes = 2;
      tiff.bytes.resize(packed->values.size() * sizeof(raw::Rgb16));
      std::memcpy(tiff.bytes.data(), packed->values.data(), tiff.bytes.size());
      std::FILE* out = std::fopen(tiff_path.c_str(), "wb");
      if (out == nullptr) return std::optional<Stages>{};
      const auto written = io::write_tiff(
          tiff, std::nullopt, {},
          [out](std::span<const std::uint8_t> b) -> std::expected<void, io::FileError> {
            if (std::fwrite(b.data(), 1, b.size(), out) != b.size())
              return std::unexpected(io::FileError{"short write", io::FileErrorKind::Write});
            return {};
          });
      const bool closed = std::fclose(out) == 0;
      const auto t4 = Clock::now();
      if (!written || !closed) return std::optional<Stages>{};
      s.read = ms(t1 - t0);
      s.unpack = info.unpack_ms;
      s.process = info.process_ms;
      s.demosaic = info.interpolate_ms;
      s.open = ms(t2 - t1) - info.unpack_ms - info.process_ms;
      s.floats = ms(t2b - t2);
      s.prepare = ms(t3 - t2b);
      s.rebuild = prepared.times.rebuild_ms;
      s.measure = prepared.times.measure_ms;
      s.pack = prepared.times.pack_ms;
      s.tiff = ms(t4 - t3);
      s.total = ms(t4 - t0);
      return std::optional<Stages>{s};
    });
    if (!done.value) {
      failed = true;
      break;
    }
    const Stages& s = *done.value;
    sum.read += s.read, sum.open += s.open, sum.unpack += s.unpack, sum.process += s.process;
    sum.demosaic += s.demosaic, sum.floats += s.floats, sum.prepare += s.prepare;
    sum.rebuild += s.rebuild, sum.measure += s.measure, sum.pack += s.pack, sum.tiff += s.tiff;
    sum.total += s.total;
  }
  pa::override_hardware_threads(0);
  std::filesystem::remove(tiff_path);
  if (failed) return state.SkipWithError("the decode or the TIFF failed");
  bench_time::count_process_ms(state, cpu);
  const double n = static_cast<double>(state.iterations());
  const std::pair<const char*, double> counters[] = {
      {"read_ms", sum.read},       {"open_ms", sum.open},         {"unpack_ms", sum.unpack},
      {"process_ms", sum.process}, {"demosaic_ms", sum.demosaic}, {"floats_ms", sum.floats},
      {"prepare_ms", sum.prepare}, {"rebuild_ms", sum.rebuild},   {"measure_ms", sum.measure},
      {"pack_ms", sum.pack},       {"tiff_ms", sum.tiff},         {"total_ms", sum.total}};
  for (const auto& [name, total] : counters) state.counters[name] = total / n;
  state.counters["prepare_pct"] = sum.total > 0 ? 100.0 * sum.prepare / sum.total : 0.0;
}
BENCHMARK(BM_RawToTiffCr2)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace raw_bench
