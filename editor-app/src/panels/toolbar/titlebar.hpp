// The title bar across the top of the window: the product mark, the menu titles with their
// overflow button, the action search in the middle, the quick command buttons on the right and,
// without system decorations, the window buttons. Each frame it measures the titles and two
// button labels and chooses how much fits (`fit`); the rule is pure so that it is tested alone.
// UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "panels/toolbar/menus.hpp"
#include "shell/shell.hpp"

namespace toolbar {

// Space kept free for the three window buttons at the right end of a custom title bar.
inline constexpr float WINDOW_BUTTONS_RESERVE = 140;
inline constexpr float SEARCH_MAX_W = 360, SEARCH_H = 28;
inline constexpr float QUICK_BUTTON = 30, QUICK_SPACING = 4, QUICK_GAP = 8;

// What the title bar measures each frame, in points.
struct Measures {
  std::array<float, MENU_COUNT> w{};  // each menu title's width + 18
  float save = 0;                     // the Save label: glyph, two spaces, "Save"
  float export_ = 0;                  // the Export label, in the semibold family
};

// How much of the bar's content is shown.
struct Fit {
  std::size_t n = MENU_COUNT;  // menu titles in the bar; the rest go under the overflow button
  bool save_label = true;
  bool export_label = true;
  bool rotate_pair = true;
  bool search_field = true;
  friend bool operator==(const Fit&, const Fit&) = default;
};

// The right end of the space for menus, search and quick buttons.
float right_limit(float x1, bool custom_title_bar);
// Width of the quick-button group for these flags; the library view has no side-panel button.
float group_width(const Fit& f, const Measures& m, bool library_view);
// Width of the menus area with `n` titles: mark, space, titles, and the overflow button while
// some titles are left out.
float menus_width(std::size_t n, const Measures& m);
// Space the whole bar needs with `n` titles and these flags.
float need(std::size_t n, const Fit& f, const Measures& m, bool library_view);
// The flags and title count for `avail` points (right limit minus left edge). The labels, the
// search field and the rotate pair give way before any menu title does.
Fit fit(float avail, const Measures& m, bool library_view);

// The search field's horizontal span between the menus area and the quick-button group.
struct Span {
  float l = 0, r = 0;
  float width() const { return r - l; }
};
// `x0` is the bar's left edge, `r_lim` its right limit; centred on the bar when it fits there,
// else on the free space.
Span search_span(float x0, float r_lim, const Fit& f, const Measures& m, bool library_view);
// Whether the search field shows its shortcut beside the placeholder.
bool search_shortcut_fits(float field_w, float placeholder_w, float shortcut_w);

// The undo (or redo) button's tooltip: the newest entry's label and the shortcut, or "Nothing to
// undo" without one.
std::string history_tip(const app::App& app, bool redo);
// Save and Export are refused while the file slot is busy, whatever the command check says.
bool file_button_enabled(const app::App& app, command::Command c);

// The measures of this frame in the App's language.
Measures measure(const app::App& app, const Menus& menus);

// Draws the bar inside the title panel's content area and runs the commands clicked there.
// Window requests (minimise, maximise, close) and the window-moving area go to `frame`.
void title_bar(app::App& app, app::Ui& ui, shell::Frame& frame);

}  // namespace toolbar
