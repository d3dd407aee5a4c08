/*
 * Heals places of an image by adding a smooth correction, the membrane, to pixels copied from an
 * offset; without an offset the membrane alone becomes the colour. spot_patch and patch_tool each
 * work out a rect, a weight for every pixel of it and an offset, then hand over to heal_region,
 * which runs boundary_difference, solve and write_back in that order. The weights, masks and
 * membrane are stored row by row over the same rect, so one index means the same pixel in all of
 * them. Pixels whose weight does not exceed INSIDE_WEIGHT supply the fixed values of the membrane
 * and are not written.
 */
#include "heal.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "raster/rows.hpp"
#include "raster/scan.hpp"

namespace heal {

namespace {

// Grids with a side under this are relaxed directly; larger ones start from a coarser solution.
constexpr std::size_t DIRECT_SIDE = 25;
// An upper bound: relax stops earlier once a sweep settles.
constexpr unsigned DIRECT_SWEEPS = 400;
// The finest levels need only a few sweeps after the coarse start; the largest get fewer still.
constexpr unsigned FINE_SWEEPS = 60, LARGE_FINE_SWEEPS = 12;
// Counted in pixels, not as a side; a grid of exactly this many still gets FINE_SWEEPS.
constexpr std::size_t LARGE_GRID = 262'144;
// A step of 1 would land on the mean of the neighbours; going past it makes smooth errors die out
// in far fewer sweeps. It has to stay under 2, where successive over-relaxation stops converging.
constexpr float OVER_RELAX = 1.7f;
// In channel units of 0..1, so about 6.5 codes of a 16-bit channel. It bounds the last step, not
// the distance left to the exact solution.
constexpr float SETTLED_STEP = 0.0001f;

// Element access of the two pixel formats.
float read_channel(const raster::Rgba16& p, std::size_t c) {
  return static_cast<float>(p[c]) / 65535.0f;
}
float read_channel(const raster::Rgba& p, std::size_t c) {
  return p[c];
}

// Clamps before scaling, as a value beyond 0..1 would not fit the 16-bit channel, and adds a half
// so that the cast rounds: 0.5 becomes 32767.5 + 0.5 = 32768. The float overload below stores
// values as they come.
void store(raster::Rgba16& p, const std::array<float, 4>& v) {
  for (std::size_t c = 0; c < 4; ++c)
    p[c] = static_cast<std::uint16_t>(std::clamp(v[c], 0.0f, 1.0f) * 65535.0f + 0.5f);
}
void store(raster::Rgba& p, const std::array<float, 4>& v) {
  p = v;
}

// Reads beyond the raster repeat its nearest edge pixel, so an offset may point partly outside.
// The raster needs at least one pixel, or the clamp bounds would cross.
template <class T>
T clamped_get(const raster::Raster<T>& s, std::int64_t x, std::int64_t y) {
  const auto w = static_cast<std::int64_t>(s.width()), h = static_cast<std::int64_t>(s.height());
  x = std::clamp<std::int64_t>(x, 0, w - 1);
  y = std::clamp<std::int64_t>(y, 0, h - 1);
  return s.get(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
}

// Sets the membrane's fixed values. With an offset they are the pixel minus its offset
// counterpart, what the copy would have to gain to match its surroundings; without one they are
// the pixel's own colour. Pixels inside are left as the caller filled them, and rect must lie
// within source because `here` is read unclamped.
template <class T>
void boundary_difference_impl(std::span<Rgb> membrane, std::span<const std::uint8_t> inside,
                              const raster::Rect& rect, const raster::Raster<T>& source,
                              const HealSource& from) {
  if (rect.empty()) return;
  const std::uint64_t rw = rect.x1 - rect.x0, rh = rect.y1 - rect.y0;
  // Each row belongs to one range, so the workers write separate parts of the membrane and need no
  // lock.
  job::parallel_ranges(rh, 16, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t ry = r0; ry < r1; ++ry) {
      const std::uint64_t y = rect.y0 + ry;
      for (std::uint64_t rx = 0; rx < rw; ++rx) {
        const std::size_t i = ry * rw + rx;
        if (inside[i] != 0) continue;
        const std::uint64_t x = rect.x0 + rx;
        const T here = source.get(x, y);
        Rgb m{};
        if (from) {
          const T there = clamped_get(source, static_cast<std::int64_t>(x) + from->dx,
                                      static_cast<std::int64_t>(y) + from->dy);
          for (std::size_t c = 0; c < 3; ++c) m[c] = read_channel(here, c) - read_channel(there, c);
        } else {
          for (std::size_t c = 0; c < 3; ++c) m[c] = read_channel(here, c);
        }
        membrane[i] = m;
      }
    }
  });
}

// Turns the membrane back into colour, undoing the subtraction of boundary_difference_impl by
// adding the offset pixel again, and blends it in by weight. Source is read while target is being
// written, so it must be a separate raster, or an overlapping offset would pick up pixels already
// healed.
template <class T>
void write_back_impl(raster::Raster<T>& target, const raster::Rect& rect,
                     std::span<const std::uint8_t> inside, std::span<const Rgb> membrane,
                     std::span<const float> weights, const raster::Raster<T>& source,
                     const HealSource& from, bool all_layers) {
  if (rect.empty()) return;
  // The stride comes from the whole rect, not from the clipped one: the arrays keep their full
  // width even where target ends earlier.
  const std::uint64_t rw = rect.x1 - rect.x0;
  const raster::Rect clip{rect.x0, rect.y0, std::min(rect.x1, target.width()),
                          std::min(rect.y1, target.height())};
  if (clip.empty()) return;
  raster::par_rows(
      target, clip,
      [&](std::uint64_t, std::uint64_t left, std::uint64_t top, raster::TileSlot<T>& slot) {
        const std::uint64_t x0 = std::max(clip.x0, left),
                            x1 = std::min(clip.x1, left + raster::TILE);
        const std::uint64_t y0 = std::max(clip.y0, top), y1 = std::min(clip.y1, top + raster::TILE);
        if (x0 >= x1 || y0 >= y1) return;
        auto at = [&](std::uint64_t x, std::uint64_t y) {
          return (y - rect.y0) * rw + (x - rect.x0);
        };
        // Looks for a healed pixel before asking for write access, since slot.write() is what
        // would give the tile its own copy.
        bool any = false;
        for (std::uint64_t y = y0; y < y1 && !any; ++y)
          for (std::uint64_t x = x0; x < x1; ++x)
            if (inside[at(x, y)] != 0) {
              any = true;
              break;
            }
        // A tile without a healed pixel stays as it is (and stays shared).
        if (!any) return;
        auto elems = slot.write();
        for (std::uint64_t y = y0; y < y1; ++y)
          for (std::uint64_t x = x0; x < x1; ++x) {
            const std::size_t i = at(x, y);
            if (inside[i] == 0) continue;
            Rgb healed = membrane[i];
            if (from) {
              const T s = clamped_get(source, static_cast<std::int64_t>(x) + from->dx,
                                      static_cast<std::int64_t>(y) + from->dy);
              for (std::size_t c = 0; c < 3; ++c) healed[c] += read_channel(s, c);
            }
            // Copy plus membrane can leave the range: 0.9 + 0.2 gives 1.1, which is cut to 1
            // before the blend.
            for (auto& v : healed) v = std::clamp(v, 0.0f, 1.0f);
            const float a = weights[i];
            T& px = elems[raster::Raster<T>::index_in_tile(x - left, y - top)];
            std::array<float, 4> cur{};
            for (std::size_t c = 0; c < 4; ++c) cur[c] = read_channel(px, c);
            std::array<float, 4> out = cur;
            if (all_layers) {
              // Lays the healed colour over the pixel with a as its opacity. With a pixel alpha of
              // 0.5 and a = 0.5, under is 0.25 and alpha 0.75, so the healed colour counts for two
              // thirds. The test on alpha avoids dividing by zero when both are empty.
              const float under = cur[3] * (1.0f - a);
              const float alpha = a + under;
              for (std::size_t c = 0; c < 3; ++c)
                out[c] = alpha > 0.0f ? (cur[c] * under + healed[c] * a) / alpha : healed[c];
              out[3] = alpha;
            } else {
              // Here the pixel's alpha is kept; a transparent pixel changes colour but stays
              // transparent.
              for (std::size_t c = 0; c < 3; ++c) out[c] = cur[c] + a * (healed[c] - cur[c]);
            }
            store(px, out);
          }
      });
}

}  // namespace

