/*
 * Grows a selection from brush dabs by a cheapest-path flood over a smoothed colour plane. Each
 * stroke gathers the pixels under the disc as seeds, learns up to three typical colours from them,
 * and spreads outwards while the path cost stays below 1. The cost rises with distance from the
 * learned colours, with colour jumps between neighbours and with length. The mask accumulates over
 * strokes, while costs and the colour model are made anew for each flood. coverage closes small
 * gaps in the mask and softens its edge without changing the mask itself.
 */
#include "magicwand.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <functional>
#include <limits>
#include <queue>

#include "job.hpp"
#include "raster/sample.hpp"

namespace magicwand {

namespace {

// In cost_ this marks a pixel the current flood has not yet taken in.
constexpr float INF = std::numeric_limits<float>::infinity();
// The learned spread's and the local edge's weights: the singles nearest 1 / 0.12 and 1 / 0.07.
constexpr float SPREAD_WEIGHT = 8.333334f;
constexpr float EDGE_WEIGHT = 14.285714f;
constexpr float DIAGONAL = 1.4142135f;
// The colour model never sees more than about twice this many samples.
constexpr std::size_t SAMPLE_TARGET = 1500;
constexpr int KMEANS_ROUNDS = 6;

// Index and distance of the centre nearest to c; on equal distances the lower index wins.
std::pair<std::size_t, float> nearest(std::span<const Rgb> centres, const Rgb& c) {
  // Needs at least one centre, since the first is read without a test.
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

// A queue entry that orders by cost, then by the lower pixel index: costs are never negative,
// so their bits order as unsigned integers do.
std::uint64_t entry(float cost, std::size_t index) {
  // The cost fills the high half, so it decides the order before the index does. The index must
  // fit in 32 bits, because stroke reads it back from the low half. A cost of 0.5 at pixel 7
  // becomes 0x3F00000000000007.
  return (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(cost)) << 32) |
         static_cast<std::uint64_t>(index);
}

}  // namespace

float distance(const Rgb& a, const Rgb& b) {
  // The weights add up to 1, so with channels in 0..1 black and white lie 1.7 apart. A difference
  // of 0.1 in red alone gives 1.7 * sqrt(0.0035), about 0.10.
  const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return 1.7f * std::sqrt(0.35f * dr * dr + 0.45f * dg * dg + 0.2f * db * db);
}

std::vector<float> neighbour_distances(std::span<const Rgb> colours, std::size_t width,
                                       std::size_t height) {
  std::vector<float> out;
  if (width < 2) return out;
  // This is the exact number of samples. For 10 x 10 pixels, rows 0, 3, 6, 9 and columns 0, 3, 6
  // are visited, and (12 / 3) * (11 / 3) is 4 * 3 = 12.
  out.reserve(((height + 2) / 3) * ((width + 1) / 3));
  for (std::size_t y = 0; y < height; y += 3)
    for (std::size_t x = 0; x < width - 1; x += 3)
      out.push_back(distance(colours[y * width + x], colours[y * width + x + 1]));
  return out;
}

float local_threshold(std::span<const Rgb> colours, std::size_t width, std::size_t height) {
  std::vector<float> d = neighbour_distances(colours, width, height);
  if (width < 2 || d.empty()) return 0.01f;
  // Takes the median, the upper of the two middle values when the count is even. A partial sort is
  // enough for that, and the strong order keeps the comparison valid even with NaN among the
  // distances. A median of 0.02 gives a threshold of 0.03.
  const auto mid = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
  std::nth_element(d.begin(), mid, d.end(),
                   [](float a, float b) { return std::strong_order(a, b) < 0; });
  return std::min(0.06f, std::max(0.004f, 1.5f * *mid));
}

std::vector<Rgb> smooth_colors(std::span<const Rgb> colours, std::size_t width,
                               std::size_t height) {
  std::vector<Rgb> out(width * height);
  job::parallel_for(height, [&](std::size_t y) {
    // The square is clipped at the border and divided by the pixels it really holds: 9 inside, 6
    // along a side, 4 in a corner. Rows can run in parallel because they read the input and write
    // separate rows of out.
    const std::size_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(height - 1, y + 1);
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(width - 1, x + 1);
      Rgb sum{0.0f, 0.0f, 0.0f};
      for (std::size_t yy = y0; yy <= y1; ++yy)
        for (std::size_t xx = x0; xx <= x1; ++xx)
          for (int c = 0; c < 3; ++c) sum[c] += colours[yy * width + xx][c];
      const auto n = static_cast<float>((y1 - y0 + 1) * (x1 - x0 + 1));
      out[y * width + x] = {sum[0] / n, sum[1] / n, sum[2] / n};
    }
  });
  return out;
}

