// Black-and-white rendering for RAW develops: the settings block a develop carries, turning one
// linear ProPhoto colour into one grey value (emulsion, filter, hue mixer, skin protection), the
// print curve and toning tables, and a single step of a 7 x 7 edge-preserving bilateral filter over
// a float plane along with its two weight tables (the caller builds the tables once, then runs the
// step for all pixels in parallel into a new plane). Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "color.hpp"

namespace bw {

// The style chosen as a starting point; also picks the print's default grade and key.
enum class BwKind : std::uint8_t {
  Classic,
  Rich,
  Hard,
  Sky,
  Landscape,
  Portrait,
  Ortho,
  Infrared,
  HighKey,
  LowKey,
  Sensor
};
inline constexpr std::size_t KIND_COUNT = 11;

// Whose spectral response turns colour into grey.
enum class Emulsion : std::uint8_t {
  Pan,
  Ortho,
  Eye,
  Sensor,
  TMax100,
  TriX400,
  TMax400,
  TMaxP3200,
  DoubleX,
  Acros100,
  Hp5,
  Fp4,
  Delta3200,
  Xp2
};
inline constexpr std::size_t EMULSION_COUNT = 14;

// The coloured filter in front of the lens.
enum class BwFilter : std::uint8_t { None, Yellow, Orange, Red, Green, Blue };
inline constexpr std::size_t FILTER_COUNT = 6;

enum class Toner : std::uint8_t {
  Sepia,
  Selenium,
  Gold,
  SepiaSelenium,
  Copper,
  Platinum,
  Palladium,
  Cyanotype
};
inline constexpr std::size_t TONER_COUNT = 8;

// One free point of the mixer's hue curve: hue in degrees (0 <= h < 360), value -100..100.
using HuePoint = std::array<float, 2>;

// The black-and-white settings of a develop. The defaults are the classic kind's starting
// values: panchromatic film behind a full yellow filter, nothing else moved.
struct Bw {
  BwKind kind = BwKind::Classic;
  Emulsion emulsion = Emulsion::Pan;
  BwFilter filter = BwFilter::Yellow;
  float filter_strength = 100.0f;                // percent of the real filter
  std::array<float, 8> mix{};                    // per hue band, -100..100
  std::vector<HuePoint> points;                  // free points of the mixer's hue curve
  float reach = 0.0f;                            // -100..100
  float skin = 0.0f;                             // 0..100
  std::optional<float> grade;                    // paper grade -1..5; absent: the kind's default
  std::optional<std::pair<float, float>> split;  // soft and hard exposures, each -2..2
  std::array<float, 11> zones{};                 // shift of print zones 0..X, -1..1
  std::optional<Toner> toner;                    // absent: untoned
  float toning = 100.0f;                         // 0..100
  float toning_reach = 50.0f;                    // 0..100
  float paper_tone = 0.0f;                       // cold (-) to warm (+), -100..100

  // Field by field; floats as IEEE numbers (a NaN makes the record unequal to itself).
  friend bool operator==(const Bw&, const Bw&) = default;
};

// The whole record a kind starts from when it is chosen: its emulsion, filter, density and band
// values; no free points, grade, split, zones, toner or paper tone; toning 100 at reach 50.
Bw kind_settings(BwKind kind);

// [SECTION] the mix

// The mixer's eight hue bands (Oklab hue in degrees): red, orange, yellow, green, aqua, blue,
// purple, magenta; the develop's colour bands sit at the same hues.
inline constexpr std::array<float, 8> BAND_HUES = {29.0f,  57.0f,  105.0f, 142.0f,
                                                   195.0f, 262.0f, 295.0f, 330.0f};

// Per emulsion and filter, the (r, g, b) weights that turn linear ProPhoto RGB into grey. Each set
// adds up to roughly 1, which makes up for the exposure a filter would cost.
using Response = std::array<float, 3>;
extern const std::array<std::array<Response, FILTER_COUNT>, EMULSION_COUNT> EMULSION_RESPONSE;

// The grey always stays within these factors of the pixel's ProPhoto luminance.
inline constexpr float BW_LEAST = 0.015625f;
inline constexpr float BW_MOST = 16.0f;

enum class MixKind : std::uint8_t { Band, Point };

// One point of the mixer's hue curve: a band (index 0..7) or a free point (its position in
// `Bw::points`).
struct MixPoint {
  float hue = 0.0f;
  float value = 0.0f;
  MixKind kind = MixKind::Band;
  std::size_t index = 0;
  friend bool operator==(const MixPoint&, const MixPoint&) = default;
};

// The mixer as a curve over hue, sorted by hue (stably: bands before points at equal hues). Only
// the first 16 free points are looked at; points with a hue or value that is not finite are left
// out, the others have their hue brought into 0..360 and their value clamped to -100..100.
std::vector<MixPoint> mix_points(const Bw& bw);

// For zone 0..10: the range (low, high) in zone widths that the zone's setting may take without
// passing its neighbours or leaving the 0..100 scale.
std::pair<float, float> zone_table(const Bw& bw, std::size_t zone);

// The conversion prepared from a `Bw`; read by every pixel of the frame model's reduced copy.
struct BwParams {
  std::vector<MixPoint> points;  // empty when the mixer moves nothing
  float soft = 0.0f;             // Oklab saturation where the mixer starts to act
  float width = 0.13f;           // and where it acts fully
  float skin_amount = 0.0f;      // 0..1
  float skin_hue = 0.0f;         // degrees
  Response response{};           // the emulsion through the filter at its strength
  Response red_side{};           // through the red filter (orange for orthochromatic film)
  Response blue_side{};          // through the blue filter
  Response base{};               // without a filter

