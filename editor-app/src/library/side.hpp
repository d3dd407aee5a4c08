// The library's side panel: the current photo's preview, name, folder, offline note, rating and
// colour label, dates, and the actions on the selection (open, copy and paste development
// settings, export, remove from the catalogue). Also the two actions the grid shares with it,
// opening a photo and removing the selection from the catalogue, and the library's copy and
// paste of development settings. UI thread only; the sizes and texts are plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/batch.hpp"
#include "text.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace library_ui {

inline constexpr float PREVIEW_MAX_H = 260.0f;
inline constexpr float PANEL_BUTTON_H = 26.0f;

// "never" for 0, else the UTC date as DD/MM/YYYY.
std::string date_text(text::Lang lang, std::uint64_t unix_seconds);

// The drawn size of a w × h preview in a panel `avail` wide: scaled by the smaller of the
// width's and the 260-point height's ratios (the width's when the other is not a number).
std::pair<float, float> preview_size(float w, float h, float avail);

// What the stars and dots were clicked for this frame.
struct MarksChoice {
  std::optional<std::uint8_t> rating;
  std::optional<std::string> label;
};
// The rating a click on star k gives: 0 when k is the rating already (clearing it), else k.
std::uint8_t star_click(std::uint8_t rating, std::uint8_t k);
// Five stars, then five label dots, in one row.
MarksChoice rating_label_editor(std::uint8_t rating, std::string_view label, text::Lang lang);

// A full-width panel button (26 points high or more, for touch-sized hits); true on a press.
bool panel_button(std::string_view text, bool enabled);

// Opens the photo: its tab when it is open, else the file when it exists (leaving the library),
// else the long toast "lib.offline". Nothing for an id that is not in the view. Without the
// frame's Ui the toast takes the toolkit's clock.
void open_photo(app::App& app, app::Ui& ui, std::int64_t id);
void open_photo(app::App& app, std::int64_t id);
// Takes the selected photos out of the grid at once and out of the catalogue on its worker; the
// files and their sidecars stay.
void forget_selected(app::App& app);

// Copy from the current photo into the copy dialog; paste the clipboard onto the selection (the
// open photos here, the others on the library's job thread).
void copy_develop(app::App& app, app::Ui& ui);
void paste_develop(app::App& app, app::Ui& ui);

// The panel while the library is shown or stands in for the canvas (nothing is open); nothing
// otherwise.
void side_panel(app::App& app, app::Ui& ui);

// Lets the develop copy and paste commands reach the library while it is shown.
void wire_side(app::App& app);

}  // namespace library_ui
