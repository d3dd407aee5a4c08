// The twin of "light": decoded camera values to linear ProPhoto scene light, with the camera
// profile's tables, the light near and past clipping, the masks' white balance and exposure,
// and the stops and as-shot luminance planes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include <immintrin.h>

#include "gpu/develop/denoise.hpp"
#include "gpu/develop/light_params.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/finish_math.hpp"
#include "gpu/native/finish_twins.hpp"

namespace gpu::native {

namespace {

using develop::LightPrm;
using develop::TableSlots;
using fmath::max3;
using fmath::min3;
using fmath::V3;

// Views over two float buffers that it does not own: `maps` holds three floats per entry (hue
// shift in degrees, saturation factor, value factor) and `grid` holds nine per 3x3 matrix. Both
// readers check their index against the span, so a table whose slots disagree with its buffer
// degrades to "no change" instead of reading outside it.
struct LitTables {
  std::span<const float> maps, grid;

  // Entry i of the table starting at float `base`; a read past the buffer gives the neutral entry.
  V3 entry(int base, int i) const {
    // The sign is tested before the cast, since a negative index turned into size_t would become
    // huge. The neutral entry shifts the hue by 0 and multiplies saturation and value by 1.
    const int at = base + 3 * i;
    if (at < 0 || static_cast<std::size_t>(at) + 2 >= maps.size()) return {0.0f, 1.0f, 1.0f};
    return {maps[at], maps[at + 1], maps[at + 2]};
  }

  // Interpolates between table entries in hue, then saturation, then value. `h` is in sextants (0
  // to 6 for a full turn), `s` and `v` in 0 to 1. Saturation runs fastest in the buffer, then hue,
  // then value, so entry (value, hue, sat) sits at (value * hues + hue) * sats + sat.
  V3 lookup(const TableSlots& t, float h, float s, float v) const {
    const int hues = static_cast<int>(t[1]);
    const int sats = static_cast<int>(t[2]);
    const int vals = static_cast<int>(t[3]);
    const int base = static_cast<int>(t[5]);
    const float hs = hues >= 2 ? h * static_cast<float>(hues) / 6.0f : 0.0f;
    const float ss = s * static_cast<float>(sats - 1);
    int h0 = static_cast<int>(gmax(hs, 0.0f));
    // Stopping at sats - 2 keeps the neighbour s0 + 1 inside the row. At s = 1 with 30
    // saturations, ss is 29, s0 is 28 and sf is 1, so the last column is read at full weight.
    const int s0 = std::min(static_cast<int>(gmax(ss, 0.0f)), sats - 2);
    int h1 = h0 + 1;
    // Hue is a circle, so the last hue blends with the first. With 90 hues, h = 5.97 gives hs =
    // 89.55, hence h0 = 89, h1 = 0 and hf = 0.55. Without the wrap h1 would run into the next
    // value plane.
    if (h0 >= hues - 1) {
      h0 = hues - 1;
      h1 = 0;
    }
    const float hf = gclamp(hs - static_cast<float>(h0), 0.0f, 1.0f);
    const float sf = gclamp(ss - static_cast<float>(s0), 0.0f, 1.0f);
    int iv = 0;
    int planes = 1;
    float vf = 0.0f;
    // A table with fewer than two value divisions does not depend on value: one plane is read and
    // `v` is ignored.
    if (vals >= 2) {
      const float vs = gclamp(v, 0.0f, 1.0f) * static_cast<float>(vals - 1);
      iv = std::min(static_cast<int>(vs), vals - 2);
      vf = vs - static_cast<float>(iv);
      planes = 2;
    }
    V3 r[2] = {};
    for (int k = 0; k < planes; ++k) {
      const int pb = (iv + k) * hues * sats;
      const V3 a0 = entry(base, pb + h0 * sats + s0);
      const V3 b0 = entry(base, pb + h1 * sats + s0);
      const V3 a1 = entry(base, pb + h0 * sats + s0 + 1);
      const V3 b1 = entry(base, pb + h1 * sats + s0 + 1);
      const V3 at0{a0.x + (b0.x - a0.x) * hf, a0.y + (b0.y - a0.y) * hf, a0.z + (b0.z - a0.z) * hf};
      const V3 at1{a1.x + (b1.x - a1.x) * hf, a1.y + (b1.y - a1.y) * hf, a1.z + (b1.z - a1.z) * hf};
      r[k] = {at0.x + (at1.x - at0.x) * sf, at0.y + (at1.y - at0.y) * sf,
              at0.z + (at1.z - at0.z) * sf};
    }
    if (planes == 1) return r[0];
    return {r[0].x + (r[1].x - r[0].x) * vf, r[0].y + (r[1].y - r[0].y) * vf,
            r[0].z + (r[1].z - r[0].z) * vf};
  }

