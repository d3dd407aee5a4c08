/*
 * Covers the rulers from the strips to the guides dragged out of them. The strip tests go from
 * scale, which picks the distance between numbers, through ticks, which places the marks, to
 * format_value, which writes them. The guide tests cover the texts, the geometry and the hit
 * tests, and then step, which takes one Input per frame and keeps the drag and the list in a
 * Guides between calls. Guides are stored in document pixels, while pointers and reach are in
 * screen points, so origin and zoom enter most checks. The last test goes through the
 * application's command instead.
 */
#include "canvas/rulers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "document/build.hpp"

namespace {

using rulers::Band;
using rulers::Drag;
using rulers::Guide;
using rulers::Guides;
using rulers::Input;
using rulers::Unit;
using text::Lang;

constexpr float PI = std::numbers::pi_v<float>;
float rad(float degrees) {
  return degrees * PI / 180.0f;
}

// ---- the strips ----

TEST(Scale, StepsSubdivisionsAndDecimals) {
  // With u = pixels_per_unit x zoom points per unit, t = 64 / u is the least distance wanted
  // between numbers, in units. The step is the first of 1, 2 or 5 times a power of ten to reach
  // 0.999 t, and its leading digit sets the subdivisions: 10 for 1, 4 for 2, 5 for 5.
  struct Case {
    const char* what;
    double pixels_per_unit, zoom;
    double step;
    int n, decimals;
  };
  const Case cases[] = {
      // t = 64: 10, 20 and 50 fall short of 63.936, so the decade moves to 100.
      {"pixels at zoom 1", 1.0, 1.0, 100.0, 10, 0},
      {"pixels at zoom 0.5", 1.0, 0.5, 200.0, 4, 0},
      {"inches at 300 ppi, zoom 0.25", 300.0, 0.25, 1.0, 10, 0},
      // u = 2.83 points per cm, t = 22.6: 20 falls short, 50 is the step, m = 141.7.
      {"centimetres at 72 ppi, zoom 0.1", 72.0 / 2.54, 0.1, 50.0, 5, 0},
      {"pixels at zoom 4", 1.0, 4.0, 20.0, 4, 0},
      // u = 1200: t = 0.0533; 0.05 falls short of 0.0533 x 0.999, the step is 0.1.
      {"inches at 300 ppi, zoom 4", 300.0, 4.0, 0.1, 10, 1},
  };
  for (const Case& c : cases) {
    const rulers::Scale s = rulers::scale(c.pixels_per_unit, c.zoom);
    // The tolerance is relative because the steps run from 0.1 to 200.
    EXPECT_NEAR(s.step, c.step, c.step * 1e-9) << c.what;
    EXPECT_EQ(s.subdivisions, c.n) << c.what;
    EXPECT_EQ(s.decimals, c.decimals) << c.what;
    EXPECT_NEAR(s.points_per_unit, c.pixels_per_unit * c.zoom, 1e-9) << c.what;
  }
}

TEST(Ticks, QuartersWithAHalfMarkBetweenNumbers) {
  // Zoom 0.5 in pixels: numbers every 200 pixels (100 points), ticks every 25 points.
  const rulers::Scale s = rulers::scale(1.0, 0.5);
  // The origin is at point 100 and the strip runs from 0 to 200, so tick k lies at 100 + 25 k,
  // moved by half a point to a pixel centre. Both ends fall exactly on a tick, so none lies beyond
  // the strip.
  const auto t = rulers::ticks(s, 100.0, 0.0, 200.0);
  ASSERT_EQ(t.size(), 9u);  // k from -4 to 4
  const float lengths[] = {18.0f, 4.5f, 8.1f, 4.5f, 18.0f, 4.5f, 8.1f, 4.5f, 18.0f};
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_FLOAT_EQ(t[i].at, 0.5f + 25.0f * static_cast<float>(i)) << i;
    EXPECT_FLOAT_EQ(t[i].length, lengths[i]) << i;
    EXPECT_EQ(t[i].value.has_value(), i % 4 == 0) << i;
  }
  // A number is k / 4 x 200: k = -4 gives -200, at the strip's start.
  EXPECT_DOUBLE_EQ(*t[0].value, -200.0);
  EXPECT_DOUBLE_EQ(*t[4].value, 0.0);
  EXPECT_DOUBLE_EQ(*t[8].value, 200.0);
}

