#include "panels/tabbar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/liquify.hpp"
#include "app/state.hpp"
#include "headless_ui.hpp"
#include "test_env.hpp"

namespace {

TEST(TabBar, WidthsAndLaying) {
  EXPECT_FLOAT_EQ(tabbar::tab_width(40.0f), 110.0f);  // a short title still gets the minimum
  EXPECT_FLOAT_EQ(tabbar::tab_width(100.0f), 158.0f);
  EXPECT_FLOAT_EQ(tabbar::tab_width(900.0f), 230.0f);
  EXPECT_FLOAT_EQ(tabbar::title_room(230.0f), 184.0f);

  // Tabs whose left edge lies past the strip are not laid (no scrolling); one that starts
  // inside is, even when it runs over.
  const float widths[] = {110.0f, 230.0f, 150.0f, 110.0f};
  EXPECT_EQ(tabbar::tab_lefts(widths, 100.0f, 500.0f), (std::vector<float>{100, 212, 444}));
  EXPECT_EQ(tabbar::tab_lefts(widths, 100.0f, 99.0f), std::vector<float>{});
}

TEST(TabBar, CloseGlyphAndUnsavedDot) {
  struct Case {
    bool active, hovered, close_hovered, unsaved;
    bool glyph, fill;
    std::optional<float> dot_x;
    float radius;
  };
  const float L = 200.0f;  // close box left edge
  const Case cases[] = {
      {false, false, false, false, false, false, std::nullopt, 0.0f},
      {false, false, false, true, false, false, 210.0f, 3.5f},  // only the dot, in the box
      {false, true, false, true, true, false, 194.0f, 3.0f},    // glyph, dot to its left
      {true, false, false, true, true, false, 194.0f, 3.0f},
      {false, true, true, true, true, true, std::nullopt, 0.0f},  // hovered box: no dot
      {true, false, false, false, true, false, std::nullopt, 0.0f},
  };
  for (const Case& c : cases) {
    const tabbar::Marks m = tabbar::marks(c.active, c.hovered, c.close_hovered, c.unsaved, L);
    EXPECT_EQ(m.glyph, c.glyph);
    EXPECT_EQ(m.close_fill, c.fill);
    EXPECT_EQ(m.dot_x, c.dot_x);
    if (c.dot_x) {
      EXPECT_FLOAT_EQ(m.dot_radius, c.radius);
    }
  }
}

TEST(TabBar, LastActionWinsAndMiddleClickCloses) {
  using K = tabbar::Action::Kind;
  tabbar::Action a;
  a = tabbar::tab_action(a, 0, false, false, true);
  a = tabbar::tab_action(a, 1, false, true, false);  // middle click: close without selecting
  EXPECT_EQ(a.kind, K::Close);
  EXPECT_EQ(a.index, 1u);
  a = tabbar::tab_action(a, 2, false, false, false);  // nothing on this tab keeps it
  EXPECT_EQ(a.index, 1u);
  a = tabbar::tab_action(a, 3, false, false, true);
  EXPECT_EQ(a.kind, K::Select);
  EXPECT_EQ(a.index, 3u);
}

}  // namespace

namespace {

// A click on a tab does what the tab commands may do: while the filter dialog holds the active
// document neither another tab nor a close box takes it (another document would take the
// preview the layer shows, which is not applied).
TEST(TabBar, ClicksFollowTheTabCommands) {
  testenv::HeadlessUi h(1200, 200);
  app::App a;
  a.settings.lang = settings::Lang::En;
  testenv::add_photo(a, 64, 48);
  testenv::add_photo(a, 64, 48);
  ASSERT_EQ(a.tab_count(), 2u);
  const std::size_t first = a.active_tab;
  app::Ui ui;
  ImGuiIO& io = ImGui::GetIO();
  const auto frame = [&](float x, bool down) {
    io.MousePos = ImVec2(x, 20);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 40));
    ImGui::Begin("tabs", nullptr, ImGuiWindowFlags_NoDecoration);
    tabbar::tab_bar(a, ui);
    ImGui::End();
    ImGui::Render();
  };
  const auto click = [&](float x) {
    frame(x, false);
    frame(x, true);
    frame(x, false);
  };
  a.active->filter.emplace();
  for (float x = 150; x < 1200; x += 8) click(x);
  EXPECT_EQ(a.active_tab, first);
  EXPECT_EQ(a.tab_count(), 2u);
  EXPECT_TRUE(a.active->filter);
  // A liquify leaves Ctrl+Tab unavailable, yet a click applies it and switches, as the switch
  // applies it.
  a.active->filter.reset();
  ASSERT_TRUE(app::begin_liquify(*a.active));
  EXPECT_FALSE(a.command_enabled(command::Command::NextTab));
  bool switched = false;
  for (float x = 150; x < 1200 && !switched; x += 8) {
    click(x);
    switched = a.active_tab != first;
  }
  EXPECT_TRUE(switched);
  ASSERT_NE(a.document_at(first), nullptr);
  EXPECT_FALSE(a.document_at(first)->liquify);
}

}  // namespace
