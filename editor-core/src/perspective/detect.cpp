/*
 * Finds straight edges by growing regions of similar edge direction on a shrunken grey copy, and
 * returns them in coordinates independent of picture size. detect_lines drives the rest: it
 * shrinks and blurs the grey values, takes strength and direction from gradients, then grows
 * regions from strong pixels and fits a line through those that pass its tests. Regions grow one
 * after another and share one map of used pixels, so the seed order shapes the result.
 */
#include "perspective/detect.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "filters/mod.hpp"
#include "job.hpp"
#include "raster/resample.hpp"

namespace perspective {

// A 4000 x 3000 picture gives scale 0.25 and 1000 x 750; one within 1000 pixels keeps scale 1.
AnalysisSize analysis_size(std::uint64_t width, std::uint64_t height) {
  const float s = std::min(1000.0f / static_cast<float>(std::max(width, height)), 1.0f);
  const auto side = [&](std::uint64_t v) {
    return std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::round(static_cast<float>(v) * s)), 8);
  };
  return {s, side(width), side(height)};
}

float grey_at(const raster::RgbaRaster& r, std::uint64_t i) {
  const raster::Rgba p = r.get(i % r.width(), i / r.width());
  return (0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2]) * p[3];
}

void gradients(std::span<const float> p, std::size_t w, std::size_t h, std::span<float> mag,
               std::span<float> dir) {
  std::fill(mag.begin(), mag.end(), 0.0f);
  std::fill(dir.begin(), dir.end(), 0.0f);
  if (w < 3 || h < 3) return;
  // Workers write only to their own row of mag and dir, so the rows need no locking.
  job::parallel_for(h - 2, [&](std::size_t row) {
    const std::size_t y = row + 1;
    const float* up = p.data() + (y - 1) * w;
    const float* mid = p.data() + y * w;
    const float* dn = p.data() + (y + 1) * w;
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const float gx =
          (up[x + 1] + 2.0f * mid[x + 1] + dn[x + 1]) - (up[x - 1] + 2.0f * mid[x - 1] + dn[x - 1]);
      const float gy =
          (dn[x - 1] + 2.0f * dn[x] + dn[x + 1]) - (up[x - 1] + 2.0f * up[x] + up[x + 1]);
      // A ramp rising by 1 per pixel gives a Sobel sum of 8, so 0.125 turns the sum into grey
      // change per pixel, the unit the thresholds in detect_lines use.
      mag[y * w + x] = std::sqrt(gx * gx + gy * gy) * 0.125f;
      // The quarter turn converts the gradient direction into that of the edge itself: a vertical
      // edge has gradient 0 and is stored as pi/2. fmod keeps the sign of its input, hence the
      // correction below.
      float t = std::fmod(std::atan2(gy, gx) + std::numbers::pi_v<float> / 2.0f,
                          std::numbers::pi_v<float>);
      if (t < 0.0f) t += std::numbers::pi_v<float>;
      dir[y * w + x] = t;
    }
  });
}

