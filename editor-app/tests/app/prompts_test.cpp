#include "app/prompts.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <vector>

#include "dialogs/settingswin.hpp"
#include "headless_ui.hpp"
#include "panels/palette.hpp"
#include "shell/theme.hpp"

namespace {

using app::App;
using app::KeyPress;
using app::Ui;
using command::Command;
using C = command::Command;
namespace key = command::key;

// The toolkit's key index that Escape and Enter are mapped to in these tests.
constexpr int ESCAPE_INDEX = 300, ENTER_INDEX = 301;

// One frame of the interface as the window runs it: the logic pass with this frame's presses,
// then the command palette, the prompts and the settings window. Escape also reaches the toolkit,
// where the prompts read it.
struct Frames {
  testenv::HeadlessUi headless;
  double time = 1.0;
  bool closed = false;

  Frames() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = ESCAPE_INDEX;
    io.KeyMap[ImGuiKey_Enter] = ENTER_INDEX;
  }

  void run(App& a, std::vector<KeyPress> keys = {}) {
    ImGuiIO& io = ImGui::GetIO();
    for (const KeyPress& k : keys) {
      if (k.key == key::Escape) io.KeysDown[ESCAPE_INDEX] = true;
      if (k.key == key::Enter) io.KeysDown[ENTER_INDEX] = true;
    }
    ImGui::NewFrame();
    Ui ui;
    ui.time = time += 0.1;
    ui.keys = std::move(keys);
    a.logic(ui);
    palette::frame(a, ui);
    app::confirmation_prompts(a, ui);
    settings_window::show(a, ui, nullptr);
    ImGui::Render();
    io.KeysDown[ESCAPE_INDEX] = io.KeysDown[ENTER_INDEX] = false;
    closed = closed || ui.close;
  }
};