  static BwParams make(const Bw& bw);
};

// The grey of one linear ProPhoto colour, in [y/64, 16 y] of its luminance y (0 for a black or
// non-finite luminance). `local_filter` is a per-pixel filter shift -100..100 from the masks:
// positive toward the red filter, negative toward the blue one.
float gray_of(const BwParams& p, const color::Rgb& c, std::optional<float> local_filter = {});

// [SECTION] the bilateral step

inline constexpr std::size_t SPATIAL_SIZE = 49;  // offsets -3..3 in both directions
inline constexpr std::size_t RANGE_SIZE = 401;   // differences 0..40 in tenths

// Entry (dy + 3) * 7 + (dx + 3) = exp(-(dx^2 + dy^2) / 8).
std::array<float, SPATIAL_SIZE> spatial_weights();
// Entry k = exp(-((k / 10)^2) / 32).
std::array<float, RANGE_SIZE> range_weights();

// The filtered value of pixel i of a width x height plane (row-major); the border repeats.
// The plane holds width * height values and width is not 0.
float bilateral_at(std::span<const float> plane, std::size_t width, std::size_t height,
                   const std::array<float, SPATIAL_SIZE>& spatial,
                   const std::array<float, RANGE_SIZE>& range, std::size_t i);

// [SECTION] the print

// The paper's print slope of each kind when no grade is set.
inline constexpr std::array<float, KIND_COUNT> KIND_SLOPE = {
    1.04f, 0.86f, 1.4f, 1.12f, 1.06f, 0.95f, 1.1f, 1.15f, 0.9f, 1.15f, 1.0f};
// The paper grade whose exposure range matches a print slope: range 95 / slope kept in 50..170,
// located between the grades -1..5 of the paper range table.
float grade_of_slope(float slope);
// The grade that matches a kind's own contrast (what an absent `grade` means).
inline float kind_grade(BwKind kind) {
  return grade_of_slope(KIND_SLOPE[static_cast<std::size_t>(kind) % KIND_COUNT]);
}

// The eleven zones' points (10 i, adjusted place of zone i) on 0..100, as x0, p0, x1, p1, ...:
// each zone moved by up to one zone, kept at least 1 apart and within 0..100.
std::array<float, 22> zone_positions(const Bw& bw);

// The print curve of a black-and-white develop: film::TONE_SIZE display values (0..1) over scene
// levels -16 .. +4 stops, from the paper's grade or the kind's contrast (or split-grade printing),
// the develop's contrast (-100..100), the kind's key and the zones.
std::vector<float> print_curve(const Bw& bw, float contrast);

// Entries of the toning table, for Oklab lightness 0, 1/64, .. 1.
inline constexpr std::size_t TONING_STEPS = 65;
// Per entry: what is added to Oklab a, to b and to L.
using Toning = std::array<std::array<float, 3>, TONING_STEPS>;

// What the toner and the paper do to the grey of each lightness; none when there is no toner
// and the paper is white.
std::optional<Toning> toning(const Bw& bw);

// [SECTION] the zone map's lightness

// Smooths a W x H map of CIE L* values while keeping its edges, so that a zone map reads as areas
// of the print rather than as the grain of the photo: two passes in which each value becomes the
// weighted mean of its 7 x 7 window (positions clamped to the map's edges), weighted by
// exp(-(dx^2 + dy^2) / 8) times exp(-(k / 10)^2 / 32), k = min(400, |difference| x 10) truncated.
// A list whose length is not W x H is returned as it is. Runs on the worker pool.
std::vector<float> smooth_lightness(std::span<const float> lstar, std::size_t width,
                                    std::size_t height);

}  // namespace bw
