// Twins of the tone curve's kernels (its level, the guided filter's products, models and output,
// the curve itself) and of the highlights/shadows tone map (the reach, the reference levels, the
// remapping and its pyramids, the map's texels and the full-size apply), with the stops of the
// strongest channel and texture and clarity that share those planes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/develop/tone.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/families.hpp"
#include "gpu/native/finish_math.hpp"
#include "gpu/native/finish_twins.hpp"
#include "gpu/native/tone_simd.hpp"

namespace gpu::native {

namespace {
// Named apart from the other families' files, which a unity build joins with this one.
namespace tonefam {

using develop::LlfAcc4Prm;
using develop::LlfRemap4Prm;
using develop::LocalApplyPrm;
using develop::PyrModePrm;
using develop::PyrUpPrm;
using develop::TmPlainPrm;
using gpu::kernels::LUMA;

// The device's min and max take the number of a NaN and a number, as fmax and fmin do; these
// are theirs inline (at -O2 on x86-64 the library's are calls).
inline float mx(float a, float b) {
  return a >= b || b != b ? a : b;
}
inline float mn(float a, float b) {
  return a <= b || b != b ? a : b;
}
inline float clampf(float v, float lo, float hi) {
  return mn(mx(v, lo), hi);
}

inline float luma(const float* c) {
  return LUMA[0] * c[0] + LUMA[1] * c[1] + LUMA[2] * c[2];
}

// lib_shared's norm_of: how bright a colour counts for the tone curve.
inline float norm_of(const float* c) {
  const float r = mx(c[0], 0.0f), g = mx(c[1], 0.0f), b = mx(c[2], 0.0f);
  const float s2 = r * r + g * g + b * b;
  if (s2 == 0.0f) return 0.0f;
  return (r * r * r + g * g * g + b * b * b) / s2;
}

inline float sstep(float a, float b, float x) {
  const float t = clampf((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The invocations that pass a kernel's bounds check on these textures' sizes.
struct Extent {
  std::uint32_t w = 0, h = 0;
};
inline Extent domain(const Dispatch& d, std::initializer_list<const Image*> within) {
  Extent e{d.groups_x * 16, d.groups_y * 16};
  for (const Image* i : within) {
    e.w = std::min(e.w, i->width);
    e.h = std::min(e.h, i->height);
  }
  return e;
}

// Every row of the extent, the rows in parallel blocks (of rows costing `cost` texels each).
template <class F>
void each_row(Extent e, std::uint32_t cost, F&& f) {
  for_rows(e.h, cost, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) f(y);
  });
}

// Whether a texture covers the extent, so that every fetch at an invocation lies inside it.
inline bool covers(const Image& i, Extent e) {
  return i.width >= e.w && i.height >= e.h;
}

// [SECTION] the tone curve

bool tone_level(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() != 4 || dst.float_channels() != 1) return false;
  const auto& p = d.block<LevelPrm>(2);
  const Extent e = domain(d, {&dst, &src});
  const bool mono = p.mono > 0.5f;
  const float lowest = p.lowest;
  each_row(e, e.w, [&](std::uint32_t y) {
    const float* in = src.row(y);
    float* out = dst.row_out(y);
    if (mono)
      for (std::uint32_t x = 0; x < e.w; ++x) out[x] = std::log2(mx(luma(in + 4 * x), lowest));
    else
      for (std::uint32_t x = 0; x < e.w; ++x) out[x] = std::log2(mx(norm_of(in + 4 * x), lowest));
  });
  return true;
}

// The tone and slope tables of "tone_apply", read at a level in stops.
struct ToneTables {
  const float* tone;
  const float* slope;
  int n;
  float lo, span;

