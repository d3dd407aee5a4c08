// The twin of "lens": the lens profile's distortion, lateral chromatic aberration and
// vignetting, the manual distortion and colour scales and the measured aberration fit, in one
// Catmull-Rom resampling pass.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "gpu/develop/warp_params.hpp"
#include "gpu/native/finish_math.hpp"
#include "gpu/native/finish_twins.hpp"

namespace gpu::native {

namespace {

using develop::LensPrm;

struct LnsV2 {
  float x = 0.0f, y = 0.0f;
};

struct LnsSource {
  LnsV2 r, g, b;
  float gain;
};

struct LnsPass {
  const LensPrm& p;
  std::span<const float> tab;
  const Image& src;
  int n, wi, hi;

  // Table `which` at v over vmax, linearly between entries; NaN reads entry 0.
  float table_at(int which, float v, float vmax) const {
    const float f = v / vmax * static_cast<float>(n - 1);
    float g = f > 0.0f ? f : 0.0f;
    g = gmin(g, static_cast<float>(n - 1));
    const int i = std::min(static_cast<int>(std::floor(g)), n - 2);
    const float t = g - static_cast<float>(i);
    const float a = tab[which * n + i];
    const float b = tab[which * n + i + 1];
    return a + (b - a) * t;
  }

  LnsSource source_of(LnsV2 q) const {
    const float r = std::sqrt(q.x * q.x + q.y * q.y) * p.px_to_r;
    const float kd = table_at(0, r, p.r_max);
    const LnsV2 g{q.x * kd, q.y * kd};
    const float rg = r * kd;
    const float kr = table_at(1, rg, p.rg_max);
    const float kb = table_at(2, rg, p.rg_max);
    return {{g.x * kr, g.y * kr}, g, {g.x * kb, g.y * kb}, table_at(3, rg, p.rg_max)};
  }

  [[gnu::always_inline]] static void weights(float t, float w[4]) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    w[0] = -0.5f * t3 + t2 - 0.5f * t;
    w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
    w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
    w[3] = 0.5f * t3 - 0.5f * t2;
  }

  // Channel ch of the Catmull-Rom sum over the 4 x 4 texels around the point, indices clamped
  // into the frame. The kernel sums all three channels of each point and keeps one of them;
  // each channel's sum is its own, so the others need not be made.
  [[gnu::always_inline]] float sample(LnsV2 q, int ch) const {
    const float px = std::isnan(q.x) ? 0.0f : gclamp(q.x, 0.0f, p.width - 1.0f);
    const float py = std::isnan(q.y) ? 0.0f : gclamp(q.y, 0.0f, p.height - 1.0f);
    const float fx = std::floor(px);
    const float fy = std::floor(py);
    float wx[4], wy[4];
    weights(px - fx, wx);
    weights(py - fy, wy);
    const int bx = static_cast<int>(fx);
    const int by = static_cast<int>(fy);
    int xs[4];
    for (int i = 0; i < 4; ++i) xs[i] = 4 * std::clamp(bx - 1 + i, 0, wi - 1) + ch;
    float acc = 0.0f;
    for (int j = 0; j < 4; ++j) {
      const float* row = src.row(static_cast<std::uint32_t>(std::clamp(by - 1 + j, 0, hi - 1)));
      float r = 0.0f;
      for (int i = 0; i < 4; ++i) r += wx[i] * row[xs[i]];
      acc += wy[j] * r;
    }
    return gmax(acc, 0.0f);
  }

  // The same sum for a block of points at once, one lane a point: the loop has no branches and
  // reads its texels by index, which the compiler vectorises with gathers. `base` is the source's
  // first texel and `stride` its row pitch in floats.
  static constexpr int LANES = 16;
  void sample_block(const float* __restrict qx, const float* __restrict qy, int ch,
                    const float* __restrict base, std::int32_t stride,
                    float* __restrict out) const {
    const float wmax = p.width - 1.0f, hmax = p.height - 1.0f;
    for (int k = 0; k < LANES; ++k) {
      const float px = fmath::sel(qx[k] == qx[k], fmath::vclamp(qx[k], 0.0f, wmax), 0.0f);
      const float py = fmath::sel(qy[k] == qy[k], fmath::vclamp(qy[k], 0.0f, hmax), 0.0f);
      // Both are at least 0: truncation is the floor.
      const auto bx = static_cast<std::int32_t>(px);
      const auto by = static_cast<std::int32_t>(py);
      float wx[4], wy[4];
      weights(px - static_cast<float>(bx), wx);
      weights(py - static_cast<float>(by), wy);
      const auto cx = [&](std::int32_t i) __attribute__((always_inline)) {
        const std::int32_t v = bx - 1 + i;
        return 4 * fmath::sel(v < 0, 0, fmath::sel(v > wi - 1, wi - 1, v)) + ch;
      };
      const auto cy = [&](std::int32_t j) __attribute__((always_inline)) {
        const std::int32_t v = by - 1 + j;
        return stride * fmath::sel(v < 0, 0, fmath::sel(v > hi - 1, hi - 1, v));
      };
      const std::int32_t x0 = cx(0), x1 = cx(1), x2 = cx(2), x3 = cx(3);
      const auto row = [&](std::int32_t j) __attribute__((always_inline)) {
        const std::int32_t o = cy(j);
        float r = 0.0f;
        r += wx[0] * base[o + x0];
        r += wx[1] * base[o + x1];
        r += wx[2] * base[o + x2];
        r += wx[3] * base[o + x3];
        return r;
      };
      float acc = 0.0f;
      acc += wy[0] * row(0);
      acc += wy[1] * row(1);
      acc += wy[2] * row(2);
      acc += wy[3] * row(3);
      out[k] = fmath::vmax(acc, 0.0f);
    }
  }
};

}  // namespace

