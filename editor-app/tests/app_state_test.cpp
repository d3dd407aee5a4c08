/*
 * Builds small documents in memory and drives an App directly through tab calls, commands and
 * logic passes fed by a hand-filled Ui. The active document lives in active while the others wait
 * in their slots of tabs, and selecting or closing a tab moves documents between the two. Ui
 * carries time, keys and pointer state in and takes the title and repaint requests out. Hooks and
 * background operations are lambdas that record their calls, so the order of effects can be
 * compared. Held-back opens, queued commands and the end of a gesture are settled only inside a
 * logic pass, so the tests call it between steps.
 */
#include "app_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::App;
using app::OpenDocument;
using app::Ui;
using command::Command;
namespace fs = std::filesystem;

document::Layer pixel_layer(std::uint64_t id) {
  document::Layer l;
  l.id = id;
  l.name = "layer";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 0})};
  return l;
}

// Layers get ids 1 to layers and next_layer_id follows them, so a layer added later cannot repeat
// an id: with 2 layers the next is 3.
OpenDocument make_open(std::uint64_t id, std::string title, std::size_t layers = 1) {
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  for (std::size_t i = 0; i < layers; ++i) c.layers.push_back(pixel_layer(i + 1));
  c.next_layer_id = layers + 1;
  c.active = 0;
  OpenDocument d;
  d.doc = document::make_document(id, std::move(title), std::move(c));
  // Built from d.doc.title because title was moved from above. "doc1" gives /photos/doc1.jpg, the
  // path the open tests look for.
  d.doc.file_path = fs::path("/photos") / (d.doc.title + ".jpg");
  return d;
}

// Tab index i holds document id i + 1, so an index and its id never agree and a mix-up of the two
// shows in the checks.
App with_tabs(std::size_t n, std::size_t active) {
  App a;
  a.settings.lang = settings::Lang::En;
  for (std::size_t i = 0; i < n; ++i) a.add_document(make_open(i + 1, "doc" + std::to_string(i + 1)));
  a.select_tab(active);
  return a;
}

// Ids from with_tabs start at 1, which leaves 0 free to mean that no document is open.
std::uint64_t active_id(const App& a) { return a.active ? a.active->doc.id : 0; }

// ---- tabs ----

