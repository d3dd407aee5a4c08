/*
 * Heals a region by keeping the source's detail and bending its colour to fit the surroundings.
 * heal_region marks pixels whose weight passes a threshold as inside, takes boundary_difference on
 * the rest, lets solve spread those values smoothly across the inside, and has write_back add the
 * result to the source and blend it in by weight. solve halves the grid recursively and calls
 * relax at each level; the planes share one row-major layout. The path, sampling and boundary
 * helpers at the end stand apart from this chain.
 */
#include "retouch/membrane.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "num.hpp"
#include "raster/rows.hpp"

namespace retouch {

namespace {

// Grids with a side under this are relaxed directly; larger ones start from a coarser solution.
constexpr std::size_t DIRECT_SIDE = 25;
constexpr unsigned DIRECT_SWEEPS = 400;
// The finest levels need only a few sweeps after the coarse start; the largest get fewer still.
constexpr unsigned FINE_SWEEPS = 60, LARGE_FINE_SWEEPS = 12;
constexpr std::size_t LARGE_GRID = 262'144;
// Steps overshoot the mean by 70% to converge sooner; for in-place relaxation of this kind the
// factor has to stay below 2.
constexpr float OVER_RELAX = 1.7f;
constexpr float SETTLED_STEP = 0.0001f;

// Element access of the two pixel formats.
float read_channel(const raster::Rgba16& p, std::size_t c) {
  return static_cast<float>(p[c]) / 65535.0f;
}
float read_channel(const raster::Rgba& p, std::size_t c) {
  return p[c];
}

void store(raster::Rgba16& p, const std::array<float, 4>& v) {
  for (std::size_t c = 0; c < 4; ++c) p[c] = num::quant16(v[c]);
}
void store(raster::Rgba& p, const std::array<float, 4>& v) {
  p = v;
}

// Offset reads can fall off the source; they then repeat its nearest border pixel.
template <class T>
T clamped_get(const raster::Raster<T>& s, std::int64_t x, std::int64_t y) {
  const auto w = static_cast<std::int64_t>(s.width()), h = static_cast<std::int64_t>(s.height());
  x = std::clamp<std::int64_t>(x, 0, w - 1);
  y = std::clamp<std::int64_t>(y, 0, h - 1);
  return s.get(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
}

// Fills the fixed pixels with what the inside must meet: the pixel minus its offset source, or the
// plain colour when there is no offset. Inside entries are not written, so the caller supplies
// their starting values.
template <class T>
void boundary_difference_impl(std::span<Rgb> membrane, std::span<const std::uint8_t> inside,
                              const raster::Rect& rect, const raster::Raster<T>& source,
                              const HealSource& from) {
  if (rect.empty()) return;
  const std::uint64_t rw = rect.x1 - rect.x0, rh = rect.y1 - rect.y0;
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

// Adds the source back onto the membrane and blends by weight. source is read while target is
// being changed, so it has to be a separate raster, or offset reads could pick up healed pixels.
template <class T>
void write_back_impl(raster::Raster<T>& target, const raster::Rect& rect,
                     std::span<const std::uint8_t> inside, std::span<const Rgb> membrane,
                     std::span<const float> weights, const raster::Raster<T>& source,
                     const HealSource& from, bool all_layers) {
  if (rect.empty()) return;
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
        // The planes are laid out for the whole rect, so the index uses its width even when clip
        // is narrower.
        auto at = [&](std::uint64_t x, std::uint64_t y) {
          return (y - rect.y0) * rw + (x - rect.x0);
        };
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
            // With a border of 0.6 over a source border of 0.5 the membrane carries 0.1, so a
            // source pixel of 0.3 heals to 0.4. The sum can leave the range, hence the clamp.
            if (from) {
              const T s = clamped_get(source, static_cast<std::int64_t>(x) + from->dx,
                                      static_cast<std::int64_t>(y) + from->dy);
              for (std::size_t c = 0; c < 3; ++c) healed[c] += read_channel(s, c);
            }
            for (auto& v : healed) v = std::clamp(v, 0.0f, 1.0f);
            const float a = weights[i];
            T& px = elems[raster::Raster<T>::index_in_tile(x - left, y - top)];
            std::array<float, 4> cur{};
            for (std::size_t c = 0; c < 4; ++c) cur[c] = read_channel(px, c);
            std::array<float, 4> out = cur;
            // Lays the healed colour over the pixel with opacity a, so alpha can grow. With a and
            // the pixel's alpha both 0.5, under is 0.25, the new alpha is 0.75 and two thirds of
            // the colour are healed. The other branch blends the colour by a and keeps alpha.
            if (all_layers) {
              const float under = cur[3] * (1.0f - a);
              const float alpha = a + under;
              for (std::size_t c = 0; c < 3; ++c)
                out[c] = alpha > 0.0f ? (cur[c] * under + healed[c] * a) / alpha : healed[c];
              out[3] = alpha;
            } else {
              for (std::size_t c = 0; c < 3; ++c) out[c] = cur[c] + a * (healed[c] - cur[c]);
            }
            store(px, out);
          }
      });
}

}  // namespace