bool lens_stage_twin(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& p = d.block<LensPrm>(2);
  const auto tab = d.words<const float>(3);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  // The frame as the kernel compares and clamps it, whole texels inside the source; other forms
  // (and tables shorter than the block says) are left to the device.
  if (!(p.width >= 1.0f && p.height >= 1.0f && p.width < 1.0e9f && p.height < 1.0e9f)) return false;
  const int wi = static_cast<int>(p.width), hi = static_cast<int>(p.height);
  if (static_cast<std::uint32_t>(wi) > src.width || static_cast<std::uint32_t>(hi) > src.height)
    return false;
  const int n = p.n >= 2.0f && p.n < 1.0e8f ? static_cast<int>(p.n) : 0;
  std::int32_t form = d.constant(0, -1);
  if (form < 0) form = develop::lens_form(p);
  if (form != develop::LENS_FORM_PLAIN && (n < 2 || tab.size() < 4 * std::size_t(n))) return false;
  const std::uint32_t w = std::min({dst.width, d.groups_x * 16, static_cast<std::uint32_t>(wi)});
  const std::uint32_t h = std::min({dst.height, d.groups_y * 16, static_cast<std::uint32_t>(hi)});
  const LnsPass pass{p, tab, src, n, wi, hi};
  const float A_mid = 1.0f;
  // Texel indices are 32-bit in the block sampler.
  const std::uint64_t floats = src.pitch / 4 * src.height;
  if (src.pitch % 16 != 0 || floats >= (1ull << 31)) return false;
  const auto stride = static_cast<std::int32_t>(src.pitch / 4);
  const float* base = src.row(0);
  constexpr int LANES = LnsPass::LANES;
  for_rows(h, w * 16, [&](std::uint32_t y0, std::uint32_t y1) {
    float ax[3][LANES], ay[3][LANES], gains[3][LANES], got[LANES];
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* out = dst.row_out(y);
      const float dy = static_cast<float>(y) + 0.5f - p.cy;
      for (std::uint32_t x0 = 0; x0 < w; x0 += LANES) {
        const int count = static_cast<int>(std::min<std::uint32_t>(LANES, w - x0));
        for (int k = 0; k < LANES; ++k) {
          // Lanes past the row's end repeat its last texel's place and are not written.
          const std::uint32_t x = x0 + static_cast<std::uint32_t>(std::min(k, count - 1));
          const LnsV2 dd{static_cast<float>(x) + 0.5f - p.cx, dy};
          const float r2 = (dd.x * dd.x + dd.y * dd.y) / (p.norm * p.norm);
          const float s = (1.0f + p.k * r2) * p.fit;
          const float rho = gmin(r2, 1.5f);
          const float A[3] = {p.red_c0 + p.red_c1 * rho + p.red_c2 * rho * rho, A_mid,
                              p.blue_c0 + p.blue_c1 * rho + p.blue_c2 * rho * rho};
          const float M[3] = {p.red_manual, 1.0f, p.blue_manual};
          LnsV2 at[3];
          float gain[3] = {1.0f, 1.0f, 1.0f};
          if (form == develop::LENS_FORM_SHARED) {
            const LnsSource q = pass.source_of({dd.x * s / p.fill, dd.y * s / p.fill});
            at[0] = {p.cx + q.r.x * A[0] - 0.5f, p.cy + q.r.y * A[0] - 0.5f};
            at[1] = {p.cx + q.g.x * A[1] - 0.5f, p.cy + q.g.y * A[1] - 0.5f};
            at[2] = {p.cx + q.b.x * A[2] - 0.5f, p.cy + q.b.y * A[2] - 0.5f};
            gain[0] = gain[1] = gain[2] = q.gain;
          } else {
            for (int ch = 0; ch < 3; ++ch) {
              const LnsV2 m{dd.x * s * A[ch] * M[ch], dd.y * s * A[ch] * M[ch]};
              if (form == develop::LENS_FORM_CHANNELS) {
                const LnsSource q = pass.source_of({m.x / p.fill, m.y / p.fill});
                const LnsV2 own = ch == 0 ? q.r : (ch == 1 ? q.g : q.b);
                at[ch] = {p.cx + own.x - 0.5f, p.cy + own.y - 0.5f};
                gain[ch] = q.gain;
              } else {
                at[ch] = {p.cx + m.x - 0.5f, p.cy + m.y - 0.5f};
              }
            }
          }
          for (int ch = 0; ch < 3; ++ch) {
            ax[ch][k] = at[ch].x;
            ay[ch][k] = at[ch].y;
            gains[ch][k] = gain[ch];
          }
        }
        float* o = out + 4 * std::size_t{x0};
        for (int ch = 0; ch < 3; ++ch) {
          pass.sample_block(ax[ch], ay[ch], ch, base, stride, got);
          for (int k = 0; k < count; ++k) o[4 * k + ch] = got[k] * gains[ch][k];
        }
        for (int k = 0; k < count; ++k) o[4 * k + 3] = 1.0f;
      }
    }
  });
  return true;
}

}  // namespace gpu::native
