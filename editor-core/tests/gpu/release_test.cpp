#include "gpu/release.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Bookkeeping only: records without GPU memory behind them.
std::shared_ptr<gpu::Texture> kept_record(std::uint64_t w, std::uint64_t h,
                                          gpu::Format f = gpu::Format::Rgba32Float) {
  return std::make_shared<gpu::Texture>(nullptr, w, h, f);
}

std::vector<std::uint64_t> kept_keys_of(gpu::GpuContext& c) {
  std::lock_guard lk(c.kept_mutex);
  std::vector<std::uint64_t> v;
  for (const auto& e : c.kept) v.push_back(e.content_key);
  return v;
}

std::size_t pool_size_of(gpu::GpuContext& c) {
  std::lock_guard lk(c.pool_mutex);
  return c.pool.size();
}

TEST(KeptResults, LimitsOfSizeAndCount) {
  auto c = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
  // 5000 x 5000 Rgba32Float is 400,000,000 bytes: kept; 5200 x 5200 (412 MiB) is not.
  gpu::keep(*c, 1, 100, kept_record(5000, 5000));
  EXPECT_EQ(kept_keys_of(*c), (std::vector<std::uint64_t>{1}));
  gpu::keep(*c, 2, 200, kept_record(5200, 5200));
  EXPECT_EQ(kept_keys_of(*c), (std::vector<std::uint64_t>{1}));

  // Three results of 300,000,000 bytes (R32Float 10000 x 7500): the two newest stay, and the
  // oldest, held by nobody else, goes to the pool.
  auto d = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
  for (std::uint64_t k = 1; k <= 3; ++k)
    gpu::keep(*d, k, 10 * k, kept_record(10000, 7500, gpu::Format::R32Float));
  EXPECT_EQ(kept_keys_of(*d), (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(pool_size_of(*d), 1u);

  // Seven small results for seven slots: the six newest.
  auto e = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
  for (std::uint64_t k = 1; k <= 7; ++k) gpu::keep(*e, k, 10 * k, kept_record(64, 64));
  EXPECT_EQ(kept_keys_of(*e), (std::vector<std::uint64_t>{7, 6, 5, 4, 3, 2}));
}

TEST(KeptResults, ASlotOrAKeyIsReplacedAndAHeldResultStaysUsable) {
  auto c = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
  auto held = kept_record(64, 64);
  gpu::keep(*c, 1, 10, held);
  gpu::keep(*c, 2, 20, kept_record(64, 64));
  gpu::keep(*c, 3, 10, kept_record(64, 64));  // same slot as key 1
  EXPECT_EQ(kept_keys_of(*c), (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(pool_size_of(*c), 0u);  // a develop in flight still holds it
  EXPECT_EQ(held->width, 64u);
  gpu::keep(*c, 2, 30, kept_record(64, 64));  // same key as the entry of slot 20
  EXPECT_EQ(kept_keys_of(*c), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(pool_size_of(*c), 1u);
}

// Release empties the current context's kept results, uploads and pool; trim only the pool.
TEST(KeptResults, TrimAndReleaseEmptyTheCurrentContext) {
  const auto got = gpu::global_slot().get();
  if (!got) GTEST_SKIP() << "no GPU context";
  gpu::GpuContext& c = **got;
  gpu::keep(c, 77, 770, kept_record(8, 8));
  std::vector<gpu::Texture> spare;
  spare.emplace_back(nullptr, 8, 8, gpu::Format::R32Float);
  c.return_textures(std::move(spare));
  c.pool_budget = gpu::POOL_BUDGET * 2;
  gpu::trim_caches();
  EXPECT_EQ(pool_size_of(c), 0u);
  EXPECT_EQ(c.pool_budget.load(), gpu::POOL_BUDGET);
  EXPECT_FALSE(kept_keys_of(c).empty());
  gpu::release_caches();
  EXPECT_TRUE(kept_keys_of(c).empty());
  std::lock_guard lk(c.uploads_mutex);
  EXPECT_TRUE(c.uploads.empty());
}

}  // namespace
