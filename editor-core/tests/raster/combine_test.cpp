#include "raster/combine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using raster::MaskRaster;
using raster::Rect;

TEST(CombineElement, RulesOfAddAndSubtract) {
  EXPECT_EQ(raster::combine_element(0, 0.5f, raster::MODE_ADD), 32768);
  EXPECT_EQ(raster::combine_element(40000, 1.0f, raster::MODE_SUBTRACT), 0);
  EXPECT_EQ(raster::combine_element(40000, 0.0f, raster::MODE_SUBTRACT), 40000);
  EXPECT_EQ(raster::combine_element(40000, 0.0f, 7), 40000);  // any non-zero mode subtracts
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::uint16_t v : {0, 1, 32768, 65535}) {
    EXPECT_EQ(raster::combine_element(v, nan, raster::MODE_ADD), v);
    EXPECT_EQ(raster::combine_element(v, nan, raster::MODE_SUBTRACT), v);
  }
}

TEST(CombineMask, SameSizeUniformTilesCombineWithoutPixelWork) {
  auto dest = raster::new_mask(600, 300, 0);
  const auto full = raster::new_mask(600, 300, 65535);
  raster::combine_mask(dest, full, raster::MODE_ADD, false);
  // The two full tiles of the top row share one tile; the four edge tiles stay their own.
  EXPECT_EQ(dest.tile_id(0), dest.tile_id(1));
  EXPECT_NE(dest.tile_id(2), dest.tile_id(0));
  for (std::size_t s = 2; s < 6; ++s)
    for (std::size_t t = s + 1; t < 6; ++t) EXPECT_NE(dest.tile_id(s), dest.tile_id(t));
  EXPECT_EQ(dest.get(599, 299), 65535);
  EXPECT_EQ(dest.tile(5)[MaskRaster::index_in_tile(100, 100)], 0);  // margin keeps the copy

  // Inverted: a full source adds nothing, an empty one adds everything.
  auto empty = raster::new_mask(600, 300, 0);
  raster::combine_mask(empty, full, raster::MODE_ADD, true);
  EXPECT_EQ(empty.get(300, 150), 0);
  raster::combine_mask(empty, raster::new_mask(600, 300, 0), raster::MODE_ADD, true);
  EXPECT_EQ(empty.get(300, 150), 65535);
  // A larger source is read over the destination's area.
  auto small = raster::new_mask(10, 10, 100);
  raster::combine_mask(small, raster::new_mask(20, 20, 50000), raster::MODE_ADD, false);
  EXPECT_EQ(small.get(9, 9), 50000);
  // A smaller source leaves dest unchanged outside it.
  auto big = raster::new_mask(20, 20, 100);
  raster::combine_mask(big, raster::new_mask(10, 10, 50000), raster::MODE_ADD, false);
  EXPECT_EQ(big.get(9, 9), 50000);
  EXPECT_EQ(big.get(10, 9), 100);
}

TEST(CombineMask, SameSizeTilesAreAlwaysReplaced) {
  // Subtracting nothing keeps every value, but the tiles are rebuilt (fresh or cached).
  auto dest = raster::new_mask(512, 256, 0);
  dest.tile_mut(1)[5] = 7;
  const auto before0 = dest.tile_id(0), before1 = dest.tile_id(1);
  raster::combine_mask(dest, raster::new_mask(512, 256, 0), raster::MODE_SUBTRACT, false);
  EXPECT_NE(dest.tile_id(0), before0);
  EXPECT_NE(dest.tile_id(1), before1);
  EXPECT_EQ(dest.get(5, 0), 0);
  EXPECT_EQ(dest.get(256 + 5, 0), 7);
  // A uniform destination tile with a non-uniform source is merged per element and collapses
  // to the cached uniform tile only when the result is uniform.
  auto full = raster::new_mask(512, 256, 65535);
  auto src = raster::new_mask(512, 256, 0);
  src.tile_mut(0)[3] = 100;
  src.tile_mut(1)[3] = 100;
  src.tile_mut(1)[4] = 200;
  raster::combine_mask(full, src, raster::MODE_ADD, false);
  EXPECT_EQ(full.tile_id(0), full.tile_id(1));
  auto empty = raster::new_mask(512, 256, 0);
  raster::combine_mask(empty, src, raster::MODE_ADD, false);
  EXPECT_NE(empty.tile_id(0), empty.tile_id(1));
  EXPECT_EQ(empty.get(4, 0), 0);
  EXPECT_EQ(empty.get(256 + 4, 0), 200);
}

TEST(CombineInversePlane, UsesTheComplement) {
  auto dest = raster::new_mask(300, 10, 65535);
  auto plane = raster::new_plane(300, 10, 0.25f);
  raster::combine_inverse_plane(dest, plane, raster::MODE_SUBTRACT);  // min(m, 1 - (1 - 0.25))
  EXPECT_EQ(dest.get(299, 9), num::quant16(0.25f));
}

TEST(InstallTileResults, CachesAtMostSixteenUniformValues) {
  auto dest = raster::new_mask(256 * 20, 1, 0);
  std::vector<raster::TileResult<std::uint16_t>> res(20);
  for (std::size_t s = 0; s < 20; ++s) {
    res[s].kind = raster::TileResult<std::uint16_t>::Kind::Uniform;
    res[s].value = static_cast<std::uint16_t>(1 + s % 18);  // values 1 and 2 come back
  }
  raster::install_tile_results(dest, res);
  EXPECT_EQ(dest.tile_id(0), dest.tile_id(18));  // value 1 is cached
  EXPECT_EQ(dest.get(256 * 16, 0), 17);
  // A 17th distinct value gets a tile of its own each time.
  auto dest2 = raster::new_mask(256 * 20, 1, 0);
  std::vector<raster::TileResult<std::uint16_t>> res2(20);
  for (std::size_t s = 0; s < 20; ++s) {
    res2[s].kind = raster::TileResult<std::uint16_t>::Kind::Uniform;
    res2[s].value = static_cast<std::uint16_t>(s < 16 ? s + 1 : 100);
  }
  raster::install_tile_results(dest2, res2);
  EXPECT_NE(dest2.tile_id(16), dest2.tile_id(17));
  EXPECT_EQ(dest2.get(256 * 17, 0), 100);
}

TEST(CombineAddSubtract, UntouchedTilesKeepTheirIdentity) {
  auto dest = raster::new_mask(600, 600, 0);
  const auto before = dest.content_key();
  auto res = raster::combine_add_subtract(dest, Rect{700, 700, 800, 800}, raster::MODE_ADD,
                                          [](std::uint64_t, std::uint64_t) { return 1.0f; });
  raster::install_tile_results(dest, res);
  EXPECT_EQ(dest.content_key(), before);
  // A rectangle covering a whole tile collapses it to a uniform tile.
  auto res2 = raster::combine_add_subtract(dest, Rect{0, 0, 256, 256}, raster::MODE_ADD,
                                           [](std::uint64_t, std::uint64_t) { return 1.0f; });
  EXPECT_EQ(res2[0].kind, raster::TileResult<std::uint16_t>::Kind::Uniform);
  EXPECT_EQ(res2[1].kind, raster::TileResult<std::uint16_t>::Kind::Unchanged);
}

}  // namespace
