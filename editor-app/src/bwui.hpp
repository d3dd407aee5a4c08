// The black-and-white panel: the lower half of the raw develop panel while the develop is in
// black and white (a `bw` record, or the monochrome look of earlier versions). It edits the `bw`
// and `look` of the raw panel's working copy of the develop record; the raw panel stores a
// changed copy (one history step per gesture). The pure rules of the panel are apart from the
// drawing so that they can be tested without a GUI. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bw.hpp"
#include "develop/mod.hpp"
#include "text.hpp"

namespace app {
struct App;
}

namespace bwui {

// [SECTION] names

inline constexpr std::uint8_t NO_KIND = 255;  // no type: legacy monochrome, or nothing chosen
std::string_view kind_name(bw::BwKind k);
std::string_view emulsion_short(bw::Emulsion e);
std::string_view filter_name(bw::BwFilter f);
// Toner value 0 is untoned, 1 + index a toner.
std::string_view toner_name(std::uint8_t value);
inline constexpr std::array<std::string_view, 8> BAND_NAMES = {
    "red", "orange", "yellow", "green", "aqua", "blue", "purple", "magenta"};

// The shown text of a response: the film's plain name for films, else its translated text.
std::string emulsion_name(text::Lang lang, bw::Emulsion e);

// "00" at or below -0.95, else "{:.1}" with a true minus.
std::string fmt_paper_grade(float v);

// [SECTION] the rules

// Choosing a type replaces the whole record with the type's settings; the monochrome look of
// earlier versions becomes the standard look.
void choose_kind(develop::Develop& d, bw::BwKind kind);
// Orthochromatic film does not see what a red filter passes: the filter becomes none.
void drop_ortho_red(bw::Bw& b);
// The grade the slider shows: the stored one, else the type's matching grade.
float shown_grade(const bw::Bw& b);
// After the slider: a grade within 0.0001 of the type's matching grade follows the type again.
void store_grade(bw::Bw& b, float grade);
// The density's reset value: the type's own density under the type's own filter, else 100.
float density_reset(const bw::Bw& b);
// Progress given when a toner is chosen: 100 for sepia, 50 for any other (untoned included).
float progress_for(std::uint8_t toner_value);
// A click on toner value 0..8: a different toner is set with its progress; the current one
// changes nothing.
void choose_toner(bw::Bw& b, std::uint8_t toner_value);
std::uint8_t toner_value(const bw::Bw& b);
// Split grade on: both exposures 0; off: none.
void set_split(bw::Bw& b, bool on);

// [SECTION] the panel

// Draws the panel into the current window. `mono_sensor`: the shot comes from a monochrome
// sensor (no colour rows then).
void panel(app::App& app, develop::Develop& edited, bool mono_sensor);

}  // namespace bwui
