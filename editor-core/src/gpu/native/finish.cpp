// Twins of the develop's last step ("finish") and of its first ones ("lens", "light"), which sit
// in this family's table so that the lens-and-light family's own table stays free for its other
// kernels; their code is in finish_lens.cpp and finish_light.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bw/mod.hpp"
#include "color.hpp"
#include "gpu/develop/finish.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/families.hpp"
#include "gpu/native/finish_glsl.hpp"
#include "gpu/native/finish_twins.hpp"

namespace gpu::native {

namespace {

using glsl::clamp;
using glsl::mat9;
using glsl::max2;
using glsl::max3;
using glsl::min2;
using glsl::min3;
using glsl::powp;
using glsl::sstep;
using glsl::V3;
using kernels::LUMA;
using kernels::OKLAB_M2;
using kernels::OKLAB_M2_INV;

constexpr float FIN_PI = 3.14159265358979f;
constexpr float FIN_DEGREES = 180.0f / FIN_PI;
constexpr float FIN_RADIANS = FIN_PI / 180.0f;

V3 fin_oklab(const std::array<float, 9>& m, V3 c) {
  const V3 l = mat9(m, c);
  return mat9(OKLAB_M2, {glsl::cbrt(l.x), glsl::cbrt(l.y), glsl::cbrt(l.z)});
}
V3 fin_oklab_rgb(const std::array<float, 9>& m, V3 lab) {
  const V3 l = mat9(OKLAB_M2_INV, lab);
  return mat9(m, {l.x * l.x * l.x, l.y * l.y * l.y, l.z * l.z * l.z});
}
float fin_rem360(float h) {
  return h - 360.0f * std::floor(h / 360.0f);
}
float fin_hue(V3 lab) {
  return std::atan2(lab.z, lab.y) * FIN_DEGREES;
}

// [SECTION] the gamut fit (lib_prm)

bool fin_inside(const GamutFitPrm& g, V3 l0, V3 dl, float k) {
  const V3 l{l0.x + k * dl.x, l0.y + k * dl.y, l0.z + k * dl.z};
  const V3 c = mat9(g.from_lms, {l.x * l.x * l.x, l.y * l.y * l.y, l.z * l.z * l.z});
  return c.x >= -0.000001f && c.y >= -0.000001f && c.z >= -0.000001f && c.x <= 1.000001f &&
         c.y <= 1.000001f && c.z <= 1.000001f;
}

float fin_compress(const GamutFitPrm& g, float d) {
  const float t = kernels::GAMUT_THRESHOLD;
  if (d <= t) return d;
  const float s = g.scale;
  const float x = (d - t) / s;
  return t + s * x / powp(1.0f + powp(x, kernels::GAMUT_POWER), 1.0f / kernels::GAMUT_POWER);
}

V3 fin_gamut_fit(const GamutFitPrm& g, V3 c) {
  const float y = g.luma[0] * c.x + g.luma[1] * c.y + g.luma[2] * c.z;
  if (!(y > 0.0f) || y > 3.0e38f) return {};
  if (max3(c) <= 1.0f && (y - min3(c)) / y <= kernels::GAMUT_SAFE) return glsl::max0(c);
  V3 lab = fin_oklab(g.to_lms, c);
  const float chroma = std::sqrt(lab.y * lab.y + lab.z * lab.z);
  if (!(lab.x > 0.0f)) return {};
  lab.x = min2(lab.x, 0.9999f);
  float d = 0.0f;
  if (chroma >= 0.0000001f) {
    const V3 l0 = mat9(OKLAB_M2_INV, {lab.x, 0.0f, 0.0f});
    const V3 dl = mat9(OKLAB_M2_INV, {0.0f, lab.y, lab.z});
    float a = 0.0f;
    float b = 1.0f;
    bool found = false;
    if (fin_inside(g, l0, dl, 1.0f)) {
      b = 1.0f / min2(kernels::GAMUT_THRESHOLD, 0.5f);
      if (fin_inside(g, l0, dl, b)) {
        d = 1.0f / b;
        found = true;
      } else {
        a = 1.0f;
      }
    }
    if (!found) {
      for (int i = 0; i < 12; ++i) {
        const float m = (a + b) * 0.5f;
        if (fin_inside(g, l0, dl, m))
          a = m;
        else
          b = m;
      }
      d = 1.0f / max2(a, 0.000001f);
    }
  }
  if (d > kernels::GAMUT_THRESHOLD) {
    const float s = fin_compress(g, d) / d;
    const V3 o = fin_oklab_rgb(g.from_lms, {lab.x, s * lab.y, s * lab.z});
    return {clamp(o.x, 0.0f, 1.0f), clamp(o.y, 0.0f, 1.0f), clamp(o.z, 0.0f, 1.0f)};
  }
  return {clamp(c.x, 0.0f, 1.0f), clamp(c.y, 0.0f, 1.0f), clamp(c.z, 0.0f, 1.0f)};
}

// [SECTION] the steps of "finish"

struct FinEnds {
  float gain, black, lift;
};

FinEnds fin_ends_of(float whites, float blacks) {
  using namespace kernels;
  const float w = clamp(whites, -100.0f, 100.0f) / 100.0f;
  const float b = clamp(blacks, -100.0f, 100.0f) / 100.0f;
  const float stops =
      w >= 0.0f ? WHITE_STRETCH * powp(w, WHITE_CURVE) : -WHITE_PULL * powp(-w, WHITE_CURVE);
  const float k = powp(std::fabs(b), BLACK_CURVE);
  return {std::exp2(stops), b < 0.0f ? BLACK_POINT * k : 0.0f, b > 0.0f ? BLACK_LIFT * k : 0.0f};
}

float fin_ends_curve(float e, const FinEnds& ends) {
  using namespace kernels;
  float v;
  if (ends.gain >= 1.0f)
    v = e * (1.0f + (ends.gain - 1.0f) * sstep(0.0f, WHITE_REACH, e));
  else
    v = e * (1.0f - (1.0f - ends.gain) * sstep(WHITE_PULL_FROM, 1.0f, e));
  if (ends.black > 0.0f) v = max2(v - ends.black, 0.0f) / (1.0f - ends.black);
  v = v + ends.lift * (1.0f - sstep(0.0f, BLACK_REACH, v));
  return clamp(v, 0.0f, 1.0f);
}

// The curve on the extremes, the channels between placed proportionally, back to linear.
V3 fin_ends_tone(V3 t, const FinEnds& ends) {
  const V3 e{glsl::to_perceptual(t.x), glsl::to_perceptual(t.y), glsl::to_perceptual(t.z)};
  const float hi = max3(e);
  const float lo = min3(e);
  const float h2 = fin_ends_curve(hi, ends);
  const float l2 = fin_ends_curve(lo, ends);
  V3 o{h2, h2, h2};
  if (hi > lo) {
    const float k = h2 - l2, span = hi - lo;
    o = {l2 + k * (e.x - lo) / span, l2 + k * (e.y - lo) / span, l2 + k * (e.z - lo) / span};
  }
  return {glsl::from_perceptual(o.x), glsl::from_perceptual(o.y), glsl::from_perceptual(o.z)};
}

struct FinStep {
  const FinishPrm& p;
  std::int32_t sw;
  bool on(std::int32_t bit) const { return (sw & bit) != 0; }

