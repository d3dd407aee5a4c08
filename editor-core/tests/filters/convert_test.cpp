/*
 * Checks that moving pixels between tiled rasters and flat float planes keeps each value at its
 * place, rounds and clamps on the way back, and detects a single pixel that is not opaque.
 */
#include "filters/convert.hpp"

#include <gtest/gtest.h>

#include "num.hpp"
#include "raster/build.hpp"

namespace {

using raster::Rgba16;

TEST(PlaneConversions, RowsCrossTilesAndQuantiseBack) {
  const auto px =
      raster::build_tiles<Rgba16>(300, 10, Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        return Rgba16{std::uint16_t(x * 200), std::uint16_t(y), 0, 32768};
      });
  const auto plane = filters::rows_kernel(px, filters::Read::Channel, 0);
  ASSERT_EQ(plane.size(), 3000u);
  // The last pixel of the last row lies in the second tile across, so a wrong row stride or tile
  // step would show here.
  EXPECT_FLOAT_EQ(plane[9 * 300 + 299], 299 * 200 / 65535.0f);
  const auto pre = filters::rows_kernel(px, filters::Read::Premultiplied, 0);
  EXPECT_FLOAT_EQ(pre[299], (299 * 200 / 65535.0f) * (32768 / 65535.0f));
  std::vector<float> v(3000, 0.25f);
  v[0] = 1.00001f;
  v[1] = -0.2f;
  // 0.5 x 65535 is 32767.5 and rounds up to 32768; the two values before it are out of range and
  // must clamp.
  v[2] = 0.5f;
  auto copy = px;
  filters::write_channel(v, copy, 2);
  EXPECT_EQ(copy.get(0, 0)[2], 65535);
  EXPECT_EQ(copy.get(1, 0)[2], 0);
  EXPECT_EQ(copy.get(2, 0)[2], 32768);
  EXPECT_EQ(copy.get(2, 0)[0], 400);
  EXPECT_EQ(px.get(0, 0)[2], 0);  // the shared original kept its tiles
  const auto m = filters::tile_kernel(v, 300, 10);
  EXPECT_EQ(m.get(2, 0), 32768);
  EXPECT_EQ(m.get(299, 9), 16384);
}

TEST(PlaneConversions, EncodingAndTransparency) {
  auto layer = raster::new_rgba16(300, 2, {0, 0, 0, 65535});
  std::vector<float> rgb(3 * 600, 0.002f);
  rgb[1] = -0.5f;
  const auto enc = filters::encode_rgb_tiles(rgb, layer, color::WorkingSpace::Srgb);
  // 0.002 lies on the straight part of the sRGB curve, where encoding is a plain factor of 12.92.
  EXPECT_EQ(enc.get(0, 0)[0], num::quant16(0.002f * 12.92f));
  EXPECT_EQ(enc.get(0, 0)[1], 0);
  EXPECT_EQ(enc.get(0, 0)[3], 65535);
  EXPECT_FALSE(filters::has_transparency(layer));
  // Slot 1 starts at column 256, so row 1, column 43 of it is pixel (299, 1).
  layer.tile_mut(1)[(1 << 8) + 43][3] = 65534;  // the very last pixel
  EXPECT_TRUE(filters::has_transparency(layer));
}

}  // namespace
