/*
 * Checks the tool palette and the colour swatches at two levels. The pure helpers (rows, button
 * size, shown variant, tooltip, press rule, chip bytes) are compared with tables of expected
 * values. The drawn widgets are then run frame by frame in a headless ImGui context with a
 * scripted pointer, and the results are read from the App and from ImGui's popup stack. Clicks aim
 * at computed positions, so the layout numbers here have to agree with those of the palette.
 */
#include "panels/toolbar/toolpalette.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "headless_ui.hpp"

#include "panels/toolbar/mod.hpp"
#include "ui/widgets.hpp"

namespace {

using app::Tool;
using C = command::Command;
using toolbar::VariantGroup;

app::App english_app() {
  app::App a;
  a.settings.lang = settings::Lang::En;
  return a;
}

// A 4 by 4 document without layers is enough to enable the tool buttons, which ignore clicks while
// no document is open.
void open_document(app::App& a) {
  document::DocumentContent c;
  c.width = c.height = 4;
  app::OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(d));
}

// Finds a row by its own tool only, so a variant such as PolyLasso throws. The reference points
// into the storage behind palette_rows(), which has to outlive this call.
const toolbar::PaletteRow& row_of(Tool t) {
  for (const auto& r : toolbar::palette_rows())
    if (r.tool == t) return r;
  throw std::logic_error("no row");
}

TEST(ToolPalette, SeventeenButtonsInThreeGroupsSixWithVariants) {
  const auto rows = toolbar::palette_rows();
  ASSERT_EQ(rows.size(), 17u);
  int per_section[3] = {0, 0, 0}, groups = 0;
  for (const auto& r : rows) {
    // The section is used as an array index, so it has to stay within 0 to 2.
    ++per_section[r.section];
    if (r.group == VariantGroup::None) continue;
    ++groups;
    // A group's first variant is the row's own tool and command.
    const auto v = toolbar::variants(r.group);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].tool, r.tool);
    EXPECT_EQ(v[0].command, r.command);
  }
  // These counts also fix the row numbers used for clicking: 0 to 6, 7 to 14, and 15 to 16.
  EXPECT_EQ(per_section[0], 7);
  EXPECT_EQ(per_section[1], 8);
  EXPECT_EQ(per_section[2], 2);
  EXPECT_EQ(groups, 6);
  // The seven tools without a button of their own are reached through a group.
  for (const Tool t : {Tool::PolyLasso, Tool::MagLasso, Tool::Mixer, Tool::Burn, Tool::Patch,
                       Tool::Remove, Tool::Gradient}) {
    bool found = false;
    for (const auto& r : rows)
      for (const auto& v : toolbar::variants(r.group)) found = found || v.tool == t;
    EXPECT_TRUE(found) << static_cast<int>(t);
  }
}

// The side is (height - 146) / 17 - 3, held between 22 and 34. Height 775 gives 629 / 17 - 3 = 34
// and 571 gives 425 / 17 - 3 = 22, so those two cases sit exactly on the limits.
TEST(ToolPalette, ButtonSideFollowsTheStripHeight) {
  struct Case {
    float height, side;
  };
  for (const Case c : {Case{600, (600.0f - 146.0f) / 17.0f - 3.0f}, Case{775, 34}, Case{2000, 34},
                       Case{571, 22}, Case{100, 22}})
    EXPECT_NEAR(toolbar::palette_button_side(c.height), c.side, 1e-4f) << c.height;
}

TEST(ToolPalette, ShownButtonIsTheActiveVariant) {
  struct Case {
    Tool current;
    bool ellipse;
    Tool row;
    C command;
    bool selected;
  };
  // A row shows the current tool if that is one of its variants and otherwise falls back to its
  // own command, unselected: with Eraser current, the Brush row shows ToolBrush. The ellipse flag
  // never changes the command in these cases, only the glyph checked further down.
  const Case cases[] = {
      {Tool::PolyLasso, false, Tool::Lasso, C::ToolPolyLasso, true},
      {Tool::Mixer, false, Tool::Brush, C::ToolMixer, true},
      {Tool::Burn, false, Tool::Dodge, C::ToolBurn, true},
      {Tool::Gradient, false, Tool::Bucket, C::ToolGradient, true},
      {Tool::Move, true, Tool::Marquee, C::ToolMarquee, false},
      {Tool::Marquee, true, Tool::Marquee, C::ToolMarquee, true},
      {Tool::Eraser, false, Tool::Eraser, C::ToolEraser, true},
      {Tool::Eraser, false, Tool::Brush, C::ToolBrush, false},
  };
  for (const Case& c : cases) {
    const auto s = toolbar::shown_button(row_of(c.row), c.current, c.ellipse);
    EXPECT_EQ(s.command, c.command) << static_cast<int>(c.current);
    EXPECT_EQ(s.selected, c.selected) << static_cast<int>(c.current);
  }
  // The stored ellipse shows on the marquee's button whatever tool is active.
  const auto& m = row_of(Tool::Marquee);
  EXPECT_EQ(toolbar::button_glyph(m, toolbar::shown_button(m, Tool::Move, true), true),
            ui::utf8(0xE602));
  EXPECT_EQ(toolbar::button_glyph(m, toolbar::shown_button(m, Tool::Move, false), false),
            command::icon(C::ToolMarquee));
}

