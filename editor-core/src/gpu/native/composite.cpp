// Twins of the layer composite's kernels and of the view's read-back: a frame cleared, layers
// put over their backdrop by blend mode (one and up to eight at a time), the display form of
// a Gray or Lab composite, and the opacity-weighted reduction of a picture.
//
// A layer's blend mode is chosen once per layer and dispatch, as the pipelines fix it: each mode
// has its own row loop (blend_row<M>), so no texel decides between the 26 modes.
#include <immintrin.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "color.hpp"
#include "gpu/native/families.hpp"
#include "gpu/native/lanes.hpp"
#include "gpu/params_composite.hpp"
#include "gpu/params_screen.hpp"
#include "gpu/params_transfer.hpp"

namespace gpu::native {

// Its own namespace: the folder compiles in unity batches with the other families' files.
namespace composite_family {
namespace {

// [SECTION] the device's arithmetic

// The device's min and max take the number of a NaN and a number, as fmin and fmax do.
inline float cmx(float a, float b) {
  return (a < b || a != a) ? b : a;
}
inline float cmn(float a, float b) {
  return (b < a || a != a) ? b : a;
}
inline float clamp01(float v) {
  return cmn(cmx(v, 0.0f), 1.0f);
}

// [SECTION] texel rows as texelFetch gives them

bool fetchable(const Image& img) {
  switch (img.format) {
    case hal::Format::Rgba32Float:
    case hal::Format::Rgba16Float:
    case hal::Format::Rgba16Unorm:
    case hal::Format::Rg32Float:
    case hal::Format::R32Float:
    case hal::Format::R16Unorm:
      return true;
    default:
      return false;
  }
}

// Where lib_at's at() puts a part's texel q in an input of the image's size: inputs as large as
// the whole document are read at the part's origin, anything else at q itself.
std::pair<int, int> at_offset(const Image& img, const WinPrm& win) {
  if (static_cast<std::int64_t>(img.width) == win.width &&
      static_cast<std::int64_t>(img.height) == win.height)
    return {win.origin_x, win.origin_y};
  return {0, 0};
}

// A texel of four half floats as floats, exact for every half: subnormals as multiples of
// 2^-24, infinities and NaN kept. In vector types (g++ 12 at -O2 vectorises no loop of unknown
// length).
inline F4 half_texel(const std::uint16_t* h) {
  using H4 = std::uint16_t __attribute__((vector_size(8)));
  H4 v;
  std::memcpy(&v, h, sizeof v);
  const I4 x = __builtin_convertvector(v, I4);
  const I4 sign = (x & 0x8000) << 16;
  const I4 e = (x >> 10) & 0x1f, m = x & 0x3ff;
  const F4 sub_f = __builtin_convertvector(m, F4) * 0x1p-24f;
  I4 sub;
  std::memcpy(&sub, &sub_f, sizeof sub);
  const I4 normal = ((e + 112) << 23) | (m << 13);
  const I4 special = 0x7f800000 | (m << 13);
  const I4 bits = (e == 0 ? sub : (e == 31 ? special : normal)) | sign;
  F4 out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Every `step`-th of `n` half-float texels of a row as floats, through the processor's own
// conversion: exact, as the vector form is (every half is a float), with a NaN kept a NaN.
[[gnu::target("avx,f16c")]] void sampled_halves_f16c(const std::uint16_t* row, std::uint32_t n,
                                                     std::uint32_t step, float* out) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const __m128i h =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * std::size_t{i} * step));
    _mm_storeu_ps(out + 4 * std::size_t{i}, _mm_cvtph_ps(h));
  }
}

// 16-bit unorm texels as floats, two texels a step where the processor has AVX2; how many
// texels it converted (the rest are the caller's).
[[gnu::target("avx2")]] std::int64_t unorm_texels_wide(const std::uint16_t* in, float* out,
                                                       std::int64_t n) {
  const __m256 unit = _mm256_set1_ps(1.0f / 65535.0f);
  std::int64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    _mm256_storeu_ps(out + 4 * i,
                     _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(v)), unit));
  }
  return i;
}

// Texels (x0 + i, y) for i < n as four floats each, as texelFetch reads them: unorm as v/65535,
// missing channels of one- and two-channel formats as (0, 0, 1), and (0, 0, 0, 0) outside the
// texture. Points into the texture itself where its row holds them as they are, else fills
// `scratch` (4 n floats).
const float* texels4(const Image& img, std::int64_t x0, std::int64_t y, std::uint32_t n,
                     float* scratch) {
  const auto w = static_cast<std::int64_t>(img.width);
  const bool row_inside = y >= 0 && y < static_cast<std::int64_t>(img.height);
  if (img.format == hal::Format::Rgba32Float && row_inside && x0 >= 0 && x0 + n <= w)
    return img.row(static_cast<std::uint32_t>(y)) + 4 * x0;
  const std::int64_t lo = std::max<std::int64_t>(0, -x0);
  const std::int64_t hi = std::max(lo, std::min<std::int64_t>(n, w - x0));
  if (!row_inside || hi == lo) {
    std::fill(scratch, scratch + 4 * std::size_t{n}, 0.0f);
    return scratch;
  }
  // Only what lies outside the texture is zero; the rest is written below.
  std::fill(scratch, scratch + 4 * lo, 0.0f);
  std::fill(scratch + 4 * hi, scratch + 4 * std::size_t{n}, 0.0f);
  const auto yy = static_cast<std::uint32_t>(y);
  constexpr float UNIT = 1.0f / 65535.0f;
  float* o = scratch + 4 * lo;
  // The format is chosen once per row, not per texel.
  switch (img.format) {
    case hal::Format::Rgba32Float: {
      const float* r = img.row(yy) + 4 * (x0 + lo);
      std::copy(r, r + 4 * (hi - lo), o);
      break;
    }
    case hal::Format::Rgba16Unorm: {
      const std::uint16_t* r = img.row<std::uint16_t>(yy) + 4 * (x0 + lo);
      static const bool wide = __builtin_cpu_supports("avx2");
      const std::int64_t done = wide ? unorm_texels_wide(r, o, hi - lo) : 0;
      using H4 = std::uint16_t __attribute__((vector_size(8)));
      for (std::int64_t i = done; i < hi - lo; ++i) {
        H4 v;
        std::memcpy(&v, r + 4 * i, sizeof v);
        store4(o + 4 * i, __builtin_convertvector(__builtin_convertvector(v, I4), F4) * UNIT);
      }
      break;
    }
    case hal::Format::Rgba16Float: {
      const std::uint16_t* r = img.row<std::uint16_t>(yy) + 4 * (x0 + lo);
      for (std::int64_t i = 0; i < hi - lo; ++i) store4(o + 4 * i, half_texel(r + 4 * i));
      break;
    }
    case hal::Format::Rg32Float: {
      const float* r = img.row(yy) + 2 * (x0 + lo);
      for (std::int64_t i = 0; i < hi - lo; ++i) {
        o[4 * i] = r[2 * i];
        o[4 * i + 1] = r[2 * i + 1];
        o[4 * i + 3] = 1.0f;
      }
      break;
    }
    case hal::Format::R32Float: {
      const float* r = img.row(yy) + (x0 + lo);
      for (std::int64_t i = 0; i < hi - lo; ++i) {
        o[4 * i] = r[i];
        o[4 * i + 3] = 1.0f;
      }
      break;
    }
    case hal::Format::R16Unorm: {
      const std::uint16_t* r = img.row<std::uint16_t>(yy) + (x0 + lo);
      for (std::int64_t i = 0; i < hi - lo; ++i) {
        o[4 * i] = static_cast<float>(r[i]) * UNIT;
        o[4 * i + 3] = 1.0f;
      }
      break;
    }
    default:
      std::fill(o, o + 4 * (hi - lo), 0.0f);
      break;
  }
  return scratch;
}

// Texel (x, y) as texels4 gives it, for kernels that read single texels far apart: float
// texels in place and half floats (the reduced view's) converted alone, rather than the whole
// row around them.
inline const float* texel_at(const Image& img, std::int64_t x, std::int64_t y, float* scratch) {
  const bool inside =
      x >= 0 && y >= 0 && x < std::int64_t{img.width} && y < std::int64_t{img.height};
  if (inside && img.format == hal::Format::Rgba32Float)
    return img.row(static_cast<std::uint32_t>(y)) + 4 * x;
  if (inside && img.format == hal::Format::Rgba16Float) {
    store4(scratch, half_texel(img.row<std::uint16_t>(static_cast<std::uint32_t>(y)) + 4 * x));
    return scratch;
  }
  return texels4(img, x, y, 1, scratch);
}

// One texture the kernel reads for every output texel, with its at() offset.
struct Input {
  const Image* img = nullptr;
  int ox = 0, oy = 0;
  const float* row(std::uint32_t y, std::uint32_t n, float* scratch) const {
    return texels4(*img, ox, std::int64_t{y} + oy, n, scratch);
  }
};
Input input_at(const Image& img, const WinPrm& win) {
  const auto [ox, oy] = at_offset(img, win);
  return {&img, ox, oy};
}

// The domain a 16 x 16 kernel covers, within its output.
std::pair<std::uint32_t, std::uint32_t> domain(const Dispatch& d, const Image& out) {
  return {std::min<std::uint64_t>(out.width, std::uint64_t{d.groups_x} * 16),
          std::min<std::uint64_t>(out.height, std::uint64_t{d.groups_y} * 16)};
}

// [SECTION] blend modes (lib_blend)

