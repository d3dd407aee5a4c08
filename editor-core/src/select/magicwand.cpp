#include "select/magicwand.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>

#include "job.hpp"
#include "raster/sample.hpp"
#include "select/quickselect.hpp"

namespace magicwand {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
// The learned spread's and the local edge's weights: the singles nearest 1 / 0.12 and 1 / 0.07.
constexpr float SPREAD_WEIGHT = 8.333334f;
constexpr float EDGE_WEIGHT = 14.285714f;
constexpr float DIAGONAL = 1.4142135f;
// The colour model never sees more than about twice this many samples.
constexpr std::size_t SAMPLE_TARGET = 1500;
constexpr int KMEANS_ROUNDS = 6;
// Entries a bucket of the flood's queue holds before it grows: a page of them.
constexpr std::size_t BUCKET_RESERVE = 512;

// Index and distance of the centre nearest to c; on equal distances the lower index wins.
std::pair<std::size_t, float> nearest(std::span<const Rgb> centres, const Rgb& c) {
  std::size_t best = 0;
  float d = distance(centres[0], c);
  for (std::size_t j = 1; j < centres.size(); ++j) {
    const float e = distance(centres[j], c);
    if (e < d) {
      d = e;
      best = j;
    }
  }
  return {best, d};
}

// The weighted square under the distance's root.
float square(const Rgb& a, const Rgb& b) {
  const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return 0.35f * dr * dr + 0.45f * dg * dg + 0.2f * db * db;
}

// The distance to the nearest centre. The distance grows with the square (a correctly rounded
// root and a product by a positive constant never reverse an order), so one root of the least
// square gives exactly the least distance.
float nearest_distance(std::span<const Rgb> centres, const Rgb& c) {
  float q = square(centres[0], c);
  for (std::size_t j = 1; j < centres.size(); ++j) q = std::min(q, square(centres[j], c));
  return 1.7f * std::sqrt(q);
}

// The largest square whose distance is still at most t: a step over a smaller square pays no
// edge term, and its root need not be taken. Found by bisection over the (ordered) bits of the
// non-negative floats.
float square_within(float t) {
  const auto dist = [](float q) { return 1.7f * std::sqrt(q); };
  if (!(dist(0.0f) <= t)) return -1.0f;
  std::uint32_t lo = 0, hi = std::bit_cast<std::uint32_t>(INF);
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    (dist(std::bit_cast<float>(mid)) <= t ? lo : hi) = mid;
  }
  return std::bit_cast<float>(lo);
}

// The flood's queue of (cost, pixel): buckets of costs no wider than half the least step. A
// pixel taken from the current bucket can no longer be improved by another of the same bucket
// (any step lands at least one bucket further), so taking the buckets in order and each bucket
// in any order finds every pixel's cheapest cost exactly as a strict priority queue would, at a
// constant cost per entry. Equal costs come out in no particular order, which leaves the
// flood's result (the cheapest cost of every pixel) unchanged.
class BucketQueue {
 public:
  // `storage` keeps the buckets' memory from one dab to the next; it is left empty.
  BucketQueue(std::vector<std::vector<std::uint64_t>>& storage, float least_step, float limit)
      : width_(least_step / 2.0f), buckets_(storage) {
    buckets_.resize(static_cast<std::size_t>(std::ceil(limit / width_)) + 1);
    for (auto& b : buckets_) {
      b.clear();
      // A bucket of a large flood takes a few hundred entries: grown one doubling at a time
      // from nothing, the first dab of a press spent a third of its time copying them.
      b.reserve(BUCKET_RESERVE);
    }
  }
  void push(float cost, std::uint32_t index) {
    // Never behind the bucket being taken, whatever the rounding.
    const std::size_t b =
        std::max(current_, std::min(buckets_.size() - 1, static_cast<std::size_t>(cost / width_)));
    buckets_[b].push_back((static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(cost)) << 32) |
                          index);
  }
  // Some entry of the least bucket, none when all are empty.
  std::optional<std::pair<float, std::uint32_t>> pop() {
    while (buckets_[current_].empty())
      if (++current_ == buckets_.size()) {
        current_ = buckets_.size() - 1;
        return std::nullopt;
      }
    const std::uint64_t e = buckets_[current_].back();
    buckets_[current_].pop_back();
    return std::pair{std::bit_cast<float>(static_cast<std::uint32_t>(e >> 32)),
                     static_cast<std::uint32_t>(e)};
  }

 private:
  float width_;
  std::vector<std::vector<std::uint64_t>>& buckets_;
  std::size_t current_ = 0;
};

}  // namespace

float distance(const Rgb& a, const Rgb& b) {
  return 1.7f * std::sqrt(square(a, b));
}

std::vector<float> neighbour_distances(std::span<const Rgb> colours, std::size_t width,
                                       std::size_t height) {
  std::vector<float> out;
  if (width < 2) return out;
  out.reserve(((height + 2) / 3) * ((width + 1) / 3));
  for (std::size_t y = 0; y < height; y += 3)
    for (std::size_t x = 0; x < width - 1; x += 3)
      out.push_back(distance(colours[y * width + x], colours[y * width + x + 1]));
  return out;
}

