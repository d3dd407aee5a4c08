#include "tools/dispatch.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <expected>
#include <optional>
#include <vector>

#include "document/build.hpp"
#include "fixture.hpp"
#include "headless_ui.hpp"

namespace {

using app::Tool;
using namespace tools_test;

// Hooks that record what the entry asked of the canvas.
struct Recorder {
  std::vector<std::pair<float, canvas::Vec2>> zooms;
  std::vector<std::array<float, 2>> samples;
  std::optional<ui::Cursor> cursor;
  tools::Hooks hooks() {
    tools::Hooks h;
    h.zoom_about = [this](float z, canvas::Vec2 p) { zooms.emplace_back(z, p); };
    // A document whose pixel (x, y) has the colour (x, y, 0) / 100 inside 64 x 48.
    h.sample = [this](const app::App&, float x, float y) -> std::optional<std::array<float, 3>> {
      samples.push_back({x, y});
      if (x < 0 || y < 0 || x >= 64 || y >= 48) return std::nullopt;
      return std::array{std::floor(x) / 100, std::floor(y) / 100, 0.0f};
    };
    h.cursor = [this](ui::Cursor c) { cursor = c; };
    return h;
  }
};

TEST(ToolDispatch, ZoomToolDoublesOrHalvesAboutTheClick) {
  struct Case {
    bool alt;
    float factor;
    ui::Cursor cursor;
  };
  for (const Case c :
       {Case{false, 2.0f, ui::Cursor::ZoomIn}, Case{true, 0.5f, ui::Cursor::ZoomOut}}) {
    app::App a = app_with_document();
    a.tool = Tool::Zoom;
    a.zoom = 2.0f;
    app::Ui ui;
    Recorder r;
    const tools::Hooks h = r.hooks();
    EXPECT_TRUE(tools::canvas_input(a, ui, event(press_at(5, 6, c.alt)), h));
    EXPECT_TRUE(r.zooms.empty());
    EXPECT_TRUE(tools::canvas_input(a, ui, event(release_at(5, 6, c.alt)), h));
    ASSERT_EQ(r.zooms.size(), 1u);
    EXPECT_EQ(r.zooms[0].first, 2.0f * c.factor);
    EXPECT_EQ(r.zooms[0].second, screen(5, 6));
    EXPECT_EQ(r.cursor, c.cursor);
    // The release that ends a drag is no click.
    tools::canvas_input(a, ui, event(drag_end(5, 6, 30, 30)), h);
    EXPECT_EQ(r.zooms.size(), 1u);
  }
}

TEST(ToolDispatch, EyedropperPicksOnTheClickAndEveryDraggedFrame) {
  app::App a = app_with_document();
  a.tool = Tool::Eyedropper;
  app::Ui ui;
  Recorder r;
  const tools::Hooks h = r.hooks();
  tools::canvas_input(a, ui, event(press_at(10, 20)), h);
  EXPECT_TRUE(r.samples.empty());
  EXPECT_TRUE(tools::canvas_input(a, ui, event(release_at(10, 20)), h));
  EXPECT_EQ(a.foreground, (std::array{0.1f, 0.2f, 0.0f}));
  EXPECT_EQ(r.cursor, ui::Cursor::Crosshair);
  // Dragged across the image the colour follows every frame; outside it nothing changes.
  tools::canvas_input(a, ui, event(drag(10, 20, 30, 40, true)), h);
  EXPECT_EQ(a.foreground, (std::array{0.3f, 0.4f, 0.0f}));
  tools::canvas_input(a, ui, event(drag(10, 20, 50, 10)), h);
  EXPECT_EQ(a.foreground, (std::array{0.5f, 0.1f, 0.0f}));
  tools::canvas_input(a, ui, event(drag(10, 20, 80, 10)), h);
  EXPECT_EQ(a.foreground, (std::array{0.5f, 0.1f, 0.0f}));
  EXPECT_EQ(r.samples.size(), 4u);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
}

// At a zoom between whole numbers a pixel's first screen column can start right of its image
// edge: the view shows the pixel its centre falls in, and that is the colour taken.
TEST(ToolDispatch, EyedropperTakesThePixelShownUnderThePointer) {
  app::App a = app_with_document();
  a.tool = Tool::Eyedropper;
  app::Ui ui;
  Recorder r;
  const tools::Hooks h = r.hooks();
  constexpr float ZOOM = 2.68f;
  canvas::Response hit;
  hit.hovered = hit.active = hit.let_go = true;
  input::Pointer p;
  p.released = true;
  // Pixel 2 starts at 5.36 on screen: screen column 5 (centre 5.5) shows it, as does row 8
  // (centre 8.5, pixel 3 from 8.04).
  p.position = p.press = {5, 8};
  const canvas::Rect area{0, 0, 400, 300};
  tools::canvas_input(a, ui, input::make_event(hit, p, area, area, {0, 0}, ZOOM, false), h);
  EXPECT_EQ(a.foreground, (std::array{0.02f, 0.03f, 0.0f}));
  EXPECT_EQ(std::floor(5.5f / ZOOM), 2.0f);
  EXPECT_EQ(std::floor(8.5f / ZOOM), 3.0f);
}

// Space held (or the hand chosen) leaves the frame to the canvas's pan; with the feather dialog
// open the tools see nothing; a frame without a position is skipped.
TEST(ToolDispatch, HandFeatherDialogAndMissingPositions) {
  app::App a = app_with_document();
  a.tool = Tool::Eyedropper;
  app::Ui ui;
  Recorder r;
  const tools::Hooks h = r.hooks();
  Frame f = release_at(10, 20);
  f.hand = true;
  EXPECT_FALSE(tools::canvas_input(a, ui, event(f), h));
  a.tool = Tool::Hand;
  EXPECT_FALSE(tools::canvas_input(a, ui, event(release_at(10, 20)), h));
  a.tool = Tool::Eyedropper;
  a.active->feather = app::FeatherSession{};
  EXPECT_TRUE(tools::canvas_input(a, ui, event(release_at(10, 20)), h));
  a.active->feather.reset();
  f = release_at(10, 20);
  f.pointer.x = std::numeric_limits<float>::quiet_NaN();
  tools::canvas_input(a, ui, event(f), h);
  EXPECT_TRUE(r.samples.empty());
  EXPECT_EQ(a.foreground, (std::array{0.0f, 0.0f, 0.0f}));
}

// The pixel under image point (x, y) of the active layer.
raster::Rgba16 pixel(const app::App& a, std::uint64_t x, std::uint64_t y) {
  return a.active->doc.content.layers[0].pixels()->get(x, y);
}

TEST(ToolDispatch, BrushClickPaintsOneDabWithOneStep) {
  app::App a = app_with_document();
  a.tool = Tool::Brush;
  a.settings.brush = {6, 1.0f, 1.0f};
  a.foreground = {1, 0, 0};
  app::Ui ui;
  Recorder r;
  const tools::Hooks h = r.hooks();
  EXPECT_TRUE(tools::canvas_input(a, ui, event(press_at(20, 20)), h));
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  tools::canvas_input(a, ui, event(release_at(20, 20)), h);
  const auto& entries = a.active->doc.history.entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, a.tr("h.brush"));
  EXPECT_EQ(pixel(a, 20, 20), (raster::Rgba16{65535, 0, 0, 65535}));
  EXPECT_EQ(pixel(a, 30, 20), (raster::Rgba16{32768, 32768, 32768, 65535}));
  EXPECT_FALSE(tools::state(a).stroke.active);
  EXPECT_FALSE(a.stroke_in_progress);
  EXPECT_EQ(r.cursor, ui::Cursor::Crosshair);
}

