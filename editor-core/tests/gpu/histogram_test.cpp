// The view histogram: the GPU counts equal the CPU's at several steps, transparent pixels are
// left out, and the read-back is collected by polling, never by waiting.
#include "gpu/histogram.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "gpu/test_util.hpp"

namespace {

using gpu::histogram::Bins;
using gpu::histogram::Collected;

TEST(HistogramStep, RestAndPressed) {
  struct Case {
    std::uint64_t w, h;
    bool pressed;
    std::uint32_t step;
  };
  const Case cases[] = {{6000, 4000, true, 6},  // 24 MP: floor(sqrt(24e6 / 2^19))
                        {4000, 3000, true, 4},  // 12 MP: 4, raised from 4
                        {6000, 4000, false, 4},
                        {100, 100, true, 4},
                        {20000, 20000, true, 27}};
  for (const Case& c : cases)
    EXPECT_EQ(gpu::histogram::sampling_step(c.w, c.h, c.pressed), c.step) << c.w << "x" << c.h;
}

TEST(HistogramCpu, TransparentPixelsAndEdgesClamp) {
  // Three pixels in a row: the step-2 samples are columns 0 and 2.
  const std::vector<std::array<float, 4>> px = {
      {-1.0f, 0.5f, 2.0f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
  const Bins b = gpu::histogram::count(px, 3, 1, 2);
  EXPECT_EQ(b[0], 1u);          // red -1 clamps to bin 0
  EXPECT_EQ(b[256 + 128], 1u);  // green 0.5 -> floor(128.0)
  EXPECT_EQ(b[512 + 255], 1u);  // blue 2 clamps to 255
  std::uint64_t total = 0;
  for (auto v : b) total += v;
  EXPECT_EQ(total, 4u);  // one pixel counted in four runs; the transparent one not at all
}

TEST(HistogramGpu, MatchesTheCpuCountsAtEachStep) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 53, H = 37;  // not multiples of the steps nor of 16
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.1f, 1.1f);
  std::vector<std::array<float, 4>> px(W * H);
  for (auto& p : px) p = {u(rng), u(rng), u(rng), rng() % 5 == 0 ? 0.0f : 1.0f};
  auto t = gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float);
  ctx->device->write_texture(t.handle(), 0, 0, W, H, std::as_bytes(std::span(px)), W * 16);
  for (const std::uint32_t step : {1u, 3u, 4u}) {
    auto r = gpu::histogram::start(t, step);
    ASSERT_TRUE(r) << step;
    Bins got{};
    Collected c = Collected::Pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while ((c = gpu::histogram::collect(*r, got)) == Collected::Pending &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(c, Collected::Done) << step;
    const Bins want = gpu::histogram::count(px, W, H, step);
    // Colour runs exactly; luminosity may round a sample at a bin's edge the other way.
    for (std::size_t i = 0; i < 768; ++i) EXPECT_EQ(got[i], want[i]) << step << " bin " << i;
    std::uint64_t lum_got = 0, lum_want = 0, off = 0;
    for (std::size_t i = 768; i < 1024; ++i) {
      lum_got += got[i];
      lum_want += want[i];
      off += got[i] > want[i] ? got[i] - want[i] : want[i] - got[i];
    }
    EXPECT_EQ(lum_got, lum_want) << step;
    EXPECT_LE(off, 4u) << step;
  }
}

}  // namespace
