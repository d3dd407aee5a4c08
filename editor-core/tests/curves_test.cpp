/*
 * Tests tone curves and levels, from single points through evaluation and colour mode conversion
 * to the two composed into one tone function. Both are stored by slot: slot 0 is the master, slots
 * 1 to 3 are red, green and blue, while Gray works on slot 0 and Lab keeps lightness in slot 1.
 * The helpers build curves straight from points without sanitizing them, so a test can feed in
 * outputs beyond 0..1. Comparisons are exact where two paths must agree to the last digit and
 * carry a tolerance where the arithmetic rounds. The tests share constants and helpers but no
 * mutable state.
 */
#include "curves.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using curves::ColorMode;
using curves::Curve;
using curves::Curves;
using curves::Levels;
using curves::LevelsChannel;
using curves::PickKind;
using curves::PickResult;
using curves::Point;
using curves::Rgb;
using curves::WorkingSpace;

constexpr float kCurvesNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kCurvesInf = std::numeric_limits<float>::infinity();

// The copy is unchecked, so the caller must pass no more points than pts can hold. Nothing is
// sorted, clamped or dropped here; points must already be in order of x.
Curve make_curve(std::vector<Point> pts) {
  Curve c;
  std::copy(pts.begin(), pts.end(), c.pts.begin());
  c.n = static_cast<std::uint8_t>(pts.size());
  return c;
}

// Returns an owning copy, because vectors compare by value with == in the expectations below.
std::vector<Point> points_of(const Curve& c) {
  return {c.points().begin(), c.points().end()};
}

void expect_points_near(const Curve& c, const std::vector<Point>& want) {
  // A failed ASSERT leaves only this helper, not the calling test. It stands before the loop so
  // that a wrong count does not lead to comparing slots that are not in use.
  ASSERT_EQ(c.n, want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ(c.pts[i][0], want[i][0]) << i;
    EXPECT_FLOAT_EQ(c.pts[i][1], want[i][1]) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Curves

TEST(Curves, IdentityIsExact) {
  const Curve id;
  const auto t = curves::table(id);
  // The table spacing is 1/1024, a power of two, so i / 1024 has no rounding error in float and
  // can be compared exactly.
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(t[i], static_cast<float>(i) / 1024.0f);
  // Most of these inputs fall between table positions and are not exact in binary. The identity
  // must still hand back x itself, which a formula that rounds on the way would fail.
  for (int i = 0; i <= 1000; ++i) {
    const float x = static_cast<float>(i) / 1000.0f;
    ASSERT_EQ(curves::eval(id, x), x);
  }
}

TEST(Curves, TwoPointTableIsAStraightLineFlatOutsideAndUnclamped) {
  const auto t = curves::table(make_curve({{0.2f, 0.1f}, {0.8f, 0.9f}}));
  for (std::size_t i = 0; i < t.size(); ++i) {
    const float x = static_cast<float>(i) / 1024.0f;
    // At i = 512, x is 0.5 and the line gives 0.1 + 0.3 * 0.8 / 0.6 = 0.5. At or below 0.2 it
    // stays at 0.1, at or above 0.8 it stays at 0.9.
    const float want = x <= 0.2f ? 0.1f : x >= 0.8f ? 0.9f : 0.1f + (x - 0.2f) * 0.8f / 0.6f;
    ASSERT_NEAR(t[i], want, 1e-6f) << i;
  }
  // Outputs outside 0..1 are not clamped by the two-point table, but eval clamps.
  const Curve wide = make_curve({{0.0f, -0.5f}, {1.0f, 1.5f}});
  const auto tw = curves::table(wide);
  EXPECT_EQ(tw.front(), -0.5f);
  EXPECT_EQ(tw.back(), 1.5f);
  // Here x is about 0.950, so the line reaches about 1.400. The table keeps that value while eval
  // cuts it to 1; at 51 / 1024 the line is at about -0.400 and eval returns 0.
  EXPECT_FLOAT_EQ(tw[973], -0.5f + 2.0f * 973.0f / 1024.0f);
  EXPECT_EQ(curves::eval(wide, 973.0f / 1024.0f), 1.0f);
  EXPECT_EQ(curves::eval(wide, 51.0f / 1024.0f), 0.0f);
}

TEST(Curves, SplineOvershootIsClampedAndPassesThroughItsPoints) {
  const Curve c = make_curve({{0.0f, 0.0f}, {0.1f, 0.9f}, {0.2f, 0.1f}, {1.0f, 1.0f}});
  const auto t = curves::table(c);
  EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }));
  // The unclamped spline leaves 0..1 on both sides of the middle points.
  EXPECT_EQ(*std::min_element(t.begin(), t.end()), 0.0f);
  EXPECT_EQ(*std::max_element(t.begin(), t.end()), 1.0f);
  for (const Point& p : points_of(c)) EXPECT_NEAR(curves::eval(c, p[0]), p[1], 1e-6f);
  // Flat outside the end points, also for a NaN input.
  const Curve inner = make_curve({{0.2f, 0.3f}, {0.5f, 0.5f}, {0.7f, 0.6f}});
  EXPECT_EQ(curves::eval(inner, 0.1f), 0.3f);
  EXPECT_EQ(curves::eval(inner, 0.9f), 0.6f);
  // Comparisons such as x <= 0.2 are false for NaN, so it needs a defined outcome of its own: the
  // first point's output, 0.3.
  EXPECT_EQ(curves::eval(inner, kCurvesNaN), 0.3f);
}

