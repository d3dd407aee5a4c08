/*
 * Checks how rasters are built from a per-pixel function or copied from another raster, and what a
 * cancelled job leaves behind. Slots can share one tile, so many tests compare tile ids rather
 * than pixels: an id that still equals the constructor's shows a slot that was never built. The
 * cancellation tests run builds inside a job and then look at which slots kept the background. The
 * copy and conversion tests use sources whose values depend on position, so a wrong offset shows
 * up as a wrong value.
 */
#include "raster/build.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace {

using raster::MaskRaster;
using raster::Rect;
using raster::TILE;

// A mask whose every element tells its position: x * 7 + y * 13 (mod 2^16).
std::uint16_t pattern(std::uint64_t x, std::uint64_t y) {
  return static_cast<std::uint16_t>(x * 7 + y * 13);
}

MaskRaster pattern_mask(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles(w, h, std::uint16_t{0},
                             [](std::uint64_t x, std::uint64_t y) { return pattern(x, y); });
}

// Slots still holding the tile that every slot held after construction.
template <class T>
std::size_t slots_with_id(const raster::Raster<T>& r, std::uint64_t id) {
  std::size_t n = 0;
  for (std::size_t s = 0; s < r.slot_count(); ++s) n += r.tile_id(s) == id ? 1 : 0;
  return n;
}

TEST(RasterBuild, EmptyBuildGetsAFreshBackgroundTile) {
  // The call itself takes a serial: if it returns S, the constructor's tile gets S + 1, so a tile
  // made by the build must have an id above that.
  const auto before = raster::next_tile_serial();
  std::atomic<int> calls{0};
  const auto r = raster::build_tiles(0, 0, std::uint16_t{9}, [&](std::uint64_t, std::uint64_t) {
    ++calls;
    return std::uint16_t{1};
  });
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(r.slot_count(), 1u);
  EXPECT_GT(r.tile_id(0), before + 1);  // not the constructor's tile
  EXPECT_EQ(r.tile(0)[0], 9);
}

TEST(RasterBuild, EdgeTilesKeepTheBackgroundBeyondTheWidth) {
  const auto r = raster::build_tiles(300, 3, std::uint16_t{5}, [](std::uint64_t x, std::uint64_t) {
    return static_cast<std::uint16_t>(1000 + x);
  });
  ASSERT_EQ(r.slot_count(), 2u);
  // Slot 1 starts at column 256, so just 300 - 256 = 44 of its columns lie in the raster. Element
  // 43 holds 1000 + 299 and element 44 is already background.
  const auto& t = r.tile(1);
  for (std::uint64_t k = 0; k < TILE; ++k) EXPECT_EQ(t[k], k < 44 ? 1000 + 256 + k : 5) << k;
  EXPECT_EQ(t[3 * TILE], 5);  // row 3 lies below the raster
  for (std::uint64_t y = 0; y < 3; ++y)
    for (std::uint64_t x = 0; x < 300; ++x) ASSERT_EQ(r.get(x, y), 1000 + x);
}

TEST(RasterBuild, CancelledBeforeTheBuildAllocatesNothing) {
  auto j = job::make_job();
  j->request_cancel();
  std::atomic<int> calls{0};
  const auto done = job::run_on(j, 2, [&] {
    // With S returned here, the constructor's tile takes S + 1 and the second call returns S + 2.
    // Any tile allocated by the build would make the difference larger.
    const auto before = raster::next_tile_serial();
    auto r = raster::build_tiles(1000, 600, std::uint16_t{3}, [&](std::uint64_t, std::uint64_t) {
      ++calls;
      return std::uint16_t{1};
    });
    const auto after = raster::next_tile_serial();
    EXPECT_EQ(after - before, 2u);  // the constructor's tile only
    return r;
  });
  EXPECT_TRUE(done.cancelled);
  EXPECT_EQ(calls, 0);
  // A cancelled build still returns a raster of full shape, with all its slots on the one
  // background tile.
  EXPECT_EQ(slots_with_id(done.value, done.value.tile_id(0)), done.value.slot_count());
}

