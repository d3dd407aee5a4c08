#include "dialogs/imagesize.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "headless_ui.hpp"
#include "test_env.hpp"

namespace size_dialog_test {

using imagesize::State;
using imagesize::Unit;
using text::Lang;

TEST(SizeUnits, ShownAndTypedValues) {
  const struct {
    Unit unit;
    double px, c, r, shown;
  } cases[] = {{Unit::Px, 6000, 6000, 72, 6000},
               {Unit::Percent, 3000, 6000, 72, 50},
               {Unit::Cm, 6000, 6000, 72, 6000 / 72.0 * 2.54},
               {Unit::In, 6000, 6000, 300, 20}};
  for (const auto& k : cases) {
    EXPECT_NEAR(imagesize::shown(k.unit, k.px, k.c, k.r), k.shown, 1e-9);
    EXPECT_NEAR(imagesize::pixels_of(k.unit, k.shown, k.c, k.r), k.px, 1e-9);
  }
  // Percent 50 of 6001 pixels is 3000.5, rounded half away from zero.
  EXPECT_EQ(imagesize::whole_pixels(imagesize::pixels_of(Unit::Percent, 50, 6001, 72)), 3001u);
  EXPECT_NEAR(imagesize::largest(Unit::Percent, 6000, 4000, 72), 500.0, 1e-9);
  EXPECT_NEAR(imagesize::largest(Unit::In, 6000, 4000, 300), 100.0, 1e-9);
}

TEST(SizeUnits, WholePixelsAreClamped) {
  const struct {
    double v;
    std::uint64_t want;
  } cases[] = {{0, 1}, {-5, 1}, {std::nan(""), 1}, {0.4, 1}, {2.5, 3}, {40'000, 30'000}};
  for (const auto& k : cases) EXPECT_EQ(imagesize::whole_pixels(k.v), k.want) << k.v;
}

TEST(SizeText, NumbersPrintSizeAndTyping) {
  EXPECT_EQ(imagesize::print_size(Lang::Es, 6000, 4000, 72),
            "Tamaño de impresión: 211,7 × 141,1 cm a 72 ppp");
  EXPECT_EQ(imagesize::print_size(Lang::En, 6000, 4000, 72),
            "Print size: 83.3 × 55.6 in at 72 ppi");
  EXPECT_EQ(imagesize::format_resolution(300, Lang::En), "300");
  EXPECT_EQ(imagesize::format_resolution(240.5, Lang::Es), "240,50");
  EXPECT_EQ(imagesize::format_size(12.346, Unit::Cm, Lang::Es), "12,35");
  EXPECT_EQ(imagesize::parse_number("12,5"), 12.5);
  EXPECT_EQ(imagesize::parse_number("12.5"), 12.5);
  EXPECT_FALSE(imagesize::parse_number("abc"));
}

// A field typed into and left without an edit keeps its value, not the rounded one it shows;
// an edited one takes the typed value.
TEST(ImageSizeFields, AnUneditedTypedFieldKeepsItsValue) {
  testenv::HeadlessUi headless(800, 600);
  ImGuiIO& io = ImGui::GetIO();
  constexpr int ENTER = 13;
  io.KeyMap[ImGuiKey_Enter] = ENTER;
  State s;
  double value = 50.0166;  // 3001 of 6000 pixels in percent, shown "50.0"
  bool changed = false;
  const ImVec2 field(20 + 60, 20 + 10);
  const auto frame = [&](bool down, int key = -1) {
    io.MousePos = field;
    io.MouseDown[0] = down;
    if (key >= 0) io.KeysDown[key] = true;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("size", nullptr, ImGuiWindowFlags_NoTitleBar);
    changed = imagesize::size_field(s, "##width", Lang::En, value, 1, 0.1f, 0.0, 500.0) || changed;
    ImGui::End();
    ImGui::Render();
    if (key >= 0) io.KeysDown[key] = false;
  };
  const auto type_into = [&](const char* text) {
    // Clicks closer together than the double-click time would count as a third and fourth.
    for (int i = 0; i < 30; ++i) frame(false);
    for (int i = 0; i < 2; ++i) {  // a double click opens the text entry
      frame(true);
      frame(false);
    }
    ASSERT_NE(s.typing, 0u);
    frame(false);  // the entry takes the keyboard
    for (const char* c = text; *c; ++c) io.AddInputCharacter(static_cast<unsigned>(*c));
    frame(false);
    frame(false, ENTER);
    frame(false);
    EXPECT_EQ(s.typing, 0u);
  };
  type_into("");
  EXPECT_FALSE(changed);
  EXPECT_EQ(value, 50.0166);
  type_into("25");
  EXPECT_TRUE(changed);
  EXPECT_EQ(value, 25.0);

  // Frames that do not draw the field (a prompt over the dialog) end its hold on the keyboard
  // unseen: back, it takes the keys again where the typing stopped, and Enter commits it.
  for (int i = 0; i < 30; ++i) frame(false);
  for (int i = 0; i < 2; ++i) {
    frame(true);
    frame(false);
  }
  frame(false);
  io.AddInputCharacter('7');
  frame(false);
  for (int i = 0; i < 3; ++i) {
    ImGui::NewFrame();
    ImGui::Render();
  }
  frame(false);
  frame(false);
  io.AddInputCharacter('5');  // goes on after the 7 typed before
  frame(false);
  frame(false, ENTER);
  frame(false);
  EXPECT_EQ(s.typing, 0u);
  EXPECT_EQ(value, 75.0);
}

TEST(ImageSizeFields, LockResolutionAndPrintSize) {
  State s;
  s.width = 6000;
  s.height = 4000;
  const double aspect = 1.5;
  imagesize::set_width(s, 3000, aspect);
  EXPECT_EQ(s.height, 2000u);
  imagesize::set_height(s, 1, aspect);
  EXPECT_EQ(s.width, 2u);
  s.lock = false;
  imagesize::set_width(s, 500, aspect);
  EXPECT_EQ(s.height, 1u);

  State cm;
  cm.width = 3001;
  cm.height = 2000;
  cm.resolution = 300;
  State px = cm;
  imagesize::set_resolution(cm, 150, Unit::Cm);
  EXPECT_EQ(cm.width, 1501u);
  EXPECT_EQ(cm.height, 1000u);
  imagesize::set_resolution(px, 150, Unit::Px);
  EXPECT_EQ(px.width, 3001u);
  EXPECT_EQ(px.resolution, 150.0);
}

TEST(CanvasFields, RelativeLowestIsACanvasOfOnePixel) {
  EXPECT_EQ(imagesize::relative_lowest(Unit::Px, 4000, 72), -3999.0);
  // -5000 typed on 4000 wide clamps to the lowest: 1 pixel.
  const double v = std::max(-5000.0, imagesize::relative_lowest(Unit::Px, 4000, 72));
  EXPECT_EQ(imagesize::whole_pixels(imagesize::pixels_of(Unit::Px, v, 4000, 72) + 4000), 1u);
  EXPECT_EQ(imagesize::whole_pixels(imagesize::pixels_of(Unit::Px, 200, 4000, 72) + 4000), 4200u);
}

}  // namespace size_dialog_test

