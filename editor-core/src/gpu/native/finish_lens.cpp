// The twin of "lens": the lens profile's distortion, lateral chromatic aberration and
// vignetting, the manual distortion and colour scales and the measured aberration fit, in one
// Catmull-Rom resampling pass.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "gpu/develop/warp_params.hpp"
#include "gpu/native/finish_glsl.hpp"
#include "gpu/native/finish_twins.hpp"

namespace gpu::native {

namespace {

using develop::LensPrm;
using glsl::clamp;
using glsl::max2;
using glsl::min2;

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
    g = min2(g, static_cast<float>(n - 1));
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

  static void weights(float t, float w[4]) {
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
    const float px = std::isnan(q.x) ? 0.0f : clamp(q.x, 0.0f, p.width - 1.0f);
    const float py = std::isnan(q.y) ? 0.0f : clamp(q.y, 0.0f, p.height - 1.0f);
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
    return max2(acc, 0.0f);
  }
};

}  // namespace

bool lens_twin(const Dispatch& d) {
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
  for_rows(h, w * 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* out = dst.row_out(y);
      const float dy = static_cast<float>(y) + 0.5f - p.cy;
      for (std::uint32_t x = 0; x < w; ++x) {
        const LnsV2 dd{static_cast<float>(x) + 0.5f - p.cx, dy};
        const float r2 = (dd.x * dd.x + dd.y * dd.y) / (p.norm * p.norm);
        const float s = (1.0f + p.k * r2) * p.fit;
        const float rho = min2(r2, 1.5f);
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
        out[4 * x] = pass.sample(at[0], 0) * gain[0];
        out[4 * x + 1] = pass.sample(at[1], 1) * gain[1];
        out[4 * x + 2] = pass.sample(at[2], 2) * gain[2];
        out[4 * x + 3] = 1.0f;
      }
    }
  });
  return true;
}

}  // namespace gpu::native
