#include "panels/canvasinput.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string_view>
#include <vector>

#include "app/liquify.hpp"
#include "app/state.hpp"
#include "canvas/input.hpp"
#include "headless_ui.hpp"
#include "panels/bwui/state.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/gradeui/windows.hpp"
#include "panels/levelsui/state.hpp"
#include "panels/rawui/state.hpp"
#include "panels/scanui.hpp"
#include "select/gradmask.hpp"
#include "tools/fixture.hpp"
#include "tools/transform.hpp"
#include "ui/widgets.hpp"

namespace {

using std::string_view;

// A guide lying on the compare bar or under a window's handle is still the one dragged, and a
// guide turned with Ctrl+Alt under a brush is not a brush-sizing gesture: the guides come first.
TEST(CanvasRoutes, GuidesFirstThenSizingCompareBarPickersMasksAndTools) {
  app::App app;
  app::Ui chrome;
  input::Router router;
  window::canvas_routes(router, app, chrome);
  EXPECT_EQ(router.names(),
            (std::vector<string_view>{"guides", "brush sizing", "compare bar", "polygon window",
                                      "grade qualifier pick", "white balance eyedropper",
                                      "fringe eyedropper", "film pick", "black-and-white photo",
                                      "levels eyedroppers", "area strokes", "masks",
                                      "grade windows", "perspective", "filter loupe", "tools"}));
}

// While the feather dialog owns the canvas, a drag on an adjustment layer's window handle
// moves no window and records no step.
TEST(CanvasRoutes, AWindowHandleGivesWayToTheFeatherDialog) {
  testenv::HeadlessUi headless;
  app::App a = tools_test::app_with_document();
  a.tool = app::Tool::Brush;
  document::add_adjustment_layer(a.active->doc, "Adjustment");
  document::Layer* l = a.active->doc.content.active_layer();
  ASSERT_TRUE(l && l->is_adjustment());
  l->windows = {gradeui::preset(gradmask::ELLIPSE, 64, 48)};
  const auto before = l->windows[0];
  a.active->feather = app::FeatherSession{};
  app::Ui chrome;
  input::Router r;
  window::canvas_routes(r, a, chrome);
  const auto handles = gradmask::window_handles(before);
  ASSERT_FALSE(handles.empty());
  const auto h = handles[0].at;
  const std::size_t steps = a.active->doc.history.entries.size();
  r.route(tools_test::event(tools_test::press_at(h[0], h[1])));
  r.route(tools_test::event(tools_test::drag(h[0], h[1], h[0] + 10, h[1] + 5, true)));
  r.route(tools_test::event(tools_test::drag_end(h[0], h[1], h[0] + 10, h[1] + 5)));
  EXPECT_TRUE(a.active->doc.content.active_layer()->windows[0] == before);
  EXPECT_EQ(a.active->doc.history.entries.size(), steps);
}

// A polygon window being drawn takes a corner where the user clicks; a press that travelled
// before its release adds none.
TEST(CanvasRoutes, APolygonWindowTakesACornerOnAClickOnly) {
  for (const bool dragged : {true, false}) {
    app::App app;
    app::Ui chrome;
    input::Router router;
    window::canvas_routes(router, app, chrome);
    gradeui::state(app).polygon_window.emplace();
    canvas::Response r;
    r.hovered = true;
    input::Pointer p;
    p.position = p.press = {40, 30};
    p.released = r.let_go = true;
    if (dragged) p.position = {80, 30};
    const input::Event e =
        input::make_event(r, p, {0, 0, 200, 100}, {0, 0, 200, 100}, {10, 10}, 1.0f, false);
    EXPECT_EQ(router.route(e), std::optional<string_view>("polygon window"));
    EXPECT_EQ(gradeui::state(app).polygon_window->size(), dragged ? 0u : 1u) << dragged;
  }
}

// Which armed picker takes a frame, with no document open (so no pick changes a picture), and
// which picks are left armed after it.
TEST(CanvasRoutes, TheFirstArmedPickerTakesTheFrame) {
  enum Armed : unsigned { FILM = 1, GRADE = 2, WB = 4, FRINGE = 8, BW = 16 };
  enum class Frame { Hover, Press, Click, DragRelease };
  struct Case {
    const char* what;
    unsigned armed;
    Frame frame;
    float zoom;
    bool hand;
    std::optional<string_view> taker;
    unsigned left;  // armed after the frame
  };
  const Case cases[] = {
      {"nothing armed", 0, Frame::Press, 1.0f, false, std::nullopt, 0},
      {"the film pick holds a press", FILM, Frame::Press, 1.0f, false, "film pick", FILM},
      {"the film pick holds a hover", FILM, Frame::Hover, 1.0f, false, "film pick", FILM},
      {"the film pick ends with a click", FILM, Frame::Click, 1.0f, false, "film pick", 0},
      {"a drag's release is no click", FILM, Frame::DragRelease, 1.0f, false, "film pick", FILM},
      {"the qualifier before the film pick, which stays", FILM | GRADE, Frame::Click, 1.0f, false,
       "grade qualifier pick", FILM | GRADE},
      {"the qualifier before the eyedroppers", GRADE | WB | FRINGE, Frame::Press, 1.0f, false,
       "grade qualifier pick", GRADE | WB | FRINGE},
      {"the white balance before the fringe", WB | FRINGE, Frame::Click, 1.0f, false,
       "white balance eyedropper", FRINGE},
      {"the fringe before the film pick", FRINGE | FILM, Frame::Press, 1.0f, false,
       "fringe eyedropper", FRINGE | FILM},
      {"an eyedropper holds a hover", WB | FRINGE, Frame::Hover, 1.0f, false,
       "white balance eyedropper", WB | FRINGE},
      {"Space pans past the pickers", WB | FILM | GRADE, Frame::Click, 1.0f, true, std::nullopt,
       WB | FILM | GRADE},
      {"a click without a point ends the white balance", WB | FILM, Frame::Click, 0.0f, false,
       "white balance eyedropper", FILM},
      {"a click without a point ends the film pick", FILM, Frame::Click, 0.0f, false, "film pick",
       0},
      {"the photo modes need a raw layer", BW, Frame::Press, 1.0f, false, std::nullopt, BW},
      {"the eyedroppers before the photo modes", BW | FRINGE, Frame::Press, 1.0f, false,
       "fringe eyedropper", BW | FRINGE},
  };
  // The cursor of each frame is asked of the toolkit.
  ImGuiContext* ctx = ImGui::CreateContext();
  for (const Case& c : cases) {
    ui::set_cursor(ui::Cursor::Default);
    app::App app;
    app::Ui chrome;
    input::Router router;
    window::canvas_routes(router, app, chrome);
    if (c.armed & FILM) scanui::state(app).pick = scanui::ScanPick{};
    gradeui::state(app).pick = (c.armed & GRADE) != 0;
    if (c.armed & WB) rawui::state(app).wb_pick = std::pair{1, 1};
    if (c.armed & FRINGE) rawui::state(app).fringe_pick = std::pair{1, 1};
    bwui::state(app).pick_mix = (c.armed & BW) != 0;
    canvas::Response r;
    r.hovered = true;
    input::Pointer p;
    p.position = p.press = {40, 30};
    if (c.frame == Frame::Press) {
      r.active = r.pressed = true;
      p.down = p.any_down = true;
    }
    if (c.frame == Frame::Click || c.frame == Frame::DragRelease) p.released = r.let_go = true;
    if (c.frame == Frame::DragRelease) p.position = {80, 30};
    const input::Event e =
        input::make_event(r, p, {0, 0, 200, 100}, {0, 0, 200, 100}, {10, 10}, c.zoom, c.hand);
    EXPECT_EQ(router.route(e), c.taker) << c.what;
    const unsigned left =
        (scanui::state(app).pick ? FILM : 0u) | (gradeui::state(app).pick ? GRADE : 0u) |
        (rawui::state(app).wb_pick ? WB : 0u) | (rawui::state(app).fringe_pick ? FRINGE : 0u) |
        (bwui::state(app).pick_mix ? BW : 0u);
    EXPECT_EQ(left, c.left) << c.what;
    // The pickers that wait for a click show the crosshair while they hold the pointer.
    EXPECT_EQ(ui::frame_cursor(), c.taker ? std::optional(ui::Cursor::Crosshair) : std::nullopt)
        << c.what;
  }
  ImGui::DestroyContext(ctx);
}

// On a document: the levels eyedroppers act only on an adjustment layer (crosshair, vertical
// resize for the curve point), the photo modes hold the pointer on a raw layer even before its
// develop has a black-and-white section, and Space pans past both.
TEST(CanvasRoutes, LevelsAndPhotoModesByLayerKind) {
  enum class Layer { Pixels, Adjustment, Raw };
  struct Case {
    const char* what;
    Layer layer;
    std::uint8_t levels;  // armed levels picker
    bool zones;           // the zones on the photo
    bool hand;
    std::optional<string_view> taker;
    std::optional<ImGuiMouseCursor> imgui_cursor;
    std::optional<ui::Cursor> own_cursor;
  };
  const Case cases[] = {
      {"black eyedropper on an adjustment layer", Layer::Adjustment, levelsui::PICK_BLACK, false,
       false, "levels eyedroppers", std::nullopt, ui::Cursor::Crosshair},
      {"curve point on an adjustment layer", Layer::Adjustment, levelsui::PICK_CURVE, false, false,
       "levels eyedroppers", ImGuiMouseCursor_ResizeNS, std::nullopt},
      {"black eyedropper on a pixel layer: the tools", Layer::Pixels, levelsui::PICK_BLACK, false,
       false, "tools", std::nullopt, std::nullopt},
      {"Space with the black eyedropper pans", Layer::Adjustment, levelsui::PICK_BLACK, false, true,
       std::nullopt, std::nullopt, std::nullopt},
      {"zones on a raw layer without black and white", Layer::Raw, levelsui::PICK_NONE, true, false,
       "black-and-white photo", ImGuiMouseCursor_ResizeNS, std::nullopt},
      {"Space with the zones pans", Layer::Raw, levelsui::PICK_NONE, true, true, std::nullopt,
       std::nullopt, std::nullopt},
  };
  ImGuiContext* ctx = ImGui::CreateContext();
  for (const Case& c : cases) {
    document::DocumentContent dc;
    dc.width = 16;
    dc.height = 12;
    document::Layer l;
    l.id = 1;
    if (c.layer == Layer::Adjustment)
      l.content = adjust::Adjustments{};
    else
      l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
    if (c.layer == Layer::Raw) l.raw = document::RawSource{};
    dc.layers.push_back(std::move(l));
    dc.next_layer_id = 2;
    app::App app;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(dc));
    app.add_document(std::move(od));
    app.tool = app::Tool::Pen;
    levelsui::state(app).armed_picker = c.levels;
    bwui::state(app).pick_zones = c.zones;
    app::Ui chrome;
    input::Router router;
    window::canvas_routes(router, app, chrome);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    ui::set_cursor(ui::Cursor::Default);
    canvas::Response r;
    r.hovered = r.active = r.pressed = true;
    input::Pointer p;
    p.position = p.press = {14, 13};
    p.down = p.any_down = true;
    const input::Event e =
        input::make_event(r, p, {0, 0, 200, 100}, {0, 0, 200, 100}, {10, 10}, 1.0f, c.hand);
    EXPECT_EQ(router.route(e), c.taker) << c.what;
    EXPECT_EQ(ImGui::GetMouseCursor(), c.imgui_cursor.value_or(ImGuiMouseCursor_Arrow)) << c.what;
    EXPECT_EQ(ui::frame_cursor(), c.own_cursor) << c.what;
  }
  ImGui::DestroyContext(ctx);
}

