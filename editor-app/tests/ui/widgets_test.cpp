#include "ui/widgets.hpp"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "headless_ui.hpp"
#include "shell/theme.hpp"

using Headless = testenv::HeadlessUi;

TEST(Glyph, Utf8OfIconCodePoints) {
  EXPECT_EQ(ui::utf8(0xE182), "\xEE\x86\x82");
  EXPECT_EQ(ui::utf8(U'A'), "A");
  EXPECT_EQ(ui::utf8(0xB7), "\xC2\xB7");
}

TEST(WordSearch, WordsSplitAtEveryUnicodeSpace) {
  using W = std::vector<std::string>;
  EXPECT_EQ(ui::split_words("  "), W{});
  EXPECT_EQ(ui::split_words(""), W{});
  EXPECT_EQ(ui::split_words(" layer  mask\t"), (W{"layer", "mask"}));
  // No-break, ideographic, ogham, en quad, narrow no-break and line-separator spaces, next line,
  // vertical tab and form feed.
  EXPECT_EQ(ui::split_words("a\u00A0b\u3000c\u1680d\u2028e\u0085f\vg\u2000h\u202Fi\fj"),
            (W{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
  // A zero-width space has no White_Space property: it stays inside the word.
  EXPECT_EQ(ui::split_words("a\u200Bb"), W{"a\u200Bb"});
}

// Every match of a query over one list, by stepping the search to its end.
static std::vector<std::size_t> all_matches(std::string_view query,
                                            std::span<const std::string> names) {
  ui::Search s(query);
  std::vector<std::size_t> out;
  while (const auto i =
             ui::search_next(s, names, [](const std::string& n) -> std::string_view { return n; }))
    out.push_back(*i);
  return out;
}

TEST(WordSearch, EveryFoldedWordInAnyOrder) {
  const std::vector<std::string> names = {"Canon EF 50mm f/1.8 STM",
                                          "Add layer mask",
                                          "Sigma 50mm F1.4 DG",
                                          "Nueva acción",
                                          "Façade",
                                          "Étendue 12mm",
                                          "canon ef 100mm"};
  using V = std::vector<std::size_t>;
  const struct {
    const char* query;
    V expected;
  } cases[] = {
      {"ef 50", {0}},
      {"50 EF", {0}},                 // order and case do not matter
      {"  CANON\u00A0 ef ", {0, 6}},  // any Unicode space separates, leading and trailing ignored
      {"50mm", {0, 2}},
      {"MASK layer", {1}},
      {"layer group", {}},  // every word must occur
      {"ACCIÓN", {3}},      // accents folded on both sides
      {"accion", {3}},
      {"etendu", {5}},
      {"\u00c9TENDU", {5}},
      {"facade", {}},  // ç is no plain c
      {"çade", {4}},
      {"", {0, 1, 2, 3, 4, 5, 6}},  // no words: everything, in list order
      {" \t", {0, 1, 2, 3, 4, 5, 6}},
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(all_matches(c.query, names), c.expected) << c.query;
}

TEST(WordSearch, StepsFromItsPositionAndEndsWithTheList) {
  const std::vector<std::string> names = {"ef 35", "rf 35", "ef 85"};
  const auto name = [](const std::string& n) -> std::string_view { return n; };
  ui::Search s("EF");
  EXPECT_EQ(ui::search_next(s, std::span<const std::string>(names), name), 0u);
  EXPECT_EQ(s.position(), 1u);  // just after the match
  EXPECT_EQ(ui::search_next(s, std::span<const std::string>(names), name), 2u);
  EXPECT_EQ(s.position(), 3u);
  EXPECT_EQ(ui::search_next(s, std::span<const std::string>(names), name), std::nullopt);
  EXPECT_EQ(ui::search_next(s, std::span<const std::string>(names), name), std::nullopt);
  ui::Search none("x");
  EXPECT_EQ(ui::search_next(none, std::span<const std::string>(), name), std::nullopt);
}

// The vertex colours of what the window drew, each once.
static std::vector<ImU32> drawn_colours(const ImDrawList* dl, int from) {
  std::vector<ImU32> out;
  for (int i = from; i < dl->VtxBuffer.Size; ++i)
    if (std::find(out.begin(), out.end(), dl->VtxBuffer[i].col) == out.end())
      out.push_back(dl->VtxBuffer[i].col);
  return out;
}

TEST(ChoiceButton, SelectedIsFilledWithTheAccentAndDarkText) {
  Headless h;
  struct Drawn {
    std::vector<ImU32> colours;
    float width = 0;
  };
  const auto draw = [](bool selected, float min_width) {
    Drawn d;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 100));
    ImGui::Begin("w");
    const ImDrawList* dl = ImGui::GetWindowDrawList();
    const int from = dl->VtxBuffer.Size;
    EXPECT_FALSE(ui::choice_button("Linear", selected, min_width));
    d.colours = drawn_colours(dl, from);
    d.width = ImGui::GetItemRectSize().x;
    ImGui::End();
    ImGui::Render();
    return d;
  };
  const auto has = [](const Drawn& d, ui::Color c) {
    return std::find(d.colours.begin(), d.colours.end(), ui::packed(c)) != d.colours.end();
  };
  const Drawn on = draw(true, 90.0f);
  EXPECT_TRUE(has(on, ui::ACCENT));
  EXPECT_TRUE(has(on, ui::Color{28, 28, 28, 255}));
  EXPECT_FALSE(has(on, ui::Color{230, 230, 230, 255}));
  EXPECT_GE(on.width, 90.0f);
  const Drawn off = draw(false, 0.0f);
  EXPECT_FALSE(has(off, ui::ACCENT));
  EXPECT_TRUE(has(off, ui::Color{230, 230, 230, 255}));
  EXPECT_LT(off.width, 90.0f);  // as wide as its text needs
}

TEST(Formatters, PercentsAndStops) {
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

TEST(InputQueue, TakesKeysPreciseWheelAndExtraButtonsFromTheWindow) {
  Headless h;
  ui::InputQueue q;
  SDL_Event down{}, up{}, wheel{}, left{}, x1{};
  down.type = SDL_KEYDOWN;
  down.key.keysym.scancode = SDL_SCANCODE_SPACE;
  up = down;
  up.type = SDL_KEYUP;
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.preciseY = 0.25f;
  wheel.wheel.preciseX = 0.5f;  // flipped: a scroll to the left
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  left.type = SDL_MOUSEBUTTONDOWN;
  left.button.button = SDL_BUTTON_LEFT;
  x1 = left;
  x1.button.button = SDL_BUTTON_X1;
  for (const SDL_Event* e : {&down, &up, &wheel, &x1}) EXPECT_TRUE(q.take(*e));
  ImGuiIO& io = ImGui::GetIO();
  EXPECT_TRUE(q.feed(io));  // the release waits for the next frame
  EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_SPACE]);
  EXPECT_FALSE(q.feed(io));
  EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_SPACE]);
  EXPECT_FLOAT_EQ(io.MouseWheel, -0.25f);
  EXPECT_FLOAT_EQ(io.MouseWheelH, 0.5f);  // the toolkit's left is positive
  EXPECT_TRUE(io.MouseDown[3]);
  // The first three buttons too, with where they were pressed; a later frame keeps them down
  // whatever the backend read from the system meanwhile.
  left.button.x = 30;
  left.button.y = 40;
  EXPECT_TRUE(q.take(left));
  EXPECT_FALSE(q.feed(io));
  EXPECT_TRUE(io.MouseDown[0]);
  EXPECT_FLOAT_EQ(io.MousePos.x, 30);
  io.MouseDown[0] = false;
  io.MousePos = ImVec2(500, 500);
  EXPECT_FALSE(q.feed(io));
  EXPECT_TRUE(io.MouseDown[0]);
  EXPECT_FLOAT_EQ(io.MousePos.y, 40);
}