// A 3 x 3 mean done as a row pass and then a column pass. Unlike smooth_colors it repeats the
// border pixel instead of clipping, so the divisor stays 3 and a plane of ones stays at one up to
// the border. The column pass must wait for the whole row pass, as it reads the rows above and
// below.
std::vector<float> box3(std::span<const float> plane, std::size_t width, std::size_t height) {
  std::vector<float> rows(width * height), out(width * height);
  job::parallel_for(height, [&](std::size_t y) {
    const float* in = plane.data() + y * width;
    float* o = rows.data() + y * width;
    for (std::size_t x = 0; x < width; ++x)
      o[x] = (in[x > 0 ? x - 1 : 0] + in[x] + in[std::min(width - 1, x + 1)]) / 3.0f;
  });
  job::parallel_for(height, [&](std::size_t y) {
    const float* up = rows.data() + (y > 0 ? y - 1 : 0) * width;
    const float* mid = rows.data() + y * width;
    const float* down = rows.data() + std::min(height - 1, y + 1) * width;
    float* o = out.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) o[x] = (up[x] + mid[x] + down[x]) / 3.0f;
  });
  return out;
}

std::vector<std::uint8_t> grow_shrink_rows(std::span<const std::uint8_t> mask, std::size_t width,
                                           std::size_t height, bool grow) {
  std::vector<std::uint8_t> out(width * height);
  job::parallel_for(height, [&](std::size_t y) {
    const std::uint8_t* in = mask.data() + y * width;
    std::uint8_t* o = out.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      // The border repeats its own pixel, so shrinking does not eat into a region that touches the
      // image's edge.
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
  // The two passes together cover a 3 x 3 square, so diagonal neighbours count too.
  return grow_shrink_columns(grow_shrink_rows(mask, width, height, grow), width, height, grow);
}

std::vector<float> finish_region(std::span<const std::uint8_t> mask, std::size_t width,
                                 std::size_t height) {
  // Growing first and shrinking afterwards fills holes and slits up to two pixels wide while
  // straight outer edges return to their place. The opposite order would remove thin parts
  // instead.
  const std::vector<std::uint8_t> closed =
      grow_shrink(grow_shrink(mask, width, height, true), width, height, false);
  std::vector<float> plane(closed.size());
  std::transform(closed.begin(), closed.end(), plane.begin(),
                 [](std::uint8_t v) { return v != 0 ? 1.0f : 0.0f; });
  // Two passes turn a straight hard edge into the ramp 1, 8/9, 2/3, 1/3, 1/9, 0.
  return box3(box3(plane, width, height), width, height);
}

std::vector<Rgb> colour_plane(const raster::RgbaRaster& image) {
  const auto w = static_cast<std::size_t>(image.width()),
             h = static_cast<std::size_t>(image.height());
  std::vector<Rgb> premultiplied(w * h);
  raster::to_premultiplied_rgb(image, premultiplied);
  return smooth_colors(premultiplied, w, h);
}

// The plane must hold width * height colours. Scale converts the coordinates and radius given to
// stroke into pixels of this plane.
MagicWand::MagicWand(std::vector<Rgb> colours, std::size_t width, std::size_t height, float scale,
                     float threshold)
    : colours_(std::move(colours)),
      cost_(width * height, INF),
      mask_(width * height, 0),
      width_(width),
      height_(height),
      scale_(scale),
      threshold_(threshold) {}

// Adds one dab to the mask: seeds, colour model, then flood. The early returns come before the
// first write to the mask, so a rejected dab changes nothing.
void MagicWand::stroke(float x, float y, float radius) {
  const float cx = x * scale_, cy = y * scale_;
  const float r = std::max(radius * scale_, 1.0f);
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r)) return;
  const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);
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
      // A pixel belongs to the disc when its centre, half a pixel in from its corner, lies within
      // the radius.
      const float dx = static_cast<float>(px) + 0.5f - cx, dy = static_cast<float>(py) + 0.5f - cy;
      if (dx * dx + dy * dy <= r * r) seeds.push_back(static_cast<std::size_t>(py * w + px));
    }
  if (seeds.empty()) {
    // With no pixel centre in the disc, the pixel under the point becomes the single seed,
    // provided it lies inside the image.
    const float fx = std::floor(cx), fy = std::floor(cy);
    if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(w) && fy < static_cast<float>(h)))
      return;
    seeds.push_back(static_cast<std::size_t>(fy) * width_ + static_cast<std::size_t>(fx));
  }
  // The mask holds 0 or 1, so the sum counts seeds already selected. At 95 percent or more, such
  // as 95 of 100, the dab is skipped, which spares a flood when the brush moves over selected
  // ground.
  std::size_t set = 0;
  for (const std::size_t s : seeds) set += mask_[s];
  if (20 * set >= 19 * seeds.size()) return;

  // The colour model: k-means over the sampled seeds.
  const std::size_t stride = std::max<std::size_t>(1, seeds.size() / SAMPLE_TARGET);
  std::vector<Rgb> samples;
  samples.reserve(seeds.size() / stride + 1);
  // With 4000 seeds the stride is 2 and 2000 samples are taken; below 3000 seeds every one is
  // used.
  for (std::size_t i = 0; i < seeds.size(); i += stride) samples.push_back(colours_[seeds[i]]);
  const std::size_t m = samples.size(), k = std::min<std::size_t>(3, m);
  std::vector<Rgb> centres(k);
  // The starting centres are spread evenly through the samples instead of being drawn at random,
  // so the same dab gives the same model. With 2000 samples they are numbers 0, 666 and 1333.
  for (std::size_t j = 0; j < k; ++j) centres[j] = samples[j * m / k];
  for (int round = 0; round < KMEANS_ROUNDS; ++round) {
    std::vector<std::array<double, 3>> sums(k, {0.0, 0.0, 0.0});
    std::vector<std::size_t> counts(k, 0);
    for (const Rgb& s : samples) {
      const std::size_t j = nearest(centres, s).first;
      for (int c = 0; c < 3; ++c) sums[j][c] += s[c];
      ++counts[j];
    }
    // A centre that attracted no samples keeps its old colour; dividing by its zero count would
    // make it NaN.
    for (std::size_t j = 0; j < k; ++j)
      if (counts[j] > 0)
        for (int c = 0; c < 3; ++c)
          centres[j][c] = static_cast<float>(sums[j][c] / static_cast<double>(counts[j]));
  }
  double spread_sum = 0.0;
  for (const Rgb& s : samples) spread_sum += nearest(centres, s).second;
  // The tolerance is twice the mean distance to the nearest centre, plus a floor that lets a
  // perfectly flat sample still accept slight variation. A mean of 0.02 gives 0.10.
  const float sigma = 2.0f * static_cast<float>(spread_sum / static_cast<double>(m)) + 0.06f;

  // The flood: every pixel whose cheapest path from the seeds costs less than 1.
  std::fill(cost_.begin(), cost_.end(), INF);
  // The colour term of a pixel, worked out when the flood first improves it: a pixel is
  // reached up to eight times and its distance to the centres never changes within a dab.
  std::vector<float> colour_term(cost_.size());
  std::vector<std::uint64_t> heap;
  heap.reserve(4096);
  const auto push = [&heap](std::uint64_t e) {
    heap.push_back(e);
    std::push_heap(heap.begin(), heap.end(), std::greater<>{});
  };
  // Seeds enter at cost 0 and are selected whatever their colour, so the brushed disc itself
  // always joins the mask.
  for (const std::size_t s : seeds) {
    cost_[s] = 0.0f;
    mask_[s] = 1;
    push(entry(0.0f, s));
  }
  // The price of length alone: with a longer side of 500 a straight step costs 0.005, so even in
  // flat matching colour the flood ends just short of 200 steps. Being positive, it also makes
  // every step raise the cost.
  const float reach = 1.0f / (0.4f * static_cast<float>(std::max(width_, height_)));
  const float t = threshold_;
  struct Step {
    int dx, dy;
    float weight;
  };
  static constexpr Step STEPS[8] = {{-1, 0, 1.0f},     {1, 0, 1.0f},       {0, -1, 1.0f},
                                    {0, 1, 1.0f},      {-1, -1, DIAGONAL}, {1, -1, DIAGONAL},
                                    {-1, 1, DIAGONAL}, {1, 1, DIAGONAL}};
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>{});
    const std::uint64_t top = heap.back();
    heap.pop_back();
    const float c = std::bit_cast<float>(static_cast<std::uint32_t>(top >> 32));
    const std::size_t p = static_cast<std::uint32_t>(top);
    // An improved pixel is pushed again and its older entry stays in the heap. Such an entry costs
    // more than the recorded value and is dropped here.
    if (c > cost_[p]) continue;
    const auto px = static_cast<std::int64_t>(p % width_),
               py = static_cast<std::int64_t>(p / width_);
    const Rgb& cp = colours_[p];
    for (const Step& s : STEPS) {
      const std::int64_t qx = px + s.dx, qy = py + s.dy;
      if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
      const auto q = static_cast<std::size_t>(qy * w + qx);
      // Every step costs something, so a pixel already as cheap as p cannot improve.
      if (cost_[q] <= c) continue;
      float a;
      // A pixel turned down by the limit stays at INF, so its term is worked out again on the next
      // contact. Seeds never get this far, because their cost of 0 already fails the test above.
      if (cost_[q] == INF) {
        a = SPREAD_WEIGHT * std::max(0.0f, nearest(centres, colours_[q]).second - sigma);
        colour_term[q] = a;
      } else {
        a = colour_term[q];
      }
      // Only the part of the jump above the threshold counts. With threshold 0.03, a jump of 0.08
      // costs about 0.71; with no colour term and a length price of 0.005, a straight step from a
      // seed costs 0.72 and passes, while a diagonal one costs 1.02 and is refused.
      const float b = EDGE_WEIGHT * std::max(0.0f, distance(cp, colours_[q]) - t);
      const float next = c + s.weight * (a + b + reach);
      // The mask is only ever set here, so what earlier dabs selected remains.
      if (next < 1.0f && next < cost_[q]) {
        cost_[q] = next;
        mask_[q] = 1;
        push(entry(next, q));
      }
    }
  }
}

std::vector<float> MagicWand::coverage() const {
  return finish_region(mask_, width_, height_);
}

}  // namespace magicwand