TEST(ToolPalette, TooltipsNameTheOtherVariantsAndTheKey) {
  const app::App a = english_app();
  const auto tip = [&](Tool row, Tool current, bool ellipse) {
    return toolbar::palette_tip(a, row_of(row), current, ellipse);
  };
  // PolyLasso has no shortcut: the first line is its label alone.
  const std::string lasso = tip(Tool::Lasso, Tool::PolyLasso, false);
  EXPECT_EQ(lasso.substr(0, lasso.find('\n')), a.command_label(C::ToolPolyLasso));
  // The last paragraph leaves out the variant on show, here PolyLasso, and gives the key L even
  // though PolyLasso itself has none.
  const std::string others = text::tr_fmt(a.lang(), "tool.variants.tip",
                                          a.tr("tool.lasso") + ", " + a.tr("tool.maglasso"), "L");
  EXPECT_TRUE(lasso.ends_with("\n\n" + others)) << lasso;
  // With the marquee inactive both shapes are listed.
  const std::string marquee = tip(Tool::Marquee, Tool::Move, true);
  EXPECT_NE(marquee.find(a.tr("tool.marquee.rect") + ", " + a.tr("tool.marquee.ellipse")),
            std::string::npos)
      << marquee;
  // Chords and buttons without a group.
  const std::string liquify = tip(Tool::Liquify, Tool::Brush, false);
  EXPECT_EQ(liquify.substr(0, liquify.find('\n')),
            a.command_label(C::ToolLiquify) + "  (Ctrl+Shift+X)");
  // A blank line comes only before the list of variants, so its absence means that no list was
  // added.
  EXPECT_EQ(liquify.find("\n\n"), std::string::npos);
  const std::string wand = tip(Tool::MagicWand, Tool::Brush, false);
  EXPECT_EQ(wand, a.command_label(C::ToolMagicWand) + "\n" + a.tr("tool.wand.tip"));
}

TEST(ToolPalette, TriangleColours) {
  EXPECT_EQ(toolbar::triangle_colour(false, true), (std::array<std::uint8_t, 3>{132, 132, 132}));
  EXPECT_EQ(toolbar::triangle_colour(true, true), (std::array<std::uint8_t, 3>{240, 166, 58}));
  EXPECT_EQ(toolbar::triangle_colour(true, false), (std::array<std::uint8_t, 3>{156, 156, 156}));
}

// The press rule of a group button, frame by frame.
TEST(ToolPalette, LongPressOpensAndItsReleaseDoesNotSelect) {
  using toolbar::GroupInput;
  struct Frame {
    GroupInput in;
    bool open_before;
    bool any_active;
    bool open, select, repaint, fired;
  };
  // The long press falls between these two times: at 0.2 s the step only asks for a repaint, so
  // that the hold is measured again, and at 0.35 s it opens the popup.
  GroupInput held_short{true, 0.2, false, false, false, true};
  GroupInput held_long{true, 0.35, false, false, false, true};
  GroupInput release{false, 0.0, true, false, false, false};
  GroupInput triangle{false, 0.0, true, true, false, false};
  GroupInput secondary{false, 0.0, false, false, true, true};
  GroupInput idle{};
  struct Script {
    const char* name;
    std::vector<Frame> frames;
  };
  // The fired flag tells two releases apart. After a long press it is set, so the release leaves
  // the popup open and selects nothing; with the flag clear, the same release over an open popup
  // closes it.
  const Script scripts[] = {
      {"long press",
       {{held_short, false, false, false, false, true, false},
        {held_long, false, false, true, false, false, true},
        {held_long, true, false, true, false, false, true},
        {release, true, false, true, false, false, false}}},
      {"plain click selects the first variant when none is active",
       {{held_short, false, false, false, false, true, false},
        {release, false, false, false, true, false, false}}},
      {"plain click on an active group only closes",
       {{release, true, true, false, false, false, false}}},
      {"triangle toggles",
       {{triangle, false, true, true, false, false, false},
        {triangle, true, true, false, false, false, false}}},
      {"secondary click opens", {{secondary, false, true, true, false, false, false}}},
      {"the flag goes once no button is down",
       {{held_long, false, true, true, false, false, true},
        {idle, true, true, true, false, false, false}}},
  };
  for (const Script& s : scripts) {
    bool fired = false;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
      const Frame& f = s.frames[i];
      // The step updates fired in place, and the flag carries over to the next frame of the
      // script. The open state does not: each frame states its own, so one wrong result does not
      // spread to the next.
      const auto out = toolbar::group_step(f.open_before, fired, f.in, f.any_active);
      EXPECT_EQ(out.open, f.open) << s.name << " frame " << i;
      EXPECT_EQ(out.select_first, f.select) << s.name << " frame " << i;
      EXPECT_EQ(out.repaint, f.repaint) << s.name << " frame " << i;
      EXPECT_EQ(fired, f.fired) << s.name << " frame " << i;
    }
  }
}

