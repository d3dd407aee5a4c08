#include "panels/toolbar/optionsbar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>

#include "headless_ui.hpp"
#include "test_env.hpp"

#include "ui/formats.hpp"
#include "ui/widgets.hpp"

namespace {

using app::Tool;

TEST(OptionsBar, TitlesAndTheMixerWithout) {
  EXPECT_EQ(toolbar::title_key(Tool::Brush), "tool.brush");
  EXPECT_EQ(toolbar::title_key(Tool::Crop), "tool.crop");
  EXPECT_EQ(toolbar::title_key(Tool::Zoom), "tool.zoom");
  EXPECT_EQ(toolbar::title_key(Tool::Mixer), std::nullopt);
}

TEST(OptionsBar, MixerPresetsSetThreeValuesOnly) {
  settings::Settings s;
  s.mixer_clean = true;
  s.mixer_all_layers = true;
  const auto presets = toolbar::mixer_presets();
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[1].key, "mixer.moist");
  toolbar::apply_preset(s, presets[1]);
  EXPECT_FLOAT_EQ(s.mixer_wet, 0.1f);
  EXPECT_FLOAT_EQ(s.mixer_load, 0.05f);
  EXPECT_FLOAT_EQ(s.mixer_mix, 0.5f);
  EXPECT_TRUE(s.mixer_clean);
  EXPECT_TRUE(s.mixer_all_layers);
  EXPECT_EQ(ui::fmt_percent(s.mixer_load), "5 %");
}

// A value typed into a bar field is kept inside the field's range.
TEST(OptionsBar, TypedValuesAreClampedToEachFieldsRange) {
  struct Case {
    toolbar::FieldLimits limits;
    float start;
    const char* typed;
    float stored;
  };
  const Case cases[] = {
      {toolbar::FLOW_FIELD, 0.5f, "0", 0.01f},      // the Brush's flow stops at 1 %
      {toolbar::PERCENT_FIELD, 0.5f, "0", 0.0f},    // the Mixer's goes down to 0 %
      {toolbar::PERCENT_FIELD, 0.5f, "250", 1.0f},  // opacities end at 100 %
      {toolbar::SIZE_FIELD, 60.0f, "5000", 2500.0f},
      {toolbar::SIZE_FIELD, 60.0f, "-3", 1.0f},
      {toolbar::TOLERANCE_FIELD, 32.0f, "300", 255.0f},
      {toolbar::HARDNESS_FIELD, 0.6f, "40 %", 0.4f},
      // The magnetic lasso's width and frequency; text that is no number changes nothing.
      {toolbar::MAG_WIDTH_FIELD, 10.0f, "75", 60.0f},
      {toolbar::MAG_WIDTH_FIELD, 10.0f, "0", 1.0f},
      {toolbar::MAG_WIDTH_FIELD, 10.0f, "abc", 10.0f},
      {toolbar::MAG_FREQUENCY_FIELD, 57.0f, "140", 100.0f},
      {toolbar::MAG_FREQUENCY_FIELD, 57.0f, "-5", 0.0f},
      {toolbar::PERCENT_FIELD, 0.1f, "x", 0.1f},
  };
  for (const Case& c : cases) {
    testenv::HeadlessUi h;
    ImGuiIO& io = ImGui::GetIO();
    float value = c.start;
    const auto frame = [&] {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 100));
      ImGui::Begin("w");
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      toolbar::limited_field(c.limits, c.limits.label, value, toolbar::fmt_plain, "");
      ImGui::End();
      ImGui::Render();
    };
    frame();
    // The number sits 4 points after the bar.
    io.MousePos = ImVec2(10 + c.limits.width + 4 + 20, 20);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    for (int i = 0; i < 3; ++i) frame();
    io.AddInputCharactersUTF8(c.typed);
    frame();
    const int enter = io.KeyMap[ImGuiKey_Enter] = 300;
    io.KeysDown[enter] = true;
    frame();
    io.KeysDown[enter] = false;
    frame();
    EXPECT_FLOAT_EQ(value, c.stored) << c.limits.label << " " << c.typed;
  }
}