// Moves each free pixel toward the mean of its up to four neighbours, in place, so a sweep already
// uses values it has just written. Fixed pixels are read but not changed. Ends after max_sweeps,
// or sooner once a sweep's largest step is under SETTLED_STEP.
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
      // t counts the diagonal steps and x = t - j is row j's column. For w = 5 and three rows t
      // runs from 0 to 6, the last step reaching just column 4 of the third row; j <= t keeps x
      // from wrapping.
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
            // Zero stands for three neighbours, whose reciprocal is not exact, so that case still
            // divides. A count of 0 cannot occur once n is at least 2.
            const float mean = inverse != 0.0f ? sum[c] * inverse : sum[c] / 3.0f;
            // From 0.2 toward a mean of 0.4 the step is 0.34, landing on 0.54.
            const float step = OVER_RELAX * (mean - here[c]);
            here[c] += step;
            // A NaN step is left out of the test.
            if (const float size = std::fabs(step); size > largest) largest = size;
          }
        }
      }
    }
    if (largest < SETTLED_STEP) break;
  }
}

// Solves a half-size grid first and uses it as the starting guess, since relaxation alone carries
// border values across a large area slowly. The recursion ends once a side is under DIRECT_SIDE:
// 100 x 100 goes through 50 and 25 to 13.
void solve(std::span<Rgb> values, std::span<const std::uint8_t> fixed, std::size_t w,
           std::size_t h) {
  if (w < DIRECT_SIDE || h < DIRECT_SIDE) {
    relax(values, fixed, w, h, DIRECT_SWEEPS);
    return;
  }
  // Rounds up so an odd last row or column still gets a cell: 25 becomes 13. Such a cell has
  // children beyond the grid, which the loop below skips.
  const std::size_t cw = w - w / 2, ch = h - h / 2;
  std::vector<Rgb> coarse(cw * ch, Rgb{});
  std::vector<std::uint8_t> coarse_fixed(cw * ch, 0);
  for (std::size_t cy = 0; cy < ch; ++cy)
    for (std::size_t cx = 0; cx < cw; ++cx) {
      Rgb sum{};
      std::size_t fixed_children = 0;
      for (const auto& [ox, oy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        const std::size_t x = 2 * cx + static_cast<std::size_t>(ox);
        const std::size_t y = 2 * cy + static_cast<std::size_t>(oy);
        if (x >= w || y >= h) continue;
        if (fixed[y * w + x] == 0) continue;
        ++fixed_children;
        for (std::size_t c = 0; c < 3; ++c) sum[c] += values[y * w + x][c];
      }
      const std::size_t ci = cy * cw + cx;
      // A cell with any fixed child is fixed, at their mean. Fixed only when all its children
      // are, a frame of one or two pixels (the patch's) is gone two levels down, the coarse
      // solution is zero, and the few fine sweeps carry the border only a few dozen pixels in:
      // a large patch kept its source's colour inside a seamless edge.
      coarse_fixed[ci] = fixed_children > 0 ? 1 : 0;
      if (fixed_children > 0)
        for (std::size_t c = 0; c < 3; ++c)
          coarse[ci][c] = sum[c] / static_cast<float>(fixed_children);
    }
  solve(coarse, coarse_fixed, cw, ch);
  // Free pixels take the value of the cell covering them, replacing whatever the caller had there;
  // fixed pixels keep their exact values rather than the cell's mean.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if (fixed[y * w + x] == 0) values[y * w + x] = coarse[(y / 2) * cw + x / 2];
  // A grid of 512 x 512 still gets 60 sweeps; one more row brings it down to 12.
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

// Needs one weight per pixel of rect, in row-major order. Pixels with a weight of INSIDE_WEIGHT or
// less act as the border for the solve and are not modified.
void heal_region(raster::Rgba16Raster& target, const raster::Rgba16Raster& source,
                 const raster::Rect& rect, std::span<const float> weights, const HealSource& from,
                 bool all_layers) {
  if (rect.empty()) return;
  const std::size_t rw = rect.x1 - rect.x0, rh = rect.y1 - rect.y0, n = rw * rh;
  std::vector<std::uint8_t> inside(n), fixed(n);
  bool any_fixed = false;
  for (std::size_t i = 0; i < n; ++i) {
    inside[i] = weights[i] > INSIDE_WEIGHT ? 1 : 0;
    fixed[i] = 1 - inside[i];
    any_fixed = any_fixed || fixed[i] != 0;
  }
  std::vector<Rgb> membrane(n, Rgb{});
  boundary_difference(membrane, inside, rect, source, from);
  // With every pixel inside the membrane stays zero and the heal copies the source.
  if (any_fixed) solve(membrane, fixed, rw, rh);
  write_back(target, rect, inside, membrane, weights, source, from, all_layers);
}

std::vector<Point> densify_path(std::span<const Point> points, float step) {
  std::vector<Point> out;
  if (points.empty()) return out;
  out.push_back(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto [ax, ay] = points[i - 1];
    const float dx = points[i].first - ax, dy = points[i].second - ay;
    const float len = std::hypot(dx, dy);
    // The minimum of 1 keeps the end point of a zero-length piece, so repeated input points stay
    // repeated and t does not divide by zero.
    const auto k = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(len / step)), 1);
    for (std::uint64_t m = 1; m <= k; ++m) {
      const float t = static_cast<float>(m) / static_cast<float>(k);
      out.emplace_back(ax + dx * t, ay + dy * t);
    }
  }
  return out;
}

// Takes every stride-th pixel that equals value, as x, y pairs; count should be the number of such
// pixels. target is approximate: 10 matches with target 3 give stride 3 and four points, and 5
// matches with target 3 give all five.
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

// Returns row-major indices of set pixels with an unset neighbour left, right, above or below. The
// grid's own border does not count as unset, so a fully set mask yields nothing.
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

}  // namespace retouch
