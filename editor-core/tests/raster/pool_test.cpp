#include "raster/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "raster/build.hpp"
#include "raster/mod.hpp"

namespace {

using raster::TILE_LEN;
using raster::TileWriter;

constexpr std::uint64_t MIB = 1 << 20;
constexpr std::uint64_t MASK_TILE = TILE_LEN * 2;

// Every test starts from empty free lists, a budget far above what it frees and no growth.
class TilePool : public ::testing::Test {
 protected:
  void SetUp() override {
    raster::set_tile_pool_budget(256 * MIB);
    raster::set_tile_pool_bound(0);
    raster::trim_tile_pool();
  }
};

template <class T>
const void* address(TileWriter<T>& w) {
  return w.elems().data();
}

// A freed tile's memory is handed to the next tile of its size, zeroed where zeros are asked
// for, for every element kind.
template <class T>
void expect_reuse(const T& marker) {
  raster::trim_tile_pool();
  const void* first = nullptr;
  {
    auto w = TileWriter<T>::for_overwrite();
    std::fill(w.elems().begin(), w.elems().end(), marker);
    first = address(w);
  }
  const auto before = raster::tile_pool_stats();
  EXPECT_EQ(before.held_bytes, TILE_LEN * sizeof(T));
  EXPECT_EQ(before.held_buffers, 1u);

  TileWriter<T> zero;  // asks for zeros: reused memory is cleared
  EXPECT_EQ(address(zero), first);
  EXPECT_TRUE(
      std::all_of(zero.elems().begin(), zero.elems().end(), [](const T& v) { return v == T{}; }));
  const auto after = raster::tile_pool_stats();
  EXPECT_EQ(after.reused, before.reused + 1);
  EXPECT_EQ(after.from_system, before.from_system);
  EXPECT_EQ(after.held_bytes, 0u);
}

TEST_F(TilePool, FreedTileMemoryIsReusedForEveryKind) {
  expect_reuse<std::uint16_t>(0xBEEF);
  expect_reuse<float>(-3.5f);
  expect_reuse(raster::Rgba16{1, 2, 3, 4});
  expect_reuse(raster::Rgba{0.5f, 0.25f, 1e30f, -1.0f});
}

// An edge tile written only inside the raster gets zero margins even in reused memory that held
// something else, so the uniform test and the margins read the same as with a zeroed tile.
TEST_F(TilePool, EdgeTilesFromReusedMemoryHaveZeroMargins) {
  struct Case {
    std::size_t cols, rows;
  };
  for (const Case c : {Case{10, 3}, Case{256, 100}, Case{100, 256}, Case{0, 0}, Case{256, 256}}) {
    { std::ranges::fill(TileWriter<float>::for_overwrite().elems(), 7.0f); }
    auto w = TileWriter<float>::for_overwrite_within(c.cols, c.rows);
    EXPECT_EQ(raster::tile_pool_stats().held_buffers, 0u);  // the dirty buffer was reused
    const auto e = w.elems();
    for (std::size_t y = 0; y < raster::TILE; ++y)
      for (std::size_t x = 0; x < raster::TILE; ++x) {
        const bool inside = x < c.cols && y < c.rows;
        if (!inside) {
          ASSERT_EQ(e[y * raster::TILE + x], 0.0f) << x << "," << y;
        }
      }
  }
}

TEST_F(TilePool, SizesKeepTheirOwnLists) {
  { auto mask = TileWriter<std::uint16_t>::for_overwrite(); }
  const auto before = raster::tile_pool_stats();
  // A 1 MiB tile cannot be served from a held 128 KiB buffer.
  auto rgba = TileWriter<raster::Rgba>::for_overwrite();
  const auto after = raster::tile_pool_stats();
  EXPECT_EQ(after.from_system, before.from_system + 1);
  EXPECT_EQ(after.held_buffers, 1u);
}

TEST_F(TilePool, HoldsNoMoreThanItsBudget) {
  raster::set_tile_pool_budget(2 * MASK_TILE);
  {
    std::vector<TileWriter<std::uint16_t>> three;
    for (int i = 0; i < 3; ++i) three.push_back(TileWriter<std::uint16_t>::for_overwrite());
    // A tile larger than the whole budget is never held.
    auto big = TileWriter<raster::Rgba>::for_overwrite();
  }
  auto st = raster::tile_pool_stats();
  EXPECT_EQ(st.held_buffers, 2u);
  EXPECT_EQ(st.held_bytes, 2 * MASK_TILE);
  EXPECT_EQ(st.budget, 2 * MASK_TILE);

  // Lowering the budget frees what no longer fits at once.
  raster::set_tile_pool_budget(MASK_TILE);
  st = raster::tile_pool_stats();
  EXPECT_EQ(st.held_buffers, 1u);
  EXPECT_EQ(st.held_bytes, MASK_TILE);
}

// `n` mask tiles in use at once, then all freed.
void run_mask_tiles(std::size_t n) {
  std::vector<TileWriter<std::uint16_t>> tiles;
  for (std::size_t i = 0; i < n; ++i) tiles.push_back(TileWriter<std::uint16_t>::for_overwrite());
}

// What stays held after six tiles were in use at once, by budget and bound (in mask tiles).
TEST_F(TilePool, GrowsWithTheWorkInFlightUpToTheBound) {
  struct Case {
    std::uint64_t budget, bound, held;
  };
  for (const Case c : {
           Case{2, 0, 2},   // no bound: the budget alone, as without growth
           Case{2, 16, 6},  // all six: they were in use at once
           Case{2, 4, 4},   // the bound caps the growth
           Case{2, 1, 2},   // a bound under the budget never lowers it
           Case{0, 16, 6},  // growth needs no budget
           Case{8, 16, 6},  // a budget above the work: nothing more to keep
           Case{0, 0, 0},   // neither: nothing is kept
       }) {
    SCOPED_TRACE(testing::Message() << "budget " << c.budget << " bound " << c.bound);
    raster::set_tile_pool_budget(c.budget * MASK_TILE);
    raster::set_tile_pool_bound(c.bound * MASK_TILE);
    raster::empty_tile_pool();
    run_mask_tiles(6);
    const auto st = raster::tile_pool_stats();
    EXPECT_EQ(st.held_bytes, c.held * MASK_TILE);
    EXPECT_EQ(st.held_buffers, c.held);
    EXPECT_LE(st.held_bytes, std::max(st.budget, st.bound));
    // The next run of the same work takes only kept buffers, or what did not fit afresh.
    const auto before = st.from_system;
    run_mask_tiles(6);
    EXPECT_EQ(raster::tile_pool_stats().from_system, before + (6 - c.held));
  }
}

// Held and in use together stay within the peak: buffers freed while others are still in use
// are kept only for the room the peak leaves, and a trim starts the peak afresh.
TEST_F(TilePool, HeldAndInUseStayWithinThePeak) {
  raster::set_tile_pool_budget(0);
  raster::set_tile_pool_bound(64 * MASK_TILE);
  raster::empty_tile_pool();
  const std::uint64_t base = raster::tile_pool_stats().in_use;
  {
    std::vector<TileWriter<std::uint16_t>> kept;
    for (int i = 0; i < 4; ++i) kept.push_back(TileWriter<std::uint16_t>::for_overwrite());
    run_mask_tiles(2);  // six in use at the peak
    auto st = raster::tile_pool_stats();
    EXPECT_EQ(st.peak_in_use, base + 6 * MASK_TILE);
    EXPECT_EQ(st.in_use, base + 4 * MASK_TILE);
    EXPECT_EQ(st.held_bytes, 2 * MASK_TILE);
    EXPECT_EQ(st.limit, 2 * MASK_TILE);
    // A trim while four are in use: nothing held, and the peak is what is in use now.
    raster::trim_tile_pool();
    st = raster::tile_pool_stats();
    EXPECT_EQ(st.held_bytes, 0u);
    EXPECT_EQ(st.peak_in_use, base + 4 * MASK_TILE);
  }
  // The four freed after the trim fit under the new peak.
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 4 * MASK_TILE);
}

