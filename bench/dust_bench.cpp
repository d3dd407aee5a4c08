// Infrared dust repair of a 24 MP film scan with 200 dust spots and a few scratches on 8
// threads: detection alone, and the whole repair (detection, registration, weights, healing).
//   build/bench/editor-bench --benchmark_filter=Dust
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "dust/mod.hpp"
#include "job.hpp"

namespace dust_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;
constexpr unsigned THREADS = 8;
constexpr int SPOTS = 200;

// Both planes hold W * H pixels row by row, so pixel (x, y) is at index y * W + x in each.
struct Scan {
  std::vector<dust::Rgb> rgb;
  std::vector<std::uint16_t> ir;
};

float grain(std::uint64_t x, std::uint64_t y) {
  std::uint32_t v =
      static_cast<std::uint32_t>(x * 73856093u) ^ static_cast<std::uint32_t>(y * 19349663u);
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<float>(v & 0xffff) / 32767.5f - 1.0f;
}

// Smooth film with grain; spots of radius 2 to 9 and three long thin scratches, dark in
// infrared and (one pixel down and right) in the visible planes.
const Scan& scan() {
  static const Scan s = [] {
    Scan out;
    out.rgb.resize(W * H);
    out.ir.resize(W * H);
    job::run_on(nullptr, THREADS, [&] {
      job::parallel_for(H, [&](std::size_t y) {
        for (std::uint64_t x = 0; x < W; ++x) {
          const float g = 0.012f * grain(x, y);
          const float u = static_cast<float>(x) / W, v = static_cast<float>(y) / H;
          const dust::Rgb c{0.3f + 0.2f * u + g, 0.25f + 0.15f * std::sin(6.0f * v) + g,
                            0.2f + 0.1f * u * v + g};
          out.rgb[y * W + x] = c;
          // Infrared follows red only faintly: red 0.3 gives about 48,800 and red 0.5 about
          // 51,300. Red stays below 0.52, so the value fits in 16 bits.
          out.ir[y * W + x] =
              static_cast<std::uint16_t>(55000.0f * std::pow(c[0], 0.1f) * (1.0f + 0.004f * g));
        }
      });
    });
    std::uint32_t seed = 12345;
    auto next = [&] {
      // The seed is fixed and the draws are made on one thread, so the defects repeat from run to
      // run. The shift drops the generator's low bits, whose periods are short: without it, next()
      // % 8 would cycle every 8 calls.
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    auto mark = [&](std::int64_t x, std::int64_t y) {
      // The last column and row are left out because the visible mark lands at p + W + 1, which
      // would wrap into another row or pass the end.
      if (x < 0 || y < 0 || x + 1 >= static_cast<std::int64_t>(W) ||
          y + 1 >= static_cast<std::int64_t>(H))
        return;
      const auto p = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
      out.ir[p] = static_cast<std::uint16_t>(out.ir[p] / 4);
      for (float& c : out.rgb[p + W + 1]) c *= 0.35f;
    };
    for (int i = 0; i < SPOTS; ++i) {
      const auto cx = static_cast<std::int64_t>(next() % W),
                 cy = static_cast<std::int64_t>(next() % H);
      const std::int64_t r = 2 + static_cast<std::int64_t>(next() % 8);
      for (std::int64_t dy = -r; dy <= r; ++dy)
        for (std::int64_t dx = -r; dx <= r; ++dx)
          if (dx * dx + dy * dy <= r * r) mark(cx + dx, cy + dy);
    }
    for (int i = 0; i < 3; ++i) {
      const auto x0 = static_cast<std::int64_t>(next() % W),
                 y0 = static_cast<std::int64_t>(next() % H);
      // Integer division marks some pixels twice: t = 0 and t = 1 both give (x0, y0), whose
      // infrared falls to about a sixteenth.
      for (std::int64_t t = 0; t < 600; ++t) mark(x0 + t / 2, y0 + t / 3);
    }
    return out;
  }();
  return s;
}

void BM_DustDetect24MP(benchmark::State& state) {
  // Fetched before the loop, so building the picture on first use is not timed.
  const Scan& s = scan();
  std::size_t found = 0;
  for (auto _ : state)
    found = job::run_on(nullptr, THREADS, [&] {
              return dust::detect(s.rgb, s.ir, W, H).components.size();
            }).value;
  state.counters["defects"] = static_cast<double>(found);
}
BENCHMARK(BM_DustDetect24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DustRepair24MP(benchmark::State& state) {
  const Scan& s = scan();
  std::size_t repaired = 0;
  for (auto _ : state)
    repaired =
        job::run_on(nullptr, THREADS, [&] { return dust::repair(s.rgb, s.ir, W, H).size(); }).value;
  state.counters["pixels"] = static_cast<double>(repaired);
}
BENCHMARK(BM_DustRepair24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

}  // namespace dust_bench