  float at(const float* t, float x) const {
    const float f = clampf((x - lo) / span, 0.0f, 1.0f) * static_cast<float>(n - 1);
    // f is never negative, so the conversion is the floor.
    const int i = std::min(static_cast<int>(f), n - 2);
    const float a = t[i];
    return a + (t[i + 1] - a) * (f - static_cast<float>(i));
  }
  float tone_of(float v) const { return v <= 0.0f ? 0.0f : at(tone, std::log2(v)); }
};

// [SECTION] the tone curve's apply, sixteen texels at a time

// The steps of "tone_apply" as loops of fixed length over a block, without branches (a select
// takes the place of each conditional), which the compiler vectorises; the tables' entries are
// read one by one. The device's max and min (the number of a NaN and a number) as selects.
constexpr int TONE_LANES = 16;

[[gnu::always_inline]] inline float tone_mx(float a, float b) {
  return fmath::sel((a >= b) | (b != b), a, b);
}
[[gnu::always_inline]] inline float tone_mn(float a, float b) {
  return fmath::sel((a <= b) | (b != b), a, b);
}

// ToneTables::at on a block of levels.
[[gnu::always_inline]] inline void tone_at_block(const ToneTables& t, const float* __restrict tab,
                                                 const float* __restrict x, float* __restrict out) {
  float f[TONE_LANES];
  std::int32_t i[TONE_LANES];
  const float last = static_cast<float>(t.n - 1);
  for (int k = 0; k < TONE_LANES; ++k) {
    f[k] = tone_mn(tone_mx((x[k] - t.lo) / t.span, 0.0f), 1.0f) * last;
    // f is never negative, so the conversion is the floor.
    i[k] = std::min(static_cast<std::int32_t>(f[k]), t.n - 2);
  }
  // The entries read in the loop that uses them: the compiler gathers them into vectors in
  // registers, where entries stored one by one and read as a vector would wait on the stores.
  for (int k = 0; k < TONE_LANES; ++k) {
    const float a = tab[i[k]], b = tab[i[k] + 1];
    out[k] = a + (b - a) * (f[k] - static_cast<float>(i[k]));
  }
}

// The kernel's local_level on a block: v the level, lv its log2, b the base, k the spread.
// The kernel looks up log2 of exp2 x on the curve's own path, which is x itself to the last
// bit or so, and the lookup clamps what exp2 would make infinite; only where exp2 leaves the
// normal range below does the round trip differ (0 reads 0, not the table's first entry):
// those few lanes are made again one by one. Texels side by side mostly take the same path,
// so a block computes only the paths some lane of it takes.
[[gnu::always_inline]] inline void tone_level_block(const ToneTables& t, const ToneApplyPrm& p,
                                                    const float* __restrict v,
                                                    const float* __restrict lv,
                                                    const float* __restrict b,
                                                    const float* __restrict k,
                                                    float* __restrict out) {
  const float pv = p.pivot, detail = p.detail;
  float bk[TONE_LANES], xa[TONE_LANES], slope[TONE_LANES];
  for (int i = 0; i < TONE_LANES; ++i) {
    bk[i] = pv + (b[i] - pv) * k[i];
    xa[i] = pv + (lv[i] - pv) * k[i];
  }
  tone_at_block(t, t.slope, bk, slope);
  std::int32_t curve[TONE_LANES];
  std::int32_t some = 0, all = 1;
  for (int i = 0; i < TONE_LANES; ++i) {
    curve[i] = static_cast<std::int32_t>(slope[i] * k[i] >= detail);
    some |= curve[i];
    all &= curve[i];
  }
  float along[TONE_LANES] = {}, kept[TONE_LANES] = {};
  if (some != 0) tone_at_block(t, t.tone, xa, along);
  if (all == 0) {
    float at_b[TONE_LANES];
    tone_at_block(t, t.tone, bk, at_b);
    for (int i = 0; i < TONE_LANES; ++i) {
      const float o = fmath::log2_of(tone_mx(at_b[i], 1e-9f)) + (lv[i] - b[i]) * detail;
      kept[i] = tone_mn(fmath::exp2_of(o), 1.0f);
    }
  }
  std::int32_t rare[TONE_LANES];
  std::int32_t any_rare = 0;
  for (int i = 0; i < TONE_LANES; ++i) {
    const bool on_curve = curve[i] != 0;
    const bool positive = !(v[i] <= 0.0f);
    out[i] = fmath::sel(positive, fmath::sel(on_curve, along[i], kept[i]), 0.0f);
    rare[i] = static_cast<std::int32_t>(positive & on_curve & (xa[i] <= -126.0f));
    any_rare |= rare[i];
  }
  if (any_rare == 0) return;
  for (int i = 0; i < TONE_LANES; ++i)
    if (rare[i] != 0) out[i] = t.tone_of(std::exp2(xa[i]));
}

template <bool MONO, bool MASKS>
[[gnu::always_inline]] inline void tone_row(const Dispatch& d, const ToneTables& t,
                                            const ToneApplyPrm& p, Extent e, std::uint32_t y) {
  const Image& src = d.image(0);
  const Image& model = d.image(1);
  const Image& dst = d.image(2);
  const Image& local = d.image(5);
  const std::uint32_t mc = model.float_channels();
  const std::uint32_t lc = local.float_channels();
  const float floor16 = std::exp2(-16.0f);
  const float* in = src.row(y);
  const float* m = model.row(y);
  const float* l = local.row(std::min(y, local.height - 1));
  float* out = dst.row_out(y);
  float r[TONE_LANES], g[TONE_LANES], bl[TONE_LANES], m0[TONE_LANES], m1[TONE_LANES], w[TONE_LANES];
  float v[TONE_LANES], lv[TONE_LANES], base[TONE_LANES], spread[TONE_LANES], ll[TONE_LANES];
  for (std::uint32_t x0 = 0; x0 < e.w; x0 += TONE_LANES) {
    const int n = static_cast<int>(std::min<std::uint32_t>(TONE_LANES, e.w - x0));
    // The last block of a row is filled with black, computed and left unwritten.
    fmath::load_block<TONE_LANES>(in + 4 * std::size_t{x0}, n, r, g, bl);
    // The model's slope and offset: of two channels or of four.
    if (n == TONE_LANES && mc == 2) {
      fmath::load_pairs<TONE_LANES>(m + 2 * std::size_t{x0}, m0, m1);
    } else if (n == TONE_LANES && mc == 4) {
      float unused[TONE_LANES];
      fmath::load_rgb<TONE_LANES>(m + 4 * std::size_t{x0}, m0, m1, unused);
    } else {
      for (int k = 0; k < TONE_LANES; ++k) {
        const bool real = k < n;
        const std::uint32_t x = x0 + static_cast<std::uint32_t>(real ? k : 0);
        m0[k] = real ? m[mc * x] : 0.0f;
        m1[k] = real ? m[mc * x + 1] : 0.0f;
      }
    }
    if constexpr (MASKS)
      for (int k = 0; k < TONE_LANES; ++k) {
        const std::uint32_t x = x0 + static_cast<std::uint32_t>(k < n ? k : 0);
        // The fourth channel of a texture with fewer reads as 1.
        w[k] = lc == 4 ? l[4 * std::min(x, local.width - 1) + 3] : 1.0f;
      }
    for (int k = 0; k < TONE_LANES; ++k) {
      if constexpr (MONO) {
        v[k] = LUMA[0] * r[k] + LUMA[1] * g[k] + LUMA[2] * bl[k];
      } else {
        // lib_shared's norm_of
        const float a = tone_mx(r[k], 0.0f), b = tone_mx(g[k], 0.0f), c = tone_mx(bl[k], 0.0f);
        const float s2 = a * a + b * b + c * c;
        v[k] = fmath::sel(s2 == 0.0f, 0.0f, (a * a * a + b * b * b + c * c * c) / s2);
      }
      // log2 of max(v, 2^-16) is lv where v reaches the floor and -16 exactly below it or
      // for a NaN, whose max is the floor.
      lv[k] = fmath::log2_of(v[k]);
      base[k] = m0[k] * fmath::sel(v[k] >= floor16, lv[k], -16.0f) + m1[k];
      spread[k] = MASKS ? fmath::exp2_of(w[k] * p.contrast) : 1.0f;
    }
    tone_level_block(t, p, v, lv, base, spread, ll);
    for (int k = 0; k < TONE_LANES; ++k) {
      if constexpr (MONO) {
        r[k] = g[k] = bl[k] = ll[k];
      } else {
        const float f = ll[k] / v[k];
        const bool dark = v[k] <= 0.0f;
        r[k] = fmath::sel(dark, 0.0f, tone_mx(r[k], 0.0f) * f);
        g[k] = fmath::sel(dark, 0.0f, tone_mx(g[k], 0.0f) * f);
        bl[k] = fmath::sel(dark, 0.0f, tone_mx(bl[k], 0.0f) * f);
      }
    }
    fmath::store_rgb1<TONE_LANES>(out + 4 * std::size_t{x0}, r, g, bl, n);
  }
}

// The rows of a dispatch, once for the baseline and once for processors with AVX2, where the
// blocks' loops go eight lanes to a step (the same operations, so the same texels).
template <bool MONO, bool MASKS>
void tone_rows_base(const Dispatch& d, const ToneTables& t, const ToneApplyPrm& p, Extent e,
                    std::uint32_t y0, std::uint32_t y1) {
  for (std::uint32_t y = y0; y < y1; ++y) tone_row<MONO, MASKS>(d, t, p, e, y);
}
template <bool MONO, bool MASKS>
[[gnu::target("avx2")]] void tone_rows_wide(const Dispatch& d, const ToneTables& t,
                                            const ToneApplyPrm& p, Extent e, std::uint32_t y0,
                                            std::uint32_t y1) {
  for (std::uint32_t y = y0; y < y1; ++y) tone_row<MONO, MASKS>(d, t, p, e, y);
}

template <bool MONO, bool MASKS>
void tone_rows(const Dispatch& d, const ToneTables& t, const ToneApplyPrm& p, Extent e) {
  static const bool wide = __builtin_cpu_supports("avx2");
  for_rows(e.h, e.w, [&](std::uint32_t y0, std::uint32_t y1) {
    if (wide)
      tone_rows_wide<MONO, MASKS>(d, t, p, e, y0, y1);
    else
      tone_rows_base<MONO, MASKS>(d, t, p, e, y0, y1);
  });
}

bool tone_apply(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& model = d.image(1);
  const Image& dst = d.image(2);
  const Image& local = d.image(5);
  const std::uint32_t mc = model.float_channels();
  if (src.float_channels() != 4 || dst.float_channels() != 4 || (mc != 2 && mc != 4) ||
      local.float_channels() == 0)
    return false;
  const auto& p = d.block<ToneApplyPrm>(3);
  const auto tab = d.words<const float>(4);
  const int n = static_cast<int>(p.n);
  if (n < 2 || tab.size() < 2 * static_cast<std::size_t>(n)) return false;
  const Extent e = domain(d, {&dst, &src});
  if (!covers(model, e)) return false;
  const std::int32_t fixed = d.constant(0, -1);
  const bool mono = fixed >= 0 ? (fixed & TONE_MONO) != 0 : p.mono > 0.5f;
  const bool masks = fixed >= 0 ? (fixed & TONE_MASKS) != 0 : p.masks > 0.5f;
  const ToneTables t{tab.data(), tab.data() + n, n, p.lo, p.hi - p.lo};
  if (mono)
    masks ? tone_rows<true, true>(d, t, p, e) : tone_rows<true, false>(d, t, p, e);
  else
    masks ? tone_rows<false, true>(d, t, p, e) : tone_rows<false, false>(d, t, p, e);
  return true;
}

// [SECTION] the guided filter

bool guided_prep(const Dispatch& d) {
  const Image& guide = d.image(0);
  const Image& inp = d.image(1);
  const Image& dst = d.image(2);
  const std::uint32_t gc = guide.float_channels(), ic = inp.float_channels();
  if (gc == 0 || ic == 0 || dst.float_channels() != 4) return false;
  const Extent e = domain(d, {&dst, &guide, &inp});
  each_row(e, e.w, [&](std::uint32_t y) {
    const float* g = guide.row(y);
    const float* q = inp.row(y);
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) {
      const float i = g[gc * x], v = q[ic * x];
      out[4 * x] = i;
      out[4 * x + 1] = v;
      out[4 * x + 2] = i * v;
      out[4 * x + 3] = i * i;
    }
  });
  return true;
}

bool guided_ab(const Dispatch& d) {
  const Image& means = d.image(0);
  const Image& dst = d.image(1);
  if (means.float_channels() != 4 || dst.float_channels() != 4) return false;
  const float eps = d.block<EpsPrm>(2).eps;
  const Extent e = domain(d, {&dst, &means});
  each_row(e, e.w, [&](std::uint32_t y) {
    const float* m = means.row(y);
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) {
      const float* v = m + 4 * x;
      const float a = (v[2] - v[0] * v[1]) / (v[3] - v[0] * v[0] + eps);
      out[4 * x] = a;
      out[4 * x + 1] = v[1] - a * v[0];
      out[4 * x + 2] = 0.0f;
      out[4 * x + 3] = 0.0f;
    }
  });
  return true;
}

bool guided_out(const Dispatch& d) {
  const Image& model = d.image(0);
  const Image& guide = d.image(1);
  const Image& dst = d.image(2);
  const std::uint32_t mc = model.float_channels(), gc = guide.float_channels();
  if ((mc != 2 && mc != 4) || gc == 0 || dst.float_channels() != 1) return false;
  const Extent e = domain(d, {&dst, &model, &guide});
  each_row(e, e.w, [&](std::uint32_t y) {
    const float* m = model.row(y);
    const float* g = guide.row(y);
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) out[x] = m[mc * x] * g[gc * x] + m[mc * x + 1];
  });
  return true;
}

