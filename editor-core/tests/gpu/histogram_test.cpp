// The view histogram: the GPU counts equal the CPU's at several steps, transparent pixels are
// left out, and the read-back is collected by polling, never by waiting. On a CPU device the
// native count gives the kernel's very bins, and only once the queue has written the texture.
#include "gpu/histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gpu/hal.hpp"
#include "gpu/host_texels.hpp"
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

// [SECTION] the native count on a CPU device

// Counts on host threads that the test joins before it ends.
struct JoinedThreads {
  std::vector<std::thread> threads;
  gpu::histogram::Spawn spawn() {
    return [this](std::string, std::function<void()> body) {
      threads.emplace_back(std::move(body));
      return true;
    };
  }
  ~JoinedThreads() {
    for (auto& t : threads) t.join();
  }
};

Bins collected(gpu::histogram::Readback& r) {
  Bins got{};
  Collected c = Collected::Pending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while ((c = gpu::histogram::collect(r, got)) == Collected::Pending &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(c, Collected::Done);
  return got;
}

// The engine the context runs for the test's span, whatever the process chose: the device's
// kernels, or the native engine on a CPU device.
struct EngineChoice {
  gpu::ContextRef ctx;
  bool was;
  EngineChoice(gpu::ContextRef c, bool native) : ctx(std::move(c)), was(ctx->native) {
    ctx->native = native && ctx->host_memory;
  }
  ~EngineChoice() { ctx->native = was; }
};

std::vector<std::array<float, 4>> histogram_fixture(std::uint64_t w, std::uint64_t h,
                                                    std::uint32_t kind) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::mt19937 rng(kind + 11);
  std::uniform_real_distribution<float> u(-0.1f, 1.1f);
  std::vector<std::array<float, 4>> px(w * h);
  for (std::size_t i = 0; i < px.size(); ++i) {
    auto& p = px[i];
    switch (kind) {
      case 0:  // spread over the range and past it, every fifth pixel transparent
        p = {u(rng), u(rng), u(rng), rng() % 5 == 0 ? 0.0f : 1.0f};
        break;
      case 1: {  // just beside the bins' edges, where a rounding shows
        const float edge = (static_cast<float>(rng() % 255) + 0.5f) / 255.0f;
        const float d = static_cast<float>(static_cast<int>(rng() % 9) - 4) * 1e-7f;
        p = {edge + d, edge - d, edge, 1.0f};
        break;
      }
      default: {  // values the device clamps: NaN, infinities, far out of range; NaN alpha
        const float odd[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 1.0f, 0.5f};
        p = {odd[i % 8], odd[(i + 3) % 8], odd[(i + 5) % 8], i % 11 == 0 ? nan : 0.25f};
      }
    }
  }
  return px;
}

TEST(HistogramNative, CountsTheKernelsBinsExactly) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->host_memory) GTEST_SKIP() << "not a CPU device: the kernel counts there";
  const EngineChoice engine(ctx, true);
  struct Case {
    std::uint64_t w, h;
    std::uint32_t kind;
  };
  const Case cases[] = {{53, 37, 0}, {1, 1, 0}, {1, 29, 0}, {301, 7, 1}, {29, 23, 2}};
  JoinedThreads threads;
  for (const Case& c : cases) {
    const auto px = histogram_fixture(c.w, c.h, c.kind);
    auto t = std::make_shared<gpu::Texture>(
        gpu::new_texture(*ctx->device, c.w, c.h, gpu::Format::Rgba32Float));
    ASSERT_TRUE(gpu::hal::host_texels(*t->handle())) << "float textures live in host memory";
    ctx->device->write_texture(t->handle(), 0, 0, c.w, c.h, std::as_bytes(std::span(px)), c.w * 16);
    for (const std::uint32_t step : {1u, 4u, 7u}) {
      SCOPED_TRACE(testing::Message()
                   << c.w << "x" << c.h << " kind " << c.kind << " step " << step);
      std::expected<gpu::histogram::Readback, gpu::GpuError> kernel;
      {
        const EngineChoice on_device(ctx, false);  // the kernel itself, not its twin
        kernel = gpu::histogram::start(*t, step);
      }
      auto native = gpu::histogram::start(t, step, threads.spawn());
      ASSERT_TRUE(kernel && native);
      ASSERT_NE(native->counted, nullptr) << "counted on the host, not by the kernel";
      const Bins want = collected(*kernel), got = collected(*native);
      for (std::size_t i = 0; i < gpu::histogram::BINS; ++i)
        EXPECT_EQ(got[i], want[i]) << "bin " << i;
      const Bins cpu = gpu::histogram::count(px, c.w, c.h, step);
      EXPECT_TRUE(std::equal(cpu.begin(), cpu.end(), got.begin())) << "the CPU count is the same";
    }
  }
}

