// One row of the library grid's photo cells: thumbnail, badges, name, stars and label dot,
// selection and hover, the clicks and context-menu choices reported to the grid, and the
// thumbnail requests of the photos drawn. The row changes nothing else but the selection of a
// right-clicked photo outside it; the grid carries out the rest after all rows are drawn.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/state.hpp"
#include "ui/widgets.hpp"

namespace app {
struct App;
}

namespace library_ui {

struct LabelColour {
  std::string_view name;
  ui::Color colour;
};
// The colour labels, in menu order; the side panel shows the same five.
inline constexpr std::array<LabelColour, 5> LABELS = {{
    {"red", {224, 85, 79, 255}},
    {"yellow", {232, 197, 58, 255}},
    {"green", {92, 184, 92, 255}},
    {"blue", {79, 143, 224, 255}},
    {"purple", {160, 108, 216, 255}},
}};
// The colour of a label; none for any other text (a name differing only in case too).
std::optional<ui::Color> label_colour(std::string_view label);

// Five signs: a star for each point of the rating, a middle dot for the rest.
std::string stars_text(std::uint8_t rating);

// The menu texts of the cell actions, in menu order.
inline constexpr std::array<std::string_view, 6> CELL_ACTION_KEYS = {
    "lib.open", "lib.reveal.other", "cmd.develop.copy", "lib.paste", "lib.export", "lib.forget"};

// Keeps a drawn photo's thumbnail bookkeeping: the cached texture is marked drawn this frame;
// a texture for another version, or none, makes the photo's stored thumbnail be loaded or,
// without one, made from its file, unless that version was answered already or a thread
// holds it.
void request_thumbnail(LibraryState& st, const library::LibraryEntry& e);

// The thumbnail drawn at the size that fits the square: scaled by the smaller ratio, centred.
struct Fitted {
  float x = 0, y = 0, w = 0, h = 0;
};
Fitted fit_in_square(float side, std::uint64_t width, std::uint64_t height);

// Draws row `row` of the visible list at the cursor, `columns` cells of `cell` points.
void grid_row(app::App& a, std::uint64_t row, std::uint64_t columns,
              const std::vector<std::int64_t>& visible, float cell, RowResults& out);
// The context menu's body for the right-clicked photo.
void cell_menu(app::App& a, std::int64_t id, RowResults& out);

}  // namespace library_ui
