#include "tools/transform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "panels/handlers.hpp"
#include "panels/toolbar/optionsbar.hpp"
#include "tools/dispatch.hpp"

namespace {

using command::Command;
using namespace tools_test;

constexpr raster::Rgba16 CLEAR{0, 0, 0, 0}, RED{65535, 0, 0, 65535};

document::Document& doc(app::App& a) {
  return a.active->doc;
}
raster::Rgba16 at(app::App& a, std::uint64_t x, std::uint64_t y) {
  return doc(a).content.layers[0].pixels()->get(x, y);
}

// The fixture's 64 x 48 document with one layer holding `px`.
app::App with_pixels(const raster::Rgba16Raster& px) {
  app::App a = app_with_document();
  a.settings.lang = settings::Lang::En;
  handlers::register_all(a.handlers);
  doc(a).content.layers[0].content = document::Pixels{px};
  document::refresh_reduced(doc(a));
  return a;
}

// A clear layer with a red square over [x0, x1) x [y0, y1).
raster::Rgba16Raster red_square(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                                std::uint64_t y1) {
  raster::Rgba16Raster r = raster::new_rgba16(64, 48, CLEAR);
  for (std::uint64_t y = y0; y < y1; ++y)
    for (std::uint64_t x = x0; x < x1; ++x)
      r.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = RED;
  return r;
}

app::Ui run(app::App& a, Command c) {
  app::Ui ui;
  a.run_command(ui, c);
  return ui;
}

void press_key(app::App& a, std::uint8_t key) {
  app::Ui ui;
  ui.keys.push_back({key, false, false, false});
  a.logic(ui);
}

// A whole drag through the transform's input: the press at `from`, the pointer at `to`, the
// release there (image points).
void drag_box(app::App& a, std::array<float, 2> from, std::array<float, 2> to, bool shift = false,
              bool alt = false) {
  const auto frame = [&](Frame f) {
    input::Event e = event(f);
    e.shift = shift;
    e.alt = alt;
    tools::transform_input(a, e, nullptr);
  };
  frame(drag(from[0], from[1], to[0], to[1], true, alt));
  frame(drag(from[0], from[1], to[0], to[1], false, alt));
  frame(drag_end(from[0], from[1], to[0], to[1]));
}

TEST(FreeTransformTool, RefusalsSayWhyAndChangeNothing) {
  struct Case {
    const char* what;
    std::string_view key;
  };
  const Case cases[] = {
      {"group", "tf.pixels.only"},
      {"raw", "raw.locked"},
      {"clear", "tf.empty"},
      {"faint", "tf.empty"},
      {"selection beside the pixels", "tf.empty"},
  };
  for (const Case& c : cases) {
    app::App a = with_pixels(red_square(0, 0, 4, 4));
    document::Layer& l = doc(a).content.layers[0];
    const std::string what = c.what;
    if (what == "group") l.content = document::Group{};
    if (what == "raw") l.raw = document::RawSource{};
    if (what == "clear") l.content = document::Pixels{raster::new_rgba16(64, 48, CLEAR)};
    if (what == "faint") l.content = document::Pixels{raster::new_rgba16(64, 48, {9, 9, 9, 128})};
    if (what == "selection beside the pixels")
      document::set_selection(doc(a),
                              document::SelectionPart{selection::rectangle(30, 30, 40, 40), false});
    document::refresh_reduced(doc(a));
    const auto begun = tools::begin_transform(a, false);
    ASSERT_FALSE(begun) << c.what;
    EXPECT_EQ(begun.error(), c.key) << c.what;
    EXPECT_FALSE(a.active->transform) << c.what;
    EXPECT_TRUE(doc(a).history.entries.empty()) << c.what;
  }
  // The command shows the refusal as a long toast.
  app::App a = with_pixels(raster::new_rgba16(64, 48, CLEAR));
  run(a, Command::FreeTransform);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, a.tr("tf.empty"));
  EXPECT_TRUE(a.toasts[0].long_);
  // One pixel just above half an 8-bit step is enough: its bounds are one pixel.
  app::App one = with_pixels(raster::new_rgba16(64, 48, CLEAR));
  doc(one).content.layers[0].pixels()->tile_mut(0)[raster::Rgba16Raster::index_in_tile(5, 6)] =
      raster::Rgba16{1, 2, 3, 129};
  ASSERT_TRUE(tools::begin_transform(one, false));
  EXPECT_EQ(one.active->transform->source, (std::array<std::int64_t, 4>{5, 6, 6, 7}));
}