// Solves for a surface in which each free pixel is the mean of its neighbours, by repeated
// in-place sweeps. Fixed pixels are read but not changed. At the grid's edge the mean takes only
// the two or three neighbours that exist, so the border adds no value of its own. The work ends
// after max_sweeps or at the first sweep whose largest step is under SETTLED_STEP.
void relax(std::span<Rgb> values, std::span<const std::uint8_t> fixed, std::size_t w, std::size_t h,
           unsigned max_sweeps) {
  const std::size_t n = w * h;
  // A lone 1 x 1 grid has no neighbour to follow.
  if (n < 2 || std::find(fixed.begin(), fixed.begin() + static_cast<std::ptrdiff_t>(n),
                         std::uint8_t{0}) == fixed.begin() + static_cast<std::ptrdiff_t>(n))
    return;
  // Each pixel's update waits on the one before it in raster order, a chain of some thirty
  // cycles. The rows of a band are swept together, each one column behind the row above: a
  // pixel then still sees its upper neighbour new and its lower one old, exactly as in raster
  // order, while the band's rows give the processor independent chains to overlap.
  constexpr std::size_t BAND = 8;
  Rgb* const v = values.data();
  for (unsigned sweep = 0; sweep < max_sweeps; ++sweep) {
    float largest = 0.0f;
    for (std::size_t y0 = 0; y0 < h; y0 += BAND) {
      const std::size_t rows = std::min(BAND, h - y0);
      // t numbers the slanted columns of the band. With w = 5 and 3 rows it runs from 0 to 6, and
      // at t = 4 the rows update x = 4, 3 and 2. The upper and left neighbours were done at t - 1,
      // the right and lower ones follow at t + 1; changing the order of these loops changes the
      // result.
      for (std::size_t t = 0; t + 1 < w + rows; ++t) {
        for (std::size_t j = 0; j < rows && j <= t; ++j) {
          const std::size_t x = t - j;
          if (x >= w) continue;
          const std::size_t y = y0 + j, i = y * w + x;
          if (fixed[i] != 0) continue;
          Rgb sum{};
          int count = 0;
          const auto add = [&](std::size_t k) {
            for (std::size_t c = 0; c < 3; ++c) sum[c] += v[k][c];
            ++count;
          };
          if (x > 0) add(i - 1);
          if (x + 1 < w) add(i + 1);
          if (y > 0) add(i - w);
          if (y + 1 < h) add(i + w);
          // Dividing by 2 or 4 is the exact product with its reciprocal, which the chain waits
          // on a third as long as on a division.
          const float inverse = count == 4 ? 0.25f : count == 2 ? 0.5f : count == 1 ? 1.0f : 0.0f;
          Rgb& here = v[i];
          for (std::size_t c = 0; c < 3; ++c) {
            // Three neighbours leave inverse at 0 and are divided, because a third has no exact
            // float reciprocal. No neighbours at all cannot occur here, as the 1 x 1 grid has
            // already returned.
            const float mean = inverse != 0.0f ? sum[c] * inverse : sum[c] / 3.0f;
            const float step = OVER_RELAX * (mean - here[c]);
            here[c] += step;
            // A NaN step is left out of the test.
            if (const float size = std::fabs(step); size > largest) largest = size;
          }
        }
      }
    }
    // The largest step is taken over all pixels and channels of the sweep, so one unsettled spot
    // keeps the whole grid going.
    if (largest < SETTLED_STEP) break;
  }
}

