/*
 * Checks the profile dialog at three levels: its plain helper functions, the state a command opens
 * it with, and the drawn window answered by key and mouse. The tests with a document build it
 * through one helper, which registers the command handlers, so dialogs open through run_command as
 * they would from the UI. The window test then draws frames by hand, because input reaches the
 * dialog only when a frame is drawn, and checks the result in the document's content and history.
 */
#include "dialogs/profile_dialog.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "headless_ui.hpp"
#include "panels/handlers.hpp"

namespace profile_dialog_test {
namespace {

using app::App;
using app::Ui;
using profile_dialog::Intent;
using profile_dialog::Mode;
using C = command::Command;

// An English App with one 32 x 32 RGB document of one saturated pixel layer in `space`.
App with_document(std::uint8_t space) {
  App a;
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = 32;
  c.height = 32;
  c.space = space;
  document::Layer l;
  l.id = 1;
  l.name = "photo";
  l.content = document::Pixels{raster::new_rgba16(32, 32, {60000, 9000, 3000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument d;
  d.doc = document::make_document(1, "photo", std::move(c));
  a.add_document(std::move(d));
  handlers::register_all(a.handlers);
  return a;
}

// The preselected target differs from the document's own space, so OK starts out enabled: space 0
// or none gives 1, and spaces 1 to 3 give 0.
TEST(ProfileDialog, PreselectionNamesAndOk) {
  EXPECT_EQ(profile_dialog::preselected(std::nullopt), 1);
  EXPECT_EQ(profile_dialog::preselected(0), 1);
  for (std::uint8_t s : {1, 2, 3}) EXPECT_EQ(profile_dialog::preselected(s), 0) << int(s);
  EXPECT_EQ(profile_dialog::space_name(0), "sRGB IEC61966-2.1");
  EXPECT_EQ(profile_dialog::space_name(1), "Adobe RGB (1998)");
  EXPECT_EQ(profile_dialog::space_name(2), "ProPhoto RGB");
  EXPECT_EQ(profile_dialog::space_name(3), "Display P3");
  // An index outside the four named spaces falls back to the name of space 0.
  EXPECT_EQ(profile_dialog::space_name(9), "sRGB IEC61966-2.1");
  EXPECT_FALSE(profile_dialog::ok_enabled(1, 1));
  EXPECT_TRUE(profile_dialog::ok_enabled(0, 1));
  App none;
  EXPECT_EQ(profile_dialog::current_space(none), 0);
}

TEST(ProfileDialog, CommandsOpenTheirVariant) {
  const struct {
    C command;
    std::uint8_t space;
    Mode mode;
    std::uint8_t target;
  } cases[] = {{C::ConvertProfile, 0, Mode::Convert, 1},
               {C::AssignProfile, 0, Mode::Assign, 1},
               {C::ConvertProfile, 1, Mode::Convert, 0},
               {C::AssignProfile, 2, Mode::Assign, 0}};
  // Each row gets a fresh App, so no dialog state carries over from the row before.
  for (const auto& k : cases) {
    App a = with_document(k.space);
    Ui ui;
    ASSERT_TRUE(a.command_enabled(k.command));
    a.run_command(ui, k.command);
    ASSERT_TRUE(a.dialogs.profile);
    EXPECT_TRUE(a.busy());
    const profile_dialog::State& s = profile_dialog::state(a);
    EXPECT_EQ(s.mode, k.mode);
    EXPECT_EQ(s.target, k.target);
    EXPECT_EQ(s.intent, Intent::RelativeColorimetric);
  }
}

// The drawn dialog in a headless window: Escape cancels without a step; OK (the button at the
// bottom right) is refused on the document's own space; OK on another converts the pixels, or
// assigns the space with the pixels kept, as one step that undo takes back.
TEST(ProfileDialog, AnswersThroughTheWindow) {
  testenv::HeadlessUi headless(1400, 900);
  ImGuiIO& io = ImGui::GetIO();
  constexpr int ESCAPE = 300;
  io.KeyMap[ImGuiKey_Escape] = ESCAPE;
  // Escape is down for one frame only, and the mouse button is up unless asked for, so a later
  // plain frame counts as the release.
  const auto frame = [&](App& a, bool escape = false, bool down = false) {
    io.KeysDown[ESCAPE] = escape;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    Ui ui;
    profile_dialog::dialog(a, ui);
    ImGui::Render();
    io.KeysDown[ESCAPE] = false;
  };
  // A click just inside the window's bottom right margin, where OK ends.
  const auto click_ok = [&](App& a) {
    const ImGuiWindow* w = ImGui::FindWindowByName("##profile");
    ASSERT_NE(w, nullptr);
    // For a window at x 500 and 400 wide this gives x 874: 22 for the margin, then 4 more to land
    // inside the button.
    io.MousePos = {w->Pos.x + w->Size.x - 22.0f - 4.0f, w->Pos.y + w->Size.y - 22.0f - 4.0f};
    // Hover, press, release: an ImGui button answers on release, and only if the press began on
    // it, so these need separate frames.
    frame(a);
    frame(a, false, true);
    frame(a);
  };
  // Must equal the fill in with_document, since the checks below compare against it exactly.
  const raster::Rgba16 before{60000, 9000, 3000, 65535};
  for (const Mode mode : {Mode::Convert, Mode::Assign}) {
    const C command = mode == Mode::Convert ? C::ConvertProfile : C::AssignProfile;
    App a = with_document(0);
    Ui ui;
    a.run_command(ui, command);
    frame(a);
    frame(a, true);
    EXPECT_FALSE(a.dialogs.profile);
    EXPECT_TRUE(a.active->doc.history.entries.empty());

    a.run_command(ui, command);
    frame(a);
    frame(a);
    // Written straight into the state, replacing the preselected 1. The refused click leaves the
    // dialog open, so the next target is tried in the same one.
    profile_dialog::state(a).target = 0;  // the document's own space
    click_ok(a);
    EXPECT_TRUE(a.dialogs.profile);
    EXPECT_TRUE(a.active->doc.history.entries.empty());
    profile_dialog::state(a).target = 1;
    click_ok(a);
    EXPECT_FALSE(a.dialogs.profile);
    const document::Document& d = a.active->doc;
    EXPECT_EQ(d.content.space, 1);
    EXPECT_EQ(d.reduced.space, 1);
    ASSERT_EQ(d.history.entries.size(), 1u);
    EXPECT_EQ(d.history.entries.back().label,
              mode == Mode::Convert ? "Convert to profile\u2026" : "Assign profile\u2026");
    // The layer is one flat colour, so a single pixel stands for the whole.
    const raster::Rgba16 after = d.content.layers[0].pixels()->get(5, 5);
    if (mode == Mode::Convert)
      EXPECT_NE(after, before);
    else
      EXPECT_EQ(after, before);
    a.run_command(ui, C::Undo);
    EXPECT_EQ(a.active->doc.content.space, 0);
    EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(5, 5), before);
  }
}

}  // namespace
}  // namespace profile_dialog_test
