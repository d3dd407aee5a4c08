#include "ui/slider.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "headless_ui.hpp"
#include "ui/widgets.hpp"

namespace {

using ui::Typing;

TEST(TypedSliderParts, RoundsHalvesAwayFromZeroAndPrintsTheDecimals) {
  EXPECT_FLOAT_EQ(ui::round_to_decimals(2.5f, 0), 3.0f);
  EXPECT_FLOAT_EQ(ui::round_to_decimals(-2.5f, 0), -3.0f);
  EXPECT_FLOAT_EQ(ui::round_to_decimals(0.125f, 2), 0.13f);
  EXPECT_FLOAT_EQ(ui::round_to_decimals(33.349f, 1), 33.3f);
  EXPECT_EQ(ui::typing_text(0.5f, 2), "0.50");
  EXPECT_EQ(ui::typing_text(-3.0f, 0), "-3");
  EXPECT_EQ(ui::typing_text(1.23456f, 3), "1.235");
}

TEST(TypedSliderParts, TypingOutcomes) {
  struct Case {
    ui::TypingInput in;
    Typing out;
  };
  const auto in = [](bool lost, bool first, bool focused, bool enter, bool escape, bool elsewhere) {
    return ui::TypingInput{lost, first, focused, enter, escape, elsewhere};
  };
  const Case cases[] = {
      {in(true, false, false, false, false, false), Typing::Commit},  // focus lost: commit
      {in(true, false, false, true, true, false), Typing::Close},     // unless Escape
      {in(false, true, false, false, false, false), Typing::Keep},    // just started
      {in(false, true, false, true, false, false), Typing::Commit},
      {in(false, false, true, false, true, false), Typing::Close},
      {in(false, false, true, true, true, false), Typing::Commit},  // Enter comes first
      {in(false, false, true, false, false, true), Typing::Commit},
      {in(false, false, true, false, false, false), Typing::Keep},
      {in(false, false, false, false, false, true), Typing::Commit},  // unfocused window
      {in(false, false, false, false, true, true), Typing::Close},
      {in(false, false, false, true, false, false), Typing::Keep},
  };
  int i = 0;
  for (const Case& c : cases) EXPECT_EQ(ui::resolve_typing(c.in), c.out) << "case " << i++;
}

TEST(TypedSliderParts, TypedNumbersAreClampedNotRounded) {
  EXPECT_FLOAT_EQ(ui::commit_typed(10.0f, 33.3f, 0.0f, 100.0f), 33.3f);
  EXPECT_FLOAT_EQ(ui::commit_typed(10.0f, 250.0f, 0.0f, 100.0f), 100.0f);
  EXPECT_FLOAT_EQ(ui::commit_typed(10.0f, -5.0f, 0.0f, 100.0f), 0.0f);
  EXPECT_FLOAT_EQ(ui::commit_typed(10.0f, std::nullopt, 0.0f, 100.0f), 10.0f);
  EXPECT_FLOAT_EQ(ui::commit_typed(10.0f, ui::parse_typed_number("\u22123,5 px"), -10.0f, 10.0f),
                  -3.5f);
}

TEST(TypedSliderParts, HueBandWrapsAround360) {
  // Value 350, band 40: full colour from 330 through 360 and from 0 through 10.
  int full = 0;
  for (int i = 1; i <= ui::HUE_SEGMENTS; ++i) {
    const float h = ui::hue_segment(i, 0.0f, 360.0f);
    const bool in = ui::hue_in_band(h, 350.0f, 40.0f);
    EXPECT_EQ(in, h >= 330.0f || h <= 10.0f) << h;
    full += in;
  }
  EXPECT_EQ(full, 8);  // segments of 5 degrees centred at 332.5 … 357.5 and 2.5, 7.5
  EXPECT_FLOAT_EQ(ui::hue_segment(1, 0.0f, 360.0f), 2.5f);
}

// ---- the widget, headless ----

constexpr int ENTER_INDEX = 300, ESCAPE_INDEX = 301;
constexpr float WIDTH = 420.0f;  // the row spans the window: bar from x 6 to 414, centre y 28

struct Rig {
  testenv::HeadlessUi headless{800, 600};
  float min = 0.0f, max = 100.0f, reset = 50.0f;
  std::uint8_t decimals = 0;
  bool typed = true;
  bool auto_size = false;             // a window sized to its content, as the export dialog is
  bool disabled = false;              // drawn inside a disabled block
  bool prompt = false;                // a modal prompt drawn after the panel
  const ImDrawList* drawn = nullptr;  // the window's draw list of the last frame
  int drawn_from = 0;                 // where the slider's own vertices start in it