// What a settings file may hold out of range, as the bar shows it.
TEST(OptionsBar, OutOfRangeSettingsShowTheirNearestChoice) {
  const auto s = settings::Settings::deserialize(
      "(brush:(NaN,0.6,0.35),tone_range:7,gradient:(shape:9,source:Swatches,colors:[],alphas:[],"
      "interp:5,mode:40,opacity:1.0,reverse:false,dither:true,transparency:true,presets:[]))");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(toolbar::tone_range_key(s->tone_range), "tone.highlights");
  EXPECT_EQ(toolbar::shown_shape(s->gradient.shape), 4u);
  EXPECT_EQ(toolbar::blend_mode_key(s->gradient.mode), "blend.normal");
  EXPECT_EQ(toolbar::mode_entry(s->gradient.mode), std::nullopt);
  EXPECT_EQ(settings::gradtool::effective_interp(s->gradient), 2u);
  // Empty stop lists still give a gradient to show.
  const auto stops = settings::gradtool::build_gradient(s->gradient.colors, s->gradient.alphas);
  EXPECT_FALSE(stops.colors.empty());
  EXPECT_FALSE(stops.alphas.empty());
  // A size that is not a number, infinite or huge keeps the knob on the size field's track.
  const auto& f = toolbar::SIZE_FIELD;
  EXPECT_EQ(ui::bar_position(s->brush.size, f.mode, f.min, f.max), 0.0f);
  for (const float size : {std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
    const float t = ui::bar_position(size, f.mode, f.min, f.max);
    EXPECT_TRUE(t >= 0.0f && t <= 1.0f) << size;
  }
  EXPECT_EQ(ui::bar_position(1e30f, f.mode, f.min, f.max), 1.0f);
  // In-range values name themselves.
  EXPECT_EQ(toolbar::tone_range_key(0), "tone.shadows");
  EXPECT_EQ(toolbar::blend_mode_key(2), "blend.multiply");
  EXPECT_EQ(toolbar::mode_entry(2), 2u);
}

TEST(OptionsBar, ShapePicturesRunFromGrey40To240) {
  const auto grey = [](const std::vector<std::uint8_t>& px, int r, int c) {
    return static_cast<int>(px[static_cast<std::size_t>((r * toolbar::SHAPE_W + c) * 4)]);
  };
  const auto linear = toolbar::shape_picture(0);
  ASSERT_EQ(linear.size(), static_cast<std::size_t>(toolbar::SHAPE_W * toolbar::SHAPE_H * 4));
  for (int c = 0; c <= 3; ++c) EXPECT_EQ(grey(linear, 5, c), 40) << c;
  for (int c = 32; c < 36; ++c) EXPECT_EQ(grey(linear, 5, c), 240) << c;
  for (int c = 5; c < 32; ++c) EXPECT_GT(grey(linear, 5, c), grey(linear, 5, c - 1)) << c;
  EXPECT_EQ(linear[3], 255);

  const auto reflected = toolbar::shape_picture(3);
  EXPECT_EQ(grey(reflected, 0, 17), 47);
  EXPECT_EQ(grey(reflected, 0, 18), 47);
  for (int c : {0, 3, 32, 35}) EXPECT_EQ(grey(reflected, 10, c), 240) << c;
  for (int c = 0; c < 18; ++c) EXPECT_EQ(grey(reflected, 10, c), grey(reflected, 10, 35 - c));

  // The radial picture is a disc about (18, 11): grey 240 from 12 pixels out.
  const auto radial = toolbar::shape_picture(1);
  for (int r = 0; r < toolbar::SHAPE_H; ++r)
    for (int c = 0; c < toolbar::SHAPE_W; ++c) {
      const float d = std::hypot(c + 0.5f - 18.0f, r + 0.5f - 11.0f);
      if (d >= 12.0f) {
        EXPECT_EQ(grey(radial, r, c), 240) << r << "," << c;
      }
      if (d < 1.0f) {
        EXPECT_LT(grey(radial, r, c), 60) << r << "," << c;
      }
    }
  // A stored shape above 4 draws the Diamond.
  EXPECT_EQ(toolbar::shape_picture(9), toolbar::shape_picture(4));
}

// The bar of each painting tool is drawn without a window of its own and without faults, and a
// changed tool shows its content the next frame.
TEST(OptionsBar, SelectionRowsAndModes) {
  using C = command::Command;
  const auto row = [](Tool t) {
    const auto r = toolbar::selection_commands(t);
    return std::vector<C>(r.begin(), r.end());
  };
  const std::vector<C> drawn{C::SelectAll, C::Deselect, C::InvertSelection, C::FeatherSelection,
                             C::CropToSelection};
  for (const Tool t : {Tool::Marquee, Tool::Lasso, Tool::PolyLasso, Tool::MagLasso})
    EXPECT_EQ(row(t), drawn);
  const std::vector<C> painted{C::Deselect, C::InvertSelection, C::FeatherSelection};
  EXPECT_EQ(row(Tool::QuickSelect), painted);
  EXPECT_EQ(row(Tool::MagicWand), painted);
  for (std::size_t i = 0; i < std::size(toolbar::SELECTION_MODES); ++i)
    EXPECT_EQ(static_cast<std::size_t>(toolbar::SELECTION_MODES[i].mode), i);
  EXPECT_EQ(toolbar::fmt_plain(57.0f).find("px"), std::string::npos);
  EXPECT_NE(toolbar::fmt_px(10.0f).find("px"), std::string::npos);
}

TEST(OptionsBar, EveryToolDrawsItsBar) {
  testenv::HeadlessUi h(1600, 200);
  app::App a;
  a.settings.lang = settings::Lang::En;
  app::Ui ui;
  for (std::uint8_t t = 0; t <= static_cast<std::uint8_t>(Tool::Zoom); ++t) {
    a.tool = static_cast<Tool>(t);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1600, 38));
    ImGui::Begin("row", nullptr, ImGuiWindowFlags_NoDecoration);
    toolbar::options_bar(a, ui, nullptr);
    ImGui::End();
    ImGui::Render();
    EXPECT_EQ(a.tool, static_cast<Tool>(t));
  }
}

}  // namespace

