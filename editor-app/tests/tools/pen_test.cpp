#include "tools/pen.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fixture.hpp"
#include "tools/dispatch.hpp"

namespace pen_input_test {

using app::PenAction;
using document::PenPath;
using document::PenPoint;
using P = std::array<float, 2>;
using namespace tools_test;

struct Keys {
  bool ctrl = false, alt = false, shift = false;
};

// One frame of the pointer at zoom 2 with the image's top-left at (10, 20).
input::Event frame(bool pressed, bool down, bool released, bool start, bool dragging, bool stop,
                   P press_at, P at, Keys k) {
  canvas::Response r;
  r.hovered = true;
  r.active = down || dragging || released;
  r.let_go = released;
  r.pressed = pressed;
  r.drag_start = start;
  r.drag_stop = stop;
  input::Pointer p;
  p.position = screen(at[0], at[1]);
  p.press = screen(press_at[0], press_at[1]);
  p.down = p.any_down = down;
  p.released = released;
  p.dragging = dragging;
  p.ctrl = k.ctrl;
  p.alt = k.alt;
  p.shift = k.shift;
  const canvas::Rect area{0, 0, 400, 300};
  return input::make_event(r, p, area, area, {10, 20}, 2.0f, false);
}

struct Pen {
  app::App a = app_with_document();
  app::Ui ui;
  std::optional<ui::Cursor> cursor;
  Pen() { a.tool = app::Tool::Pen; }
  bool send(const input::Event& e) {
    tools::Hooks h;
    h.cursor = [this](ui::Cursor c) { cursor = c; };
    return tools::canvas_input(a, ui, e, h);
  }
  void click(P p, Keys k = {}) {
    send(frame(true, true, false, false, false, false, p, p, k));
    send(frame(false, false, true, false, false, false, p, p, k));
  }
  // Press at `from`, drag through `to`, release there.
  void drag(P from, P to, Keys k = {}) {
    send(frame(true, true, false, false, false, false, from, from, k));
    send(frame(false, true, false, true, true, false, from, to, k));
    send(frame(false, false, true, false, false, true, from, to, k));
  }
  std::vector<PenPath>& paths() { return a.active->doc.pen_paths; }
  std::size_t steps() const { return a.active->doc.history.entries.size(); }
};

PenPoint corner(float x, float y) {
  return {{x, y}, {x, y}, {x, y}};
}

TEST(PenInput, ClicksPlaceCornersDragsPlaceSmoothPointsAndTheFirstPointCloses) {
  Pen pen;
  pen.click({5, 5});
  ASSERT_EQ(pen.paths().size(), 1u);
  EXPECT_EQ(pen.paths()[0].points, (std::vector<PenPoint>{corner(5, 5)}));
  EXPECT_EQ(pen.a.active->doc.history.entries.back().label, pen.a.tr("h.path.anchor"));
  // A drag of 1 image pixel is 2 screen points: still a corner. Past that it is smooth.
  pen.drag({20, 5}, {21, 5});
  EXPECT_EQ(pen.paths()[0].points[1], corner(20, 5));
  pen.drag({20, 20}, {24, 23});
  EXPECT_EQ(pen.paths()[0].points[2], (PenPoint{{20, 20}, {16, 17}, {24, 23}}));
  EXPECT_EQ(pen.steps(), 3u);
  EXPECT_EQ(pen.a.pen.action, PenAction::Idle);
  EXPECT_FALSE(pen.a.pen_drag);
  // Within 7 screen points (3.5 px) of the first point: the path closes, one step.
  pen.click({7, 6});
  EXPECT_TRUE(pen.paths()[0].closed);
  EXPECT_EQ(pen.paths()[0].points.size(), 3u);
  EXPECT_EQ(pen.a.active->doc.history.entries.back().label, pen.a.tr("h.path.close"));
  // The next click starts a new path.
  pen.click({40, 40});
  ASSERT_EQ(pen.paths().size(), 2u);
  EXPECT_EQ(pen.paths()[1].points, (std::vector<PenPoint>{corner(40, 40)}));
  // A first point of a one-point path does not close it: a second point lands on top.
  pen.click({40.5f, 40});
  EXPECT_FALSE(pen.paths()[1].closed);
  EXPECT_EQ(pen.paths()[1].points.size(), 2u);
  EXPECT_EQ(pen.steps(), 6u);
}

TEST(PenInput, ShiftKeepsSegmentsOnFortyFiveDegrees) {
  Pen pen;
  pen.click({10, 10});
  pen.click({20, 11}, {.shift = true});
  const P b = pen.paths()[0].points[1].anchor;
  EXPECT_NEAR(b[1], 10.0f, 1e-4f);
  EXPECT_NEAR(b[0], 10.0f + std::hypot(10.0f, 1.0f), 1e-4f);
  pen.click({b[0] + 5, b[1] + 6}, {.shift = true});
  const P c = pen.paths()[0].points[2].anchor;
  EXPECT_NEAR(c[0] - b[0], c[1] - b[1], 1e-4f);
}

TEST(PenInput, CtrlMovesPointsAndHandlesAndAnUnchangedGestureLeavesNoStep) {
  Pen pen;
  pen.paths() = {PenPath{{corner(5, 5), PenPoint{{20, 5}, {20, 0}, {20, 10}}, corner(30, 5)}}};
  // Ctrl-click on a point without moving: the step pushed at the press is taken back.
  pen.click({5, 5}, {.ctrl = true});
  EXPECT_EQ(pen.steps(), 0u);
  // Ctrl-drag of an anchor moves it with its handles.
  pen.drag({20, 5}, {22, 8}, {.ctrl = true});
  EXPECT_EQ(pen.paths()[0].points[1], (PenPoint{{22, 8}, {22, 3}, {22, 13}}));
  EXPECT_EQ(pen.steps(), 1u);
  EXPECT_EQ(pen.a.active->doc.history.entries.back().label, pen.a.tr("h.path.edit"));
  // Dragging a handle turns the opposite one with it at its own length.
  pen.drag({22, 13}, {27, 8}, {.ctrl = true});
  const PenPoint& p = pen.paths()[0].points[1];
  EXPECT_EQ(p.out, (P{27, 8}));
  EXPECT_EQ(p.in, (P{17, 8}));
  // ... and Alt moves it alone.
  const P in_before = p.in;
  pen.drag({27, 8}, {27, 20}, {.ctrl = true, .alt = true});
  EXPECT_EQ(pen.paths()[0].points[1].out, (P{27, 20}));
  EXPECT_EQ(pen.paths()[0].points[1].in, in_before);
  EXPECT_EQ(pen.steps(), 3u);
}

TEST(PenInput, HandleOutIsFoundBeforeHandleIn) {
  Pen pen;
  // Both handles lie on one spot: the outgoing one moves.
  pen.paths() = {PenPath{{PenPoint{{10, 10}, {20, 10}, {20, 10}}}}};
  pen.drag({20, 10}, {20, 14}, {.ctrl = true, .alt = true});
  EXPECT_EQ(pen.paths()[0].points[0].out, (P{20, 14}));
  EXPECT_EQ(pen.paths()[0].points[0].in, (P{20, 10}));
}

TEST(PenInput, AltConvertsBetweenCornerAndSmooth) {
  struct Case {
    const char* what;
    PenPath path;
    std::size_t point;
    P in, out;
  };
  // Every handle lies beyond the hit radius of its anchor, so the second Alt-click finds the
  // anchor rather than a handle.
  const Case cases[] = {
      {"middle", {{corner(0, 0), corner(12, 6), corner(24, 24)}}, 1, {8, 2}, {16, 10}},
      {"first of an open path", {{corner(0, 0), corner(36, 18)}}, 0, {-6, -3}, {6, 3}},
      {"last of an open path", {{corner(0, 0), corner(36, 18)}}, 1, {30, 15}, {42, 21}},
      {"first of a closed path",
       {{corner(0, 0), corner(36, 0), corner(0, 36)}, true},
       0,
       {-6, 6},
       {6, -6}},
      {"alone", {{corner(30, 30)}}, 0, {30 - 40.0f / 6, 30}, {30 + 40.0f / 6, 30}},
  };

  for (const Case& c : cases) {
    Pen pen;
    pen.paths() = {c.path};
    const P a = c.path.points[c.point].anchor;
    pen.click(a, {.alt = true});
    const PenPoint& p = pen.paths()[0].points[c.point];
    EXPECT_NEAR(p.in[0], c.in[0], 1e-4f) << c.what;
    EXPECT_NEAR(p.in[1], c.in[1], 1e-4f) << c.what;
    EXPECT_NEAR(p.out[0], c.out[0], 1e-4f) << c.what;
    EXPECT_NEAR(p.out[1], c.out[1], 1e-4f) << c.what;
    EXPECT_EQ(pen.steps(), 1u) << c.what;
    // Alt-clicked again, away from its handles, it is a corner once more.
    pen.click(a, {.alt = true});
    EXPECT_EQ(pen.paths()[0].points[c.point], corner(a[0], a[1])) << c.what;
  }
}

TEST(PenInput, CursorsAndAGestureEndedUnderAnotherTool) {
  Pen pen;
  pen.paths() = {PenPath{{corner(5, 5)}}};
  const auto hover = [&](P at, Keys k) {
    pen.send(frame(false, false, false, false, false, false, at, at, k));
    return pen.cursor;
  };
  EXPECT_EQ(hover({5, 5}, {}), ui::Cursor::Crosshair);
  EXPECT_EQ(hover({5, 5}, {.ctrl = true}), ui::Cursor::Move);
  EXPECT_EQ(hover({5, 5}, {.alt = true}), ui::Cursor::Alias);
  EXPECT_EQ(hover({15, 5}, {.alt = true}), ui::Cursor::Crosshair);
  // A drag begun with the pen and ended with another tool leaves the pen idle.
  pen.send(frame(true, true, false, false, false, false, {30, 30}, {30, 30}, {}));
  pen.send(frame(false, true, false, true, true, false, {30, 30}, {35, 30}, {}));
  EXPECT_EQ(pen.a.pen.action, PenAction::Shape);
  EXPECT_TRUE(pen.a.pen_drag);
  pen.a.tool = app::Tool::Brush;
  pen.send(frame(false, false, true, false, false, true, {30, 30}, {35, 30}, {}));
  EXPECT_EQ(pen.a.pen.action, PenAction::Idle);
  EXPECT_FALSE(pen.a.pen_drag);
}

}  // namespace pen_input_test
