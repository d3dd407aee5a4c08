// The black-and-white panel: the lower half of the raw develop panel while the develop is in
// black and white (a `bw` record, or the monochrome look of earlier versions). It edits the `bw`
// and `look` of the raw panel's working copy of the develop record; the raw panel stores a
// changed copy (one history step per gesture). The pure rules of the panel are apart from the
// drawing so that they can be tested without a GUI. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bw/mod.hpp"
#include "develop/mod.hpp"
#include "panels/bwui/state.hpp"
#include "raster/mod.hpp"
#include "text.hpp"

namespace app {
struct App;
}
namespace document {
struct Layer;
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

// Display name of a response: films show their own name, everything else its translated text.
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

// The on-photo pick switches: one mode at a time; either click ends any drag on the photo and
// drops the black-and-white frame the mixer read, so that the mode turned on reads a fresh one.
void toggle_pick_mix(app::App& app);
void toggle_pick_zones(app::App& app);
// The overlay switches, the families map and the zone map: one shown at a time.
void toggle_families(app::App& app);
void toggle_zone_map(app::App& app);

// [SECTION] the mixer curve and the zone strip

// Where the mixer curve's plot lies on the screen this frame.
struct CurvePlot {
  float left = 0, right = 0, top = 0, bottom = 0;
  float width() const { return right - left; }
  float mid() const { return (top + bottom) * 0.5f; }
  // Amount 100 lies this many pixels above mid.
  float scale() const { return (bottom - top) * 0.5f - 7.0f; }
};
// A point of the curve: a family (band 0..7) or a free point (its index in `points`).
struct MixOwner {
  bw::MixKind kind = bw::MixKind::Band;
  std::size_t index = 0;
  friend bool operator==(const MixOwner&, const MixOwner&) = default;
};
inline constexpr std::size_t MAX_FREE_POINTS = 16;

// Screen x to hue (0..359.9) and screen y to a whole amount (-100..100).
float hue_at_x(const CurvePlot& p, float x);
float amount_at_y(const CurvePlot& p, float y);
// Whether two hues lie within one degree of each other, round the circle.
bool within_degree(float a, float b);
// The curve point nearest to (x, y) closer than 9 px; on equal distance the earlier in hue order.
std::optional<MixOwner> nearest_mix_point(const CurvePlot& p, const bw::Bw& b, float x, float y);
// Appends a free point unless 16 are there or a point lies within one degree of `hue`.
bool add_free_point(bw::Bw& b, float hue, float amount);
// A single click at (x, y) with no point within 9 px: a free point ON the curve at the click's
// hue (its amount the curve's rounded value there, whatever the click's height). False when
// nothing was added.
bool click_add_point(const CurvePlot& p, bw::Bw& b, float x, float y);
// A drag that starts at (x, y) away from every point: a free point at the press's hue and height,
// when the press lies inside the plot grown by 4 px. False when nothing was added.
bool press_add_point(const CurvePlot& p, bw::Bw& b, float x, float y);
// A double click: a free point is removed, a family gets the type's value back.
void reset_mix_point(bw::Bw& b, const bw::Bw& type, MixOwner owner);
// One frame of a drag of `owner` with the pointer at (x, y). False when the drag ends: the free
// point was pulled more than 24 px out of the plot (and removed), or it no longer exists.
bool drag_mix_point(bw::Bw& b, const CurvePlot& p, MixOwner owner, float x, float y);
// The read-out over a point ("Reds  +15", "180°  −3") or over the plot at `hue`.
std::string curve_readout(text::Lang lang, const bw::Bw& b, std::optional<MixOwner> over,
                          float hue);

// The grey byte of a lightness L* 0..100 (CIE L* to Y, sRGB encoded).
std::uint8_t zone_gray(float lstar);
// A zone dragged from `start_y` with offset `start` to pointer y: 60 px up lightens one zone,
// kept within the zone's bounds and rounded to hundredths.
float zone_drag_offset(const bw::Bw& b, std::size_t zone, float start, float start_y, float y);
// "Zone V  L* 50 → 53" for zone i of the record.
std::string zone_readout(text::Lang lang, const bw::Bw& b, std::size_t zone);
inline constexpr std::array<std::string_view, 11> ZONE_LABELS = {
    "0", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X"};

// The widgets, drawn in the current window: they edit the working copy and return the point or
// zone that is dragged, else the one under the pointer.
// `canvas_hue` and `canvas_zone`: what the canvas found under the pointer on the photo, shown
// as a marker on the curve and an outlined zone.
std::optional<MixOwner> mixer_curve(text::Lang lang, bw::Bw& b, const bw::Bw& type,
                                    std::optional<float> canvas_hue = std::nullopt);
std::optional<std::size_t> zone_strip(text::Lang lang, bw::Bw& b,
                                      std::optional<std::size_t> canvas_zone = std::nullopt);

// The canvas's reports are current for two frames after the one that wrote them.
std::optional<float> canvas_hue(const app::App& app, std::uint64_t frame);
std::optional<std::size_t> canvas_zone(const app::App& app, std::uint64_t frame);

// [SECTION] what the canvas reports

// CIE L* of a luminance 0..1 (the linear branch at and below 0.008856452).
float lstar_of(float y);
// The zone of a lightness: round(L* / 10) within 0..10.
std::size_t zone_of(float lstar);
// The spot meter: L* of the 3 x 3 block around the document point (x, y) of a layer raster in
// the working space `space` and colour mode `mode` (its stored encoding), the raster's scale to
// the document being width / document width. None off the raster.
std::optional<float> lightness_at(const raster::Rgba16Raster& r, std::uint64_t doc_width,
                                  std::uint8_t space, std::uint8_t mode, float x, float y);
// The colour the mixer sees: linear ProPhoto pixels of the decoded photo, reduced, with the
// decoded photo's size.
struct HueSample {
  std::uint64_t width = 0, height = 0;
  std::span<const std::array<float, 3>> pixels;
  std::uint64_t source_width = 0, source_height = 0;
};
// (relative chroma, Oklab hue in degrees 0..360) of the 3 x 3 block at a point of the decoded
// photo; none outside the sample.
std::optional<std::pair<float, float>> hue_at(const HueSample& s, double sx, double sy);
// The hue under a document point of a raw layer: the point goes back through the layer's
// geometry edits to the decoded photo, then as hue_at.
std::optional<std::pair<float, float>> hue_under_pointer(const document::Layer& layer,
                                                         const HueSample& s,
                                                         std::array<float, 2> point);
// What the pointer over the photo shows in a pick mode.
enum class PointerLook : std::uint8_t { Normal, Vertical, NotAllowed };
struct PointerReport {
  PointerLook look = PointerLook::Normal;
};
// Each frame with the pointer over the photo (document coordinates): in the zone pick mode the
// zone under it, in the mixer pick mode (with a sample) its hue, for the panel's markers; and
// the label next to the pointer (`photo_label`): the spot meter's reading while hovering, what a
// drag on the photo moves while dragging.
PointerReport canvas_pointer(app::App& app, std::optional<std::array<float, 2>> point,
                             const HueSample* hue, std::uint64_t frame);

// [SECTION] the panel

// Draws the panel into the current window. `mono_sensor`: the shot comes from a monochrome
// sensor (no colour rows then). `types`: what the types preview develops (the layer's raw
// source and decoded light); without it the type grid shows placeholders only.
struct TypesInput;
void panel(app::App& app, develop::Develop& edited, bool mono_sensor,
           const TypesInput* types = nullptr);

}  // namespace bwui
