/*
 * Merges an edit preset into a copy of a layer's adjustments, group by group. `apply_groups`
 * parses the preset's text into a complete record, converts that record's curves and levels to the
 * document's mode using the mode `preset_mode` reads from the same text, and then copies over the
 * fields of the listed groups. Fields outside those groups, the scan conversion among them, stay
 * as they were in the layer.
 */
#include "adjust/groups.hpp"

#include <optional>
#include <string_view>

#include "adjust/text.hpp"
#include "notation.hpp"

namespace adjust {

namespace {

// The mode named by the text's first "mode=" line; nothing without one or for another name.
std::optional<color::ColorMode> preset_mode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    // The last line may lack a newline: `substr` then takes the rest and `start` moves to the end
    // of the text, which ends the loop.
    const std::string_view line = notation::trim_space(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.starts_with("mode=")) continue;
    const std::string_view name = notation::trim_space(line.substr(5));
    if (name == "rgb") return color::ColorMode::Rgb;
    if (name == "gray") return color::ColorMode::Gray;
    if (name == "lab") return color::ColorMode::Lab;
    if (name == "cmyk") return color::ColorMode::Cmyk;
    return std::nullopt;  // only the first such line counts
  }
  return std::nullopt;
}

}  // namespace

Adjustments apply_groups(const develop::GroupedSettings& preset, const Adjustments& current,
                         color::ColorMode mode) {
  Adjustments r = current;
  if (preset.kind != static_cast<std::uint8_t>(develop::PresetKind::Edit)) return r;
  Adjustments p = adjust_text::parse(preset.text);
  // Conversion has to come before the copy below. A preset without a mode line, or with an unknown
  // name, keeps its curves and levels as parsed.
  if (const auto from = preset_mode(preset.text)) {
    p.curves = curves::convert_mode(p.curves, *from, mode);
    p.levels = curves::convert_mode(p.levels, *from, mode);
  }
  // Gray has no colours to grade; CMYK output is built from inks that neither the grade nor the
  // film emulation address.
  const bool grade_ok = mode != color::ColorMode::Gray && mode != color::ColorMode::Cmyk;
  const bool film_ok = mode != color::ColorMode::Cmyk;
  // Each group copies from the untouched `p`, so neither the order of the ids nor a repeated id
  // changes the result; ids that belong to no case here are ignored.
  for (const std::uint8_t id : preset.groups) {
    switch (static_cast<develop::PresetGroup>(id)) {
      case develop::PresetGroup::Light:
        r.exposure = p.exposure;
        r.contrast = p.contrast;
        r.highlights = p.highlights;
        r.shadows = p.shadows;
        r.whites = p.whites;
        r.blacks = p.blacks;
        break;
      case develop::PresetGroup::EditColor:
        r.temperature = p.temperature;
        r.tint = p.tint;
        r.vibrance = p.vibrance;
        r.saturation = p.saturation;
        break;
      case develop::PresetGroup::Curves:
        r.curves = p.curves;
        r.levels = p.levels;
        break;
      case develop::PresetGroup::Grade:
        // The grade is replaced whole, with its qualifier, LUT reference and mix, never blended
        // with the layer's own.
        if (grade_ok) r.grade = p.grade;
        break;
      case develop::PresetGroup::Film:
        if (film_ok) r.film = p.film;
        break;
      default:
        break;
    }
  }
  return r;
}

}  // namespace adjust
