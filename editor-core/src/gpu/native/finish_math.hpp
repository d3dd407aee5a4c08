// The shader library's helpers as the finish family's twins compute them: the device's max, min
// and clamp take the number of a NaN and a number (as fmax and fmin do), and the power and root
// forms keep the kernels' rules for zero and negative values.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "gpu/kernels.hpp"
#include "gpu/native/lanes.hpp"
#include "gpu/native/mod.hpp"

namespace gpu::native::fmath {

struct V3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline float max3(V3 c) {
  return gmax(c.x, gmax(c.y, c.z));
}
inline float min3(V3 c) {
  return gmin(c.x, gmin(c.y, c.z));
}
inline V3 max0(V3 c) {
  return {gmax(c.x, 0.0f), gmax(c.y, 0.0f), gmax(c.z, 0.0f)};
}
inline float sstep(float a, float b, float x) {
  const float t = gclamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// c ? a : b on values already computed, as a bit blend: a conditional is a branch to the
// compiler at this optimisation level, and a branch stops the vectoriser.
[[gnu::always_inline]] inline float sel(bool c, float a, float b) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) |
                              (std::bit_cast<std::uint32_t>(b) & ~m));
}
[[gnu::always_inline]] inline std::int32_t sel(bool c, std::int32_t a, std::int32_t b) {
  const std::int32_t m = -static_cast<std::int32_t>(c);
  return (a & m) | (b & ~m);
}

// log2 and exp2 in plain float arithmetic without calls or branches, so that loops over blocks of
// texels vectorise (the library's forms are scalar calls); both within 3 ulp of the exact values,
// and NaN, zero and infinities as std's.
[[gnu::always_inline]] inline float log2_of(float x) {
  const bool tiny = x < 1.17549435e-38f;  // subnormal: scaled up by 2^23 first
  const float xs = sel(tiny, x * 8388608.0f, x);
  const auto bits = std::bit_cast<std::uint32_t>(xs);
  const float e0 = static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 127);
  const float m0 = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);  // [1, 2)
  const bool high = m0 > 1.41421356f;
  const float m = sel(high, 0.5f * m0, m0);
  const float e = e0 + sel(high, 1.0f, 0.0f) - sel(tiny, 23.0f, 0.0f);
  // log2(m) = 2/ln 2 * atanh(t), t = (m - 1) / (m + 1), |t| < 0.172.
  const float t = (m - 1.0f) / (m + 1.0f);
  const float t2 = t * t;
  const float p =
      t * (2.88539008f +
           t2 * (0.961796694f + t2 * (0.577078016f + t2 * (0.412198583f + t2 * 0.320598898f))));
  const float r = e + p;
  const float odd = sel(x == 0.0f, -INFINITY, sel(x == INFINITY, INFINITY, NAN));
  return sel((x > 0.0f) & (x < INFINITY), r, odd);
}
[[gnu::always_inline]] inline float exp2_of(float x) {
  const float lo = sel(x > -126.0f, x, -126.0f);  // NaN too
  const float c = sel(lo < 127.0f, lo, 127.0f);
  // c = n + g with n whole and |g| <= 0.5; 2^g by its series to the eighth power.
  const float biased = c + 0.5f;
  const auto n0 = static_cast<std::int32_t>(biased);
  const std::int32_t n = sel(static_cast<float>(n0) > biased, n0 - 1, n0);
  const float g = c - static_cast<float>(n);
  const float p =
      1.0f +
      g * (0.693147181f +
           g * (0.240226507f +
                g * (0.0555041087f +
                     g * (0.00961812911f +
                          g * (0.00133335581f + g * (0.000154035304f + g * 1.52527338e-05f))))));
  const float r = p * std::bit_cast<float>(static_cast<std::uint32_t>(n + 127) << 23);
  // Results below the normal range are zero, as the device flushes them.
  const float big = sel(x > 128.0f, INFINITY, r);
  return sel(x != x, x, sel(x < -126.0f, 0.0f, big));
}