TEST(Curves, SecondDerivativesOfANaturalSpline) {
  // A symmetric hat: 2 (h0 + h1) M1 = 6 ((y2 - y1) / h1 - (y1 - y0) / h0) gives M1 = -12.
  const Curve hat = make_curve({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}});
  const auto d2 = curves::spline_second_derivatives(hat.points());
  EXPECT_EQ(d2[0], 0.0f);
  // Both intervals are 0.5 wide and the slopes are 2 and -2, so 2 * M1 = 6 * (-4) and M1 = -12.
  // The end values are 0 because the spline is natural.
  EXPECT_FLOAT_EQ(d2[1], -12.0f);
  EXPECT_EQ(d2[2], 0.0f);
  // Two points have no interior point, so there is nothing to solve and both ends stay 0.
  const auto two = curves::spline_second_derivatives(Curve{}.points());
  EXPECT_EQ(two[0], 0.0f);
  EXPECT_EQ(two[1], 0.0f);
  // The table's spline steps agree with eval.
  const Curve s = make_curve({{0.0f, 0.1f}, {0.3f, 0.5f}, {0.6f, 0.55f}, {1.0f, 0.9f}});
  const auto t = curves::table(s);
  const auto sd = curves::spline_second_derivatives(s.points());
  // Equality is exact on purpose of the contract: table, eval and spline_sample must give the same
  // float. A rearranged formula in just one of them can round differently and fail here.
  for (std::size_t i = 0; i < t.size(); i += 37) {
    const float x = static_cast<float>(i) / 1024.0f;
    EXPECT_EQ(t[i], curves::eval(s, x));
    EXPECT_EQ(t[i], curves::spline_sample(s, sd, x));
  }
}

TEST(Curves, HandMadeCountsOutsideTheRulesStayInBounds) {
  Curve none;
  // An empty curve behaves as the identity: eval returns its input, and table entry 512 is 512 /
  // 1024 = 0.5.
  none.n = 0;
  EXPECT_EQ(curves::eval(none, 0.3f), 0.3f);
  EXPECT_EQ(curves::table(none)[512], 0.5f);
  Curve over = curves::sanitize_points(std::vector<Point>{{0, 0}, {0.5f, 0.7f}, {1, 1}});
  // The count claims more points than the storage holds. points() has to cut it to MAX_POINTS, or
  // its readers would run past the array.
  over.n = 200;
  EXPECT_EQ(over.points().size(), curves::MAX_POINTS);
  EXPECT_EQ(curves::points_text(none), "");
}

