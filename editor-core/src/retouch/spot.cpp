/*
 * Heals a brush stroke by rating shifted copies of its surroundings and handing the best shift to
 * heal_region. spot_patch drives the steps in order: the stroke is densified and boxed,
 * spot_weights rasterises it, the weights are split into inside and outside pixels, and both
 * groups are sampled for spot_search. The inner samples decide whether a shift is acceptable, the
 * ring samples how well it matches. The weights, inside bytes and samples all refer to the same
 * rectangle, so they must be built from one rect.
 */
#include "retouch/spot.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "job.hpp"

namespace retouch {

namespace {

// Spot healing's sample targets: enough to compare two places, few enough that the search
// costs the same whatever the stroke's area.
constexpr std::size_t RING_SAMPLES = 1'500, INSIDE_SAMPLES = 4'000;
constexpr int DIRECTIONS = 24;
constexpr int CANDIDATES_PER_DIRECTION = 3;
constexpr float DISTANCE_GROWTH = 1.35f;
// Each further candidate of a direction must be this much better than the nearer ones.
constexpr float FARTHER_PENALTY = 0.04f;

// floor or ceil of v as an index of 0..size.
std::uint64_t clamped_index(double v, std::uint64_t size) {
  // The negated test also sends NaN to 0; converting NaN or a negative value to an unsigned
  // integer would be undefined.
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(size)) return size;
  return static_cast<std::uint64_t>(v);
}

float dab_coverage(float t, float hardness) {
  if (t <= hardness) return 1.0f;
  const float s = std::clamp((t - hardness) / (1.0f - hardness), 0.0f, 1.0f);
  return 1.0f - s * s * (3.0f - 2.0f * s);
}

// Squared distance over the three colour channels, 0 to 3; alpha is ignored.
float rgb_distance(const raster::Rgba16& a, const raster::Rgba16& b) {
  float sum = 0.0f;
  for (std::size_t c = 0; c < 3; ++c) {
    const float d = static_cast<float>(a[c]) / 65535.0f - static_cast<float>(b[c]) / 65535.0f;
    sum += d * d;
  }
  return sum;
}

}  // namespace

SpotGeometry spot_geometry(float size) {
  SpotGeometry g;
  g.radius = std::fmax(size / 2.0f, 1.0f);
  g.step = std::fmax(g.radius / 4.0f, 0.5f);
  g.margin = std::fmax(0.6f * g.radius, 3.0f);
  return g;
}

// The start exceeds a dab's diameter plus the margin, so a single dab's copy clears the original.
// For one dab of size 40 the radius is 20 and the margin 12, giving a start of 54.6 and a limit of
// 114.4; growing by 1.35, the distances tried are about 54.6, 73.7 and 99.5.
SearchReach search_reach(const SpotGeometry& g, float bw, float bh) {
  SearchReach r;
  r.start = (2.0f * g.radius + g.margin) * 1.05f;
  r.limit = std::fmax((std::fmax(bw, bh) + g.margin) * 2.2f, r.start);
  return r;
}

