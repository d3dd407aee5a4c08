/*
 * Checks how a list of geometry steps changes an image's size and how points travel through it in
 * both directions. geometry_sizes gives the size before the first step and after each one, and
 * point_to_source_in needs that list to undo the steps. Most mappings are checked by a round trip,
 * the rest against points worked out by hand.
 */
#include "raw/geometry.hpp"

#include <gtest/gtest.h>

namespace {

using develop::GeomOp;
using P = std::array<float, 2>;

// Computes the sizes from the same ops and source size that the forward call used; sizes from
// another list would not fit the steps being undone.
std::optional<std::array<double, 2>> back(const std::vector<GeomOp>& ops, std::uint64_t w,
                                          std::uint64_t h, std::array<double, 2> p) {
  const auto sizes = raw::geometry_sizes(ops, w, h);
  return raw::point_to_source_in(ops, sizes, p);
}

TEST(GeometrySizes, Table) {
  const std::vector<GeomOp> ops = {develop::Rotate{true}, develop::Crop{5, 5, 0, 0},
                                   develop::CropTo{{5, 5}, 10.5f, 3.4f, 0.1f}, develop::Scale{0, 0},
                                   develop::Shift{3, -2}};
  const auto s = raw::geometry_sizes(ops, 40, 30);
  // One entry more than there are steps, as the source size comes first. The turn swaps 40 x 30,
  // the empty crop is raised to 1 x 1, 10.5 x 3.4 rounds to 11 x 3, the zero scale is raised to 1
  // x 1, and the shift keeps the size.
  const std::vector<raw::Size> want = {{40, 30}, {30, 40}, {1, 1}, {11, 3}, {1, 1}, {1, 1}};
  EXPECT_EQ(s, want);
}

TEST(PointMapping, TurnsFlipsCropsAndBack) {
  struct Case {
    std::vector<GeomOp> ops;
    bool identity;  // the list maps every point to itself
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{develop::Rotate{true}, develop::Rotate{true}, develop::Rotate{true}, develop::Rotate{true}},
       true},
      {{develop::Rotate{true}, develop::Rotate{false}}, true},
      {{develop::Flip{true}, develop::Flip{false}, develop::Crop{3, 4, 20, 10},
        develop::Shift{7, -1}},
       false},
      {{develop::CropTo{{20, 15}, 10, 8, 0.3f}, develop::Rotate{false}}, false},
  };
  for (const Case& c : cases) {
    const auto f = raw::point_from_source(c.ops, 40, 30, P{12.5f, 7.25f});
    ASSERT_TRUE(f);
    if (c.identity) {
      EXPECT_EQ(*f, (P{12.5f, 7.25f}));
    }
    const auto b = back(c.ops, 40, 30, {(*f)[0], (*f)[1]});
    ASSERT_TRUE(b);
    // The forward result is float while the way back runs in double, hence a tolerance instead of
    // equality.
    EXPECT_NEAR((*b)[0], 12.5, 1e-4);
    EXPECT_NEAR((*b)[1], 7.25, 1e-4);
  }
  // A clockwise turn of a 40 x 30 image: (x, y) -> (H - y, x).
  EXPECT_EQ(raw::point_from_source(std::vector<GeomOp>{develop::Rotate{true}}, 40, 30, P{1, 2}),
            (P{28, 1}));
}

TEST(PointMapping, StraightCropSnapsToPixels) {
  const std::vector<GeomOp> ops = {develop::CropTo{{10.3f, 10.3f}, 4.4f, 4.4f, 0.0f}};
  // w' = 4, centre round(10.3 - 2) + 2 = 10: the crop starts at pixel 8.
  EXPECT_EQ(raw::point_from_source(ops, 40, 30, P{8, 8}), (P{0, 0}));
  const std::vector<GeomOp> tilted = {develop::CropTo{{10.3f, 10.3f}, 4.4f, 4.4f, 1e-3f}};
  EXPECT_NE(raw::point_from_source(tilted, 40, 30, P{8, 8}), (P{0, 0}));
}

TEST(PointMapping, WarpsBehindTheHorizonOrSingularGiveNothing) {
  // The second row is twice the first, so the determinant is 0 and there is no inverse. At (1, 1)
  // the third row still gives w = 1, so it is not the horizon that stops the way back.
  const std::vector<GeomOp> singular = {develop::Warp{{1, 2, 3, 2, 4, 6, 0, 0, 1}}};
  EXPECT_FALSE(raw::point_from_source(singular, 40, 30, P{1, 1}));
  EXPECT_FALSE(back(singular, 40, 30, {1, 1}));
  const std::vector<GeomOp> horizon = {develop::Warp{{1, 0, 0, 0, 1, 0, -0.1, 0, 1}}};
  EXPECT_FALSE(back(horizon, 40, 30, {10, 1}));  // w = 0
  // Here w = -0.1 * 5 + 1 = 0.5, still in front of the horizon.
  EXPECT_TRUE(back(horizon, 40, 30, {5, 1}));
  const std::vector<GeomOp> identity = {develop::Warp{{1, 0, 0, 0, 1, 0, 0, 0, 1}}};
  EXPECT_EQ(raw::point_from_source(identity, 40, 30, P{3, 4}), (P{3, 4}));
}

TEST(PointMapping, ScaleToZeroCountsAsOne) {
  const std::vector<GeomOp> ops = {develop::Scale{0, 0}};
  // Forward, the zero factor sends the point to 0, not to 0.5. Backward, the size counts as 1 x 1,
  // so 0.5 * 40 = 20 and 0.5 * 30 = 15; the two directions are not inverses here.
  EXPECT_EQ(raw::point_from_source(ops, 40, 30, P{20, 15}), (P{0, 0}));
  const auto b = back(ops, 40, 30, {0.5, 0.5});
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (std::array<double, 2>{20, 15}));
}

}  // namespace
