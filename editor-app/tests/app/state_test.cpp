#include "app/state.hpp"
#include "panels/handlers.hpp"

#include "app/availability.hpp"
#include "app/dispatch.hpp"
#include "app/tabs.hpp"

#include "catalog/statements.hpp"
#include "develop/text.hpp"
#include "io/sidecar.hpp"
#include "open.hpp"
#include "raster/build.hpp"
#include "raw/key.hpp"
#include "select/gradmask.hpp"
#include "select/selection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "panels/palette.hpp"
#include "test_env.hpp"

namespace {

using app::App;
using app::OpenDocument;
using app::Ui;
using command::Command;
using C = command::Command;
namespace fs = std::filesystem;

document::Layer pixel_layer(std::uint64_t id) {
  document::Layer l;
  l.id = id;
  l.name = "layer";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 0})};
  return l;
}

OpenDocument make_open(std::uint64_t id, std::string title, std::size_t layers = 1) {
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  for (std::size_t i = 0; i < layers; ++i) c.layers.push_back(pixel_layer(i + 1));
  c.next_layer_id = layers + 1;
  c.active = 0;
  OpenDocument d;
  d.doc = document::make_document(id, std::move(title), std::move(c));
  d.doc.file_path = fs::path("/photos") / (d.doc.title + ".jpg");
  return d;
}

App with_tabs(std::size_t n, std::size_t active) {
  App a;
  a.settings.lang = settings::Lang::En;
  for (std::size_t i = 0; i < n; ++i)
    a.add_document(make_open(i + 1, "doc" + std::to_string(i + 1)));
  a.select_tab(active);
  return a;
}

std::uint64_t active_id(const App& a) {
  return a.active ? a.active->doc.id : 0;
}

// ---- tabs ----

TEST(Tabs, CloseTable) {
  struct Case {
    const char* what;
    std::size_t tabs, active, close;
    std::uint64_t active_after;  // 0: none
    std::size_t index_after, count_after;
  };
  const Case cases[] = {
      {"active middle tab", 3, 1, 1, 3, 1, 2},   {"active last tab", 3, 2, 2, 2, 1, 2},
      {"the only tab", 1, 0, 0, 0, 0, 0},        {"left of the active", 3, 2, 0, 3, 1, 2},
      {"right of the active", 3, 0, 2, 1, 0, 2},
  };
  for (const Case& c : cases) {
    App a = with_tabs(c.tabs, c.active);
    a.close_tab(c.close, true);
    EXPECT_EQ(active_id(a), c.active_after) << c.what;
    EXPECT_EQ(a.active_tab, c.index_after) << c.what;
    EXPECT_EQ(a.tabs.size(), c.count_after) << c.what;
    for (std::size_t i = 0; i < a.tabs.size(); ++i)
      EXPECT_EQ(a.tabs[i].doc.has_value(), i != a.active_tab) << c.what;
  }
}

TEST(Tabs, CloseOfADocumentThatNeedsSavingPrompts) {
  App a = with_tabs(2, 0);
  a.active->filter = app::FilterDialog{};  // an open session counts as unsaved work
  EXPECT_TRUE(a.active->needs_saving());
  a.close_tab(0, false);
  EXPECT_EQ(a.tabs.size(), 2u);
  EXPECT_EQ(a.close_prompt, 1u);
  a.close_tab(0, true);
  EXPECT_EQ(a.tabs.size(), 1u);
  EXPECT_FALSE(a.close_prompt);
}

TEST(Tabs, SelectKeepsViewsAndLeavesTheLibrary) {
  App a = with_tabs(2, 0);
  a.zoom = 2.0f;
  a.select_tab(1);
  a.zoom = 0.5f;
  a.library.shown = true;
  a.select_tab(1);  // already active: only the library view goes
  EXPECT_FALSE(a.library.shown);
  EXPECT_EQ(a.zoom, 0.5f);
  a.select_tab(0);
  EXPECT_EQ(a.zoom, 2.0f);
  EXPECT_EQ(active_id(a), 1u);
  a.select_tab(7);  // out of range
  EXPECT_EQ(active_id(a), 1u);
}

// A document parked before any canvas pass fitted it (two opened in one frame) is fitted on its
// return: it came back at the zoom of the moment it was parked, 100 %.
TEST(Tabs, ADocumentParkedBeforeItsFitIsFittedOnReturn) {
  App a;
  a.add_document(make_open(1, "sample"));
  a.fit_requested = true;  // as an open asks
  a.add_document(make_open(2, "photo"));
  a.fit_requested = true;
  a.fit_requested = false;  // the canvas fitted the photo
  a.zoom = 0.3f;
  a.select_tab(0);
  EXPECT_TRUE(a.fit_requested);
  a.fit_requested = false;  // fitted now
  a.zoom = 0.26f;
  a.select_tab(1);
  EXPECT_FALSE(a.fit_requested);  // the photo had its fit: its own zoom comes back
  EXPECT_EQ(a.zoom, 0.3f);
  a.select_tab(0);
  EXPECT_FALSE(a.fit_requested);
  EXPECT_EQ(a.zoom, 0.26f);
}

// Closing the last tab leaves the library on screen, and the next logic pass takes it for the
// view shown, so that what acts on the view (drops, Select All) acts on the library.
TEST(Tabs, ClosingTheLastTabShowsTheLibrary) {
  App a = with_tabs(1, 0);
  ASSERT_FALSE(a.library.shown);
  a.close_tab(0, true);
  Ui ui;
  a.logic(ui);
  EXPECT_TRUE(a.library.shown);
}

TEST(Tabs, FindAndOpen) {
  App empty;
  EXPECT_EQ(empty.find_document_by_path("/x"), (std::pair<bool, std::size_t>{false, 0}));
  App a = with_tabs(2, 1);
  EXPECT_EQ(a.find_document_by_path("/photos/./doc1.jpg"), (std::pair<bool, std::size_t>{true, 0}));
  EXPECT_EQ(a.find_tab_by_document_id(2), (std::pair<bool, std::size_t>{true, 1}));
  EXPECT_EQ(a.find_tab_by_document_id(9), (std::pair<bool, std::size_t>{false, 2}));

  a.open_path("/photos/doc1.jpg");  // already open: its tab is selected
  EXPECT_EQ(a.active_tab, 0u);
  EXPECT_TRUE(a.open_requests.empty());

  a.dialogs.size = true;  // busy: the paths wait, held in the open queue
  a.open_path("/photos/new.jpg");
  a.open_path("/photos/doc2.jpg");
  ASSERT_EQ(a.open_requests.size(), 2u);
  EXPECT_TRUE(a.open_requests[0].held && a.open_requests[1].held);
  Ui ui;
  a.logic(ui);
  EXPECT_EQ(a.open_requests.size(), 2u);
  EXPECT_TRUE(a.open_requests[0].held);
  a.dialogs.size = false;
  a.logic(ui);
  ASSERT_EQ(a.open_requests.size(), 1u);  // doc2 was open already: its tab is selected
  EXPECT_EQ(a.open_requests[0].path, "/photos/new.jpg");
  EXPECT_FALSE(a.open_requests[0].held);
  EXPECT_EQ(a.active_tab, 1u);

  a.dialogs.size = true;
  a.recovery_entries.push_back({"/recovery/1.psd", "", 0});  // the recovery prompt opens at once
  a.open_path("/photos/other.jpg");
  ASSERT_EQ(a.open_requests.size(), 2u);
  EXPECT_FALSE(a.open_requests[1].held);
}

// While the filter dialog holds the active document, opening another open document waits: its
// tab would take the dialog's unapplied preview along.
TEST(Tabs, OpeningAnOpenDocumentWaitsForTheFilterDialog) {
  App a = with_tabs(2, 1);
  a.active->filter.emplace();
  a.open_path("/photos/doc1.jpg");
  EXPECT_EQ(a.active_tab, 1u);
  ASSERT_EQ(a.open_requests.size(), 1u);
  EXPECT_TRUE(a.open_requests[0].held);
  Ui ui;
  a.logic(ui);
  EXPECT_EQ(a.active_tab, 1u);
  a.active->filter.reset();
  a.logic(ui);
  EXPECT_EQ(a.active_tab, 0u);
  EXPECT_TRUE(a.open_requests.empty());
}

TEST(Tabs, RecentListIsCanonicalAndShort) {
  App a;
  for (int i = 0; i < 12; ++i) a.remember_recent(fs::path("/nonexistent-dir") / std::to_string(i));
  a.remember_recent("/nonexistent-dir/./3");
  ASSERT_EQ(a.settings.recent.size(), 10u);
  EXPECT_EQ(a.settings.recent.front(), "/nonexistent-dir/./3");
  EXPECT_EQ(
      std::count_if(a.settings.recent.begin(), a.settings.recent.end(),
                    [](const fs::path& p) { return app::same_path(p, "/nonexistent-dir/3"); }),
      1);
  // A name in another encoding stays off the list, which the settings text could not hold.
  a.remember_recent("/nonexistent-dir/caf\xe9.jpg");
  EXPECT_EQ(a.settings.recent.front(), "/nonexistent-dir/./3");
  EXPECT_EQ(a.settings.recent.size(), 10u);
}

// ---- history and toasts ----

TEST(History, OneStepPerGesture) {
  App a = with_tabs(1, 0);
  Ui ui;
  ui.pointer_held = true;
  for (int frame = 0; frame < 5; ++frame) {
    a.push_history_once("h.move");
    a.logic(ui);
  }
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries[0].label, "Move");
  ui.pointer_held = false;
  a.logic(ui);
  ui.pointer_held = true;
  a.push_history_once("h.move");
  a.push_history_once("h.move");
  EXPECT_EQ(a.active->doc.history.entries.size(), 2u);
  // An undo in the middle of the drag: the drag's next change is a step of its own, which
  // empties the redo list (without it the tab read as unchanged and closed without asking).
  a.run_command(ui, Command::Undo);
  ASSERT_FALSE(a.active->doc.history.redo.empty());
  a.push_history_once("h.move");
  EXPECT_TRUE(a.active->doc.history.redo.empty());
  a.push_history_once("h.move");
  EXPECT_EQ(a.active->doc.history.entries.size(), 2u);

  // A value typed key by key into one field is one step; typing into another field is the next.
  App typed = with_tabs(1, 0);
  Ui keys;
  keys.text_focus = true;
  for (const std::uint32_t field : {7u, 7u, 7u, 9u, 9u}) {
    keys.text_item = field;
    typed.logic(keys);
    typed.push_history_once("h.move");
  }
  EXPECT_EQ(typed.active->doc.history.entries.size(), 2u);
  keys.text_focus = false;
  keys.text_item = 0;
  typed.logic(keys);
  typed.push_history_once("h.move");
  EXPECT_EQ(typed.active->doc.history.entries.size(), 3u);

  App none;
  none.push_history("h.move");  // nothing open: nothing happens
  EXPECT_FALSE(none.active);
}

