#include "panels/palette.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "headless_ui.hpp"
#include "panels/toolbar/mod.hpp"
#include "test_env.hpp"

namespace {

using app::App;
using command::Command;
using C = command::Command;
using palette::Result;

std::vector<std::string> palette_labels(const std::vector<Result>& rs) {
  std::vector<std::string> out;
  for (const Result& r : rs) out.push_back(r.label);
  return out;
}

App english() {
  App a;
  a.settings.lang = settings::Lang::En;
  palette::register_handlers(a.handlers);
  return a;
}

// Written out from the ranges, so that a slip in the command table shows here.
TEST(PaletteOrder, ListsEveryCommandButTheSearchInItsOwnOrder) {
  const std::vector<std::pair<unsigned, unsigned>> ranges = {
      {0, 5},     {7, 7},     {6, 6},     {8, 24},    {26, 26},   {25, 25},   {27, 30},
      {39, 43},   {45, 48},   {44, 44},   {182, 182}, {49, 93},   {149, 157}, {94, 96},
      {31, 38},   {97, 108},  {116, 116}, {117, 117}, {115, 115}, {119, 119}, {120, 120},
      {109, 109}, {167, 169}, {110, 112}, {166, 166}, {118, 118}, {121, 137}, {163, 163},
      {138, 148}, {158, 162}, {164, 165}, {172, 174}, {113, 114}, {175, 177}, {170, 171},
      {180, 181}, {178, 179}, {183, 191}, {193, 194}};
  std::vector<unsigned> expected;
  for (const auto& [a, b] : ranges)
    for (unsigned v = a; v <= b; ++v) expected.push_back(v);
  std::vector<unsigned> got;
  for (const Command c : palette::order()) got.push_back(command::value(c));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 194u);
}