namespace size_dialog_test {
namespace {

// An English App with one 64 x 48 photo.
app::App with_photo() {
  app::App a;
  a.settings.lang = settings::Lang::En;
  testenv::add_photo(a, 64, 48);
  return a;
}

// The size dialog drawn headless a frame at a time, with the pointer at a place and one key down.
struct DialogRig {
  static constexpr int ESCAPE = 300, ENTER = 301;
  testenv::HeadlessUi headless{1200, 800};
  app::App a = with_photo();
  app::Ui ui;
  explicit DialogRig(State::Kind kind) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = ESCAPE;
    io.KeyMap[ImGuiKey_Enter] = ENTER;
    imagesize::open(a, kind);
    frame({6, 6}, false);
    frame({6, 6}, false);
  }
  void frame(ImVec2 at, bool down, int key = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = down;
    if (key) io.KeysDown[key] = true;
    ImGui::NewFrame();
    imagesize::dialog(a, ui);
    ImGui::Render();
    if (key) io.KeysDown[key] = false;
  }
  static const ImGuiWindow* window() { return ImGui::FindWindowByName("##size-dialog"); }
};

// Escape or Enter with a list open over the dialog (the unit list, the new area's fill) closes
// the list and leaves the dialog open with what was typed: Escape cancelled it, and Enter applied
// it. The next Escape closes the dialog.
TEST(SizeDialog, KeysOverAnOpenListCloseTheListOnly) {
  for (const auto kind : {State::Kind::Image, State::Kind::Canvas}) {
    for (const bool enter : {false, true}) {
      DialogRig r(kind);
      const ImGuiWindow* w = DialogRig::window();
      ASSERT_NE(w, nullptr);
      // The first press on the dialog that opens something over it.
      bool opened = false;
      for (float y = w->Pos.y + 20; y < w->Pos.y + w->Size.y - 60 && !opened; y += 8)
        for (float x = w->Pos.x + w->Size.x - 30; x > w->Pos.x + 20 && !opened; x -= 12) {
          r.frame({x, y}, false);
          r.frame({x, y}, true);
          r.frame({x, y}, false);
          opened = GImGui->OpenPopupStack.Size > 1;
        }
      ASSERT_TRUE(opened);
      imagesize::state(r.a).width = 50;  // as typed before the list was opened
      r.frame({6, 6}, false, enter ? DialogRig::ENTER : DialogRig::ESCAPE);
      r.frame({6, 6}, false);
      EXPECT_TRUE(r.a.dialogs.size) << int(kind) << enter;
      EXPECT_EQ(r.a.active->doc.content.width, 64u) << int(kind) << enter;
      if (!enter) {
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << int(kind);
        EXPECT_EQ(imagesize::state(r.a).width, 50u) << int(kind);
        r.frame({6, 6}, false, DialogRig::ESCAPE);
        r.frame({6, 6}, false);
        EXPECT_FALSE(r.a.dialogs.size) << int(kind);
      }
    }
  }
}

// Escape while a value is being typed ends the typing, not the dialog; the next one cancels.
TEST(SizeDialog, EscapeWhileTypingEndsOnlyTheTyping) {
  DialogRig r(State::Kind::Image);
  const ImGuiWindow* w = DialogRig::window();
  ASSERT_NE(w, nullptr);
  // The first field a double click opens for typing.
  bool typing = false;
  for (float y = w->Pos.y + 20; y < w->Pos.y + w->Size.y - 60 && !typing; y += 8)
    for (float x = w->Pos.x + 30; x < w->Pos.x + w->Size.x - 20 && !typing; x += 20) {
      for (int i = 0; i < 30; ++i) r.frame({x, y}, false);
      for (int i = 0; i < 2; ++i) {
        r.frame({x, y}, true);
        r.frame({x, y}, false);
      }
      typing = imagesize::state(r.a).typing != 0;
      if (!typing && GImGui->OpenPopupStack.Size > 1) r.frame({x, y}, false, DialogRig::ESCAPE);
    }
  ASSERT_TRUE(typing);
  r.frame({6, 6}, false);
  for (const char c : std::string("123"))
    ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
  r.frame({6, 6}, false);
  r.frame({6, 6}, false, DialogRig::ESCAPE);
  r.frame({6, 6}, false);
  EXPECT_TRUE(r.a.dialogs.size);
  EXPECT_EQ(imagesize::state(r.a).typing, 0u);
  r.frame({6, 6}, false, DialogRig::ESCAPE);
  r.frame({6, 6}, false);
  EXPECT_FALSE(r.a.dialogs.size);
  EXPECT_EQ(r.a.active->doc.content.width, 64u);
}

// Enter applies the dialog, the keypad's as the main key's.
TEST(SizeDialog, EitherEnterKeyApplies) {
  for (const int key : {301, 302}) {
    testenv::HeadlessUi headless(1200, 800);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 301;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 302;
    app::App a = with_photo();
    app::Ui ui;
    imagesize::open(a, State::Kind::Image);
    const auto frame = [&](bool press) {
      io.MousePos = ImVec2(6, 6);
      io.KeysDown[key] = press;
      ImGui::NewFrame();
      imagesize::dialog(a, ui);
      ImGui::Render();
      io.KeysDown[key] = false;
    };
    frame(false);
    frame(false);
    ASSERT_TRUE(a.dialogs.size);
    frame(true);
    frame(false);
    EXPECT_FALSE(a.dialogs.size) << key;
  }
}

}  // namespace
}  // namespace size_dialog_test