TEST(Toasts, Rules) {
  App a;
  Ui ui;
  ui.time = 10.0;
  for (const char* t : {"a", "b", "c", "d"}) a.toast(ui, t, false);
  ASSERT_EQ(a.toasts.size(), 3u);
  EXPECT_EQ(a.toasts[0].text, "b");
  EXPECT_EQ(a.toasts[2].expiry, 13.5);

  a.toast(ui, "e", true);
  EXPECT_EQ(a.toasts.back().expiry, 17.0);
  ui.time = 12.0;
  a.toast(ui, "e", false);  // a short repeat of a long toast: new time, long look kept
  ASSERT_EQ(a.toasts.size(), 3u);
  EXPECT_EQ(a.toasts.back().expiry, 15.5);
  EXPECT_TRUE(a.toasts.back().long_);
}

// ---- the logic pass ----

TEST(Logic, QueueOperationAndTitle) {
  App a = with_tabs(2, 0);
  Ui ui;
  a.logic(ui);
  ASSERT_TRUE(ui.title);
  EXPECT_EQ(*ui.title, "doc1 \u2014 Verdalux");
  ui.title.reset();
  a.logic(ui);
  EXPECT_FALSE(ui.title);  // unchanged: not sent again

  // A reply and a queued command in one frame: the reply first; a command queued while the
  // queue runs waits for the next frame.
  std::vector<std::string> seen;
  a.operation = app::BackgroundOp{};
  a.operation->try_receive = [&] {
    return app::BackgroundOp::Reply{
        app::BackgroundOp::Reply::Done, [&](App& app) {
          seen.push_back(app.active_tab == 0 ? "applied on 0" : "applied on 1");
          app.result_toasts.emplace_back("done", false);
          app.queue(C::PreviousTab);
        }};
  };
  a.queue(C::NextTab);
  a.logic(ui);
  EXPECT_EQ(seen, std::vector<std::string>{"applied on 0"});
  EXPECT_FALSE(a.operation);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, "done");
  // The closure ran before the menus phase, so its 10 ran right after the 9 queued earlier.
  EXPECT_EQ(a.active_tab, 0u);
  EXPECT_FALSE(ui.title);  // back on the same document by the end of the pass: nothing sent

  // A worker gone without a reply: restore, then the long failure toast.
  bool restored = false;
  a.operation = app::BackgroundOp{};
  a.operation->try_receive = [] {
    return app::BackgroundOp::Reply{app::BackgroundOp::Reply::Gone, {}};
  };
  a.operation->restore = [&](App&) { restored = true; };
  a.logic(ui);
  EXPECT_TRUE(restored);
  EXPECT_EQ(a.toasts.back().text,
            "The operation couldn\u2019t be completed; the document is as it was.");
  EXPECT_TRUE(a.toasts.back().long_);

  // A pending reply asks to look again after 50 ms.
  a.operation = app::BackgroundOp{};
  ui.repaint_ms.reset();
  ui.time = 3.0;
  a.logic(ui);
  EXPECT_EQ(ui.repaint_ms, 50.0);
  EXPECT_EQ(a.operation->started, 3.0);
}

TEST(Logic, CommandQueuedDuringTheQueueRunsNextFrame) {
  App a = with_tabs(3, 0);
  Ui ui;
  int zooms = 0;
  a.hooks.zoom = [&](App& app, Command) {
    ++zooms;
    app.queue(C::GamutWarning);
  };
  a.queue(C::ZoomIn);
  a.logic(ui);
  EXPECT_EQ(zooms, 1);
  EXPECT_FALSE(a.active->gamut_warning);
  EXPECT_EQ(a.queued_commands, std::vector<Command>{C::GamutWarning});
  a.logic(ui);
  EXPECT_TRUE(a.active->gamut_warning);
  EXPECT_TRUE(a.queued_commands.empty());
}

TEST(Logic, CloseRequestGoesToTheQuitFlowUntilAllowed) {
  App a;
  Ui ui;
  ui.close_requested = true;
  a.logic(ui);
  EXPECT_TRUE(a.quit_allowed);
  EXPECT_TRUE(ui.close);
  ui.close = false;
  a.logic(ui);
  EXPECT_FALSE(ui.close);  // allowed already: the request is not intercepted again
}

// ---- availability and dispatch ----

TEST(Availability, EdgeTable) {
  struct Case {
    const char* state;
    Command c;
    bool enabled;
  };
  App none;
  App dialog = with_tabs(1, 0);
  dialog.dialogs.size = true;
  App transform = with_tabs(1, 0);
  transform.active->transform = app::TransformSession{};
  App refine = with_tabs(1, 0);
  refine.active->refine = app::RefineSession{};
  refine.push_history("h.refine");
  App filter = with_tabs(1, 0);
  filter.active->filter = app::FilterDialog{};
  App cmyk = with_tabs(1, 0);
  cmyk.active->doc.content.mode = document::MODE_CMYK;
  App gray = with_tabs(1, 0);
  gray.active->doc.content.mode = document::MODE_GRAY;
  App plain = with_tabs(1, 0);
  App library;
  library.library.shown = true;

  const std::vector<std::pair<const App*, std::vector<Case>>> table = {
      {&dialog,
       {{"dialog", C::Quit, true}, {"dialog", C::Undo, false}, {"dialog", C::OpenPhoto, false}}},
      {&transform,
       {{"transform", C::Save, true},
        {"transform", C::SaveAs, true},
        {"transform", C::Undo, false},
        {"transform", C::CloseTab, false},
        {"transform", C::ApplyTransform, true},
        {"transform", C::SelectAll, false}}},
      {&refine,
       {{"refine", C::Undo, true},
        {"refine", C::Redo, false},
        {"refine", C::ApplyRefine, true},
        {"refine", C::Save, false}}},
      {&filter,
       {{"filter", C::Quit, true},
        {"filter", C::ApplyFilter, true},
        {"filter", C::ZoomIn, true},
        {"filter", C::Copy, false},
        {"filter", C::Cut, false},
        {"filter", C::CopyMerged, false},
        {"filter", C::ToggleLibrary, false},
        {"filter", C::Rulers, false},
        {"filter", C::CloseTab, false}}},
      {&none,
       {{"none", C::OpenPhoto, true},
        {"none", C::Merge, true},
        {"none", C::Quit, true},
        {"none", C::SwapColors, true},
        {"none", C::BrushHarder, true},
        {"none", C::Language, true},
        {"none", C::Sample, true},
        {"none", C::SearchActions, true},
        {"none", C::Settings, false},
        {"none", C::About, false},
        {"none", C::CheckUpdates, false},
        {"none", C::Paste, true},
        {"none", C::CloseTab, true},
        {"none", C::Undo, false},
        {"none", static_cast<Command>(192), false}}},
      {&cmyk,
       {{"cmyk", C::ColorGrading, false},
        {"cmyk", C::GradeNode, false},
        {"cmyk", C::GradeMatte, false},
        {"cmyk", C::LevelsGray, false},
        {"cmyk", C::ViewChannel1, true},
        {"cmyk", C::ViewChannel4, true},
        {"cmyk", C::ModeCmyk, false},
        {"cmyk", C::ModeRgb, true}}},
      {&gray,
       {{"gray", C::ViewChannel1, false},
        {"gray", C::ViewChannel4, false},
        {"gray", C::ColorGrading, false}}},
      {&plain,
       {{"one plain layer", C::Flatten, false},
        {"no selection", C::Deselect, false},
        {"one layer", C::DeleteLayer, false},
        {"one tab", C::NextTab, false},
        {"no history", C::Undo, false},
        {"pixel layer", C::FreeTransform, true},
        {"pixel layer", C::ToolLiquify, true},
        {"RGB", C::ColorGrading, true},
        {"no paths", C::PathToSelection, false},
        {"no crop tool", C::ApplyCrop, false}}},
      {&library,
       {{"library", C::OpenPhoto, true},
        {"library", C::ToggleLibrary, true},
        {"library", C::SelectAll, true},
        {"library", C::Undo, false},
        {"library, nothing recent", C::ClearRecent, false},
        {"library", C::Save, false}}},
  };
  for (const auto& [app, cases] : table)
    for (const Case& c : cases) {
      EXPECT_EQ(app->command_allowed(c.c), c.enabled) << c.state << " " << command::label_key(c.c);
      EXPECT_EQ(app->command_enabled(c.c), c.enabled) << c.state << " " << command::label_key(c.c);
    }
}

// A command the rules refuse does nothing and says nothing.
TEST(Availability, CommandsTheRulesRefuseAreSilent) {
  struct Case {
    const char* state;
    Command c;
  };
  App plain = with_tabs(1, 0);
  App transform = with_tabs(1, 0);
  transform.active->transform = app::TransformSession{};
  for (auto& [app, c] : std::vector<std::pair<App*, Case>>{
           {&plain, {"outside its session", C::CancelLiquify}},
           {&transform, {"transform", C::FilterGaussian}},
       }) {
    app->toasts.clear();
    EXPECT_FALSE(app->command_enabled(c.c)) << c.state << " " << command::label_key(c.c);
    Ui ui;
    app->run_command(ui, c.c);
    EXPECT_TRUE(app->toasts.empty()) << c.state << " " << command::label_key(c.c);
  }
}

