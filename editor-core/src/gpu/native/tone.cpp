// Twins of the tone curve's kernels (its level, the guided filter's products, models and output,
// the curve itself) and of the highlights/shadows tone map (the reach, the reference levels, the
// remapping and its pyramids, the map's texels and the full-size apply), with the stops of the
// strongest channel and texture and clarity that share those planes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "gpu/develop/filters.hpp"
#include "gpu/develop/tone.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/families.hpp"

namespace gpu::native {

namespace {
// Named apart from the other families' files, which a unity build joins with this one.
namespace tonefam {

using gpu::kernels::LUMA;

// The device's min and max take the number of a NaN and a number.
inline float mx(float a, float b) {
  return std::fmax(a, b);
}
inline float mn(float a, float b) {
  return std::fmin(a, b);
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
  for_rows(e.h, e.w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = src.row(y);
      float* out = dst.row_out(y);
      if (mono)
        for (std::uint32_t x = 0; x < e.w; ++x) out[x] = std::log2(mx(luma(in + 4 * x), lowest));
      else
        for (std::uint32_t x = 0; x < e.w; ++x) out[x] = std::log2(mx(norm_of(in + 4 * x), lowest));
    }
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

// The kernel's local_level: the curve about the base b with the local slope kept at `detail`.
inline float local_level(const ToneTables& t, const ToneApplyPrm& p, float v, float b, float k) {
  if (v <= 0.0f) return 0.0f;
  const float pv = p.pivot;
  const float bk = pv + (b - pv) * k;
  const float lv = std::log2(v);
  if (t.at(t.slope, bk) * k >= p.detail) return t.tone_of(std::exp2(pv + (lv - pv) * k));
  const float o = std::log2(mx(t.at(t.tone, bk), 1e-9f)) + (lv - b) * p.detail;
  return mn(std::exp2(o), 1.0f);
}

template <bool MONO, bool MASKS>
void tone_rows(const Dispatch& d, const ToneTables& t, const ToneApplyPrm& p, Extent e) {
  const Image& src = d.image(0);
  const Image& model = d.image(1);
  const Image& dst = d.image(2);
  const Image& local = d.image(5);
  const std::uint32_t mc = model.float_channels();
  const std::uint32_t lc = local.float_channels();
  const float floor16 = std::exp2(-16.0f);
  for_rows(e.h, e.w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = src.row(y);
      const float* m = model.row(y);
      const float* l = local.row(std::min(y, local.height - 1));
      float* out = dst.row_out(y);
      for (std::uint32_t x = 0; x < e.w; ++x) {
        const float* c = in + 4 * x;
        const float v = MONO ? luma(c) : norm_of(c);
        const float b = m[mc * x] * std::log2(mx(v, floor16)) + m[mc * x + 1];
        float spread = 1.0f;
        if constexpr (MASKS) {
          // The fourth channel of a texture with fewer reads as 1.
          const float w = lc == 4 ? l[4 * std::min(x, local.width - 1) + 3] : 1.0f;
          spread = std::exp2(w * p.contrast);
        }
        float* o = out + 4 * x;
        if constexpr (MONO) {
          o[0] = o[1] = o[2] = local_level(t, p, v, b, spread);
        } else if (v <= 0.0f) {
          o[0] = o[1] = o[2] = 0.0f;
        } else {
          const float f = local_level(t, p, v, b, spread) / v;
          o[0] = mx(c[0], 0.0f) * f;
          o[1] = mx(c[1], 0.0f) * f;
          o[2] = mx(c[2], 0.0f) * f;
        }
        o[3] = 1.0f;
      }
    }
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
  for_rows(e.h, e.w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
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
  for_rows(e.h, e.w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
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
  for_rows(e.h, e.w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* m = model.row(y);
      const float* g = guide.row(y);
      float* out = dst.row_out(y);
      for (std::uint32_t x = 0; x < e.w; ++x) out[x] = m[mc * x] * g[gc * x] + m[mc * x + 1];
    }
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
  for_rows(e.h, e.w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = src.row(y);
      float* out = dst.row_out(y);
      for (std::uint32_t x = 0; x < e.w; ++x) {
        const float* c = in + 4 * x;
        out[x] = std::log2(mx(mx(c[0], mx(c[1], c[2])), p.lowest)) - p.grey;
      }
    }
  });
  return true;
}

constexpr TwinEntry TABLE[] = {
    {"tone_level", tone_level}, {"tone_apply", tone_apply}, {"guided_prep", guided_prep},
    {"guided_ab", guided_ab},   {"guided_out", guided_out}, {"max_stops", max_stops},
};

}  // namespace tonefam
}  // namespace

std::span<const TwinEntry> tone_twins() {
  return tonefam::TABLE;
}

}  // namespace gpu::native
