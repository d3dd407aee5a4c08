#include "raster/scan.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "job.hpp"

namespace {

using raster::Rect;

TEST(RasterScan, Transparency) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float alpha;
    bool transparent;
  };
  for (const Case c : {Case{1.0f, false}, Case{2.0f, false}, Case{0.99999f, true}, Case{0.0f, true},
                       Case{nan, true}}) {
    auto r = raster::new_rgba(300, 260, {0.5f, 0.5f, 0.5f, 1.0f});
    r.tile_mut(r.slot_of(299, 259))[raster::RgbaRaster::index_in_tile(299, 259)][3] = c.alpha;
    EXPECT_EQ(raster::has_transparency(r), c.transparent) << c.alpha;
  }
  // Margins of edge tiles never count, whatever they hold.
  auto r = raster::new_rgba(300, 260, {0, 0, 0, 1.0f});
  r.tile_mut(r.slot_of(299, 259))[raster::RgbaRaster::index_in_tile(300, 259)][3] = 0.0f;
  r.tile_mut(r.slot_of(0, 259))[raster::RgbaRaster::index_in_tile(0, 260)][3] = nan;
  EXPECT_FALSE(raster::has_transparency(r));
}

TEST(RasterScan, OpaqueCopiesOnlyWhatChanges) {
  auto opaque = raster::new_rgba16(600, 300, {1, 2, 3, 65535});
  const std::uint64_t id = opaque.tile_id(0);
  raster::opaque_rgba16(opaque);
  for (std::size_t s = 0; s < opaque.slot_count(); ++s) EXPECT_EQ(opaque.tile_id(s), id);

  auto half = raster::new_rgba16(600, 300, {1, 2, 3, 32768});  // every slot shares one tile
  const auto before = half;
  raster::opaque_rgba16(half);
  EXPECT_NE(half.tile_id(0), id);
  EXPECT_NE(half.tile_id(0), before.tile_id(0));
  for (std::size_t s = 0; s < half.slot_count(); ++s) EXPECT_EQ(half.tile_id(s), half.tile_id(0));
  EXPECT_EQ(half.get(599, 299), (raster::Rgba16{1, 2, 3, 65535}));
  EXPECT_EQ(half.tile(5)[raster::Rgba16Raster::index_in_tile(255, 255)][3], 65535);  // margins too
  EXPECT_EQ(before.get(0, 0)[3], 32768);  // the copy kept its own

  // Inside a cancelled job nothing is handled.
  auto skipped = raster::new_rgba16(10, 10, {0, 0, 0, 0});
  const auto job = job::make_job();
  job->request_cancel();
  job::run_on(job, 1, [&] { raster::opaque_rgba16(skipped); });
  EXPECT_EQ(skipped.get(0, 0)[3], 0);
}

TEST(RasterScan, AlphaBounds) {
  auto r = raster::new_rgba16(600, 500, {0, 0, 0, 0});
  EXPECT_EQ(raster::alpha_bounds(r), raster::NO_BOUNDS);
  const auto put = [&](std::uint64_t x, std::uint64_t y, std::uint16_t a) {
    r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)][3] = a;
  };
  put(10, 20, 128);  // 0.00195: below the threshold
  EXPECT_EQ(raster::alpha_bounds(r), raster::NO_BOUNDS);
  put(300, 400, 129);  // 0.00197: counts
  EXPECT_EQ(raster::alpha_bounds(r), (Rect{300, 400, 301, 401}));
  put(7, 450, 65535);
  put(599, 3, 1000);
  put(600, 0, 65535);  // margin of the last tile column: never counts
  EXPECT_EQ(raster::alpha_bounds(r), (Rect{7, 3, 600, 451}));
}

TEST(RasterScan, MaskBounds) {
  auto m = raster::new_mask(300, 300, 0);
  EXPECT_EQ(raster::mask_bounds(m), std::nullopt);
  m.tile_mut(m.slot_of(299, 299))[raster::MaskRaster::index_in_tile(299, 300)] = 5;  // margin
  EXPECT_EQ(raster::mask_bounds(m), std::nullopt);
  m.tile_mut(0)[raster::MaskRaster::index_in_tile(5, 7)] = 1;
  EXPECT_EQ(raster::mask_bounds(m), (Rect{5, 7, 6, 8}));
  m.tile_mut(m.slot_of(280, 290))[raster::MaskRaster::index_in_tile(280, 290)] = 65535;
  EXPECT_EQ(raster::mask_bounds(m), (Rect{5, 7, 281, 291}));
}

// Only elements above 65 (coverage above 0.001) count, and only inside the image.
TEST(RasterScan, MaskBoundsAbove) {
  using raster::SignedRect;
  auto m = raster::new_mask(300, 300, 65);
  EXPECT_EQ(raster::mask_bounds_above(m), raster::NO_SIGNED_BOUNDS);
  EXPECT_TRUE(raster::mask_bounds_above(m).empty());
  const auto put = [&](std::uint64_t x, std::uint64_t y, std::uint16_t v) {
    m.tile_mut(m.slot_of(x, y))[raster::MaskRaster::index_in_tile(x, y)] = v;
  };
  put(299, 40, 40000);
  put(300, 41, 40000);     // margin of the last tile column
  put(20, 256 + 255, 66);  // margin row of the last tile row (the mask ends at 300)
  EXPECT_EQ(raster::mask_bounds_above(m), (SignedRect{299, 40, 300, 41}));
  put(300 - 1, 5, 65);  // 65 itself never counts
  put(255, 5, 66);
  put(256, 5, 66);  // the next tile's first column
  EXPECT_EQ(raster::mask_bounds_above(m), (SignedRect{255, 5, 300, 41}));
  put(3, 299, 65535);
  EXPECT_EQ(raster::mask_bounds_above(m), (SignedRect{3, 5, 300, 300}));
}

}  // namespace
