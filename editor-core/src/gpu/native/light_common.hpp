// What the light family's twins share: the device's arithmetic where it differs from the
// library's (max and min take the number of a NaN and a number), its robust reads, and the
// extent a dispatch covers.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "gpu/native/lanes.hpp"
#include "gpu/native/mod.hpp"

namespace gpu::native::light_twin {

// The device's clamp of x between bounds that are never NaN, in a form the compiler vectorises
// (maxps and minps return their second operand when either is NaN).
inline float clamp_to(float x, float lo, float hi) {
  const float y = x > lo ? x : lo;
  return y < hi ? y : hi;
}
// The kernels' smooth steps, with the device's clamp.
inline float smooth01(float t) {
  const float u = clamp_to(t, 0.0f, 1.0f);
  return u * u * (3.0f - 2.0f * u);
}
inline float sstep(float a, float b, float x) {
  return smooth01((x - a) / (b - a));
}

// How far a dispatch of 16 x 16 invocations reaches along one side, within `size`.
inline std::uint32_t reach16(std::uint32_t groups, std::uint32_t size) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{groups} * 16, size));
}

// A float parameter that the kernel reads back with int(): NaN and negatives count as 0, and
// values past what a texture can hold are held there.
inline std::uint32_t count_of(float v) {
  return v > 0.0f ? static_cast<std::uint32_t>(std::min(v, 1.0e9f)) : 0u;
}

// texelFetch of a float texture: missing channels read as (0, 0, 1) and texels outside as 0.
inline std::array<float, 4> fetch4(const Image& t, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= t.width || y >= t.height) return {0.0f, 0.0f, 0.0f, 0.0f};
  const float* p = t.row(static_cast<std::uint32_t>(y));
  switch (t.float_channels()) {
    case 1:
      return {p[x], 0.0f, 0.0f, 1.0f};
    case 2:
      return {p[2 * x], p[2 * x + 1], 0.0f, 1.0f};
    default:
      return {p[4 * x], p[4 * x + 1], p[4 * x + 2], p[4 * x + 3]};
  }
}

// One texture row of `n` texels as the kernel reads it at columns [0, n): texels past the
// texture's edge, and a row outside it, read as 0. `out` holds n * channels floats.
inline void fetch_row(const Image& t, std::uint32_t channels, std::int64_t y, std::uint32_t n,
                      float* out) {
  const std::uint32_t c = t.float_channels();
  const std::uint32_t inside =
      y < 0 || y >= t.height ? 0u : std::min(n, static_cast<std::uint32_t>(t.width));
  if (inside > 0) {
    const float* p = t.row(static_cast<std::uint32_t>(y));
    if (c == channels) {
      std::copy(p, p + std::size_t{inside} * c, out);
    } else {
      for (std::uint32_t x = 0; x < inside; ++x)
        for (std::uint32_t k = 0; k < channels; ++k)
          out[std::size_t{x} * channels + k] =
              k < c ? p[std::size_t{x} * c + k] : (k == 3 ? 1.0f : 0.0f);
    }
  }
  std::fill(out + std::size_t{inside} * channels, out + std::size_t{n} * channels, 0.0f);
}

// o[i] = the larger of p[i] and q[i], for values that are never NaN; o may be p.
inline void max_of(float* o, const float* p, const float* q, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    F4 a, b;
    std::memcpy(&a, p + i, sizeof a);
    std::memcpy(&b, q + i, sizeof b);
    const F4 m = a > b ? a : b;
    std::memcpy(o + i, &m, sizeof m);
  }
  for (; i < n; ++i) o[i] = p[i] > q[i] ? p[i] : q[i];
}

// x^p for one power p, at a few ulps of the library's pow and at a fraction of its cost: the
// exponent's share from a table, the mantissa's from a second-order expansion about the
// nearest of 256 points of [1, 2) (its remainder below 1e-9). For positive normal x only.
class Power {
 public:
  explicit Power(double p) {
    for (std::uint32_t b = 1; b < 255; ++b)
      scale_[b] = static_cast<float>(std::exp2((static_cast<double>(b) - 127.0) * p));
    for (std::uint32_t k = 0; k < 256; ++k) {
      const double m = 1.0 + (k + 0.5) / 256.0;
      at_[k] = static_cast<float>(m);
      f0_[k] = static_cast<float>(std::pow(m, p));
      f1_[k] = static_cast<float>(p * std::pow(m, p - 1.0));
      f2_[k] = static_cast<float>(p * (p - 1.0) / 2.0 * std::pow(m, p - 2.0));
    }
  }
  // True when x is a positive normal number, the only ones `of` takes.
  static bool takes(float x) { return x >= 1.17549435e-38f && x <= 3.40282347e38f; }
  float of(float x) const {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t k = (bits >> 15) & 255u;
    const std::uint32_t mb = (bits & 0x7fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &mb, sizeof m);
    const float d = m - at_[k];
    return scale_[bits >> 23] * (f0_[k] + d * (f1_[k] + d * f2_[k]));
  }

 private:
  std::array<float, 256> scale_{}, at_{}, f0_{}, f1_{}, f2_{};
};

// The device's max and min for either form: a NaN operand gives the other one.
template <class T>
inline T hmax(T x, T y) {
  const T r = x > y ? x : y;
  return y != y ? x : r;
}
template <class T>
inline T hmin(T x, T y) {
  const T r = x < y ? x : y;
  return y != y ? x : r;
}
template <class T>
inline T hclamp(T x, float lo, float hi) {
  const T y = x > lo ? x : lo + T{};
  return y < hi ? y : hi + T{};
}
inline float habs(float x) {
  return std::fabs(x);
}
inline F4 habs(F4 x) {
  return x < 0.0f ? -x : x;
}
// Not and and of a condition, for a bool or four lanes' masks.
inline bool hnot(bool m) {
  return !m;
}
template <class M>
inline M hnot(M m) {
  return ~m;
}

// Square roots of four lanes, as the library takes each.
inline F4 hsqrt(F4 x) {
#if defined(__SSE__)
  return __builtin_ia32_sqrtps(x);
#else
  return F4{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
#endif
}
template <class T>
inline T hsmooth01(T t) {
  const T u = hclamp(t, 0.0f, 1.0f);
  return u * u * (3.0f - 2.0f * u);
}

// The float at index i of a buffer, 0 past its end as the device's robust reads give it.
inline float word_at(std::span<const float> v, std::int64_t i) {
  return i >= 0 && static_cast<std::uint64_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : 0.0f;
}

}  // namespace gpu::native::light_twin

namespace gpu::native {
// The local masks' twins (light_masks.cpp), joined to the family's table.
std::span<const TwinEntry> light_mask_twins();
}  // namespace gpu::native
