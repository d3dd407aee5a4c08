#include "tools/sizing.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/maskstate.hpp"
#include "fixture.hpp"

namespace {

using app::Tool;
using tools::SizingKind;

TEST(BrushSizing, KindFollowsTheCurrentTool) {
  struct Case {
    Tool tool;
    std::optional<SizingKind> kind;
  };
  const Case cases[] = {
      {Tool::Brush, SizingKind::Brush},     {Tool::Mixer, SizingKind::Brush},
      {Tool::Eraser, SizingKind::Brush},    {Tool::Dodge, SizingKind::Brush},
      {Tool::Burn, SizingKind::Brush},      {Tool::Heal, SizingKind::Brush},
      {Tool::Clone, SizingKind::Brush},     {Tool::QuickSelect, SizingKind::QuickSelect},
      {Tool::Liquify, SizingKind::Liquify}, {Tool::Remove, std::nullopt},
      {Tool::Bucket, std::nullopt},         {Tool::Hand, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tools::sizing_kind(c.tool), c.kind) << static_cast<int>(c.tool);
}

// D = 2·dx + start·scale, size = max(D, 2) / scale rounded in 1..2500; hardness += dy / −160.
TEST(BrushSizing, DiameterFollowsThePointerOnBothSidesAndHeightSetsHardness) {
  struct Case {
    const char* what;
    float start_size, start_hardness, zoom;
    float dx, dy;
    float size, hardness;
  };
  const Case cases[] = {
      {"still", 60, 0.6f, 1, 0, 0, 60, 0.6f},
      {"right grows by twice the travel", 60, 0.6f, 1, 20, 0, 100, 0.6f},
      {"left shrinks", 60, 0.6f, 1, -20, 0, 20, 0.6f},
      {"zoomed in the travel counts less", 60, 0.6f, 2, 20, 0, 80, 0.6f},
      {"zoomed out it counts more", 60, 0.6f, 0.5f, 10, 0, 100, 0.6f},
      {"up makes harder", 60, 0.5f, 1, 0, -80, 60, 1.0f},
      {"down makes softer", 60, 0.5f, 1, 0, 40, 60, 0.25f},
      {"hardness stays in 0..1", 60, 0.5f, 1, 0, 400, 60, 0.0f},
      {"size rounded", 60, 0.6f, 1, 0.3f, 0, 61, 0.6f},
      {"the diameter never under 2 points", 60, 0.6f, 0.25f, -100, 0, 8, 0.6f},
      {"never below 1 pixel", 5, 0.6f, 4, -100, 0, 1, 0.6f},
      {"never above 2500", 2000, 0.6f, 1, 1000, 0, 2500, 0.6f},
  };
  for (const Case& c : cases) {
    app::App a;
    a.settings.brush.size = c.start_size;
    a.settings.brush.hardness = c.start_hardness;
    const tools::BrushSizing s = *tools::start_sizing(a, SizingKind::Brush, {100, 100}, c.zoom);
    tools::apply_sizing(a, SizingKind::Brush, tools::sizing_values(s, {100 + c.dx, 100 + c.dy}));
    EXPECT_FLOAT_EQ(a.settings.brush.size, c.size) << c.what;
    EXPECT_NEAR(a.settings.brush.hardness, c.hardness, 1e-6) << c.what;
  }
}

TEST(BrushSizing, QuickSelectKeepsTheHardnessAndLiquifyHasItsOwnRange) {
  app::App a;
  a.settings.brush = {40, 0.3f, 0.35f};
  a.settings.liquify_size = 200;
  auto s = *tools::start_sizing(a, SizingKind::QuickSelect, {0, 0}, 1);
  EXPECT_EQ(s.start_hardness, 1.0f);
  tools::apply_sizing(a, SizingKind::QuickSelect, tools::sizing_values(s, {5, -100}));
  EXPECT_EQ(a.settings.brush.size, 50.0f);
  EXPECT_EQ(a.settings.brush.hardness, 0.3f);
  s = *tools::start_sizing(a, SizingKind::Liquify, {0, 0}, 1);
  tools::apply_sizing(a, SizingKind::Liquify, tools::sizing_values(s, {-200, 0}));
  EXPECT_EQ(a.settings.liquify_size, 2.0f);
  tools::apply_sizing(a, SizingKind::Liquify, tools::sizing_values(s, {5000, 0}));
  EXPECT_EQ(a.settings.liquify_size, 3000.0f);
}

// The gesture from its frames: Alt with the secondary button (or the primary with Ctrl) pressed
// on the canvas starts it; it takes every frame while a button is held and changes no history.
TEST(BrushSizing, GestureStartsOnAltSecondaryPressAndEndsWithTheButtons) {
  app::App a;
  a.tool = Tool::Brush;
  a.settings.brush = {60, 0.5f, 0.35f};
  const canvas::Rect area{0, 0, 400, 300};
  const auto frame = [&](bool pressed, bool alt, bool ctrl, bool primary, bool secondary,
                         canvas::Vec2 at) {
    canvas::Response r;
    r.hovered = true;
    r.active = primary || secondary;
    r.pressed = pressed;
    input::Pointer p;
    p.position = at;
    p.press = at;
    p.alt = alt;
    p.ctrl = ctrl;
    p.down = primary;
    p.secondary_down = secondary;
    p.any_down = primary || secondary;
    return input::make_event(r, p, area, area, {0, 0}, 1.0f, false);
  };
  // Without Alt, or with the primary button alone, nothing starts.
  EXPECT_FALSE(tools::sizing_input(a, frame(true, false, false, false, true, {100, 100})));
  EXPECT_FALSE(tools::sizing_input(a, frame(true, true, false, true, false, {100, 100})));
  // Outside the canvas rectangle nothing starts.
  EXPECT_FALSE(tools::sizing_input(a, frame(true, true, false, false, true, {500, 100})));
  EXPECT_FALSE(tools::state(a).sizing);

  ASSERT_TRUE(tools::sizing_input(a, frame(true, true, false, false, true, {100, 100})));
  EXPECT_TRUE(tools::sizing_input(a, frame(false, true, false, false, true, {130, 60})));
  EXPECT_EQ(a.settings.brush.size, 120.0f);
  EXPECT_FLOAT_EQ(a.settings.brush.hardness, 0.75f);
  // Alt may go once the gesture runs; the button up ends it and passes the frame on.
  EXPECT_TRUE(tools::sizing_input(a, frame(false, false, false, false, true, {90, 100})));
  EXPECT_EQ(a.settings.brush.size, 40.0f);
  EXPECT_FALSE(tools::sizing_input(a, frame(false, false, false, false, false, {90, 100})));
  EXPECT_FALSE(tools::state(a).sizing);

  // Ctrl turns the primary button into the gesture's; a tool change ends it.
  ASSERT_TRUE(tools::sizing_input(a, frame(true, true, true, true, false, {100, 100})));
  a.tool = Tool::Liquify;
  EXPECT_FALSE(tools::sizing_input(a, frame(false, true, true, true, false, {150, 100})));
  EXPECT_FALSE(tools::state(a).sizing);
  EXPECT_EQ(a.settings.brush.size, 40.0f);
  // A tool without a brush never starts it.
  a.tool = Tool::Bucket;
  EXPECT_FALSE(tools::sizing_input(a, frame(true, true, false, false, true, {100, 100})));
}

}  // namespace

// With the develop-mask brush armed on a raw layer the gesture sizes that brush: its size is a
// share of the photo's long side, so a screen point is worth 1 / (long side × zoom) of it.
TEST(BrushSizing, DevelopMaskBrushIsSizedThroughTheRawLayer) {
  app::App a = tools_test::app_with_document();
  document::RawSource raw;
  raw.full_width = 64;  // the photo fills the 64 x 48 layer, no geometry steps
  a.active->doc.content.layers[0].raw = raw;
  maskui::State& m = maskui::state(a);
  m.mask_brush_size = 0.06f;
  m.mask_brush_feather = 0.7f;
  a.tool = Tool::Bucket;
  EXPECT_EQ(tools::sizing_kind(a), std::nullopt);
  m.mask_draw_kind = 2;
  ASSERT_EQ(tools::sizing_kind(a), SizingKind::RawMask);
  // The layer's mask as the target takes the gesture back to the tool.
  a.active->doc.editing_mask = true;
  EXPECT_EQ(tools::sizing_kind(a), std::nullopt);
  a.active->doc.editing_mask = false;

  const auto s = tools::start_sizing(a, SizingKind::RawMask, {50, 60}, 2.0f, {10, 20});
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->scale, 128.0f, 1e-3);
  EXPECT_NEAR(s->start_hardness, 0.3f, 1e-6);
  tools::apply_sizing(a, SizingKind::RawMask, tools::sizing_values(*s, {62.8f, 44}));
  EXPECT_NEAR(m.mask_brush_size, 0.26f, 1e-5);
  EXPECT_NEAR(m.mask_brush_feather, 0.6f, 1e-5);
  tools::apply_sizing(a, SizingKind::RawMask, tools::sizing_values(*s, {500, 400}));
  EXPECT_EQ(m.mask_brush_size, 0.6f);
  EXPECT_EQ(m.mask_brush_feather, 1.0f);
}
