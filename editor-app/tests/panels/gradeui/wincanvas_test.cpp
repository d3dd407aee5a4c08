// Windows on the canvas, driven on a headless toolkit context: drawing a polygon with clicks,
// double clicks and keys, dragging handles (one history step per drag), the handle hit test,
// and windows from the selection.
#include <gtest/gtest.h>

#include <imgui.h>
#include <cmath>
#include <numbers>

#include <cmath>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "headless_ui.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/gradeui/windows.hpp"
#include "panels/handlers.hpp"

namespace {

using command::Command;
using gradmask::MaskWindow;

// At this zoom and origin the 200 x 150 document covers x 40 to 440 and y 30 to 330 on screen,
// inside the 800 x 600 display, so each document position used by the rig's gestures can be
// reached.
constexpr float ZOOM = 2.0f;
const ImVec2 ORIGIN{40, 30};

// Holds one program with a two-layer document and plays mouse and key input into it. The headless
// context is declared first, so it exists before the app and outlives it. Gestures are built from
// frame(), while keys go straight to the shortcuts without a frame.
struct WincanvasRig {
  testenv::HeadlessUi h{800, 600};
  app::App app;
  app::Ui ui;
  // Whether the frame before was part of a drag. On the release frame the toolkit no longer
  // reports dragging, so only this remembered value tells the end of a drag from a click.
  bool was_dragging = false;

  WincanvasRig() {
    handlers::register_all(app.handlers);  // as the main window does
    document::DocumentContent c;
    c.width = 200;
    c.height = 150;
    document::Layer px;
    px.id = 1;
    px.name = "photo";
    px.content = document::Pixels{raster::new_rgba16(200, 150, {20000, 40000, 60000, 65535})};
    c.layers.push_back(std::move(px));
    document::Layer g;
    g.id = 2;
    g.name = "Look";
    g.content = adjust::Adjustments{};
    c.layers.push_back(std::move(g));
    c.next_layer_id = 3;
    c.active = 1;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    // The hook returns false without calling the function it is given, so no job passed to it runs
    // during a test.
    app.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  }