// v^e for positive v; 0 when v <= 0 (NaN stays NaN, as on the device).
[[gnu::always_inline]] inline float powp(float v, float e) {
  return sel(v <= 0.0f, 0.0f, exp2_of(e * log2_of(v)));
}
// The real cube root for either sign; the kernels' exp2(log2(|x|) / 3) to within rounding.
inline float cbrt(float x) {
  return x == 0.0f ? 0.0f : std::cbrt(x);
}
[[gnu::always_inline]] inline V3 mat9(const std::array<float, 9>& m, V3 c) {
  return {m[0] * c.x + m[1] * c.y + m[2] * c.z, m[3] * c.x + m[4] * c.y + m[5] * c.z,
          m[6] * c.x + m[7] * c.y + m[8] * c.z};
}
[[gnu::always_inline]] inline float srgb_encode(float v) {
  const float lin = 12.92f * v;
  const float curve = 1.055f * powp(v, 1.0f / 2.4f) - 0.055f;
  return sel(v <= 0.0031308f, lin, curve);
}
inline float srgb_decode(float v) {
  const float lin = v / 12.92f;
  const float curve = powp((v + 0.055f) / 1.055f, 2.4f);
  return sel(v <= 0.04045f, lin, curve);
}
inline constexpr float PERCEPTUAL = 2.2f;
inline float to_perceptual(float v) {
  return powp(gmax(v, 0.0f), 1.0f / PERCEPTUAL);
}
inline float from_perceptual(float v) {
  return powp(gmax(v, 0.0f), PERCEPTUAL);
}

// [SECTION] branch-free forms, for loops over a block of texels

