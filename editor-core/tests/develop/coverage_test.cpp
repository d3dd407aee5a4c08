// The coverage rule of local masks on the CPU: gradient ends, ellipse edges, parts joined by
// their modes, strokes laid down in order, and the per-pixel sums of the masks' controls.
#include "develop/coverage.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using rawmask::Linear;
using rawmask::Mask;
using rawmask::MaskMode;
using rawmask::Part;
using rawmask::Radial;

// One pixel in the masks' unit coordinates, as for a side of 1000 pixels. The edge cases lean on
// it: 0.4995 and 0.5005 lie half a pixel to either side of 0.5.
constexpr float PX = 1.0f / 1000.0f;

// Distances decide the less plain rows. In "feather 0.5 inside half" the point is 0.09 from the
// centre on a radius of 0.2, so at 0.45 of the way it is still in the full inner half. "turned
// ellipse" makes a quarter turn, which lays the 0.2 radius along y, so a point 0.15 from the
// centre is inside.
TEST(Coverage, ShapeValues) {
  struct Case {
    const char* what;
    rawmask::Shape shape;
    rawmask::Point p;
    float want;
  } cases[] = {
      {"linear at a", Linear{{0.5f, 0.2f}, {0.5f, 0.6f}}, {0.5f, 0.2f}, 1.0f},
      {"linear before a", Linear{{0.5f, 0.2f}, {0.5f, 0.6f}}, {0.1f, 0.1f}, 1.0f},
      {"linear half way", Linear{{0.5f, 0.2f}, {0.5f, 0.6f}}, {0.9f, 0.4f}, 0.5f},
      {"linear past b", Linear{{0.5f, 0.2f}, {0.5f, 0.6f}}, {0.5f, 0.61f}, 0.0f},
      // Coinciding ends: a horizontal one-pixel edge, full above.
      {"edge above", Linear{{0.5f, 0.5f}, {0.5f, 0.5f}}, {0.2f, 0.4995f}, 1.0f},
      {"edge on", Linear{{0.5f, 0.5f}, {0.5f, 0.5f}}, {0.2f, 0.5f}, 0.5f},
      {"edge below", Linear{{0.5f, 0.5f}, {0.5f, 0.5f}}, {0.2f, 0.5005f}, 0.0f},
      {"radial centre", Radial{{0.5f, 0.5f}, {0.1f, 0.1f}, 0.0f, 1.0f}, {0.5f, 0.5f}, 1.0f},
      {"radial rim", Radial{{0.5f, 0.5f}, {0.1f, 0.1f}, 0.0f, 1.0f}, {0.6f, 0.5f}, 0.0f},
      {"feather 0.5 inside half",
       Radial{{0.5f, 0.5f}, {0.2f, 0.1f}, 0.0f, 0.5f},
       {0.59f, 0.5f},
       1.0f},
      {"turned ellipse",
       Radial{{0.5f, 0.5f}, {0.2f, 0.05f}, 1.5707964f, 0.0f},
       {0.5f, 0.65f},
       1.0f},
      {"hard edge centred", Radial{{0.5f, 0.5f}, {0.1f, 0.1f}, 0.0f, 0.0f}, {0.6f, 0.5f}, 0.5f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(rawmask::shape_value(c.shape, c.p, PX), c.want, 1e-3f) << c.what;
}

TEST(Coverage, PartsJoinByMode) {
  const Part big{Radial{{0.5f, 0.5f}, {0.3f, 0.3f}, 0.0f, 0.0f}};
  Mask m;
  // Both circles have hard edges and one centre, so x = 0.7, at a distance of 0.2, is inside the
  // large one and outside the small one.
  m.parts = {big, Part{Radial{{0.5f, 0.5f}, {0.1f, 0.1f}, 0.0f, 0.0f}, MaskMode::Subtract}};
  EXPECT_NEAR(rawmask::coverage(m, {0.5f, 0.5f}, PX), 0.0f, 1e-6f);  // the overlap is cleared
  EXPECT_NEAR(rawmask::coverage(m, {0.7f, 0.5f}, PX), 1.0f, 1e-6f);
  m.parts[1].mode = MaskMode::Intersect;
  EXPECT_NEAR(rawmask::coverage(m, {0.7f, 0.5f}, PX), 0.0f, 1e-6f);
  // The first part counts as added whatever its mode; inverting flips it.
  Mask first;
  first.parts = {Part{big.shape, MaskMode::Subtract, true}};
  EXPECT_NEAR(rawmask::coverage(first, {0.5f, 0.5f}, PX), 0.0f, 1e-6f);
  // A first part that really subtracted would have nothing to take from and leave 0 here; the 1
  // shows the inverted circle being added.
  EXPECT_NEAR(rawmask::coverage(first, {0.95f, 0.5f}, PX), 1.0f, 1e-6f);
}

TEST(Coverage, StrokesBuildUpAndErase) {
  const auto dab = [](float flow, float density, bool erase) {
    return rawmask::Stroke{{{0.5f, 0.5f}}, 0.05f, 0.5f, flow, density, erase, false};
  };
  // Flow covers a share of what is still open: 0.5 + 0.5 * (1 - 0.5) = 0.75. Density is a ceiling,
  // so two full dabs at density 0.5 stay at 0.5.
  struct Case {
    std::vector<rawmask::Stroke> strokes;
    float want;
  } cases[] = {
      {{dab(0.5f, 1, false)}, 0.5f},
      {{dab(0.5f, 1, false), dab(0.5f, 1, false)}, 0.75f},
      {{dab(1, 0.5f, false), dab(1, 0.5f, false)}, 0.5f},
      {{dab(0.5f, 1, false), dab(0.5f, 1, false), dab(1, 1, true)}, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(rawmask::brush_value(c.strokes, {0.5f, 0.5f}, PX), c.want, 1e-6f)
        << c.strokes.size();
  EXPECT_EQ(rawmask::brush_value(cases[0].strokes, {0.6f, 0.5f}, PX), 0.0f);
}

TEST(Coverage, LocalSumsScaleHighlightsAndShadows) {
  Mask m;
  m.parts = {Part{Radial{{0.5f, 0.5f}, {0.3f, 0.3f}, 0.0f, 0.0f}}};
  m.local[4] = 50.0f;
  m.local[5] = 50.0f;
  Mask e = m;
  // Drops the controls copied from m, so that e keeps the shape but adds to index 2 alone.
  e.local = {};
  e.local[2] = 1.0f;
  const std::vector<Mask> two = {m, e, e};
  const auto l = rawmask::local_at(two, {0.5f, 0.5f}, PX);
  // Coverage is 1 at the centre, so the sums show the conversion alone: 50 turns into -0.95 at
  // index 4 and 1.65 at index 5.
  EXPECT_NEAR(l[4], -0.95f, 1e-5f);
  EXPECT_NEAR(l[5], 1.65f, 1e-5f);
  EXPECT_NEAR(l[2], 2.0f, 1e-6f);  // two masks of +1 stop
}

}  // namespace
