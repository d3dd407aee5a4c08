/*
 * Checks two operations on 16-bit coverage masks: finding the rectangle that holds coverage, and
 * resizing by box averages. Small masks are filled uniformly or pixel by pixel through put, and
 * the expected numbers follow by hand.
 */
#include "raster/mask.hpp"
#include "raster/resample.hpp"

#include <gtest/gtest.h>

namespace {

using raster::MaskRaster;
using raster::Rect;

void put(MaskRaster& m, std::uint64_t x, std::uint64_t y, std::uint16_t v) {
  // The slot picks the tile and the index the place within it; both take raster coordinates, so x
  // and y must lie inside the mask.
  m.tile_mut(m.slot_of(x, y))[MaskRaster::index_in_tile(x, y)] = v;
}

TEST(CoverageBounds, Cases) {
  // With nothing found, the result is an inverted rectangle that starts at the mask's size and
  // ends at 0. Coverage counts from 132 up, so a mask full of 131 is empty too.
  EXPECT_EQ(raster::coverage_bounds(raster::new_mask(300, 200, 0)), (Rect{300, 200, 0, 0}));
  EXPECT_EQ(raster::coverage_bounds(raster::new_mask(300, 200, 131)), (Rect{300, 200, 0, 0}));
  EXPECT_EQ(raster::coverage_bounds(raster::new_mask(640, 480, 65535)), (Rect{0, 0, 640, 480}));
  auto one = raster::new_mask(1000, 800, 0);
  put(one, 10, 20, 132);
  EXPECT_EQ(raster::coverage_bounds(one), (Rect{10, 20, 11, 21}));
  auto two = raster::new_mask(400, 300, 0);
  put(two, 5, 7, 65535);
  put(two, 300, 2, 65535);
  // The points lie in different tiles, and the bounds merge them: columns 5 to 300 and rows 2 to
  // 7, with ends one past.
  EXPECT_EQ(raster::coverage_bounds(two), (Rect{5, 2, 301, 8}));
  // Margins of edge tiles beyond the raster never count.
  auto margin = raster::new_mask(100, 50, 0);
  margin.tile_mut(0)[MaskRaster::index_in_tile(200, 10)] = 65535;
  margin.tile_mut(0)[MaskRaster::index_in_tile(10, 100)] = 65535;
  EXPECT_EQ(raster::coverage_bounds(margin), (Rect{100, 50, 0, 0}));
}

TEST(BoxDownscaleMask, SpansAndMeans) {
  auto half = raster::new_mask(4, 4, 0);
  for (std::uint64_t y = 0; y < 4; ++y)
    for (std::uint64_t x = 0; x < 2; ++x) put(half, x, y, 65535);
  const auto h2 = raster::box_downscale_mask(half, 2, 2);
  EXPECT_EQ(h2.get(0, 0), 65535);
  EXPECT_EQ(h2.get(0, 1), 65535);
  EXPECT_EQ(h2.get(1, 0), 0);
  EXPECT_EQ(h2.get(1, 1), 0);

  auto pair = raster::new_mask(2, 1, 0);
  put(pair, 0, 0, 65535);
  // The mean of 65535 and 0 is 32767.5, which rounds up.
  EXPECT_EQ(raster::box_downscale_mask(pair, 1, 1).get(0, 0), 32768);

  const auto up = raster::box_downscale_mask(raster::new_mask(1, 1, 1000), 2, 2);
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(up.get(i % 2, i / 2), 1000);
  // Enlarging 3 columns to 4: the middle outputs average two source columns.
  auto three = raster::new_mask(3, 1, 0);
  put(three, 1, 0, 65535);
  // An output column spans 0.75 source columns, widened to whole ones. Output 1 covers 0.75 to
  // 1.5, so columns 0 and 1 count equally and give 32768.
  const auto four = raster::box_downscale_mask(three, 4, 1);
  EXPECT_EQ(four.get(0, 0), 0);
  EXPECT_EQ(four.get(1, 0), 32768);
  EXPECT_EQ(four.get(2, 0), 32768);
  EXPECT_EQ(four.get(3, 0), 0);
  // Margins beyond the output hold 65535.
  EXPECT_EQ(up.tile(0)[MaskRaster::index_in_tile(5, 5)], 65535);
}

}  // namespace
