// The black-and-white conversion of one colour, the mixer's points and zone ranges, and the
// print curve's table values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "bw/mod.hpp"
#include "color.hpp"
#include "film.hpp"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The weights add up to 1, so a neutral colour's luminance equals its channel value. The bounds
// test below measures the grey against this value.
float luma(const color::Rgb& c) {
  return 0.28804f * c[0] + 0.711874f * c[1] + 0.000086f * c[2];
}

// The angle of the Oklab a and b axes, in degrees. atan2 returns -180 to 180, so negative angles
// gain 360 to match the mixer's 0 to 360 scale: -30 becomes 330.
float hue_of(const color::Rgb& c) {
  const auto lab =
      color::oklab_from_lms(color::oklab_basis(color::WorkingSpace::ProPhoto).to_lms.apply(c));
  float h = std::atan2(lab[2], lab[1]) * 180.0f / std::numbers::pi_v<float>;
  return h < 0.0f ? h + 360.0f : h;
}

TEST(MixPoints, BandsThenFreePointsSortedStably) {
  bw::Bw b;
  b.mix[2] = 40.0f;
  // Eighteen points are two more than the mixer reads. They sit at hues 0 to 17, and the next
  // lines replace the first three with the edge cases.
  for (int i = 0; i < 18; ++i) b.points.push_back({static_cast<float>(i), 10.0f});
  b.points[0] = {-30.0f, 500.0f};  // wraps to 330, value clamped
  b.points[1] = {NaN, 5.0f};       // skipped but still counted among the first 16
  b.points[2] = {105.0f, -7.0f};   // same hue as the yellow band: after it
  const auto pts = bw::mix_points(b);
  // 8 bands + points 0, 2..15 (index 16 and 17 are past the first 16).
  ASSERT_EQ(pts.size(), 8u + 15u);
  for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_LE(pts[i - 1].hue, pts[i].hue);
  for (const auto& p : pts) {
    // A point's index is its place in b.points, not in the sorted result, so it stays below 16
    // even though the skipped NaN entry leaves a gap at 1.
    if (p.kind == bw::MixKind::Point) {
      EXPECT_LT(p.index, 16u);
    }
  }
  // Exact float comparison works here because 105, 330 and the wrapped -30 + 360 are all whole
  // numbers that a float holds exactly.
  const auto at = [&](float hue) {
    std::vector<bw::MixPoint> r;
    for (const auto& p : pts)
      if (p.hue == hue) r.push_back(p);
    return r;
  };
  const auto yellow = at(105.0f);
  ASSERT_EQ(yellow.size(), 2u);
  EXPECT_EQ(yellow[0], (bw::MixPoint{105.0f, 40.0f, bw::MixKind::Band, 2}));
  EXPECT_EQ(yellow[1], (bw::MixPoint{105.0f, -7.0f, bw::MixKind::Point, 2}));
  const auto wrapped = at(330.0f);
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_EQ(wrapped[0].kind, bw::MixKind::Band);
  EXPECT_EQ(wrapped[1], (bw::MixPoint{330.0f, 100.0f, bw::MixKind::Point, 0}));
}

// Each pair is the lowest and highest setting a zone may take, where 1.0 moves it by ten lightness
// units. Neighbours stay one unit apart: zone 5 at 50 may rise to 59, below zone 6 at 60, which
// gives 0.9. The outer zones cannot leave 0 to 100, so one side of their range is 0.
TEST(ZoneTable, RangesKeepNeighboursApartAndTheEndsOnTheScale) {
  bw::Bw b;
  const auto z0 = bw::zone_table(b, 0), z5 = bw::zone_table(b, 5), z10 = bw::zone_table(b, 10);
  EXPECT_FLOAT_EQ(z0.first, 0.0f);
  EXPECT_FLOAT_EQ(z0.second, 0.9f);
  EXPECT_FLOAT_EQ(z5.first, -0.9f);
  EXPECT_FLOAT_EQ(z5.second, 0.9f);
  EXPECT_FLOAT_EQ(z10.first, -0.9f);
  EXPECT_FLOAT_EQ(z10.second, 0.0f);
  b.zones[4] = 1.0f;  // zone 4 at 50: zone 5 may go down to 51 only
  // Zone 5 rests at 50, so its floor of 51 is a setting of +0.1: the lowest allowed value is
  // positive and 0 is out of range.
  EXPECT_FLOAT_EQ(bw::zone_table(b, 5).first, 0.1f);
  // Zone 4 at 50 would leave zone 3 room up to 49, a setting of 1.9, but no zone moves by more
  // than 1.0.
  EXPECT_FLOAT_EQ(bw::zone_table(b, 3).second, 1.0f);
}

