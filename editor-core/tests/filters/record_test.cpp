/*
 * Checks the filter record: which fields count for equality, how sizes follow a preview scale,
 * what each kind starts with, and how Filter::apply turns parameters into a plane operation. Most
 * tests build a PlaneFilter with record_pf, wrap it in a Filter and apply it in place to a copy of
 * a fixture, then compare with ref.hpp or with the untouched copy. Much of the work goes into
 * parameters outside the useful range, such as huge, negative, infinite or NaN values, which must
 * neither stall the filter nor put non-finite values into the plane.
 */
#include "filters/record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "filters/ref.hpp"

namespace {

using filters::Filter;
using filters::FilterKind;
using filters::PlaneFilter;

// Fields not passed here keep the defaults of PlaneFilter; mode and mono, for instance, have to be
// set by the caller.
PlaneFilter record_pf(FilterKind k, float p1, float p2 = 0, float p3 = 0) {
  PlaneFilter f;
  f.kind = k;
  f.p1 = p1;
  f.p2 = p2;
  f.p3 = p3;
  return f;
}

// Equality depends on the kind: p2 is ignored for the Gaussian but counts for motion, where it is
// the distance. NaN follows the float rule and differs even from itself, so a record holding one
// in a used field never equals its own copy.
TEST(FilterRecord, EqualityLooksOnlyAtTheFieldsAKindUses) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  PlaneFilter noise_a = record_pf(FilterKind::Noise, 0.1f), noise_b = noise_a;
  noise_b.mono = 1;
  struct Case {
    const char* what;
    Filter a, b;
    bool equal;
  };
  const Case cases[] = {
      {"gaussian ignores p2",
       {record_pf(FilterKind::Gaussian, 4, 1)},
       {record_pf(FilterKind::Gaussian, 4, 2)},
       true},
      {"gaussian p1",
       {record_pf(FilterKind::Gaussian, 4)},
       {record_pf(FilterKind::Gaussian, 5)},
       false},
      {"kinds differ",
       {record_pf(FilterKind::Minimum, 1)},
       {record_pf(FilterKind::Maximum, 1)},
       false},
      {"motion p2",
       {record_pf(FilterKind::Motion, 0, 20)},
       {record_pf(FilterKind::Motion, 0, 21)},
       false},
      {"unsharp p3",
       {record_pf(FilterKind::Unsharp, 1, 1, 0)},
       {record_pf(FilterKind::Unsharp, 1, 1, 0.1f)},
       false},
      {"noise mono", {noise_a}, {noise_b}, false},
      {"nan",
       {record_pf(FilterKind::Gaussian, nan)},
       {record_pf(FilterKind::Gaussian, nan)},
       false},
      {"plane vs apply image",
       {record_pf(FilterKind::Gaussian, 4)},
       {filters::default_apply_image(1)},
       false},
      {"apply image", {filters::default_apply_image(1)}, {filters::default_apply_image(1)}, true},
      {"apply image document",
       {filters::default_apply_image(1)},
       {filters::default_apply_image(2)},
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(Filter::eq(c.a, c.b), c.equal) << c.what;
}

TEST(FilterRecord, ScalingShrinksSizesButKeepsRadiiOfOnePixel) {
  struct Case {
    PlaneFilter f;
    float scale;
    float p1, p2;
  };
  // Median radii stop at 1 when shrinking from above: 3 * 0.25 = 0.75 becomes 1, while 8 * 0.25 =
  // 2 is kept and 0.4, already below 1, goes down to 0.2. Noise shrinks its amount with the scale
  // but does not grow it at 2.0. Motion keeps its angle and unsharp its amount, and only their p2
  // is scaled.
  const Case cases[] = {
      {record_pf(FilterKind::Median, 3), 0.25f, 1.0f, 0},
      {record_pf(FilterKind::Median, 8), 0.25f, 2.0f, 0},
      {record_pf(FilterKind::Median, 8), 1.0f, 8.0f, 0},
      {record_pf(FilterKind::Median, 0.4f), 0.5f, 0.2f, 0},
      {record_pf(FilterKind::Noise, 0.2f), 0.5f, 0.1f, 0},
      {record_pf(FilterKind::Noise, 0.2f), 2.0f, 0.2f, 0},
      {record_pf(FilterKind::Gaussian, 4), 0.5f, 2.0f, 0},
      {record_pf(FilterKind::Motion, 30, 20), 0.5f, 30, 10},
      {record_pf(FilterKind::Unsharp, 2, 4), 0.5f, 2, 2},
      // An amount that is not finite adds nothing.
      {record_pf(FilterKind::Noise, std::numeric_limits<float>::quiet_NaN()), 1.0f, 0, 0},
      {record_pf(FilterKind::Unsharp, std::numeric_limits<float>::quiet_NaN(), 4), 0.5f, 0, 2},
      {record_pf(FilterKind::Unsharp, -std::numeric_limits<float>::infinity(), 4), 1.0f, 0, 4},
  };
  for (const Case& c : cases) {
    const Filter s = filters::scaled(Filter{c.f}, c.scale);
    // An expected 0 also rules out NaN, which compares unequal to everything, so the rows with a
    // non-finite amount need a real zero.
    EXPECT_FLOAT_EQ(s.plane()->p1, c.p1) << int(c.f.kind) << " " << c.scale;
    EXPECT_FLOAT_EQ(s.plane()->p2, c.p2) << int(c.f.kind) << " " << c.scale;
  }
}

TEST(FilterRecord, MedianRadiusRoundsHalfAwayFromZero) {
  EXPECT_EQ(filters::whole_radius(0.4f), 0u);
  EXPECT_EQ(filters::whole_radius(0.5f), 1u);
  // Negative radii end at 0 and do not wrap around in the unsigned result.
  EXPECT_EQ(filters::whole_radius(-3.0f), 0u);
  auto p = ref::fixture(12, 9);
  const auto before = p;
  // 0.4 rounds to radius 0, a window of one element, so the plane has to come back bit for bit.
  Filter::apply(Filter{record_pf(FilterKind::Median, 0.4f)}, p, 12, 9);
  EXPECT_EQ(p, before);
}

TEST(FilterRecord, MotionFoldsTheAngleAndTurnsSteepMotionThroughTheTranspose) {
  const std::size_t w = 21, h = 13;
  const auto base = ref::fixture(w, h);
  // Each run starts from a fresh copy of base because apply overwrites its plane.
  auto run = [&](float angle, float dist) {
    auto p = base;
    Filter::apply(Filter{record_pf(FilterKind::Motion, angle, dist)}, p, w, h);
    return p;
  };
  // Distances below 1 leave the plane as it is.
  EXPECT_EQ(run(30, 0.9f), base);
  // A motion line has no front or back, so angles repeat every 180 degrees: 180 gives 0, and -170
  // + 180 = 10.
  EXPECT_EQ(run(180, 5), run(0, 5));
  EXPECT_EQ(run(-170, 5), run(10, 5));
  // The vertical reference turns the plane on its side, blurs along the rows and turns it back.
  // The turned plane is h wide and w high, which is why the sizes swap in the two inner calls.
  const auto vertical =
      ref::transposed(ref::motion_rows(ref::transposed(base, w, h), h, w, 5), h, w);
  for (float angle : {90.0f, -90.0f}) {
    const auto got = run(angle, 5);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], vertical[i], 1e-5f) << angle;
  }
}

