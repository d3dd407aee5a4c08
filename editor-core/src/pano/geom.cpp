/*
 * Turns matched points into pairwise homographies, then adjusts a whole set of rotating cameras to
 * agree with their matches. In the first half, ransac_homography feeds samples of four to
 * fit_homography, scores each model with inlier_mask, and refits on the winning mask. In the
 * second, refine_cameras nudges the parameters through apply_step, measures the result with
 * pair_residuals and solves for a better step. Both halves end in solve_linear, which destroys its
 * inputs. A rotation takes world directions to camera directions, so its rows are the camera's
 * axes in the world. Levelling multiplies on the world side and leaves the residuals alone, so it
 * can follow refinement.
 */
#include "pano/geom.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "job.hpp"

namespace pano::geom {
namespace {

constexpr double INLIER_THRESHOLD = 4.0;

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
  // apply and matrix must describe the same map: the fit runs on applied points, and its result is
  // carried back to the original coordinates through the matrices.
  double s = 1.0, mx = 0.0, my = 0.0;
  Point apply(Point p) const { return {s * p.x - s * mx, s * p.y - s * my}; }
  Mat3 matrix() const { return {s, 0.0, -s * mx, 0.0, s, -s * my, 0.0, 0.0, 1.0}; }
};

Normaliser normaliser(std::span<const Point> pts) {
  // Needs at least one point, which fit_homography ensures by asking for four. For the square
  // (0,0), (20,0), (0,20), (20,20) the centroid is (10,10), the mean distance 14.14 and s 0.1, so
  // the corners land on (±1, ±1).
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
  // Coincident points have no spread to scale by; a factor of 1 avoids dividing by zero.
  t.s = mean > 1e-12 ? std::sqrt(2.0) / mean : 1.0;
  return t;
}

std::size_t count_ones(std::span<const std::uint8_t> mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
}

// Fits to the correspondences marked in the mask, in index order.
std::optional<Mat3> refit(std::span<const Point> a, std::span<const Point> b,
                          std::span<const std::uint8_t> mask) {
  // Packing keeps both copies in step, so position k still names one correspondence. The mask must
  // not be longer than either set; with fewer than four marks the fit returns nothing.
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
    // The bound is absolute, so it depends on how the caller scales the matrix. A column holding
    // only NaN leaves `largest` at -1 and also ends here.
    if (largest < 1e-14) return std::nullopt;
    if (pivot != i) {
      for (std::size_t c = 0; c < n; ++c) std::swap(at(pivot, c), at(i, c));
      std::swap(rhs[pivot], rhs[i]);
    }
    // Clears column i below the pivot. For rows (1 2 | 5) and (3 4 | 11) the swap puts 3 on top,
    // the factor is 1/3, and the lower row becomes (0 2/3 | 4/3); back substitution then gives 2,
    // and (11 - 8) / 3 = 1.
    for (std::size_t l = i + 1; l < n; ++l) {
      const double factor = at(l, i) / at(i, i);
      if (factor == 0.0) continue;
      for (std::size_t c = i; c < n; ++c) at(l, c) -= factor * at(i, c);
      rhs[l] -= factor * rhs[i];
    }
  }
  std::vector<double> x(n);
  // The decrement inside the test lets the unsigned index reach 0 without wrapping, and skips the
  // loop for n = 0.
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
  // Extra target points must go before normalisation, or they would shift the centroid and scale
  // of the points that are used.
  target = target.first(n);
  const Normaliser ts = normaliser(source), tt = normaliser(target);
  // The 2n equations are summed straight into their 8 x 8 normal equations, so storage does not
  // grow with the number of points.
  double a[64] = {}, rhs[8] = {};
  auto accumulate = [&](const double(&row)[8], double right) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) a[r * 8 + c] += row[r] * row[c];
      rhs[r] += row[r] * right;
    }
  };
  for (std::size_t k = 0; k < n; ++k) {
    const Point s = ts.apply(source[k]), t = tt.apply(target[k]);
    // From t.x = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), multiplied by the denominator to make it
    // linear in h. What is minimised is therefore this algebraic error, not the distance that
    // inlier_mask measures.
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
  // Read from the right: normalise the source, apply the fitted model, then undo the target's
  // normalisation.
  Mat3 out = mul(mul(*back, normalised), ts.matrix());
  const double corner = out[8];
  // Scaling the last entry to 1 is impossible when it is near zero; the negated comparison also
  // rejects NaN.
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
    // A denominator near zero sends the point towards infinity, so it stays an outlier, as do NaN
    // values and source points without a target.
    if (!(std::fabs(g) > 1e-12)) continue;
    const double dx = (h[0] * p.x + h[1] * p.y + h[2]) / g - target[k].x;
    const double dy = (h[3] * p.x + h[4] * p.y + h[5]) / g - target[k].y;
    // With threshold 4 the limit is 16: an offset of (3, 2) gives 13 and passes, while (4, 0)
    // gives exactly 16 and does not.
    if (limit > dx * dx + dy * dy) mask[k] = 1;
  }
  return mask;
}