TEST(BwParams, FilterStrengthOrthoRedAndReach) {
  bw::Bw b;
  b.emulsion = bw::Emulsion::Pan;
  b.filter = bw::BwFilter::Red;
  struct Case {
    float strength;
    float share;  // of the way from no filter to the red filter
  };
  const auto& row = bw::EMULSION_RESPONSE[0];
  // Strength is limited to 0 to 100 percent before blending: 150 acts as the full red filter, -20
  // as no filter, and 50 lands halfway between the two columns.
  for (const Case c : {Case{150.0f, 1.0f}, Case{-20.0f, 0.0f}, Case{50.0f, 0.5f}}) {
    b.filter_strength = c.strength;
    const auto p = bw::BwParams::make(b);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(p.response[k], row[0][k] + c.share * (row[3][k] - row[0][k]), 1e-6f);
  }
  bw::Bw ortho;
  ortho.emulsion = bw::Emulsion::Ortho;
  ortho.filter = bw::BwFilter::Red;
  const auto pr = bw::BwParams::make(ortho);
  ortho.filter = bw::BwFilter::None;
  const auto pn = bw::BwParams::make(ortho);
  // On the ortho emulsion the red filter leaves the response as it is without a filter, so both
  // settings must give exactly the same grey for a red colour as well.
  EXPECT_EQ(pr.response, pn.response);
  EXPECT_EQ(pr.red_side, bw::EMULSION_RESPONSE[1][2]);  // the orange column
  const color::Rgb red = {0.6f, 0.1f, 0.05f};
  EXPECT_EQ(bw::gray_of(pr, red), bw::gray_of(pn, red));

  bw::Bw r;
  r.reach = 100.0f;
  auto p = bw::BwParams::make(r);
  EXPECT_NEAR(p.width, 0.0325f, 1e-6f);
  // A positive reach only narrows the width and leaves soft at 0. In the negative case below, soft
  // is half the width.
  EXPECT_EQ(p.soft, 0.0f);
  r.reach = -250.0f;
  p = bw::BwParams::make(r);
  EXPECT_NEAR(p.width, 0.2986f, 1e-4f);
  EXPECT_NEAR(p.soft, 0.1493f, 1e-4f);
  r.skin = 50.0f;
  EXPECT_NEAR(bw::BwParams::make(r).skin_hue, 47.7f, 0.1f);
}

TEST(GrayOf, BlackNonFiniteAndNeutral) {
  bw::Bw b;
  b.mix.fill(100.0f);
  b.skin = 100.0f;
  const auto p = bw::BwParams::make(b);
  EXPECT_EQ(bw::gray_of(p, {0, 0, 0}), 0.0f);
  // Negative and NaN channels together still give exactly 0, so no NaN passes on into the print.
  EXPECT_EQ(bw::gray_of(p, {-1, NaN, -3}), 0.0f);
  const float inf = std::numeric_limits<float>::infinity();
  // One infinite channel makes the whole result 0, even though the other two are ordinary values.
  EXPECT_EQ(bw::gray_of(p, {inf, 0.2f, 0.2f}), 0.0f);
  // A neutral grey is moved by neither the mixer nor the skin protection.
  bw::Bw plain = b;
  // Only the mixer and skin settings differ between the two conversions, so equal greys show that
  // neither acts on a colour without chroma.
  plain.mix.fill(0.0f);
  plain.skin = 0.0f;
  const color::Rgb grey = {0.2f, 0.2f, 0.2f};
  EXPECT_FLOAT_EQ(bw::gray_of(p, grey), bw::gray_of(bw::BwParams::make(plain), grey));
}