TEST(Dispatch, RefusedShortcutUnderAFilterDialogDoesNothing) {
  App a = with_tabs(1, 0);
  handlers::register_all(a.handlers);  // the filter dialog cancels through its own command
  a.active->filter = app::FilterDialog{};
  a.active->gradient = app::GradientPreview{};
  Ui ui;
  ui.keys.push_back({command::key::letter('V'), false, false, false});  // Move tool
  ui.keys.push_back({command::key::letter('J'), true, false, false});   // duplicate layer
  a.logic(ui);
  EXPECT_EQ(a.tool, app::Tool::Brush);
  EXPECT_EQ(a.active->doc.content.layers.size(), 1u);
  EXPECT_TRUE(a.toasts.empty());
  // Escape goes to the gradient first: it is cancelled.
  ui.keys.push_back({command::key::Escape, false, false, false});
  a.logic(ui);
  EXPECT_FALSE(a.active->gradient);
  EXPECT_TRUE(a.active->filter);
  // Then Escape cancels the dialog through its own command.
  ui.keys.push_back({command::key::Escape, false, false, false});
  a.logic(ui);
  EXPECT_FALSE(a.active->filter);
}

TEST(Dispatch, ToolChanges) {
  App a = with_tabs(1, 0);
  Ui ui;
  a.crop_frame = true;
  a.run_command(ui, C::ToolHand);
  EXPECT_EQ(a.tool, app::Tool::Hand);
  EXPECT_TRUE(a.crop_frame);
  EXPECT_EQ(a.tool, app::Tool::Hand);
  EXPECT_TRUE(a.crop_frame);
  // The painting tools, the eyedropper, the zoom, the marquee, the lassos and the pen are built:
  // choosing them is no refusal.
  for (const auto& [c, t] :
       {std::pair{C::ToolBrush, app::Tool::Brush}, std::pair{C::ToolEraser, app::Tool::Eraser},
        std::pair{C::ToolClone, app::Tool::Clone},
        std::pair{C::ToolEyedropper, app::Tool::Eyedropper},
        std::pair{C::ToolZoom, app::Tool::Zoom}, std::pair{C::ToolMarquee, app::Tool::Marquee},
        std::pair{C::ToolLasso, app::Tool::Lasso}, std::pair{C::ToolPen, app::Tool::Pen},
        std::pair{C::ToolMove, app::Tool::Move}, std::pair{C::ToolCrop, app::Tool::Crop}}) {
    a.toasts.clear();
    a.run_command(ui, c);
    EXPECT_EQ(a.tool, t) << command::label_key(c);
    EXPECT_TRUE(a.toasts.empty()) << command::label_key(c);
  }
  a.run_command(ui, C::ToolHand);

  // Liquify on an adjustment layer: nothing at all.
  a.toasts.clear();
  a.active->doc.content.layers[0].content = adjust::Adjustments{};
  a.run_command(ui, C::ToolLiquify);
  EXPECT_EQ(a.tool, app::Tool::Hand);
  EXPECT_TRUE(a.toasts.empty());
}

TEST(Dispatch, TabKeysInTheLibraryWithoutTabsDoNothing) {
  App a;
  a.library.shown = true;
  Ui ui;
  for (const Command c : {C::NextTab, C::PreviousTab}) {
    ASSERT_TRUE(a.command_enabled(c));
    a.run_command(ui, c);
  }
  EXPECT_EQ(a.tab_count(), 0u);
  EXPECT_TRUE(a.library.shown);
}

TEST(Dispatch, ToolFamiliesCycle) {
  using app::Tool;
  struct Case {
    Command c;
    Tool from, to;
  };
  const Case cases[] = {
      {C::ToolLasso, Tool::Hand, Tool::Lasso},
      {C::ToolLasso, Tool::Lasso, Tool::PolyLasso},
      {C::ToolLasso, Tool::PolyLasso, Tool::MagLasso},
      {C::ToolLasso, Tool::MagLasso, Tool::Lasso},
      {C::ToolHeal, Tool::Heal, Tool::Patch},
      {C::ToolHeal, Tool::Patch, Tool::Remove},
      {C::ToolHeal, Tool::Remove, Tool::Heal},
      {C::ToolBucket, Tool::Bucket, Tool::Gradient},
      {C::ToolBucket, Tool::Gradient, Tool::Bucket},
      {C::ToolBrush, Tool::Brush, Tool::Mixer},
      {C::ToolBrush, Tool::Mixer, Tool::Brush},
      {C::ToolDodge, Tool::Dodge, Tool::Burn},
      {C::ToolDodge, Tool::Burn, Tool::Dodge},
      {C::ToolCrop, Tool::Brush, Tool::Crop},
      {C::ToolEyedropper, Tool::Move, Tool::Eyedropper},
      {C::ToolHand, Tool::Brush, Tool::Hand},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::next_tool(c.c, c.from), c.to)
        << command::label_key(c.c) << " from " << int(c.from);
}

