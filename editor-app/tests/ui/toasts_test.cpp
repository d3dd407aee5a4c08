#include "ui/toasts.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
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

// One frame of the overlay alone; `said` runs where the frame's logic would say toasts.
void overlay_frame(std::vector<Toast>& list, const std::function<void()>& said = {}) {
  ImGui::NewFrame();
  if (said) said();
  toasts::toasts(list);
  ImGui::Render();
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

// A file chooser waits inside a frame: a toast said as it closed, with that frame's time, expired
// before the next frame drew it. After a pause every toast keeps the time it had left.
TEST(Toasts, APauseOfTheInterfaceDoesNotUseUpTheirTime) {
  std::optional<double> last;
  std::vector<Toast> list;
  toasts::hold_through_pause(list, last, 1.0);  // none shown: nothing to carry
  EXPECT_FALSE(last);
  list = {{"LUT saved: a.cube", 10.0 + 3.5, false}};
  toasts::hold_through_pause(list, last, 10.0);  // the frame that opened the chooser
  toasts::hold_through_pause(list, last, 10.25);
  EXPECT_EQ(list[0].expiry, 13.5);
  toasts::hold_through_pause(list, last, 18.25);  // the chooser was open for 8 seconds
  EXPECT_EQ(list[0].expiry, 21.5);
  EXPECT_TRUE(toasts::prune(list, 18.25));
  // Once none are left, a later toast counts from its own frame.
  list.clear();
  toasts::hold_through_pause(list, last, 19.0);
  list = {{"Saved", 40.0 + 3.5, false}};
  toasts::hold_through_pause(list, last, 40.0);
  EXPECT_EQ(list[0].expiry, 43.5);
}

// The overlay's own frames: a toast that expires leaves none shown, and the idle window's next
// toast, minutes later, keeps its few seconds rather than taking the idle time as a pause.
TEST(Toasts, AToastAfterAnIdleWindowKeepsItsOwnTime) {
  testenv::HeadlessUi headless(1280, 800);
  app::App a;
  overlay_frame(a.toasts);
  a.toasts = {{"Saved", ImGui::GetTime() + 0.001, false}};
  overlay_frame(a.toasts);  // expired in the frame that would have shown it
  ASSERT_TRUE(a.toasts.empty());
  // Two idle minutes without a frame; the next one says a toast before the overlay draws.
  ImGui::GetIO().DeltaTime = 120.0f;
  overlay_frame(a.toasts, [&] { a.toasts = {{"Exported", ImGui::GetTime() + 3.5, false}}; });
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  overlay_frame(a.toasts);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_LT(a.toasts[0].expiry, ImGui::GetTime() + 3.6);
}

// A toast names what a file held (a layer's name, a LUT's title) at any length: it shows the
// first MAX_TOAST_CHARS characters and "…". Three of 40,000 characters were laid out whole and
// ran the overlay's draw list past its vertices, which ended the program.
TEST(Toasts, ALongTextIsShortenedAndTheStackStillDrawn) {
  testenv::HeadlessUi headless(1280, 800);
  app::App a;
  const app::Ui ui;
  const std::string name(40000, 'W');
  for (int i = 0; i < 3; ++i)
    a.toast(ui, "\u201c" + std::to_string(i) + name + "\u201d copied", true);
  ASSERT_EQ(a.toasts.size(), 3u);
  for (const Toast& t : a.toasts) {
    EXPECT_TRUE(t.text.ends_with("W\u2026")) << t.text.substr(0, 20);
    EXPECT_EQ(t.text.size(), 3 + 1 + (toasts::MAX_TOAST_CHARS - 2) + 3);
  }
  for (int i = 0; i < 2; ++i) overlay_frame(a.toasts);
  EXPECT_TRUE(ImGui::FindWindowByName("##toasts")->Active);
  // Cut between characters, never inside one; a short text is left as it is.
  const std::string enyes = [] {
    std::string s;
    for (std::size_t i = 0; i < toasts::MAX_TOAST_CHARS + 1; ++i) s += "\u00f1";
    return s;
  }();
  EXPECT_EQ(toasts::shortened(enyes).size(), 2 * toasts::MAX_TOAST_CHARS + 3);
  EXPECT_EQ(toasts::shortened(enyes.substr(0, 2 * toasts::MAX_TOAST_CHARS)),
            enyes.substr(0, 2 * toasts::MAX_TOAST_CHARS));
  EXPECT_EQ(toasts::shortened("Saved"), "Saved");
}

// Drawn as the window would: the stack's bottom centre 44 points above the window's.
TEST(Toasts, StackSitsAboveTheBottomCentreAndExpiresWithTheClock) {
  testenv::HeadlessUi headless(1280, 800);
  app::App a;
  overlay_frame(a.toasts);
  const double now = ImGui::GetTime();
  a.toasts = {{"Saved", now + 0.5, false}, {"The file could not be written", now + 0.05, true}};
  for (int i = 0; i < 2; ++i) overlay_frame(a.toasts);
  const ImGuiWindow* w = ImGui::FindWindowByName("##toasts");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->Active);
  EXPECT_NEAR(w->Pos.x + w->Size.x / 2.0f, 640.0f, 1.0f);
  EXPECT_NEAR(w->Pos.y + w->Size.y, 800.0f - toasts::BOTTOM_GAP, 1.0f);
  EXPECT_EQ(a.toasts.size(), 2u);

  // The headless clock moves 1/60 s a frame: the long one goes first, then the other, and with
  // none left the overlay is no longer drawn.
  for (int i = 0; i < 6; ++i) overlay_frame(a.toasts);
  EXPECT_EQ(texts(a.toasts), std::vector<std::string>{"Saved"});
  for (int i = 0; i < 30; ++i) overlay_frame(a.toasts);
  EXPECT_TRUE(a.toasts.empty());
  EXPECT_FALSE(ImGui::FindWindowByName("##toasts")->Active);
}

