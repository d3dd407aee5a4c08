#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <limits>
#include <numbers>

#include <imgui_internal.h>

#include "dialogs/gradedit.hpp"
#include "headless_ui.hpp"
#include "tools/dispatch.hpp"
#include "tools/gradtool.hpp"

namespace {

using gradtool::Hit;
using gradtool::Point;

app::App gradient_doc(std::uint64_t w, std::uint64_t h) {
  document::Layer l;
  l.id = 1;
  l.name = "pixels";
  l.content =
      document::Pixels{raster::Rgba16Raster::make(w, h, {30000, 20000, 10000, 65535}).value()};
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  a.tool = app::Tool::Gradient;
  gradedit::wire(a);  // as the main window does
  return a;
}

std::size_t history_steps(const app::App& a) {
  return a.active->doc.history.entries.size();
}

// Pointer frames at zoom 1 with the image at the screen's origin.
struct Pointer {
  explicit Pointer(app::App& a) : app(a) {}
  app::App& app;
  app::Ui ui;
  bool shift = false;
  gradtool::Input frame(Point at) const {
    gradtool::Input in;
    in.hovered = true;
    in.any_down = true;
    in.pointer = at;
    in.shift = shift;
    return in;
  }
  void drag(Point from, Point to) {
    gradtool::Input in = frame(to);
    in.drag_start = true;
    in.press = from;
    gradtool::canvas_input(app, ui, in);
    in = frame(to);
    in.drag_stopped = true;
    in.any_down = false;
    gradtool::canvas_input(app, ui, in);
  }
  void double_click(Point at) {
    gradtool::Input in = frame(at);
    in.double_clicked = true;
    gradtool::canvas_input(app, ui, in);
  }
};

const gradient::GradientLine& line(const app::App& a) {
  return a.active->gradient->line;
}

TEST(GradientTool, HandlesStopsAndLineAreHitInThatOrder) {
  const gradtool::View v{{10, 20}, 2.0f};
  gradient::GradientLine l{{0, 0}, {100, 0}, 0.5f, 1, false};
  // On screen: start (10, 20), end (210, 20), side (10, 120).
  const auto handles = gradtool::line_on_screen(l, v);
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_EQ(handles[2].screen, (Point{10, 120}));
  std::vector<settings::ColorStop> stops{
      {0.0f, 0, 0, 0, 0.5f}, {0.97f, 1, 1, 1, 0.5f}, {0.5f, 1, 0, 0, 0.5f}, {0.5f, 0, 1, 0, 0.5f}};
  struct Case {
    Point pointer;
    bool reverse;
    Hit want;
  };
  const Case cases[] = {
      {{218, 20}, false, {Hit::Kind::End, 0}},   // 8 from the end, 2 from stop 1: the handle
      {{110, 24}, false, {Hit::Kind::Stop, 2}},  // two stops at one place: the first
      {{160, 20}, true, {Hit::Kind::Stop, 4}},   // reversed, 0.25 stands three quarters along
      {{160, 24}, false, {Hit::Kind::Line, 0}}, {{160, 26}, false, {}},
      {{12, 128}, false, {Hit::Kind::Side, 0}},
  };
  stops.push_back({0.25f, 0, 0, 1, 0.5f});
  for (const auto& c : cases) {
    l.reverse = c.reverse;
    EXPECT_EQ(gradtool::pick_handle(v, stops, &l, c.pointer), c.want)
        << c.pointer[0] << "," << c.pointer[1];
  }
  EXPECT_EQ(gradtool::pick_handle(v, stops, nullptr, {10, 20}), Hit{});
  // No side handle on Linear, Angle and Reflected.
  for (std::uint8_t shape : {0, 2, 3}) {
    l.shape = shape;
    EXPECT_EQ(gradtool::line_on_screen(l, v).size(), 2u);
  }
  const gradient::GradientLine dot{{5, 5}, {5, 5}, 1, 0, false};
  // The handles of a zero-length line lie on its one point and cover what the line would.
  EXPECT_EQ(gradtool::pick_handle({}, {}, &dot, {5, 14.5f}), Hit{});
  EXPECT_EQ(gradtool::pick_handle({}, {}, &dot, {5, 13.5f}), (Hit{Hit::Kind::Start, 0}));
}

// Stored stops may hold any number, NaN included: the overlay draws every stop at a real point
// (a NaN one ended the program inside the toolkit) and the record keeps its value.
TEST(GradientTool, StopsOfAnyStoredValueAreDrawnOnTheLine) {
  testenv::HeadlessUi imgui;
  app::App a = gradient_doc(200, 100);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  a.settings.gradient.source = settings::gradtool::Source::Custom;
  a.settings.gradient.colors = {{nan, nan, 0, 0, 0.5f},
                                {1, 1, 1, 1, 0.5f},
                                {std::numeric_limits<float>::infinity(), 0, 1, 0, 0.5f}};
  Pointer p(a);
  p.drag({20, 50}, {180, 50});
  ASSERT_TRUE(a.active->gradient);
  for (const bool reverse : {false, true}) {
    a.active->gradient->line.reverse = reverse;
    ImGui::NewFrame();
    gradtool::draw(a, ImGui::GetForegroundDrawList(), gradtool::View{});
    ImGui::Render();
    const ImDrawData* d = ImGui::GetDrawData();
    ASSERT_NE(d, nullptr);
    // The guide's dashes are drawn on the screen only: it runs far beyond it.
    EXPECT_LT(d->TotalVtxCount, 20000);
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer)
        ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
  }
  EXPECT_TRUE(std::isnan(a.settings.gradient.colors[0].position));
}

