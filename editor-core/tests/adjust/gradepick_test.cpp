// Colours picked on the photo for the grade's qualifier: fitting a qualifier to samples,
// widening it with more, and the sampled window around a click.
#include "adjust/gradepick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adjust/grade.hpp"

namespace {

using adjust::Qualifier;
using Sample = Qualifier::Sample;

float hue_gap(float a, float b) {
  const float d = std::fabs(std::fmod(a - b + 540.0f, 360.0f) - 180.0f);
  return d;
}

TEST(QualifierFromSamples, EnclosesSaturatedSamplesWithMargins) {
  const std::vector<Sample> red = {{0.60f, 0.21f, 28.0f}, {0.62f, 0.21f, 32.0f}};
  const Qualifier q = Qualifier::from_samples(red);
  EXPECT_TRUE(q.on);
  EXPECT_FALSE(q.invert);
  EXPECT_FLOAT_EQ(q.soft, 0.35f);
  EXPECT_NEAR(q.hue, 30.0f, 0.5f);
  // The farthest hue is 2 degrees away: 2 + 6 is below the least width of 8.
  EXPECT_NEAR(q.hue_width, 8.0f, 1e-4f);
  EXPECT_NEAR(q.chroma[0], 0.21f / 0.3f - 0.12f, 1e-5f);
  EXPECT_NEAR(q.chroma[1], 0.21f / 0.3f + 0.12f, 1e-5f);
  EXPECT_NEAR(q.lum[0], 0.48f, 1e-5f);
  EXPECT_NEAR(q.lum[1], 0.74f, 1e-5f);
}

TEST(QualifierFromSamples, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    float hue_width;
    std::array<float, 2> chroma, lum;
  };
  const std::vector<Case> cases = {
      // Mean chroma below 0.02: every hue; only saturation and lightness limit.
      {"grey",
       {{0.5f, 0.005f, 100.0f}, {0.52f, 0.01f, 300.0f}},
       180.0f,
       {0.0f, 0.01f / 0.3f + 0.12f},
       {0.38f, 0.64f}},
      // Wide apart hues: half the spread plus 6, at most 179.
      {"spread",
       {{0.5f, 0.1f, 0.0f}, {0.5f, 0.1f, 100.0f}},
       56.0f,
       {0.1f / 0.3f - 0.12f, 0.1f / 0.3f + 0.12f},
       {0.38f, 0.62f}},
      {"clamped ranges",
       {{0.02f, 0.31f, 200.0f}, {0.99f, 0.31f, 200.0f}},
       8.0f,
       {0.91333f, 1.0f},
       {0.0f, 1.0f}},
      // Two saturated colours 30 degrees apart: centre half-way, half-width 15 + 6.
      {"30 degrees apart",
       {{0.5f, 0.2f, 10.0f}, {0.5f, 0.2f, 40.0f}},
       21.0f,
       {0.2f / 0.3f - 0.12f, 0.2f / 0.3f + 0.12f},
       {0.38f, 0.62f}},
      // One grey: every hue, lightness 0.24 wide round it.
      {"one grey", {{0.5f, 0.01f, 100.0f}}, 180.0f, {0.0f, 0.01f / 0.3f + 0.12f}, {0.38f, 0.62f}},
      // A chroma past the scale's top (a wide working space): both ends clamped to 1.
      {"chroma past the top", {{0.5f, 0.4f, 200.0f}}, 8.0f, {1.0f, 1.0f}, {0.38f, 0.62f}},
  };
  for (const Case& c : cases) {
    const Qualifier q = Qualifier::from_samples(c.samples);
    EXPECT_NEAR(q.hue_width, c.hue_width, 1e-3f) << c.name;
    EXPECT_NEAR(q.chroma[0], c.chroma[0], 1e-4f) << c.name;
    EXPECT_NEAR(q.chroma[1], c.chroma[1], 1e-4f) << c.name;
    EXPECT_NEAR(q.lum[0], c.lum[0], 1e-4f) << c.name;
    EXPECT_NEAR(q.lum[1], c.lum[1], 1e-4f) << c.name;
  }
}

TEST(QualifierExtend, WidensTheArcToCoverBothColours) {
  Qualifier q = Qualifier::from_samples(std::vector<Sample>{{0.6f, 0.2f, 30.0f}});
  q.soft = 0.6f;
  q.invert = true;
  const Qualifier e = q.extend(std::vector<Sample>{{0.8f, 0.15f, 90.0f}});
  // Both hues inside, with the margin; the gap across 180..360 stays out.
  EXPECT_LE(hue_gap(e.hue, 30.0f) + 6.0f, e.hue_width + 1e-3f);
  EXPECT_LE(hue_gap(e.hue, 90.0f) + 6.0f, e.hue_width + 1e-3f);
  EXPECT_NEAR(e.hue, 59.0f, 0.01f);  // the arc 28..90 without the old margin
  EXPECT_LT(e.hue_width, 60.0f);
  EXPECT_FLOAT_EQ(e.soft, 0.6f);
  EXPECT_TRUE(e.invert);
  EXPECT_TRUE(e.on);
  EXPECT_NEAR(e.lum[1], 0.92f, 1e-5f);
  EXPECT_NEAR(e.lum[0], 0.48f, 1e-5f);
  EXPECT_NEAR(e.chroma[0], 0.15f / 0.3f - 0.12f, 1e-5f);
}

