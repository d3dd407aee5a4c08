#include "pano/geom.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pano::geom {
namespace {

constexpr double INLIER_THRESHOLD = 4.0;

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[r * 3 + k] * b[k * 3 + c];
      m[r * 3 + c] = s;
    }
  }
  return m;
}

double det3(const Mat3& a) {
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// General inverse by the adjugate; none when the determinant is not finite or below 1e-18.
std::optional<Mat3> inverse3(const Mat3& a) {
  const double d = det3(a);
  if (!std::isfinite(d) || std::fabs(d) < 1e-18) return std::nullopt;
  return Mat3{(a[4] * a[8] - a[5] * a[7]) / d, (a[2] * a[7] - a[1] * a[8]) / d,
              (a[1] * a[5] - a[2] * a[4]) / d, (a[5] * a[6] - a[3] * a[8]) / d,
              (a[0] * a[8] - a[2] * a[6]) / d, (a[2] * a[3] - a[0] * a[5]) / d,
              (a[3] * a[7] - a[4] * a[6]) / d, (a[1] * a[6] - a[0] * a[7]) / d,
              (a[0] * a[4] - a[1] * a[3]) / d};
}

// Hartley normalisation of one point set: centroid to the origin, mean distance sqrt(2).
struct Normaliser {
  double s = 1.0, mx = 0.0, my = 0.0;
  Point apply(Point p) const { return {s * p.x - s * mx, s * p.y - s * my}; }
  Mat3 matrix() const { return {s, 0.0, -s * mx, 0.0, s, -s * my, 0.0, 0.0, 1.0}; }
};

Normaliser normaliser(std::span<const Point> pts) {
  const double n = static_cast<double>(pts.size());
  Normaliser t;
  double sx = 0.0, sy = 0.0;
  for (const Point& p : pts) {
    sx += p.x;
    sy += p.y;
  }
  t.mx = sx / n;
  t.my = sy / n;
  double sd = 0.0;
  for (const Point& p : pts) {
    const double dx = p.x - t.mx, dy = p.y - t.my;
    sd += std::sqrt(dx * dx + dy * dy);
  }
  const double mean = sd / n;
  t.s = mean > 1e-12 ? std::sqrt(2.0) / mean : 1.0;
  return t;
}

std::size_t count_ones(std::span<const std::uint8_t> mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
}

// Fits to the correspondences marked in the mask, in index order.
std::optional<Mat3> refit(std::span<const Point> a, std::span<const Point> b,
                          std::span<const std::uint8_t> mask) {
  std::vector<Point> sa, sb;
  for (std::size_t k = 0; k < mask.size(); ++k) {
    if (mask[k] == 1) {
      sa.push_back(a[k]);
      sb.push_back(b[k]);
    }
  }
  return fit_homography(sa, sb);
}

}  // namespace

std::optional<std::vector<double>> solve_linear(std::span<double> matrix, std::span<double> rhs,
                                                std::size_t n) {
  auto at = [&](std::size_t r, std::size_t c) -> double& { return matrix[r * n + c]; };
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t pivot = i;
    double largest = -1.0;
    for (std::size_t r = i; r < n; ++r) {
      const double m = std::fabs(at(r, i));
      if (m >= largest) {  // equal magnitudes: the last row wins
        largest = m;
        pivot = r;
      }
    }
    if (largest < 1e-14) return std::nullopt;
    if (pivot != i) {
      for (std::size_t c = 0; c < n; ++c) std::swap(at(pivot, c), at(i, c));
      std::swap(rhs[pivot], rhs[i]);
    }
    for (std::size_t l = i + 1; l < n; ++l) {
      const double factor = at(l, i) / at(i, i);
      if (factor == 0.0) continue;
      for (std::size_t c = i; c < n; ++c) at(l, c) -= factor * at(i, c);
      rhs[l] -= factor * rhs[i];
    }
  }
  std::vector<double> x(n);
  for (std::size_t k = n; k-- > 0;) {
    double sum = 0.0;
    for (std::size_t m = k + 1; m < n; ++m) sum += at(k, m) * x[m];
    x[k] = (rhs[k] - sum) / at(k, k);
  }
  for (double v : x) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return x;
}