void spot_weights(std::span<float> weights, const raster::Rect& rect, std::span<const Point> points,
                  float radius, float hardness, const raster::MaskRaster* selection) {
  if (rect.empty()) return;
  const std::uint64_t rw = rect.x1 - rect.x0, rh = rect.y1 - rect.y0;
  // Each range owns whole rows of the weights, so the threads never write the same element.
  job::parallel_ranges(rh, 8, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t ry = r0; ry < r1; ++ry) {
      const std::uint64_t y = rect.y0 + ry;
      const double yd = static_cast<double>(y);
      float* row = weights.data() + ry * rw;
      for (const auto& [px, py] : points) {
        // Skips dabs that cannot reach this row, and points with a NaN y. For py = 10.5 and radius
        // 3 the rows 7 to 13 remain.
        if (!(std::floor(static_cast<double>(py) - radius) <= yd &&
              yd < std::ceil(static_cast<double>(py) + radius)))
          continue;
        const std::uint64_t from =
            std::max(clamped_index(std::floor(static_cast<double>(px) - radius), rect.x1), rect.x0);
        const std::uint64_t to =
            std::min(clamped_index(std::ceil(static_cast<double>(px) + radius), rect.x1), rect.x1);
        // Distances are measured from pixel centres, hence the half.
        const float dy = static_cast<float>(y) + 0.5f - py;
        for (std::uint64_t x = from; x < to; ++x) {
          const float dx = static_cast<float>(x) + 0.5f - px;
          const float t = std::sqrt(dx * dx + dy * dy) / radius;
          if (!(t < 1.0f)) continue;
          float& w = row[x - rect.x0];
          // The maximum, not a sum: neighbouring dabs overlap heavily, and adding them would
          // harden the soft edge.
          w = std::max(w, dab_coverage(t, hardness));
        }
      }
      // The selection is applied after all dabs of the row, so that it scales each pixel once.
      // Pixels beyond the mask count as unselected.
      if (!selection) continue;
      for (std::uint64_t x = rect.x0; x < rect.x1; ++x) {
        float& w = row[x - rect.x0];
        if (w == 0.0f) continue;
        const bool in = x < selection->width() && y < selection->height();
        w *= in ? static_cast<float>(selection->get(x, y)) / 65535.0f : 0.0f;
      }
    }
  });
}

HealSource spot_search(const raster::Rgba16Raster& source, const raster::Rect& rect,
                       std::span<const std::uint8_t> inside,
                       std::span<const std::pair<std::uint64_t, std::uint64_t>> ring,
                       std::span<const std::pair<std::uint64_t, std::uint64_t>> inner,
                       const SearchReach& reach) {
  const auto W = static_cast<std::int64_t>(source.width()),
             H = static_cast<std::int64_t>(source.height());
  const auto x0 = static_cast<std::int64_t>(rect.x0), y0 = static_cast<std::int64_t>(rect.y0),
             x1 = static_cast<std::int64_t>(rect.x1), y1 = static_cast<std::int64_t>(rect.y1);
  const std::int64_t rw = x1 - x0;
  const auto in_image = [&](std::int64_t x, std::int64_t y) {
    return x >= 0 && y >= 0 && x < W && y < H;
  };
  // The ring as it is, read once for every candidate.
  std::vector<raster::Rgba16> here;
  here.reserve(ring.size());
  for (const auto& [x, y] : ring) here.push_back(source.get(rect.x0 + x, rect.y0 + y));
  HealSource best;
  float best_score = 0.0f;
  // Capping the distance keeps the rounded offsets and the sums below within 64-bit range.
  const float limit = std::fmin(reach.limit, static_cast<float>(FAR));
  for (int j = 0; j < DIRECTIONS; ++j) {
    const float theta = static_cast<float>(j) / static_cast<float>(DIRECTIONS) * 6.2831855f;
    const float c = std::cos(theta), s = std::sin(theta);
    int evaluated = 0;
    for (float d = reach.start; d <= limit && evaluated < CANDIDATES_PER_DIRECTION;
         d *= DISTANCE_GROWTH) {
      const auto dx = static_cast<std::int64_t>(std::round(c * d));
      const auto dy = static_cast<std::int64_t>(std::round(s * d));
      std::size_t outside = 0;
      bool overlaps = false;
      for (const auto& [ix, iy] : inner) {
        const std::int64_t x = x0 + static_cast<std::int64_t>(ix) + dx,
                           y = y0 + static_cast<std::int64_t>(iy) + dy;
        if (!in_image(x, y)) {
          ++outside;
          continue;
        }
        // A candidate that reads from the hole itself would copy back what is being healed.
        // Landing on outside pixels of the same rectangle is allowed.
        if (x >= x0 && x < x1 && y >= y0 && y < y1 &&
            inside[static_cast<std::size_t>((y - y0) * rw + (x - x0))] != 0) {
          overlaps = true;
          break;
        }
      }
      // Up to a tenth of the inner samples may fall off the image: of 4000, 400 pass and 401 do
      // not. A shift refused here does not use up one of the direction's candidates, so the search
      // moves on to a greater distance.
      if (overlaps || outside * 10 > inner.size()) continue;
      double sum = 0.0;
      std::size_t n = 0;
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const std::int64_t x = x0 + static_cast<std::int64_t>(ring[i].first) + dx,
                           y = y0 + static_cast<std::int64_t>(ring[i].second) + dy;
        if (!in_image(x, y)) continue;
        sum += rgb_distance(
            here[i], source.get(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)));
        ++n;
      }
      // Counted before the ring test, so a candidate with too little ring still takes a slot and
      // raises the penalty of the next one.
      ++evaluated;
      // Too little of the ring left to compare: the candidate is no judge of the match.
      if (n * 3 < ring.size()) continue;
      // The mean difference is scaled by 1.04, 1.08 or 1.12. A first candidate with mean 0.0100
      // scores 0.0104, so the second needs a mean below about 0.0096 to win. Ties keep the earlier
      // candidate.
      const float score = (1.0f + FARTHER_PENALTY * static_cast<float>(evaluated)) *
                          static_cast<float>(sum / static_cast<double>(n));
      if (!best || score < best_score) {
        best = Offset{dx, dy};
        best_score = score;
      }
    }
  }
  return best;
}

