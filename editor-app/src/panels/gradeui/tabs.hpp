// The colour-grading window's header (title, the nine tabs, close, reset and export), its body
// row (the selected tab beside the right column) and the display colour shared by the grade's
// drawings. Every control edits the frame's working copy of the grade in place; nothing here
// pushes history (the window body in mod.hpp commits the copy).
// UI thread only, except the pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "adjust/mod.hpp"
#include "text.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace shell {
class TextureStore;
}

namespace gradeui {

inline constexpr std::uint8_t TAB_COUNT = 9;
inline constexpr std::uint8_t TAB_WHEELS = 0, TAB_ZONES = 1, TAB_CURVES = 2, TAB_WARPER = 3,
                              TAB_HARMONY = 4, TAB_MOODS = 5, TAB_LUT = 6, TAB_QUALIFIER = 7,
                              TAB_WINDOWS = 8;
// Tab label keys, left to right as the row shows them; the state's `tab` indexes this list.
inline constexpr std::array<std::string_view, TAB_COUNT> TAB_KEYS = {
    "grade.tab.wheels", "grade.tab.zones",     "grade.tab.curves",
    "grade.tab.warper", "grade.tab.harmony",   "grade.tab.moods",
    "grade.tab.lut",    "grade.tab.qualifier", "grade.tab.windows"};

// The label of tab `index`: its text with " •" when its marker condition holds (a LUT is set, the
// qualifier is on, the active layer has windows).
std::string tab_label(text::Lang lang, std::uint8_t index, const adjust::Grade& g,
                      bool layer_has_windows);

// An OKLCh colour (lightness, chroma, hue in degrees) as gamma-encoded sRGB in 0..1, each
// channel clamped before encoding.
std::array<float, 3> wheel_color(float L, float chroma, float h);
// A channel of 0..1 as 8 bits: clamped, then rounded half away from zero.
std::uint8_t to_byte(float v);

// ---- layout sizes ----
// The right column's width S from the height available below the header.
float right_column_width(float height_below_header);
// The left column's width from the row's width W, S and the item spacing s.
float left_column_width(float row_width, float right_width, float spacing);
// The wheel column width of the Wheels tab and the zone column width of the Zones tab, from the
// column's available width A and the item spacing s.
float wheel_column_width(float available, float spacing);
float zone_column_width(float available, float spacing);

// The values of the qualifier that switch it on when edited: hue, hue width, both ends of the
// chroma range and both ends of the luminance range.
std::array<float, 6> qualifier_ranges(const adjust::Qualifier& q);
// Whether any of the six differs (a NaN counts as different).
bool ranges_differ(const std::array<float, 6>& before, const std::array<float, 6>& after);

// ---- widgets (inside the window body) ----

// Requests raised by the header and the tabs during one frame.
struct Requests {
  bool close = false, export_lut = false, import_lut = false;
};

// The header row: title, the nine tabs and the three buttons.
void tabs(text::Lang lang, adjust::Grade& g, app::App& app, Requests& req);
// The close, reset and export buttons, right to left.
void header_buttons(text::Lang lang, Requests& req, adjust::Grade& g);
// The body row: the selected tab in the left column, 8 px, the right column of width S. The
// vectorscope's image goes into `textures` (none in windowless runs).
void body_columns(float right_width, adjust::Grade& g, app::App& app, Requests& req, app::Ui& ui,
                  shell::TextureStore* textures);

// The line logged when another tab is chosen, with the tab's text key.
std::string tab_log_line(std::uint8_t index);

}  // namespace gradeui
