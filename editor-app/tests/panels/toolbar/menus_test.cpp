/*
 * Pins down the menu table, the check marks and enabled state of its entries, the entry texts, the
 * cached file-existence answers and how Escape is taken by open popups. The check-mark tests write
 * settings, document fields or panel state into an app::App and then ask is_checked and
 * check_enabled, so no window is needed there. The tests that draw run whole frames on a headless
 * ImGui context. In the Escape tests the key list goes to close_menu_on_escape after NewFrame and
 * before the first window, and what is left in the list is what the tools would still receive.
 */
#include "panels/toolbar/menus.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>
#include <map>

#include "app/maskstate.hpp"
#include "headless_ui.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/levelsui/state.hpp"
#include "panels/toolbar/mod.hpp"
#include "test_env.hpp"

namespace {

using C = command::Command;
using toolbar::MenuItem;
using Kind = MenuItem::Kind;
namespace fs = std::filesystem;

// Sets the language explicitly because some tests compare English text, such as the title "View".
app::App english() {
  app::App a;
  a.settings.lang = settings::Lang::En;
  return a;
}

// Sets just the size and the mode, so what the tests read beyond these, such as psd_depth or
// viewed_channel, starts at its default.
app::OpenDocument document_in(std::uint8_t mode) {
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  c.mode = mode;
  app::OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  return d;
}

// The order matters beyond the bar itself: other tests reach menus by position, 0 for File, 1 for
// Edit, 6 for View and 8 for Help. The sizes count separators and headings as well as commands, so
// adding any item to a menu means changing its number here.
TEST(BuildMenus, NineMenusOfTheirSizesInBarOrder) {
  const auto menus = toolbar::build_menus();
  const std::array<const char*, 9> titles = {"menu.file",  "menu.edit",   "menu.image",
                                             "menu.layer", "menu.select", "menu.filter",
                                             "menu.view",  "menu.window", "menu.help"};
  const std::array<std::size_t, 9> sizes = {17, 22, 47, 34, 13, 17, 26, 5, 5};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(menus[i].title_key, titles[i]);
    EXPECT_EQ(menus[i].items.size(), sizes[i]) << titles[i];
  }
}

TEST(BuildMenus, AppendedEntriesCloseFileEditAndHelp) {
  const auto menus = toolbar::build_menus();
  const std::array<std::pair<std::size_t, C>, 3> last = {
      {{0, C::Quit}, {1, C::Settings}, {8, C::About}}};
  for (const auto& [menu, c] : last) {
    const auto& items = menus[menu].items;
    // Stops the test before size() - 2, which is unsigned and would wrap round for a menu with
    // fewer than two items.
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[items.size() - 2], MenuItem::separator());
    EXPECT_EQ(items.back(), MenuItem::cmd(c));
  }
  EXPECT_EQ(menus[0].items[1], MenuItem::recent_files());
}

// Counts how often a command occurs over all menus together, so a command added to a second menu
// by mistake fails here with 2 against 1.
TEST(BuildMenus, OnlyFourCommandsAppearTwice) {
  std::map<C, int> seen;
  for (const auto& m : toolbar::build_menus())
    for (const MenuItem& it : m.items) {
      // Separators, headings and the recent-files entry are passed over; command and check entries
      // are the kinds whose command is counted.
      if (it.kind != Kind::Command && it.kind != Kind::Check) continue;
      EXPECT_TRUE(command::valid(it.command));
      ++seen[it.command];
    }
  for (const auto& [c, n] : seen) {
    const bool twice =
        c == C::ColorGrading || c == C::ScanConvert || c == C::RefineEdge || c == C::GamutWarning;
    EXPECT_EQ(n, twice ? 2 : 1) << command::label_key(c);
  }
}

TEST(BuildMenus, HeadingsAndTitlesHaveTexts) {
  const app::App a = english();
  for (const auto& m : toolbar::build_menus()) {
    // "?" is the text that counts as a missing translation here, so a key without an entry in the
    // text table fails with its own name in the message.
    EXPECT_NE(a.tr(m.title_key), "?") << m.title_key;
    for (const MenuItem& it : m.items) {
      if (it.kind == Kind::Heading) {
        EXPECT_NE(a.tr(it.key), "?") << it.key;
      }
    }
  }
  EXPECT_EQ(toolbar::menu_titles(a, toolbar::build_menus())[6], "View");
}

