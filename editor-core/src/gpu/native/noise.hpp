// The noise family's shared pieces: the kernels' powers, a bound texture's texels as rows,
// and the twins that live in the family's other files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gpu/native/lanes.hpp"
#include "gpu/native/mod.hpp"

namespace gpu::native::noise_twin {

// v^e for positive v, 0 otherwise, as the kernels' powp takes it (exp2 of a product of log2).
inline float powp(float v, float e) {
  return v <= 0.0f ? 0.0f : std::exp2(e * std::log2(v));
}

// A texture's texels as rows of `n` floats per texel.
struct Plane {
  const std::byte* data = nullptr;
  std::uint64_t pitch = 0;
  std::uint32_t n = 0, width = 0, height = 0;
  const float* row(std::uint32_t y) const {
    return reinterpret_cast<const float*>(data + y * pitch);
  }
  float* row_out(std::uint32_t y) const {
    return reinterpret_cast<float*>(const_cast<std::byte*>(data) + y * pitch);
  }
  bool covers(std::uint32_t w, std::uint32_t h) const { return width >= w && height >= h; }
};
inline Plane plane(const Image& i) {
  return {i.data, i.pitch, i.float_channels(), i.width, i.height};
}

// Invocations of `groups` workgroups of `local` along a side, no more than `limit`.
inline std::uint32_t reach(std::uint32_t groups, std::uint64_t local, std::uint32_t limit) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(groups * local, limit));
}

// Lanes of floats and of ints (g++'s vector extensions), four or, where the processor has
// AVX2, eight: hot loops are written in them, since at -O2 g++ vectorises only loops that
// need no alias checks and no branches. Both widths take the same steps lane by lane, so they
// give the same bits.
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));

// The lanes at p, read or written in place: functions that take or return eight-lane values
// by value would change the calling convention outside the AVX2 entry point, so the helpers
// take them by reference.
template <class F>
struct Unaligned;
template <>
struct Unaligned<F4> {
  typedef float U __attribute__((vector_size(16), aligned(4)));
};
template <>
struct Unaligned<F8> {
  typedef float U __attribute__((vector_size(32), aligned(4)));
};
template <class F>
[[gnu::always_inline]] inline const typename Unaligned<F>::U& lanes(const float* p) {
  return *reinterpret_cast<const typename Unaligned<F>::U*>(p);
}
template <class F>
[[gnu::always_inline]] inline typename Unaligned<F>::U& lanes_out(float* p) {
  return *reinterpret_cast<typename Unaligned<F>::U*>(p);
}

// Four texels of four floats to four planes of four, or back: a 4 x 4 transpose in place.
inline void transpose4(F4& a, F4& b, F4& c, F4& d) {
  const F4 t0 = __builtin_shuffle(a, b, I4{0, 4, 1, 5}),
           t1 = __builtin_shuffle(a, b, I4{2, 6, 3, 7});
  const F4 t2 = __builtin_shuffle(c, d, I4{0, 4, 1, 5}),
           t3 = __builtin_shuffle(c, d, I4{2, 6, 3, 7});
  a = __builtin_shuffle(t0, t2, I4{0, 1, 4, 5});
  b = __builtin_shuffle(t0, t2, I4{2, 3, 6, 7});
  c = __builtin_shuffle(t1, t3, I4{0, 1, 4, 5});
  d = __builtin_shuffle(t1, t3, I4{2, 3, 6, 7});
}
// Texels x ... x + 3 of a row of four floats a texel, as planes.
inline void load_planes(const float* row, F4& a, F4& b, F4& c, F4& d) {
  a = lanes<F4>(row);
  b = lanes<F4>(row + 4);
  c = lanes<F4>(row + 8);
  d = lanes<F4>(row + 12);
  transpose4(a, b, c, d);
}
inline void store_planes(float* row, F4 a, F4 b, F4 c, F4 d) {
  transpose4(a, b, c, d);
  lanes_out<F4>(row) = a;
  lanes_out<F4>(row + 4) = b;
  lanes_out<F4>(row + 8) = c;
  lanes_out<F4>(row + 12) = d;
}