// A window made after the toasts (the compare switches appear with a raw tab) stays under them:
// the toasts take no focus, so they kept the place they were first made in, and a long text ran
// under the switches for the rest of the run. An open popup keeps its place above.
TEST(Toasts, StayOverWindowsMadeAfterThem) {
  testenv::HeadlessUi headless(1280, 800);
  app::App a;
  a.toasts = {{"Settings copied: White balance, Tone, Detail", ImGui::GetTime() + 60, false}};
  const auto order = [&](bool later_window, bool popup) {
    ImGui::NewFrame();
    if (later_window) {
      ImGui::SetNextWindowPos(ImVec2(600, 740));
      ImGui::Begin("later", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::TextUnformatted("Before  Split");
      ImGui::End();
    }
    if (popup) ImGui::OpenPopup("menu");
    if (ImGui::BeginPopup("menu")) {
      ImGui::TextUnformatted("item");
      ImGui::EndPopup();
    }
    toasts::toasts(a.toasts);
    ImGui::Render();
    const auto at = [](const char* name) {
      ImGuiWindow* w = ImGui::FindWindowByName(name);
      return w ? ImGui::FindWindowDisplayIndex(w) : -1;
    };
    return std::pair{at("##toasts"), at("later")};
  };
  order(false, false);
  for (int i = 0; i < 3; ++i) order(true, false);
  const auto [toast, later] = order(true, false);
  EXPECT_GT(toast, later);
  order(true, true);
  const ImGuiWindow* menu =
      GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  EXPECT_GT(ImGui::FindWindowDisplayIndex(const_cast<ImGuiWindow*>(menu)),
            ImGui::FindWindowDisplayIndex(ImGui::FindWindowByName("##toasts")));
}

// Whether a triangle of the list, all its corners of colour `c`, covers the point.
bool covered(const ImDrawList& dl, ImVec2 p, ImU32 c) {
  const auto side = [](ImVec2 a, ImVec2 b, ImVec2 q) {
    return (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
  };
  for (int i = 0; i + 2 < dl.IdxBuffer.Size; i += 3) {
    const ImDrawVert& a = dl.VtxBuffer[dl.IdxBuffer[i]];
    const ImDrawVert& b = dl.VtxBuffer[dl.IdxBuffer[i + 1]];
    const ImDrawVert& d = dl.VtxBuffer[dl.IdxBuffer[i + 2]];
    if (a.col != c || b.col != c || d.col != c) continue;
    const float s1 = side(a.pos, b.pos, p), s2 = side(b.pos, d.pos, p), s3 = side(d.pos, a.pos, p);
    if ((s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0)) return true;
  }
  return false;
}

// A long toast is filled red, a short one grey: an error stands out from a confirmation.
TEST(Toasts, LongOnesAreFilledRedTheOthersGrey) {
  testenv::HeadlessUi headless(1280, 800);
  app::App a;
  const double now = ImGui::GetTime();
  a.toasts = {{"Saved", now + 60, false}, {"The file could not be written", now + 60, true}};
  for (int i = 0; i < 3; ++i) {
    ImGui::NewFrame();
    toasts::toasts(a.toasts);
    ImGui::Render();
  }
  const ImGuiWindow* w = ImGui::FindWindowByName("##toasts");
  ASSERT_NE(w, nullptr);
  // The two boxes are stacked in the window from its left edge, the short one first.
  const float x = w->Pos.x + 12.0f, top = w->Pos.y, h = w->Size.y;
  EXPECT_TRUE(covered(*w->DrawList, ImVec2(x, top + h * 0.2f), IM_COL32(66, 66, 66, 255)));
  EXPECT_TRUE(covered(*w->DrawList, ImVec2(x, top + h * 0.75f), IM_COL32(224, 108, 92, 255)));
}

}  // namespace
