#include "widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>

#include "headless_ui.hpp"

using Headless = testenv::HeadlessUi;

TEST(Formatters, Table) {
  EXPECT_EQ(ui::fmt_signed_percent(0.0), "0");
  EXPECT_EQ(ui::fmt_signed_percent(-0.0), "0");
  EXPECT_EQ(ui::fmt_signed_percent(0.25), "+25");
  EXPECT_EQ(ui::fmt_signed_percent(-0.104), "-10");
  EXPECT_EQ(ui::fmt_signed_ev(-0.0), "0");
  EXPECT_EQ(ui::fmt_signed_ev(0.5), "+0.50 EV");
  EXPECT_EQ(ui::fmt_signed_ev(-1.234), "-1.23 EV");
}

TEST(HueColor, KnownAngles) {
  struct Case {
    float deg;
    int r, g, b;
  } cases[] = {{0, 216, 116, 149}, {360, 216, 116, 149}, {180, 0, 178, 155}, {240, 60, 162, 224}};
  for (const auto& c : cases) {
    const auto col = ui::hue_color(c.deg);
    EXPECT_NEAR(col[0], c.r, 1) << c.deg;
    EXPECT_NEAR(col[1], c.g, 1) << c.deg;
    EXPECT_NEAR(col[2], c.b, 1) << c.deg;
    EXPECT_EQ(col[3], 255);
  }
}

TEST(OpenUrl, MissingProgramFailsWithoutThrowing) {
  EXPECT_FALSE(ui::open_with("verdalux-no-such-program-xyz", "https://example.org"));
  EXPECT_TRUE(ui::open_with("true", "https://example.org; rm -rf /"));  // one argument, no shell
}

TEST(InputQueue, KeyTapWithinOneBatchIsKept) {
  Headless h;
  ui::InputQueue q;
  const int key = 40;
  q.push(ui::InputEvent::key(key, true));
  q.push(ui::InputEvent::key(key, false));
  int presses = 0;
  for (int frame = 0; frame < 4; ++frame) {
    q.feed(ImGui::GetIO());
    ImGui::NewFrame();
    if (ImGui::IsKeyPressed(key, false)) ++presses;
    ImGui::Render();
  }
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(ImGui::GetIO().KeysDown[key]);
  EXPECT_TRUE(q.empty());
}

TEST(InputQueue, ClickWithinOneBatchIsKept) {
  Headless h;
  ui::InputQueue q;
  ImGui::GetIO().MousePos = ImVec2(50, 50);
  q.push(ui::InputEvent::button(0, true));
  q.push(ui::InputEvent::button(0, false));
  q.push(ui::InputEvent::button(4, true));  // extra button 5
  q.push(ui::InputEvent::wheel(0.0f, 0.5f));
  int clicks = 0;
  bool x2 = false;
  for (int frame = 0; frame < 4; ++frame) {
    q.feed(ImGui::GetIO());
    ImGui::NewFrame();
    if (ImGui::IsMouseClicked(0)) ++clicks;
    x2 = x2 || ImGui::IsMouseDown(4);
    ImGui::Render();
  }
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(x2);
}

TEST(ModalStack, TwoPromptsOpenedInOneFrameBothStay) {
  Headless h;
  ui::ModalStack modals;
  for (int frame = 0; frame < 5; ++frame) {
    ImGui::NewFrame();
    if (frame == 1) {
      modals.open("first");
      modals.open("second");
    }
    for (const char* id : {"first", "second"}) {
      if (modals.begin(id, id)) {
        ImGui::TextUnformatted(id);
        modals.end();
      }
    }
    ImGui::Render();
  }
  EXPECT_TRUE(modals.is_open("first"));
  EXPECT_TRUE(modals.is_open("second"));
  EXPECT_TRUE(modals.is_top("second"));
  modals.close("second");
  EXPECT_TRUE(modals.is_top("first"));
}

TEST(Memory, TypedValuesPerId) {
  Headless h;
  struct Drag {
    float x = 0, y = 0;
  };
  auto& mem = ui::memory();
  mem.set(7u, Drag{1, 2});
  ASSERT_NE(mem.get<Drag>(7u), nullptr);
  EXPECT_FLOAT_EQ(mem.get<Drag>(7u)->y, 2);
  EXPECT_EQ(mem.get<int>(7u), nullptr);  // another type under the same id is absent
  EXPECT_EQ(mem.get_or<std::string>(9u, "typed"), "typed");
  mem.remove(7u);
  EXPECT_EQ(mem.get<Drag>(7u), nullptr);
}