std::optional<raster::Rect> spot_patch(raster::Rgba16Raster& target,
                                       const raster::Rgba16Raster& source,
                                       std::span<const Point> stroke, float size, float hardness,
                                       bool all_layers, const raster::MaskRaster* selection) {
  const std::uint64_t W = source.width(), H = source.height();
  if (W <= 2 || H <= 2 || stroke.empty()) return std::nullopt;
  const SpotGeometry g = spot_geometry(size);
  // NaN counts as fully soft.
  const float h = std::fmin(std::fmax(hardness, 0.0f), 0.99f);
  const std::vector<Point> path = densify_path(stroke, g.step);
  float min_x = path[0].first, max_x = min_x, min_y = path[0].second, max_y = min_y;
  for (const auto& [x, y] : path) {
    min_x = std::fmin(min_x, x);
    max_x = std::fmax(max_x, x);
    min_y = std::fmin(min_y, y);
    max_y = std::fmax(max_y, y);
  }
  const float bw = (max_x + g.radius) - (min_x - g.radius);
  const float bh = (max_y + g.radius) - (min_y - g.radius);
  const double reach = static_cast<double>(g.radius) + g.margin;
  // The radius plus margin leaves a band of untouched pixels around the stroke, which the membrane
  // and the ring need. One point at (100, 100) with size 40 gives 68 to 132 on both axes, before
  // the cut to the image.
  const raster::Rect rect{
      clamped_index(std::floor(min_x - reach), W), clamped_index(std::floor(min_y - reach), H),
      clamped_index(std::ceil(max_x + reach), W), clamped_index(std::ceil(max_y + reach), H)};
  if (rect.empty()) return std::nullopt;
  const std::size_t rw = rect.x1 - rect.x0, n = rw * (rect.y1 - rect.y0);
  std::vector<float> weights(n, 0.0f);
  spot_weights(weights, rect, path, g.radius, h, selection);
  std::vector<std::uint8_t> inside(n);
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    inside[i] = weights[i] > INSIDE_WEIGHT ? 1 : 0;
    count += inside[i];
  }
  // Nothing to heal, or nothing around it to heal from.
  if (count == 0 || count == n) return std::nullopt;
  // The ring is drawn from all pixels of the rectangle that are not inside, including stroked ones
  // the selection excluded. The test above makes both groups non-empty, so spot_search has samples
  // to divide by.
  const auto ring = sample_points(inside, rw, 0, n - count, RING_SAMPLES);
  const auto inner = sample_points(inside, rw, 1, count, INSIDE_SAMPLES);
  const HealSource from = spot_search(source, rect, inside, ring, inner, search_reach(g, bw, bh));
  heal_region(target, source, rect, weights, from, all_layers);
  return rect;
}

}  // namespace retouch
