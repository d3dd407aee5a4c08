#include "tools/readback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "document/mod.hpp"
#include "gpu/composite.hpp"
#include "gpu/view.hpp"
#include "raster/build.hpp"

namespace {

// A 64 x 32 composite: the left half opaque (0.8, 0.4, 0.2), the right half transparent.
gpu::Texture half_covered(gpu::GpuContext& c) {
  const auto r = raster::build_tiles<raster::Rgba>(64, 32, {}, [](std::uint64_t x, std::uint64_t) {
    return x < 32 ? raster::Rgba{0.8f, 0.4f, 0.2f, 1} : raster::Rgba{0, 0, 0, 0};
  });
  auto t = gpu::new_texture(*c.device, 64, 32, gpu::Format::Rgba32Float);
  const std::size_t tiles[] = {0};
  gpu::composite::upload_tiles(c, t, r, tiles);
  return t;
}

// The reduction is the opacity-weighted mean with the covered part as alpha; the same size asked
// again comes from the cache, and a request beyond the texture is clamped to it.
TEST(CompositeReadbackGpu, ReducesReadsBackAndKeepsTheResult) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const gpu::Texture t = half_covered(*ctx);
  tools::ReadbackCache cache;
  const auto r = tools::composite_readback_sync(cache, t, nullptr, 2, 1);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->image.width(), 2u);
  const raster::Rgba left = r->image.get(0, 0);
  const raster::Rgba want{0.8f, 0.4f, 0.2f, 1};
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(left[c], want[c], 1e-6) << c;
  EXPECT_EQ(r->image.get(1, 0)[3], 0.0f);
  const auto four = tools::composite_readback_sync(cache, t, nullptr, 1, 1);
  ASSERT_TRUE(four);
  EXPECT_NEAR(four->image.get(0, 0)[0], 0.8f, 1e-6);
  EXPECT_NEAR(four->image.get(0, 0)[3], 0.5f, 1e-6);
  EXPECT_EQ(cache.sizes(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {2, 1}}));
  const auto again = tools::composite_readback_sync(cache, t, nullptr, 2, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->image.tile_id(0), r->image.tile_id(0));
  const auto whole = tools::composite_readback_sync(cache, t, nullptr, 500, 500);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 64u);
  EXPECT_EQ(whole->height, 32u);
}

// The asynchronous form never waits: the first ask starts the reduction and is pending; later
// asks collect it once the device has mapped it, and the size is kept from then on.
TEST(CompositeReadbackGpu, AsynchronousAskIsPendingUntilTheDeviceIsDone) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const gpu::Texture t = half_covered(*ctx);
  tools::ReadbackCache cache;
  tools::ReadbackAnswer a = tools::composite_readback(cache, t, &t, 2, 1);
  EXPECT_EQ(a.state, tools::ReadbackState::Pending);
  EXPECT_EQ(cache.pending.size(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (a.state == tools::ReadbackState::Pending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    a = tools::composite_readback(cache, t, &t, 2, 1);
  }
  ASSERT_EQ(a.state, tools::ReadbackState::Ready);
  ASSERT_TRUE(a.image && a.image->k);
  EXPECT_NEAR(a.image->image.get(0, 0)[1], 0.4f, 1e-6);
  EXPECT_NEAR(a.image->k->get(0, 0)[1], 0.4f, 1e-6);
  EXPECT_EQ(a.image->image.get(1, 0)[3], 0.0f);
  EXPECT_TRUE(cache.pending.empty());
  EXPECT_EQ(cache.sizes(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 1}}));
  EXPECT_EQ(tools::composite_readback(cache, t, &t, 2, 1).state, tools::ReadbackState::Ready);
}

