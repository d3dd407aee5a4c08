// The point rules of the curves panel on a plot of side 280 at the origin, and the picked point.
#include "panels/curvesui.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using curvesui::Plot;
using curvesui::Point;

const Plot P{0, 0, 280};

// Screen position of a curve point.
float sx(float x) {
  return x * 280;
}
float sy(float y) {
  return 280 - y * 280;
}

curves::Curve three() {
  return curves::sanitize_points(std::vector<Point>{{0, 0}, {0.5f, 0.5f}, {1, 1}});
}

TEST(CurvePoints, ClickNearAPointAddsNothingFartherAddsOnTheCurve) {
  const curves::Curve c = three();
  std::vector<Point> pts(c.points().begin(), c.points().end());
  EXPECT_FALSE(curvesui::click_add(pts, c, P, sx(0.5f) + 5, sy(0.5f)));
  EXPECT_EQ(pts.size(), 3u);
  EXPECT_TRUE(curvesui::click_add(pts, c, P, sx(0.5f) + 11, sy(0.9f)));
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_NEAR(pts[3][0], 151.0f / 280.0f, 1e-6f);
  EXPECT_NEAR(pts[3][1], curves::eval(c, 151.0f / 280.0f), 1e-6f);  // on the curve, not the pointer
}

TEST(CurvePoints, NoNewPointWithin003InXNorBeyond16) {
  const curves::Curve c = three();
  std::vector<Point> pts(c.points().begin(), c.points().end());
  // Far from the point on screen, but within 0.03 in x.
  EXPECT_FALSE(curvesui::click_add(pts, c, P, sx(0.52f), sy(0.0f)));
  std::vector<Point> many;
  for (int i = 0; i < 16; ++i) many.push_back({static_cast<float>(i) / 15.0f, 0.5f});
  EXPECT_FALSE(curvesui::may_add(many, 0.51f));
  // Its points still drag.
  const curves::Curve full = curves::sanitize_points(many);
  auto d = curvesui::drag_start(many, full, P, sx(many[3][0]), sy(0.5f));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, 3u);
}

TEST(CurvePoints, DragStartAddsASortedPointAndDragsIt) {
  const curves::Curve c = three();
  std::vector<Point> pts(c.points().begin(), c.points().end());
  const auto d = curvesui::drag_start(pts, c, P, sx(0.25f), sy(0.9f));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, 1u);
  EXPECT_NEAR(pts[1][0], 0.25f, 1e-6f);
}

TEST(CurvePoints, DraggingOutRemovesOnlyFromThreePoints) {
  const curves::Curve c = three();
  std::vector<Point> pts(c.points().begin(), c.points().end());
  EXPECT_TRUE(curvesui::drag_to(pts, 1, P, sx(0.5f), 280 + 25));
  EXPECT_EQ(pts.size(), 2u);
  // Two points: clamped to y = 0 instead.
  EXPECT_FALSE(curvesui::drag_to(pts, 1, P, sx(0.9f), 280 + 25));
  EXPECT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[1][1], 0.0f);
  // 23 points outside is not yet out.
  std::vector<Point> p3(c.points().begin(), c.points().end());
  EXPECT_FALSE(curvesui::drag_to(p3, 1, P, sx(0.5f), 280 + 23));
}

TEST(CurvePoints, NeighboursKeepTheirGap) {
  std::vector<Point> pts{{0.0f, 0.0f}, {0.5f, 0.5f}, {0.6f, 0.6f}, {1, 1}};
  // A middle point dragged onto its right neighbour stops min((0.6 - 0) / 3, 0.03) short.
  curvesui::drag_to(pts, 1, P, sx(0.7f), sy(0.5f));
  EXPECT_NEAR(pts[1][0], 0.57f, 1e-6f);
  // The first of several points, neighbour at 0.9, goes up to 0.87.
  std::vector<Point> two{{0.1f, 0.1f}, {0.9f, 0.9f}};
  curvesui::drag_to(two, 0, P, sx(1.0f), sy(0.2f));
  EXPECT_NEAR(two[0][0], 0.87f, 1e-6f);
  // End points are not pinned: the last moves inward freely.
  curvesui::drag_to(two, 1, P, sx(0.95f), sy(0.5f));
  EXPECT_NEAR(two[1][0], 0.95f, 1e-6f);
}

TEST(CurvePoints, IdentityToleratesTinyOffsets) {
  EXPECT_TRUE(curvesui::is_identity(curves::Curve{}));
  EXPECT_TRUE(curvesui::is_identity(
      curves::sanitize_points(std::vector<Point>{{0, 0}, {0.4f, 0.40005f}, {1, 1}})));
  EXPECT_FALSE(
      curvesui::is_identity(curves::sanitize_points(std::vector<Point>{{0.01f, 0.01f}, {1, 1}})));
}

TEST(CurveClean, SanitizeRules) {
  // A near duplicate leaves one point: the identity.
  EXPECT_EQ(curves::sanitize_points(std::vector<Point>{{0.5f, 0.5f}, {0.5f, 0.6f}}),
            curves::Curve{});
  std::vector<Point> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back({static_cast<float>(i) / 19.0f, 0.3f});
  const curves::Curve c = curves::sanitize_points(twenty);
  ASSERT_EQ(c.n, 16);
  EXPECT_EQ(c.pts[14][0], twenty[14][0]);
  EXPECT_EQ(c.pts[15][0], 1.0f);
  // Unused slots count in equality.
  curves::Curve dirty;
  dirty.pts[5] = {0.2f, 0.2f};
  EXPECT_FALSE(dirty == curves::Curve{});
}

TEST(CurvePick, APointNearAnExistingXReplacesIt) {
  app::App a;
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  document::Layer adj;
  adj.id = 1;
  adj.content = adjust::Adjustments{};
  c.layers.push_back(adj);
  c.next_layer_id = 2;
  c.active = 0;
  app::OpenDocument od;
  od.doc = document::make_document(1, "d", std::move(c));
  a.add_document(std::move(od));
  curvesui::pick_point(a, 2, 0.5f, 0.7f);
  curvesui::pick_point(a, 2, 0.50005f, 0.6f);
  const auto& curve =
      std::get<adjust::Adjustments>(a.active->doc.content.layers[0].content).curves[2];
  ASSERT_EQ(curve.n, 3);
  EXPECT_EQ(curve.pts[1][1], 0.6f);
}

}  // namespace