// [SECTION] the stops of the strongest channel

bool max_stops(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() != 4 || dst.float_channels() != 1) return false;
  const auto& p = d.block<StopsPrm>(2);
  const Extent e = domain(d, {&dst, &src});
  each_row(e, e.w, [&](std::uint32_t y) {
    const float* in = src.row(y);
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) {
      const float* c = in + 4 * x;
      out[x] = std::log2(mx(mx(c[0], mx(c[1], c[2])), p.lowest)) - p.grey;
    }
  });
  return true;
}

// [SECTION] texture and clarity

// A texel's channel as texelFetch gives it: a channel the format lacks reads 0, the fourth 1.
inline float channel(const Image& i, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const std::uint32_t n = i.float_channels();
  if (c >= n) return c == 3 ? 1.0f : 0.0f;
  return i.row(y)[n * x + c];
}

// lib_shared's ramp: an S on 0..1 whose slope climbs over the first 30 %, stays, and falls.
inline float ramp(float t) {
  constexpr float e = 0.3f;
  constexpr float k = 1.0f / (1.0f - e);
  t = clampf(t, 0.0f, 1.0f);
  if (t < e) return k * t * t / (2.0f * e);
  if (t <= 1.0f - e) return k * (t - e / 2.0f);
  const float u = 1.0f - t;
  return 1.0f - k * u * u / (2.0f * e);
}