// Relaxation moves information about one pixel per sweep, too slow for wide areas. So a half-size
// problem is solved first, by recursion, and its result is the starting point for a few sweeps
// here. A 100 x 60 grid goes to 50 x 30, then to 25 x 15, which is relaxed directly because one
// side is under DIRECT_SIDE. On larger grids the values passed in for free pixels are ignored.
void solve(std::span<Rgb> values, std::span<const std::uint8_t> fixed, std::size_t w,
           std::size_t h) {
  if (w < DIRECT_SIDE || h < DIRECT_SIDE) {
    relax(values, fixed, w, h, DIRECT_SWEEPS);
    return;
  }
  // Halves rounding up, so an odd last row or column keeps a cell: 25 becomes 13.
  const std::size_t cw = w - w / 2, ch = h - h / 2;
  std::vector<Rgb> coarse(cw * ch, Rgb{});
  std::vector<std::uint8_t> coarse_fixed(cw * ch, 0);
  for (std::size_t cy = 0; cy < ch; ++cy)
    for (std::size_t cx = 0; cx < cw; ++cx) {
      Rgb sum{};
      std::size_t fixed_children = 0, children = 0;
      for (const auto& [ox, oy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        const std::size_t x = 2 * cx + static_cast<std::size_t>(ox);
        const std::size_t y = 2 * cy + static_cast<std::size_t>(oy);
        // Cells at an odd edge have fewer than four children, hence the count instead of a
        // constant.
        if (x >= w || y >= h) continue;
        ++children;
        if (fixed[y * w + x] == 0) continue;
        ++fixed_children;
        for (std::size_t c = 0; c < 3; ++c) sum[c] += values[y * w + x][c];
      }
      const std::size_t ci = cy * cw + cx;
      // A cell with even one free child stays free, so that the coarse solution reaches every free
      // pixel. The mean of its fixed children is then only its starting value; a cell without
      // fixed children starts at zero.
      coarse_fixed[ci] = fixed_children == children ? 1 : 0;
      if (fixed_children > 0)
        for (std::size_t c = 0; c < 3; ++c)
          coarse[ci][c] = sum[c] / static_cast<float>(fixed_children);
    }
  solve(coarse, coarse_fixed, cw, ch);
  // Each free pixel takes its coarse cell's value unblended, leaving 2 x 2 blocks for the sweeps
  // below to smooth. Fixed pixels keep their exact values rather than the cell mean.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if (fixed[y * w + x] == 0) values[y * w + x] = coarse[(y / 2) * cw + x / 2];
  relax(values, fixed, w, h, w * h <= LARGE_GRID ? FINE_SWEEPS : LARGE_FINE_SWEEPS);
}

void boundary_difference(std::span<Rgb> membrane, std::span<const std::uint8_t> inside,
                         const raster::Rect& rect, const raster::Rgba16Raster& source,
                         const HealSource& from) {
  boundary_difference_impl(membrane, inside, rect, source, from);
}
void boundary_difference(std::span<Rgb> membrane, std::span<const std::uint8_t> inside,
                         const raster::Rect& rect, const raster::RgbaRaster& source,
                         const HealSource& from) {
  boundary_difference_impl(membrane, inside, rect, source, from);
}

void write_back(raster::Rgba16Raster& target, const raster::Rect& rect,
                std::span<const std::uint8_t> inside, std::span<const Rgb> membrane,
                std::span<const float> weights, const raster::Rgba16Raster& source,
                const HealSource& from, bool all_layers) {
  write_back_impl(target, rect, inside, membrane, weights, source, from, all_layers);
}
void write_back(raster::RgbaRaster& target, const raster::Rect& rect,
                std::span<const std::uint8_t> inside, std::span<const Rgb> membrane,
                std::span<const float> weights, const raster::RgbaRaster& source,
                const HealSource& from, bool all_layers) {
  write_back_impl(target, rect, inside, membrane, weights, source, from, all_layers);
}

// Weights must hold one value per pixel of rect, row by row. They act twice: the threshold decides
// which pixels the membrane is solved for, and the value itself sets how strongly the result is
// blended in.
void heal_region(raster::Rgba16Raster& target, const raster::Rgba16Raster& source,
                 const raster::Rect& rect, std::span<const float> weights, const HealSource& from,
                 bool all_layers) {
  if (rect.empty()) return;
  const std::size_t rw = rect.x1 - rect.x0, rh = rect.y1 - rect.y0, n = rw * rh;
  std::vector<std::uint8_t> inside(n), fixed(n);
  bool any_fixed = false;
  for (std::size_t i = 0; i < n; ++i) {
    inside[i] = weights[i] > INSIDE_WEIGHT ? 1 : 0;
    // The exact complement of inside: every pixel that boundary_difference fills is fixed in
    // solve, and the others start from zero.
    fixed[i] = 1 - inside[i];
    any_fixed = any_fixed || fixed[i] != 0;
  }
  std::vector<Rgb> membrane(n, Rgb{});
  boundary_difference(membrane, inside, rect, source, from);
  // With every pixel inside the membrane stays zero and the heal copies the source.
  if (any_fixed) solve(membrane, fixed, rw, rh);
  write_back(target, rect, inside, membrane, weights, source, from, all_layers);
}

// Puts points along the stroke no more than about step apart, so that dabs at them overlap into a
// line. A segment of length 5 with step 2 is cut into ceil(2.5) = 3 equal parts. Step must be
// positive.
std::vector<Point> densify_path(std::span<const Point> points, float step) {
  std::vector<Point> out;
  if (points.empty()) return out;
  out.push_back(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto [ax, ay] = points[i - 1];
    const float dx = points[i].first - ax, dy = points[i].second - ay;
    const float len = std::hypot(dx, dy);
    // At least one part, so a repeated point yields a repeated output point and not a division by
    // zero.
    const auto k = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(len / step)), 1);
    for (std::uint64_t m = 1; m <= k; ++m) {
      const float t = static_cast<float>(m) / static_cast<float>(k);
      out.emplace_back(ax + dx * t, ay + dy * t);
    }
  }
  return out;
}