  // One frame: the canvas is a button over the whole display, read as the program reads it.
  void frame(ImVec2 mouse, bool down) {
    // The mouse state has to be set before NewFrame, which derives presses, releases, double
    // clicks and drag distance from the change since the last frame.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##canvas", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // The item queries below refer to the last item submitted, so no other item may come between
    // this button and them.
    ImGui::InvisibleButton("canvas", ImGui::GetContentRegionAvail());
    const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    const bool dragging = active && ImGui::IsMouseDragging(0);
    gradeui::CanvasEvents ev;
    ev.hovered = hovered;
    ev.pressed = ImGui::IsItemActivated() && ImGui::IsMouseDown(0);
    // A click counts on release, and not when the frame before was dragging. This line must
    // therefore run before was_dragging takes its new value further down.
    ev.clicked = hovered && ImGui::IsMouseReleased(0) && !was_dragging;
    // True in the frame of the second press, not at its release. The first click of the pair has
    // already been delivered as an ordinary click by then.
    ev.double_clicked = hovered && ImGui::IsMouseDoubleClicked(0);
    ev.down = ImGui::IsMouseDown(0);
    ev.any_down = ImGui::IsAnyMouseDown();
    ev.hand = app.tool == app::Tool::Hand;
    ev.pointer = {io.MousePos.x, io.MousePos.y};
    ev.press = {io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
    ev.origin = {ORIGIN.x, ORIGIN.y};
    ev.zoom = ZOOM;
    was_dragging = dragging;
    // Input is handled before drawing, so the windows are drawn in the state this frame's input
    // left them in. The last argument of the drawing call is the pointer taken back to document
    // pixels, the inverse of screen().
    gradeui::canvas_input(app, ev);
    gradeui::draw_windows(
        app, ImGui::GetWindowDrawList(), ev.origin, ZOOM,
        std::array{(ev.pointer[0] - ORIGIN.x) / ZOOM, (ev.pointer[1] - ORIGIN.y) / ZOOM});
    ImGui::End();
    ImGui::Render();
    // Cleared only with the button up, and after the input was handled: the flag keeps its value
    // through all frames of a held drag and the release frame still sees it. Clearing it each
    // frame would lose the mark that a gesture has already taken its history step.
    if (!down) app.gesture_step_taken = false;
  }
  // Document to screen: (10, 10) becomes (40 + 20, 30 + 20) = (60, 50).
  static ImVec2 screen(float x, float y) {
    return ImVec2(ORIGIN.x + x * ZOOM, ORIGIN.y + y * ZOOM);
  }
  // The first frame moves the pointer with the button up. The toolkit finds the hovered window
  // from those of earlier frames, so a press in the very first frame would not reach the canvas.
  void click(ImVec2 at) {
    frame(at, false);
    frame(at, true);
    frame(at, false);
  }
  // One full click, then a second press at the same place, which is the one reported as double.
  // Canvas code thus sees a click first and the double click after it. The last frame is idle.
  void double_click(ImVec2 at) {
    click(at);
    frame(at, true);
    frame(at, false);
    frame(at, false);
  }
  // Moves in equal steps with the button held. The toolkit reports a drag only after its
  // threshold, 6 points by default: for a move of (20, 10) on screen the first of six steps covers
  // about 3.7 points and the second reaches about 7.5. The idle frame after the release lets work
  // left for a frame without a button finish.
  void drag(ImVec2 from, ImVec2 to, int steps = 6) {
    frame(from, false);
    frame(from, true);
    for (int i = 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      frame(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t), true);
    }
    frame(to, false);
    frame(to, false);
  }
  // Replaces the key list, so each call delivers exactly one press.
  void key(std::uint8_t k) {
    ui.keys = {app::KeyPress{k}};
    app.shortcuts(ui);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
  // A reference into the document, not a copy: a test that compares before and after a gesture has
  // to copy the window first.
  const std::vector<MaskWindow>& windows() const {
    return app.active->doc.content.active_layer()->windows;
  }
};

using Points = std::vector<std::array<float, 2>>;

TEST(PolygonDrawing, ClicksKeysAndDoubleClicks) {
  const Points corners = {{10, 10}, {100, 12}, {60, 90}};
  // The finish string selects a branch in the loop below, and whatever matches none of the named
  // ones runs the command again. A new ending needs its own branch.
  struct Case {
    const char* name;
    int clicks;                // corners clicked, in order
    const char* finish;        // how the drawing ends
    std::size_t want_corners;  // 0: no window
  };
  const std::vector<Case> cases = {
      {"closed on the first corner", 3, "first", 3},
      {"double click adds its point, then closes", 2, "double", 3},
      {"double click with two points discards", 1, "double", 0},
      {"Enter closes", 3, "enter", 3},
      {"Enter with two points discards", 2, "enter", 0},
      {"Escape discards", 3, "escape", 0},
      {"Delete takes the last point back", 3, "delete+enter", 0},
      {"the command again drops it", 3, "command", 0},
  };
  // Each case gets a fresh rig, so the window and history counts at the end belong to that drawing
  // alone.
  for (const Case& c : cases) {
    WincanvasRig r;
    r.app.run_command(r.ui, Command::WindowPolygon);
    ASSERT_TRUE(gradeui::state(r.app).polygon_window.has_value()) << c.name;
    EXPECT_EQ(r.app.toasts.back().text, r.app.tr("window.polygon.hint"));
    for (int i = 0; i < c.clicks; ++i) r.click(WincanvasRig::screen(corners[i][0], corners[i][1]));
    ASSERT_EQ(gradeui::state(r.app).polygon_window->size(), static_cast<std::size_t>(c.clicks))
        << c.name;
    const std::string how = c.finish;
    // At zoom 2 those 8 points are 4 document pixels, so the click lands at (14, 10). If it were
    // taken as a corner, the comparison of the points below would fail.
    if (how == "first") {
      // 8 points from the first corner on screen: closes without a fourth corner.
      r.click(ImVec2(WincanvasRig::screen(10, 10).x + 8, WincanvasRig::screen(10, 10).y));
    } else if (how == "double") {
      // The next corner not yet clicked. After two clicks its first click adds the third corner
      // and its second press closes the triangle; after one click there are only two corners and
      // the drawing is dropped.
      r.double_click(WincanvasRig::screen(corners[c.clicks][0], corners[c.clicks][1]));
    } else if (how == "enter") {
      r.key(command::key::Enter);
    } else if (how == "escape") {
      r.key(command::key::Escape);
    } else if (how == "delete+enter") {
      // Three corners become two, so the Enter that follows finds too few to close and discards
      // the drawing.
      r.key(command::key::Delete);
      EXPECT_EQ(gradeui::state(r.app).polygon_window->size(), 2u) << c.name;
      r.key(command::key::Enter);
    } else {
      r.app.run_command(r.ui, Command::WindowPolygon);
    }
    EXPECT_FALSE(gradeui::state(r.app).polygon_window.has_value()) << c.name;
    // A discarded drawing leaves neither a window nor a history step, so the single corners are
    // not recorded either.
    if (c.want_corners == 0) {
      EXPECT_TRUE(r.windows().empty()) << c.name;
      EXPECT_TRUE(r.labels().empty()) << c.name;
      continue;
    }
    ASSERT_EQ(r.windows().size(), 1u) << c.name;
    const MaskWindow& w = r.windows()[0];
    EXPECT_EQ(w.kind, gradmask::POLYGON);
    // Exact comparison works because whole coordinates survive the trip to the screen and back: 10
    // goes to 60 and (60 - 40) / 2 is 10 again.
    EXPECT_EQ(w.points, Points(corners.begin(), corners.begin() + 3)) << c.name;
    EXPECT_FLOAT_EQ(w.softness, 0.15f);
    EXPECT_EQ(r.labels(), std::vector<std::string>{"Add window"}) << c.name;
  }
}

TEST(PolygonDrawing, HandToolPansInstead) {
  WincanvasRig r;
  r.app.run_command(r.ui, Command::WindowPolygon);
  r.app.tool = app::Tool::Hand;
  r.click(WincanvasRig::screen(20, 20));
  // The drawing is still open, only without a corner: the optional has a value and its list is
  // empty.
  EXPECT_TRUE(gradeui::state(r.app).polygon_window->empty());
}

TEST(WindowHandles, EachDragIsOneHistoryStepAndEndsInAFullMask) {
  WincanvasRig r;
  r.app.run_command(r.ui, Command::WindowCircle);
  r.app.run_command(r.ui, Command::WindowLinear);
  r.app.run_command(r.ui, Command::WindowRect);
  ASSERT_EQ(r.windows().size(), 3u);
  EXPECT_EQ(r.labels().size(), 3u);
  // Select the ellipse and drag its centre by (10, 5) document pixels.
  gradeui::state(r.app).window_index = 0;
  // Copied, since the drag changes the window in place and the expected position is worked out
  // from the old one.
  const MaskWindow before = r.windows()[0];
  r.drag(WincanvasRig::screen(before.geometry[0], before.geometry[1]),
         WincanvasRig::screen(before.geometry[0] + 10, before.geometry[1] + 5));
  // The full distance is expected, including the part travelled before the toolkit began to report
  // a drag.
  EXPECT_NEAR(r.windows()[0].geometry[0], before.geometry[0] + 10, 1e-3f);
  EXPECT_NEAR(r.windows()[0].geometry[1], before.geometry[1] + 5, 1e-3f);
  EXPECT_EQ(r.labels().size(), 4u);
  EXPECT_EQ(r.labels().back(), "Mask shape");
  // Both are gone once the button is up: no handle is held any more and no change of the windows
  // is left waiting.
  EXPECT_FALSE(gradeui::state(r.app).window_drag.has_value());
  EXPECT_FALSE(gradeui::state(r.app).windows_changed);
  // The full-size mask follows the moved windows.
  const auto& layer = *r.app.active->doc.content.active_layer();
  ASSERT_TRUE(layer.mask.has_value());
  // The expected mask is rendered afresh from all three windows at document size. Every seventh
  // pixel both ways is compared, 22 rows of 29, and the first difference ends the test.
  const raster::MaskRaster want = gradmask::render(r.windows(), 200, 150, 1.0f);
  for (std::uint64_t y = 0; y < 150; y += 7)
    for (std::uint64_t x = 0; x < 200; x += 7)
      ASSERT_EQ(layer.mask->get(x, y), want.get(x, y)) << x << "," << y;

  // The linear window's end: it becomes selected with the press on its middle, then its end
  // handle can be dragged; each drag one step.
  const MaskWindow lin = r.windows()[1];
  // A linear window stores its two ends as (0, 1) and (2, 3) in the geometry, and the handle that
  // moves it lies halfway between them.
  const float mx = (lin.geometry[0] + lin.geometry[2]) / 2,
              my = (lin.geometry[1] + lin.geometry[3]) / 2;
  r.click(WincanvasRig::screen(mx, my));
  EXPECT_EQ(gradeui::state(r.app).window_index, 1u);
  EXPECT_EQ(r.labels().size(), 4u) << "a click without a move changes nothing";
  // Works only after the click above: a window that is not selected offers just its centre, so its
  // end could not be grabbed.
  r.drag(WincanvasRig::screen(lin.geometry[2], lin.geometry[3]), WincanvasRig::screen(150, 140));
  EXPECT_NEAR(r.windows()[1].geometry[2], 150, 1e-3f);
  EXPECT_NEAR(r.windows()[1].geometry[3], 140, 1e-3f);
  EXPECT_EQ(r.labels().size(), 5u);
}

TEST(WindowPick, NearestHandleWithTheSelectedOnesFavoured) {
  MaskWindow a;
  a.kind = gradmask::ELLIPSE;
  a.geometry = {100, 100, 30, 20, 0, 0, 0, 0};
  MaskWindow far = a;
  // 200 away from the shared centre, so it never competes for a pointer near the first two.
  // Selecting it leaves neither of those favoured.
  far.geometry[0] = 300;
  const std::vector<MaskWindow> ws = {a, a, far};  // the first two share their centre
  struct Case {
    const char* name;
    std::size_t selected;
    std::array<float, 2> pointer;
    std::optional<gradeui::WindowPick> want;
  };
  // The centre is at x 100 and the axis end at 130. A pointer at 104 is 4 from both centres, so
  // only order or selection decides. At 142 it is 12 from the axis end and still hits, because the
  // selected window reaches further than the 10.5 refused for another one.
  const std::vector<Case> cases = {
      {"equal distances: the first stays",
       2,
       {104, 100},
       gradeui::WindowPick{0, gradmask::MOVE, 0}},
      {"equal distances: the selected one wins",
       1,
       {104, 100},
       gradeui::WindowPick{1, gradmask::MOVE, 0}},
      {"10.5 points away is nothing", 2, {110.5f, 100}, std::nullopt},
      {"the selected window's axis end at 12 points",
       0,
       {142, 100},
       gradeui::WindowPick{0, gradmask::AXIS_U, 0}},
      {"other windows offer only their centre", 2, {130, 100}, std::nullopt},
      {"an index past the end selects the last",
       7,
       {300, 100},
       gradeui::WindowPick{2, gradmask::MOVE, 0}},
  };
  // Origin 0 and zoom 1 make screen and document distances equal here. In the check after the loop
  // the centre (100, 100) maps to (10 + 200, 20 + 200) = (210, 220), again 4 from the pointer.
  for (const Case& c : cases)
    EXPECT_EQ(gradeui::pick_window(ws, c.selected, {0, 0}, 1.0f, c.pointer), c.want) << c.name;
  // Screen distances: the origin and zoom map the handles first.
  EXPECT_EQ(gradeui::pick_window(ws, 2, {10, 20}, 2.0f, {214, 220}),
            (gradeui::WindowPick{0, gradmask::MOVE, 0}));
}

// A rectangle or an ellipse selection becomes a window of its kind, a feathered one grows by
// the feather's side and softens by its width, and any other shape becomes a hard polygon. (Every
// selection came in as a polygon softened by 15 %.)
TEST(WindowFromSelection, ShapesKeepTheirKindAndFeather) {
  WincanvasRig r;
  EXPECT_FALSE(r.app.command_enabled(Command::WindowFromSelection));
  // Called directly, because the command is disabled while nothing is selected.
  gradeui::window_from_selection(r.app, r.ui);
  EXPECT_EQ(r.app.toasts.back().text, r.app.tr("window.selection.none"));
  EXPECT_TRUE(r.app.toasts.back().long_);  // a refusal
  EXPECT_TRUE(r.windows().empty());

  // The four numbers are left, top, right and bottom: the centre is (70, 60) and the half sizes
  // are 50 and 30, the values expected below for an unfeathered shape.
  const auto rect = [](bool inverted) {
    return selection::SelectionPart{
        selection::SelectionShape{selection::RectShape{20, 30, 120, 90}}, inverted};
  };
  const selection::SelectionPart ellipse{
      selection::SelectionShape{selection::EllipseShape{20, 30, 120, 90}}, false};
  struct Case {
    const char* what;
    selection::SelectionPart part;
    std::uint8_t kind;
    float rx, ry, softness;
    bool inverted;
  };
  // A feather of 10 centred on the edge adds half its width to each half size, 50 to 55 and 30 to
  // 35; one outside adds all of it, giving 60 and 40. Softness is the feather's width over the
  // smaller half size, 10 / 35 and 10 / 40.
  const Case cases[] = {
      {"rectangle", rect(false), gradmask::RECT, 50, 30, 0, false},
      {"inverted rectangle", rect(true), gradmask::RECT, 50, 30, 0, true},
      {"ellipse feathered across its edge",
       selection::SelectionPart{selection::feathered(ellipse, 10, selection::FeatherSide::Center),
                                false},
       gradmask::ELLIPSE, 55, 35, 10.0f / 35.0f, false},
      {"rectangle feathered outside",
       selection::SelectionPart{
           selection::feathered(rect(false), 10, selection::FeatherSide::Outside), false},
       gradmask::RECT, 60, 40, 10.0f / 40.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rig is shared by the cases, so the window of the case before is removed first; otherwise
    // the count of one and the look at index 0 would be wrong.
    r.app.active->doc.content.active_layer()->windows.clear();
    document::set_selection(r.app.active->doc, c.part);
    r.app.run_command(r.ui, Command::WindowFromSelection);
    ASSERT_EQ(r.windows().size(), 1u);
    const MaskWindow& w = r.windows()[0];
    EXPECT_EQ(w.kind, c.kind);
    EXPECT_FLOAT_EQ(w.geometry[0], 70);
    EXPECT_FLOAT_EQ(w.geometry[1], 60);
    EXPECT_FLOAT_EQ(w.geometry[2], c.rx);
    EXPECT_FLOAT_EQ(w.geometry[3], c.ry);
    EXPECT_FLOAT_EQ(w.softness, c.softness);
    EXPECT_EQ(w.inverted, c.inverted);
  }

  r.app.active->doc.content.active_layer()->windows.clear();
  document::set_selection(
      r.app.active->doc,
      selection::SelectionPart{
          selection::SelectionShape{selection::PolygonShape{{{20, 30}, {120, 30}, {70, 90}}}},
          false});
  r.app.run_command(r.ui, Command::WindowFromSelection);
  ASSERT_EQ(r.windows().size(), 1u);
  EXPECT_EQ(r.windows()[0].kind, gradmask::POLYGON);
  EXPECT_GE(r.windows()[0].points.size(), 3u);
  EXPECT_EQ(r.windows()[0].softness, 0.0f);

  // Of several outlines, the one of the most points stands for the selection: a small octagon
  // beside a large triangle.
  r.app.active->doc.content.active_layer()->windows.clear();
  // Eight corners on a circle of radius 20 about (160, 110). The triangle comes first in the list
  // and has the larger area, so neither order nor size would choose the octagon, only its 8 points
  // against 3.
  selection::Path octagon;
  for (int i = 0; i < 8; ++i) {
    const double t = i * std::numbers::pi / 4;
    octagon.push_back(
        {static_cast<float>(160 + 20 * std::cos(t)), static_cast<float>(110 + 20 * std::sin(t))});
  }
  document::set_selection(r.app.active->doc, selection::SelectionPart{
                                                 selection::SelectionShape{selection::PolygonsShape{
                                                     {{{10, 10}, {120, 10}, {60, 130}}, octagon}}},
                                                 false});
  r.app.run_command(r.ui, Command::WindowFromSelection);
  ASSERT_EQ(r.windows().size(), 1u);
  // The octagon's leftmost corner is at x 140 and the triangle's rightmost at 120, so a limit of
  // 139 allows for rounding and still fails on a corner of the triangle.
  for (const auto& p : r.windows()[0].points) EXPECT_GE(p[0], 139.0f);
}

}  // namespace
