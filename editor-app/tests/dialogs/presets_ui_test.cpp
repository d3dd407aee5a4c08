#include "dialogs/presets_ui.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "headless_ui.hpp"
#include "panels/handlers.hpp"
#include "shell/shell.hpp"
#include "test_env.hpp"

namespace presets_ui_test {
namespace {

using app::App;
using app::Ui;
using presets::PresetFile;
using presets::PresetKind;
using C = command::Command;
using Ids = std::vector<std::uint8_t>;

document::Layer raw_layer(std::uint64_t id) {
  document::Layer l;
  l.id = id;
  l.name = "photo";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 65535})};
  l.raw = document::RawSource{};
  return l;
}

document::Layer pixel_layer(std::uint64_t id) {
  document::Layer l;
  l.id = id;
  l.name = "pixels";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {100, 100, 100, 65535})};
  return l;
}

document::Layer adjustment_layer(std::uint64_t id) {
  document::Layer l;
  l.id = id;
  l.name = "adjust";
  l.content = adjust::Adjustments{};
  return l;
}

// An English App with one document of these layers, the last active, its presets in `root`.
App with_layers(std::vector<document::Layer> layers, const std::filesystem::path& root,
                std::uint8_t mode = document::MODE_RGB) {
  document::DocumentContent c;
  c.width = c.height = 4;
  c.mode = mode;
  c.next_layer_id = layers.size() + 1;
  c.layers = std::move(layers);
  c.active = c.layers.size() - 1;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  handlers::register_all(a.handlers);
  presets::lists(a).data_dir = [root] { return std::optional(root); };
  return a;
}

std::vector<std::string> labels(const App& a) {
  std::vector<std::string> out;
  for (const auto& e : a.active->doc.history.entries) out.push_back(e.label);
  return out;
}

PresetFile develop_preset(Ids groups, std::string body) {
  PresetFile p;
  p.name = "p";
  p.groups = std::move(groups);
  p.text = std::move(body);
  return p;
}