inline float blend_burn(float b, float s) {
  if (b >= 1.0f) return 1.0f;
  if (s <= 0.0f) return 0.0f;
  return 1.0f - cmn((1.0f - b) / s, 1.0f);
}
inline float blend_dodge(float b, float s) {
  if (b <= 0.0f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  return cmn(b / (1.0f - s), 1.0f);
}
inline float blend_hard_light(float b, float s) {
  if (s <= 0.5f) return 2.0f * b * s;
  const float t = 2.0f * s - 1.0f;
  return b + t - b * t;
}

template <int M>
inline float separable(float b, float s) {
  if constexpr (M == 1) return cmn(b, s);
  if constexpr (M == 2) return b * s;
  if constexpr (M == 3) return blend_burn(b, s);
  if constexpr (M == 4) return cmx(b + s - 1.0f, 0.0f);
  if constexpr (M == 6) return cmx(b, s);
  if constexpr (M == 7) return b + s - b * s;
  if constexpr (M == 8) return blend_dodge(b, s);
  if constexpr (M == 9) return cmn(b + s, 1.0f);
  if constexpr (M == 11) return blend_hard_light(s, b);
  if constexpr (M == 12) {
    if (s <= 0.5f) return 2.0f * b * s + b * b * (1.0f - 2.0f * s);
    return 2.0f * b * (1.0f - s) + std::sqrt(b) * (2.0f * s - 1.0f);
  }
  if constexpr (M == 13) return blend_hard_light(b, s);
  if constexpr (M == 14)
    return s <= 0.5f ? blend_burn(b, 2.0f * s) : blend_dodge(b, 2.0f * s - 1.0f);
  if constexpr (M == 15) return clamp01(b + 2.0f * s - 1.0f);
  if constexpr (M == 16) return s <= 0.5f ? cmn(b, 2.0f * s) : cmx(b, 2.0f * s - 1.0f);
  if constexpr (M == 17) return b + s >= 1.0f ? 1.0f : 0.0f;
  if constexpr (M == 18) return std::fabs(b - s);
  if constexpr (M == 19) return b + s - 2.0f * b * s;
  if constexpr (M == 20) return cmx(b - s, 0.0f);
  if constexpr (M == 21) {
    if (s <= 0.0f) return b <= 0.0f ? 0.0f : 1.0f;
    return cmn(b / s, 1.0f);
  }
  return s;
}

struct Rgb {
  float r, g, b;
};
inline float lum(Rgb c) {
  return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
}
inline float max3(Rgb c) {
  return cmx(cmx(c.r, c.g), c.b);
}
inline float min3(Rgb c) {
  return cmn(cmn(c.r, c.g), c.b);
}
inline Rgb clip_color(Rgb c) {
  const float l = lum(c);
  const float n = min3(c);
  const float x = max3(c);
  if (n < 0.0f && l - n > 0.000001f) {
    const float d = l - n;
    c = {l + (c.r - l) * l / d, l + (c.g - l) * l / d, l + (c.b - l) * l / d};
  }
  if (x > 1.0f && x - l > 0.000001f) {
    const float d = x - l, u = 1.0f - l;
    c = {l + (c.r - l) * u / d, l + (c.g - l) * u / d, l + (c.b - l) * u / d};
  }
  return {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
}
inline Rgb set_lum(Rgb c, float l) {
  const float d = l - lum(c);
  return clip_color({c.r + d, c.g + d, c.b + d});
}
inline float sat(Rgb c) {
  return max3(c) - min3(c);
}
inline Rgb set_sat(Rgb c, float s) {
  const float x = max3(c);
  const float n = min3(c);
  if (!(x > n)) return {0.0f, 0.0f, 0.0f};
  const auto one = [&](float v) {
    if (v == x) return s;
    if (v == n) return 0.0f;
    return (v - n) * s / (x - n);
  };
  return {one(c.r), one(c.g), one(c.b)};
}

template <int M>
inline Rgb mixed(Rgb cb, Rgb cs) {
  if constexpr (M == 5) return lum(cs) < lum(cb) ? cs : cb;
  if constexpr (M == 10) return lum(cs) > lum(cb) ? cs : cb;
  if constexpr (M == 22) return set_lum(set_sat(cs, sat(cb)), lum(cb));
  if constexpr (M == 23) return set_lum(set_sat(cb, sat(cs)), lum(cb));
  if constexpr (M == 24) return set_lum(cs, lum(cb));
  if constexpr (M == 25) return set_lum(cb, lum(cs));
  if constexpr (M == 0) return cs;
  return {separable<M>(cb.r, cs.r), separable<M>(cb.g, cs.g), separable<M>(cb.b, cs.b)};
}

// blend_composite: s over the backdrop texel bd (in place) by mode M, the source's alpha
// scaled by t. Where a pipeline fixes mode 0, the device's compiler folds the mix of s with
// itself, (1 - ab) s + ab s, into s; it differs from the sum only for infinite colours (and
// alphas of exactly 1 or outside 0..1), and Fold says which of the two the pipeline computes.
template <int M, bool Fold>
inline void composite_texel(float* bd, const float* s, float t) {
  const float as = s[3] * t;
  if (as <= 0.0f) return;
  const float ab = bd[3];
  if (ab <= 0.0f || (M == 0 && as >= 1.0f)) {
    bd[0] = s[0];
    bd[1] = s[1];
    bd[2] = s[2];
    bd[3] = ab <= 0.0f ? as : 1.0f;
    return;
  }
  const Rgb m = mixed<M>({bd[0], bd[1], bd[2]}, {s[0], s[1], s[2]});
  const float ao = as + ab * (1.0f - as);
  const float mc[3] = {m.r, m.g, m.b};
  for (int c = 0; c < 3; ++c) {
    const float cs = M == 0 && Fold ? s[c] : (1.0f - ab) * s[c] + ab * mc[c];
    bd[c] = clamp01((as * cs + ab * bd[c] * (1.0f - as)) / ao);
  }
  bd[3] = ao;
}

// Four texels of a row as their four channels, and back.
struct Quad {
  F4 r, g, b, a;
};
inline Quad quad_at(const float* p) {
  const F4 t0 = load4(p), t1 = load4(p + 4), t2 = load4(p + 8), t3 = load4(p + 12);
  const F4 rg01 = __builtin_shuffle(t0, t1, I4{0, 4, 1, 5}),
           rg23 = __builtin_shuffle(t2, t3, I4{0, 4, 1, 5});
  const F4 ba01 = __builtin_shuffle(t0, t1, I4{2, 6, 3, 7}),
           ba23 = __builtin_shuffle(t2, t3, I4{2, 6, 3, 7});
  return {
      __builtin_shuffle(rg01, rg23, I4{0, 1, 4, 5}), __builtin_shuffle(rg01, rg23, I4{2, 3, 6, 7}),
      __builtin_shuffle(ba01, ba23, I4{0, 1, 4, 5}), __builtin_shuffle(ba01, ba23, I4{2, 3, 6, 7})};
}
inline void store_quad(float* p, const Quad& q) {
  const F4 rg0 = __builtin_shuffle(q.r, q.g, I4{0, 4, 1, 5}),
           ba0 = __builtin_shuffle(q.b, q.a, I4{0, 4, 1, 5});
  const F4 rg1 = __builtin_shuffle(q.r, q.g, I4{2, 6, 3, 7}),
           ba1 = __builtin_shuffle(q.b, q.a, I4{2, 6, 3, 7});
  store4(p, __builtin_shuffle(rg0, ba0, I4{0, 1, 4, 5}));
  store4(p + 4, __builtin_shuffle(rg0, ba0, I4{2, 3, 6, 7}));
  store4(p + 8, __builtin_shuffle(rg1, ba1, I4{0, 1, 4, 5}));
  store4(p + 12, __builtin_shuffle(rg1, ba1, I4{2, 3, 6, 7}));
}
// cmx and clamp01 lane by lane, NaN as they take it.
inline F4 cmx4(F4 a, F4 b) {
  return (a < b) | (a != a) ? b : a;
}
inline F4 cmn4(F4 a, F4 b) {
  return (b < a) | (a != a) ? b : a;
}
inline F4 clamp01_4(F4 v) {
  const F4 zero{}, one = zero + 1.0f;
  return cmn4(cmx4(v, zero), one);
}

// composite_texel<0, Fold> for four texels at once, every branch of it computed and chosen lane
// by lane: the same operations in the same order on each lane, so the same bits. The texels
// past the last multiple of four are left to the caller.
template <bool Fold>
std::uint32_t normal_quads(float* bd, const float* s, const float* amount, float t,
                           std::uint32_t n) {
  const F4 zero{}, one = zero + 1.0f, all = zero + t;
  std::uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const Quad src = quad_at(s + 4 * x), dst = quad_at(bd + 4 * x);
    const F4 as = src.a * (amount ? load4(amount + x) : all), ab = dst.a;
    const I4 skip = as <= zero, copy = (ab <= zero) | (as >= one);
    const F4 rest = one - as, ao = as + ab * rest;
    const auto channel = [&](F4 sc, F4 bc) {
      F4 cs = sc;
      if constexpr (!Fold) cs = (one - ab) * sc + ab * sc;
      const F4 mixed = clamp01_4((as * cs + ab * bc * rest) / ao);
      return skip ? bc : (copy ? sc : mixed);
    };
    const F4 alpha = skip ? ab : (copy ? (ab <= zero ? as : one) : ao);
    store_quad(bd + 4 * x,
               {channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b), alpha});
  }
  return x;
}

// The same for eight texels a step where the processor has AVX2. Each 128-bit half of the four
// registers of eight texels is transposed on its own, which puts the texels in another order
// within a channel's register (0, 2, 4, 6 | 1, 3, 5, 7); the amounts are put in that order too,
// and the transpose back undoes it.
[[gnu::target("avx2")]] inline void transpose_halves(__m256& a, __m256& b, __m256& c, __m256& d) {
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
  const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
  a = _mm256_shuffle_ps(t0, t2, 0x44);
  b = _mm256_shuffle_ps(t0, t2, 0xee);
  c = _mm256_shuffle_ps(t1, t3, 0x44);
  d = _mm256_shuffle_ps(t1, t3, 0xee);
}
[[gnu::target("avx2")]] inline __m256 clamp01_8(__m256 v) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  // cmx(v, 0) then cmn(., 1): a NaN becomes 0, as clamp01 makes it.
  const __m256 nan = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
  v = _mm256_blendv_ps(v, zero, _mm256_or_ps(_mm256_cmp_ps(v, zero, _CMP_LT_OQ), nan));
  return _mm256_blendv_ps(v, one, _mm256_cmp_ps(one, v, _CMP_LT_OQ));
}
// What the channels of eight texels share: the alphas, and where each texel is kept or copied.
struct Oct {
  __m256 as, ab, rest, ao, copy, skip;
};
template <bool Fold>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 normal_channel(const Oct& o, __m256 sc,
                                                                         __m256 bc) {
  __m256 cs = sc;
  if constexpr (!Fold) {
    const __m256 one = _mm256_set1_ps(1.0f);
    cs = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, o.ab), sc), _mm256_mul_ps(o.ab, sc));
  }
  const __m256 num =
      _mm256_add_ps(_mm256_mul_ps(o.as, cs), _mm256_mul_ps(_mm256_mul_ps(o.ab, bc), o.rest));
  const __m256 mixed = clamp01_8(_mm256_div_ps(num, o.ao));
  return _mm256_blendv_ps(_mm256_blendv_ps(mixed, sc, o.copy), bc, o.skip);
}
template <bool Fold>
[[gnu::target("avx2")]] std::uint32_t normal_octs(float* bd, const float* s, const float* amount,
                                                  float t, std::uint32_t n) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), all = _mm256_set1_ps(t);
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  std::uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 sr = _mm256_loadu_ps(s + 4 * x), sg = _mm256_loadu_ps(s + 4 * x + 8),
           sb = _mm256_loadu_ps(s + 4 * x + 16), sa = _mm256_loadu_ps(s + 4 * x + 24);
    __m256 br = _mm256_loadu_ps(bd + 4 * x), bg = _mm256_loadu_ps(bd + 4 * x + 8),
           bb = _mm256_loadu_ps(bd + 4 * x + 16), ba = _mm256_loadu_ps(bd + 4 * x + 24);
    transpose_halves(sr, sg, sb, sa);
    transpose_halves(br, bg, bb, ba);
    const __m256 k = amount ? _mm256_permutevar8x32_ps(_mm256_loadu_ps(amount + x), order) : all;
    const __m256 as = _mm256_mul_ps(sa, k), ab = ba;
    const __m256 skip = _mm256_cmp_ps(as, zero, _CMP_LE_OQ);
    const __m256 empty = _mm256_cmp_ps(ab, zero, _CMP_LE_OQ);
    const __m256 copy = _mm256_or_ps(empty, _mm256_cmp_ps(as, one, _CMP_GE_OQ));
    const __m256 rest = _mm256_sub_ps(one, as);
    const __m256 ao = _mm256_add_ps(as, _mm256_mul_ps(ab, rest));
    const Oct o{as, ab, rest, ao, copy, skip};
    br = normal_channel<Fold>(o, sr, br);
    bg = normal_channel<Fold>(o, sg, bg);
    bb = normal_channel<Fold>(o, sb, bb);
    const __m256 copied = _mm256_blendv_ps(one, as, empty);
    ba = _mm256_blendv_ps(_mm256_blendv_ps(ao, copied, copy), ab, skip);
    transpose_halves(br, bg, bb, ba);
    _mm256_storeu_ps(bd + 4 * x, br);
    _mm256_storeu_ps(bd + 4 * x + 8, bg);
    _mm256_storeu_ps(bd + 4 * x + 16, bb);
    _mm256_storeu_ps(bd + 4 * x + 24, ba);
  }
  return x;
}

// A row of texels of s over the backdrop row bd; each texel's alpha scaled by amount[x], or by
// t for all when amount is null.
using BlendRow = void (*)(float* bd, const float* s, const float* amount, float t, std::uint32_t n);
template <int M, bool Fold = true>
void blend_row(float* bd, const float* s, const float* amount, float t, std::uint32_t n) {
  std::uint32_t x = 0;
  if constexpr (M == 0) {
    static const bool wide = __builtin_cpu_supports("avx2");
    x = wide ? normal_octs<Fold>(bd, s, amount, t, n) : normal_quads<Fold>(bd, s, amount, t, n);
  }
  if (amount) {
    for (; x < n; ++x) composite_texel<M, Fold>(bd + 4 * x, s + 4 * x, amount[x]);
  } else {
    for (; x < n; ++x) composite_texel<M, Fold>(bd + 4 * x, s + 4 * x, t);
  }
}