namespace {

// The gradient swatch paints through its link every frame and a click toggles the editor's
// popup, whose body comes from the link the gradient module fills.
// A number typed into the gradient's opacity slider is the percentage its label shows, held
// to 0..100 (a typed 50 was stored as 50, shown as "5000 %" and painted at full opacity).
TEST(OptionsBar, TypedGradientOpacityIsAPercentage) {
  for (const auto& [typed, stored] : {std::pair{"50", 0.5f}, std::pair{"250", 1.0f}}) {
    testenv::HeadlessUi h;
    app::App a;
    a.settings.lang = settings::Lang::En;
    float opacity = 1.0f;
    ImGuiIO& io = ImGui::GetIO();
    const int enter = io.KeyMap[ImGuiKey_Enter] = 300;
    const auto frame = [&] {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 100));
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      toolbar::gradient_opacity_field(a, opacity);
      ImGui::End();
      ImGui::Render();
    };
    frame();
    // Probe along the row for the slider: Ctrl+click turns it into a text field.
    bool typing = false;
    for (float x = 20; x < 300 && !typing; x += 6) {
      io.MousePos = ImVec2(x, 20);
      io.KeyCtrl = true;
      frame();
      io.MouseDown[0] = true;
      frame();
      io.MouseDown[0] = false;
      io.KeyCtrl = false;
      frame();
      frame();
      typing = io.WantTextInput;
    }
    ASSERT_TRUE(typing) << "no slider found";
    io.AddInputCharactersUTF8(typed);
    frame();
    io.KeysDown[enter] = true;
    frame();
    io.KeysDown[enter] = false;
    frame();
    EXPECT_FLOAT_EQ(opacity, stored) << typed;
  }
}