TEST(Tabs, CloseTable) {
  struct Case {
    const char* what;
    std::size_t tabs, active, close;
    std::uint64_t active_after;  // 0: none
    std::size_t index_after, count_after;
  };
  // When the active tab closes, its right neighbour takes over at the same index (3 tabs, index 1
  // closed: document 3 at index 1); with none to the right, the left one does. Closing a tab left
  // of the active one lowers active_tab, here from 2 to 1, but keeps document 3 active.
  const Case cases[] = {
      {"active middle tab", 3, 1, 1, 3, 1, 2},
      {"active last tab", 3, 2, 2, 2, 1, 2},
      {"the only tab", 1, 0, 0, 0, 0, 0},
      {"left of the active", 3, 2, 0, 3, 1, 2},
      {"right of the active", 3, 0, 2, 1, 0, 2},
  };
  for (const Case& c : cases) {
    App a = with_tabs(c.tabs, c.active);
    a.close_tab(c.close, true);
    EXPECT_EQ(active_id(a), c.active_after) << c.what;
    EXPECT_EQ(a.active_tab, c.index_after) << c.what;
    EXPECT_EQ(a.tabs.size(), c.count_after) << c.what;
    // A waiting tab holds its document in its slot, while the active one's slot is empty because
    // its document sits in active. After the last close the loop has nothing to visit.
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
  // The prompt names the document by its id 1, not by its tab index 0. The tab stays until a
  // forced close, which also clears the prompt.
  EXPECT_EQ(a.close_prompt, 1u);
  a.close_tab(0, true);
  EXPECT_EQ(a.tabs.size(), 1u);
  EXPECT_FALSE(a.close_prompt);
}

TEST(Tabs, SelectKeepsViewsAndLeavesTheLibrary) {
  App a = with_tabs(2, 0);
  // Zoom goes with the tab being left: 2.0 is put away on the switch from tab 0 and comes back on
  // the return, while 0.5 belongs to tab 1.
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

TEST(Tabs, FindAndOpen) {
  App empty;
  EXPECT_EQ(empty.find_document_by_path("/x"), (std::pair<bool, std::size_t>{false, 0}));
  App a = with_tabs(2, 1);
  EXPECT_EQ(a.find_document_by_path("/photos/./doc1.jpg"), (std::pair<bool, std::size_t>{true, 0}));
  EXPECT_EQ(a.find_tab_by_document_id(2), (std::pair<bool, std::size_t>{true, 1}));
  // On a miss the index equals the number of tabs, 2 here and 0 for the empty App above, so the
  // bool must be tested before the index is used.
  EXPECT_EQ(a.find_tab_by_document_id(9), (std::pair<bool, std::size_t>{false, 2}));

  a.open_path("/photos/doc1.jpg");  // already open: its tab is selected
  EXPECT_EQ(a.active_tab, 0u);
  EXPECT_TRUE(a.open_requests.empty());

  a.dialogs.size = true;  // busy: the paths wait
  a.open_path("/photos/new.jpg");
  a.open_path("/photos/doc2.jpg");
  EXPECT_EQ(a.pending_opens.size(), 2u);
  Ui ui;
  a.logic(ui);
  EXPECT_EQ(a.pending_opens.size(), 2u);
  a.dialogs.size = false;
  // With the dialog gone, one pass empties the list: new.jpg becomes an open request, while
  // doc2.jpg is already open and only gets its tab selected, hence 1 request and active_tab 1.
  a.logic(ui);
  EXPECT_TRUE(a.pending_opens.empty());
  ASSERT_EQ(a.open_requests.size(), 1u);
  EXPECT_EQ(a.open_requests[0].path, "/photos/new.jpg");
  EXPECT_EQ(a.active_tab, 1u);

  a.dialogs.size = true;
  a.recovery_entries.push_back({"/recovery/1.psd", "", 0});  // the recovery prompt opens at once
  a.open_path("/photos/other.jpg");
  EXPECT_EQ(a.open_requests.size(), 2u);
}

TEST(Tabs, RecentListIsCanonicalAndShort) {
  App a;
  // Twelve entries overflow the limit of 10 and leave 11 down to 2. Entry 3 is among them, so
  // adding it in another spelling replaces it: the length stays 10, and the new spelling comes
  // first as given.
  for (int i = 0; i < 12; ++i) a.remember_recent(fs::path("/nonexistent-dir") / std::to_string(i));
  a.remember_recent("/nonexistent-dir/./3");
  ASSERT_EQ(a.settings.recent.size(), 10u);
  EXPECT_EQ(a.settings.recent.front(), "/nonexistent-dir/./3");
  EXPECT_EQ(std::count_if(a.settings.recent.begin(), a.settings.recent.end(),
                          [](const fs::path& p) { return app::same_path(p, "/nonexistent-dir/3"); }),
            1);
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
  // The pass with the pointer up is what ends the gesture. Without it the next push would count as
  // part of the old hold and the total would stay at 1.
  a.logic(ui);
  ui.pointer_held = true;
  a.push_history_once("h.move");
  a.push_history_once("h.move");
  EXPECT_EQ(a.active->doc.history.entries.size(), 2u);

  App none;
  none.push_history("h.move");  // nothing open: nothing happens
  EXPECT_FALSE(none.active);
}

TEST(Toasts, Rules) {
  App a;
  Ui ui;
  ui.time = 10.0;
  // Four toasts go into a list that keeps 3, so the oldest, a, falls out. A short toast lasts 3.5
  // s (10 + 3.5 = 13.5), a long one 7 s (10 + 7 = 17).
  for (const char* t : {"a", "b", "c", "d"}) a.toast(ui, t, false);
  ASSERT_EQ(a.toasts.size(), 3u);
  EXPECT_EQ(a.toasts[0].text, "b");
  EXPECT_EQ(a.toasts[2].expiry, 13.5);

  a.toast(ui, "e", true);
  EXPECT_EQ(a.toasts.back().expiry, 17.0);
  ui.time = 12.0;
  a.toast(ui, "e", false);  // a short repeat of a long toast: new time, long look kept
  ASSERT_EQ(a.toasts.size(), 3u);
  // 12 + 3.5 = 15.5, so a short repeat can bring the expiry forward from 17.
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
    return app::BackgroundOp::Reply{app::BackgroundOp::Reply::Done, [&](App& app) {
                                      seen.push_back(app.active_tab == 0 ? "applied on 0" : "applied on 1");
                                      app.result_toasts.emplace_back("done", false);
                                      app.queue(10);
                                    }};
  };
  // Queued before the reply is fetched, yet it must run after it: in the other order tab 1 would
  // be active by then and the closure would record "applied on 1".
  a.queue(9);
  a.logic(ui);
  EXPECT_EQ(seen, std::vector<std::string>{"applied on 0"});
  EXPECT_FALSE(a.operation);
  // The closure gets no Ui, which toast takes as an argument, so it leaves its text in
  // result_toasts and the pass turns that into a toast.
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, "done");
  // The closure ran before the menus phase, so its 10 ran right after the 9 queued earlier.
  EXPECT_EQ(a.active_tab, 0u);
  EXPECT_FALSE(ui.title);  // back on the same document by the end of the pass: nothing sent

  // A worker gone without a reply: restore, then the long failure toast.
  bool restored = false;
  a.operation = app::BackgroundOp{};
  a.operation->try_receive = [] { return app::BackgroundOp::Reply{app::BackgroundOp::Reply::Gone, {}}; };
  a.operation->restore = [&](App&) { restored = true; };
  a.logic(ui);
  EXPECT_TRUE(restored);
  EXPECT_EQ(a.toasts.back().text, "The operation couldn\u2019t be completed; the document is as it was.");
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
  int quits = 0;
  a.hooks.request_quit = [&](App& app, Ui&) {
    ++quits;
    app.queue(9);
  };
  // Both wait in the queue while every tab is closed, so no document is open when their turn
  // comes.
  a.queue(9);
  a.queue(9);
  a.close_tab(0, true);
  a.close_tab(0, true);
  a.close_tab(0, true);
  a.queue(8);  // no document: quits, which queues "next tab"
  a.logic(ui);
  EXPECT_EQ(quits, 1);
  // The pass took the three waiting commands and left the new one. Running it at once could let a
  // command that queues itself loop without end.
  EXPECT_EQ(a.queued_commands, std::vector<Command>{9});
  EXPECT_EQ(*ui.title, "Verdalux");
}

