// Alignment: the largest joined group of photos, their shared focal length and first rotations
// chained along a spanning tree of the strongest pairs, then the joint refinement and levelling.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "pano/geom.hpp"
#include "pano/mod.hpp"

namespace pano {
namespace {

constexpr Mat3 IDENTITY{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Root of x, pointing every photo met on the way straight at it.
std::uint64_t find(std::vector<std::uint64_t>& parent, std::uint64_t x) {
  std::uint64_t root = x;
  while (parent[root] != root) root = parent[root];
  while (parent[x] != root) {
    const std::uint64_t next = parent[x];
    parent[x] = root;
    x = next;
  }
  return root;
}

// One square of the focal length from a pair of candidates: the better-conditioned one when it
// is positive, else the larger of the two.
double focal_square(double a, double b, double e, double g) {
  const double taken = std::fabs(g) < std::fabs(e) ? a : b;
  if (taken > 0.0) return taken;
  if (std::isnan(a) || std::isnan(b)) return a;
  return std::max(b, a);
}

}  // namespace

std::optional<double> focal_from_homography(const Mat3& h) {
  const double e = h[0] * h[3] + h[1] * h[4];
  const double a = -(h[2] * h[5]) / e;
  const double g = h[0] * h[0] + h[1] * h[1] - h[3] * h[3] - h[4] * h[4];
  const double b = (h[5] * h[5] - h[2] * h[2]) / g;
  const double e1 = h[6] * h[7];
  const double a1 = -(h[0] * h[1] + h[3] * h[4]) / e1;
  const double g1 = h[7] * h[7] - h[6] * h[6];
  const double b1 = (h[0] * h[0] + h[3] * h[3] - h[1] * h[1] - h[4] * h[4]) / g1;
  const double f0 = focal_square(a, b, e, g), f1 = focal_square(a1, b1, e1, g1);
  if (!(f0 > 0.0) || !std::isfinite(f0) || !(f1 > 0.0) || !std::isfinite(f1)) return std::nullopt;
  return std::sqrt(std::sqrt(f0) * std::sqrt(f1));
}

Alignment align(std::span<const PairMatch> pairs, std::span<const WorkImage> work, std::uint64_t n,
                std::optional<double> focal_hint, std::span<const double> scales) {
  std::vector<std::uint64_t> parent(n);
  for (std::uint64_t i = 0; i < n; ++i) parent[i] = i;
  for (const PairMatch& p : pairs) {
    const std::uint64_t ra = find(parent, p.a), rb = find(parent, p.b);
    parent[ra] = rb;
  }
  std::vector<std::uint64_t> roots(n), counts(n, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    roots[i] = find(parent, i);
    ++counts[roots[i]];
  }
  std::uint64_t root = 0;
  for (std::uint64_t v = 0; v < n; ++v) {
    if (counts[v] >= counts[root]) root = v;  // equal counts: the larger root
  }

  Alignment out;
  std::vector<std::uint64_t> position(n, n);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (roots[i] != root) continue;
    position[i] = out.group.size();
    out.group.push_back(i);
  }
  for (const PairMatch& p : pairs) {
    if (roots[p.a] == root) out.pairs.push_back(p);
  }
  const std::uint64_t g0 = out.group.front();

  if (focal_hint && *focal_hint > 0.0 && std::isfinite(*focal_hint)) {
    out.focal = *focal_hint * scales[g0];
  } else {
    std::vector<double> estimates;
    for (const PairMatch& p : out.pairs) {
      if (const auto f = focal_from_homography(p.homography)) estimates.push_back(*f);
    }
    std::sort(estimates.begin(), estimates.end());
    out.focal = estimates.empty() ? static_cast<double>(std::max(work[g0].width, work[g0].height))
                                  : estimates[estimates.size() / 2];
  }

  std::vector<PanoCamera> cameras(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    cameras[i].rotation = IDENTITY;
    cameras[i].cx = static_cast<double>(work[i].width) / 2.0;
    cameras[i].cy = static_cast<double>(work[i].height) / 2.0;
  }

  // The reference is the photo most strongly tied to the others.
  std::vector<std::uint64_t> strength(n, 0);
  for (const PairMatch& p : out.pairs) {
    strength[p.a] += p.points_a.size();
    strength[p.b] += p.points_a.size();
  }
  std::uint64_t reference = g0;
  for (std::uint64_t i : out.group) {
    if (strength[i] >= strength[reference]) reference = i;
  }

  // Spanning tree: each step joins one more photo through the strongest pair that reaches it.
  std::vector<bool> placed(n, false);
  placed[reference] = true;
  const Mat3 k{out.focal, 0, 0, 0, out.focal, 0, 0, 0, 1};
  const Mat3 k_inv{1 / out.focal, 0, 0, 0, 1 / out.focal, 0, 0, 0, 1};
  for (;;) {
    const PairMatch* candidate = nullptr;
    for (const PairMatch& p : out.pairs) {
      if (placed[p.a] == placed[p.b]) continue;
      if (!candidate || p.points_a.size() >= candidate->points_a.size()) candidate = &p;
    }
    if (!candidate) break;
    const Mat3 m = nearest_rotation(mul(mul(k_inv, candidate->homography), k)).value_or(IDENTITY);
    if (placed[candidate->a]) {
      cameras[candidate->b].rotation = mul(m, cameras[candidate->a].rotation);
      placed[candidate->b] = true;
    } else {
      cameras[candidate->a].rotation = mul(transposed(m), cameras[candidate->b].rotation);
      placed[candidate->a] = true;
    }
  }

  // Thinned point lists: at most 239 correspondences of a pair reach the refinement.
  std::vector<BundlePair> bundle;
  bundle.reserve(out.pairs.size());
  for (const PairMatch& p : out.pairs) {
    const std::size_t m = p.points_a.size();
    const std::size_t step = std::max<std::size_t>(1, m / 120);
    BundlePair b;
    b.a = position[p.a];
    b.b = position[p.b];
    for (std::size_t i = 0; i < m; i += step) {
      b.points_a.push_back(p.points_a[i]);
      b.points_b.push_back(p.points_b[i]);
    }
    bundle.push_back(std::move(b));
  }
  out.cameras.reserve(out.group.size());
  for (std::uint64_t i : out.group) out.cameras.push_back(cameras[i]);
  out.reference = reference;
  geom::refine_cameras(out.cameras, out.focal, bundle, position[reference]);
  geom::level_cameras(out.cameras);
  return out;
}

}  // namespace pano
