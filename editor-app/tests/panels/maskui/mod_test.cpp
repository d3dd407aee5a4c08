// The editing rules of the local masks as the window applies them: shapes from drags and clicks,
// handles, brush spacing, list edits, the drawing switches, Escape, handle picking, the red
// overlay and its cache key, and the history steps of the editor's edits.
#include "panels/maskui/mod.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "app/state.hpp"
#include "headless_ui.hpp"
#include "panels/rawui/mod.hpp"
#include "raw/geometry.hpp"

namespace {

using maskui::Mask;
using maskui::Part;
using maskui::Point;
using maskui::State;
using rawmask::Linear;
using rawmask::Radial;

Mask radial_mask(std::string name = "") {
  Mask m = maskui::with_part(Part{Radial{{0.5f, 0.3f}, {0.1f, 0.1f}, 0.0f, 0.5f}});
  m.name = std::move(name);
  return m;
}

TEST(MaskShapes, ClickMakesShapesOfTheUsualSize) {
  // A 6000 x 4000 source: w = 1, h = 0.6667.
  const float w = 1.0f, h = 4000.0f / 6000.0f;
  const Part lin = maskui::click_shape(0, {0.3f, 0.4f}, w, h);
  const auto& l = std::get<Linear>(lin.shape);
  EXPECT_FLOAT_EQ(l.a[0], 0.3f);
  EXPECT_FLOAT_EQ(l.b[0], 0.3f);
  EXPECT_NEAR(l.b[1] - l.a[1], 0.35f * h, 1e-6f);   // 35 % of the height
  EXPECT_NEAR((l.a[1] + l.b[1]) / 2, 0.4f, 1e-6f);  // centred on the click
  const Part rad = maskui::click_shape(1, {0.2f, 0.1f}, w, h);
  const auto& r = std::get<Radial>(rad.shape);
  EXPECT_EQ(r.center, (rawmask::Point{0.2f, 0.1f}));
  EXPECT_FLOAT_EQ(r.radii[0], w / 4);
  EXPECT_FLOAT_EQ(r.radii[1], h / 4);
  EXPECT_FLOAT_EQ(r.feather, 0.5f);
}

TEST(MaskShapes, DragHandles) {
  const Radial r0{{0.5f, 0.5f}, {0.2f, 0.1f}, 0.0f, 0.5f};
  // Dragged straight right of the centre: the vertical radius becomes the smallest allowed.
  const auto r = std::get<Radial>(maskui::drag_handle(r0, 5, {0.5f, 0.6f}, {0.8f, 0.5f}));
  EXPECT_FLOAT_EQ(r.radii[1], 0.001f);
  EXPECT_FLOAT_EQ(std::get<Radial>(maskui::from_drag(1, {0.5f, 0.5f}, {0.9f, 0.5f}).shape).radii[1],
                  0.001f);
  const auto moved = std::get<Radial>(maskui::drag_handle(r0, 0, {0.5f, 0.5f}, {0.6f, 0.4f}));
  EXPECT_NEAR(moved.center[0], 0.6f, 1e-6f);
  EXPECT_NEAR(moved.center[1], 0.4f, 1e-6f);
  // Rotating a linear part a quarter turn about its midpoint.
  const Linear l0{{0.4f, 0.5f}, {0.6f, 0.5f}};
  const auto l = std::get<Linear>(maskui::drag_handle(l0, 3, {0.5f, 0.7f}, {0.3f, 0.5f}));
  EXPECT_NEAR(l.a[0], 0.5f, 1e-6f);
  EXPECT_NEAR(l.a[1], 0.4f, 1e-6f);
  // A brush moves as a whole by handle 0 only.
  rawmask::Brush b;
  b.strokes_mut().push_back(rawmask::Stroke{{{0.1f, 0.1f}, {0.2f, 0.2f}}, 0.01f});
  const auto bm = std::get<rawmask::Brush>(maskui::drag_handle(b, 0, {0, 0}, {0.1f, 0.0f}));
  EXPECT_NEAR(bm.strokes()[0].points[1][0], 0.3f, 1e-6f);
  EXPECT_EQ(std::get<rawmask::Brush>(maskui::drag_handle(b, 1, {0, 0}, {0.1f, 0.0f})), b);
  EXPECT_EQ(maskui::part_handles(Part{b}).size(), 1u);
  EXPECT_EQ(maskui::part_handles(Part{rawmask::Brush{}}).size(), 0u);
  EXPECT_EQ(maskui::part_handles(Part{r0}).size(), 6u);
}

TEST(MaskShapes, BrushSpacing) {
  // A 240-pixel brush on a 6000-pixel source: radius 0.02, spacing 0.002.
  rawmask::Stroke s{{{0.5f, 0.5f}}, 0.02f};
  EXPECT_FALSE(maskui::extend_stroke(s, {0.5015f, 0.5f}));
  ASSERT_TRUE(maskui::extend_stroke(s, {0.505f, 0.5f}));
  ASSERT_EQ(s.points.size(), 3u);  // two points, 0.0025 apart
  EXPECT_NEAR(s.points[1][0], 0.5025f, 1e-6f);
  EXPECT_EQ(s.points[2], (rawmask::Point{0.505f, 0.5f}));
  s.points.resize(maskui::MAX_POINTS, {0.5f, 0.5f});
  EXPECT_FALSE(maskui::extend_stroke(s, {0.9f, 0.9f}));
}

TEST(MaskList, HideAllThenShowAllRestores) {
  State st;
  const std::pair<std::uint64_t, std::uint64_t> here{1, 7}, other_photo{2, 7}, other_layer{1, 8};
  std::vector<Mask> list = {radial_mask(), radial_mask(), radial_mask()};
  list[1].on = false;
  maskui::hide_all(list, st, here);
  for (const auto& m : list) EXPECT_FALSE(m.on);
  maskui::show_all(list, st, here);
  EXPECT_TRUE(list[0].on);
  EXPECT_FALSE(list[1].on);
  EXPECT_TRUE(list[2].on);
  EXPECT_FALSE(st.mask_hidden_memory);
  // Switched off one by one (nothing remembered): all come back on.
  for (auto& m : list) m.on = false;
  maskui::show_all(list, st, here);
  for (const auto& m : list) EXPECT_TRUE(m.on);
  // A mask added in between: all on.
  maskui::hide_all(list, st, here);
  list.push_back(radial_mask());
  list.back().on = false;
  maskui::show_all(list, st, here);
  for (const auto& m : list) EXPECT_TRUE(m.on);
  // The flags remembered on one photo's layer are not another photo's, nor another layer's:
  // there all come back on.
  for (const auto& elsewhere : {other_photo, other_layer}) {
    list[1].on = false;
    maskui::hide_all(list, st, here);
    maskui::show_all(list, st, elsewhere);
    for (const auto& m : list) EXPECT_TRUE(m.on);
  }
  // A visit to another tab keeps them for the photo's return.
  app::App a;
  list[1].on = false;
  maskui::hide_all(list, maskui::state(a), here);
  maskui::drop_document_state(a);
  maskui::show_all(list, maskui::state(a), here);
  EXPECT_TRUE(list[0].on);
  EXPECT_FALSE(list[1].on);
}

TEST(MaskList, DeleteDuplicateRename) {
  const auto en = text::Lang::En;
  State st;
  std::vector<Mask> list = {radial_mask("sky"), radial_mask(), radial_mask("face")};
  st.mask_selected = 2;
  maskui::delete_mask(list, st, 0);  // above the selected one: the same mask stays selected
  EXPECT_EQ(st.mask_selected, 1u);
  EXPECT_EQ(list[1].name, "face");
  maskui::delete_mask(list, st, 1);  // the selected one: nothing selected
  EXPECT_FALSE(st.mask_selected);
  list = {radial_mask("sky"), radial_mask()};
  maskui::duplicate_mask(list, st, 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(st.mask_selected, 1u);
  EXPECT_EQ(maskui::shown_name(list[1], 1, en), "Mask 2");
  EXPECT_EQ(list[1].parts, list[0].parts);
  maskui::rename_mask(list, 2, "   ", en);  // blank keeps the old name
  EXPECT_EQ(list[2].name, "");
  maskui::rename_mask(list, 2, "Mask 3", en);  // the automatic name stays automatic
  EXPECT_EQ(list[2].name, "");
  maskui::rename_mask(list, 2, "  road ", en);
  EXPECT_EQ(list[2].name, "road");
  // No-break spaces are white space too, as the develop text's reader counts them.
  maskui::rename_mask(list, 2, "\u00A0\u00A0", en);
  EXPECT_EQ(list[2].name, "road");
  maskui::rename_mask(list, 2, "Sky\u00A0", en);
  EXPECT_EQ(list[2].name, "Sky");
  list[1].name = "\u3000";  // as read from an older sidecar
  EXPECT_EQ(maskui::shown_name(list[1], 1, en), "Mask 2");
}

TEST(MaskDrawing, CommandsAndEscape) {
  State st;
  maskui::toggle_draw(st, 0);
  EXPECT_EQ(st.mask_draw_kind, 0);
  maskui::toggle_draw(st, 0);  // twice: off
  EXPECT_EQ(st.mask_draw_kind, maskui::DRAW_NONE);
  st.mask_draw_kind = 2;
  st.mask_draw_mode = 1;  // brushing into a part
  maskui::toggle_draw(st, 2);
  EXPECT_EQ(st.mask_draw_kind, maskui::DRAW_NONE);
  // Escape disarms first, then lets go of the selected mask.
  st.mask_selected = 0;
  maskui::toggle_draw(st, 1);
  maskui::take_overlay_request(st, true);
  EXPECT_EQ(st.mask_draw_kind, maskui::DRAW_NONE);
  EXPECT_EQ(st.mask_selected, 0u);
  maskui::take_overlay_request(st, true);
  EXPECT_FALSE(st.mask_selected);
}

TEST(MaskDrawing, CommandsRunThroughTheApp) {
  app::App a;
  app::Ui ui;
  maskui::run_command(a, static_cast<std::uint8_t>(command::Command::RadialMask));
  EXPECT_EQ(maskui::state(a).mask_draw_kind, 1);
  maskui::run_command(a, static_cast<std::uint8_t>(command::Command::MaskOverlay));
  EXPECT_TRUE(maskui::state(a).mask_overlay);
  // Without an editable raw layer nothing is selected for Escape to let go of.
  EXPECT_FALSE(maskui::overlay_active(a));
}

TEST(MaskDrawing, StrokesAndShapesFindTheirTarget) {
  State st;
  std::vector<Mask> list;
  st.mask_draw_kind = 2;
  // Erasing never creates a mask.
  EXPECT_FALSE(maskui::begin_stroke(list, st, {0.5f, 0.5f}, true));
  EXPECT_TRUE(list.empty());
  const auto s = maskui::begin_stroke(list, st, {0.5f, 0.5f}, false);
  ASSERT_TRUE(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(st.mask_selected, 0u);
  EXPECT_EQ(st.mask_draw_mode, 0);  // brushing goes on into this mask
  EXPECT_FLOAT_EQ(std::get<rawmask::Brush>(list[0].parts[0].shape).strokes()[0].r, 0.03f);
  // The next stroke goes to the same part; erasing too.
  ASSERT_TRUE(maskui::begin_stroke(list, st, {0.6f, 0.5f}, false));
  ASSERT_TRUE(maskui::begin_stroke(list, st, {0.6f, 0.5f}, true));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(std::get<rawmask::Brush>(list[0].parts[0].shape).size(), 3u);
  // A radial placed with subtract goes into the selected mask and disarms.
  st.mask_draw_kind = 1;
  st.mask_draw_mode = 1;
  const auto at = maskui::place_shape(list, st, maskui::from_drag(1, {0.1f, 0.1f}, {0.2f, 0.2f}));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, 0u);
  EXPECT_EQ(at->second, 1u);
  EXPECT_EQ(list[0].parts[1].mode, rawmask::MaskMode::Subtract);
  EXPECT_EQ(st.mask_draw_kind, maskui::DRAW_NONE);
}

// No more masks, nor parts of a mask, than the develop text reads back: the one past the limit
// was written, then dropped at the next opening, its part joining the last mask kept.
TEST(MaskDrawing, MasksAndPartsStopAtWhatTheTextKeeps) {
  State st;
  std::vector<Mask> list(maskui::MAX_MASKS, maskui::with_part(maskui::new_brush()));
  st.mask_draw_kind = 1;
  EXPECT_FALSE(maskui::place_shape(list, st, maskui::from_drag(1, {0.1f, 0.1f}, {0.2f, 0.2f})));
  EXPECT_EQ(st.mask_draw_kind, maskui::DRAW_NONE);
  st.mask_draw_kind = 2;
  EXPECT_FALSE(maskui::begin_stroke(list, st, {0.5f, 0.5f}, false));
  maskui::duplicate_mask(list, st, 3);
  EXPECT_EQ(list.size(), maskui::MAX_MASKS);
  // A mask of as many parts takes no new one, brushed or placed.
  list.resize(1);
  list[0].parts.assign(maskui::MAX_PARTS, maskui::from_drag(1, {0.1f, 0.1f}, {0.2f, 0.2f}));
  st.mask_selected = 0;
  st.mask_draw_mode = 0;
  EXPECT_FALSE(maskui::begin_stroke(list, st, {0.5f, 0.5f}, false));
  st.mask_draw_kind = 1;
  EXPECT_FALSE(maskui::place_shape(list, st, maskui::from_drag(1, {0.1f, 0.1f}, {0.2f, 0.2f})));
  EXPECT_EQ(list[0].parts.size(), maskui::MAX_PARTS);
}

TEST(MaskOverlay, SizeAndColour) {
  struct Case {
    std::uint64_t w, h;
    std::uint32_t ow, oh;
  } cases[] = {{4000, 3000, 768, 576}, {500, 300, 500, 300}, {6000, 4000, 769, 512}};
  for (const auto& c : cases) {
    const auto s = maskui::overlay_size(c.w, c.h);
    EXPECT_EQ(s.width, c.ow) << c.w;
    EXPECT_EQ(s.height, c.oh) << c.w;
  }
  EXPECT_EQ(maskui::overlay_color(1.0f)[3], 150);
  EXPECT_EQ(maskui::overlay_color(0.5f)[3], 75);
  EXPECT_EQ(maskui::overlay_color(0.0f), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(MaskOverlay, PixelsFollowTheMaskOrItsPlane) {
  // A 100 x 100 source and document, no geometry: a radial of feather 0.5 is fully red inside
  // half its radius and clear outside it; inverted, the reverse.
  const auto same = [](float x, float y) { return std::optional<std::array<float, 2>>({x, y}); };
  Mask m = maskui::with_part(Part{Radial{{0.5f, 0.5f}, {0.2f, 0.2f}, 0.0f, 0.5f}});
  const auto at = [&](const Mask& mk, std::size_t x, std::size_t y) {
    return maskui::overlay_pixel(y * 100 + x, 100, 1.0f, same, 100, 100, mk, nullptr)[3];
  };
  EXPECT_EQ(at(m, 50, 50), 150);
  EXPECT_EQ(at(m, 55, 50), 150);
  EXPECT_EQ(at(m, 75, 50), 0);
  m.parts[0].invert = true;
  EXPECT_EQ(at(m, 50, 50), 0);
  EXPECT_EQ(at(m, 90, 90), 150);
  // With a plane the plane decides, sampled bilinearly.
  const std::vector<float> values = {0.0f, 1.0f};
  const maskui::CoveragePlane plane{2, 1, values};
  EXPECT_EQ(maskui::overlay_pixel(0, 100, 1.0f, same, 100, 100, m, &plane)[3], 0);
  EXPECT_EQ(maskui::overlay_pixel(99, 100, 1.0f, same, 100, 100, m, &plane)[3], 150);
  EXPECT_NEAR(maskui::overlay_pixel(50, 100, 1.0f, same, 100, 100, m, &plane)[3], 76, 1);
  const auto none = [](float, float) { return std::optional<std::array<float, 2>>{}; };
  EXPECT_EQ(maskui::overlay_pixel(50, 100, 1.0f, none, 100, 100, m, nullptr)[3], 0);
  // Points the mapping hands back past the photo's edges stay clear, plane or no plane (the
  // inverted radial covers the photo's corners).
  const auto moved = [](float x, float y) {
    return std::optional<std::array<float, 2>>({x - 10.0f, y});
  };
  EXPECT_EQ(maskui::overlay_pixel(5, 100, 1.0f, moved, 100, 100, m, nullptr)[3], 0);
  EXPECT_EQ(maskui::overlay_pixel(15, 100, 1.0f, moved, 100, 100, m, nullptr)[3], 150);
  EXPECT_EQ(maskui::overlay_pixel(5, 100, 1.0f, moved, 100, 100, m, &plane)[3], 0);
}

// ---- the mask editor's part rows, add-shape menus and Reset ----

Mask two_part_mask() {
  Mask m = radial_mask();
  Part brush = maskui::new_brush();
  brush.mode = rawmask::MaskMode::Subtract;
  rawmask::Stroke stroke;
  stroke.points = {Point{0.5f, 0.3f}};
  stroke.r = 0.02f;
  std::get<rawmask::Brush>(brush.shape).strokes_mut().push_back(stroke);
  m.parts.push_back(std::move(brush));
  return m;
}

TEST(MaskEditor, DeletePartKeepsTheLastAndTheSelection) {
  struct Case {
    std::size_t selected, removed, parts_left, selected_after;
  } cases[] = {{1, 1, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0}};
  for (const auto& c : cases) {
    Mask m = two_part_mask();
    State st;
    st.mask_part_selected = c.selected;
    EXPECT_TRUE(maskui::delete_part(m, st, c.removed));
    EXPECT_EQ(m.parts.size(), c.parts_left);
    EXPECT_EQ(st.mask_part_selected, c.selected_after);
  }
  // Removing the first part makes the brush the first: it keeps its stored mode, which no longer
  // matters, and the last part can never go.
  Mask m = two_part_mask();
  State st;
  ASSERT_TRUE(maskui::delete_part(m, st, 0));
  EXPECT_TRUE(std::holds_alternative<rawmask::Brush>(m.parts[0].shape));
  EXPECT_FALSE(maskui::delete_part(m, st, 0));
  EXPECT_FALSE(maskui::delete_part(m, st, 5));
  EXPECT_EQ(m.parts.size(), 1u);
}

TEST(MaskEditor, ResetClearsOnlyTheCorrections) {
  Mask m = two_part_mask();
  m.name = "sky";
  m.amount = 0.4f;
  m.on = false;
  m.local[2] = 1.0f;
  m.local[14] = -30.0f;
  const Mask before = m;
  maskui::reset_corrections(m);
  EXPECT_TRUE(maskui::is_neutral(m));
  EXPECT_EQ(m.name, before.name);
  EXPECT_EQ(m.amount, before.amount);
  EXPECT_EQ(m.on, before.on);
  EXPECT_EQ(m.parts, before.parts);
}

TEST(MaskEditor, AddShapeMenusArmAShapeForTheMask) {
  State st;
  st.mask_erase = true;
  maskui::arm_add_shape(st, 1, 2);
  EXPECT_EQ(st.mask_draw_kind, 1);
  EXPECT_EQ(st.mask_draw_mode, 2);
  EXPECT_FALSE(st.mask_erase);
  // The shape then joins the selected mask with that mode, not a new mask.
  std::vector<Mask> list{radial_mask()};
  st.mask_selected = 0;
  const auto at = maskui::place_shape(list, st, maskui::from_drag(1, {0.1f, 0.1f}, {0.2f, 0.2f}));
  EXPECT_EQ(list.size(), 1u);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, 0u);
  EXPECT_EQ(at->second, 1u);
  EXPECT_EQ(list[0].parts[1].mode, rawmask::MaskMode::Intersect);
}

// An open document with one 4 x 4 raw layer carrying one two-part mask with an exposure.
app::App with_masked_raw() {
  document::Layer l;
  l.id = 1;
  l.name = "photo";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 65535})};
  l.raw = document::RawSource{};
  Mask m = two_part_mask();
  m.local[rawmask::LOCAL_EXPOSURE] = 1.0f;
  l.raw->develop.masks.edit().push_back(std::move(m));
  document::DocumentContent c;
  c.width = c.height = 4;
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "raw", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  return a;
}