// A text field in a window of its own, its input fed through the queue as the shell feeds it.
struct QueuedField {
  ui::InputQueue q;
  std::array<char, 32> buf{};
  ImVec2 at;
  void frame() {
    // As the shell does: once the queue has caught up, the keyboard's present state (no key
    // held by now) takes over.
    ImGuiIO& io = ImGui::GetIO();
    if (!q.feed(io)) io.KeyCtrl = false;
    ImGui::NewFrame();
    ImGui::Begin("search");
    ImGui::InputText("##s", buf.data(), buf.size());
    at = ImGui::GetItemRectMin();
    ImGui::End();
    ImGui::Render();
  }
  // A click puts the caret in the field, nothing selected.
  void focus() {
    frame();
    frame();  // a new window is laid out in its first frame and takes clicks from the next
    q.push(ui::InputEvent::button_at(0, true, at.x + 4, at.y + 4));
    q.push(ui::InputEvent::button_at(0, false, at.x + 4, at.y + 4));
    for (int i = 0; i < 3; ++i) frame();
  }
};

// A chord whose four key events arrive between two frames (as a quick press, or a tool that types
// for the user, delivers them): the text field sees Ctrl+A, selects its whole text, and the next
// character replaces it. Read with the keyboard's present state, A came without Ctrl.
TEST(InputQueue, ChordWithinOneBatchKeepsItsModifiers) {
  Headless h;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
  QueuedField f;
  std::snprintf(f.buf.data(), f.buf.size(), "%s", "holiday");
  f.focus();
  const ui::KeyMods ctrl{false, true, false, false};
  f.q.push(ui::InputEvent::key(SDL_SCANCODE_LCTRL, true, ctrl));
  f.q.push(ui::InputEvent::key(SDL_SCANCODE_A, true, ctrl));
  f.q.push(ui::InputEvent::key(SDL_SCANCODE_A, false, ctrl));
  f.q.push(ui::InputEvent::key(SDL_SCANCODE_LCTRL, false, {}));
  for (int i = 0; i < 3; ++i) f.frame();
  io.AddInputCharacter('x');  // typed text goes to the toolkit directly
  f.frame();
  EXPECT_STREQ(f.buf.data(), "x");
}