TEST(Checked, NothingIsCheckedWithoutADocument) {
  app::App a = english();
  // These two settings would check Rulers and Guides if a document were open, so an unchecked
  // answer below must come from the missing document.
  a.settings.rulers = true;
  a.settings.guides_hidden = false;
  for (const auto& m : toolbar::build_menus())
    for (const MenuItem& it : m.items) {
      if (it.kind == Kind::Check) {
        EXPECT_FALSE(toolbar::is_checked(a, it.command));
      }
    }
  // The mode entries then follow the command check alone.
  EXPECT_EQ(toolbar::check_enabled(a, C::ModeGray, false), a.command_enabled(C::ModeGray));
}

// The unchecked modes are compared with command_enabled instead of a fixed answer, so the test
// holds whichever conversions the command check allows from grayscale.
TEST(Checked, ModeEntriesOfAGrayscaleDocument) {
  app::App a = english();
  a.add_document(document_in(document::MODE_GRAY));
  struct Case {
    C command;
    bool checked;
  };
  const Case cases[] = {
      {C::ModeGray, true}, {C::ModeRgb, false}, {C::ModeCmyk, false}, {C::ModeLab, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(toolbar::is_checked(a, c.command), c.checked) << command::label_key(c.command);
    const bool enabled = toolbar::check_enabled(a, c.command, c.checked);
    // A checked mode names the state the document is in: choosing it again is refused.
    EXPECT_EQ(enabled, c.checked ? false : a.command_enabled(c.command));
  }
}

TEST(Checked, DepthFromTheDocumentElseTheSettings) {
  app::App a = english();
  a.add_document(document_in(document::MODE_RGB));
  a.settings.psd_16bit = true;
  EXPECT_TRUE(toolbar::is_checked(a, C::Depth16));
  EXPECT_FALSE(toolbar::is_checked(a, C::Depth8));
  a.settings.psd_16bit = false;
  EXPECT_TRUE(toolbar::is_checked(a, C::Depth8));
  // The document's own depth now outranks the setting: psd_16bit is still false from above, yet
  // Depth16 is checked and Depth8 is not.
  a.active->doc.psd_depth = document::PSD_DEPTH_16;
  EXPECT_TRUE(toolbar::is_checked(a, C::Depth16));
  EXPECT_FALSE(toolbar::is_checked(a, C::Depth8));
}

TEST(Checked, ViewSettingsAndChannels) {
  app::App a = english();
  a.add_document(document_in(document::MODE_RGB));
  a.settings.rulers = true;
  // The setting is stored the other way round from the entry: Guides is checked while the guides
  // are shown, so hidden = true means unchecked.
  a.settings.guides_hidden = true;
  a.settings.ruler_unit = settings::rulers::Unit::Cm;
  EXPECT_TRUE(toolbar::is_checked(a, C::Rulers));
  EXPECT_FALSE(toolbar::is_checked(a, C::Guides));
  EXPECT_TRUE(toolbar::is_checked(a, C::RulerCentimetres));
  EXPECT_FALSE(toolbar::is_checked(a, C::RulerPixels));
  EXPECT_TRUE(toolbar::is_checked(a, C::ViewComposite));
  // viewed_channel counts from zero while the commands count from one, so 1 checks ViewChannel2.
  // Viewing a single channel also takes the check from the composite entry.
  a.active->viewed_channel = 1;
  EXPECT_FALSE(toolbar::is_checked(a, C::ViewComposite));
  EXPECT_TRUE(toolbar::is_checked(a, C::ViewChannel2));
  // A viewed channel is a choice among several, so it is refused while checked, as a mode is.
  // Rulers is a switch and must stay available to be turned off.
  EXPECT_FALSE(toolbar::check_enabled(a, C::ViewChannel2, true));
  // A viewed layer mask hides the colour channel.
  a.active->layer_mask_viewed = true;
  EXPECT_FALSE(toolbar::is_checked(a, C::ViewChannel2));
  // Rulers stay enabled while checked.
  EXPECT_EQ(toolbar::check_enabled(a, C::Rulers, true), a.command_enabled(C::Rulers));
}

// kind is 0 for linear, 1 for radial and 2 for brush. mode is NEW_MASK when the shape starts a
// mask of its own; the other values used here, 0 for adding and 1 for cutting, work on a mask that
// exists.
void mask_draw(app::App& a, std::uint8_t kind, std::uint8_t mode) {
  maskui::state(a).mask_draw_kind = kind;
  maskui::state(a).mask_draw_mode = mode;
}

// The grading, levels, curves and develop-mask entries show the pick or switch their panels
// hold: each state checks its own entry and no other, and only while a document is open.
TEST(Checked, PanelPicksAndSwitches) {
  // Each case is compared against this whole list, so a state that checks a neighbour's entry as
  // well as its own fails too. A new entry driven by panel state belongs here and in the cases.
  constexpr C PANEL[] = {C::GradeQualifier, C::GradeMatte,  C::LevelsBlack, C::LevelsGray,
                         C::LevelsWhite,    C::CurvesPoint, C::LinearMask,  C::RadialMask,
                         C::BrushMask,      C::MaskOverlay};
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing; the same setter runs
    // on two apps, one with a document and one without.
    void (*set)(app::App&);
    std::vector<C> checked;
  };
  // Drawing a linear or radial shape into an existing mask checks nothing, since those two entries
  // stand for a new mask. The brush entry is checked in both situations: mode NEW_MASK and mode 0
  // both give BrushMask.
  const Case cases[] = {
      {"nothing", [](app::App&) {}, {}},
      {"qualifier pick", [](app::App& a) { gradeui::state(a).pick = true; }, {C::GradeQualifier}},
      {"grade selection", [](app::App& a) { gradeui::state(a).matte = true; }, {C::GradeMatte}},
      {"black eyedropper",
       [](app::App& a) { levelsui::state(a).armed_picker = levelsui::PICK_BLACK; },
       {C::LevelsBlack}},
      {"gray eyedropper",
       [](app::App& a) { levelsui::state(a).armed_picker = levelsui::PICK_GRAY; },
       {C::LevelsGray}},
      {"white eyedropper",
       [](app::App& a) { levelsui::state(a).armed_picker = levelsui::PICK_WHITE; },
       {C::LevelsWhite}},
      {"curve point",
       [](app::App& a) { levelsui::state(a).armed_picker = levelsui::PICK_CURVE; },
       {C::CurvesPoint}},
      {"new linear mask", [](app::App& a) { mask_draw(a, 0, maskui::NEW_MASK); }, {C::LinearMask}},
      {"new radial mask", [](app::App& a) { mask_draw(a, 1, maskui::NEW_MASK); }, {C::RadialMask}},
      {"linear shape added to a mask", [](app::App& a) { mask_draw(a, 0, 0); }, {}},
      {"radial shape cut from a mask", [](app::App& a) { mask_draw(a, 1, 1); }, {}},
      {"brush for a new mask",
       [](app::App& a) { mask_draw(a, 2, maskui::NEW_MASK); },
       {C::BrushMask}},
      {"brush on a mask", [](app::App& a) { mask_draw(a, 2, 0); }, {C::BrushMask}},
      {"mask in red", [](app::App& a) { maskui::state(a).mask_overlay = true; }, {C::MaskOverlay}},
  };
  for (const Case& k : cases) {
    app::App a = english();
    a.add_document(document_in(document::MODE_RGB));
    k.set(a);
    // Holds the same panel state but no document, so its entries must all stay unchecked.
    app::App closed = english();
    k.set(closed);
    for (const C c : PANEL) {
      EXPECT_EQ(toolbar::is_checked(a, c), std::ranges::count(k.checked, c) == 1)
          << k.name << ": " << command::label_key(c);
      EXPECT_FALSE(toolbar::is_checked(closed, c)) << k.name << ": " << command::label_key(c);
    }
  }
}