// Lowering the bound or shrinking to the budget frees the growth at once and keeps the budget.
TEST_F(TilePool, GrowthGoesWhenTheBoundFallsOrThePoolShrinks) {
  raster::set_tile_pool_budget(2 * MASK_TILE);
  raster::set_tile_pool_bound(64 * MASK_TILE);
  raster::empty_tile_pool();
  run_mask_tiles(8);
  ASSERT_EQ(raster::tile_pool_stats().held_bytes, 8 * MASK_TILE);
  raster::set_tile_pool_bound(5 * MASK_TILE);
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 5 * MASK_TILE);
  raster::shrink_tile_pool_to_budget();
  auto st = raster::tile_pool_stats();
  EXPECT_EQ(st.held_bytes, 2 * MASK_TILE);
  EXPECT_EQ(st.limit, 2 * MASK_TILE);  // the peak started afresh: no room past the budget
  EXPECT_EQ(st.budget, 2 * MASK_TILE);
  EXPECT_EQ(st.bound, 5 * MASK_TILE);
  // New work grows it again.
  run_mask_tiles(4);
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 4 * MASK_TILE);
  raster::empty_tile_pool();
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 0u);
}

TEST_F(TilePool, TrimFreesEverythingHeld) {
  {
    const auto r =
        raster::build_tiles(1024, 1024, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
          return raster::Rgba16{std::uint16_t(x), std::uint16_t(y), 0, 65535};
        });
    ASSERT_EQ(r.slot_count(), 16u);
  }
  EXPECT_GE(raster::tile_pool_stats().held_buffers, 16u);
  raster::trim_tile_pool();
  const auto before = raster::tile_pool_stats();
  EXPECT_EQ(before.held_buffers, 0u);
  EXPECT_EQ(before.held_bytes, 0u);
  auto w = TileWriter<raster::Rgba16>::for_overwrite();
  EXPECT_EQ(raster::tile_pool_stats().from_system, before.from_system + 1);
}

