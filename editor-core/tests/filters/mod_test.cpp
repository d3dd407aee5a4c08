/*
 * Compares the plane filters, which work in place on a vector of floats, with the slow references
 * in ref.hpp. The usual path is to build a fixture, compute the expected plane from it, run the
 * filter over the same vector and compare; the reference has to run first because the filter
 * overwrites its input. Filters that pick existing values or whole levels are compared exactly,
 * those that sum weights within a small tolerance. Hand-written planes cover borders, NaN and
 * direction.
 */
#include "filters/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "filters/ref.hpp"

namespace {

void expect_near(const std::vector<float>& got, const std::vector<float>& want, float tol,
                 const char* what) {
  // The size check comes first because the loop indexes both vectors by got.size(). A failed
  // ASSERT leaves only this helper, so the calling test goes on with its next case.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

TEST(PlaneFilters, GaussianMatchesTheBruteForceOnBothPaths) {
  struct Case {
    std::size_t w, h;
    float sigma;
  };
  // The sigmas sit on the limits: 0.2 is the smallest that blurs, 3.0 the last on the exact
  // kernel, 3.01 just inside the three-box path. Planes one element wide or high, and sigma 40 on
  // 9 x 6, make the window read mostly repeated border elements.
  const Case cases[] = {{37, 23, 0.2f}, {37, 23, 1.0f}, {37, 23, 3.0f}, {40, 31, 3.01f},
                        {33, 29, 7.5f}, {1, 17, 2.0f},  {19, 1, 5.0f},  {9, 6, 40.0f}};
  for (const Case& c : cases) {
    auto p = ref::fixture(c.w, c.h);
    const auto want = ref::gaussian(p, c.w, c.h, c.sigma);
    filters::gaussian(p, c.w, c.h, c.sigma);
    expect_near(p, want, 2e-5f, "gaussian");
  }
}

TEST(PlaneFilters, GaussianBelowTheSmallestSigmaIsBitForBitANoOp) {
  auto p = ref::fixture(20, 10);
  const auto before = p;
  filters::gaussian(p, 20, 10, 0.19f);
  EXPECT_EQ(p, before);
  // NaN has to take the same way out as a sigma that is too small, or it would spread over the
  // plane.
  filters::gaussian(p, 20, 10, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(p, before);
  filters::gaussian(p, 20, 0, 5.0f);  // an empty side is never touched
}

TEST(PlaneFilters, BoxScheduleFollowsTheNearestPassCount) {
  // Just above 3 the count of narrow passes m = (12 s^2 - 144) / -24 falls below 1.5 and rounds
  // to one pass of width 5 and two of width 7 (variance 10, the nearer to 9.06 at 3.01).
  EXPECT_EQ(filters::box_schedule(3.01f), (std::array<std::size_t, 3>{2, 3, 3}));
  // Three boxes of width 7 have the variance 3 * (49 - 1) / 12 = 12, close to 3.5 * 3.5 = 12.25.
  EXPECT_EQ(filters::box_schedule(3.5f), (std::array<std::size_t, 3>{3, 3, 3}));
}

TEST(PlaneFilters, ConstantPlanesStayConstant) {
  // Sigmas 1 and 3 use the exact kernel and 12 the boxes. On both paths the weights must sum to 1,
  // also where the window runs over the border.
  for (float sigma : {1.0f, 3.0f, 12.0f}) {
    std::vector<float> c(50 * 40, 0.375f);
    filters::gaussian(c, 50, 40, sigma);
    for (float v : c) ASSERT_NEAR(v, 0.375f, 1e-5f) << sigma;
  }
  std::vector<float> c(50 * 40, 0.375f);
  filters::min_max(c, 50, 40, 3, true);
  // Exact, as a maximum picks a value and does no arithmetic on it.
  for (float v : c) ASSERT_EQ(v, 0.375f);
}

TEST(PlaneFilters, MinMaxMatchesTheBruteForce) {
  // Radius 40 is larger than both sides of the 29 x 17 plane, so every window covers all of it.
  for (std::size_t r : {1u, 2u, 5u, 40u})
    for (bool is_max : {false, true}) {
      auto p = ref::fixture(29, 17, unsigned(r));
      const auto want = ref::min_max(p, 29, 17, r, is_max);
      filters::min_max(p, 29, 17, r, is_max);
      EXPECT_EQ(p, want) << r << " " << is_max;
    }
}

TEST(PlaneFilters, MinMaxGrowsASquareCutByTheBorderAndLetsNaNLose) {
  std::vector<float> p(5 * 4, 0.0f);
  // The corner dot grows to 2 x 2 because the border cuts its square, the dot at (2, 2) to a full
  // 3 x 3. The NaN at (4, 3) has only zeros around it and must itself become 0.
  p[0] = 1.0f;
  p[2 * 5 + 2] = 1.0f;
  p[3 * 5 + 4] = std::numeric_limits<float>::quiet_NaN();
  filters::min_max(p, 5, 4, 1, true);
  const std::vector<float> want = {1, 1, 0, 0, 0,  //
                                   1, 1, 1, 1, 0,  //
                                   0, 1, 1, 1, 0,  //
                                   0, 1, 1, 1, 0};
  EXPECT_EQ(p, want);
  auto q = ref::fixture(6, 5);
  const auto before = q;
  filters::min_max(q, 6, 5, 0, true);
  EXPECT_EQ(q, before);
}

TEST(PlaneFilters, TransposeSwapsRowsAndColumns) {
  const std::vector<float> p = {1, 2, 3, 4, 5, 6};  // 3 x 2
  // The element at (x, y) moves to x * 2 + y: the 2 at (1, 0) lands at index 2 and the 4 at (0, 1)
  // at index 1.
  EXPECT_EQ(filters::transpose(p, 3, 2), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST(PlaneFilters, MedianMatchesTheBruteForceAndKeepsOwnValues) {
  for (std::size_t r : {1u, 2u, 5u}) {
    auto p = ref::fixture(31, 19, unsigned(r) + 7);
    const auto want = ref::median(p, 31, 19, r);
    filters::median(p, 31, 19, r);
    EXPECT_EQ(p, want) << r;
  }
  // Windows wider than the plane, where the repeated border elements outweigh the rest.
  for (std::size_t r : {4u, 9u, 40u}) {
    auto p = ref::fixture(7, 3, unsigned(r));
    const auto want = ref::median(p, 7, 3, r);
    filters::median(p, 7, 3, r);
    EXPECT_EQ(p, want) << r;
  }
  // A value off the 1024 levels survives where the median lands on its own level.
  std::vector<float> flat(5 * 5, 0.5f);
  // 0.50004 * 1023 = 511.54 and 0.5 * 1023 = 511.5 both round to level 512, so the centre already
  // has the median's level and must not be replaced by 512 / 1023.
  flat[12] = 0.50004f;
  filters::median(flat, 5, 5, 1);
  EXPECT_EQ(flat[12], 0.50004f);
}

TEST(PlaneFilters, MotionAlongRowsAveragesTheExtendedRow) {
  std::vector<float> p = {0.0f, 0.3f, 0.9f, 0.6f};
  // A distance of 3 covers the element and one neighbour on each side; past the ends the border
  // value counts again, so p[3] takes 0.6 twice.
  filters::motion_blur(p, 4, 1, 0.0f, 3.0f);
  EXPECT_NEAR(p[0], (0.0f + 0.0f + 0.3f) / 3, 1e-6f);
  EXPECT_NEAR(p[1], (0.0f + 0.3f + 0.9f) / 3, 1e-6f);
  EXPECT_NEAR(p[3], (0.9f + 0.6f + 0.6f) / 3, 1e-6f);
  // 2.5 makes the window end inside cells: the outer two count 0.75 each and the middle one 1.
  for (float d : {1.0f, 2.5f, 7.0f}) {
    auto q = ref::fixture(23, 9);
    const auto want = ref::motion_rows(q, 23, 9, d);
    filters::motion_blur(q, 23, 9, 0.0f, d);
    expect_near(q, want, 1e-5f, "motion");
  }
}

TEST(PlaneFilters, DiagonalMotionKeepsConstantsAndMovesAlongItsLine) {
  std::vector<float> c(30 * 20, 0.25f);
  filters::motion_blur(c, 30, 20, 30.0f, 9.0f);
  for (float v : c) ASSERT_NEAR(v, 0.25f, 1e-5f);
  // A single dot spreads along the 45-degree line through it (up to the right: y falls as x
  // grows) and not across it.
  std::vector<float> dot(41 * 41, 0.0f);
  dot[20 * 41 + 20] = 1.0f;
  filters::motion_blur(dot, 41, 41, 45.0f, 8.0f);
  // (23, 17) and (17, 23) lie on the line, about 4.2 pixels from the dot and so near the end of
  // the half length 4. The two points checked after them are their mirror images across the line.
  EXPECT_GT(dot[17 * 41 + 23], 0.05f);
  EXPECT_GT(dot[23 * 41 + 17], 0.05f);
  EXPECT_LT(dot[23 * 41 + 23], 0.01f);
  EXPECT_LT(dot[17 * 41 + 17], 0.01f);
}

}  // namespace
