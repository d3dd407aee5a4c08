#include "dialogs/settingswin.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "dialogs/legal.hpp"
#include "headless_ui.hpp"

namespace {

using app::App;
using app::SettingsPage;
using C = command::Command;
constexpr std::uint64_t SETTINGS_GIB = 1ull << 30;

// The key index Escape is mapped to in these tests.
constexpr int SETTINGS_ESCAPE_KEY = 300;

TEST(SettingsWindow, VersionDetailsAndLegalLinks) {
  // The same text in both languages: the product name is not translated.
  for (text::Lang lang : {text::Lang::Es, text::Lang::En})
    EXPECT_EQ(settings_window::version_details(lang),
              "Verdalux 1.2.2 (build 1)\nlinux \u00B7 x86_64");
  struct Case {
    text::Lang lang;
    bool privacy;
    std::string_view page;
  };
  for (const Case& c :
       {Case{text::Lang::En, false, "terms.html"}, Case{text::Lang::En, true, "privacy.html"},
        Case{text::Lang::Es, false, "es/terminos.html"},
        Case{text::Lang::Es, true, "es/privacidad.html"}}) {
    const std::string url = settings_window::legal_url(c.lang, c.privacy);
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with(c.page)) << url;
  }
}

TEST(SettingsWindow, CarriesTheLicencesAndTheComponentList) {
  EXPECT_TRUE(legal::embedded("cddl").starts_with("COMMON DEVELOPMENT AND DISTRIBUTION LICENSE"));
  EXPECT_NE(legal::embedded("cc-by-sa").find("Attribution-Share Alike 3.0"), std::string::npos);
  EXPECT_NE(legal::embedded("inter").find("SIL Open Font License"), std::string::npos);
  EXPECT_TRUE(legal::embedded("no such text").empty());
  const std::string_view list = legal::embedded("components");
  ASSERT_GT(settings_window::component_count(), 10u);
  // "name version — licence" on every line, LibRaw's among them.
  std::size_t lines = 0;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find('\n', at), list.size());
    EXPECT_NE(list.substr(at, end - at).find(" \u2014 "), std::string_view::npos);
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, settings_window::component_count());
  EXPECT_NE(list.find("LibRaw 0.20"), std::string_view::npos);
}

// The undo budget follows the machine: a quarter of its memory, at least 1 GiB, and never more
// than the chosen size; it reaches the open documents and the histories still to come.
TEST(SettingsWindow, HistorySizeAppliesToEveryHistory) {
  struct Case {
    std::uint64_t total;
    std::uint32_t gb;
    std::uint64_t budget;
  };
  const std::uint64_t before = history::current_budget();
  for (const Case& c :
       {Case{2 * SETTINGS_GIB, 1, SETTINGS_GIB}, Case{2 * SETTINGS_GIB, 8, SETTINGS_GIB},
        Case{32 * SETTINGS_GIB, 8, 8 * SETTINGS_GIB}, Case{32 * SETTINGS_GIB, 4, 4 * SETTINGS_GIB},
        Case{32 * SETTINGS_GIB, 200, 8 * SETTINGS_GIB}}) {
    App a;
    for (std::uint64_t id : {1u, 2u}) {
      app::OpenDocument d;
      d.doc = document::make_document(id, "photo", document::DocumentContent{});
      a.add_document(std::move(d));
    }
    a.settings.history_gb = c.gb;
    a.apply_history_size(c.total);
    EXPECT_EQ(a.active->doc.history.budget, c.budget) << c.total << " " << c.gb;
    ASSERT_TRUE(a.tabs.front().doc);  // the other tab
    EXPECT_EQ(a.tabs.front().doc->doc.history.budget, c.budget);
    EXPECT_EQ(history::current_budget(), c.budget);
  }
  history::set_current_budget(before);
}

