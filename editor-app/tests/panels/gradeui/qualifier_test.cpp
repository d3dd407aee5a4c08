// The Qualifier tab's bar rules and header texts, as pure functions, and its column drawn in a
// headless frame.
#include "panels/gradeui/qualifier.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "headless_ui.hpp"

#include <limits>

namespace {

using gradeui::Grab;

constexpr float QUALIFIER_W = 360;  // one pixel per degree

TEST(GradeQualifier, HueBarDrags) {
  // From "all hues", a drag starts a +-25 degree range about the pressed hue, moved by the drag.
  adjust::Qualifier q;
  EXPECT_EQ(gradeui::hue_drag_start(q, 120, 0, 0), Grab::Whole);
  EXPECT_EQ(q.hue, 120.0f);
  EXPECT_EQ(q.hue_width, 25.0f);
  gradeui::hue_drag(q, Grab::Whole, 130, 10, QUALIFIER_W);
  EXPECT_EQ(q.hue, 130.0f);

  struct Case {
    float hue, width, a, ds, de;
    Grab want;
  };
  const Case starts[] = {{100, 20, 80, 3, 40, Grab::Low},
                         {100, 20, 120, 40, 3, Grab::High},
                         {100, 20, 105, 25, 15, Grab::Whole},
                         {100, 20, 40, 60, 80, Grab::Low},
                         {100, 20, 200, 90, 80, Grab::High}};
  for (const Case& c : starts) {
    adjust::Qualifier s;
    s.hue = c.hue, s.hue_width = c.width;
    EXPECT_EQ(gradeui::hue_drag_start(s, c.a, c.ds, c.de), c.want) << c.a;
  }
  // The low handle dragged past the high one wraps; the span stays within 4..356.
  adjust::Qualifier l;
  l.hue = 100, l.hue_width = 20;  // 80..120
  gradeui::hue_drag(l, Grab::Low, 119, 0, QUALIFIER_W);
  EXPECT_FLOAT_EQ(l.hue_width, 2.0f);
  gradeui::hue_drag(l, Grab::Low, 121, 0, QUALIFIER_W);
  EXPECT_FLOAT_EQ(l.hue_width, 178.0f);
  // A range across 0 keeps its hue inside 0..360.
  adjust::Qualifier z;
  z.hue = 5, z.hue_width = 20;
  gradeui::hue_drag(z, Grab::Whole, 0, -10, QUALIFIER_W);
  EXPECT_FLOAT_EQ(z.hue, 355.0f);
}

TEST(GradeQualifier, RangeBarDrags) {
  struct Case {
    std::array<float, 2> r;
    float t, dl, dh;
    Grab want;
  };
  const Case starts[] = {{{0.2f, 0.6f}, 0.21f, 3, 100, Grab::Low},
                         {{0.2f, 0.6f}, 0.59f, 100, 3, Grab::High},
                         {{0.2f, 0.6f}, 0.4f, 50, 50, Grab::Whole},
                         {{0.2f, 0.6f}, 0.8f, 150, 50, Grab::High},
                         {{0.2f, 0.6f}, 0.1f, 30, 150, Grab::Low}};
  for (const Case& c : starts) EXPECT_EQ(gradeui::range_drag_start(c.r, c.t, c.dl, c.dh), c.want);
  std::array<float, 2> r{0.2f, 0.6f};
  gradeui::range_drag(r, Grab::Low, 0.9f, 0, QUALIFIER_W);
  EXPECT_EQ(r, (std::array<float, 2>{0.6f, 0.6f})) << "the low end stops at the high end";
  r = {0.2f, 0.6f};
  gradeui::range_drag(r, Grab::Whole, 0, 360,
                      QUALIFIER_W);  // a whole bar to the right: stops at 100 %
  EXPECT_FLOAT_EQ(r[0], 0.6f);
  EXPECT_FLOAT_EQ(r[1], 1.0f);
}

TEST(GradeQualifier, TextsAndChangedState) {
  adjust::Qualifier q;
  EXPECT_EQ(gradeui::hue_text(text::Lang::En, q), "all");
  q.hue_width = 25;
  q.hue = 120;
  EXPECT_EQ(gradeui::hue_text(text::Lang::En, q), "120° ± 25°");
  EXPECT_EQ(gradeui::range_text({0.05f, 1.0f}), "5 \u2013 100 %");
  EXPECT_FALSE(gradeui::qualifier_changed(adjust::Qualifier{}));
  EXPECT_TRUE(gradeui::qualifier_changed(q));
  adjust::Qualifier n;
  n.soft = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(gradeui::qualifier_changed(n));
}

// The picking hint is a sentence: it wraps inside the tab's left column instead of running past
// its edge.
TEST(GradeQualifier, PickHintStaysInsideItsColumn) {
  testenv::HeadlessUi h(1280, 800);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(800, 300));
  ImGui::Begin("grade");
  bool pick = false, matte = false;
  adjust::Qualifier q;
  gradeui::qualifier_tab(pick, matte, text::Lang::En, "", "", q);
  const ImGuiWindow* column = nullptr;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("##qual-column") != std::string_view::npos) column = w;
  ASSERT_NE(column, nullptr);
  EXPECT_LE(column->DC.CursorMaxPos.x, column->WorkRect.Max.x + 0.5f);
  ImGui::End();
  ImGui::Render();
}

}  // namespace
