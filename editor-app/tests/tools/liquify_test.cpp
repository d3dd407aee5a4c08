// The Liquify tool on the canvas and its session commands, on a 64 x 48 document whose layer
// grows brighter to the right (so that a warp shows), at zoom 2 with the image at (10, 20).
#include "tools/liquify.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/liquify.hpp"
#include "fixture.hpp"
#include "panels/handlers.hpp"
#include "tools/dispatch.hpp"

namespace {

using app::Tool;
using command::Command;
using tools_test::drag;
using tools_test::drag_end;
using tools_test::event;
using tools_test::Frame;
using tools_test::press_at;

app::App liquify_app(std::uint64_t mode) {
  app::App a = tools_test::app_with_document();
  a.settings.lang = settings::Lang::En;
  handlers::register_all(a.handlers);
  raster::Rgba16Raster& px = *a.active->doc.content.layers[0].pixels();
  for (std::uint64_t y = 0; y < px.height(); ++y)
    for (std::uint64_t x = 0; x < px.width(); ++x)
      px.tile_mut(px.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {
          static_cast<std::uint16_t>(x * 1000), 20000, 40000, 65535};
  document::refresh_reduced(a.active->doc);
  a.tool = Tool::Liquify;
  a.settings.liquify_mode = mode;
  a.settings.liquify_size = 20.0f;
  a.settings.liquify_pressure = 1.0f;
  return a;
}

// A frame of the tool at input time `t`.
bool frame(app::App& a, app::Ui& ui, const Frame& f, double t = 0.0) {
  ui.time = t;
  return tools::canvas_input(a, ui, event(f), {});
}

// Held still at (x, y) after the press: down, neither pressed nor dragging.
Frame held_at(float x, float y) {
  Frame f = press_at(x, y);
  f.pressed = false;
  return f;
}

const raster::Rgba16Raster& shown(const app::App& a) {
  return *a.active->doc.reduced.layers[0].pixels();
}
const raster::Rgba16Raster& full(const app::App& a) {
  return *a.active->doc.content.layers[0].pixels();
}
const raster::Rgba16Raster& original(const app::App& a) {
  return *a.active->liquify->snapshot.image.layers[0].pixels();
}

bool moved(const app::App& a) {
  return a.active->liquify && a.active->liquify->field.moves(1e-4f);
}

// Push waits for one spacing of motion (0.2 r with r = 10) and then shows the stroke at once;
// the stroke is one record of the session's undo, which Undo takes back without a document step.
TEST(LiquifyTool, PushStrokeShowsAtOnceAndUndoesInsideTheSession) {
  app::App a = liquify_app(0);
  app::Ui ui;
  EXPECT_TRUE(frame(a, ui, press_at(20, 20)));
  ASSERT_TRUE(a.active->liquify);
  EXPECT_TRUE(a.active->liquify->stroking);
  EXPECT_FALSE(moved(a));
  const raster::Rgba16Raster before = shown(a);
  // The press at image (20, 20) is field position (19.5, 19.5); 1.5 pixels is under the spacing.
  frame(a, ui, drag(20, 20, 21.5f, 20, true));
  EXPECT_FALSE(moved(a));
  frame(a, ui, drag(20, 20, 28, 20));
  ASSERT_TRUE(moved(a));
  EXPECT_NE(shown(a).get(24, 20), before.get(24, 20));  // shown before any full-size render
  EXPECT_EQ(full(a).get(24, 20), before.get(24, 20));
  EXPECT_EQ(a.active->liquify->last, (std::array<float, 2>{27.5f, 19.5f}));
  frame(a, ui, drag_end(20, 20, 28, 20));
  EXPECT_FALSE(a.active->liquify->stroking);
  ASSERT_EQ(a.active->liquify->undo.size(), 1u);

  a.run_command(ui, Command::Undo);
  EXPECT_FALSE(moved(a));
  EXPECT_TRUE(a.active->liquify->undo.empty());
  EXPECT_EQ(shown(a).get(24, 20), before.get(24, 20));
  EXPECT_TRUE(a.active->doc.history.entries.empty());
}

// Bloat held still keeps bloating, one dab a frame whose strength follows the time between
// frames; the tool asks for the next frame meanwhile.
TEST(LiquifyTool, BloatHeldStillKeepsBloating) {
  app::App a = liquify_app(1);
  a.settings.liquify_pressure = 0.5f;
  app::Ui ui;
  frame(a, ui, press_at(20, 20), 1.0);
  // Field pixel (24, 19) lies 4.5 right of the centre (19.5, 19.5), inside the radius of 10.
  const auto pull = [&] { return a.active->liquify->field.vectors[19 * 64 + 24][0]; };
  ASSERT_TRUE(a.active->liquify);
  float last = pull();
  EXPECT_LT(last, 0.0f);  // the first dab lands in the press frame
  for (int i = 1; i <= 3; ++i) {
    ui.repaint_ms.reset();
    frame(a, ui, held_at(20, 20), 1.0 + i / 60.0);
    EXPECT_LT(pull(), last) << i;
    last = pull();
    EXPECT_EQ(ui.repaint_ms, 0.0) << i;
  }
  EXPECT_EQ(a.active->liquify->undo.size(), 0u);  // still one stroke in progress
  frame(a, ui, tools_test::release_at(20, 20), 2.0);
  EXPECT_EQ(a.active->liquify->undo.size(), 1u);
}

// A press on a layer that is not plain pixels makes no session and says why once per press.
TEST(LiquifyTool, RefusedLayersToastOncePerPress) {
  struct Case {
    const char* what;
    void (*prepare)(document::Layer&);
    const char* text;
  };
  const Case cases[] = {
      {"adjustment", [](document::Layer& l) { l.content = adjust::Adjustments{}; },
       "Liquify works on an image layer."},
      {"raw", [](document::Layer& l) { l.raw = document::RawSource{}; }, nullptr},
  };
  for (const Case& c : cases) {
    app::App a = liquify_app(0);
    c.prepare(a.active->doc.content.layers[0]);
    app::Ui ui;
    frame(a, ui, press_at(20, 20), 0.0);
    frame(a, ui, held_at(20, 20), 1.0);
    EXPECT_FALSE(a.active->liquify) << c.what;
    ASSERT_EQ(a.toasts.size(), 1u) << c.what;
    EXPECT_EQ(a.toasts[0].text, c.text ? std::string(c.text) : a.tr("raw.locked")) << c.what;
    // Held on, the press is not said again: the toast keeps the expiry of the press frame.
    EXPECT_EQ(a.toasts[0].expiry, app::LONG_TOAST_SECONDS) << c.what;
  }
}

// The session's commands: Apply is one "Liquify" step with the full-size layer warped; Cancel
// and applying an undone field put everything back without a step; Restore all clears the field
// as one undoable record.
TEST(LiquifyTool, ApplyCancelAndRestoreAll) {
  enum class End { Apply, Cancel, UndoThenApply, RestoreAllThenUndo };
  const struct {
    const char* what;
    End end;
    bool warped;
    std::size_t steps;
  } cases[] = {
      {"apply", End::Apply, true, 1},
      {"cancel", End::Cancel, false, 0},
      {"apply after undoing every stroke", End::UndoThenApply, false, 0},
      {"restore all, then undo it", End::RestoreAllThenUndo, true, 1},
  };
  for (const auto& c : cases) {
    app::App a = liquify_app(0);
    app::Ui ui;
    frame(a, ui, press_at(20, 20));
    frame(a, ui, drag(20, 20, 30, 20, true));
    frame(a, ui, drag_end(20, 20, 30, 20));
    const raster::Rgba16Raster before = original(a);
    const raster::Rgba16Raster preview = shown(a);
    switch (c.end) {
      case End::Apply:
        break;
      case End::Cancel:
        a.run_command(ui, Command::CancelLiquify);
        break;
      case End::UndoThenApply:
        a.run_command(ui, Command::Undo);
        break;
      case End::RestoreAllThenUndo:
        a.run_command(ui, Command::ResetLiquify);
        ASSERT_TRUE(a.active->liquify) << c.what;
        EXPECT_FALSE(moved(a)) << c.what;
        EXPECT_EQ(shown(a).get(24, 20), before.get(24, 20)) << c.what;
        EXPECT_EQ(a.active->liquify->undo.size(), 2u) << c.what;
        a.run_command(ui, Command::Undo);  // the deformation comes back
        EXPECT_TRUE(moved(a)) << c.what;
        EXPECT_EQ(shown(a).get(24, 20), preview.get(24, 20)) << c.what;
        break;
    }
    if (a.active->liquify) a.run_command(ui, Command::ApplyLiquify);
    EXPECT_FALSE(a.active->liquify) << c.what;
    const auto& h = a.active->doc.history.entries;
    ASSERT_EQ(h.size(), c.steps) << c.what;
    if (c.steps) {
      EXPECT_EQ(h.back().label, "Liquify") << c.what;
    }
    // The document is not reduced: the full-size result is what the preview showed.
    EXPECT_EQ(full(a).get(24, 20) != before.get(24, 20), c.warped) << c.what;
    EXPECT_EQ(full(a).get(24, 20), c.warped ? preview.get(24, 20) : before.get(24, 20)) << c.what;
    EXPECT_EQ(shown(a).get(24, 20), full(a).get(24, 20)) << c.what;
  }
}

// The field position of a pointer follows the working copy's scale, and the brush radius never
// falls under one field pixel.
TEST(LiquifyTool, FieldPositionFollowsTheWorkingCopysScale) {
  app::App a = liquify_app(1);
  a.active->doc.reduced.scale = 0.25f;
  const auto p = tools::liquify_position(a, event(press_at(20, 20)), tools_test::screen(20, 20));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::array<float, 2>{4.5f, 4.5f}));
}

}  // namespace