// On a one-thread job, a cancel from inside the per-pixel function while the Nth tile is being
// built lets that tile finish and skips exactly the tiles not yet started.
TEST(RasterBuild, CancelMidwayLeavesExactlyTheUnstartedTiles) {
  // The raster is 1024 x 522, which is 4 x 3 = 12 slots, so even n = 7 leaves five tiles
  // unstarted.
  for (const std::size_t n : {1u, 3u, 7u}) {
    auto j = job::make_job();
    const auto done = job::run_on(j, 1, [&] {
      // The set has no lock, which is sound here because the job runs on one thread.
      std::set<std::uint64_t> started;
      return raster::build_tiles(256 * 4, 256 * 2 + 10, std::uint16_t{0},
                                 [&](std::uint64_t x, std::uint64_t y) {
                                   started.insert((y / TILE) * 4 + x / TILE);
                                   // Once the nth tile has started, the size stays at n for the
                                   // rest of that tile, so the cancel is requested again for its
                                   // remaining pixels. Repeating the request must be harmless.
                                   if (started.size() == n) j->request_cancel();
                                   return std::uint16_t{1};
                                 });
    });
    ASSERT_TRUE(done.cancelled);
    const auto& r = done.value;
    std::size_t built = 0;
    for (std::size_t s = 0; s < r.slot_count(); ++s) {
      if (r.tile(s)[0] == 1) {
        ++built;
        EXPECT_EQ(r.get(r.slot_x0(s) + 255, r.slot_y0(s)), 1);  // finished whole
      }
    }
    EXPECT_EQ(built, n);
    std::set<std::uint64_t> unbuilt_ids;
    for (std::size_t s = 0; s < r.slot_count(); ++s)
      if (r.tile(s)[0] == 0) unbuilt_ids.insert(r.tile_id(s));
    EXPECT_EQ(unbuilt_ids.size(), 1u);  // all still share the constructor's tile
  }
}

