/*
 * Checks line detection on small synthetic rasters: the size an image is analysed at, the grey
 * value taken from a pixel, and which edges come back as segments. Images are built in memory, so
 * the expected geometry follows from their dimensions.
 */
#include "perspective/detect.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "raster/build.hpp"

namespace {

raster::RgbaRaster flat(std::uint64_t w, std::uint64_t h) {
  return raster::new_rgba(w, h, {0.5f, 0.5f, 0.5f, 1.0f});
}

TEST(PerspectiveDetect, AnalysisSizes) {
  const struct {
    std::uint64_t w, h, aw, ah;
    float s;
  } cases[] = {{4000, 3000, 1000, 750, 0.25f},
               {900, 600, 900, 600, 1.0f},
               {1000, 1000, 1000, 1000, 1.0f},
               {20000, 100, 1000, 8, 0.05f}};
  for (const auto& c : cases) {
    const auto a = perspective::analysis_size(c.w, c.h);
    EXPECT_EQ(a.width, c.aw);
    EXPECT_EQ(a.height, c.ah);
    EXPECT_EQ(a.scale, c.s);
  }
}

TEST(PerspectiveDetect, NothingInSmallOrFlatImages) {
  EXPECT_TRUE(perspective::detect_lines(flat(7, 1000)).empty());
  EXPECT_TRUE(perspective::detect_lines(flat(300, 200)).empty());
}

TEST(PerspectiveDetect, GreyWeighsChannelsAndAlpha) {
  const auto r = raster::new_rgba(2, 1, {1.0f, 0.5f, 0.25f, 0.5f});
  // Weights 0.3, 0.59 and 0.11 give 0.6225, which alpha 0.5 halves to 0.31125.
  EXPECT_FLOAT_EQ(perspective::grey_at(r, 1), (0.3f + 0.295f + 0.0275f) * 0.5f);
}

TEST(PerspectiveDetect, OneVerticalEdgeGivesOneVerticalSegment) {
  const std::uint64_t w = 400, h = 300;
  const auto img = raster::build_tiles(w, h, raster::Rgba{}, [](std::uint64_t x, std::uint64_t) {
    return x < 200 ? raster::Rgba{0.1f, 0.1f, 0.1f, 1.0f} : raster::Rgba{0.9f, 0.9f, 0.9f, 1.0f};
  });
  const auto lines = perspective::detect_lines(img);
  ASSERT_EQ(lines.size(), 1u);
  const auto& s = lines[0];
  EXPECT_NEAR(s.x0, s.x1, 1e-3);
  EXPECT_NEAR(s.x0, 0.0, 0.01);  // the edge is at the centre column
  // Coordinates are centred and divided by half the diagonal, 250 for 400 x 300, so the edge runs
  // from -0.6 to 0.6. The 0.03 tolerance is 7.5 pixels.
  const double half_h = 150.0 / 250.0;
  // Taking min and max leaves the order of the endpoints open.
  EXPECT_NEAR(std::min(s.y0, s.y1), -half_h, 0.03);
  EXPECT_NEAR(std::max(s.y0, s.y1), half_h, 0.03);
}

TEST(PerspectiveDetect, ShortEdgesAndBlobsAreDropped) {
  // A 10 px square (edges under 4% of the diagonal) and a filled disc.
  const auto img =
      raster::build_tiles(400, 300, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        const bool edge = x >= 100 && x < 110 && y >= 100 && y < 110;
        const double dx = double(x) - 300, dy = double(y) - 150;
        // The disc spans 23 pixels, above the 20 pixel limit (4% of 500), so overall size alone
        // does not rule it out.
        const bool disc = dx * dx + dy * dy < 12 * 12;
        const float v = edge || disc ? 0.9f : 0.1f;
        return raster::Rgba{v, v, v, 1.0f};
      });
  EXPECT_TRUE(perspective::detect_lines(img).empty());
}

}  // namespace