TEST(GrayOf, MixerAtAPointsHueAndBounds) {
  const color::Rgb c = {0.30f, 0.05f, 0.04f};  // a strong red
  bw::Bw b;
  b.filter = bw::BwFilter::None;
  // The grey before any mixer point is the baseline. Dividing by it below cancels the emulsion
  // response and leaves the mixer's gain alone, 2^1 for +50.
  const float g0 = bw::gray_of(bw::BwParams::make(b), c);
  // A free point exactly at the colour's hue decides alone: +50 is one stop at full weight.
  b.points.push_back({hue_of(c), 50.0f});
  const float g1 = bw::gray_of(bw::BwParams::make(b), c);
  EXPECT_NEAR(g1 / g0, 2.0f, 1e-3f);
  // However hard the mixer pushes, the grey stays within [y/64, 16 y].
  const float y = luma(c);
  for (float v : {100.0f, -100.0f}) {
    bw::Bw e;
    e.filter = bw::BwFilter::Red;
    e.mix.fill(v);
    e.reach = 100.0f;
    // The third argument is the local filter amount. It has the same sign as the mixer values, so
    // the bounds are tested with both pushing together.
    const float g = bw::gray_of(bw::BwParams::make(e), c, v > 0 ? 100.0f : -100.0f);
    // The small factors on both bounds allow for rounding, since y is computed here separately
    // from the conversion.
    EXPECT_GE(g, y * bw::BW_LEAST * 0.9999f);
    EXPECT_LE(g, y * bw::BW_MOST * 1.0001f);
  }
}

TEST(GrayOf, LocalFilterMovesTowardTheSideResponses) {
  bw::Bw b;
  b.filter = bw::BwFilter::None;
  const auto p = bw::BwParams::make(b);
  const color::Rgb c = {0.4f, 0.2f, 0.3f};  // a colour every side response keeps positive
  // The plain weighted sum without any limits. It can stand for gray_of only while the mixer is at
  // rest and the result stays positive.
  const auto dot = [&](const bw::Response& w) { return w[0] * c[0] + w[1] * c[1] + w[2] * c[2]; };
  EXPECT_NEAR(bw::gray_of(p, c, 100.0f), dot(p.red_side), 1e-6f);
  // The local amount is limited to -100, so -300 gives the blue side response exactly. NaN in the
  // next check counts as 0 and leaves the global response.
  EXPECT_NEAR(bw::gray_of(p, c, -300.0f), dot(p.blue_side), 1e-6f);
  EXPECT_NEAR(bw::gray_of(p, c, NaN), dot(p.response), 1e-6f);
}

TEST(PrintCurve, GradeTwoAtMiddleGreyAndContrastLimit) {
  bw::Bw b;
  b.grade = 2.0f;
  const auto t = bw::print_curve(b, 0.0f);
  // Middle grey (-2.473931) lies between entries; the curve there is P(0) = 2^1.41 x 0.18.
  const float pos = (-2.473931f + 16.0f) * 2047.0f / 20.0f;
  // The table spans levels -16 to 4 in log2 over 2048 entries. Here pos is about 1384.39, so the
  // value is read between entries 1384 and 1385 at a share of 0.39.
  const auto i = static_cast<std::size_t>(pos);
  const float at = t[i] + (t[i + 1] - t[i]) * (pos - static_cast<float>(i));
  EXPECT_NEAR(at, 0.478f, 1e-3f);
  bw::Bw sensor;
  sensor.kind = bw::BwKind::Sensor;
  // Sensor without a grade prints like an explicit grade 2, so the two tables must be identical,
  // not just close.
  EXPECT_EQ(bw::print_curve(sensor, 0.0f), t);
  EXPECT_NEAR(film::contrast_factor(150.0f), 1.5157166f, 1e-6f);
  // print_curve limits contrast to -100 to 100, so values beyond either end give the same table as
  // the end itself.
  EXPECT_EQ(bw::print_curve(b, 150.0f), bw::print_curve(b, 100.0f));
  EXPECT_EQ(bw::print_curve(b, -400.0f), bw::print_curve(b, -100.0f));
}

