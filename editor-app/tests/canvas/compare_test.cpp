/*
 * Checks the geometry, pointer handling, labels and commands of the canvas compare view, using
 * plain values and no window. The bar tests share one constant image span and feed hand-built
 * pointer frames to `bar_input`, which carries the drag from call to call in the compare state.
 * The switch, view and command tests build an `App` around a small raw document and check what is
 * shown, or which mode results, after a change of state.
 */
#include "canvas/compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/state.hpp"
#include "document/build.hpp"

namespace {

using canvas::BarPointer;
using canvas::ImageSpan;
using canvas::Vec2;

// A 200 x 100 image at zoom 2 with its top-left at (50, 40): 400 points wide, bottom at 240.
const ImageSpan SPAN = canvas::image_span({50.0f, 40.0f}, 2.0f, {200, 100});

TEST(CompareBar, SpanAndBarPosition) {
  EXPECT_EQ(SPAN.left, 50.0f);
  EXPECT_EQ(SPAN.width, 400.0f);
  EXPECT_EQ(SPAN.bottom, 240.0f);
  const struct {
    float split, x;
  } cases[] = {
      {0.5f, 250.0f},
      {1.4f, 450.0f},  // stored out of range: the right edge
      {-0.3f, 50.0f},  // the left edge
      {std::numeric_limits<float>::quiet_NaN(), 50.0f},
  };
  // The bar sits at left + split * width, so 0.5 gives 50 + 0.5 * 400 = 250, and 1.4 is limited to
  // 1 and gives 450. NaN needs its own handling, because an ordinary clamp compares false against
  // both limits and passes it through.
  for (const auto& k : cases) EXPECT_EQ(canvas::bar_x(SPAN, k.split), k.x) << k.split;
}

TEST(CompareBar, GrabBand) {
  const struct {
    const char* what;
    Vec2 p;
    bool on;
  } cases[] = {
      {"9 points left of the bar", {241.0f, 100.0f}, true},
      {"9.5 points left", {240.5f, 100.0f}, false},
      {"9 points right", {259.0f, 100.0f}, true},
      {"5 points above the top", {250.0f, 35.0f}, true},
      {"9 points below the bottom", {250.0f, 249.0f}, true},
      {"10 points above the top", {250.0f, 30.0f}, false},
  };
  // With split 0.5 the bar stands at x = 250, so x = 241 is exactly 9 points away and still
  // counts, while 240.5 is 9.5 away and does not. The band also reaches past the image's top at 40
  // and bottom at 240: y = 35 and y = 249 hit, y = 30 misses.
  for (const auto& k : cases) EXPECT_EQ(canvas::on_bar(SPAN, 0.5f, k.p), k.on) << k.what;
}

TEST(CompareBar, DragMovesTheSplitAndEndsOnRelease) {
  app::compare::State s;
  BarPointer p;
  p.drag_start = true;
  p.any_down = true;
  // The grab is judged by where the button went down, not by where the pointer is now. The press
  // is 5 points from the bar at 250, but the position is already 50 points past it, so testing the
  // position would lose a fast drag.
  p.press = Vec2{245.0f, 100.0f};
  p.position = Vec2{300.0f, 100.0f};
  auto a = canvas::bar_input(s, SPAN, p);
  EXPECT_TRUE(s.bar_dragged);
  EXPECT_TRUE(a.taken);
  EXPECT_TRUE(a.resize_cursor);
  // The split follows the pointer itself, with no allowance for the 5 points between press and
  // bar: (300 - 50) / 400 = 0.625.
  EXPECT_FLOAT_EQ(s.split, 0.625f);
  // Beyond the left edge: 0, the before hidden completely.
  p.drag_start = false;
  // From here on `drag_start` is false, so only `bar_dragged` in the state keeps the drag going.
  // The pointer may leave the image, and the split is then held at the limit.
  p.position = Vec2{-80.0f, 100.0f};
  canvas::bar_input(s, SPAN, p);
  EXPECT_EQ(s.split, 0.0f);
  // An unknown position leaves the split where it is.
  p.position = Vec2{std::numeric_limits<float>::quiet_NaN(), 1.0f};
  canvas::bar_input(s, SPAN, p);
  EXPECT_EQ(s.split, 0.0f);
  // No button held any more: the drag ends.
  p.any_down = false;
  // The position is still NaN here, so the end of the drag must depend on the buttons alone.
  canvas::bar_input(s, SPAN, p);
  EXPECT_FALSE(s.bar_dragged);
}

TEST(CompareBar, PressesAwayFromTheBarAndHovers) {
  app::compare::State s;
  BarPointer p;
  p.drag_start = true;
  p.any_down = true;
  // This is 9.5 points left of the bar at its starting split, just outside the band, so the press
  // is left for others to handle.
  p.press = Vec2{240.5f, 100.0f};
  const auto a = canvas::bar_input(s, SPAN, p);
  EXPECT_FALSE(s.bar_dragged);
  EXPECT_FALSE(a.taken);
  // A hover over the band shows the resize cursor; it takes the frame only with a button down.
  BarPointer h;
  h.hover = Vec2{250.0f, 60.0f};
  auto b = canvas::bar_input(s, SPAN, h);
  EXPECT_TRUE(b.resize_cursor);
  EXPECT_FALSE(b.taken);
  h.any_down = true;
  b = canvas::bar_input(s, SPAN, h);
  EXPECT_TRUE(b.taken);
}

TEST(CompareSwitches, LabelsAndTheirColours) {
  const auto off =
      canvas::switch_label(text::Lang::En, canvas::BEFORE_GLYPH, "compare.before", false);
  // The label is the glyph's bytes, two spaces and the translated word in one string.
  EXPECT_EQ(off.text, "\xEE\x86\x8C  Before");
  EXPECT_EQ(off.colour, (std::array<std::uint8_t, 4>{230, 230, 230, 255}));
  EXPECT_EQ(off.size, 12.5f);
  const auto on = canvas::switch_label(text::Lang::En, canvas::SPLIT_GLYPH, "compare.split", true);
  EXPECT_EQ(on.text, "\xEE\xA1\xB0  Split");
  EXPECT_EQ(on.colour, (std::array<std::uint8_t, 4>{240, 166, 58, 255}));
  // Spanish changes the text, not the glyph.
  const auto es = canvas::switch_label(text::Lang::Es, canvas::SPLIT_GLYPH, "compare.split", true);
  EXPECT_EQ(es.text, "\xEE\xA1\xB0  Dividir");
}

TEST(CompareSwitches, BeforeLabelWaitsWithAnEllipsis) {
  app::compare::State s;
  EXPECT_EQ(canvas::before_label(text::Lang::En, s), "Before…");
  // Having the image is not enough to drop the ellipsis; `installed` must also have moved on from
  // its initial value.
  s.image = std::make_shared<const raster::RgbaRaster>(raster::new_rgba(2, 2, {}));
  EXPECT_EQ(canvas::before_label(text::Lang::En, s), "Before…");  // not installed yet
  s.installed = app::compare::REDUCED;
  EXPECT_EQ(canvas::before_label(text::Lang::En, s), "Before");
  EXPECT_EQ(canvas::before_label(text::Lang::Es, s), "Antes");
}

// Builds a document with one 4 x 4 layer that has both pixels and a raw source. Resetting `raw`
// therefore leaves an ordinary pixel layer, which one of the switch cases relies on. The layer
// takes id 1, so `next_layer_id` is 2 to keep ids unique.
app::OpenDocument raw_document() {
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(4, 4, {})};
  l.raw = document::RawSource{};
  c.layers.push_back(l);
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "photo", std::move(c));
  return od;
}

