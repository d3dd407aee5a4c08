// Twins of the develop's last step ("finish") and of its first ones ("lens", "light"), which sit
// in this family's table so that the lens-and-light family's own table stays free for its other
// kernels; their code is in finish_lens.cpp and finish_light.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <immintrin.h>

#include "bw/mod.hpp"
#include "color.hpp"
#include "gpu/develop/finish.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/families.hpp"
#include "gpu/native/finish_math.hpp"
#include "gpu/native/finish_twins.hpp"

namespace gpu::native {

namespace {

using fmath::mat9;
using fmath::powp;
using fmath::V3;
using kernels::LUMA;
using kernels::OKLAB_M2;
using kernels::OKLAB_M2_INV;

constexpr float FIN_PI = 3.14159265358979f;
// Hues are compared with tables and ranges in degrees, while the sines and cosines take radians,
// so each step converts on the way in and on the way out.
constexpr float FIN_DEGREES = 180.0f / FIN_PI;
constexpr float FIN_RADIANS = FIN_PI / 180.0f;

// Undoes the Oklab transform: the inverse matrix gives the cube-rooted cone responses, cubing
// makes them linear and keeps their sign, and m takes them to RGB. The caller's m decides which
// RGB comes out: the colour steps pass p.from_lms, the gamut fit passes its own g.from_lms.
[[gnu::always_inline]] inline V3 fin_oklab_rgb(const std::array<float, 9>& m, V3 lab) {
  const V3 l = mat9(OKLAB_M2_INV, lab);
  return mat9(m, {l.x * l.x * l.x, l.y * l.y * l.y, l.z * l.z * l.z});
}

// Whites and blacks: the whites' gain, the black point and black's lift (the kernel's ends_of).
struct FinEnds {
  float gain, black, lift;
};

// The arguments may be a slider plus a mask's share, so they are clamped here: 80 + 40 gives 120,
// taken as 100, so w is 1. The white gain is a power of two of the stops. As b has one sign, at
// most one of black and lift is non-zero.
[[gnu::always_inline]] inline FinEnds fin_ends_of(float whites, float blacks) {
  using namespace kernels;
  const float w = fmath::vclamp(whites, -100.0f, 100.0f) / 100.0f;
  const float b = fmath::vclamp(blacks, -100.0f, 100.0f) / 100.0f;
  const float stretch = WHITE_STRETCH * powp(w, WHITE_CURVE);
  const float pull = -WHITE_PULL * powp(-w, WHITE_CURVE);
  const float stops = fmath::sel(w >= 0.0f, stretch, pull);
  const float k = powp(std::fabs(b), BLACK_CURVE);
  return {fmath::exp2_of(stops), fmath::sel(b < 0.0f, BLACK_POINT * k, 0.0f),
          fmath::sel(b > 0.0f, BLACK_LIFT * k, 0.0f)};
}

// [SECTION] the texels in blocks

// The kernel's steps on a block of texels at once, channel by channel: every step is a loop of
// fixed length over the block without branches (a select takes the place of each of the
// kernel's conditionals), which the compiler vectorises, as the device runs its invocations side
// by side. Each follows the kernel's function of the same name line by line, in its order of
// operations.
constexpr int FIN_LANES = 16;

// One array per channel instead of one struct per texel, so a vector load takes the same channel
// of neighbouring texels. The steps rewrite a block in place, each reading what the step before
// left.
struct FinLanes {
  float r[FIN_LANES], g[FIN_LANES], b[FIN_LANES];
};

using fmath::sel;
using fmath::vclamp;
using fmath::vmax;
using fmath::vmin;
using fmath::vsstep;

// The square roots of a block's lanes [base, base + N), four at a time (std::sqrt keeps errno,
// so it stays scalar) and stored eight at a time: the wide steps read them eight at a time right
// after, and no pair of stores of four forwards to such a read.
template <int N = FIN_LANES>
[[gnu::always_inline]] inline void fin_sqrt(const float* __restrict v, float* __restrict out,
                                            int base = 0) {
  // The loop below moves on by eight lanes, so any other N would read and write past base + N.
  static_assert(N % 8 == 0, "whole groups of eight lanes");
  using F8 = float __attribute__((vector_size(32)));
  for (int k = base; k < base + N; k += 8) {
    const F4 lo = _mm_sqrt_ps(_mm_loadu_ps(v + k)), hi = _mm_sqrt_ps(_mm_loadu_ps(v + k + 4));
    const F8 r = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    // Copied with memcpy because out is only known to have a float's alignment.
    std::memcpy(out + k, &r, sizeof r);
  }
}

// Oklab of a block's lanes [base, base + N) (with negative channels first taken to 0 when
// `clip`).
template <bool CLIP, int N = FIN_LANES>
[[gnu::always_inline]] inline void fin_oklab_block(const std::array<float, 9>& m,
                                                   const FinLanes& __restrict t,
                                                   float* __restrict L, float* __restrict A,
                                                   float* __restrict B, int base = 0) {
  for (int k = base; k < base + N; ++k) {
    // The render, palette and toning steps clip. The gamut fit does not, since a channel below 0
    // is part of what it has to bring back into range.
    const float x = CLIP ? vmax(t.r[k], 0.0f) : t.r[k];
    const float y = CLIP ? vmax(t.g[k], 0.0f) : t.g[k];
    const float z = CLIP ? vmax(t.b[k], 0.0f) : t.b[k];
    const float l = fmath::cbrt_of(m[0] * x + m[1] * y + m[2] * z);
    const float mm = fmath::cbrt_of(m[3] * x + m[4] * y + m[5] * z);
    const float s = fmath::cbrt_of(m[6] * x + m[7] * y + m[8] * z);
    L[k] = OKLAB_M2[0] * l + OKLAB_M2[1] * mm + OKLAB_M2[2] * s;
    A[k] = OKLAB_M2[3] * l + OKLAB_M2[4] * mm + OKLAB_M2[5] * s;
    B[k] = OKLAB_M2[6] * l + OKLAB_M2[7] * mm + OKLAB_M2[8] * s;
  }
}

[[gnu::always_inline]] inline V3 fin_oklab_rgb_lane(const std::array<float, 9>& m, float L, float A,
                                                    float B) {
  return fin_oklab_rgb(m, {L, A, B});
}

// Hue in degrees from Oklab's a and b, wrapped into 0..360.
[[gnu::always_inline]] inline float fin_hue_lane(float a, float b) {
  const float h = fmath::atan2_of(b, a) * FIN_DEGREES;
  // The floor makes negative angles positive: at -90 degrees h / 360 is -0.25, its floor is -1,
  // and -90 + 360 gives 270.
  return h - 360.0f * fmath::floor_of(h / 360.0f);
}

// Applies the ends' curve to the largest and the smallest channel only and puts each channel back
// at its old relative place between them, which keeps the order and spacing of the channels. With
// channels 0.2, 0.4 and 0.6, if the curve takes 0.6 to 0.8 and 0.2 to 0.1, the middle one becomes
// 0.1 + 0.7 * 0.2 / 0.4 = 0.45. The work is done on values raised to 1 / PERCEPTUAL and undone at
// the end.
[[gnu::always_inline]] inline void fin_ends_block(FinLanes& __restrict t,
                                                  const float* __restrict gain,
                                                  const float* __restrict black,
                                                  const float* __restrict lift,
                                                  const std::int32_t* __restrict on) {
  using namespace kernels;
  const auto curve = [](float e, float gn, float bk, float lf) __attribute__((always_inline)) {
    const float up = e * (1.0f + (gn - 1.0f) * vsstep(0.0f, WHITE_REACH, e));
    // A gain below 1 acts from WHITE_PULL_FROM upwards and in full at 1, so with a gain of 0.9
    // white lands on 0.9 while tones under that start stay as they were.
    const float down = e * (1.0f - (1.0f - gn) * vsstep(WHITE_PULL_FROM, 1.0f, e));
    const float v0 = sel(gn >= 1.0f, up, down);
    // Dividing by 1 - bk keeps white in place while the black point moves up: with bk at 0.1, 0.1
    // goes to 0, 0.55 to 0.5, and 1 stays 1.
    const float v1 = sel(bk > 0.0f, vmax(v0 - bk, 0.0f) / (1.0f - bk), v0);
    // The lift acts in full at 0 and fades out towards BLACK_REACH. It reads v1, so it has to
    // follow the black point.
    const float v = v1 + lf * (1.0f - vsstep(0.0f, BLACK_REACH, v1));
    return vclamp(v, 0.0f, 1.0f);
  };
  for (int k = 0; k < FIN_LANES; ++k) {
    // Negative channels are taken to 0 first, as a fractional power of a negative number is not
    // real.
    const float ex = powp(vmax(t.r[k], 0.0f), 1.0f / fmath::PERCEPTUAL);
    const float ey = powp(vmax(t.g[k], 0.0f), 1.0f / fmath::PERCEPTUAL);
    const float ez = powp(vmax(t.b[k], 0.0f), 1.0f / fmath::PERCEPTUAL);
    const float hi = vmax(ex, vmax(ey, ez));
    const float lo = vmin(ex, vmin(ey, ez));
    const float h2 = curve(hi, gain[k], black[k], lift[k]);
    const float l2 = curve(lo, gain[k], black[k], lift[k]);
    // A grey texel has a span of 0, and the divisions below then give no usable number. The
    // selects drop that result and give all three channels the curve's value h2.
    const bool spread = hi > lo;
    const float kk = h2 - l2, span = hi - lo;
    const float ox = sel(spread, l2 + kk * (ex - lo) / span, h2);
    const float oy = sel(spread, l2 + kk * (ey - lo) / span, h2);
    const float oz = sel(spread, l2 + kk * (ez - lo) / span, h2);
    // Lanes that are switched off keep their very bits instead of a value that went through two
    // powers and came back slightly rounded.
    t.r[k] = sel(on[k] != 0, powp(vmax(ox, 0.0f), fmath::PERCEPTUAL), t.r[k]);
    t.g[k] = sel(on[k] != 0, powp(vmax(oy, 0.0f), fmath::PERCEPTUAL), t.g[k]);
    t.b[k] = sel(on[k] != 0, powp(vmax(oz, 0.0f), fmath::PERCEPTUAL), t.b[k]);
  }
}

// The render step's tables as rows of eight floats a lane reads whole: a lightness gain and the
// next, and a hue's three factors and the next hue's, made once a dispatch from the block.
struct FinRenderRows {
  // Ten intervals of lightness need eleven gains in the block, as row 9 also reads p.gains[10].
  // The 36 hue rows are ten degrees apart and close into a circle, so they need no extra entry.
  static constexpr int GAINS = 10, HUES = 36;
  alignas(32) float gains[GAINS][8];
  alignas(32) float hues[HUES][8];