TEST(Ticks, FollowPanAndLandOnPixelCentres) {
  // Zoom 1: a tick every 10 points; an origin at 3.3 puts the number 0 on round(3.3) + 0.5.
  const auto t = rulers::ticks(rulers::scale(1.0, 1.0), 3.3, 0.0, 100.0);
  ASSERT_FALSE(t.empty());
  // 3.3 - 10 = -6.7 rounds to -7, plus 0.5. The tick before the strip is kept, as is the one at
  // its far end, k = 10 near 103: a mark or number there may still reach into view.
  EXPECT_FLOAT_EQ(t.front().at, -6.5f);  // k = -1 starts before the strip
  for (const auto& tick : t) {
    if (tick.value && *tick.value == 0.0) {
      EXPECT_FLOAT_EQ(tick.at, 3.5f);
    }
  }
  EXPECT_EQ(t.size(), 12u);  // k from -1 to 10
}

TEST(Format, DecimalsTrailingZerosSignAndComma) {
  struct Case {
    Lang lang;
    int decimals;
    double value;
    const char* text;
  };
  // The decimals are an upper limit: trailing zeros go, and the point with them. That applies only
  // after a point, or 100 with no decimals would lose its own zeros. A negative value that rounds
  // to zero also loses its sign.
  const Case cases[] = {
      {Lang::En, 2, 12.50, "12.5"},
      {Lang::En, 2, 3.0, "3"},
      {Lang::En, 2, -0.001, "0"},
      {Lang::En, 2, 0.004, "0"},
      {Lang::En, 2, -0.004, "0"},
      {Lang::En, 2, 10.10, "10.1"},
      {Lang::Es, 2, 10.10, "10,1"},
      {Lang::Es, 2, 2.25, "2,25"},
      {Lang::En, 0, -150.0, "-150"},
      {Lang::En, 0, 100.0, "100"},
      {Lang::En, 1, 0.30000000000000004, "0.3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rulers::format_value(c.lang, c.decimals, c.value), c.text) << c.value;
}

TEST(Resolution, ResourceOrSeventyTwo) {
  // Without data the resource list exists but is empty; with data the bytes go in as they are, so
  // malformed records can be tried too.
  auto doc = [](std::optional<std::vector<std::uint8_t>> data) {
    document::DocumentContent c;
    std::vector<document::ImageResource> list;
    if (data) list.push_back({document::RESOLUTION_RESOURCE, "", *data});
    c.resources = std::make_shared<const std::vector<document::ImageResource>>(std::move(list));
    return c;
  };
  EXPECT_DOUBLE_EQ(rulers::resolution(doc(std::nullopt)), 72.0);
  EXPECT_DOUBLE_EQ(rulers::resolution(doc(document::resolution_bytes(300.0f))), 300.0);
  // Values that cannot serve as a resolution fall back to 72: zero here, then half a pixel per
  // inch, then a record shorter than four bytes.
  EXPECT_DOUBLE_EQ(rulers::resolution(doc(std::vector<std::uint8_t>{0, 0, 0, 0})), 72.0);
  EXPECT_DOUBLE_EQ(rulers::resolution(doc(std::vector<std::uint8_t>{0, 0, 0x80, 0})), 72.0);
  EXPECT_DOUBLE_EQ(rulers::resolution(doc(std::vector<std::uint8_t>{0, 0x48, 0})), 72.0);
  // The number is big-endian fixed point with 16 bits on either side of the point: 0x0096 is 150
  // and 0x8000 / 65536 is 0.5.
  EXPECT_DOUBLE_EQ(rulers::resolution(doc(std::vector<std::uint8_t>{0, 0x96, 0x80, 0})), 150.5);
  // Here the resources were never set at all, unlike the empty list above.
  EXPECT_DOUBLE_EQ(rulers::resolution(document::DocumentContent{}), 72.0);
}

// ---- guide texts ----

TEST(GuideText, AxisValueAndUnit) {
  // A vertical guide is named by the x of its point and a horizontal one by the y; the other
  // coordinate, 5 in both, must not appear in the text.
  const Guide vertical{72.0f, 5.0f, rulers::HALF_PI}, horizontal{5.0f, 120.0f, 0.0f};
  EXPECT_EQ(rulers::guide_position_text(Lang::En, Unit::Px, 72.0, vertical), "x 72 px");
  EXPECT_EQ(rulers::guide_position_text(Lang::En, Unit::In, 72.0, vertical), "x 1 in");
  EXPECT_EQ(rulers::guide_position_text(Lang::En, Unit::Px, 72.0, horizontal), "y 120 px");
  // 3.25 cm at 72 pixels per inch.
  const Guide cm{0.0f, static_cast<float>(3.25 * 72.0 / 2.54), 0.0f};
  EXPECT_EQ(rulers::guide_position_text(Lang::Es, Unit::Cm, 72.0, cm), "y 3,25 cm");
  // Past 45 degrees a guide counts as vertical.
  EXPECT_EQ(rulers::guide_position_text(Lang::En, Unit::Px, 72.0, {10.0f, 20.0f, rad(46.0f)}),
            "x 10 px");
  // Just under 45 degrees the same point is read as y instead.
  EXPECT_EQ(rulers::guide_position_text(Lang::En, Unit::Px, 72.0, {10.0f, 20.0f, rad(44.0f)}),
            "y 20 px");
}

TEST(GuideText, TiltFromTheNearerAxis) {
  struct Case {
    float degrees;
    const char* text;
  };
  // The tilt is measured from the nearest multiple of 90 degrees: 100 - 90 = 10, 80 - 90 = -10 and
  // 170 - 180 = -10. A guide is a line without direction, so 180 reads the same as 0.
  const Case cases[] = {{100.0f, "10°"},  {80.0f, "-10°"}, {30.0f, "30°"}, {12.25f, "12.25°"},
                        {12.5f, "12.5°"}, {0.0f, "0°"},    {90.0f, "0°"},  {180.0f, "0°"},
                        {-30.0f, "-30°"}, {170.0f, "-10°"}};
  for (const Case& c : cases)
    EXPECT_EQ(rulers::tilt_text(Lang::En, rad(c.degrees)), c.text) << c.degrees;
}

// ---- guide geometry ----

TEST(GuideGeometry, TurningStaysContinuous) {
  // The last two arguments are the pointer's offset from the guide's point. Each offset fits two
  // opposite angles, and the one nearer to the guide's present angle is used; atan2 alone would
  // jump by half a turn. For (-10, 0.1) it gives PI - 0.01, which becomes -0.01.
  const Guide g{0.0f, 0.0f, 0.0f};
  // Pointing just past the opposite direction is the same line: the angle stays near 0.
  EXPECT_NEAR(rulers::guide_angle(g, -10.0f, 0.1f).angle, -0.01f, 1e-3f);
  EXPECT_NEAR(rulers::guide_angle(g, 0.0f, 10.0f).angle, PI / 2.0f, 1e-6f);
  EXPECT_NEAR(rulers::guide_angle(g, 0.1f, -10.0f).angle, -PI / 2.0f + 0.01f, 1e-3f);
  // Turned on past vertical, it keeps going rather than jumping back.
  const Guide steep{0.0f, 0.0f, rad(85.0f)};
  // atan2 gives about 95.7 degrees, already close to 85, so it is used unchanged.
  EXPECT_NEAR(rulers::guide_angle(steep, -1.0f, 10.0f).angle, std::atan2(10.0f, -1.0f), 1e-5f);
  const Guide beyond{0.0f, 0.0f, rad(95.0f)};
  // The pointer is on the opposite side here: atan2 gives about -84.3 degrees, and adding half a
  // turn gives 95.7, next to 95.
  EXPECT_NEAR(rulers::guide_angle(beyond, 1.0f, -10.0f).angle, std::atan2(-10.0f, 1.0f) + PI,
              1e-5f);
  // A pointer on the point leaves the guide as it is.
  EXPECT_EQ(rulers::guide_angle(steep, 0.0005f, 0.0f), steep);
}

TEST(GuideGeometry, SlideAndStraighten) {
  // Only the part of the movement across the line counts: the y goes to 80 while the point keeps
  // its x of 10, although the pointer is at 30.
  EXPECT_EQ(rulers::slide({10.0f, 50.0f, 0.0f}, {30.0f, 80.0f}), (Guide{10.0f, 80.0f, 0.0f}));
  const Guide v = rulers::slide({10.0f, 5.0f, rulers::HALF_PI}, {40.0f, 70.0f});
  // Compared with a tolerance, since the cosine of a float HALF_PI need not be exactly zero. The
  // angle is not computed again and has to match exactly.
  EXPECT_NEAR(v.x, 40.0f, 1e-4f);
  EXPECT_NEAR(v.y, 5.0f, 1e-4f);
  EXPECT_EQ(v.angle, rulers::HALF_PI);
  // Straightening goes to the nearer axis, 80 degrees to vertical and 30 to horizontal.
  EXPECT_EQ(rulers::straighten({1.0f, 2.0f, rad(80.0f)}).angle, rulers::HALF_PI);
  EXPECT_EQ(rulers::straighten({1.0f, 2.0f, rad(30.0f)}).angle, 0.0f);
}

TEST(GuideGeometry, ClippedToTheCanvas) {
  const rulers::Rect r{0.0f, 0.0f, 100.0f, 100.0f};
  const canvas::Vec2 o{0.0f, 0.0f};
  EXPECT_FALSE(rulers::clip_to({0.0f, -5.0f, 0.0f}, o, 1.0f, r));              // above
  EXPECT_FALSE(rulers::clip_to({0.0f, 105.0f, 0.0f}, o, 1.0f, r));             // below
  EXPECT_FALSE(rulers::clip_to({-1.0f, 0.0f, rulers::HALF_PI}, o, 1.0f, r));   // left
  EXPECT_FALSE(rulers::clip_to({150.0f, 0.0f, rulers::HALF_PI}, o, 1.0f, r));  // right
  // The rectangle is in screen points and the guide in document pixels: y 25 at zoom 2 is drawn at
  // 50.
  const auto h = rulers::clip_to({3.0f, 25.0f, 0.0f}, {0.0f, 0.0f}, 2.0f, r);
  ASSERT_TRUE(h);
  // The order of the two ends is left open, hence the min and max.
  EXPECT_NEAR(std::min(h->first.x, h->second.x), 0.0f, 1e-4f);
  EXPECT_NEAR(std::max(h->first.x, h->second.x), 100.0f, 1e-4f);
  EXPECT_NEAR(h->first.y, 50.0f, 1e-4f);
  // A guide whose point lies off the canvas still crosses it.
  const auto d = rulers::clip_to({-50.0f, -50.0f, PI / 4.0f}, o, 1.0f, r);
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->first.x, 0.0f, 1e-3f);
  EXPECT_NEAR(d->first.y, 0.0f, 1e-3f);
  EXPECT_NEAR(d->second.x, 100.0f, 1e-3f);
  EXPECT_NEAR(d->second.y, 100.0f, 1e-3f);
  // A diagonal that passes beside the square misses it.
  EXPECT_FALSE(rulers::clip_to({150.0f, 0.0f, PI / 4.0f}, o, 1.0f, r));
}

// ---- hit tests ----

TEST(GuideHits, HoverTakesTheFirstWithinReach) {
  const std::vector<Guide> list{{0.0f, 10.0f, 0.0f}, {0.0f, 12.0f, 0.0f}};
  // The distances are 1.5 and 0.5: hovering does not look for the nearest, it stops at the first
  // guide within reach.
  EXPECT_EQ(rulers::hovered(list, {50.0f, 11.5f}, 1.0f), 0u);  // both within 5: the first
  EXPECT_EQ(rulers::hovered(list, {50.0f, 16.5f}, 1.0f), 1u);
  EXPECT_FALSE(rulers::hovered(list, {50.0f, 17.5f}, 1.0f));
  // Reach is in screen points: at zoom 4, 1.5 pixels away is 6 points.
  EXPECT_FALSE(rulers::hovered(list, {50.0f, 13.5f}, 4.0f));
  // 1.2 pixels at zoom 4 is 4.8 points, just inside the reach of 5.
  EXPECT_EQ(rulers::hovered(list, {50.0f, 13.2f}, 4.0f), 1u);
  // Within 6.5 points of a point counts even off the line.
  const std::vector<Guide> tilted{{50.0f, 50.0f, rad(30.0f)}};
  // The pointer is 6 x cos 30 = 5.2 points from the line, beyond its reach of 5, but 6 from the
  // point, inside 6.5.
  EXPECT_EQ(rulers::hovered(tilted, {50.0f, 56.0f}, 1.0f), 0u);
}

TEST(GuideHits, PointBeatsANearerLineAndNearestLineWins) {
  // Unlike hovered, hit looks at the points of all guides before any line, so an earlier guide's
  // line cannot cover a later guide's point.
  const std::vector<Guide> list{{500.0f, 34.0f, 0.0f}, {16.0f, 40.0f, rulers::HALF_PI}};
  // On guide 0's line, but 6 points from guide 1's point: guide 1 turns.
  const auto h = rulers::hit(list, {16.0f, 34.0f}, 1.0f, false);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->index, 1u);
  EXPECT_TRUE(h->turn);

  const std::vector<Guide> lines{{0.0f, 14.0f, 0.0f}, {0.0f, 11.0f, 0.0f}, {0.0f, 9.0f, 0.0f}};
  const auto n = rulers::hit(lines, {50.0f, 10.0f}, 1.0f, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->index, 1u);  // 11 and 9 are equally near: the earlier
  EXPECT_FALSE(n->turn);
  EXPECT_TRUE(rulers::hit(lines, {50.0f, 10.0f}, 1.0f, true)->turn);  // Alt turns
  EXPECT_FALSE(rulers::hit(lines, {50.0f, 30.0f}, 1.0f, false));
}