  V3 render(V3 t) const {
    const V3 lab = fin_oklab(p.to_lms, glsl::max0(t));
    const float c = std::sqrt(lab.y * lab.y + lab.z * lab.z);
    if (!(c > 1e-7f)) return t;
    const float fl = clamp(lab.x, 0.0f, 1.0f) * 10.0f;
    const int i = std::min(static_cast<int>(std::floor(fl)), 9);
    const float gl = p.gains[i] + (p.gains[i + 1] - p.gains[i]) * (fl - static_cast<float>(i));
    const float w = sstep(0.0f, 0.04f, c);
    const float hd = fin_rem360(fin_hue(lab));
    const float fh = hd / 10.0f;
    const int j = static_cast<int>(std::floor(fh)) % 36;
    const int j1 = (j + 1) % 36;
    const float u = fh - std::floor(fh);
    const float* e0 = &p.hues[3 * j];
    const float* e1 = &p.hues[3 * j1];
    const float ex = e0[0] + (e1[0] - e0[0]) * u;
    const float ey = e0[1] + (e1[1] - e0[1]) * u;
    const float ez = e0[2] + (e1[2] - e0[2]) * u;
    const float h = (hd + ex * w) * FIN_RADIANS;
    float c2 = c * gl * (1.0f + (ey - 1.0f) * w);
    if (c2 > p.knee_start) {
      const float x = c2 - p.knee_start;
      c2 = p.knee_start + x / (1.0f + x / (p.knee_limit - p.knee_start));
    }
    const float l2 = max2(lab.x * (1.0f + (ez - 1.0f) * w) - p.density * c2 * c2, 0.0f);
    return fin_oklab_rgb(p.from_lms, {l2, c2 * std::cos(h), c2 * std::sin(h)});
  }