// The check mark is one icon of three UTF-8 bytes followed by two spaces. An unchecked entry has
// four spaces in its place and then the same two, six in all.
TEST(EntryText, CheckMarkOrFourSpacesThenTwo) {
  EXPECT_EQ(toolbar::check_text("Rulers", true), "\xEE\x86\x82  Rulers");
  EXPECT_EQ(toolbar::check_text("Rulers", false), "      Rulers");
  EXPECT_EQ(toolbar::entry_text(C::ZoomIn, "Zoom in"),
            std::string(command::icon(C::ZoomIn)) + "  Zoom in");
  // The recent-files title lines up with the File menu's command entries: an icon of the same
  // kind, then two spaces.
  const std::string recent = toolbar::recent_text("Open Recent");
  const std::string open = toolbar::entry_text(C::OpenPhoto, "Open photo…");
  // The 13 bytes after the icon are two spaces and the 11 letters and space of "Open Recent". The
  // assertion also guards the substr calls below, which take the icon to be three bytes long.
  ASSERT_EQ(recent.size(), std::string(command::icon(C::OpenPhoto)).size() + 13);
  EXPECT_EQ(recent.substr(3), "  Open Recent");
  EXPECT_EQ(recent.substr(0, 1), open.substr(0, 1));  // the icon font's private-use range
  EXPECT_NE(recent.substr(0, 3), "   ");
}