inline float presence_k(float x, float up, float down) {
  const float c = clampf(x, -100.0f, 100.0f) / 100.0f;
  return c * (c > 0.0f ? up : down);
}

bool presence(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& stops = d.image(1);
  const Image& fine = d.image(2);
  const Image& coarse = d.image(3);
  const Image& model = d.image(4);
  const Image& dst = d.image(5);
  const Image& area = d.image(7);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  for (const Image* i : {&stops, &fine, &coarse, &model, &area})
    if (i->float_channels() == 0 || i->width == 0 || i->height == 0) return false;
  const auto& p = d.block<PresencePrm>(6);
  const Extent e = domain(d, {&dst, &src});
  // The planes may be 1 x 1 placeholders: each is read at the invocation clamped to its size.
  const auto at = [](const Image& i, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return channel(i, std::min(x, i.width - 1), std::min(y, i.height - 1), c);
  };
  each_row(e, e.w, [&](std::uint32_t y) {
    const float* in = src.row(y);
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) {
      const float v = at(stops, x, y, 0);
      float kt = p.kt, finest = p.finest, kc = p.kc;
      if (p.masks > 0.5f) {
        const float t = p.texture_amount + at(area, x, y, 2);
        kt = presence_k(t, 1.2f, 0.9f) * p.texture_on;
        finest = t < 0.0f ? 1.0f : 0.0f;
        kc = presence_k(p.clarity_amount + at(area, x, y, 3), 0.8f, 0.7f) * p.clarity_on;
      }
      float delta = 0.0f;
      if (kt != 0.0f) {
        const float f = at(fine, x, y, 0);
        // A negative texture also takes away the finest detail.
        const float band = f - at(coarse, x, y, 0) + finest * (v - f);
        delta += kt * band / (1.0f + std::fabs(band) / 0.6f);
      }
      if (kc != 0.0f) {
        const float b = at(model, x, y, 0) * v + at(model, x, y, 1);
        const float mid = 1.0f - ramp((std::fabs(b) - 2.0f) / 2.5f);
        const float det = v - b;
        delta += kc * mid * det / (1.0f + std::fabs(det) / 1.5f);
      }
      const float g = delta != 0.0f ? std::exp2(delta) : 1.0f;
      for (int c = 0; c < 3; ++c)
        out[4 * x + c] = delta != 0.0f ? in[4 * x + c] * g : in[4 * x + c];
      out[4 * x + 3] = 1.0f;
    }
  });
  return true;
}

// [SECTION] the tone map's pyramids

constexpr float B5[5] = {1.0f, 4.0f, 6.0f, 4.0f, 1.0f};

inline std::uint32_t clampi(std::int64_t v, std::uint32_t last) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, last));
}

// One level down over the 5 x 5 binomial weights about (2x, 2y), edges repeated, C channels of
// the source's first ones; the taps add in the kernel's order.
template <std::uint32_t C>
void down_rows(const Image& src, const Image& dst, Extent e) {
  const std::uint32_t sc = src.float_channels();
  const std::uint32_t lx = src.width - 1, ly = src.height - 1;
  each_row(e, e.w * 25, [&](std::uint32_t y) {
    const float* rows[5];
    for (int j = 0; j < 5; ++j) rows[j] = src.row(clampi(2 * std::int64_t{y} + j - 2, ly));
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) {
      std::uint32_t cols[5];
      for (int i = 0; i < 5; ++i) cols[i] = sc * clampi(2 * std::int64_t{x} + i - 2, lx);
      if constexpr (C == 4) {
        // The four channels as one vector: each adds its taps in the kernel's order.
        F4 s = {};
        for (int j = 0; j < 5; ++j)
          for (int i = 0; i < 5; ++i) s += B5[j] * B5[i] * load4(rows[j] + cols[i]);
        s = s / 256.0f;
        std::memcpy(out + 4 * x, &s, sizeof s);
      } else {
        float s = 0.0f;
        for (int j = 0; j < 5; ++j)
          for (int i = 0; i < 5; ++i) s += B5[j] * B5[i] * rows[j][cols[i]];
        out[x] = s / 256.0f;
      }
    }
  });
}

bool pyr_down(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() == 0 || src.width == 0 || src.height == 0 || dst.float_channels() != 1)
    return false;
  down_rows<1>(src, dst, domain(d, {&dst}));
  return true;
}

bool pyr_down4(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() != 4 || src.width == 0 || src.height == 0 || dst.float_channels() != 4)
    return false;
  down_rows<4>(src, dst, domain(d, {&dst}));
  return true;
}

bool pyr_mode(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() == 0 || src.width == 0 || src.height == 0 || dst.float_channels() != 1)
    return false;
  const float range = d.block<PyrModePrm>(2).range;
  const float sr = 0.5f / (range * range);
  const Extent e = domain(d, {&dst});
  const std::uint32_t sc = src.float_channels();
  const std::uint32_t lx = src.width - 1, ly = src.height - 1;
  each_row(e, e.w * 75, [&](std::uint32_t y) {
    const float* rows[5];
    for (int j = 0; j < 5; ++j) rows[j] = src.row(clampi(2 * std::int64_t{y} + j - 2, ly));
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) {
      std::uint32_t cols[5];
      for (int i = 0; i < 5; ++i) cols[i] = sc * clampi(2 * std::int64_t{x} + i - 2, lx);
      float s[25], w[25];
      float a = 0.0f, c = 0.0f;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
          const int n = j * 5 + i;
          s[n] = rows[j][cols[i]];
          w[n] = B5[i] * B5[j];
          a += w[n] * s[n];
          c += w[n];
        }
      float m = a / c;
      for (int round = 0; round < 2; ++round) {
        a = 0.0f;
        c = 0.0f;
        for (int n = 0; n < 25; ++n) {
          const float dv = s[n] - m;
          const float k = w[n] * std::exp(-dv * dv * sr);
          a += k * s[n];
          c += k;
        }
        m = a / mx(c, 1e-12f);
      }
      out[x] = m;
    }
  });
  return true;
}

