// Pair matching: whether two photos overlap, and how a point of one maps onto the other.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "job.hpp"
#include "num.hpp"
#include "pano/geom.hpp"
#include "pano/mod.hpp"

namespace pano {
namespace {

using features::Feature;

// Applies to both looks at a pair: too few matches in the first reject the pair, too few in the
// second merely keep the first fit.
constexpr std::size_t MIN_MATCHES = 20;
// The seed depends on the two photo indices alone: pair (0, 1) draws with 104729, and its second
// look with 104730.
constexpr std::uint64_t SEED_A = 7919, SEED_B = 104729;

struct Centre {
  double x = 0.0, y = 0.0;
};

// Halves as doubles, so a width of 1067 gives 533.5. The result serves both as the origin of
// centred positions and as the half extent when testing whether a point lies inside the photo.
Centre centre_of(const WorkImage& w) {
  return {static_cast<double>(w.width) / 2.0, static_cast<double>(w.height) / 2.0};
}

// The cofactor matrix: the inverse's transpose times the determinant.
Mat3 cofactors(const Mat3& a) {
  return {a[4] * a[8] - a[5] * a[7], a[5] * a[6] - a[3] * a[8], a[3] * a[7] - a[4] * a[6],
          a[2] * a[7] - a[1] * a[8], a[0] * a[8] - a[2] * a[6], a[1] * a[6] - a[0] * a[7],
          a[1] * a[5] - a[2] * a[4], a[2] * a[3] - a[0] * a[5], a[0] * a[4] - a[1] * a[3]};
}

// Divides the transposed cofactors by a determinant the caller has already computed and found to
// be finite and not near zero; nothing is checked here.
Mat3 inverse_by(const Mat3& a, double det) {
  const Mat3 c = cofactors(a);
  return {c[0] / det, c[3] / det, c[6] / det, c[1] / det, c[4] / det,
          c[7] / det, c[2] / det, c[5] / det, c[8] / det};
}

std::size_t count_ones(const std::vector<std::uint8_t>& mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
}

struct Correspondences {
  std::vector<Point> a, b;
};

// Entry k of both lists comes from matches[k], which is what lets an inlier mask index them later.
// Pass zero centres for features whose positions are centred already.
Correspondences correspondences(const std::vector<features::Match>& matches,
                                std::span<const Feature> fa, std::span<const Feature> fb, Centre ca,
                                Centre cb) {
  Correspondences out;
  out.a.reserve(matches.size());
  out.b.reserve(matches.size());
  for (const auto& m : matches) {
    out.a.push_back({static_cast<double>(fa[m.a].x) - ca.x, static_cast<double>(fa[m.a].y) - ca.y});
    out.b.push_back({static_cast<double>(fb[m.b].x) - cb.x, static_cast<double>(fb[m.b].y) - cb.y});
  }
  return out;
}

// How many of the rotation's inliers agree with one turn of the camera: the rotation is refitted
// to the agreeing rays until the count settles (at most four rounds).
std::size_t rotation_count(const Correspondences& p, const std::vector<std::uint8_t>& mask,
                           double f) {
  const std::size_t n = mask.size();
  std::vector<std::array<double, 3>> ua(n), ub(n);
  for (std::size_t k = 0; k < n; ++k) {
    // A centred pixel (x, y) looks along (x, y, f). Scaling that to unit length makes the dot
    // product of two rays the cosine of the angle between them.
    auto unit = [f](Point q) {
      const double len = std::sqrt(q.x * q.x + q.y * q.y + f * f);
      return std::array<double, 3>{q.x / len, q.y / len, f / len};
    };
    ua[k] = unit(p.a[k]);
    ub[k] = unit(p.b[k]);
  }
  std::vector<std::uint8_t> flags = mask;
  std::size_t previous = 0, count = 0;
  // An angle in radians, worth about four working pixels near the image centre: with f = 1000 it
  // is 0.004.
  const double limit = 4.0 / f;
  for (int iteration = 1; iteration <= 4; ++iteration) {
    // Sums the outer products of b's rays with a's, so the nearest rotation to g is the turn that
    // carries a's rays onto b's.
    Mat3 g{};
    for (std::size_t k = 0; k < n; ++k) {
      if (flags[k] != 1) continue;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) g[r * 3 + c] += ub[k][r] * ua[k][c];
    }
    const auto rot = nearest_rotation(g);
    // Zero agreement makes match_pair reject the pair, so rays that fix no rotation count as a
    // failed test.
    if (!rot) return 0;
    const Mat3& m = *rot;
    std::vector<std::uint8_t> fresh(n, 0);
    count = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Tests the original inliers rather than the last round's survivors, so a ray dropped under
      // a poor early rotation can come back.
      if (mask[k] != 1) continue;
      const auto& a = ua[k];
      const double rx = m[0] * a[0] + m[1] * a[1] + m[2] * a[2];
      const double ry = m[3] * a[0] + m[4] * a[1] + m[5] * a[2];
      const double rz = m[6] * a[0] + m[7] * a[1] + m[8] * a[2];
      const double dot = ub[k][0] * rx + ub[k][1] * ry + ub[k][2] * rz;
      // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN
      // and a perfectly agreeing ray would be lost; hence the clamp.
      if (std::acos(std::clamp(dot, -1.0, 1.0)) < limit) {
        fresh[k] = 1;
        ++count;
      }
    }
    // Refits only while the count still changes, more than two rays agree and a round is left;
    // otherwise the latest count stands.
    if (count != previous && count > 2 && iteration < 4) {
      flags = std::move(fresh);
      previous = count;
      continue;
    }
    break;
  }
  return count;
}

}  // namespace