TEST(PresetRules, DialogDefaultsAndSaveEnabled) {
  EXPECT_EQ(presets::default_groups(PresetKind::Develop), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(presets::default_groups(PresetKind::Edit), (Ids{8, 9, 10, 11, 12}));
  EXPECT_EQ(presets::kind_groups(PresetKind::Develop), (Ids{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(presets::kind_groups(PresetKind::Edit), (Ids{8, 9, 10, 11, 12}));
  const struct {
    std::string name;
    Ids groups;
    bool enabled;
  } cases[] = {{"Warm", {1}, true}, {"  /  ", {1}, false}, {"?", {1, 2}, false},
               {"Warm", {}, false}, {"", {1}, false},      {" x ", {0}, true}};
  for (const auto& c : cases)
    EXPECT_EQ(presets::save_enabled({c.name, c.groups, PresetKind::Develop, false}), c.enabled)
        << c.name;
  Ids g{1, 2};
  presets::toggle_group(g, 0, true);
  presets::toggle_group(g, 1, false);
  presets::toggle_group(g, 0, true);
  EXPECT_EQ(g, (Ids{2, 0}));
  EXPECT_EQ(presets::group_labels(text::Lang::En, Ids{1, 4}), "Tone, Detail");
  EXPECT_EQ(text::tr_fmt(text::Lang::En, "preset.holds", presets::group_labels(text::Lang::En, {})),
            "Applies: ");
}

TEST(PresetApply, DevelopPresetIsOneStepOfItsGroups) {
  testenv::TempDir tmp;
  App a = with_layers({raw_layer(1)}, tmp.path);
  a.active->doc.content.layers[0].raw->develop.contrast = 12.0f;
  const PresetFile p = develop_preset({1}, "exposure=1.5\ntemperature=3000\n");
  ASSERT_TRUE(presets::apply(a, p));
  const develop::Develop& d = a.active->doc.content.layers[0].raw->develop;
  EXPECT_EQ(d.exposure, 1.5f);
  EXPECT_EQ(d.contrast, 0.0f);     // the tone group takes every field of its own
  EXPECT_EQ(d.temperature, 0.0f);  // white balance was not chosen
  EXPECT_EQ(a.active->doc.reduced.layers[0].raw->develop.exposure, 1.5f);
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Preset"}));

  // No groups: a step all the same, nothing changed.
  a.gesture_step_taken = false;
  ASSERT_TRUE(presets::apply(a, develop_preset({}, "exposure=3\n")));
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.exposure, 1.5f);
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Preset", "Preset"}));

  // The mask being edited, or no RAW layer: nothing at all.
  a.active->doc.editing_mask = true;
  EXPECT_FALSE(presets::apply(a, p));
  App pixels = with_layers({pixel_layer(1)}, tmp.path);
  EXPECT_FALSE(presets::apply(pixels, p));
  EXPECT_TRUE(pixels.active->doc.history.entries.empty());
}

TEST(PresetApply, EditPresetChangesTheAdjustmentLayerOrAddsOne) {
  testenv::TempDir tmp;
  adjust::Adjustments warm;
  warm.exposure = 0.5f;
  warm.saturation = 20.0f;
  const PresetFile p =
      presets::from_adjustments("Warm", warm, Ids{8}, color::ColorMode::Rgb);  // light only

  App adj = with_layers({pixel_layer(1), adjustment_layer(2)}, tmp.path);
  ASSERT_TRUE(presets::apply(adj, p));
  const auto& a = std::get<adjust::Adjustments>(adj.active->doc.content.layers[1].content);
  EXPECT_EQ(a.exposure, 0.5f);
  EXPECT_EQ(a.saturation, 0.0f);
  EXPECT_EQ(adj.active->doc.content.layers.size(), 2u);
  EXPECT_EQ(labels(adj), (std::vector<std::string>{"Preset"}));

  // Over a pixel layer the preset becomes a new adjustment layer named by the layers before it.
  App pix = with_layers({pixel_layer(1)}, tmp.path);
  ASSERT_TRUE(presets::apply(pix, p));
  const document::DocumentContent& c = pix.active->doc.content;
  ASSERT_EQ(c.layers.size(), 2u);
  const document::Layer* added = c.active_layer();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->name, "Adjustments 1");
  EXPECT_EQ(std::get<adjust::Adjustments>(added->content).exposure, 0.5f);
  EXPECT_TRUE(pix.active->doc.editing_mask);
  EXPECT_EQ(labels(pix), (std::vector<std::string>{"Preset"}));
  document::undo(pix.active->doc);
  EXPECT_EQ(pix.active->doc.content.layers.size(), 1u);
}

// The save dialog in a headless window: the commands open it with the kind's groups; Escape
// closes it unsaved; a name made only of forbidden characters keeps Save (and Enter) from
// working; a good name saves on Enter, toasts and lists the preset.
TEST(PresetSaveDialog, ThroughTheWindow) {
  testenv::TempDir tmp;
  testenv::HeadlessUi headless(1400, 900);
  ImGuiIO& io = ImGui::GetIO();
  constexpr int ESCAPE = 300, ENTER = 301;
  io.KeyMap[ImGuiKey_Escape] = ESCAPE;
  io.KeyMap[ImGuiKey_Enter] = ENTER;
  App a = with_layers({raw_layer(1)}, tmp.path);
  a.active->doc.content.layers[0].raw->develop.exposure = 0.75f;
  const auto frame = [&](int key = -1) {
    if (key >= 0) io.KeysDown[key] = true;
    ImGui::NewFrame();
    Ui ui;
    presets::save_dialog(a, ui);
    ImGui::Render();
    if (key >= 0) io.KeysDown[key] = false;
  };
  Ui ui;
  a.run_command(ui, C::SaveEditPreset);  // refused: the active layer is no adjustment layer
  EXPECT_FALSE(a.dialogs.preset);
  ASSERT_TRUE(a.command_enabled(C::SaveDevelopPreset));
  a.run_command(ui, C::SaveDevelopPreset);
  ASSERT_TRUE(a.dialogs.preset);
  EXPECT_TRUE(a.busy());
  EXPECT_EQ(presets::save_dialog_state(a)->groups, (Ids{1, 2, 3, 4}));
  // The name field's focus lands in the next frame, which is asked for at once: in an idle
  // window the next frame was the first key's own, and the key was lost.
  shell::take_repaint_request();
  frame();
  EXPECT_TRUE(shell::take_repaint_request());
  frame(ESCAPE);
  EXPECT_FALSE(a.dialogs.preset);
  EXPECT_FALSE(presets::save_dialog_state(a));

  a.run_command(ui, C::SaveDevelopPreset);
  frame();
  presets::save_dialog_state(a)->name = " / ? ";
  frame();
  frame(ENTER);
  EXPECT_TRUE(a.dialogs.preset);
  presets::save_dialog_state(a)->name = "a/b: c?";
  frame();
  frame(ENTER);
  EXPECT_FALSE(a.dialogs.preset);
  EXPECT_TRUE(std::filesystem::exists(tmp.path / "presets" / "develop" / "a b c.preset"));
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, "Saved \u201ca b c\u201d");
  const auto& list = presets::list_files(presets::lists(a), PresetKind::Develop);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].groups, (Ids{1, 2, 3, 4}));

  // Confirmed with no layer of the preset's kind: closed, nothing written, nothing said.
  a.toasts.clear();
  presets::save_from_active(a, ui, {"Edit", {8}, PresetKind::Edit, false});
  EXPECT_FALSE(std::filesystem::exists(tmp.path / "presets" / "edit"));
  EXPECT_TRUE(a.toasts.empty());
  // A folder that cannot be written: the long failure toast.
  presets::lists(a).data_dir = [] { return std::optional<std::filesystem::path>("/proc/none"); };
  presets::save_from_active(a, ui, {"x", {1}, PresetKind::Develop, false});
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, "Couldn\u2019t save the preset.");
  EXPECT_TRUE(a.toasts[0].long_);
}

