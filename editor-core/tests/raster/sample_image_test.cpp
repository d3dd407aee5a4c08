#include "raster/sample_image.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RasterSampleImage, ReferencePixels) {
  struct Case {
    std::uint64_t x, y;
    raster::Rgba want;
  };
  const Case cases[] = {
      {0, 0, {0.160f, 0.240f, 0.460f, 1}},       {1800, 700, {0.728f, 0.444f, 0.408f, 1}},
      {2448, 1200, {0.596f, 0.455f, 0.454f, 1}},  // the far ridge only
      {2448, 1300, {0.395f, 0.307f, 0.323f, 1}},  // the middle ridge over the far one
      {1000, 1400, {0.202f, 0.167f, 0.176f, 1}},  // the near ridge over all
      {100, 1600, {0.495f, 0.376f, 0.263f, 1}},   // water
      {2448, 1488, {1.0f, 1.0f, 0.645f, 1}},      // the sun's glint at the horizon
      {1800, 2350, {0.05f, 0.06f, 0.05f, 1}},     // shore
  };
  for (const Case& c : cases) {
    const raster::Rgba p = raster::sample_pixel(c.x, c.y);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(p[i], c.want[i], 1e-3) << c.x << "," << c.y << " lane " << i;
  }
}

TEST(RasterSampleImage, HorizonRowIsWater) {
  // Row 1488 lies exactly on the horizon: water mirroring the sky's brightest stop. Far from the
  // sun's glint the colour is the faded mirror alone.
  const raster::Rgba p = raster::sample_pixel(0, 1488);
  const float fade = 0.55f;
  EXPECT_NEAR(p[0], fade * 1.0f, 1e-3);
  EXPECT_NEAR(p[1], fade * 0.8f, 1e-3);
  EXPECT_NEAR(p[2], fade * 0.52f * 1.05f, 1e-3);
}

TEST(RasterSampleImage, ShoreAndWaterBands) {
  for (std::uint64_t x = 0; x < raster::SAMPLE_WIDTH; x += 97) {
    EXPECT_EQ(raster::sample_pixel(x, 2290), (raster::Rgba{0.05f, 0.06f, 0.05f, 1.0f}))
        << x;  // v > 0.95
    EXPECT_NE(raster::sample_pixel(x, 2030), (raster::Rgba{0.05f, 0.06f, 0.05f, 1.0f}))
        << x;  // v <= 0.85
  }
}

}  // namespace