TEST(OptionsBar, GradientSwatchOpensTheEditorThroughItsLink) {
  testenv::HeadlessUi h;
  app::App a;
  a.settings.lang = settings::Lang::En;
  app::Ui ui;
  toolbar::BarLinks& links = toolbar::bar_links();
  const toolbar::BarLinks saved = links;
  int painted = 0, editor_frames = 0;
  links.paint_gradient_swatch = [&](ImDrawList*, std::array<float, 2> p0, std::array<float, 2> p1,
                                    const app::App&) {
    ++painted;
    EXPECT_FLOAT_EQ(p1[0] - p0[0], 120.0f);
    EXPECT_FLOAT_EQ(p1[1] - p0[1], 20.0f);
  };
  // Rows taller than the window, as a long list of saved gradients makes them.
  links.gradient_editor = [&](app::App&, app::Ui&) {
    ++editor_frames;
    ImGui::Dummy(ImVec2(100, 3000));
  };
  ImGuiIO& io = ImGui::GetIO();
  const auto frame = [&](bool down) {
    io.MousePos = ImVec2(70, 20);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    toolbar::gradient_swatch(a, ui);
    ImGui::End();
    ImGui::Render();
  };
  const auto click = [&] {
    frame(false);
    frame(true);
    frame(false);
    frame(false);
  };
  frame(false);
  EXPECT_EQ(painted, 1);
  EXPECT_EQ(editor_frames, 0);
  click();
  EXPECT_GT(editor_frames, 0);
  const int while_open = editor_frames;
  frame(false);
  EXPECT_EQ(editor_frames, while_open + 1);
  ASSERT_FALSE(GImGui->OpenPopupStack.empty());
  ASSERT_NE(GImGui->OpenPopupStack.back().Window, nullptr);
  const ImGuiWindow& popup = *GImGui->OpenPopupStack.back().Window;
  EXPECT_GE(popup.Size.x, toolbar::GRADIENT_EDITOR_MIN_W);
  // It ends above the window's foot and scrolls its rows.
  EXPECT_LE(popup.Pos.y + popup.Size.y, io.DisplaySize.y - toolbar::GRADIENT_EDITOR_MARGIN + 0.5f);
  EXPECT_GT(popup.ScrollMax.y, 0.0f);
  click();  // a second click closes it
  const int closed = editor_frames;
  frame(false);
  EXPECT_EQ(editor_frames, closed);
  EXPECT_EQ(painted, 11);  // once in every frame
  links = saved;
}

}  // namespace

namespace {

// The options bar of one tool in a row `width` wide, each frame taking Escape for the menus first,
// as the window does.
struct BarRow {
  app::App a;
  app::Ui ui;
  Tool tool;
  float width;
  std::vector<app::KeyPress> keys;
  bool took_escape = false;
  BarRow(Tool t, float w) : tool(t), width(w) { a.settings.lang = settings::Lang::En; }
  void frame() {
    a.tool = tool;  // a press on a variant would leave the tool
    ImGui::NewFrame();
    took_escape = toolbar::close_menu_on_escape(keys);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 38));
    // The window gives the bar the whole 38-point row, as the window's layout does.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("row", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
    toolbar::options_bar(a, ui, nullptr);
    ImGui::End();
    ImGui::Render();
  }
  // One frame with the pointer at `at`, its primary button down or up.
  void frame_at(ImVec2 at, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = down;
    frame();
  }
  // A press and release at x on the bar's middle line.
  void click_at(float x) {
    frame_at({x, 19}, false);
    frame_at({x, 19}, true);
    frame_at({x, 19}, false);
  }
};