TEST(GuideHits, WhichToolsTakeGuides) {
  using rulers::takes_guides;
  const std::uint8_t brush = 9, hand = 22;
  // The flags after the tool are the command key and a running free transform. Move takes guides
  // by itself and the brush needs the key; Crop refuses even with it, and a transform stops Move
  // too.
  EXPECT_TRUE(takes_guides(rulers::TOOL_MOVE, false, false));
  EXPECT_FALSE(takes_guides(brush, false, false));
  EXPECT_TRUE(takes_guides(brush, true, false));
  EXPECT_FALSE(takes_guides(hand, false, false));
  EXPECT_FALSE(takes_guides(rulers::TOOL_CROP, true, false));
  EXPECT_FALSE(takes_guides(rulers::TOOL_MOVE, false, true));
}

// ---- the input ----

// A canvas at (18, 18) to (418, 318), image origin (18, 18), zoom 1.
Input frame(std::optional<canvas::Vec2> pointer, bool down) {
  // With this origin and zoom, a document position is the screen position minus 18. The other
  // fields keep their defaults, so a test adds press, drag_start or band_drag only to the frame
  // that needs it.
  Input in;
  in.pointer = pointer;
  in.primary_down = down;
  in.any_down = down;
  in.takes_guides = true;
  in.canvas = {18.0f, 18.0f, 418.0f, 318.0f};
  in.origin = {18.0f, 18.0f};
  in.zoom = 1.0f;
  return in;
}

