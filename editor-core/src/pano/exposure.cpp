/*
 * Turns matched points into one brightness gain per photo by least squares on log gains, then
 * finds the highest clip level under those gains. For each pair, both ends of a match are read as
 * patch means, and the median log ratio becomes one equation weighted by its sample count. Photo
 * numbers index `work` and `photos`, while the matrix, the gains and `panorama_clip` go by
 * position in `group`, so the gains must keep that order.
 */
#include "pano/exposure.hpp"

#include <algorithm>
#include <cmath>

#include "num.hpp"
#include "pano/geom.hpp"

namespace pano {

namespace {

constexpr std::size_t MIN_RATIOS = 5;
// Half the side of the patch a match point is read through. Matched points are off by a pixel or
// so and sit where the picture is busy; a 9 x 9 mean is steady under that and under sensor noise,
// where a 3 x 3 one left the gains 1-2 % off.
constexpr std::int64_t PATCH_RADIUS = 4;
constexpr float PATCH_COUNT = float((2 * PATCH_RADIUS + 1) * (2 * PATCH_RADIUS + 1));
constexpr double PRIOR = 0.5;

// Returns `group.size()` when the photo is absent, which callers must test before indexing.
std::size_t position_in(std::span<const std::uint64_t> group, std::uint64_t photo) {
  return static_cast<std::size_t>(std::find(group.begin(), group.end(), photo) - group.begin());
}

}  // namespace

std::optional<float> sample_patch(const WorkImage& work, float clip, Point at) {
  const auto c = num::sat_cast<std::int64_t>(num::round_half_away(at.x));
  const auto r = num::sat_cast<std::int64_t>(num::round_half_away(at.y));
  const auto w = static_cast<std::int64_t>(work.width), h = static_cast<std::int64_t>(work.height);
  const std::int64_t k = PATCH_RADIUS;
  if (c - k < 0 || r - k < 0 || c + k >= w || r + k >= h) return std::nullopt;
  float sum = 0.0f;
  for (std::int64_t y = r - k; y <= r + k; ++y)
    for (std::int64_t x = c - k; x <= c + k; ++x)
      sum += work.linear[static_cast<std::size_t>(y * w + x)];
  const float m = sum / PATCH_COUNT;
  // Written as a negated range so that a NaN mean is rejected too.
  if (!(m > 0.01f && m < 0.75f * clip)) return std::nullopt;
  return m;
}

std::vector<float> even_exposures(std::span<const PairMatch> pairs,
                                  std::span<const std::uint64_t> group,
                                  std::span<const WorkImage> work,
                                  std::span<const PanoPhoto> photos) {
  const std::size_t n = group.size();
  std::vector<double> a(n * n, 0.0), v(n, 0.0);
  std::vector<double> ratios;
  for (const PairMatch& p : pairs) {
    ratios.clear();
    const std::size_t count = std::min(p.points_a.size(), p.points_b.size());
    for (std::size_t k = 0; k < count; ++k) {
      const auto sa = sample_patch(work[p.a], photos[p.a].clip, p.points_a[k]);
      if (!sa) continue;
      const auto sb = sample_patch(work[p.b], photos[p.b].clip, p.points_b[k]);
      if (!sb) continue;
      ratios.push_back(std::log(static_cast<double>(*sa) / static_cast<double>(*sb)));
    }
    if (ratios.size() < MIN_RATIOS) continue;
    // For an even count this is the upper middle value: of six ratios, the fourth smallest.
    const auto mid = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), mid, ratios.end(),
                     [](double x, double y) { return std::strong_order(x, y) < 0; });
    const double d = *mid;
    const auto w = static_cast<double>(ratios.size());
    const std::size_t i = position_in(group, p.a), j = position_in(group, p.b);
    if (i >= n || j >= n) continue;
    // Normal equations of w * (x[j] - x[i] - d)^2. Patches of 0.4 in a and 0.2 in b give d =
    // 0.693, asking b for twice a's gain; with five ratios and the prior, two photos settle at a
    // ratio of about 1.94.
    a[i * n + i] += w;
    a[j * n + j] += w;
    a[i * n + j] -= w;
    a[j * n + i] -= w;
    v[i] -= w * d;
    v[j] += w * d;
  }
  // Pairs fix only differences of log gains, so without this term a shift common to all photos
  // would leave the matrix singular.
  for (std::size_t k = 0; k < n; ++k) a[k * n + k] += PRIOR;
  std::vector<double> x = geom::solve_linear(a, v, n).value_or(std::vector<double>(n, 0.0));
  double mean = 0.0;
  for (double e : x) mean += e;
  mean /= static_cast<double>(n);
  std::vector<float> gains(n);
  for (std::size_t k = 0; k < n; ++k) gains[k] = static_cast<float>(std::exp(x[k] - mean));
  return gains;
}

float panorama_clip(std::span<const std::uint64_t> group, std::span<const float> gains,
                    std::span<const PanoPhoto> photos) {
  float best = 0.0f;
  // The result stays 0 for an empty group.
  for (std::size_t k = 0; k < group.size() && k < gains.size(); ++k) {
    const float v = gains[k] * photos[group[k]].clip;
    if (v != v) continue;
    best = std::max(best, v);
  }
  return best;
}

}  // namespace pano