TEST(FreeTransformTool, MovesTheLayerOrTheSelectionAsOneStep) {
  for (const bool selected : {false, true}) {
    // Two red squares; the selection takes the left one only.
    raster::Rgba16Raster px = red_square(2, 2, 6, 6);
    for (std::uint64_t y = 2; y < 6; ++y)
      for (std::uint64_t x = 40; x < 44; ++x)
        px.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = RED;
    app::App a = with_pixels(px);
    if (selected)
      document::set_selection(doc(a),
                              document::SelectionPart{selection::rectangle(0, 0, 10, 10), false});
    run(a, Command::FreeTransform);
    ASSERT_TRUE(a.active->transform) << selected;
    const std::array<std::int64_t, 4> want = selected ? std::array<std::int64_t, 4>{2, 2, 6, 6}
                                                      : std::array<std::int64_t, 4>{2, 2, 44, 6};
    EXPECT_EQ(a.active->transform->source, want);
    EXPECT_TRUE(a.command_enabled(Command::ApplyTransform));
    // Dragging inside the box moves it; the full-size layer waits for the commit.
    drag_box(a, {4, 4}, {14, 24});
    EXPECT_EQ(a.active->transform->params.offset_x, 10.0f);
    EXPECT_EQ(a.active->transform->params.offset_y, 20.0f);
    EXPECT_EQ(at(a, 2, 2), RED);
    press_key(a, command::key::Enter);
    EXPECT_FALSE(a.active->transform);
    ASSERT_EQ(doc(a).history.entries.size(), 1u);
    EXPECT_EQ(doc(a).history.entries[0].label, "Transform");
    EXPECT_EQ(at(a, 12, 22), RED) << selected;
    EXPECT_EQ(at(a, 2, 2)[3], 0) << selected;  // the split keeps colour where alpha went
    // With a selection the rest stays, and the selection follows.
    EXPECT_EQ(at(a, 40, 2), selected ? RED : CLEAR);
    EXPECT_EQ(at(a, 50, 22), selected ? CLEAR : RED);
    if (selected) {
      ASSERT_TRUE(doc(a).selection);
      EXPECT_EQ(doc(a).selection->shape,
                selection::polygon({{10, 20}, {20, 20}, {20, 30}, {10, 30}}));
    }
    document::undo(doc(a));
    EXPECT_EQ(at(a, 2, 2), RED);
    EXPECT_EQ(at(a, 12, 22), CLEAR);
  }
}

// The preview threads' bodies go to `workers`, to be run when the test says.
void hold_preview_workers(app::App& a, std::vector<std::function<void()>>& workers) {
  a.hooks.spawn = [&workers](std::string name, std::function<void()> body) {
    if (name != "transform-preview") return false;
    workers.push_back(std::move(body));
    return true;
  };
}

// A frame while the pointer is held.
void held_frame(app::App& a) {
  app::Ui ui;
  ui.pointer_held = true;
  a.logic(ui);
}