// The palette in a window: frames are run with the pointer as given, the strip 44 by 700.
struct PaletteWindow {
  // Declared first, so it is built before the other members and destroyed after them.
  testenv::HeadlessUi h{1280, 800};
  app::App app = english_app();
  app::Ui ui;
  void frame(ImVec2 pointer, bool down, float dt = 0.05f) {
    ImGuiIO& io = ImGui::GetIO();
    // ImGui adds this to the time a button has been down, starting from zero on the frame of the
    // press, so hold times here are counted in frames.
    io.DeltaTime = dt;
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(52, 760));
    ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(4, 10));
    ImGui::BeginChild("##inner", ImVec2(44, 700));
    toolbar::tool_palette(app, ui);
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
  }
  // The centre of row i's button: side 34 for 700 points, 3 between, the separators 4 more.
  static ImVec2 centre(int i) {
    const float side = toolbar::palette_button_side(700);
    float y = 10 + static_cast<float>(i) * (side + 3) + side / 2;
    // Rows 7 and 15 are the first of the second and third sections, so row 9 is moved down by 1
    // and row 15 by 2.
    if (i >= 7) y += 1;
    if (i >= 15) y += 1;
    return ImVec2(4 + 22, y);
  }
  // Any open popup counts, not just the one that belongs to the button under test.
  bool popup_open() const { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }
};

TEST(ToolPalette, HoldingAGroupButtonOpensItsPopupAndKeepsTheTool) {
  PaletteWindow w;
  open_document(w.app);
  w.app.tool = Tool::Eraser;
  const ImVec2 bucket = PaletteWindow::centre(9);
  // ImGui finds the hovered window from the frame before, so one frame with the button up has to
  // come ahead of the press.
  w.frame(bucket, false);
  w.frame(bucket, true);
  for (int i = 0; i < 4; ++i) w.frame(bucket, true);  // 0.2 s: still closed, a repaint asked
  EXPECT_FALSE(w.popup_open());
  EXPECT_TRUE(w.ui.repaint_ms.has_value());
  // Four more frames bring the hold to 0.4 s, past the long press.
  for (int i = 0; i < 4; ++i) w.frame(bucket, true);
  EXPECT_TRUE(w.popup_open());
  // The first frame carries the release and the second shows that the popup outlives it. Eraser is
  // not in this button's group, so a stray selection would change the tool.
  w.frame(bucket, false);
  w.frame(bucket, false);
  EXPECT_EQ(w.app.tool, Tool::Eraser);
  EXPECT_TRUE(w.popup_open());
}

TEST(ToolPalette, WithoutADocumentNothingOpensOrRuns) {
  PaletteWindow w;
  w.app.tool = Tool::Brush;
  const ImVec2 bucket = PaletteWindow::centre(9), hand = PaletteWindow::centre(15);
  w.frame(bucket, false);
  // The press frame and nine more make 0.45 s, long enough to open the popup if a document were
  // there.
  for (int i = 0; i < 10; ++i) w.frame(bucket, true);
  w.frame(bucket, false);
  EXPECT_FALSE(w.popup_open());
  w.frame(hand, false);
  w.frame(hand, true);
  w.frame(hand, false);
  EXPECT_EQ(w.app.tool, Tool::Brush);
  // With a document the same click chooses the Hand.
  open_document(w.app);
  // Repeating the click at the same point proves that the earlier one was refused and had not
  // simply missed the button.
  w.frame(hand, false);
  w.frame(hand, true);
  w.frame(hand, false);
  EXPECT_EQ(w.app.tool, Tool::Hand);
}