TEST(GuideInput, PullingFromARuler) {
  struct Case {
    const char* what;
    Band band;
    canvas::Vec2 release;
    std::optional<Guide> made;
  };
  // The releases map to (118 - 18, 68 - 18) = (100, 50) and (58 - 18, 68 - 18) = (40, 50). The
  // last one, at y = 10, is above the canvas, which starts at 18, so no guide is made.
  const Case cases[] = {
      {"top ruler into the canvas", Band::Top, {118.0f, 68.0f}, Guide{100.0f, 50.0f, 0.0f}},
      {"left ruler into the canvas",
       Band::Left,
       {58.0f, 68.0f},
       Guide{40.0f, 50.0f, rulers::HALF_PI}},
      {"back onto the ruler", Band::Top, {118.0f, 10.0f}, std::nullopt},
  };
  for (const Case& c : cases) {
    Guides g;
    Input start = frame(canvas::Vec2{118.0f, 9.0f}, true);
    // Only the first frame carries the band: from then on the drag lives in g.drag, and the later
    // frames bring just the pointer and the button.
    start.band_drag = c.band;
    EXPECT_TRUE(rulers::step(g, start).consumed) << c.what;
    EXPECT_EQ(g.drag, Drag::New) << c.what;
    // The pointer is still on the ruler at y = 9, so the drag has begun but there is no guide to
    // show yet.
    EXPECT_FALSE(g.shown) << c.what;
    rulers::step(g, frame(canvas::Vec2{200.0f, 200.0f}, true));  // over the canvas on the way
    EXPECT_TRUE(g.shown) << c.what;
    rulers::step(g, frame(c.release, true));
    // The frame that lets go is still consumed, although the drag is over once step returns.
    EXPECT_TRUE(rulers::step(g, frame(c.release, false)).consumed) << c.what;
    EXPECT_EQ(g.drag, Drag::Idle) << c.what;
    EXPECT_FALSE(g.shown) << c.what;
    if (c.made) {
      ASSERT_EQ(g.list.size(), 1u) << c.what;
      EXPECT_EQ(g.list[0], *c.made) << c.what;
    } else {
      EXPECT_TRUE(g.list.empty()) << c.what;
    }
  }
}

