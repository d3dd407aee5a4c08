// The colour grade of an adjustment layer: the evaluation of one colour through a grade's wheels,
// zones, contrast, Oklab saturation and hue controls, curves, warp mesh, harmony palette and
// density, the bake of that evaluation into a lattice over the working space's encoded cube, and
// the process-wide cache of recently baked lattices.
// Everything but the cache is pure; the cache has its own lock and bakes outside it, so any
// thread may call every function here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "adjust/mod.hpp"
#include "color.hpp"
#include "cube.hpp"

namespace grade {

using color::Rgb;
using color::WorkingSpace;

// Lattice size of adjustment layers.
inline constexpr std::uint32_t LATTICE_SIZE = 49;
// Lattices the cache keeps.
inline constexpr std::size_t CACHE_ENTRIES = 6;

// The curve's y at x, clamped to -1..1: monotone cubic through at most 12 points, on a periodic
// axis (hue) wrapping across 1.
float curve_value(const adjust::GradeCurve& c, bool periodic, float x);

// An encoded colour of `space` (clamped to 0..1) as linear sRGB.
Rgb to_linear_srgb(const Rgb& c, WorkingSpace space);
// A linear colour of `space` as linear sRGB (unchanged for sRGB).
Rgb linear_in_srgb(const Rgb& c, WorkingSpace space);

// What a colour wheel at (x, y) adds to red, green and blue: its projections on three axes 120
// degrees apart, red at 0 degrees.
std::array<float, 3> wheel_channels(float x, float y);

// An Oklab lightness, chroma and hue (degrees) as sRGB-encoded display values, each channel
// clamped to 0..1 before encoding (the colour the grade's controls draw for a hue).
Rgb display_color(float L, float chroma, float h);

// Nominal chroma of the warp mesh's three rings; point (k, r) of the mesh stands for hue 30 k.
inline constexpr std::array<float, 3> RING_CHROMA = {0.06f, 0.13f, 0.22f};

// The palette of a harmony kind as hue offsets in degrees from its key hue (none when off).
std::span<const float> harmony_offsets(adjust::Harmony kind);
// Where the harmony takes hue h (degrees) with the palette hues sorted ascending within 0..360:
// along the palette segment holding h by a doubled smoothstep mixed in by `strength`.
float harmony_target(std::span<const float> palette, float strength, float h);

struct Lch {
  float L = 0.0f, chr = 0.0f, h = 0.0f;  // Oklab lightness, chroma, hue in degrees 0..360
};
// Oklab lightness, chroma and hue of a linear sRGB colour.
Lch lch_of_linear(const Rgb& linear);
// The same of an sRGB-encoded colour (decoded without a clamp).
Lch oklch(const Rgb& srgb);

// What a bake derives from the grade once, so that each lattice point only reads it.
struct Derived {
  std::array<float, 3> lift{}, gain{}, gamma{}, offset{};
  float contrast = 1.0f;  // exponent about the pivot
  float pivot = 0.18f;
  float skin_hue = 0.0f;
  std::vector<float> palette;  // sorted target hues; empty without a harmony
  bool zones_on = false;
  std::array<bool, 5> flat{};
  std::shared_ptr<const cube::Cube> lut;  // only when it applies

  static Derived make(const adjust::Grade& g);
};

// The graded colour of one colour encoded in `space`, every channel within 0..1.
Rgb evaluate(const adjust::Grade& g, const Derived& d, WorkingSpace space, const Rgb& c);

// The grade evaluated at every point (r, g, b) / (n - 1) of an n^3 lattice (n >= 2), at index
// r + n (g + n b), in parallel; the same values as a serial evaluation.
std::vector<float> bake_lattice(const adjust::Grade& g, std::uint32_t n, WorkingSpace space);

// The lattice of size LATTICE_SIZE of the grade taken at mix 1, from the cache or baked (outside
// the cache's lock) and added to it, the oldest of CACHE_ENTRIES leaving first.
std::shared_ptr<const std::vector<float>> cached_lattice(const adjust::Grade& g,
                                                         WorkingSpace space);
// How many bakes the cache has made in this process (for tests of its reuse).
std::uint64_t cache_bakes();

}  // namespace grade