// Drawn in a headless window: the commands open their pages, Escape and a click outside close
// it, a click inside does not, and a stored value outside the choices is left as it is.
TEST(SettingsWindow, OpensOnItsPageAndClosesFromOutside) {
  testenv::HeadlessUi headless(1400, 900);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = SETTINGS_ESCAPE_KEY;
  App a;
  a.settings.history_gb = 6;
  a.settings.autosave_minutes = 7;
  const auto frame = [&](ImVec2 at, bool down, bool escape = false) {
    io.MousePos = at;
    io.MouseDown[0] = down;
    io.KeysDown[SETTINGS_ESCAPE_KEY] = escape;
    ImGui::NewFrame();
    app::Ui frame_ui;
    settings_window::show(a, frame_ui, nullptr);
    ImGui::Render();
    io.KeysDown[SETTINGS_ESCAPE_KEY] = false;
  };
  const ImVec2 corner(6, 6);
  app::Ui ui;
  // The commands wait for a document; the library offers them without one.
  EXPECT_FALSE(a.command_enabled(C::About));
  app::OpenDocument d;
  d.doc = document::make_document(1, "photo", document::DocumentContent{});
  a.add_document(std::move(d));
  a.run_command(ui, C::About);
  EXPECT_EQ(a.dialogs.settings_page, SettingsPage::About);
  for (SettingsPage p : {SettingsPage::About, SettingsPage::Performance, SettingsPage::Files,
                         SettingsPage::Legal, SettingsPage::General}) {
    a.dialogs.settings_page = p;
    frame(corner, false);
    frame(corner, false);
    EXPECT_EQ(a.dialogs.settings_page, p);
  }
  const ImGuiWindow* w = ImGui::FindWindowByName("##settings");
  ASSERT_NE(w, nullptr);
  EXPECT_GE(w->Size.x, 720.0f);
  EXPECT_GE(w->Size.y, 480.0f);
  const ImVec2 inside(w->Pos.x + w->Size.x / 2, w->Pos.y + 4);
  frame(inside, false);
  frame(inside, true);
  frame(inside, false);
  EXPECT_TRUE(a.dialogs.settings_page);
  frame(corner, true);
  frame(corner, false);
  EXPECT_FALSE(a.dialogs.settings_page);
  a.run_command(ui, C::Settings);
  EXPECT_EQ(a.dialogs.settings_page, SettingsPage::General);
  frame(corner, false);
  frame(corner, false, true);
  EXPECT_FALSE(a.dialogs.settings_page);
  EXPECT_EQ(a.settings.history_gb, 6u);
  EXPECT_EQ(a.settings.autosave_minutes, 7u);
}

// The window's own zero padding stays its own: the hover texts of its buttons (Reset export
// options, Copy version details) keep the theme's margin instead of their text touching the frame.
TEST(SettingsWindow, HoverTextsKeepTheirMargin) {
  testenv::HeadlessUi headless(1400, 900);
  ImGuiIO& io = ImGui::GetIO();
  App a;
  for (SettingsPage p : {SettingsPage::Files, SettingsPage::About}) {
    a.dialogs.settings_page = p;
    const auto frame = [&](ImVec2 at) {
      io.MousePos = at;
      ImGui::NewFrame();
      app::Ui ui;
      settings_window::show(a, ui, nullptr);
      ImGui::Render();
    };
    frame({6, 6});
    frame({6, 6});
    const ImGuiWindow* w = ImGui::FindWindowByName("##settings");
    ASSERT_NE(w, nullptr);
    const ImGuiWindow* tip = nullptr;
    for (float y = w->Pos.y + 4; y < w->Pos.y + w->Size.y && !tip; y += 12)
      for (float x = w->Pos.x + 4; x < w->Pos.x + w->Size.x && !tip; x += 24) {
        frame({x, y});
        frame({x, y});
        for (const ImGuiWindow* win : GImGui->Windows)
          if ((win->Flags & ImGuiWindowFlags_Tooltip) && win->Active) tip = win;
      }
    ASSERT_NE(tip, nullptr) << int(p);
    EXPECT_EQ(tip->WindowPadding.x, ImGui::GetStyle().WindowPadding.x) << int(p);
    EXPECT_EQ(tip->WindowPadding.y, ImGui::GetStyle().WindowPadding.y) << int(p);
    EXPECT_GT(ImGui::GetStyle().WindowPadding.y, 0.0f);
  }
}

}  // namespace