TEST(Curves, SanitizePoints) {
  struct Case {
    const char* what;
    std::vector<Point> in;
    std::vector<Point> want;
  };
  // The expected result whenever fewer than two distinct usable points remain, since a curve needs
  // two.
  const std::vector<Point> identity{{0, 0}, {1, 1}};
  std::vector<Point> many;
  // Neighbours are 1/19, about 0.053, apart, far enough that none is dropped for being near
  // another. Only the limit on the count acts: points 0 to 14 stay, and point 19 keeps the curve's
  // right end at x = 1.
  for (int i = 0; i < 20; ++i) many.push_back({static_cast<float>(i) / 19.0f, 0.5f});
  std::vector<Point> many_kept(many.begin(), many.begin() + 15);
  many_kept.push_back(many.back());
  // In the "stable" case sorting keeps (0.5, 0.1) ahead of (0.5, 0.9) as given. The first one
  // wins, and the points 0 and 0.00005 further along are dropped. In the "non-finite" case one bad
  // coordinate discards the whole point, leaving only (0.3, 0.4) and so the identity.
  const Case cases[] = {
      {"empty", {}, identity},
      {"one point", {{0.5f, 0.5f}}, identity},
      {"non-finite dropped", {{kCurvesNaN, 0.2f}, {0.1f, kCurvesInf}, {0.3f, 0.4f}}, identity},
      {"clamped and ordered",
       {{1.5f, 2.0f}, {-1.0f, -0.5f}, {0.5f, 0.3f}},
       {{0.0f, 0.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}}},
      {"stable on equal x, near x dropped",
       {{0.5f, 0.1f}, {0.0f, 0.0f}, {0.5f, 0.9f}, {0.50005f, 0.7f}, {1.0f, 1.0f}},
       {{0.0f, 0.0f}, {0.5f, 0.1f}, {1.0f, 1.0f}}},
      {"all at one x", {{0.5f, 0.1f}, {0.5f, 0.2f}}, identity},
      {"more than 16 keep the first 15 and the last", many, many_kept},
  };
  for (const Case& c : cases) EXPECT_EQ(points_of(curves::sanitize_points(c.in)), c.want) << c.what;
}

TEST(Curves, PointsTextUsesTheShortestPlainDecimals) {
  EXPECT_EQ(curves::points_text(Curve{}), "0,0;1,1");
  EXPECT_EQ(curves::points_text(make_curve({{0, 0}, {0.5f, 0.6f}, {1, 1}})), "0,0;0.5,0.6;1,1");
  // A general shortest format would write the first number as 1e-05, but the text must hold plain
  // decimals. 0.33333334 has just enough digits to read back as the same float.
  EXPECT_EQ(curves::points_text(make_curve({{0.00001f, 0.25f}, {0.1f, 0.33333334f}})),
            "0.00001,0.25;0.1,0.33333334");
}