// Averages the matrix with its own inverse transpose until it stops moving. A rotation equals its
// inverse transpose, so it is a fixed point of that step.
std::optional<Mat3> nearest_rotation(const Mat3& m) {
  const double d = det3(m);
  if (!std::isfinite(d) || std::fabs(d) < 1e-18) return std::nullopt;
  // The cube root keeps the sign of d, so x starts with determinant 1 whatever the scale or sign
  // of m: for -2 times the identity, d is -8, root is -2 and x is the identity. That suits
  // homographies, whose scale and sign are arbitrary.
  const double root = std::cbrt(d);
  Mat3 x;
  for (int i = 0; i < 9; ++i) x[i] = m[i] / root;
  for (int round = 0; round < 30; ++round) {
    const double e = det3(x);
    if (!std::isfinite(e) || std::fabs(e) < 1e-18) return std::nullopt;
    const Mat3 c = cofactors(x);
    Mat3 y;
    double change = 0.0;
    for (int i = 0; i < 9; ++i) {
      y[i] = (x[i] + c[i] / e) / 2.0;
      change += std::fabs(y[i] - x[i]);
    }
    x = y;
    // The change is the sum over all nine entries. If thirty rounds pass without settling, the
    // last x is still used.
    if (change < 1e-12) break;
  }
  // Written as a negation so that a NaN determinant is rejected along with a negative one.
  if (!(det3(x) > 0.0)) return std::nullopt;
  return x;
}

std::optional<Region> overlap_region(std::uint64_t p, std::uint64_t q, const Mat3& m,
                                     const PhotoSet& set) {
  const Centre hq = centre_of(set.work[q]), hp = centre_of(set.work[p]);
  // Positions are centred, so the corners of q are plus and minus half its size.
  const Point corners[4] = {{-hq.x, -hq.y}, {hq.x, -hq.y}, {hq.x, hq.y}, {-hq.x, hq.y}};
  constexpr double INF = std::numeric_limits<double>::infinity();
  double lo_x = INF, lo_y = INF, hi_x = -INF, hi_y = -INF;
  for (const Point& c : corners) {
    const double w = m[6] * c.x + m[7] * c.y + m[8];
    // A w near zero sends the corner to infinity. The negated comparison also catches NaN.
    if (!(std::fabs(w) > 1e-12)) return std::nullopt;
    const double x = (m[0] * c.x + m[1] * c.y + m[2]) / w;
    const double y = (m[3] * c.x + m[4] * c.y + m[5]) / w;
    // fmin/fmax pass over a NaN coordinate.
    lo_x = std::fmin(lo_x, x);
    hi_x = std::fmax(hi_x, x);
    lo_y = std::fmin(lo_y, y);
    hi_y = std::fmax(hi_y, y);
  }
  // The margin is a tenth of p's longer half side: 80 working pixels around the box for a 1600 x
  // 1200 working copy. It leaves room for error in the rough first homography.
  const double g = 0.1 * std::max(hp.x, hp.y);
  const double r = set.scales[p];
  const double full_w = static_cast<double>(set.photos[p].width);
  const double full_h = static_cast<double>(set.photos[p].height);
  // Adding hp moves from centred to top-left positions, and dividing by the working scale r goes
  // on to full pixels. The box is clipped to the photo, so region_features does not read outside
  // the pixel data.
  const double x0 = std::max(lo_x + hp.x - g, 0.0) / r;
  const double y0 = std::max(lo_y + hp.y - g, 0.0) / r;
  const double x1 = std::min((hi_x + hp.x + g) / r, full_w);
  const double y1 = std::min((hi_y + hp.y + g) / r, full_h);
  // A box that misses the photo entirely has a negative extent here and is refused too, as is NaN.
  if (!(x1 - x0 >= 64.0) || !(y1 - y0 >= 64.0)) return std::nullopt;
  return Region{num::sat_cast<std::uint64_t>(x0), num::sat_cast<std::uint64_t>(y0),
                num::sat_cast<std::uint64_t>(x1), num::sat_cast<std::uint64_t>(y1)};
}

