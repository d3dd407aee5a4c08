// Small numeric rules shared by every pixel path: widening of 8- and 16-bit elements, the
// quantisers, rounding and saturating float-to-integer conversion. A plain static_cast of a NaN
// or out-of-range float is undefined behaviour, so every such conversion goes through here.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace num {

// 16-bit element v reads as v / 65535, 8-bit as v / 255 (single precision).
constexpr float widen16(std::uint16_t v) {
  return static_cast<float>(v) / 65535.0f;
}
constexpr float widen8(std::uint8_t v) {
  return static_cast<float>(v) / 255.0f;
}

// Rounds to the nearest integer, halves away from zero. NaN and infinities pass through.
inline float round_half_away(float x) {
  return std::round(x);
}
inline double round_half_away(double x) {
  return std::round(x);
}

// The nearest byte, halves away from zero, after clamping to 0..255 (NaN gives 0): what
// std::round would give, without the library call or a branch on the fraction, which the pixel
// loops cannot predict. Truncating a value in 0..255 leaves an exact fraction in single precision.
inline std::uint8_t round_byte(float v) {
  v = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
  const auto t = static_cast<std::int32_t>(v);
  return static_cast<std::uint8_t>(t +
                                   static_cast<std::int32_t>(v - static_cast<float>(t) >= 0.5f));
}
// A 0..1 value as the nearest byte of 0..255 (NaN and negatives give 0, above 1 gives 255).
inline std::uint8_t unit_to_byte(float v) {
  return round_byte((v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * 255.0f);
}

// Saturating conversion: NaN gives 0, values below the type's range give its minimum and values
// above give its maximum; everything else truncates toward zero.
template <std::integral I, std::floating_point F>
constexpr I sat_cast(F x) {
  if (x != x) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // The largest F not above the integer maximum: for u32 in float that is 4294967040.
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// x stored in 16 bits: clamp(x, 0, 1) * 65535 + 0.5, truncated; NaN gives 0. A value widened
// from 16 bits quantises back to itself.
constexpr std::uint16_t quant16(float x) {
  if (!(x > 0.0f)) return 0;  // also NaN
  if (x > 1.0f) x = 1.0f;
  return sat_cast<std::uint16_t>(x * 65535.0f + 0.5f);
}

// x stored in 8 bits: clamp(x, 0, 1) * 255 + 0.5, truncated; NaN gives 0.
constexpr std::uint8_t quant8(float x) {
  if (!(x > 0.0f)) return 0;
  if (x > 1.0f) x = 1.0f;
  return sat_cast<std::uint8_t>(x * 255.0f + 0.5f);
}

// Minimum and maximum that ignore a NaN operand: with one NaN the other value is returned,
// with two NaNs the result is NaN.
template <std::floating_point F>
constexpr F fmin_nan(F a, F b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
template <std::floating_point F>
constexpr F fmax_nan(F a, F b) {
  if (a != a) return b;
  if (b != b) return a;
  return b > a ? b : a;
}

// clamp(x, lo, hi) that lets a NaN through unchanged (as comparisons with NaN are false).
template <std::floating_point F>
constexpr F clamp_keep_nan(F x, F lo, F hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

}  // namespace num