// lib_pyr's taps a finer pixel takes from its coarser neighbours on the way up.
inline float up_tap(std::int64_t d) {
  d = d < 0 ? -d : d;
  return d == 0 ? 6.0f : d == 1 ? 4.0f : d == 2 ? 1.0f : 0.0f;
}

// lib_pyr's bring_up of C channels at (x, y): the nine coarser pixels about (x / 2, y / 2),
// edges repeated, the taps of weight 0 left out as the kernel leaves them.
template <std::uint32_t C>
inline void bring_up(const Image& coarser, std::uint32_t x, std::uint32_t y, float* s) {
  const std::uint32_t n = coarser.float_channels();
  const std::uint32_t lx = coarser.width - 1, ly = coarser.height - 1;
  const std::int64_t hx = x / 2, hy = y / 2;
  static_assert(C == 1 || C == 4, "a level of one channel or of four");
  F4 acc = {};
  s[0] = 0.0f;
  for (std::int64_t j = hy - 1; j <= hy + 1; ++j) {
    const float fy = up_tap(std::int64_t{y} - 2 * j);
    const float* row = coarser.row(clampi(j, ly));
    for (std::int64_t i = hx - 1; i <= hx + 1; ++i) {
      const float f = up_tap(std::int64_t{x} - 2 * i) * fy;
      if (f == 0.0f) continue;
      const float* t = row + n * clampi(i, lx);
      if constexpr (C == 4)
        acc += f * load4(t);
      else
        s[0] += f * t[0];
    }
  }
  if constexpr (C == 4) {
    acc = acc / 64.0f;
    std::memcpy(s, &acc, sizeof acc);
  } else {
    s[0] /= 64.0f;
  }
}

bool pyr_up(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& plus = d.image(1);
  const Image& dst = d.image(2);
  if (src.float_channels() == 0 || src.width == 0 || src.height == 0 || dst.float_channels() != 1 ||
      plus.float_channels() == 0)
    return false;
  const bool add = d.block<PyrUpPrm>(3).add > 0.5f;
  const Extent e = domain(d, {&dst});
  if (add && !covers(plus, e)) return false;
  const std::uint32_t pc = plus.float_channels();
  each_row(e, e.w * 9, [&](std::uint32_t y) {
    float* out = dst.row_out(y);
    const float* p = add ? plus.row(y) : nullptr;
    for (std::uint32_t x = 0; x < e.w; ++x) {
      float v;
      bring_up<1>(src, x, y, &v);
      if (add) v += p[pc * x];
      out[x] = v;
    }
  });
  return true;
}

bool buf_to_plane(const Dispatch& d) {
  const auto src = d.words<const float>(0);
  const Image& dst = d.image(1);
  if (dst.float_channels() != 1) return false;
  const Extent e = domain(d, {&dst});
  each_row(e, e.w, [&](std::uint32_t y) {
    float* out = dst.row_out(y);
    const std::size_t at = std::size_t{y} * dst.width;
    // Reads past the buffer's end give 0, as the device's robust reads do.
    const std::size_t inside = at >= src.size() ? 0 : std::min<std::size_t>(e.w, src.size() - at);
    std::copy(src.data() + at, src.data() + at + inside, out);
    std::fill(out + inside, out + e.w, 0.0f);
  });
  return true;
}

bool llf_acc4(const Dispatch& d) {
  const Image& level = d.image(0);
  const Image& remapped = d.image(1);
  const Image& coarser = d.image(2);
  const auto acc = d.words<float>(3);
  const auto& p = d.block<LlfAcc4Prm>(4);
  if (level.float_channels() == 0 || remapped.float_channels() != 4 ||
      coarser.float_channels() != 4 || coarser.width == 0 || coarser.height == 0)
    return false;
  const Extent e = domain(d, {&level});
  if (!covers(remapped, e) || acc.size() < std::size_t{e.h} * level.width) return false;
  const bool residual = p.residual >= 0.5f;
  const std::uint32_t lc = level.float_channels();
  each_row(e, e.w, [&](std::uint32_t y) {
    const float* lv = level.row(y);
    const float* rm = remapped.row(y);
    float* out = acc.data() + std::size_t{y} * level.width;
    for (std::uint32_t x = 0; x < e.w; ++x) {
      const float v = clampf(lv[lc * x], p.gamma_lo, p.gamma_hi);
      float w[4];
      for (int c = 0; c < 4; ++c) w[c] = mx(0.0f, 1.0f - std::fabs(v - p.gamma[c]) / p.spacing);
      if (w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f && w[3] == 0.0f) continue;
      float c[4] = {rm[4 * x], rm[4 * x + 1], rm[4 * x + 2], rm[4 * x + 3]};
      if (!residual) {
        float up[4];
        bring_up<4>(coarser, x, y, up);
        for (int k = 0; k < 4; ++k) c[k] -= up[k];
      }
      out[x] += w[0] * c[0] + w[1] * c[1] + w[2] * c[2] + w[3] * c[3];
    }
  });
  return true;
}

// [SECTION] the tone map's remapping, texels and apply

using develop::Grid;
using develop::GridAt;
using develop::TableLayout;

inline Grid grid_of(float at, float under, float over, float below, float count) {
  Grid g;
  g.at = at;
  g.step_under = under;
  g.step_over = over;
  g.below = static_cast<std::uint64_t>(below);
  g.count = static_cast<std::uint64_t>(count);
  return g;
}

// Whether a table buffer holds what a layout reads: its tables, a K each, a range per pair.
inline bool holds(std::span<const float> tab, const TableLayout& l) {
  if (l.n < 2 || l.ch == 0 || l.cs == 0) return false;
  return tab.size() >= l.n * (l.ch + l.cs) + l.ch + l.cs + 2 * l.ch * l.cs;
}