TEST(Curves, ConvertModeCarriesTheLightnessCurve) {
  const Curve master = make_curve({{0, 0}, {0.25f, 0.4f}, {1, 1}});
  const Curve red = make_curve({{0, 0.1f}, {1, 0.9f}});
  Curves rgb;
  rgb[0] = master;
  rgb[1] = red;

  // With equal modes nothing is converted, so the red curve survives too. The conversions below
  // carry over only the lightness curve.
  EXPECT_EQ(curves::convert_mode(rgb, ColorMode::Rgb, ColorMode::Rgb), rgb);

  // The master moves from slot 0 to slot 1, Lab's lightness slot. The red curve has no counterpart
  // there and is dropped.
  const Curves lab = curves::convert_mode(rgb, ColorMode::Rgb, ColorMode::Lab);
  Curves want_lab;
  want_lab[1] = master;
  EXPECT_EQ(lab, want_lab);
  Curves want_rgb;
  want_rgb[0] = master;
  EXPECT_EQ(curves::convert_mode(lab, ColorMode::Lab, ColorMode::Rgb), want_rgb);
  EXPECT_EQ(curves::convert_mode(rgb, ColorMode::Rgb, ColorMode::Gray), want_rgb);

  // Ink curves are the light curve mirrored, and the round trip restores it.
  const Curves cmyk = curves::convert_mode(rgb, ColorMode::Rgb, ColorMode::Cmyk);
  // Each point (x, y) becomes (1 - x, 1 - y) and the order is reversed to keep x ascending: (0.25,
  // 0.4) turns into (0.75, 0.6).
  expect_points_near(cmyk[0], {{0, 0}, {0.75f, 0.6f}, {1, 1}});
  for (std::size_t k = 1; k < 5; ++k) EXPECT_EQ(cmyk[k], Curve{}) << k;
  const Curves back = curves::convert_mode(cmyk, ColorMode::Cmyk, ColorMode::Rgb);
  // Subtracting from 1 twice can change the last digits, hence the near comparison. The red curve
  // was lost on the way to ink and does not return.
  expect_points_near(back[0], points_of(master));
  EXPECT_EQ(back[1], Curve{});
  expect_points_near(curves::convert_mode(cmyk, ColorMode::Cmyk, ColorMode::Lab)[1],
                     points_of(master));
}

// ---------------------------------------------------------------------------------------------
// Levels

TEST(Levels, ChannelMapping) {
  const LevelsChannel neutral;
  for (int i = 0; i <= 100; ++i) {
    const float v = static_cast<float>(i) / 100.0f;
    ASSERT_FLOAT_EQ(curves::map(neutral, v), v);
  }
  // The braces hold black, white, gamma, out_black and out_white, in that order. Gamma acts as the
  // exponent 1 / gamma, so 0.25 at gamma 2 gives the square root, 0.5.
  EXPECT_FLOAT_EQ(curves::map(LevelsChannel{0, 1, 2, 0, 1}, 0.25f), 0.5f);
  // A collapsed input range is floored at 1e-6: a step at the point.
  const LevelsChannel step{0.5f, 0.5f, 1, 0.2f, 0.8f};
  // (0.4 - 0.5) / 1e-6 is far below 0 and clamps to 0, giving out_black. At 0.6 the quotient is
  // far above 1 and gives out_white.
  EXPECT_EQ(curves::map(step, 0.4f), 0.2f);
  EXPECT_EQ(curves::map(step, 0.6f), 0.8f);
  // Output points outside 0..1 are passed on.
  EXPECT_FLOAT_EQ(curves::map(LevelsChannel{0, 1, 1, -0.5f, 1.5f}, 1.0f), 1.5f);
}

TEST(Levels, MapAppliesTheChannelThenTheMaster) {
  Levels l;
  l[0] = {0, 1, 1, 0, 0.5f};  // master halves
  l[2] = {0, 0.5f, 1, 0, 1};  // channel 2 doubles
  // Channel 2 maps 0.25 to 0.5, then the master halves it to 0.25.
  EXPECT_FLOAT_EQ(curves::map(l, 2, 0.25f), 0.25f);
  // Slot 0 stands for the master alone, so it is applied once: 0.125, not 0.0625.
  EXPECT_FLOAT_EQ(curves::map(l, 0, 0.25f), 0.125f);
  EXPECT_FLOAT_EQ(curves::map(l, 1, 0.25f), 0.125f);
}

