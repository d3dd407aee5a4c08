// Black and white: the settings record a raw develop carries for a black-and-white rendering,
// and one step of an edge-preserving 7 x 7 bilateral filter over a plane of floats with its two
// weight tables (a driver builds the tables once and runs the step for every pixel, in
// parallel, into a new plane). Plain values and pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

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

}  // namespace bw
