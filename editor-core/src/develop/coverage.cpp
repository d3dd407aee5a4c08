/*
 * Evaluates mask coverage at one point on the CPU. Each shape turns a distance into a smooth ramp,
 * from 1 inside to 0 outside, and widens ramps thinner than one pixel (px) so edges don't alias.
 * The parts of a mask are then folded in order into one value, and local_at sums the active masks'
 * offsets weighted by that value. Nothing is kept between calls.
 */
#include "develop/coverage.hpp"

#include <algorithm>
#include <cmath>

namespace rawmask {

float smooth01(float t) {
  const float u = std::clamp(t, 0.0f, 1.0f);
  return u * u * (3.0f - 2.0f * u);
}

// Projects p onto the direction from a to b: coverage is 1 at a and falls to 0 at b. When the ends
// coincide, the direction falls back to +y, avoiding a division by zero.
float linear_value(const Linear& s, Point p, float px) {
  const float dx = s.b[0] - s.a[0], dy = s.b[1] - s.a[1];
  const float len = std::sqrt(dx * dx + dy * dy);
  float ux = 0.0f, uy = 1.0f;
  if (len > 1e-9f) {
    ux = dx / len;
    uy = dy / len;
  }
  const float along = (p[0] - s.a[0]) * ux + (p[1] - s.a[1]) * uy;
  // A gradient under one pixel long is treated as a one-pixel edge halfway between its ends.
  const float span = std::max(len, px);
  const float start = (len - span) * 0.5f;
  return 1.0f - smooth01((along - start) / span);
}

float radial_value(const Radial& s, Point p, float px) {
  const float rx = std::max(s.radii[0], px), ry = std::max(s.radii[1], px);
  const float dx = p[0] - s.center[0], dy = p[1] - s.center[1];
  const float c = std::cos(s.angle), sn = std::sin(s.angle);
  const float u = dx * c + dy * sn, v = -dx * sn + dy * c;
  const float d = std::sqrt((u / rx) * (u / rx) + (v / ry) * (v / ry));
  const float f = std::clamp(s.feather, 0.0f, 1.0f);
  // At least a pixel of soft edge, centred on the ellipse when the feather is thinner.
  const float band = std::min(std::max(f, px / std::min(rx, ry)), 1.0f);
  // The feather eats inward from the ellipse, so outer is 1 unless the pixel minimum widened the
  // band. With f = 0 and band = 0.1, outer is 1.05 and the ramp runs from 0.95 to 1.05.
  const float outer = 1.0f + (band - f) * 0.5f;
  return 1.0f - smooth01((d - (outer - band)) / band);
}

namespace {

float path_distance(const Stroke& s, Point p) {
  const auto& pts = s.points;
  if (pts.size() == 1) return std::hypot(p[0] - pts[0][0], p[1] - pts[0][1]);
  float best = INFINITY;
  for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
    const Point a = pts[k], b = pts[k + 1];
    const float ex = b[0] - a[0], ey = b[1] - a[1];
    const float l2 = ex * ex + ey * ey;
    float t = 0.0f;
    // Clamping keeps the nearest point on the segment; a zero-length segment leaves t at 0 and
    // measures to a.
    if (l2 > 0.0f) t = std::clamp(((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / l2, 0.0f, 1.0f);
    best = std::min(best, std::hypot(a[0] + t * ex - p[0], a[1] + t * ey - p[1]));
  }
  return best;
}

}  // namespace

float brush_value(std::span<const Stroke> strokes, Point p, float px) {
  float v = 0.0f;
  for (const auto& s : strokes) {
    if (s.points.empty()) continue;
    const float rr = std::max(s.r, px);
    const float f = std::clamp(s.feather, 0.0f, 1.0f);
    const float band = std::min(std::max(f, px / rr), 1.0f);
    const float outer = 1.0f + (band - f) * 0.5f;
    const float dist = path_distance(s, p);
    if (!(dist < rr * outer)) continue;
    const float w =
        (1.0f - smooth01((dist / rr - (outer - band)) / band)) * std::clamp(s.flow, 0.0f, 1.0f);
    // With density 0.6 and w 0.5, two strokes give 0.3, then 0.45; paint already above the density
    // is not lowered.
    const float g = std::clamp(s.density, 0.0f, 1.0f);
    // Painting again builds up towards the density; erasing takes away at most the density.
    if (s.erase)
      v *= 1.0f - w * g;
    else
      v += w * std::max(g - v, 0.0f);
  }
  return v;
}

float shape_value(const Shape& s, Point p, float px) {
  if (const auto* l = std::get_if<Linear>(&s)) return linear_value(*l, p, px);
  if (const auto* r = std::get_if<Radial>(&s)) return radial_value(*r, p, px);
  return brush_value(std::get<Brush>(s).strokes(), p, px);
}

// Part order matters: 0.8, subtract 0.5, add 0.6 gives 0.6, but adding before subtracting gives
// 0.4.
float coverage(const Mask& m, Point p, float px) {
  float v = 0.0f;
  bool first = true;
  for (const auto& part : m.parts) {
    float o = shape_value(part.shape, p, px);
    if (part.invert) o = 1.0f - o;
    if (first || part.mode == MaskMode::Add)
      v = first ? std::max(o, 0.0f) : std::max(v, o);
    else if (part.mode == MaskMode::Subtract)
      v *= 1.0f - o;
    else
      v *= o;
    first = false;
  }
  return v;
}

float plane_scale(std::size_t control) {
  // These indices are positions in Mask::local, so reordering the controls there must be matched
  // here.
  return control == 4 ? -0.019f : control == 5 ? 0.033f : 1.0f;
}

bool is_active(const Mask& m) {
  if (!m.on || !(m.amount > 0.0f) || m.parts.empty()) return false;
  for (float v : m.local)
    if (v != 0.0f) return true;  // NaN is not 0 either
  return false;
}

std::array<float, LOCAL_COUNT> local_at(std::span<const Mask> masks, Point p, float px) {
  std::array<float, LOCAL_COUNT> out{};
  for (const auto& m : masks) {
    if (!is_active(m)) continue;
    // is_active has already ruled out NaN and non-positive amounts, so only the upper limit is
    // needed.
    const float a = std::clamp(coverage(m, p, px), 0.0f, 1.0f) * std::min(m.amount, 1.0f);
    for (std::size_t c = 0; c < LOCAL_COUNT; ++c) out[c] += a * m.local[c] * plane_scale(c);
  }
  return out;
}

}  // namespace rawmask
