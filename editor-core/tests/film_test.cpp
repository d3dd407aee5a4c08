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

}  // namespace
