// The document tab bar above the canvas: a Library tab, then one tab per open document with its
// close button and unsaved-changes dot, middle-click closing and long titles elided. The geometry
// and the choice of marks are plain functions, tested without a window; `tab_bar` draws them.
// UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "app/state.hpp"

namespace tabbar {

inline constexpr float TAB_MIN_W = 110, TAB_MAX_W = 230, TAB_GAP = 2;

// A tab's width for a title `title_w` points wide (12.5 pt text).
float tab_width(float title_w);
// The width the title is elided to in a tab `w` wide.
float title_room(float w);

// The left edges of the tabs laid out from `x`, each `widths[i] + TAB_GAP` after the previous;
// the list ends before the first tab whose left edge lies beyond `right` (no scrolling).
std::vector<float> tab_lefts(std::span<const float> widths, float x, float right);

// What a tab shows besides its title.
struct Marks {
  bool glyph = false;          // the close glyph
  bool close_fill = false;     // the hovered close box's fill
  std::optional<float> dot_x;  // centre x of the unsaved dot
  float dot_radius = 0.0f;
};
// For a tab whose close box spans close_left..close_left + 20.
Marks marks(bool active, bool tab_hovered, bool close_hovered, bool unsaved, float close_left);

// One frame's click on the bar; the last found wins.
struct Action {
  enum class Kind : std::uint8_t { None, Select, Close } kind = Kind::None;
  std::size_t index = 0;
};
// A tab's action from its clicks this frame: closing (close box, or a middle click anywhere on
// the tab) wins over selecting, and neither replaces what an earlier tab found unless it is one.
Action tab_action(Action before, std::size_t index, bool close_clicked, bool middle_clicked,
                  bool primary_clicked);

// Draws the bar in the current window's content area and runs its action.
void tab_bar(app::App& app, app::Ui& ui);

}  // namespace tabbar