TEST(PrintCurve, HighKeyIsHalfAStopBrighter) {
  bw::Bw hk;
  hk.kind = bw::BwKind::HighKey;
  const auto t = bw::print_curve(hk, 0.0f);
  for (std::size_t i = 200; i < film::TONE_SIZE; i += 300) {
    const float v = film::tone_level(i);
    // With no grade set, the kind supplies its own slope of 0.9 and an exposure offset of half a
    // stop.
    EXPECT_FLOAT_EQ(t[i], film::spread_value(v, 0.9f, 0.5f)) << i;
  }
}

TEST(PrintCurve, MatchingGradesOfTheKinds) {
  struct Case {
    bw::BwKind kind;
    float grade;
  };
  const Case cases[] = {{bw::BwKind::Classic, 2.24f}, {bw::BwKind::Rich, 0.98f},
                        {bw::BwKind::Hard, 3.61f},    {bw::BwKind::Portrait, 1.67f},
                        {bw::BwKind::HighKey, 1.30f}, {bw::BwKind::Sensor, 2.00f}};
  // The expected grades are rounded to two decimals, hence the tolerance of 0.006. Hard, for
  // example, is about 3.607 and listed as 3.61.
  for (const auto& c : cases) EXPECT_NEAR(bw::kind_grade(c.kind), c.grade, 0.006f);
}

TEST(PrintCurve, SplitGradeEnds) {
  const float soft = 0.3f, hard = -0.4f;
  // Grade 5: only the hard exposure counts; grade -1: only the soft one (offset 0).
  bw::Bw b;
  // The pair holds the soft exposure first and the hard one second. Different signs make a swap of
  // the two visible in the checks below.
  b.split = std::pair{soft, hard};
  b.grade = 5.0f;
  const auto t5 = bw::print_curve(b, 0.0f);
  b.grade = -1.0f;
  const auto tm1 = bw::print_curve(b, 0.0f);
  for (std::size_t i = 100; i < film::TONE_SIZE; i += 250) {
    const float v = film::tone_level(i);
    EXPECT_NEAR(t5[i], film::spread_value(v, 1.9f, hard), 1e-6f) << i;
    EXPECT_NEAR(tm1[i], film::spread_value(v, 0.5588235f, soft), 1e-6f) << i;
  }
  // Kind Hard without a grade: effective grade ~3.61, between the 3.5 and 4 rows at t ~0.21.
  bw::Bw h;
  h.kind = bw::BwKind::Hard;
  // A split of zero for both exposures still turns split printing on, but adds nothing to the row
  // offsets os and oh computed below.
  h.split = std::pair{0.0f, 0.0f};
  const float g = bw::grade_of_slope(1.4f);
  EXPECT_NEAR(g, 3.607f, 2e-3f);
  EXPECT_NEAR((g - 3.5f) / 0.5f, 0.21f, 0.01f);
  // The weight and both offsets are interpolated linearly between the two rows. At a share of
  // 0.214, w is about 0.590 + 0.158 x 0.214 = 0.624.
  const float w = 0.5902f + (0.7483f - 0.5902f) * (g - 3.5f) / 0.5f;
  const float os = 2.3952f + (2.8945f - 2.3952f) * (g - 3.5f) / 0.5f;
  const float oh = -0.3988f + (-0.2243f + 0.3988f) * (g - 3.5f) / 0.5f;
  const auto th = bw::print_curve(h, 0.0f);
  for (std::size_t i = 300; i < film::TONE_SIZE; i += 300) {
    const float v = film::tone_level(i);
    // The two exposures combine as a weighted geometric mean, which is a linear mix of their
    // logarithms. With w at 1 only the hard curve remains, with w at 0 only the soft one.
    const float want = std::pow(film::spread_value(v, 0.5588235f, os), 1.0f - w) *
                       std::pow(film::spread_value(v, 1.9f, oh), w);
    EXPECT_NEAR(th[i], want, 1e-5f) << i;
  }
}