TEST(Dispatch, ChordsPreferTheirModifiers) {
  App a = with_tabs(1, 0);
  a.push_history("h.move");
  Ui ui;
  ui.keys.push_back({command::key::letter('Z'), true, true, false});  // redo, not undo
  a.logic(ui);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  ui.keys.push_back({command::key::letter('Z'), true, false, false});
  a.logic(ui);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  ui.keys.push_back({command::key::letter('Z'), true, true, false});
  a.logic(ui);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  // A plain key pressed and released between frames still counts.
  ui.keys.push_back({command::key::letter('H'), false, false, false});
  a.logic(ui);
  EXPECT_EQ(a.tool, app::Tool::Hand);
  // Text being edited: keys are not shortcuts.
  ui.text_focus = true;
  ui.keys.push_back({command::key::letter('X'), false, false, false});
  a.logic(ui);
  EXPECT_EQ(a.foreground, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

// ---- wired commands ----

// Two pixel layers (the upper one active), a selection and a pen path.
App editable() {
  App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(make_open(1, "doc", 2));
  document::Document& d = a.active->doc;
  d.content.active = 1;
  for (auto& l : d.content.layers)
    l.content = document::Pixels{raster::new_rgba16(4, 4, {1000, 2000, 3000, 65535})};
  document::set_selection(d, document::SelectionPart{selection::rectangle(1, 1, 3, 3), false});
  document::PenPoint p{{1, 1}, {1, 1}, {1, 1}};
  d.pen_paths.push_back(document::PenPath{{p}, false});
  a.hooks.composite = [](const document::DocumentContent& c,
                         std::size_t) -> std::optional<document::Composite> {
    return document::Composite{
        raster::RgbaRaster::make(c.width, c.height, raster::Rgba{0.5f, 0.5f, 0.5f, 1.0f}).value(),
        std::nullopt};
  };
  return a;
}

// Viewing one channel (Ctrl+3) paints the pixels, not the mask, of a pixel layer; a layer without
// pixels (an adjustment) keeps painting its mask, as a click on the channel's row does.
TEST(Wired, AChannelViewKeepsTheMaskOfALayerWithoutPixels) {
  Ui ui;
  for (const bool adjustment : {false, true}) {
    App a = editable();
    document::Document& d = a.active->doc;
    document::Layer& l = d.content.layers[1];
    if (adjustment) l.content = adjust::Adjustments{};
    l.mask = raster::new_mask(4, 4, 65535);
    d.editing_mask = true;
    a.run_command(ui, C::ViewChannel2);
    EXPECT_EQ(a.active->viewed_channel, std::optional<std::uint8_t>(1)) << adjustment;
    EXPECT_EQ(d.editing_mask, adjustment);
  }
}

// What undo must give back, tile identities included.
struct Look {
  std::uint64_t width, height;
  std::uint8_t mode, psd_depth;
  std::vector<std::uint64_t> layers, tiles;
  bool selection, inverted, mask_edit;
  std::vector<float> path;  // anchors, then the selection's bounds
  std::vector<bool> clipped;
  friend bool operator==(const Look&, const Look&) = default;
};
Look look_of(const document::Document& d) {
  Look l{d.content.width,
         d.content.height,
         d.content.mode,
         d.psd_depth,
         {},
         {},
         d.selection.has_value(),
         d.selection && d.selection->inverted,
         d.editing_mask,
         {},
         {}};
  for (const auto& layer : d.content.layers) {
    l.layers.push_back(layer.id);
    l.clipped.push_back(layer.clipped);
    if (const auto* px = layer.pixels())
      for (std::size_t s = 0; s < px->slot_count(); ++s) l.tiles.push_back(px->tile_id(s));
    if (layer.mask) l.tiles.push_back(layer.mask->tile_id(0));
  }
  for (const auto& path : d.pen_paths)
    for (const auto& p : path.points) l.path.insert(l.path.end(), {p.anchor[0], p.anchor[1]});
  if (d.selection) {
    const auto b = selection::bounds(d.selection->shape);
    l.path.insert(l.path.end(), {b.x0, b.y0, b.x1, b.y1});
  }
  return l;
}

TEST(Wired, OneHistoryStepThatUndoRestores) {
  const Command commands[] = {C::NewAdjustmentLayer,
                              C::NewLayer,
                              C::DuplicateLayer,
                              C::GroupLayers,
                              C::ClippingMask,
                              C::NewGroup,
                              C::DeleteLayer,
                              C::AddMask,
                              C::LayerDown,
                              C::SelectAll,
                              C::Deselect,
                              C::InvertSelection,
                              C::DeleteSelected,
                              C::CropToSelection,
                              C::RotateCw,
                              C::RotateCcw,
                              C::Rotate180,
                              C::FlipImageH,
                              C::FlipImageV,
                              C::DeletePaths,
                              C::Invert,
                              C::Flatten,
                              C::ModeGray,
                              C::ModeLab,
                              C::ModeCmyk,
                              C::Depth8};
  for (const Command c : commands) {
    App a = editable();
    const Look before = look_of(a.active->doc);
    ASSERT_TRUE(a.command_enabled(c)) << command::label_key(c);
    Ui ui;
    a.run_command(ui, c);
    EXPECT_EQ(a.active->doc.history.entries.size(), 1u) << command::label_key(c);
    EXPECT_TRUE(a.toasts.empty()) << command::label_key(c) << " "
                                  << (a.toasts.empty() ? "" : a.toasts[0].text);
    EXPECT_NE(look_of(a.active->doc), before) << command::label_key(c);
    a.run_command(ui, C::Undo);
    EXPECT_TRUE(a.active->doc.history.entries.empty()) << command::label_key(c);
    EXPECT_EQ(look_of(a.active->doc), before) << command::label_key(c);
  }
}

// An undo across a mode change leaves the channel the user chose behind when the restored mode
// lacks it: the choice goes back to the composite, so an invert changes every colour channel
// rather than one the mode has not (RGB: K) or one lane of a gray pixel.
TEST(Wired, UndoAcrossAModeChangeDropsAChannelTheModeLacks) {
  struct Case {
    Command to;
    std::uint8_t channel;
    bool gray_first;
  };
  for (const Case k : {Case{C::ModeCmyk, 3, false}, Case{C::ModeRgb, 0, true}}) {
    App a = editable();
    Ui ui;
    a.active->doc.selection.reset();
    if (k.gray_first) {
      a.run_command(ui, C::ModeGray);
      a.active->doc.history.entries.clear();
    }
    const std::uint8_t mode = a.active->doc.content.mode;
    a.run_command(ui, k.to);
    a.active->viewed_channel = k.channel;  // the channels panel's row
    a.run_command(ui, C::Undo);
    ASSERT_EQ(a.active->doc.content.mode, mode);
    EXPECT_FALSE(a.active->viewed_channel) << command::label_key(k.to);
    const auto before = a.active->doc.content.layers[1].pixels()->get(1, 1);
    a.run_command(ui, C::Invert);
    const auto after = a.active->doc.content.layers[1].pixels()->get(1, 1);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_EQ(after[c], 65535 - before[c]) << command::label_key(k.to) << " channel " << c;
  }
}

// The mask view shows the active layer's mask while it has one: a new layer without a mask
// shows the composite, and going back to the masked layer keeps it (the panel's row, the menu's
// check and the canvas agree on what is shown).
TEST(Wired, TheMaskViewOfALayerWithoutAMaskGoesBackToTheComposite) {
  App a = editable();
  Ui ui;
  a.active->doc.selection.reset();
  a.run_command(ui, C::AddMask);
  ASSERT_TRUE(a.active->doc.content.layers[1].mask);
  a.active->layer_mask_viewed = true;
  EXPECT_FALSE(a.active->drop_stale_channel_view()) << "a layer with a mask keeps its view";
  a.run_command(ui, C::NewLayer);
  ASSERT_EQ(a.active->doc.content.active, 2u);
  a.logic(ui);
  EXPECT_FALSE(a.active->layer_mask_viewed);
  a.active->doc.content.active = 1;
  a.logic(ui);
  EXPECT_FALSE(a.active->layer_mask_viewed);
}

TEST(Wired, ResultsOfSmallOperations) {
  App a = editable();
  Ui ui;
  a.active->doc.pen_paths[0].points[0].anchor = {0, 1};
  a.run_command(ui, C::RotateCw);  // clockwise: (x, y) -> (H - y, x)
  EXPECT_EQ(a.active->doc.pen_paths[0].points[0].anchor, (std::array<float, 2>{3, 0}));
  EXPECT_FALSE(a.active->doc.selection);
  EXPECT_TRUE(a.fit_requested);

  a.run_command(ui,
                C::ModeGray);  // Grayscale while the green channel is viewed: back to the composite
  EXPECT_EQ(a.active->doc.content.mode, document::MODE_GRAY);

  App b = editable();
  b.active->viewed_channel = 1;
  b.run_command(ui, C::ModeGray);
  EXPECT_FALSE(b.active->viewed_channel);
  b.run_command(ui, C::Depth8);
  EXPECT_EQ(b.active->doc.psd_depth, document::PSD_DEPTH_8);
  EXPECT_TRUE(b.command_enabled(C::Depth16));
  EXPECT_FALSE(b.command_enabled(C::Depth8));

  // Layer via copy keeps only the selected pixels of the active layer, and the label says so only
  // when the command will do that: two chosen layers, or a group, are duplicated whole.
  for (const bool two : {true, false}) {
    App m = editable();
    document::Document& d = m.active->doc;
    if (two)
      d.selected_ids = {d.content.layers[0].id, d.content.layers[1].id};
    else
      d.content.layers[1].content = document::Group{};
    EXPECT_EQ(m.command_label(C::DuplicateLayer), "Duplicate layer");
    m.run_command(ui, C::DuplicateLayer);
    EXPECT_EQ(m.active->doc.history.entries.back().label, "Duplicate layer");
  }
  App v = editable();
  EXPECT_EQ(v.command_label(C::DuplicateLayer), "Layer via copy");
  v.run_command(ui, C::DuplicateLayer);
  const auto& layers = v.active->doc.content.layers;
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[2].name, "Layer 2");
  EXPECT_EQ(v.active->doc.content.active, 2u);
  EXPECT_EQ(layers[2].pixels()->get(2, 2), (raster::Rgba16{1000, 2000, 3000, 65535}));
  EXPECT_EQ(layers[2].pixels()->get(0, 0)[3], 0);
  EXPECT_EQ(v.active->doc.history.entries.back().label, "Layer via copy");

  // Without a selection the whole layer flips as one step.
  App c = editable();
  c.active->doc.selection.reset();
  c.active->doc.selection_mask.reset();
  c.run_command(ui, C::FlipLayerH);
  EXPECT_EQ(c.active->doc.history.entries.size(), 1u);

  // Invert acts on the alpha channel viewed in the channels panel, not on the layer.
  App n = editable();
  n.active->doc.content.channels.push_back(
      {"Alpha 1", raster::new_mask(n.active->doc.content.width, n.active->doc.content.height, 0)});
  n.active->alpha_channel_viewed = true;
  n.active->viewed_alpha = 0;
  const auto pixels_before = n.active->doc.content.layers[1].pixels()->get(2, 2);
  n.run_command(ui, C::Invert);
  EXPECT_EQ(n.active->doc.content.channels[0].coverage.get(1, 1), 65535);
  EXPECT_EQ(n.active->doc.content.layers[1].pixels()->get(2, 2), pixels_before);
  ASSERT_EQ(n.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(n.active->doc.history.entries[0].label, n.tr("h.invert.channel"));

  // A mask made of one shape window is inverted by flipping the window, which stays editable.
  App w = editable();
  {
    document::Document& d = w.active->doc;
    d.selection.reset();
    d.selection_mask.reset();
    gradmask::MaskWindow win;
    win.kind = gradmask::ELLIPSE;
    win.geometry = {2, 2, 1.5f, 1.5f, 0};
    document::Layer& l = d.content.layers[1];
    l.windows = {win};
    l.mask = document::render_windows(l.windows, d.content.width, d.content.height, 1.0f);
    d.editing_mask = true;
    document::refresh_reduced(d);
  }
  ASSERT_EQ(w.active->doc.content.layers[1].mask->get(2, 2), 65535);
  w.run_command(ui, C::Invert);
  const document::Layer& inverted = w.active->doc.content.layers[1];
  ASSERT_EQ(inverted.windows.size(), 1u);
  EXPECT_TRUE(inverted.windows[0].inverted);
  ASSERT_TRUE(inverted.mask);
  EXPECT_EQ(inverted.mask->get(2, 2), 0);
  EXPECT_EQ(w.active->doc.history.entries.back().label, w.tr("h.invert.mask"));

  // A failed flatten composite leaves the document as it was, without the step.
  App f = editable();
  f.hooks.composite = [](const document::DocumentContent&,
                         std::size_t) -> std::optional<document::Composite> {
    return std::nullopt;
  };
  const Look before = look_of(f.active->doc);
  f.run_command(ui, C::Flatten);
  EXPECT_TRUE(f.active->doc.history.entries.empty());
  EXPECT_EQ(look_of(f.active->doc).layers, before.layers);
  ASSERT_EQ(f.toasts.size(), 1u);
  EXPECT_EQ(f.toasts[0].text, f.tr("op.gpu.failed"));
}

// The mode commands wait while a film-converted raw layer shows pixels developed for other
// settings: nothing changes and the user is told why; once the develop is current they convert.
TEST(Wired, ModeCommandsWaitForARawDevelop) {
  const struct {
    Command command;
    std::uint8_t from, to;
  } commands[] = {{C::ModeRgb, document::MODE_GRAY, document::MODE_RGB},
                  {C::ModeGray, document::MODE_RGB, document::MODE_GRAY},
                  {C::ModeLab, document::MODE_RGB, document::MODE_LAB},
                  {C::ModeCmyk, document::MODE_RGB, document::MODE_CMYK}};
  const struct {
    const char* what;
    bool scan, shown, current;
    bool pending;
  } layers[] = {
      {"developed for other settings", true, true, false, true},
      {"developed for these settings", true, true, true, false},
      {"conversion hidden", true, false, false, false},
      {"no film conversion", false, true, false, false},
  };
  for (const auto& m : commands) {
    for (const auto& c : layers) {
      const std::string what = std::string(command::label_key(m.command)) + ", " + c.what;
      App a = editable();
      document::Document& d = a.active->doc;
      d.content.mode = m.from;
      document::Layer& l = d.content.layers[0];  // not the active layer: every layer counts
      l.raw = document::RawSource{};
      if (c.scan) l.scan = scan::Scan{};
      l.scan_shown = c.shown;
      l.raw->key = raw::settings_key(l.raw->develop, l.raw->geometry, d.content.mode,
                                     d.content.space, 4, 4) +
                   (c.current ? 0 : 1);
      Ui ui;
      ASSERT_TRUE(a.command_enabled(m.command)) << what;
      a.run_command(ui, m.command);
      EXPECT_EQ(d.content.mode, c.pending ? m.from : m.to) << what;
      EXPECT_EQ(d.history.entries.size(), c.pending ? 0u : 1u) << what;
      const bool told =
          !a.toasts.empty() && a.toasts.back().text == "Developing the negative… wait a moment.";
      EXPECT_EQ(told, c.pending) << what;
    }
  }
}

TEST(Wired, PathSelection) {
  App a = editable();
  Ui ui;
  a.run_command(ui, C::PathToSelection);  // one point: too small
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, a.tr("path.too.small"));
  auto& path = a.active->doc.pen_paths[0];
  path.points.push_back({{3, 1}, {3, 1}, {3, 1}});
  path.points.push_back({{3, 3}, {3, 3}, {3, 3}});
  path.closed = true;
  a.run_command(ui, C::PathToSelection);
  ASSERT_TRUE(a.active->doc.selection);
  const auto* poly = std::get_if<selection::PolygonShape>(&a.active->doc.selection->shape.v);
  ASSERT_TRUE(poly);
  EXPECT_EQ(poly->points.size(), 3u);  // straight segments add only their ends
  EXPECT_EQ(a.active->doc.history.entries.back().label, "Selection");
}

TEST(Wired, LargeDocumentsRunInTheOperationSlot) {
  App a;
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = 2100;
  c.height = 2000;
  c.layers.push_back(pixel_layer(1));
  c.layers[0].content = document::Pixels{raster::new_rgba16(2100, 2000, {0, 0, 0, 65535})};
  c.next_layer_id = 2;
  OpenDocument d;
  d.doc = document::make_document(1, "big", std::move(c));
  d.doc.pen_paths.push_back(
      document::PenPath{{document::PenPoint{{100, 50}, {100, 50}, {100, 50}}}, false});
  a.add_document(std::move(d));
  std::vector<std::function<void()>> bodies;
  a.hooks.spawn = [&](std::string name, std::function<void()> body) {
    EXPECT_EQ(name, "operation");
    bodies.push_back(std::move(body));
    return true;
  };
  Ui ui;
  a.run_command(ui, C::RotateCw);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(a.operation);
  EXPECT_EQ(a.active->doc.content.width, 2100u);  // unchanged until the applier runs
  EXPECT_FALSE(a.command_enabled(C::Undo));
  EXPECT_TRUE(a.command_enabled(C::Quit));
  bodies[0]();
  a.logic(ui);
  EXPECT_FALSE(a.operation);
  EXPECT_EQ(a.active->doc.content.width, 2000u);
  EXPECT_EQ(a.active->doc.content.height, 2100u);
  EXPECT_EQ(a.active->doc.pen_paths[0].points[0].anchor, (std::array<float, 2>{1950, 100}));
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);

  // A worker that never answers: the step goes again and the failure is told.
  a.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  a.run_command(ui, C::Rotate180);
  EXPECT_EQ(a.active->doc.history.entries.size(), 2u);
  a.logic(ui);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.toasts.back().text, a.tr("op.failed"));
}