// ---- colour swatches ----

// In the shortest window the palette's last buttons reach under the swatch box: a click on the
// main swatch opens its picker and leaves the tool as it was (the Hand button under it took the
// click). The same press higher up, on a whole button, still chooses its tool.
TEST(ColorSwatches, TheSwatchesTakeTheirClicksOverAPaletteTooLongForTheStrip) {
  testenv::HeadlessUi h{960, 600};
  app::App a = english_app();
  open_document(a);
  a.tool = Tool::Brush;
  app::Ui ui;
  ImGuiIO& io = ImGui::GetIO();
  constexpr float STRIP_H = 400;
  const auto frame = [&](ImVec2 pointer, bool down) {
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(52, STRIP_H + 40));
    ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(4, 10));
    ImGui::BeginChild("##inner", ImVec2(44, STRIP_H));
    toolbar::left_strip(a, ui);
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
  };
  const auto click = [&](ImVec2 at) { testenv::click(frame, at); };
  // The box's top is 96 points above the strip's foot; the main chip's centre 11 below that.
  const float box_top = 10 + STRIP_H + 10 - 56 - 50;
  // Makes sure the overlap exists, or the click below would prove nothing: the box starts at 314,
  // while buttons at the smallest side, 22, reach 10 + 17 x 25 = 435.
  ASSERT_LT(box_top, 10 + 17 * (toolbar::palette_button_side(STRIP_H) + 3));
  click(ImVec2(4 + 22, box_top + 11));
  EXPECT_EQ(a.tool, Tool::Brush);
  EXPECT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
  // The picker is still open and could take the next click, so the pointer leaves the strip and
  // the popup is closed first.
  frame(ImVec2(300, 300), false);
  ImGui::ClosePopupsExceptModals();
  click(ImVec2(4 + 22, 10 + 11));
  EXPECT_EQ(a.tool, Tool::Move);
}

// Channels are clamped to 0..1 and rounded to the nearest byte, and NaN becomes 0. So 0.5 x 255 =
// 127.5 gives 128, and 0.998 x 255 = 254.49 gives 254.
TEST(ColorSwatches, StoredChannelsShownOnTheEightBitGrid) {
  struct Case {
    std::array<float, 3> colour;
    std::array<std::uint8_t, 3> shown;
  };
  for (const Case& c :
       {Case{{1.4f, -0.2f, 0.5f}, {255, 0, 128}}, Case{{0.0f, 1.0f, 0.2f}, {0, 255, 51}},
        Case{{NAN, 0.001f, 0.998f}, {0, 0, 254}}})
    EXPECT_EQ(toolbar::chip_bytes(c.colour), c.shown);
}

TEST(ColorSwatches, UntouchedChipKeepsItsFloatsAndTheButtonsSwapAndReset) {
  testenv::HeadlessUi h;
  app::App a = english_app();
  app::Ui ui;
  // Values outside 0..1 would not survive a trip through bytes, so any write-back by the chip
  // would show.
  a.foreground = {1.4f, -0.2f, 0.3f};
  a.background = {0.25f, 0.5f, 0.75f};
  const std::array<float, 3> fg = a.foreground, bg = a.background;
  ImGuiIO& io = ImGui::GetIO();
  bool changed = false;
  const auto frame = [&](ImVec2 pointer, bool down) {
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 200));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    // The chip is called before the "or": the other way round, it would no longer be drawn once
    // changed was true.
    changed = toolbar::color_chip(a.foreground, "Main color") || changed;
    ImGui::SetCursorScreenPos(ImVec2(10, 100));
    toolbar::color_buttons(a, ui);
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 3; ++i) frame(ImVec2(20, 20), false);
  EXPECT_FALSE(changed);
  EXPECT_EQ(a.foreground, fg);
  // Swap (the first button), twice: both colours exactly as they were.
  const ImVec2 swap(10 + 11, 100 + 11), reset(10 + 22 + 11, 100 + 11);
  // The first round leaves the old background in front and the second brings the old foreground
  // back, compared exactly, without a tolerance.
  for (int i = 0; i < 2; ++i) {
    frame(swap, false);
    frame(swap, true);
    frame(swap, false);
    EXPECT_EQ(a.foreground, i == 0 ? bg : fg);
  }
  EXPECT_EQ(a.background, bg);
  frame(reset, false);
  frame(reset, true);
  frame(reset, false);
  EXPECT_EQ(a.foreground, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(a.background, (std::array<float, 3>{1, 1, 1}));
}

}  // namespace