TEST(Logic, CloseRequestGoesToTheQuitFlowUntilAllowed) {
  App a;
  int asked = 0;
  a.hooks.request_quit = [&](App& app, Ui&) {
    ++asked;
    app.quit_allowed = true;
  };
  Ui ui;
  ui.close_requested = true;
  a.logic(ui);
  a.logic(ui);
  // The second pass asks nothing, because the hook set quit_allowed in the first.
  EXPECT_EQ(asked, 1);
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
  // Command 11 is refused on the plain document for want of history, so this state gets an entry.
  refine.push_history("h.refine");
  App cmyk = with_tabs(1, 0);
  cmyk.active->doc.content.mode = document::MODE_CMYK;
  App gray = with_tabs(1, 0);
  gray.active->doc.content.mode = document::MODE_GRAY;
  App plain = with_tabs(1, 0);
  App library;
  library.library.shown = true;

  const std::vector<std::pair<const App*, std::vector<Case>>> table = {
      {&dialog, {{"dialog", 5, true}, {"dialog", 11, false}, {"dialog", 0, false}}},
      {&transform, {{"transform", 3, true}, {"transform", 4, true}, {"transform", 11, false}, {"transform", 8, false},
                    {"transform", 50, true}, {"transform", 52, false}}},
      {&refine, {{"refine", 11, true}, {"refine", 24, false}, {"refine", 75, true}, {"refine", 3, false}}},
      {&none, {{"none", 0, true}, {"none", 2, true}, {"none", 5, true}, {"none", 183, true}, {"none", 188, true},
               {"none", 189, true}, {"none", 194, true}, {"none", 195, true}, {"none", 190, false},
               {"none", 191, false}, {"none", 193, false}, {"none", 15, true}, {"none", 8, true},
               {"none", 11, false}, {"none", 192, false}}},
      {&cmyk, {{"cmyk", 60, false}, {"cmyk", 63, false}, {"cmyk", 65, false}, {"cmyk", 35, true},
               {"cmyk", 38, true}, {"cmyk", 135, false}, {"cmyk", 132, true}}},
      {&gray, {{"gray", 35, false}, {"gray", 38, false}}},
      {&plain, {{"one plain layer", 129, false}, {"no selection", 53, false}, {"one layer", 44, false},
                {"one tab", 9, false}, {"no history", 11, false}, {"pixel layer", 49, true},
                {"pixel layer", 118, true}, {"no paths", 119, false}, {"no crop tool", 167, false}}},
      {&library, {{"library", 0, true}, {"library", 161, true}, {"library", 52, true}, {"library", 11, false},
                  {"library", 3, false}}},
  };
  for (const auto& [app, cases] : table)
    for (const Case& c : cases) EXPECT_EQ(app->command_enabled(c.c), c.enabled) << c.state << " " << int(c.c);
}

