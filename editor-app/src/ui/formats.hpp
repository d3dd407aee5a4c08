// How typed slider values are written, shared by the develop, black-and-white, film-scan and
// grading panels and by the dialogs, so a given kind of value looks identical wherever it appears.
// Numbers are rounded from their exact binary value with ties going to even. Texts that call for a
// real minus sign use U+2212; the rest use the ASCII hyphen-minus. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

// "{:.0} %" of v x 100 (multiplied in f32).
std::string fmt_percent(float v);
// "{:.0} %" of v as it is; fmt rounds the exact binary value, ties to even.
std::string fmt_percent_plain(float v);
// "{:.0}°".
std::string fmt_degrees(float v);
// "{:+.0}" with a true minus.
std::string fmt_signed(float v);
// "{:+.0}", ASCII minus.
std::string fmt_plus(float v);
// "0" for either zero, else "{:+.0}", ASCII minus.
std::string fmt_signed_zero(float v);
// "0" for either zero, else "{:+.0}" of v x 100 (multiplied in f32), ASCII minus.
std::string fmt_signed_hundred(float v);
// "{:+.2} EV" with a true minus.
std::string fmt_ev(float v);
// "{:.0} K".
std::string fmt_kelvin(float v);
// "{:.1} px".
std::string fmt_px1(float v);
// Every hyphen-minus of the text replaced by U+2212.
std::string true_minus(std::string s);

}  // namespace ui

namespace panels {

// A signed slider value with `decimals` places: zero (either sign, tested before rounding)
// without a sign ("0.00"), anything else with an explicit one ("+0.50", "-0.25", "+0.00" for
// 0.001 at two places).
std::string fmt_signed(std::uint8_t decimals, float v);

}  // namespace panels