TEST(Levels, ConvertModeMirrorsForInk) {
  Levels rgb;
  rgb[0] = {0.1f, 0.9f, 2.0f, 0.05f, 0.95f};
  rgb[1] = {0.2f, 0.8f, 1.0f, 0.0f, 1.0f};
  EXPECT_EQ(curves::convert_mode(rgb, ColorMode::Rgb, ColorMode::Rgb), rgb);

  const Levels lab = curves::convert_mode(rgb, ColorMode::Rgb, ColorMode::Lab);
  EXPECT_EQ(lab[1], rgb[0]);
  EXPECT_EQ(lab[0], LevelsChannel{});
  EXPECT_EQ(curves::convert_mode(lab, ColorMode::Lab, ColorMode::Gray)[0], rgb[0]);

  const Levels cmyk = curves::convert_mode(rgb, ColorMode::Rgb, ColorMode::Cmyk);
  // Black and white swap as they are mirrored: the new black is 1 - 0.9 and the new white 1 - 0.1.
  // The output points do the same, and gamma becomes its reciprocal, 1 / 2. The points look
  // unchanged because the input was symmetric about 0.5.
  EXPECT_FLOAT_EQ(cmyk[0].black, 0.1f);
  EXPECT_FLOAT_EQ(cmyk[0].white, 0.9f);
  EXPECT_FLOAT_EQ(cmyk[0].gamma, 0.5f);
  EXPECT_FLOAT_EQ(cmyk[0].out_black, 0.05f);
  EXPECT_FLOAT_EQ(cmyk[0].out_white, 0.95f);
  for (std::size_t k = 1; k < 5; ++k) EXPECT_EQ(cmyk[k], LevelsChannel{});
  const Levels back = curves::convert_mode(cmyk, ColorMode::Cmyk, ColorMode::Rgb);
  EXPECT_NEAR(back[0].black, 0.1f, 1e-6f);
  EXPECT_NEAR(back[0].gamma, 2.0f, 1e-6f);

  // Mirroring clamps, and replaces what is not finite by the neutral value.
  Levels odd;
  odd[0] = {0.9f, 0.0f, 0.0f, kCurvesNaN, 1.0f};
  const LevelsChannel m = curves::convert_mode(odd, ColorMode::Rgb, ColorMode::Cmyk)[0];
  // Black stops at 253/255 so that white still fits 2/255 above it within 1.
  EXPECT_FLOAT_EQ(m.black, 253.0f / 255.0f);  // 1 - 0 clamped
  EXPECT_FLOAT_EQ(m.white, 1.0f);             // 1 - 0.9 raised to black + 2/255, then capped
  EXPECT_EQ(m.gamma, 1.0f);                   // 1 / 0
  EXPECT_EQ(m.out_black, 0.0f);
  EXPECT_EQ(m.out_white, 1.0f);  // 1 - NaN
}

TEST(Levels, ChannelToneComposesLevelsThenCurves) {
  Curves c;
  c[0] = make_curve({{0, 0}, {0.5f, 0.6f}, {1, 1}});
  c[1] = make_curve({{0, 0.1f}, {0.4f, 0.3f}, {1, 0.9f}});
  Levels l;
  l[0] = {0.05f, 0.95f, 1.2f, 0, 1};
  l[1] = {0.1f, 0.9f, 0.8f, 0, 1};
  // The two stages nest in opposite ways: levels apply the channel before the master, curves the
  // master before the channel. Gray uses slot 0 alone, and Lab uses its own slot without passing
  // through slot 0.
  for (const float v : {0.0f, 0.2f, 0.5f, 0.77f, 1.0f}) {
    const float rgb = curves::eval(c[1], curves::eval(c[0], curves::map(l, 1, v)));
    EXPECT_EQ(curves::channel_tone(c, l, ColorMode::Rgb, 1)(v), rgb);
    EXPECT_EQ(curves::channel_tone(c, l, ColorMode::Cmyk, 1)(v), rgb);
    const float gray = curves::eval(c[0], curves::map(l[0], v));
    EXPECT_EQ(curves::channel_tone(c, l, ColorMode::Gray, 0)(v), gray);
    const float lab = curves::eval(c[1], curves::map(l[1], v));
    EXPECT_EQ(curves::channel_tone(c, l, ColorMode::Lab, 1)(v), lab);
  }
  // Neutral settings must compose to an exact identity, so the extra stages may not add rounding.
  const auto t = curves::tone_table(curves::channel_tone(Curves{}, Levels{}, ColorMode::Rgb, 2));
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(t[i], static_cast<float>(i) / 1024.0f);
}

