// Direct evaluation of the built-in profile's two lookup tables together with a working space's
// matrix and transfer curve. The colour engine's floating-point transforms spend nearly all
// their time in per-pixel stage dispatch and in evaluating the transfer curve with pow; these
// evaluators run the same stages in the same order and at the same precision (16-bit table
// look-ups between float stages, trilinear interpolation of the Lab-indexed table, linear in
// cyan and tetrahedral in the other inks for the ink-indexed one), so their results agree with
// the engine's to within a unit or two of the tables' 16-bit steps.
//
// They cover values inside 0..1 only; Transform::run hands any other pixel (out of range, NaN)
// to the engine itself. Built once per working space, immutable, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "color.hpp"

namespace cmyk::lut {

// The two lut16 tables of the built-in profile as read from its bytes.
struct Tables;

// The working space's colorant matrix (rows X, Y, Z; a column per primary), its primaries'
// luminances solved so that they add up to the connection space's white exactly: the colour
// module's
// D50 differs from it in the fourth decimal, which would leave paper a trace bluish (blue
// 0.9998) and white a trace of ink. The engine's profile of the space and both evaluators use
// this one matrix, so they keep agreeing.
std::array<double, 9> colorants(color::WorkingSpace space);

// RGB of a working space (gamma-encoded, 0..1) -> ink (C, M, Y, K, fractions of full coverage).
class ToInk {
 public:
  // Nothing when the profile's tables do not have the layout these evaluators read.
  static std::shared_ptr<const ToInk> make(color::WorkingSpace space);
  // Converts one pixel; false (ink untouched) when a value lies outside 0..1 or is NaN.
  bool pixel(const float* rgb, float* ink) const;

 private:
  double linear(float v) const;

  std::shared_ptr<const Tables> tables_;
  color::WorkingSpace space_{};
  // Linear light of every 16-bit level v / 65535, the values 16-bit pixels arrive with.
  std::vector<float> decoded_;
  std::array<double, 9> to_xyz_{};  // scaled to the engine's encoded XYZ range
};

// Ink (C, M, Y, K, 0..1) -> RGB of a working space, gamma-encoded and not clamped.
class ToRgb {
 public:
  static std::shared_ptr<const ToRgb> make(color::WorkingSpace space);
  bool pixel(const float* ink, float* rgb) const;

 private:
  std::shared_ptr<const Tables> tables_;
  color::WorkingSpace space_{};
  std::array<double, 9> from_xyz_{};  // from the engine's encoded XYZ range
};

}  // namespace cmyk::lut
