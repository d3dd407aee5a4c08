#include "adjust/gradepick.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "adjust/grade.hpp"

namespace adjust {

namespace {

constexpr float GREY_CHROMA = 0.02f;   // below it a sample has no hue worth keeping
constexpr float CHROMA_SCALE = 0.3f;   // the chroma range's 0..1 covers Oklab chroma 0..0.3
constexpr float RANGE_MARGIN = 0.12f;  // added around the picked chroma and lightness
constexpr float HUE_MARGIN = 6.0f;

float wrap360(float h) {
  float r = std::fmod(h, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r;
}

// Circular distance of two hues in degrees, 0..180.
float hue_distance(float a, float b) {
  const float d = std::fabs(wrap360(a - b));
  return std::min(d, 360.0f - d);
}

// Each end is clamped to 0..1 on both sides: in a wide working space a picked chroma passes the
// scale's top, and its low end would otherwise stay above 1.
std::array<float, 2> with_margin(float lo, float hi) {
  return {std::clamp(lo - RANGE_MARGIN, 0.0f, 1.0f), std::clamp(hi + RANGE_MARGIN, 0.0f, 1.0f)};
}

}  // namespace

Qualifier Qualifier::from_samples(std::span<const Sample> samples) {
  Qualifier q;
  q.on = true;
  q.soft = 0.35f;
  q.invert = false;
  if (samples.empty()) return q;
  double sum_k = 0.0, cx = 0.0, sy = 0.0;
  float kmin = samples[0][1], kmax = kmin, lmin = samples[0][0], lmax = lmin;
  for (const Sample& s : samples) {
    sum_k += s[1];
    // Weighted by chroma so that nearly grey samples hardly move the centre.
    const double w = std::max(s[1], 0.0001f);
    const double r = static_cast<double>(s[2]) * std::numbers::pi / 180.0;
    cx += std::cos(r) * w;
    sy += std::sin(r) * w;
    kmin = std::min(kmin, s[1]), kmax = std::max(kmax, s[1]);
    lmin = std::min(lmin, s[0]), lmax = std::max(lmax, s[0]);
  }
  const float mean = static_cast<float>(sum_k / static_cast<double>(samples.size()));
  q.hue = wrap360(static_cast<float>(std::atan2(sy, cx) * 180.0 / std::numbers::pi));
  if (mean < GREY_CHROMA) {
    q.hue_width = 180.0f;
  } else {
    float far = 0.0f;
    for (const Sample& s : samples)
      if (s[1] >= GREY_CHROMA) far = std::max(far, hue_distance(s[2], q.hue));
    q.hue_width = std::clamp(far + HUE_MARGIN, 8.0f, 179.0f);
  }
  q.chroma = with_margin(kmin / CHROMA_SCALE, kmax / CHROMA_SCALE);
  q.lum = with_margin(lmin, lmax);
  return q;
}

Qualifier Qualifier::extend(std::span<const Sample> samples) const {
  // An off qualifier starts again from the samples, as a fresh pick: default softness, not
  // inverted (a plain click is the pick that keeps the user's softness and Invert).
  if (!on) return from_samples(samples);
  Qualifier q = *this;
  if (samples.empty()) return q;
  if (hue_width < 180.0f) {
    // The arc without its margin, plus every coloured sample: the new arc is the circle minus
    // the largest gap between these hues.
    const float inner = std::max(hue_width - HUE_MARGIN, 0.0f);
    std::vector<float> hues{wrap360(hue - inner), wrap360(hue + inner)};
    for (const Sample& s : samples)
      if (s[1] >= GREY_CHROMA) hues.push_back(wrap360(s[2]));
    std::ranges::sort(hues);
    // The gap across 360 comes first and a later one replaces it only when strictly larger, so
    // that equal gaps keep the arc that starts at the lowest hue.
    float gap = hues.front() + 360.0f - hues.back();
    std::size_t after = 0;  // index of the hue that follows the largest gap
    for (std::size_t i = 0; i + 1 < hues.size(); ++i)
      if (hues[i + 1] - hues[i] > gap) {
        gap = hues[i + 1] - hues[i];
        after = i + 1;
      }
    const float arc = 360.0f - gap;
    q.hue = wrap360(hues[after] + arc / 2.0f);
    float half = std::min(arc / 2.0f, 180.0f);
    for (const Sample& s : samples)
      if (s[1] >= GREY_CHROMA) half = std::max(half, hue_distance(s[2], q.hue));
    q.hue_width = std::min(std::max(half + HUE_MARGIN, 8.0f), 179.0f);
  }
  // The ranges lose their margins, widen to the samples and get the margins back; the narrowed
  // ends are not clamped, or a sample past the scale's end would be pulled back to it.
  float klo = chroma[0] + RANGE_MARGIN, khi = chroma[1] - RANGE_MARGIN;
  float llo = lum[0] + RANGE_MARGIN, lhi = lum[1] - RANGE_MARGIN;
  for (const Sample& s : samples) {
    klo = std::min(klo, s[1] / CHROMA_SCALE), khi = std::max(khi, s[1] / CHROMA_SCALE);
    llo = std::min(llo, s[0]), lhi = std::max(lhi, s[0]);
  }
  q.chroma = with_margin(klo, khi);
  q.lum = with_margin(llo, lhi);
  return q;
}

}  // namespace adjust

namespace grade {

std::uint32_t pick_window_radius(std::uint64_t w, std::uint64_t h) {
  const double r = std::round(0.003 * static_cast<double>(std::max(w, h)));
  return static_cast<std::uint32_t>(std::clamp(r, 1.0, 4.0));
}

std::vector<adjust::Qualifier::Sample> pick_samples(const raster::RgbaRaster& composite,
                                                    const adjust::Prepared* stages,
                                                    color::ColorMode mode,
                                                    color::WorkingSpace space, float x, float y) {
  std::vector<adjust::Qualifier::Sample> out;
  const std::uint64_t w = composite.width(), h = composite.height();
  if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(w) && y < static_cast<float>(h)))
    return out;
  const auto cx = static_cast<std::int64_t>(x), cy = static_cast<std::int64_t>(y);
  const auto r = static_cast<std::int64_t>(pick_window_radius(w, h));
  const auto W = static_cast<std::int64_t>(w), H = static_cast<std::int64_t>(h);
  for (std::int64_t j = std::max<std::int64_t>(cy - r, 0); j <= std::min(cy + r, H - 1); ++j)
    for (std::int64_t i = std::max<std::int64_t>(cx - r, 0); i <= std::min(cx + r, W - 1); ++i) {
      const raster::Rgba px =
          composite.get(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j));
      if (!(px[3] > 0.0f)) continue;
      Rgb c = color::mode_pixel_to_rgb(Rgb{px[0], px[1], px[2]}, mode, space);
      if (stages) c = stages->toned(c);
      for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
      const Lch l = lch_of_linear(to_linear_srgb(c, space));
      out.push_back({l.L, l.chr, l.h});
    }
  return out;
}

}  // namespace grade
