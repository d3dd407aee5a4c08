#include "tools/move.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "session/mod.hpp"
#include "tools/dispatch.hpp"

namespace move_tool_test {

using namespace tools_test;

std::size_t steps(const app::App& a) {
  return a.active->doc.history.entries.size();
}

// A 64 x 48 document whose layer is clear but for a red pixel at (10, 10), with a rectangle
// mask part.
app::App with_dot() {
  app::App a = app_with_document();
  a.settings.lang = settings::Lang::En;
  a.tool = app::Tool::Move;
  document::Layer& l = a.active->doc.content.layers[0];
  auto px = raster::new_rgba16(64, 48, {0, 0, 0, 0});
  px.tile_mut(0)[raster::Rgba16Raster::index_in_tile(10, 10)] = {65535, 0, 0, 65535};
  l.content = document::Pixels{std::move(px)};
  gradmask::MaskWindow w;
  w.kind = gradmask::RECT;
  w.geometry = {20, 20, 5, 5, 0, 0, 0, 0};
  l.windows.push_back(w);
  document::refresh_reduced(a.active->doc);
  return a;
}

void run(app::App& a, const Frame& f) {
  tools::move_drag(a, event(f), {});
}

TEST(MoveTool, ADragMovesTheLayerOnceOnRelease) {
  app::App a = with_dot();
  run(a, press_at(10, 10));
  run(a, drag(10, 10, 11.2f, 10, true));
  run(a, drag(10, 10, 13.4f, 8.6f));
  ASSERT_TRUE(a.active->move.has_value());
  EXPECT_EQ(a.active->move->dx, 3);
  EXPECT_EQ(a.active->move->dy, -1);
  // Only the reduced copy follows while dragging.
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(10, 10)[3], 65535);
  EXPECT_EQ(a.active->doc.reduced.layers[0].pixels()->get(13, 9)[0], 65535);
  run(a, drag_end(10, 10, 13.4f, 8.6f));
  EXPECT_FALSE(a.active->move.has_value());
  ASSERT_EQ(steps(a), 1u);
  EXPECT_EQ(a.active->doc.history.entries[0].label, "Move");
  const document::Layer& l = a.active->doc.content.layers[0];
  EXPECT_EQ(l.pixels()->get(13, 9), (raster::Rgba16{65535, 0, 0, 65535}));
  EXPECT_EQ(l.pixels()->get(10, 10)[3], 0);
  EXPECT_EQ(l.windows[0].geometry[0], 23.0f);
  EXPECT_EQ(l.windows[0].geometry[1], 19.0f);
}

// Space pressed before the button is let go: the release still ends the move as one step, and
// the next drag moves from there.
TEST(MoveTool, ReleasedWithSpaceHeldTheMoveStillLands) {
  app::App a = with_dot();
  app::Ui ui;
  const tools::Hooks hooks;
  const auto route = [&](Frame f, bool hand = false) {
    f.hand = hand;
    tools::canvas_input(a, ui, event(f), hooks);
  };
  route(press_at(10, 10));
  route(drag(10, 10, 15, 10, true));
  route(drag(10, 10, 20, 10));
  route(drag_end(10, 10, 20, 10), true);
  EXPECT_FALSE(a.active->move.has_value());
  ASSERT_EQ(steps(a), 1u);
  route(press_at(20, 10));
  route(drag(20, 10, 20, 15, true));
  route(drag(20, 10, 20, 20));
  route(drag_end(20, 10, 20, 20));
  EXPECT_EQ(steps(a), 2u);
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(20, 20),
            (raster::Rgba16{65535, 0, 0, 65535}));
}

