// The Qualifier tab of the colour-grading window: the left column (colour picking, selection
// view, on and invert, reset) and the body with the hue bar, the saturation and luminance range
// bars and the softness. Edits the working grade's qualifier and two App flags in place; the
// bars' drag rules are pure functions so that they are tested without a toolkit.
// UI thread only, except the pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "adjust/mod.hpp"
#include "text.hpp"

namespace gradeui {

// Grab modes of a bar's drag: the low end, the high end or the whole range.
enum class Grab : std::uint8_t { Low = 0, High = 1, Whole = 2 };

// The hue bar. A bar of width W maps t in 0..1 to hue t * 360. Starting a drag at hue `a` whose
// pixel distances to the range's two handles are ds and de: an "all hues" range becomes a
// +-25 degree range about `a` (the whole range grabbed), else a handle within 8 px or the side
// of the range the press lies on is grabbed.
Grab hue_drag_start(adjust::Qualifier& q, float a, float ds, float de);
// One drag frame at hue `a` with the frame's horizontal movement `dx` in a bar W px wide.
void hue_drag(adjust::Qualifier& q, Grab mode, float a, float dx, float W);

// A two-handle range bar over 0..1: the grab of a drag starting at t (pixel distances dl and dh
// to the handles), and one drag frame at t with the frame's movement dx.
Grab range_drag_start(const std::array<float, 2>& range, float t, float dl, float dh);
void range_drag(std::array<float, 2>& range, Grab mode, float t, float dx, float W);

// The header values: "all" for every hue, else "{:.0}° ± {:.0}°"; a range as "{:.0} – {:.0} %".
std::string hue_text(text::Lang lang, const adjust::Qualifier& q);
std::string range_text(const std::array<float, 2>& r);

// Whether any field differs from the default qualifier (a NaN counts as different).
bool qualifier_changed(const adjust::Qualifier& q);

// The tab: the 230 px column, 12 px, the body. True when "Reset qualifier" was clicked: the
// qualifier is then the default one, switched off.
bool qualifier_tab(bool& pick, bool& matte, text::Lang lang, std::string_view pick_shortcut,
                   std::string_view matte_shortcut, adjust::Qualifier& q);

}  // namespace gradeui