// The time and the probe are both passed in, so the test needs neither waiting nor real files, and
// asked shows whether an answer came from the cache.
TEST(ExistenceCache, AnswerReusedForOneWholeSecond) {
  toolbar::ExistenceCache cache;
  int asked = 0;
  bool there = true;
  const auto probe = [&](const fs::path&) {
    ++asked;
    return there;
  };
  const auto t0 = toolbar::ExistenceCache::Clock::now();
  using std::chrono::milliseconds;
  EXPECT_TRUE(cache.exists("/a", t0, probe));
  there = false;
  // The age is taken in whole seconds: 1999 ms counts as one, so the old true is still given
  // although the probe would now say false. At 2000 ms the age is two and the probe is asked
  // again.
  EXPECT_TRUE(cache.exists("/a", t0 + milliseconds(1999), probe));  // one whole second
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(cache.exists("/a", t0 + milliseconds(2000), probe));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(cache.exists("/b", t0, probe));  // each path on its own
  EXPECT_EQ(asked, 3);
}

// Without a probe argument the cache looks at the real file system, while the clock values are
// still made up.
TEST(ExistenceCache, DeletedFileTurnsMissingAndBack) {
  testenv::TempDir dir;
  const fs::path f = dir.path / "photo.jpg";
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // cache asks.
  std::ofstream(f) << "x";
  toolbar::ExistenceCache cache;
  const auto t0 = toolbar::ExistenceCache::Clock::now();
  EXPECT_TRUE(cache.exists(f, t0));
  fs::remove(f);
  // The file is already gone, but 500 ms is within the reuse time, so the menu may lag behind the
  // disk for a moment.
  EXPECT_TRUE(cache.exists(f, t0 + std::chrono::milliseconds(500)));
  EXPECT_FALSE(cache.exists(f, t0 + std::chrono::seconds(2)));
  std::ofstream(f) << "x";
  // Age runs from the last look at the disk, here the one at 2 s, so 4 s is two seconds old and
  // the file is looked up afresh.
  EXPECT_TRUE(cache.exists(f, t0 + std::chrono::seconds(4)));
}

TEST(RecentName, FinalNameWithInvalidBytesReplaced) {
  EXPECT_EQ(toolbar::recent_name("/photos/IMG_1.CR2"), "IMG_1.CR2");
  // F1 followed by "a" is not valid UTF-8 and becomes the replacement character EF BF BD, while
  // the valid pair C3 B1 further down passes unchanged. The literals are split because a hex
  // escape would otherwise swallow the "a" that follows as another digit.
  EXPECT_EQ(toolbar::recent_name("/photos/ma\xF1"
                                 "ana.jpg"),
            "ma\xEF\xBF\xBD"
            "ana.jpg");
  EXPECT_EQ(toolbar::recent_name("/photos/ma\xC3\xB1"
                                 "ana.jpg"),
            "ma\xC3\xB1"
            "ana.jpg");
  // A root path has no final name, so the result is empty.
  EXPECT_EQ(toolbar::recent_name("/"), "");
}