  static V3 hsv_to_rgb(float h, float s, float v) {
    if (s <= 0.0f) return {v, v, v};
    // The table's shift can push the hue below 0 or past 6, so it is brought back to one turn:
    // -0.5 becomes 5.5. A tiny negative hue can round to exactly 6, which the cap at 5 below turns
    // into sextant 5 with f = 1, the same red as hue 0.
    h = h - 6.0f * std::floor(h / 6.0f);
    // A NaN hue converts to the lowest integer on the device, which picks the last sextant.
    const int i = std::isnan(h) ? 5 : std::min(static_cast<int>(h), 5);
    const float f = h - static_cast<float>(i);
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    switch (i) {
      case 0:
        return {v, t, p};
      case 1:
        return {q, v, p};
      case 2:
        return {p, v, t};
      case 3:
        return {p, q, v};
      case 4:
        return {t, p, v};
      default:
        return {v, p, q};
    }
  }

  // The DNG hue/saturation/value table on a colour.
  V3 hue_sat(const TableSlots& t, V3 c0) const {
    // Negative components are cleared first, so the result has none to clear either, and the gap
    // can't exceed the maximum: s stays within 0 to 1.
    const V3 c = fmath::max0(c0);
    const float mx = max3(c);
    const float mn = min3(c);
    const float gap = mx - mn;
    // Black has no hue or saturation, and leaving here also keeps the division by mx below away
    // from zero.
    if (mx <= 0.0f) return {};
    float h = 0.0f;
    if (gap > 0.0f) {
      // The exact comparison works because mx is a copy of one of the components. For (0.8, 0.4,
      // 0.2) the gap is 0.6, so h = 0.2 / 0.6 = 0.33 and s = 0.6 / 0.8 = 0.75. Only the red case
      // can go negative, when blue exceeds green, and is moved up a turn.
      if (c.x == mx) {
        h = (c.y - c.z) / gap;
        if (h < 0.0f) h += 6.0f;
      } else if (c.y == mx) {
        h = 2.0f + (c.z - c.x) / gap;
      } else {
        h = 4.0f + (c.x - c.y) / gap;
      }
    }
    float s = gap > 0.0f ? gap / mx : 0.0f;
    const float v = mx;
    const bool encoded = t[4] > 0.5f;
    // The table's value axis ends at 1, so brighter colours use its last plane. When t[4] is set
    // the axis is in sRGB encoding, and the value must be encoded before the lookup and decoded
    // after it.
    float ve = gmin(v, 1.0f);
    if (encoded) ve = fmath::srgb_encode(ve);
    const V3 e = lookup(t, h, s, ve);
    // The entry's shift is in degrees and h in sextants: 30 degrees add 0.5.
    h += e.x * 6.0f / 360.0f;
    s = gclamp(s * e.y, 0.0f, 1.0f);
    ve = gclamp(ve * e.z, 0.0f, 1.0f);
    // Up to 1 the scaled value is clamped to 1 and decoded if need be. Above 1 the factor
    // multiplies the linear value directly, without a clamp, so highlights keep their range: v = 2
    // with a factor of 1.1 gives 2.2.
    float vo = ve;
    if (v > 1.0f)
      vo = v * e.z;
    else if (encoded)
      vo = fmath::srgb_decode(ve);
    return hsv_to_rgb(h, s, vo);
  }