  V3 palette(V3 t, float more) const {
    if (!on(FINISH_PALETTE) && more == 1.0f) return t;
    const V3 lab = fin_oklab(p.to_lms, glsl::max0(t));
    float l = lab.x;
    const float c = std::sqrt(lab.y * lab.y + lab.z * lab.z);
    if (c < 1e-6f) return t;
    float h = fin_hue(lab);
    float k = p.chroma * more;
    const float hd = fin_rem360(h);
    if (on(FINISH_NATURE)) {
      const float lush = sstep(105.0f, 140.0f, hd) * (1.0f - sstep(265.0f, 300.0f, hd));
      k *= 1.0f + p.nature * lush;
    }
    if (on(FINISH_VIBRANCE)) {
      const float skin = sstep(20.0f, 40.0f, hd) * (1.0f - sstep(70.0f, 90.0f, hd));
      k *= 1.0f + p.vibrance * (1.0f - sstep(0.0f, 0.2f, c)) * (1.0f - 0.5f * skin);
    }
    if (on(FINISH_BANDED)) {
      const auto& hues = bw::BAND_HUES;
      float hh = hd;
      if (hh < hues[0]) hh += 360.0f;
      int i0 = 0;
      float w = 1.0f;
      for (int i = 0; i < 8; ++i) {
        const float a = hues[i];
        const float b = i < 7 ? hues[i + 1] : hues[0] + 360.0f;
        if (hh >= a && hh <= b) {
          const float tt = (hh - a) / (b - a);
          i0 = i;
          w = 0.5f * (1.0f + std::cos(FIN_PI * tt));
          break;
        }
      }
      const int i1 = (i0 + 1) % 8;
      const float* b0 = &p.bands[3 * i0];
      const float* b1 = &p.bands[3 * i1];
      const float sx = b0[0] * w + b1[0] * (1.0f - w);
      const float sy = (b0[1] - 1.0f) * w + (b1[1] - 1.0f) * (1.0f - w);
      const float sz = (b0[2] - 1.0f) * w + (b1[2] - 1.0f) * (1.0f - w);
      h += sx;
      k *= 1.0f + sy;
      l *= 1.0f + sz * sstep(0.0f, 0.08f, c);
    }
    const float hr = h * FIN_RADIANS;
    const float ck = c * max2(k, 0.0f);
    return fin_oklab_rgb(p.from_lms, {max2(l, 0.0f), ck * std::cos(hr), ck * std::sin(hr)});
  }

  // Bright colours move towards a grey as bright, never past 1.
  static V3 to_white(V3 t) {
    const float y = LUMA[0] * t.x + LUMA[1] * t.y + LUMA[2] * t.z;
    if (y >= 1.0f) return {1.0f, 1.0f, 1.0f};
    const float fade = sstep(kernels::WHITE_FROM, 1.0f, y);
    float k = 1.0f - fade * fade;
    const float m = max3(t);
    if (y + (m - y) * k > 1.0f) k = (1.0f - y) / (m - y);
    return {y + (t.x - y) * k, y + (t.y - y) * k, y + (t.z - y) * k};
  }

