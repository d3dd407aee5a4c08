// The panels' handlers in an App without a window, registered by the one function the main window
// calls: a command reaches its panel only through them, and Escape goes round the armed picks in
// the window's order: the levels eyedropper, the grade's pick, the masks, then the film pick and
// the raw eyedroppers.
#include "panels/handlers.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/maskstate.hpp"
#include "app/state.hpp"
#include "dialogs/develop_copy.hpp"
#include "headless_ui.hpp"
#include "panels/bwui/state.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/levelsui/state.hpp"
#include "panels/rawui/state.hpp"
#include "tools/lasso.hpp"
#include "tools/state.hpp"
#include "tools/stroke.hpp"

namespace {

app::App with_document(bool registered) {
  document::DocumentContent c;
  c.width = 16;
  c.height = 12;
  c.mode = document::MODE_RGB;
  document::Layer l;
  l.id = 1;
  l.name = "Layer";
  l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::App a;
  a.settings.lang = settings::Lang::En;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(od));
  if (registered) handlers::register_all(a.handlers);
  return a;
}

// A tab change lets go of what the pointer held: a panel control held over Ctrl+Tab gave its
// value to the next document's panel, and a guide dragged over it was removed on return, its
// drag read as a drop on the ruler.
TEST(PanelHandlers, ATabChangeLetsGoOfWhatWasHeld) {
  testenv::HeadlessUi imgui;
  app::App a = with_document(true);
  app::OpenDocument second;
  second.doc = a.active->doc;
  second.doc.id = 2;
  a.add_document(std::move(second));
  ASSERT_EQ(a.active_tab, 1u);
  a.active->guides.list.push_back({5, 5, 0});
  a.active->guides.drag = guides::Drag::Move;
  ImGui::NewFrame();
  ImGui::Begin("panel");
  ImGui::SetActiveID(ImGui::GetID("opacity"), ImGui::GetCurrentWindow());
  ImGui::End();
  ImGui::Render();
  ASSERT_NE(GImGui->ActiveId, 0u);
  a.select_tab(0);
  EXPECT_EQ(GImGui->ActiveId, 0u);
  const app::OpenDocument* parked = a.document_at(1);
  ASSERT_NE(parked, nullptr);
  EXPECT_EQ(parked->guides.drag, guides::Drag::Idle);
  EXPECT_EQ(parked->guides.list.size(), 1u);
  // A new guide pulled over the canvas is laid where it stands, as its release would lay it.
  a.active->guides.drag = guides::Drag::New;
  a.active->guides.shown = true;
  a.active->guides.pending = {7, 0, 0};
  a.select_tab(1);
  const app::OpenDocument* first = a.document_at(0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->guides.list.size(), 1u);
  EXPECT_EQ(first->guides.list[0], (guides::Guide{7, 0, 0}));
  EXPECT_FALSE(first->guides.shown);
}

// The develop copy dialog is modal: over its backdrop a tool's key reaches nothing, and once
// it closes the key works again.
TEST(PanelHandlers, TheDevelopCopyDialogHoldsTheShortcuts) {
  app::App a = with_document(true);
  app::Ui ui;
  a.tool = app::Tool::Move;
  develop_copy::state(a).groups.emplace();
  ui.keys = {app::KeyPress{command::key::letter('E')}};
  a.shortcuts(ui);
  EXPECT_EQ(a.tool, app::Tool::Move);
  develop_copy::state(a).groups.reset();
  ui.keys = {app::KeyPress{command::key::letter('E')}};
  a.shortcuts(ui);
  EXPECT_EQ(a.tool, app::Tool::Eraser);
}

// A brush stroke goes on only with the tool and the document it started with: after a tool
// change or another tab, the held pointer paints nothing more, in neither document.
TEST(PanelHandlers, AStrokeEndsWithItsToolAndItsDocument) {
  for (const command::Command change : {command::Command::ToolEraser, command::Command::NextTab}) {
    app::App a = with_document(true);
    document::DocumentContent c = a.active->doc.content;
    app::OpenDocument second;
    second.doc = document::make_document(2, "second", std::move(c));
    a.add_document(std::move(second));
    ASSERT_EQ(a.active->doc.id, 2u);
    app::Ui ui;
    a.tool = app::Tool::Brush;
    a.settings.brush = {4, 1.0f, 1.0f};
    a.foreground = {0, 0, 1};
    ASSERT_FALSE(tools::stroke_start(a, {3, 3}));
    tools::stroke_segment(a, {6, 3});
    a.run_command(ui, change);
    EXPECT_FALSE(tools::state(a).stroke.active) << command::label_key(change);
    const raster::Rgba16 before = a.active->doc.content.layers[0].pixels()->get(12, 9);
    tools::stroke_segment(a, {12, 9});
    EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(12, 9), before)
        << command::label_key(change);
  }
}

