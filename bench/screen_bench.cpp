// One canvas frame: the view drawn at screen size from a picture already uploaded, and its
// read-back for an interface texture. Skipped without a GPU context. The GPU works on the
// driver's threads while this one waits, so both count real time; one frame before timing
// uploads the picture and compiles the kernels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/host_texels.hpp"
#include "gpu/screen.hpp"
#include "job.hpp"
#include "process_time.hpp"

namespace screen_bench {

namespace {

const raster::RgbaRaster& picture() {
  static const auto p = raster::new_rgba(4096, 4096, {0.2f, 0.5f, 0.8f, 1.0f});
  return p;
}

// A 1920 x 1080 view over a 4096 x 4096 Adobe RGB picture with the gamut warning on; the span
// is range(0) quarters.
gpu::screen::ScreenView view_of(const benchmark::State& state) {
  return {1920, 1080, 100.5, 50.25, static_cast<double>(state.range(0)) / 4.0};
}
constexpr gpu::screen::ScreenOptions OPTIONS{gpu::screen::GAMUT_WARNING, gpu::screen::CLIP_NONE, 1};

// The view drawn frame after frame, whole or only the texels of `part`.
void render_frames(benchmark::State& state, std::optional<raster::Rect> part) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  gpu::screen::ScreenState st;
  const gpu::screen::TilesSource source{&picture()};
  (void)gpu::screen::render_view(st, source, 1, view_of(state), OPTIONS,
                                 false);  // the upload, once
  (*ctx)->wait_idle();
  gpu::screen::ScreenView view = view_of(state);
  view.part = part;
  for (auto _ : state) {
    auto made = gpu::screen::render_view(st, source, 1, view, OPTIONS, false);
    (*ctx)->wait_idle();
    benchmark::DoNotOptimize(made);
  }
}

// Spans of a quarter, three quarters, one and two image pixels a screen pixel.
void spans(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(3)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ScreenRender(benchmark::State& state) {
  render_frames(state, std::nullopt);
}
BENCHMARK(BM_ScreenRender)->Apply(spans);

// The same view when a stroke's frame changed a few tiles: only the 256 x 256 screen pixels
// they reach are drawn, the rest of the view texture kept.
void BM_ScreenRenderBlock(benchmark::State& state) {
  render_frames(state, raster::Rect{833, 413, 1089, 669});
}
BENCHMARK(BM_ScreenRenderBlock)->Apply(spans);

void BM_ScreenReadBack(benchmark::State& state) {
  if (!gpu::context()) {
    state.SkipWithError("no GPU context");
    return;
  }
  gpu::screen::ScreenState st;
  const auto src = raster::new_rgba(16, 16, {0.2f, 0.5f, 0.8f, 1.0f});
  (void)gpu::screen::render_view(st, gpu::screen::TilesSource{&src}, 1, {1920, 1080, 0, 0, 0.01},
                                 OPTIONS, false);
  (void)gpu::screen::read_view(st);  // the first read-back makes the staging block
  for (auto _ : state) {
    auto bytes = gpu::screen::read_view(st);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ScreenReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fitted view of a 24 MP photo's reduced copy as the canvas draws it on a CPU device: a
// 2560 x 1707 half-float picture in host memory, the screen's 948 x 632 pixels its area means
// (2.7 reduced pixels a screen pixel), drawn by the present's native twin on this thread's pool.
// Arg: the working space (0 sRGB, no conversion; 2 ProPhoto, through the tables and the gamut
// fit). Processor time of all threads per round.
constexpr std::uint64_t FW = 2560, FH = 1707, SW = 948, SH = 632;

// A picture of varied, partly translucent colours, the same every run; values in [0, 1.6].
std::vector<std::uint16_t> fitted_halves() {
  std::vector<float> f(FW * FH * 4);
  for (std::uint64_t i = 0; i < FW * FH; ++i) {
    const float x = float(i % FW), y = float(i / FW);
    // A photo's colours: a varied lightness and a moderate chroma, a vivid patch in every
    // eighth column of 64 (which the gamut fit works on in the wider spaces).
    const float l = 0.5f + 0.45f * std::sin(x * 0.031f + y * 0.007f);
    const float vivid = (std::uint64_t(x) / 64) % 8 == 0 ? 3.0f : 1.0f;
    f[4 * i + 0] = l * (1.0f + 0.2f * vivid * std::sin(y * 0.023f));
    f[4 * i + 1] = l;
    f[4 * i + 2] = l * (1.0f - 0.25f * vivid * std::fmod(x * y * 1e-5f, 1.0f));
    f[4 * i + 3] = (i % 7 == 0) ? 0.5f : 1.0f;
  }
  std::vector<std::uint16_t> h(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    // Toward zero: the values are positive and below 2, normal or zero halves.
    std::uint32_t b;
    std::memcpy(&b, &f[i], 4);
    const std::uint32_t e = (b >> 23) & 0xff;
    h[i] = e < 103 ? 0 : static_cast<std::uint16_t>(((e - 112) << 10) | (((b >> 13) & 0x3ff)));
  }
  return h;
}

void BM_ScreenHostRenderFitted(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx || !(*ctx)->native) {
    state.SkipWithError("no GPU context whose kernels run natively");
    return;
  }
  auto made = gpu::hal::create_host_texture(*(*ctx)->device, FW, FH, gpu::Format::Rgba16Float);
  if (!made) {
    state.SkipWithError("no host texture");
    return;
  }
  auto tex = std::make_shared<gpu::Texture>(std::move(made), FW, FH, gpu::Format::Rgba16Float);
  const auto texels = gpu::transfer::host_texels(**ctx, *tex);
  if (!texels || !*texels) {
    state.SkipWithError("no host texels");
    return;
  }
  const auto halves = fitted_halves();
  for (std::uint64_t y = 0; y < FH; ++y)
    std::memcpy(texels->data + y * texels->row_pitch, halves.data() + y * FW * 4, FW * 8);
  const gpu::screen::TextureSource source{tex, *ctx};
  const gpu::screen::ScreenView view{SW, SH, 0.0, 0.0, double(FW) / double(SW)};
  const gpu::screen::ScreenOptions options{0, gpu::screen::CLIP_NONE,
                                           static_cast<std::uint8_t>(state.range(0))};
  gpu::screen::ScreenState st;
  (void)gpu::screen::render_view(st, source, 1, view, options, false);
  (*ctx)->wait_idle();
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto made = gpu::screen::render_view(st, source, 1, view, options, false);
    (*ctx)->wait_idle();
    benchmark::DoNotOptimize(made);
  }
  bench_time::count_process_ms(state, start);
  bench_time::count_load(state);
}
BENCHMARK(BM_ScreenHostRenderFitted)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same area means of the same halves as a plain loop on the pool: converted, premultiplied,
// weighted, divided and put as 8-bit values, without the dither or the colour tables.
void BM_ScreenHostRenderPlainLoop(benchmark::State& state) {
  const auto halves = fitted_halves();
  std::vector<float> lut(65536);
  for (std::uint32_t v = 0; v < 65536; ++v) {
    const std::uint32_t e = (v >> 10) & 0x1f, m = v & 0x3ff;
    lut[v] = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(m | 0x400), int(e) - 25);
  }
  const double s = double(FW) / double(SW);
  std::vector<std::uint8_t> out(SW * SH * 4);
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    job::parallel_for(SH, [&](std::size_t gy) {
      const double ay = double(gy) * s, by = std::min(ay + s, double(FH));
      std::vector<float> acc(SW * 4, 0.0f);
      for (auto y = std::uint64_t(ay); double(y) < by; ++y) {
        const float wy = float(std::min(by, double(y + 1)) - std::max(ay, double(y)));
        const std::uint16_t* row = halves.data() + y * FW * 4;
        for (std::uint64_t gx = 0; gx < SW; ++gx) {
          const double ax = double(gx) * s, bx = std::min(ax + s, double(FW));
          float a[4] = {0, 0, 0, 0};
          for (auto x = std::uint64_t(ax); double(x) < bx; ++x) {
            const float wx = float(std::min(bx, double(x + 1)) - std::max(ax, double(x)));
            const std::uint16_t* t = row + 4 * x;
            const float al = lut[t[3]];
            for (int c = 0; c < 3; ++c) a[c] += lut[t[c]] * al * wx;
            a[3] += al * wx;
          }
          for (int c = 0; c < 4; ++c) acc[4 * gx + c] += a[c] * wy;
        }
      }
      for (std::uint64_t gx = 0; gx < SW; ++gx) {
        const float* a = &acc[4 * gx];
        for (int c = 0; c < 3; ++c)
          out[(gy * SW + gx) * 4 + c] = static_cast<std::uint8_t>(
              a[3] > 0.0f ? std::min(a[c] / a[3], 1.0f) * 255.0f + 0.5f : 0.0f);
        out[(gy * SW + gx) * 4 + 3] =
            static_cast<std::uint8_t>(std::min(a[3] / float(s * s), 1.0f) * 255.0f + 0.5f);
      }
    });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bench_time::count_process_ms(state, start);
  bench_time::count_load(state);
}
BENCHMARK(BM_ScreenHostRenderPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace screen_bench