// Picks every stride-th pixel that equals value, as (column, row) within the mask. Count must be
// the number of such pixels. The target is approximate: 10 pixels for a target of 4 give stride 2
// and 5 samples, while 7 give stride 1 and all 7, so the result can come close to twice the
// target.
std::vector<std::pair<std::uint64_t, std::uint64_t>> sample_points(
    std::span<const std::uint8_t> mask, std::size_t width, std::uint8_t value, std::size_t count,
    std::size_t target) {
  const std::size_t stride = std::max<std::size_t>(count / std::max<std::size_t>(target, 1), 1);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  out.reserve(std::min(count, target) + 1);
  std::size_t nth = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != value) continue;
    if (nth % stride == 0) out.emplace_back(i % width, i / width);
    ++nth;
  }
  return out;
}

// Lists, in raster order, the set pixels with an unset neighbour above, below, left or right. The
// mask's own border does not count as unset, so a full mask gives nothing.
std::vector<std::size_t> boundary_pixels(std::span<const std::uint8_t> mask, std::size_t width,
                                         std::size_t height) {
  std::vector<std::size_t> out;
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = y * width + x;
      if (mask[i] == 0) continue;
      if ((x > 0 && mask[i - 1] == 0) || (x + 1 < width && mask[i + 1] == 0) ||
          (y > 0 && mask[i - width] == 0) || (y + 1 < height && mask[i + width] == 0))
        out.push_back(i);
    }
  return out;
}