TEST(PaletteShortcuts, ChordsByNameAndSingleKeysBySymbol) {
  const struct {
    Command c;
    const char* text;
  } cases[] = {
      {C::OpenPhoto, "Ctrl+O"},
      {C::SaveAs, "Ctrl+Shift+S"},
      {C::ExportAs, "Ctrl+Alt+Shift+W"},
      {C::Settings, "Ctrl+,"},
      {C::ZoomOut, "Ctrl+-"},
      {C::NextTab, "Ctrl+Tab"},
      {C::FeatherSelection, "Shift+F6"},
      {C::GradeNode, "Alt+S"},
      {C::ZoomFit, "Ctrl+0"},
      {C::FullScreenView, "F"},
      {C::CompareBefore, "\\"},
      {C::BrushSmaller, "["},
      {C::BrushHarder, "}"},
      {C::SidePanel, "Tab"},
      {C::CancelFilter, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toolbar::shortcut_text(c.c), c.text) << command::label_key(c.c);
}

TEST(PaletteCache, BuiltOnceAndAgainWhenALabelInputChanges) {
  App a = english();
  palette::CommandPalette p;
  EXPECT_TRUE(palette::refresh_cache(p, a));
  ASSERT_EQ(p.entries.size(), 194u);
  EXPECT_EQ(p.entries.front().label, "Open photo…");
  EXPECT_EQ(p.entries.front().shortcut, "Ctrl+O");
  EXPECT_FALSE(palette::refresh_cache(p, a));

  // Each input of a label rebuilds; the side panel flag changes its command's label.
  const auto side = [&] {
    return std::ranges::find(p.entries, C::SidePanel, &palette::Entry::command)->label;
  };
  const std::string hide = side();
  a.settings.side_hidden = true;
  EXPECT_TRUE(palette::refresh_cache(p, a));
  EXPECT_NE(side(), hide);
  a.last_filter_key = "cmd.filter.gaussian";
  EXPECT_TRUE(palette::refresh_cache(p, a));
  EXPECT_FALSE(palette::refresh_cache(p, a));
  a.settings.lang = settings::Lang::Es;
  EXPECT_TRUE(palette::refresh_cache(p, a));
  EXPECT_EQ(p.entries.front().label, a.command_label(C::OpenPhoto));
  EXPECT_EQ(p.key[0], static_cast<std::uint8_t>(a.lang()));

  // An emptied cache is built again even with the same key.
  p.entries.clear();
  EXPECT_TRUE(palette::refresh_cache(p, a));
}

TEST(PaletteSearch, AllForBlankQueriesEnabledFirstInOrder) {
  App a = english();
  palette::CommandPalette p;
  palette::refresh_cache(p, a);
  EXPECT_EQ(palette::results(p.entries, "  ", a).size(), 194u);
  EXPECT_EQ(palette::shown(palette::results(p.entries, "", a), "").size(), 194u);

  const auto mask =
      palette::shown(palette::results(p.entries, "MASK clipping", a), "MASK clipping");
  EXPECT_EQ(palette_labels(mask), std::vector<std::string>{"Create clipping mask"});

  // Without a document most commands are refused: every enabled one comes before the first
  // refused one, and each group keeps the list's order.
  const auto all = palette::shown(palette::results(p.entries, "", a), "");
  const auto first_off = std::ranges::find(all, false, &Result::enabled);
  EXPECT_TRUE(std::all_of(first_off, all.end(), [](const Result& r) { return !r.enabled; }));
  EXPECT_NE(first_off, all.begin());
  const auto pos = [&](Command c) {
    return std::ranges::find(palette::order(), c) - palette::order().begin();
  };
  for (auto it = all.begin(); it + 1 != all.end(); ++it) {
    if (it->enabled == (it + 1)->enabled) {
      EXPECT_LT(pos(it->command), pos((it + 1)->command)) << it->label;
    }
  }

  EXPECT_TRUE(palette::shown(palette::results(p.entries, "zzz", a), "zzz").empty());
}

TEST(PaletteSelection, ArrowsWrapAndClamp) {
  const struct {
    std::size_t selected, n;
    bool down, up;
    std::size_t out;
  } cases[] = {
      {4, 5, true, false, 0},  {0, 5, false, true, 4}, {2, 5, true, true, 2},
      {9, 3, false, false, 2}, {0, 1, true, false, 0}, {1, 5, true, false, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(palette::move_selection(c.selected, c.n, c.down, c.up), c.out)
        << c.selected << " of " << c.n;
}

// ---- the palette in the UI pass, headless ----

// The toolkit's key indices the arrow, Enter and Escape keys are mapped to in these tests.
constexpr int DOWN_INDEX = 300, UP_INDEX = 301, ENTER_INDEX = 302, ESCAPE_INDEX = 303;

// Frames as the window runs them: the logic pass with this frame's presses, then the palette's
// step of the UI pass. Keys named here are held for the frame and released after it.
struct Frames {
  testenv::HeadlessUi headless;
  double time = 1.0;

  Frames() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_DownArrow] = DOWN_INDEX;
    io.KeyMap[ImGuiKey_UpArrow] = UP_INDEX;
    io.KeyMap[ImGuiKey_Enter] = ENTER_INDEX;
    io.KeyMap[ImGuiKey_Escape] = ESCAPE_INDEX;
  }

  void run(App& a, std::vector<app::KeyPress> presses = {}, std::vector<int> held = {},
           const char* typed = "") {
    ImGuiIO& io = ImGui::GetIO();
    for (const int k : held) io.KeysDown[k] = true;
    io.AddInputCharactersUTF8(typed);
    ImGui::NewFrame();
    app::Ui ui;
    ui.time = time += 0.1;
    ui.keys = std::move(presses);
    a.logic(ui);
    palette::frame(a, ui);
    ImGui::Render();
    for (const int k : held) io.KeysDown[k] = false;
  }
};

App palette_with_document() {
  App a = english();
  testenv::add_photo(a, 4, 4);
  return a;
}

app::KeyPress search_chord() {
  const command::Chord ch = *command::shortcut(C::SearchActions);
  return app::KeyPress{ch.key, ch.command || ch.ctrl, ch.shift, ch.alt};
}

TEST(PaletteUi, OpensFromItsShortcutFindsZoomAndRunsIt) {
  Frames f;
  App a = palette_with_document();
  std::vector<Command> zoomed;
  a.hooks.zoom = [&](App&, Command c) { zoomed.push_back(c); };

  f.run(a, {search_chord()});
  ASSERT_TRUE(palette::current(a));
  f.run(a);  // the field takes the focus
  f.run(a, {}, {}, "zoom in");
  ASSERT_TRUE(palette::current(a));
  EXPECT_EQ(palette::current(a)->query, "zoom in");
  // Typed letters are text, not shortcuts: nothing ran meanwhile.
  EXPECT_TRUE(zoomed.empty());

  f.run(a, {}, {ENTER_INDEX});
  EXPECT_FALSE(palette::current(a));
  // The choice runs in the next logic pass, where a prompt it opens no longer sees the Enter
  // that chose it.
  EXPECT_TRUE(zoomed.empty());
  EXPECT_EQ(a.queued_commands, std::vector<Command>{C::ZoomIn});
  f.run(a);
  EXPECT_EQ(zoomed, std::vector<Command>{C::ZoomIn});
}

TEST(PaletteUi, ARefusedChoiceKeepsItOpenAndEscapeClosesIt) {
  Frames f;
  App a = palette_with_document();
  std::vector<Command> zoomed;
  a.hooks.zoom = [&](App&, Command c) { zoomed.push_back(c); };
  f.run(a, {search_chord()});
  f.run(a);
  f.run(a, {}, {}, "liquify");
  // Liquify, Apply Liquify and Cancel liquify, the last two unavailable without a liquify in
  // progress: up from the first row wraps to the last.
  f.run(a, {}, {UP_INDEX});
  ASSERT_TRUE(palette::current(a));
  EXPECT_EQ(palette::current(a)->selected, 2u);
  f.run(a, {}, {ENTER_INDEX});
  EXPECT_TRUE(palette::current(a));
  EXPECT_TRUE(zoomed.empty());
  EXPECT_EQ(a.tool, app::Tool::Brush);
  f.run(a);  // Enter left the field; it takes the focus back

  // Typing resets the selection to the first row.
  f.run(a, {}, {}, " liq");
  EXPECT_EQ(palette::current(a)->selected, 0u);

  f.run(a, {}, {ESCAPE_INDEX});
  EXPECT_FALSE(palette::current(a));
  EXPECT_TRUE(zoomed.empty());
}

// The scroll of the palette's list of matches.
float rows_scroll() {
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("##rows") != std::string_view::npos) return w->Scroll.y;
  return -1.0f;
}

