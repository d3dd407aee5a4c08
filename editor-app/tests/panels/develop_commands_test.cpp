// The commands the develop, black-and-white, mask and grading panels carry out, run as the
// window runs them (through the registered handlers) on small documents without a window.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "app/maskstate.hpp"
#include "app/state.hpp"
#include "panels/bwui/state.hpp"
#include "panels/bwui/types.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/handlers.hpp"
#include "panels/rawui/mod.hpp"
#include "select/gradmask.hpp"

namespace {

using app::App;
using app::Ui;
using C = command::Command;

// A 16 x 12 document of one layer; a RAW layer (colour, decodable, old process) when `raw`.
App with_layer(bool raw) {
  document::DocumentContent c;
  c.width = 16;
  c.height = 12;
  document::Layer l;
  l.id = 1;
  l.name = "Photo";
  l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
  // The decode slot is present but empty, and the develop settings keep their defaults, so the
  // layer starts without a black-and-white section.
  if (raw) {
    l.raw.emplace();
    l.raw->name = "IMG_1.CR2";
    l.raw->decode = std::make_shared<document::DecodeSlot>();
    l.raw->full_width = 16;
  }
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  App a;
  // Step labels and layer names are compared with English text below.
  a.settings.lang = settings::Lang::En;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(od));
  // Handlers belong to one App, so they are registered on each one built here; the tests then
  // reach the panels' code through run_command alone.
  handlers::register_all(a.handlers);
  return a;
}

// Gives an empty string when nothing was recorded, so a missing step fails the comparison instead
// of calling back() on an empty vector.
std::string last_step(const App& a) {
  const auto& e = a.active->doc.history.entries;
  return e.empty() ? std::string() : e.back().label;
}

TEST(ShapeLayers, OneStepAddsAnAdjustmentLayerWithOneWindowWhoseMaskIsEdited) {
  struct Case {
    C c;
    const char* name;
    std::uint8_t kind;
    std::array<float, 4> geometry;
  };
  // The expected geometry follows from the 16 x 12 canvas. The ellipse is centred at (8, 6) with
  // radii 0.3 x 16 = 4.8 and 0.3 x 12 = 3.6; the linear window runs from the middle of the top
  // edge, (8, 0), to the centre, (8, 6).
  const Case cases[] = {
      {C::RadialAdjustment, "Radial adjustment", gradmask::ELLIPSE, {8, 6, 4.8f, 3.6f}},
      {C::LinearAdjustment, "Linear adjustment", gradmask::LINEAR, {8, 0, 8, 6}},
  };
  for (const Case& c : cases) {
    App a = with_layer(false);
    // A leftover index from some other layer. The new layer has one window, so 3 would point past
    // its end, and the command must set it back to 0.
    gradeui::state(a).window_index = 3;
    Ui ui;
    ASSERT_TRUE(a.command_enabled(c.c)) << c.name;
    a.run_command(ui, c.c);
    EXPECT_TRUE(a.toasts.empty()) << c.name;
    const document::Document& d = a.active->doc;
    ASSERT_EQ(d.content.layers.size(), 2u) << c.name;
    ASSERT_EQ(d.history.entries.size(), 1u) << c.name;
    EXPECT_EQ(last_step(a), c.name);
    const document::Layer& l = *d.content.active_layer();
    EXPECT_EQ(d.content.active, 1u);
    EXPECT_TRUE(l.is_adjustment()) << c.name;
    EXPECT_EQ(l.name, c.name);
    ASSERT_EQ(l.windows.size(), 1u) << c.name;
    const gradmask::MaskWindow& w = l.windows[0];
    EXPECT_EQ(w.kind, c.kind) << c.name;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(w.geometry[i], c.geometry[i]) << c.name;
    EXPECT_FLOAT_EQ(w.softness, 0.5f) << c.name;
    EXPECT_FALSE(w.inverted) << c.name;
    EXPECT_TRUE(l.mask.has_value()) << c.name;  // rendered at full size
    EXPECT_TRUE(d.editing_mask) << c.name;
    EXPECT_EQ(gradeui::state(a).window_index, 0u) << c.name;
    // Undo takes the whole layer away again.
    a.run_command(ui, C::Undo);
    // Read through the app again, because l and w refer to the layer that undo has just taken
    // away.
    EXPECT_EQ(a.active->doc.content.layers.size(), 1u) << c.name;
  }
}

