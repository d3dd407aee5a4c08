/*
 * Checks how rectangles are walked tile by tile and how rows move between tiles and flat buffers.
 * Tiles are 256 x 256 and numbered row by row, and the rectangles are half-open. The walking tests
 * pass a visitor that gets the slot index, the tile's top-left pixel and the slot itself, then
 * compare the slots visited or the pixels written. The row tests use sizes just over 256 wide, so
 * that a row continues in a second tile and leaves a margin there that lies outside the raster.
 */
#include "raster/rows.hpp"

#include "num.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using raster::MaskRaster;
using raster::Rect;
using raster::TileSlot;

// Slot indices visited by par_rows over `rect`, sorted.
std::vector<std::uint64_t> visited(MaskRaster& r, const Rect& rect) {
  // The lock and the later sort keep the result independent of which thread runs a visit and in
  // what order visits finish.
  std::mutex m;
  std::vector<std::uint64_t> out;
  raster::par_rows(
      r, rect,
      [&](std::uint64_t index, std::uint64_t left, std::uint64_t top, TileSlot<std::uint16_t>&) {
        // Row-major slot number: in a raster 3 tiles wide, the tile at (512, 512) gives 2 * 3 + 2
        // = 8.
        EXPECT_EQ(index, (top / 256) * r.tiles_x() + left / 256);
        std::lock_guard lock(m);
        out.push_back(index);
      });
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RasterRows, VisitsTheTilesTheRectangleMeets) {
  auto r = raster::new_mask(600, 600, 0);  // 3 x 3 tiles
  struct Case {
    Rect rect;
    std::vector<std::uint64_t> slots;
  };
  // Ends are exclusive: 257 takes in column 256 and so tile 1. A start at 600 meets nothing,
  // although the last tile's storage runs on to column 767.
  const std::vector<Case> cases = {
      {{10, 10, 20, 20}, {0}},        // inside one tile
      {{200, 10, 257, 20}, {0, 1}},   // one pixel over a border
      {{513, 513, 9000, 9000}, {8}},  // ends beyond the raster stop at its last tile
      {{0, 255, 1, 257}, {0, 3}},    {{600, 0, 700, 10}, {}},  // starts at the width
      {{0, 600, 10, 700}, {}},       {{30, 30, 30, 40}, {}},   // empty
  };
  for (const auto& c : cases)
    EXPECT_EQ(visited(r, c.rect), c.slots) << c.rect.x0 << "," << c.rect.y0;
}

TEST(RasterRows, VisitorsWriteTheirSlotCopyOnWrite) {
  auto r = raster::new_mask(600, 300, 5);
  // This copy shares its tiles with r, so it shows whether a write leaks into other holders.
  const auto before = r;
  const Rect rect{250, 10, 260, 20};
  raster::par_rows(
      r, rect,
      [&](std::uint64_t, std::uint64_t left, std::uint64_t top, TileSlot<std::uint16_t>& slot) {
        auto e = slot.write();
        // Clips the rectangle to this tile. Columns 250 to 259 split into 250 to 255 for tile 0
        // and 256 to 259 for tile 1. Without the clip, the element index would run outside the
        // tile or into another row.
        for (std::uint64_t y = std::max(rect.y0, top); y < std::min(rect.y1, top + 256); ++y)
          for (std::uint64_t x = std::max(rect.x0, left); x < std::min(rect.x1, left + 256); ++x)
            e[(y - top) * 256 + (x - left)] = 9;
      });
  EXPECT_EQ(r.get(255, 15), 9);
  EXPECT_EQ(r.get(256, 15), 9);
  EXPECT_EQ(r.get(260, 15), 5);
  EXPECT_EQ(before.get(255, 15), 5);
  EXPECT_EQ(r.tile_id(2), before.tile_id(2));  // untouched tiles stay shared
  EXPECT_NE(r.tile_id(0), before.tile_id(0));
}

TEST(RasterRows, SmallRectanglesRunInOrderOnTheCallingThread) {
  auto r = raster::new_mask(1024, 1024, 0);
  // Neither variable is guarded. That holds only while the visits stay on the calling thread,
  // which is what the test asserts; the order is therefore compared without sorting.
  std::vector<std::uint64_t> order;
  bool elsewhere = false;
  const auto me = std::this_thread::get_id();
  // 127 x 129 = 16,383 elements, over tiles 0, 1, 4, 5.
  raster::par_rows_auto(
      r, Rect{200, 200, 327, 329},
      [&](std::uint64_t index, std::uint64_t, std::uint64_t, TileSlot<std::uint16_t>&) {
        elsewhere = elsewhere || std::this_thread::get_id() != me;
        order.push_back(index);
      });
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 4, 5}));
}

