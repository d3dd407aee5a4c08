/*
 * Tests how perspective settings become a 3 by 3 correction transform, how guide lines and
 * detected segments are solved into pitch, yaw and roll, and how points convert between pixels and
 * normalised coordinates. The angle tests work backwards: seen_through tilts straight lines by a
 * known turn, and the solver has to find that turn again. The tests share helpers but no state, so
 * they can run in any order.
 */
#include "perspective/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using perspective::Angles;
using perspective::Guide;
using perspective::Homography;
using perspective::Mode;
using perspective::Segment;
using perspective::Settings;

constexpr double DEG = std::numbers::pi / 180.0;

// Compares the nine elements one by one, so two matrices for the same mapping at a different
// overall scale count as different.
void expect_near(const Homography& a, const Homography& b, double tol = 1e-12) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

TEST(PerspectiveModel, NeutralIsIdentityWithAndWithoutFill) {
  for (std::uint8_t fill : {0, 1}) {
    Settings s;
    s.fill = fill;
    EXPECT_TRUE(perspective::is_neutral(s));
    expect_near(perspective::correction_transform(s, 4000, 3000), perspective::IDENTITY);
    expect_near(perspective::pixel_homography(s, 4000, 3000), perspective::IDENTITY, 1e-9);
  }
}

TEST(PerspectiveModel, ValuesClampToTheirRanges) {
  // Fill is off because its enlargement would be mixed into the elements being compared. A value
  // out of range has to give the matrix of its limit, as scale 200 does that of 150.
  const auto with = [](auto set) {
    Settings s;
    s.fill = 0;
    set(s);
    return perspective::correction_transform(s, 300, 200);
  };
  const struct {
    Homography got, want;
  } cases[] = {
      {with([](Settings& s) { s.scale = 200; }), with([](Settings& s) { s.scale = 150; })},
      {with([](Settings& s) { s.rotate = 60; }), with([](Settings& s) { s.rotate = 45; })},
      {with([](Settings& s) { s.vertical = 150; }), with([](Settings& s) { s.vertical = 100; })},
      {with([](Settings& s) { s.offset_x = -300; }), with([](Settings& s) { s.offset_x = -100; })},
  };
  for (const auto& c : cases) expect_near(c.got, c.want);
  // Vertical 100 is the automatic pitch of 30 degrees.
  expect_near(with([](Settings& s) { s.vertical = 100; }),
              with([](Settings& s) { s.pitch = 30 * DEG; }));
}

TEST(PerspectiveModel, AspectStretchesXAndShrinksY) {
  Settings s;
  s.fill = 0;
  s.aspect = 100;
  const Homography h = perspective::correction_transform(s, 300, 200);
  // The stretch is split evenly over the axes: x is multiplied by 2^0.2 and y divided by it, so
  // the area stays the same while width to height grows by 2^0.4, about 1.32.
  const double q = std::sqrt(std::pow(2.0, 0.4));
  EXPECT_NEAR(h[0], q, 1e-12);
  EXPECT_NEAR(h[4], 1.0 / q, 1e-12);
  EXPECT_NEAR(q, 1.1487, 1e-4);
}

TEST(PerspectiveModel, FillEnlargesARotationAndIsCutAtEight) {
  Settings s;
  s.rotate = 10;
  s.fill = 0;
  const double plain = perspective::correction_transform(s, 300, 200)[0];
  s.fill = 1;
  const Homography filled = perspective::correction_transform(s, 300, 200);
  // Turned by 10 degrees, a 300 by 200 frame needs about cos 10 + 1.5 sin 10 = 1.25 times
  // enlargement to leave no empty corner, so 5 percent is a loose lower bound.
  EXPECT_GT(filled[0], plain * 1.05);
  // Every frame corner maps back inside the source frame.
  const auto inv = perspective::inverse(filled).value();
  const double ew = 150 / std::hypot(150.0, 100.0), eh = 100 / std::hypot(150.0, 100.0);
  for (double sx : {-1.0, 1.0})
    for (double sy : {-1.0, 1.0}) {
      const auto p = perspective::map_point(inv, sx * ew, sy * eh).value();
      EXPECT_LE(std::abs(p[0]), ew + 1e-9);
      EXPECT_LE(std::abs(p[1]), eh + 1e-9);
    }
  // A corner behind the camera turns the fill off.
  Settings far;
  far.pitch = 0.69;
  far.vertical = 100;
  far.fill = 1;
  Settings far_plain = far;
  far_plain.fill = 0;
  const auto a = perspective::correction_transform(far, 300, 200);
  const auto b = perspective::correction_transform(far_plain, 300, 200);
  // The two settings differ only in fill, so this ratio is the fill's own enlargement: 1 when it
  // is off, and at most 8.
  const double ratio = a[0] / b[0];
  EXPECT_TRUE(ratio == 1.0 || (ratio >= 1.0 && ratio <= 8.0 + 1e-12)) << ratio;
}

// Guide lines tilted as a camera turned by `a` would see them.
std::vector<Guide> seen_through(const Angles& a, std::vector<Guide> straight) {
  // The inverse is used so that mapping the result with rotation_homography of the same angles
  // gives the straight lines back. The solver should therefore return `a` itself, not its
  // negative.
  const auto inv =
      perspective::inverse(perspective::rotation_homography(a.pitch, a.yaw, a.roll)).value();
  for (Guide& g : straight) {
    const auto p = perspective::map_point(inv, g.x0, g.y0).value();
    const auto q = perspective::map_point(inv, g.x1, g.y1).value();
    g = {p[0], p[1], q[0], q[1]};
  }
  return straight;
}