// One document with an unsaved change, so that closing and quitting ask first.
App modified() {
  App a;
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  document::Layer l;
  l.id = 1;
  l.name = "layer";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {1000, 2000, 3000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument d;
  d.doc = document::make_document(1, "photo", std::move(c));
  a.add_document(std::move(d));
  a.push_history("h.move");
  return a;
}

// A long document name wraps inside the quit and close prompts, which keep their width: the
// title ran past the window's edge and was cut, and never said what the prompt asked.
TEST(Prompts, ALongNameWrapsInsideTheTitle) {
  Frames frames;
  App a = modified();
  a.active->doc.title =
      "Wedding_reception_Barcelona_2026_final_selection_for_the_printed_album_v3.jpg";
  for (const bool quit : {true, false}) {
    a.dialogs.quit_prompt = quit;
    if (!quit) a.close_prompt = a.active->doc.id;
    for (int i = 0; i < 3; ++i) frames.run(a);
    const ImGuiWindow* w = ImGui::FindWindowByName(quit ? "##quit" : "##close");
    ASSERT_NE(w, nullptr);
    // The answers' row may reach a point past the body, as it always did.
    EXPECT_LE(w->ContentSize.x, w->Size.x - 2.0f * w->WindowPadding.x + 2.0f) << quit;
    a.dialogs.quit_prompt = false;
    a.close_prompt.reset();
    frames.run(a);
  }
}

// In the quit prompt's list, a long name starts on its bullet's line and wraps under itself:
// the list is as much taller than a list of short names as the name's own lines beside the
// bullet. Wrapped with its bullet, the break after the bullet left the bullet alone on a line.
TEST(Prompts, ALongListedNameStartsOnItsBulletsLine) {
  Frames frames;
  const std::string long_name(100, 'x');
  const auto height = [&](const std::string& first) {
    App a = modified();
    ImGui::NewFrame();
    ImGui::SetNextWindowSize({600, 0});
    ImGui::Begin("##list-probe", nullptr, ImGuiWindowFlags_NoDecoration);
    app::PromptAnswer answer;
    const std::vector<std::string> names = {first, "a.png"};
    app::quit_dialog(names, a, answer);
    const float h = ImGui::GetCursorPosY();
    ImGui::PushFont(theme::font(theme::Family::Proportional, 13.0f));
    const float bullet = ImGui::CalcTextSize("\u2022  ").x;
    const float lines = ImGui::CalcTextSize(long_name.c_str(), nullptr, false, 440.0f - bullet).y;
    const float line = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    ImGui::End();
    ImGui::Render();
    return std::array<float, 3>{h, lines, line};
  };
  const auto short_list = height("b.png");
  const auto long_list = height(long_name);
  EXPECT_FLOAT_EQ(long_list[0] - short_list[0], long_list[1] - long_list[2]);
}

KeyPress chord_press(const command::Chord& ch) {
  return KeyPress{ch.key, ch.command || ch.ctrl, ch.shift, ch.alt};
}

// Every shortcut in turn, then Escape, then another command: no key may leave an invisible
// window behind that holds the program busy or swallows the keys that follow. Both in the
// editor with an unsaved document and in the start view (the library shown, nothing open).
TEST(Prompts, EveryShortcutLeavesEscapeAndTheNextCommandWorking) {
  std::vector<std::pair<std::string, KeyPress>> presses;
  for (const Command c : command::chord_order())
    presses.emplace_back(std::string(command::label_key(c)), chord_press(*command::shortcut(c)));
  for (const Command c : command::display_order())
    if (const auto k = command::plain_key(c))
      presses.emplace_back(std::string(command::label_key(c)), KeyPress{*k});
  ASSERT_EQ(presses.size(), 85u);
  const KeyPress open_key = chord_press(*command::shortcut(C::OpenPhoto));

  Frames frames;
  for (const bool start_view : {false, true}) {
    for (const auto& [name, press] : presses) {
      const std::string where = name + (start_view ? " (start view)" : "");
      App a = start_view ? App{} : modified();
      palette::register_handlers(a.handlers);
      a.library.shown = start_view;
      int dialogs = 0;
      a.hooks.open_file_dialog = [&](const App&, std::string_view) {
        ++dialogs;
        return std::vector<std::filesystem::path>{};
      };
      frames.run(a, {press});
      frames.run(a, {KeyPress{key::Escape}});
      EXPECT_FALSE(a.busy()) << where;
      EXPECT_FALSE(palette::current(a)) << where;
      EXPECT_FALSE(a.full_screen) << where;
      // The next command still runs.
      const int before = dialogs;
      frames.run(a, {open_key});
      EXPECT_EQ(dialogs, before + 1) << where;
      // The library, shown by its own shortcut, reads no single keys of the editor.
      if (start_view || a.library.shown) continue;
      // And in the editor the single keys too: X swaps the colours.
      const auto foreground = a.foreground, background = a.background;
      frames.run(a, {KeyPress{key::letter('X')}});
      EXPECT_EQ(a.foreground, background) << where;
      EXPECT_EQ(a.background, foreground) << where;
    }
  }
}

TEST(Prompts, CloseOfAModifiedTabAsksAndEscapeKeepsIt) {
  Frames frames;
  App a = modified();
  frames.run(a, {KeyPress{key::letter('W'), true}});
  ASSERT_EQ(a.close_prompt, 1u);  // the prompt is drawn for this document
  EXPECT_TRUE(a.busy());
  frames.run(a);
  EXPECT_EQ(a.close_prompt, 1u);  // it stays until answered
  frames.run(a, {KeyPress{key::Escape}});
  EXPECT_FALSE(a.close_prompt);
  EXPECT_EQ(a.tab_count(), 1u);

  // "Close without saving" closes the tab.
  frames.run(a, {KeyPress{key::letter('W'), true}});
  ASSERT_TRUE(a.close_prompt);
  Ui ui;
  app::apply_close_answer(a, ui, {app::PromptAnswer::Discard, false});
  EXPECT_EQ(a.tab_count(), 0u);
  EXPECT_FALSE(a.close_prompt);
}

TEST(Prompts, NothingLooksSavedWhenNothingCanSave) {
  Frames frames;
  App a = modified();
  ASSERT_FALSE(a.can_save());
  frames.run(a, {KeyPress{key::letter('Q'), true}});
  ASSERT_TRUE(a.dialogs.quit_prompt);
  // Enter means save only where a save button is shown: here it does nothing.
  frames.run(a, {KeyPress{key::Enter}});
  EXPECT_TRUE(a.dialogs.quit_prompt);
  EXPECT_FALSE(a.save_all_then_quit);
  EXPECT_FALSE(frames.closed);
  // A save answer all the same does nothing; the prompt stays.
  Ui ui;
  app::apply_quit_answer(a, ui, {app::PromptAnswer::None, true});
  EXPECT_TRUE(a.dialogs.quit_prompt);
  EXPECT_FALSE(ui.close);
  // The same holds for the close prompt's save.
  a.dialogs.quit_prompt = false;
  a.close_prompt = a.active->doc.id;
  app::apply_close_answer(a, ui, {app::PromptAnswer::None, true});
  EXPECT_TRUE(a.close_prompt);
  EXPECT_EQ(a.tab_count(), 1u);
  // Quitting without saving goes.
  a.close_prompt.reset();
  a.dialogs.quit_prompt = true;
  app::apply_quit_answer(a, ui, {app::PromptAnswer::Discard, false});
  EXPECT_TRUE(a.quit_allowed);
  EXPECT_TRUE(ui.close);
}

// Save in the close prompt while another save or export is written: the toast names that job
// in its own words, nothing is saved and the prompt stays for a later answer.
TEST(Prompts, SaveDuringARunningFileJobNamesThatJob) {
  for (const char* label : {"Saving holiday…", "Exporting holiday…"}) {
    App a = modified();
    int saves = 0;
    a.hooks.save = [&](App&, Ui&, bool) { return ++saves, true; };
    a.file_job = filejob::FileJob{filejob::Export{}, label, {}, {}};
    a.close_prompt = a.active->doc.id;
    Ui ui;
    app::apply_close_answer(a, ui, {app::PromptAnswer::None, true});
    EXPECT_EQ(saves, 0) << label;
    EXPECT_EQ(a.close_prompt, a.active->doc.id) << label;
    EXPECT_FALSE(a.close_after_save) << label;
    ASSERT_EQ(a.toasts.size(), 1u) << label;
    EXPECT_EQ(a.toasts[0].text, std::string("Wait until it finishes: ") + label);
    EXPECT_TRUE(a.toasts[0].long_) << label;
  }
}

TEST(Prompts, ACloseRequestForADocumentGoneMeanwhileIsDropped) {
  Frames frames;
  App a = modified();
  a.close_prompt = 99;
  frames.run(a);
  EXPECT_FALSE(a.close_prompt);
}

}  // namespace