// A count kept sample by sample counts a later texture from the rectangles it changed in: the
// bins of a whole count, with rectangles that overlap, reach the edges or are empty, and a tally
// of another step or size counted afresh.
TEST(HistogramNative, ATallyCountsWhatChangedAsAWholeCountWould) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->host_memory) GTEST_SKIP() << "not a CPU device: the kernel counts there";
  const EngineChoice engine(ctx, true);
  constexpr std::uint64_t W = 53, H = 37;
  JoinedThreads threads;
  const auto texture_of = [&](const std::vector<std::array<float, 4>>& px) {
    auto t = std::make_shared<gpu::Texture>(
        gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float));
    ctx->device->write_texture(t->handle(), 0, 0, W, H, std::as_bytes(std::span(px)), W * 16);
    return t;
  };
  const auto px = histogram_fixture(W, H, 0), odd = histogram_fixture(W, H, 2);
  using Rects = std::vector<raster::Rect>;
  for (const std::uint32_t step : {1u, 4u, 7u}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    auto first = gpu::histogram::start(texture_of(px), step, threads.spawn(), std::nullopt);
    ASSERT_TRUE(first && first->tally);
    const Bins whole = collected(*first);
    EXPECT_EQ(whole, gpu::histogram::count(px, W, H, step));
    std::shared_ptr<gpu::histogram::Tally> tally = first->tally;

    auto changed = px;
    const Rects rects = {{3, 2, 20, 9}, {15, 5, 40, 30}, {50, 30, 53, 37}, {0, 0, 0, 0}};
    for (const raster::Rect& r : rects)
      for (std::uint64_t y = r.y0; y < r.y1; ++y)
        for (std::uint64_t x = r.x0; x < r.x1; ++x) changed[y * W + x] = odd[y * W + x];
    auto next = gpu::histogram::start(texture_of(changed), step, threads.spawn(),
                                      gpu::histogram::Since{tally, rects});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->tally, tally) << "the tally is taken over";
    EXPECT_EQ(collected(*next), gpu::histogram::count(changed, W, H, step));

    auto same = gpu::histogram::start(texture_of(changed), step, threads.spawn(),
                                      gpu::histogram::Since{tally, {}});
    ASSERT_TRUE(same);
    EXPECT_EQ(collected(*same), gpu::histogram::count(changed, W, H, step));

    // Of another step: counted whole, from the texture alone.
    auto other = gpu::histogram::start(texture_of(px), step + 1, threads.spawn(),
                                       gpu::histogram::Since{tally, {{0, 0, 1, 1}}});
    ASSERT_TRUE(other);
    EXPECT_EQ(collected(*other), gpu::histogram::count(px, W, H, step + 1));
  }
}

TEST(HistogramNative, CountsOnlyAfterTheQueueWroteTheTexture) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->host_memory) GTEST_SKIP() << "not a CPU device: the kernel counts there";
  const EngineChoice engine(ctx, true);
  // A large copy on the device's queue, submitted just before the count starts: a count that
  // read at once would find the fresh texture's zeros (or half of the copy).
  constexpr std::uint64_t W = 2560, H = 1707;
  std::vector<std::array<float, 4>> px(W * H, {0.75f, 0.25f, 1.0f, 1.0f});
  auto from = gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float);
  ctx->device->write_texture(from.handle(), 0, 0, W, H, std::as_bytes(std::span(px)), W * 16);
  JoinedThreads threads;
  for (int round = 0; round < 3; ++round) {
    auto to = std::make_shared<gpu::Texture>(
        gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float));
    auto enc = ctx->device->create_command_encoder();
    enc.copy_texture_to_texture(from.handle(), to->handle(), W, H);
    std::vector<gpu::hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    ctx->device->submit(std::move(cbs));
    auto r = gpu::histogram::start(to, 1, threads.spawn());
    ASSERT_TRUE(r);
    ASSERT_NE(r->counted, nullptr);
    const Bins got = collected(*r);
    EXPECT_EQ(got[191], W * H) << round;  // red 0.75 -> floor(191.75)
    EXPECT_EQ(got[256 + 64], W * H) << round;
    EXPECT_EQ(got[512 + 255], W * H) << round;
  }
}

}  // namespace