  Rig() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = ENTER_INDEX;
    io.KeyMap[ImGuiKey_Escape] = ESCAPE_INDEX;
    io.MousePos = ImVec2(700.0f, 500.0f);
  }

  static float x_of(float v) { return 6.0f + (WIDTH - 12.0f) * v / 100.0f; }
  float window_width = 0.0f;

  ui::SliderResponse frame(float& value) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    if (!auto_size) ImGui::SetNextWindowSize(ImVec2(WIDTH, 120.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     (auto_size ? ImGuiWindowFlags_AlwaysAutoResize : 0));
    ImGui::PopStyleVar();
    const ui::SliderParser parser = typed ? ui::SliderParser(ui::parse_typed_number) : nullptr;
    ImGui::BeginDisabled(disabled);
    drawn_from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    const auto r = ui::typed_slider(
        "Exposure", value, decimals, min, max, reset, 0.0f,
        [](float v) { return fmt::format("{:.1f}", v); }, "", parser, false, false);
    ImGui::EndDisabled();
    drawn = ImGui::GetWindowDrawList();
    if (auto_size) ImGui::Dummy(ImVec2(WIDTH, 1.0f));
    window_width = ImGui::GetWindowWidth();
    ImGui::End();
    if (prompt) {  // a modal prompt over the panel, as the quit prompt opens
      if (!ImGui::IsPopupOpen("##prompt")) ImGui::OpenPopup("##prompt");
      if (ImGui::BeginPopupModal("##prompt", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted("Save?");
        ImGui::EndPopup();
      }
    }
    ImGui::Render();
    return r;
  }
  void move(float& v, float x, float y) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    frame(v);
  }
  void press(float& v) {
    ImGui::GetIO().MouseDown[0] = true;
    frame(v);
  }
  void release(float& v) {
    ImGui::GetIO().MouseDown[0] = false;
    frame(v);
  }
  // A double click at (x, y): two presses and releases within the double-click time.
  void double_click(float& v, float x, float y) {
    move(v, x, y);
    for (int i = 0; i < 2; ++i) {
      press(v);
      release(v);
    }
    frame(v);
  }
  // Lets more than the double-click time pass, so that the next press is a click of its own.
  void pause(float& v) {
    ImGui::GetIO().DeltaTime = 0.5f;
    frame(v);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  }
  // A click on the value text at the right of the label line opens the field; one frame more
  // gives it the keyboard with its text selected.
  void open_field(float& v) {
    move(v, WIDTH - 10.0f, 8.0f);
    press(v);
    release(v);
    frame(v);
  }
  // A frame that does not draw the slider, as when a prompt hides its dialog.
  static void hidden() {
    ImGui::NewFrame();
    ImGui::Render();
  }
  // `typed` typed into the open field, then three frames without the panel, as under a prompt.
  void typed_then_hidden(float& v, const char* typed) {
    frame(v);
    open_field(v);
    ImGui::GetIO().AddInputCharactersUTF8(typed);
    frame(v);
    for (int f = 0; f < 3; ++f) hidden();
  }
  void key(float& v, int index) {
    ImGui::GetIO().KeysDown[index] = true;
    frame(v);
    ImGui::GetIO().KeysDown[index] = false;
    frame(v);
  }
};

// Inside a disabled block the slider is drawn faded, as the toolkit's own widgets are (it kept
// its full colours, and a slider that takes no input looked like one that does).
TEST(TypedSlider, ADisabledSliderIsDrawnFaded) {
  for (const bool disabled : {false, true}) {
    Rig r;
    r.disabled = disabled;
    float v = 70.0f;
    r.frame(v);
    ASSERT_NE(r.drawn, nullptr);
    unsigned most = 0;
    for (int i = r.drawn_from; i < r.drawn->VtxBuffer.Size; ++i)
      most = std::max(most, r.drawn->VtxBuffer[i].col >> 24);
    if (disabled)
      EXPECT_LE(most, static_cast<unsigned>(ImGui::GetStyle().DisabledAlpha * 255.0f + 1.0f));
    else
      EXPECT_EQ(most, 255u);
  }
}