TEST(PrintCurve, ZonesOnlyWhenMoved) {
  bw::Bw b;
  const auto plain = bw::print_curve(b, 0.0f);
  b.zones[5] = 0.0f;
  EXPECT_EQ(bw::print_curve(b, 0.0f), plain);
  b.zones[5] = 0.5f;  // zone V lighter
  const auto moved = bw::print_curve(b, 0.0f);
  // Where the plain print shows lightness 50 (0.184 linear) zone V now prints lighter; the
  // deep shadows are not moved.
  std::size_t i = 0;
  while (plain[i] < 0.184f) ++i;
  // Half a zone lifts lightness 50 to 55, about 0.184 to 0.229 linear, so a margin of 10 percent
  // is met with room to spare.
  EXPECT_GT(moved[i], plain[i] * 1.1f);
  EXPECT_NEAR(moved.front(), plain.front(), 1e-9f);
}

TEST(Toning, WholeTonersIgnoreReachAndLiftBlack) {
  bw::Bw b;
  b.toner = bw::Toner::Gold;
  b.toning_reach = 0.0f;
  const auto t0 = bw::toning(b);
  b.toning_reach = 100.0f;
  const auto t1 = bw::toning(b);
  ASSERT_TRUE(t0 && t1);
  EXPECT_EQ(*t0, *t1);
  // At black the luminance floor 1e-5 has an Oklab lightness of about 0.02.
  EXPECT_NEAR((*t0)[0][2], 0.0215f, 2e-3f);
  b.toner = bw::Toner::Sepia;
  b.toning_reach = 0.0f;
  // Kept in a variable: a loop over *toning(b) would read a destroyed temporary.
  const auto untoned = bw::toning(b);
  // A chosen toner yields a table even when the reach leaves nothing to tone. The entries are then
  // all zero, but the optional is not empty.
  ASSERT_TRUE(untoned);
  for (const auto& e : *untoned) EXPECT_EQ(e, (std::array<float, 3>{0, 0, 0}));
}

TEST(KindSettings, EveryKindStartsFromItsOwnRecord) {
  struct Case {
    bw::BwKind kind;
    bw::Emulsion emulsion;
    bw::BwFilter filter;
    float strength;
    std::array<float, 8> mix;
  };
  using E = bw::Emulsion;
  using F = bw::BwFilter;
  using K = bw::BwKind;
  const Case cases[] = {
      {K::Classic, E::Pan, F::Yellow, 100, {}},
      {K::Rich, E::Pan, F::Yellow, 50, {}},
      {K::Hard, E::Pan, F::Yellow, 100, {}},
      {K::Sky, E::Pan, F::Red, 100, {}},
      {K::Landscape, E::Pan, F::Orange, 100, {0, 0, 0, 20, 0, 0, 0, 0}},
      {K::Portrait, E::Pan, F::Orange, 50, {15, 10, 0, 0, 0, 0, 0, 0}},
      {K::Ortho, E::Ortho, F::None, 100, {}},
      {K::Infrared, E::Pan, F::Red, 100, {0, 0, 60, 100, 30, -40, 0, 0}},
      {K::HighKey, E::Pan, F::Yellow, 50, {}},
      {K::LowKey, E::Pan, F::Orange, 100, {}},
      {K::Sensor, E::Sensor, F::None, 100, {}},
  };
  for (const auto& c : cases) {
    const bw::Bw b = bw::kind_settings(c.kind);
    // The expected record starts from the defaults, so the comparison also catches a kind that
    // changes a field not listed in the table.
    bw::Bw want;
    want.kind = c.kind;
    want.emulsion = c.emulsion;
    want.filter = c.filter;
    want.filter_strength = c.strength;
    want.mix = c.mix;
    want.toning = 100.0f;
    want.toning_reach = 50.0f;
    EXPECT_EQ(b, want) << static_cast<int>(c.kind);
    // Equality alone would still pass if the defaults themselves gained a grade, split or toner,
    // so their absence is checked directly.
    EXPECT_FALSE(b.grade || b.split || b.toner);
    EXPECT_TRUE(b.points.empty());
  }
}

}  // namespace