// A w x h document whose one layer holds its position in the colour, with a white mask and a pen
// path through `point`.
App numbered_document(std::uint64_t w, std::uint64_t h, std::array<float, 2> point) {
  App a;
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  c.layers.push_back(pixel_layer(1));
  c.layers[0].content = document::Pixels{raster::build_tiles<
      raster::Rgba16>(w, h, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
    return raster::Rgba16{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 7, 65535};
  })};
  c.layers[0].mask = raster::new_mask(w, h, 0);
  c.next_layer_id = 2;
  OpenDocument d;
  d.doc = document::make_document(1, "crop", std::move(c));
  d.doc.pen_paths.push_back(document::PenPath{{document::PenPoint{point, point, point}}, false});
  document::set_selection(d.doc, document::SelectionPart{selection::rectangle(1, 1, 3, 3), false});
  a.add_document(std::move(d));
  a.tool = app::Tool::Crop;
  a.crop_frame = true;
  return a;
}

TEST(Wired, CropFrameApplied) {
  Ui ui;
  // Unturned: whole-pixel sides, the left and top edges on pixel edges.
  App a = numbered_document(200, 100, {10, 15});
  a.crop_geometry = document::CropFrame{60.3f, 40.2f, 100.4f, 50.6f, 0.0f};
  ASSERT_TRUE(a.apply_crop(ui));
  const document::Document& d = a.active->doc;
  EXPECT_EQ(d.content.width, 100u);
  EXPECT_EQ(d.content.height, 51u);
  EXPECT_EQ(d.content.layers[0].pixels()->get(0, 0), (raster::Rgba16{10, 15, 7, 65535}));
  EXPECT_EQ(d.content.layers[0].pixels()->get(99, 50), (raster::Rgba16{109, 65, 7, 65535}));
  EXPECT_EQ(d.pen_paths[0].points[0].anchor, (std::array<float, 2>{0, 0}));
  ASSERT_EQ(d.history.entries.size(), 1u);
  EXPECT_EQ(d.history.entries[0].label, a.tr("h.crop"));
  EXPECT_FALSE(d.selection);
  EXPECT_TRUE(a.fit_requested);
  EXPECT_FALSE(a.crop_frame);
  EXPECT_FALSE(a.crop_geometry);
  a.run_command(ui, C::Undo);
  EXPECT_EQ(a.active->doc.content.width, 200u);
  EXPECT_EQ(a.active->doc.pen_paths[0].points[0].anchor, (std::array<float, 2>{10, 15}));

  // Turned and reaching beyond the image: transparent pixels, a fully covering mask there, and
  // the paths turned with the frame about its centre.
  App b = numbered_document(200, 100, {100, 50});
  b.active->doc.pen_paths[0].points.push_back({{100, 60}, {100, 60}, {100, 60}});
  b.crop_geometry = document::CropFrame{100.0f, 50.0f, 180.0f, 120.0f, 0.3f};
  ASSERT_TRUE(b.apply_crop(ui));
  const document::Document& e = b.active->doc;
  EXPECT_EQ(e.content.width, 180u);
  EXPECT_EQ(e.content.height, 120u);
  EXPECT_EQ(e.content.layers[0].pixels()->get(0, 0)[3], 0);
  EXPECT_EQ(e.content.layers[0].mask->get(0, 0), 65535);
  EXPECT_EQ(e.content.layers[0].mask->get(90, 60), 0);
  EXPECT_EQ(e.content.layers[0].pixels()->get(90, 60)[3], 65535);
  const auto& pts = e.pen_paths[0].points;
  EXPECT_EQ(pts[0].anchor, (std::array<float, 2>{90, 60}));
  // 10 px below the centre, turned by -0.3 rad: (10 sin 0.3, 10 cos 0.3) from the new centre.
  EXPECT_NEAR(pts[1].anchor[0], 90 + 10 * std::sin(0.3f), 1e-3);
  EXPECT_NEAR(pts[1].anchor[1], 60 + 10 * std::cos(0.3f), 1e-3);
  EXPECT_EQ(e.history.entries.size(), 1u);

  // A frame that keeps the whole image only closes; without a frame nothing happens.
  App c = numbered_document(20, 10, {1, 1});
  c.crop_geometry = document::CropFrame{10.2f, 5.0f, 19.6f, 10.0f, 0.0f};
  ASSERT_TRUE(c.apply_crop(ui));
  EXPECT_TRUE(c.active->doc.history.entries.empty());
  EXPECT_FALSE(c.crop_frame);
  c.crop_geometry = document::CropFrame{5.0f, 5.0f, 4.0f, 4.0f, 0.0f};
  ASSERT_TRUE(c.apply_crop(ui));
  EXPECT_EQ(c.active->doc.content.width, 20u);
  // A frame whose result would pass the largest side does nothing and stays.
  c.crop_frame = true;
  c.crop_geometry = document::CropFrame{5.0f, 5.0f, 40'000.0f, 4.0f, 0.1f};
  EXPECT_FALSE(c.apply_crop(ui));
  EXPECT_TRUE(c.active->doc.history.entries.empty());
  EXPECT_TRUE(c.crop_frame);
}

TEST(Wired, LargeTurnedCropRunsInTheOperationSlot) {
  App a = numbered_document(2100, 2000, {1050, 1000});
  std::vector<std::function<void()>> bodies;
  a.hooks.spawn = [&](std::string name, std::function<void()> body) {
    EXPECT_EQ(name, "operation");
    bodies.push_back(std::move(body));
    return true;
  };
  a.crop_geometry = document::CropFrame{1050.0f, 1000.0f, 1000.0f, 800.0f, -0.1f};
  Ui ui;
  ASSERT_TRUE(a.apply_crop(ui));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(a.operation->label, a.tr("op.image"));
  EXPECT_EQ(a.active->doc.content.width, 2100u);  // unchanged until the applier runs
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  bodies[0]();
  a.fit_requested = false;
  a.logic(ui);
  EXPECT_FALSE(a.operation);
  const document::Document& d = a.active->doc;
  EXPECT_EQ(d.content.width, 1000u);
  EXPECT_EQ(d.content.height, 800u);
  EXPECT_EQ(d.pen_paths[0].points[0].anchor, (std::array<float, 2>{500, 400}));
  EXPECT_EQ(d.reduced.active, d.content.active);
  EXPECT_FALSE(d.selection);
  EXPECT_TRUE(a.fit_requested);
  EXPECT_EQ(d.history.entries.size(), 1u);
}

// The clipboard keys with a Shift or Alt that no chord names still copy, cut and paste (Ctrl+Alt+C
// is a chord of its own).
TEST(Wired, ClipboardKeysWithFurtherModifiers) {
  struct Case {
    char letter;
    bool shift, alt;
    Command want;
  };
  for (const Case k : {Case{'V', true, false, C::Paste}, Case{'V', true, true, C::Paste},
                       Case{'X', false, true, C::Cut}, Case{'C', true, true, C::CopyMerged},
                       Case{'C', true, false, C::CopyMerged}}) {
    App a = editable();
    std::vector<Command> ran;
    a.handlers.commands.emplace_back([&](App&, Ui&, Command c) {
      ran.push_back(c);
      return true;
    });
    Ui ui;
    ui.keys.push_back({command::key::letter(k.letter), true, k.shift, k.alt});
    a.shortcuts(ui);
    EXPECT_EQ(ran, std::vector<Command>{k.want})
        << k.letter << " shift " << k.shift << " alt " << k.alt;
  }
}

// While the recovery list is shown Quit stays available by its chord; the other modal windows
// and every other chord keep the keys from the commands.
TEST(Wired, TheRecoveryListLeavesCtrlQ) {
  for (const bool recovery : {true, false}) {
    App a;
    a.settings.lang = settings::Lang::En;
    if (recovery)
      a.recovery_entries.push_back({"/tmp/1-1-1.psd", "Sunset", 1});
    else
      a.dialogs.new_layer = true;
    Ui ui;
    ui.keys = {{command::key::letter('N'), true, false, false},
               {command::key::letter('Q'), true, false, false}};
    a.shortcuts(ui);
    EXPECT_EQ(ui.close, recovery);
    EXPECT_TRUE(a.open_requests.empty());
  }
}

TEST(Wired, ToolLocalKeysAndSessionUndo) {
  App a = editable();
  a.active->doc.pen_paths[0].points.push_back({{2, 2}, {2, 2}, {2, 2}});
  Ui ui;
  a.tool = app::Tool::Pen;  // the keys of the pen tool, whatever draws its paths
  const auto press = [&](std::uint8_t key) {
    ui.keys.push_back({key, false, false, false});
    a.logic(ui);
  };
  press(command::key::Delete);  // the open path loses its last point, as one step
  ASSERT_EQ(a.active->doc.pen_paths.size(), 1u);
  EXPECT_EQ(a.active->doc.pen_paths[0].points.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries.back().label, "Edit path");
  press(command::key::Enter);  // ends the path: the next click starts a new one
  EXPECT_EQ(a.active->doc.pen_paths.size(), 2u);

  a.tool = app::Tool::Crop;
  a.crop_frame = true;
  // Escape over the feather dialog closes the dialog only: the pending crop frame stays.
  a.run_command(ui, C::FeatherSelection);
  ASSERT_TRUE(a.active->feather.has_value());
  press(command::key::Escape);
  EXPECT_FALSE(a.active->feather.has_value());
  EXPECT_TRUE(a.crop_frame);
  press(command::key::Escape);
  EXPECT_FALSE(a.crop_frame);

  // Inverting the selection twice gives the same shape back, with two steps.
  const auto shape = a.active->doc.selection->shape;
  const std::size_t steps = a.active->doc.history.entries.size();
  a.run_command(ui, C::InvertSelection);
  a.run_command(ui, C::InvertSelection);
  EXPECT_EQ(a.active->doc.selection->shape, shape);
  EXPECT_FALSE(a.active->doc.selection->inverted);
  EXPECT_EQ(a.active->doc.history.entries.size(), steps + 2);

  // Undo inside a liquify session takes back a stroke, not a document step.
  a.active->liquify.emplace();
  a.active->liquify->undo.resize(2);
  a.run_command(ui, C::Undo);
  EXPECT_EQ(a.active->liquify->undo.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries.size(), steps + 2);
  // Nor a stroke, nor a restore, while a stroke is being drawn.
  a.active->liquify->stroking = true;
  EXPECT_FALSE(a.command_enabled(C::Undo));
  EXPECT_FALSE(a.command_enabled(C::ResetLiquify));
  a.active->liquify->stroking = false;
  EXPECT_TRUE(a.command_enabled(C::ResetLiquify));
}

TEST(Wired, BrushSizeAndMemory) {
  App a = with_tabs(1, 0);
  Ui ui;
  const std::pair<float, float> steps[] = {{3, 4}, {100, 115}, {2400, 2500}};
  for (const auto& [from, to] : steps) {
    a.settings.brush.size = from;
    a.run_command(ui, C::BrushBigger);
    EXPECT_EQ(a.settings.brush.size, to);
  }
  a.settings.brush.size = 1.5f;
  a.run_command(ui, C::BrushSmaller);
  EXPECT_EQ(a.settings.brush.size, 1.0f);
  // Liquify's size keeps the range its bar offers: `]` at 2,800 goes up, `[` stops at 2.
  a.tool = app::Tool::Liquify;
  a.settings.liquify_size = 2800.0f;
  a.run_command(ui, C::BrushBigger);
  EXPECT_EQ(a.settings.liquify_size, 3000.0f);
  a.settings.liquify_size = 2.5f;
  a.run_command(ui, C::BrushSmaller);
  EXPECT_EQ(a.settings.liquify_size, 2.0f);
  EXPECT_EQ(a.settings.brush.size, 1.0f);
  a.tool = app::Tool::Brush;
  a.settings.brush.size = 10.0f;
  a.logic(ui);  // the brush is the current tool's
  a.tool = app::Tool::Eraser;
  a.logic(ui);
  EXPECT_EQ(a.settings.brush_tool, "Eraser");
  EXPECT_EQ(a.settings.brush.size, settings::Brush{}.size);
  a.settings.brush.size = 20.0f;
  a.tool = app::Tool::Brush;
  a.logic(ui);
  EXPECT_EQ(a.settings.brush.size, 10.0f);
  a.run_command(ui, C::ToolHand);  // the hand has no brush: nothing swaps
  a.logic(ui);
  EXPECT_EQ(a.settings.brush_tool, "Brush");
}

TEST(Wired, FullScreenViewReadsOnlyItsExitKeys) {
  App a = with_tabs(1, 0);
  Ui ui;
  a.zoom = 2.0f;
  a.run_command(ui, C::FullScreenView);
  ASSERT_TRUE(a.full_screen);
  EXPECT_EQ(ui.fullscreen, true);
  a.zoom = 0.5f;
  ui.keys.push_back({command::key::letter('V'), false, false, false});
  a.logic(ui);
  EXPECT_EQ(a.tool, app::Tool::Brush);  // no tool change while the view is shown
  ui.keys.push_back({command::key::letter('F'), false, false, false});
  a.logic(ui);
  EXPECT_FALSE(a.full_screen);
  EXPECT_EQ(ui.fullscreen, false);
  EXPECT_EQ(a.zoom, 2.0f);
}

// A module's modal window (the command palette) holds the keys: none is read as a shortcut
// while it is open, and the next frame after it closed reads them again.
TEST(Wired, AModalWindowOfAModuleHoldsTheShortcuts) {
  App a = with_tabs(1, 0);
  bool modal = true;
  a.handlers.modal.push_back([&modal](const App&) { return modal; });
  const auto foreground = a.foreground, background = a.background;
  Ui ui;
  ui.keys.push_back({command::key::letter('X'), false, false, false});
  a.logic(ui);
  EXPECT_EQ(a.foreground, foreground);  // X would swap the colours
  EXPECT_TRUE(ui.keys.empty());
  modal = false;
  ui.keys.push_back({command::key::letter('X'), false, false, false});
  a.logic(ui);
  EXPECT_EQ(a.foreground, background);
  EXPECT_EQ(a.background, foreground);
}

// ---- quitting ----

TEST(Quit, Flow) {
  {
    App a = with_tabs(1, 0);  // nothing to save, nothing running: closes at once
    Ui ui;
    a.run_command(ui, C::Quit);
    EXPECT_TRUE(a.quit_allowed);
    EXPECT_TRUE(ui.close);
  }
  {
    App a = with_tabs(1, 0);
    a.operation = app::BackgroundOp{};
    Ui ui;
    a.run_command(ui, C::Quit);
    EXPECT_FALSE(a.quit_allowed);
    EXPECT_FALSE(ui.close);
    EXPECT_TRUE(ui.cancel_close);
    EXPECT_TRUE(ui.raise);
    ASSERT_EQ(a.toasts.size(), 1u);
    EXPECT_EQ(a.toasts[0].text, a.tr("op.quit.wait"));
  }
  {
    App a = with_tabs(1, 0);
    a.file_job = filejob::FileJob{filejob::Save{}, "Saving a.psd…", "a.psd", {}};
    Ui ui;
    a.run_command(ui, C::Quit);
    EXPECT_TRUE(a.quit_after_file_job);
    EXPECT_FALSE(ui.close);
    EXPECT_EQ(a.toasts.at(0).text, a.tr("quit.after.save"));
  }
  {
    // A document with only an open filter dialog needs saving; undoing every change closes the
    // prompt of the other.
    App a = with_tabs(2, 0);
    a.active->filter = app::FilterDialog{};
    a.select_tab(1);
    a.push_history("h.move");
    Ui ui;
    a.run_command(ui, C::Quit);
    EXPECT_TRUE(a.dialogs.quit_prompt);
    EXPECT_EQ(a.modified_documents(), (std::vector<std::string>{"doc1", "doc2"}));
    a.document_at(0)->filter.reset();
    a.dialogs.quit_prompt = false;  // undo is not offered under the prompt; the panel's own
    a.run_command(ui, C::Undo);
    a.dialogs.quit_prompt = true;
    a.logic(ui);
    EXPECT_FALSE(a.dialogs.quit_prompt);
    // Asked again with the other document still open in its dialog: quit without saving.
    a.document_at(0)->filter = app::FilterDialog{};
    a.run_command(ui, C::Quit);
    ASSERT_TRUE(a.dialogs.quit_prompt);
    EXPECT_FALSE(ui.close);
    a.quit_without_saving(ui);
    EXPECT_FALSE(a.dialogs.quit_prompt);
    EXPECT_TRUE(a.quit_allowed);
    EXPECT_TRUE(ui.close);
  }
}

TEST(Quit, SaveAllStopsWhenASaveIsRefused) {
  App a = with_tabs(2, 1);
  for (std::size_t i = 0; i < 2; ++i) {
    a.select_tab(i);
    a.push_history("h.move");
  }
  std::vector<std::string> saved;
  a.hooks.save = [&](App& app, Ui&, bool save_as) {
    EXPECT_FALSE(save_as);
    saved.push_back(app.active->doc.title);
    if (app.active->doc.title == "doc2") return false;  // the save dialog was cancelled
    app.active->doc.saved_serial = app.active->doc.history.current_serial;
    return true;
  };
  a.save_all_then_quit = true;
  Ui ui;
  a.logic(ui);
  a.logic(ui);
  a.logic(ui);
  EXPECT_EQ(saved, (std::vector<std::string>{"doc1", "doc2"}));
  EXPECT_FALSE(a.save_all_then_quit);
  EXPECT_FALSE(a.quit_allowed);

  a.hooks.save = [&](App& app, Ui&, bool) {
    app.active->doc.saved_serial = app.active->doc.history.current_serial;
    return true;
  };
  a.save_all_then_quit = true;
  a.logic(ui);
  a.logic(ui);
  EXPECT_TRUE(a.quit_allowed);
  EXPECT_TRUE(ui.close);
}

TEST(Quit, SaveAllDoesNothingWhileNothingCanSave) {
  App a = with_tabs(1, 0);
  a.push_history("h.move");
  Ui ui;
  a.run_command(ui, C::Quit);
  ASSERT_TRUE(a.dialogs.quit_prompt);
  ASSERT_FALSE(a.can_save());
  a.quit_save_all(ui);
  // Nothing saved, nothing closed, and the prompt still asks.
  EXPECT_TRUE(a.dialogs.quit_prompt);
  EXPECT_FALSE(a.save_all_then_quit);
  EXPECT_FALSE(a.quit_allowed);
  EXPECT_FALSE(ui.close);
}

// A 4 x 1 layer whose red tells x: (0, 1000, 2000, 3000), green 500, blue 600, opaque.
App strip() {
  App a = editable();
  document::Document& d = a.active->doc;
  d.content.width = 4;
  d.content.height = 1;
  raster::Rgba16Raster px = raster::new_rgba16(4, 1, {0, 500, 600, 65535});
  for (std::uint16_t x = 0; x < 4; ++x)
    px.tile_mut(0)[x] = raster::Rgba16{std::uint16_t(x * 1000), 500, 600, 65535};
  for (auto& l : d.content.layers) l.content = document::Pixels{px};
  d.reduced = d.content;
  d.pen_paths.clear();
  document::set_selection(d, document::SelectionPart{selection::rectangle(0, 0, 3, 1), false});
  a.background = {1, 1, 1};
  return a;
}

std::vector<raster::Rgba16> row(const App& a) {
  const auto& px = *a.active->doc.content.active_layer()->pixels();
  return {px.get(0, 0), px.get(1, 0), px.get(2, 0), px.get(3, 0)};
}

TEST(Wired, FlipWithinTheSelectionOrOneChannel) {
  using R = raster::Rgba16;
  Ui ui;
  // All channels: the selected pixels mirror within the selection's box (x 0..2), one step.
  App a = strip();
  a.run_command(ui, C::FlipLayerH);
  EXPECT_EQ(row(a), (std::vector<R>{{2000, 500, 600, 65535},
                                    {1000, 500, 600, 65535},
                                    {0, 500, 600, 65535},
                                    {3000, 500, 600, 65535}}));
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries[0].label, a.tr("cmd.flip.layer.h"));
  EXPECT_TRUE(a.toasts.empty());
  // A selection that is not symmetric in its box moves with the pixels: the part that receives
  // nothing becomes transparent.
  App b = strip();
  const auto part = [](float x0, float x1) {
    return selection::ListEntry{document::SelectionPart{selection::rectangle(x0, 0, x1, 1), false},
                                0};
  };
  document::SelectionPart two{selection::list({part(0, 1), part(2, 4)}), false};
  document::set_selection(b.active->doc, std::move(two));
  // Coverage 1, 0, 1, 1 inside the box 0..4: x 1 is not selected.
  b.run_command(ui, C::FlipLayerH);
  EXPECT_EQ(row(b), (std::vector<R>{{3000, 500, 600, 65535},
                                    {2000, 500, 600, 65535},
                                    {2000, 500, 600, 0},
                                    {0, 500, 600, 65535}}));
  const auto& sel = *b.active->doc.selection_mask;
  EXPECT_EQ(sel.get(0, 0), 65535);
  EXPECT_EQ(sel.get(1, 0), 65535);
  EXPECT_EQ(sel.get(2, 0), 0);
  EXPECT_EQ(sel.get(3, 0), 65535);
  b.run_command(ui, C::Undo);
  EXPECT_EQ(b.active->doc.selection_mask->get(1, 0), 0);
  EXPECT_EQ(row(b)[0], (R{0, 500, 600, 65535}));
  // One channel viewed: only red moves, the vacated selected area takes the background's red.
  App c = strip();
  c.active->viewed_channel = 0;
  c.background = {0, 0, 0};
  document::set_selection(c.active->doc,
                          document::SelectionPart{selection::rectangle(0, 0, 2, 1), false});
  c.run_command(ui, C::FlipLayerH);
  EXPECT_EQ(row(c), (std::vector<R>{{1000, 500, 600, 65535},
                                    {0, 500, 600, 65535},
                                    {2000, 500, 600, 65535},
                                    {3000, 500, 600, 65535}}));
  // ... and without a selection over the whole layer.
  App d = strip();
  d.active->viewed_channel = 0;
  document::set_selection(d.active->doc, std::nullopt);
  d.run_command(ui, C::FlipLayerH);
  EXPECT_EQ(row(d), (std::vector<R>{{3000, 500, 600, 65535},
                                    {2000, 500, 600, 65535},
                                    {1000, 500, 600, 65535},
                                    {0, 500, 600, 65535}}));
  // A selection wholly off the canvas selects nothing: no flip, no step (it flipped the whole
  // layer).
  App off = strip();
  document::set_selection(off.active->doc,
                          document::SelectionPart{selection::rectangle(10, 0, 12, 1), false});
  const auto before = row(off);
  off.run_command(ui, C::FlipLayerH);
  EXPECT_EQ(row(off), before);
  EXPECT_TRUE(off.active->doc.history.entries.empty());
  // A RAW layer has no pixels to lift: refused, no step.
  App r = strip();
  r.active->doc.content.active_layer()->raw = document::RawSource{};
  r.run_command(ui, C::FlipLayerH);
  EXPECT_TRUE(r.active->doc.history.entries.empty());
  ASSERT_EQ(r.toasts.size(), 1u);
  EXPECT_EQ(r.toasts[0].text, r.tr("raw.locked"));
}