// With Num Lock off the keypad's keys are the moves printed on them in a text field too: keypad 4
// moves the caret left (the toolkit knows keys by scancode, and saw an unknown key). A release
// lets go of what its press was, whatever Num Lock became in between.
TEST(InputQueue, KeypadMovesTheCaretWithNumLockOff) {
  Headless h;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
  QueuedField f;
  f.focus();
  io.AddInputCharactersUTF8("31");
  f.frame();
  SDL_Event kp{};
  kp.type = SDL_KEYDOWN;
  kp.key.keysym.scancode = SDL_SCANCODE_KP_4;
  kp.key.keysym.mod = KMOD_NONE;
  ASSERT_TRUE(f.q.take(kp));
  kp.type = SDL_KEYUP;
  kp.key.keysym.mod = KMOD_NUM;  // Num Lock turned on while the key was held
  ASSERT_TRUE(f.q.take(kp));
  for (int i = 0; i < 3; ++i) f.frame();
  EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_LEFT]);
  io.AddInputCharacter('x');
  f.frame();
  EXPECT_STREQ(f.buf.data(), "3x1");
  // With Num Lock on it stays the keypad's own key, whose digit comes as text.
  EXPECT_EQ(shell::keypad_move(SDL_SCANCODE_KP_4, true), SDL_SCANCODE_KP_4);
  EXPECT_EQ(shell::keypad_move(SDL_SCANCODE_KP_PERIOD, false), SDL_SCANCODE_DELETE);
  EXPECT_EQ(shell::keypad_move(SDL_SCANCODE_KP_5, false), SDL_SCANCODE_KP_5);
}

// A fast drag whose press, motions and release arrive between two frames: the press frame sees
// the press where it happened, all motion lands between the press and the release frames.
TEST(InputQueue, FastDragKeepsItsOrder) {
  Headless h;
  ui::InputQueue q;
  q.push(ui::InputEvent::motion(10, 10));
  q.push(ui::InputEvent::button_at(0, true, 100, 100));
  q.push(ui::InputEvent::motion(150, 100));
  q.push(ui::InputEvent::motion(300, 100));
  q.push(ui::InputEvent::button_at(0, false, 300, 100));
  struct Seen {
    float x;
    bool down;
  };
  std::vector<Seen> frames;
  for (int frame = 0; frame < 5; ++frame) {
    q.feed(ImGui::GetIO());
    ImGui::NewFrame();
    frames.push_back({ImGui::GetIO().MousePos.x, ImGui::GetIO().MouseDown[0]});
    ImGui::Render();
  }
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_FLOAT_EQ(frames[0].x, 10);  // the motion alone
  EXPECT_FALSE(frames[0].down);
  EXPECT_FLOAT_EQ(frames[1].x, 100);  // the press where it happened
  EXPECT_TRUE(frames[1].down);
  EXPECT_FLOAT_EQ(frames[2].x, 300);  // both motions, still held
  EXPECT_TRUE(frames[2].down);
  EXPECT_FLOAT_EQ(frames[3].x, 300);  // the release
  EXPECT_FALSE(frames[3].down);
  EXPECT_TRUE(q.empty());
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

// A rename opened a second time, after the field was open once and closed, kept the old name
// unselected and took the first key where the last rename's caret had been: "LSayer 2".
TEST(NameField, EveryOpeningSelectsTheOldNameSoTheFirstKeyReplacesIt) {
  Headless h;
  auto frame = [](std::string* text, bool focus) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("layers", nullptr, ImGuiWindowFlags_NoDecoration);
    if (text) ui::name_field("##rename", *text, focus);
    ImGui::End();
    ImGui::Render();
  };
  for (const char* old_name : {"Layer 1", "Layer 2", "Background"}) {
    std::string text = old_name;
    frame(&text, true);
    frame(&text, false);
    ImGui::GetIO().AddInputCharactersUTF8("S");
    frame(&text, false);
    EXPECT_EQ(text, "S") << old_name;
    for (int f = 0; f < 3; ++f) frame(nullptr, false);  // the rename ended
  }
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

TEST(Cursors, DrawnShapesHaveTheirHotSpotInsideAndAnOutline) {
  for (const auto c : {ui::Cursor::Grab, ui::Cursor::Grabbing, ui::Cursor::ZoomIn,
                       ui::Cursor::ZoomOut, ui::Cursor::Cell, ui::Cursor::Alias}) {
    const ui::CursorImage img = ui::cursor_image(c);
    ASSERT_EQ(img.rgba.size(), static_cast<std::size_t>(img.width * img.height * 4));
    EXPECT_TRUE(img.hot_x >= 0 && img.hot_x < img.width && img.hot_y >= 0 &&
                img.hot_y < img.height);
    int white = 0, dark = 0, clear = 0;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      if (img.rgba[i + 3] == 0)
        ++clear;
      else if (img.rgba[i] == 255)
        ++white;
      else
        ++dark;
    }
    EXPECT_GT(white, 10);
    EXPECT_GT(dark, 10);  // readable on light and dark photos
    EXPECT_GT(clear, img.width * img.height / 2);
  }
  EXPECT_NE(ui::cursor_image(ui::Cursor::ZoomIn).rgba, ui::cursor_image(ui::Cursor::ZoomOut).rgba);
  EXPECT_NE(ui::cursor_image(ui::Cursor::Grab).rgba, ui::cursor_image(ui::Cursor::Grabbing).rgba);
  EXPECT_TRUE(ui::cursor_image(ui::Cursor::Text).rgba.empty());
}

TEST(Premultiplied, ImageIsDrawnBetweenTheBlendSwitches) {
  Headless h;
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const int before = dl->CmdBuffer.Size;
  ui::image_premultiplied(dl, reinterpret_cast<ImTextureID>(std::intptr_t{5}), ImVec2(0, 0),
                          ImVec2(10, 10), ImVec2(0, 0), ImVec2(1, 1), 0xffffffff);
  int callbacks = 0;
  for (int i = std::max(before - 1, 0); i < dl->CmdBuffer.Size;
       ++i)  // the first may fill the open command
    if (dl->CmdBuffer[i].UserCallback) ++callbacks;
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(dl->CmdBuffer.back().UserCallback, nullptr);  // straight blending again afterwards
  ImGui::Render();
}

