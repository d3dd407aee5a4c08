#include "raster/zip.hpp"

#include <gtest/gtest.h>

namespace {

using raster::Rgba16;

TEST(ZipTiles, ClearTable) {
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::uint16_t alpha;
  };
  // (1 - 32768 / 65535) x 65535 = 32767.0, plus 0.5, truncated.
  const Case cases[] = {{"full", 65535, 0}, {"half", 32768, 32767}, {"none", 0, 65535}};
  for (const Case& c : cases) {
    raster::Rgba16Raster px = raster::new_rgba16(3, 2, {100, 200, 300, 65535});
    raster::MaskRaster m = raster::new_mask(3, 2, 0);
    m.tile_mut(0)[m.index_in_tile(1, 1)] = c.mask;
    raster::clear_through(px, m);
    EXPECT_EQ(px.get(1, 1), (Rgba16{100, 200, 300, c.alpha})) << c.what;
    EXPECT_EQ(px.get(0, 0), (Rgba16{100, 200, 300, 65535})) << c.what;
  }
}

TEST(ZipTiles, OnlyCoveredTilesAreNew) {
  // Three tiles side by side; the mask covers one element of the middle one.
  const raster::Rgba16Raster px = raster::new_rgba16(600, 10, {7, 8, 9, 40000});
  raster::MaskRaster m = raster::new_mask(600, 10, 0);
  m.tile_mut(1)[5] = 1;
  const auto list = raster::zip_tiles_clear(m, px);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, 1u);
  raster::Rgba16Raster out = px;
  raster::clear_through(out, m);
  EXPECT_EQ(out.tile_id(0), px.tile_id(0));
  EXPECT_EQ(out.tile_id(2), px.tile_id(2));
  EXPECT_NE(out.tile_id(1), px.tile_id(1));
  // Elements where the mask is 0 come out exactly as they were; 1 / 65535 barely moves alpha.
  EXPECT_EQ(out.get(256, 0), (Rgba16{7, 8, 9, 40000}));
  EXPECT_EQ(out.get(261, 0), (Rgba16{7, 8, 9, 39999}));

  // Another size: nothing happens.
  raster::Rgba16Raster other = px;
  raster::clear_through(other, raster::new_mask(10, 10, 65535));
  EXPECT_EQ(other.tile_id(0), px.tile_id(0));
}

TEST(ZipTiles, ValueMovesThePlaneTowardT) {
  struct Case {
    std::uint16_t plane, mask;
    float t;
    std::uint16_t want;
  };
  const Case cases[] = {{1234, 65535, 1.0f, 65535},
                        {1234, 0, 1.0f, 1234},
                        {0, 32768, 1.0f, 32768},
                        {60000, 65535, 0.0f, 0}};
  for (const Case& c : cases) {
    raster::MaskRaster plane = raster::new_mask(2, 2, c.plane);
    raster::MaskRaster m = raster::new_mask(2, 2, 0);
    m.tile_mut(0)[0] = c.mask;
    m.tile_mut(0)[1] = 1;  // keeps the tile covered when the case's mask is 0
    raster::move_toward_through(plane, m, c.t);
    EXPECT_EQ(plane.get(0, 0), c.want) << c.plane << " " << c.mask << " " << c.t;
  }
}

}  // namespace