TEST(RasterBuild, TwoJobsAtOnceOnlyTheCancelledOneSkips) {
  auto cancelled = job::make_job(), running = job::make_job();
  cancelled->request_cancel();
  std::latch both(2);
  const auto body = [&] {
    // The latch counts two arrivals, so run_on has to call the body even for a job that is already
    // cancelled. Otherwise the other thread would wait here forever.
    both.arrive_and_wait();  // the two pools live at the same time
    return raster::build_tiles(256 * 8, 4, std::uint16_t{0},
                               [](std::uint64_t, std::uint64_t) { return std::uint16_t{1}; });
  };
  // Each thread fills its own optional, and the values are read after both joins, so no further
  // locking is needed.
  std::optional<job::Finished<MaskRaster>> a, b;
  std::thread ta([&] { a.emplace(job::run_on(cancelled, 2, body)); });
  std::thread tb([&] { b.emplace(job::run_on(running, 2, body)); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a->cancelled);
  EXPECT_FALSE(b->cancelled);
  for (std::uint64_t x = 0; x < 256 * 8; ++x) {
    ASSERT_EQ(a->value.get(x, 3), 0);
    ASSERT_EQ(b->value.get(x, 3), 1);
  }
}

// A cancelled job's threads must never carry it into a later build outside any job.
TEST(RasterBuild, BuildsAfterACancelledJobNeverSkipATile) {
  const auto one = [](std::uint64_t, std::uint64_t) { return std::uint16_t{1}; };
  std::size_t skipped = 0;
  // A leaked job would depend on which threads pick up the next tiles, so the pair of builds is
  // repeated: 100 rounds of 32 tiles are counted in all.
  for (int round = 0; round < 100; ++round) {
    auto j = job::make_job();
    j->request_cancel();
    (void)job::run_on(j, 4,
                      [&] { return raster::build_tiles(256 * 32, 1, std::uint16_t{0}, one); });
    const auto r = raster::build_tiles(256 * 32, 1, std::uint16_t{0}, one);
    for (std::size_t s = 0; s < r.slot_count(); ++s) skipped += r.tile(s)[0] == 1 ? 0 : 1;
  }
  EXPECT_EQ(skipped, 0u);
}

TEST(RasterBuild, RectBuilderTouchesOnlyTheRectangle) {
  const auto f = [](std::uint64_t x, std::uint64_t y) { return pattern(x, y); };
  // The first rectangle has no width and the second starts at column 600, beyond the 513 columns.
  // Neither may allocate a tile.
  for (const Rect empty : {Rect{30, 0, 30, 600}, Rect{600, 0, 900, 600}}) {
    const auto r = raster::build_tiles_in_rect(513, 600, std::uint16_t{4}, empty, f);
    EXPECT_EQ(slots_with_id(r, r.tile_id(0)), r.slot_count());
  }
  const auto r = raster::build_tiles_in_rect(513, 600, std::uint16_t{4}, Rect{10, 10, 20, 20}, f);
  // 513 x 600 gives 3 x 3 slots. The rectangle lies within slot 0, so the other eight must still
  // share the constructor's tile, which slot 1 stands for.
  EXPECT_EQ(slots_with_id(r, r.tile_id(1)), r.slot_count() - 1);  // only slot 0 allocated
  EXPECT_NE(r.tile_id(0), r.tile_id(1));
  for (std::uint64_t y = 0; y < 30; ++y)
    for (std::uint64_t x = 0; x < 30; ++x) {
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(r.get(x, y), inside ? pattern(x, y) : 4) << x << "," << y;
    }
}

// Copies against an element-by-element reference, with offsets that cut runs at source tile edges.
TEST(RasterBuild, CopyRowsMatchesElementwiseReference) {
  const auto src = pattern_mask(1100, 700);
  struct Case {
    Rect rect;
    std::uint64_t dx, dy;
  };
  // With dx 200, result column 56 reads source column 256, so a run is cut in the middle of a
  // result tile. With dx 256 both grids line up. The last rectangle reaches far past the raster
  // and is clipped to 600 x 300.
  for (const Case c : {Case{{0, 0, 600, 300}, 200, 100}, Case{{0, 0, 600, 300}, 256, 0},
                       Case{{37, 250, 520, 270}, 301, 399}, Case{{255, 0, 257, 512}, 1, 187},
                       Case{{100, 100, 5000, 5000}, 0, 0}}) {
    const auto r = raster::copy_rows_in_rect(600, 300, std::uint16_t{77}, c.rect, src, c.dx, c.dy);
    for (std::uint64_t y = 0; y < 300; ++y)
      for (std::uint64_t x = 0; x < 600; ++x) {
        // The rectangle is in result coordinates, and the offset is added to find the source
        // element.
        const bool inside = x >= c.rect.x0 && x < c.rect.x1 && y >= c.rect.y0 && y < c.rect.y1;
        ASSERT_EQ(r.get(x, y), inside ? pattern(x + c.dx, y + c.dy) : 77)
            << x << "," << y << " dx " << c.dx;
      }
  }
  const auto outside =
      raster::copy_rows_in_rect(600, 300, std::uint16_t{0}, Rect{0, 0, 600, 300}, src, 0, 0);
  EXPECT_EQ(outside.get(599, 299), pattern(599, 299));
  // Result columns 500 to 599 would read source columns 1100 to 1199, but the source is 1100 wide.
  // The copy must stop the program rather than read them.
  EXPECT_DEATH(
      (void)raster::copy_rows_in_rect(600, 300, std::uint16_t{0}, Rect{0, 0, 600, 1}, src, 600, 0),
      "outside the raster");
}

TEST(RasterBuild, NamedConversions) {
  auto src16 = raster::new_rgba16(300, 20, {0, 0, 0, 0});
  // Pixel (290, 5) lies in slot 1. Read with offset (250, 2) it appears at (40, 3) of the result.
  src16.tile_mut(1)[raster::Rgba16Raster::index_in_tile(290, 5)] = {65535, 32768, 0, 65535};
  const auto widened = raster::rgba_from_rgba16(50, 10, {9, 9, 9, 9}, src16, 250, 2);
  EXPECT_EQ(widened.get(40, 3), (raster::Rgba{1.0f, 32768.0f / 65535.0f, 0.0f, 1.0f}));
  EXPECT_EQ(raster::translate_rgba16(50, 10, {1, 1, 1, 1}, src16, 250, 2).get(40, 3),
            (raster::Rgba16{65535, 32768, 0, 65535}));

  // Four bytes make a pixel and two pixels make a row, so (1, 1) starts at byte 12, which holds 5.
  // Three rows would need 24 bytes, and there are 16.
  const std::vector<std::uint8_t> bytes = {255, 0, 51, 255, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const auto b8 = raster::rgba_from_rgba8(2, 2, {0, 0, 0, 0}, 2, bytes);
  EXPECT_EQ(b8.get(0, 0), (raster::Rgba{1.0f, 0.0f, 0.2f, 1.0f}));
  EXPECT_EQ(b8.get(1, 1)[0], 5.0f / 255.0f);
  EXPECT_DEATH((void)raster::rgba_from_rgba8(2, 3, {0, 0, 0, 0}, 2, bytes), "past the end");

  auto srcf = raster::new_rgba(10, 4, {0, 0, 0, 0});
  for (std::uint64_t x = 0; x < 10; ++x)
    srcf.tile_mut(0)[x] = {static_cast<float>(x) / 10.0f, 0.0f, 0.0f, 1.0f};
  // Differs from the zero background, so a pixel inside the rectangle but off the source can be
  // told from one that was never written.
  const raster::Rgba16 out{1, 2, 3, 4};
  // Placed at (-5, 0): column 0 of the result reads source column 5.
  const auto left =
      raster::rgba16_from_rgba_in_rect(20, 4, {0, 0, 0, 0}, Rect{0, 0, 20, 4}, srcf, -5, 0, out);
  EXPECT_EQ(left.get(0, 0)[0], num::quant16(0.5f));
  EXPECT_EQ(left.get(5, 0), out);
  // Placed at (5, 0): columns 0..4 lie left of the source.
  const auto right =
      raster::rgba16_from_rgba_in_rect(20, 4, {0, 0, 0, 0}, Rect{0, 0, 20, 4}, srcf, 5, 0, out);
  for (std::uint64_t x = 0; x < 5; ++x) EXPECT_EQ(right.get(x, 0), out);
  EXPECT_EQ(right.get(6, 0)[0], num::quant16(0.1f));
  EXPECT_EQ(right.get(15, 0), out);

  // Here the offset is added, so result column 0 reads source column 3. In
  // rgba16_from_rgba_in_rect above it is a placement and is subtracted.
  const auto copied = raster::rgba_from_rgba_rows(4, 4, {0, 0, 0, 0}, Rect{0, 0, 4, 1}, srcf, 3, 0);
  EXPECT_EQ(copied.get(0, 0), srcf.get(3, 0));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(raster::quant16(raster::Rgba{1.0f, 0.5f, -0.2f, 1.7f}),
            (raster::Rgba16{65535, 32768, 0, 65535}));
  // NaN has no place in the 0 to 1 range and must become 0, not an arbitrary integer.
  EXPECT_EQ(raster::quant16(raster::Rgba{nan, 0, 0, 0})[0], 0);
  EXPECT_EQ(raster::widen(raster::Rgba16{65535, 0, 0, 0})[0], 1.0f);
}

}  // namespace