std::optional<HomographyFit> ransac_homography(std::span<const Point> a, std::span<const Point> b,
                                               std::uint64_t seed) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n < 4) return std::nullopt;
  // A xorshift state of zero stays zero, and the search for four distinct indices would then not
  // end. Setting the low bit prevents this, at the price that seeds 6 and 7 give the same draws.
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
    // Counted before the failure check: `continue` jumps to the loop condition, so input whose
    // samples are all degenerate still reaches the limit.
    ++iterations;
    if (!h) continue;
    auto mask = inlier_mask(*h, a.first(n), b.first(n), INLIER_THRESHOLD);
    const std::size_t k = count_ones(mask);
    // On equal counts the earlier mask stays. The first model that fits is kept even with no
    // inliers.
    if (!best || k > best_count) {
      best = std::move(mask);
      best_count = k;
      const double w = static_cast<double>(k) / static_cast<double>(n);
      // With no inliers p would be 1 and its logarithm zero, and the quotient would wrongly cut
      // the limit to 50.
      if (w > 0.0) {
        // p is the chance that a sample of four contains an outlier; enough samples are drawn to
        // make 99.5% sure of one without. For w = 0.5, p is 0.9375 and 83 samples are needed. For
        // w = 1 the clamp keeps the logarithm finite and the floor of 50 applies. The limit can
        // only fall.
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
    // A failed fit leaves the mask unchanged, so the second round fails in the same way. A failure
    // in the second round alone discards the first round's model. On success the mask is measured
    // again, so the returned mask belongs to the returned model.
    h = refit(a, b, mask);
    if (h) mask = inlier_mask(*h, a.first(n), b.first(n), INLIER_THRESHOLD);
  }
  if (!h) return std::nullopt;
  return HomographyFit{*h, std::move(mask)};
}

// ---------------------------------------------------------------------------------------------
// Camera refinement and levelling

