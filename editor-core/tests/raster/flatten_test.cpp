/*
 * Checks the last steps that turn float pixels into opaque 16-bit ones, and 16-bit values into the
 * 256 levels of 8-bit data. Flattening is checked against backgrounds chosen by colour mode. The
 * later tests also compare tile ids, since a conversion that changes nothing should hand back the
 * same tiles and a shared tile should stay shared.
 */
#include "raster/flatten.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "num.hpp"
#include "tile_ids.hpp"

namespace {

using raster::Rgba;
using raster::Rgba16;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RasterFlatten, OverTheModesBackground) {
  const auto clear = raster::new_rgba(300, 10, {0.3f, 0.2f, 0.1f, 0.0f});
  const auto lab = raster::flatten_rgba16(clear, raster::flatten_background(color::ColorMode::Lab));
  EXPECT_EQ(lab.get(299, 9), (Rgba16{65535, 32896, 32896, 65535}));
  const auto white =
      raster::flatten_rgba16(clear, raster::flatten_background(color::ColorMode::Cmyk));
  EXPECT_EQ(white.get(0, 0), (Rgba16{65535, 65535, 65535, 65535}));
  // Half-covered red over white gives 0.5 * 0 + 0.5 * 1 = 0.5 in green and blue, stored as 32768,
  // and the result is opaque.
  const auto red = raster::new_rgba(5, 5, {1.0f, 0.0f, 0.0f, 0.5f});
  EXPECT_EQ(raster::flatten_rgba16(red, {1, 1, 1}).get(4, 4), (Rgba16{65535, 32768, 32768, 65535}));
}

TEST(RasterFlatten, KPlaneReadsNoInkWhereTransparent) {
  auto colour = raster::new_rgba(4, 1, {0, 0, 0, 0});
  colour.tile_mut(0)[1] = {0, 0, 0, 1.0f};
  colour.tile_mut(0)[2] = {0, 0, 0, 0.5f};
  const auto k = raster::new_rgba(4, 1, {0.2f, 0, 0, 1});
  const auto out = raster::flatten_k_plane(colour, k);
  EXPECT_EQ(out.get(0, 0), (Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_EQ(out.get(1, 0)[0], num::quant16(0.2f));
  // Half coverage mixes the plane's 0.2 with 1, which stands for no ink: 0.1 + 0.5 = 0.6.
  EXPECT_EQ(out.get(2, 0)[0], num::quant16(0.5f * 0.2f + 0.5f));
}

TEST(RasterFlatten, EightBitLevels) {
  EXPECT_EQ(raster::level8(0), 0);
  EXPECT_EQ(raster::level8(65535), 65535);
  EXPECT_EQ(raster::level8(128), 0);
  // Levels are 257 apart. 128 / 257 is just under one half and falls to level 0, while 129 / 257
  // is just over and rises to level 1.
  EXPECT_EQ(raster::level8(129), 257);
  for (std::uint32_t v = 0; v <= 65535; ++v) {
    const auto k = static_cast<std::uint32_t>(std::lround(v / 65535.0 * 255.0));
    ASSERT_EQ(raster::level8(static_cast<std::uint16_t>(v)), 257 * k) << v;
  }
}

TEST(RasterFlatten, SecondEightBitPassCopiesNothing) {
  auto px = raster::new_rgba16(300, 300, {257, 514, 0, 65535});  // already on levels
  px.tile_mut(1)[7] = {1000, 2, 3, 4};
  const auto once = raster::to_8bit_levels(px);
  EXPECT_EQ(once.tile_id(0), px.tile_id(0));
  EXPECT_EQ(once.tile_id(2), px.tile_id(2));
  EXPECT_NE(once.tile_id(1), px.tile_id(1));
  // Element 7 of slot 1 is column 256 + 7 = 263. 1000 / 257 is about 3.9, so it goes to 4 * 257 =
  // 1028, and 2, 3 and 4 fall to 0.
  EXPECT_EQ(once.get(263, 0), (Rgba16{1028, 0, 0, 0}));
  EXPECT_EQ(ids(raster::to_8bit_levels(once)), ids(once));

  auto mask = raster::new_mask(10, 10, 129);
  const auto m = raster::to_8bit_levels(mask);
  EXPECT_EQ(m.get(9, 9), 257);
  EXPECT_EQ(ids(raster::to_8bit_levels(m)), ids(m));
}

TEST(RasterFlatten, ToRgba16QuantisesAndKeepsSharing) {
  auto f = raster::new_rgba(600, 10, {-0.2f, 1.7f, 0.5f, kNaN});
  const auto q = raster::to_rgba16(f);
  EXPECT_EQ(q.get(599, 9), (Rgba16{0, 65535, 32768, 0}));
  EXPECT_EQ(q.tile_id(0), q.tile_id(2));
}

}  // namespace
