/*
 * Each function formats one slider value through fmt with its own places, sign and unit; those
 * that need U+2212 pass the finished text through true_minus, which panels::fmt_signed, unlike its
 * ui namesake, does not.
 */
#include "ui/formats.hpp"

#include <fmt/format.h>

namespace ui {

std::string true_minus(std::string s) {
  std::string out;
  // U+2212 takes three bytes in UTF-8, so the spare four cover two replaced hyphens.
  out.reserve(s.size() + 4);
  for (char c : s) {
    if (c == '-')
      out += "\u2212";
    else
      out += c;
  }
  return out;
}

std::string fmt_percent(float v) {
  const float pct = v * 100.0f;  // in f32, so 0.5 reads 50 % and 1 reads 100 %
  return fmt::format("{:.0f} %", pct);
}

std::string fmt_percent_plain(float v) {
  return fmt::format("{:.0f} %", v);
}

std::string fmt_degrees(float v) {
  return fmt::format("{:.0f}\u00b0", v);
}

std::string fmt_signed(float v) {
  return true_minus(fmt::format("{:+.0f}", v));
}

std::string fmt_plus(float v) {
  return fmt::format("{:+.0f}", v);
}

std::string fmt_signed_zero(float v) {
  // Only an exact zero loses its sign: 0.3 still reads "+0" and -0.3 reads "-0".
  if (v == 0.0f) return "0";
  return fmt::format("{:+.0f}", v);
}

std::string fmt_signed_hundred(float v) {
  if (v == 0.0f) return "0";
  const float hundred = v * 100.0f;  // in f32, as the percentages: 0.025 reads +2, a tie
  return fmt::format("{:+.0f}", hundred);
}

std::string fmt_ev(float v) {
  return true_minus(fmt::format("{:+.2f} EV", v));
}

std::string fmt_kelvin(float v) {
  return fmt::format("{:.0f} K", v);
}

std::string fmt_px1(float v) {
  return fmt::format("{:.1f} px", v);
}

}  // namespace ui

namespace panels {

std::string fmt_signed(std::uint8_t decimals, float v) {
  // Negative zero also compares equal, so the literal 0.0f is formatted instead of v to keep its
  // minus out.
  if (v == 0.0f) return fmt::format("{:.{}f}", 0.0f, decimals);
  return fmt::format("{:+.{}f}", v, decimals);
}

}  // namespace panels