namespace {

// Spot healing's sample targets: enough to compare two places, few enough that the search
// costs the same whatever the stroke's area.
constexpr std::size_t RING_SAMPLES = 1'500, INSIDE_SAMPLES = 4'000;
// Spaced 15 degrees apart, starting towards positive x.
constexpr int DIRECTIONS = 24;
constexpr int CANDIDATES_PER_DIRECTION = 3;
// Distances grow by a factor, so the search looks closely near the stroke and more coarsely
// farther away.
constexpr float DISTANCE_GROWTH = 1.35f;
// Each further candidate of a direction must be this much better than the nearer ones.
constexpr float FARTHER_PENALTY = 0.04f;
// Offsets past this are as good as any beyond the image; it keeps the sums in range.
constexpr std::int64_t FAR = std::int64_t{1} << 40;

// floor or ceil of v as an index of 0..size.
std::uint64_t clamped_index(double v, std::uint64_t size) {
  // Written as a negated test so that NaN lands at 0 too. Both range tests come before the cast,
  // which is undefined for a double that does not fit.
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(size)) return size;
  return static_cast<std::uint64_t>(v);
}

// t is the distance from the dab's centre over its radius. Coverage is full up to hardness, then
// falls along a smooth S curve to 0 at t = 1: hardness 0.5 and t = 0.75 give s = 0.5 and a
// coverage of 0.5. Hardness must be below 1 wherever t can exceed it.
float dab_coverage(float t, float hardness) {
  if (t <= hardness) return 1.0f;
  const float s = std::clamp((t - hardness) / (1.0f - hardness), 0.0f, 1.0f);
  return 1.0f - s * s * (3.0f - 2.0f * s);
}