TEST(GradientTool, SnapsToFortyFiveDegreesKeepingTheLength) {
  struct Case {
    float degrees, want;
  };
  for (const Case c : {Case{50, 45}, Case{-100, -90}, Case{170, 180}, Case{10, 0}}) {
    const float a = c.degrees * std::numbers::pi_v<float> / 180.0f;
    const Point s = tools::snap45({0.0f, 0.0f}, {30 * std::cos(a), 30 * std::sin(a)});
    EXPECT_NEAR(std::hypot(s[0], s[1]), 30.0f, 1e-4f);
    const float w = c.want * std::numbers::pi_v<float> / 180.0f;
    EXPECT_NEAR(s[0], 30 * std::cos(w), 1e-3f) << c.degrees;
    EXPECT_NEAR(s[1], 30 * std::sin(w), 1e-3f) << c.degrees;
  }
}

TEST(GradientTool, TheToolsGradientAndItsRefusals) {
  settings::gradtool::Prefs p;
  p.interp = 7;
  const auto g = gradtool::gradient_for(p, {1, 0, 0}, {0, 0, 1});
  EXPECT_EQ(g.interp, 2);
  EXPECT_EQ(g.colors[0].r, 1.0f);
  EXPECT_EQ(g.colors[1].b, 1.0f);
  // Storing a gradient keeps the source: the custom stops are used only once it is Custom.
  gradtool::set_gradient(p, gradient::Gradient::defaults());
  EXPECT_EQ(p.source, settings::gradtool::Source::Swatches);
  EXPECT_EQ(gradtool::gradient_for(p, {1, 0, 0}, {0, 0, 1}).colors[0].r, 1.0f);

  struct Case {
    document::LayerContent content;
    bool raw, mask, editing_mask;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {document::Pixels{}, false, false, false, std::nullopt},
      {document::Pixels{}, true, false, false, "raw.locked"},
      {document::Pixels{}, true, true, true, std::nullopt},  // a raw layer's mask may take it
      {document::Group{}, false, false, false, "gradient.pixels.only"},
      {document::Group{}, false, false, true, "opt.group.nomask"},
      {adjust::Adjustments{}, false, false, true, "opt.adjustment.nomask"},
      {adjust::Adjustments{}, false, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    document::Document d;
    document::Layer l;
    l.content = c.content;
    if (c.raw) l.raw = document::RawSource{};
    if (c.mask) l.mask = raster::MaskRaster{};
    d.content.layers.push_back(std::move(l));
    d.editing_mask = c.editing_mask;
    EXPECT_EQ(gradtool::refusal(d), c.want);
  }
}

TEST(GradientTool, DragsLayMoveAndCommitGradients) {
  testenv::HeadlessUi imgui;
  app::App a = gradient_doc(600, 400);
  Pointer ptr(a);
  ptr.drag({100, 100}, {300, 100});
  ASSERT_TRUE(a.active->gradient);
  EXPECT_EQ(line(a).start, (Point{100, 100}));
  EXPECT_EQ(line(a).end, (Point{300, 100}));
  EXPECT_EQ(history_steps(a), 0u);
  // A press next to the end handle moves the end by the drag's offset, not to the pointer.
  ptr.drag({302, 101}, {352, 121});
  EXPECT_EQ(line(a).end, (Point{350, 120}));
  EXPECT_EQ(line(a).start, (Point{100, 100}));
  // The body moves both ends.
  ptr.drag({200, 110}, {210, 110});
  EXPECT_EQ(line(a).start, (Point{110, 100}));
  // A drag from empty canvas applies the live gradient as one step and lays the next one; with
  // Shift, 50 degrees becomes 45 at the pointer's distance.
  ptr.shift = true;
  const float r = 100.0f, a50 = 50.0f * std::numbers::pi_v<float> / 180.0f;
  ptr.drag({100, 300}, {100 + r * std::cos(a50), 300 - r * std::sin(a50)});
  EXPECT_EQ(history_steps(a), 1u);
  EXPECT_EQ(a.active->doc.history.entries.back().label, "Gradient");
  EXPECT_NEAR(line(a).end[0], 100 + r * std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(line(a).end[1], 300 - r * std::sqrt(0.5f), 1e-3f);
  ptr.shift = false;
  // The side handle of a radial gradient: onto the line 0.05, far away at most 20.
  a.active->gradient->line = {{100, 100}, {200, 100}, 1.0f, 1, false};
  ptr.drag({100, 200}, {150, 100});
  EXPECT_EQ(line(a).ratio, 0.05f);
  ptr.drag({100, 105}, {150, 100000});
  EXPECT_EQ(line(a).ratio, 20.0f);
}

TEST(GradientTool, DoubleClickAddsAStopAndStopDragsSortOnRelease) {
  testenv::HeadlessUi imgui;
  app::App a = gradient_doc(600, 400);
  a.foreground = {1, 0, 0};
  a.background = {0, 0, 1};
  Pointer ptr(a);
  ptr.drag({100, 100}, {500, 100});
  a.active->gradient->line.reverse = true;
  const auto before = gradtool::gradient_for(a.settings.gradient, a.foreground, a.background);
  ptr.double_click({200, 104});  // t = 0.25 along the line, 0.75 of the reversed gradient
  const auto& prefs = a.settings.gradient;
  EXPECT_EQ(prefs.source, settings::gradtool::Source::Custom);
  ASSERT_EQ(prefs.colors.size(), 3u);
  EXPECT_EQ(prefs.colors[1].position, 0.75f);
  const auto want = before.sample(0.75f);
  EXPECT_EQ(prefs.colors[1].r, want[0]);
  EXPECT_EQ(prefs.colors[1].b, want[2]);
  EXPECT_EQ(gradtool::edit_state(a).selected,
            (gradtool::StopRef{gradtool::StopRef::Kind::Color, 1}));
  // Drag the middle stop past the stop at 1 (drawn at the start, reversed): its index holds until
  // release, then the list is ordered and the moved stop stays selected.
  a.active->gradient->line.reverse = false;
  gradtool::Input in = ptr.frame({480, 100});
  in.drag_start = true;
  in.press = {400, 100};  // stop 1 at 0.75
  gradtool::canvas_input(a, ptr.ui, in);
  EXPECT_EQ(prefs.colors[1].position, 0.95f);
  in = ptr.frame({110, 100});
  gradtool::canvas_input(a, ptr.ui, in);
  EXPECT_EQ(prefs.colors[1].position, 0.025f);
  in.drag_stopped = true;
  in.any_down = false;
  gradtool::canvas_input(a, ptr.ui, in);
  EXPECT_EQ(prefs.colors[0].position, 0.0f);
  EXPECT_EQ(prefs.colors[1].position, 0.025f);
  EXPECT_EQ(gradtool::edit_state(a).selected,
            (gradtool::StopRef{gradtool::StopRef::Kind::Color, 1}));
}

TEST(GradientCommit, EnterAppliesOneStepEscapeAndShortLinesNone) {
  testenv::HeadlessUi imgui;
  struct Case {
    std::uint8_t key;
    Point end;
    std::size_t steps;
    bool painted;
  };
  const Case cases[] = {
      {command::key::Enter, {300, 0}, 1, true},
      {command::key::Escape, {300, 0}, 0, false},
      {command::key::Enter, {0.7f, 0.7f}, 0, false},  // under one pixel: put back, no step
  };
  for (const auto& c : cases) {
    app::App a = gradient_doc(300, 200);
    a.foreground = {1, 1, 1};
    a.background = {0, 0, 0};
    a.settings.gradient.dither = false;
    Pointer ptr(a);
    ptr.drag({0, 0}, c.end);
    app::Ui ui;
    a.logic(ui);  // the preview frame
    // The reduced copy's render runs on a thread of its own: frames go on until it answered.
    for (int i = 0; i < 5000 && a.active->gradient && a.active->gradient->rx; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      a.logic(ui);
    }
    const auto& reduced = *a.active->doc.reduced.layers[0].pixels();
    EXPECT_EQ(reduced.get(0, 0)[0] > 60000, c.end[0] > 1)
        << "the preview shows in the reduced copy";
    ui.keys.push_back({c.key, false, false, false});
    a.logic(ui);
    EXPECT_FALSE(a.active->gradient);
    EXPECT_EQ(history_steps(a), c.steps);
    const auto& px = *a.active->doc.content.layers[0].pixels();
    EXPECT_EQ(px.get(0, 0)[0] > 60000, c.painted);
    EXPECT_EQ(a.active->doc.reduced.layers[0].pixels()->get(0, 0)[0] > 60000, c.painted);
    if (c.painted) {
      EXPECT_EQ(a.active->doc.history.entries.back().label, "Gradient");
      EXPECT_LT(px.get(299, 5)[0], 2000);
      document::undo(a.active->doc);
      EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(0, 0)[0], 30000);
    }
  }
}

TEST(GradientCommit, ACommandOrAnotherTargetAppliesTheGradientFirst) {
  testenv::HeadlessUi imgui;
  app::App a = gradient_doc(300, 200);
  Pointer ptr(a);
  ptr.drag({0, 0}, {100, 0});
  app::Ui ui;
  // The rulers and the brush keys leave it live; another tool applies it.
  a.run_command(ui, command::Command::Rulers);
  a.run_command(ui, command::Command::BrushBigger);
  EXPECT_TRUE(a.active->gradient);
  a.run_command(ui, command::Command::ToolMove);
  EXPECT_FALSE(a.active->gradient);
  EXPECT_EQ(history_steps(a), 1u);
  // Switching to the mask ends a gradient laid on the pixels.
  a.tool = app::Tool::Gradient;
  ptr.drag({0, 0}, {100, 0});
  ASSERT_TRUE(a.active->gradient);
  a.active->doc.editing_mask = true;
  a.logic(ui);
  EXPECT_FALSE(a.active->gradient);
  EXPECT_EQ(history_steps(a), 2u);
}

}  // namespace