// A tool's press goes to its route without a word; the hand's press (the hand chosen, or Space
// held) passes to the canvas's own pan.
TEST(CanvasRoutes, APressGoesToItsToolsRoute) {
  document::DocumentContent c;
  c.width = 16;
  c.height = 12;
  c.mode = document::MODE_RGB;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  // With a document open the masks and grade windows read the toolkit's keys.
  ImGuiContext* ui = ImGui::CreateContext();
  app::App app;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app.add_document(std::move(od));
  app::Ui chrome;
  input::Router router;
  window::canvas_routes(router, app, chrome);
  canvas::Response r;
  r.hovered = r.active = r.pressed = true;
  input::Pointer p;
  p.position = p.press = {40, 30};
  p.down = p.any_down = true;
  const auto event = [&](bool hand) {
    return input::make_event(r, p, {0, 0, 200, 100}, {0, 0, 200, 100}, {10, 10}, 1.0f, hand);
  };
  app.tool = app::Tool::Hand;
  EXPECT_EQ(router.route(event(true)), std::nullopt);  // the hand pans
  EXPECT_TRUE(app.toasts.empty());
  app.tool = app::Tool::Liquify;
  EXPECT_EQ(router.route(event(true)), std::nullopt);  // Space held: the hand pans
  // Liquify is built: its press begins a session, and nothing is refused.
  EXPECT_EQ(router.route(event(false)), "tools");
  EXPECT_TRUE(app.active->liquify);
  EXPECT_TRUE(app.toasts.empty());
  app::cancel_liquify(*app.active);
  app.tool = app::Tool::Pen;  // built: the tools take its press
  EXPECT_EQ(router.route(event(false)), "tools");
  // The gradient tool takes a drag and lays a gradient where it started.
  app.tool = app::Tool::Gradient;
  r.drag_start = true;
  EXPECT_EQ(router.route(event(false)), "tools");
  ASSERT_TRUE(app.active->gradient);
  EXPECT_EQ(app.active->gradient->line.start, (std::array<float, 2>{30, 20}));
  ImGui::DestroyContext(ui);
}

