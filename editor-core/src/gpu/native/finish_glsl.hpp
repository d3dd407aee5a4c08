// The shader library's helpers as the finish family's twins compute them: the device's max, min
// and clamp take the number of a NaN and a number (as fmax and fmin do), and the power and root
// forms keep the kernels' rules for zero and negative values.
#pragma once

#include <array>
#include <cmath>

#include "gpu/native/mod.hpp"

namespace gpu::native::glsl {

struct V3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline float max2(float a, float b) {
  return std::fmax(a, b);
}
inline float min2(float a, float b) {
  return std::fmin(a, b);
}
inline float clamp(float v, float lo, float hi) {
  return std::fmin(std::fmax(v, lo), hi);
}
inline float max3(V3 c) {
  return max2(c.x, max2(c.y, c.z));
}
inline float min3(V3 c) {
  return min2(c.x, min2(c.y, c.z));
}
inline V3 max0(V3 c) {
  return {max2(c.x, 0.0f), max2(c.y, 0.0f), max2(c.z, 0.0f)};
}
inline float sstep(float a, float b, float x) {
  const float t = clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// v^e for positive v; 0 when v <= 0 (NaN stays NaN, as on the device).
inline float powp(float v, float e) {
  return v <= 0.0f ? 0.0f : std::exp2(e * std::log2(v));
}
// The real cube root for either sign; the kernels' exp2(log2(|x|) / 3) to within rounding.
inline float cbrt(float x) {
  return x == 0.0f ? 0.0f : std::cbrt(x);
}
inline V3 mat9(const std::array<float, 9>& m, V3 c) {
  return {m[0] * c.x + m[1] * c.y + m[2] * c.z, m[3] * c.x + m[4] * c.y + m[5] * c.z,
          m[6] * c.x + m[7] * c.y + m[8] * c.z};
}
inline float srgb_encode(float v) {
  return v <= 0.0031308f ? 12.92f * v : 1.055f * powp(v, 1.0f / 2.4f) - 0.055f;
}
inline float srgb_decode(float v) {
  return v <= 0.04045f ? v / 12.92f : powp((v + 0.055f) / 1.055f, 2.4f);
}
inline constexpr float PERCEPTUAL = 2.2f;
inline float to_perceptual(float v) {
  return powp(max2(v, 0.0f), 1.0f / PERCEPTUAL);
}
inline float from_perceptual(float v) {
  return powp(max2(v, 0.0f), PERCEPTUAL);
}

}  // namespace gpu::native::glsl