// Squared distance over colour alone, from 0 to 3; alpha is ignored.
float rgb_distance(const raster::Rgba16& a, const raster::Rgba16& b) {
  float sum = 0.0f;
  for (std::size_t c = 0; c < 3; ++c) {
    const float d = read_channel(a, c) - read_channel(b, c);
    sum += d * d;
  }
  return sum;
}

}  // namespace

// Size is the dab's diameter. Size 20 gives radius 10, step 2.5 and margin 6; the lower bounds
// keep tiny sizes workable, and fmax turns a NaN size into radius 1.
SpotGeometry spot_geometry(float size) {
  SpotGeometry g;
  g.radius = std::fmax(size / 2.0f, 1.0f);
  g.step = std::fmax(g.radius / 4.0f, 0.5f);
  g.margin = std::fmax(0.6f * g.radius, 3.0f);
  return g;
}

// The start lies just past the dab's diameter plus margin, and the limit grows with the stroke's
// box. For one dab of radius 10 and margin 6 they are 27.3 and 57.2, leaving room for the
// distances 27.3, 36.9 and 49.8. The limit is never below start, so a long margin cannot empty the
// range.
SearchReach search_reach(const SpotGeometry& g, float bw, float bh) {
  SearchReach r;
  r.start = (2.0f * g.radius + g.margin) * 1.05f;
  r.limit = std::fmax((std::fmax(bw, bh) + g.margin) * 2.2f, r.start);
  return r;
}

// Raises weights to the coverage of the dabs and then scales them by the selection. The caller has
// to pass zeros, since existing values take part in the maximum.
void spot_weights(std::span<float> weights, const raster::Rect& rect, std::span<const Point> points,
                  float radius, float hardness, const raster::MaskRaster* selection) {
  if (rect.empty()) return;
  const std::uint64_t rw = rect.x1 - rect.x0, rh = rect.y1 - rect.y0;
  job::parallel_ranges(rh, 8, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t ry = r0; ry < r1; ++ry) {
      const std::uint64_t y = rect.y0 + ry;
      const double yd = static_cast<double>(y);
      float* row = weights.data() + ry * rw;
      for (const auto& [px, py] : points) {
        if (!(std::floor(static_cast<double>(py) - radius) <= yd &&
              yd < std::ceil(static_cast<double>(py) + radius)))
          continue;
        const std::uint64_t from =
            std::max(clamped_index(std::floor(static_cast<double>(px) - radius), rect.x1), rect.x0);
        const std::uint64_t to =
            std::min(clamped_index(std::ceil(static_cast<double>(px) + radius), rect.x1), rect.x1);
        const float dy = static_cast<float>(y) + 0.5f - py;
        for (std::uint64_t x = from; x < to; ++x) {
          const float dx = static_cast<float>(x) + 0.5f - px;
          const float t = std::sqrt(dx * dx + dy * dy) / radius;
          if (!(t < 1.0f)) continue;
          float& w = row[x - rect.x0];
          // The maximum, not a sum: overlapping dabs do not build up, and their order does not
          // matter.
          w = std::max(w, dab_coverage(t, hardness));
        }
      }
      // Applied once, after all the dabs of the row; scaling between dabs would weaken earlier
      // ones and not later ones. Pixels beyond the selection raster count as unselected.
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

// Tries offsets outward in each direction and returns the one whose surroundings best match those
// of the stroke, or nothing if none qualifies, in which case the heal is filled from the membrane
// alone. Ring and inner are coordinates within rect, and ring must not be empty.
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
  // Keeps the rounded distances within what the integer offsets can hold.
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
        // A copy must not be taken from the area being healed. Only the sampled inner pixels are
        // tested.
        if (x >= x0 && x < x1 && y >= y0 && y < y1 &&
            inside[static_cast<std::size_t>((y - y0) * rw + (x - x0))] != 0) {
          overlaps = true;
          break;
        }
      }
      // Up to a tenth of the samples may fall outside the image, where the copy repeats edge
      // pixels: of 4000, 400 pass and 401 do not. Rejected distances do not use up one of the
      // direction's candidates, so the search simply goes on farther out.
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
      ++evaluated;
      // Too little of the ring left to compare: the candidate is no judge of the match.
      if (n * 3 < ring.size()) continue;
      const float score = (1.0f + FARTHER_PENALTY * static_cast<float>(evaluated)) *
                          static_cast<float>(sum / static_cast<double>(n));
      // Ties keep the earlier candidate. The test on best is needed because best_score starts at
      // 0, which no score could beat.
      if (!best || score < best_score) {
        best = Offset{dx, dy};
        best_score = score;
      }
    }
  }
  return best;
}