namespace {

TEST(GradientEditor, PickStopTakesTheColourLineFirstAndTheLowerIndexOnATie) {
  const gradedit::BarGeometry bar{0.0f, 100.0f, 50.0f, 10.0f};
  const gradient::Gradient g{{{0.2f, 0, 0, 0, 0.5f}, {0.25f, 0, 0, 0, 0.5f}, {0.8f, 0, 0, 0, 0.5f}},
                             {{0.2f, 1, 0.5f}, {1.0f, 1, 0.5f}},
                             0};
  using K = gradtool::StopRef::Kind;
  struct Case {
    float x, y;
    std::optional<gradtool::StopRef> want;
  };
  const Case cases[] = {
      {21, 52, gradtool::StopRef{K::Color, 0}},    {22.5f, 50, gradtool::StopRef{K::Color, 0}},
      {28, 50, gradtool::StopRef{K::Color, 1}},    {32.5f, 50, std::nullopt},
      {21, 58.9f, gradtool::StopRef{K::Color, 0}}, {21, 59, std::nullopt},
      {21, 12, gradtool::StopRef{K::Opacity, 0}},  {99, 3, gradtool::StopRef{K::Opacity, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gradedit::pick_stop(c.x, c.y, g, bar), c.want) << c.x << "," << c.y;
}

TEST(GradientEditor, DrawsEveryRowForEachSelection) {
  testenv::HeadlessUi imgui;
  app::App a = gradient_doc(64, 64);
  a.settings.gradient.presets.push_back({"saved", {}, {}});  // empty lists still preview
  a.settings.gradient.interp = 5;
  using K = gradtool::StopRef::Kind;
  for (const auto sel :
       {std::optional<gradtool::StopRef>{}, std::optional{gradtool::StopRef{K::Color, 1}},
        std::optional{gradtool::StopRef{K::Opacity, 0}}}) {
    a.settings.gradient.source = settings::gradtool::Source::Custom;
    gradtool::edit_state(a).selected = sel;
    ImGui::NewFrame();
    ImGui::SetNextWindowSize({600, 400});
    ImGui::Begin("editor");
    gradedit::editor(a);
    gradedit::apply_bar(a);
    ImGui::End();
    ImGui::Render();
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  }
  EXPECT_EQ(a.settings.gradient.presets.size(), 1u);
}

// A midpoint handle stands where the paint has the midpoint: a stored NaN, which paints at 0.5,
// had no place on the bar and could not be dragged.
TEST(GradientEditor, MidpointHandlesStandWhereThePaintHasThem) {
  const gradedit::BarGeometry bar{0.0f, 100.0f, 50.0f, 10.0f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const gradient::Gradient g{{{0.0f, 0, 0, 0, nan}, {0.5f, 0, 0, 0, 2.0f}, {1.0f, 0, 0, 0, 0.5f}},
                             {{0.0f, 1, 0.5f}, {1.0f, 1, 0.5f}},
                             0};
  const auto handles =
      gradedit::mid_handles(g, gradtool::StopRef{gradtool::StopRef::Kind::Color, 1}, bar);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0].segment, 0u);
  EXPECT_FLOAT_EQ(handles[0].x, 25.0f);
  EXPECT_EQ(handles[1].segment, 1u);
  EXPECT_FLOAT_EQ(handles[1].x, 97.5f);
}

// A stop dropped onto another's place sorts after it (the sort is stable), and the selection is
// the first stop there, not the one dragged.
TEST(GradientEditor, AStopDroppedOntoAnotherSelectsTheFirstThere) {
  testenv::HeadlessUi imgui;
  app::App a = gradient_doc(64, 64);
  auto& g = a.settings.gradient;
  g.source = settings::gradtool::Source::Custom;
  // White dragged from the right end onto black's place, the button just released.
  g.colors = {{0.0f, 0, 0, 0, 0.5f}, {0.0f, 1, 1, 1, 0.5f}};
  using K = gradtool::StopRef::Kind;
  auto& st = gradtool::edit_state(a);
  st.dragging = gradtool::StopRef{K::Color, 1};
  st.selected = st.dragging;
  ImGui::NewFrame();
  ImGui::SetNextWindowSize({600, 400});
  ImGui::Begin("editor");
  gradedit::editor(a);
  ImGui::End();
  ImGui::Render();
  EXPECT_FALSE(st.dragging);
  EXPECT_EQ(g.colors[1].r, 1.0f) << "the stable sort keeps the dropped stop after";
  EXPECT_EQ(st.selected, (gradtool::StopRef{K::Color, 0}));
}

// A stop's location typed past its neighbour puts the list in position order again, keeping the
// stop selected, as a drag on the strip does: the midpoints belong to neighbouring stops.
TEST(GradientEditor, ATypedLocationPastANeighbourReordersTheStops) {
  testenv::HeadlessUi imgui;
  ImGuiIO& io = ImGui::GetIO();
  constexpr int ENTER = 301;
  io.KeyMap[ImGuiKey_Enter] = ENTER;
  app::App a = gradient_doc(64, 64);
  auto& g = a.settings.gradient;
  g.source = settings::gradtool::Source::Custom;
  g.colors = {
      {0.0f, 0, 0, 0, 0.5f}, {0.25f, 1, 0, 0, 0.5f}, {0.5f, 0, 1, 0, 0.9f}, {1.0f, 1, 1, 1, 0.5f}};
  using K = gradtool::StopRef::Kind;
  gradtool::edit_state(a).selected = gradtool::StopRef{K::Color, 2};
  const auto frame = [&](bool activate) {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize({600, 400});
    ImGui::Begin("editor");
    // As the keyboard's "input" key does: the field opens for typing this frame.
    if (activate) GImGui->NavActivateInputId = ImGui::GetID("##stop-at");
    gradedit::editor(a);
    ImGui::End();
    ImGui::Render();
  };
  frame(false);
  frame(true);
  frame(false);
  ASSERT_TRUE(io.WantTextInput) << "the location field takes typing";
  for (const char c : std::string_view("10")) io.AddInputCharacter(static_cast<unsigned>(c));
  frame(false);
  io.KeysDown[ENTER] = true;
  frame(false);
  io.KeysDown[ENTER] = false;
  frame(false);
  ASSERT_EQ(g.colors.size(), 4u);
  const float want[] = {0.0f, 0.1f, 0.25f, 1.0f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(g.colors[i].position, want[i], 1e-6f) << i;
  EXPECT_EQ(g.colors[1].g, 1.0f);
  EXPECT_EQ(g.colors[1].midpoint, 0.9f);
  EXPECT_EQ(gradtool::edit_state(a).selected, (gradtool::StopRef{K::Color, 1}));
}

}  // namespace

namespace {

TEST(GradientCommit, ApplyTakesTheFullSizeResultOfTheSameParameters) {
  testenv::HeadlessUi imgui;
  for (const bool change_after : {false, true}) {
    app::App a = gradient_doc(300, 200);
    std::vector<std::function<void()>> bodies;
    // The first full-size run waits for the test; later ones, and the reduced copy's previews,
    // run at once.
    a.hooks.spawn = [&bodies](std::string name, std::function<void()> body) {
      if (name == "gradient-preview") {
        body();
        return true;
      }
      EXPECT_EQ(name, "full-preview");
      if (bodies.empty())
        bodies.push_back(std::move(body));
      else
        body();
      return true;
    };
    Pointer ptr(a);
    ptr.drag({0, 0}, {300, 0});
    app::Ui ui;
    a.logic(ui);
    ASSERT_EQ(bodies.size(), 1u);
    bodies[0]();
    a.logic(ui);  // collects it: the layer shows it, no step yet
    EXPECT_EQ(history_steps(a), 0u);
    const auto installed = a.active->doc.content.layers[0].pixels()->tile_id(0);
    EXPECT_NE(installed, a.active->gradient->snapshot->image.layers[0].pixels()->tile_id(0));
    if (change_after) a.settings.gradient.opacity = 0.5f;
    ui.keys.push_back({command::key::Enter, false, false, false});
    a.logic(ui);
    EXPECT_EQ(history_steps(a), 1u);
    // Unchanged parameters: the result already installed is the step's; changed ones render anew.
    EXPECT_EQ(a.active->doc.content.layers[0].pixels()->tile_id(0) == installed, !change_after);
  }
}

}  // namespace
