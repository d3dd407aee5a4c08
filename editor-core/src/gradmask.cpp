/*
 * Evaluates geometric windows as soft coverage and bakes the result into a 16-bit mask. render
 * maps each pixel centre back to window coordinates, coverage asks value for the strength of each
 * window there, and the strengths combine: adding windows by their maximum, subtracting ones by
 * multiplying what they leave. Apart from rounding, the order of the windows therefore does not
 * matter.
 */
#include "gradmask.hpp"

#include <algorithm>
#include <cmath>

#include "raster/build.hpp"

namespace gradmask {

namespace {

// 1 at a = 0 falling smoothly to 0 at a >= 1.
float falloff(float a) {
  // Only the upper end is clamped, so callers must pass a >= 0; below 0 the curve would drop
  // again.
  a = std::min(a, 1.0f);
  return 1.0f - (3.0f - 2.0f * a) * a * a;
}

float soft_edge(float depth, float band) {
  // depth: signed distance, negative inside; the band runs inside the outline.
  if (band <= 0.0f) return depth <= 0.0f ? 1.0f : 0.0f;
  return falloff(std::max((depth + band) / band, 0.0f));
}

bool inside_polygon(const std::vector<std::array<float, 2>>& p, float x, float y) {
  bool in = false;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    const auto& a = p[j];
    const auto& b = p[i];
    // The half-open y test counts a vertex shared by two edges once and skips horizontal edges, so
    // the division never meets a zero height.
    if ((y < a[1]) != (y < b[1]) && x >= a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]))
      in = !in;
  }
  return in;
}

float polygon_value(const MaskWindow& w, float x, float y) {
  const auto& p = w.points;
  if (p.size() < 3 || !inside_polygon(p, x, y)) return 0.0f;
  double area = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    area += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
  }
  // The fade width grows with the polygon's size: a 100 by 100 square at softness 1 fades over 25
  // units inside its outline. fabs makes the winding direction irrelevant.
  const float W = 0.25f * std::sqrt(static_cast<float>(std::fabs(area) / 2.0)) *
                  std::clamp(w.softness, 0.0f, 1.0f);
  if (W <= 0.0f) return 1.0f;
  float best = INFINITY;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    const float ex = b[0] - a[0], ey = b[1] - a[1];
    // Clamping t measures to the segment, not its endless line; the floor covers repeated points.
    const float t = std::clamp(
        ((x - a[0]) * ex + (y - a[1]) * ey) / std::max(ex * ex + ey * ey, 1e-9f), 0.0f, 1.0f);
    const float dx = x - (a[0] + t * ex), dy = y - (a[1] + t * ey);
    best = std::min(best, dx * dx + dy * dy);
  }
  return falloff(std::max((W - std::sqrt(best)) / W, 0.0f));
}

float value(const MaskWindow& w, float x, float y) {
  const auto& g = w.geometry;
  float v = 0.0f;
  switch (w.kind) {
    case ELLIPSE:
    case RECT: {
      const float s = std::sin(g[4]), c = std::cos(g[4]);
      const float rx = std::max(g[2], 0.5f), ry = std::max(g[3], 0.5f);
      const float u = (x - g[0]) * c + (y - g[1]) * s;
      const float vv = -(x - g[0]) * s + (y - g[1]) * c;
      const float J = std::clamp(w.softness, 0.0f, 1.0f);
      if (w.kind == ELLIPSE) {
        // Depth is a fraction of the radius here, so softness 0.5 fades from half the radius out
        // to the outline.
        v = soft_edge(std::sqrt((u / rx) * (u / rx) + (vv / ry) * (vv / ry)) - 1.0f, J);
      } else {
        const float du = std::fabs(u) - rx, dv = std::fabs(vv) - ry;
        // Signed distance to the rectangle: the nearest side inside (negative), the straight
        // distance to an edge or corner outside.
        const float o =
            std::min(std::max(du, dv), 0.0f) + std::sqrt(std::max(du, 0.0f) * std::max(du, 0.0f) +
                                                         std::max(dv, 0.0f) * std::max(dv, 0.0f));
        v = soft_edge(o, J * std::min(rx, ry));
      }
      break;
    }
    case LINEAR: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      // Full strength at and behind the first point, fading to 0 at the second and beyond.
      const float t = ((x - g[0]) * dx + (y - g[1]) * dy) / std::max(dx * dx + dy * dy, 1e-6f);
      v = falloff(std::max(t, 0.0f));
      break;
    }
    case POLYGON:
      v = polygon_value(w, x, y);
      break;
    default:
      break;
  }
  return w.inverted ? 1.0f - v : v;
}

}  // namespace

float coverage(std::span<const MaskWindow> windows, float x, float y) {
  float add = 0.0f, keep = 1.0f;
  bool adds = false;
  for (const MaskWindow& w : windows) {
    const float g = value(w, x, y);
    if (w.subtract) {
      keep *= 1.0f - g;
    } else {
      adds = true;
      add = std::max(add, g);
    }
  }
  // With no adding window the base is full coverage, so an empty list gives 1. Otherwise, 0.8
  // added and 0.25 subtracted give 0.8 * 0.75 = 0.6.
  return adds ? add * keep : keep;
}

raster::MaskRaster render(std::span<const MaskWindow> windows, std::uint64_t width,
                          std::uint64_t height, float scale) {
  const float s = std::max(scale, 0.000001f);
  raster::MaskRaster out = raster::build_tiles<std::uint16_t>(
      width, height, std::uint16_t{0}, [&](std::uint64_t px, std::uint64_t py) {
        const float c = coverage(windows, (static_cast<float>(px) + 0.5f) / s,
                                 (static_cast<float>(py) + 0.5f) / s);
        return static_cast<std::uint16_t>(
            std::min(std::clamp(c, 0.0f, 1.0f) * 65535.0f + 0.5f, 65535.0f));
      });
  out.share_uniform_tiles();
  return out;
}

}  // namespace gradmask