// Heals a brush stroke from a place it finds itself. Returns the rect that may have changed, or
// nothing if target was left alone.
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
  // The rect extends beyond the dabs by the margin, so that untouched pixels surround the stroke;
  // they serve both as the ring to compare and as the membrane's fixed edge.
  const double reach = static_cast<double>(g.radius) + g.margin;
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
  const auto ring = sample_points(inside, rw, 0, n - count, RING_SAMPLES);
  const auto inner = sample_points(inside, rw, 1, count, INSIDE_SAMPLES);
  const HealSource from = spot_search(source, rect, inside, ring, inner, search_reach(g, bw, bh));
  heal_region(target, source, rect, weights, from, all_layers);
  return rect;
}

// Weight of the rect's i-th pixel, read from the mask moved by (sx, sy). The move is undone to
// find the mask pixel: with rect.x0 = 100, a width of 50, i = 53 and sx = 90, column 3 is image x
// 103 and mask x 13. Places the mask does not reach weigh 0.
float patch_weight(const raster::MaskRaster& mask, const raster::Rect& rect, std::size_t i,
                   std::int64_t sx, std::int64_t sy) {
  const std::uint64_t rw = rect.x1 - rect.x0;
  const auto x = static_cast<std::int64_t>(rect.x0 + i % rw) - sx;
  const auto y = static_cast<std::int64_t>(rect.y0 + i / rw) - sy;
  if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(mask.width()) ||
      y >= static_cast<std::int64_t>(mask.height()))
    return 0.0f;
  return static_cast<float>(
             mask.get(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y))) /
         65535.0f;
}

// Heals a masked area using a given shift instead of a search. A zero shift is refused, since it
// would copy the area onto itself.
std::optional<raster::Rect> patch_tool(raster::Rgba16Raster& target,
                                       const raster::Rgba16Raster& source,
                                       const raster::MaskRaster& mask, std::int64_t dx,
                                       std::int64_t dy, bool destination, bool all_layers) {
  const std::uint64_t W = source.width(), H = source.height();
  if ((dx == 0 && dy == 0) || W < 3 || H < 3 || mask.width() != W || mask.height() != H)
    return std::nullopt;
  dx = std::clamp(dx, -FAR, FAR);
  dy = std::clamp(dy, -FAR, FAR);
  // Source mode heals the selection where it is from the drop place; destination mode heals
  // the drop place from the selection.
  const std::int64_t sx = destination ? dx : 0, sy = destination ? dy : 0;
  // The offset leads from the healed pixel to the copied one, so its sign depends on the mode. In
  // destination mode with dx = 40, the pixel at x = 140 takes its weight from the mask at 100 and
  // its colour from 140 - 40 = 100.
  const Offset from = destination ? Offset{-dx, -dy} : Offset{dx, dy};
  const raster::SignedRect box = raster::mask_bounds_above(mask);
  if (box.empty()) return std::nullopt;
  const auto cut = [](std::int64_t v, std::uint64_t size) {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(size)));
  };
  // Two pixels of frame around the moved area fix the membrane's edge.
  const raster::Rect rect{cut(box.x0 + sx - 2, W), cut(box.y0 + sy - 2, H), cut(box.x1 + sx + 2, W),
                          cut(box.y1 + sy + 2, H)};
  if (rect.empty()) return std::nullopt;
  const std::size_t rw = rect.x1 - rect.x0, n = rw * (rect.y1 - rect.y0);
  std::vector<float> weights(n);
  job::parallel_ranges(n, 1u << 14, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) weights[i] = patch_weight(mask, rect, i, sx, sy);
  });
  // The clipped rect may hold only faint weights or just the frame, for instance when the area was
  // moved off the image; there is nothing to solve then.
  if (std::none_of(weights.begin(), weights.end(), [](float w) { return w > INSIDE_WEIGHT; }))
    return std::nullopt;
  heal_region(target, source, rect, weights, from, all_layers);
  return rect;
}

}  // namespace heal
