#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "ca.hpp"
#include "capture.hpp"
#include "cr2.hpp"
#include "denoise.hpp"
#include "fulldecode.hpp"
#include "highlights.hpp"
#include "hugemem.hpp"
#include "job.hpp"
#include "process_time.hpp"

namespace measure_bench {

namespace {

using Pixel = std::array<float, 3>;

constexpr std::size_t W = 6000, H = 4000;  // 24 megapixels
constexpr std::array<float, 3> CLIP{1.0f, 1.0f, 1.0f};

// A synthetic decoded frame: soft concentric rings (red drawn 0.1 % larger, blue 0.1 % smaller),
// a few clipped highlights and light-dependent noise from a cheap integer hash.
const std::vector<Pixel>& frame() {
  static const std::vector<Pixel> px = [] {
    std::vector<Pixel> out(W * H);
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    job::parallel_ranges(H, 16, [&](std::size_t a, std::size_t b) {
      for (std::size_t y = a; y < b; ++y)
        for (std::size_t x = 0; x < W; ++x) {
          const double r = std::hypot(x - cx, y - cy);
          const auto ring = [](double rr) {
            return 0.05 + 0.4 / (1.0 + std::exp(-3.0 * std::sin(rr / 3.0)));
          };
          std::uint32_t s = static_cast<std::uint32_t>(y * W + x) * 2654435761u;
          s ^= s >> 15;
          s *= 2246822519u;
          s ^= s >> 13;
          const float n = (static_cast<float>(s & 0xFFFF) / 65535.0f - 0.5f) * 0.01f;
          Pixel p{static_cast<float>(ring(r / 1.001)) + n, static_cast<float>(ring(r)) + n,
                  static_cast<float>(ring(r / 0.999)) + n};
          if ((x / 500 + y / 500) % 7 == 0 && x % 500 < 40 && y % 500 < 40) p = {1.0f, 1.0f, 1.0f};
          out[y * W + x] = p;
        }
    });
    return out;
  }();
  return px;
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One measurement of the frame on a pool of state.range(0) threads. "cpu_ms" is the processor
// time of the whole process (idle workers' waiting included); on one thread "work_ms" is the
// processor time of that thread alone, the measurement's own work whatever the load.
template <class F>
void on_threads(benchmark::State& state, F measure) {
  const auto& px = frame();
  const auto threads = static_cast<unsigned>(state.range(0));
  const double cpu = bench_time::process_seconds();
  double work_s = 0.0;
  for (auto _ : state) {
    auto done = job::run_on(job::make_job(), threads, [&] {
      const double start = thread_seconds();
      auto result = measure(px);
      work_s += thread_seconds() - start;
      return result;
    });
    benchmark::DoNotOptimize(done.value);
  }
  bench_time::count_process_ms(state, cpu);
  if (threads == 1) state.counters["work_ms"] = work_s * 1e3 / double(state.iterations());
}

void BM_MeasureBlur24MP(benchmark::State& state) {
  on_threads(state, [](const auto& px) { return capture::measure(px, W, H, CLIP); });
}
BENCHMARK(BM_MeasureBlur24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureNoise24MP(benchmark::State& state) {
  on_threads(state, [](const auto& px) { return denoise::measure(px, W, H, CLIP, std::nullopt); });
}
BENCHMARK(BM_MeasureNoise24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureCa24MP(benchmark::State& state) {
  on_threads(state, [](const auto& px) { return ca::measure_photo(px, W, H, CLIP, false); });
}
BENCHMARK(BM_MeasureCa24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole decode-time processing of the frame as a 16-bit camera decode: highlight rebuild,
// the three measurements and the packing (the frame's copy is made outside the timing).
void BM_Prepare24MP(benchmark::State& state) {
  raw::LinearImage source;
  source.width = W;
  source.height = H;
  source.from_16bit = true;
  source.scale = 1.0f / 65535.0f;
  source.meta.make = "Maker";
  source.meta.model = "Maker One";
  source.meta.raw_color = true;
  source.meta.post_mul = source.meta.pre_mul = source.meta.cam_mul = {2.0f, 1.0f, 1.5f};
  source.meta.rgb_cam = color::Mat3::identity();
  double cpu_s = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    raw::LinearImage im = source;
    im.samples.assign(frame().begin(), frame().end());
    state.ResumeTiming();
    const double cpu = bench_time::process_seconds();
    auto done = job::run_on(job::make_job(), 8, [&] {
      return highlights::prepare(std::move(im), {}, true, 0, 0, true,
                                 std::chrono::steady_clock::now());
    });
    cpu_s += bench_time::process_seconds() - cpu;
    benchmark::DoNotOptimize(done.value.decoded.width);
  }
  state.counters["cpu_ms"] = cpu_s * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Prepare24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Canon CR2 as the decoder hands it to the decode-time processing (LibRaw's own
// interpolation), with the file's bytes; decoded once per process.
struct Cr2Input {
  std::vector<std::uint8_t> bytes;
  raw::LinearImage image;
};
const Cr2Input* cr2_input() {
  static const std::optional<Cr2Input> input = []() -> std::optional<Cr2Input> {
    std::ifstream in(bench::CR2_FILE, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) return std::nullopt;
    auto decoded = editor_raw::decode_light(bytes, 2, 3, nullptr);
    if (!decoded) return std::nullopt;
    return Cr2Input{std::move(bytes), editor_raw::linear_image(std::move(*decoded))};
  }();
  return input ? &*input : nullptr;
}

// The decode-time processing of the CR2 (8.3 MP) on 8 threads: highlight rebuild, the three
// measurements and the packing, the copy of the decoded image made outside the timing. Beside it
// the same copy alone, the floor of any pass over the frame.
void BM_PrepareCr2(benchmark::State& state) {
  const Cr2Input* input = cr2_input();
  if (!input) return state.SkipWithError("the sample camera file is not installed");
  double cpu_s = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    raw::LinearImage im = input->image;
    state.ResumeTiming();
    const double cpu = bench_time::process_seconds();
    auto done = job::run_on(job::make_job(), 8, [&] {
      return highlights::prepare(std::move(im), input->bytes, true, 2, 3, true,
                                 std::chrono::steady_clock::now());
    });
    cpu_s += bench_time::process_seconds() - cpu;
    benchmark::DoNotOptimize(done.value.decoded.width);
  }
  state.counters["cpu_ms"] = cpu_s * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PrepareCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareCr2CopyOnly(benchmark::State& state) {
  const Cr2Input* input = cr2_input();
  if (!input) return state.SkipWithError("the sample camera file is not installed");
  for (auto _ : state) {
    raw::LinearImage im = input->image;
    benchmark::DoNotOptimize(im.samples.data());
  }
}
BENCHMARK(BM_PrepareCr2CopyOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first write of a fresh 100 MB plane (the size of the CR2's float samples), on 8 threads, by
// how the memory is asked for: Arg 0 plain pages, 1 advised for huge pages (what hugemem does for
// large blocks), 2 plain pages written by one thread, 3 advised and written by one thread. The
// kernel zeroes every page it hands out, so this is the floor of any pass that fills a new plane.
void BM_PlaneFirstTouch(benchmark::State& state) {
  constexpr std::size_t BYTES = std::size_t{100} << 20, HUGE = std::size_t{2} << 20;
  const auto mode = state.range(0);
  const bool advise = mode == 1 || mode == 3, parallel = mode < 2;
  const double cpu = bench_time::process_seconds();
  for (auto _ : state) {
    void* p =
        ::mmap(nullptr, BYTES + HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return state.SkipWithError("mmap failed");
    auto* aligned = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(p) + HUGE - 1) / HUGE * HUGE);
    if (advise) (void)::madvise(aligned, BYTES, MADV_HUGEPAGE);
    const auto touch = [aligned](std::size_t a, std::size_t b) {
      for (std::size_t i = a; i < b; i += 4096) aligned[i] = 1;
    };
    if (parallel)
      job::run_on(job::make_job(), 8, [&] {
        job::parallel_ranges(BYTES, HUGE, touch);
        return 0;
      });
    else
      touch(0, BYTES);
    benchmark::DoNotOptimize(aligned[BYTES - 1]);
    ::munmap(p, BYTES + HUGE);
  }
  bench_time::count_process_ms(state, cpu);
}
BENCHMARK(BM_PlaneFirstTouch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace measure_bench