TEST(Levels, ClipFractions) {
  // No samples gives two zeros rather than a division by zero.
  EXPECT_EQ(curves::clip_fractions(Levels{}, {}, ColorMode::Rgb), std::make_pair(0.0f, 0.0f));
  Levels l;
  l[0] = {0.2f, 0.8f, 1, 0, 1};
  l[2] = {0.1f, 1.0f, 1, 0, 1};
  const std::vector<Rgb> s = {
      {0.5f, 0.05f, 0.5f},  // green at or below its black: black
      {0.5f, 0.5f, 0.15f},  // blue passes its own channel but the master clips it: black
      {0.9f, 0.5f, 0.5f},   // red beyond the master white: white
      {0.5f, 0.5f, 0.5f},   // neither
  };
  // Two of the four samples clip to black and one to white, giving 0.5 and 0.25. A sample counts
  // as soon as one of its components clips.
  const auto rgb = curves::clip_fractions(l, s, ColorMode::Rgb);
  EXPECT_FLOAT_EQ(rgb.first, 0.5f);
  EXPECT_FLOAT_EQ(rgb.second, 0.25f);
  // Gray tests only channel 0 against its own points, on the first component.
  const auto gray = curves::clip_fractions(l, s, ColorMode::Gray);
  EXPECT_FLOAT_EQ(gray.first, 0.0f);
  EXPECT_FLOAT_EQ(gray.second, 0.25f);
  // Slot 0 reads the first component, and slots 1 to 3 read components 0 to 2, so slot 3 is blue.
  EXPECT_EQ(curves::channel_values(s, 0), (std::vector<float>{0.5f, 0.5f, 0.9f, 0.5f}));
  EXPECT_EQ(curves::channel_values(s, 3), (std::vector<float>{0.5f, 0.15f, 0.5f, 0.5f}));
}

std::vector<Rgb> grey_ramp(int n) {
  std::vector<Rgb> s;
  for (int i = 0; i < n; ++i) {
    const float v = static_cast<float>(i) / static_cast<float>(n - 1);
    s.push_back({v, v, v});
  }
  return s;
}

