// What every family of twins shares: the device's rules for max, min and clamp, and four floats
// side by side. g++ 12 at -O2 vectorises no loop of unknown length and none with a choice in
// it, so the hot loops of the twins are written four texels to a step in these types; loads and
// stores go through memcpy, so no alignment is assumed.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace gpu::native {

// GLSL's max, min and clamp on this device: a NaN operand gives the other one.
inline float gmax(float a, float b) {
  return std::fmax(a, b);
}
inline float gmin(float a, float b) {
  return std::fmin(a, b);
}
inline float gclamp(float x, float lo, float hi) {
  return std::fmin(std::fmax(x, lo), hi);
}

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

inline F4 load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, F4 v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace gpu::native