// 128 x 128 elements or more go to the pool: two visits must be able to run at the same time.
TEST(RasterRows, LargerRectanglesRunInParallel) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two processors";
  auto r = raster::new_mask(1024, 1024, 0);
  // The square crosses column 256 and row 256, so there are four visits. If they ran one after
  // another, the first would give up alone and met would end at 3.
  std::atomic<int> arrived{0}, met{0};
  raster::par_rows_auto(r, Rect{200, 200, 328, 328},
                        [&](std::uint64_t, std::uint64_t, std::uint64_t, TileSlot<std::uint16_t>&) {
                          ++arrived;
                          // Only keeps a serial loop from hanging; a busy machine may take long
                          // to run a second pool thread.
                          const auto give_up =
                              std::chrono::steady_clock::now() + std::chrono::minutes(10);
                          // The count never falls, so once two visits have arrived, later ones
                          // pass straight through.
                          while (arrived < 2 && std::chrono::steady_clock::now() < give_up)
                            std::this_thread::yield();
                          met += arrived >= 2 ? 1 : 0;
                        });
  EXPECT_EQ(met, 4);
}

TEST(RasterRows, FlatteningCopiesRowsAcrossTiles) {
  auto m = raster::new_mask(300, 2, 0);
  {
    // The two handles end with this block, before the mask is read. Tile 0 holds its own element
    // index, up to 65535, and tile 1 holds values from 40000, so a wrong tile or offset shows in
    // the number.
    auto t0 = m.tile_mut(0), t1 = m.tile_mut(1);
    for (std::size_t i = 0; i < raster::TILE_LEN; ++i) {
      t0[i] = static_cast<std::uint16_t>(i);
      t1[i] = static_cast<std::uint16_t>(40000 + i % 1000);
    }
  }
  const auto flat = raster::rows_from_tiles(m);
  ASSERT_EQ(flat.size(), 600u);
  for (std::size_t x = 0; x < 256; ++x) ASSERT_EQ(flat[x], x);
  for (std::size_t x = 256; x < 300; ++x) ASSERT_EQ(flat[x], 40000 + (x - 256));
  EXPECT_EQ(flat[300], 256);  // row 1 starts at element 256 of tile 0
  // Pixel (299, 1) is column 43 of tile 1 in its second row: element 256 + 43 = 299, hence 40299.
  EXPECT_EQ(flat[599], 40000 + 256 + 43);
  EXPECT_TRUE(raster::rows_from_tiles(raster::new_mask(0, 5, 0)).empty());

  // Longer than the mask is wide, with 7 as a marker for elements the read must leave alone.
  std::vector<std::uint16_t> row(320, 7);
  raster::read_full_row_u16(m, 1, row);
  EXPECT_EQ(row[0], 256);
  EXPECT_EQ(row[299], 40000 + 256 + 43);
  EXPECT_EQ(row[300], 7);  // past the width: untouched

  const auto plane = raster::rows_from_tiles(raster::new_plane(3, 2, 0.5f));
  EXPECT_EQ(plane, std::vector<float>(6, 0.5f));
}

TEST(RasterRows, MaskFromFloatRows) {
  auto m = raster::new_mask(260, 2, 0);
  std::vector<std::vector<float>> rows(2, std::vector<float>(260, 0.25f));
  // Values past either end are clamped, 0.5 rounds up from 32767.5 to 32768, and NaN becomes 0.
  rows[0][0] = 1.2f;
  rows[0][1] = -0.3f;
  rows[0][2] = 0.5f;
  rows[1][259] = std::numeric_limits<float>::quiet_NaN();
  raster::mask_from_f32_rows(m, 65535, rows);
  EXPECT_EQ(m.get(0, 0), 65535);
  EXPECT_EQ(m.get(1, 0), 0);
  EXPECT_EQ(m.get(2, 0), 32768);
  EXPECT_EQ(m.get(3, 1), num::quant16(0.25f));
  EXPECT_EQ(m.get(259, 1), 0);
  // Element 5 of tile 1 is column 261 of a mask 260 wide. The mask began as 0, so 65535 can only
  // come from the fill argument.
  EXPECT_EQ(m.tile(1)[5], 65535);  // outside the raster: the fill

  // A cancelled job leaves every tile as it was.
  auto j = job::make_job();
  // The cancel has to come before the run. The new rows and the fill are all 0, unlike the present
  // contents, so an equal content key means nothing was written.
  j->request_cancel();
  const auto before = m;
  std::vector<std::vector<float>> zeros(2, std::vector<float>(260, 0.0f));
  const auto done = job::run_on(j, 2, [&] { raster::mask_from_f32_rows(m, 0, zeros); });
  EXPECT_TRUE(done.cancelled);
  EXPECT_EQ(m.content_key(), before.content_key());
}

}  // namespace
