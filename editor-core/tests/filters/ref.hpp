// Brute-force references of the plane filters for the filter tests: every output element computed
// straight from its window, in double precision, with edges repeating the border element.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/mod.hpp"
#include "filters/record.hpp"

namespace ref {

using Plane = std::vector<float>;

// Moves an index outside 0..n-1 to the nearest end: for n = 5, -2 gives 0 and 7 gives 4. n must be
// at least 1, as std::clamp needs its lower bound not above the upper one. The cast comes before
// the subtraction to keep the arithmetic signed.
inline std::ptrdiff_t clampi(std::ptrdiff_t i, std::size_t n) {
  return std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n) - 1);
}
inline float at(const Plane& p, std::size_t w, std::size_t h, std::ptrdiff_t x, std::ptrdiff_t y) {
  return p[static_cast<std::size_t>(clampi(y, h)) * w + static_cast<std::size_t>(clampi(x, w))];
}

// The full two-dimensional weighted sum of the exact kernel.
inline Plane gaussian_exact(const Plane& p, std::size_t w, std::size_t h, double sigma) {
  // The kernel is cut at three sigma, rounded up: sigma 1 gives radius 3 and 7 weights, sigma 3
  // gives radius 9 and 19.
  const auto r = static_cast<std::ptrdiff_t>(std::ceil(3.0 * sigma));
  std::vector<double> t;
  double total = 0;
  for (std::ptrdiff_t i = -r; i <= r; ++i) {
    t.push_back(std::exp(-double(i * i) / (2 * sigma * sigma)));
    total += t.back();
  }
  Plane out(p.size());
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double s = 0;
      // Each weight is a product of two entries of t, so dividing by total twice brings the sum to
      // 1. The cost is (2r + 1) squared reads per element, 361 at sigma 3, which suits only small
      // planes.
      for (std::ptrdiff_t j = -r; j <= r; ++j)
        for (std::ptrdiff_t i = -r; i <= r; ++i)
          s += t[size_t(i + r)] * t[size_t(j + r)] / (total * total) *
               at(p, w, h, std::ptrdiff_t(x) + i, std::ptrdiff_t(y) + j);
      out[y * w + x] = float(s);
    }
  return out;
}

// A box of radius r along rows (horizontal) or columns.
inline Plane box(const Plane& p, std::size_t w, std::size_t h, std::size_t r, bool horizontal) {
  Plane out(p.size());
  const auto R = std::ptrdiff_t(r);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double s = 0;
      for (std::ptrdiff_t i = -R; i <= R; ++i)
        s += horizontal ? at(p, w, h, std::ptrdiff_t(x) + i, std::ptrdiff_t(y))
                        : at(p, w, h, std::ptrdiff_t(x), std::ptrdiff_t(y) + i);
      // The divisor is the full width also at the border, because at() fills the missing places
      // with repeated elements.
      out[y * w + x] = float(s / double(2 * r + 1));
    }
  return out;
}

inline Plane gaussian(Plane p, std::size_t w, std::size_t h, float sigma) {
  // Written as a negated comparison so that NaN returns here too.
  if (!(sigma >= 0.2f)) return p;
  if (sigma <= 3.0f) return gaussian_exact(p, w, h, sigma);
  // The radii come from the library's own schedule, so this reference checks the passes and not
  // the choice of radii, which has a test with fixed numbers.
  const auto radii = filters::box_schedule(sigma);
  // Each pass reads the finished output of the one before; p is a copy, so the caller's plane
  // stays intact.
  for (auto r : radii) p = box(p, w, h, r, true);
  for (auto r : radii) p = box(p, w, h, r, false);
  return p;
}

inline Plane min_max(const Plane& p, std::size_t w, std::size_t h, std::size_t r, bool is_max) {
  Plane out(p.size());
  const auto R = std::ptrdiff_t(r);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // Starting from the element itself means a NaN neighbour loses every comparison, but a NaN
      // at the centre stays. The fixtures hold none.
      float e = at(p, w, h, std::ptrdiff_t(x), std::ptrdiff_t(y));
      for (std::ptrdiff_t j = -R; j <= R; ++j)
        for (std::ptrdiff_t i = -R; i <= R; ++i) {
          const float v = at(p, w, h, std::ptrdiff_t(x) + i, std::ptrdiff_t(y) + j);
          e = is_max ? std::max(e, v) : std::min(e, v);
        }
      out[y * w + x] = e;
    }
  return out;
}