TEST(RecentFilesMenu, ANameHoldingTwoHashesIsShownWhole) {
  // A "##" in a label ends what the toolkit draws; the menu must show the whole file name.
  testenv::TempDir dir;
  const fs::path file = dir.path / "sun##set over the harbour, second roll.png";
  std::ofstream(file) << "x";
  testenv::HeadlessUi headless(1000, 700);
  app::App a = english();
  a.settings.recent = {file};
  app::Ui ui;
  float width = 0.0f;
  // An auto-resizing window takes its size from the contents measured in the frame before, so the
  // width is settled after a few frames and the last one counts.
  for (int frame = 0; frame < 3; ++frame) {
    ImGui::NewFrame();
    ImGui::Begin("recent", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    toolbar::recent_files_menu(a, ui);
    width = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
    ImGui::End();
    ImGui::Render();
  }
  // The false argument measures the text past the "##" too. A label cut there would leave the
  // window narrower than this.
  EXPECT_GE(width,
            ImGui::CalcTextSize("sun##set over the harbour, second roll.png", nullptr, false).x);
}

}  // namespace

// Escape closes a drop-down box's open list and goes no further: the toolkit leaves the list
// open, and the tool beneath would take the key (the crop tool resets its frame on Escape).
TEST(MenuEscape, ClosesADropDownListAndTakesTheKey) {
  testenv::HeadlessUi headless;
  ImGuiID popup = 0;
  // With keys null the frame just draws, which lets the list open and settle before Escape
  // arrives. closed is written only when keys are given.
  const auto frame = [&](bool open, std::vector<app::KeyPress>* keys, bool* closed) {
    ImGui::NewFrame();
    if (keys) *closed = toolbar::close_menu_on_escape(*keys);
    ImGui::Begin("options");
    // Builds the same id BeginCombo gives its list, by hashing the popup name with the box's id as
    // seed. It has to be computed inside the window, because GetID depends on the window's id
    // stack.
    popup = ImHashStr("##ComboPopup", 0, ImGui::GetID("##ratio"));
    if (open) ImGui::OpenPopupEx(popup);
    if (ImGui::BeginCombo("##ratio", "Free")) {
      ImGui::Selectable("1 : 1");
      ImGui::EndCombo();
    }
    ImGui::End();
    ImGui::Render();
  };
  frame(true, nullptr, nullptr);
  frame(false, nullptr, nullptr);
  // Without this check the test could pass with a list that never opened.
  ASSERT_TRUE(ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None));
  // The second key shows that Escape alone is removed and the rest of the list stays for the
  // tools.
  std::vector<app::KeyPress> keys = {{command::key::Escape, false, false, false},
                                     {command::key::letter('C'), false, false, false}};
  bool closed = false;
  frame(false, &keys, &closed);
  EXPECT_TRUE(closed);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, command::key::letter('C'));
  EXPECT_FALSE(ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None));
  // With nothing open the key is the tool's.
  keys = {{command::key::Escape, false, false, false}};
  frame(false, &keys, &closed);
  EXPECT_FALSE(closed);
  EXPECT_EQ(keys.size(), 1u);
}

