/*
 * Computes each pixel from its coordinates and the horizon fraction alone, so the tile builder can
 * call sample_pixel without shared state. A pixel starts as sky plus sun glow; above the horizon
 * the ridges overwrite it back to front, and from the horizon down the water or the dark bank
 * replaces it outright. Ridge haze and water both sample the sky gradient again, so changing its
 * stops changes them too.
 */
#include "raster/sample_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "raster/build.hpp"

namespace raster {

namespace {

using Rgb = std::array<float, 3>;

// The sky gradient: three colour stops joined linearly, differences taken in single precision.
Rgb sky(float t) {
  constexpr Rgb a{0.16f, 0.24f, 0.46f}, b{0.86f, 0.48f, 0.38f}, c{1.0f, 0.8f, 0.52f};
  // The two segments meet without a seam: t = 0.6 picks the second one with s = 0, which is
  // exactly b. At t = 0.3, s is 0.5.
  const Rgb& lo = t < 0.6f ? a : b;
  const Rgb& hi = t < 0.6f ? b : c;
  const float s = t < 0.6f ? t / 0.6f : (t - 0.6f) / 0.4f;
  Rgb out{};
  for (int i = 0; i < 3; ++i) out[i] = (hi[i] - lo[i]) * s + lo[i];
  return out;
}

struct Ridge {
  float freq, phase, amp, level, haze;
  Rgb base;
};

// Back to front. The hazes are differences in single precision, as the look was tuned with.
const std::array<Ridge, 3> RIDGES = {{
    {3.1f, 0.4f, 0.07f, 0.5f, 0.35f, {0.42f, 0.36f, 0.46f}},
    {5.3f, 1.7f, 0.06f, 0.56f, 0.35f - 0.12f, {0.25f, 0.22f, 0.30f}},
    {8.7f, 2.9f, 0.05f, 0.61f, 0.35f - 0.24f, {0.12f, 0.11f, 0.15f}},
}};

// NaN comes out as 0, because std::max returns its first argument when the comparison is false;
// swapping the arguments would lose that.
float clamp01(float v) {
  return std::min(1.0f, std::max(0.0f, v));
}

}  // namespace

Rgba sample_pixel(std::uint64_t x, std::uint64_t y, float h) {
  const float u = static_cast<float>(x) / static_cast<float>(SAMPLE_WIDTH);
  const float v = static_cast<float>(y) / static_cast<float>(SAMPLE_HEIGHT);

  Rgb col = sky(std::clamp(v / h, 0.0f, 1.0f));

  // The sun: a bright disc inside an exponential halo.
  const float dx = (u - 0.68f) * 1.6f;
  const float dy = h * -0.86f + v;
  const float d = std::sqrt(dy * dy + dx * dx);
  float g = std::exp(-9.0f * d) * 0.55f;
  if (d < 0.035f) g += 1.0f;
  col[0] += g;
  col[1] += 0.85f * g;
  col[2] += 0.6f * g;

  if (v < h) {
    for (const Ridge& rg : RIDGES) {
      const float q = u * rg.freq;
      const float line = rg.level - rg.amp * std::fabs(0.4f * std::sin(2.3f * q + 1.7f * rg.phase) +
                                                       0.6f * std::sin(q + rg.phase));
      if (line < v) {
        const float c = std::min(1.0f, std::max(0.0f, line / h));
        // Here line < v < h, so the divisor is positive; e grows from 0 at the ridge line towards
        // 1 at the horizon.
        const float e = std::min(1.0f, std::max(0.0f, (v - line) / (h - line)));
        const float shade = 0.04f * e;
        const Rgb s = sky(c);
        for (int i = 0; i < 3; ++i) col[i] = s[i] * rg.haze + rg.base[i] * (1.0f - rg.haze) - shade;
      }
    }
  } else {
    // Mirrors the row about the horizon: with h = 0.62, row v = 0.70 reflects the sky at 0.54.
    const float m = std::max(0.0f, (h + h) - v);
    const Rgb r = sky(std::clamp(m / h, 0.0f, 1.0f));
    const float delta = v - h;
    // delta is not negative in this branch, so the divisor stays at 0.012 or more, and the glint
    // widens as delta grows.
    const float w = (u - 0.68f) / (delta * 0.25f + 0.012f);
    const float ripple = std::fabs(std::sin(40.0f * v + 260.0f * u) * std::sin(900.0f * v));
    const float glint =
        (0.55f + 0.45f * ripple) * (std::max(0.0f, 1.0f - 2.2f * delta) * std::exp(-w * w));
    const float fade = 0.55f - 0.9f * delta;
    const float shore = (0.9f + 0.03f * std::sin(13.0f * u)) + 0.02f * std::sin(31.0f * u + 1.0f);
    if (v > shore) {
      col = {0.05f, 0.06f, 0.05f};
    } else {
      col = {glint * 0.95f + fade * r[0], glint * 0.75f + fade * r[1],
             (fade * r[2]) * 1.05f + glint * 0.45f};
    }
  }
  return {clamp01(col[0]), clamp01(col[1]), clamp01(col[2]), 1.0f};
}

RgbaRaster sample_picture(float horizon) {
  return build_tiles(
      SAMPLE_WIDTH, SAMPLE_HEIGHT, Rgba{0, 0, 0, 0},
      [horizon](std::uint64_t x, std::uint64_t y) { return sample_pixel(x, y, horizon); });
}

}  // namespace raster