// blend_mix_premultiplied: a group passing through, mixed from the backdrop towards s.
void mix_row(float* bd, const float* s, const float* amount, float t, std::uint32_t n) {
  for (std::uint32_t x = 0; x < n; ++x) {
    float* a = bd + 4 * x;
    const float* b = s + 4 * x;
    const float k = amount ? amount[x] : t;
    const float alpha = a[3] + (b[3] - a[3]) * k;
    if (alpha <= 0.0f) {
      a[0] = a[1] = a[2] = a[3] = 0.0f;
      continue;
    }
    for (int c = 0; c < 3; ++c)
      a[c] = clamp01((a[c] * a[3] * (1.0f - k) + b[c] * b[3] * k) / alpha);
    a[3] = cmn(alpha, 1.0f);
  }
}

constexpr int MODES = 26;
template <std::size_t... M>
constexpr std::array<BlendRow, MODES> blend_rows(std::index_sequence<M...>) {
  return {blend_row<static_cast<int>(M)>...};
}
constexpr std::array<BlendRow, MODES> BLEND_ROWS = blend_rows(std::make_index_sequence<MODES>());

// The row loop of a blend mode number; unknown modes blend as mode 0, as the kernels do.
// `fixed`: the pipeline was made for the mode (see composite_texel).
BlendRow blend_of(std::int32_t mode, bool fixed = true) {
  const std::int32_t m = mode < 0 || mode >= MODES ? 0 : mode;
  return m == 0 && !fixed ? blend_row<0, false> : BLEND_ROWS[m];
}

// The backdrop row the kernels start from, copied into the output row.
void backdrop_row(std::int32_t kind, const Image& dst, const WinPrm& win, const Input& own,
                  std::uint32_t y, std::uint32_t n, float* out, float* scratch) {
  if (kind == BACKDROP_OWN) {
    const float* r = own.row(y, n, scratch);
    std::copy(r, r + 4 * std::size_t{n}, out);
  } else if (kind == BACKDROP_KEPT) {
    const float* r = texels4(dst, win.kept_x, std::int64_t{y} + win.kept_y, n, scratch);
    std::copy(r, r + 4 * std::size_t{n}, out);
  } else {
    std::fill(out, out + 4 * std::size_t{n}, 0.0f);
  }
}

// [SECTION] the document's space (lib_mode) and the scan conversion (lib_scan)

// v^e for positive v, 0 otherwise, by the device's exp2 and log2.
inline float powp(float v, float e) {
  return v <= 0.0f ? 0.0f : std::exp2(e * std::log2(v));
}
inline float cube_root(float x) {
  if (x == 0.0f) return 0.0f;
  const float r = std::exp2(std::log2(std::fabs(x)) / 3.0f);
  return x > 0.0f ? r : x < 0.0f ? -r : 0.0f * r;
}

// A 3 x 3 matrix given row by row, applied to c.
inline Rgb mat9(const std::array<float, 9>& m, Rgb c) {
  return {m[0] * c.r + m[1] * c.g + m[2] * c.b, m[3] * c.r + m[4] * c.g + m[5] * c.b,
          m[6] * c.r + m[7] * c.g + m[8] * c.b};
}

struct Space {
  int mode;
  const SpacePrm* p;
  float decode1(float v) const {
    const float a = std::fabs(v);
    float r;
    if (p->power == 0.0f)
      r = a <= 0.04045f ? a / 12.92f : powp((a + 0.055f) / 1.055f, 2.4f);
    else
      r = powp(a, p->power);
    return v < 0.0f ? -r : r;
  }
  float encode1(float v) const {
    const float a = std::fabs(v);
    float r;
    if (p->power == 0.0f)
      r = a <= 0.0031308f ? 12.92f * a : 1.055f * powp(a, 0.41666666f) - 0.055f;
    else
      r = powp(a, 1.0f / p->power);
    return v < 0.0f ? -r : r;
  }
  Rgb to_xyz(Rgb rgb) const {
    return mat9(p->to_xyz, {decode1(rgb.r), decode1(rgb.g), decode1(rgb.b)});
  }
  Rgb from_xyz(Rgb xyz) const {
    const Rgb l = mat9(p->from_xyz, xyz);
    return {encode1(l.r), encode1(l.g), encode1(l.b)};
  }
};
Space space_of(const SpacePrm& p) {
  return {static_cast<int>(p.mode), &p};
}

constexpr float SP_WHITE_X = 0.9642f;
constexpr float SP_WHITE_Z = 0.8249f;
constexpr float SP_EPSILON = 0.008856452f;
constexpr float SP_KAPPA = 903.2963f;

inline float lab_f(float t) {
  return t > SP_EPSILON ? cube_root(t) : (SP_KAPPA * t + 16.0f) / 116.0f;
}
inline float lab_f_inv(float f) {
  const float f3 = f * f * f;
  return f3 > SP_EPSILON ? f3 : (116.0f * f - 16.0f) / SP_KAPPA;
}
inline Rgb rgb_clamped(Rgb c) {
  return {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
}

// The mode's stored values as RGB encoded in the space, clamped.
Rgb sp_to_rgb(const Space& s, Rgb v) {
  Rgb rgb = v;
  if (s.mode == 1) {
    const float e = s.encode1(powp(clamp01(v.r), 2.2f));
    rgb = {e, e, e};
  } else if (s.mode == 2) {
    const float fy = (100.0f * v.r + 16.0f) / 116.0f;
    const float fx = fy + (255.0f * v.g - 128.0f) / 500.0f;
    const float fz = fy - (255.0f * v.b - 128.0f) / 200.0f;
    rgb = s.from_xyz({SP_WHITE_X * lab_f_inv(fx), lab_f_inv(fy), SP_WHITE_Z * lab_f_inv(fz)});
  }
  return rgb_clamped(rgb);
}
// RGB encoded in the space as the mode's stored values.
Rgb sp_from_rgb(const Space& s, Rgb rgb) {
  if (s.mode == 1) {
    const float g = powp(clamp01(s.to_xyz(rgb).g), 0.45454544f);
    return {g, g, g};
  }
  if (s.mode == 2) {
    const Rgb xyz = s.to_xyz(rgb);
    const float fx = lab_f(xyz.r / SP_WHITE_X);
    const float fy = lab_f(xyz.g);
    const float fz = lab_f(xyz.b / SP_WHITE_Z);
    return rgb_clamped({(116.0f * fy - 16.0f) / 100.0f, (500.0f * (fx - fy) + 128.0f) / 255.0f,
                        (200.0f * (fy - fz) + 128.0f) / 255.0f});
  }
  return rgb;
}

constexpr int SC_HEAD = 32;

struct ScanTable {
  std::span<const float> scn;
  // Reads past the table's end give 0, as the device's robust reads do.
  float at(std::int64_t i) const {
    return i >= 0 && std::size_t(i) < scn.size() ? scn[std::size_t(i)] : 0.0f;
  }
  static float log10(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    const auto e = static_cast<float>(((bits >> 23) & 255) - 127);
    const float t = std::bit_cast<float>((bits & 0x7fffff) | 0x3f800000) - 1.0f;
    const float l2 =
        e + t * (1.442517f +
                 t * (-0.7178984f +
                      t * (0.4568942f + t * (-0.2773651f + t * (0.1219141f - t * 0.0260663f)))));
    return l2 * 0.30103f;
  }
  float lookup(std::int64_t base, std::int32_t n, float lo, float hi, float v) const {
    const float f = clamp01((v - lo) / (hi - lo)) * float(n - 1);
    const std::int64_t i = std::min(static_cast<std::int32_t>(std::floor(f)), n - 2);
    return at(base + i) + (at(base + i + 1) - at(base + i)) * (f - float(i));
  }
  float decode(float v) const {
    if (at(1) != 0.0f) return cmx(v, 0.0f);
    const auto ni = static_cast<std::int32_t>(at(23)), no = static_cast<std::int32_t>(at(24)),
               n = static_cast<std::int32_t>(at(25));
    return lookup(SC_HEAD + 3 * ni + no, n, 0.0f, 1.0f, v);
  }
  Rgb apply(Rgb c) const {
    const auto ni = static_cast<std::int32_t>(at(23)), no = static_cast<std::int32_t>(at(24));
    const float in[3] = {c.r, c.g, c.b};
    float d[3], x[3], rel[3], r[3];
    for (int k = 0; k < 3; ++k) d[k] = -log10(cmx(decode(in[k]), 1e-5f)) - at(2 + k);
    if (at(0) != 0.0f) {
      x[0] = x[1] = x[2] = lookup(SC_HEAD, ni, at(26), at(27), (d[0] + d[1] + d[2]) / 3.0f);
    } else {
      for (int k = 0; k < 3; ++k) x[k] = lookup(SC_HEAD + k * ni, ni, at(26), at(27), d[k]);
    }
    for (int k = 0; k < 3; ++k) rel[k] = (at(5 + k) * x[k] + at(8 + k) - at(11)) * at(12) + at(13);
    const std::int64_t out_at = SC_HEAD + 3 * ni;
    if (at(0) != 0.0f) {
      const float v = lookup(out_at, no, at(28), at(29), rel[0]);
      return {v, v, v};
    }
    const float m = (rel[0] + rel[1] + rel[2]) / 3.0f;
    for (int k = 0; k < 3; ++k) r[k] = m + (rel[k] - m) * at(14) + at(15 + k) + at(18 + k);
    const float green = cmx(r[1] - (r[0] + r[2]) / 2.0f, 0.0f);
    r[2] += at(21) * green;
    r[0] -= 0.3f * at(21) * green;
    r[2] += at(22) * cmx(-1.0f - m, 0.0f);
    return {lookup(out_at, no, at(28), at(29), r[0]), lookup(out_at, no, at(28), at(29), r[1]),
            lookup(out_at, no, at(28), at(29), r[2])};
  }
};

// lib_scan's sc_in_space: the conversion of RGB encoded in the document's space, defined in sRGB.
Rgb scan_in_space(const ScanTable& table, bool is_srgb, const Space& doc, const Space& srgb,
                  Rgb c) {
  if (is_srgb) return table.apply(c);
  const Rgb in = rgb_clamped(srgb.from_xyz(doc.to_xyz(c)));
  return rgb_clamped(doc.from_xyz(srgb.to_xyz(table.apply(in))));
}

// cmp_scan: a scanned negative layer's positive, through the scan conversion defined in sRGB.
bool cmp_scan(const Dispatch& d) {
  const Image& out = d.image(1);
  if (out.float_channels() != 4 || !fetchable(d.image(0))) return false;
  const auto& prm = d.block<SpacesPrm>(2);
  const ScanTable table{d.words<const float>(3)};
  const auto& win = d.block<WinPrm>(4);
  const Input src = input_at(d.image(0), win);
  const Space doc = space_of(prm.document), srgb = space_of(prm.srgb);
  const bool is_srgb = prm.is_srgb != 0u;
  const auto [w, h] = domain(d, out);
  for_rows(h, w * 8, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{w});
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* s = src.row(y, w, scratch.data());
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const float* p = s + 4 * x;
        const Rgb c = sp_to_rgb(doc, {p[0], p[1], p[2]});
        const Rgb v = sp_from_rgb(doc, scan_in_space(table, is_srgb, doc, srgb, c));
        float* q = o + 4 * x;
        q[0] = v.r;
        q[1] = v.g;
        q[2] = v.b;
        q[3] = p[3];
      }
    }
  });
  return true;
}

// [SECTION] the gamut fit into sRGB (lib_prm), for present's views of other spaces