TEST(TypedNumbers, Table) {
  const std::pair<const char*, std::optional<float>> cases[] = {
      {"+5", 5.0f},
      {"-.5", -0.5f},
      {"5.", 5.0f},
      {"50 %", 50.0f},
      {"1,5 px", 1.5f},
      {"\xe2\x88\x92"
       "3",
       -3.0f},
      {" 1\xc2\xa0"
       "000 ",
       1000.0f},
      {"1.2.3", std::nullopt},
      {"1-2", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"px", std::nullopt},
      {"", std::nullopt},
      {"12a3", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ui::parse_typed_number(text), want) << text;
}

// Whole numbers take thousands separators of either convention, yet a decimal part stays one.
TEST(TypedNumbers, WholeNumbersWithSeparators) {
  const std::vector<std::pair<std::string, std::optional<float>>> cases = {
      {"5.500", 5500.0f},        {"5,500", 5500.0f},    {"5 500", 5500.0f},    {"5500K", 5500.0f},
      {"1.234.567", 1234567.0f}, {"12,5", 13.0f},       {"12.5", 13.0f},       {"-12.5", -13.0f},
      {"\u221212.5", -13.0f},    {"1,5", 2.0f},         {"-5.500", -5500.0f},  {"+5.500", 5500.0f},
      {"-.500", -1.0f},          {"12.50", 13.0f},      {"", std::nullopt},    {"K", std::nullopt},
      {"1..5", std::nullopt},    {"--5", std::nullopt}, {"5-5", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ui::parse_typed_whole(text), want) << text;
}

TEST(OpenPath, FolderOfAPath) {
  EXPECT_EQ(ui::folder_of("/photos/a.jpg"), std::filesystem::path("/photos"));
  EXPECT_FALSE(ui::folder_of("/"));
  EXPECT_FALSE(ui::folder_of(""));
  EXPECT_FALSE(ui::folder_of("a.jpg"));  // no folder to show
  ui::open_path("/");                    // does nothing
}

TEST(ElideText, FitsOrEndsWithAnEllipsis) {
  Headless h;
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  const float size = 13.0f;
  auto width = [&](const std::string& t) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.c_str()).x;
  };
  const std::string text = "Holiday \xc3\xa9t\xc3\xa9 2024.psd";
  EXPECT_EQ(ui::elide_text(text, font, size, width(text)), text);  // fits exactly
  const std::string shorter = ui::elide_text(text, font, size, width(text) - 1.0f);
  EXPECT_LE(width(shorter), width(text) - 1.0f);
  EXPECT_EQ(shorter.substr(shorter.size() - 3), "\xe2\x80\xa6");
  EXPECT_EQ(ui::elide_text(text, font, size, 1.0f), "\xe2\x80\xa6");
  // A name with a line break or a tab keeps to one line.
  EXPECT_EQ(ui::elide_text("new\nline\t.jpg", font, size, 1000.0f), "new line .jpg");
  // Never cuts inside a character: "Holiday \xc3\xa9" minus its last character. The cut is the
  // longest start that fits with the ellipsis.
  for (float w = 0; w < width(text); w += 1.0f) {
    const std::string e = ui::elide_text(text, font, size, w);
    if (e.size() > 3) {
      EXPECT_FALSE((static_cast<unsigned char>(e[e.size() - 4]) & 0xe0) == 0xc0) << w;
    }
    const std::string kept = e.substr(0, e.size() - 3);
    std::size_t next = kept.size() + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xc0) == 0x80) ++next;
    if (next <= text.size()) {
      EXPECT_GT(width(text.substr(0, next) + "\xe2\x80\xa6"), w) << w;
    }
  }
  // A name of a million characters is cut to the width shown.
  const std::string huge(1'000'000, 'q');
  const std::string cut = ui::elide_text(huge, font, size, 200.0f);
  EXPECT_LE(width(cut), 200.0f);
  EXPECT_GT(width(cut.substr(0, cut.size() - 3) + "q\xe2\x80\xa6"), 200.0f);
}