TEST(QualifierExtend, EqualGapsKeepTheArcFromTheLowestHueAndNarrowedEndsAreNotClamped) {
  struct Case {
    const char* name;
    float hue, hue_width;
    std::array<float, 2> chroma;
    Sample added;
    float want_hue, want_chroma_lo;
  };
  const Case cases[] = {
      // Hues 60, 180, 300: three gaps of 120; the one across 360 stays, the arc starts at 60.
      {"a tie with the gap across 360",
       0.0f,
       66.0f,
       {0.5f, 0.9f},
       {0.5f, 0.2f, 180.0f},
       180.0f,
       0.5f},  // the stored low end, narrowed to 0.62, is below the sample's 0.67
      // A stored low end of 0.95 narrows to 1.07, past the scale: the sample's 1.05 is the least.
      {"a low end past the top", 0.0f, 66.0f, {0.95f, 1.0f}, {0.5f, 0.315f, 10.0f}, 0.0f, 0.93f},
  };
  for (const Case& c : cases) {
    Qualifier q;
    q.on = true;
    q.hue = c.hue;
    q.hue_width = c.hue_width;
    q.chroma = c.chroma;
    q.lum = {0.38f, 0.62f};
    const Qualifier e = q.extend(std::vector<Sample>{c.added});
    EXPECT_NEAR(e.hue, c.want_hue, 0.01f) << c.name;
    EXPECT_NEAR(e.chroma[0], c.want_chroma_lo, 1e-4f) << c.name;
  }
}

TEST(QualifierExtend, WrapsAcrossZeroAndKeepsEveryHueUnlimited) {
  const Qualifier q = Qualifier::from_samples(std::vector<Sample>{{0.6f, 0.2f, 350.0f}});
  const Qualifier e = q.extend(std::vector<Sample>{{0.6f, 0.2f, 20.0f}});
  // The arc 348..20 (the old one without its margin, then the new hue): centre 4, half 16 + 6.
  EXPECT_NEAR(e.hue, 4.0f, 0.01f);
  EXPECT_NEAR(e.hue_width, 22.0f, 0.01f);
  Qualifier all = q;
  all.hue_width = 180.0f;
  EXPECT_FLOAT_EQ(all.extend(std::vector<Sample>{{0.6f, 0.2f, 200.0f}}).hue_width, 180.0f);
  // An off qualifier starts afresh, its softness back to the default and not inverted.
  Qualifier off;
  off.soft = 0.9f;
  off.invert = true;
  const Qualifier fresh = off.extend(std::vector<Sample>{{0.6f, 0.2f, 200.0f}});
  EXPECT_TRUE(fresh.on);
  EXPECT_FLOAT_EQ(fresh.soft, 0.35f);
  EXPECT_FALSE(fresh.invert);
}

TEST(PickWindow, RadiusFollowsTheImageSize) {
  struct Case {
    std::uint64_t w, h;
    std::uint32_t r;
  };
  for (const Case& c :
       {Case{2000, 1500, 4}, Case{300, 200, 1}, Case{100, 80, 1}, Case{1000, 10, 3}})
    EXPECT_EQ(grade::pick_window_radius(c.w, c.h), c.r) << c.w << "x" << c.h;
}

TEST(PickSamples, SquareWindowInsideTheImageWithoutTransparentPixels) {
  raster::RgbaRaster r = raster::new_rgba(10, 8, {1.0f, 0.0f, 0.0f, 1.0f});
  // One transparent pixel inside the 3 by 3 window around (0, 0) is skipped.
  r.tile_mut(r.slot_of(1, 1))[raster::RgbaRaster::index_in_tile(1, 1)] = {0, 0, 0, 0};
  const auto s =
      grade::pick_samples(r, nullptr, color::ColorMode::Rgb, color::WorkingSpace::Srgb, 0.7f, 0.2f);
  // The window at the corner keeps (0..1) x (0..1): four pixels, one of them transparent.
  ASSERT_EQ(s.size(), 3u);
  const grade::Lch red = grade::oklch({1.0f, 0.0f, 0.0f});
  for (const Sample& x : s) {
    EXPECT_NEAR(x[0], red.L, 1e-4f);
    EXPECT_NEAR(x[1], red.chr, 1e-4f);
    EXPECT_NEAR(x[2], red.h, 1e-3f);
  }
  EXPECT_TRUE(
      grade::pick_samples(r, nullptr, color::ColorMode::Rgb, color::WorkingSpace::Srgb, 10.0f, 2.0f)
          .empty());
  EXPECT_TRUE(
      grade::pick_samples(r, nullptr, color::ColorMode::Rgb, color::WorkingSpace::Srgb, -0.5f, 2.0f)
          .empty());
}

}  // namespace