// The colour module's fit of a block: the kernel's fit (its cube roots correctly rounded where
// the kernel's may be a last bit off), with the search of eight colours at a time.
color::GamutFit fit_of(const GamutFitPrm& g) {
  color::GamutFit f;
  f.luma = g.luma;
  f.limit = g.reach;
  f.scale = g.scale;
  f.to_lms.m = g.to_lms;
  f.from_lms.m = g.from_lms;
  return f;
}

// [SECTION] adjustment layers (cmp_adjust)

// What limits a layer's coverage: its own mask, the clip base's alpha and the base's mask.
struct Cover {
  Input mask, base_alpha, base_mask;
};
// The row's amounts, opacity times the coverage the flags (COVER_*) ask, multiplied in the
// kernels' order.
void coverage_row(std::uint32_t flags, float opacity, const Cover& c, std::uint32_t y,
                  std::uint32_t n, float* amount, float* scratch) {
  std::fill(amount, amount + n, 1.0f);
  const auto times = [&](const Input& in, int channel) {
    const float* r = in.row(y, n, scratch);
    for (std::uint32_t x = 0; x < n; ++x) amount[x] *= r[4 * x + channel];
  };
  if ((flags & COVER_OWN_MASK) != 0u) times(c.mask, 0);
  if ((flags & COVER_BASE_ALPHA) != 0u) times(c.base_alpha, 3);
  if ((flags & COVER_BASE_MASK) != 0u) times(c.base_mask, 0);
  for (std::uint32_t x = 0; x < n; ++x) amount[x] = opacity * amount[x];
}

inline float sstep(float a, float b, float x) {
  const float t = clamp01((x - a) / (b - a));
  return t * t * (3.0f - 2.0f * t);
}

using MixedFn = Rgb (*)(Rgb, Rgb);
template <std::size_t... M>
constexpr std::array<MixedFn, MODES> mixed_fns(std::index_sequence<M...>) {
  return {mixed<static_cast<int>(M)>...};
}
constexpr std::array<MixedFn, MODES> MIXED = mixed_fns(std::make_index_sequence<MODES>());

// One dispatch's prepared adjustment: its values, tables, lattice and scan conversion.
struct Adjustment {
  const AdjustPrm* prm;
  std::uint32_t on;
  std::span<const float> tab, grade;
  ScanTable scan;
  Space doc, srgb;

  static float at(std::span<const float> t, std::int64_t i) {
    return i >= 0 && std::size_t(i) < t.size() ? t[std::size_t(i)] : 0.0f;
  }
  // A table of n + 1 entries at `base` over 0..1.
  float lut(std::int64_t base, std::int32_t n, float v) const {
    const float x = clamp01(v) * float(n);
    const std::int64_t i = std::min(static_cast<std::int32_t>(x), n - 1);
    const float a = at(tab, base + i);
    return a + (at(tab, base + i + 1) - a) * (x - float(i));
  }
  float curve(int i, float v) const {
    if ((on & (ON_CURVE0 << i)) == 0u) return v;
    const std::int32_t n = prm->curve_n;
    return lut(3 * std::int64_t{prm->tone_n + 1} + i * std::int64_t{n + 1}, n, v);
  }
  Rgb curves(int mode, Rgb c) const {
    if (mode == 1) return {curve(0, c.r), curve(0, c.g), curve(0, c.b)};
    if (mode == 2) return {curve(1, c.r), curve(2, c.g), curve(3, c.b)};
    if (mode == 3) {
      // Ink curves work on 1 - v; a channel without curves keeps its value exactly.
      float o[3] = {c.r, c.g, c.b};
      for (int i = 0; i < 3; ++i)
        if ((on & (ON_CURVE0 | (ON_CURVE0 << (i + 1)))) != 0u)
          o[i] = 1.0f - curve(i + 1, curve(0, 1.0f - o[i]));
      return {o[0], o[1], o[2]};
    }
    return {curve(1, curve(0, c.r)), curve(2, curve(0, c.g)), curve(3, curve(0, c.b))};
  }
  Rgb tones(Rgb col) const {
    float c[3] = {col.r, col.g, col.b};
    if ((on & ON_TONE) != 0u) {
      const std::int32_t n = prm->tone_n;
      for (int i = 0; i < 3; ++i) c[i] = lut(i * std::int64_t{n + 1}, n, c[i]);
    }
    const auto lum3 = [&] { return lum({c[0], c[1], c[2]}); };
    if (prm->contrast != 1.0f)
      for (float& v : c) v = (v - 0.5f) * prm->contrast + 0.5f;
    if (prm->highlights != 0.0f || prm->shadows != 0.0f) {
      const float l = clamp01(lum3());
      const float ws = 1.0f - sstep(0.0f, 0.55f, l);
      const float wh = sstep(0.45f, 1.0f, l);
      const float goal = clamp01(l + 0.35f * (prm->shadows * ws + prm->highlights * wh));
      const float k = l > 0.0f ? cmn(goal / l, 8.0f) : 8.0f;
      for (float& v : c) v = v * k + (goal - l * k);
    }
    if (prm->whites != 0.0f) {
      const float k = prm->whites > 0.0f ? prm->whites * 0.45f : prm->whites * 0.3f;
      for (float& v : c) v *= 1.0f + k * sstep(0.15f, 1.0f, v);
    }
    if (prm->blacks != 0.0f)
      for (float& v : c) v += 0.12f * prm->blacks * (1.0f - sstep(0.0f, 0.7f, v));
    if (prm->vibrance != 0.0f) {
      const float l = lum3();
      const float sat = clamp01(max3({c[0], c[1], c[2]}) - min3({c[0], c[1], c[2]}));
      for (float& v : c) v = l + (v - l) * (1.0f + prm->vibrance * (1.0f - sat));
    }
    if (prm->saturation != 0.0f) {
      const float l = lum3();
      for (float& v : c) v = l + (v - l) * (1.0f + prm->saturation);
    }
    return rgb_clamped({c[0], c[1], c[2]});
  }
  Rgb lattice(std::int32_t n, std::int32_t r, std::int32_t g, std::int32_t b) const {
    const std::int64_t k = 3 * (r + std::int64_t{n} * (g + std::int64_t{n} * b));
    return {at(grade, k), at(grade, k + 1), at(grade, k + 2)};
  }
  Rgb graded(Rgb c) const {
    const std::int32_t n = prm->grade_size;
    const float f[3] = {clamp01(c.r) * float(n - 1), clamp01(c.g) * float(n - 1),
                        clamp01(c.b) * float(n - 1)};
    std::int32_t i[3];
    for (int k = 0; k < 3; ++k) i[k] = std::min(static_cast<std::int32_t>(f[k]), n - 2);
    const float fr = f[0] - float(i[0]), fg = f[1] - float(i[1]), fb = f[2] - float(i[2]);
    int a[3], b[3];
    float w[4];
    const auto set = [&](std::array<int, 3> aa, std::array<int, 3> bb, float w0, float w1, float w2,
                         float w3) {
      for (int k = 0; k < 3; ++k) a[k] = aa[k], b[k] = bb[k];
      w[0] = w0, w[1] = w1, w[2] = w2, w[3] = w3;
    };
    if (fr > fg) {
      if (fg > fb)
        set({1, 0, 0}, {1, 1, 0}, 1.0f - fr, fr - fg, fg - fb, fb);
      else if (fr > fb)
        set({1, 0, 0}, {1, 0, 1}, 1.0f - fr, fr - fb, fb - fg, fg);
      else
        set({0, 0, 1}, {1, 0, 1}, 1.0f - fb, fb - fr, fr - fg, fg);
    } else if (fb > fg) {
      set({0, 0, 1}, {0, 1, 1}, 1.0f - fb, fb - fg, fg - fr, fr);
    } else if (fb > fr) {
      set({0, 1, 0}, {0, 1, 1}, 1.0f - fg, fg - fb, fb - fr, fr);
    } else {
      set({0, 1, 0}, {1, 1, 0}, 1.0f - fg, fg - fr, fr - fb, fb);
    }
    const Rgb p0 = lattice(n, i[0], i[1], i[2]);
    const Rgb p1 = lattice(n, i[0] + a[0], i[1] + a[1], i[2] + a[2]);
    const Rgb p2 = lattice(n, i[0] + b[0], i[1] + b[1], i[2] + b[2]);
    const Rgb p3 = lattice(n, i[0] + 1, i[1] + 1, i[2] + 1);
    const Rgb o = {p0.r * w[0] + p1.r * w[1] + p2.r * w[2] + p3.r * w[3],
                   p0.g * w[0] + p1.g * w[1] + p2.g * w[2] + p3.g * w[3],
                   p0.b * w[0] + p1.b * w[1] + p2.b * w[2] + p3.b * w[3]};
    const float m = prm->grade_mix;
    if (m >= 1.0f) return o;
    return rgb_clamped({c.r + (o.r - c.r) * m, c.g + (o.g - c.g) * m, c.b + (o.b - c.b) * m});
  }
  Rgb toned(Rgb c) const {
    if ((on & ON_SKIP) != 0u) return c;
    if ((on & ON_SCAN) != 0u) c = scan_in_space(scan, prm->spaces.is_srgb != 0u, doc, srgb, c);
    if ((on & ON_SCAN_ONLY) == 0u) c = tones(c);
    return c;
  }
  Rgb adjusted(Rgb c) const {
    c = toned(c);
    if ((on & ON_SKIP) == 0u && (on & ON_GRADE) != 0u) c = graded(c);
    return c;
  }
};

// Oklab's published matrix from linear sRGB to LMS, by rows, as the kernel holds it.
constexpr std::array<float, 9> SRGB_LMS = {0.4122214708f, 0.5363325363f, 0.0514459929f,
                                           0.2119034982f, 0.6806995451f, 0.1073969566f,
                                           0.0883024619f, 0.2817188376f, 0.6299787005f};

// How much the grade's qualifier selects a colour of the document's space (qualifier_key).
float qualifier_key(const MattePrm& m, Rgb c) {
  if (m.on == 0.0f) return 1.0f;
  const auto linear = [&](float v) {
    v = clamp01(v);
    if (m.power != 0.0f) return powp(v, m.power);
    return v <= 0.04045f ? v / 12.92f : powp((v + 0.055f) / 1.055f, 2.4f);
  };
  Rgb lin{linear(c.r), linear(c.g), linear(c.b)};
  if (m.is_srgb == 0.0f) lin = mat9(m.to_srgb, lin);
  const Rgb lms = mat9(SRGB_LMS, lin);
  const Rgb lab = mat9(color::OKLAB_M2, {cube_root(lms.r), cube_root(lms.g), cube_root(lms.b)});
  const float chr = std::sqrt(lab.g * lab.g + lab.b * lab.b);
  // GLSL's degrees() and mod(), x - y * floor(x / y).
  const auto mod = [](float x, float y) { return x - y * std::floor(x / y); };
  const float h =
      lab.g == 0.0f && lab.b == 0.0f ? 0.0f : mod(std::atan2(lab.b, lab.g) * 57.295779513f, 360.0f);
  const float soft = clamp01(m.softness);
  float k = 1.0f;
  const float width = m.half_width;
  if (width < 180.0f) {
    float dh = mod(h - m.hue, 360.0f);
    if (dh > 180.0f) dh -= 360.0f;
    k = (1.0f - sstep(width, width + 4.0f + 36.0f * soft, std::fabs(dh))) *
        sstep(0.008f, 0.02f + 0.02f * soft, chr);
  }
  const float band = 0.02f + 0.15f * soft;
  const float lows[2] = {m.chroma_low, m.lightness_low},
              highs[2] = {m.chroma_high, m.lightness_high};
  const float values[2] = {chr / 0.3f, lab.r};
  for (int i = 0; i < 2; ++i) {
    if (lows[i] > 0.0f) k *= sstep(lows[i] - band, lows[i], values[i]);
    if (highs[i] < 1.0f) k *= 1.0f - sstep(highs[i], highs[i] + band, values[i]);
  }
  return m.inverted != 0.0f ? 1.0f - k : k;
}

