// The capture-sharpening twins' shared pieces: four floats as one SSE value (a packed texel is
// four neighbouring pixels of a row, so the kernels' vec4 arithmetic maps onto it lane for lane),
// the device's NaN rules for max and min, and the twins the family table lists. At -O2 g++ only
// vectorises loops whose trip count it knows, so the twins state their four lanes explicitly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gpu/native/lanes.hpp"
#include "gpu/native/mod.hpp"

#include <immintrin.h>

namespace gpu::native::cap {

using v4 = F4;
inline v4 splat(float f) {
  return v4{f, f, f, f};
}

// The device's max and min take the number when one operand is NaN. With a number b these
// are the plain compare-and-select, which compiles to maxps / minps.
inline v4 max_num(v4 a, v4 b) {
  return a > b ? a : b;
}
inline v4 min_num(v4 a, v4 b) {
  return a < b ? a : b;
}
// The same where either may be NaN.
inline v4 max_any(v4 a, v4 b) {
  return (a > b) | (b != b) ? a : b;
}
inline v4 min_any(v4 a, v4 b) {
  return (a < b) | (b != b) ? a : b;
}
inline v4 clamp_num(v4 v, v4 lo, v4 hi) {
  return min_any(max_any(v, lo), hi);
}

inline v4 sqrt4(v4 v) {
#if defined(__SSE2__)
  return reinterpret_cast<v4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
  return v4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// Eight floats side by side, where the processor has AVX2: the twins' loops take the same steps
// on each float in either width, so both give the same bits. Eight-float values stay inside
// the AVX2 entry points (by value they would change the calling convention outside them).
using CapF8 = float __attribute__((vector_size(32)));

template <class F>
[[gnu::always_inline]] inline void lanes_at(const float* p, F& v) {
  std::memcpy(&v, p, sizeof v);
}
template <class F>
[[gnu::always_inline]] inline void lanes_to(float* p, const F& v) {
  std::memcpy(p, &v, sizeof v);
}

// Square roots in either width, eight-float values by reference as in lanes_at.
inline void cap_sqrt(const v4& v, v4& out) {
  out = sqrt4(v);
}
[[gnu::target("avx2")]] inline void cap_sqrt(const CapF8& v, CapF8& out) {
  out = reinterpret_cast<CapF8>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
}

// Whether the eight-float loops run: on a processor with AVX2.
inline bool wide_lanes() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

// The radii the kernels' weight arrays hold (float kw[25]).
constexpr std::int32_t MAX_RADIUS = 12;

// cap_r2 of lib_cap.glsl, factored: where a pixel lies between the whole image's centre and its
// corners, from the squared horizontal offset of its column and the squared vertical one of its
// row, in the kernel's order of operations.
struct Place {
  float left = 0.0f, top = 0.0f, cx = 0.0f, cy = 0.0f, corner = 0.0f;
  Place(float l, float t, float W, float H)
      : left(l), top(t), cx(W / 2.0f), cy(H / 2.0f), corner(cx * cx + cy * cy) {}
  float dx2(std::uint32_t x) const {
    const float dx = left + static_cast<float>(x) + 0.5f - cx;
    return dx * dx;
  }
  float dy2(std::uint32_t y) const {
    const float dy = top + static_cast<float>(y) + 0.5f - cy;
    return dy * dy;
  }
  v4 t(v4 dx2, float dy2) const {
    return clamp_num((dx2 + dy2) / corner, splat(0.0f), splat(1.0f));
  }
};

// Texels [x0, x1) of an output row into out from its start: the sum over j of k[j] times
// texel x of rows[j], j from 0 to 2r in order (r at most MAX_RADIUS).
void weighted_columns(const float* const* rows, std::int32_t r, const float* k, float* out,
                      std::uint32_t x0, std::uint32_t x1);

bool cap_ratio(const Dispatch& d);
bool cap_update(const Dispatch& d);
bool cap_rows(const Dispatch& d);
bool cap_ratio_v(const Dispatch& d);
bool cap_update_v(const Dispatch& d);
// One whole Richardson-Lucy step on packed planes where the native engine runs the develop:
// cap_rows, cap_ratio_v, cap_rows and cap_update_v in one pass down the rows, their
// intermediate planes kept to a ring of rows in cache, the same bits as the four twins. Bindings:
// the estimate, the observed signal, the next estimate, the ratio's and the update's parameter
// blocks, the blurs' weights and the pixels of a row; constants the two radii (cap_rows' first
// two). Not a kernel: the stage records the four passes where this declines.
bool cap_step(const Dispatch& d);
// The observed signal on packed planes in one pass down the rows where the native engine runs
// the develop: cap_base's passes 1 to 4, the same bits. Bindings: the light, the packed signal,
// the filter's GuidedSelfPrm. Not a kernel, as cap_step.
bool cap_signal(const Dispatch& d);
bool cap_base(const Dispatch& d);
bool cap_finish(const Dispatch& d);

}  // namespace gpu::native::cap
