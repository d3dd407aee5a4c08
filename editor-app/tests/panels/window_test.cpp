#include "panels/window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string_view>
#include <vector>

#include "app/liquify.hpp"
#include "app/state.hpp"
#include "canvas/input.hpp"
#include "panels/bwui/state.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/rawui/state.hpp"
#include "panels/scanui.hpp"

namespace {

using std::string_view;

TEST(CanvasRoutes, PickersFirstThenSizingMasksGradeWindowsGuidesAndTools) {
  app::App app;
  app::Ui chrome;
  input::Router router;
  window::canvas_routes(router, app, chrome);
  EXPECT_EQ(router.names(),
            (std::vector<string_view>{
                "compare bar", "film pick", "grade qualifier pick", "white balance eyedropper",
                "fringe eyedropper", "black-and-white photo", "levels eyedroppers", "brush sizing",
                "masks", "grade windows", "area strokes", "perspective", "guides", "filter loupe",
                "bucket", "gradient tool", "tools", "unbuilt tool"}));
}

// Which armed picker takes a frame, with no document open (so no pick changes a picture).
TEST(CanvasRoutes, TheFirstArmedPickerTakesTheFrame) {
  enum Armed : unsigned { FILM = 1, GRADE = 2, WB = 4, FRINGE = 8, BW = 16 };
  enum class Frame { Hover, Press };
  struct Case {
    const char* what;
    unsigned armed;
    Frame frame;
    float zoom;
    std::optional<string_view> taker;
  };
  const Case cases[] = {
      {"nothing armed", 0, Frame::Press, 1.0f, std::nullopt},
      {"the film pick takes a press", FILM, Frame::Press, 1.0f, "film pick"},
      {"the film pick waits for a press", FILM, Frame::Hover, 1.0f, std::nullopt},
      {"no picker maps a point without a zoom", FILM | GRADE | WB, Frame::Press, 0.0f,
       std::nullopt},
      {"the film pick before the qualifier", FILM | GRADE, Frame::Press, 1.0f, "film pick"},
      {"the qualifier holds the canvas while armed", GRADE | WB, Frame::Hover, 1.0f,
       "grade qualifier pick"},
      {"the qualifier before the eyedroppers", GRADE | WB | FRINGE, Frame::Press, 1.0f,
       "grade qualifier pick"},
      {"the white balance before the fringe", WB | FRINGE, Frame::Press, 1.0f,
       "white balance eyedropper"},
      {"the fringe eyedropper takes a press", FRINGE, Frame::Press, 1.0f, "fringe eyedropper"},
      {"an eyedropper lets a hover pass", WB | FRINGE, Frame::Hover, 1.0f, std::nullopt},
      {"the photo drag passes without a drag", BW, Frame::Press, 1.0f, std::nullopt},
      {"the eyedroppers before the photo drag", BW | FRINGE, Frame::Press, 1.0f,
       "fringe eyedropper"},
  };
  for (const Case& c : cases) {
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
    p.position = {40, 30};
    if (c.frame == Frame::Press) {
      r.active = r.pressed = true;
      p.down = p.any_down = true;
      p.press = p.position;
    }
    const input::Event e =
        input::make_event(r, p, {0, 0, 200, 100}, {0, 0, 200, 100}, {10, 10}, c.zoom, false);
    EXPECT_EQ(router.route(e), c.taker) << c.what;
    // The film pick is used up by the press it takes.
    if (c.taker == "film pick") {
      EXPECT_FALSE(scanui::state(app).pick) << c.what;
    }
  }
}

// A press with a tool that is not built yet is refused with a message; the hand's press (the hand
// chosen, or Space held) passes to the canvas's own pan.
TEST(CanvasRoutes, APressWithAnUnbuiltToolIsRefused) {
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
  EXPECT_EQ(router.route(event(false)), "gradient tool");
  ASSERT_TRUE(app.active->gradient);
  EXPECT_EQ(app.active->gradient->line.start, (std::array<float, 2>{30, 20}));
  ImGui::DestroyContext(ui);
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
    document::DocumentContent dc;
    dc.width = 16;
    dc.height = 12;
    document::Layer l;
    l.id = 1;
    l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
    if (c.raw) l.raw = document::RawSource{};
    dc.layers.push_back(std::move(l));
    dc.next_layer_id = 2;
    app::App app;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(dc));
    app.add_document(std::move(od));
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
      p.released = f.release;
      const input::Event e =
          input::make_event(r, p, {0, 0, 200, 100}, {0, 0, 200, 100}, {10, 10}, 1.0f, false);
      EXPECT_EQ(router.route(e), "bucket") << c.what;
    }
    EXPECT_EQ(app.active->doc.history.entries.size(), c.steps) << c.what;
    EXPECT_EQ(app.toasts.size(), c.toasts) << c.what;
  }
  ImGui::DestroyContext(ui);
}

}  // namespace