// Regression: huge radii aborted, ran for minutes or ran out of memory, and non-finite angles or
// distances crashed the motion blur or filled the plane with NaN.
TEST(FilterRecord, OutOfRangeParametersStayQuickAndFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::size_t w = 13, h = 9;
  const auto base = ref::fixture(w, h);
  // Each shape leaves at 0 the parameter that the loop fills in. Motion appears twice: with
  // distance 5 the angle is varied, with distance 0 the distance is.
  const PlaneFilter shapes[] = {
      record_pf(FilterKind::Gaussian, 0),   record_pf(FilterKind::HighPass, 0),
      record_pf(FilterKind::Unsharp, 1, 0), record_pf(FilterKind::Motion, 0, 5),
      record_pf(FilterKind::Motion, 30, 0), record_pf(FilterKind::Median, 0),
      record_pf(FilterKind::Minimum, 0),    record_pf(FilterKind::Maximum, 0),
  };
  for (const PlaneFilter& shape : shapes)
    for (const float v : {1e30f, inf, nan, -inf, 1e9f, 1e6f}) {
      PlaneFilter f = shape;
      // The size parameter: the radius, the unsharp radius, the motion distance; the motion
      // angle when the distance is set.
      if (f.kind == FilterKind::Unsharp || (f.kind == FilterKind::Motion && f.p2 == 0))
        f.p2 = v;
      else
        f.p1 = v;
      // The fixture lies within 0..1, so a non-finite element found afterwards was made by the
      // filter.
      auto p = base;
      const auto t0 = std::chrono::steady_clock::now();
      Filter::apply(Filter{f}, p, w, h);
      // The clock stops before the elements are checked, so only the filter counts towards the
      // limit.
      const auto took = std::chrono::steady_clock::now() - t0;
      EXPECT_LT(took, std::chrono::seconds(2)) << int(f.kind) << " " << v;
      for (std::size_t i = 0; i < p.size(); ++i)
        ASSERT_TRUE(std::isfinite(p[i])) << int(f.kind) << " " << v << " at " << i;
    }
}

