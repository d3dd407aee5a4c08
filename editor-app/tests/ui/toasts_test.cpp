#include "ui/toasts.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "app/state.hpp"
#include "headless_ui.hpp"

namespace {

using app::Toast;

std::vector<std::string> texts(const std::vector<Toast>& list) {
  std::vector<std::string> out;
  for (const Toast& t : list) out.push_back(t.text);
  return out;
}

TEST(Toasts, ExpiredOnesGoOthersKeepTheirOrder) {
  using T = std::vector<std::string>;
  const struct {
    double now;
    T left;
  } cases[] = {
      {9.0, {"a", "b", "c"}},
      {10.0, {"a", "c"}},  // an expiry equal to now is over
      {11.5, {"c"}},
      {12.5, {}},
  };
  for (const auto& c : cases) {
    std::vector<Toast> list = {{"a", 11.5, false}, {"b", 10.0, true}, {"c", 12.5, false}};
    EXPECT_EQ(toasts::prune(list, c.now), !c.left.empty()) << c.now;
    EXPECT_EQ(texts(list), c.left) << c.now;
  }
  std::vector<Toast> none;
  EXPECT_FALSE(toasts::prune(none, 0.0));
}

// Drawn as the window would: the stack's bottom centre 44 points above the window's.
TEST(Toasts, StackSitsAboveTheBottomCentreAndExpiresWithTheClock) {
  testenv::HeadlessUi headless(1280, 800);
  app::App a;
  const auto frame = [&] {
    ImGui::NewFrame();
    toasts::toasts(a.toasts);
    ImGui::Render();
  };
  frame();
  const double now = ImGui::GetTime();
  a.toasts = {{"Saved", now + 0.5, false}, {"The file could not be written", now + 0.05, true}};
  for (int i = 0; i < 2; ++i) frame();
  const ImGuiWindow* w = ImGui::FindWindowByName("##toasts");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->Active);
  EXPECT_NEAR(w->Pos.x + w->Size.x / 2.0f, 640.0f, 1.0f);
  EXPECT_NEAR(w->Pos.y + w->Size.y, 800.0f - toasts::BOTTOM_GAP, 1.0f);
  EXPECT_EQ(a.toasts.size(), 2u);

  // The headless clock moves 1/60 s a frame: the long one goes first, then the other, and with
  // none left the overlay is no longer drawn.
  for (int i = 0; i < 6; ++i) frame();
  EXPECT_EQ(texts(a.toasts), std::vector<std::string>{"Saved"});
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_TRUE(a.toasts.empty());
  EXPECT_FALSE(ImGui::FindWindowByName("##toasts")->Active);
}

}  // namespace
