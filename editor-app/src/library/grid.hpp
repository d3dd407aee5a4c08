// The library grid, which takes over the central panel while the library is open. Each frame
// it syncs the thumbnail workers and the catalogue's list with the view model, draws the top bar
// and only the rows that are visible, then acts on keys, clicks and cell menu choices.
// UI thread only; the layout and key rules are plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "catalog/db.hpp"
#include "library/view.hpp"
#include "text.hpp"

namespace app {
struct App;
struct Ui;
struct KeyPress;
}  // namespace app
namespace shell {
class TextureStore;
}

namespace library_ui {

// A cell below 100 points (a stored 0 too) is taken as 180.
inline constexpr float MIN_CELL = 100, DEFAULT_CELL = 180;
float usable_cell(float cell);

// Cells per row for the panel's available width: 8 points of margin on each side, 10 between
// cells, at least one.
std::uint64_t column_count(float available_width, float cell);
// Rows for `count` photos; the last may be short.
std::uint64_t row_count(std::uint64_t count, std::uint64_t columns);
// A row's height: the cell, 40 points of name and marks, 10 points of gap.
float row_height(float cell);
// Cells per row for `count` photos in a grid `width` wide and `view_h` tall, rows `pitch` apart
// and `spacing` of it after the last: when they overflow it, the grid's scroll bar takes
// `scrollbar` of the width, which the cells leave to it (the last column ran under it).
std::uint64_t grid_columns(float width, float view_h, std::uint64_t count, float cell, float pitch,
                           float spacing, float scrollbar);

// The rows that meet the viewport [top, bottom) (content coordinates) for rows `pitch` apart.
struct Band {
  std::uint64_t first = 0, end = 0;
  friend bool operator==(const Band&, const Band&) = default;
};
Band visible_band(float top, float bottom, float pitch, std::uint64_t rows);

// Where to scroll so that the row of visible index `index` shows: about 30 % down the view,
// and only when it is not in view already. Rows are laid out a row height plus the toolkit's item
// spacing `spacing` apart.
std::optional<float> scroll_target(std::uint64_t index, std::uint64_t columns, float cell,
                                   float spacing, float offset, float view_height);

// What the frame's key presses ask of the grid; for each kind the last press wins.
struct GridKeys {
  std::optional<std::int64_t> move;  // a step in the visible list
  bool extend = false;               // the moving key was held with Shift
  bool enter = false;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> label;
};
GridKeys read_keys(std::span<const app::KeyPress> keys, std::uint64_t columns);

// The selection change of a click with these modifiers.
library::ClickMode click_mode(bool shift, bool command);

// What the library says above its grid about the catalogue start-up found: a damaged file kept
// aside (and where), a catalogue locked by another program, one that could not be opened, or
// one that cannot be written. Nothing when the catalogue opened as it should.
std::optional<std::string> catalog_note_text(text::Lang lang, const catalog::StartNote& note);

// Draws the library into the central panel's region at the cursor; `keys` are the frame's key
// presses in order.
void grid(app::App& a, app::Ui& ui, shell::TextureStore& textures,
          std::span<const app::KeyPress> keys);

}  // namespace library_ui