// The size changes by a factor of 1.18 and stays within 0.0005 and 0.6; the feather moves in steps
// of 0.1 between 0 and 1. So 0.55 x 1.18 = 0.649 stops at 0.6, and 0.95 + 0.1 stops at 1. The keys
// reach the mask brush only when several conditions hold together, and the second table breaks
// them one at a time.
TEST(MaskBrush, BracketsSizeTheRawMaskBrushOnlyWhileItPaintsAMask) {
  struct Case {
    const char* what;
    C c;
    float size, feather;  // the mask brush before
    float size_after, feather_after;
  };
  const Case cases[] = {
      {"bigger", C::BrushBigger, 0.06f, 0.7f, 0.06f * 1.18f, 0.7f},
      {"smaller", C::BrushSmaller, 0.06f, 0.7f, 0.06f / 1.18f, 0.7f},
      {"bigger at the top", C::BrushBigger, 0.55f, 0.7f, 0.6f, 0.7f},
      {"smaller at the bottom", C::BrushSmaller, 0.0005f, 0.7f, 0.0005f, 0.7f},
      {"softer", C::BrushSofter, 0.06f, 0.5f, 0.06f, 0.6f},
      {"softer at the top", C::BrushSofter, 0.06f, 0.95f, 0.06f, 1.0f},
      {"harder at the bottom", C::BrushHarder, 0.06f, 0.05f, 0.06f, 0.0f},
  };
  for (const Case& c : cases) {
    App a = with_layer(true);
    maskui::State& m = maskui::state(a);
    // Kind 2 is the one under which the brush commands act on the mask brush; the second table
    // uses kind 1 for the radial mask.
    m.mask_draw_kind = 2;
    m.mask_brush_size = c.size;
    m.mask_brush_feather = c.feather;
    const float painting = a.settings.brush.size;
    Ui ui;
    a.run_command(ui, c.c);
    EXPECT_FLOAT_EQ(m.mask_brush_size, c.size_after) << c.what;
    EXPECT_FLOAT_EQ(m.mask_brush_feather, c.feather_after) << c.what;
    // An exact comparison is right here, as the painting brush must not have been touched at all.
    EXPECT_EQ(a.settings.brush.size, painting) << c.what;
  }
  // Any other state sizes the painting brush and leaves the mask brush alone.
  struct Other {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*set)(App&);
  };
  const Other others[] = {
      {"radial mask chosen", [](App& a) { maskui::state(a).mask_draw_kind = 1; }},
      {"layer mask edited", [](App& a) { a.active->doc.editing_mask = true; }},
      {"film scan", [](App& a) { a.active->doc.content.layers[0].raw->scan_attached = true; }},
      {"no RAW layer", [](App& a) { a.active->doc.content.layers[0].raw.reset(); }},
  };
  for (const Other& o : others) {
    App a = with_layer(true);
    // Set before the case's own change, so that each case differs from the working state by that
    // change alone.
    maskui::state(a).mask_draw_kind = 2;
    o.set(a);
    const float before = a.settings.brush.size;
    Ui ui;
    a.run_command(ui, C::BrushBigger);
    // The size was not set in this loop: 0.06 is the value a new state starts with, and changing
    // that default means changing this check.
    EXPECT_FLOAT_EQ(maskui::state(a).mask_brush_size, 0.06f) << o.what;
    EXPECT_GT(a.settings.brush.size, before) << o.what;
  }
}

TEST(RawCommands, UpdateProcessIsOneStep) {
  App a = with_layer(true);
  Ui ui;
  ASSERT_TRUE(a.command_enabled(C::RawProcess));
  a.run_command(ui, C::RawProcess);
  EXPECT_TRUE(a.toasts.empty());
  // The command writes the current process number, so this 4 has to move along when a newer
  // process becomes current.
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.process, 4);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(last_step(a), a.tr("h.raw.process"));
  EXPECT_FALSE(a.command_enabled(C::RawProcess));  // the current process has nothing to update
}

