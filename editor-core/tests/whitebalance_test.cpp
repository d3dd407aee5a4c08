/*
 * Checks the white balance maths in both directions, between chromaticity and temperature with
 * tint, then the white picked from a neutral patch, then the copying of float pixels into a tiled
 * raster. The conversion tests compare against known whites and against their own inverse, and the
 * patch tests build an input from a chosen light and expect that light back. The raster tests look
 * at tile edges, the margin past the image and a job cancelled beforehand.
 */
#include "whitebalance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "camcolor/mod.hpp"
#include "job.hpp"

using whitebalance::temperature_tint_from_xy;
using whitebalance::xy_from_temperature_tint;

namespace {

// In the table below a NaN has two roles: as x it is the bad input, as t it means that no exact
// temperature is expected.
const float WhitebalanceNaN = std::numeric_limits<float>::quiet_NaN();

// Equal steps in mired are far from equal in kelvin: half a mired is about 1 K at 1500 K but about
// 112 K at 15000 K, so one tolerance serves the whole range.
float mired(float t) {
  return 1e6f / t;
}

// XYZ of a chromaticity with Y = 1.
color::Rgb xyz_of(const whitebalance::Xy& w) {
  // Needs a nonzero y. For x = 0.3127, y = 0.329 this gives about (0.950, 1, 1.089).
  return {w.x / w.y, 1.0f, (1.0f - w.x - w.y) / w.y};
}

}  // namespace

TEST(WhiteBalance, KnownWhitesAndBadInput) {
  struct Case {
    const char* name;
    float x, y;
    float t, tint;
    float t_tol, tint_tol;
  };
  const Case cases[] = {
      {"D50", 0.3457f, 0.3585f, 4996.0f, 10.0f, 3.0f, 0.06f},
      {"D65", 0.3127f, 0.329f, 6508.0f, 9.8f, 4.0f, 0.06f},
      {"x NaN", WhitebalanceNaN, 0.33f, 6504.0f, 0.0f, 0.0f, 0.0f},
      {"y zero", 0.33f, 0.0f, 6504.0f, 0.0f, 0.0f, 0.0f},
      {"y infinite", 0.33f, std::numeric_limits<float>::infinity(), 6504.0f, 0.0f, 0.0f, 0.0f},
      {"far green", 0.3f, 0.6f, WhitebalanceNaN, 150.0f, 0.0f, 0.0f},
      {"far magenta", 0.35f, 0.15f, WhitebalanceNaN, -150.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = temperature_tint_from_xy(c.x, c.y);
    // The far-off colours pin only the tint, which stops at 150 either way; their temperature
    // still has to pass the range checks below.
    if (!std::isnan(c.t)) {
      EXPECT_NEAR(r.temperature, c.t, c.t_tol);
    }
    EXPECT_NEAR(r.tint, c.tint, c.tint_tol);
    EXPECT_GE(r.temperature, 1499.0f);
    EXPECT_LE(r.temperature, 15000.5f);
  }
}

TEST(WhiteBalance, TemperatureIsClampedToTheLocusRange) {
  EXPECT_EQ(xy_from_temperature_tint(20000.0f, 0.0f), xy_from_temperature_tint(15000.0f, 0.0f));
  // The lower limit in this direction is 1000 K, whereas the inverse is held to about 1500 K, so
  // temperatures between the two would not survive a round trip.
  EXPECT_EQ(xy_from_temperature_tint(500.0f, 0.0f), xy_from_temperature_tint(1000.0f, 0.0f));
}

TEST(WhiteBalance, RoundTripWithinHalfAMired) {
  // The tints stay inside the limit of 150 and the temperatures inside 1500 to 15000 K, because a
  // clamped value could not come back.
  for (const float t :
       {1500.0f, 2000.0f, 2856.0f, 3700.0f, 5003.0f, 6504.0f, 9000.0f, 12000.0f, 15000.0f})
    for (const float tint : {-140.0f, -60.0f, -5.0f, 0.0f, 5.0f, 60.0f, 140.0f}) {
      SCOPED_TRACE(testing::Message() << t << " K, tint " << tint);
      const auto xy = xy_from_temperature_tint(t, tint);
      const auto back = temperature_tint_from_xy(xy.x, xy.y);
      EXPECT_LE(std::fabs(mired(back.temperature) - mired(t)), 0.5f);
      EXPECT_NEAR(back.tint, tint, 0.05f);
    }
}

// Without a camera the image is ProPhoto balanced for the current white: a grey patch was lit
// by that white, a patch that is not a colour at all is "not found".
TEST(WhiteBalance, NeutralWithoutCamera) {
  const auto shot = xy_from_temperature_tint(3200.0f, 12.0f);
  const auto grey = whitebalance::white_from_neutral(nullptr, {0.4f, 0.4f, 0.4f}, 3200.0f, 12.0f);
  ASSERT_TRUE(grey.found);
  EXPECT_NEAR(grey.xy.x, shot.x, 1e-4f);
  EXPECT_NEAR(grey.xy.y, shot.y, 1e-4f);

  for (const color::Rgb bad :
       {color::Rgb{0.0f, 0.0f, 0.0f}, color::Rgb{-0.2f, 0.1f, 0.1f}, color::Rgb{0.0f, 0.0f, 1.0f},
        color::Rgb{WhitebalanceNaN, 0.5f, 0.5f}})
    EXPECT_FALSE(whitebalance::white_from_neutral(nullptr, bad, 5000.0f, 0.0f).found);
}

// With a camera the patch is decoded camera RGB (times the applied multipliers): its white is
// the light the camera saw it under.
TEST(WhiteBalance, NeutralWithCamera) {
  camcolor::CameraProfile p;
  p.temperature = 6504.0f;
  p.color_matrix = color::Mat3{{0.9f, 0.2f, -0.1f, -0.3f, 1.2f, 0.1f, 0.05f, -0.1f, 1.3f}};
  camcolor::CameraColor cam;
  cam.profiles = {p};
  // The literals that scale the response below must match these gains, or the patch no longer
  // stands for the light.
  cam.white_gains = {1.0f, 0.5f, 0.8f};

  const whitebalance::Xy light{0.3127f, 0.329f};
  const color::Rgb response = p.color_matrix.apply(xyz_of(light));
  const color::Rgb decoded = {response[0] * 1.0f, response[1] * 0.5f, response[2] * 0.8f};
  // The current white passed in, 5000 K, differs from the light on purpose: the answer has to come
  // from the patch.
  const auto r = whitebalance::white_from_neutral(&cam, decoded, 5000.0f, 0.0f);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.xy.x, light.x, 1e-4f);
  EXPECT_NEAR(r.xy.y, light.y, 1e-4f);

  EXPECT_FALSE(whitebalance::white_from_neutral(&cam, {0.5f, 0.0f, 0.5f}, 5000.0f, 0.0f).found);
}

