/*
 * Evaluates film and tone curves and builds the tables of the standard rendering. Stops of light
 * go through `curve_at` and `paper_value` to displayed values; `KneedTone` replaces the top of
 * that curve with a gentler rise. `StandardRendering::get` samples the kneed tone into a table,
 * takes slopes from that table, inverts the tone by bisection and adds the hue corrections from
 * `Rendering::make`.
 */
#include "film.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace film {

float curve_at(std::span<const CurvePoint> p, float x) {
  const std::size_t n = p.size();
  if (x <= p.front().x) return p.front().y;
  if (x >= p.back().x) return p.back().y;
  // x lies strictly inside, so there are at least two points and one segment holds it.
  const auto above =
      std::upper_bound(p.begin(), p.end(), x, [](float v, const CurvePoint& q) { return v < q.x; });
  // For points at x = 0, 1 and 3, x = 1 finds the point at 3 and so picks segment 1. The `min`
  // matters for NaN, which passes both end tests and finds no point above it.
  const std::size_t c = std::min(static_cast<std::size_t>(above - p.begin()) - 1, n - 2);
  const auto secant = [&](std::size_t i) { return (p[i + 1].y - p[i].y) / (p[i + 1].x - p[i].x); };
  const auto slope = [&](std::size_t i) {
    if (i == 0) return secant(0);
    if (i == n - 1) return secant(n - 2);
    const float d0 = secant(i - 1);
    const float d1 = secant(i);
    // Disagreeing (or flat) neighbours: a flat tangent keeps the curve between its points.
    if (d0 * d1 <= 0.0f) return 0.0f;
    // The harmonic mean leans to the flatter side: secants 1 and 3 give 1.5, not 2. The test above
    // also keeps the divisor from being 0.
    return 2.0f * d0 * d1 / (d0 + d1);
  };
  const float h = p[c + 1].x - p[c].x;
  const float t = (x - p[c].x) / h;
  const float t2 = t * t;
  const float t3 = t2 * t;
  // The tangents are scaled by h because t runs 0..1 across the segment; t = 0 gives the left
  // point's y and t = 1 the right one's.
  return (2.0f * t3 - 3.0f * t2 + 1.0f) * p[c].y + (t3 - 2.0f * t2 + t) * h * slope(c) +
         (3.0f * t2 - 2.0f * t3) * p[c + 1].y + (t3 - t2) * h * slope(c + 1);
}

float fast_log10(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xffu) - 127);
  // Putting exponent 127 on the mantissa bits gives a number in 1..2, so t is 0 up to 1. For 8, e
  // = 3 and t = 0, giving 3 x 0.30103 = 0.90309.
  const float t = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;
  const float log2 =
      e + t * (1.442517f +
               t * (-0.7178984f +
                    t * (0.4568942f + t * (-0.2773651f + t * (0.1219141f - t * 0.0260663f)))));
  return log2 * 0.30103f;
}

float softplus(float v) {
  // The cut-off also keeps `exp` from overflowing to infinity for large v.
  return v > 20.0f ? v : std::log1p(std::exp(v));
}

float paper_value(float u) {
  float y;
  if (u <= -9.0f)
    y = u - 2.2f;  // the first point's slope-1 extension
  else if (u >= 3.5f)
    y = GREY_STOPS;
  else
    y = curve_at(BASE_CURVE, u);
  // The stops are capped before the power, and the outer `min` removes any rounding excess over 1.
  // The toe meets the curve, as -9 - 2.2 is the first point's -11.2.
  return std::min(std::exp2(std::min(y, GREY_STOPS)) * 0.18f, 1.0f);
}

float tone_level(std::size_t i) {
  return static_cast<float>(i) * 20.0f / 2047.0f - 16.0f;
}

float spread_value(float x, float a, float o) {
  // At the pivot the bracket is 0, so the contrast a has no effect there; levels further away move
  // in proportion to a.
  return paper_value((x + o + GREY_STOPS + SPREAD_PIVOT) * a - SPREAD_PIVOT);
}

float contrast_factor(float contrast) {
  // Contrast 0 gives 1 and 100 gives about 1.52; opposite settings give reciprocal factors.
  return std::exp2(0.6f * std::clamp(contrast, -100.0f, 100.0f) / 100.0f);
}

namespace {

// The tone of the standard rendering: the base curve up to its knee, then a third of the scene's
// rise, so that the brightest scene light still reaches white gradually.
struct KneedTone {
  float vk = 4.0f;
  float lk = 0.0f;

  static float base(float v) { return paper_value(v + GREY_STOPS); }

  KneedTone() {
    // The search starts where the base curve is read at -SPREAD_PIVOT and climbs until the log-log
    // slope falls below a third. The samples lie half a stop apart, hence the factor 2.
    float v = -3.6439309f;
    while (v < 4.0f) {
      const float slope = 2.0f * (std::log2(base(v + 0.25f)) - std::log2(base(v - 0.25f)));
      if (slope < 1.0f / 3.0f) break;
      v += 0.01f;
    }
    vk = std::min(v, 4.0f);
    // Anchors the upper branch at the knee's own level, so that the two branches meet there
    // without a step.
    lk = std::log2(base(vk));
  }