// A drag on the photo held over Ctrl+Tab went on in the new tab with the old tab's indices and
// shapes (a linear mask's start, a grade window's corners written over the new photo's own), and
// the old photo's selected mask and armed brush edited the new photo's mask of that number. Each
// belongs to the photo it was made on; the mask brush's settings stay.
TEST(PanelHandlers, ATabChangeDropsThePhotosDragsAndMaskSelection) {
  app::App a = with_document(true);
  document::DocumentContent c = a.active->doc.content;
  app::OpenDocument second;
  second.doc = document::make_document(2, "second", std::move(c));
  a.add_document(std::move(second));
  maskui::State& m = maskui::state(a);
  m.mask_selected = 4;
  m.mask_part_selected = 1;
  m.mask_draw_kind = 2;
  m.mask_draw_mode = 1;
  m.mask_rename = std::pair<std::size_t, std::string>{4, "Sky"};
  m.mask_drag = maskui::Drag{};
  m.mask_stroke = maskui::StrokeAt{4, 1, 0};
  m.mask_brush_size = 0.2f;
  gradeui::state(a).window_drag = gradeui::WindowDrag{};
  bwui::state(a).photo_press.valid = true;
  bwui::state(a).photo_drag.kind = bwui::BwDragKind::Band;
  app::Ui ui;
  a.run_command(ui, command::Command::NextTab);
  ASSERT_EQ(a.active->doc.id, 1u);
  EXPECT_FALSE(m.mask_selected);
  EXPECT_EQ(m.mask_part_selected, 0u);
  EXPECT_EQ(m.mask_draw_kind, maskui::DRAW_NONE);
  EXPECT_EQ(m.mask_draw_mode, maskui::NEW_MASK);
  EXPECT_FALSE(m.mask_rename);
  EXPECT_FALSE(m.mask_drag);
  EXPECT_FALSE(m.mask_stroke);
  EXPECT_EQ(m.mask_brush_size, 0.2f);
  EXPECT_FALSE(gradeui::state(a).window_drag);
  EXPECT_FALSE(bwui::state(a).photo_press.valid);
  EXPECT_EQ(bwui::state(a).photo_drag.kind, bwui::BwDragKind::None);
}

TEST(PanelHandlers, ACommandReachesItsPanelThroughTheRegisteredHandlers) {
  for (const bool registered : {false, true}) {
    app::App a = with_document(registered);
    app::Ui ui;
    a.run_command(ui, command::Command::ColorGrading);
    EXPECT_EQ(gradeui::state(a).open, registered) << registered;
    // Unregistered, the App's own branches do not carry the command out.
    EXPECT_EQ(a.carry_out(ui, command::Command::ColorGrading), false) << registered;
  }
}

TEST(PanelHandlers, EscapeEndsOneArmedPickAtATimeInTheWindowsOrder) {
  app::App a = with_document(true);
  app::Ui ui;
  levelsui::state(a).armed_picker = levelsui::PICK_BLACK;
  rawui::state(a).wb_pick = std::pair<std::uint64_t, std::uint64_t>{1, 1};
  gradeui::state(a).pick = true;
  maskui::state(a).mask_draw_kind = 1;
  const auto armed = [&] {
    return std::array{levelsui::state(a).armed_picker != levelsui::PICK_NONE,
                      gradeui::state(a).pick, maskui::state(a).mask_draw_kind != maskui::DRAW_NONE,
                      rawui::state(a).wb_pick.has_value()};
  };
  const std::array<std::array<bool, 4>, 4> after = {{
      {false, true, true, true},
      {false, false, true, true},
      {false, false, false, true},
      {false, false, false, false},
  }};
  for (std::size_t i = 0; i < after.size(); ++i) {
    ui.keys = {app::KeyPress{command::key::Escape}};
    a.shortcuts(ui);
    EXPECT_EQ(armed(), after[i]) << "Escape " << i + 1;
  }
}

// A marquee's selection still on its way from its thread goes in before the frame's keys are
// read: a deselect pressed right after the release leaves no selection, and the steps are the
// marquee's and then the deselect's (read first, the key found nothing to deselect).
TEST(PanelHandlers, AKeyComesAfterTheLastReleasesSelection) {
  app::App a = with_document(true);
  app::Ui ui;
  std::vector<std::thread> threads;
  a.hooks.spawn = [&](std::string, std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  };
  lasso::commit_selection(a, selection::rectangle(2, 2, 10, 8), selection::SelectMode::New);
  ASSERT_TRUE(lasso::state(a).release);
  ui.keys = {app::KeyPress{command::key::letter('D'), true}};
  a.logic(ui);
  for (std::thread& t : threads) t.join();
  lasso::settle(a, true);  // what a later frame would install
  EXPECT_FALSE(a.active->doc.selection);
  const auto& entries = a.active->doc.history.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, a.tr("h.select"));
  EXPECT_EQ(entries[1].label, a.tr("h.deselect"));
}

}  // namespace