// A stroke owns its layer until the release: Ctrl+T under a held stroke opened free transform
// from the layer as it was, and the dabs painted after it were lost on Escape or Enter. The view,
// the brush keys and the tools stay at hand.
TEST(ToolDispatch, AHeldStrokeLeavesOnlyTheViewBrushKeysAndToolsAvailable) {
  using C = command::Command;
  app::App a = app_with_document();
  a.tool = Tool::Brush;
  a.settings.brush = {4, 1.0f, 1.0f};
  app::Ui ui;
  Recorder r;
  const tools::Hooks h = r.hooks();
  tools::canvas_input(a, ui, event(press_at(5, 10)), h);
  tools::canvas_input(a, ui, event(drag(5, 10, 15, 10, true)), h);
  ASSERT_TRUE(a.stroke_in_progress);
  for (const C c : {C::FreeTransform, C::Invert, C::DuplicateLayer, C::Save, C::SelectAll,
                    C::FilterGaussian, C::Paste})
    EXPECT_FALSE(a.command_enabled(c)) << command::value(c);
  for (const C c : {C::ZoomIn, C::Zoom100, C::BrushBigger, C::SwapColors, C::ToolEraser})
    EXPECT_TRUE(a.command_enabled(c)) << command::value(c);
  a.run_command(ui, C::FreeTransform);
  EXPECT_FALSE(a.active->transform);
  tools::canvas_input(a, ui, event(drag_end(5, 10, 30, 10)), h);
  EXPECT_FALSE(a.stroke_in_progress);
  EXPECT_TRUE(a.command_enabled(C::FreeTransform));
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
}