TEST(WhiteBalance, FillRasterWritesTheImageAndZeroMargins) {
  const std::size_t w = 300, h = 260;
  std::vector<color::Rgb> px(w * h);
  // Each pixel encodes its own index, column and row, so a misplaced one shows. The largest index,
  // 77999, is exact in a float, which allows the equality checks; (17, 256) holds 256 * 300 + 17 =
  // 76817.
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = {static_cast<float>(i), static_cast<float>(i % w), static_cast<float>(i / w)};
  auto r = raster::new_rgba(w, h, raster::Rgba{0, 0, 0, 0});
  // Stops the test here if the count is wrong, since tile 3 is read at the end.
  ASSERT_EQ(r.slot_count(), 4u);
  whitebalance::fill_raster(r, 0, r.slot_count(), px, w, h);
  for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{0, 0},
                             {255, 0},
                             {256, 0},
                             {299, 259},
                             {17, 256},
                             {299, 3}}) {
    const auto v = r.get(x, y);
    EXPECT_EQ(v[0], static_cast<float>(y * w + x));
    EXPECT_EQ(v[1], static_cast<float>(x));
    EXPECT_EQ(v[2], static_cast<float>(y));
    // The raster started with alpha 0, so a 1 can only come from the fill.
    EXPECT_EQ(v[3], 1.0f);
  }
  // Beyond the image inside the last tile.
  EXPECT_EQ(r.tile(3).elems()[raster::RgbaRaster::index_in_tile(200, 200)],
            (raster::Rgba{0, 0, 0, 0}));
}

TEST(WhiteBalance, FillRasterLeavesTilesOfACancelledJob) {
  const std::size_t w = 40, h = 30;
  const std::vector<color::Rgb> px(w * h, color::Rgb{0.5f, 0.5f, 0.5f});
  auto r = raster::new_rgba(w, h, raster::Rgba{0, 0, 0, 0});
  const auto before = r.tile_id(0);
  auto j = job::make_job();
  j->request_cancel();
  {
    // The fill takes no job argument; it can learn of the cancelled one only through this scope,
    // which must enclose the call.
    job::ScopedCurrent scope(j);
    whitebalance::fill_raster(r, 0, r.slot_count(), px, w, h);
  }
  EXPECT_EQ(r.tile_id(0), before);
  // A written pixel would have alpha 1, as the previous test shows.
  EXPECT_EQ(r.get(3, 3)[3], 0.0f);
}