// cmp_adjust: an adjustment layer over the backdrop, the backdrop's alpha kept; or, with
// ON_MATTE, the grade selection's view of the backdrop.
bool cmp_adjust(const Dispatch& d) {
  const Image& out = d.image(4);
  if (out.float_channels() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (!fetchable(d.image(i))) return false;
  const auto& prm = d.block<AdjustPrm>(5);
  // The qualifier follows the block in the same buffer when the selection is shown.
  const bool shows_matte = (prm.on & ON_MATTE) != 0u;
  MattePrm matte{};
  if (shows_matte) {
    const auto bytes = d.words<const std::byte>(5);
    if (bytes.size() < sizeof(AdjustPrm) + sizeof(MattePrm)) return false;
    std::memcpy(&matte, bytes.data() + sizeof(AdjustPrm), sizeof matte);
  }
  const auto& win = d.block<WinPrm>(9);
  const Adjustment adj{&prm,
                       prm.on,
                       d.words<const float>(6),
                       d.words<const float>(7),
                       ScanTable{d.words<const float>(8)},
                       space_of(prm.spaces.document),
                       space_of(prm.spaces.srgb)};
  const Space& doc = adj.doc;
  const std::uint32_t flags = prm.flags, on = prm.on;
  const MixedFn mix = MIXED[prm.blend < 0 || prm.blend >= MODES ? 0 : prm.blend];
  const bool plain = prm.blend == 0;
  const Input own = input_at(d.image(0), win);
  const Cover cover{input_at(d.image(1), win), input_at(d.image(2), win),
                    input_at(d.image(3), win)};
  const auto [w, h] = domain(d, out);
  const bool own_mask = (flags & COVER_OWN_MASK) != 0u;
  for_rows(h, w * 8, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{w}), amount(w);
    std::vector<float> mask_scratch(shows_matte && own_mask ? 4 * std::size_t{w} : 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* o = out.row_out(y);
      backdrop_row(win.backdrop, d.image(0), win, own, y, w, o, scratch.data());
      coverage_row(flags, prm.opacity, cover, y, w, amount.data(), scratch.data());
      const float* mask_row =
          shows_matte && own_mask ? cover.mask.row(y, w, mask_scratch.data()) : nullptr;
      for (std::uint32_t x = 0; x < w; ++x) {
        float* q = o + 4 * x;
        const float k = amount[x];
        const Rgb cb{q[0], q[1], q[2]};
        Rgb t;
        if ((flags & ADJUST_FILM_START) != 0u) {
          // What a film starts from: the toned backdrop as sRGB of any sign.
          t = adj.adjusted(sp_to_rgb(doc, cb));
          if ((on & (31u * ON_CURVE0)) != 0u)
            t = sp_to_rgb(doc, adj.curves(doc.mode, sp_from_rgb(doc, t)));
          if (prm.spaces.is_srgb == 0u) t = adj.srgb.from_xyz(doc.to_xyz(t));
          q[0] = t.r, q[1] = t.g, q[2] = t.b;
          continue;
        }
        if (q[3] <= 0.0f) continue;
        if (shows_matte) {
          // What the qualifier selects shows as it arrives, the rest as grey; a Lab document's
          // colours are judged and greyed as RGB of its space.
          const bool lab = doc.mode == 2;
          const Rgb c = lab ? sp_to_rgb(doc, cb) : cb;
          float key = qualifier_key(matte, adj.toned(c));
          if (mask_row) key *= mask_row[4 * x];
          const float grey = 0.2f + 0.3f * lum(c);
          Rgb shown{grey + (c.r - grey) * key, grey + (c.g - grey) * key,
                    grey + (c.b - grey) * key};
          if (lab) shown = sp_from_rgb(doc, shown);
          q[0] = shown.r, q[1] = shown.g, q[2] = shown.b;
          continue;
        }
        if (k <= 0.0f) continue;
        Rgb a = cb;
        if ((flags & ADJUST_K_PLANE) != 0u) {
          const Rgb u = adj.adjusted({cb.r, cb.r, cb.r});
          const float v = (u.r + u.g + u.b) / 3.0f;
          const float e = 1.0f - adj.curve(4, adj.curve(0, 1.0f - v));
          a = {e, e, e};
        } else {
          if (doc.mode == 0 || doc.mode == 3) {
            a = adj.adjusted(cb);
          } else if ((on & ON_SKIP) == 0u &&
                     ((on & (ON_SCAN | ON_GRADE)) != 0u || (on & ON_SCAN_ONLY) == 0u)) {
            a = sp_from_rgb(doc, adj.adjusted(sp_to_rgb(doc, cb)));
          }
          a = adj.curves(doc.mode, a);
        }
        const Rgb m = plain ? a : mix(cb, a);
        q[0] = cb.r + (m.r - cb.r) * k;
        q[1] = cb.g + (m.g - cb.g) * k;
        q[2] = cb.b + (m.b - cb.b) * k;
      }
    }
  });
  return true;
}

// [SECTION] the twins

// cmp_clear: the frame transparent.
bool cmp_clear(const Dispatch& d) {
  const Image& dst = d.image(0);
  if (dst.float_channels() != 4) return false;
  const auto [w, h] = domain(d, dst);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) std::fill(dst.row_out(y), dst.row_out(y) + 4 * w, 0.0f);
  });
  return true;
}

// cmp_over: one layer over the backdrop by its mode, opacity and coverage.
bool cmp_over(const Dispatch& d) {
  const Image& out = d.image(6);
  if (out.float_channels() != 4) return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (!fetchable(d.image(i))) return false;
  const auto& prm = d.block<OverPrm>(7);
  const auto& win = d.block<WinPrm>(8);
  const std::int32_t fixed_flags = d.constant(1, -1);
  const std::uint32_t flags = fixed_flags >= 0 ? std::uint32_t(fixed_flags) : prm.flags;
  const std::int32_t fixed_blend = d.constant(0, -1);
  const std::int32_t blend = fixed_blend >= 0 ? fixed_blend : prm.blend;
  const std::int32_t fixed_backdrop = d.constant(2, -1);
  const std::int32_t backdrop = fixed_backdrop >= 0 ? fixed_backdrop : win.backdrop;
  const BlendRow row_fn =
      (flags & OVER_PASS_THROUGH) != 0u ? mix_row : blend_of(blend, fixed_blend >= 0);
  const Input own = input_at(d.image(0), win), src = input_at(d.image(1), win),
              aplane = input_at(d.image(5), win);
  const Cover cover{input_at(d.image(2), win), input_at(d.image(3), win),
                    input_at(d.image(4), win)};
  const bool covered = (flags & (COVER_OWN_MASK | COVER_BASE_ALPHA | COVER_BASE_MASK)) != 0u;
  const auto [w, h] = domain(d, out);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{w}), source(4 * std::size_t{w}), amount(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* o = out.row_out(y);
      backdrop_row(backdrop, d.image(0), win, own, y, w, o, scratch.data());
      const float* s = src.row(y, w, source.data());
      if ((flags & OVER_ALPHA_PLANE) != 0u) {
        if (s != source.data()) std::copy(s, s + 4 * std::size_t{w}, source.data());
        const float* a = aplane.row(y, w, scratch.data());
        for (std::uint32_t x = 0; x < w; ++x) source[4 * x + 3] = a[4 * x];
        s = source.data();
      }
      if (covered) coverage_row(flags, prm.opacity, cover, y, w, amount.data(), scratch.data());
      row_fn(o, s, covered ? amount.data() : nullptr, prm.opacity, w);
    }
  });
  return true;
}

constexpr std::size_t MOST_STACKED = 8;

// The first layer of a stack over nothing: over a transparent texel every mode copies the
// source's colour and takes its scaled alpha, and a texel whose alpha is not positive stays
// transparent (composite_texel with a zero backdrop), so the row is written straight from the
// source instead of cleared and blended.
void over_nothing_row(float* o, const float* s, float t, std::uint32_t n) {
  const F4 zero{};
  for (std::uint32_t x = 0; x < n; ++x) {
    const float as = s[4 * x + 3] * t;
    F4 v = zero;
    if (!(as <= 0.0f)) {
      v = load4(s + 4 * x);
      v[3] = as;
    }
    store4(o + 4 * x, v);
  }
}

// cmp_layers: up to eight plain layers over the backdrop, bottom first, each row through every
// layer before the next row.
bool cmp_layers(const Dispatch& d) {
  const Image& out = d.image(9);
  if (out.float_channels() != 4) return false;
  const std::int32_t layers = d.constant(0, 1);
  if (layers < 1 || std::size_t(layers) > MOST_STACKED) return false;
  const auto opacity = d.words<const float>(10);
  if (opacity.size() < std::size_t(layers)) return false;
  const auto& win = d.block<WinPrm>(11);
  const std::int32_t backdrop = d.constant(1, 1);
  if (backdrop == BACKDROP_OWN && !fetchable(d.image(0))) return false;
  if (backdrop == BACKDROP_KEPT && !fetchable(d.image(0))) return false;
  std::array<Input, MOST_STACKED> src{};
  std::array<BlendRow, MOST_STACKED> row_fn{};
  for (std::int32_t k = 0; k < layers; ++k) {
    if (!fetchable(d.image(1 + k))) return false;
    src[k] = input_at(d.image(1 + k), win);
    row_fn[k] = blend_of(d.constant(2 + k, 0));
  }
  const Input own = input_at(d.image(0), win);
  const bool over_nothing = backdrop != BACKDROP_OWN && backdrop != BACKDROP_KEPT;
  const auto [w, h] = domain(d, out);
  for_rows(h, w * std::uint32_t(layers), [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{w});
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* o = out.row_out(y);
      std::int32_t k = 0;
      if (over_nothing) {
        over_nothing_row(o, src[0].row(y, w, scratch.data()), opacity[0], w);
        k = 1;
      } else {
        backdrop_row(backdrop, d.image(0), win, own, y, w, o, scratch.data());
      }
      for (; k < layers; ++k)
        row_fn[k](o, src[k].row(y, w, scratch.data()), nullptr, opacity[k], w);
    }
  });
  return true;
}

// cmp_clip: a clipping base split into its colours made opaque and its alpha times its mask.
bool cmp_clip(const Dispatch& d) {
  const Image& buf = d.image(2);
  const Image& alpha = d.image(3);
  if (buf.float_channels() != 4 || alpha.float_channels() != 1) return false;
  if (!fetchable(d.image(0)) || !fetchable(d.image(1))) return false;
  const auto& prm = d.block<ClipPrm>(4);
  const auto& win = d.block<WinPrm>(5);
  const Input src = input_at(d.image(0), win), mask = input_at(d.image(1), win);
  const bool masked = (prm.flags & CLIP_BASE_MASK) != 0u;
  const auto [w, h] = domain(d, buf);
  // The alpha plane's stores outside it do nothing.
  const std::uint32_t aw = std::min(w, alpha.width);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{w}), masks(4 * std::size_t{w});
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* s = src.row(y, w, scratch.data());
      const float* m = masked ? mask.row(y, w, masks.data()) : nullptr;
      float* o = buf.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        o[4 * x] = s[4 * x];
        o[4 * x + 1] = s[4 * x + 1];
        o[4 * x + 2] = s[4 * x + 2];
        o[4 * x + 3] = 1.0f;
      }
      if (y >= alpha.height) continue;
      float* a = alpha.row_out(y);
      for (std::uint32_t x = 0; x < aw; ++x) a[x] = m ? s[4 * x + 3] * m[4 * x] : s[4 * x + 3];
    }
  });
  return true;
}

