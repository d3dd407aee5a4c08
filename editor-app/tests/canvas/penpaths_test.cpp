#include "canvas/penpaths.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "document/build.hpp"
#include "tools/fixture.hpp"

namespace pen_overlay_test {

using canvas::PenOverlay;
using canvas::Vec2;
using document::PenPath;
using document::PenPoint;

PenPoint corner(float x, float y) {
  return {{x, y}, {x, y}, {x, y}};
}

app::App with_paths(std::vector<PenPath> paths) {
  app::App a = tools_test::app_with_document();
  a.active->doc.pen_paths = std::move(paths);
  a.tool = app::Tool::Pen;
  return a;
}

// Screen points of the image at zoom 2 with its top-left at (10, 20).
constexpr Vec2 ORIGIN{10, 20};
Vec2 at(float x, float y) {
  return {10 + 2 * x, 20 + 2 * y};
}

TEST(PenOverlay, OnlyWithThePen) {
  app::App a = with_paths({PenPath{{corner(1, 1), corner(5, 1)}}});
  EXPECT_FALSE(canvas::pen_overlay(a, ORIGIN, 2, std::nullopt).points.empty());
  a.tool = app::Tool::Brush;
  EXPECT_TRUE(canvas::pen_overlay(a, ORIGIN, 2, std::nullopt).points.empty());
  a.tool = app::Tool::Pen;
  a.active->transform = app::TransformSession{};
  EXPECT_TRUE(canvas::pen_overlay(a, ORIGIN, 2, std::nullopt).points.empty());
}

TEST(PenOverlay, OnePointShowsAWhiteSquareAndAPendingLine) {
  app::App a = with_paths({PenPath{{corner(5, 5)}}});
  const PenOverlay o = canvas::pen_overlay(a, ORIGIN, 2, Vec2{20, 10});
  // No stroke of the path; the faint straight pending line to the pointer.
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].points, (std::vector<Vec2>{at(5, 5), at(20, 10)}));
  EXPECT_EQ(o.lines[0].colour, (canvas::Rgba8{255, 255, 255, 140}));
  ASSERT_EQ(o.points.size(), 1u);
  EXPECT_TRUE(o.points[0].square.current_last);
  EXPECT_TRUE(o.points[0].knobs.empty());
  // Not while a point is being placed.
  a.pen.action = app::PenAction::Shape;
  EXPECT_TRUE(canvas::pen_overlay(a, ORIGIN, 2, Vec2{20, 10}).lines.empty());
}

TEST(PenOverlay, StrokesHandlesLastPointAndTheClosingRing) {
  app::App a =
      with_paths({PenPath{{corner(5, 5), PenPoint{{20, 5}, {15, 0}, {25, 10}}, corner(20, 20)}}});
  // 7 screen points from the first anchor is 3.5 image pixels.
  const PenOverlay o = canvas::pen_overlay(a, ORIGIN, 2, Vec2{5, 8.5f});
  ASSERT_EQ(o.lines.size(), 3u);  // halo, line, pending
  EXPECT_EQ(o.lines[0].width, 3.0f);
  EXPECT_EQ(o.lines[0].colour, (canvas::Rgba8{0, 0, 0, 110}));
  EXPECT_EQ(o.lines[1].width, 1.2f);
  EXPECT_EQ(o.lines[0].points.front(), at(5, 5));
  EXPECT_EQ(o.lines[0].points.back(), at(20, 20));
  ASSERT_EQ(o.points.size(), 3u);
  EXPECT_TRUE(o.points[0].ring);
  EXPECT_EQ(o.points[1].knobs.size(), 2u);
  EXPECT_EQ(o.points[1].knobs[0].at, at(15, 0));  // handle in first
  EXPECT_FALSE(o.points[1].square.current_last);
  EXPECT_TRUE(o.points[2].square.current_last);
  EXPECT_FALSE(canvas::pen_overlay(a, ORIGIN, 2, Vec2{5, 8.51f}).points[0].ring);
  // Closed: no pending line, no ring, every square dark, the stroke back at its start.
  a.active->doc.pen_paths[0].closed = true;
  const PenOverlay c = canvas::pen_overlay(a, ORIGIN, 2, Vec2{5, 8.5f});
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[1].points.back(), at(5, 5));
  for (const auto& m : c.points) {
    EXPECT_FALSE(m.ring);
    EXPECT_FALSE(m.square.current_last);
  }
}

TEST(PenOverlay, CurvesGetFinerWithTheZoomUpToTheLimit) {
  app::App a = with_paths({PenPath{{PenPoint{{0, 0}, {0, 0}, {60, 0}}, corner(60, 60)}}});
  const auto pieces = [&](float zoom) {
    return canvas::pen_overlay(a, ORIGIN, zoom, std::nullopt).lines[0].points.size() - 1;
  };
  // The control polygon is 60 + 60 = 120 pixels: one piece per 2 screen points, at most 512.
  EXPECT_EQ(pieces(1), 60u);
  EXPECT_EQ(pieces(4), 240u);
  EXPECT_EQ(pieces(100), 512u);
  // A smooth last point bends the pending segment along its outgoing handle.
  a.active->doc.pen_paths[0].points[1].out = {70, 60};
  const PenOverlay o = canvas::pen_overlay(a, ORIGIN, 1, Vec2{80, 0});
  EXPECT_GT(o.lines.back().points.size(), 2u);
  EXPECT_EQ(o.lines.back().points.front(), (Vec2{70, 80}));
}

}  // namespace pen_overlay_test