  V3 toned(V3 t) const {
    const V3 lab = fin_oklab(p.to_lms, glsl::max0(t));
    const float f = clamp(lab.x, 0.0f, 1.0f) * 64.0f;
    const int i = std::min(static_cast<int>(std::floor(f)), 63);
    const float w = f - static_cast<float>(i);
    const float* e0 = &p.toning[3 * i];
    const float* e1 = &p.toning[3 * i + 3];
    const float ax = e0[0] + (e1[0] - e0[0]) * w;
    const float ay = e0[1] + (e1[1] - e0[1]) * w;
    const float az = e0[2] + (e1[2] - e0[2]) * w;  // (a, b, L)
    return fin_oklab_rgb(p.from_lms, {max2(lab.x + az, 0.0f), lab.y + ax, lab.z + ay});
  }
};

// The working space's transfer curve, for either sign, over a row of interleaved channels.
void fin_encode_row(float* out, std::uint32_t n, bool power, float gamma) {
  const float inv = 1.0f / gamma;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (int ch = 0; ch < 3; ++ch) {
      const float v = out[4 * i + ch];
      const float a = std::fabs(v);
      const float e = power ? powp(a, inv) : glsl::srgb_encode(a);
      out[4 * i + ch] = v < 0.0f ? -e : e;
    }
    out[4 * i + 3] = 1.0f;
  }
}

bool finish_twin(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& p = d.block<FinishPrm>(2);
  const Image& local = d.image(3);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  std::int32_t sw = d.constant(0, -1);
  if (sw < 0) sw = finish_switches(p);
  const FinStep step{p, sw};
  const bool masks = step.on(FINISH_MASKS);
  if (masks && (local.float_channels() != 4 || local.width == 0 || local.height == 0)) return false;
  // The chain's offsets are whole texels from the target's corner; any other form is left to
  // the device.
  if (!(p.offset_x >= 0.0f && p.offset_y >= 0.0f && p.offset_x < 1.0e9f && p.offset_y < 1.0e9f))
    return false;
  const auto ox = static_cast<std::uint32_t>(p.offset_x);
  const auto oy = static_cast<std::uint32_t>(p.offset_y);
  const std::uint32_t w = std::min(dst.width, d.groups_x * 16);
  const std::uint32_t h = std::min(dst.height, d.groups_y * 16);
  // Texels whose source lies past the source's edge are left as they are, as the kernel does.
  const std::uint32_t cols = src.width > ox ? std::min(w, src.width - ox) : 0;
  const std::uint32_t rows = src.height > oy ? std::min(h, src.height - oy) : 0;
  if (cols == 0 || rows == 0) return true;
  const bool ends_fixed = step.on(FINISH_ENDS);
  const bool mono = step.on(FINISH_MONO);
  const bool toning = step.on(FINISH_TONING);
  const bool render = step.on(FINISH_RENDER);
  const bool power = step.on(FINISH_POWER);
  const FinEnds block_ends{p.gain, p.black, p.lift};
  for_rows(rows, cols * 8, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint32_t sy = y + oy;
      const float* in = src.row(sy) + 4 * std::size_t{ox};
      const float* lrow = masks ? local.row(std::min(sy, local.height - 1)) : nullptr;
      float* out = dst.row_out(y);
      for (std::uint32_t x = 0; x < cols; ++x) {
        V3 t{in[4 * x], in[4 * x + 1], in[4 * x + 2]};
        FinEnds ends = block_ends;
        bool ends_on = ends_fixed;
        float more = 1.0f;
        if (masks) {
          const float* l = lrow + 4 * std::size_t{std::min(x + ox, local.width - 1)};
          if (l[0] != 0.0f || l[1] != 0.0f) {
            ends = fin_ends_of(p.whites + l[0], p.blacks + l[1]);
            ends_on = true;
          }
          more = max2(1.0f + l[2] / 100.0f, 0.0f);
        }
        if (ends_on) t = fin_ends_tone(t, ends);
        if (!mono) {
          if (render) t = step.render(t);
          t = FinStep::to_white(step.palette(t, more));
        } else if (toning) {
          t = step.toned(t);
        }
        const V3 rgb = fin_gamut_fit(p.gamut, mat9(p.space, t));
        out[4 * x] = rgb.x;
        out[4 * x + 1] = rgb.y;
        out[4 * x + 2] = rgb.z;
      }
      fin_encode_row(out, cols, power, p.gamma);
    }
  });
  return true;
}

constexpr TwinEntry TABLE[] = {
    {"finish", finish_twin},
    {"light", light_twin},
    {"lens", lens_twin},
};

}  // namespace

std::span<const TwinEntry> finish_twins() {
  return TABLE;
}

}  // namespace gpu::native
