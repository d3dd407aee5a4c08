/*
 * Checks the editor's small interface helpers, from number formatting to input queueing, modal
 * prompts, cursors and blended image drawing, without showing a window. Tests that touch ImGui
 * first create a Headless object, because the ImGui calls need a current context, and then step
 * frames by hand. In the frame loops, queued input is fed before NewFrame, which is where ImGui
 * turns button and key state into presses and clicks.
 */
#include "widgets.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>

#include "headless_ui.hpp"

using Headless = testenv::HeadlessUi;

TEST(Formatters, Table) {
  EXPECT_EQ(ui::fmt_signed_percent(0.0), "0");
  // Zero of either sign loses its sign and, for exposure values, its unit too.
  EXPECT_EQ(ui::fmt_signed_percent(-0.0), "0");
  EXPECT_EQ(ui::fmt_signed_percent(0.25), "+25");
  // The fraction is scaled by 100 and rounded to a whole number: -0.104 becomes -10.4, then "-10".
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
  // If one feed applied both events, the key would be up again by NewFrame and no press would be
  // seen. The spare frames show that the press is counted once and the queue drains.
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
    // No release is queued for this button, and the flag is sticky, so the frame in which the
    // press arrives does not matter.
    x2 = x2 || ImGui::IsMouseDown(4);
    ImGui::Render();
  }
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(x2);
}

TEST(InputQueue, TakesKeysPreciseWheelAndExtraButtonsFromTheWindow) {
  Headless h;
  ui::InputQueue q;
  SDL_Event down{}, up{}, wheel{}, left{}, x1{};
  down.type = SDL_KEYDOWN;
  down.key.keysym.scancode = SDL_SCANCODE_SPACE;
  // Copied before the type changes, so that press and release carry the same scancode.
  up = down;
  up.type = SDL_KEYUP;
  wheel.type = SDL_MOUSEWHEEL;
  // Only the precise field is set and the whole-step count stays 0, so a reader of whole steps
  // would see no movement. The flipped direction negates the value: 0.25 arrives as -0.25.
  wheel.wheel.preciseY = 0.25f;
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  left.type = SDL_MOUSEBUTTONDOWN;
  left.button.button = SDL_BUTTON_LEFT;
  x1 = left;
  x1.button.button = SDL_BUTTON_X1;
  for (const SDL_Event* e : {&down, &up, &wheel, &x1}) EXPECT_TRUE(q.take(*e));
  EXPECT_FALSE(q.take(left));  // ImGui's own handling keeps the first three buttons
  ImGuiIO& io = ImGui::GetIO();
  // The result tells whether events are still waiting: true with the release held back, false once
  // the second feed has delivered it.
  EXPECT_TRUE(q.feed(io));  // the release waits for the next frame
  EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_SPACE]);
  EXPECT_FALSE(q.feed(io));
  EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_SPACE]);
  EXPECT_FLOAT_EQ(io.MouseWheel, -0.25f);
  // SDL numbers buttons from 1 and ImGui from 0, so SDL_BUTTON_X1, which is 4, lands in slot 3.
  EXPECT_TRUE(io.MouseDown[3]);
}

TEST(ModalStack, TwoPromptsOpenedInOneFrameBothStay) {
  Headless h;
  ui::ModalStack modals;
  for (int frame = 0; frame < 5; ++frame) {
    ImGui::NewFrame();
    // Opening after one idle frame leaves three more frames in which either prompt could be
    // dropped. In plain ImGui, a second popup opened at the same level replaces the first.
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
  // Closing the top prompt uncovers the one below at once, with no further frame.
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
  // Stops the test here on null, since the next line dereferences the pointer.
  ASSERT_NE(mem.get<Drag>(7u), nullptr);
  EXPECT_FLOAT_EQ(mem.get<Drag>(7u)->y, 2);
  EXPECT_EQ(mem.get<int>(7u), nullptr);  // another type under the same id is absent
  EXPECT_EQ(mem.get_or<std::string>(9u, "typed"), "typed");
  mem.remove(7u);
  EXPECT_EQ(mem.get<Drag>(7u), nullptr);
}

TEST(Cursors, DrawnShapesHaveTheirHotSpotInsideAndAnOutline) {
  for (const auto c : {ui::Cursor::Grab, ui::Cursor::Grabbing, ui::Cursor::ZoomIn, ui::Cursor::ZoomOut, ui::Cursor::Cell}) {
    const ui::CursorImage img = ui::cursor_image(c);
    // Four bytes per pixel; a wrong size ends the test before the loop below reads by that stride.
    ASSERT_EQ(img.rgba.size(), static_cast<std::size_t>(img.width * img.height * 4));
    EXPECT_TRUE(img.hot_x >= 0 && img.hot_x < img.width && img.hot_y >= 0 && img.hot_y < img.height);
    int white = 0, dark = 0, clear = 0;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      // Alpha 0 counts as clear whatever the colour; otherwise red alone decides, so partly
      // covered grey edge pixels count as dark.
      if (img.rgba[i + 3] == 0) ++clear;
      else if (img.rgba[i] == 255) ++white;
      else ++dark;
    }
    EXPECT_GT(white, 10);
    EXPECT_GT(dark, 10);  // readable on light and dark photos
    EXPECT_GT(clear, img.width * img.height / 2);
  }
  EXPECT_NE(ui::cursor_image(ui::Cursor::ZoomIn).rgba, ui::cursor_image(ui::Cursor::ZoomOut).rgba);
  EXPECT_NE(ui::cursor_image(ui::Cursor::Grab).rgba, ui::cursor_image(ui::Cursor::Grabbing).rgba);
  // A shape that is not drawn here yields an empty pixel buffer.
  EXPECT_TRUE(ui::cursor_image(ui::Cursor::Text).rgba.empty());
}

TEST(Premultiplied, ImageIsDrawnBetweenTheBlendSwitches) {
  Headless h;
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const int before = dl->CmdBuffer.Size;
  ui::image_premultiplied(dl, reinterpret_cast<ImTextureID>(std::intptr_t{5}), ImVec2(0, 0), ImVec2(10, 10),
                          ImVec2(0, 0), ImVec2(1, 1), 0xffffffff);
  int callbacks = 0;
  // A draw list can already hold an open, empty command that the first callback takes over, so
  // counting starts one before the old size: with 1 command before, at index 0.
  for (int i = std::max(before - 1, 0); i < dl->CmdBuffer.Size; ++i)  // the first may fill the open command
    if (dl->CmdBuffer[i].UserCallback) ++callbacks;
  // One callback switches the blending before the image and one switches it back after.
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(dl->CmdBuffer.back().UserCallback, nullptr);  // straight blending again afterwards
  ImGui::Render();
}
