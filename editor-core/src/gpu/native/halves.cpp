#include "gpu/native/halves.hpp"

#include <immintrin.h>

#include <cstring>

#include "gpu/native/lanes.hpp"

namespace gpu::native {
namespace {

// Four floats as halves. In vector types, since g++ 12 at -O2 vectorises no loop of unknown
// length.
void half4(const float* in, std::uint16_t* out) {
  using H4 = std::uint16_t __attribute__((vector_size(8)));
  I4 bits;
  std::memcpy(&bits, in, sizeof bits);
  // With the sign bit off every value is a non-negative int, so signed compares serve.
  const I4 sign = (bits >> 16) & 0x8000, x = bits & 0x7fffffff;
  constexpr std::int32_t SMALLEST_NORMAL = 113 << 23;  // 2^-14
  constexpr std::int32_t TOO_LARGE = 143 << 23;        // 2^16
  constexpr std::int32_t INF = 0x7f800000;
  const I4 zero{}, small = x < SMALLEST_NORMAL;
  // Below 2^-14 the half is a multiple of 2^-24, which the scaling makes exact.
  const I4 tiny = small ? x : zero;
  F4 tiny_f;
  std::memcpy(&tiny_f, &tiny, sizeof tiny_f);
  const I4 sub = __builtin_convertvector(tiny_f * 16777216.0f, I4);
  const I4 normal = (x - (112 << 23)) >> 13;
  const I4 nan = zero + 0x7e00, inf = zero + 0x7c00, most = zero + 0x7bff;
  const I4 large = x > INF ? nan : (x == INF ? inf : most);
  const I4 o = x >= TOO_LARGE ? large : (small ? sub : normal);
  const H4 h = __builtin_convertvector(o | sign, H4);
  std::memcpy(out, &h, sizeof h);
}

// Eight floats a step through the processor's conversion, rounding toward zero. It keeps a
// NaN's payload where the device gives the one quiet NaN, which is put back.
[[gnu::target("avx,f16c")]] void halves_f16c(const float* in, std::uint16_t* out, std::size_t n) {
  using H8 = std::int16_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i packed = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_ZERO);
    H8 h;
    std::memcpy(&h, &packed, sizeof h);
    const H8 magnitude = h & 0x7fff;
    h = magnitude > 0x7c00 ? ((h & -0x8000) | 0x7e00) : h;
    std::memcpy(out + i, &h, sizeof h);
  }
  if (i < n) {
    float rest[8] = {};
    std::uint16_t halves[8];
    std::memcpy(rest, in + i, (n - i) * sizeof(float));
    halves_f16c(rest, halves, 8);
    std::memcpy(out + i, halves, (n - i) * sizeof(std::uint16_t));
  }
}

}  // namespace

void halves_toward_zero_portable(const float* in, std::uint16_t* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) half4(in + i, out + i);
  if (i < n) {
    float rest[4] = {};
    std::uint16_t halves[4];
    std::memcpy(rest, in + i, (n - i) * sizeof(float));
    half4(rest, halves);
    std::memcpy(out + i, halves, (n - i) * sizeof(std::uint16_t));
  }
}

void halves_toward_zero(const float* in, std::uint16_t* out, std::size_t n) {
  static const bool f16c = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
  if (f16c)
    halves_f16c(in, out, n);
  else
    halves_toward_zero_portable(in, out, n);
}

}  // namespace gpu::native
