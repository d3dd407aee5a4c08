// The highlights and shadows tone tables of a raw develop: for every highlights amount and every
// shadows amount of the develop's grids, the shift in stops that the GPU's local tone map gives a
// pixel at each level (log2 of its linear light; level 0 is the output's white). Pure functions
// of their inputs, callable from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

namespace raw {

// The level grid of the tables: from -16 in steps of 0.02.
inline constexpr double TONE_START = -16.0;
inline constexpr double TONE_STEP = 0.02;
// The highlight curves are drawn on levels measured from 0.082 (log2 0.082 = -3.6082323): a
// table's first level, -16, is this in those units.
inline constexpr double HIGHLIGHT_START = -12.3917675;
// Entries of the print curve the tables read: output values over input levels -16..+4.
inline constexpr std::size_t PRINT_CURVE_SIZE = 2048;

// A grid of levels: start, start + step, ... (count entries).
struct LevelGrid {
  double start = HIGHLIGHT_START;
  double step = TONE_STEP;
  std::size_t count = 0;
};

// The tables of the highlights/shadows tone map: the highlights amounts' tables in their grid
// order, then the shadows amounts' tables, each `count` f32 shifts on the levels start + step i.
// The caller appends one K value per table before uploading.
struct ToneMap {
  std::vector<float> values;
  double start = TONE_START;
  double step = TONE_STEP;
  std::size_t count = 0;
};

enum class ToneError {
  ShortPrintCurve,  // the print curve has fewer than PRINT_CURVE_SIZE entries
};

// Entries of every table for a frame whose brightest linear light is c: enough levels to reach
// two stops above that light and at least +4. A NaN light counts as none; an infinite one as the
// largest float, so that the grid stays finite.
std::size_t tone_levels(float c);

// The shift table of one highlights amount s (stops of compression; negative brightens the band
// under the brightest level), for the brightest light c, its cap b (read when `cap` is set) and
// levels measured from 0.082. A NaN amount counts as 0, a NaN cap as no cap.
std::vector<float> highlight_table(float s, float b, float c, bool cap, const LevelGrid& levels);

// All tables: for each highlights amount the table of highlight_table (the photo's own amount a
// computed once), then for each shadows amount (clamped to -3.3..3.3, positive lifts) the shift
// that lifts or darkens the print value by lightness, acting on the light the photo's highlights
// leave (a NaN shadows amount gives zeros). Reads the first PRINT_CURVE_SIZE entries of
// `print_curve`.
std::expected<ToneMap, ToneError> tone_tables(std::span<const float> highlights,
                                              std::span<const float> shadows, bool cap, float a,
                                              float b, float c, std::span<const float> print_curve);

// The largest shadow lift, in stops, at a print lightness L* (0..100): 3.3 in the deepest
// shadows, 0 from L* 65 on, joined by a monotone cubic.
double shadow_lift(double lightness);

}  // namespace raw
