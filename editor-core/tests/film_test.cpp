#include "film.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using film::CurvePoint;

TEST(Film, CurveHoldsEndsAndPoints) {
  const std::vector<CurvePoint> c = {{-2, 0.2f}, {-1, 0.5f}, {0, 1.4f}, {1, 1.6f}};
  EXPECT_EQ(film::curve_at(c, -5.0f), 0.2f);
  EXPECT_EQ(film::curve_at(c, 3.0f), 1.6f);
  for (const CurvePoint& p : c) EXPECT_FLOAT_EQ(film::curve_at(c, p.x), p.y) << p.x;
  const std::vector<CurvePoint> one = {{0.5f, 3.0f}};
  EXPECT_EQ(film::curve_at(one, 0.0f), 3.0f);
  EXPECT_EQ(film::curve_at(one, 1.0f), 3.0f);
}

TEST(Film, TwoPointsAreAStraightLine) {
  const std::vector<CurvePoint> c = {{0, 1}, {2, 2}};
  for (float x : {0.25f, 1.0f, 1.5f})
    EXPECT_NEAR(film::curve_at(c, x), 1.0f + x / 2.0f, 1e-6f) << x;
}

TEST(Film, NoOvershootAtFlatOrReversingNeighbours) {
  // A peak and a plateau: between points the curve stays within its two neighbours' values.
  const std::vector<CurvePoint> c = {{0, 0}, {1, 1}, {2, 0.2f}, {3, 0.2f}, {4, 1}};
  for (int i = 0; i < 400; ++i) {
    const float x = 0.01f * static_cast<float>(i);
    const auto k = static_cast<std::size_t>(x);
    const float lo = std::min(c[k].y, c[k + 1].y);
    const float hi = std::max(c[k].y, c[k + 1].y);
    const float v = film::curve_at(c, x);
    EXPECT_GE(v, lo - 1e-6f) << x;
    EXPECT_LE(v, hi + 1e-6f) << x;
  }
}

TEST(Film, FastLog10IsClose) {
  for (float v : {1e-5f, 3.3e-4f, 0.018f, 0.5f, 1.0f, 1.9999f, 7.0f, 1234.5f}) {
    EXPECT_NEAR(film::fast_log10(v), std::log10(v), 2e-5f) << v;
  }
}

// [SECTION] the standard rendering

TEST(StandardRendering, MiddleGreyShowsTheCurvesValueAtZeroStops) {
  const auto& r = film::StandardRendering::get();
  EXPECT_NEAR(film::paper_value(0.0f), 0.18f * std::exp2(1.41f), 1e-6f);
  EXPECT_NEAR(film::paper_value(0.0f), 0.478f, 0.001f);
  // White from 3.5 stops on; the toe continues the first point's line.
  EXPECT_FLOAT_EQ(film::paper_value(3.5f), 1.0f);
  EXPECT_NEAR(film::paper_value(-12.0f), 0.18f * std::exp2(-14.2f), 1e-12f);
  ASSERT_EQ(r.tone.size(), film::TONE_SIZE);
  ASSERT_EQ(r.slopes.size(), film::TONE_SIZE);
  ASSERT_EQ(r.inverse.size(), film::INVERSE_SIZE);
  for (std::size_t i = 1; i < r.tone.size(); ++i) ASSERT_GE(r.tone[i], r.tone[i - 1]) << i;
}

TEST(StandardRendering, InverseUndoesTheTone) {
  const auto& r = film::StandardRendering::get();
  for (const float v : r.inverse) {
    EXPECT_GE(v, -28.0f);
    EXPECT_LE(v, 4.0f);
  }
  // Entry i of the inverse is the scene level whose display level is -20 + 20 i / 4095: read
  // the tone table back at that level.
  for (const std::size_t i : {1000u, 2500u, 3800u}) {
    const float v = r.inverse[i];
    const float f = (v + 16.0f) * 2047.0f / 20.0f;
    const auto j = static_cast<std::size_t>(f);
    const float t = r.tone[j] + (r.tone[j + 1] - r.tone[j]) * (f - static_cast<float>(j));
    EXPECT_NEAR(std::log2(t), -20.0f + 20.0f * static_cast<float>(i) / 4095.0f, 0.01f) << i;
  }
}

TEST(StandardRendering, SlopesUseOneSidedSpansAtTheEnds) {
  std::vector<float> v(100);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::exp2(0.5f * 0.009770396f * i);
  const auto s = raw::tone_slopes(v);
  // A pure power of the input has the same log-log slope everywhere, ends included.
  for (const float x : s) EXPECT_NEAR(x, 0.5f, 1e-3f);
  const std::vector<float> one = {0.3f};
  EXPECT_EQ(raw::tone_slopes(one)[0], 1.0f);
  // j = 0 spans entries 0..26 only.
  std::vector<float> step(60, 1.0f);
  step[26] = 2.0f;
  EXPECT_NEAR(raw::tone_slopes(step)[0], 1.0f / (26.0f * 0.009770396f), 1e-4f);
}

TEST(StandardRendering, MemoryColours) {
  const auto r = raw::Rendering::make();
  // Hue 120 lies 4 degrees from the foliage centre (124, half width 22).
  const float f = (std::cos(-4.0f / 22.0f * 3.14159265f) + 1.0f) / 2.0f;
  EXPECT_NEAR(r.hues[12].shift, 4.0f * f, 1e-4f);
  EXPECT_NEAR(r.hues[12].chroma, 1.0f - 0.04f * f, 1e-5f);
  // The skin centre (45) pulls towards itself: 40 and 50 move by opposite amounts.
  EXPECT_GT(r.hues[4].shift, 0.0f);
  EXPECT_LT(r.hues[5].shift, 0.0f);
  // Far from every region: untouched.
  EXPECT_EQ(r.hues[18].shift, 0.0f);
  EXPECT_EQ(r.hues[18].chroma, 1.0f);
  EXPECT_EQ(r.knee[0], 0.17f);
  EXPECT_EQ(r.gains[3], 1.44f);
  EXPECT_EQ(r.coupling, 0.25f);
}

}  // namespace