TEST(CompareSwitches, ShownOnlyOverARawLayerWithNothingInTheWay) {
  const struct {
    const char* what;
    std::function<void(app::App&)> edit;
    bool shown;
  } cases[] = {
      {"a raw layer", [](app::App&) {}, true},
      {"a pixel layer", [](app::App& a) { a.active->doc.content.layers[0].raw.reset(); }, false},
      {"mask editing", [](app::App& a) { a.active->doc.editing_mask = true; }, false},
      {"a free transform", [](app::App& a) { a.active->transform.emplace(); }, false},
      {"the crop tool", [](app::App& a) { a.tool = app::Tool::Crop; }, false},
      {"the export dialog", [](app::App& a) { a.dialogs.export_dialog = true; }, false},
      {"the close prompt", [](app::App& a) { a.close_prompt = 1; }, false},
      {"the settings window",
       [](app::App& a) { a.dialogs.settings_page = app::SettingsPage::General; }, false},
  };
  for (const auto& k : cases) {
    // A fresh `App` for each row keeps one edit from hiding the effect of another.
    app::App a;
    a.add_document(raw_document());
    // The edit must come after `add_document`, since several of the edits reach through
    // `a.active`.
    k.edit(a);
    EXPECT_EQ(canvas::switches_shown(a), k.shown) << k.what;
  }
  // With no document open there is no active one to inspect, and the answer must still be false.
  EXPECT_FALSE(canvas::switches_shown(app::App{}));
}

// The split view stands aside while the crop tool is current, and comes back with another
// tool: its bar sat on the crop frame's middle handles and took their press.
TEST(CompareView, SetAsideWhileCropping) {
  app::App a;
  a.add_document(raw_document());
  a.compare.mode = app::compare::SPLIT;
  EXPECT_TRUE(canvas::compare_drawn(a));
  a.tool = app::Tool::Crop;
  EXPECT_FALSE(canvas::compare_drawn(a));
  // The mode itself is untouched by the crop tool; whether to draw is worked out from mode and
  // tool together, so nothing has to be saved or restored.
  EXPECT_EQ(a.compare.mode, app::compare::SPLIT);
  a.tool = app::Tool::Brush;
  EXPECT_TRUE(canvas::compare_drawn(a));
}

TEST(CompareCommands, EachPressedTwiceReturnsToOff) {
  using command::Command;
  app::App a;
  app::Ui ui;
  // Without a document the commands do nothing.
  EXPECT_TRUE(canvas::run_compare_command(a, ui, Command::CompareSplit));
  // The return value tells whether the command is a compare command, not whether it changed
  // anything: `CompareSplit` returns true here though the mode stays off, and `ZoomIn` returns
  // false.
  EXPECT_EQ(a.compare.mode, app::compare::OFF);
  EXPECT_FALSE(canvas::run_compare_command(a, ui, Command::ZoomIn));
  a.add_document(raw_document());
  // The steps run in order on the same `App`, each starting from the mode the last one left.
  // Pressing the other command switches straight over, as in split, before, split; only repeating
  // the current one turns the view off.
  const struct {
    Command c;
    std::uint8_t mode;
  } steps[] = {{Command::CompareSplit, app::compare::SPLIT},
               {Command::CompareBefore, app::compare::BEFORE},
               {Command::CompareSplit, app::compare::SPLIT},
               {Command::CompareSplit, app::compare::OFF},
               {Command::CompareBefore, app::compare::BEFORE},
               {Command::CompareBefore, app::compare::OFF}};
  for (const auto& s : steps) {
    canvas::run_compare_command(a, ui, s.c);
    EXPECT_EQ(a.compare.mode, s.mode);
  }
}

}  // namespace