std::vector<Feature> region_features(const PanoPhoto& photo, const WorkImage& work, double scale,
                                     const Region& region) {
  const std::uint64_t rw = region.x1 - region.x0, rh = region.y1 - region.y0;
  // Shrinks but never enlarges: a 4000 x 2000 region has s = 0.4 and becomes 1600 x 800, while one
  // of 900 x 700 keeps its size.
  const double s = std::min(1600.0 / static_cast<double>(std::max(rw, rh)), 1.0);
  const std::uint64_t w = std::max<std::uint64_t>(
      num::sat_cast<std::uint64_t>(num::round_half_away(static_cast<double>(rw) * s)), 1);
  const std::uint64_t h = std::max<std::uint64_t>(
      num::sat_cast<std::uint64_t>(num::round_half_away(static_cast<double>(rh) * s)), 1);
  std::vector<float> plane(w * h);
  const std::uint64_t stride = photo.width;
  job::parallel_for(w * h, [&](std::size_t i) {
    const std::uint64_t c = i % w, r = i / w;
    // Integer bounds make neighbouring boxes meet without gap or overlap. With rw = 2000 and w =
    // 1600, column 3 averages source columns 3 and 4. The xa + 1 below keeps a box from being
    // empty, which would divide by zero.
    const std::uint64_t xa = region.x0 + (c * rw) / w;
    const std::uint64_t xb = std::max(region.x0 + ((c + 1) * rw) / w, xa + 1);
    const std::uint64_t ya = region.y0 + (r * rh) / h;
    const std::uint64_t yb = std::max(region.y0 + ((r + 1) * rh) / h, ya + 1);
    float sum = 0.0f;
    for (std::uint64_t y = ya; y < yb; ++y) {
      for (std::uint64_t x = xa; x < xb; ++x) {
        const std::uint16_t* px = photo.pixels.data() + (y * stride + x) * 3;
        sum += (half_to_float(px[0]) + 2.0f * half_to_float(px[1]) + half_to_float(px[2])) * 0.25f;
      }
    }
    const float mean = sum / static_cast<float>((xb - xa) * (yb - ya));
    // The same curve as in the working copies. Negative means are raised to zero first because pow
    // would return NaN for them.
    plane[i] = std::pow(std::max(mean, 0.0f), 0.45454544f);
  });
  std::vector<Feature> found = features::detect(plane, w, h);
  const Centre c = centre_of(work);
  for (Feature& f : found) {
    // Undoes the shrink, adds the region's corner, then goes to centred working units. With s =
    // 0.4, x0 = 1000, scale = 0.25 and a working width of 1600, x = 400 becomes (1000 + 1000) *
    // 0.25 - 800 = -300.
    f.x = static_cast<float>(
        (static_cast<double>(f.x) / s + static_cast<double>(region.x0)) * scale - c.x);
    f.y = static_cast<float>(
        (static_cast<double>(f.y) / s + static_cast<double>(region.y0)) * scale - c.y);
  }
  return found;
}

