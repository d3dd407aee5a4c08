/*
 * Spreads a few known colours over a whole plane, and takes the background's share out of single
 * edge pixels. known_colors turns one trimap class into weights of 0 or 1 for spread_colors, which
 * averages down to a half-size level, calls itself on that, and fills the gaps on the way back up.
 * decontaminate handles one pixel per call and reads planes that must already be filled.
 */
#include "matting/colors.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"

namespace matting {

Plane<Rgb> spread_colors(std::span<const Rgb> colors, std::span<const float> weights, std::size_t w,
                         std::size_t h) {
  // Ends the recursion: both sizes halve rounding up, so 5 goes to 3, 2, 1 and a side of 1 stays
  // there. Grey appears only when no pixel of the finest level had a positive weight.
  if (w <= 1 && h <= 1) return {weights[0] > 0.0f ? colors[0] : Rgb{0.5f, 0.5f, 0.5f}};
  const std::size_t cw = w - w / 2, ch = h - h / 2;
  Plane<Rgb> coarse(cw * ch);
  Plane<float> cweight(cw * ch);
  job::parallel_ranges(ch, 16, [&](std::size_t ya, std::size_t yb) {
    for (std::size_t cy = ya; cy < yb; ++cy)
      for (std::size_t cx = 0; cx < cw; ++cx) {
        double W = 0.0, S[3] = {0.0, 0.0, 0.0};
        for (std::size_t y = 2 * cy; y < std::min(2 * cy + 2, h); ++y)
          for (std::size_t x = 2 * cx; x < std::min(2 * cx + 2, w); ++x) {
            const float wt = weights[y * w + x];
            if (!(wt > 0.0f)) continue;
            W += wt;
            for (int c = 0; c < 3; ++c) S[c] += static_cast<double>(wt) * colors[y * w + x][c];
          }
        const std::size_t k = cy * cw + cx;
        if (W > 0.0) {
          coarse[k] = {static_cast<float>(S[0] / W), static_cast<float>(S[1] / W),
                       static_cast<float>(S[2] / W)};
          // One known pixel in four already makes the cell fully known, while two of weight 0.25
          // give 0.5.
          cweight[k] = static_cast<float>(std::min(W, 1.0));
        } else {
          coarse[k] = {0.0f, 0.0f, 0.0f};
          cweight[k] = 0.0f;
        }
      }
  });
  const Plane<Rgb> up = spread_colors(coarse, cweight, cw, ch);
  Plane<Rgb> out(w * h);
  job::parallel_ranges(h, 16, [&](std::size_t ya, std::size_t yb) {
    for (std::size_t y = ya; y < yb; ++y) {
      // Row 3 lands at 1.25, so it takes three quarters of coarse row 1 and one quarter of row 2.
      // Row 0 would land at -0.25, hence the clamp before the cast to an unsigned index.
      const float cy = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f,
                                  static_cast<float>(ch - 1));
      const std::size_t y0 = static_cast<std::size_t>(cy), y1 = std::min(y0 + 1, ch - 1);
      const float fy = cy - static_cast<float>(y0);
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        const float a = std::min(weights[i], 1.0f);
        if (a >= 1.0f) {
          out[i] = colors[i];
          continue;
        }
        const float cx = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f,
                                    static_cast<float>(cw - 1));
        const std::size_t x0 = static_cast<std::size_t>(cx), x1 = std::min(x0 + 1, cw - 1);
        const float fx = cx - static_cast<float>(x0);
        const Rgb& a00 = up[y0 * cw + x0];
        const Rgb& a10 = up[y0 * cw + x1];
        const Rgb& a01 = up[y1 * cw + x0];
        const Rgb& a11 = up[y1 * cw + x1];
        for (int c = 0; c < 3; ++c) {
          const float u = (1.0f - fy) * ((1.0f - fx) * a00[c] + fx * a10[c]) +
                          fy * ((1.0f - fx) * a01[c] + fx * a11[c]);
          out[i][c] = (1.0f - a) * u + a * colors[i][c];
        }
      }
    }
  });
  return out;
}

std::pair<Plane<Rgb>, bool> known_colors(std::span<const std::uint8_t> trimap,
                                         std::span<const Rgb> colors, std::size_t w, std::size_t h,
                                         std::uint8_t cls) {
  Plane<float> weights(w * h);
  job::parallel_ranges(weights.size(), 16384, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) weights[i] = trimap[i] == cls ? 1.0f : 0.0f;
  });
  const bool any = std::find(trimap.begin(), trimap.end(), cls) != trimap.end();
  return {spread_colors(colors, weights, w, h), any};
}

Rgb decontaminate(std::size_t i, const DecontaminationPlanes& p, const Rgb& own, float amount) {
  const float alpha = p.alpha[i];
  if (alpha >= 0.999f || alpha <= 0.0f || p.unknown[i] == 0) return own;
  const float m = std::max(alpha, 0.001f);
  // The solved colour counts for nothing up to alpha 0.15 and fully from 0.65, because dividing by
  // a small alpha magnifies errors in the background estimate.
  const float k = std::clamp((alpha - 0.15f) * 2.0f, 0.0f, 1.0f);
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    // With alpha 0.5, premultiplied 0.6 and background 0.4 this is (0.6 - 0.2) / 0.5 = 0.8.
    const float fs =
        std::clamp((p.premultiplied[i][c] - (1.0f - alpha) * p.background[i][c]) / m, 0.0f, 1.0f);
    const float target = (1.0f - k) * p.foreground[i][c] + k * fs;
    out[c] = own[c] + amount * (target - own[c]);
  }
  return out;
}

}  // namespace matting