// The device's max and min (the number of a NaN and a number) as selects.
[[gnu::always_inline]] inline float vmax(float a, float b) {
  return sel(a > b, a, sel(b == b, b, a));
}
[[gnu::always_inline]] inline float vmin(float a, float b) {
  return sel(a < b, a, sel(b == b, b, a));
}
// gclamp(NaN, lo, hi) is lo, as min(max(v, lo), hi) gives it.
[[gnu::always_inline]] inline float vclamp(float v, float lo, float hi) {
  const float m = sel(v > lo, v, lo);
  return sel(m < hi, m, hi);
}
[[gnu::always_inline]] inline float vsstep(float a, float b, float x) {
  const float t = vclamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// floor for |x| below 2^30; NaN gives 0 (its callers discard such lanes).
[[gnu::always_inline]] inline float floor_of(float x) {
  const float c = sel(x == x, vclamp(x, -1.0e9f, 1.0e9f), 0.0f);
  const auto n = static_cast<float>(static_cast<std::int32_t>(c));
  return sel(n > c, n - 1.0f, n);
}
// Whole numbers from floats known to lie in [lo, hi] (clamped there, NaN to lo), for indices.
[[gnu::always_inline]] inline std::int32_t index_of(float x, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int32_t>(vclamp(x, static_cast<float>(lo), static_cast<float>(hi)));
}
// The kernels' cube root exp2(log2(|x|) / 3) with the sign of x, to within 3e-7 of the exact
// root: a guess from the bits (the exponent divided by 3) and two of Halley's steps, half the
// work of a logarithm and a power. Far from 1 the value is scaled by 2^-90 or 2^90 first, so
// that the cube of the guess stays a normal number.
[[gnu::always_inline]] inline float cbrt_of(float x) {
  const float a = std::fabs(x);
  const bool big = a > 1.0e30f, tiny = a < 1.0e-30f;
  const float s = sel(big, a * 0x1p-90f, sel(tiny, a * 0x1p90f, a));
  const auto bits = static_cast<float>(std::bit_cast<std::int32_t>(s));
  float y = std::bit_cast<float>(static_cast<std::int32_t>(bits * (1.0f / 3.0f)) + 0x2a5137a0);
  float y3 = y * y * y;
  y = y * ((y3 + 2.0f * s) / (2.0f * y3 + s));
  y3 = y * y * y;
  y = y * ((y3 + 2.0f * s) / (2.0f * y3 + s));
  const float r = sel(a == INFINITY, a, y * sel(big, 0x1p30f, sel(tiny, 0x1p-30f, 1.0f)));
  return sel(x == 0.0f, 0.0f, sel(x < 0.0f, -r, r));
}
// atan2 to within 2e-7 radians: the arc tangent of the smaller over the larger side, by the
// reductions at tan(pi/8) and the classic single-precision polynomial, then the octant.
[[gnu::always_inline]] inline float atan2_of(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float hi = sel(ax > ay, ax, ay), lo = sel(ax > ay, ay, ax);
  const float a0 = sel(hi == 0.0f, 0.0f, lo / hi);
  const bool mid = a0 > 0.414213562f;
  const float a = sel(mid, (a0 - 1.0f) / (a0 + 1.0f), a0);
  const float z = a * a;
  const float r0 = sel(mid, 0.785398163f, 0.0f) +
                   ((((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
                     3.33329491539e-1f) *
                        z * a +
                    a);
  const float r1 = sel(ay > ax, 1.57079633f - r0, r0);
  const float r2 = sel(x < 0.0f, 3.14159265f - r1, r1);
  return sel(std::signbit(y), -r2, r2);
}
// sin and cos by the classic single-precision reduction to an octant and polynomials on it,
// to within 1e-7 for the angles of a hue (a few turns at most).
[[gnu::always_inline]] inline void sincos_of(float x, float& s, float& c) {
  const float ax = std::fabs(x);
  const float q = vclamp(ax * 1.27323954f, 0.0f, 1.0e7f);
  std::int32_t j = static_cast<std::int32_t>(q);
  j = j + (j & 1);
  const float y = static_cast<float>(j);
  const float z =
      ((ax - y * 0.78515625f) - y * 2.4187564849853515625e-4f) - y * 3.77489497744594108e-8f;
  const float zz = z * z;
  const float ps =
      ((-1.9515295891e-4f * zz + 8.3321608736e-3f) * zz - 1.6666654611e-1f) * zz * z + z;
  const float pc =
      ((2.443315711809948e-5f * zz - 1.388731625493765e-3f) * zz + 4.166664568298827e-2f) * zz *
          zz -
      0.5f * zz + 1.0f;
  const std::int32_t o = j & 7;
  const bool swap = (o == 2) | (o == 6);
  const float sv = sel(swap, pc, ps), cv = sel(swap, ps, pc);
  const bool sneg = (o >= 4) != std::signbit(x);
  const bool cneg = (o == 2) | (o == 4);
  const bool nan = !(ax < INFINITY);
  s = sel(nan, NAN, sel(sneg, -sv, sv));
  c = sel(nan, NAN, sel(cneg, -cv, cv));
}

// [SECTION] rows of a table read a lane each

using Row8 = float __attribute__((vector_size(32)));

// Row at[l] of a table of eight-float rows for each of eight lanes l, as eight columns
// (out[k][l] = value k of lane l's row): eight loads and a transpose, where reading each value by
// its index takes eight loads a column. Only for callers built for AVX2; the values go by
// reference, as eight-lane values by value would change the calling convention.
[[gnu::target("avx2")]] inline void row_columns8(const float* table, const std::int32_t* at,
                                                 Row8 (&out)[8]) {
  __m256 r[8], t[8], s[8];
  for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(table + 8 * std::ptrdiff_t{at[l]});
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm256_unpacklo_ps(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_ps(r[2 * k], r[2 * k + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    // Lanes 4h … 4h + 3: columns 0 and 4, 1 and 5, 2 and 6, 3 and 7 in the vectors' halves.
    const __m256* u = t + 4 * h;
    __m256* q = s + 4 * h;
    q[0] = _mm256_shuffle_ps(u[0], u[2], 0x44);
    q[1] = _mm256_shuffle_ps(u[0], u[2], 0xEE);
    q[2] = _mm256_shuffle_ps(u[1], u[3], 0x44);
    q[3] = _mm256_shuffle_ps(u[1], u[3], 0xEE);
  }
  for (int k = 0; k < 4; ++k) {
    out[k] = reinterpret_cast<Row8>(_mm256_permute2f128_ps(s[k], s[k + 4], 0x20));
    out[k + 4] = reinterpret_cast<Row8>(_mm256_permute2f128_ps(s[k], s[k + 4], 0x31));
  }
}

// [SECTION] blocks of texels

// N RGBA texels from `in` on into three planes, four texels at a time turned about and eight
// stored at once: a plane read eight lanes at a time right after, from a pair of stores of four,
// would wait for them (no store forwards to a wider load).
template <int N>
[[gnu::always_inline]] inline void load_rgb(const float* in, float* r, float* g, float* b) {
  static_assert(N % 8 == 0, "whole groups of eight texels");
  using F8 = float __attribute__((vector_size(32)));
  const auto four = [&](int k, F4& vr, F4& vg, F4& vb) __attribute__((always_inline)) {
    const F4 t0 = load4(in + 4 * k), t1 = load4(in + 4 * k + 4);
    const F4 t2 = load4(in + 4 * k + 8), t3 = load4(in + 4 * k + 12);
    const F4 lo01 = __builtin_shuffle(t0, t1, I4{0, 4, 1, 5});  // r0 r1 g0 g1
    const F4 lo23 = __builtin_shuffle(t2, t3, I4{0, 4, 1, 5});  // r2 r3 g2 g3
    const F4 hi01 = __builtin_shuffle(t0, t1, I4{2, 6, 3, 7});  // b0 b1 a0 a1
    const F4 hi23 = __builtin_shuffle(t2, t3, I4{2, 6, 3, 7});  // b2 b3 a2 a3
    vr = __builtin_shuffle(lo01, lo23, I4{0, 1, 4, 5});
    vg = __builtin_shuffle(lo01, lo23, I4{2, 3, 6, 7});
    vb = __builtin_shuffle(hi01, hi23, I4{0, 1, 4, 5});
  };
  for (int k = 0; k < N; k += 8) {
    F4 r0, g0, b0, r1, g1, b1;
    four(k, r0, g0, b0);
    four(k + 4, r1, g1, b1);
    const F8 vr = __builtin_shufflevector(r0, r1, 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 vg = __builtin_shufflevector(g0, g1, 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 vb = __builtin_shufflevector(b0, b1, 0, 1, 2, 3, 4, 5, 6, 7);
    std::memcpy(r + k, &vr, sizeof vr);
    std::memcpy(g + k, &vg, sizeof vg);
    std::memcpy(b + k, &vb, sizeof vb);
  }
}

// The first n of N RGBA texels from `in` on into three planes, the lanes past n black.
template <int N>
[[gnu::always_inline]] inline void load_block(const float* in, int n, float* r, float* g,
                                              float* b) {
  if (n == N) return load_rgb<N>(in, r, g, b);
  for (int k = 0; k < N; ++k) {
    const bool real = k < n;
    const float* t = in + 4 * (real ? k : 0);
    r[k] = real ? t[0] : 0.0f;
    g[k] = real ? t[1] : 0.0f;
    b[k] = real ? t[2] : 0.0f;
  }
}

// N texels of two channels from `in` on into two planes, four texels at a time.
template <int N>
[[gnu::always_inline]] inline void load_pairs(const float* in, float* x, float* y) {
  static_assert(N % 4 == 0, "whole groups of four texels");
  for (int k = 0; k < N; k += 4) {
    const F4 t01 = load4(in + 2 * k), t23 = load4(in + 2 * k + 4);
    store4(x + k, __builtin_shuffle(t01, t23, I4{0, 2, 4, 6}));
    store4(y + k, __builtin_shuffle(t01, t23, I4{1, 3, 5, 7}));
  }
}

// Lanes [0, n) of three planes of N written back as RGBA texels with alpha 1, from o on.
template <int N>
[[gnu::always_inline]] inline void store_rgb1(float* o, const float* r, const float* g,
                                              const float* b, int n) {
  static_assert(N % 4 == 0, "whole groups of four texels");
  if (n == N) {
    for (int k = 0; k < N; k += 4) {
      const F4 vr = load4(r + k), vg = load4(g + k), vb = load4(b + k), va = F4{} + 1.0f;
      const F4 rg01 = __builtin_shuffle(vr, vg, I4{0, 4, 1, 5});  // r0 g0 r1 g1
      const F4 rg23 = __builtin_shuffle(vr, vg, I4{2, 6, 3, 7});  // r2 g2 r3 g3
      const F4 ba01 = __builtin_shuffle(vb, va, I4{0, 4, 1, 5});  // b0 1 b1 1
      const F4 ba23 = __builtin_shuffle(vb, va, I4{2, 6, 3, 7});  // b2 1 b3 1
      store4(o + 4 * k, __builtin_shuffle(rg01, ba01, I4{0, 1, 4, 5}));
      store4(o + 4 * k + 4, __builtin_shuffle(rg01, ba01, I4{2, 3, 6, 7}));
      store4(o + 4 * k + 8, __builtin_shuffle(rg23, ba23, I4{0, 1, 4, 5}));
      store4(o + 4 * k + 12, __builtin_shuffle(rg23, ba23, I4{2, 3, 6, 7}));
    }
    return;
  }
  for (int k = 0; k < n; ++k) {
    o[4 * k] = r[k];
    o[4 * k + 1] = g[k];
    o[4 * k + 2] = b[k];
    o[4 * k + 3] = 1.0f;
  }
}

// The near-white fade of "local_apply" without a map on N texels' planes: a colour whose
// luminance passes `from` leans to a grey of it, wholly grey at `to` (a select where the kernel
// returns early). The tone family's max and min, written out: their second value is no NaN.
template <int N>
[[gnu::always_inline]] inline void near_white_lanes(float from, float to, float* __restrict r,
                                                    float* __restrict g, float* __restrict b) {
  for (int k = 0; k < N; ++k) {
    const float yy = kernels::LUMA[0] * r[k] + kernels::LUMA[1] * g[k] + kernels::LUMA[2] * b[k];
    const float t = (yy - from) / (to - from);
    const float q = sel(t >= 0.0f, t, 0.0f);
    const float u = sel(q <= 1.0f, q, 1.0f);
    const float f = 1.0f - u * u * (3.0f - 2.0f * u);
    const bool near = yy > from;
    r[k] = sel(near, yy + (r[k] - yy) * f, r[k]);
    g[k] = sel(near, yy + (g[k] - yy) * f, g[k]);
    b[k] = sel(near, yy + (b[k] - yy) * f, b[k]);
  }
}

}  // namespace gpu::native::fmath