// cmp_klane: a layer's K lane, its K plane's stored value in the colour channels (white without
// a plane) with the layer's alpha.
bool cmp_klane(const Dispatch& d) {
  const Image& out = d.image(2);
  if (out.float_channels() != 4 || !fetchable(d.image(0)) || !fetchable(d.image(1))) return false;
  const auto& prm = d.block<KlanePrm>(3);
  const auto& win = d.block<WinPrm>(4);
  const Input px = input_at(d.image(0), win), kp = input_at(d.image(1), win);
  const bool has_k = prm.has_k_plane != 0u;
  const auto [w, h] = domain(d, out);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{w}), planes(4 * std::size_t{w});
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* p = px.row(y, w, scratch.data());
      const float* k = has_k ? kp.row(y, w, planes.data()) : nullptr;
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const float v = k ? k[4 * x] : 1.0f;
        o[4 * x] = o[4 * x + 1] = o[4 * x + 2] = v;
        o[4 * x + 3] = p[4 * x + 3];
      }
    }
  });
  return true;
}

// cmp_cmyk: a CMYK composite's display values, its four light values looking up the display
// grid with quadrilinear interpolation.
bool cmp_cmyk(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& k_src = d.image(1);
  const Image& out = d.image(2);
  if (out.float_channels() != 4 || !fetchable(src) || !fetchable(k_src)) return false;
  const auto n = static_cast<std::int32_t>(d.block<CmykPrm>(3).nodes);
  if (n < 2) return false;
  const auto grid = d.words<const float>(4);
  // Reads past the grid's end give 0, as the device's robust reads do.
  const auto node_at = [&](std::int64_t i) {
    return i >= 0 && std::size_t(i) < grid.size() ? grid[std::size_t(i)] : 0.0f;
  };
  const auto [w, h] = domain(d, out);
  for_rows(h, w * 16, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{w}), ks(4 * std::size_t{w});
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* s = texels4(src, 0, y, w, scratch.data());
      const float* k = texels4(k_src, 0, y, w, ks.data());
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const float light[4] = {s[4 * x], s[4 * x + 1], s[4 * x + 2], k[4 * x]};
        std::int32_t i0[4];
        float t[4];
        for (int c = 0; c < 4; ++c) {
          // NaN reads 0, as the CPU lookup has it.
          const float f = clamp01(std::isnan(light[c]) ? 0.0f : light[c]) * float(n - 1);
          i0[c] = std::min(static_cast<std::int32_t>(std::floor(f)), n - 2);
          t[c] = f - float(i0[c]);
        }
        float acc[3] = {0.0f, 0.0f, 0.0f};
        for (int corner = 0; corner < 16; ++corner) {
          float wt = 1.0f;
          std::int64_t node = 0, stride = 1;
          for (int c = 0; c < 4; ++c) {
            const bool up = ((corner >> c) & 1) != 0;
            wt *= up ? t[c] : 1.0f - t[c];
            node += (i0[c] + (up ? 1 : 0)) * stride;
            stride *= n;
          }
          for (int c = 0; c < 3; ++c) acc[c] += wt * node_at(3 * node + c);
        }
        float* q = o + 4 * x;
        for (int c = 0; c < 3; ++c) q[c] = clamp01(acc[c]);
        q[3] = s[4 * x + 3];
      }
    }
  });
  return true;
}

// cmp_to_rgb's curve of the space on |v|, the sign kept.
inline float display_encode(float v, float power) {
  const float a = std::fabs(v);
  float e;
  if (power == 0.0f)
    e = a <= 0.0031308f ? 12.92f * a : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
  else
    e = a <= 0.0f ? 0.0f : std::pow(a, 1.0f / power);
  return v < 0.0f ? -e : e;
}
inline float display_lab_inverse(float f) {
  const float f3 = f * f * f;
  return f3 > 216.0f / 24389.0f ? f3 : (116.0f * f - 16.0f) / (24389.0f / 27.0f);
}

// cmp_to_rgb: a Gray or Lab composite as RGB of the working space, clamped; alpha kept.
bool cmp_to_rgb(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& out = d.image(1);
  if (out.float_channels() != 4 || !fetchable(src)) return false;
  const auto& prm = d.block<SpacePrm>(2);
  const std::int32_t fixed_mode = d.constant(0, -1);
  const int mode = fixed_mode >= 0 ? fixed_mode : static_cast<int>(prm.mode);
  const auto [w, h] = domain(d, out);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{w});
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* s = texels4(src, 0, y, w, scratch.data());
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const float* p = s + 4 * x;
        float rgb[3] = {p[0], p[1], p[2]};
        if (mode == 1) {
          const float c = clamp01(p[0]);
          const float v = display_encode(c <= 0.0f ? 0.0f : std::pow(c, 2.2f), prm.power);
          rgb[0] = rgb[1] = rgb[2] = v;
        } else if (mode == 2) {
          const float fy = (100.0f * p[0] + 16.0f) / 116.0f;
          const float fx = fy + (255.0f * p[1] - 128.0f) / 500.0f;
          const float fz = fy - (255.0f * p[2] - 128.0f) / 200.0f;
          const float xyz[3] = {display_lab_inverse(fx) * 0.9642f, display_lab_inverse(fy),
                                display_lab_inverse(fz) * 0.8249f};
          for (int i = 0; i < 3; ++i) {
            const float lin = prm.from_xyz[3 * i] * xyz[0] + prm.from_xyz[3 * i + 1] * xyz[1] +
                              prm.from_xyz[3 * i + 2] * xyz[2];
            rgb[i] = display_encode(lin, prm.power);
          }
        }
        float* q = o + 4 * x;
        q[0] = clamp01(rgb[0]);
        q[1] = clamp01(rgb[1]);
        q[2] = clamp01(rgb[2]);
        q[3] = p[3];
      }
    }
  });
  return true;
}

// reduce: the opacity-weighted mean of the source texels under each output texel; alpha the
// covered part of it.
bool reduce(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (dst.float_channels() != 4 || !fetchable(src)) return false;
  const auto& prm = d.block<ReducePrm>(2);
  const float sx = prm.span_x, sy = prm.span_y;
  const float size_x = static_cast<float>(src.width), size_y = static_cast<float>(src.height);
  const auto [w, h] = domain(d, dst);
  const auto span_cost = static_cast<std::uint32_t>(std::clamp(sx * sy, 1.0f, 65536.0f));
  for_rows(h, w * span_cost, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch(4 * std::size_t{src.width});
    for (std::uint32_t gy = y0; gy < y1; ++gy) {
      const float ay = static_cast<float>(gy) * sy;
      const float by = cmn(ay + sy, size_y);
      const int ty0 = static_cast<int>(std::floor(ay));
      const int ty1 = static_cast<int>(std::ceil(by)) - 1;
      float* o = dst.row_out(gy);
      for (std::uint32_t gx = 0; gx < w; ++gx) {
        const float ax = static_cast<float>(gx) * sx;
        const float bx = cmn(ax + sx, size_x);
        const int tx0 = static_cast<int>(std::floor(ax));
        const int tx1 = static_cast<int>(std::ceil(bx)) - 1;
        float t = 0.0f, q[3] = {0.0f, 0.0f, 0.0f};
        for (int y = ty0; y <= ty1; ++y) {
          const float wy = cmn(by, float(y + 1)) - cmx(ay, float(y));
          const float* r = texels4(
              src, tx0, y, static_cast<std::uint32_t>(std::max(tx1 - tx0 + 1, 0)), scratch.data());
          float rt = 0.0f, rq[3] = {0.0f, 0.0f, 0.0f};
          for (int x = tx0; x <= tx1; ++x) {
            const float wx = cmn(bx, float(x + 1)) - cmx(ax, float(x));
            const float* p = r + 4 * (x - tx0);
            const float alpha = clamp01(p[3]);
            rt += alpha * wx;
            for (int c = 0; c < 3; ++c) rq[c] += p[c] * alpha * wx;
          }
          t += rt * wy;
          for (int c = 0; c < 3; ++c) q[c] += rq[c] * wy;
        }
        float* out = o + 4 * gx;
        for (int c = 0; c < 3; ++c) out[c] = t > 0.0f ? q[c] / t : 0.0f;
        out[3] = t / (sx * sy);
      }
    }
  });
  return true;
}

// Where a texel goes in the histogram's runs of red, green, blue and luminosity bins; none for a
// transparent texel.
inline std::optional<I4> histogram_bins(F4 c) {
  if (!(c[3] > 0.0f)) return std::nullopt;
  const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  // The four bins at once: clamped, every value is at least 0.5 before the floor, which is then
  // the conversion's truncation.
  const F4 at = clamp01_4(F4{c[0], c[1], c[2], l}) * 255.0f + 0.5f;
  return __builtin_convertvector(at, I4) + I4{0, 256, 512, 768};
}

// Counts of a part added to the bins; bins past the buffer's end are dropped, as the device's
// robust stores drop them.
void add_bins(const std::array<std::uint32_t, 1024>& local, std::span<std::uint32_t> bins) {
  for (std::size_t k = 0; k < local.size() && k < bins.size(); ++k)
    if (local[k] != 0) std::atomic_ref<std::uint32_t>(bins[k]).fetch_add(local[k]);
}

// The sampled texels of sample row `gy` (texel row gy x step, clamped to the last), samples
// [gx0, gx1), handed to `f` with their sample column. Only the sampled texels are read, the
// format chosen once a row: a view's histogram counts one in four of a row at every step of a
// stroke, when the view is drawn again. The samples never pass the last column: w samples at
// most reach (w - 1) x step, which lies inside the row.
struct HistogramRow {
  std::vector<float> widened;  // kept from row to row
  template <class F>
  void visit(const Image& src, std::uint32_t step, std::uint32_t gy, std::uint32_t gx0,
             std::uint32_t gx1, F&& f) {
    static const bool f16c = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
    if (gx0 >= gx1) return;
    const std::uint32_t y = std::min<std::uint64_t>(std::uint64_t{gy} * step, src.height - 1);
    const std::size_t first = std::size_t{gx0} * step;
    if (src.format == hal::Format::Rgba16Float && f16c) {
      widened.resize(4 * std::size_t{gx1 - gx0});
      sampled_halves_f16c(src.row<std::uint16_t>(y) + 4 * first, gx1 - gx0, step, widened.data());
      for (std::uint32_t gx = gx0; gx < gx1; ++gx)
        f(gx, load4(widened.data() + 4 * std::size_t{gx - gx0}));
    } else if (src.format == hal::Format::Rgba16Float) {
      const std::uint16_t* r = src.row<std::uint16_t>(y);
      for (std::uint32_t gx = gx0; gx < gx1; ++gx)
        f(gx, half_texel(r + 4 * std::size_t{gx} * step));
    } else if (src.format == hal::Format::Rgba32Float) {
      const float* r = src.row(y);
      for (std::uint32_t gx = gx0; gx < gx1; ++gx) f(gx, load4(r + 4 * std::size_t{gx} * step));
    } else {
      for (std::uint32_t gx = gx0; gx < gx1; ++gx) {
        float texel[4];
        f(gx, load4(texels4(src, std::int64_t{gx} * step, y, 1, texel)));
      }
    }
  }
};

// histogram: one pixel in `step` per axis counted into 256 bins of red, green, blue and
// luminosity, transparent pixels left out; the counts are added to what the buffer holds.
bool histogram(const Dispatch& d) {
  const Image& src = d.image(0);
  if (!fetchable(src) || src.width == 0 || src.height == 0) return false;
  const auto bins = d.words<std::uint32_t>(1);
  const auto& prm = d.block<HistogramPrm>(2);
  const auto step = static_cast<std::uint32_t>(std::max(static_cast<int>(prm.step), 1));
  const std::uint32_t samples_x = (src.width + step - 1) / step;
  const std::uint32_t samples_y = (src.height + step - 1) / step;
  const std::uint32_t w = std::min<std::uint64_t>(samples_x, std::uint64_t{d.groups_x} * 16);
  const std::uint32_t h = std::min<std::uint64_t>(samples_y, std::uint64_t{d.groups_y} * 16);
  // The sampled columns never pass the last one: w samples at most reach (w - 1) x step, which
  // lies inside the row.
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::array<std::uint32_t, 1024> local{};
    HistogramRow row;
    for (std::uint32_t gy = y0; gy < y1; ++gy)
      row.visit(src, step, gy, 0, w, [&](std::uint32_t, F4 c) {
        if (const auto bin = histogram_bins(c)) {
          ++local[(*bin)[0]];
          ++local[(*bin)[1]];
          ++local[(*bin)[2]];
          ++local[(*bin)[3]];
        }
      });
    add_bins(local, bins);
  });
  return true;
}