bool llf_remap4(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& p = d.block<LlfRemap4Prm>(2);
  const auto tab = d.words<const float>(3);
  const Image& reach = d.image(4);
  const Image& local = d.image(5);
  const Image& area = d.image(6);
  if (src.float_channels() == 0 || dst.float_channels() != 4 || reach.float_channels() < 2)
    return false;
  const Grid hg = grid_of(p.h_at, p.h_under, p.h_over, p.h_below, p.h_count);
  const Grid sg = grid_of(p.s_at, p.s_under, p.s_over, p.s_below, p.s_count);
  const TableLayout l{p.lo, p.step, static_cast<std::uint64_t>(p.n), hg.count, sg.count};
  if (!holds(tab, l)) return false;
  const Extent e = domain(d, {&src, &dst});
  const bool exposure = p.exposure_given > 0.5f, amounts = p.amounts_given > 0.5f;
  if (!covers(reach, e) || (exposure && (!covers(local, e) || local.float_channels() == 0)) ||
      (amounts && (!covers(area, e) || area.float_channels() == 0)))
    return false;
  const std::uint32_t sc = src.float_channels(), rc = reach.float_channels();
  // Without the masks' amounts the grids' places, their K and the shifts at each γ are the
  // same for every pixel (and without their exposure the highlights' shifts at γ too): they are
  // looked up once.
  const GridAt gh0 = develop::grid_at(hg, hg.at), gs0 = develop::grid_at(sg, sg.at);
  const float kh0 = develop::k_of(tab, l, gh0, 0), ks0 = develop::k_of(tab, l, gs0, l.ch);
  float at_h0[4], at_s0[4];
  for (int c = 0; c < 4; ++c) {
    at_h0[c] = develop::shift_of(tab, l, p.gamma[c] - 0.0f, gh0, 0);
    at_s0[c] = develop::shift_of(tab, l, p.gamma[c], gs0, l.ch);
  }
  each_row(e, e.w * 8, [&](std::uint32_t y) {
    const float* in = src.row(y);
    const float* r = reach.row(y);
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) {
      const float v = in[sc * x];
      const float ex = exposure ? channel(local, x, y, 0) : 0.0f;
      GridAt gh = gh0, gs = gs0;
      float kh = kh0, ks = ks0;
      if (amounts) {
        gh = develop::grid_at(hg, hg.at + channel(area, x, y, 0));
        gs = develop::grid_at(sg, sg.at + channel(area, x, y, 1));
        kh = develop::k_of(tab, l, gh, 0);
        ks = develop::k_of(tab, l, gs, l.ch);
      }
      const float own_h = develop::shift_of(tab, l, v - ex, gh, 0);
      const float own_s = develop::shift_of(tab, l, v, gs, l.ch);
      const float near_h = r[rc * x], near_s = r[rc * x + 1];
      for (int c = 0; c < 4; ++c) {
        const float gamma = p.gamma[c];
        const float u = std::fabs(v - gamma);
        const float th = develop::own(u, near_h, kh);
        const float ts = develop::own(u, near_s, ks);
        const float sh =
            exposure || amounts ? develop::shift_of(tab, l, gamma - ex, gh, 0) : at_h0[c];
        const float sv = amounts ? develop::shift_of(tab, l, gamma, gs, l.ch) : at_s0[c];
        out[4 * x + c] = v + th * own_h + (1.0f - th) * sh + ts * own_s + (1.0f - ts) * sv;
      }
    }
  });
  return true;
}

bool tm_pack(const Dispatch& d) {
  const Image& level = d.image(0);
  const Image& result = d.image(1);
  const Image& dst = d.image(2);
  const Image& reach = d.image(3);
  if (level.float_channels() == 0 || result.float_channels() == 0 || dst.float_channels() != 4 ||
      reach.float_channels() == 0)
    return false;
  const Extent e = domain(d, {&level, &dst});
  if (!covers(result, e) || !covers(reach, e)) return false;
  const std::uint32_t lc = level.float_channels(), qc = result.float_channels();
  each_row(e, e.w, [&](std::uint32_t y) {
    const float* lv = level.row(y);
    const float* rs = result.row(y);
    float* out = dst.row_out(y);
    for (std::uint32_t x = 0; x < e.w; ++x) {
      const float v = lv[lc * x];
      float s = rs[qc * x] - v;
      if (std::isnan(s)) s = 0.0f;
      out[4 * x] = v;
      out[4 * x + 1] = s;
      out[4 * x + 2] = channel(reach, x, y, 0);
      out[4 * x + 3] = channel(reach, x, y, 1);
    }
  });
  return true;
}

bool tm_plain(const Dispatch& d) {
  const Image& level = d.image(0);
  const Image& dst = d.image(1);
  if (level.float_channels() == 0 || dst.float_channels() != 4) return false;
  const auto& p = d.block<TmPlainPrm>(2);
  const Extent e = domain(d, {&level, &dst});
  const std::int64_t r = static_cast<std::int64_t>(std::ceil(2.0f * p.radius));
  if (!(r >= 0 && r <= 64)) return false;
  const float ss = 0.5f / (p.radius * p.radius);
  const float sr = 0.5f / (p.range * p.range);
  const std::uint32_t lc = level.float_channels();
  const std::int64_t W = level.width, H = level.height;
  // Rows whose levels are all numbers: a window over them only may go four pixels at a time
  // (the vector exp takes no NaN or infinity).
  std::vector<std::uint8_t> finite(level.height);
  for_rows(level.height, level.width, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* row = level.row(y);
      bool all = true;
      for (std::uint32_t x = 0; x < level.width; ++x) all = all && std::isfinite(row[lc * x]);
      finite[y] = all ? 1 : 0;
    }
  });
  const auto out_of = [&](float* out, float sw, float sd) {
    const float t = sstep(p.spread_from, p.spread_to, std::sqrt(sd / mx(sw, 1e-6f)));
    out[0] = p.highlights_plain + (p.highlights_textured - p.highlights_plain) * t;
    out[1] = p.shadows_plain + (p.shadows_textured - p.shadows_plain) * t;
    out[2] = 0.0f;
    out[3] = 0.0f;
  };
  const auto window = static_cast<std::uint32_t>((2 * r + 1) * (2 * r + 1));
  each_row(e, e.w * window, [&](std::uint32_t y) {
    float* out = dst.row_out(y);
    const std::int64_t ya = std::max<std::int64_t>(y - r, 0);
    const std::int64_t yb = std::min<std::int64_t>(y + r, H - 1);
    bool numbers = lc == 1;
    for (std::int64_t yy = ya; yy <= yb; ++yy) numbers = numbers && finite[yy] != 0;
    std::uint32_t x = 0;
    while (x < e.w) {
      if (numbers && x >= r && x + 3 + r < W && x + 4 <= e.w) {
        // Four pixels whose windows lie inside the rows: each lane adds its taps in the
        // kernel's order.
        const F4 v = load4(level.row(y) + x);
        F4 sw = F4{}, sd = F4{};
        for (std::int64_t yy = ya; yy <= yb; ++yy) {
          const float* row = level.row(static_cast<std::uint32_t>(yy)) + x;
          const auto dy = static_cast<float>(yy - y);
          for (std::int64_t k = -r; k <= r; ++k) {
            const F4 dv = load4(row + k) - v;
            const auto dx = static_cast<float>(k);
            const F4 w = tone_simd::exp4(-(dx * dx + dy * dy) * ss - dv * dv * sr);
            sw += w;
            sd += w * dv * dv;
          }
        }
        for (int i = 0; i < 4; ++i) out_of(out + 4 * (x + i), sw[i], sd[i]);
        x += 4;
        continue;
      }
      const float v = level.row(y)[lc * x];
      const std::int64_t xa = std::max<std::int64_t>(x - r, 0);
      const std::int64_t xb = std::min<std::int64_t>(x + r, W - 1);
      float sw = 0.0f, sd = 0.0f;
      for (std::int64_t yy = ya; yy <= yb; ++yy) {
        const float* row = level.row(static_cast<std::uint32_t>(yy));
        const auto dy = static_cast<float>(yy - y);
        for (std::int64_t xx = xa; xx <= xb; ++xx) {
          const float dv = row[lc * xx] - v;
          const auto dx = static_cast<float>(xx - x);
          const float w = std::exp(-(dx * dx + dy * dy) * ss - dv * dv * sr);
          sw += w;
          sd += w * dv * dv;
        }
      }
      out_of(out + 4 * x, sw, sd);
      ++x;
    }
  });
  return true;
}