namespace {

using Vec3 = std::array<double, 3>;

// R^T v.
Vec3 times_transposed(const Mat3& r, const Vec3& v) {
  return {r[0] * v[0] + r[3] * v[1] + r[6] * v[2], r[1] * v[0] + r[4] * v[1] + r[7] * v[2],
          r[2] * v[0] + r[5] * v[1] + r[8] * v[2]};
}

Vec3 times(const Mat3& r, const Vec3& v) {
  return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
          r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}

// Transfers point p of camera `from` into camera `to`; appends its two residuals against q.
void transfer(const PanoCamera& from, const PanoCamera& to, double f, Point p, Point q,
              std::vector<double>& out) {
  // The pixel becomes a ray at depth 1, is turned into the world by the transpose (the inverse of
  // a rotation), then into the other camera. No translation enters, so the point's distance does
  // not matter.
  const Vec3 d = times_transposed(from.rotation, {(p.x - from.cx) / f, (p.y - from.cy) / f, 1.0});
  const Vec3 v = times(to.rotation, d);
  // Both branches append exactly two values. The residual count and the x, y pairing thus stay the
  // same for any camera position, which the differencing in refine_cameras relies on.
  if (v[2] > 1e-9) {
    out.push_back(f * v[0] / v[2] + to.cx - q.x);
    out.push_back(f * v[1] / v[2] + to.cy - q.y);
  } else {
    // Behind the camera: a large, fixed error that the robust cost counts only linearly.
    out.push_back(1000.0);
    out.push_back(1000.0);
  }
}

constexpr double HUBER = 2.0;

// Takes x and y together as one distance e. The square and the line meet at e = 2 with value 4 and
// slope 4; an error of 5 costs 16 instead of 25.
double robust_cost(std::span<const double> r) {
  double cost = 0.0;
  for (std::size_t m = 0; m + 1 < r.size(); m += 2) {
    const double e = std::sqrt(r[m] * r[m] + r[m + 1] * r[m + 1]);
    cost += e < HUBER ? e * e : 2.0 * HUBER * e - HUBER * HUBER;
  }
  return cost;
}

// The factor that makes a weighted square have the gradient of the robust cost: 1 up to the bend,
// then for example 0.4 at e = 5.
double robust_weight(double x, double y) {
  const double e = std::sqrt(x * x + y * y);
  return e < HUBER ? 1.0 : HUBER / e;
}

Mat3 step_rotation(double wx, double wy, double wz) {
  const double t = std::sqrt(wx * wx + wy * wy + wz * wz);
  // Below this angle the axis cannot be found by division, so the first-order form of the rotation
  // is used.
  if (t < 1e-12) return {1.0, -wz, wy, wz, 1.0, -wx, -wy, wx, 1.0};
  const double kx = wx / t, ky = wy / t, kz = wz / t;
  const double c = std::cos(t), s = std::sin(t), v = 1.0 - c;
  return {c + v * kx * kx,      v * kx * ky - s * kz, v * kx * kz + s * ky,
          v * ky * kx + s * kz, c + v * ky * ky,      v * ky * kz - s * kx,
          v * kz * kx - s * ky, v * kz * ky + s * kx, c + v * kz * kz};
}

}  // namespace

std::vector<double> pair_residuals(std::span<const BundlePair> pairs,
                                   std::span<const PanoCamera> cameras, double focal) {
  std::vector<double> out;
  for (const BundlePair& p : pairs) {
    const PanoCamera& ca = cameras[p.a];
    const PanoCamera& cb = cameras[p.b];
    const std::size_t n = std::min(p.points_a.size(), p.points_b.size());
    for (std::size_t k = 0; k < n; ++k) {
      transfer(ca, cb, focal, p.points_a[k], p.points_b[k], out);
      transfer(cb, ca, focal, p.points_b[k], p.points_a[k], out);
    }
  }
  return out;
}

Stepped apply_step(std::span<const PanoCamera> cameras, double focal, std::span<const double> step,
                   std::size_t fixed) {
  Stepped out;
  out.cameras.assign(cameras.begin(), cameras.end());
  for (std::size_t j = 0; j < cameras.size(); ++j) {
    if (j == fixed) continue;
    const Mat3 d = step_rotation(step[3 * j], step[3 * j + 1], step[3 * j + 2]);
    out.cameras[j].rotation = mul(d, cameras[j].rotation);
  }
  // Stepping the logarithm keeps a positive focal length positive and makes the step relative:
  // 0.01 turns 1000 into about 1010.05.
  out.focal = focal * std::exp(step[3 * cameras.size()]);
  return out;
}

