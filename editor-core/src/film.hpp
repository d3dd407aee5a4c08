// Film characteristic curves as short lists of points and how they are read: a monotone cubic
// through every point that holds its end values and never overshoots, and the fast log10 the
// per-pixel film and scan paths use (their tables are built for this approximation).
// Pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "color.hpp"

namespace film {

struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;
};

// The curve's value at x: the end values beyond the ends, each point's own value at it, monotone
// cubic Hermite in between (harmonic-mean slopes, 0 where neighbouring secants disagree in
// sign). The points rise strictly in x; the list is not empty.
float curve_at(std::span<const CurvePoint> curve, float x);

// log10 of a positive normal float from its binary exponent and a polynomial in its mantissa;
// within about 1e-5 of the true value.
float fast_log10(float v);

// ln(1 + e^v), and v itself above 20 where the two agree in single precision.
float softplus(float v);

// The base tone curve of the standard rendering: stops of scene light from middle grey (x)
// against stops of displayed light from 0.18 (y).
inline constexpr std::array<CurvePoint, 21> BASE_CURVE = {{
    {-9.0f, -11.2f}, {-7.0f, -9.1f}, {-6.0f, -7.9f},  {-5.0f, -6.4f}, {-4.5f, -5.53f},
    {-4.0f, -4.65f}, {-3.5f, -3.7f}, {-3.0f, -2.84f}, {-2.5f, -2.0f}, {-2.0f, -1.22f},
    {-1.5f, -0.45f}, {-1.0f, 0.24f}, {-0.5f, 0.9f},   {0.0f, 1.41f},  {0.5f, 1.79f},
    {1.0f, 2.08f},   {1.5f, 2.26f},  {2.0f, 2.38f},   {2.5f, 2.44f},  {3.0f, 2.46f},
    {3.5f, 2.47f},
}};

// -log2 0.18: middle grey's distance below 1 in stops, and the display's white above 0.18.
inline constexpr float GREY_STOPS = 2.473931f;

// The displayed value (0..1) of a print exposure u in stops from middle grey: the base curve,
// its slope-1 straight toe below -9 and white from 3.5 on.
float paper_value(float u);

// Entries of a tone table over scene log2 light -16 .. +4.
inline constexpr std::size_t TONE_SIZE = 2048;
// The level of entry i of such a table, in stops: 20 i / 2047 - 16.
float tone_level(std::size_t i);
// The stops below middle grey about which contrast spreads the base curve.
inline constexpr float SPREAD_PIVOT = 1.17f;
// The displayed value of scene level x (stops) through the base curve with contrast a and offset
// o: the stops from middle grey spread by a about a pivot SPREAD_PIVOT stops below it.
float spread_value(float x, float a, float o);
// The spread a contrast control gives: 2^(0.6 c / 100) of c clamped to -100 .. 100.
float contrast_factor(float contrast);
// Entries of the inverse table over displayed log2 levels -20 .. 0.
inline constexpr std::size_t INVERSE_SIZE = 4096;

}  // namespace film

namespace raw {

// d log2(value) / d stops of a table of displayed values over 20 stops: central differences over
// +-26 entries (about a quarter stop), one-sided at the ends; 1 where the window is empty.
std::vector<float> tone_slopes(std::span<const float> values);

// The colour rendering of a look in Oklab: memory-colour shifts by hue, chroma gains by
// lightness with a soft knee, and the lightness a strong chroma costs.
struct Rendering {
  struct Hue {
    float shift = 0.0f;      // degrees
    float chroma = 1.0f;     // factor
    float lightness = 1.0f;  // factor
  };
  std::array<Hue, 36> hues{};  // at Oklab hue 0, 10, .. 350 degrees
  std::array<float, 2> knee{};
  std::array<float, 11> gains{};  // at Oklab lightness 0, 0.1, .. 1
  float coupling = 0.0f;

  // The one rendering of the standard looks (it takes no input).
  static Rendering make();
};

}  // namespace raw

namespace film {

// The standard rendering, built once per process and shared read-only.
struct StandardRendering {
  std::vector<float> tone;     // TONE_SIZE displayed values for scene light 2^v
  std::vector<float> slopes;   // raw::tone_slopes of tone
  std::vector<float> inverse;  // INVERSE_SIZE scene levels v for displayed levels -20 .. 0
  raw::Rendering rendering;
  color::OklabBasis oklab;  // linear ProPhoto to Oklab's LMS and back

  // The shared instance; concurrent first callers wait for the one build.
  static const StandardRendering& get();
};

}  // namespace film