TEST(BarField, MappingAndTypedEntries) {
  EXPECT_FLOAT_EQ(ui::bar_position(10.0f, 1, 1.0f, 100.0f), 0.5f);
  EXPECT_FLOAT_EQ(ui::bar_value(0.5f, 1, 1.0f, 100.0f), 10.0f);
  EXPECT_FLOAT_EQ(ui::bar_position(25.0f, 0, 0.0f, 100.0f), 0.25f);
  EXPECT_FLOAT_EQ(ui::bar_position(NAN, 0, 0.0f, 100.0f), 0.0f);
  EXPECT_FLOAT_EQ(ui::bar_position(500.0f, 0, 0.0f, 100.0f), 1.0f);

  Headless h;
  ImGuiIO& io = ImGui::GetIO();
  float value = 50.0f;
  ImVec2 origin;
  bool changed = false;
  auto frame = [&](float min, float max, bool percent) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 100));
    ImGui::Begin("w");
    origin = ImGui::GetCursorScreenPos();
    changed = ui::bar_field(
        "size", value, 0, min, max, 112.0f, percent,
        [](float v) { return std::to_string(static_cast<int>(v)); }, "");
    ImGui::End();
    ImGui::Render();
  };
  frame(0, 100, false);
  // Track from origin + 6 to origin + 106: 50 sits at origin + 56. A click at 80 % sets 80.
  io.MousePos = ImVec2(origin.x + 86.0f, origin.y + 11.0f);
  frame(0, 100, false);
  io.MouseDown[0] = true;
  frame(0, 100, false);
  EXPECT_TRUE(changed);
  EXPECT_NEAR(value, 80.0f, 0.01f);
  io.MouseDown[0] = false;
  frame(0, 100, false);
  // Pressing 5 points right of the knob and dragging keeps that distance.
  io.MousePos = ImVec2(origin.x + 91.0f, origin.y + 11.0f);
  frame(0, 100, false);
  io.MouseDown[0] = true;
  frame(0, 100, false);
  EXPECT_NEAR(value, 80.0f, 0.01f);
  io.MousePos.x -= 30.0f;
  frame(0, 100, false);
  EXPECT_NEAR(value, 50.0f, 0.01f);
  io.MouseDown[0] = false;
  frame(0, 100, false);

  // Typing into a percent field: a click on the number, then "50 %" and Enter stores 0.5.
  value = 0.2f;
  frame(0, 1, true);
  io.MousePos = ImVec2(origin.x + 112.0f + 4.0f + 20.0f, origin.y + 10.0f);
  frame(0, 1, true);
  io.MouseDown[0] = true;
  frame(0, 1, true);
  io.MouseDown[0] = false;
  for (int i = 0; i < 3; ++i) frame(0, 1, true);  // focus and select the text
  io.AddInputCharactersUTF8("50 %");
  frame(0, 1, true);
  const int enter = io.KeyMap[ImGuiKey_Enter] = 300;
  io.KeysDown[enter] = true;
  frame(0, 1, true);
  io.KeysDown[enter] = false;
  EXPECT_TRUE(changed);
  EXPECT_FLOAT_EQ(value, 0.5f);

  // A prompt opened over the bar while a number is typed keeps the keyboard: the entry ends with
  // what was typed, as on a click elsewhere (it stayed open without keys, and a later Enter
  // took it).
  value = 0.2f;
  io.MousePos = ImVec2(origin.x + 112.0f + 4.0f + 20.0f, origin.y + 10.0f);
  frame(0, 1, true);
  io.MouseDown[0] = true;
  frame(0, 1, true);
  io.MouseDown[0] = false;
  for (int i = 0; i < 3; ++i) frame(0, 1, true);
  io.AddInputCharactersUTF8("7");
  frame(0, 1, true);
  float committed = value;
  for (int i = 0; i < 3; ++i) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 100));
    ImGui::Begin("w");
    ui::bar_field(
        "size", value, 0, 0, 1, 112.0f, true,
        [](float v) { return std::to_string(static_cast<int>(v)); }, "");
    ImGui::End();
    if (!ImGui::IsPopupOpen("##prompt")) ImGui::OpenPopup("##prompt");
    if (ImGui::BeginPopupModal("##prompt", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
      ImGui::TextUnformatted("Save?");
      ImGui::EndPopup();
    }
    ImGui::Render();
    committed = value;
  }
  EXPECT_FLOAT_EQ(committed, 0.07f);
  EXPECT_FALSE(io.WantTextInput);
}

TEST(IconButton, DisabledNeverClicks) {
  Headless h;
  ImGuiIO& io = ImGui::GetIO();
  int clicks[2] = {0, 0};  // disabled and selected; enabled
  for (int frame = 0; frame < 8; ++frame) {
    io.MousePos = ImVec2(20, frame < 4 ? 20 : 70);
    io.MouseDown[0] = frame == 1 || frame == 5;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("w");
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    if (ui::icon_button("B", "Brush", 28.0f, true, false)) ++clicks[0];
    ImGui::SetCursorScreenPos(ImVec2(10, 60));
    if (ui::icon_button("E", "", 28.0f, false, true)) ++clicks[1];
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_EQ(clicks[0], 0);
  EXPECT_EQ(clicks[1], 1);
}

// A text fits a choice button when it does in both looks, up to the button's own padding.
TEST(FitsChoice, UpToTheButtonsPadding) {
  Headless h;
  ImGui::NewFrame();
  const std::string text = "Intersect";
  const float width = ImGui::GetFont()->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, text.c_str()).x +
                      2.0f * ImGui::GetStyle().FramePadding.x;
  EXPECT_TRUE(ui::fits_choice(text, 400.0f));
  EXPECT_TRUE(ui::fits_choice(text, width));
  EXPECT_FALSE(ui::fits_choice(text, width - 1.0f));
  EXPECT_TRUE(ui::fits_choice("", 2.0f * ImGui::GetStyle().FramePadding.x));
  ImGui::EndFrame();
}