  V3 grid_apply(int i, int j, int n, V3 c) const {
    // Matrices are stored by row, with the temperature step i as the slow index and the tint step
    // j as the fast one. An index outside the buffer acts as the identity.
    const int at = (i * n + j) * 9;
    if (at < 0 || static_cast<std::size_t>(at) + 8 >= grid.size()) return c;
    const float* m = grid.data() + at;
    return {m[0] * c.x + m[1] * c.y + m[2] * c.z, m[3] * c.x + m[4] * c.y + m[5] * c.z,
            m[6] * c.x + m[7] * c.y + m[8] * c.z};
  }

  // The masks' white balance: the grid's matrices around (temperature, tint), bilinear.
  V3 local_balance(const LightPrm& p, V3 c, float temperature, float tint) const {
    // Texels that no mask shifts leave here bit for bit unchanged, without the rounding of four
    // matrix products and their blend.
    if (temperature == 0.0f && tint == 0.0f) return c;
    const int n = static_cast<int>(p.grid_steps);
    const float span = p.grid_reach;
    // Maps -span..span onto the steps 0..n-1, clamping what lies beyond. With 5 steps and a reach
    // of 100, a temperature of 50 gives 150 / 200 * 4 = 3, the fourth step.
    const float ft =
        gclamp((temperature + span) / (2.0f * span), 0.0f, 1.0f) * static_cast<float>(n - 1);
    const float fi = gclamp((tint + span) / (2.0f * span), 0.0f, 1.0f) * static_cast<float>(n - 1);
    // As with saturation above, the cap at n - 2 leaves room for the neighbour, and the far edge
    // is reached with a weight of 1.
    const int i0 = std::min(static_cast<int>(ft), n - 2);
    const int j0 = std::min(static_cast<int>(fi), n - 2);
    const float u = ft - static_cast<float>(i0);
    const float v = fi - static_cast<float>(j0);
    // Blending the four transformed colours equals transforming by the blended matrix, because a
    // matrix product is linear; only rounding differs.
    const V3 m00 = grid_apply(i0, j0, n, c);
    const V3 m10 = grid_apply(i0 + 1, j0, n, c);
    const V3 a{m00.x + (m10.x - m00.x) * u, m00.y + (m10.y - m00.y) * u,
               m00.z + (m10.z - m00.z) * u};
    const V3 m01 = grid_apply(i0, j0 + 1, n, c);
    const V3 m11 = grid_apply(i0 + 1, j0 + 1, n, c);
    const V3 b{m01.x + (m11.x - m01.x) * u, m01.y + (m11.y - m01.y) * u,
               m01.z + (m11.z - m01.z) * u};
    return {a.x + (b.x - a.x) * v, a.y + (b.y - a.y) * v, a.z + (b.z - a.z) * v};
  }
};

// The camera's colour transform: gains, matrix and the root terms.
V3 lit_to_prophoto(const LightPrm& p, bool root, V3 c) {
  const V3 b{c.x * p.gains[0], c.y * p.gains[1], c.z * p.gains[2]};
  V3 o = fmath::mat9(p.lin, b);
  if (root) {
    // Negatives are cleared before the products: one negative factor would give the root of a
    // negative number, and two would give a positive product out of nothing real. The root of a
    // product of two channels scales with exposure just as the channels do, so doubling the input
    // doubles these terms too.
    const V3 q = fmath::max0(b);
    const V3 r =
        fmath::mat9(p.root, {std::sqrt(q.x * q.y), std::sqrt(q.y * q.z), std::sqrt(q.x * q.z)});
    o = {o.x + r.x, o.y + r.y, o.z + r.z};
  }
  return o;
}

// A plane's texel row, or null where the plane does not reach row y.
const float* lit_row(const Image& im, std::uint32_t y) {
  // Callers turn the null into a source width of 0 or a texel of zeros, so the pointer is never
  // read through.
  return y < im.height ? im.row(y) : nullptr;
}

// [SECTION] the plain form, sixteen texels at a time

// Without the profile's tables, the masks and the planes beside the light, each step is a loop
// of fixed length over a block without branches (a select where the kernel has a conditional),
// which the compiler vectorises; the same operations as the texel loop below, in its order.
constexpr int LIT_LANES = 16;

struct LitLanes {
  float r[LIT_LANES], g[LIT_LANES], b[LIT_LANES];
};

// FADE: the near-white fade of "local_apply" without a map follows in the same lanes, with the
// headroom `fade`.
template <bool VIGNETTE, bool ROOT, bool FADE>
[[gnu::always_inline]] inline void lit_plain_rows(const LightPrm& p, const Image& src,
                                                  const Image& dst, const Image& stops,
                                                  bool want_stops, float fade, std::uint32_t w,
                                                  std::uint32_t y0, std::uint32_t y1) {
  using fmath::sel;
  using fmath::vmax;
  using fmath::vmin;
  // Squared distances are divided by this, so r2 is 1 at the half diagonal from the centre.
  const float hd2 = p.half_diagonal * p.half_diagonal;
  LitLanes raw, c;
  float gain[LIT_LANES], near[LIT_LANES];
  for (std::uint32_t y = y0; y < y1; ++y) {
    const float* in = lit_row(src, y);
    float* out = dst.row_out(y);
    float* srow = want_stops && y < stops.height ? stops.row_out(y) : nullptr;
    const std::uint32_t src_w = in ? src.width : 0;
    const float dy = static_cast<float>(y) + 0.5f - p.center_y;
    for (std::uint32_t x0 = 0; x0 < w; x0 += LIT_LANES) {
      // The arithmetic loops run over all sixteen lanes even in a short last block, to keep their
      // length fixed; only the writes to the stops plane and the output stop at n.
      const int n = static_cast<int>(std::min<std::uint32_t>(LIT_LANES, w - x0));
      // Texels past the source's edge read 0; the last block's lanes past w are left unwritten.
      if (x0 + LIT_LANES <= src_w)
        fmath::load_rgb<LIT_LANES>(in + 4 * std::size_t{x0}, raw.r, raw.g, raw.b);
      else
        for (int k = 0; k < LIT_LANES; ++k) {
          // A row past the source's has no texels at all: those lanes read a texel of zeros.
          static constexpr float ZERO[4] = {};
          const std::uint32_t x = x0 + static_cast<std::uint32_t>(k);
          const float* t = x < src_w ? in + 4 * std::size_t{x} : ZERO;
          raw.r[k] = t[0];
          raw.g[k] = t[1];
          raw.b[k] = t[2];
        }
      for (int k = 0; k < LIT_LANES; ++k) {
        float g = p.gain;
        if constexpr (VIGNETTE) {
          const float dx =
              static_cast<float>(x0 + static_cast<std::uint32_t>(k)) + 0.5f - p.center_x;
          const float r2 = (dx * dx + dy * dy) / hd2;
          // At r2 = 1 the bracket is 1, so a vignette of -0.5 halves the gain there. The lower
          // bound of 0.05 keeps a strong setting from turning the gain zero or negative.
          g *= vmax(1.0f + p.vignette * r2 * (0.6f + 0.4f * r2), 0.05f);
        }
        gain[k] = g;
      }
      for (int k = 0; k < LIT_LANES; ++k) {
        const float g = gain[k];
        const float cx = raw.r[k] * g, cy = raw.g[k] * g, cz = raw.b[k] * g;
        // Nearness to clipping is measured on the raw values, before gain and vignette, since it
        // depends on what was recorded and not on the exposure chosen later. Any one channel
        // reaching its clip level brings it to 1.
        const float nr =
            vmax(raw.r[k] / p.clip[0], vmax(raw.g[k] / p.clip[1], raw.b[k] / p.clip[2]));
        near[k] = nr;
        // Past the clip level the colour moves towards its own largest channel, reaching the full
        // p.fade at 1.5 times the level: nr = 1.25 gives 0.5 * p.fade. Below the level kk is
        // negative, and the selects discard what it produces.
        const float kk = vmin((nr - 1.0f) * 2.0f, 1.0f) * p.fade;
        const float m = vmax(cx, vmax(cy, cz));
        const bool past = nr > 1.0f;
        c.r[k] = sel(past, cx + (m - cx) * kk, cx);
        c.g[k] = sel(past, cy + (m - cy) * kk, cy);
        c.b[k] = sel(past, cz + (m - cz) * kk, cz);
      }
      float rt[3][LIT_LANES];
      // The roots are computed in a loop of their own, ahead of the matrix loop that adds them;
      // `rt` is filled and read only in the ROOT variants.
      if constexpr (ROOT) {
        float q[3][LIT_LANES];
        for (int k = 0; k < LIT_LANES; ++k) {
          const float bx = vmax(c.r[k] * p.gains[0], 0.0f);
          const float by = vmax(c.g[k] * p.gains[1], 0.0f);
          const float bz = vmax(c.b[k] * p.gains[2], 0.0f);
          q[0][k] = bx * by;
          q[1][k] = by * bz;
          q[2][k] = bx * bz;
        }
        // std::sqrt keeps errno, so it stays scalar; the processor's square roots four at a time.
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < LIT_LANES; k += 4)
            _mm_storeu_ps(rt[i] + k, _mm_sqrt_ps(_mm_loadu_ps(q[i] + k)));
      }
      for (int k = 0; k < LIT_LANES; ++k) {
        const float bx = c.r[k] * p.gains[0], by = c.g[k] * p.gains[1], bz = c.b[k] * p.gains[2];
        const auto& l = p.lin;
        float ox = l[0] * bx + l[1] * by + l[2] * bz;
        float oy = l[3] * bx + l[4] * by + l[5] * bz;
        float oz = l[6] * bx + l[7] * by + l[8] * bz;
        if constexpr (ROOT) {
          const auto& m = p.root;
          ox = ox + (m[0] * rt[0][k] + m[1] * rt[1][k] + m[2] * rt[2][k]);
          oy = oy + (m[3] * rt[0][k] + m[4] * rt[1][k] + m[5] * rt[2][k]);
          oz = oz + (m[6] * rt[0][k] + m[7] * rt[1][k] + m[8] * rt[2][k]);
        }
        // Negatives go before the luminance is taken, so that an out-of-range channel can't pull
        // down the grey the fade leans to.
        ox = vmax(ox, 0.0f);
        oy = vmax(oy, 0.0f);
        oz = vmax(oz, 0.0f);
        const float yy = kernels::LUMA[0] * ox + kernels::LUMA[1] * oy + kernels::LUMA[2] * oz;
        // f falls from 1 at SENSOR_NEAR to 0 at the clip level, where the colour becomes the grey
        // of its own luminance. This hides the false tint of channels that clip at different
        // levels.
        const float f = 1.0f - fmath::vsstep(kernels::SENSOR_NEAR, 1.0f, near[k]);
        const bool fading = near[k] > kernels::SENSOR_NEAR;
        c.r[k] = sel(fading, yy + (ox - yy) * f, ox);
        c.g[k] = sel(fading, yy + (oy - yy) * f, oy);
        c.b[k] = sel(fading, yy + (oz - yy) * f, oz);
      }
      // Written before the near-white fade, so the stops describe the unfaded light, as in the
      // texel loop. The floor keeps log2 away from zero, and the stops plane may be narrower than
      // the output.
      if (srow)
        for (int k = 0; k < n; ++k) {
          const std::uint32_t x = x0 + static_cast<std::uint32_t>(k);
          if (x < stops.width)
            srow[x] = std::log2(gmax(max3({c.r[k], c.g[k], c.b[k]}), p.floor)) - p.log_gray;
        }
      if constexpr (FADE)
        fmath::near_white_lanes<LIT_LANES>(kernels::NEAR_CLIP_FROM * fade,
                                           kernels::NEAR_CLIP_TO * fade, c.r, c.g, c.b);
      fmath::store_rgb1<LIT_LANES>(out + 4 * std::size_t{x0}, c.r, c.g, c.b, n);
    }
  }
}

// The plain rows once for the baseline and once for processors with AVX2, where the blocks'
// loops go eight lanes to a step (the same operations, so the same texels).
template <bool VIGNETTE, bool ROOT, bool FADE>
void lit_plain_base(const LightPrm& p, const Image& src, const Image& dst, const Image& stops,
                    bool want_stops, float fade, std::uint32_t w, std::uint32_t y0,
                    std::uint32_t y1) {
  lit_plain_rows<VIGNETTE, ROOT, FADE>(p, src, dst, stops, want_stops, fade, w, y0, y1);
}
template <bool VIGNETTE, bool ROOT, bool FADE>
[[gnu::target("avx2")]] void lit_plain_wide(const LightPrm& p, const Image& src, const Image& dst,
                                            const Image& stops, bool want_stops, float fade,
                                            std::uint32_t w, std::uint32_t y0, std::uint32_t y1) {
  // The shared body is inlined here and so compiled for AVX2. Calling this on a processor without
  // it would fault, hence the check in light_pass.
  lit_plain_rows<VIGNETTE, ROOT, FADE>(p, src, dst, stops, want_stops, fade, w, y0, y1);
}

// The frame's size as the kernel compares it, as a whole number of texels.
std::uint32_t frame_side(float v) {
  // Sizes below 1 and NaN give 0, which ends the pass early. The cap keeps the conversion within
  // the integer's range.
  return v >= 1.0f ? static_cast<std::uint32_t>(std::min(v, 1.0e9f)) : 0u;
}

// "light", then where `fade` is given the near-white fade of "local_apply" without a map on each
// row in place once the row is written, while it is in cache.
bool light_pass(const Dispatch& d, const float* fade) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& p = d.block<LightPrm>(2);
  const LitTables tables{d.words<const float>(3), d.words<const float>(7)};
  const Image& stops = d.image(4);
  const Image& shot = d.image(5);
  const Image& local = d.image(6);
  const Image& area = d.image(8);
  // A negative constant means that no switches were fixed for the dispatch, and they are worked
  // out from the parameter block.
  std::int32_t sw = d.constant(0, -1);
  if (sw < 0) sw = develop::light_switches(p);
  const auto on = [&](std::int32_t bit) { return (sw & bit) != 0; };
  const bool vignette = on(develop::LIGHT_VIGNETTE), root = on(develop::LIGHT_ROOT);
  const bool hue_sat = on(develop::LIGHT_HUE_SAT), look = on(develop::LIGHT_LOOK);
  const bool masks = on(develop::LIGHT_MASKS), use_area = on(develop::LIGHT_AREA);
  const bool want_stops = on(develop::LIGHT_STOPS), want_shot = on(develop::LIGHT_SHOT);
  // Every format is checked before the first write, so a false return leaves the output untouched.
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  if (want_stops && stops.float_channels() != 1) return false;
  if (want_shot && shot.float_channels() != 1) return false;
  if (masks && local.float_channels() != 4) return false;
  const std::uint32_t area_step = area.float_channels();
  if (use_area && area_step == 0) return false;
  // Block 9 is read only when the as-shot plane is wanted; `sp` is null otherwise and is used only
  // behind a non-null `shrow`.
  const develop::NrShotPrm* sp = want_shot ? &d.block<develop::NrShotPrm>(9) : nullptr;
  // The smallest of texture, dispatched groups of 16 and frame wins: a texture 1000 wide, 63
  // groups (1008) and a frame of 990 give 990.
  const std::uint32_t w = std::min({dst.width, d.groups_x * 16, frame_side(p.width)});
  const std::uint32_t h = std::min({dst.height, d.groups_y * 16, frame_side(p.height)});
  if (w == 0 || h == 0) return true;
  if (!hue_sat && !look && !masks && !use_area && !want_shot) {
    using Rows = void (*)(const LightPrm&, const Image&, const Image&, const Image&, bool, float,
                          std::uint32_t, std::uint32_t, std::uint32_t);
    constexpr Rows BASE[] = {
        lit_plain_base<false, false, false>, lit_plain_base<true, false, false>,
        lit_plain_base<false, true, false>,  lit_plain_base<true, true, false>,
        lit_plain_base<false, false, true>,  lit_plain_base<true, false, true>,
        lit_plain_base<false, true, true>,   lit_plain_base<true, true, true>};
    constexpr Rows WIDE[] = {
        lit_plain_wide<false, false, false>, lit_plain_wide<true, false, false>,
        lit_plain_wide<false, true, false>,  lit_plain_wide<true, true, false>,
        lit_plain_wide<false, false, true>,  lit_plain_wide<true, false, true>,
        lit_plain_wide<false, true, true>,   lit_plain_wide<true, true, true>};
    static const bool wide = __builtin_cpu_supports("avx2");
    // Bit 0 is the vignette, bit 1 the root terms and bit 2 the fade; both tables must list their
    // variants in this order. Vignette with fade gives 5, the <true, false, true> entry.
    const Rows rows = (wide ? WIDE : BASE)[(vignette ? 1 : 0) | (root ? 2 : 0) | (fade ? 4 : 0)];
    const float headroom = fade ? *fade : 0.0f;
    for_rows(h, w * 4, [&](std::uint32_t y0, std::uint32_t y1) {
      rows(p, src, dst, stops, want_stops, headroom, w, y0, y1);
    });
    return true;
  }
  const float hd2 = p.half_diagonal * p.half_diagonal;
  for_rows(h, w * 4, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = lit_row(src, y);
      const float* lrow = masks ? lit_row(local, y) : nullptr;
      const float* arow = use_area ? lit_row(area, y) : nullptr;
      float* out = dst.row_out(y);
      float* srow = want_stops && y < stops.height ? stops.row_out(y) : nullptr;
      float* shrow = want_shot && y < shot.height ? shot.row_out(y) : nullptr;
      const std::uint32_t src_w = in ? src.width : 0;
      const float dy = static_cast<float>(y) + 0.5f - p.center_y;
      for (std::uint32_t x = 0; x < w; ++x) {
        float g = p.gain;
        if (vignette) {
          const float dx = static_cast<float>(x) + 0.5f - p.center_x;
          const float r2 = (dx * dx + dy * dy) / hd2;
          g *= gmax(1.0f + p.vignette * r2 * (0.6f + 0.4f * r2), 0.05f);
        }
        const V3 raw = x < src_w ? V3{in[4 * x], in[4 * x + 1], in[4 * x + 2]} : V3{};
        // The as-shot luminance comes from the raw values with its own gains and coefficients, so
        // exposure, vignette and clipping don't affect it.
        if (shrow && x < shot.width) {
          const V3 sc{raw.x * sp->gains[0], raw.y * sp->gains[1], raw.z * sp->gains[2]};
          const V3 q = fmath::max0(sc);
          const V3 sr{std::sqrt(q.x * q.y), std::sqrt(q.y * q.z), std::sqrt(q.x * q.z)};
          shrow[x] = sp->lm[0] * sc.x + sp->lm[1] * sc.y + sp->lm[2] * sc.z + sp->lr[0] * sr.x +
                     sp->lr[1] * sr.y + sp->lr[2] * sr.z;
        }
        V3 c{raw.x * g, raw.y * g, raw.z * g};
        const float near = gmax(raw.x / p.clip[0], gmax(raw.y / p.clip[1], raw.z / p.clip[2]));
        if (near > 1.0f) {
          float fade = p.fade;
          if (use_area) {
            // The area plane may have several channels; the first is the local highlights change,
            // and texels outside the plane count as 0. A nonzero change replaces p.fade:
            // highlights of 0.5 with a change of 0.5 give 0.5 + 0.5 * 0.5 = 0.75.
            const float dh = arow && x < area.width ? arow[area_step * x] : 0.0f;
            if (dh != 0.0f) fade = 0.5f + 0.5f * gclamp((p.highlights + dh) / 2.0f, 0.0f, 1.0f);
          }
          const float k = gmin((near - 1.0f) * 2.0f, 1.0f) * fade;
          const float m = max3(c);
          c = {c.x + (m - c.x) * k, c.y + (m - c.y) * k, c.z + (m - c.z) * k};
        }
        V3 o;
        if (hue_sat) {
          // The table depends on the value, so the gain is divided out before the lookup and put
          // back after it. Otherwise changing the exposure or the vignette would move a colour to
          // other table entries and shift its hue.
          o = tables.hue_sat(p.hue_sat, lit_to_prophoto(p, root, {c.x / g, c.y / g, c.z / g}));
          o = {o.x * g, o.y * g, o.z * g};
        } else {
          o = fmath::max0(lit_to_prophoto(p, root, c));
        }
        // Unlike the table above, the look reads the colour with the gain applied, so its result
        // does change with exposure.
        if (look) o = tables.hue_sat(p.look, o);
        float local_gain = 1.0f;
        if (masks) {
          const float* l = lrow && x < local.width ? lrow + 4 * std::size_t{x} : nullptr;
          const float lx = l ? l[0] : 0.0f, ly = l ? l[1] : 0.0f, lz = l ? l[2] : 0.0f;
          // The mask texel holds exposure in stops, temperature and tint. Texels the plane doesn't
          // reach read zeros, which give no balance shift and a gain of 2^0 = 1. Negatives from
          // the matrices are cleared before the luminance below is taken.
          o = fmath::max0(tables.local_balance(p, o, ly, lz));
          local_gain = std::exp2(lx);
        }
        const float yy = kernels::LUMA[0] * o.x + kernels::LUMA[1] * o.y + kernels::LUMA[2] * o.z;
        if (near > kernels::SENSOR_NEAR) {
          const float k = 1.0f - fmath::sstep(kernels::SENSOR_NEAR, 1.0f, near);
          o = {yy + (o.x - yy) * k, yy + (o.y - yy) * k, yy + (o.z - yy) * k};
        }
        o = {o.x * local_gain, o.y * local_gain, o.z * local_gain};
        out[4 * x] = o.x;
        out[4 * x + 1] = o.y;
        out[4 * x + 2] = o.z;
        out[4 * x + 3] = 1.0f;
        // Taken after the masks' gain, so the stops include local exposure: a mask of +1 raises
        // them by 1 wherever the light is above the floor.
        if (srow && x < stops.width) srow[x] = std::log2(gmax(max3(o), p.floor)) - p.log_gray;
      }
      // Runs once the row is complete, with `out` as both source and target; the stops plane
      // already holds the values from before the fade.
      if (fade) near_white_fade_row(*fade, out, out, w);
    }
  });
  return true;
}

}  // namespace

bool light_stage_twin(const Dispatch& d) {
  return light_pass(d, nullptr);
}

bool light_then_fade(const Dispatch& d) {
  const Image& dst = d.image(1);
  // Block 10 carries the fade's own parameters, next to the slots 0 to 9 that the light pass uses.
  const float headroom = d.block<develop::LocalApplyPrm>(10).headroom;
  // The fade covers the whole texture, as its own dispatch does: the light must write all of it.
  const auto& p = d.block<LightPrm>(2);
  // Refuses before anything is written if the light would leave any texel of the texture out. For
  // a width of 1000 that takes at least 63 groups and a frame at least 1000 wide.
  if (d.groups_x * 16 < dst.width || d.groups_y * 16 < dst.height ||
      frame_side(p.width) < dst.width || frame_side(p.height) < dst.height)
    return false;
  return light_pass(d, &headroom);
}

}  // namespace gpu::native