TEST(TypedSlider, TypedValuesAreCommittedWithEnterAndDroppedWithEscape) {
  Rig rig;
  float v = 20.0f;
  rig.frame(v);
  // A click on the value text at the right of the label line opens the field.
  rig.move(v, WIDTH - 10.0f, 8.0f);
  rig.press(v);
  rig.release(v);
  EXPECT_FLOAT_EQ(v, 20.0f);  // the label line never moves the value
  rig.frame(v);               // the field takes the focus with its text selected
  ImGui::GetIO().AddInputCharactersUTF8("33,3");
  rig.frame(v);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 33.3f);  // typed, not rounded to the whole-number step

  // Again, with text the parser rejects: the value stays.
  rig.pause(v);
  rig.press(v);
  rig.release(v);
  rig.frame(v);
  ImGui::GetIO().AddInputCharactersUTF8("abc");
  rig.frame(v);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 33.3f);

  // Escape closes without a commit.
  rig.pause(v);
  rig.press(v);
  rig.release(v);
  rig.frame(v);
  ImGui::GetIO().AddInputCharactersUTF8("90");
  rig.frame(v);
  rig.key(v, ESCAPE_INDEX);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 33.3f);

  // Out of range numbers are clamped.
  rig.pause(v);
  rig.press(v);
  rig.release(v);
  rig.frame(v);
  ImGui::GetIO().AddInputCharactersUTF8("250 %");
  rig.frame(v);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 100.0f);
}

// A field being typed into whose dialog waited some frames under a prompt takes the keyboard
// again when it comes back, and the typing goes on where it stopped: it showed its text but
// took no keys and never let go, and then came back with its text selected for replacing.
TEST(TypedSlider, AFieldHiddenWhileTypedIntoTakesTheKeysAgain) {
  Rig rig;
  float v = 20.0f;
  rig.typed_then_hidden(v, "4");
  rig.frame(v);  // back: the field asks for the keyboard, the caret after what was typed
  rig.frame(v);
  ImGui::GetIO().AddInputCharactersUTF8("7");
  rig.frame(v);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 47.0f);
}

// Keys typed in the frames before the keyboard lands on the field again go into it, in order:
// a quick typist lost the first keys after the prompt's Cancel.
TEST(TypedSlider, KeysTypedBeforeTheFieldIsBackGoIntoIt) {
  Rig rig;
  rig.max = 10000.0f;
  float v = 20.0f;
  rig.typed_then_hidden(v, "4");
  ImGui::GetIO().AddInputCharactersUTF8("7");
  rig.frame(v);  // back, the keyboard not yet on the field
  ImGui::GetIO().AddInputCharactersUTF8("1");
  rig.frame(v);
  ImGui::GetIO().AddInputCharactersUTF8("2");
  rig.frame(v);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 4712.0f);
}

// A prompt opened over a panel whose field is being typed into keeps the keyboard: the field
// lets go as on a click elsewhere, with what was typed, rather than taking the keyboard back
// every frame (the prompt was then never drawn, and the next Enter answered it unseen).
TEST(TypedSlider, APromptOverTheFieldKeepsTheKeyboard) {
  Rig rig;
  float v = 20.0f;
  rig.frame(v);
  rig.open_field(v);
  ImGui::GetIO().AddInputCharactersUTF8("3");
  rig.frame(v);
  rig.prompt = true;
  for (int f = 0; f < 4; ++f) rig.frame(v);
  EXPECT_FLOAT_EQ(v, 3.0f);
  const ImGuiWindow* focused = ImGui::GetCurrentContext()->NavWindow;
  ASSERT_NE(focused, nullptr);
  EXPECT_STREQ(focused->Name, "##prompt");
  EXPECT_FALSE(ImGui::GetIO().WantTextInput);
}

// The typing field reaches past the row's right end; a window sized to its content keeps its
// width while the field is open rather than growing by it every frame.
TEST(TypedSlider, TheFieldDoesNotWidenAWindowSizedToItsContent) {
  Rig rig;
  rig.auto_size = true;
  float v = 20.0f;
  for (int i = 0; i < 3; ++i) rig.frame(v);
  const float before = rig.window_width;
  EXPECT_NEAR(before, WIDTH, 1.0f);
  rig.move(v, before - 10.0f, 8.0f);
  rig.press(v);
  rig.release(v);
  for (int i = 0; i < 20; ++i) rig.frame(v);
  EXPECT_FLOAT_EQ(rig.window_width, before);
  rig.key(v, ESCAPE_INDEX);
}

TEST(TypedSlider, WithoutAParserTheValueCannotBeTyped) {
  Rig rig;
  rig.typed = false;
  float v = 20.0f;
  rig.frame(v);
  rig.move(v, WIDTH - 10.0f, 8.0f);
  rig.press(v);
  rig.release(v);
  rig.frame(v);
  ImGui::GetIO().AddInputCharactersUTF8("70");
  rig.frame(v);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 20.0f);
}