TEST(GuideInput, HiddenGuidesStartNothing) {
  Guides g;
  Input in = frame(canvas::Vec2{118.0f, 9.0f}, true);
  in.band_drag = Band::Top;
  in.guides_hidden = true;
  EXPECT_FALSE(rulers::step(g, in).consumed);
  EXPECT_EQ(g.drag, Drag::Idle);
}

TEST(GuideInput, MovingOffTheCanvasRemovesTurningKeeps) {
  struct Case {
    const char* what;
    bool alt;
    canvas::Vec2 release;
    std::size_t left;
  };
  // What counts is where the pointer is on release: a moved guide needs it over the canvas to
  // survive, while a turned one keeps its place wherever the pointer ends.
  const Case cases[] = {
      {"moved within the canvas", false, {200.0f, 150.0f}, 1},
      {"moved onto the top ruler", false, {200.0f, 10.0f}, 0},
      {"moved out of the window", false, {200.0f, -40.0f}, 0},
      {"turned with the pointer over the ruler", true, {200.0f, 10.0f}, 1},
  };
  for (const Case& c : cases) {
    Guides g;
    g.list = {{300.0f, 100.0f, 0.0f}};  // on screen at y = 118, its point at x = 318
    // In the document the press is at (100, 101), one point from the line and far from the guide's
    // point, so Alt alone decides between turning and moving.
    Input press = frame(canvas::Vec2{118.0f, 119.0f}, true);
    press.press = canvas::Vec2{118.0f, 119.0f};
    press.drag_start = true;
    press.alt = c.alt;
    EXPECT_TRUE(rulers::step(g, press).consumed) << c.what;
    EXPECT_EQ(g.drag, c.alt ? Drag::Turn : Drag::Move) << c.what;
    // The guide first follows the pointer with the button held; the next frame, at the same place
    // with the button up, ends the drag.
    rulers::step(g, frame(c.release, true));
    rulers::step(g, frame(c.release, false));
    EXPECT_EQ(g.drag, Drag::Idle) << c.what;
    EXPECT_EQ(g.list.size(), c.left) << c.what;
  }
}