// The full-screen view takes the frames from the canvas: a button let go there is never seen by
// the tools. Entering it ends the gesture under way and commits what it left pending: a move
// left pending kept Undo off, and the next drag dropped it.
TEST(ToolDispatch, EnteringTheFullScreenViewEndsTheGestureUnderWay) {
  using C = command::Command;
  for (const Tool tool : {Tool::Move, Tool::Pen, Tool::Brush}) {
    SCOPED_TRACE(static_cast<int>(tool));
    app::App a = app_with_document();
    a.tool = tool;
    a.settings.brush = {4, 1.0f, 1.0f};
    // Two layers move as layers (one pixel layer's move is a free transform, which keeps the
    // view from being entered).
    document::Layer second = a.active->doc.content.layers[0];
    second.id = 2;
    a.active->doc.content.layers.push_back(std::move(second));
    a.active->doc.selected_ids = {1, 2};
    app::Ui ui;
    const tools::Hooks h;
    a.hooks.end_gestures = [&h](app::App& app, app::Ui& u) { tools::settle_gestures(app, u, h); };
    tools::canvas_input(a, ui, event(press_at(5, 10)), h);
    tools::canvas_input(a, ui, event(drag(5, 10, 15, 10, true)), h);
    tools::canvas_input(a, ui, event(drag(5, 10, 20, 12)), h);
    EXPECT_TRUE(a.active->move || a.pen_drag || a.stroke_in_progress);
    a.run_command(ui, C::FullScreenView);
    ASSERT_TRUE(a.full_screen);
    EXPECT_FALSE(a.active->move);
    EXPECT_FALSE(a.pen_drag);
    EXPECT_FALSE(a.stroke_in_progress);
    EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
    EXPECT_TRUE(a.command_enabled(C::Undo));
  }
}

// A drag paints from the press through every dragged frame, and the release paints the last
// stretch before the stroke ends: one step for the whole stroke. With Space pressed during the
// stroke the pointer pans: the release under it ends the stroke without painting the stretch
// travelled meanwhile.
TEST(ToolDispatch, BrushDragPaintsTheStrokeUpToTheRelease) {
  for (const bool space : {false, true}) {
    app::App a = app_with_document();
    a.tool = Tool::Brush;
    a.settings.brush = {4, 1.0f, 1.0f};
    a.foreground = {0, 0, 1};
    app::Ui ui;
    Recorder r;
    const tools::Hooks h = r.hooks();
    tools::canvas_input(a, ui, event(press_at(5, 10)), h);
    tools::canvas_input(a, ui, event(drag(5, 10, 15, 10, true)), h);
    EXPECT_TRUE(tools::state(a).stroke.active);
    EXPECT_TRUE(a.stroke_in_progress);
    Frame moved = drag(5, 10, 30, 10);
    moved.hand = space;
    tools::canvas_input(a, ui, event(moved), h);
    Frame release = drag_end(5, 10, 45, 10);
    release.hand = space;
    tools::canvas_input(a, ui, event(release), h);
    EXPECT_FALSE(tools::state(a).stroke.active) << space;
    EXPECT_EQ(a.active->doc.history.entries.size(), 1u) << space;
    const raster::Rgba16 blue{0, 0, 65535, 65535};
    for (std::uint64_t x : {5u, 10u, 15u}) EXPECT_EQ(pixel(a, x, 10), blue) << x;
    for (std::uint64_t x : {22u, 30u, 38u, 45u})
      EXPECT_EQ(pixel(a, x, 10) == blue, !space) << x << " space " << space;
    EXPECT_NE(pixel(a, 52, 10), blue);
    EXPECT_NE(pixel(a, 20, 20), blue);
  }
}

