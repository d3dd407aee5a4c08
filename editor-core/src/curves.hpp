// Tone curves and levels: the records of the curves and levels adjustments, natural-spline
// evaluation, the 1,025-entry tables that rendering uses, the text form of a curve, conversion of
// both records when a document changes colour mode, the per-channel tone functions that combine
// them, clip shares and the black, gray and white point picks.
// Everything here is a pure function of its arguments and may be called from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color.hpp"

namespace curves {

using color::ColorMode;
using color::WorkingSpace;
using Rgb = color::Rgb;

// ---------------------------------------------------------------------------------------------
// [SECTION] Curves

inline constexpr std::size_t MAX_POINTS = 16;
inline constexpr std::size_t TABLE_LEN = 1025;  // entry i is the curve at i / 1024
using Table = std::array<float, TABLE_LEN>;

using Point = std::array<float, 2>;  // (x, y)

// Control points ordered by x with distinct x, 2 <= n <= 16; only the first n are used.
// Inputs and outputs are 0..1 of the channel's stored encoding.
struct Curve {
  std::array<Point, MAX_POINTS> pts{{{0.0f, 0.0f}, {1.0f, 1.0f}}};
  std::uint8_t n = 2;

  // A hand-made count above 16 is read as 16, so that no reader leaves the array.
  std::span<const Point> points() const {
    return {pts.data(), std::min<std::size_t>(n, MAX_POINTS)};
  }
  bool operator==(const Curve& o) const;
};

// Five curves; their meaning follows the colour mode:
//   Rgb: 0 master, 1 red, 2 green, 3 blue;  Gray: 0;  Lab: 1 L, 2 a, 3 b;
//   Cmyk: 0 master, 1..4 cyan, magenta, yellow, black, all in ink terms (0 no ink).
using Curves = std::array<Curve, 5>;

using SecondDerivatives = std::array<float, MAX_POINTS>;

// Second derivatives of the natural cubic spline through the points (zero at both ends; all zero
// for two points or fewer). Only the first points.size() entries are meaningful.
SecondDerivatives spline_second_derivatives(std::span<const Point> points);

// The spline at x with the given second derivatives: flat outside the end points, clamped to 0..1.
float spline_sample(const Curve& curve, const SecondDerivatives& d2, float x);

// The curve at x; computes the second derivatives afresh (for single values: panels, pickers).
float eval(const Curve& curve, float x);

// The curve sampled at i / 1024. A two-point curve is a straight line, flat outside its points
// and not clamped; longer curves are splines clamped to 0..1.
Table table(const Curve& curve);

// Cleans a point list into a curve: drops points with a non-finite coordinate, clamps to 0..1,
// orders by x (stable), drops a point within 1e-4 in x of the previous kept one, keeps the first
// 15 and the last of more than 16; fewer than two points give the identity curve.
Curve sanitize_points(std::span<const Point> points);

// "x,y;x,y;..." with each number in the shortest plain decimal form that reads back to the same
// float (no exponent): the identity curve gives "0,0;1,1".
std::string points_text(const Curve& curve);

// Carries the lightness curve over to another colour mode and resets every other curve.
Curves convert_mode(const Curves& curves, ColorMode from, ColorMode to);

// ---------------------------------------------------------------------------------------------
// [SECTION] Levels

struct LevelsChannel {
  float black = 0.0f;
  float white = 1.0f;
  float gamma = 1.0f;
  float out_black = 0.0f;
  float out_white = 1.0f;
  friend bool operator==(const LevelsChannel&, const LevelsChannel&) = default;
};

// Five channels, 0 the master. Rgb uses 1..3 then the master; Gray uses 0; Lab 1..3 without a
// master; Cmyk 1..4 (ink terms) then the master.
using Levels = std::array<LevelsChannel, 5>;

// Input range (span floored at 1e-6), gamma (only when it is not 1), then the output range. The
// result is not clamped again.
float map(const LevelsChannel& channel, float v);

// index 0: through the master only; 1..4: through that channel, then the master.
float map(const Levels& levels, int index, float v);

// Carries the lightness levels over to another colour mode (mirrored between ink and light for
// Cmyk) and resets every other channel.
Levels convert_mode(const Levels& levels, ColorMode from, ColorMode to);

// Full tone mapping for one stored channel, levels applied before curves:
//   Rgb, Cmyk (1..3, 1..4): curve c . curve 0 . master levels . levels c
//   Gray (0):               curve 0 . master levels
//   Lab (1..3):             curve c . levels c
class ChannelTone {
 public:
  float operator()(float v) const;

 private:
  friend ChannelTone channel_tone(const Curves&, const Levels&, ColorMode, int);
  struct Step {
    Curve curve;
    SecondDerivatives d2{};
  };
  std::vector<LevelsChannel> levels_;  // applied in order
  std::vector<Step> curves_;           // applied in order, after the levels
};

ChannelTone channel_tone(const Curves& curves, const Levels& levels, ColorMode mode, int channel);

// A tone function sampled at i / 1024, as prepared adjustments hold it.
Table tone_table(const ChannelTone& tone);

// Shares of the samples that the current black and white points clip to pure black and white.
std::pair<float, float> clip_fractions(const Levels& levels, std::span<const Rgb> samples,
                                       ColorMode mode);

// Component k - 1 of every sample (component 0 for k = 0).
std::vector<float> channel_values(std::span<const Rgb> samples, int k);
// The value of rank round((n - 1) * q) in ascending order (the values are reordered); needs at
// least one value.
float quantile(std::vector<float>& values, double q);

enum class PickKind : std::uint8_t { Black = 0, Gray = 1, White = 2 };

enum class PickResult : std::uint8_t {
  Empty = 0,    // no usable sample
  Already = 1,  // the spot is already at the extreme
  Crossed = 2,  // the new point would cross the other one
  Midtone = 3,  // the gray spot is too dark or too light
  NoColor = 4,  // nothing to do in this mode
  Done = 255,   // levels changed
};

// Sets black, gray or white points from samples taken on the canvas. `levels` changes only when
// the result is Done.
PickResult pick(Levels& levels, PickKind kind, std::span<const Rgb> samples, ColorMode mode,
                WorkingSpace space);

// Key of the UI text that reports a pick. For a done black or white pick, `with_share` chooses
// the text that names the clipped share.
std::string_view pick_text_key(PickResult result, PickKind kind, bool with_share);

// Key of the history label of a successful pick.
std::string_view pick_history_key(PickKind kind);

// Appends v in fixed notation with the fewest digits that read back to the same float ("nan",
// "inf" and "-inf" as such).
void append_shortest(std::string& out, float v);

}  // namespace curves