TEST(Wired, DeleteWithOneChannelViewedTakesTheBackgroundLuminance) {
  App a = strip();
  Ui ui;
  a.active->viewed_channel = 1;
  a.background = {1, 0, 0};  // luminance 0.2126
  a.run_command(ui, C::DeleteSelected);
  const auto px = row(a);
  const auto lum = static_cast<std::uint16_t>(0.2126f * 65535 + 0.5f);
  for (int x = 0; x < 3; ++x) {
    EXPECT_NEAR(px[x][1], lum, 1) << x;
    EXPECT_EQ(px[x][0], x * 1000) << x;
    EXPECT_EQ(px[x][2], 600) << x;
  }
  EXPECT_EQ(px[3][1], 500);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
}

// Delete and Layer via Copy on a small selection of a large layer: only the tiles under the
// selection are new, every other tile stays shared with the history, and undo gives back the
// very tiles of before.
TEST(Wired, SelectionEditsOfALargeLayerCopyOnlyTheTilesUnderTheSelection) {
  constexpr std::uint64_t W = 2000, H = 1500;
  const raster::Rect sel{200, 200, 400, 400};  // meets the four tiles around (256, 256)
  for (const C c : {C::DeleteSelected, C::DuplicateLayer}) {
    App a = editable();
    Ui ui;
    document::Document& d = a.active->doc;
    d.content.width = W;
    d.content.height = H;
    raster::Rgba16Raster px = raster::new_rgba16(W, H, {1000, 2000, 3000, 65535});
    for (std::size_t s = 0; s < px.slot_count(); ++s) px.tile_mut(s);  // every tile its own
    for (auto& l : d.content.layers) l.content = document::Pixels{px};
    d.reduced = d.content;
    document::set_selection(
        d, document::SelectionPart{selection::rectangle(200, 200, 400, 400), false});
    const auto ids = [](const raster::Rgba16Raster& r) {
      std::vector<std::uint64_t> v;
      for (std::size_t s = 0; s < r.slot_count(); ++s) v.push_back(r.tile_id(s));
      return v;
    };
    const auto before = ids(px);
    const auto under = px.tiles_in_rect(sel);
    ASSERT_EQ(under.size(), 4u);
    const auto is_under = [&](std::size_t s) { return std::ranges::find(under, s) != under.end(); };
    a.run_command(ui, c);
    const auto& layers = a.active->doc.content.layers;
    const auto& touched = *layers[a.active->doc.content.active].pixels();
    const auto after = ids(touched);
    std::uint64_t empty_tile = 0;
    for (std::size_t s = 0; s < after.size(); ++s) {
      if (is_under(s)) {
        EXPECT_NE(after[s], before[s]) << s;
      } else if (c == C::DeleteSelected) {
        EXPECT_EQ(after[s], before[s]) << s;  // shared with the history's snapshot
      } else {
        if (empty_tile == 0) empty_tile = after[s];
        EXPECT_EQ(after[s], empty_tile) << s;  // the copy's empty slots share one tile
        EXPECT_EQ(touched.tile(s)[0], (raster::Rgba16{0, 0, 0, 0})) << s;
      }
    }
    EXPECT_EQ(touched.get(300, 300)[3], c == C::DeleteSelected ? 0 : 65535);
    EXPECT_EQ(touched.get(199, 300)[3], c == C::DeleteSelected ? 65535 : 0);
    if (c == C::DuplicateLayer) {
      EXPECT_EQ(ids(*layers[1].pixels()), before);  // the source is untouched
    }
    a.run_command(ui, C::Undo);
    EXPECT_EQ(a.active->doc.content.layers.size(), 2u);
    EXPECT_EQ(ids(*a.active->doc.content.active_layer()->pixels()), before);
  }
}