TEST(Dispatch, RefusedShortcutUnderAFilterDialogCommitsNothing) {
  App a = with_tabs(1, 0);
  a.active->filter = app::FilterDialog{};
  a.active->gradient = app::GradientPreview{};
  std::vector<std::string> commits;
  a.hooks.commit_gradient = [&](App&) { commits.push_back("gradient"); };
  a.hooks.commit_move = [&](App&) { commits.push_back("move"); };
  Ui ui;
  ui.keys.push_back({command::key::letter('V'), false, false, false});  // Move tool
  ui.keys.push_back({command::key::letter('J'), true, false, false});   // duplicate layer
  a.logic(ui);
  // Both keys are refused before any commit. With the check done after the commits, the gradient
  // would be committed for a command that never runs.
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(a.tool, app::Tool::Brush);
  // Escape cancels the dialog through its own command; that commits the gradient first.
  ui.keys.push_back({command::key::Escape, false, false, false});
  a.logic(ui);
  EXPECT_EQ(commits, std::vector<std::string>{"gradient"});
}

TEST(Dispatch, ToolChanges) {
  App a = with_tabs(1, 0);
  std::vector<std::string> commits;
  a.hooks.commit_gradient = [&](App&) { commits.push_back("gradient"); };
  a.hooks.commit_move = [&](App&) { commits.push_back("move"); };
  a.hooks.commit_liquify = [&](App&, bool) { commits.push_back("liquify"); };
  Ui ui;
  a.crop_frame = true;
  a.run_command(ui, 170);  // hand: nothing committed
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(a.tool, app::Tool::Hand);
  EXPECT_TRUE(a.crop_frame);
  a.run_command(ui, 109);  // crop keeps its frame
  // The hooks run in this fixed order even though the test opened no gradient, move or liquify
  // work, so a hook has to cope with having nothing to commit.
  EXPECT_EQ(commits, (std::vector<std::string>{"gradient", "move", "liquify"}));
  EXPECT_TRUE(a.crop_frame);
  a.run_command(ui, 106);
  EXPECT_FALSE(a.crop_frame);
  a.run_command(ui, 106);
  a.run_command(ui, 106);
  EXPECT_EQ(a.tool, app::Tool::MagLasso);

  // Liquify on an adjustment layer: nothing at all.
  a.active->doc.content.layers[0].content = adjust::Adjustments{};
  commits.clear();
  a.run_command(ui, 118);
  EXPECT_EQ(commits, std::vector<std::string>{"gradient"});  // the gradient goes before the tool test
  EXPECT_EQ(a.tool, app::Tool::MagLasso);
}

TEST(Dispatch, ChordsPreferTheirModifiers) {
  App a = with_tabs(1, 0);
  a.push_history("h.move");
  Ui ui;
  ui.keys.push_back({command::key::letter('Z'), true, true, false});  // redo, not undo
  a.logic(ui);
  // There is nothing to redo yet, so the count stays at 1; had the chord matched undo, which has
  // one modifier fewer, it would be 0.
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  ui.keys.push_back({command::key::letter('Z'), true, false, false});
  a.logic(ui);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  ui.keys.push_back({command::key::letter('Z'), true, true, false});
  a.logic(ui);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  // A plain key pressed and released between frames still counts.
  ui.keys.push_back({command::key::letter('V'), false, false, false});
  a.logic(ui);
  EXPECT_EQ(a.tool, app::Tool::Move);
  // Text being edited: keys are not shortcuts.
  ui.text_focus = true;
  ui.keys.push_back({command::key::letter('M'), false, false, false});
  a.logic(ui);
  EXPECT_EQ(a.tool, app::Tool::Move);
}

TEST(Labels, DynamicTexts) {
  App a;
  a.settings.lang = settings::Lang::En;
  EXPECT_EQ(a.command_label(189), "Switch language to Español");
  EXPECT_EQ(a.command_label(38), "View and edit the fourth channel");
  a.settings.lang = settings::Lang::Es;
  // The sentence follows the current language, while the language it names is the target in its
  // own spelling.
  EXPECT_EQ(a.command_label(189), "Cambiar el idioma a English");
  a.settings.lang = settings::Lang::En;
  a.add_document(make_open(1, "cmyk"));
  a.active->doc.content.mode = document::MODE_CMYK;
  EXPECT_EQ(a.command_label(38), "View and edit the Black channel");
  a.last_filter_key = "cmd.filter.gaussian";
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // filter's name open.
  EXPECT_EQ(a.command_label(163).rfind("Repeat: ", 0), 0u);
  EXPECT_EQ(a.command_label(0), "Open photo…");
}

}  // namespace