// On one pixel layer the drag is a move-only free transform: with a selection only the selected
// pixels move, by whole pixels, as one step applied on release.
TEST(MoveTool, OnOnePixelLayerTheSelectedPixelsMove) {
  app::App a = with_dot();
  document::Layer& l = a.active->doc.content.layers[0];
  l.pixels()->tile_mut(0)[raster::Rgba16Raster::index_in_tile(30, 30)] = {0, 65535, 0, 65535};
  a.set_selection(document::SelectionPart{selection::rectangle(5, 5, 15, 15), false});
  document::refresh_reduced(a.active->doc);
  const std::size_t before = steps(a);
  app::Ui ui;
  const tools::Hooks hooks;
  const auto route = [&](const Frame& f) { tools::canvas_input(a, ui, event(f), hooks); };
  route(press_at(10, 10));
  route(drag(10, 10, 12, 10, true));
  ASSERT_TRUE(a.active->transform.has_value());
  route(drag(10, 10, 15.4f, 10));
  route(drag_end(10, 10, 15.4f, 10));
  EXPECT_FALSE(a.active->transform.has_value());
  EXPECT_EQ(steps(a), before + 1);
  const auto& px = *a.active->doc.content.layers[0].pixels();
  EXPECT_EQ(px.get(15, 10), (raster::Rgba16{65535, 0, 0, 65535}));
  EXPECT_EQ(px.get(30, 30), (raster::Rgba16{0, 65535, 0, 65535}));
}

TEST(MoveTool, ADragBackToTheStartOrUnderHalfAPixelAddsNoStep) {
  const struct { float x, y; } ends[] = {{10.0f, 10.0f}, {10.4f, 9.6f}};
  for (const auto& k : ends) {
    app::App a = with_dot();
    run(a, press_at(10, 10));
    run(a, drag(10, 10, 20, 20, true));
    run(a, drag(10, 10, 25, 5));
    run(a, drag(10, 10, k.x, k.y));
    run(a, drag_end(10, 10, k.x, k.y));
    EXPECT_EQ(steps(a), 0u);
    EXPECT_FALSE(a.active->move.has_value());
    EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(10, 10)[3], 65535);
    EXPECT_EQ(a.active->doc.reduced.layers[0].pixels()->get(10, 10)[3], 65535);
  }
}

// A raw layer's reduced copy follows the drag from its developed pixels: the shift is part of
// its develop key, so the copy counts as current and nothing is developed again meanwhile.
TEST(MoveTool, ARawLayerFollowsTheDragWithoutADevelop) {
  session::install_develop_key();
  app::App a = with_dot();
  document::Document& d = a.active->doc;
  document::Layer& l = d.content.layers[0];
  l.raw = document::RawSource{};
  l.raw->key = session::current_key(d.content, l);
  d.reduced_limit = 32;  // a reduced copy at half the size
  document::refresh_reduced(d);
  ASSERT_EQ(d.reduced.width, 32u);
  ASSERT_FALSE(session::preview_stale(d));
  run(a, press_at(10, 10));
  run(a, drag(10, 10, 11.2f, 10, true));
  run(a, drag(10, 10, 13.4f, 8.6f));
  EXPECT_FALSE(session::preview_stale(d));
  // Frames go by while the button is held: the moved copy stays, still current.
  app::Ui ui;
  a.logic(ui);
  a.logic(ui);
  EXPECT_FALSE(session::preview_stale(d));
  EXPECT_EQ(d.reduced.layers[0].raw->geometry.size(), 1u);
  // The sharper picture drawn over the layer goes along; nothing else moves.
  EXPECT_EQ(tools::pending_shift(*a.active, 1), (std::array<std::int64_t, 2>{3, -1}));
  EXPECT_EQ(tools::pending_shift(*a.active, 7), (std::array<std::int64_t, 2>{0, 0}));
  run(a, drag_end(10, 10, 13.4f, 8.6f));
  EXPECT_EQ(tools::pending_shift(*a.active, 1), (std::array<std::int64_t, 2>{0, 0}));
  EXPECT_FALSE(session::is_stale(d.content, d.content.layers[0]));
}

TEST(MoveTool, ShiftedWindowsByKind) {
  gradmask::MaskWindow lin;
  lin.kind = gradmask::LINEAR;
  lin.geometry = {1, 2, 3, 4, 0, 0, 0, 0};
  tools::shift_window(lin, 10, -1);
  EXPECT_EQ(lin.geometry, (std::array<float, 8>{11, 1, 13, 3, 0, 0, 0, 0}));
  gradmask::MaskWindow poly;
  poly.kind = gradmask::POLYGON;
  poly.points = {{0, 0}, {5, 5}};
  tools::shift_window(poly, 2, 3);
  EXPECT_EQ(poly.points[1], (std::array<float, 2>{7, 8}));
}

}  // namespace move_tool_test