// The rest cycle: 3 s after the last busy frame the spare GPU textures go, 10 s after it every
// cache; a busy frame starts a new cycle, and the window is woken for each step.
TEST(Rest, TrimsThenReleasesAndStartsAgainOnActivity) {
  App a = editable();
  int trims = 0, releases = 0;
  a.hooks.trim_caches = [&](App&) { ++trims; };
  a.hooks.release_caches = [&](App&) { ++releases; };
  const auto frame = [&](double t, bool held) {
    Ui ui;
    ui.time = t;
    ui.pointer_held = held;
    a.logic(ui);
    return ui.repaint_ms;
  };
  struct Step {
    double time;
    bool held;
    int trims, releases;
  };
  const Step steps[] = {{0.0, true, 0, 0},  {2.9, false, 0, 0},  {3.0, false, 1, 0},
                        {9.0, false, 1, 0}, {10.0, false, 1, 1}, {30.0, false, 1, 1},
                        {31.0, true, 1, 1}, {34.5, false, 2, 1}, {41.0, false, 2, 2}};
  for (const Step& s : steps) {
    const auto wake = frame(s.time, s.held);
    EXPECT_EQ(trims, s.trims) << s.time;
    EXPECT_EQ(releases, s.releases) << s.time;
    if (s.time == 2.9) {
      ASSERT_TRUE(wake);
      EXPECT_LE(*wake, 200.0);  // woken for the trim
    }
  }
}

