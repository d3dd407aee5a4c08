// The noise family's shared pieces: the kernels' powers, a bound texture's texels as rows,
// and the twins that live in the family's other files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gpu/native/mod.hpp"

namespace gpu::native::noise_twin {

// v^e for positive v, 0 otherwise, as the kernels' powp takes it (exp2 of a product of log2).
inline float powp(float v, float e) {
  return v <= 0.0f ? 0.0f : std::exp2(e * std::log2(v));
}
// The device's max takes the number of a NaN and a number, as fmax does.
inline float to_perceptual(float v) {
  return powp(std::fmax(v, 0.0f), 1.0f / 2.2f);
}
inline float from_perceptual(float v) {
  return powp(std::fmax(v, 0.0f), 2.2f);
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
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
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

// Non-local means of one pyramid level (noise_nlm.cpp).
bool nr_nlm(const Dispatch& d);
bool nr_nlm_lin(const Dispatch& d);

}  // namespace gpu::native::noise_twin