// The crop strip in a row too narrow for its hint and the Apply and Reset at its right end: the
// hint is left out, and the buttons stay inside the row and on its middle line. In Spanish at 1,000
// points they ran past its end, out of sight until the row was scrolled.
TEST(OptionsBar, TheCropHintGivesWayToTheButtonsAtTheRightEnd) {
  testenv::HeadlessUi h(1600, 200);
  for (const settings::Lang lang : {settings::Lang::Es, settings::Lang::En})
    for (const float width : {800.0f, 1000.0f, 1600.0f}) {
      BarRow r(Tool::Crop, width);
      r.a.settings.lang = lang;
      for (int i = 0; i < 3; ++i) r.frame();
      const ImGuiWindow* row = nullptr;
      for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("##options-row") != std::string_view::npos) row = w;
      ASSERT_NE(row, nullptr);
      EXPECT_LE(row->ContentSize.x, row->Size.x) << width;
      // The buttons sit on the row's middle line whether the hint is shown or not: after the
      // hint they took its text line and hung low, and without one they sat high.
      for (const float y : {11.0f, 27.0f}) {
        r.frame_at({width - 12, y}, false);
        r.frame_at({width - 12, y}, false);
        EXPECT_NE(GImGui->HoveredId, 0u) << width << " " << y;
      }
    }
}

// The gradient tool's bar 560 points wide, the swatch's centre caught as it is drawn; the bar's
// links are put back at the end.
struct GradientBar {
  BarRow row{Tool::Gradient, 560};
  toolbar::BarLinks& links = toolbar::bar_links();
  const toolbar::BarLinks saved = links;
  ImVec2 swatch_at{};
  GradientBar() {
    links.paint_gradient_swatch = [this](ImDrawList*, std::array<float, 2> p0,
                                         std::array<float, 2> p1, const app::App&) {
      swatch_at = ImVec2((p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2);
    };
  }
  ~GradientBar() { links = saved; }
  GradientBar(const GradientBar&) = delete;
  GradientBar& operator=(const GradientBar&) = delete;
};

// The gradient editor over a bar too wide for its window: the wheel over the editor scrolls the
// editor, not the bar under it (which slid the editor sideways from under the pointer), and
// Escape closes it and goes no further (the gradient tool would drop the gradient laid under it).
TEST(OptionsBar, GradientEditorKeepsTheWheelAndClosesOnEscape) {
  testenv::HeadlessUi h(560, 700);
  GradientBar bar;
  BarRow& row = bar.row;
  toolbar::BarLinks& links = bar.links;
  const ImVec2& swatch_at = bar.swatch_at;
  links.gradient_editor = [](app::App&, app::Ui&) { ImGui::Dummy(ImVec2(100, 3000)); };
  ImGuiIO& io = ImGui::GetIO();
  const auto frame = [&] { row.frame(); };
  const auto bar_scroll = [] {
    for (const ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("##options-row") != std::string_view::npos)
        return w->Scroll.x;
    return -1.0f;
  };
  io.MousePos = ImVec2(-100, -100);
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_GT(swatch_at.x, 0.0f);
  ASSERT_LT(swatch_at.x, 560.0f);
  io.MousePos = swatch_at;
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_FALSE(GImGui->OpenPopupStack.empty());
  const ImGuiWindow* editor = GImGui->OpenPopupStack.back().Window;
  ASSERT_NE(editor, nullptr);
  const float before = bar_scroll();
  ASSERT_GE(before, 0.0f);
  io.MousePos = ImVec2(editor->Pos.x + 40, editor->Pos.y + 100);
  frame();
  io.MouseWheel = -1.0f;
  frame();
  io.MouseWheel = 0.0f;
  frame();
  EXPECT_FLOAT_EQ(bar_scroll(), before);
  EXPECT_GT(editor->Scroll.y, 0.0f);

  row.keys = {{command::key::Escape, false, false, false}};
  frame();
  EXPECT_TRUE(row.took_escape);
  EXPECT_TRUE(row.keys.empty());
  frame();
  EXPECT_TRUE(GImGui->OpenPopupStack.empty());
}

// A popup opened within the gradient editor (a stop's colour picker, a preset's menu) takes
// Escape the same way: it closes alone, and the gradient laid under the editor stays.
TEST(OptionsBar, PopupWithinTheGradientEditorClosesAloneOnEscape) {
  testenv::HeadlessUi h(560, 700);
  GradientBar bar;
  BarRow& row = bar.row;
  toolbar::BarLinks& links = bar.links;
  const ImVec2& swatch_at = bar.swatch_at;
  bool open_inner = false;
  links.gradient_editor = [&](app::App&, app::Ui&) {
    if (open_inner) ImGui::OpenPopup("inner");
    open_inner = false;
    if (ImGui::BeginPopup("inner")) {
      ImGui::Dummy(ImVec2(50, 50));
      ImGui::EndPopup();
    }
    ImGui::Dummy(ImVec2(100, 100));
  };
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(-100, -100);
  for (int i = 0; i < 3; ++i) row.frame();
  ASSERT_GT(swatch_at.x, 0.0f);
  row.frame_at(swatch_at, false);
  row.frame_at(swatch_at, true);
  row.frame_at(swatch_at, false);
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
  open_inner = true;
  row.frame();
  row.frame();
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 2);