float local_threshold(std::span<const Rgb> colours, std::size_t width, std::size_t height) {
  std::vector<float> d = neighbour_distances(colours, width, height);
  if (width < 2 || d.empty()) return 0.01f;
  const auto mid = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
  std::nth_element(d.begin(), mid, d.end(),
                   [](float a, float b) { return std::strong_order(a, b) < 0; });
  return std::min(0.06f, std::max(0.004f, 1.5f * *mid));
}

std::vector<std::uint8_t> grow_shrink_rows(std::span<const std::uint8_t> mask, std::size_t width,
                                           std::size_t height, bool grow) {
  std::vector<std::uint8_t> out(width * height);
  job::parallel_for(height, [&](std::size_t y) {
    const std::uint8_t* in = mask.data() + y * width;
    std::uint8_t* o = out.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t l = in[x > 0 ? x - 1 : 0], r = in[std::min(width - 1, x + 1)];
      o[x] = grow ? (l | in[x] | r) : (l & in[x] & r);
    }
  });
  return out;
}

std::vector<std::uint8_t> grow_shrink_columns(std::span<const std::uint8_t> mask, std::size_t width,
                                              std::size_t height, bool grow) {
  std::vector<std::uint8_t> out(width * height);
  job::parallel_for(height, [&](std::size_t y) {
    const std::uint8_t* up = mask.data() + (y > 0 ? y - 1 : 0) * width;
    const std::uint8_t* mid = mask.data() + y * width;
    const std::uint8_t* down = mask.data() + std::min(height - 1, y + 1) * width;
    std::uint8_t* o = out.data() + y * width;
    for (std::size_t x = 0; x < width; ++x)
      o[x] = grow ? (up[x] | mid[x] | down[x]) : (up[x] & mid[x] & down[x]);
  });
  return out;
}

std::vector<std::uint8_t> grow_shrink(std::span<const std::uint8_t> mask, std::size_t width,
                                      std::size_t height, bool grow) {
  return grow_shrink_columns(grow_shrink_rows(mask, width, height, grow), width, height, grow);
}

std::vector<float> finish_region(std::span<const std::uint8_t> mask, std::size_t width,
                                 std::size_t height) {
  const std::vector<std::uint8_t> closed =
      grow_shrink(grow_shrink(mask, width, height, true), width, height, false);
  std::vector<float> plane(closed.size());
  std::transform(closed.begin(), closed.end(), plane.begin(),
                 [](std::uint8_t v) { return v != 0 ? 1.0f : 0.0f; });
  return quickselect::box3(quickselect::box3(plane, width, height), width, height);
}

std::vector<Rgb> colour_plane(const raster::RgbaRaster& image) {
  const auto w = static_cast<std::size_t>(image.width()),
             h = static_cast<std::size_t>(image.height());
  std::vector<Rgb> premultiplied(w * h);
  raster::to_premultiplied_rgb(image, premultiplied);
  return quickselect::colour_plane(premultiplied, w, h);
}

MagicWand::MagicWand(std::vector<Rgb> colours, std::size_t width, std::size_t height, float scale,
                     float threshold)
    : colours_(std::move(colours)),
      cost_(width * height, INF),
      term_(width * height, 0.0f),
      mask_(width * height, 0),
      width_(width),
      height_(height),
      scale_(scale),
      threshold_(threshold) {}