// Maps 0..1 to the 1024 levels 0..1023, clamping first; 0.5 gives 511.5, which rounds up to 512.
inline int level(float v) {
  return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 1023.0f));
}

inline Plane median(const Plane& p, std::size_t w, std::size_t h, std::size_t r) {
  Plane out(p);
  const auto R = std::ptrdiff_t(r);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::vector<int> win;
      for (std::ptrdiff_t j = -R; j <= R; ++j)
        for (std::ptrdiff_t i = -R; i <= R; ++i)
          win.push_back(level(at(p, w, h, std::ptrdiff_t(x) + i, std::ptrdiff_t(y) + j)));
      std::sort(win.begin(), win.end());
      // The window holds (2r + 1) squared levels, an odd number, so there is one middle: index 4
      // of 9 for radius 1.
      const int m = win[win.size() / 2];
      // out began as a copy of p, so an element already on the median's level keeps its exact
      // value.
      if (m != level(p[y * w + x])) out[y * w + x] = float(m) / 1023.0f;
    }
  return out;
}

// Horizontal motion of length d: the mean of the row, extended by its end values, over
// [x + 0.5 - d/2, x + 0.5 + d/2], integrated cell by cell.
inline Plane motion_rows(const Plane& p, std::size_t w, std::size_t h, double d) {
  Plane out(p.size());
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // For x = 0 and d = 2.5 the window is -0.75 to 1.75: cell -1 counts 0.75, cell 0 counts 1
      // and cell 1 counts 0.75, together d. d must be above 0, as the sum is divided by it.
      const double a = double(x) + 0.5 - d / 2, b = double(x) + 0.5 + d / 2;
      double s = 0;
      for (auto k = std::ptrdiff_t(std::floor(a)); double(k) < b; ++k) {
        const double lo = std::max(a, double(k)), hi = std::min(b, double(k + 1));
        if (hi > lo) s += (hi - lo) * at(p, w, h, k, std::ptrdiff_t(y));
      }
      out[y * w + x] = float(s / d);
    }
  return out;
}

// The result is h wide and w high, so undoing it takes a second call with h and w swapped.
inline Plane transposed(const Plane& p, std::size_t w, std::size_t h) {
  Plane t(p.size());
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) t[x * h + y] = p[y * w + x];
  return t;
}

// The spatial part of a plane filter; motion only horizontal or vertical.
inline Plane apply(const filters::PlaneFilter& f, const Plane& p, std::size_t w, std::size_t h) {
  using K = filters::FilterKind;
  // Kinds without a case of their own come back unchanged.
  switch (f.kind) {
    case K::Gaussian:
    case K::HighPass:
      return gaussian(p, w, h, f.p1);
    case K::Unsharp:
      return gaussian(p, w, h, f.p2);
    case K::Median:
      return median(p, w, h, filters::whole_radius(f.p1));
    case K::Minimum:
    case K::Maximum:
      return min_max(p, w, h, filters::whole_radius(f.p1), f.kind == K::Maximum);
    case K::Motion:
      if (!(f.p2 >= 1.0f)) return p;
      // 90, -90 and 270 all leave exactly 90 and run on the transposed plane. Every other angle is
      // taken as horizontal, so callers must pass multiples of 90.
      if (std::fmod(std::fabs(f.p1), 180.0f) == 90.0f)
        return transposed(motion_rows(transposed(p, w, h), h, w, f.p2), h, w);
      return motion_rows(p, w, h, f.p2);
    default:
      return p;
  }
}

// A plane with edges, ramps and a few extreme values, 0..1.
inline Plane fixture(std::size_t w, std::size_t h, unsigned seed = 1) {
  Plane p(w * h);
  // Unsigned arithmetic wraps, so the same size and seed give the same plane on every run.
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      // The upper 24 bits fit a float exactly and give a value from 0 up to but not including 1.
      const float noise = float(s >> 8) / float(1 << 24);
      // Blocks of 7 x 3 alternate between two levels. With the noise mixed in, the bright ones lie
      // in 0.56..0.86 and the dark ones in 0.105..0.405, so every block border remains a real
      // edge.
      float v = (x / 7 + y / 3) % 2 ? 0.8f : 0.15f;
      v = 0.7f * v + 0.3f * noise;
      if ((x * 31 + y * 17) % 53 == 0) v = 1.0f;
      // Set last, so where both rules hit, as at (0, 0), the element is 0.
      if ((x * 13 + y * 29) % 61 == 0) v = 0.0f;
      p[y * w + x] = v;
    }
  return p;
}

}  // namespace ref