// Runs frames until the reduced copy shows the session's current parameters (the preview worker
// answers asynchronously).
void await_preview(app::App& a) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const app::TransformSession& s = *a.active->transform;
    if (s.preview.shown && *s.preview.shown == s.params) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no preview";
    held_frame(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(FreeTransformTool, EscapeRestoresWithoutAStep) {
  app::App a = with_pixels(red_square(2, 2, 6, 6));
  const raster::Rgba16Raster reduced_before = *doc(a).reduced.layers[0].pixels();
  run(a, Command::FreeTransform);
  drag_box(a, {4, 4}, {24, 4});
  await_preview(a);
  // The preview moved the reduced copy's layer.
  EXPECT_NE(doc(a).reduced.layers[0].pixels()->get(2, 2), reduced_before.get(2, 2));
  press_key(a, command::key::Escape);
  EXPECT_FALSE(a.active->transform);
  EXPECT_TRUE(doc(a).history.entries.empty());
  EXPECT_EQ(at(a, 2, 2), RED);
  EXPECT_EQ(doc(a).reduced.layers[0].pixels()->get(2, 2), reduced_before.get(2, 2));
  EXPECT_EQ(doc(a).reduced.layers[0].pixels()->get(22, 2), reduced_before.get(22, 2));
}

// With threads, a drag hands each preview to a worker and the frame installs its answer: one
// worker at a time, an answer for numbers that moved on still shown, the newest numbers drawn
// next. A session that ends meanwhile drops what its worker answers.
TEST(FreeTransformTool, TheDragPreviewIsDrawnOnAThreadOneAtATime) {
  app::App a = with_pixels(red_square(2, 2, 6, 6));
  std::vector<std::function<void()>> workers;
  hold_preview_workers(a, workers);
  const auto reduced = [&](std::uint64_t x) {
    return doc(a).reduced.layers[0].pixels()->get(x, 3);
  };
  const auto frame = [&] { held_frame(a); };
  run(a, Command::FreeTransform);
  const auto move = [&](float to, bool start) {
    tools::transform_input(a, event(drag(4, 4, to, 4, start)), nullptr);
  };
  move(14, true);
  move(24, false);
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(reduced(3), RED);  // nothing drawn on the UI thread
  frame();
  EXPECT_EQ(reduced(3), RED);  // the worker has not answered
  workers[0]();
  frame();
  EXPECT_EQ(reduced(3), CLEAR);
  EXPECT_EQ(reduced(13), RED);  // the first numbers' picture
  ASSERT_EQ(workers.size(), 2u);
  workers[1]();
  frame();
  EXPECT_EQ(reduced(13), CLEAR);
  EXPECT_EQ(reduced(23), RED);
  frame();
  EXPECT_EQ(workers.size(), 2u);

  move(34, false);
  ASSERT_EQ(workers.size(), 3u);
  press_key(a, command::key::Escape);
  ASSERT_FALSE(a.active->transform);
  workers[2]();
  frame();
  EXPECT_EQ(reduced(3), RED);
  EXPECT_EQ(reduced(33), CLEAR);
}

// During a drag each change draws only the part of the reduced copy the view shows; once the
// numbers hold still (or the drag ends) the whole copy follows, and a whole-copy render that a
// newer change has left behind never goes up.
TEST(FreeTransformTool, TheDragDrawsTheViewsShareAndTheWholeCopyFollows) {
  app::App a = with_pixels(red_square(28, 2, 36, 6));
  std::vector<std::function<void()>> workers;
  hold_preview_workers(a, workers);
  // The canvas shows the left half of the picture, one screen pixel per pixel.
  ASSERT_EQ(doc(a).reduced.scale, 1.0f);
  doc(a).view.visible = true;
  doc(a).view.visible_rect = {0, 0, 32, 48};
  doc(a).view.zoom = 1.0f;
  const auto reduced = [&](std::uint64_t x, std::uint64_t y) {
    return doc(a).reduced.layers[0].pixels()->get(x, y);
  };
  const auto frame = [&] { held_frame(a); };
  run(a, Command::FreeTransform);
  tools::transform_input(a, event(drag(30, 4, 30, 14, true)), nullptr);
  ASSERT_EQ(workers.size(), 1u);
  workers[0]();
  frame();
  // Moved down by 10 on screen; the hidden half still shows the square where it was.
  EXPECT_EQ(reduced(29, 3), CLEAR);
  EXPECT_EQ(reduced(29, 13), RED);
  EXPECT_EQ(reduced(33, 3), RED);
  EXPECT_EQ(reduced(33, 13), CLEAR);
  // The pointer holds still: after a moment the whole copy is drawn.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (workers.size() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the whole copy never followed";
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // It moves on before that render answers: the render is left behind.
  tools::transform_input(a, event(drag(30, 4, 30, 24, false)), nullptr);
  ASSERT_EQ(workers.size(), 3u);
  workers[1]();
  frame();
  EXPECT_EQ(reduced(33, 13), CLEAR);  // never shown
  workers[2]();
  frame();
  EXPECT_EQ(reduced(29, 23), RED);
  EXPECT_EQ(reduced(29, 13), CLEAR);
  // The drag ends: the whole copy follows at once.
  tools::transform_input(a, event(drag_end(30, 4, 30, 24)), nullptr);
  frame();
  ASSERT_EQ(workers.size(), 4u);
  workers[3]();
  frame();
  EXPECT_EQ(reduced(33, 23), RED);
  EXPECT_EQ(reduced(33, 3), CLEAR);
  EXPECT_EQ(reduced(29, 23), RED);
  frame();
  EXPECT_EQ(workers.size(), 4u);
}

// The whole copy waits for the canvas to put the view's part on screen: its arrival would start
// the canvas's picture over, which on a CPU device held the pointer's last position back by a
// whole composite of the reduced copy.
TEST(FreeTransformTool, TheWholeCopyWaitsForTheCanvasToShowTheViewsShare) {
  app::App a = with_pixels(red_square(28, 2, 36, 6));
  std::vector<std::function<void()>> workers;
  hold_preview_workers(a, workers);
  doc(a).view.visible = true;
  doc(a).view.visible_rect = {0, 0, 32, 48};
  doc(a).view.zoom = 1.0f;
  run(a, Command::FreeTransform);
  tools::transform_input(a, event(drag(30, 4, 30, 14, true)), nullptr);
  ASSERT_EQ(workers.size(), 1u);
  workers[0]();
  held_frame(a);
  ASSERT_EQ(doc(a).reduced.layers[0].pixels()->get(29, 13), RED);
  // The canvas took the change up and is still compositing it: well past the pause, no render
  // of the whole copy starts.
  doc(a).view_dirty = false;
  a.active->view_pending = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {
    held_frame(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(workers.size(), 1u);
  // The picture is on screen: the whole copy follows.
  a.active->view_pending = false;
  held_frame(a);
  EXPECT_EQ(workers.size(), 2u);
}

TEST(FreeTransformTool, HitTestTakesTheFirstHandleInOrder) {
  app::App a = with_pixels(red_square(0, 0, 64, 48));  // box 128 x 96 points at (10, 20)
  ASSERT_TRUE(tools::begin_transform(a, false));
  const app::TransformSession& s = *a.active->transform;
  const tools::TransformView v{{10, 20}, 2.0f};
  using K = tools::TransformHit::Kind;
  const struct {
    std::array<float, 2> screen;
    tools::TransformHit want;
  } cases[] = {
      {{10, 20}, {K::Handle, -1, -1}}, {{74, 20}, {K::Handle, 0, -1}},
      {{138, 116}, {K::Handle, 1, 1}}, {{10, 68}, {K::Handle, -1, 0}},
      {{80, 70}, {K::Move, 0, 0}},     {{200, 200}, {K::Rotate, 0, 0}},
      {{10, 11}, {K::Handle, -1, -1}},  // 9 points away still counts
      {{10, 10}, {K::Rotate, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tools::hit_test(s, v, c.screen), c.want) << c.screen[0] << "," << c.screen[1];
  // At a small zoom the box is under 36 points a side: inside moves even on a handle, outside
  // near a handle still scales.
  const tools::TransformView tiny{{10, 20}, 0.5f};
  EXPECT_EQ(tools::hit_test(s, tiny, {10.5f, 20.5f}), (tools::TransformHit{K::Move, 0, 0}));
  EXPECT_EQ(tools::hit_test(s, tiny, {8, 18}), (tools::TransformHit{K::Handle, -1, -1}));
  // A press 9 points from a corner and from an edge handle: the corner comes first.
  app::App narrow = with_pixels(red_square(0, 0, 9, 48));  // 36 points wide at zoom 4
  ASSERT_TRUE(tools::begin_transform(narrow, false));
  EXPECT_EQ(tools::hit_test(*narrow.active->transform, {{10, 20}, 4.0f}, {19, 20}),
            (tools::TransformHit{K::Handle, -1, -1}));
}

TEST(FreeTransformTool, HandlesScaleAndOutsideRotates) {
  struct Case {
    const char* what;
    std::array<float, 2> from, to;
    bool shift, alt;
    float sx, sy, angle;
  };
  // The box is [0, 64) x [0, 48): its bottom-right corner is at (64, 48), the right handle at
  // (64, 24), the pivot at (32, 24).
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  const Case cases[] = {
      {"corner keeps the proportions: the axis that changed most",
       {64, 48},
       {96, 52.8f},
       false,
       false,
       1.5f,
       1.5f,
       0},
      {"Shift frees them", {64, 48}, {96, 52.8f}, true, false, 1.5f, 1.1f, 0},
      {"an edge changes one axis", {64, 24}, {80, 30}, false, false, 1.25f, 1, 0},
      {"past the opposite edge mirrors", {64, 24}, {-32, 24}, false, false, -0.5f, 1, 0},
      {"never below 0.01", {64, 24}, {0.1f, 24}, false, false, 0.01f, 1, 0},
      {"Alt scales about the pivot", {64, 24}, {80, 24}, false, true, 1.5f, 1, 0},
      {"outside turns about the pivot", {100, 24}, {32, 92}, false, false, 1, 1, quarter},
      {"Shift snaps to 15 degrees", {100, 24}, {100, 40}, true, false, 1, 1, 0.2617994f},
  };
  for (const Case& c : cases) {
    app::App a = with_pixels(red_square(0, 0, 64, 48));
    ASSERT_TRUE(tools::begin_transform(a, false));
    drag_box(a, c.from, c.to, c.shift, c.alt);
    const app::TransformParams& p = a.active->transform->params;
    EXPECT_NEAR(p.scale_x, c.sx, 1e-4f) << c.what;
    EXPECT_NEAR(p.scale_y, c.sy, 1e-4f) << c.what;
    EXPECT_NEAR(p.angle, c.angle, 1e-4f) << c.what;
    EXPECT_EQ(p.pivot_x, 32.0f) << c.what;
  }
  // The opposite corner stays put while a corner scales.
  app::App a = with_pixels(red_square(0, 0, 64, 48));
  ASSERT_TRUE(tools::begin_transform(a, false));
  drag_box(a, {64, 48}, {96, 72});
  const auto tl = tools::handle_point(*a.active->transform, -1, -1);
  EXPECT_NEAR(tl[0], 0.0f, 1e-4f);
  EXPECT_NEAR(tl[1], 0.0f, 1e-4f);
}

TEST(FreeTransformTool, MoveOnlyRoundsAndAppliesOnRelease) {
  for (const auto& [dx, want] : {std::pair{10.4f, 10.0f}, std::pair{10.5f, 11.0f}}) {
    app::App a = with_pixels(red_square(2, 2, 6, 6));
    ASSERT_TRUE(tools::begin_transform(a, true));
    const auto feed = [&](Frame f) { tools::transform_input(a, event(f), nullptr); };
    feed(drag(4, 4, 4 + dx, 4, true));
    feed(drag(4, 4, 4 + dx, 4));
    ASSERT_TRUE(a.active->transform);
    EXPECT_EQ(a.active->transform->params.offset_x, want);
    feed(drag_end(4, 4, 4 + dx, 4));
    EXPECT_FALSE(a.active->transform) << dx;
    EXPECT_EQ(doc(a).history.entries.size(), 1u);
    EXPECT_EQ(at(a, 2 + static_cast<std::uint64_t>(want), 2), RED);
  }
  // A double-click applies a session begun with the command, never a move-only one.
  for (const bool move_only : {false, true}) {
    app::App a = with_pixels(red_square(2, 2, 6, 6));
    ASSERT_TRUE(tools::begin_transform(a, move_only));
    a.active->transform->params.offset_x = 3.0f;
    input::Event e = event(press_at(4, 4));
    e.double_clicked = true;
    tools::transform_input(a, e, nullptr);
    EXPECT_EQ(a.active->transform.has_value(), move_only);
  }
}

TEST(FreeTransformTool, OneChannelMovesAndLeavesTheBackgroundBehind) {
  raster::Rgba16Raster px = raster::new_rgba16(64, 48, {20000, 30000, 40000, 65535});
  px.tile_mut(0)[raster::Rgba16Raster::index_in_tile(3, 3)] = {60000, 30000, 40000, 65535};
  app::App a = with_pixels(px);
  a.background = {0.0f, 1.0f, 1.0f};  // red 0
  a.active->viewed_channel = 0;
  document::set_selection(doc(a), document::SelectionPart{selection::rectangle(2, 2, 6, 6), false});
  ASSERT_TRUE(tools::begin_transform(a, false));
  a.active->transform->params.offset_x = 10.0f;
  a.commit_transform();
  // Red moved by 10 and left the background's red behind; green, blue and alpha stayed.
  EXPECT_EQ(at(a, 13, 3), (raster::Rgba16{60000, 30000, 40000, 65535}));
  EXPECT_EQ(at(a, 12, 3), (raster::Rgba16{20000, 30000, 40000, 65535}));
  EXPECT_EQ(at(a, 3, 3), (raster::Rgba16{0, 30000, 40000, 65535}));
  EXPECT_EQ(at(a, 30, 30), (raster::Rgba16{20000, 30000, 40000, 65535}));
}

// Black alone moved on a layer with a transparent part: the black plane keeps the layer's
// alpha, which stays, rather than carrying its own moved alpha as hidden ink.
TEST(FreeTransformTool, BlackAloneKeepsTheLayersAlphaInTheBlackPlane) {
  raster::Rgba16Raster px = raster::new_rgba16(64, 48, {65535, 65535, 65535, 0});
  for (std::uint64_t y = 0; y < 48; ++y)
    for (std::uint64_t x = 0; x < 16; ++x)
      px.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = {20000, 20000, 20000, 65535};
  app::TransformRequest r;
  r.pixels = px;
  r.base = px;
  r.second = app::TransformRequest::Plane{px, px};
  r.restore = app::TransformRequest::Restore{px, {false, false, false}};
  r.source = {0, 0, 64, 48};
  r.params.offset_x = 20.0f;  // the opaque part moves over the transparent one
  const app::TransformResult out = app::commit_layer(r);
  ASSERT_TRUE(out.second);
  for (const std::uint64_t x : {5u, 25u, 40u})
    EXPECT_EQ(out.second->get(x, 10)[3], px.get(x, 10)[3]) << x;
}

TEST(FreeTransformTool, RenderOfALayerWithoutMaskGivesNone) {
  app::App a = with_pixels(red_square(2, 2, 6, 6));
  ASSERT_TRUE(tools::begin_transform(a, false));
  app::TransformParams p = a.active->transform->params;
  p.angle = 0.3f;
  const app::TransformResult r = app::commit_layer(a.active->transform->request(p));
  EXPECT_FALSE(r.mask);
  EXPECT_FALSE(r.second);
  EXPECT_EQ(r.pixels.width(), 64u);
}

TEST(FreeTransformStrip, ReadoutsAndFlips) {
  EXPECT_EQ(toolbar::scale_text(-0.5f), "-50.0 %");
  EXPECT_EQ(toolbar::scale_text(1.0f), "100.0 %");
  EXPECT_EQ(toolbar::angle_text(std::numbers::pi_v<float> / 2.0f), "90.0\u00b0");
  app::App a = with_pixels(red_square(2, 2, 6, 6));
  ASSERT_TRUE(tools::begin_transform(a, false));
  app::TransformParams& p = a.active->transform->params;
  p.scale_x = 0.5f;
  p.angle = 0.25f;
  tools::flip_transform(a, true);
  EXPECT_EQ(p.scale_x, -0.5f);
  tools::flip_transform(a, true);
  EXPECT_EQ(p.scale_x, 0.5f);
  tools::flip_transform(a, false);
  EXPECT_EQ(p.scale_y, -1.0f);
  EXPECT_EQ(p.angle, 0.25f);
  EXPECT_TRUE(doc(a).history.entries.empty());
}

TEST(FreeTransformTool, CanvasRoutesFramesToTheSessionWhateverTheTool) {
  app::App a = with_pixels(red_square(2, 2, 40, 40));
  a.tool = app::Tool::Brush;
  ASSERT_TRUE(tools::begin_transform(a, false));
  app::Ui ui;
  std::optional<ui::Cursor> shown;
  tools::Hooks h;
  h.cursor = [&](ui::Cursor c) { shown = c; };
  Frame hover;
  hover.pointer = screen(10, 10);
  EXPECT_TRUE(tools::canvas_input(a, ui, event(hover), h));
  EXPECT_EQ(shown, ui::Cursor::Move);
  hover.pointer = screen(40, 40);  // the bottom-right handle
  tools::canvas_input(a, ui, event(hover), h);
  EXPECT_EQ(shown, ui::Cursor::ResizeNWSE);
  EXPECT_EQ(tools::handle_cursor(1, 0, 0.0f), ui::Cursor::ResizeEW);
  EXPECT_EQ(tools::handle_cursor(0, 1, 0.0f), ui::Cursor::ResizeNS);
  EXPECT_EQ(tools::handle_cursor(1, -1, 0.0f), ui::Cursor::ResizeNESW);
  EXPECT_EQ(tools::handle_cursor(1, 0, std::numbers::pi_v<float> / 2.0f), ui::Cursor::ResizeNS);
}

}  // namespace