// gather_plane: every step-th texel's first channel, in row-major order.
bool gather_plane(const Dispatch& d) {
  const Image& src = d.image(0);
  if (!fetchable(src)) return false;
  const auto samples = d.words<float>(1);
  const auto& prm = d.block<GatherPrm>(2);
  const auto count = static_cast<std::uint32_t>(prm.count);
  const auto w = static_cast<std::uint32_t>(prm.w);
  const auto step = static_cast<std::uint32_t>(prm.step);
  if (w == 0) return false;
  // Invocation k = x + y 65,535 x 256 of the grid; the ones at or past count do nothing.
  constexpr std::uint64_t ROW = 65'535ull * 256;
  const std::uint64_t across = std::uint64_t{d.groups_x} * 256;
  const std::uint64_t last = std::min<std::uint64_t>(
      {count, samples.size(), (d.groups_y == 0 ? 0 : (d.groups_y - 1) * ROW + across)});
  for_rows(static_cast<std::uint32_t>((last + 4095) / 4096), 4096,
           [&](std::uint32_t b0, std::uint32_t b1) {
             float texel[4];
             for (std::uint64_t k = std::uint64_t{b0} * 4096;
                  k < std::min<std::uint64_t>(last, std::uint64_t{b1} * 4096); ++k) {
               if (k % ROW >= across) continue;
               // The kernel's index arithmetic is on 32-bit words.
               const std::uint32_t i = static_cast<std::uint32_t>(k) * step;
               samples[k] = texels4(src, i % w, i / w, 1, texel)[0];
             }
           });
  return true;
}

// present's ordered dither, by (y & 3) * 4 + (x & 3).
constexpr float DITHER[16] = {0.0f, 8.0f,  2.0f, 10.0f, 12.0f, 4.0f, 14.0f, 6.0f,
                              3.0f, 11.0f, 1.0f, 9.0f,  15.0f, 7.0f, 13.0f, 5.0f};

// present's source texel as premultiplied colour; gray sources are opaque.
struct Premultiplied {
  const Image* src;
  std::int32_t what;
  void at(std::int64_t x, std::int64_t y, float* o) const {
    float p[4];
    const float* t = texel_at(*src, x, y, p);
    if (what == 1) {
      o[0] = o[1] = o[2] = t[0];
      o[3] = 1.0f;
    } else if (what >= 2) {
      const float a = clamp01(t[3]);
      const float v = (what - 2 < 4 ? t[what - 2] : 0.0f) * a + (1.0f - a);
      o[0] = o[1] = o[2] = v;
      o[3] = 1.0f;
    } else {
      for (int c = 0; c < 3; ++c) o[c] = t[c] * t[3];
      o[3] = t[3];
    }
  }
};

// The last of the present's steps for a screen pixel, the kernel's operations with a texel's
// channels in one vector's lanes (so the same bytes): the 8-bit colour values e (each in
// [0, 255)) with the dither t added and floored, premultiplied by the 8-bit alpha a8. Every floor
// it takes is of a value in [0, 256], where truncation is the floor.
inline void put_dithered(F4 e, float t, float a8, std::uint8_t* o) {
  const F4 zero{};
  const F4 stepped = __builtin_convertvector(__builtin_convertvector(e + t, I4), F4);
  const F4 v = cmn4(stepped, zero + 255.0f);
  const I4 q = __builtin_convertvector(v * a8 / 255.0f + 0.5f, I4);
  o[0] = static_cast<std::uint8_t>(q[0]);
  o[1] = static_cast<std::uint8_t>(q[1]);
  o[2] = static_cast<std::uint8_t>(q[2]);
  o[3] = static_cast<std::uint8_t>(a8);
}
// A premultiplied texel's colour lane by lane (0 where its alpha is not positive) and its
// 8-bit alpha, as the present takes them.
inline F4 unpremultiplied(F4 acc) {
  const F4 zero{};
  const F4 a = __builtin_shufflevector(acc, acc, 3, 3, 3, 3);
  return a > zero ? acc / a : zero;
}
inline float alpha8(F4 acc) {
  return static_cast<float>(static_cast<std::int32_t>(clamp01(acc[3]) * 255.0f + 0.5f));
}
// present's 16-bit steps of a texel's lanes, where its tables are read; NaN and negatives read
// step 0.
inline I4 steps16(F4 v) {
  const F4 zero{};
  const F4 w = v >= zero ? v : zero;
  return __builtin_convertvector(cmn4(w, zero + 1.0f) * 65535.0f + 0.5f, I4);
}

// A screen pixel of an sRGB view without a clipping map from its premultiplied mean or sample:
// the colour clamped, stepped to 8 bits with its dither and premultiplied by its 8-bit alpha.
inline void put_plain(F4 acc, float t, std::uint8_t* o) {
  put_dithered(clamp01_4(unpremultiplied(acc)) * 255.0f, t, alpha8(acc), o);
}