// A tooltip over a panel at the display's right edge moves beside it, its pixels with it; over a
// panel in the lower half it goes above; over a window that holds the display's centre it stays
// by the pointer.
TEST(Tooltips, OffThePanelUnderThePointer) {
  Headless h(1280, 800);
  ImGuiIO& io = ImGui::GetIO();
  struct Case {
    const char* name;
    ImVec2 panel_pos, panel_size, pointer;
    bool moved;
  };
  const Case cases[] = {
      {"side panel", {1000, 0}, {280, 800}, {1100, 300}, true},
      {"bottom panel", {100, 560}, {800, 240}, {500, 700}, true},
      {"dialog over the centre", {300, 200}, {680, 400}, {640, 400}, false},
  };
  for (const Case& c : cases) {
    ImRect tip,
        panel(c.panel_pos, ImVec2(c.panel_pos.x + c.panel_size.x, c.panel_pos.y + c.panel_size.y));
    ImVec2 first_vertex;
    for (int frame = 0; frame < 4; ++frame) {
      io.MousePos = c.pointer;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(c.panel_pos);
      ImGui::SetNextWindowSize(c.panel_size);
      ImGui::Begin(c.name, nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::SetTooltip("A tip long enough to cover a label or two");
      ImGui::End();
      ui::keep_tooltips_off_panels();
      const ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
      tip = w ? w->Rect() : ImRect();
      first_vertex =
          w && !w->DrawList->VtxBuffer.empty() ? w->DrawList->VtxBuffer[0].pos : ImVec2();
      ImGui::Render();
    }
    SCOPED_TRACE(c.name);
    ASSERT_GT(tip.GetWidth(), 0.0f);
    EXPECT_EQ(tip.Overlaps(panel), !c.moved);
    EXPECT_TRUE(tip.Contains(first_vertex));
    if (c.moved) {
      EXPECT_GE(tip.Min.x, 0.0f);
      EXPECT_LE(tip.Max.x, 1280.0f);
    }
  }
}

TEST(BrandMark, DecodedOnceAndKeptAsALinearTexture) {
  Headless h;
  ui::MemoryTextures store;
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::Begin("w");
    ui::brand_mark(store, 20.0f);
    ImGui::End();
    ImGui::Render();
  }
  const auto* tex = store.find("verdalux-mark");
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 256u);
  EXPECT_EQ(tex->uploads, 1u);
  EXPECT_EQ(tex->opts.filter, ui::Filter::Linear);
  ui::set_language(1);
  EXPECT_EQ(ui::language(), 1);
}

// A block goes into an existing image only where it fits: every store checks with part_fits,
// and the memory store writes the block's texels and nothing else.
TEST(MemoryTextures, ABlockIsWrittenOnlyInsideTheImage) {
  struct Case {
    const char* what;
    std::uint64_t x, y, width, height, stride;
    bool fits;
  } const cases[] = {
      {"inside", 1, 1, 2, 2, 8, true},
      {"the whole image", 0, 0, 5, 3, 20, true},
      {"one texel at the far corner", 4, 2, 1, 1, 4, true},
      {"padded rows", 2, 0, 3, 3, 256, true},
      {"one column past the right edge", 3, 0, 3, 1, 12, false},
      {"one row past the bottom", 0, 2, 1, 2, 4, false},
      {"starting beyond the image", 6, 0, 1, 1, 4, false},
      {"wrapping around the side", 2, 0, ~std::uint64_t{0}, 1, 4, false},
      {"empty", 1, 1, 0, 1, 4, false},
      {"rows shorter than the block", 0, 0, 2, 1, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shell::part_fits(5, 3, c.x, c.y, c.width, c.height, c.stride), c.fits);
    ui::MemoryTextures store;
    const std::vector<std::uint8_t> before(5 * 3 * 4, 10);
    ASSERT_NE(store.put("t", 5, 3, before.data(), {}), ui::TextureId{});
    const std::vector<std::uint8_t> block(c.fits ? c.stride * c.height : 64, 200);
    EXPECT_EQ(store.put_part("t", c.x, c.y, c.width, c.height, block.data(), c.stride), c.fits);
    const auto* e = store.find("t");
    ASSERT_TRUE(e);
    for (std::uint64_t y = 0; y < 3; ++y)
      for (std::uint64_t x = 0; x < 5; ++x) {
        const bool in = c.fits && x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
        EXPECT_EQ(e->rgba[(y * 5 + x) * 4], in ? 200 : 10) << x << "," << y;
      }
    EXPECT_EQ(e->uploads, 1u);
    EXPECT_EQ(e->parts, c.fits ? 1u : 0u);
  }
  ui::MemoryTextures empty;
  const std::uint8_t texel[4] = {1, 2, 3, 4};
  EXPECT_FALSE(empty.put_part("missing", 0, 0, 1, 1, texel, 4));
}

TEST(MemoryTextures, RowsOfAnyStrideArePackedInPlace) {
  struct Case {
    std::uint64_t width, height, stride;
  } cases[] = {
      {3, 2, 12},    // packed
      {3, 2, 16},    // one spare texel a row
      {37, 3, 256},  // a read-back's 256-byte pitch
      {1, 4, 7},     // a stride that is not a whole number of texels
      {65, 2, 512},  // past one pitch
      {5, 1, 20},    // one row
  };
  ui::MemoryTextures store;
  std::uint64_t uploads = 0;
  for (const Case& c : cases) {
    // Each texel's bytes name its row, column and channel; the padding is 0xEE, which no texel
    // byte is.
    std::vector<std::uint8_t> rows(c.stride * c.height, 0xEE);
    std::vector<std::uint8_t> expected;
    for (std::uint64_t y = 0; y < c.height; ++y)
      for (std::uint64_t x = 0; x < c.width; ++x)
        for (std::uint64_t ch = 0; ch < 4; ++ch) {
          const auto v = static_cast<std::uint8_t>((y * 53 + x * 4 + ch) % 0xE0);
          rows[y * c.stride + x * 4 + ch] = v;
          expected.push_back(v);
        }
    // All cases go to one name, so sizes change and repeat as a canvas texture's do.
    const ui::TextureId id = store.put_rows("t", c.width, c.height, rows.data(), c.stride, {});
    EXPECT_NE(id, ui::TextureId{}) << c.width << "x" << c.height << " / " << c.stride;
    const auto* e = store.find("t");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->width, c.width);
    EXPECT_EQ(e->height, c.height);
    EXPECT_EQ(e->stride, c.stride);
    EXPECT_EQ(e->rgba, expected) << c.width << "x" << c.height << " / " << c.stride;
    EXPECT_EQ(e->uploads, ++uploads);
  }
  // The packed form is the same upload with the stride of its rows.
  const std::vector<std::uint8_t> two{1, 2, 3, 4, 5, 6, 7, 8};
  store.put("p", 2, 1, two.data(), {});
  ASSERT_TRUE(store.find("p"));
  EXPECT_EQ(store.find("p")->rgba, two);
  EXPECT_EQ(store.find("p")->stride, 8u);
  // Rows that overlap are refused and leave the texture as it was.
  EXPECT_EQ(store.put_rows("p", 2, 1, two.data(), 4, {}), ui::TextureId{});
  EXPECT_EQ(store.find("p")->uploads, 1u);
  EXPECT_EQ(store.find("p")->rgba, two);
}