// A right-click menu keeps Escape, Enter, Delete and Backspace as a menu does (behind it they
// deleted the selected pixels or applied the crop frame while it stayed open), and Escape closes
// it; a dialog over the window answers its own keys.
TEST(MenuEscape, ARightClickMenuKeepsItsKeysAndADialogLeavesThem) {
  testenv::HeadlessUi headless;
  for (const bool modal : {false, true}) {
    const auto frame = [&](bool open, std::vector<app::KeyPress>* keys) {
      ImGui::NewFrame();
      if (keys) toolbar::close_menu_on_escape(*keys);
      ImGui::Begin("layers");
      ImGui::Button("Background");
      if (open) ImGui::OpenPopup("row-menu");
      // Both kinds open under the same name in the same window, so the two passes differ in
      // nothing but whether the popup is modal.
      if (modal ? ImGui::BeginPopupModal("row-menu") : ImGui::BeginPopup("row-menu")) {
        ImGui::Selectable("Duplicate");
        ImGui::EndPopup();
      }
      ImGui::End();
      ImGui::Render();
    };
    const auto is_open = [] { return !GImGui->OpenPopupStack.empty(); };
    frame(true, nullptr);
    frame(false, nullptr);
    ASSERT_TRUE(is_open()) << modal;
    std::vector<app::KeyPress> keys = {{command::key::Delete, false, false, false},
                                       {command::key::Enter, false, false, false},
                                       {command::key::Backspace, false, false, false}};
    frame(false, &keys);
    // The menu takes all three keys and yet stays open, since none of them closes it. The dialog
    // leaves all three in the list.
    EXPECT_EQ(keys.size(), modal ? 3u : 0u) << modal;
    EXPECT_TRUE(is_open()) << modal;
    keys = {{command::key::Escape, false, false, false}};
    frame(false, &keys);
    frame(false, nullptr);
    EXPECT_EQ(keys.size(), modal ? 1u : 0u) << modal;
    // For the dialog, the popup must still be open and the key still in the list:
    // close_menu_on_escape neither closes a modal nor consumes its Escape.
    EXPECT_EQ(is_open(), modal) << modal;
    // The dialog is still open at this point, so the popup stack is emptied by hand; false skips
    // handing the focus back to the window beneath.
    if (is_open()) ImGui::ClosePopupToLevel(0, false);
  }
}

// A right-click menu's submenu opened by the pointer resting on its entry: Escape closes the
// submenu and it stays closed while the pointer stays, so the next Escape closes the menu. The
// toolkit opened the hovered submenu again at once, and no Escape ever closed the menu.
TEST(MenuEscape, ASubmenuUnderTheRestingPointerLetsTheMenuClose) {
  testenv::HeadlessUi headless;
  ImVec2 entry{};
  ImGuiIO& io = ImGui::GetIO();
  const auto frame = [&](bool open, std::vector<app::KeyPress>* keys) {
    ImGui::NewFrame();
    if (keys) toolbar::close_menu_on_escape(*keys);
    ImGui::Begin("layers");
    if (open) ImGui::OpenPopup("row-menu");
    if (ImGui::BeginPopup("row-menu")) {
      ImGui::Selectable("Duplicate");
      // The cursor stands at the top left of the entry about to be drawn; 20 pixels right and half
      // a text line down lies on it. The position is known only after layout, so it is recorded
      // while drawing and used for the mouse afterwards.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      entry = ImVec2(at.x + 20, at.y + ImGui::GetTextLineHeight() / 2);
      // Goes through the toolbar's own begin_menu, the wrapper that has to keep a submenu closed
      // after Escape, and is still ended with ImGui::EndMenu.
      if (toolbar::begin_menu("Duplicate to")) {
        ImGui::Selectable("New document");
        ImGui::EndMenu();
      }
      ImGui::EndPopup();
    }
    ImGui::End();
    ImGui::Render();
  };
  // Keeps the pointer off the window while the menu opens, so no submenu opens before its entry's
  // position is known.
  io.MousePos = ImVec2(-100, -100);
  frame(true, nullptr);
  frame(false, nullptr);
  io.MousePos = entry;
  // Several frames with the pointer at rest give the hovered submenu time to open. The stack then
  // holds two popups, the menu and its submenu.
  for (int i = 0; i < 6; ++i) frame(false, nullptr);
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 2) << "the hovered submenu is open";
  // The first Escape closes the submenu, and the three frames after it give the resting pointer
  // the chance to open it again. If it did, the second Escape would go to the submenu once more
  // and the stack would not come down to 0.
  for (int k = 0; k < 2; ++k) {
    std::vector<app::KeyPress> keys = {{command::key::Escape, false, false, false}};
    frame(false, &keys);
    for (int i = 0; i < 3; ++i) frame(false, nullptr);
  }
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}