// x = 2^x, to about 2e-7 relative (Cephes' polynomial on [-0.5, 0.5]); 0 below -127,
// infinite from 127.5, NaN for NaN.
template <class F, class I>
[[gnu::always_inline]] inline void exp2_lanes(F& x) {
  const F low = F{} - 127.0f, high = F{} + 128.0f, zero = F{};
  F t = x < low ? low : x;
  t = t > high ? high : t;
  t = t == t ? t : zero;  // NaN is put back at the end
  const F r = t + 0.5f;
  I i = __builtin_convertvector(r, I);  // towards zero
  F n = __builtin_convertvector(i, F);
  const I above = n > r;  // -1 where truncation went up: floor is one less
  i += above;
  n = above ? n - 1.0f : n;
  const F f = t - n;
  F p = F{} + 1.535336188319500e-4f;
  p = p * f + 1.339887440266574e-3f;
  p = p * f + 9.618437357674640e-3f;
  p = p * f + 5.550332471162809e-2f;
  p = p * f + 2.402264791363012e-1f;
  p = p * f + 6.931472028550421e-1f;
  p = p * f + 1.0f;
  const I bits = (i + 127) << 23;
  F scale;
  std::memcpy(&scale, &bits, sizeof scale);
  const F v = p * scale;
  x = x == x ? v : x;
}

// A normal v as m 2^e with the mantissa m in [sqrt 1/2, sqrt 2), lane by lane.
template <class F, class I>
[[gnu::always_inline]] inline void split_mantissa(const F& v, F& m, I& e) {
  I bits;
  std::memcpy(&bits, &v, sizeof bits);
  e = ((bits >> 23) & 0xff) - 127;
  const I mbits = (bits & 0x7fffff) | 0x3f800000;
  std::memcpy(&m, &mbits, sizeof m);
  const I big = m > 1.41421356f;
  m = big ? m * 0.5f : m;
  e -= big;
}

// The kernels' powp(max(v, 0), e) in place, four or eight lanes: exp2(e log2 v) for v > 0, the
// logarithm by the series of atanh on a mantissa in [sqrt 1/2, sqrt 2); 0 for v <= 0, NaN and
// numbers below the smallest normal (the device flushes those), infinite for infinity.
template <class F, class I>
[[gnu::always_inline]] inline void powp_lanes(F& v, float e) {
  F m;
  I ex;
  split_mantissa<F, I>(v, m, ex);
  const F s = (m - 1.0f) / (m + 1.0f);
  const F s2 = s * s;
  F q = F{} + 1.0f / 9.0f;
  q = q * s2 + 1.0f / 7.0f;
  q = q * s2 + 1.0f / 5.0f;
  q = q * s2 + 1.0f / 3.0f;
  q = q * s2 + 1.0f;
  const F log2v = __builtin_convertvector(ex, F) + (2.0f * 1.44269504f) * s * q;
  F y = log2v * e;
  exp2_lanes<F, I>(y);
  const F inf = F{} + INFINITY;
  y = v == inf ? inf : y;
  v = v >= 1.17549435e-38f ? y : F{};
}

// out[i] = powp(max(in[i], 0), e) for n values (in and out may be the same); eight lanes at a
// time where the processor has AVX2, with the same bits as four.
void powp_row(const float* in, float* out, std::size_t n, float e);

// The early step's colour noise where the native engine runs the develop and the step has only
// the colour side to do, in linear light with box windows: nr_prep_lin, the two packs' box rows,
// g3_box2d, the models' box rows, nr_join_box and nr_matrix in one pass down the rows, the
// planes between them kept to rings of rows in cache; the same bits as those twins. Bindings:
// the light, the result, the balance and its inverse (NrMatrixPrm), the models' GuidedSelfPrm
// and the join's NrJoinBoxPrm; constant 0 the windows' radius. Not a kernel: the stage records
// its passes where this declines.
bool nr_early_color(const Dispatch& d);

// The later noise step's sharpening alone, in perceptual light, where the native engine runs the
// develop: nr_prep, conv_h, conv_v and nr_join in one pass down the rows, the same bits as those
// twins. Bindings: the light, the result, the blur's ScanPrm and weights, the join's NrJoinPrm.
// Not a kernel: the stage records its passes where this declines.
bool nr_sharpen(const Dispatch& d);

// Non-local means of one pyramid level (noise_nlm.cpp).
bool nr_nlm(const Dispatch& d);
bool nr_nlm_lin(const Dispatch& d);

}  // namespace gpu::native::noise_twin

namespace gpu::native::blur {

// The row sums of lib_box2d's rows pass: out[i] = in[i] + in[i + stride] + ... (`taps` terms, in
// that order) for i < n, where `in` holds whole_taps_runs(n) values plus (taps - 1) * stride.
void sum_taps(const float* in, float* out, std::int32_t n, std::int32_t taps, std::int32_t stride);
std::int32_t whole_taps_runs(std::int32_t n);

// conv_h's sums along a line: out[x] = sum over j of k[j] * line[x + j] for x < n, in ascending
// j, where `line` holds conv_line_floats(n, r) values (the row with r before it, edges extended).
void conv_row(const float* line, float* out, std::int32_t n, std::int32_t r, const float* k);
std::int32_t conv_line_floats(std::int32_t n, std::int32_t r);

}  // namespace gpu::native::blur
