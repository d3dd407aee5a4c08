/*
 * Exercises healing by spot and by patch, and the marks drawn on the canvas while retouching,
 * against a small in-memory document. A test picks the tool and brush on the app, paints a red
 * blemish straight into the raster, then mostly sends pointer events through tools::canvas_input
 * as a user would. Results are read back from three places: the layer's pixels, the labels in the
 * undo history, and the drag state held in tools::state. Gestures have to arrive as press, drags,
 * then release or drag end, because the stroke or patch lives in that state between events.
 * Region, offset and mark calculations are also called directly with hand-computed numbers.
 */
#include "tools/retouch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "document/cpu.hpp"
#include "fixture.hpp"
#include "tools/dispatch.hpp"
#include "tools/lasso.hpp"
#include "tools/state.hpp"
#include "tools/stroke.hpp"

namespace {
// Its own scope: the tools' tests are compiled together and share helper names.
namespace retouch {

using app::Tool;
using namespace tools_test;

// The tone the fixture's layer is filled with, so a healed pixel is expected to come back to it.
constexpr raster::Rgba16 GREY{32768, 32768, 32768, 65535};
constexpr raster::Rgba16 RED{65535, 0, 0, 65535};

document::Layer& layer(app::App& a, std::size_t i = 0) {
  return a.active->doc.content.layers[i];
}
// Dereferences pixels() unchecked, so layer i has to hold pixels, not an adjustment or a group.
raster::Rgba16 pixel(const app::App& a, std::uint64_t x, std::uint64_t y, std::size_t i = 0) {
  return a.active->doc.content.layers[i].pixels()->get(x, y);
}

// A red square of side 2 r + 1 around (x, y) on the active layer.
void blemish(app::App& a, std::uint64_t x, std::uint64_t y, std::uint64_t r = 2,
             std::size_t i = 0) {
  raster::Rgba16Raster& px = *layer(a, i).pixels();
  // The coordinates are unsigned, so x and y must be at least r: with y = 1 and r = 2, y - r wraps
  // to a huge value and the loop paints nothing. The square is written past the tools, so it adds
  // no history step.
  for (std::uint64_t v = y - r; v <= y + r; ++v)
    for (std::uint64_t u = x - r; u <= x + r; ++u)
      px.tile_mut(px.slot_of(u, v))[px.index_in_tile(u, v)] = RED;
}

// Healing blends, so its result is compared with a slack of 2 in 65535 per channel, alpha
// included. Pixels that must not change at all are compared with EXPECT_EQ instead.
bool near(raster::Rgba16 p, raster::Rgba16 q, int tolerance = 2) {
  for (std::size_t c = 0; c < 4; ++c)
    if (std::abs(int(p[c]) - int(q[c])) > tolerance) return false;
  return true;
}

// A press and release with no drag between them, so the stroke has a single point.
void click(app::App& a, float x, float y) {
  app::Ui ui;
  tools::canvas_input(a, ui, event(press_at(x, y)), {});
  tools::canvas_input(a, ui, event(release_at(x, y)), {});
}

void drag_to(app::App& a, float x0, float y0, float x1, float y1) {
  app::Ui ui;
  tools::canvas_input(a, ui, event(press_at(x0, y0)), {});
  // The first drag event after the press passes true, the later one does not. It stops halfway, so
  // a stroke from (20, 20) to (20, 34) also goes through (20, 27).
  tools::canvas_input(a, ui, event(drag(x0, y0, (x0 + x1) / 2, (y0 + y1) / 2, true)), {});
  tools::canvas_input(a, ui, event(drag(x0, y0, x1, y1)), {});
  tools::canvas_input(a, ui, event(drag_end(x0, y0, x1, y1)), {});
}

// Comparing the whole list of labels checks the number of steps and their names at once.
std::vector<std::string> steps(const app::App& a) {
  std::vector<std::string> out;
  for (const auto& e : a.active->doc.history.entries) out.push_back(e.label);
  return out;
}

TEST(RetouchCommands, HealAndPatchAreBuiltAndJCyclesThem) {
  app::App a = app_with_document();
  app::Ui ui;
  a.tool = Tool::Brush;
  // Starting from the brush, the command first picks Heal; the fourth run shows that the cycle
  // wraps from Remove back to Heal.
  for (const Tool t : {Tool::Heal, Tool::Patch, Tool::Remove, Tool::Heal}) {
    a.run_command(ui, command::Command::ToolHeal);
    EXPECT_EQ(a.tool, t);
  }
  EXPECT_TRUE(a.toasts.empty());
}

TEST(SpotHealTool, AClickAndAStrokeEachHealWithOneStep) {
  for (const bool stroke : {false, true}) {
    app::App a = app_with_document();
    a.tool = Tool::Heal;
    // Size 10 gives a radius of 5, enough for the whole blemish: it spans 18 to 23 on both axes,
    // and its farthest corner (23, 23) is about 4.2 from the click at (20, 20).
    a.settings.brush = {10.0f, 0.6f, 1.0f};
    // The second spot lies where neither the click nor the stroke takes its texture from
    // (14 pixels to the right).
    blemish(a, 20, 20);
    blemish(a, 20, 34);
    if (stroke)
      drag_to(a, 20, 20, 20, 34);
    else
      click(a, 20, 20);
    EXPECT_EQ(steps(a), std::vector<std::string>{a.tr("h.heal")}) << stroke;
    EXPECT_TRUE(near(pixel(a, 20, 20), GREY)) << stroke;
    // The click's dab of radius 5 does not reach the second spot; the stroke does.
    EXPECT_EQ(near(pixel(a, 20, 34), GREY), stroke);
    // The release must end the stroke and empty its path, or the points would still be there when
    // the next stroke starts.
    EXPECT_FALSE(tools::state(a).stroke.active);
    EXPECT_TRUE(tools::state(a).stroke.record.heal_path.empty());
  }
}

TEST(SpotHealTool, NothingToHealLeavesNoStep) {
  struct Case {
    const char* name;
    float size;
  };
  // A brush larger than the image puts every pixel inside: nothing around to heal from.
  for (const Case c : {Case{"whole image", 500.0f}}) {
    app::App a = app_with_document();
    a.tool = Tool::Heal;
    // Radius 250 around (20, 20) takes in even the farthest corner of the 64 x 48 image, about 52
    // away.
    a.settings.brush = {c.size, 0.6f, 1.0f};
    blemish(a, 20, 20);
    // Copied after the blemish and before the click, so the tile ids below compare against the
    // blemished layer.
    const raster::Rgba16Raster before = *layer(a).pixels();
    click(a, 20, 20);
    EXPECT_TRUE(steps(a).empty()) << c.name;
    EXPECT_EQ(layer(a).pixels()->tile_id(0), before.tile_id(0)) << c.name;
  }
  // A NaN size counts as 1: a click heals the four pixels around it.
  app::App a = app_with_document();
  a.tool = Tool::Heal;
  a.settings.brush = {std::nanf(""), 1.0f, 1.0f};
  // With r = 0 the blemish is the single pixel (20, 20), one of the four that meet at the point
  // clicked.
  blemish(a, 20, 20, 0);
  click(a, 20.0f, 20.0f);
  EXPECT_EQ(steps(a).size(), 1u);
  EXPECT_TRUE(near(pixel(a, 20, 20), GREY));
}

TEST(SpotHealTool, OneChosenChannelKeepsTheOthers) {
  app::App a = app_with_document();
  a.tool = Tool::Heal;
  a.settings.brush = {10.0f, 0.6f, 1.0f};
  // Channel 1 is green. The blemish has 0 there and must rise to the grey's 32768, while red stays
  // at 65535 and blue at 0, exactly.
  a.active->viewed_channel = 1;
  blemish(a, 20, 20);
  click(a, 20, 20);
  const raster::Rgba16 p = pixel(a, 20, 20);
  EXPECT_EQ(p[0], 65535);
  EXPECT_NEAR(p[1], 32768, 2);
  EXPECT_EQ(p[2], 0);
}

TEST(SpotHealTool, AllLayersHealsAnEmptyLayerFromWhatIsVisible) {
  app::App a = app_with_document();
  blemish(a, 20, 20);
  document::Document& d = a.active->doc;
  document::Layer top;
  top.id = 2;
  top.name = "Empty";
  top.content = document::Pixels{raster::new_rgba16(64, 48, {0, 0, 0, 0})};
  d.content.layers.push_back(std::move(top));
  // The new transparent layer at index 1 becomes the one healed; the blemish stays on layer 0 and
  // reaches the tool through the composite alone.
  d.content.active = 1;
  a.tool = Tool::Heal;
  a.settings.brush = {10.0f, 0.6f, 1.0f};
  a.settings.clone_all_layers = true;
  std::vector<raster::Rect> asked;
  // Stands in for the app's compositor to record the region requested. It ignores that region when
  // compositing and returns the whole image, which is enough for a document this small.
  tools::state(a).compositor = [&asked](const document::DocumentContent& c, const raster::Rect& r)
      -> std::expected<document::Composite, document::CompositeError> {
    asked.push_back(r);
    return document::composite_cpu(c);
  };
  click(a, 20, 20);
  // One composite serves the whole click. This has to be an ASSERT, since asked[0] is read next.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            tools::spot_source_region(std::vector<brush::Point>{{20.0f, 20.0f}}, 10.0f, 64, 48));
  EXPECT_EQ(steps(a).size(), 1u);
  EXPECT_TRUE(near(pixel(a, 20, 20, 1), GREY));
  EXPECT_EQ(pixel(a, 40, 40, 1)[3], 0);  // outside the stroke the layer stays empty
  EXPECT_EQ(pixel(a, 20, 20, 0), RED);   // and the layer below is untouched
}

TEST(SpotHealTool, SourceRegionCoversTheSearch) {
  struct Case {
    std::vector<brush::Point> path;
    float size;
    std::uint64_t w, h;
    raster::Rect expected;
  };
  // The path's bounds grow on each side by the larger of two margins, are rounded outwards and cut
  // to the image. In the first case the margin is 286 + 50 + 30 + 2 = 368, giving 1000 - 368 = 632
  // and 1000 + 368 = 1368. In the third it is 4576.1, so the right edge is 2500 + 4576.1, rounded
  // up to 7077, and the left is cut to 0. An empty path gives an empty rectangle.
  const Case cases[] = {
      // r = 50, m = 30: the search's limit 286 plus r + m + 2 outgrows max(66, 136.5) x 1.35
      // + 32 = 216.3.
      {{{1000.0f, 1000.0f}}, 100.0f, 5000, 5000, {632, 632, 1368, 1368}},
      // Cut to the image.
      {{{100.0f, 4900.0f}}, 100.0f, 5000, 5000, {0, 4532, 468, 5000}},
      // A long stroke: A = (1500 + 30) x 2.2 = 3366, and 3366 x 1.35 + 32 = 4576.1 beats the
      // search's 3586 + 82.
      {{{1000.0f, 1000.0f}, {2500.0f, 1000.0f}}, 100.0f, 20000, 20000, {0, 0, 7077, 5577}},
      {{}, 100.0f, 5000, 5000, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tools::spot_source_region(c.path, c.size, c.w, c.h), c.expected);
}

// ---- the patch tool ----

void select_rect(app::App& a, float x0, float y0, float x1, float y1) {
  // The false leaves the selection uninverted, so the area to patch is the inside of the
  // rectangle.
  document::set_selection(a.active->doc,
                          document::SelectionPart{selection::rectangle(x0, y0, x1, y1), false});
}

TEST(PatchTool, SourceAndDestinationDragsHealAsOneStep) {
  for (const bool destination : {false, true}) {
    app::App a = app_with_document();
    a.tool = Tool::Patch;
    // Off, the selected area is healed with texture from where it is dropped; on, the selected
    // pixels are laid down at the drop point and the original stays.
    a.settings.patch_destination = destination;
    select_rect(a, 10, 10, 20, 20);
    blemish(a, 15, 15);
    drag_to(a, 15, 15, 35.3f, 19.6f);  // rounds to (20, 5)
    ASSERT_EQ(steps(a), std::vector<std::string>{a.tr("h.patch")}) << destination;
    const document::Document& d = a.active->doc;
    const selection::Bounds b = selection::bounds(d.selection->shape);
    if (destination) {
      // The red square is laid 20 right and 5 down; the selection follows it.
      EXPECT_TRUE(near(pixel(a, 35, 20), RED));
      EXPECT_EQ(pixel(a, 15, 15), RED);
      // The bounds 10..20 move by (20, 5) to 30..40 and 15..25. The extra parentheses keep the
      // commas inside the braces from splitting the macro's arguments.
      EXPECT_EQ(b, (selection::Bounds{30, 15, 40, 25}));
    } else {
      // The texture came from around (35, 20), which is plain grey, and the selection stays on the
      // healed area.
      EXPECT_TRUE(near(pixel(a, 15, 15), GREY));
      EXPECT_EQ(b, (selection::Bounds{10, 10, 20, 20}));
    }
    EXPECT_FALSE(tools::state(a).patch.dragging);
  }
}

TEST(PatchTool, DragsThatPatchNothing) {
  // Back to where it started: no step.
  app::App a = app_with_document();
  a.tool = Tool::Patch;
  select_rect(a, 10, 10, 20, 20);
  // The travel of (0.4, -0.4) rounds to (0, 0), which counts as no move.
  drag_to(a, 15, 15, 15.4f, 14.6f);
  EXPECT_TRUE(steps(a).empty());
  // A drag from outside the selection draws a new area with the lasso instead.
  app::Ui ui;
  tools::canvas_input(a, ui, event(press_at(40, 30)), {});
  tools::canvas_input(a, ui, event(drag(40, 30, 45, 30, true)), {});
  EXPECT_FALSE(tools::state(a).patch.dragging);
  // The lasso keeps its drag in its own state, so a press outside the selection must fill that one
  // and leave the patch's alone.
  EXPECT_TRUE(lasso::state(a).drag.has_value());
  tools::canvas_input(a, ui, event(drag(40, 30, 45, 40)), {});
  tools::canvas_input(a, ui, event(drag_end(40, 30, 40, 40)), {});
  EXPECT_FALSE(lasso::state(a).drag.has_value());
}

TEST(PatchTool, ReleaseChecksInOrder) {
  struct Case {
    const char* name;
    void (*prepare)(app::App&);
    // The message key returned. It is empty both when the patch succeeds and when there is simply
    // nothing to do, so the number of steps is checked as well to tell these apart.
    std::string_view key;
  };
  const Case cases[] = {
      {"pixels", [](app::App&) {}, ""},
      {"mask target", [](app::App& a) { a.active->doc.editing_mask = true; }, "heal.pixels.only"},
      {"adjustment", [](app::App& a) { layer(a).content = adjust::Adjustments{}; },
       "heal.pixels.only"},
      {"cmyk", [](app::App& a) { a.active->doc.content.mode = document::MODE_CMYK; },
       "cmyk.tool.unavailable"},
      {"no selection", [](app::App& a) { document::set_selection(a.active->doc, std::nullopt); },
       ""},
      {"raw", [](app::App& a) { layer(a).raw = document::RawSource{}; }, "raw.locked"},
  };
  for (const Case& c : cases) {
    app::App a = app_with_document();
    select_rect(a, 10, 10, 20, 20);
    blemish(a, 15, 15);
    // Runs after the selection and the blemish are set up, because a case may clear the selection
    // or replace the layer's pixels, which blemish() needs.
    c.prepare(a);
    EXPECT_EQ(tools::patch_release(a, 20, 0), c.key) << c.name;
    EXPECT_EQ(steps(a).size(), std::string_view(c.name) == "pixels" ? 1u : 0u) << c.name;
  }
  app::App a = app_with_document();
  select_rect(a, 10, 10, 20, 20);
  // A zero offset is no error: no message and no step, even with a valid selection.
  EXPECT_EQ(tools::patch_release(a, 0, 0), "");
  EXPECT_TRUE(steps(a).empty());
}

TEST(PatchTool, OffsetSelectionMovesEveryKind) {
  app::App a = app_with_document();
  document::Document& d = a.active->doc;
  // Without a selection there is nothing to move, and the result is empty.
  EXPECT_FALSE(tools::offset_selection(d, 3, 4));
  auto mask = std::make_shared<raster::MaskRaster>(raster::new_mask(64, 48, 0));
  mask->tile_mut(0)[mask->index_in_tile(5, 6)] = 65535;
  // The order matters: shapes[2], the raster, and shapes[3], the feather, are picked by index
  // further down.
  const selection::SelectionShape shapes[] = {
      selection::ellipse(1, 2, 11, 12),
      selection::polygon({{1, 2}, {11, 2}, {11, 12}}),
      selection::raster_shape(mask, {5, 6, 6, 7}),
      selection::feathered({selection::rectangle(1, 2, 11, 12), false}, 4.0f,
                           selection::FeatherSide::Inside),
  };
  for (const auto& s : shapes)
    for (const bool inverted : {false, true}) {
      document::set_selection(d, document::SelectionPart{s, inverted});
      const auto moved = tools::offset_selection(d, 3, -2);
      ASSERT_TRUE(moved);
      EXPECT_EQ(moved->inverted, inverted);
      const selection::Bounds was = selection::bounds(s), now = selection::bounds(moved->shape);
      // For the ellipse, (1, 2, 11, 12) moved by (3, -2) becomes (4, 0, 14, 10).
      EXPECT_EQ(now, (selection::Bounds{was.x0 + 3, was.y0 - 2, was.x1 + 3, was.y1 - 2}))
          << s.kind();
    }
  // A raster shape's mask moves with its bounds.
  document::set_selection(d, document::SelectionPart{shapes[2], false});
  const auto r = tools::offset_selection(d, 3, -2);
  // std::get throws if the shape came back as another kind, so this also checks that a raster
  // stays a raster.
  const raster::MaskRaster& moved_mask = *std::get<selection::RasterShape>(r->shape.v).mask;
  // The one selected pixel goes from (5, 6) to (5 + 3, 6 - 2) = (8, 4), and its old place must be
  // empty: the mask is moved, not merged.
  EXPECT_EQ(moved_mask.get(8, 4), 65535);
  EXPECT_EQ(moved_mask.get(5, 6), 0);
  // A feather keeps its width and side.
  document::set_selection(d, document::SelectionPart{shapes[3], false});
  const auto f = tools::offset_selection(d, 1, 1);
  const auto& record = std::get<selection::FeatheredShape>(f->shape.v).record;
  EXPECT_EQ(record->width, 4.0f);
  EXPECT_EQ(record->side, selection::FeatherSide::Inside);
}

// ---- on the canvas ----

TEST(RetouchMarks, SpotBandWhileTheStrokeIsDragged) {
  app::App a = app_with_document();
  a.tool = Tool::Heal;
  a.settings.brush = {10.0f, 0.6f, 1.0f};
  EXPECT_TRUE(tools::spot_path_marks(a, {10, 20}, 2.0f).empty());
  // stroke_start returns a message key on refusal and nothing on success, hence the ASSERT_FALSE.
  ASSERT_FALSE(tools::stroke_start(a, {5, 6}));
  // One point: one disc of the brush's screen diameter, no band.
  const tools::Marks one = tools::spot_path_marks(a, {10, 20}, 2.0f);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].disc);
  // Image points reach the screen as origin + zoom x point: (10 + 2 x 5, 20 + 2 x 6) = (20, 32).
  EXPECT_EQ(one[0].points[0], (canvas::Vec2{20, 32}));
  // The brush is 10 x 2 = 20 points across on screen. A disc carries half of that as its width,
  // while the band below carries all 20.
  EXPECT_EQ(one[0].width, 10.0f);
  EXPECT_EQ(one[0].colour, (std::array<std::uint8_t, 4>{0, 0, 0, 110}));
  tools::stroke_segment(a, {15, 6});
  const tools::Marks two = tools::spot_path_marks(a, {10, 20}, 2.0f);
  // The second point adds a disc and the band joining the two; the band comes last, at index 2.
  ASSERT_EQ(two.size(), 3u);
  EXPECT_FALSE(two[2].disc);
  EXPECT_EQ(two[2].width, 20.0f);
  EXPECT_EQ(two[2].points, (std::vector<canvas::Vec2>{{20, 32}, {40, 32}}));
  // Zoomed far out the band is still 2 points wide.
  EXPECT_EQ(tools::spot_path_marks(a, {0, 0}, 0.01f)[2].width, 2.0f);
  // The disc's floor is half the band's, 1 against 2, so the ends still match the band when 10 x
  // 0.01 = 0.1 is widened.
  EXPECT_EQ(tools::spot_path_marks(a, {0, 0}, 0.01f)[0].width, 1.0f);
  tools::stroke_end(a);
  EXPECT_TRUE(tools::spot_path_marks(a, {10, 20}, 2.0f).empty());
}

TEST(RetouchMarks, CloneCrossOnTheSourceThenWithThePointer) {
  app::App a = app_with_document();
  a.tool = Tool::Clone;
  EXPECT_TRUE(tools::clone_source_marks(a, {10, 20}, 2.0f, canvas::Vec2{50, 50}).empty());
  // A reference into the app's state, so the later changes to c are seen by the calls that follow.
  tools::CloneSource& c = tools::state(a).clone;
  c = tools::CloneSource{true, {5, 6}, false, {}};
  // Before the first stroke: on the source, wherever the pointer is.
  for (const auto pointer : {std::optional<canvas::Vec2>{}, std::optional{canvas::Vec2{50, 50}}}) {
    const tools::Marks m = tools::clone_source_marks(a, {10, 20}, 2.0f, pointer);
    ASSERT_EQ(m.size(), 4u);
    // The source (5, 6) lands at (20, 32) on screen, and the arms reach 7 points each way: 13 to
    // 27 across, 25 to 39 down.
    EXPECT_EQ(m[0].points, (std::vector<canvas::Vec2>{{13, 32}, {27, 32}}));
    EXPECT_EQ(m[1].points, (std::vector<canvas::Vec2>{{20, 25}, {20, 39}}));
    EXPECT_EQ(m[0].width, 3.0f);
    EXPECT_EQ(m[0].colour, (std::array<std::uint8_t, 4>{0, 0, 0, 170}));
    // The thin white lines follow the wide dark ones, so they are drawn over them and the cross
    // shows on light and dark images alike.
    EXPECT_EQ(m[3].width, 1.0f);
    EXPECT_EQ(m[3].colour, (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  }
  // The offset fixed: the pointer plus the offset, back on the source when the pointer leaves.
  c.offset_fixed = true;
  c.offset = {-3, 4};
  // The pointer is in screen points but the offset in image pixels, so the offset is scaled first:
  // (50 - 3 x 2, 50 + 4 x 2) = (44, 58), and the arm runs from 37 to 51.
  EXPECT_EQ(tools::clone_source_marks(a, {10, 20}, 2.0f, canvas::Vec2{50, 50})[0].points,
            (std::vector<canvas::Vec2>{{37, 58}, {51, 58}}));
  EXPECT_EQ(tools::clone_source_marks(a, {10, 20}, 2.0f, std::nullopt)[0].points[0],
            (canvas::Vec2{13, 32}));
  // Another tool, or a free transform, shows none.
  a.tool = Tool::Brush;
  EXPECT_TRUE(tools::clone_source_marks(a, {10, 20}, 2.0f, std::nullopt).empty());
}

TEST(RetouchMarks, PatchOutlineFollowsTheDrag) {
  app::App a = app_with_document();
  a.tool = Tool::Patch;
  document::set_selection(
      a.active->doc,
      document::SelectionPart{
          selection::polygons({{{1, 1}, {5, 1}, {5, 5}}, {{10, 10}, {12, 10}, {12, 12}}}), false});
  // A selection alone shows no patch outline; it takes a running drag.
  EXPECT_TRUE(tools::patch_outline_marks(a, {10, 20}, 2.0f).empty());
  app::Ui ui;
  // (4, 2) lies inside the first triangle. A press outside the selection would start a lasso
  // instead.
  tools::canvas_input(a, ui, event(press_at(4, 2)), {});
  tools::canvas_input(a, ui, event(drag(4, 2, 6, 2, true)), {});
  tools::canvas_input(a, ui, event(drag(4, 2, 7, 3)), {});
  ASSERT_TRUE(tools::state(a).patch.dragging);
  const tools::Marks m = tools::patch_outline_marks(a, {10, 20}, 2.0f);
  ASSERT_EQ(m.size(), 2 * a.active->doc.selection_outline.size());
  // Each ring gives a dark line and a thinner one over it. The count above would also hold for no
  // rings at all, so this makes sure both triangles are there before m is indexed.
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(m[0].width, 2.0f);
  EXPECT_EQ(m[0].colour, (std::array<std::uint8_t, 4>{0, 0, 0, 140}));
  EXPECT_EQ(m[1].width, 1.0f);
  EXPECT_EQ(m[1].points.front(), m[1].points.back());  // closed
  const selection::Point first = a.active->doc.selection_outline[0][0];
  // The stored outline does not move during the drag; the travel of (3, 1) is added when the marks
  // are made. A ring starting at (1, 1) would be drawn from (10 + 2 x 4, 20 + 2 x 2) = (18, 24).
  EXPECT_EQ(m[1].points.front(), (canvas::Vec2{10 + 2 * (first.x + 3), 20 + 2 * (first.y + 1)}));
  tools::canvas_input(a, ui, event(drag_end(4, 2, 7, 3)), {});
  EXPECT_TRUE(tools::patch_outline_marks(a, {10, 20}, 2.0f).empty());
}

}  // namespace retouch
}  // namespace