// A live gradient's line and handles stay drawn while the Hand or the Zoom is chosen (both
// keep it live); the polygonal lasso's path is hidden while Space pans.
TEST(ToolDispatch, OverlaysFollowTheToolInEffect) {
  testenv::HeadlessUi headless;
  app::App a = app_with_document();
  app::Ui ui;
  app::GradientPreview g;
  g.line.start = {10, 10};
  g.line.end = {40, 30};
  a.active->gradient = std::move(g);
  const auto drawn = [&](Tool t, bool hand) {
    a.tool = t;
    ImGui::NewFrame();
    ImGui::Begin("canvas");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    tools::draw_overlay({dl, a, ui, {0, 0}, 1.0f, std::nullopt, {0, 0, 64, 48}, 0.0, true, hand});
    const int after = dl->VtxBuffer.Size;
    ImGui::End();
    ImGui::EndFrame();  // nothing is rendered: the guides' dashes may pass 16-bit indices
    return after > before;
  };
  EXPECT_TRUE(drawn(Tool::Gradient, false));
  EXPECT_TRUE(drawn(Tool::Hand, false));
  EXPECT_TRUE(drawn(Tool::Zoom, false));
  EXPECT_TRUE(drawn(Tool::Gradient, true));
}

TEST(ToolDispatch, RefusalsAreLongToasts) {
  app::App a = app_with_document();
  a.tool = Tool::Clone;
  app::Ui ui;
  ui.time = 100;
  Recorder r;
  const tools::Hooks h = r.hooks();
  tools::canvas_input(a, ui, event(press_at(20, 20)), h);
  tools::canvas_input(a, ui, event(release_at(20, 20)), h);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, a.tr("clone.no.source"));
  EXPECT_EQ(a.toasts[0].expiry, 100 + app::LONG_TOAST_SECONDS);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
}

// Alt-click with Clone chooses the source (a short toast) and never paints, dragged or not; the
// first stroke then fixes the offset, which later strokes keep.
TEST(ToolDispatch, CloneSourceAndTheAlignedOffset) {
  app::App a = app_with_document();
  // A red column at x = 4 to copy from.
  auto& px = *a.active->doc.content.layers[0].pixels();
  for (std::uint64_t y = 0; y < 48; ++y)
    px.tile_mut(px.slot_of(4, y))[raster::Rgba16Raster::index_in_tile(4, y)] = {65535, 0, 0, 65535};
  a.tool = Tool::Clone;
  a.settings.brush = {1, 1.0f, 1.0f};
  app::Ui ui;
  ui.time = 10;
  Recorder r;
  const tools::Hooks h = r.hooks();
  tools::canvas_input(a, ui, event(press_at(4.5f, 10.5f, true)), h);
  tools::canvas_input(a, ui, event(drag(4.5f, 10.5f, 20, 20, true, true)), h);
  tools::canvas_input(a, ui, event(drag(4.5f, 10.5f, 30, 20, false, true)), h);
  EXPECT_EQ(r.cursor, ui::Cursor::Cell);
  const tools::State& st = tools::state(a);
  ASSERT_TRUE(st.clone.set);
  EXPECT_EQ(st.clone.point, (tools::Point{4.5f, 10.5f}));
  EXPECT_FALSE(st.clone.offset_fixed);
  EXPECT_FALSE(st.stroke.active);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, a.tr("clone.source.set"));
  EXPECT_EQ(a.toasts[0].expiry, 10 + app::TOAST_SECONDS);

  tools::canvas_input(a, ui, event(press_at(20.5f, 10.5f)), h);
  tools::canvas_input(a, ui, event(release_at(20.5f, 10.5f)), h);
  EXPECT_TRUE(st.clone.offset_fixed);
  EXPECT_EQ(st.clone.offset, (tools::Point{-16, 0}));
  EXPECT_EQ(pixel(a, 20, 10), (raster::Rgba16{65535, 0, 0, 65535}));
  // A second stroke elsewhere copies from 16 pixels to its left as well.
  tools::canvas_input(a, ui, event(press_at(20.5f, 30.5f)), h);
  tools::canvas_input(a, ui, event(release_at(20.5f, 30.5f)), h);
  EXPECT_EQ(st.clone.offset, (tools::Point{-16, 0}));
  EXPECT_EQ(a.active->doc.history.entries.size(), 2u);
  EXPECT_EQ(a.active->doc.history.entries[1].label, a.tr("h.clone"));
  EXPECT_EQ(pixel(a, 20, 30), (raster::Rgba16{65535, 0, 0, 65535}));
  EXPECT_EQ(pixel(a, 21, 30), (raster::Rgba16{32768, 32768, 32768, 65535}));
  // Choosing a new source lets the next stroke fix a new offset.
  tools::canvas_input(a, ui, event(press_at(4.5f, 30.5f, true)), h);
  tools::canvas_input(a, ui, event(release_at(4.5f, 30.5f, true)), h);
  EXPECT_FALSE(st.clone.offset_fixed);
}

