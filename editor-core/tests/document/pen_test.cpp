#include <gtest/gtest.h>

#include <cmath>

#include "bezier.hpp"
#include "document/mod.hpp"

namespace pen_path_test {

using document::PenPath;
using document::PenPoint;
using P = std::array<float, 2>;

PenPoint corner(float x, float y) {
  return {{x, y}, {x, y}, {x, y}};
}

TEST(Bezier, PiecesFollowTheControlPolygonOverTheTolerance) {
  struct Case {
    P p0, p1, p2, p3;
    float tolerance;
    std::size_t pieces;
  };
  const Case cases[] = {
      {{0, 0}, {0, 0}, {30, 0}, {30, 0}, 1.0f, 1},           // straight: one piece at any tolerance
      {{0, 0}, {10, 0}, {20, 0}, {30, 0}, 1.0f, 30},         // length 30
      {{0, 0}, {10, 0}, {20, 0}, {30, 0}, 2.0f, 15},         // twice the tolerance, half the pieces
      {{0, 0}, {10, 0}, {20, 0}, {30, 0}, 0.001f, 300},      // the tolerance counts as 0.1 at least
      {{0, 0}, {1000, 0}, {2000, 0}, {3000, 0}, 1.0f, 512},  // at most 512
      {{0, 0}, {0.1f, 0}, {0.2f, 0}, {0.3f, 0}, 5.0f, 1},    // at least 1
  };
  for (const Case& c : cases) {
    std::vector<P> out{{-1, -1}};
    bezier::flatten_cubic(out, c.p0, c.p1, c.p2, c.p3, c.tolerance);
    EXPECT_EQ(out.size(), c.pieces + 1) << c.tolerance << " " << c.p3[0];
    EXPECT_EQ(out.front(), (P{-1, -1}));  // appended, never replaced
    EXPECT_EQ(out.back(), c.p3);
  }
}

TEST(PenPath, FlattenOpenAndClosedPaths) {
  EXPECT_TRUE(PenPath{}.flatten(1.0f).empty());
  PenPath one{{corner(3, 4)}, true};
  EXPECT_EQ(one.flatten(1.0f), (std::vector<P>{{3, 4}}));
  // A triangle of corners: its anchors, and closed it comes back without repeating the start.
  PenPath tri{{corner(0, 0), corner(10, 0), corner(10, 10)}, false};
  EXPECT_EQ(tri.flatten(1.0f), (std::vector<P>{{0, 0}, {10, 0}, {10, 10}}));
  tri.closed = true;
  EXPECT_EQ(tri.flatten(1.0f), (std::vector<P>{{0, 0}, {10, 0}, {10, 10}}));
  // A smooth point bends its segments into pieces; a finer tolerance cuts more of them.
  tri.points[1].out = {14, 4};
  tri.points[1].in = {6, -4};
  const auto coarse = tri.flatten(2.0f), fine = tri.flatten(0.5f);
  EXPECT_GT(fine.size(), coarse.size());
  EXPECT_EQ(fine.front(), (P{0, 0}));
  EXPECT_NE(fine.back(), (P{0, 0}));
}

TEST(PenPoint, TranslateMovesTheAnchorAndBothHandles) {
  PenPoint p{{1, 2}, {0, 1}, {3, 4}};
  p.translate(10, -1);
  EXPECT_EQ(p, (PenPoint{{11, 1}, {10, 0}, {13, 3}}));
}

}  // namespace pen_path_test