void refine_cameras(std::vector<PanoCamera>& cameras, double& focal,
                    std::span<const BundlePair> pairs, std::size_t fixed) {
  std::vector<double> residuals = pair_residuals(pairs, cameras, focal);
  if (residuals.empty()) return;
  double cost = robust_cost(residuals);
  const std::size_t params = 3 * cameras.size() + 1;
  const std::size_t rows = residuals.size();
  // Parameters 3j to 3j + 2 turn camera j, and the last one is the focal length. The second
  // condition keeps the focal length free even if `fixed` equals the camera count.
  auto is_fixed = [&](std::size_t i) { return i / 3 == fixed && i < 3 * cameras.size(); };
  double lambda = 1e-3;
  for (int outer = 0; outer < 60; ++outer) {
    // Central differences, one column per parameter; the fixed camera's columns stay zero.
    const std::vector<std::vector<double>> jac = job::parallel_map(params, [&](std::size_t i) {
      std::vector<double> column(rows, 0.0);
      if (is_fixed(i)) return column;
      std::vector<double> step(params, 0.0);
      step[i] = 1e-6;
      const Stepped plus = apply_step(cameras, focal, step, fixed);
      step[i] = -1e-6;
      const Stepped minus = apply_step(cameras, focal, step, fixed);
      const auto rp = pair_residuals(pairs, plus.cameras, plus.focal);
      const auto rm = pair_residuals(pairs, minus.cameras, minus.focal);
      for (std::size_t m = 0; m < rows; ++m) column[m] = (rp[m] - rm[m]) / 2e-6;
      return column;
    });
    std::vector<double> weight(rows);
    for (std::size_t m = 0; m + 1 < rows; m += 2)
      weight[m] = weight[m + 1] = robust_weight(residuals[m], residuals[m + 1]);

    // Normal equations; each entry sums over the residual rows in order.
    std::vector<double> a(params * params), g(params);
    // Each task writes only row i of `a` and entry i of `g`, so the tasks need no locking.
    job::parallel_for(params, [&](std::size_t i) {
      for (std::size_t j = 0; j < params; ++j) {
        double s = 0.0;
        for (std::size_t m = 0; m < rows; ++m) s += weight[m] * jac[i][m] * jac[j][m];
        a[i * params + j] = s;
      }
      double s = 0.0;
      for (std::size_t m = 0; m < rows; ++m) s += weight[m] * jac[i][m] * residuals[m];
      // The minus sign makes the solution point downhill: one residual of 3 with derivative 1 and
      // weight 1 gives a step of -3 before damping.
      g[i] = -s;
    });

    bool accepted = false;
    double next_cost = cost;
    for (int attempt = 0; attempt < 10; ++attempt) {
      // solve_linear overwrites both arguments, so each attempt starts from fresh copies.
      std::vector<double> damped = a, rhs = g;
      for (std::size_t k = 0; k < params; ++k) {
        double& d = damped[k * params + k];
        // The fixed camera's rows are zero; a 1 on the diagonal keeps them solvable and yields a
        // zero step. Elsewhere the small addend gives even a parameter without influence a
        // diagonal that grows with lambda.
        d = is_fixed(k) ? 1.0 : d + lambda * (d + 1e-9);
      }
      const auto step = solve_linear(damped, rhs, params);
      if (step) {
        Stepped tried = apply_step(cameras, focal, *step, fixed);
        std::vector<double> r = pair_residuals(pairs, tried.cameras, tried.focal);
        const double c = robust_cost(r);
        // Only a strict decrease is taken, so a NaN cost is refused too. After a refusal, ten
        // times more damping gives a shorter, more cautious step.
        if (c < cost) {
          cameras = std::move(tried.cameras);
          focal = tried.focal;
          residuals = std::move(r);
          next_cost = c;
          accepted = true;
          break;
        }
      }
      lambda *= 10.0;
    }
    if (!accepted) return;
    const double rel = (cost - next_cost) / std::max(cost, 1e-12);
    cost = next_cost;
    if (rel < 1e-7) return;
    // Success loosens the damping, for example from 1e-3 to 3e-4. The floor keeps lambda large
    // enough for the tenfold increases to take effect again.
    lambda = std::max(0.3 * lambda, 1e-9);
  }
}

