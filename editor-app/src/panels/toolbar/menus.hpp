// The nine menus of the menu bar (File, Edit, Image, Layer, Select, Filter, View, Window, Help):
// their fixed tables of entries, which check entries are checked and enabled, the recent-files
// submenu with its existence cache, and the drawing of the titles, the overflow button and the
// popups. Every entry runs its command through the dispatcher, exactly as the command's button,
// shortcut or the action search would.
// UI thread only; the existence cache is locked, although only the UI thread takes it.
#pragma once

#include "shell/icons.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/state.hpp"

namespace toolbar {

namespace fs = std::filesystem;
using command::Command;

// One entry of a menu.
struct MenuItem {
  enum class Kind : std::uint8_t {
    Command,      // runs its command
    Check,        // runs its command; shows a check mark while the state it controls is on
    Heading,      // a small caption over the entries below it; not a submenu, not clickable
    Separator,    // a horizontal line
    RecentFiles,  // the "Open Recent" submenu
  };
  Kind kind = Kind::Separator;
  Command command = Command::OpenPhoto;  // Command and Check
  std::string_view key;                  // Heading: its UI text key

  static constexpr MenuItem cmd(Command c) { return {Kind::Command, c, {}}; }
  static constexpr MenuItem check(Command c) { return {Kind::Check, c, {}}; }
  static constexpr MenuItem heading(std::string_view k) {
    return {Kind::Heading, Command::OpenPhoto, k};
  }
  static constexpr MenuItem separator() { return {Kind::Separator, Command::OpenPhoto, {}}; }
  static constexpr MenuItem recent_files() {
    return {Kind::RecentFiles, Command::OpenPhoto, "menu.recent"};
  }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
  std::string_view title_key;
  std::vector<MenuItem> items;
};

inline constexpr std::size_t MENU_COUNT = 9;
using Menus = std::array<Menu, MENU_COUNT>;

// The nine menus in bar order, built afresh on every call (the title bar calls it every frame).
Menus build_menus();

// The glyph before a checked entry's label; an unchecked one gets four spaces instead, so that
// checked and unchecked labels line up.
inline constexpr char32_t CHECK_GLYPH = icons::named("check");
// Popups are at least this wide, so that short menus do not look like tooltips.
inline constexpr float MIN_POPUP_WIDTH = 260;

// Whether a check entry of `c` shows its mark: never without an active document.
bool is_checked(const app::App& app, Command c);
// Whether a check entry of `c` can be chosen. A checked mode, depth or channel-view entry names
// the state the document is already in, so choosing it again would do nothing: it is disabled.
bool check_enabled(const app::App& app, Command c, bool checked);
// A check entry's text: the mark (or four spaces), two spaces, the label.
std::string check_text(std::string_view label, bool checked);
// A command entry's text: the command's icon, two spaces, the label.
std::string entry_text(Command c, std::string_view label);
// The recent-files submenu's title, laid out as a command entry so that its label lines up with
// theirs: the recent icon, two spaces, the label.
std::string recent_text(std::string_view label);

// ---- recent files ----

// The recent-files list asks the file system whether each file still exists; this cache keeps it
// from asking every frame while a menu is open. An answer is reused while the whole seconds since
// it was taken are at most one, so a deleted file shows as such within two seconds.
class ExistenceCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Probe = std::function<bool(const fs::path&)>;
  // The answer for `path` at `now`, from the table or, when stale or absent, from `probe`
  // (metadata following links when none is given), which then replaces the table entry.
  bool exists(const fs::path& path, Clock::time_point now, const Probe& probe = {});

 private:
  struct Answer {
    bool exists = false;
    Clock::time_point checked;
  };
  std::mutex mutex_;
  std::map<fs::path, Answer> table_;
};
// The cache of the process; it lives as long as the process and is never pruned.
ExistenceCache& existence_cache();

// A recent file's entry text: its final name with invalid UTF-8 replaced; empty without one.
std::string recent_name(const fs::path& path);

// ---- drawing ----

// One menu's entries inside its open popup; a chosen entry closes the menu, then runs.
void menu_entries(app::App& app, app::Ui& ui, std::span<const MenuItem> items);
// One command entry: icon and label, the shortcut at the right end, greyed while the command is
// not available. True when chosen (the command has then run).
bool command_entry(app::App& app, app::Ui& ui, Command c);
// The submenu of recently used files, then "Clear Menu".
void recent_files_menu(app::App& app, app::Ui& ui);
// The first `n` menu titles as a menu bar and, when some do not fit, the overflow button whose
// popup holds the others. Called inside the title bar's menus area.
void menus_overflow(const Menus& menus, std::size_t n, app::App& app, app::Ui& ui);
// The overflow popup's contents: menus n to 8 as submenus.
void more_menu(const Menus& menus, std::size_t n, app::App& app, app::Ui& ui);

// Escape closes the innermost open menu, a submenu before the menu it came from, as desktop
// menus do. Each Escape of `keys` closes one level and is taken out of `keys`, so that no
// shortcut sees it too; without an open menu (or under the palette or a dialog, which read
// their own Escape) the keys are left alone. Enter, Delete and Backspace over such a popup are
// taken out too, closing nothing, so that no tool acts behind it. True when a menu was closed.
// Called in the logic pass, before the shortcuts.
bool close_menu_on_escape(std::vector<app::KeyPress>& keys);
// `ImGui::BeginMenu` for every submenu, in menus and right-click menus alike: a submenu closed by
// Escape while the pointer rests on its entry stays closed until the pointer moves (the toolkit
// would open the hovered submenu again at once, and Escape could never close the menu).
bool begin_menu(const char* label);

// The text of each menu's title in the App's language.
std::array<std::string, MENU_COUNT> menu_titles(const app::App& app, const Menus& menus);

}  // namespace toolbar