// Group check boxes clicked one right after the other each change: the name field took the
// keyboard back at the first box's release and the second click was lost.
TEST(PresetSaveDialog, QuickClicksOnTheGroupsEachCount) {
  testenv::TempDir tmp;
  testenv::HeadlessUi headless(1400, 900);
  App a = with_layers({raw_layer(1)}, tmp.path);
  Ui ui;
  const auto frame = [&](ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    Ui u;
    presets::save_dialog(a, u);
    ImGui::Render();
  };
  const auto click = [&](ImVec2 at) {
    frame(at, true);
    frame(at, false);
  };
  const auto open = [&] {
    a.run_command(ui, C::SaveDevelopPreset);
    for (int i = 0; i < 3; ++i) frame(ImVec2(-1, -1), false);
  };
  // Where each group's box is: probed down the dialog, a fresh dialog for each click.
  std::vector<std::pair<std::size_t, ImVec2>> boxes;
  for (float y = 0; y < 900 && boxes.size() < 2; y += 4) {
    open();
    const Ids before = presets::save_dialog_state(a)->groups;
    frame(ImVec2(-1, -1), false);
    const ImGuiWindow* modal =
        GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(modal, nullptr);
    if (y < modal->Pos.y || y > modal->Pos.y + modal->Size.y) {
      frame(ImVec2(-1, -1), false);
      continue;
    }
    const ImVec2 at(modal->Pos.x + 24.0f, y);
    click(at);
    frame(at, false);
    const Ids after =
        presets::save_dialog_state(a) ? presets::save_dialog_state(a)->groups : before;
    if (after.size() + 1 == before.size() &&
        (boxes.empty() || std::abs(boxes.back().second.y - y) > 12.0f))
      boxes.emplace_back(before.size() - after.size(), at);
    a.dialogs.preset = false;
    presets::save_dialog_state(a).reset();
  }
  ASSERT_EQ(boxes.size(), 2u) << "two group boxes found";
  open();
  const std::size_t groups = presets::save_dialog_state(a)->groups.size();
  click(boxes[0].second);
  click(boxes[1].second);
  frame(ImVec2(-1, -1), false);
  EXPECT_EQ(presets::save_dialog_state(a)->groups.size(), groups - 2);
}

// The menu in a headless window: the button opens the popup; a preset's name applies it (one
// step) and closes the menu; its trash button deletes its file and leaves the menu open.
TEST(PresetMenu, ApplyAndDeleteThroughThePopup) {
  testenv::TempDir tmp;
  testenv::HeadlessUi headless(1400, 900);
  ImGuiIO& io = ImGui::GetIO();
  App a = with_layers({raw_layer(1)}, tmp.path);
  develop::Develop d;
  d.exposure = 1.0f;
  ASSERT_TRUE(presets::save(presets::lists(a), presets::from_develop("Bright", d, Ids{1})));
  ASSERT_TRUE(presets::save(presets::lists(a), presets::from_develop("Dark", d, Ids{0})));
  const auto frame = [&](ImVec2 at, bool down) {
    io.MousePos = at;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("host");
    Ui ui;
    presets::menus(a, ui, PresetKind::Develop);
    ImGui::End();
    ImGui::Render();
  };
  const auto click = [&](ImVec2 at) {
    frame(at, false);
    frame(at, true);
    frame(at, false);
  };
  frame({0, 0}, false);
  // The menu button is the host's first item.
  const ImVec2 button = ImGui::FindWindowByName("host")->DC.CursorStartPos;
  click({button.x + 6.0f, button.y + 6.0f});
  ImGuiWindow* menu = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) menu = w;
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Size.x, 240.0f);
  // Rows sit under the heading: the trash button of the first row ("Bright") at its right end.
  const float row_h = ImGui::GetFrameHeightWithSpacing();
  const ImVec2 first_row(menu->Pos.x + 40.0f, menu->DC.CursorStartPos.y + row_h + 4.0f);
  const ImVec2 first_trash(menu->Pos.x + menu->Size.x - 16.0f, first_row.y);
  click(first_trash);
  EXPECT_FALSE(std::filesystem::exists(tmp.path / "presets" / "develop" / "Bright.preset"));
  ASSERT_EQ(presets::list_files(presets::lists(a), PresetKind::Develop).size(), 1u);
  EXPECT_TRUE(menu->Active);  // still open
  click(first_row);           // now "Dark"
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Preset"}));
  frame({0, 0}, false);
  EXPECT_FALSE(menu->Active);
}

}  // namespace
}  // namespace presets_ui_test