TEST(FilterRecord, RadiiBeyondThePlaneMatchTheWindowThatCoversIt) {
  const std::size_t w = 7, h = 5;
  const auto base = ref::fixture(w, h, 3);
  for (const auto kind : {FilterKind::Minimum, FilterKind::Maximum}) {
    // On a 7 x 5 plane the farthest two elements are 6 apart along a row and 4 along a column.
    // Radius 6 thus already covers the plane from every position, and any larger finite radius
    // must give the same result.
    const auto want = ref::min_max(base, w, h, 6, kind == FilterKind::Maximum);
    for (const float r : {7.0f, 1e9f, 1e30f}) {
      auto p = base;
      Filter::apply(Filter{record_pf(kind, r)}, p, w, h);
      EXPECT_EQ(p, want) << int(kind) << " " << r;
    }
  }
  // Non-finite sizes change nothing, as a radius or distance of 0 does.
  for (const PlaneFilter& f :
       {record_pf(FilterKind::Median, std::numeric_limits<float>::infinity()),
        record_pf(FilterKind::Maximum, std::numeric_limits<float>::infinity()),
        record_pf(FilterKind::Motion, 10, std::numeric_limits<float>::infinity())}) {
    auto p = base;
    Filter::apply(Filter{f}, p, w, h);
    EXPECT_EQ(p, base) << int(f.kind);
  }
  // A non-finite angle blurs along the rows, as angle 0 does.
  auto along = base, nan_angle = base;
  Filter::apply(Filter{record_pf(FilterKind::Motion, 0, 5)}, along, w, h);
  // Compared exactly below, since a NaN angle has to run the very same computation as angle 0.
  Filter::apply(Filter{record_pf(FilterKind::Motion, std::numeric_limits<float>::quiet_NaN(), 5)},
                nan_angle, w, h);
  EXPECT_EQ(nan_angle, along);
}

TEST(FilterRecord, DefaultsOfEveryKind) {
  EXPECT_FLOAT_EQ(filters::default_filter(FilterKind::Gaussian, 0).p1, 4.0f);
  EXPECT_FLOAT_EQ(filters::default_filter(FilterKind::Motion, 0).p2, 20.0f);
  const auto n = filters::default_filter(FilterKind::Noise, 0);
  // The mode is 1 although 0 was passed as the second argument; for Defringe the 2 passed below
  // does end up in mode.
  EXPECT_EQ(n.mode, 1);
  EXPECT_EQ(n.mono, 1);
  const auto d = filters::default_filter(FilterKind::Defringe, 2);
  EXPECT_EQ(d.mode, 2);
  EXPECT_FLOAT_EQ(d.fringe.purple.hue, 305.0f);
  EXPECT_FLOAT_EQ(d.fringe.green.range, 60.0f);
  // The first 7 characters are the length of the prefix, which every kind's text key must carry.
  for (auto k : filters::ALL_KINDS) EXPECT_EQ(filters::text_key(k).substr(0, 7), "filter.");
  EXPECT_EQ(filters::default_apply_image(3).params.blend, 2);
}

// The fringe removal filter edits the develop record's fringe settings themselves, so the dialog
// shares the develop panel's rows without converting between two records.
TEST(FilterRecord, FringeRemovalCarriesTheDevelopFringeRecord) {
  // Checked while compiling: giving the filter a fringe type of its own stops the build here.
  static_assert(std::is_same_v<decltype(PlaneFilter::fringe), develop::Defringe>);
  develop::Defringe half_on;  // the develop defaults with both fringes at 50
  // Only the two amounts differ from a default develop record; the comparison below covers the
  // whole record, so a changed hue or range in either default shows as well.
  half_on.purple.amount = half_on.green.amount = 50.0f;
  EXPECT_EQ(filters::default_filter(FilterKind::Defringe, 1).fringe, half_on);
}

}  // namespace
