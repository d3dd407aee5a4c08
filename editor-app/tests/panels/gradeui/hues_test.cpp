// The Warper and Harmony tabs' pointer rules and texts, as pure functions.
#include "panels/gradeui/hues.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "adjust/grade.hpp"

namespace {

using adjust::Harmony;
using gradeui::WarpPoint;

constexpr float CX = 150, CY = 150, R = 144;

TEST(GradeWarper, NearestPointWithinTwelvePixelsEarlierWinsTies) {
  gradeui::Warp w{};
  // Point (0, 0) sits at 4 x 0.06 x R right of the centre, (3, 2) at 4 x 0.22 x R straight up.
  const float d0 = 4 * 0.06f * R, d2 = 4 * 0.22f * R;
  struct Case {
    float x, y;
    std::optional<WarpPoint> want;
  };
  const Case cases[] = {
      {CX + d0 + 5, CY, WarpPoint{0, 0}},
      {CX, CY - d2 - 11, WarpPoint{3, 2}},
      {CX, CY - d2 - 13, std::nullopt},  // 13 px away: nothing
      {CX, CY, std::nullopt},            // the centre is far from every point
  };
  for (const Case& c : cases)
    EXPECT_EQ(gradeui::nearest_warp_point(w, CX, CY, R, c.x, c.y), c.want);
  // Two points at the same spot: the earlier one (column order) wins.
  w[1 * 3 + 0] = {-30.0f, 0.0f, 0.0f};  // (1, 0) turned onto hue 0, where (0, 0) is
  EXPECT_EQ(gradeui::nearest_warp_point(w, CX, CY, R, CX + d0, CY), (WarpPoint{0, 0}));
}

TEST(GradeWarper, DragFollowsAngleAndDistanceWithinLimits) {
  struct Case {
    WarpPoint p;
    float angle, dist;  // of the pointer, degrees and pixels
    float hue, chroma;
  };
  const Case cases[] = {
      {{1, 1}, 50.0f, 4 * 0.13f * R, 20.0f, 0.0f},          // to its own ring, 20 degrees on
      {{0, 2}, 170.0f, 3 * R, 90.0f, 0.3f / 0.22f - 1.0f},  // held at +90 and chroma 0.3
      {{0, 0}, -120.0f, 3 * R, -90.0f, 1.0f},               // ring 0 reaches the limit 1
      {{0, 1}, 0.0f, 0.0f, 0.0f, -1.0f},                    // the centre: chroma change -1
  };
  for (const Case& c : cases) {
    gradeui::Warp w{};
    w[c.p.k * 3u + c.p.r][2] = 0.4f;
    const float x = CX + c.dist * std::cos(c.angle * 0.017453292f);
    const float y = CY - c.dist * std::sin(c.angle * 0.017453292f);
    gradeui::drag_warp_point(w, c.p, CX, CY, R, x, y);
    const auto& v = w[c.p.k * 3u + c.p.r];
    EXPECT_NEAR(v[0], c.hue, 1e-3f) << int(c.p.k);
    EXPECT_NEAR(v[1], c.chroma, 1e-4f) << int(c.p.k);
    EXPECT_EQ(v[2], 0.4f) << "the drag never changes the luminance";
  }
}

TEST(GradeHarmony, MappedHuesAndGrabbedMarkers) {
  // Off or strength 0: every hue stays.
  for (const float h : {0.0f, 77.0f, 359.0f}) {
    EXPECT_EQ(gradeui::map_harmony_hue(h, Harmony::Off, 55, 1), h);
    EXPECT_NEAR(gradeui::map_harmony_hue(h, Harmony::Triad, 55, 0), h, 1e-3f);
  }
  // Palette hues are fixed points; at strength 1 a hue a quarter of the way along its segment
  // moves to the doubled smoothstep of 1/4 (0.0425...), towards the palette hue.
  EXPECT_NEAR(gradeui::map_harmony_hue(55, Harmony::Complementary, 55, 1), 55, 1e-3f);
  const float u = 0.25f, s1 = u * u * (3 - 2 * u), s2 = s1 * s1 * (3 - 2 * s1);
  EXPECT_NEAR(gradeui::map_harmony_hue(55 + 45, Harmony::Complementary, 55, 1), 55 + 180 * s2,
              1e-2f);
  // The result stays next to the input across 0.
  EXPECT_LT(std::fabs(gradeui::map_harmony_hue(359, Harmony::Triad, 0, 1) - 359), 180);

  struct Case {
    Harmony kind;
    float key, angle, offset;
  };
  const Case cases[] = {{Harmony::Triad, 10, 135, 120},
                        {Harmony::Triad, 10, 250, 240},
                        {Harmony::Analogous, 0, 340, -35},
                        {Harmony::Monochrome, 0, 200, 0},
                        {Harmony::Complementary, 0, 90, 0}};  // a tie: the earlier offset
  for (const Case& c : cases)
    EXPECT_EQ(gradeui::grabbed_offset(c.kind, c.key, c.angle), c.offset) << c.angle;
}

TEST(GradeHarmony, SignedDegrees) {
  EXPECT_EQ(gradeui::fmt_signed_degrees(0.0f), "+0°");
  EXPECT_EQ(gradeui::fmt_signed_degrees(-0.0f), "+0°");
  EXPECT_EQ(gradeui::fmt_signed_degrees(12.5f), "+12.5°");
  EXPECT_EQ(gradeui::fmt_signed_degrees(-90.0f), "-90°");
}

}  // namespace