  row.keys = {{command::key::Escape, false, false, false}};
  row.frame();
  EXPECT_TRUE(row.took_escape);
  EXPECT_TRUE(row.keys.empty());
  row.frame();
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
}

}  // namespace

namespace {

// The mixer brush's presets list closes on Escape too: it is found by pressing along the bar
// until something opens over it.
TEST(OptionsBar, MixerPresetsCloseOnEscape) {
  testenv::HeadlessUi h(1600, 700);
  BarRow row(Tool::Mixer, 1600);
  row.frame_at({-100, -100}, false);
  row.frame_at({-100, -100}, false);
  bool opened = false;
  for (float x = 130; x < 1600 && !opened; x += 6) {
    row.click_at(x);
    row.frame_at({x, 19}, false);
    opened = !GImGui->OpenPopupStack.empty();
  }
  ASSERT_TRUE(opened);
  // Enter and Delete over it are its own too: behind it they reached the tool.
  row.keys = {{command::key::Enter, false, false, false},
              {command::key::Delete, false, false, false}};
  row.frame_at({-100, -100}, false);
  EXPECT_TRUE(row.keys.empty());
  EXPECT_FALSE(GImGui->OpenPopupStack.empty());
  row.keys = {{command::key::Escape, false, false, false}};
  row.frame_at({-100, -100}, false);
  EXPECT_TRUE(row.took_escape);
  row.frame_at({-100, -100}, false);
  EXPECT_TRUE(GImGui->OpenPopupStack.empty());
}

}  // namespace

namespace {

// The bar's variant buttons choose the tool they name: the tool's command alone steps through
// its family, so from Patch the spot healing button gave Remove, and from the polygonal lasso
// the lasso button the magnetic one.
TEST(OptionsBar, VariantButtonsChooseTheirOwnTool) {
  struct Case {
    Tool from, wanted;
  };
  for (const Case c : {Case{Tool::Patch, Tool::Heal}, Case{Tool::PolyLasso, Tool::Lasso},
                       Case{Tool::Remove, Tool::Patch}, Case{Tool::MagLasso, Tool::PolyLasso}}) {
    testenv::HeadlessUi h(1600, 700);
    BarRow row(c.from, 1600);
    testenv::add_photo(row.a, 64, 48);  // tools are chosen with a document open
    row.frame_at({-100, -100}, false);
    row.frame_at({-100, -100}, false);
    std::vector<Tool> chosen;
    for (float x = 130; x < 700; x += 6) {
      row.click_at(x);
      if (row.a.tool != c.from) chosen.push_back(row.a.tool);
      row.frame_at({-100, -100}, false);
    }
    EXPECT_NE(std::ranges::find(chosen, c.wanted), chosen.end()) << static_cast<int>(c.from);
  }
}

}  // namespace