void level_cameras(std::span<PanoCamera> cameras) {
  if (cameras.size() < 2) return;
  // Sums of the cameras' x axes (outer products), y axes and viewing axes in the world: the rows
  // of their rotations.
  Mat3 x{};
  Vec3 ysum{}, zsum{};
  for (const PanoCamera& c : cameras) {
    const Mat3& r = c.rotation;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) x[i * 3 + j] += r[i] * r[j];
      ysum[i] += r[3 + i];
      zsum[i] += r[6 + i];
    }
  }
  // Jacobi eigen-decomposition of the x-axis scatter: the camera rows of a level panorama span
  // the horizontal plane, so the smallest eigenvector is vertical.
  Mat3 v{1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int turn = 0; turn < 50; ++turn) {
    int p = 0, q = 1;
    double largest = -1.0;
    const int offs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& o : offs) {
      const double m = std::fabs(x[o[0] * 3 + o[1]]);
      if (m > largest) {
        largest = m;
        p = o[0];
        q = o[1];
      }
    }
    if (largest < 1e-15) break;
    // This angle makes entry (p, q) zero after the turn. With diagonals 2 and 2 and off-diagonal 1
    // it is 45 degrees, leaving 1 and 3; atan2 copes with the equal diagonals.
    const double theta = 0.5 * std::atan2(2.0 * x[p * 3 + q], x[q * 3 + q] - x[p * 3 + p]);
    const double c = std::cos(theta), s = std::sin(theta);
    Mat3 j{1, 0, 0, 0, 1, 0, 0, 0, 1};
    j[p * 3 + p] = c;
    j[q * 3 + q] = c;
    j[p * 3 + q] = s;
    j[q * 3 + p] = -s;
    Mat3 jt = j;
    std::swap(jt[p * 3 + q], jt[q * 3 + p]);
    x = mul(mul(jt, x), j);
    // Accumulates the turns, so the columns of v, not its rows, become the eigenvectors.
    v = mul(v, j);
  }
  std::array<int, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return x[a * 3 + a] < x[b * 3 + b]; });
  const double lmin = x[order[0] * 3 + order[0]], lmid = x[order[1] * 3 + order[1]];
  auto dot = [](const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  Vec3 up;
  // Two cameras turned 90 degrees apart about the vertical give eigenvalues 0, 1, 1 and a clear
  // plane. Two facing the same way give 0, 0, 2, where the smallest eigenvector is arbitrary.
  if (lmid < 1e-6 || lmin > 0.2 * lmid) {
    // The x axes do not span a clear plane: trust the cameras' own downward rows.
    const double len = std::sqrt(dot(ysum, ysum));
    up = {-ysum[0], -ysum[1], -ysum[2]};
    if (len > 0.0)
      for (double& e : up) e /= len;
  } else {
    up = {v[order[0]], v[3 + order[0]], v[6 + order[0]]};
    // An eigenvector's sign is arbitrary. Image rows run downwards, so up must oppose the summed y
    // axes.
    if (dot(up, ysum) > 0.0)
      for (double& e : up) e = -e;
  }
  if (dot(up, up) == 0.0) return;  // no up direction: the turn would not be a rotation
  const double along = dot(zsum, up);
  Vec3 fwd{zsum[0] - along * up[0], zsum[1] - along * up[1], zsum[2] - along * up[2]};
  const double flen = std::sqrt(dot(fwd, fwd));
  if (flen > 0.0)
    for (double& e : fwd) e /= flen;
  // Viewing directions that cancel out or lie along `up` leave no heading; the length is then 0
  // and the cameras stay as they were.
  if (!(dot(fwd, fwd) >= 0.5)) return;
  const Vec3 side{fwd[1] * up[2] - fwd[2] * up[1], fwd[2] * up[0] - fwd[0] * up[2],
                  fwd[0] * up[1] - fwd[1] * up[0]};
  // The columns are the new world axes in old coordinates. With up (0,-1,0) and fwd (0,0,1), side
  // is (1,0,0) and the turn is the identity. Multiplying on the right keeps the rotations between
  // cameras unchanged.
  const Mat3 turn{side[0], -up[0], fwd[0], side[1], -up[1], fwd[1], side[2], -up[2], fwd[2]};
  for (PanoCamera& c : cameras) c.rotation = mul(c.rotation, turn);
}

}  // namespace pano::geom