// Fits a homography to the matched features, may replace it with a better one from the overlap
// alone, then puts the winner through an inlier test and, for weak pairs with a known focal
// length, a pure rotation test.
std::optional<PairMatch> match_pair(std::uint64_t a, std::uint64_t b, const PhotoSet& set,
                                    std::optional<double> focal) {
  const std::span<const Feature> fa = set.features[a], fb = set.features[b];
  const auto matches = features::match_features(fa, fb);
  if (matches.size() < MIN_MATCHES) return std::nullopt;
  const Centre ca = centre_of(set.work[a]), cb = centre_of(set.work[b]);
  Correspondences p = correspondences(matches, fa, fb, ca, cb);
  const std::uint64_t seed = a * SEED_A + b * SEED_B;
  auto fit = geom::ransac_homography(p.a, p.b, seed);
  if (!fit) return std::nullopt;
  std::size_t inliers = count_ones(fit->mask);
  // Holds all of a's features, matched or not, because the acceptance test compares the inliers
  // with the number of points that could have matched.
  std::vector<Point> overlap;
  overlap.reserve(fa.size());
  for (const Feature& f : fa)
    overlap.push_back({static_cast<double>(f.x) - ca.x, static_cast<double>(f.y) - ca.y});

  // A weak pair gets a second look at just the overlap, at up to full resolution, where the
  // working copies may have been too coarse to show enough shared detail.
  if (inliers >= 8 && inliers <= 39) {
    const Mat3& h = fit->homography;
    const double d = det3(h);
    if (std::isfinite(d) && std::fabs(d) >= 1e-18) {
      // overlap_region wants the mapping from the second photo into the first. The homography runs
      // from a to b, so finding b inside a needs its inverse and finding a inside b uses it
      // directly.
      const auto region_a = overlap_region(a, b, inverse_by(h, d), set);
      const auto region_b = overlap_region(b, a, h, set);
      if (region_a && region_b) {
        const auto ra = region_features(set.photos[a], set.work[a], set.scales[a], *region_a);
        const auto rb = region_features(set.photos[b], set.work[b], set.scales[b], *region_b);
        const auto m2 = features::match_features(ra, rb);
        if (m2.size() >= MIN_MATCHES) {
          // region_features returns centred positions, so the centres to subtract are zero.
          Correspondences p2 = correspondences(m2, ra, rb, {}, {});
          auto fit2 = geom::ransac_homography(p2.a, p2.b, seed + 1);
          if (fit2) {
            const std::size_t inliers2 = count_ones(fit2->mask);
            if (inliers2 > inliers) {
              // These four change together: the mask indexes p, and the acceptance test compares
              // inliers with overlap, so mixing values of the two fits would give wrong pairs or a
              // wrong verdict.
              fit = std::move(fit2);
              p = std::move(p2);
              inliers = inliers2;
              overlap.clear();
              for (const Feature& f : ra)
                overlap.push_back({static_cast<double>(f.x), static_cast<double>(f.y)});
            }
          }
        }
      }
    }
  }

  const Mat3& h = fit->homography;
  // Counts the points of a that land inside b, cb being half of b's size. If 400 do, at least 0.05
  // * 400 + 5 = 25 inliers are needed.
  std::size_t covered = 0;
  for (const Point& q : overlap) {
    const double w = h[6] * q.x + h[7] * q.y + h[8];
    if (!(std::fabs(w) > 1e-12)) continue;
    if (std::fabs((h[0] * q.x + h[1] * q.y + h[2]) / w) < cb.x &&
        std::fabs((h[3] * q.x + h[4] * q.y + h[5]) / w) < cb.y)
      ++covered;
  }
  // Enough of the points that should match must match, else a repeated pattern or a chance
  // alignment of a few points would join unrelated photos.
  if (!(inliers > 14 && static_cast<double>(inliers) >= 0.05 * static_cast<double>(covered) + 5.0))
    return std::nullopt;
  // A camera that only turned must explain the matches by one rotation. With 30 inliers at least
  // 24 must agree; without a focal length there are no rays to compare and the test is left out.
  if (inliers < 40 && focal) {
    const std::size_t agree = rotation_count(p, fit->mask, *focal);
    if (static_cast<double>(agree) < 0.8 * static_cast<double>(inliers)) return std::nullopt;
  }

  PairMatch out;
  out.a = a;
  out.b = b;
  out.homography = h;
  out.points_a.reserve(inliers);
  out.points_b.reserve(inliers);
  for (std::size_t k = 0; k < fit->mask.size(); ++k) {
    // Stored points go back to top-left working positions, while the homography stays in centred
    // ones.
    if (fit->mask[k] != 1) continue;
    out.points_a.push_back({p.a[k].x + ca.x, p.a[k].y + ca.y});
    out.points_b.push_back({p.b[k].x + cb.x, p.b[k].y + cb.y});
  }
  return out;
}

std::vector<PairMatch> match_pairs(std::span<const WorkImage> work,
                                   std::span<const std::vector<Feature>> features,
                                   std::span<const PanoPhoto> photos,
                                   std::span<const double> scales, std::optional<double> focal) {
  const std::uint64_t n = work.size();
  // Listing the pairs in nested order and reading the results by index keeps the output sorted
  // without a sort. Four photos give six pairs.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::uint64_t a = 0; a < n; ++a)
    for (std::uint64_t b = a + 1; b < n; ++b) pairs.emplace_back(a, b);
  const PhotoSet set{work, features, photos, scales};
  auto results = job::parallel_map(pairs.size(), [&](std::size_t i) {
    return match_pair(pairs[i].first, pairs[i].second, set, focal);
  });
  std::vector<PairMatch> out;
  for (auto& r : results) {
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace pano