// The near-white fade of "local_apply": colours close to white lean to a grey of their
// luminance.
inline void near_white(float* c, float h) {
  const float y = luma(c);
  if (!(y > gpu::kernels::NEAR_CLIP_FROM * h)) return;
  const float k = 1.0f - sstep(gpu::kernels::NEAR_CLIP_FROM * h, gpu::kernels::NEAR_CLIP_TO * h, y);
  for (int i = 0; i < 3; ++i) c[i] = y + (c[i] - y) * k;
}

// Where a column (or row) of the image falls on the map: the two texels and the fraction.
struct MapAt {
  std::uint32_t i0, i1;
  float t;
};
inline MapAt map_at(std::uint32_t q, float origin, std::uint32_t size, float frame) {
  const auto fs = static_cast<float>(size);
  const float p = (static_cast<float>(q) + origin + 0.5f) * fs / frame - 0.5f;
  const float f = clampf(p, 0.0f, fs - 1.0f);
  const auto i0 = static_cast<std::uint32_t>(std::floor(f));
  return {i0, std::min(i0 + 1, size - 1), f - static_cast<float>(i0)};
}

template <bool MAP, bool EXPOSURE, bool AMOUNTS>
void local_rows(const Dispatch& d, const LocalApplyPrm& p, Extent e) {
  const Image& src = d.image(0);
  const Image& map = d.image(1);
  const Image& dst = d.image(2);
  const auto tab = d.words<const float>(4);
  const Image& local = d.image(5);
  const Image& area = d.image(6);
  const Grid hg = grid_of(p.h_at, p.h_under, p.h_over, p.h_below, p.h_count);
  const Grid sg = grid_of(p.s_at, p.s_under, p.s_over, p.s_below, p.s_count);
  const TableLayout l{p.lo, p.step, static_cast<std::uint64_t>(p.n), hg.count, sg.count};
  // Where the amounts fall in the grids, with the K and the range of shifts there; without the
  // masks' amounts the same for every pixel, so made once.
  struct Place {
    GridAt gh, gs;
    float kh = 0.0f, ks = 0.0f, lo = 0.0f, hi = 0.0f;
  };
  const auto place = [&](GridAt gh, GridAt gs) {
    Place q{gh, gs};
    if constexpr (MAP) {
      q.kh = develop::k_of(tab, l, gh, 0);
      q.ks = develop::k_of(tab, l, gs, l.ch);
      const auto r00 = develop::range_of(tab, l, gh.i0, gs.i0);
      const auto r10 = develop::range_of(tab, l, gh.i1, gs.i0);
      const auto r01 = develop::range_of(tab, l, gh.i0, gs.i1);
      const auto r11 = develop::range_of(tab, l, gh.i1, gs.i1);
      const float low0 = r00.first + (r10.first - r00.first) * gh.t;
      const float low1 = r00.second + (r10.second - r00.second) * gh.t;
      const float high0 = r01.first + (r11.first - r01.first) * gh.t;
      const float high1 = r01.second + (r11.second - r01.second) * gh.t;
      q.lo = low0 + (high0 - low0) * gs.t;
      q.hi = low1 + (high1 - low1) * gs.t;
    }
    return q;
  };
  const Place fixed = place(develop::grid_at(hg, hg.at), develop::grid_at(sg, sg.at));
  std::vector<MapAt> cols;
  if constexpr (MAP) {
    cols.resize(e.w);
    for (std::uint32_t x = 0; x < e.w; ++x) cols[x] = map_at(x, p.x0, map.width, p.frame_w);
  }
  each_row(e, e.w * (MAP ? 8 : 1), [&](std::uint32_t y) {
    const float* in = src.row(y);
    float* out = dst.row_out(y);
    const MapAt my = MAP ? map_at(y, p.y0, map.height, p.frame_h) : MapAt{0, 0, 0.0f};
    const float* top = MAP ? map.row(my.i0) : nullptr;
    const float* bottom = MAP ? map.row(my.i1) : nullptr;
    for (std::uint32_t x = 0; x < e.w; ++x) {
      float c[3] = {in[4 * x], in[4 * x + 1], in[4 * x + 2]};
      if constexpr (MAP) {
        const MapAt mx_ = cols[x];
        float at[4];
        for (int k = 0; k < 4; ++k) {
          const float a = top[4 * mx_.i0 + k], b = top[4 * mx_.i1 + k];
          const float cc = bottom[4 * mx_.i0 + k], dd = bottom[4 * mx_.i1 + k];
          const float t0 = a + (b - a) * mx_.t;
          const float t1 = cc + (dd - cc) * mx_.t;
          at[k] = t0 + (t1 - t0) * my.t;
        }
        const float v = std::log2(mx(norm_of(c), p.level_floor));
        const float ex = EXPOSURE ? channel(local, x, y, 0) : 0.0f;
        Place q = fixed;
        if constexpr (AMOUNTS)
          q = place(develop::grid_at(hg, hg.at + channel(area, x, y, 0)),
                    develop::grid_at(sg, sg.at + channel(area, x, y, 1)));
        const GridAt& gh = q.gh;
        const GridAt& gs = q.gs;
        const float own_h = develop::shift_of(tab, l, v - ex, gh, 0);
        const float own_s = develop::shift_of(tab, l, v, gs, l.ch);
        const float u = std::fabs(v - at[0]);
        const float wh = std::fabs(own_h) + std::fabs(develop::shift_of(tab, l, at[0] - ex, gh, 0));
        const float ws = std::fabs(own_s) + std::fabs(develop::shift_of(tab, l, at[0], gs, l.ch));
        const float share =
            (wh * develop::own(u, at[2], q.kh) + ws * develop::own(u, at[3], q.ks)) /
            mx(wh + ws, 1e-6f);
        const float lo = q.lo, hi = q.hi;
        float s = clampf(at[1] + (own_h + own_s - at[1]) * share, lo, hi);
        if (std::isnan(s)) s = 0.0f;
        if (s != 0.0f) {
          float gain = std::exp2(s);
          const float m = mx(c[0], mx(c[1], c[2]));
          if (s > 0.0f && m > 0.0f) gain = mn(gain, mx(0.98f / m, 1.0f));
          for (float& v3 : c) v3 *= gain;
        }
      }
      near_white(c, p.headroom);
      out[4 * x] = c[0];
      out[4 * x + 1] = c[1];
      out[4 * x + 2] = c[2];
      out[4 * x + 3] = 1.0f;
    }
  });
}

