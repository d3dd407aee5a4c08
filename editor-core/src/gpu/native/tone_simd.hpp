// Four floats as one SSE value for the tone family's twins, and exp on them. At -O2 g++ 12
// leaves a loop of unknown length unvectorised and calls the library for every exp, so the hot
// loops go four pixels to a step in these types.
#pragma once

#include <cstdint>
#include <cstring>

#include "gpu/native/lanes.hpp"

namespace gpu::native::tone_simd {

// e^x for x that is not a NaN, as the device computes it: 2^(x log2 e), the power of two split
// off and 2^f on [-0.5, 0.5] by the classic single-precision minimax polynomial (about one unit
// in the last place). Below 2^-126 the result is 0, above 2^127 it stays there.
inline F4 exp4(F4 x) {
  x = x * 1.44269504f;
  const I4 under = x < -126.0f;
  F4 c = x < 127.0f ? x : F4{} + 127.0f;
  c = c > -126.0f ? c : F4{} - 126.0f;
  const F4 r = c + 0.5f;
  F4 n = __builtin_convertvector(__builtin_convertvector(r, I4), F4);
  n = n > r ? n - 1.0f : n;  // floor, for negatives too
  const F4 f = c - n;
  F4 p = F4{} + 1.535336188319500e-4f;
  p = p * f + 1.339887440266574e-3f;
  p = p * f + 9.618437357674640e-3f;
  p = p * f + 5.550332471162809e-2f;
  p = p * f + 2.402264791363012e-1f;
  p = p * f + 6.931472028550421e-1f;
  const F4 y = 1.0f + p * f;
  const I4 bits = (__builtin_convertvector(n, I4) + 127) << 23;
  F4 scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return under ? F4{} : y * scale;
}

}  // namespace gpu::native::tone_simd