// Identity is a serial, never the buffer address: a raster built in reused memory must not key
// like the freed raster whose memory it took, or a cached result of the old pixels would be
// taken for the new ones.
TEST_F(TilePool, ReusedMemoryGetsANewIdentity) {
  const auto build = [](std::uint16_t v) {
    auto m = raster::new_mask(256, 256, 0);
    std::ranges::fill(m.tile_mut(0), v);
    return m;
  };
  std::uint64_t old_key = 0, old_id = 0;
  const void* old_address = nullptr;
  {
    const auto a = build(1);
    old_key = a.content_key();
    old_id = a.tile_id(0);
    old_address = a.tile(0).elems().data();
  }
  const auto b = build(2);
  ASSERT_EQ(b.tile(0).elems().data(), old_address);  // the same memory...
  EXPECT_NE(b.tile_id(0), old_id);                   // ...is another tile
  EXPECT_NE(b.content_key(), old_key);
  EXPECT_EQ(b.get(10, 10), 2);
}

// Copy on write draws its copies from the pool and still leaves the shared tile untouched.
TEST_F(TilePool, CopyOnWriteFromReusedMemoryLeavesTheSourceAlone) {
  { auto spare = TileWriter<raster::Rgba>::for_overwrite(); }
  const auto a = raster::new_rgba(300, 300, {0.25f, 0.5f, 0.75f, 1.0f});
  auto b = a;
  b.tile_mut(3)[0] = {1, 1, 1, 1};
  EXPECT_NE(b.tile_id(3), a.tile_id(3));
  EXPECT_EQ(b.get(256, 256), (raster::Rgba{1, 1, 1, 1}));
  EXPECT_EQ(b.get(257, 256), (raster::Rgba{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(a.get(256, 256), (raster::Rgba{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(raster::tile_pool_stats().held_buffers, 0u);  // the spare buffer went to a tile
}

// Threads taking and freeing tiles of every size at once never get the same buffer: each writes
// its own pattern over a whole tile and finds it intact before giving the tile back.
TEST_F(TilePool, ThreadsNeverShareABuffer) {
  constexpr int THREADS = 8, ROUNDS = 40;
  raster::set_tile_pool_budget(8 * MIB);
  std::vector<int> failures(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([t, &failures] {
      const auto mark = static_cast<std::uint16_t>(0x1000 + t);
      for (int i = 0; i < ROUNDS; ++i) {
        std::array<TileWriter<std::uint16_t>, 3> own{TileWriter<std::uint16_t>::for_overwrite(),
                                                     TileWriter<std::uint16_t>::for_overwrite(),
                                                     TileWriter<std::uint16_t>::for_overwrite()};
        auto other = TileWriter<raster::Rgba16>::for_overwrite();
        for (auto& w : own) std::ranges::fill(w.elems(), mark);
        std::ranges::fill(other.elems(), raster::Rgba16{mark, mark, mark, mark});
        std::this_thread::yield();
        for (auto& w : own)
          if (!std::ranges::all_of(w.elems(), [&](std::uint16_t v) { return v == mark; }))
            ++failures[t];
        if (!std::ranges::all_of(other.elems(), [&](const raster::Rgba16& v) {
              return v == raster::Rgba16{mark, mark, mark, mark};
            }))
          ++failures[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  const auto st = raster::tile_pool_stats();
  EXPECT_LE(st.held_bytes, 8 * MIB);
  EXPECT_GT(st.reused, 0u);
}

TEST_F(TilePool, OtherSizesPassThrough) {
  void* p = raster::take_tile_memory(1000);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 1000);
  raster::give_back_tile_memory(p, 1000);
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 0u);
}

}  // namespace
