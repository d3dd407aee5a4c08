#include "panels/toolbar/titlebar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>

#include "headless_ui.hpp"

#include "panels/panels.hpp"
#include "panels/toolbar/mod.hpp"

namespace {

using toolbar::Fit;
using toolbar::Measures;

// Nine titles 60 wide, Save label 50, Export label 60. In the editor view the group needs
// 42 + 86 + 84 + 76 + 64 + 76 = 428 with everything on, and the menus area 36 + 540 = 576.
Measures sample() {
  Measures m;
  m.w.fill(60);
  m.save = 50;
  m.export_ = 60;
  return m;
}

TEST(Fit, FlagsGiveWayBeforeTitles) {
  const Measures m = sample();
  struct Case {
    float avail;
    Fit fit;
  };
  const Case cases[] = {
      {1228, {9, true, true, true, true}},      // exactly what everything needs
      {1227.5f, {9, false, true, true, true}},  // the Save label goes first
      {1186, {9, false, true, true, true}},
      {1185, {9, false, true, true, false}},  // then the search field becomes a button
      {1016, {9, false, true, true, false}},
      {1015, {9, false, true, false, false}},  // then the rotate pair
      {940, {9, false, true, false, false}},
      {939, {9, false, false, false, false}},  // then the Export label
      {892, {9, false, false, false, false}},
      {891, {8, false, false, false, false}},  // only now titles move into the overflow
      {446, {1, false, false, false, false}},
      {445.9f, {0, false, false, false, false}},
      {0, {0, false, false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbar::fit(c.avail, m, false), c.fit) << c.avail;
}

TEST(Fit, LibraryViewHasNoSidePanelButton) {
  const Measures m = sample();
  const Fit all{9, true, true, true, true};
  EXPECT_FLOAT_EQ(toolbar::group_width(all, m, false) - toolbar::group_width(all, m, true), 42);
  EXPECT_EQ(toolbar::fit(1228 - 42, m, true), all);
  EXPECT_NE(toolbar::fit(1228 - 42, m, false), all);
}

TEST(Fit, NeedCountsTheOverflowButtonOnlyWhenTitlesAreLeftOut) {
  const Measures m = sample();
  EXPECT_FLOAT_EQ(toolbar::menus_width(9, m), 36 + 540);
  EXPECT_FLOAT_EQ(toolbar::menus_width(8, m), 36 + 480 + 34);
  EXPECT_FLOAT_EQ(toolbar::menus_width(0, m), 36 + 34);
  const Fit none{0, false, false, false, false};
  // 42 side + 38 export + 42 save + 76 + 64 + 42 search button; 12 in the middle.
  EXPECT_FLOAT_EQ(toolbar::need(0, none, m, false), 70 + 304 + 12);
}

TEST(RightLimit, WindowButtonsReserve) {
  EXPECT_FLOAT_EQ(toolbar::right_limit(1350, true), 1210);
  EXPECT_FLOAT_EQ(toolbar::right_limit(1350, false), 1350);
}

TEST(SearchSpan, CentredOnTheBarElseOnTheFreeSpace) {
  const Measures m = sample();
  const Fit all{9, true, true, true, true};
  // Wide bar: L = 10 + 576 + 12 = 598, R = 2010 - 428 - 12 = 1570; centred on (10+2010)/2.
  auto s = toolbar::search_span(10, 2010, all, m, false);
  EXPECT_FLOAT_EQ(s.width(), 360);
  EXPECT_FLOAT_EQ(s.l, 1010 - 180);
  // Narrower: the bar's centre would put it over the menus; it moves to the free space.
  s = toolbar::search_span(10, 1400, all, m, false);
  const float L = 598, R = 1400 - 428 - 12;
  EXPECT_FLOAT_EQ(s.width(), std::min(R - L, 360.0f));
  EXPECT_FLOAT_EQ((s.l + s.r) / 2, (L + R) / 2);
  EXPECT_GE(s.l, L);
  EXPECT_LE(s.r, R);
}

TEST(SearchSpan, ShortcutShownOnlyWhenItFits) {
  EXPECT_TRUE(toolbar::search_shortcut_fits(200, 100, 42));
  EXPECT_FALSE(toolbar::search_shortcut_fits(199.5f, 100, 42));
}

TEST(HistoryTip, NewestEntryOrNothing) {
  app::App a;
  a.settings.lang = settings::Lang::En;
  EXPECT_EQ(toolbar::history_tip(a, false), "Nothing to undo");
  EXPECT_EQ(toolbar::history_tip(a, true), "Nothing to redo");
  document::DocumentContent c;
  c.width = c.height = 4;
  app::OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(d));
  a.push_history("cmd.invert");
  EXPECT_EQ(toolbar::history_tip(a, false), "Undo: Invert  (Ctrl+Z)");
  EXPECT_EQ(toolbar::history_tip(a, true), "Nothing to redo");
}

TEST(FileButtons, RefusedWhileTheFileSlotIsBusy) {
  app::App a;
  const bool save = a.command_enabled(command::Command::ExportAs);
  EXPECT_EQ(toolbar::file_button_enabled(a, command::Command::ExportAs), save);
  a.file_job = filejob::FileJob{filejob::Export{}, "Exporting a.jpg…", "a.jpg", {}};
  EXPECT_FALSE(toolbar::file_button_enabled(a, command::Command::ExportAs));
  EXPECT_FALSE(toolbar::file_button_enabled(a, command::Command::Save));
}

}  // namespace

namespace {

// The bar drawn in a narrow window, without a window: the titles that do not fit go into the
// overflow button, and drawing it frame after frame keeps the toolkit's stacks balanced.
TEST(TitleBar, NarrowBarDrawsTheOverflow) {
  testenv::HeadlessUi headless(700, 200);
  app::App a;
  a.settings.lang = settings::Lang::En;
  unsetenv("VERDALUX_TITLE_BAR");
  shell::Frame frame;
  toolbar::Fit fit;
  for (int i = 0; i < 4; ++i) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 0));
    ImGui::SetNextWindowSize(ImVec2(680, 46));
    ImGui::Begin("##bar", nullptr, ImGuiWindowFlags_NoDecoration);
    app::Ui ui;
    toolbar::title_bar(a, ui, frame);
    fit = toolbar::fit(680, toolbar::measure(a, toolbar::build_menus()), true);
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_LT(fit.n, toolbar::MENU_COUNT);
  EXPECT_FALSE(fit.search_field);
  EXPECT_TRUE(frame.hit_regions.empty());  // the desktop's title bar moves the window
}

// The custom title bar's close button asks to close, as the desktop's does, so that unsaved
// documents are asked about: it closed the window at once, and their work was lost.
TEST(TitleBar, TheCloseButtonAsksToClose) {
  testenv::HeadlessUi headless(1400, 200);
  app::App a;
  a.settings.lang = settings::Lang::En;
  setenv("VERDALUX_TITLE_BAR", "1", 1);
  shell::Frame frame;
  const canvas::Rect x = panels::window_button_rect(2, 1390.0f + 10.0f, 0.0f, 46.0f);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((x.x0 + x.x1) / 2, (x.y0 + x.y1) / 2);
  for (const bool down : {false, false, true, false}) {
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1390, 46));
    ImGui::Begin("##bar", nullptr, ImGuiWindowFlags_NoDecoration);
    app::Ui ui;
    toolbar::title_bar(a, ui, frame);
    ImGui::End();
    ImGui::Render();
  }
  unsetenv("VERDALUX_TITLE_BAR");
  EXPECT_TRUE(frame.close_asked());
}

}  // namespace