TEST(Levels, BlackAndWhitePicks) {
  const auto ramp = grey_ramp(101);
  Levels l;
  ASSERT_EQ(curves::pick(l, PickKind::Black, ramp, ColorMode::Rgb, WorkingSpace::Srgb),
            PickResult::Done);
  // Five percent into the 101 ordered samples lies 0.05, and the white pick mirrors it at 0.95.
  // Each channel gets its own point while the master stays neutral.
  for (std::size_t k = 1; k <= 3; ++k) EXPECT_FLOAT_EQ(l[k].black, 0.05f);
  EXPECT_EQ(l[0], LevelsChannel{});
  ASSERT_EQ(curves::pick(l, PickKind::White, ramp, ColorMode::Rgb, WorkingSpace::Srgb),
            PickResult::Done);
  for (std::size_t k = 1; k <= 3; ++k) EXPECT_FLOAT_EQ(l[k].white, 0.95f);

  // More than a tenth of the samples on the percentile: one step of 1/1024 beyond it.
  std::vector<Rgb> flat(20, Rgb{0.2f, 0.2f, 0.2f});
  flat.insert(flat.end(), 80, Rgb{0.5f, 0.5f, 0.5f});
  Levels f;
  ASSERT_EQ(curves::pick(f, PickKind::Black, flat, ColorMode::Rgb, WorkingSpace::Srgb),
            PickResult::Done);
  // A fifth of the samples sit exactly at 0.2. Values at or below black count as clipped, so a
  // black point of 0.2 would clip them all; one step lower keeps them above it.
  EXPECT_FLOAT_EQ(f[1].black, 0.2f - 1.0f / 1024.0f);

  struct Refusal {
    const char* what;
    PickKind kind;
    std::vector<Rgb> samples;
    LevelsChannel channel;
    ColorMode mode;
    PickResult want;
  };
  const LevelsChannel neutral;
  // In the two crossed cases every sample has one value, so the picked point lands on the opposite
  // point or within 1/1024 of it, which leaves no usable range. In the "already" cases the samples
  // sit at the end of the range and the point has nowhere to go.
  const Refusal refusals[] = {
      {"all black", PickKind::Black, std::vector<Rgb>(10, Rgb{0, 0, 0}), neutral, ColorMode::Rgb,
       PickResult::Already},
      {"all white", PickKind::White, std::vector<Rgb>(10, Rgb{1, 1, 1}), neutral, ColorMode::Rgb,
       PickResult::Already},
      {"black above white",
       PickKind::Black,
       std::vector<Rgb>(10, Rgb{0.6f, 0.6f, 0.6f}),
       {0, 0.6f, 1, 0, 1},
       ColorMode::Rgb,
       PickResult::Crossed},
      {"white below black",
       PickKind::White,
       std::vector<Rgb>(10, Rgb{0.3f, 0.3f, 0.3f}),
       {0.3f, 1, 1, 0, 1},
       ColorMode::Rgb,
       PickResult::Crossed},
      {"no samples", PickKind::Black, {}, neutral, ColorMode::Rgb, PickResult::Empty},
      {"only non-finite",
       PickKind::White,
       {{kCurvesNaN, 0, 0}, {0, kCurvesInf, 0}},
       neutral,
       ColorMode::Rgb,
       PickResult::Empty},
      {"cmyk black", PickKind::Black, ramp, neutral, ColorMode::Cmyk, PickResult::NoColor},
      {"cmyk white", PickKind::White, ramp, neutral, ColorMode::Cmyk, PickResult::NoColor},
      {"gray gray", PickKind::Gray, ramp, neutral, ColorMode::Gray, PickResult::NoColor},
      {"lab gray", PickKind::Gray, ramp, neutral, ColorMode::Lab, PickResult::NoColor},
  };
  for (const Refusal& r : refusals) {
    Levels levels;
    // All five slots get the same channel, so the case holds for whichever slots the mode works
    // on.
    for (std::size_t k = 0; k < 5; ++k) levels[k] = r.channel;
    const Levels before = levels;
    EXPECT_EQ(curves::pick(levels, r.kind, r.samples, r.mode, WorkingSpace::Srgb), r.want)
        << r.what;
    // pick changes the levels in place, so a refusal must leave them exactly as they were, with no
    // channel half updated.
    EXPECT_EQ(levels, before) << r.what;
  }

  // Gray and Lab picks work on their single channel: 0, and 1 (the first component).
  const std::vector<Rgb> dark(10, Rgb{0.1f, 0.7f, 0.7f});
  Levels g, lab;
  ASSERT_EQ(curves::pick(g, PickKind::Black, dark, ColorMode::Gray, WorkingSpace::Srgb),
            PickResult::Done);
  EXPECT_FLOAT_EQ(g[0].black, 0.1f - 1.0f / 1024.0f);
  EXPECT_EQ(g[1], LevelsChannel{});
  ASSERT_EQ(curves::pick(lab, PickKind::Black, dark, ColorMode::Lab, WorkingSpace::Srgb),
            PickResult::Done);
  EXPECT_FLOAT_EQ(lab[1].black, 0.1f - 1.0f / 1024.0f);
  EXPECT_EQ(lab[2], LevelsChannel{});
}