TEST(RawCommands, DuplicateInBlackAndWhiteCopiesTheLayerAbove) {
  App a = with_layer(true);
  // A value other than the default, so that finding 0.7 in the copy shows the develop settings
  // were carried over and not started afresh.
  a.active->doc.content.layers[0].raw->develop.exposure = 0.7f;
  Ui ui;
  ASSERT_TRUE(a.command_enabled(C::RawDuplicateBw));
  a.run_command(ui, C::RawDuplicateBw);
  EXPECT_TRUE(a.toasts.empty());
  const document::Document& d = a.active->doc;
  ASSERT_EQ(d.content.layers.size(), 2u);
  ASSERT_EQ(d.history.entries.size(), 1u);
  EXPECT_EQ(last_step(a), "Duplicate in Black & White");
  EXPECT_EQ(d.content.active, 1u);
  const document::Layer& copy = d.content.layers[1];
  EXPECT_EQ(copy.name, "Photo B&W");
  // The document's next layer id was 2, so the copy gets an id of its own and does not share the
  // original's 1.
  EXPECT_EQ(copy.id, 2u);
  ASSERT_TRUE(copy.raw);
  ASSERT_TRUE(copy.raw->develop.bw);
  EXPECT_EQ(*copy.raw->develop.bw, rawui::default_bw());
  EXPECT_EQ(copy.raw->develop.exposure, 0.7f);
  EXPECT_FALSE(d.content.layers[0].raw->develop.bw);  // the colour original stays
  EXPECT_FALSE(d.editing_mask);
  // The copy already develops in black and white: nothing more to duplicate.
  EXPECT_FALSE(a.command_enabled(C::RawDuplicateBw));
}

// The flags form two pairs: pick_mix with pick_zones, and show_families with show_zones. Each
// command toggles its own flag; switching it on clears the partner, while switching it off leaves
// the partner and the other pair alone. In the first case pick_mix goes on and pick_zones off, and
// show_families stays on.
TEST(RawCommands, BlackAndWhiteViewsSwitchTheirPartnerOff) {
  struct Flags {
    bool pick_mix, show_families, pick_zones, show_zones;
    bool operator==(const Flags&) const = default;
  };
  struct Case {
    C c;
    Flags before, after;
    // True for the two commands that pick on the photo: whether they switch on or off, the hue
    // data and the drag in progress are discarded. The two view commands keep both.
    bool drops_frame;
  };
  const Case cases[] = {
      {C::BwFromPhoto, {false, true, true, false}, {true, true, false, false}, true},
      {C::BwFromPhoto, {true, false, false, true}, {false, false, false, true}, true},
      {C::BwZonesFromPhoto, {true, false, false, false}, {false, false, true, false}, true},
      {C::BwZonesFromPhoto, {false, false, true, false}, {false, false, false, false}, true},
      {C::BwFamilies, {true, false, false, true}, {true, true, false, false}, false},
      {C::BwFamilies, {false, true, false, false}, {false, false, false, false}, false},
      {C::BwZoneMap, {false, true, true, false}, {false, false, true, true}, false},
      {C::BwZoneMap, {false, false, false, true}, {false, false, false, false}, false},
  };
  for (const Case& c : cases) {
    App a = with_layer(true);
    a.active->doc.content.layers[0].raw->develop.bw = rawui::default_bw();
    bwui::State& st = bwui::state(a);
    st.pick_mix = c.before.pick_mix;
    st.show_families = c.before.show_families;
    st.pick_zones = c.before.pick_zones;
    st.show_zones = c.before.show_zones;
    // Hue data and a band drag are put in place first; starting empty, the checks could not tell
    // discarded from never there.
    st.hue = std::make_shared<bwui::HueState>();
    st.photo_drag.kind = bwui::BwDragKind::Band;
    Ui ui;
    ASSERT_TRUE(a.command_enabled(c.c)) << command::label_key(c.c);
    a.run_command(ui, c.c);
    EXPECT_TRUE(a.toasts.empty()) << command::label_key(c.c);
    EXPECT_EQ((Flags{st.pick_mix, st.show_families, st.pick_zones, st.show_zones}), c.after)
        << command::label_key(c.c);
    EXPECT_EQ(st.hue == nullptr, c.drops_frame) << command::label_key(c.c);
    EXPECT_EQ(st.photo_drag.kind == bwui::BwDragKind::None, c.drops_frame)
        << command::label_key(c.c);
  }
}

// ColorGrading asks for a fit even when the window is already open. GradeNode and GradeLut ask
// only when they are what opens it, so using them in an open window leaves the zoom alone.
TEST(GradingCommands, OpeningTheGradingWindowFitsTheImage) {
  struct Case {
    C c;
    bool open_before, fit;
  };
  const Case cases[] = {
      {C::ColorGrading, false, true}, {C::ColorGrading, true, true}, {C::GradeNode, false, true},
      {C::GradeNode, true, false},    {C::GradeLut, false, true},    {C::GradeLut, true, false},
  };
  for (const Case& c : cases) {
    App a = with_layer(false);
    gradeui::state(a).open = c.open_before;
    Ui ui;
    a.run_command(ui, c.c);
    EXPECT_EQ(a.fit_requested, c.fit) << command::label_key(c.c) << " open " << c.open_before;
  }
}

}  // namespace