std::optional<Mat3> fit_homography(std::span<const Point> source, std::span<const Point> target) {
  const std::size_t n = source.size();
  if (n < 4 || target.size() < n) return std::nullopt;
  target = target.first(n);
  const Normaliser ts = normaliser(source), tt = normaliser(target);
  double a[64] = {}, rhs[8] = {};
  auto accumulate = [&](const double(&row)[8], double right) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) a[r * 8 + c] += row[r] * row[c];
      rhs[r] += row[r] * right;
    }
  };
  for (std::size_t k = 0; k < n; ++k) {
    const Point s = ts.apply(source[k]), t = tt.apply(target[k]);
    const double first[8] = {s.x, s.y, 1.0, 0.0, 0.0, 0.0, -t.x * s.x, -t.x * s.y};
    const double second[8] = {0.0, 0.0, 0.0, s.x, s.y, 1.0, -t.y * s.x, -t.y * s.y};
    accumulate(first, t.x);
    accumulate(second, t.y);
  }
  const auto h = solve_linear(a, rhs, 8);
  if (!h) return std::nullopt;
  const Mat3 normalised{(*h)[0], (*h)[1], (*h)[2], (*h)[3], (*h)[4],
                        (*h)[5], (*h)[6], (*h)[7], 1.0};
  const auto back = inverse3(tt.matrix());
  if (!back) return std::nullopt;
  Mat3 out = mul(mul(*back, normalised), ts.matrix());
  const double corner = out[8];
  if (!(std::fabs(corner) > 1e-12)) return std::nullopt;
  for (double& v : out) v /= corner;
  return out;
}

std::vector<std::uint8_t> inlier_mask(const Mat3& h, std::span<const Point> source,
                                      std::span<const Point> target, double threshold) {
  std::vector<std::uint8_t> mask(source.size(), 0);
  const double limit = threshold * threshold;
  for (std::size_t k = 0; k < source.size() && k < target.size(); ++k) {
    const Point p = source[k];
    const double g = h[6] * p.x + h[7] * p.y + h[8];
    if (!(std::fabs(g) > 1e-12)) continue;
    const double dx = (h[0] * p.x + h[1] * p.y + h[2]) / g - target[k].x;
    const double dy = (h[3] * p.x + h[4] * p.y + h[5]) / g - target[k].y;
    if (limit > dx * dx + dy * dy) mask[k] = 1;
  }
  return mask;
}

std::optional<HomographyFit> ransac_homography(std::span<const Point> a, std::span<const Point> b,
                                               std::uint64_t seed) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n < 4) return std::nullopt;
  std::uint64_t state = seed | 1u;
  auto draw = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::uint64_t limit = 1000, iterations = 0;
  std::optional<std::vector<std::uint8_t>> best;
  std::size_t best_count = 0;
  const double log_miss = std::log(1.0 - 0.995);
  do {
    std::size_t idx[4];
    idx[0] = draw() % n;
    for (int k = 1; k < 4; ++k) {
      for (;;) {
        idx[k] = draw() % n;
        bool fresh = true;
        for (int j = 0; j < k; ++j) fresh = fresh && idx[j] != idx[k];
        if (fresh) break;
      }
    }
    const Point sa[4] = {a[idx[0]], a[idx[1]], a[idx[2]], a[idx[3]]};
    const Point sb[4] = {b[idx[0]], b[idx[1]], b[idx[2]], b[idx[3]]};
    const auto h = fit_homography(sa, sb);
    ++iterations;
    if (!h) continue;
    auto mask = inlier_mask(*h, a.first(n), b.first(n), INLIER_THRESHOLD);
    const std::size_t k = count_ones(mask);
    if (!best || k > best_count) {
      best = std::move(mask);
      best_count = k;
      const double w = static_cast<double>(k) / static_cast<double>(n);
      if (w > 0.0) {
        const double p = std::max(1.0 - std::pow(w, 4.0), 1e-12);
        const double needed = std::max(std::ceil(log_miss / std::log(p)), 50.0);
        if (needed < static_cast<double>(limit)) limit = static_cast<std::uint64_t>(needed);
      }
    }
  } while (iterations < limit);
  if (!best) return std::nullopt;

  // Two refits on all inliers; only the second one's model is returned, never the sample's.
  std::vector<std::uint8_t> mask = std::move(*best);
  std::optional<Mat3> h;
  for (int round = 0; round < 2; ++round) {
    h = refit(a, b, mask);
    if (h) mask = inlier_mask(*h, a.first(n), b.first(n), INLIER_THRESHOLD);
  }
  if (!h) return std::nullopt;
  return HomographyFit{*h, std::move(mask)};
}

}  // namespace pano::geom
