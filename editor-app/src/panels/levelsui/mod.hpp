// The levels panel of an adjustment layer: the channel row, the input histogram with its veils
// and clip shares, the input and output strips with their triangles and fields, the eyedropper
// row and its hint, Auto and Reset. Also the small toolkit pieces the curves panel shares: the
// histogram drawing, the caption and the eyedropper row. The rules of the strips are pure
// functions, tested without drawing. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adjust/mod.hpp"
#include "app/state.hpp"
#include "panels/levelsui/input.hpp"

struct ImVec2;

namespace levelsui {

// ---------------------------------------------------------------------------------------------
// [SECTION] Strip geometry and triangle rules

inline constexpr float BOX_W = 280, BOX_H = 64, INSET = 6;

// x of a value in a box of width w starting at `left`, and back (clamped to 0..1).
float x_of(float v, float left, float w);
float value_at(float x, float left, float w);
// Where the gamma triangle sits, as a value: black + (white - black) x 2^-gamma.
float gamma_value(const adjust::LevelsChannel& l);

enum class InTriangle : std::uint8_t { Black, Gamma, White };
// The triangle nearest the pointer: white when min(d_black, d_gamma + 0.5) > d_white, else gamma
// when d_black > d_gamma + 0.5, else black (so black wins ties).
InTriangle pick_input(float px, float x_black, float x_gamma, float x_white);
// The level after dragging a triangle to value v.
adjust::LevelsChannel drag_input(adjust::LevelsChannel l, InTriangle t, float v);
// The level after a double click resetting one triangle.
adjust::LevelsChannel reset_input(adjust::LevelsChannel l, InTriangle t);
// Output strip: true for the white triangle (strictly nearer), false for black.
bool pick_output_white(float px, float x_out_black, float x_out_white);

// The gamma field's text with two decimals and a decimal comma in every language ("1,00"), and
// what typing gives (a comma or a point as separator).
std::string gamma_text(float gamma, text::Lang lang);
std::optional<float> parse_gamma(std::string_view text);

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing

// A caption at 10.5 pt in (132,132,132).
void caption(const app::App& app, std::string_view key);
// A 0..1 value edited as a whole number 0..255 within min..max; true when it changed.
bool level_field(const char* id, float& value, std::string_view hover, float min, float max);
// Draws a histogram into a plot rectangle (peaks ignore the two end bins; heights are square
// roots of the share of the peak).
void draw_histogram(const ImVec2& min, const ImVec2& max, const Shown& h);
// The three levels eyedroppers in a row (variant false: levels panel, true: curves panel).
void picker_row(app::App& app, std::uint8_t mode, bool from_curves);
// The hint or message line under a panel.
void pick_hint_line(const app::App& app, bool from_curves);

// The panel on the working copy; returns the clip request (1 black, 0 white, 2 none).
std::uint8_t levels_panel(app::App& app, app::Ui& ui, adjust::Adjustments& a, std::uint8_t mode);

}  // namespace levelsui