TEST(Levels, GrayPickNeutralisesTheMidtones) {
  for (const WorkingSpace space : {WorkingSpace::Srgb, WorkingSpace::AdobeRgb,
                                   WorkingSpace::ProPhoto, WorkingSpace::DisplayP3}) {
    Levels neutral;
    ASSERT_EQ(curves::pick(neutral, PickKind::Gray, std::vector<Rgb>(9, Rgb{0.4f, 0.4f, 0.4f}),
                           ColorMode::Rgb, space),
              PickResult::Done);
    for (std::size_t k = 1; k <= 3; ++k) EXPECT_NEAR(neutral[k].gamma, 1.0f, 1e-4f);

    // A warm cast: afterwards the three channels map their medians to one grey.
    const std::vector<Rgb> cast = {{0.55f, 0.45f, 0.35f}, {0.6f, 0.5f, 0.4f}, {0.5f, 0.4f, 0.3f}};
    Levels l;
    ASSERT_EQ(curves::pick(l, PickKind::Gray, cast, ColorMode::Rgb, space), PickResult::Done);
    // The medians are 0.55, 0.45 and 0.35. Only agreement between the channels is tested, not the
    // grey they meet at, so the check holds for each working space.
    const float r = curves::map(l[1], 0.55f);
    EXPECT_NEAR(curves::map(l[2], 0.45f), r, 1e-5f);
    EXPECT_NEAR(curves::map(l[3], 0.35f), r, 1e-5f);
    EXPECT_EQ(l[0], LevelsChannel{});
  }
  Levels l;
  // The green median of 0.002 lies almost at black, so the pick answers Midtone and changes no
  // channel.
  EXPECT_EQ(curves::pick(l, PickKind::Gray, std::vector<Rgb>(3, Rgb{0.5f, 0.002f, 0.5f}),
                         ColorMode::Rgb, WorkingSpace::Srgb),
            PickResult::Midtone);
  EXPECT_EQ(l, Levels{});
}

TEST(Levels, PickTextKeys) {
  using enum PickResult;
  struct Case {
    PickResult r;
    PickKind k;
    bool share;
    const char* key;
  };
  const Case cases[] = {
      {Empty, PickKind::Gray, false, "levels.err.empty"},
      {Already, PickKind::Black, false, "levels.err.already.black"},
      {Already, PickKind::White, false, "levels.err.already.white"},
      {Crossed, PickKind::Black, false, "levels.err.crossed.black"},
      {Crossed, PickKind::White, false, "levels.err.crossed.white"},
      {Midtone, PickKind::Gray, false, "levels.err.midtone"},
      {NoColor, PickKind::Black, false, "levels.pick.nocolor"},
      {Done, PickKind::Black, true, "levels.done.black"},
      {Done, PickKind::White, true, "levels.done.white"},
      {Done, PickKind::Black, false, "levels.done.black.plain"},
      {Done, PickKind::White, false, "levels.done.white.plain"},
      {Done, PickKind::Gray, false, "levels.done.gray"},
  };
  // The share flag matters for finished black and white picks: without it the key ends in
  // ".plain". The finished grey pick has a single form.
  for (const Case& c : cases) EXPECT_EQ(curves::pick_text_key(c.r, c.k, c.share), c.key);
  // These numeric values are pinned, so inserting or reordering enumerators in a way that shifts
  // them fails here.
  EXPECT_EQ(static_cast<int>(Done), 255);
  EXPECT_EQ(static_cast<int>(NoColor), 4);
  EXPECT_EQ(curves::pick_history_key(PickKind::Black), "h.levels.black");
  EXPECT_EQ(curves::pick_history_key(PickKind::Gray), "h.levels.gray");
  EXPECT_EQ(curves::pick_history_key(PickKind::White), "h.levels.white");
}

}  // namespace
