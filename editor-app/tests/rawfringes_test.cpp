// The colour-fringe rows: which rows show, and the view toggle of the header in a headless frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include "headless_ui.hpp"
#include "rawui.hpp"

namespace {

using rawui::FringePick;

TEST(FringeRows, WhichRowsShow) {
  struct Case {
    float purple, green;
    bool view;
    bool purple_detail, green_detail, reach;
  };
  const Case cases[] = {
      {0, 0, false, false, false, false},  // the header and the two amounts only
      {0, 0, true, true, true, true},      // the view shows every row
      {20, 0, false, true, false, true},
      {0, 5, false, false, true, true},
  };
  for (const auto& c : cases) {
    develop::Defringe d;
    d.purple.amount = c.purple;
    d.green.amount = c.green;
    d.view = c.view;
    EXPECT_EQ(rawui::fringe_detail_shown(d, d.purple), c.purple_detail);
    EXPECT_EQ(rawui::fringe_detail_shown(d, d.green), c.green_detail);
    EXPECT_EQ(rawui::fringe_reach_shown(d), c.reach);
  }
}

// Draws the rows in a 300-point window at the origin; returns the height they took and whether
// the eyedropper was clicked.
std::pair<float, bool> frame(develop::Defringe& d, FringePick pick, ImVec2 mouse, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = mouse;
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(300, 700));
  ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
  const float top = ImGui::GetCursorPosY();
  const bool picked = rawui::defringe_controls(d, pick, text::Lang::En);
  const float height = ImGui::GetCursorPosY() - top;
  ImGui::End();
  ImGui::Render();
  return {height, picked};
}

TEST(FringeRows, ViewToggleShowsTheRows) {
  testenv::HeadlessUi ui;
  develop::Defringe d;
  const ImVec2 away(-100, -100);
  const float closed = frame(d, FringePick::None, away, false).first;
  // The view toggle is the last button of the header row, at its right end.
  const ImVec2 toggle(ImGui::GetStyle().WindowPadding.x > 0 ? 300 - 8 - 12 : 300 - 12, 8 + 12);
  frame(d, FringePick::None, toggle, false);
  frame(d, FringePick::None, toggle, true);
  frame(d, FringePick::None, toggle, false);
  ASSERT_TRUE(d.view);
  const float open = frame(d, FringePick::None, away, false).first;
  EXPECT_GT(open, closed + 100.0f);  // hue and range for both fringes, and the reach
  // The record's other fields are untouched by the toggle.
  EXPECT_EQ(d.purple.amount, 0.0f);
  EXPECT_EQ(d.reach, 4.0f);
}

}  // namespace