// The near-white fade of "local_apply" without a map over w texels of a row, sixteen at a time as
// the tone curve's apply goes; in may be out.
void fade_row(float headroom, const float* in, float* out, std::uint32_t w) {
  const float from = gpu::kernels::NEAR_CLIP_FROM * headroom;
  const float to = gpu::kernels::NEAR_CLIP_TO * headroom;
  float r[TONE_LANES], g[TONE_LANES], b[TONE_LANES];
  for (std::uint32_t x0 = 0; x0 < w; x0 += TONE_LANES) {
    const int n = static_cast<int>(std::min<std::uint32_t>(TONE_LANES, w - x0));
    fmath::load_block<TONE_LANES>(in + 4 * std::size_t{x0}, n, r, g, b);
    fmath::near_white_lanes<TONE_LANES>(from, to, r, g, b);
    fmath::store_rgb1<TONE_LANES>(out + 4 * std::size_t{x0}, r, g, b, n);
  }
}

// "local_apply" without a map: the near-white fade alone.
void local_fade_rows(const Dispatch& d, const LocalApplyPrm& p, Extent e) {
  const Image& src = d.image(0);
  const Image& dst = d.image(2);
  each_row(e, e.w, [&](std::uint32_t y) { fade_row(p.headroom, src.row(y), dst.row_out(y), e.w); });
}

bool local_apply(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& map = d.image(1);
  const Image& dst = d.image(2);
  const Image& local = d.image(5);
  const Image& area = d.image(6);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  const auto& p = d.block<LocalApplyPrm>(3);
  const std::int32_t fixed = d.constant(0, -1);
  const auto on = [&](std::int32_t bit, float field) {
    return fixed >= 0 ? (fixed & bit) != 0 : field > 0.5f;
  };
  const bool with_map = on(develop::LOCAL_MAP, p.map_given);
  const bool exposure = with_map && on(develop::LOCAL_EXPOSURE, p.exposure_given);
  const bool amounts = with_map && on(develop::LOCAL_AMOUNTS, p.amounts_used);
  const Extent e = domain(d, {&src, &dst});
  if (with_map) {
    const Grid hg = grid_of(p.h_at, p.h_under, p.h_over, p.h_below, p.h_count);
    const Grid sg = grid_of(p.s_at, p.s_under, p.s_over, p.s_below, p.s_count);
    if (map.float_channels() != 4 || map.width == 0 || map.height == 0 ||
        !holds(d.words<const float>(4),
               TableLayout{p.lo, p.step, static_cast<std::uint64_t>(p.n), hg.count, sg.count}))
      return false;
    if (exposure && (!covers(local, e) || local.float_channels() == 0)) return false;
    if (amounts && (!covers(area, e) || area.float_channels() == 0)) return false;
  }
  if (!with_map)
    local_fade_rows(d, p, e);
  else if (exposure)
    amounts ? local_rows<true, true, true>(d, p, e) : local_rows<true, true, false>(d, p, e);
  else
    amounts ? local_rows<true, false, true>(d, p, e) : local_rows<true, false, false>(d, p, e);
  return true;
}

constexpr TwinEntry TABLE[] = {
    {"tone_level", tone_level}, {"tone_apply", tone_apply},   {"guided_prep", guided_prep},
    {"guided_ab", guided_ab},   {"guided_out", guided_out},   {"max_stops", max_stops},
    {"presence", presence},     {"pyr_down", pyr_down},       {"pyr_down4", pyr_down4},
    {"pyr_mode", pyr_mode},     {"pyr_up", pyr_up},           {"buf_to_plane", buf_to_plane},
    {"llf_acc4", llf_acc4},     {"llf_remap4", llf_remap4},   {"tm_pack", tm_pack},
    {"tm_plain", tm_plain},     {"local_apply", local_apply},
};

}  // namespace tonefam
}  // namespace

void near_white_fade_row(float headroom, const float* in, float* out, std::uint32_t w) {
  tonefam::fade_row(headroom, in, out, w);
}

std::span<const TwinEntry> tone_twins() {
  return tonefam::TABLE;
}

}  // namespace gpu::native