TEST(GuideInput, MoveSlidesAlongTheNormal) {
  Guides g;
  g.list = {{300.0f, 100.0f, 0.0f}};
  Input press = frame(canvas::Vec2{118.0f, 119.0f}, true);
  press.press = canvas::Vec2{118.0f, 119.0f};
  press.drag_start = true;
  rulers::step(g, press);
  // The pointer is at 218 - 18 = 200 in y; its sideways travel must leave the guide's x at 300.
  rulers::step(g, frame(canvas::Vec2{150.0f, 218.0f}, true));
  EXPECT_EQ(g.list[0], (Guide{300.0f, 200.0f, 0.0f}));
  // The label of a move is the guide's position.
  EXPECT_EQ(rulers::drag_label(g, Lang::En, Unit::Px, 72.0), "y 200 px");
}

TEST(GuideInput, TurningAPivotOffTheCanvasBringsItIn) {
  Guides g;
  g.list = {{1000.0f, 100.0f, 0.0f}};  // the point lies far right of the canvas
  Input press = frame(canvas::Vec2{118.0f, 119.0f}, true);
  press.press = canvas::Vec2{118.0f, 119.0f};
  press.drag_start = true;
  press.alt = true;
  rulers::step(g, press);
  EXPECT_EQ(g.drag, Drag::Turn);
  EXPECT_NEAR(g.list[0].x, 100.0f, 1e-3f);  // the foot of the perpendicular from the press
  EXPECT_NEAR(g.list[0].y, 100.0f, 1e-3f);
  // Measured from the new pivot (100, 100), the pointer is at (200 - 100, 180 - 100) = (100, 80).
  rulers::step(g, frame(canvas::Vec2{218.0f, 198.0f}, true));
  EXPECT_NEAR(g.list[0].angle, std::atan2(80.0f, 100.0f), 1e-5f);
  // While turning, the label is the tilt instead of the position: atan2(80, 100) is 38.66 degrees.
  EXPECT_EQ(rulers::drag_label(g, Lang::En, Unit::Px, 72.0), "38.66°");
}