  float operator()(float v) const {
    if (v <= vk) return base(v);
    return std::min(std::exp2(lk + (v - vk) / 3.0f), 1.0f);
  }
};

// `centre` and `half` bound a hue window in degrees, `pull` draws hues towards the centre, `shift`
// adds degrees, and the last two are relative changes of a factor.
struct Region {
  float centre, half, pull, shift, chroma, lightness;
};

constexpr std::array<Region, 9> REGIONS = {{
    {45.0f, 30.0f, 0.35f, 0.0f, 0.0f, 0.015f},
    {22.0f, 16.0f, 0.0f, 0.0f, 0.06f, -0.02f},
    {97.0f, 18.0f, 0.0f, -2.5f, 0.0f, 0.0f},
    {124.0f, 22.0f, 0.0f, 4.0f, -0.04f, -0.015f},
    {148.0f, 18.0f, 0.0f, 2.0f, 0.0f, 0.0f},
    {205.0f, 25.0f, 0.0f, 4.0f, -0.07f, 0.0f},
    {250.0f, 22.0f, 0.0f, 0.0f, 0.0f, -0.02f},
    {268.0f, 14.0f, 0.0f, -2.0f, 0.03f, 0.0f},
    {305.0f, 25.0f, 0.0f, 0.0f, -0.04f, 0.0f},
}};

}  // namespace

}  // namespace film

namespace raw {

std::vector<float> tone_slopes(std::span<const float> values) {
  const std::size_t n = values.size();
  std::vector<float> l(n), out(n, 1.0f);
  // The floor keeps the logarithm finite for black entries.
  for (std::size_t j = 0; j < n; ++j) l[j] = std::log2(std::max(values[j], 1e-9f));
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t lo = j >= 26 ? j - 26 : 0;
    const std::size_t hi = std::min(j + 26, n - 1);
    // The constant is 20 / 2047 stops per entry, so the table must have that spacing whatever its
    // length.
    if (hi > lo) out[j] = (l[hi] - l[lo]) / (static_cast<float>(hi - lo) * 0.009770396f);
  }
  return out;
}

Rendering Rendering::make() {
  Rendering r;
  for (std::size_t i = 0; i < r.hues.size(); ++i) {
    const float h = 10.0f * static_cast<float>(i);
    auto& e = r.hues[i];
    for (const auto& g : film::REGIONS) {
      // Wraps the hue difference to -180..180. Hue 0 against centre 305 gives -125, then 235, then
      // 55 degrees.
      float d = std::fmod(h - g.centre + 180.0f, 360.0f);
      if (d < 0.0f) d += 360.0f;
      d -= 180.0f;
      // A raised cosine: 1 at the centre, 0.5 halfway out and 0 from `half` on, so that regions
      // fade out without an edge.
      const float f =
          (std::cos(std::clamp(d / g.half, -1.0f, 1.0f) * std::numbers::pi_v<float>) + 1.0f) / 2.0f;
      // Overlapping regions add their shifts and multiply their factors. Hue 30 lies 15 below
      // centre 45, so f = 0.5 and pull 0.35 moves it 15 x 0.35 x 0.5 = 2.625 degrees up.
      e.shift += (g.shift - d * g.pull) * f;
      e.chroma *= 1.0f + f * g.chroma;
      e.lightness *= 1.0f + f * g.lightness;
    }
  }
  r.knee = {0.17f, 0.32f};
  r.gains = {1.1f, 1.32f, 1.41f, 1.44f, 1.4f, 1.33f, 1.2f, 1.08f, 0.96f, 0.82f, 0.7f};
  r.coupling = 0.25f;
  return r;
}

}  // namespace raw

namespace film {

const StandardRendering& StandardRendering::get() {
  static const StandardRendering shared = [] {
    StandardRendering s;
    const KneedTone t;
    s.tone.resize(TONE_SIZE);
    for (std::size_t i = 0; i < TONE_SIZE; ++i)
      s.tone[i] = t(-16.0f + 20.0f * static_cast<float>(i) / 2047.0f);
    s.slopes = raw::tone_slopes(s.tone);
    s.inverse.resize(INVERSE_SIZE);
    for (std::size_t i = 0; i < INVERSE_SIZE; ++i) {
      const float g = -20.0f + 20.0f * static_cast<float>(i) / 4095.0f;
      // Bisection relies on the tone rising with v. `hi` moves only to levels that reach g, and
      // stays at 4 if none of those tried does.
      float lo = -28.0f, hi = 4.0f;
      for (int k = 0; k < 48; ++k) {
        const float m = (lo + hi) / 2.0f;
        if (std::log2(std::max(t(m), 1e-30f)) < g)
          lo = m;
        else
          hi = m;
      }
      s.inverse[i] = hi;
    }
    s.rendering = raw::Rendering::make();
    s.oklab = color::oklab_basis(color::WorkingSpace::ProPhoto);
    return s;
  }();
  return shared;
}

}  // namespace film