// present: the picture on screen, screen pixel g over the image square at origin + g span, as
// 8-bit sRGB with its dither; views of another space through its tables and the gamut fit.
bool present(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& view = d.image(1);
  if (view.format != hal::Format::Rgba8Unorm || !fetchable(src)) return false;
  const auto& prm = d.block<PresentPrm>(2);
  const auto dec = d.words<const float>(3);
  const auto enc = d.words<const float>(4);
  const Premultiplied texel{&src, prm.what};
  const float s = prm.span;
  const float size_x = prm.width, size_y = prm.height;
  const auto last_x = static_cast<std::int64_t>(size_x) - 1;
  const auto last_y = static_cast<std::int64_t>(size_y) - 1;
  // The part of the view drawn: invocation (0, 0) is view pixel (part_x, part_y).
  const auto drawn = [](std::int32_t at, std::int32_t extent, std::uint32_t groups,
                        std::uint32_t side) {
    const std::int64_t from = std::clamp<std::int64_t>(at, 0, side);
    const std::int64_t to = std::clamp<std::int64_t>(
        std::int64_t{at} + std::min<std::int64_t>(extent, std::int64_t{groups} * 16), from, side);
    return std::pair{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)};
  };
  const auto xs = drawn(prm.part_x, prm.part_width, d.groups_x, view.width);
  const auto ys = drawn(prm.part_y, prm.part_height, d.groups_y, view.height);
  const std::uint32_t x_from = xs.first, w = xs.second, y_from = ys.first;
  const std::uint32_t h = ys.second - ys.first;
  const std::int32_t mode = prm.sampling;
  const auto cost =
      static_cast<std::uint32_t>(mode == PRESENT_MEAN ? std::clamp(s * s, 1.0f, 65536.0f) : 4.0f);
  // A screen pixel of the clipping map from its premultiplied mean or sample.
  const bool clipping = prm.clip_map == PRESENT_CLIP_WHITES || prm.clip_map == PRESENT_CLIP_BLACKS;
  const auto put_clip = [&](const float* acc, std::uint8_t* o) {
    const bool whites = prm.clip_map == PRESENT_CLIP_WHITES;
    for (int c = 0; c < 3; ++c) {
      const float v = acc[3] > 0.0f ? acc[c] / acc[3] : 0.0f;
      o[c] = (whites ? v >= 0.998f : v > 0.002f) ? 255 : 0;
    }
    o[3] = 255;
  };
  // A view of another space without a clipping map, a screen row at a time (acc: the row's
  // means or samples from x_from, four floats a pixel): the kernel's operations, through the
  // tables and the gamut fit into sRGB, with the row's fits taken together so that the vivid
  // colours search eight side by side. A colour the gamut warning greys is not fitted.
  const color::GamutFit fit = fit_of(prm.fit);
  struct RowScratch {
    std::vector<color::Rgb> colours;
    std::vector<std::uint8_t> warned;
  };
  // A table's entry at a step; reads past its end give 0, as the device's robust reads do.
  const auto entry = [](std::span<const float> table, std::int32_t i) {
    return std::size_t(i) < table.size() ? table[std::size_t(i)] : 0.0f;
  };
  const auto put_converted = [&](std::uint32_t gy, const float* acc, RowScratch& row,
                                 std::uint8_t* out) {
    const std::uint32_t n = w - x_from;
    row.colours.resize(n);
    row.warned.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const F4 a = load4(acc + 4 * i);
      const I4 st = steps16(unpremultiplied(a));
      const Rgb sr = mat9(prm.to_srgb, {entry(dec, st[0]), entry(dec, st[1]), entry(dec, st[2])});
      const bool warned = prm.gamut_warning != 0u && clamp01(a[3]) > 0.0f &&
                          (sr.r < -0.002f || sr.g < -0.002f || sr.b < -0.002f || sr.r > 1.002f ||
                           sr.g > 1.002f || sr.b > 1.002f);
      row.warned[i] = warned ? 1 : 0;
      // Black takes the fit's first test alone.
      row.colours[i] = warned ? color::Rgb{} : color::Rgb{sr.r, sr.g, sr.b};
    }
    fit.apply_many(row.colours);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t gx = x_from + i;
      const float a8 = alpha8(load4(acc + 4 * i));
      std::uint8_t* o = out + 4 * gx;
      if (row.warned[i] != 0) {
        o[0] = o[1] = o[2] = static_cast<std::uint8_t>(std::floor(128.0f * a8 / 255.0f + 0.5f));
        o[3] = static_cast<std::uint8_t>(a8);
        continue;
      }
      const color::Rgb& c = row.colours[i];
      const I4 st = steps16(F4{c[0], c[1], c[2], 0.0f});
      put_dithered(F4{entry(enc, st[0]), entry(enc, st[1]), entry(enc, st[2]), 0.0f},
                   (DITHER[(gy & 3) * 4 + (gx & 3)] + 0.5f) / 16.0f, a8, o);
    }
  };
  // A screen row from its means or samples: the clipping map; else a converted view through
  // put_converted, an sRGB one through put_plain, four channels a step.
  const auto put_row = [&](std::uint32_t gy, const float* acc, RowScratch& row) {
    std::uint8_t* out = view.row_out<std::uint8_t>(gy);
    if (clipping) {
      for (std::uint32_t gx = x_from; gx < w; ++gx) put_clip(acc + 4 * (gx - x_from), out + 4 * gx);
    } else if (prm.convert != 0u) {
      put_converted(gy, acc, row, out);
    } else {
      for (std::uint32_t gx = x_from; gx < w; ++gx)
        put_plain(load4(acc + 4 * (gx - x_from)), (DITHER[(gy & 3) * 4 + (gx & 3)] + 0.5f) / 16.0f,
                  out + 4 * gx);
    }
  };
  // Source row y's n texels from lo, premultiplied as texel.at gives them; a colour row of half
  // or whole floats inside the source (the reduced view's, a layer's) converted whole, in loops
  // that vectorise.
  static const bool f16c = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
  const auto fill_span = [&](std::int64_t y, std::int64_t lo, std::int64_t n, float* to) {
    const bool whole = prm.what == 0 && lo >= 0 && lo + n <= std::int64_t{src.width} && y >= 0 &&
                       y < std::int64_t{src.height};
    const auto premultiply = [&](std::int64_t x, F4 t) {
      F4 p = t * __builtin_shufflevector(t, t, 3, 3, 3, 3);
      p[3] = t[3];
      store4(to + 4 * x, p);
    };
    if (whole && src.format == hal::Format::Rgba32Float) {
      const float* from = src.row<float>(static_cast<std::uint32_t>(y)) + 4 * lo;
      for (std::int64_t x = 0; x < n; ++x) premultiply(x, load4(from + 4 * x));
      return;
    }
    if (!whole || src.format != hal::Format::Rgba16Float) {
      for (std::int64_t x = 0; x < n; ++x) texel.at(lo + x, y, to + 4 * x);
      return;
    }
    const std::uint16_t* from = src.row<std::uint16_t>(static_cast<std::uint32_t>(y)) + 4 * lo;
    if (f16c) {
      sampled_halves_f16c(from, static_cast<std::uint32_t>(n), 1, to);
      for (std::int64_t x = 0; x < n; ++x) premultiply(x, load4(to + 4 * x));
      return;
    }
    for (std::int64_t x = 0; x < n; ++x) premultiply(x, half_texel(from + 4 * x));
  };
  if (mode == PRESENT_MEAN) {
    // The exact area mean over each footprint; what lies outside adds nothing. A column's
    // footprint and weights are the same in every row, and a source row serves a whole screen
    // row: each is worked out once, and each source texel read once a screen row, with the sums
    // taken in the kernel's order (rows of the footprint in turn, texels along each).
    struct Column {
      std::int64_t lo = 0;
      std::uint32_t n = 0, first = 0;  // texels, and where their weights start
    };
    std::vector<Column> cols(w - x_from);
    std::vector<float> weights;
    std::int64_t span_lo = std::numeric_limits<std::int64_t>::max(), span_hi = 0;
    for (std::uint32_t gx = x_from; gx < w; ++gx) {
      const float px = prm.origin_x + static_cast<float>(gx) * s;
      const float ax = cmx(px, 0.0f), bx = cmn(px + s, size_x);
      Column& c = cols[gx - x_from];
      c.first = static_cast<std::uint32_t>(weights.size());
      if (!(bx > ax)) continue;
      c.lo = static_cast<std::int64_t>(std::floor(ax));
      const auto hi = static_cast<std::int64_t>(std::ceil(bx));
      c.n = static_cast<std::uint32_t>(std::max<std::int64_t>(hi - c.lo, 0));
      for (std::int64_t x = c.lo; x < hi; ++x)
        weights.push_back(cmn(bx, float(x + 1)) - cmx(ax, float(x)));
      span_lo = std::min(span_lo, c.lo);
      span_hi = std::max(span_hi, hi);
    }
    const std::int64_t span_n = span_hi > span_lo ? span_hi - span_lo : 0;
    for_rows(h, (w - x_from) * cost, [&](std::uint32_t r0, std::uint32_t r1) {
      std::vector<float> texels(static_cast<std::size_t>(span_n) * 4);
      std::vector<float> acc(std::size_t{w - x_from} * 4);
      RowScratch row;
      std::int64_t filled = std::numeric_limits<std::int64_t>::min();
      for (std::uint32_t gy = y_from + r0; gy < y_from + r1; ++gy) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float py = prm.origin_y + static_cast<float>(gy) * s;
        const float ay = cmx(py, 0.0f), by = cmn(py + s, size_y);
        if (by > ay && span_n > 0) {
          const auto lo_y = static_cast<std::int64_t>(std::floor(ay));
          const auto hi_y = static_cast<std::int64_t>(std::ceil(by));
          for (std::int64_t y = lo_y; y < hi_y; ++y) {
            const float wy = cmn(by, float(y + 1)) - cmx(ay, float(y));
            // A footprint's last row is mostly the next one's first.
            if (y != filled) fill_span(y, span_lo, span_n, texels.data());
            filled = y;
            for (std::uint32_t i = 0; i < w - x_from; ++i) {
              const Column& c = cols[i];
              if (c.n == 0) continue;
              F4 row{};
              const float* t = texels.data() + 4 * (c.lo - span_lo);
              const float* wx = weights.data() + c.first;
              for (std::uint32_t k = 0; k < c.n; ++k) row += load4(t + 4 * k) * wx[k];
              store4(acc.data() + 4 * i, load4(acc.data() + 4 * i) + row * wy);
            }
          }
        }
        for (float& a : acc) a /= s * s;
        put_row(gy, acc.data(), row);
      }
    });
    return true;
  }
  // One texel (squares) or the bilinear mix of four (smooth) at each pixel's centre, zero
  // outside the image. A column's texels and weight are the same in every row and a row's in
  // every column, so each is worked out once, and the two source rows a screen row reads are
  // taken out once for all the screen rows that read them.
  struct Tap {
    std::int64_t x0 = 0, x1 = 0;  // the texels' columns, clamped into the image
    float tx = 0.0f;
    bool inside = false;
  };
  const auto clamp_to = [](std::int64_t v, std::int64_t hi) {
    return std::clamp<std::int64_t>(v, 0, hi);
  };
  const bool squares = mode == PRESENT_SQUARES;
  std::vector<Tap> taps(w - x_from);
  std::int64_t span_lo = std::numeric_limits<std::int64_t>::max(), span_hi = 0;
  for (std::uint32_t gx = x_from; gx < w; ++gx) {
    const float cx = prm.origin_x + static_cast<float>(gx) * s + s * 0.5f;
    Tap& t = taps[gx - x_from];
    t.inside = cx >= 0.0f && cx < size_x;
    if (!t.inside) continue;
    if (squares) {
      t.x0 = t.x1 = std::min(static_cast<std::int64_t>(std::floor(cx)), last_x);
    } else {
      const float qx = cx - 0.5f, ix = std::floor(qx);
      t.tx = qx - ix;
      const auto x = static_cast<std::int64_t>(ix);
      t.x0 = clamp_to(x, last_x);
      t.x1 = clamp_to(x + 1, last_x);
    }
    span_lo = std::min(span_lo, t.x0);
    span_hi = std::max(span_hi, t.x1 + 1);
  }
  const std::int64_t span_n = span_hi > span_lo ? span_hi - span_lo : 0;
  for_rows(h, (w - x_from) * cost, [&](std::uint32_t r0, std::uint32_t r1) {
    std::vector<float> acc(std::size_t{w - x_from} * 4);
    RowScratch row;
    // The last two source rows taken out, and which they are.
    std::vector<float> rows[2] = {std::vector<float>(std::size_t(span_n) * 4),
                                  std::vector<float>(std::size_t(span_n) * 4)};
    std::int64_t held[2] = {-1, -1};
    // Row y, keeping row `keep` if it is held; otherwise the one above goes (screen rows read
    // the source rows downward).
    const auto source_row = [&](std::int64_t y, std::int64_t keep) -> const float* {
      for (int k = 0; k < 2; ++k)
        if (held[k] == y) return rows[k].data();
      const int k = held[0] == keep ? 1 : held[1] == keep ? 0 : held[0] < held[1] ? 0 : 1;
      fill_span(y, span_lo, span_n, rows[k].data());
      held[k] = y;
      return rows[k].data();
    };
    for (std::uint32_t gy = y_from + r0; gy < y_from + r1; ++gy) {
      const float cy = prm.origin_y + static_cast<float>(gy) * s + s * 0.5f;
      std::fill(acc.begin(), acc.end(), 0.0f);
      if (cy >= 0.0f && cy < size_y && span_n > 0) {
        if (squares) {
          const float* r =
              source_row(std::min(static_cast<std::int64_t>(std::floor(cy)), last_y), -1);
          for (std::uint32_t i = 0; i < w - x_from; ++i)
            if (taps[i].inside) store4(acc.data() + 4 * i, load4(r + 4 * (taps[i].x0 - span_lo)));
        } else {
          const float qy = cy - 0.5f, iy = std::floor(qy);
          const float ty = qy - iy;
          const auto y = static_cast<std::int64_t>(iy);
          const std::int64_t y0 = clamp_to(y, last_y), y1 = clamp_to(y + 1, last_y);
          const float* top_row = source_row(y0, -1);
          const float* bottom_row = source_row(y1, y0);
          for (std::uint32_t i = 0; i < w - x_from; ++i) {
            const Tap& t = taps[i];
            if (!t.inside) continue;
            const std::int64_t a = 4 * (t.x0 - span_lo), b = 4 * (t.x1 - span_lo);
            const F4 top = load4(top_row + a) * (1.0f - t.tx) + load4(top_row + b) * t.tx;
            const F4 bottom = load4(bottom_row + a) * (1.0f - t.tx) + load4(bottom_row + b) * t.tx;
            store4(acc.data() + 4 * i, top * (1.0f - ty) + bottom * ty);
          }
        }
      }
      put_row(gy, acc.data(), row);
    }
  });
  return true;
}

constexpr TwinEntry TABLE[] = {
    {"cmp_clear", cmp_clear}, {"cmp_over", cmp_over},     {"cmp_layers", cmp_layers},
    {"cmp_clip", cmp_clip},   {"cmp_klane", cmp_klane},   {"cmp_cmyk", cmp_cmyk},
    {"cmp_scan", cmp_scan},   {"cmp_adjust", cmp_adjust}, {"cmp_to_rgb", cmp_to_rgb},
    {"reduce", reduce},       {"histogram", histogram},   {"gather_plane", gather_plane},
    {"present", present},
};

}  // namespace
}  // namespace composite_family

std::span<const TwinEntry> composite_twins() {
  return composite_family::TABLE;
}

void tally_histogram(const Image& src, std::uint32_t step, std::span<const raster::Rect> rects,
                     std::span<std::uint32_t> bins, std::vector<std::uint64_t>& record) {
  using composite_family::add_bins;
  using composite_family::histogram_bins;
  using composite_family::HistogramRow;
  step = std::max<std::uint32_t>(step, 1);
  const std::uint32_t across = (src.width + step - 1) / step, down = (src.height + step - 1) / step;
  constexpr std::uint64_t COUNTS = std::uint64_t{1} << 32;
  const auto entry = [](const std::optional<I4>& bin) {
    if (!bin) return std::uint64_t{0};
    std::uint64_t e = COUNTS;
    for (int k = 0; k < 4; ++k) e |= std::uint64_t((*bin)[k] - 256 * k) << (8 * k);
    return e;
  };
  const std::size_t samples = std::size_t{across} * down;
  if (rects.empty() || record.size() != samples) {
    std::fill(bins.begin(), bins.end(), 0u);
    record.assign(samples, 0);
    if (samples == 0) return;
    for_rows(down, across, [&](std::uint32_t y0, std::uint32_t y1) {
      std::array<std::uint32_t, 1024> local{};
      HistogramRow row;
      for (std::uint32_t gy = y0; gy < y1; ++gy)
        row.visit(src, step, gy, 0, across, [&](std::uint32_t gx, F4 c) {
          const auto bin = histogram_bins(c);
          record[std::size_t{gy} * across + gx] = entry(bin);
          if (bin)
            for (int k = 0; k < 4; ++k) ++local[(*bin)[k]];
        });
      add_bins(local, bins);
    });
    return;
  }
  // A sample inside two rectangles is done twice, the same way: its record is its count by then.
  HistogramRow row;
  const auto first_sample = [&](std::uint64_t texel) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((texel + step - 1) / step, 1u << 31));
  };
  for (const raster::Rect& r : rects) {
    const std::uint32_t gx0 = first_sample(r.x0), gx1 = std::min(first_sample(r.x1), across);
    const std::uint32_t gy0 = first_sample(r.y0), gy1 = std::min(first_sample(r.y1), down);
    for (std::uint32_t gy = gy0; gy < gy1; ++gy)
      row.visit(src, step, gy, gx0, gx1, [&](std::uint32_t gx, F4 c) {
        std::uint64_t& e = record[std::size_t{gy} * across + gx];
        const auto take = [&](std::uint64_t from, bool out) {
          if (!(from & COUNTS)) return;
          for (int k = 0; k < 4; ++k) {
            const std::size_t at = 256 * std::size_t(k) + ((from >> (8 * k)) & 255);
            if (at < bins.size()) bins[at] = out ? bins[at] - 1 : bins[at] + 1;
          }
        };
        take(e, true);
        e = entry(histogram_bins(c));
        take(e, false);
      });
  }
}

}  // namespace gpu::native