// The sampling source prefers the full-resolution composite when it holds the whole image, else
// the current reduced composite when it is large enough; a region of the image alone is not used.
TEST(CompositeReadbackGpu, SamplingSourcePrefersTheWholeFullComposite) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto whole = std::make_shared<gpu::Texture>(half_covered(*ctx));
  gpu::composite::ViewImage full;
  full.image = whole;
  full.device = ctx;
  full.width = 64;
  full.height = 32;
  // The reduced composite: 16 x 8, all opaque (0.8, 0.4, 0.2) on the left, told apart by green.
  auto small = std::make_shared<gpu::Texture>(
      gpu::new_texture(*ctx->device, 16, 8, gpu::Format::Rgba32Float));
  {
    const auto r = raster::new_rgba(16, 8, {0.1f, 0.9f, 0.1f, 1});
    const std::size_t tiles[] = {0};
    gpu::composite::upload_tiles(*ctx, *small, r, tiles);
  }
  gpu::composite::ViewImage reduced;
  reduced.image = small;
  reduced.device = ctx;
  reduced.width = 64;
  reduced.height = 32;
  tools::SamplingCaches caches;
  const auto green = [](const std::optional<tools::Reduced>& r) {
    return r ? std::optional<float>(r->image.get(0, 0)[1]) : std::nullopt;
  };
  const std::uint8_t rgb = document::MODE_RGB;
  EXPECT_NEAR(*green(tools::sampling_source(caches, {&full, &reduced, false}, rgb, 0, 4, 4)), 0.4f,
              1e-6);
  // A part of the image only: the reduced composite answers.
  full.x0 = 256;
  EXPECT_NEAR(*green(tools::sampling_source(caches, {&full, &reduced, false}, rgb, 0, 4, 4)), 0.9f,
              1e-6);
  // Smaller than asked, or stale: nothing.
  EXPECT_EQ(green(tools::sampling_source(caches, {&full, &reduced, false}, rgb, 0, 32, 4)),
            std::nullopt);
  EXPECT_EQ(green(tools::sampling_source(caches, {&full, &reduced, true}, rgb, 0, 4, 4)),
            std::nullopt);
  EXPECT_EQ(green(tools::sampling_source(caches, {nullptr, nullptr, false}, rgb, 0, 4, 4)),
            std::nullopt);
  // A view of another context (one made before the device was lost) is not read.
  {
    gpu::composite::ViewImage stale = reduced;
    const auto other = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
    stale.device = other;
    tools::SamplingCaches fresh;
    EXPECT_EQ(green(tools::sampling_source(fresh, {nullptr, &stale, false}, rgb, 0, 4, 4)),
              std::nullopt);
  }
  // The same texture drawn into again (a new image of the view) is read again.
  {
    auto repainted = std::make_shared<gpu::Texture>(
        gpu::new_texture(*ctx->device, 8, 8, gpu::Format::Rgba32Float));
    const std::size_t tiles[] = {0};
    gpu::composite::upload_tiles(*ctx, *repainted, raster::new_rgba(8, 8, {0, 0.2f, 0, 1}), tiles);
    gpu::composite::ViewImage v;
    v.image = repainted;
    v.device = ctx;
    v.width = v.height = 8;
    v.serial = 1;
    tools::SamplingCaches cs;
    EXPECT_NEAR(*green(tools::sampling_source(cs, {&v, nullptr, false}, rgb, 0, 4, 4)), 0.2f, 1e-6);
    gpu::composite::upload_tiles(*ctx, *repainted, raster::new_rgba(8, 8, {0, 0.7f, 0, 1}), tiles);
    EXPECT_NEAR(*green(tools::sampling_source(cs, {&v, nullptr, false}, rgb, 0, 4, 4)), 0.2f, 1e-6)
        << "the same image is answered from the cache";
    v.serial = 2;
    EXPECT_NEAR(*green(tools::sampling_source(cs, {&v, nullptr, false}, rgb, 0, 4, 4)), 0.7f, 1e-6);
  }
  // A new texture in the same place is read again, not answered from the old one's results.
  full.x0 = 0;
  full.image = small;
  full.width = 16;
  full.height = 8;
  EXPECT_NEAR(*green(tools::sampling_source(caches, {&full, nullptr, false}, rgb, 0, 4, 4)), 0.9f,
              1e-6);
  // CMYK comes back as RGB: bare paper (no ink in any lane) is white.
  auto paper = std::make_shared<gpu::Texture>(
      gpu::new_texture(*ctx->device, 8, 8, gpu::Format::Rgba32Float));
  {
    const auto r = raster::new_rgba(8, 8, {1, 1, 1, 1});
    const std::size_t tiles[] = {0};
    gpu::composite::upload_tiles(*ctx, *paper, r, tiles);
  }
  gpu::composite::ViewImage cmyk;
  cmyk.image = cmyk.k_image = paper;
  cmyk.device = ctx;
  cmyk.width = cmyk.height = 8;
  const auto white =
      tools::sampling_source(caches, {&cmyk, nullptr, false}, document::MODE_CMYK, 0, 2, 2);
  ASSERT_TRUE(white);
  EXPECT_FALSE(white->k);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(white->image.get(1, 1)[c], 1.0f, 0.02f) << c;
}

