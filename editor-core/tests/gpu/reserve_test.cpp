#include "gpu/reserve.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bookkeeping only: records without GPU memory behind them, so that a working set larger than
// the pool's budget costs nothing here.
constexpr std::uint64_t SIDE_W = 4096, SIDE_H = 2048;  // 128 MiB as Rgba32Float
constexpr std::uint64_t IMAGE = SIDE_W * SIDE_H * 16;

std::vector<gpu::Texture> images(int n) {
  std::vector<gpu::Texture> v;
  for (int i = 0; i < n; ++i) v.emplace_back(nullptr, SIDE_W, SIDE_H, gpu::Format::Rgba32Float);
  return v;
}

std::size_t pooled(gpu::GpuContext& c) {
  std::lock_guard lk(c.pool_mutex);
  return c.pool.size();
}

std::shared_ptr<gpu::GpuContext> bare_context() {
  return gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
}

TEST(DevelopReserve, ThePoolKeepsWhatTheNextDevelopAsksFor) {
  ASSERT_EQ(gpu::POOL_BUDGET, 5 * IMAGE);
  auto c = bare_context();
  const auto t0 = Clock::now();

  // Without a reservation eight images are three more than the budget holds.
  c->return_textures(images(8));
  EXPECT_EQ(pooled(*c), 5u);
  c->return_textures(images(0));

  // A develop whose lists held eight: all eight stay, and all eight are found again.
  gpu::BatchTextures lists;
  lists.context = c;
  lists.frame_width = SIDE_W;
  lists.frame_height = SIDE_H;
  for (auto& t : images(8)) lists.give_back(std::move(t));
  EXPECT_EQ(gpu::list_bytes(lists), 8 * IMAGE);
  gpu::reserve_for_develop(*c, gpu::list_bytes(lists), t0);
  EXPECT_EQ(gpu::develop_reserve(*c), 3 * IMAGE);
  lists.finish();
  EXPECT_EQ(pooled(*c), 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(c->take_texture(SIDE_W, SIDE_H, gpu::Format::Rgba32Float)) << i;

  // Another context has no reservation.
  EXPECT_EQ(gpu::develop_reserve(*bare_context()), 0u);
  gpu::give_back_resting(*c, t0 + 1h);  // the process has one reservation: leave none behind
}

TEST(DevelopReserve, AnIdlePoolGivesTheMemoryBack) {
  auto c = bare_context();
  const auto t0 = Clock::now();
  gpu::reserve_for_develop(*c, 8 * IMAGE, t0);
  c->return_textures(images(8));
  ASSERT_EQ(pooled(*c), 8u);

  // A smaller develop in between keeps the room and starts the rest again.
  gpu::reserve_for_develop(*c, IMAGE, t0 + 4s);
  EXPECT_EQ(gpu::develop_reserve(*c), 3 * IMAGE);

  struct Case {
    std::chrono::nanoseconds after;
    std::optional<std::chrono::nanoseconds> left;
    std::size_t pooled;
  };
  const Case cases[] = {
      {0s, gpu::RESERVE_REST, 8},  // just made
      {9s, 1s, 8},                 // not yet rested
      {10s, std::nullopt, 5},      // given back: the pool is trimmed to its budget
      {20s, std::nullopt, 5},      // nothing more to give
  };
  for (const Case& k : cases) {
    EXPECT_EQ(gpu::give_back_resting(*c, t0 + 4s + k.after), k.left) << k.after.count();
    EXPECT_EQ(pooled(*c), k.pooled) << k.after.count();
  }
  EXPECT_EQ(gpu::develop_reserve(*c), 0u);
}

TEST(DevelopReserve, AWorkingSetWithinTheBudgetReservesNothing) {
  auto c = bare_context();
  gpu::reserve_for_develop(*c, 4 * IMAGE, Clock::now());
  EXPECT_EQ(gpu::develop_reserve(*c), 0u);
  c->return_textures(images(6));
  EXPECT_EQ(pooled(*c), 5u);
  gpu::give_back_resting(*c, Clock::now() + 1h);
}

TEST(DevelopReserve, ReleasingEmptiesThePoolAndTheReservation) {
  auto c = bare_context();
  gpu::reserve_for_develop(*c, 8 * IMAGE, Clock::now());
  c->return_textures(images(8));
  EXPECT_EQ(pooled(*c), 8u);
  gpu::release_pool(*c);
  EXPECT_EQ(pooled(*c), 0u);
  EXPECT_EQ(gpu::develop_reserve(*c), 0u);
  // Records handed back afterwards meet the plain budget again.
  c->return_textures(images(8));
  EXPECT_EQ(pooled(*c), 5u);
}

}  // namespace