void MagicWand::stroke(float x, float y, float radius) {
  const float cx = x * scale_, cy = y * scale_;
  if (!std::isfinite(cx) || !std::isfinite(cy)) return;
  const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);
  // A disc reaching past the image's farthest corner from the centre covers all the image it
  // can, however large the radius (inf included); a press beside the image still reaches into it.
  // A NaN radius is the smallest brush.
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float widest = std::hypot(std::max(std::abs(cx), std::abs(cx - fw)),
                                  std::max(std::abs(cy), std::abs(cy - fh))) +
                       1.0f;
  const float asked = radius * scale_;
  const float r = std::isnan(asked) ? 1.0f : std::clamp(asked, 1.0f, std::max(widest, 1.0f));
  // The disc's box, clamped to the image while still in floating point.
  const auto lo = [](float v, std::int64_t n) {
    return static_cast<std::int64_t>(std::clamp(std::floor(v), 0.0f, static_cast<float>(n)));
  };
  const auto hi = [](float v, std::int64_t n) {
    return static_cast<std::int64_t>(std::clamp(std::ceil(v), 0.0f, static_cast<float>(n)));
  };
  const std::int64_t x0 = lo(cx - r, w), x1 = hi(cx + r, w);
  const std::int64_t y0 = lo(cy - r, h), y1 = hi(cy + r, h);
  std::vector<std::size_t> seeds;
  for (std::int64_t py = y0; py < y1; ++py)
    for (std::int64_t px = x0; px < x1; ++px) {
      const float dx = static_cast<float>(px) + 0.5f - cx, dy = static_cast<float>(py) + 0.5f - cy;
      if (dx * dx + dy * dy <= r * r) seeds.push_back(static_cast<std::size_t>(py * w + px));
    }
  if (seeds.empty()) {
    const float fx = std::floor(cx), fy = std::floor(cy);
    if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(w) && fy < static_cast<float>(h)))
      return;
    seeds.push_back(static_cast<std::size_t>(fy) * width_ + static_cast<std::size_t>(fx));
  }
  std::size_t set = 0;
  for (const std::size_t s : seeds) set += mask_[s];
  if (20 * set >= 19 * seeds.size()) return;

  // The colour model: k-means over the sampled seeds.
  const std::size_t stride = std::max<std::size_t>(1, seeds.size() / SAMPLE_TARGET);
  std::vector<Rgb> samples;
  samples.reserve(seeds.size() / stride + 1);
  for (std::size_t i = 0; i < seeds.size(); i += stride) samples.push_back(colours_[seeds[i]]);
  const std::size_t m = samples.size(), k = std::min<std::size_t>(3, m);
  std::vector<Rgb> centres(k);
  for (std::size_t j = 0; j < k; ++j) centres[j] = samples[j * m / k];
  for (int round = 0; round < KMEANS_ROUNDS; ++round) {
    std::vector<std::array<double, 3>> sums(k, {0.0, 0.0, 0.0});
    std::vector<std::size_t> counts(k, 0);
    for (const Rgb& s : samples) {
      const std::size_t j = nearest(centres, s).first;
      for (int c = 0; c < 3; ++c) sums[j][c] += s[c];
      ++counts[j];
    }
    for (std::size_t j = 0; j < k; ++j)
      if (counts[j] > 0)
        for (int c = 0; c < 3; ++c)
          centres[j][c] = static_cast<float>(sums[j][c] / static_cast<double>(counts[j]));
  }
  double spread_sum = 0.0;
  for (const Rgb& s : samples) spread_sum += nearest(centres, s).second;
  const float sigma = 2.0f * static_cast<float>(spread_sum / static_cast<double>(m)) + 0.06f;

  // Flood fill: a pixel joins when some path to it from the seeds costs under 1.
  std::fill(cost_.begin(), cost_.end(), INF);
  const float reach = 1.0f / (0.4f * static_cast<float>(std::max(width_, height_)));
  BucketQueue queue(queue_, reach, 1.0f);
  for (const std::size_t s : seeds) {
    cost_[s] = 0.0f;
    mask_[s] = 1;
    queue.push(0.0f, static_cast<std::uint32_t>(s));
  }
  const float t = threshold_;
  const float free_square = square_within(t);
  // Four edge neighbours (left, right, up, down) first, then the diagonals top row before bottom.
  const auto W = static_cast<std::ptrdiff_t>(width_);
  const std::array<std::ptrdiff_t, 8> offset{-1, 1, -W, W, -W - 1, -W + 1, W - 1, W + 1};
  static constexpr std::array<int, 8> DX{-1, 1, 0, 0, -1, 1, -1, 1}, DY{0, 0, -1, 1, -1, -1, 1, 1};
  static constexpr std::array<float, 8> WEIGHT{1.0f,     1.0f,     1.0f,     1.0f,
                                               DIAGONAL, DIAGONAL, DIAGONAL, DIAGONAL};
  const auto w32 = static_cast<std::uint32_t>(width_), h32 = static_cast<std::uint32_t>(height_);
  float* const cost = cost_.data();
  // The colour term of a pixel, worked out when the flood first improves it (its cost is then
  // finite): a pixel is reached up to eight times and its distance to the centres never changes
  // within a dab.
  float* const term = term_.data();
  const Rgb* const colours = colours_.data();
  while (const auto top = queue.pop()) {
    const auto [c, p] = *top;
    if (c > cost[p]) continue;
    const std::uint32_t py = p / w32, px = p - py * w32;
    const bool inner = px > 0 && py > 0 && px + 1 < w32 && py + 1 < h32;
    const Rgb& cp = colours[p];
    for (std::size_t k = 0; k < 8; ++k) {
      if (!inner) {
        const std::int64_t qx = std::int64_t(px) + DX[k], qy = std::int64_t(py) + DY[k];
        if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
      }
      const auto q = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + offset[k]);
      // Every step costs something, so a pixel already as cheap as p cannot improve.
      const float before = cost[q];
      if (before <= c) continue;
      float a;
      if (before == INF) {
        a = SPREAD_WEIGHT * std::max(0.0f, nearest_distance(centres, colours[q]) - sigma);
        term[q] = a;
      } else {
        a = term[q];
      }
      const float sq = square(cp, colours[q]);
      const float b =
          sq <= free_square ? 0.0f : EDGE_WEIGHT * std::max(0.0f, 1.7f * std::sqrt(sq) - t);
      const float next = c + WEIGHT[k] * (a + b + reach);
      if (next < 1.0f && next < before) {
        cost[q] = next;
        mask_[q] = 1;
        queue.push(next, static_cast<std::uint32_t>(q));
      }
    }
  }
}

std::vector<float> MagicWand::coverage() const {
  return finish_region(mask_, width_, height_);
}

}  // namespace magicwand
