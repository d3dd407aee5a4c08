#include "canvas/areas.hpp"

#include <gtest/gtest.h>

#include "document/build.hpp"
#include "tools/fixture.hpp"

namespace area_strokes_test {

using P = std::array<float, 2>;

// The tools' small document, with a 30 px brush.
app::App with_document() {
  app::App a = tools_test::app_with_document();
  a.settings.brush.size = 30;
  return a;
}

// A frame at zoom 2 with the image's top-left at (10, 20); points are image pixels.
input::Event frame(bool pressed, bool down, bool released, bool start, bool dragging, bool stop,
                   P press, P at, bool alt = false) {
  canvas::Response r;
  r.hovered = true;
  r.active = down || dragging || released;
  r.let_go = released;
  r.pressed = pressed;
  r.drag_start = start;
  r.drag_stop = stop;
  input::Pointer p;
  p.position = {10 + 2 * at[0], 20 + 2 * at[1]};
  p.press = {10 + 2 * press[0], 20 + 2 * press[1]};
  p.down = p.any_down = down;
  p.released = released;
  p.dragging = dragging;
  p.alt = alt;
  const canvas::Rect area{0, 0, 400, 300};
  return input::make_event(r, p, area, area, {10, 20}, 2.0f, false);
}

TEST(AreaStrokes, DragsAndClicksBecomeStrokesOfTheOpenSession) {
  app::App a = with_document();
  const auto none = [](ui::Cursor) {};
  // Nothing is open: the canvas's other input goes on.
  EXPECT_FALSE(canvas::area_stroke_input(
      a, frame(false, false, true, false, false, false, {1, 1}, {1, 1}), none));
  a.active->fill = app::FillSession{};
  a.active->refine = app::RefineSession{};
  auto& refine = a.active->refine->areas;
  // A drag from outside the image: its points stay where they were.
  EXPECT_TRUE(canvas::area_stroke_input(
      a, frame(false, true, false, true, true, false, {-5, 2}, {-4, 3}, true), none));
  EXPECT_TRUE(canvas::area_stroke_input(
      a, frame(false, true, false, false, true, false, {-5, 2}, {6, 7}, true), none));
  canvas::area_stroke_input(a, frame(false, false, true, false, false, true, {-5, 2}, {6, 7}),
                            none);
  ASSERT_EQ(refine.strokes.size(), 1u);
  EXPECT_EQ(refine.strokes[0].points, (std::vector<P>{{-5, 2}, {-4, 3}, {6, 7}}));
  EXPECT_EQ(refine.strokes[0].radius, 15.0f);
  EXPECT_TRUE(refine.strokes[0].alt);
  EXPECT_EQ(refine.counter, 1u);
  EXPECT_FALSE(refine.current);
  // A click is a one-point stroke in one frame; the refine dialog goes before the fill session.
  canvas::area_stroke_input(a, frame(false, false, true, false, false, false, {9, 9}, {9, 9}),
                            none);
  ASSERT_EQ(refine.strokes.size(), 2u);
  EXPECT_EQ(refine.strokes[1].points, (std::vector<P>{{9, 9}}));
  EXPECT_FALSE(refine.strokes[1].alt);
  EXPECT_EQ(refine.counter, 2u);
  EXPECT_TRUE(a.active->fill->areas.strokes.empty());
  a.active->refine.reset();
  canvas::area_stroke_input(a, frame(false, false, true, false, false, false, {3, 3}, {3, 3}),
                            none);
  EXPECT_EQ(a.active->fill->areas.counter, 1u);
  // The zoom tool and the hand leave the canvas to themselves.
  a.tool = app::Tool::Zoom;
  EXPECT_FALSE(canvas::area_stroke_input(
      a, frame(false, false, true, false, false, false, {3, 3}, {3, 3}), none));
  EXPECT_EQ(a.active->fill->areas.counter, 1u);

  // Undo in refine edge takes back its last stroke, and with none left still computes the
  // preview again.
  a.tool = app::Tool::Brush;
  a.active->fill.reset();
  a.active->refine = app::RefineSession{};
  canvas::area_stroke_input(a, frame(false, false, true, false, false, false, {3, 3}, {3, 3}),
                            none);
  auto& strokes = a.active->refine->areas;
  ASSERT_EQ(strokes.strokes.size(), 1u);
  app::Ui ui;
  for (const std::uint64_t counter : {2u, 3u}) {
    a.run_command(ui, command::Command::Undo);
    EXPECT_TRUE(strokes.strokes.empty());
    EXPECT_EQ(strokes.counter, counter);
  }
}

}  // namespace area_strokes_test