TEST(TypedSlider, PressNearTheKnobKeepsItsGripFarAwayJumps) {
  Rig rig;
  float v = 40.0f;
  rig.frame(v);
  // 5 points right of the knob, then 40.8 points (10 units) further.
  rig.move(v, Rig::x_of(40.0f) + 5.0f, 28.0f);
  rig.press(v);
  EXPECT_FLOAT_EQ(v, 40.0f);
  rig.move(v, Rig::x_of(50.0f) + 5.0f, 28.0f);
  EXPECT_FLOAT_EQ(v, 50.0f);
  rig.release(v);

  // 20 points away the knob jumps to the pointer, on whole numbers.
  rig.move(v, Rig::x_of(80.0f) + 1.0f, 28.0f);
  rig.press(v);
  EXPECT_FLOAT_EQ(v, 80.0f);
  rig.release(v);
  EXPECT_FLOAT_EQ(v, 80.0f);
}

TEST(TypedSlider, APressOnTheLabelLineDraggedOntoTheBarChangesNothing) {
  Rig rig;
  float v = 40.0f;
  rig.frame(v);
  rig.move(v, 100.0f, 6.0f);
  rig.press(v);
  rig.move(v, 300.0f, 28.0f);
  rig.move(v, 350.0f, 30.0f);
  rig.release(v);
  EXPECT_FLOAT_EQ(v, 40.0f);
}

TEST(TypedSlider, ShiftDragMovesATenth) {
  Rig rig;
  float v = 50.0f;
  rig.frame(v);
  rig.move(v, Rig::x_of(50.0f), 28.0f);
  ImGui::GetIO().KeyShift = true;
  rig.press(v);
  // 40.8 points of pointer movement are 4.08 points of knob movement: 1 unit.
  rig.move(v, Rig::x_of(50.0f) + 40.8f, 28.0f);
  EXPECT_FLOAT_EQ(v, 51.0f);
  // Released Shift: the drag continues at full speed from where the knob is.
  ImGui::GetIO().KeyShift = false;
  rig.move(v, Rig::x_of(50.0f) + 40.8f + 20.4f, 28.0f);
  EXPECT_FLOAT_EQ(v, 56.0f);
  // The release keeps the value the drag left.
  rig.release(v);
  rig.frame(v);
  EXPECT_FLOAT_EQ(v, 56.0f);
  // So does the release of a drag with Shift held throughout.
  v = 50.0f;
  rig.pause(v);
  rig.move(v, Rig::x_of(50.0f), 28.0f);
  ImGui::GetIO().KeyShift = true;
  rig.press(v);
  rig.move(v, Rig::x_of(50.0f) + 40.8f, 28.0f);
  rig.release(v);
  rig.frame(v);
  ImGui::GetIO().KeyShift = false;
  EXPECT_FLOAT_EQ(v, 51.0f);
}

TEST(TypedSlider, DoubleClickOnTheLabelRestoresTheResetExactly) {
  Rig rig;
  rig.reset = 12.34f;
  float v = 70.0f;
  rig.frame(v);
  rig.double_click(v, 30.0f, 6.0f);
  EXPECT_FLOAT_EQ(v, 12.34f);
  // No typing field opened by the second click either.
  ImGui::GetIO().AddInputCharactersUTF8("9");
  rig.frame(v);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 12.34f);
}

// A double click on the value text resets too, and closes the field its first click opened:
// left open, the field put the old value back when Enter or a click elsewhere ended it.
TEST(TypedSlider, DoubleClickOnTheValueResetsAndClosesTheField) {
  Rig rig;
  rig.reset = 12.34f;
  float v = 70.0f;
  rig.frame(v);
  rig.double_click(v, WIDTH - 10.0f, 8.0f);
  EXPECT_FLOAT_EQ(v, 12.34f);
  rig.key(v, ENTER_INDEX);
  EXPECT_FLOAT_EQ(v, 12.34f);
  rig.pause(v);
  rig.move(v, 30.0f, 6.0f);  // a click elsewhere on the row
  rig.press(v);
  rig.release(v);
  rig.frame(v);
  EXPECT_FLOAT_EQ(v, 12.34f);
}

TEST(TypedSlider, ReportsAChangeOnlyWhenTheValueMoved) {
  Rig rig;
  float v = 40.0f;
  EXPECT_FALSE(rig.frame(v).changed);
  rig.move(v, Rig::x_of(60.0f), 28.0f);
  ImGui::GetIO().MouseDown[0] = true;
  EXPECT_TRUE(rig.frame(v).changed);
  EXPECT_FALSE(rig.frame(v).changed);
  rig.release(v);
  // A value that is not a number never equals its entry.
  float nan = std::nanf("");
  EXPECT_TRUE(rig.frame(nan).changed);
}

}  // namespace