const Mask& first_mask(const app::App& a) {
  return a.active->doc.content.layers[0].raw->develop.masks.list()[0];
}

TEST(MaskEditor, PartDeletionAndResetAreOneHistoryStepEach) {
  app::App a = with_masked_raw();
  // Each edit as the panel makes it: the working list changed in one frame, then committed.
  const auto edit = [&](auto&& change) {
    a.gesture_step_taken = false;  // a new click
    const develop::Develop before = a.active->doc.content.layers[0].raw->develop;
    develop::Develop edited = before;
    std::vector<Mask> list(before.masks.list().begin(), before.masks.list().end());
    change(list[0]);
    develop::Masks fresh;
    fresh.edit() = std::move(list);
    edited.masks = std::move(fresh);
    rawui::commit(a, before, edited, before.masks);
  };
  State st;
  edit([&](Mask& m) { maskui::delete_part(m, st, 1); });
  edit([](Mask& m) { maskui::reset_corrections(m); });
  std::vector<std::string> labels;
  for (const auto& e : a.active->doc.history.entries) labels.push_back(e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Development mask", "Development mask"}));
  EXPECT_EQ(first_mask(a).parts.size(), 1u);
  EXPECT_TRUE(maskui::is_neutral(first_mask(a)));
  // Undo takes each back whole: first the reset, then the deleted part with its strokes.
  document::undo(a.active->doc);
  EXPECT_EQ(first_mask(a).local[rawmask::LOCAL_EXPOSURE], 1.0f);
  EXPECT_EQ(first_mask(a).parts.size(), 1u);
  document::undo(a.active->doc);
  ASSERT_EQ(first_mask(a).parts.size(), 2u);
  EXPECT_EQ(std::get<rawmask::Brush>(first_mask(a).parts[1].shape).size(), 1u);
}

// ---- picking handles ----

TEST(MaskHandles, PickPrefersTheSelectedPartAndReachesOtherMasks) {
  // Screen = mask point x 1000: a radial of the selected mask at (500, 300) with radius 100, and
  // a second mask whose linear part has its centre at (700, 300).
  const maskui::ToScreen to_screen = [](Point p) {
    return std::optional<std::array<float, 2>>({p[0] * 1000.0f, p[1] * 1000.0f});
  };
  // The third mask's marker sits on the second's: of two at the same distance the first wins.
  std::vector<Mask> list{radial_mask(),
                         maskui::with_part(Part{Linear{{0.7f, 0.25f}, {0.7f, 0.35f}}}),
                         maskui::with_part(Part{Linear{{0.7f, 0.25f}, {0.7f, 0.35f}}})};
  struct Case {
    std::array<float, 2> pointer;
    std::optional<std::size_t> mask;
    std::uint8_t handle;
  } cases[] = {
      {{500, 300}, 0, 0},   // the centre
      {{611, 300}, 0, 4},   // 11 px from the x radius handle: the 2 px bonus reaches it
      {{613, 300}, {}, 0},  // too far
      {{711, 300}, {}, 0},  // another mask's marker 11 px away: no bonus
      {{705, 300}, 1, 0},   // another mask: only its first part's centre
      {{700, 250}, {}, 0},  // that mask's end handles are not offered
  };
  for (const auto& c : cases) {
    const auto hit = maskui::pick_part(c.pointer, list, 0, 0, to_screen);
    ASSERT_EQ(hit.has_value(), c.mask.has_value()) << c.pointer[0] << "," << c.pointer[1];
    if (!hit) continue;
    EXPECT_EQ(hit->mask, *c.mask);
    EXPECT_EQ(hit->handle, c.handle);
  }
}

// ---- what the canvas draws of the masks ----

TEST(MaskMarks, OutlinesHandlesAndMarkers) {
  using K = maskui::Mark::Kind;
  using Rgba = std::array<std::uint8_t, 4>;
  const maskui::ToScreen to_screen = [](Point p) {
    return std::optional<std::array<float, 2>>({p[0] * 1000.0f, p[1] * 1000.0f});
  };
  // The chosen mask: a radial (softness 0.5) and a subtracted linear part; two other masks, one
  // of them off.
  Mask chosen = radial_mask();
  chosen.parts.push_back(Part{Linear{{0.2f, 0.2f}, {0.2f, 0.4f}}, rawmask::MaskMode::Subtract});
  Mask off = maskui::with_part(Part{Linear{{0.7f, 0.25f}, {0.7f, 0.35f}}});
  off.on = false;
  const std::vector<Mask> list{maskui::with_part(Part{Linear{{0.1f, 0.1f}, {0.1f, 0.2f}}}), chosen,
                               off};
  struct Case {
    const char* what;
    std::size_t part;
    // Lines: points, width, colour, halo, dashed, in order.
    std::vector<std::tuple<std::size_t, float, Rgba, bool, bool>> lines;
    std::size_t discs, rings;
  };
  constexpr Rgba CHOSEN{230, 230, 230, 230}, OTHER{130, 130, 130, 130}, SOFT{150, 150, 150, 150};
  const Case cases[] = {
      {"the radial chosen",
       0,
       {{97, 1.5f, CHOSEN, true, false},
        {97, 1.0f, SOFT, false, true},
        {41, 1.5f, OTHER, true, true},
        {41, 1.5f, OTHER, true, true},
        {2, 1.0f, {90, 90, 90, 90}, false, false}},
       2 * 6 + 2 * 1 + 2,  // six handles of the radial, the linear's centre, two markers
       2},
      {"the linear chosen",
       1,
       {{97, 1.5f, OTHER, true, false},
        {41, 1.5f, CHOSEN, true, true},
        {41, 1.5f, CHOSEN, true, true},
        {41, 1.0f, SOFT, false, true},
        {2, 1.0f, {90, 90, 90, 90}, false, false}},
       2 * 1 + 2 * 4 + 2,
       2},
  };
  for (const Case& c : cases) {
    const auto marks = maskui::mask_marks(list, 1, c.part, to_screen);
    std::size_t line = 0, discs = 0, rings = 0;
    for (const maskui::Mark& m : marks) {
      for (const auto& p : m.points) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
      if (m.kind == K::Disc) ++discs;
      if (m.kind == K::Ring) ++rings;
      if (m.kind != K::Line) continue;
      ASSERT_LT(line, c.lines.size()) << c.what;
      const auto& [n, width, colour, halo, dashed] = c.lines[line++];
      EXPECT_EQ(m.points.size(), n) << c.what << " line " << line;
      EXPECT_EQ(m.width, width) << c.what << " line " << line;
      EXPECT_EQ(m.colour, colour) << c.what << " line " << line;
      EXPECT_EQ(m.halo, halo) << c.what << " line " << line;
      EXPECT_EQ(m.dashed, dashed) << c.what << " line " << line;
    }
    EXPECT_EQ(line, c.lines.size()) << c.what;
    EXPECT_EQ(discs, c.discs) << c.what;
    EXPECT_EQ(rings, c.rings) << c.what;
  }
  // The radial chosen: its centre handle in the accent at 6.5 over a dark disc 1.5 wider, the
  // other handles white at 5; the markers: a dark disc of 6 and a ring white when on, grey off.
  const auto marks = maskui::mask_marks(list, 1, 0, to_screen);
  std::vector<const maskui::Mark*> d;
  for (const auto& m : marks)
    if (m.kind != K::Line) d.push_back(&m);
  EXPECT_EQ(d[0]->radius, 8.0f);
  EXPECT_EQ(d[0]->colour, (Rgba{0, 0, 0, 150}));
  EXPECT_EQ(d[1]->radius, 6.5f);
  EXPECT_EQ(d[1]->colour, (Rgba{240, 166, 58, 255}));
  EXPECT_EQ(d[3]->radius, 5.0f);
  EXPECT_EQ(d[3]->colour, (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(d[13]->radius, 4.5f);  // the linear part's centre, not chosen
  const maskui::Mark& on_ring = *d[d.size() - 3];
  const maskui::Mark& off_ring = *d.back();
  EXPECT_EQ(on_ring.kind, K::Ring);
  EXPECT_EQ(on_ring.radius, 4.5f);
  EXPECT_EQ(on_ring.width, 1.5f);
  EXPECT_EQ(on_ring.colour, (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(off_ring.colour, (Rgba{132, 132, 132, 255}));
  EXPECT_EQ(d[d.size() - 2]->radius, 6.0f);

  // Points that do not map are left out; a mask with geometry that is not finite draws nothing
  // that is not finite, and its handles are not picked.
  const maskui::ToScreen left_half = [](Point p) -> std::optional<std::array<float, 2>> {
    if (p[0] > 0.5f) return std::nullopt;
    return std::array<float, 2>{p[0] * 1000.0f, p[1] * 1000.0f};
  };
  const auto half = maskui::mask_marks(list, 1, 0, left_half);
  ASSERT_FALSE(half.empty());
  EXPECT_LT(half.front().points.size(), 97u);
  EXPECT_GT(half.front().points.size(), 40u);
  Mask broken = radial_mask();
  std::get<Radial>(broken.parts[0].shape).center = {std::nanf(""), 0.3f};
  std::get<Radial>(broken.parts[0].shape).radii = {INFINITY, 0.1f};
  const std::vector<Mask> bad{broken, maskui::with_part(Part{Linear{{NAN, 0.1f}, {0.1f, NAN}}})};
  for (const auto& m : maskui::mask_marks(bad, 0, 0, to_screen))
    for (const auto& p : m.points) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  EXPECT_FALSE(maskui::pick_part({500, 300}, bad, 0, 0, to_screen));

  // Once the develop record has a crop, outlines track the cropped photo, since each point is
  // mapped through the layer's geometry.
  const auto through = [](std::vector<develop::GeomOp> ops) -> maskui::ToScreen {
    return [ops](Point p) -> std::optional<std::array<float, 2>> {
      return raw::point_from_source(ops, 1000, 800, {p[0] * 1000.0f, p[1] * 1000.0f});
    };
  };
  const auto plain = maskui::mask_marks(list, 1, 0, through({}));
  const auto cropped =
      maskui::mask_marks(list, 1, 0, through({*develop::GeomOp::parse("crop 100 50 800 600")}));
  ASSERT_EQ(plain.size(), cropped.size());
  ASSERT_EQ(plain[0].points.size(), cropped[0].points.size());
  for (std::size_t i = 0; i < plain[0].points.size(); ++i) {
    EXPECT_NEAR(cropped[0].points[i][0], plain[0].points[i][0] - 100.0f, 0.01f);
    EXPECT_NEAR(cropped[0].points[i][1], plain[0].points[i][1] - 50.0f, 0.01f);
  }
}

// ---- the overlay's key ----

TEST(MaskOverlay, KeyFollowsShapesStrokeListsAndGeometry) {
  using develop::GeomOp;
  Mask m = two_part_mask();
  const std::vector<GeomOp> crop_a{develop::Crop{0, 0, 100, 80}};
  const std::vector<GeomOp> crop_b{develop::Crop{10, 0, 100, 80}};
  const std::vector<GeomOp> turn{develop::Rotate{true}};
  const auto key = [](const Mask& mk, const std::vector<GeomOp>& g) {
    return maskui::overlay_key(mk, g, 200, 100, 100, 80, 0);
  };
  const std::uint64_t k = key(m, crop_a);
  // A crop that keeps the operation count still gives a new key, as does a turn.
  EXPECT_NE(key(m, crop_b), k);
  EXPECT_NE(key(m, turn), key(m, {}));
  // A copy shares the stroke list: same key. Any stroke edit replaces the shared list.
  Mask copy = m;
  EXPECT_EQ(key(copy, crop_a), k);
  std::get<rawmask::Brush>(copy.parts[1].shape).strokes_mut()[0].points.push_back({0.6f, 0.3f});
  EXPECT_NE(key(copy, crop_a), k);
  // Shapes, modes, sizes and the plane count too.
  Mask moved = m;
  std::get<Radial>(moved.parts[0].shape).feather = 0.25f;
  EXPECT_NE(key(moved, crop_a), k);
  Mask inverted = m;
  inverted.parts[0].invert = true;
  EXPECT_NE(key(inverted, crop_a), k);
  EXPECT_NE(maskui::overlay_key(m, crop_a, 200, 100, 100, 81, 0), k);
  EXPECT_NE(maskui::overlay_key(m, crop_a, 200, 100, 100, 80, 7), k);
}

}  // namespace

namespace {

// One frame of the masks panel of the raw layer's develop `d`, in a window filling the
// headless display.
void masks_frame(app::App& a, develop::Develop& d) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 600));
  ImGui::Begin("##masks", nullptr, ImGuiWindowFlags_NoDecoration);
  app::Ui ui;
  maskui::masks_panel(a, ui, d);
  ImGui::End();
  ImGui::Render();
}

// A double-click on a mask's name opens its rename field, which keeps the keyboard once the
// button is let go (it used to share the name row's id, took over the click's press and ended
// with its release). The mask was selected and stays so: the double-click's first click had
// closed its editor.
TEST(MaskList, DoubleClickedNameStaysOpenForTyping) {
  testenv::HeadlessUi headless(400, 600);
  app::App a = with_masked_raw();
  develop::Develop& d = a.active->doc.content.layers[0].raw->develop;
  const auto frame = [&](float y, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(120, y);
    io.MouseDown[0] = down;
    masks_frame(a, d);
  };
  State& st = maskui::state(a);
  st.mask_selected = 0;
  float y = 20;
  for (; y < 400 && !st.mask_rename; y += 4) {
    // Apart by more than the double-click time, so that a probe's first click pairs with its
    // second only.
    for (int i = 0; i < 20; ++i) frame(y, false);
    for (const bool down : {true, false, true}) frame(y, down);
  }
  ASSERT_TRUE(st.mask_rename) << "no mask name found";
  for (int i = 0; i < 3; ++i) frame(y, false);
  EXPECT_TRUE(st.mask_rename);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_EQ(st.mask_selected, std::optional<std::size_t>(0));
}

// A name longer than the field once held, of characters of two bytes, comes back whole from a
// rename left with Enter untouched (it was cut inside a character and the cut text kept).
TEST(MaskList, ALongNameLeftUntouchedStaysWhole) {
  testenv::HeadlessUi headless(400, 600);
  ImGuiIO& io = ImGui::GetIO();
  constexpr int ENTER = 300;
  io.KeyMap[ImGuiKey_Enter] = ENTER;
  app::App a = with_masked_raw();
  develop::Develop& d = a.active->doc.content.layers[0].raw->develop;
  std::string name = "Cielo ";
  for (int i = 0; i < 200; ++i) name += "\u00e9";
  d.masks.edit()[0].name = name;
  const auto frame = [&](bool enter = false) {
    io.KeysDown[ENTER] = enter;
    masks_frame(a, d);
    io.KeysDown[ENTER] = false;
  };
  State& st = maskui::state(a);
  st.mask_rename = std::pair<std::size_t, std::string>{0, name};
  st.mask_rename_focus = true;
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_TRUE(io.WantTextInput);
  frame(true);
  frame();
  EXPECT_FALSE(st.mask_rename);
  EXPECT_EQ(d.masks.list()[0].name, name);
}

// The selected mask's row is a filled frame across the panel's width, and its editor hangs
// under it in a darker frame of the same width, the two touching: without them only the name
// was highlighted, the icons sat outside, and with many masks the open editor could not be told
// from the list.
TEST(MaskList, TheSelectedRowAndItsEditorAreFramed) {
  testenv::HeadlessUi headless(400, 900);
  app::App a = with_masked_raw();
  develop::Develop& d = a.active->doc.content.layers[0].raw->develop;
  maskui::state(a).mask_selected = 0;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 900));
  ImGui::Begin("##masks", nullptr, ImGuiWindowFlags_NoDecoration);
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = left + ImGui::GetContentRegionAvail().x;
  app::Ui ui;
  maskui::masks_panel(a, ui, d);
  ImGui::End();
  ImGui::Render();
  // The extent of the vertices of one colour.
  struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  };
  const auto box = [](ImU32 col) {
    Box b;
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int n = 0; n < dd->CmdListsCount; ++n)
      for (const ImDrawVert& v : dd->CmdLists[n]->VtxBuffer)
        if (v.col == col) {
          b.x0 = std::min(b.x0, v.pos.x), b.x1 = std::max(b.x1, v.pos.x);
          b.y0 = std::min(b.y0, v.pos.y), b.y1 = std::max(b.y1, v.pos.y);
        }
    return b;
  };
  const Box row = box(IM_COL32(66, 66, 66, 255)), editor = box(IM_COL32(53, 53, 53, 255));
  ASSERT_LT(row.x0, row.x1) << "no row frame";
  ASSERT_LT(editor.x0, editor.x1) << "no editor frame";
  // A filled shape's vertices of full colour sit half a pixel inside its edges (the outer
  // fringe fades out): touching frames show as a pixel between their inner vertices.
  for (const Box& b : {row, editor}) {
    EXPECT_NEAR(b.x0, left, 1.0f);
    EXPECT_NEAR(b.x1, right, 1.0f);
  }
  EXPECT_NEAR(editor.y0 - row.y1, 1.0f, 0.01f);
  EXPECT_GT(editor.y1 - editor.y0, 4 * (row.y1 - row.y0));
}

}  // namespace

namespace {

// The photo the masks are placed in keeps its own size under a crop, which fixes the document's
// size whatever the photo's: the mask editor takes the recorded height, not one guessed from the
// document, so points, the red overlay and the develop agree.
TEST(MaskFrame, ACroppedPhotoKeepsItsRecordedSize) {
  document::DocumentContent c;
  c.width = 2690;
  c.height = 1716;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(c.width, c.height, {1000, 1000, 1000, 65535})};
  l.raw = document::RawSource{};
  l.raw->full_width = 3522;
  l.raw->full_height = 2348;
  l.raw->geometry.push_back(develop::Crop{832, 632, 2690, 1716});
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "raw", std::move(c));
  app::App a;
  a.add_document(std::move(od));
  const maskui::RawAt at = maskui::editable_raw(a);
  ASSERT_NE(at.raw, nullptr);
  EXPECT_EQ(at.width, 3522u);
  EXPECT_EQ(at.height, 2348u);
}

}  // namespace