TEST(GuideInput, DoubleClickStraightens) {
  Guides g;
  g.list = {{200.0f, 100.0f, rad(80.0f)}, {100.0f, 250.0f, rad(30.0f)}};
  Input click = frame(canvas::Vec2{218.0f, 118.0f}, false);  // on guide 0's point
  click.double_click = true;
  EXPECT_TRUE(rulers::step(g, click).consumed);
  EXPECT_EQ(g.list[0].angle, rulers::HALF_PI);
  // Guide 1's point (100, 250) is at (118, 268) on screen, so the same click now aims at that
  // guide.
  click.pointer = canvas::Vec2{118.0f, 268.0f};
  rulers::step(g, click);
  EXPECT_EQ(g.list[1].angle, 0.0f);
  EXPECT_EQ(g.drag, Drag::Idle);
}

TEST(GuideInput, ToolsAndPlacesThatLeaveGuidesAlone) {
  Guides g;
  g.list = {{300.0f, 100.0f, 0.0f}};
  Input in = frame(canvas::Vec2{118.0f, 118.0f}, false);
  in.takes_guides = false;  // Hand without the command key, Crop, a free transform
  EXPECT_FALSE(rulers::step(g, in).consumed);
  in = frame(canvas::Vec2{118.0f, 10.0f}, false);  // over the ruler, outside the canvas
  // At y = -8 this guide lies at 18 - 8 = 10 on screen, right under the pointer, so only the
  // canvas's edge can be the reason for refusing it.
  g.list = {{300.0f, -8.0f, 0.0f}};
  EXPECT_FALSE(rulers::step(g, in).consumed);
  // A press elsewhere keeps aiming at its own place while the pointer crosses a guide.
  g.list = {{300.0f, 100.0f, 0.0f}};
  in = frame(canvas::Vec2{118.0f, 118.0f}, true);
  // The drag is judged by where the button went down, y 182 in the document, far from the guide at
  // 100, and not by the pointer that is now on it.
  in.press = canvas::Vec2{118.0f, 200.0f};
  in.drag_start = true;
  EXPECT_FALSE(rulers::step(g, in).consumed);
  EXPECT_EQ(g.drag, Drag::Idle);
}

TEST(GuideInput, AVanishedGuideEndsTheDrag) {
  Guides g;
  // The index points past the end of an empty list, as when guides are removed in mid-drag. step
  // has to check it before using the guide, even with the button still held.
  g.drag = Drag::Move;
  g.index = 3;
  EXPECT_FALSE(rulers::step(g, frame(canvas::Vec2{100.0f, 100.0f}, true)).consumed);
  EXPECT_EQ(g.drag, Drag::Idle);
}

// ---- the document's record ----

TEST(GuideRecord, ClearGuidesEmptiesTheActiveDocumentsList) {
  app::App a;
  document::DocumentContent c;
  c.width = c.height = 4;
  app::OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(d));
  // The command is enabled only while the active document has guides; the check is repeated after
  // one is added directly to the list.
  EXPECT_FALSE(a.command_enabled(command::Command::ClearGuides));
  a.active->guides.list.push_back({1.0f, 2.0f, 0.0f});
  EXPECT_TRUE(a.command_enabled(command::Command::ClearGuides));
  app::Ui ui;
  a.run_command(ui, command::Command::ClearGuides);
  EXPECT_TRUE(a.active->guides.list.empty());
}

}  // namespace