std::vector<Segment> detect_lines(const raster::RgbaRaster& image) {
  const std::uint64_t w0 = image.width(), h0 = image.height();
  if (w0 < 8 || h0 < 8) return {};
  const AnalysisSize as = analysis_size(w0, h0);
  const raster::RgbaRaster reduced =
      as.scale < 1.0f ? raster::resized(image, as.width, as.height) : image;
  const std::size_t w = reduced.width(), h = reduced.height(), n = w * h;
  std::vector<float> grey(n);
  job::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) grey[y * w + x] = grey_at(reduced, y * w + x);
  });
  filters::gaussian(grey, w, h, 0.8f);
  std::vector<float> mag(n), dir(n);
  gradients(grey, w, h, mag, dir);

  std::vector<float> positive;
  for (float m : mag)
    if (m > 0.0f) positive.push_back(m);
  float t = 1.0f;
  if (!positive.empty()) {
    std::ranges::sort(positive);
    // Roughly the strongest fifth of the non-flat pixels may seed a region; the floor of 0.012
    // stops faint noise in a flat picture from qualifying.
    t = std::max(positive[positive.size() * 4 / 5], 0.012f);
  }
  std::vector<std::uint32_t> seeds;
  for (std::size_t i = 0; i < n; ++i)
    if (mag[i] >= t) seeds.push_back(static_cast<std::uint32_t>(i));
  // Strong edges claim their pixels first; the stable sort keeps equal strengths in raster order,
  // so results are repeatable.
  std::ranges::stable_sort(seeds,
                           [&](std::uint32_t a, std::uint32_t b) { return mag[a] > mag[b]; });

  const float lmin = 0.04f * std::hypot(static_cast<float>(w), static_cast<float>(h));
  // Growth accepts weaker pixels than seeding does, so a line is not cut where its contrast dips.
  const float tr = 0.7f * t;
  const double s = as.scale;
  const double hd = std::hypot(static_cast<double>(w0), static_cast<double>(h0)) / 2.0;
  const double cx0 = static_cast<double>(w0) / 2.0, cy0 = static_cast<double>(h0) / 2.0;
  std::vector<std::uint8_t> taken(n, 0);
  std::vector<std::uint32_t> region;
  std::vector<Segment> out;
  for (const std::uint32_t seed : seeds) {
    if (taken[seed]) continue;
    taken[seed] = 1;
    region.assign(1, seed);
    // Directions are summed as doubled angles because 0 and pi mean the same line: 1 and 179
    // degrees then average to 0, not 90.
    double ss = std::sin(2.0 * dir[seed]), sc = std::cos(2.0 * dir[seed]);
    for (std::size_t k = 0; k < region.size(); ++k) {
      const std::size_t px = region[k] % w, py = region[k] / w;
      const double phi = std::atan2(ss, sc) / 2.0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const auto nx = static_cast<std::int64_t>(px) + dx,
                     ny = static_cast<std::int64_t>(py) + dy;
          if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(w) ||
              ny >= static_cast<std::int64_t>(h))
            continue;
          const std::size_t j = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
          if (taken[j] || !(mag[j] >= tr)) continue;
          double d = std::fmod(static_cast<double>(dir[j]) - phi, std::numbers::pi);
          if (d < 0.0) d += std::numbers::pi;
          if (std::min(d, std::numbers::pi - d) > std::numbers::pi / 8.0) continue;
          taken[j] = 1;
          region.push_back(static_cast<std::uint32_t>(j));
          ss += std::sin(2.0 * dir[j]);
          sc += std::cos(2.0 * dir[j]);
        }
      }
    }
    // Rejected regions keep their pixels marked as taken, so later seeds cannot reuse them.
    if (static_cast<float>(region.size()) < lmin) continue;
    double sm = 0.0, mx = 0.0, my = 0.0;
    for (const std::uint32_t i : region) {
      const double m = mag[i];
      sm += m;
      mx += m * static_cast<double>(i % w);
      my += m * static_cast<double>(i / w);
    }
    if (!(sm > 0.0)) continue;
    const double cx = mx / sm, cy = my / sm;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (const std::uint32_t i : region) {
      const double m = mag[i];
      const double ddx = static_cast<double>(i % w) - cx, ddy = static_cast<double>(i / w) - cy;
      sxx += m * ddx * ddx;
      syy += m * ddy * ddy;
      sxy += m * ddx * ddy;
    }
    sxx /= sm;
    syy /= sm;
    sxy /= sm;
    const double dd = sxx - syy;
    const double r = std::sqrt(dd * dd / 4.0 + sxy * sxy), mean = (sxx + syy) / 2.0;
    // mean + r and mean - r are the variances along and across the region, so the root is its
    // length to width ratio. Variances of 100 and 1 give 10 and pass; the 1e-6 floor covers a
    // perfectly thin line.
    if (std::sqrt((mean + r) / std::max(mean - r, 1e-6)) < 8.0) continue;
    const double psi = std::atan2(2.0 * sxy, dd) / 2.0;
    const double ux = std::cos(psi), uy = std::sin(psi);
    double tmin = 0.0, tmax = 0.0;
    bool first = true;
    for (const std::uint32_t i : region) {
      const double p =
          ux * (static_cast<double>(i % w) - cx) + uy * (static_cast<double>(i / w) - cy);
      if (first || p < tmin) tmin = p;
      if (first || p > tmax) tmax = p;
      first = false;
    }
    if (static_cast<float>(tmax - tmin) < lmin) continue;
    const auto norm = [&](double ex, double ey) {
      // Adding 0.5 moves from pixel index to pixel centre before undoing the scale. For 4000 x
      // 3000 at 0.25, ex = 999.5 becomes 4000, then (4000 - 2000) / 2500 = 0.8.
      return std::array<double, 2>{((ex + 0.5) / s - cx0) / hd, ((ey + 0.5) / s - cy0) / hd};
    };
    const auto a = norm(cx + ux * tmin, cy + uy * tmin);
    const auto b = norm(cx + ux * tmax, cy + uy * tmax);
    out.push_back(Segment{a[0], a[1], b[0], b[1]});
  }
  return out;
}

}  // namespace perspective