TEST(PerspectiveModel, GuidesSolveTheAnglesTheyAllow) {
  const Angles truth{6 * DEG, -4 * DEG, 2 * DEG};
  const Guide v1{-0.3, -0.4, -0.3, 0.4}, v2{0.35, -0.4, 0.35, 0.4}, h1{-0.5, 0.3, 0.5, 0.3};
  // One line fixes only the roll, a vertical with a horizontal gives all three angles, and two
  // verticals give pitch but no yaw. An unsolved angle has to be exactly 0, which the loop relies
  // on.
  const struct {
    std::vector<Guide> guides;
    bool pitch, yaw;
  } cases[] = {
      {{v1}, false, false},
      {{v1, h1}, true, true},
      {{v1, v2}, true, false},
  };
  for (const auto& c : cases) {
    const Angles got = perspective::from_guides(seen_through(truth, c.guides));
    EXPECT_EQ(got.pitch != 0.0, c.pitch);
    EXPECT_EQ(got.yaw != 0.0, c.yaw);
    EXPECT_NE(got.roll, 0.0);
  }
  // Two verticals and a horizontal recover the camera turn.
  const Angles got = perspective::from_guides(seen_through(truth, {v1, v2, h1}));
  EXPECT_NEAR(got.pitch, truth.pitch, 0.2 * DEG);
  EXPECT_NEAR(got.yaw, truth.yaw, 0.2 * DEG);
  EXPECT_NEAR(got.roll, truth.roll, 0.2 * DEG);
}

TEST(PerspectiveModel, GuideEdgeCases) {
  // Exactly 45 degrees counts as horizontal: with a vertical one, yaw is solved.
  const Angles diag =
      perspective::from_guides(std::vector<Guide>{{-0.2, -0.2, 0.2, 0.2}, {0.3, -0.4, 0.31, 0.4}});
  EXPECT_NE(diag.yaw, 0.0);
  EXPECT_EQ(perspective::from_guides(std::vector<Guide>{{0.1, 0.1, 0.1, 0.1 + 1e-4}}), Angles{});
  EXPECT_EQ(perspective::from_guides({}), Angles{});
}

TEST(PerspectiveModel, ModesStayWithinTheirLimits) {
  // Strongly converging lines that would need more than 40 degrees.
  std::vector<Segment> lines;
  for (int i = 0; i < 6; ++i) {
    const double x = -0.5 + 0.2 * i;
    lines.push_back({x * 0.2, -0.5, x, 0.5});
    lines.push_back({-0.6, -0.3 + 0.1 * i, 0.6, -0.3 + 0.3 * i});
  }
  for (Mode m : {Mode::Auto, Mode::Level, Mode::Vertical, Mode::Full}) {
    const Angles a = perspective::auto_angles(m, lines);
    // In radians these are 25 degrees for Auto and 40 degrees for the other modes; the tiny margin
    // allows for rounding at the limit.
    const double limit = m == Mode::Auto ? 0.4363323129985824 : 0.6981317007977318;
    for (double v : {a.pitch, a.yaw, a.roll}) EXPECT_LE(std::abs(v), limit + 1e-15);
  }
  EXPECT_EQ(perspective::auto_angles(Mode::Off, lines), Angles{});
}

TEST(PerspectiveModel, ModesPickTheirLines) {
  // Only a line 15 degrees from horizontal, tilted: Auto uses it to level, Vertical ignores it.
  const double t = 15 * DEG;
  const std::vector<Segment> tilted{
      {-0.5 * std::cos(t), -0.5 * std::sin(t), 0.5 * std::cos(t), 0.5 * std::sin(t)}};
  EXPECT_NE(perspective::auto_angles(Mode::Auto, tilted).roll, 0.0);
  EXPECT_EQ(perspective::auto_angles(Mode::Vertical, tilted), Angles{});
  // Auto solves yaw only when horizontal lines carry over 35% of the weight.
  const Angles truth{3 * DEG, 5 * DEG, 1 * DEG};
  const auto verticals = seen_through(truth, {{-0.3, -0.4, -0.3, 0.4}, {0.3, -0.4, 0.3, 0.4}});
  EXPECT_EQ(perspective::auto_angles(Mode::Auto, verticals).yaw, 0.0);
  auto both = verticals;
  for (const Guide& g : seen_through(truth, {{-0.5, -0.3, 0.5, -0.3}, {-0.5, 0.3, 0.5, 0.3}}))
    both.push_back(g);
  EXPECT_NE(perspective::auto_angles(Mode::Auto, both).yaw, 0.0);
}

TEST(PerspectiveModel, NormalisedCornerOf4000By3000) {
  const auto p = perspective::to_normalised(0, 0, 4000, 3000);
  // Coordinates are measured from the centre in units of half the diagonal, 2500 here: -2000 /
  // 2500 = -0.8 and -1500 / 2500 = -0.6.
  EXPECT_DOUBLE_EQ(p[0], -0.8);
  EXPECT_DOUBLE_EQ(p[1], -0.6);
  const auto back = perspective::from_normalised(p[0], p[1], 4000, 3000);
  EXPECT_NEAR(back[0], 0.0, 1e-9);
  EXPECT_NEAR(back[1], 0.0, 1e-9);
}

TEST(PerspectiveModel, SingularHasNoInverse) {
  // The first matrix has a zero bottom row, so its determinant is 0. The second has a denominator
  // of 1e-9 at (0, 0), which is not zero but already counts as unmappable.
  EXPECT_FALSE(perspective::inverse(Homography{1, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(perspective::map_point(Homography{1, 0, 0, 0, 1, 0, 0, 0, 1e-9}, 0, 0));
}

}  // namespace