// Opens a 16 x 12 document of one opaque pixel layer, a raw photo's when `raw`.
void open_flat_document(app::App& app, bool raw = false) {
  document::DocumentContent dc;
  dc.width = 16;
  dc.height = 12;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
  if (raw) l.raw = document::RawSource{};
  dc.layers.push_back(std::move(l));
  dc.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(dc));
  app.add_document(std::move(od));
}

// The bucket fills once per gesture where the press landed: on the click, or at the drag start
// (the release after a drag reads as a click and fills nothing more). A refusal is a toast.
TEST(CanvasRoutes, TheBucketFillsOncePerGesture) {
  ImGuiContext* ui = ImGui::CreateContext();
  struct Frame {
    bool press, drag_start, release;
  };
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    bool raw;
    std::size_t steps, toasts;
  };
  const Case cases[] = {
      {"a click", {{true, false, false}, {false, false, true}}, false, 1, 0},
      {"a drag", {{true, false, false}, {false, true, false}, {false, false, true}}, false, 1, 0},
      {"two clicks",
       {{true, false, false}, {false, false, true}, {true, false, false}, {false, false, true}},
       false,
       2,
       0},
      {"a raw layer refuses", {{true, false, false}, {false, false, true}}, true, 0, 1},
  };
  for (const Case& c : cases) {
    app::App app;
    open_flat_document(app, c.raw);
    app.tool = app::Tool::Bucket;
    app::Ui chrome;
    input::Router router;
    window::canvas_routes(router, app, chrome);
    for (const Frame& f : c.frames) {
      canvas::Response r;
      r.hovered = true;
      r.active = r.pressed = f.press;
      r.drag_start = f.drag_start;
      input::Pointer p;
      p.position = p.press = {14, 13};
      p.down = p.any_down = !f.release;
      p.released = r.let_go = f.release;
      const input::Event e =
          input::make_event(r, p, {0, 0, 200, 100}, {0, 0, 200, 100}, {10, 10}, 1.0f, false);
      EXPECT_EQ(router.route(e), "tools") << c.what;
    }
    EXPECT_EQ(app.active->doc.history.entries.size(), c.steps) << c.what;
    EXPECT_EQ(app.toasts.size(), c.toasts) << c.what;
  }
  ImGui::DestroyContext(ui);
}