namespace {

// An OpenGL context of the program's kind in SDL's offscreen window; `ok` false when there is
// none to be had.
struct OffscreenGl {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool ok = false;
  OffscreenGl() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    window = SDL_CreateWindow("textures", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window) gl = SDL_GL_CreateContext(window);
    ok = gl && SDL_GL_MakeCurrent(window, gl) == 0;
  }
  ~OffscreenGl() {
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  OffscreenGl(const OffscreenGl&) = delete;
  OffscreenGl& operator=(const OffscreenGl&) = delete;
};

// The texture's level 0 as GL holds it, packed RGBA rows, and its size.
std::vector<std::uint8_t> texels_of(ui::TextureId id, GLint& width, GLint& height) {
  const auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

}  // namespace

TEST(GlTextures, SameSizeAndNewSizeUploadsOfStridedRowsShowTheirPixels) {
  OffscreenGl gl;
  if (!gl.ok) GTEST_SKIP() << "no OpenGL context: " << SDL_GetError();
  // With keep_larger the storage (sw x sh) may be larger than the image, which lies at its top
  // left; without, the storage is the image's size.
  struct Case {
    std::uint64_t width, height, stride;
    bool keep = false;
    std::uint64_t sw = 0, sh = 0;
  } cases[] = {
      {37, 3, 256},               // a read-back's pitch: new storage
      {37, 3, 256},               // the same size again: written in place
      {37, 3, 148},               // the same size, packed
      {65, 2, 512},               // a new size
      {3, 2, 13},                 // a stride GL cannot be told
      {3, 2, 13},                 // and again in place
      {40, 4, 256, true, 40, 4},  // kept larger: grows to the image
      {20, 3, 256, true, 40, 4},  // a smaller image keeps the storage
      {30, 6, 256, true, 40, 6},  // taller: grows to the larger of each side
      {40, 6, 160, true, 40, 6},  // fills it again
      {12, 2, 48, false, 12, 2},  // without the option: the image's size again
  };
  ui::GlTextures store;
  ui::TextureId first{};
  std::uint8_t seed = 0;
  for (const Case& c : cases) {
    ++seed;
    std::vector<std::uint8_t> rows(c.stride * c.height, 0xEE);
    std::vector<std::uint8_t> expected;
    for (std::uint64_t y = 0; y < c.height; ++y)
      for (std::uint64_t x = 0; x < c.width * 4; ++x) {
        const auto v = static_cast<std::uint8_t>((seed * 31 + y * 7 + x) % 0xE0);
        rows[y * c.stride + x] = v;
        expected.push_back(v);
      }
    ui::TextureOptions opts;
    opts.keep_larger = c.keep;
    const ui::TextureId id = store.put_rows("t", c.width, c.height, rows.data(), c.stride, opts);
    ASSERT_NE(id, ui::TextureId{});
    if (!first) first = id;
    EXPECT_EQ(id, first);  // one name, one texture, whatever its size
    GLint w = 0, h = 0;
    const auto all = texels_of(id, w, h);
    const std::uint64_t sw = c.sw ? c.sw : c.width, sh = c.sh ? c.sh : c.height;
    EXPECT_EQ(static_cast<std::uint64_t>(w), sw) << "#" << +seed;
    EXPECT_EQ(static_cast<std::uint64_t>(h), sh) << "#" << +seed;
    std::vector<std::uint8_t> got;
    for (std::uint64_t y = 0; y < std::min<std::uint64_t>(c.height, h); ++y) {
      const auto* from = all.data() + y * static_cast<std::uint64_t>(w) * 4;
      got.insert(got.end(), from, from + std::min<std::uint64_t>(c.width, w) * 4);
    }
    EXPECT_EQ(got, expected) << c.width << "x" << c.height << " / " << c.stride << " #" << +seed;
    const auto [u, v] = store.extent("t");
    EXPECT_FLOAT_EQ(u, float(double(c.width) / double(sw))) << "#" << +seed;
    EXPECT_FLOAT_EQ(v, float(double(c.height) / double(sh))) << "#" << +seed;
    // Later uploads, the toolkit's own among them, read packed rows again.
    GLint row_length = -1;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    EXPECT_EQ(row_length, 0);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

namespace {

// The lowest and highest y of the vertices a draw list gained from `before` on.
std::pair<float, float> vertical_extent(const ImDrawList& dl, int before) {
  float top = FLT_MAX, bottom = -FLT_MAX;
  for (int i = before; i < dl.VtxBuffer.Size; ++i) {
    top = std::min(top, dl.VtxBuffer[i].pos.y);
    bottom = std::max(bottom, dl.VtxBuffer[i].pos.y);
  }
  return {top, bottom};
}

// A stroke whose pointer rested (the same point twice in a row) stays as wide as asked: the
// toolkit drew the joint of a zero-length segment at twice the width.
TEST(OpenPolyline, RepeatedPointsKeepTheStrokesWidth) {
  testenv::HeadlessUi headless{400, 300};
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const int before = dl->VtxBuffer.Size;
  const std::vector<ImVec2> points = {{20, 100},  {20, 100},  {120, 100}, {120.2f, 100},
                                      {220, 100}, {220, 100}, {320, 100}};
  ui::open_polyline(dl, points, IM_COL32(255, 255, 255, 255), 40.0f);
  ASSERT_GT(dl->VtxBuffer.Size, before);
  const auto [top, bottom] = vertical_extent(*dl, before);
  // 20 points either side, and the anti-aliased fringe.
  EXPECT_GE(top, 100.0f - 20.0f - 1.5f);
  EXPECT_LE(bottom, 100.0f + 20.0f + 1.5f);
  ImGui::Render();
}

// A thick stroke that turns sharply (a V drawn with the healing brush) stays within half its
// width of its path: the toolkit's joint became a spike several widths long.
TEST(OpenPolyline, SharpTurnsGrowNoSpikes) {
  testenv::HeadlessUi headless{400, 400};
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const int before = dl->VtxBuffer.Size;
  const std::vector<ImVec2> points = {{100, 100}, {120, 300}, {140, 100}, {147, 300}};
  ui::open_polyline(dl, points, IM_COL32(0, 0, 0, 110), 60.0f);
  ASSERT_GT(dl->VtxBuffer.Size, before);
  const auto [top, bottom] = vertical_extent(*dl, before);
  EXPECT_GE(top, 100.0f - 30.0f - 1.5f);
  EXPECT_LE(bottom, 300.0f + 30.0f + 1.5f);
  ImGui::Render();
}

}  // namespace

namespace {

// A name row asks the font book for its characters, so a preset or file name in another
// script shows from the next frame on rather than as missing glyphs.
TEST(NameRow, AsksForTheGlyphsOfItsName) {
  testenv::HeadlessUi headless(400, 300);
  theme::FontBook book(theme::choose_fonts({}), {});
  theme::set_current(&book);
  ImGui::NewFrame();
  ImGui::Begin("names");
  ui::name_row("\u65e5\u672c test", false, false, true);
  ImGui::End();
  ImGui::Render();
  theme::set_current(nullptr);
  EXPECT_EQ(book.name_glyphs(), (std::vector<char32_t>{0x65E5, 0x672C}));
}

}  // namespace

// A tool window placed for a larger program window comes back inside the canvas area once the
// program window shrinks, on the first frame; a window larger than the area keeps its corner in.
TEST(KeepWindowInside, ToolWindowReturnsIntoAShrunkenCanvasArea) {
  Headless h(1360, 860);
  const auto frame = [](std::array<float, 2> lo, std::array<float, 2> hi, ImVec2 size) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(888, 40), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::Begin("###tool", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
    ui::keep_window_inside(lo, hi);
    ImGui::End();
    ImGui::Render();
    return ImGui::FindWindowByName("###tool")->Pos;
  };
  // Fits: stays where it was placed.
  ImVec2 at = frame({60, 28}, {1168, 830}, ImVec2(252, 400));
  EXPECT_EQ(at.x, 888);
  EXPECT_EQ(at.y, 40);
  // The canvas area narrowed and shortened: the window's right and bottom edges come back in.
  at = frame({60, 28}, {908, 380}, ImVec2(252, 345));
  EXPECT_EQ(at.x, 908 - 252);
  EXPECT_EQ(at.y, 380 - 345);
  // An area smaller than the window: its top-left corner stays inside, where its title and
  // first controls are.
  at = frame({60, 28}, {200, 200}, ImVec2(252, 300));
  EXPECT_EQ(at.x, 60);
  EXPECT_EQ(at.y, 28);
}

// A tool window taller than a small canvas area is cut to it and scrolls, so that the buttons
// at its end can still be reached; it widens by the scroll bar, which would cover its rows.
TEST(KeepWindowInside, ToolWindowTallerThanTheAreaScrolls) {
  Headless h(960, 600);
  ImGuiWindow* w = nullptr;
  for (int f = 0; f < 3; ++f) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(400, 40), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(252, 0), ImGuiCond_Always);
    ui::limit_tool_window("###tall", 252, {60, 28}, {660, 420});
    ImGui::Begin("###tall", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
    ui::keep_window_inside({60, 28}, {660, 420});
    for (int row = 0; row < 40; ++row) ImGui::Text("row %d", row);
    w = ImGui::GetCurrentWindow();
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_EQ(w->Size.x, 252 + ImGui::GetStyle().ScrollbarSize);  // wider by the scroll bar
  EXPECT_EQ(w->Size.y, 420 - 28 - 24);
  EXPECT_LE(w->Pos.y + w->Size.y, 420);
  EXPECT_TRUE(w->ScrollbarY);
}