// When the composite of all layers fails, Clone lays no transparency: the dabs that would read it
// are skipped and the failure is shown once in the stroke, however many frames meet it.
TEST(ToolDispatch, AFailedCompositeOfAllLayersIsShownOncePerStroke) {
  app::App a = app_with_document();
  a.tool = Tool::Clone;
  a.settings.clone_all_layers = true;
  a.settings.brush = {4, 1.0f, 1.0f};
  int composed = 0;
  tools::state(a).compositor = [&composed](const document::DocumentContent&, const raster::Rect&)
      -> std::expected<document::Composite, document::CompositeError> {
    ++composed;
    return std::unexpected(document::CompositeError::Failed);
  };
  app::Ui ui;
  Recorder r;
  const tools::Hooks h = r.hooks();
  tools::canvas_input(a, ui, event(press_at(4.5f, 10.5f, true)), h);
  tools::canvas_input(a, ui, event(release_at(4.5f, 10.5f, true)), h);
  a.toasts.clear();
  ui.time = 10;
  tools::canvas_input(a, ui, event(press_at(30, 20)), h);
  tools::canvas_input(a, ui, event(drag(30, 20, 35, 20, true)), h);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, a.tr("op.gpu.failed"));
  ui.time = 20;
  tools::canvas_input(a, ui, event(drag(30, 20, 40, 20)), h);
  tools::canvas_input(a, ui, event(drag_end(30, 20, 45, 20)), h);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].expiry, 10 + app::LONG_TOAST_SECONDS);
  EXPECT_GE(composed, 1);
  EXPECT_EQ(pixel(a, 40, 20), (raster::Rgba16{32768, 32768, 32768, 65535}));
  // The next stroke reports its own failure.
  tools::canvas_input(a, ui, event(press_at(30, 30)), h);
  tools::canvas_input(a, ui, event(release_at(30, 30)), h);
  EXPECT_EQ(a.toasts[0].expiry, 20 + app::LONG_TOAST_SECONDS);
}

// Every painting tool's click lays its one dab under its own step: the Brush and the Mixer bring
// red, the Eraser takes opacity, Dodge lightens and Burn darkens the mid-gray layer.
TEST(ToolDispatch, EachPaintingToolsClickIsOneStepThatChangesTheLayer) {
  struct Case {
    Tool tool;
    std::string_view label;
    bool (*changed)(raster::Rgba16);
  };
  const Case cases[] = {
      {Tool::Brush, "h.brush", [](raster::Rgba16 p) { return p[0] > 40000 && p[1] < 30000; }},
      {Tool::Mixer, "h.mixer", [](raster::Rgba16 p) { return p[0] > p[1]; }},
      {Tool::Eraser, "h.eraser", [](raster::Rgba16 p) { return p[3] < 65535; }},
      {Tool::Dodge, "h.dodge", [](raster::Rgba16 p) { return p[0] > 32768 && p[3] == 65535; }},
      {Tool::Burn, "h.burn", [](raster::Rgba16 p) { return p[0] < 32768 && p[3] == 65535; }},
  };
  for (const Case& c : cases) {
    app::App a = app_with_document();
    a.tool = c.tool;
    a.settings.brush = {8, 1.0f, 1.0f};
    a.foreground = {1, 0, 0};
    app::Ui ui;
    Recorder r;
    const tools::Hooks h = r.hooks();
    tools::canvas_input(a, ui, event(press_at(20, 20)), h);
    tools::canvas_input(a, ui, event(release_at(20, 20)), h);
    const auto& entries = a.active->doc.history.entries;
    ASSERT_EQ(entries.size(), 1u) << c.label;
    EXPECT_EQ(entries[0].label, a.tr(c.label));
    EXPECT_TRUE(c.changed(pixel(a, 20, 20))) << c.label;
    EXPECT_EQ(pixel(a, 40, 40), (raster::Rgba16{32768, 32768, 32768, 65535})) << c.label;
    EXPECT_TRUE(a.toasts.empty()) << c.label;
  }
}

}  // namespace