// The Paint Bucket and the gradient tool give way, like every tool, to what owns the canvas: a
// free transform being made takes their press and drag, and nothing fills or lays a gradient
// under the filter dialog either.
TEST(CanvasRoutes, TheFillingToolsGiveWayToWhatOwnsTheCanvas) {
  ImGuiContext* ui = ImGui::CreateContext();
  enum class Owner { Transform, Filter };
  struct Case {
    const char* what;
    app::Tool tool;
    Owner owner;
  };
  const Case cases[] = {
      {"bucket under a free transform", app::Tool::Bucket, Owner::Transform},
      {"gradient under a free transform", app::Tool::Gradient, Owner::Transform},
      {"bucket under the filter dialog", app::Tool::Bucket, Owner::Filter},
      {"gradient under the filter dialog", app::Tool::Gradient, Owner::Filter},
  };
  for (const Case& c : cases) {
    app::App app;
    open_flat_document(app);
    if (c.owner == Owner::Transform) {
      ASSERT_TRUE(tools::begin_transform(app, false)) << c.what;
    } else {
      app.active->filter.emplace();
    }
    app.tool = c.tool;
    app::Ui chrome;
    input::Router router;
    window::canvas_routes(router, app, chrome);
    // A press at (4, 3), a drag from it and its release.
    struct Step {
      bool press, drag_start, release;
    };
    for (const Step f :
         {Step{true, false, false}, Step{false, true, false}, Step{false, false, true}}) {
      canvas::Response r;
      r.hovered = true;
      r.active = !f.release;
      r.pressed = f.press;
      r.drag_start = f.drag_start;
      r.drag_stop = r.let_go = f.release;
      input::Pointer p;
      p.press = {14, 13};
      p.position = f.press ? p.press : input::Vec2{30, 25};
      p.down = p.any_down = !f.release;
      p.dragging = f.drag_start;
      p.released = f.release;
      router.route(
          input::make_event(r, p, {0, 0, 200, 100}, {0, 0, 200, 100}, {10, 10}, 1.0f, false));
    }
    EXPECT_TRUE(app.active->doc.history.entries.empty()) << c.what;
    EXPECT_FALSE(app.active->gradient) << c.what;
    if (c.owner == Owner::Transform) {
      EXPECT_TRUE(app.active->transform) << c.what;
    }
  }
  ImGui::DestroyContext(ui);
}

}  // namespace
