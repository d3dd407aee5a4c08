/*
 * Checks how packed sample arrays, and rows produced by a callback, become tiled rasters. The
 * array tests cover one to four channels in 8 or 16 bits, the padding of edge tiles, and a build
 * under a cancelled job. The row test fills part of an existing raster and looks on both sides of
 * a tile border.
 */
#include "raster/interleave.hpp"

#include <gtest/gtest.h>

#include "job.hpp"

namespace {

using raster::Rgba;
using raster::Rgba16;

TEST(Interleave, ChannelCountsExpand) {
  // An 8-bit sample is widened by 257, so 128 gives 32896 and 255 would give 65535. Gray is
  // repeated in three channels, and a missing alpha becomes opaque.
  const std::uint8_t g[] = {128};
  EXPECT_EQ(raster::rgba16_from_interleaved(1, 1, 1, g).get(0, 0),
            (Rgba16{32896, 32896, 32896, 65535}));
  EXPECT_EQ(raster::rgba_from_interleaved(1, 1, 1, g).get(0, 0),
            (Rgba{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}));
  const std::uint16_t ga[] = {1000, 30000};
  EXPECT_EQ(raster::rgba16_from_interleaved(1, 1, 2, ga).get(0, 0),
            (Rgba16{1000, 1000, 1000, 30000}));
  const std::uint8_t rgb[] = {1, 2, 3};
  EXPECT_EQ(raster::rgba16_from_interleaved(1, 1, 3, rgb).get(0, 0),
            (Rgba16{257, 514, 771, 65535}));
  const std::uint16_t rgba[] = {1, 2, 3, 4};
  EXPECT_EQ(raster::rgba_from_interleaved(1, 1, 4, rgba).get(0, 0),
            (Rgba{1 / 65535.0f, 2 / 65535.0f, 3 / 65535.0f, 4 / 65535.0f}));
}

TEST(Interleave, EdgeTilesKeepZeroOutsideTheImage) {
  std::vector<std::uint8_t> s(300 * 10 * 3, 200);
  const auto r = raster::rgba16_from_interleaved(300, 10, 3, s);
  ASSERT_EQ(r.slot_count(), 2u);
  EXPECT_EQ(r.get(299, 9), (Rgba16{51400, 51400, 51400, 65535}));
  // Column 49 of the second tile would be image column 305, past the width of 300. Its alpha is 0
  // too, although three-channel input is opaque inside the image.
  EXPECT_EQ(r.tile(1)[raster::Rgba16Raster::index_in_tile(300 - 256 + 5, 0)], (Rgba16{0, 0, 0, 0}));
  EXPECT_EQ(r.tile(0)[raster::Rgba16Raster::index_in_tile(0, 10)], (Rgba16{0, 0, 0, 0}));
}

TEST(Interleave, CancelledBuildLeavesZeroRows) {
  std::vector<std::uint8_t> s(4 * 4, 255);
  auto j = job::make_job();
  // The job is cancelled before the build starts, so the raster keeps its full size but no white
  // sample reaches it.
  j->request_cancel();
  job::ScopedCurrent scope(j);
  const auto r = raster::rgba16_from_interleaved(4, 4, 1, s);
  EXPECT_EQ(r.width(), 4u);
  EXPECT_EQ(r.get(3, 3), (Rgba16{0, 0, 0, 0}));
}

}  // namespace

namespace {

TEST(Interleave, RowsFillOnlyTheRectangle) {
  auto r = raster::new_rgba(300, 4, {0, 0, 0, 0});
  // Columns 250 to 269 cross the tile border at 256. The callback takes its start column and
  // length from its arguments, so it works however a row is split.
  raster::rgba_from_rows(r, {250, 1, 270, 3},
                         [](std::uint64_t y, std::uint64_t x, std::span<Rgba> out) {
                           for (std::size_t i = 0; i < out.size(); ++i)
                             out[i] = {static_cast<float>(x + i), static_cast<float>(y), 0, 1};
                         });
  EXPECT_EQ(r.get(255, 1), (Rgba{255, 1, 0, 1}));
  EXPECT_EQ(r.get(256, 2), (Rgba{256, 2, 0, 1}));
  EXPECT_EQ(r.get(269, 2), (Rgba{269, 2, 0, 1}));
  EXPECT_EQ(r.get(270, 2), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(r.get(255, 0), (Rgba{0, 0, 0, 0}));
}

}  // namespace