// Every command the state allows is carried out by a registered handler or a branch of the
// dispatcher: none falls through doing nothing.
TEST(Dispatch, EveryAllowedCommandIsCarriedOut) {
  int checked = 0;
  for (const Command c : command::all()) {
    for (const bool with_document : {true, false}) {
      App a = with_document ? editable() : App{};
      handlers::register_all(a.handlers);  // the panels' and dialogs' commands, as in the window
      a.settings.lang = settings::Lang::En;
      palette::register_handlers(a.handlers);
      if (!a.command_allowed(c)) continue;
      Ui ui;
      const bool handled =
          std::ranges::any_of(a.handlers.commands, [&](const auto& h) { return h(a, ui, c); }) ||
          a.carry_out(ui, c);
      EXPECT_TRUE(handled) << command::label_key(c) << (with_document ? "" : " (no document)");
      ++checked;
    }
  }
  EXPECT_GT(checked, 60);
}

TEST(Labels, DynamicTexts) {
  App a;
  a.settings.lang = settings::Lang::En;
  EXPECT_EQ(a.command_label(C::Language), "Switch language to Español");
  EXPECT_EQ(a.command_label(C::ViewChannel4), "View and edit the fourth channel");
  a.settings.lang = settings::Lang::Es;
  EXPECT_EQ(a.command_label(C::Language), "Cambiar el idioma a English");
  a.settings.lang = settings::Lang::En;
  a.add_document(make_open(1, "cmyk"));
  a.active->doc.content.mode = document::MODE_CMYK;
  EXPECT_EQ(a.command_label(C::ViewChannel4), "View and edit the Black channel");
  a.last_filter_key = "cmd.filter.gaussian";
  EXPECT_EQ(a.command_label(C::RepeatFilter).rfind("Repeat: ", 0), 0u);
  EXPECT_EQ(a.command_label(C::OpenPhoto), "Open photo…");
}

// ---- develop settings kept beside the raw file ----

// A document opened from the raw file `path`: one raw layer of that name, developed as opened.
OpenDocument raw_open(std::uint64_t id, const fs::path& path) {
  OpenDocument d = make_open(id, path.filename().string());
  document::Layer& l = d.doc.content.layers.front();
  l.name = "Background";
  l.raw = document::RawSource{};
  l.raw->name = path.filename().string();
  l.raw->decode = std::make_shared<document::DecodeSlot>();
  l.raw->decode->path = path;
  l.raw->decode->fingerprint = "12 00000000000000" + std::to_string(id) + "f";
  d.doc.content.space = 2;
  document::set_source_path(d.doc, path);
  return d;
}

// The develop commands follow the raw layer's own settings: its process version, its black-and-
// white treatment, its look and its noise reduction.
TEST(RawFacts, DevelopCommandsFollowTheLayersSettings) {
  const struct {
    const char* what;
    std::function<void(develop::Develop&)> set;
    bool process, bw_from_photo, bw_zones;
  } cases[] = {
      {"as opened", [](develop::Develop&) {}, true, false, false},
      {"black and white", [](develop::Develop& d) { d.bw = bw::Bw{}; }, true, true, true},
      {"process 3 with noise reduction", [](develop::Develop& d) { d.process = 3; }, true, false,
       false},
      {"process 3 without noise reduction",
       [](develop::Develop& d) {
         d.process = 3;
         d.noise_luma = d.noise_color = 0.0f;
       },
       false, false, false},
      {"process 3 in monochrome",
       [](develop::Develop& d) {
         d.process = 3;
         d.look = develop::Look::Monochrome;
       },
       false, false, false},
      {"current process", [](develop::Develop& d) { d.process = 4; }, false, false, false},
  };
  for (const auto& c : cases) {
    App a;
    a.add_document(raw_open(1, "/nowhere/a.CR2"));
    c.set(a.document_at(0)->doc.content.layers.front().raw->develop);
    EXPECT_EQ(a.command_allowed(C::RawProcess), c.process) << c.what;
    EXPECT_EQ(a.command_allowed(C::BwFromPhoto), c.bw_from_photo) << c.what;
    EXPECT_EQ(a.command_allowed(C::BwZonesFromPhoto), c.bw_zones) << c.what;
  }
}

std::optional<develop::DevelopDocument> sidecar_of(const fs::path& photo) {
  const fs::path side = develop_text::sidecar_path(photo);
  if (!fs::exists(side)) return std::nullopt;
  return develop_text::parse(testenv::read_file(side));
}

// A changed develop of a raw photo reaches its sidecar when its tab closes and when the program
// ends; an unchanged one writes nothing. Reopening the photo then finds the settings.
TEST(DevelopStore, ClosingAndQuittingWriteChangedSettingsBesideThePhoto) {
  const testenv::TempDir dir;
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "close");
    const fs::path one = dir.path / (quit ? "q1.CR2" : "c1.CR2");
    const fs::path two = dir.path / (quit ? "q2.CR2" : "c2.CR2");
    App a;
    a.settings.lang = settings::Lang::En;
    a.add_document(raw_open(1, one));
    a.add_document(raw_open(2, two));
    a.document_at(0)->doc.content.layers.front().raw->develop.exposure = 1.25f;
    // The settings of the photo are kept beside it, so the change alone asks for no saving.
    EXPECT_FALSE(a.document_at(0)->needs_saving());
    if (quit) {
      a.on_exit();
    } else {
      a.close_tab(1, false);
      a.close_tab(0, false);
      EXPECT_EQ(a.tab_count(), 0u);
    }
    const auto stored = sidecar_of(one);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->develop.exposure, 1.25f);
    EXPECT_EQ(stored->fingerprint, "12 000000000000001f");
    EXPECT_EQ(stored->size, (std::pair<std::uint64_t, std::uint64_t>{4, 4}));
    EXPECT_FALSE(sidecar_of(two)) << "unchanged settings are not written";
  }
}

// Written once per change: a second close of the same settings leaves the sidecar alone.
TEST(DevelopStore, SettingsAreWrittenOncePerChange) {
  const testenv::TempDir dir;
  const fs::path photo = dir.path / "IMG_1.CR2";
  App a;
  a.add_document(raw_open(1, photo));
  a.active->doc.content.layers.front().raw->develop.exposure = -0.5f;
  a.store_develop_on_close(1);
  ASSERT_TRUE(sidecar_of(photo));
  fs::remove(develop_text::sidecar_path(photo));
  a.store_develop_on_close(1);
  EXPECT_FALSE(sidecar_of(photo));
  a.active->doc.content.layers.front().raw->develop.exposure = 0.75f;
  a.store_develop_on_close(1);
  ASSERT_TRUE(sidecar_of(photo));
  EXPECT_EQ(sidecar_of(photo)->develop.exposure, 0.75f);
}

// With a catalogue open, a closed photo's settings reach its catalogue row as well as its
// sidecar; with the sidecar gone, the next open finds them in the catalogue.
TEST(DevelopStore, ClosingStoresInTheCatalogueWhichAReopenFallsBackOn) {
  const testenv::TempDir dir;
  const fs::path photo = dir.path / "IMG_3.CR2";
  {
    auto db = catalog::Catalog::open(dir.path / "catalog.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(catalog::execute(catalog::lock(), *db,
                                 "INSERT INTO photos (path, fingerprint, added, opened) "
                                 "VALUES (?1, '12 000000000000003f', 1, 1)",
                                 {std::string_view(photo.native())}));
    const catalog::Locked locked = catalog::lock();
    locked.catalog().emplace(std::move(*db));
  }
  App a;
  a.add_document(raw_open(3, photo));
  a.active->doc.content.layers.front().raw->develop.exposure = 0.5f;
  a.close_tab(0, true);
  ASSERT_TRUE(sidecar_of(photo));
  fs::remove(develop_text::sidecar_path(photo));
  const auto stored = editor_raw::stored_develop(photo, "12 000000000000003f");
  {
    const catalog::Locked locked = catalog::lock();
    locked.catalog().reset();
  }
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->develop.exposure, 0.5f);
  EXPECT_FALSE(editor_raw::stored_develop(photo, "12 000000000000003f"));
}

// Closing a saved photo hands its layers and path to the catalogue's thumbnail maker; a photo
// with unsaved changes, or one whose thumbnail was just made, is left alone unless forced.
TEST(LibraryThumbnail, HandedOnWhenClosedAndDueOnly) {
  App a;
  std::vector<fs::path> made;
  a.hooks.library_thumbnail = [&](document::DocumentContent, fs::path p) { made.push_back(p); };
  OpenDocument d = make_open(1, "a.png");
  document::set_source_path(d.doc, "/photos/a.png");
  a.add_document(std::move(d));
  a.refresh_library_thumbnail(1, false);
  a.refresh_library_thumbnail(1, false);  // nothing changed since
  EXPECT_EQ(made, std::vector<fs::path>{"/photos/a.png"});
  OpenDocument untitled = make_open(2, "untitled");
  untitled.doc.file_path.reset();  // no file: never
  a.add_document(std::move(untitled));
  a.refresh_library_thumbnail(2, true);
  EXPECT_EQ(made.size(), 1u);
  a.close_tab(0, true);
  EXPECT_EQ(made.size(), 1u) << "the same develop results make the same thumbnail";
  // An edit saved in place makes a new one: a pixel document's thumbnail kept its first picture.
  OpenDocument edited = make_open(3, "b.png");
  document::set_source_path(edited.doc, "/photos/b.png");
  a.add_document(std::move(edited));
  a.refresh_library_thumbnail(3, true);
  ASSERT_EQ(made.size(), 2u);
  a.push_history("h.invert");
  a.active->doc.saved_serial = a.active->doc.history.current_serial;  // saved in place
  a.refresh_library_thumbnail(3, true);
  EXPECT_EQ(made.size(), 3u);
}

// Past the largest whole composite the thumbnail is made from the reduced copy: its composite
// of the whole took 16 bytes a pixel beside the layers, and a 22000 x 22000 PNG ended the program.
TEST(LibraryThumbnail, ALargeDocumentGivesItsReducedCopy) {
  OpenDocument d = make_open(1, "a.png");
  document::DocumentContent& c = d.doc.content;
  c.width = 200;
  c.height = 100;
  d.doc.reduced = c;
  d.doc.reduced.width = 100;
  d.doc.reduced.height = 50;
  EXPECT_EQ(&App::thumbnail_source(d.doc, 200 * 100 * 16), &d.doc.content);
  EXPECT_EQ(&App::thumbnail_source(d.doc, 200 * 100 * 16 - 1), &d.doc.reduced);
  d.doc.reduced = {};  // no reduced copy yet: the layers
  EXPECT_EQ(&App::thumbnail_source(d.doc, 1), &d.doc.content);
}

}  // namespace