// The sampling source's answer without waiting: pending while the read is on its thread, then the
// picture, and the same size at once from then on; a wait collects the read on its way instead of
// making another; a read of a texture the view no longer shows is never answered.
TEST(CompositeReadbackGpu, SamplingAnswerIsPendingThenReadyAndOfTheCurrentTexture) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto view_of = [&](std::shared_ptr<gpu::Texture> t) {
    gpu::composite::ViewImage v;
    v.image = t;
    v.device = ctx;
    v.width = t->width;
    v.height = t->height;
    return v;
  };
  const auto filled = [&](raster::Rgba colour) {
    auto t = std::make_shared<gpu::Texture>(
        gpu::new_texture(*ctx->device, 16, 8, gpu::Format::Rgba32Float));
    const auto r = raster::new_rgba(16, 8, colour);
    const std::size_t tiles[] = {0};
    gpu::composite::upload_tiles(*ctx, *t, r, tiles);
    return t;
  };
  const std::uint8_t rgb = document::MODE_RGB;
  // The reads' threads, joined however the test ends.
  struct Started {
    std::vector<std::thread> threads;
    ~Started() {
      for (std::thread& t : threads) t.join();
    }
  } started;
  const bgop::Spawner spawn = [&](std::string, std::function<void()> body) {
    started.threads.emplace_back(std::move(body));
    return true;
  };
  // Asked again until it is there, within a generous deadline.
  const auto collect = [&](tools::SamplingCaches& caches, const gpu::composite::ViewImage& v) {
    tools::ReadbackAnswer a =
        tools::sampling_answer(caches, {&v, nullptr, false}, rgb, 0, 4, 4, false, spawn);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (a.state == tools::ReadbackState::Pending &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      a = tools::sampling_answer(caches, {&v, nullptr, false}, rgb, 0, 4, 4, false, spawn);
    }
    return a;
  };
  const gpu::composite::ViewImage green = view_of(filled({0.1f, 0.9f, 0.1f, 1}));
  const gpu::composite::ViewImage blue = view_of(filled({0.1f, 0.1f, 0.9f, 1}));
  {
    tools::SamplingCaches caches;
    EXPECT_EQ(
        tools::sampling_answer(caches, {&green, nullptr, false}, rgb, 0, 4, 4, false, spawn).state,
        tools::ReadbackState::Pending);
    const tools::ReadbackAnswer a = collect(caches, green);
    ASSERT_EQ(a.state, tools::ReadbackState::Ready);
    EXPECT_NEAR(a.image->image.get(0, 0)[1], 0.9f, 1e-6);
    const tools::ReadbackAnswer again =
        tools::sampling_answer(caches, {&green, nullptr, false}, rgb, 0, 4, 4, false, spawn);
    ASSERT_EQ(again.state, tools::ReadbackState::Ready);
    EXPECT_NEAR(again.image->image.get(0, 0)[1], 0.9f, 1e-6);
  }
  {
    tools::SamplingCaches caches;
    ASSERT_EQ(
        tools::sampling_answer(caches, {&green, nullptr, false}, rgb, 0, 4, 4, false, spawn).state,
        tools::ReadbackState::Pending);
    const tools::ReadbackAnswer waited =
        tools::sampling_answer(caches, {&green, nullptr, false}, rgb, 0, 4, 4, true, spawn);
    ASSERT_EQ(waited.state, tools::ReadbackState::Ready);
    EXPECT_NEAR(waited.image->image.get(0, 0)[1], 0.9f, 1e-6);
    EXPECT_TRUE(caches.full.cache.threaded.empty());
  }
  {
    tools::SamplingCaches caches;
    ASSERT_EQ(
        tools::sampling_answer(caches, {&green, nullptr, false}, rgb, 0, 4, 4, false, spawn).state,
        tools::ReadbackState::Pending);
    // The view shows another composite before the first read is collected.
    const tools::ReadbackAnswer a = collect(caches, blue);
    ASSERT_EQ(a.state, tools::ReadbackState::Ready);
    EXPECT_NEAR(a.image->image.get(0, 0)[2], 0.9f, 1e-6);
    EXPECT_NEAR(a.image->image.get(0, 0)[1], 0.1f, 1e-6);
    EXPECT_TRUE(caches.full.cache.threaded.empty());
  }
  EXPECT_EQ(started.threads.size(), 4u);
}

}  // namespace