TEST(PaletteUi, ANewOpeningOrQueryShowsTheFirstMatch) {
  Frames f;
  App a = palette_with_document();
  f.run(a, {search_chord()});
  f.run(a);
  f.run(a, {}, {}, "o");
  // Up wraps to the last match, which the list scrolls to.
  f.run(a, {}, {UP_INDEX});
  for (int i = 0; i < 3; ++i) f.run(a);
  ASSERT_GT(rows_scroll(), 0.0f);
  // A changed query selects the first match and shows it.
  f.run(a, {}, {}, "p");
  for (int i = 0; i < 3; ++i) f.run(a);
  EXPECT_EQ(palette::current(a)->selected, 0u);
  EXPECT_EQ(rows_scroll(), 0.0f);
  // So does a new opening after the arrows scrolled the list.
  f.run(a, {}, {UP_INDEX});
  for (int i = 0; i < 3; ++i) f.run(a);
  ASSERT_GT(rows_scroll(), 0.0f);
  f.run(a, {}, {ESCAPE_INDEX});
  ASSERT_FALSE(palette::current(a));
  f.run(a, {search_chord()});
  for (int i = 0; i < 3; ++i) f.run(a);
  EXPECT_EQ(rows_scroll(), 0.0f);
}

TEST(PaletteUi, WithNoMatchEnterDoesNothing) {
  Frames f;
  App a = palette_with_document();
  std::vector<Command> zoomed;
  a.hooks.zoom = [&](App&, Command c) { zoomed.push_back(c); };
  f.run(a, {search_chord()});
  f.run(a);
  f.run(a, {}, {}, "zoom qqq");
  f.run(a, {}, {ENTER_INDEX});
  ASSERT_TRUE(palette::current(a));
  EXPECT_EQ(palette::current(a)->query, "zoom qqq");
  EXPECT_TRUE(zoomed.empty());
}

TEST(PaletteUi, EscapeWithAModifierKeepsItOpen) {
  Frames f;
  App a = palette_with_document();
  f.run(a, {search_chord()});
  f.run(a);
  ImGui::GetIO().KeyShift = true;
  f.run(a, {}, {ESCAPE_INDEX});
  ImGui::GetIO().KeyShift = false;
  EXPECT_TRUE(palette::current(a));
  f.run(a);
  f.run(a, {}, {ESCAPE_INDEX});
  EXPECT_FALSE(palette::current(a));
}

TEST(PaletteUi, AClickOnTheBackdropClosesIt) {
  Frames f;
  App a = palette_with_document();
  f.run(a, {search_chord()});
  f.run(a);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(20.0f, 700.0f);  // far below the palette
  f.run(a);
  io.MouseDown[0] = true;
  f.run(a);
  io.MouseDown[0] = false;
  f.run(a);
  EXPECT_FALSE(palette::current(a));
}

}  // namespace

namespace {

// A Tab pressed in a dialog's number field leaves that field behind as the toolkit's first tab
// candidate, and the palette opened later still takes the typed text.
TEST(PaletteUi, TypedTextReachesTheFieldAfterATabInADialog) {
  Frames f;
  App a = palette_with_document();
  ImGui::NewFrame();
  ImGui::Begin("##dialog");
  ImGui::End();
  ImGui::Render();
  f.run(a);
  // The dialog's field, as the Tab left it.
  GImGui->NavTabbingResultFirst.Window = ImGui::FindWindowByName("##dialog");
  GImGui->NavTabbingResultFirst.ID = 12345;
  GImGui->NavTabbingDir = 0;
  f.run(a, {search_chord()});
  ASSERT_TRUE(palette::current(a));
  f.run(a);
  f.run(a);
  f.run(a, {}, {}, "rot");
  ASSERT_TRUE(palette::current(a));
  EXPECT_EQ(palette::current(a)->query, "rot");
}

}  // namespace