  explicit FinRenderRows(const FinishPrm& p) {
    for (int i = 0; i < GAINS; ++i) {
      std::fill(std::begin(gains[i]), std::end(gains[i]), 0.0f);
      gains[i][0] = p.gains[i];
      gains[i][1] = p.gains[i + 1];
    }
    for (int j = 0; j < HUES; ++j) {
      // The last row pairs 350 degrees with 0, so a hue of 357 blends towards the first entry
      // instead of reading past the table.
      const int j1 = j >= HUES - 1 ? 0 : j + 1;
      for (int c = 0; c < 3; ++c) {
        hues[j][c] = p.hues[3 * j + c];
        hues[j][3 + c] = p.hues[3 * j1 + c];
      }
      // The wide path loads whole rows of eight, so the two unused floats are given a value too.
      hues[j][6] = hues[j][7] = 0.0f;
    }
  }
};

// Turns each texel into Oklab lightness, chroma and hue, looks up a chroma gain by lightness and
// three factors by hue (a turn in degrees, a chroma factor, a lightness factor), then compresses
// high chroma and goes back to RGB. WIDE changes only how the table rows are fetched, not the
// arithmetic.
template <bool WIDE>
[[gnu::always_inline]] inline void fin_render_block(const FinishPrm& __restrict p,
                                                    const FinRenderRows& __restrict rows,
                                                    FinLanes& __restrict t) {
  float L[FIN_LANES], A[FIN_LANES], B[FIN_LANES], cc[FIN_LANES], c[FIN_LANES];
  fin_oklab_block<true>(p.to_lms, t, L, A, B);
  for (int k = 0; k < FIN_LANES; ++k) cc[k] = A[k] * A[k] + B[k] * B[k];
  fin_sqrt(cc, c);
  alignas(32) std::int32_t gi[FIN_LANES], hj[FIN_LANES];
  float fl[FIN_LANES], w[FIN_LANES], hd[FIN_LANES], u[FIN_LANES];
  for (int k = 0; k < FIN_LANES; ++k) {
    fl[k] = vclamp(L[k], 0.0f, 1.0f) * 10.0f;
    // The index stops at 9 so that a next gain exists. A lightness of 0.37 gives fl 3.7, row 3 and
    // a fraction of 0.7; a lightness of 1 gives fl 10, row 9 and a fraction of 1, which is the
    // last gain exactly.
    gi[k] = std::min(fmath::index_of(fl[k], 0, 10), 9);
    // The hue of a nearly grey texel is mostly rounding noise, so the factors chosen by hue come
    // in gradually as chroma goes from 0 to 0.04.
    w[k] = vsstep(0.0f, 0.04f, c[k]);
    hd[k] = fin_hue_lane(A[k], B[k]);
    const float fh = hd[k] / 10.0f;
    const float ff = fmath::floor_of(fh);
    const std::int32_t j0 = fmath::index_of(ff, 0, 36);
    // Rounding in the wrap can leave a hue of exactly 360, which gives index 36; that is the same
    // hue as row 0.
    hj[k] = sel(j0 >= 36, j0 - 36, j0);
    u[k] = fh - ff;
  }
  // Each lane's gain and the next, and its hue's factors and the next hue's.
  alignas(32) float g0[FIN_LANES], g1[FIN_LANES], e[6][FIN_LANES];
  // Each call gathers the rows of eight lanes and turns them into columns, so col[q] holds entry q
  // for all eight. The other branch fills the same arrays lane by lane, and the loop after it does
  // not depend on which one ran.
  if constexpr (WIDE) {
    for (int k0 = 0; k0 < FIN_LANES; k0 += 8) {
      fmath::Row8 col[8];
      fmath::row_columns8(&rows.gains[0][0], gi + k0, col);
      std::memcpy(g0 + k0, &col[0], sizeof col[0]);
      std::memcpy(g1 + k0, &col[1], sizeof col[1]);
      fmath::row_columns8(&rows.hues[0][0], hj + k0, col);
      for (int q = 0; q < 6; ++q) std::memcpy(e[q] + k0, &col[q], sizeof col[q]);
    }
  } else {
    for (int k = 0; k < FIN_LANES; ++k) {
      g0[k] = rows.gains[gi[k]][0];
      g1[k] = rows.gains[gi[k]][1];
      for (int q = 0; q < 6; ++q) e[q][k] = rows.hues[hj[k]][q];
    }
  }
  for (int k = 0; k < FIN_LANES; ++k) {
    const float gl = g0[k] + (g1[k] - g0[k]) * (fl[k] - static_cast<float>(gi[k]));
    const float ex = e[0][k] + (e[3][k] - e[0][k]) * u[k];
    const float ey = e[1][k] + (e[4][k] - e[1][k]) * u[k];
    const float ez = e[2][k] + (e[5][k] - e[2][k]) * u[k];
    const float h = (hd[k] + ex * w[k]) * FIN_RADIANS;
    const float c1 = c[k] * gl * (1.0f + (ey - 1.0f) * w[k]);
    // Chroma past knee_start bends smoothly towards knee_limit without reaching it. With a start
    // of 0.2 and a limit of 0.3, a chroma of 0.3 has x = 0.1 and becomes 0.2 + 0.1 / (1 + 1) =
    // 0.25. The slope is 1 at the start, so the curve has no kink there.
    const float x = c1 - p.knee_start;
    const float c2 =
        sel(c1 > p.knee_start, p.knee_start + x / (1.0f + x / (p.knee_limit - p.knee_start)), c1);
    // The density term grows with the square of the compressed chroma, so it must come after the
    // knee. The result is held at 0, since a negative lightness would cube into negative light.
    const float l2 = vmax(L[k] * (1.0f + (ez - 1.0f) * w[k]) - p.density * c2 * c2, 0.0f);
    float sn, cs;
    fmath::sincos_of(h, sn, cs);
    const V3 o = fin_oklab_rgb_lane(p.from_lms, l2, c2 * cs, c2 * sn);
    // Texels without colour keep their input instead of a round trip through Oklab. The negated
    // comparison also holds for a NaN chroma.
    const bool keep = !(c[k] > 1e-7f);
    t.r[k] = sel(keep, t.r[k], o.x);
    t.g[k] = sel(keep, t.g[k], o.y);
    t.b[k] = sel(keep, t.b[k], o.z);
  }
}

// Scales chroma, turns hue and shifts lightness for the palette settings. The template flags
// compile unused parts out of the loop; FIN_PALETTES holds the eight combinations. Each lane's
// more multiplies the chroma, which is how a local mask reaches this step.
template <bool NATURE, bool VIBRANCE, bool BANDED>
[[gnu::always_inline]] inline void fin_palette_block(const FinishPrm& __restrict p, bool palette,
                                                     FinLanes& __restrict t,
                                                     const float* __restrict more) {
  float L[FIN_LANES], A[FIN_LANES], B[FIN_LANES], cc[FIN_LANES], c[FIN_LANES];
  fin_oklab_block<true>(p.to_lms, t, L, A, B);
  for (int k = 0; k < FIN_LANES; ++k) cc[k] = A[k] * A[k] + B[k] * B[k];
  fin_sqrt(cc, c);
  const auto& hues = bw::BAND_HUES;
  for (int k = 0; k < FIN_LANES; ++k) {
    float h = fmath::atan2_of(B[k], A[k]) * FIN_DEGREES;
    const float hd = h - 360.0f * fmath::floor_of(h / 360.0f);
    float l = L[k];
    float kk = p.chroma * more[k];
    if constexpr (NATURE) {
      // The weight is 1 for hues from 140 to 265 degrees and fades to 0 at 105 and at 300, so a
      // nature of 0.2 multiplies the chroma of a hue of 200 by 1.2 and leaves a hue of 50 alone.
      const float lush = vsstep(105.0f, 140.0f, hd) * (1.0f - vsstep(265.0f, 300.0f, hd));
      kk *= 1.0f + p.nature * lush;
    }
    if constexpr (VIBRANCE) {
      const float skin = vsstep(20.0f, 40.0f, hd) * (1.0f - vsstep(70.0f, 90.0f, hd));
      // Vibrance favours weak colours: its effect fades to nothing at a chroma of 0.2 and is
      // halved for hues from 40 to 70. With a vibrance of 0.4 and a chroma close to 0, the factor
      // is about 1.4 in general and about 1.2 at a hue of 55.
      kk *= 1.0f + p.vibrance * (1.0f - vsstep(0.0f, 0.2f, c[k])) * (1.0f - 0.5f * skin);
    }
    if constexpr (BANDED) {
      // The bands cover one turn that starts at hues[0], so a hue below that start is moved up by
      // 360 to fall into the last band, which ends at hues[0] + 360.
      const float hh = sel(hd < hues[0], hd + 360.0f, hd);
      // The first band that holds the hue, as the kernel's search from the first finds it.
      std::int32_t i0 = 0;
      float tt = 0.0f;
      bool found = false;
      const auto band = [&](std::int32_t i) __attribute__((always_inline)) {
        const float a = hues[i];
        const float b = i < 7 ? hues[i + 1] : hues[0] + 360.0f;
        const bool in = (hh >= a) & (hh <= b);
        i0 = sel(in, i, i0);
        tt = sel(in, (hh - a) / (b - a), tt);
        found = found | in;
      };
      // The order from 7 down to 0 matters, because a later match overwrites an earlier one. A hue
      // exactly on hues[3] fits bands 3 and 2 and ends in band 2 with tt = 1.
      band(7), band(6), band(5), band(4), band(3), band(2), band(1), band(0);
      float cs, sn;
      fmath::sincos_of(FIN_PI * tt, sn, cs);
      // A raised cosine blends the two neighbouring bands: the weight of band i0 is 1 at its own
      // hue, 0.5 halfway and 0 at the next one. A hue that ends band 2 therefore gets all its
      // weight from band 3, and the blend has no step at the border.
      const float w = sel(found, 0.5f * (1.0f + cs), 1.0f);
      const std::int32_t i1 = (i0 + 1) & 7;
      const float sx = p.bands[3 * i0] * w + p.bands[3 * i1] * (1.0f - w);
      // Chroma and lightness factors are blended as distances from 1, while the hue shift is
      // blended as it is. With factors of 1.2 and 1.0 at equal weight, sy is 0.1 and the chroma is
      // multiplied by 1.1.
      const float sy = (p.bands[3 * i0 + 1] - 1.0f) * w + (p.bands[3 * i1 + 1] - 1.0f) * (1.0f - w);
      const float sz = (p.bands[3 * i0 + 2] - 1.0f) * w + (p.bands[3 * i1 + 2] - 1.0f) * (1.0f - w);
      h += sx;
      kk *= 1.0f + sy;
      // The lightness change fades in up to a chroma of 0.08, so that near-greys are not
      // brightened or darkened by a hue that hardly means anything.
      l *= 1.0f + sz * vsstep(0.0f, 0.08f, c[k]);
    }
    const float hr = h * FIN_RADIANS;
    // A negative factor would turn the colour to the opposite hue, so grey is the furthest it can
    // go.
    const float ck = c[k] * vmax(kk, 0.0f);
    float sn, cs;
    fmath::sincos_of(hr, sn, cs);
    const V3 o = fin_oklab_rgb_lane(p.from_lms, vmax(l, 0.0f), ck * cs, ck * sn);
    // The step also runs for masks alone; a lane whose mask leaves the chroma at exactly 1 then
    // keeps its texel untouched. The single & and | evaluate both sides, so the loop has no branch
    // here.
    const bool keep = (!palette & (more[k] == 1.0f)) | (c[k] < 1e-6f);
    t.r[k] = sel(keep, t.r[k], o.x);
    t.g[k] = sel(keep, t.g[k], o.y);
    t.b[k] = sel(keep, t.b[k], o.z);
  }
}

// Draws bright colours towards the grey of their own luminance, so that they reach white without a
// channel running past 1. From a luminance of 1 the texel is plain white.
[[gnu::always_inline]] inline void fin_white_block(FinLanes& __restrict t) {
  for (int k = 0; k < FIN_LANES; ++k) {
    const float y = LUMA[0] * t.r[k] + LUMA[1] * t.g[k] + LUMA[2] * t.b[k];
    const float fade = vsstep(kernels::WHITE_FROM, 1.0f, y);
    const float k0 = 1.0f - fade * fade;
    const float m = vmax(t.r[k], vmax(t.g[k], t.b[k]));
    // When the faded colour would still pass 1, the factor is cut so that the largest channel
    // lands on 1. With y = 0.8, m = 1.4 and k0 = 0.75 it would reach 1.25, so kk becomes 0.2 / 0.6
    // and the channel ends at 1. For y below 1, a grey texel has m = y, does not meet the
    // condition and so never uses the division by 0.
    const float kk = sel(y + (m - y) * k0 > 1.0f, (1.0f - y) / (m - y), k0);
    const bool white = y >= 1.0f;
    t.r[k] = sel(white, 1.0f, y + (t.r[k] - y) * kk);
    t.g[k] = sel(white, 1.0f, y + (t.g[k] - y) * kk);
    t.b[k] = sel(white, 1.0f, y + (t.b[k] - y) * kk);
  }
}

// Adds an offset in a, b and lightness that is read from the toning table by the texel's
// lightness. In fin_rows it takes the place of the render, palette and white steps when the
// picture is monochrome.
[[gnu::always_inline]] inline void fin_toned_block(const FinishPrm& __restrict p,
                                                   FinLanes& __restrict t) {
  float L[FIN_LANES], A[FIN_LANES], B[FIN_LANES];
  fin_oklab_block<true>(p.to_lms, t, L, A, B);
  for (int k = 0; k < FIN_LANES; ++k) {
    const float f = vclamp(L[k], 0.0f, 1.0f) * 64.0f;
    // The cap at 63 leaves room for the next entry, so the table needs 65 entries of three floats.
    // A lightness of 1 gives f = 64, entry 63 and w = 1, which reads entry 64 exactly.
    const std::int32_t i = std::min(fmath::index_of(f, 0, 64), 63);
    const float w = f - static_cast<float>(i);
    const auto& e = p.toning;
    const float ax = e[3 * i] + (e[3 * i + 3] - e[3 * i]) * w;
    const float ay = e[3 * i + 1] + (e[3 * i + 4] - e[3 * i + 1]) * w;
    const float az = e[3 * i + 2] + (e[3 * i + 5] - e[3 * i + 2]) * w;  // (a, b, L)
    const V3 o = fin_oklab_rgb_lane(p.from_lms, vmax(L[k] + az, 0.0f), A[k] + ax, B[k] + ay);
    t.r[k] = o.x;
    t.g[k] = o.y;
    t.b[k] = o.z;
  }
}

// Tells whether the colour with its chroma scaled by k lies in the RGB cube. Before cubing, the
// cone responses are linear in k, so l0 (lightness alone) and dl (the full chroma) are worked out
// once per texel and each probe only adds k * dl. The margin of 0.000001 keeps rounding from
// putting a colour on the cube's face outside.
[[gnu::always_inline]] inline bool fin_inside_lane(const GamutFitPrm& g, V3 l0, V3 dl, float k) {
  const float lx = l0.x + k * dl.x, ly = l0.y + k * dl.y, lz = l0.z + k * dl.z;
  const float qx = lx * lx * lx, qy = ly * ly * ly, qz = lz * lz * lz;
  const auto& m = g.from_lms;
  const float cx = m[0] * qx + m[1] * qy + m[2] * qz;
  const float cy = m[3] * qx + m[4] * qy + m[5] * qz;
  const float cz = m[6] * qx + m[7] * qy + m[8] * qz;
  return (cx >= -0.000001f) & (cy >= -0.000001f) & (cz >= -0.000001f) & (cx <= 1.000001f) &
         (cy <= 1.000001f) & (cz <= 1.000001f);
}

// The working space's matrix and the gamut fit (lib_prm), the texels left in t.
[[gnu::always_inline]] inline void fin_fit_block(const FinishPrm& __restrict p,
                                                 FinLanes& __restrict t) {
  const GamutFitPrm& g = p.gamut;
  // c keeps the unclipped colour for the search, while t receives the first pass's answer and is
  // later overwritten only in lanes that are not easy.
  FinLanes c;
  for (int k = 0; k < FIN_LANES; ++k) {
    const V3 v = mat9(p.space, {t.r[k], t.g[k], t.b[k]});
    c.r[k] = v.x;
    c.g[k] = v.y;
    c.b[k] = v.z;
  }
  // Most blocks of a photo hold no colour near the gamut's edge: those skip the search, as the
  // device's invocations all taking the early return do.
  std::int32_t easy[FIN_LANES];
  for (int k = 0; k < FIN_LANES; ++k) {
    const float x = c.r[k], y = c.g[k], z = c.b[k];
    const float lum = g.luma[0] * x + g.luma[1] * y + g.luma[2] * z;
    const float mx = vmax(x, vmax(y, z)), mn = vmin(x, vmin(y, z));
    // A luminance that is zero, negative, NaN or beyond 3.0e38 has no colour to fit, and the texel
    // becomes black. The division by lum on the next line may then be meaningless, but none
    // already settles the lane.
    const bool none = !(lum > 0.0f) | (lum > 3.0e38f);
    // The second test measures how far the lowest channel lies below the luminance, relative to
    // it: a luminance of 0.5 with a lowest channel of 0.3 gives 0.4, which is compared with
    // GAMUT_SAFE.
    const bool safe = (mx <= 1.0f) & ((lum - mn) / lum <= kernels::GAMUT_SAFE);
    easy[k] = static_cast<std::int32_t>(none | safe);
    t.r[k] = sel(none, 0.0f, vmax(x, 0.0f));
    t.g[k] = sel(none, 0.0f, vmax(y, 0.0f));
    t.b[k] = sel(none, 0.0f, vmax(z, 0.0f));
  }
  // Half a block (the width of the wider processors' vectors) at a time: the colours near the
  // gamut's edge often fill only part of a block.
  constexpr int HALF = FIN_LANES / 2;
  float L[FIN_LANES], A[FIN_LANES], B[FIN_LANES], cc[FIN_LANES], chroma[FIN_LANES];
  for (int h0 = 0; h0 < FIN_LANES; h0 += HALF) {
    std::int32_t all_easy = 1;
    for (int k = h0; k < h0 + HALF; ++k) all_easy &= easy[k];
    if (all_easy) continue;
    fin_oklab_block<false, HALF>(g.to_lms, c, L, A, B, h0);
    for (int k = h0; k < h0 + HALF; ++k) cc[k] = A[k] * A[k] + B[k] * B[k];
    fin_sqrt<HALF>(cc, chroma, h0);
    for (int k = h0; k < h0 + HALF; ++k) {
      const float x = c.r[k], y = c.g[k], z = c.b[k];
      const bool dark = !(L[k] > 0.0f);
      // At a lightness of 1 the grey axis ends in the cube's corner, where no chroma fits, so the
      // search stays just below it.
      const float lx = vmin(L[k], 0.9999f);
      const V3 l0 = mat9(OKLAB_M2_INV, {lx, 0.0f, 0.0f});
      const V3 dl = mat9(OKLAB_M2_INV, {0.0f, A[k], B[k]});
      const bool in1 = fin_inside_lane(g, l0, dl, 1.0f);
      // The search looks for the factor at which the chroma meets the gamut's edge, and d below is
      // its inverse: an edge at 0.8 gives d = 1.25, outside. A colour still inside at this wide
      // factor has a d no larger than the threshold, which needs no squeezing.
      const float wide = 1.0f / std::min(kernels::GAMUT_THRESHOLD, 0.5f);
      const bool in2 = fin_inside_lane(g, l0, dl, wide);
      // If the colour itself is inside and the wide probe is outside, the edge lies between 1 and
      // wide; if the colour is outside, between 0 and 1.
      float a = sel(in1 & !in2, 1.0f, 0.0f);
      float b = sel(in1, wide, 1.0f);
      // Moves the inner end a up when the middle is inside and the outer end b down when it is
      // not. Twelve calls narrow a bracket of 0 to 1 to 1/4096, about 0.00024.
      const auto halve = [&]() __attribute__((always_inline)) {
        const float m = (a + b) * 0.5f;
        const bool in = fin_inside_lane(g, l0, dl, m);
        a = sel(in, m, a);
        b = sel(in, b, m);
      };
      // Twelve halvings, written out: a loop inside the block's loop keeps it from vectorising.
      halve(), halve(), halve(), halve(), halve(), halve();
      halve(), halve(), halve(), halve(), halve(), halve();
      const float found_d = 1.0f / b;
      // The inner end can still be 0 after the search, hence the floor under the divisor.
      const float search_d = 1.0f / vmax(a, 0.000001f);
      const float d = sel(chroma[k] >= 0.0000001f, sel(in1 & in2, found_d, search_d), 0.0f);
      // compress(d) for d above the threshold
      const float th = kernels::GAMUT_THRESHOLD;
      const float xs = (d - th) / g.scale;
      const float comp =
          th +
          g.scale * xs / powp(1.0f + powp(xs, kernels::GAMUT_POWER), 1.0f / kernels::GAMUT_POWER);
      // Scaling a and b by the same s lowers the chroma and keeps the hue. If d = 1.25 is
      // compressed to 0.95, s is 0.76, which is 0.95 of the way to the edge at 0.8. Lanes at or
      // below the threshold compute this too, but squeeze leaves their result unused.
      const float s = comp / d;
      const V3 o = fin_oklab_rgb(g.from_lms, {lx, s * A[k], s * B[k]});
      const bool squeeze = d > th;
      const float fx = sel(squeeze, vclamp(o.x, 0.0f, 1.0f), vclamp(x, 0.0f, 1.0f));
      const float fy = sel(squeeze, vclamp(o.y, 0.0f, 1.0f), vclamp(y, 0.0f, 1.0f));
      const float fz = sel(squeeze, vclamp(o.z, 0.0f, 1.0f), vclamp(z, 0.0f, 1.0f));
      // The lanes without colour or safely inside keep what the first pass gave them.
      const bool kept = easy[k] != 0;
      t.r[k] = sel(kept, t.r[k], sel(dark, 0.0f, fx));
      t.g[k] = sel(kept, t.g[k], sel(dark, 0.0f, fy));
      t.b[k] = sel(kept, t.b[k], sel(dark, 0.0f, fz));
    }
  }
}

// The working space's transfer curve, for either sign.
template <bool POWER>
[[gnu::always_inline]] inline float fin_encode(float v, float inv) {
  // The curve is applied to the magnitude and the sign put back, so neither form is given a
  // negative number.
  const float a = std::fabs(v);
  const float e = POWER ? powp(a, inv) : fmath::srgb_encode(a);
  return sel(v < 0.0f, -e, e);
}

template <bool POWER>
[[gnu::always_inline]] inline void fin_encode_block(float* __restrict v, float inv) {
  for (int k = 0; k < FIN_LANES; ++k) v[k] = fin_encode<POWER>(v[k], inv);
}

using PaletteBlock = void (*)(const FinishPrm&, bool, FinLanes&, const float*);

// The blocks' steps, once for the baseline and once for processors with AVX2, where their loops
// go eight lanes to a step (the same operations, so the same texels). Each is a function of its
// own: with its block's lanes in parameters that alias nothing, its loops vectorise.
template <bool WIDE>
struct FinSteps;

// The specialisations must put TARGET on the functions that really stay functions: the
// always-inline bodies are compiled into them and take over their instruction set. The baseline
// passes an empty TARGET.
#define FIN_STEPS(WIDE, TARGET)                                                                \
  template <>                                                                                  \
  struct FinSteps<WIDE> {                                                                      \
    TARGET [[gnu::noinline]] static void ends(FinLanes& __restrict t,                          \
                                              const float* __restrict gain,                    \
                                              const float* __restrict black,                   \
                                              const float* __restrict lift,                    \
                                              const std::int32_t* __restrict on) {             \
      fin_ends_block(t, gain, black, lift, on);                                                \
    }                                                                                          \
    TARGET [[gnu::noinline]] static void render(const FinishPrm& __restrict p,                 \
                                                const FinRenderRows& __restrict rows,          \
                                                FinLanes& __restrict t) {                      \
      fin_render_block<WIDE>(p, rows, t);                                                      \
    }                                                                                          \
    template <bool NATURE, bool VIBRANCE, bool BANDED>                                         \
    TARGET [[gnu::noinline]] static void palette(const FinishPrm& __restrict p, bool palette,  \
                                                 FinLanes& __restrict t,                       \
                                                 const float* __restrict more) {               \
      fin_palette_block<NATURE, VIBRANCE, BANDED>(p, palette, t, more);                        \
    }                                                                                          \
    TARGET [[gnu::noinline]] static void white(FinLanes& __restrict t) { fin_white_block(t); } \
    TARGET [[gnu::noinline]] static void toned(const FinishPrm& __restrict p,                  \
                                               FinLanes& __restrict t) {                       \
      fin_toned_block(p, t);                                                                   \
    }                                                                                          \
    TARGET [[gnu::noinline]] static void fit(const FinishPrm& __restrict p,                    \
                                             FinLanes& __restrict t) {                         \
      fin_fit_block(p, t);                                                                     \
    }                                                                                          \
    template <bool POWER>                                                                      \
    TARGET [[gnu::noinline]] static void encode(FinLanes& __restrict t, float inv) {           \
      fin_encode_block<POWER>(t.r, inv);                                                       \
      fin_encode_block<POWER>(t.g, inv);                                                       \
      fin_encode_block<POWER>(t.b, inv);                                                       \
    }                                                                                          \
  }
FIN_STEPS(false, );
FIN_STEPS(true, [[gnu::target("avx2")]]);
#undef FIN_STEPS

// The order follows palette_form, which finish_twin builds from bits: 1 for nature, 2 for
// vibrance, 4 for the bands. A form of 5 picks the entry with nature and bands, so the list and
// those bits must change together.
template <bool WIDE>
constexpr PaletteBlock FIN_PALETTES[] = {FinSteps<WIDE>::template palette<false, false, false>,
                                         FinSteps<WIDE>::template palette<true, false, false>,
                                         FinSteps<WIDE>::template palette<false, true, false>,
                                         FinSteps<WIDE>::template palette<true, true, false>,
                                         FinSteps<WIDE>::template palette<false, false, true>,
                                         FinSteps<WIDE>::template palette<true, false, true>,
                                         FinSteps<WIDE>::template palette<false, true, true>,
                                         FinSteps<WIDE>::template palette<true, true, true>};

// What every row of a dispatch shares.
struct FinJob {
  const Image& src;
  const Image& dst;
  const Image& local;
  const FinishPrm& p;
  const FinRenderRows* render_rows;
  std::uint32_t ox, oy, cols;
  std::int32_t sw;
  float inv;
  std::int32_t palette_form;
};

// Runs the steps over the rows [y0, y1) in blocks of FIN_LANES. The scratch arrays belong to the
// call, so separate row ranges share nothing but the job. The order counts: ends, then colour or
// toning, then the gamut fit, and the transfer curve last, because the steps before it expect
// values that are not yet encoded.
template <bool WIDE>
[[gnu::always_inline]] inline void fin_rows(const FinJob& j, std::uint32_t y0, std::uint32_t y1) {
  using Steps = FinSteps<WIDE>;
  const FinishPrm& p = j.p;
  const auto on = [&](std::int32_t bit) { return (j.sw & bit) != 0; };
  const bool masks = on(FINISH_MASKS);
  const bool ends_fixed = on(FINISH_ENDS), mono = on(FINISH_MONO), toning = on(FINISH_TONING);
  const bool render = on(FINISH_RENDER), power = on(FINISH_POWER);
  // Masks switch the palette step on as well, as it is the one that applies their chroma factor in
  // more.
  const bool palette = on(FINISH_PALETTE) || masks;
  const PaletteBlock palette_of = FIN_PALETTES<WIDE>[j.palette_form];
  const std::uint32_t ox = j.ox, cols = j.cols;
  const Image& local = j.local;
  FinLanes t;
  float gain[FIN_LANES], black[FIN_LANES], lift[FIN_LANES], more[FIN_LANES];
  std::int32_t ends_on[FIN_LANES];
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint32_t sy = y + j.oy;
    const float* in = j.src.row(sy) + 4 * std::size_t{ox};
    // A mask picture smaller than the source repeats its last row, and below its last column,
    // instead of being read past its end.
    const float* lrow = masks ? local.row(std::min(sy, local.height - 1)) : nullptr;
    float* out = j.dst.row_out(y);
    for (std::uint32_t x0 = 0; x0 < cols; x0 += FIN_LANES) {
      // A row of 40 texels makes blocks of 16, 16 and 8; only the last has fewer than FIN_LANES
      // texels to write.
      const int n = static_cast<int>(std::min<std::uint32_t>(FIN_LANES, cols - x0));
      // The last block of a row is filled with black, computed and left unwritten.
      fmath::load_block<FIN_LANES>(in + 4 * std::size_t{x0}, n, t.r, t.g, t.b);
      // Set anew for each block, because the masks below overwrite single lanes.
      for (int k = 0; k < FIN_LANES; ++k) {
        gain[k] = p.gain;
        black[k] = p.black;
        lift[k] = p.lift;
        ends_on[k] = ends_fixed ? 1 : 0;
        more[k] = 1.0f;
      }
      if (masks) {
        float l0[FIN_LANES], l1[FIN_LANES], l2[FIN_LANES];
        for (int k = 0; k < FIN_LANES; ++k) {
          const std::uint32_t lx =
              std::min(x0 + static_cast<std::uint32_t>(std::min(k, n - 1)) + ox, local.width - 1);
          const float* l = lrow + 4 * std::size_t{lx};
          l0[k] = l[0];
          l1[k] = l[1];
          l2[k] = l[2];
        }
        for (int k = 0; k < FIN_LANES; ++k) {
          const FinEnds e = fin_ends_of(p.whites + l0[k], p.blacks + l1[k]);
          // Only lanes where the mask moves whites or blacks take freshly derived ends; the others
          // keep the dispatch's own values, and stay off if the ends were off.
          const bool moved = (l0[k] != 0.0f) | (l1[k] != 0.0f);
          gain[k] = sel(moved, e.gain, gain[k]);
          black[k] = sel(moved, e.black, black[k]);
          lift[k] = sel(moved, e.lift, lift[k]);
          ends_on[k] = ends_on[k] | static_cast<std::int32_t>(moved);
          // The mask's third channel is a percentage: 50 gives 1.5, -100 gives 0, and anything
          // lower is held at 0.
          more[k] = vmax(1.0f + l2[k] / 100.0f, 0.0f);
        }
      }
      if (ends_fixed || masks) Steps::ends(t, gain, black, lift, ends_on);
      if (!mono) {
        if (render) Steps::render(p, *j.render_rows, t);
        if (palette) palette_of(p, on(FINISH_PALETTE), t, more);
        Steps::white(t);
      } else if (toning) {
        Steps::toned(p, t);
      }
      Steps::fit(p, t);
      if (power)
        Steps::template encode<true>(t, j.inv);
      else
        Steps::template encode<false>(t, j.inv);
      fmath::store_rgb1<FIN_LANES>(out + 4 * std::size_t{x0}, t.r, t.g, t.b, n);
    }
  }
}

// The rows themselves also built for AVX2, so that the planes they fill are stored eight
// lanes at a time, as the wide steps read them.
void fin_rows_base(const FinJob& j, std::uint32_t y0, std::uint32_t y1) {
  fin_rows<false>(j, y0, y1);
}
[[gnu::target("avx2")]] void fin_rows_wide(const FinJob& j, std::uint32_t y0, std::uint32_t y1) {
  fin_rows<true>(j, y0, y1);
}

// Returns false, before a single texel is written, for a dispatch it does not take, and true once
// the rows are done or when there are none to do.
bool finish_twin(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& p = d.block<FinishPrm>(2);
  const Image& local = d.image(3);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  std::int32_t sw = d.constant(0, -1);
  // A negative constant stands for no switches given, and they are then derived from the block
  // itself.
  if (sw < 0) sw = finish_switches(p);
  const auto on = [&](std::int32_t bit) { return (sw & bit) != 0; };
  const bool masks = on(FINISH_MASKS);
  // An empty mask picture is turned away here because fin_rows clamps with width - 1 and height -
  // 1, which would wrap around at 0.
  if (masks && (local.float_channels() != 4 || local.width == 0 || local.height == 0)) return false;
  // The chain's offsets are whole texels from the target's corner; any other form is left to
  // the device.
  if (!(p.offset_x >= 0.0f && p.offset_y >= 0.0f && p.offset_x < 1.0e9f && p.offset_y < 1.0e9f))
    return false;
  // The check above rules out negative and NaN offsets and keeps them under 1.0e9, so the
  // conversion to 32 bits cannot overflow.
  const auto ox = static_cast<std::uint32_t>(p.offset_x);
  const auto oy = static_cast<std::uint32_t>(p.offset_y);
  // A group covers 16 texels a side, so 63 groups reach 1008 texels and a target 1000 wide limits
  // them to 1000.
  const std::uint32_t w = std::min(dst.width, d.groups_x * 16);
  const std::uint32_t h = std::min(dst.height, d.groups_y * 16);
  // Texels whose source lies past the source's edge are left as they are, as the kernel does.
  const std::uint32_t cols = src.width > ox ? std::min(w, src.width - ox) : 0;
  // The comparison comes first because the subtraction is unsigned and would wrap. A source 700
  // high with an offset of 200 leaves 500 rows of a wanted 600.
  const std::uint32_t rows = src.height > oy ? std::min(h, src.height - oy) : 0;
  if (cols == 0 || rows == 0) return true;
  const FinRenderRows render_rows(p);
  const FinJob job{
      src,
      dst,
      local,
      p,
      &render_rows,
      ox,
      oy,
      cols,
      sw,
      1.0f / p.gamma,
      (on(FINISH_NATURE) ? 1 : 0) | (on(FINISH_VIBRANCE) ? 2 : 0) | (on(FINISH_BANDED) ? 4 : 0)};
  // Asked once and kept. fin_rows_wide may run only after this test, as a processor without AVX2
  // cannot execute its instructions.
  static const bool wide = __builtin_cpu_supports("avx2");
  for_rows(rows, cols * 8, [&](std::uint32_t y0, std::uint32_t y1) {
    if (wide)
      fin_rows_wide(job, y0, y1);
    else
      fin_rows_base(job, y0, y1);
  });
  return true;
}

// Named apart from the other families' tables: the folder's files compile in batches.
constexpr TwinEntry FINISH_TABLE[] = {
    {"finish", finish_twin},
    {"light", light_stage_twin},
    {"lens", lens_stage_twin},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const TwinEntry> finish_twins() {
  return FINISH_TABLE;
}

}  // namespace gpu::native
