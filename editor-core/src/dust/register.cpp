// Moving the infrared defects onto the visible image and widening them into repair weights. The
// infrared and visible passes of a scanner may be out of register by a few pixels, and the
// offset may drift across the frame, so it is measured from the defects themselves, per cell.
#include <algorithm>
#include <cmath>

#include "dust/mod.hpp"
#include "job.hpp"
#include "matting/mod.hpp"

namespace dust {

namespace {

// Wide search around (0, 0) for the clear, small defects that measure the offsets.
constexpr std::int32_t WIDE = 12, NARROW = 3;
// A component takes part in the wide search only if its lowest smoothed value is below this.
constexpr float MATCH_LEVEL = 0.8f;
constexpr std::size_t MATCH_MIN_PIXELS = 4, MATCH_MAX_PIXELS = 3000;
// A match must stand out clearly from the scores around it to be trusted.
constexpr float WIDE_RATIO = 3.0f, NARROW_RATIO = 1.5f;
// The count must exceed this, so it takes five matches to settle a cell from its close
// surroundings.
constexpr std::size_t ENOUGH_MATCHES = 4;
// Distances of 5 and more all end as weight 0, so nothing beyond needs to be told apart.
constexpr std::uint8_t FAR = 5;

}  // namespace

std::vector<float> darkness(std::span<const Rgb> rgb, std::uint64_t w, std::uint64_t h) {
  const std::size_t n = w * h;
  std::vector<float> l(n);
  job::parallel_ranges(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p) l[p] = (rgb[p][0] + rgb[p][1] + rgb[p][2]) / 3.0f;
  });
  // A radius of 8 gives the 17 x 17 window. The buffer of means is then reused for the result,
  // which works in parallel because each pixel reads only its own mean before overwriting it.
  std::vector<float> d = matting::box_mean(l, w, h, 8);
  job::parallel_ranges(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p) {
      const float m = d[p];
      // A pixel of 0.3 among a mean of 0.4 gives 1 - 0.75 = 0.25. A mean near 0 gives 0 and avoids
      // the division; pixels brighter than their surroundings also end at 0.
      const float v = m > 0.000001f ? 1.0f - l[p] / m : 0.0f;
      d[p] = v > 0.0f ? v : 0.0f;
    }
  });
  return d;
}

// Tries every offset in the square around start, 625 for e = 12 and 49 for e = 3. Each score is
// the mean over the component of infrared depth times visible darkness, so it peaks where the dark
// shape lies under the defect.
Shift best_shift(const DefectComponent& c, std::span<const float> smoothed,
                 std::span<const float> dark, std::uint64_t w, std::uint64_t h, Offset start,
                 std::int32_t e) {
  const auto wi = static_cast<std::int32_t>(w), hi = static_cast<std::int32_t>(h);
  const auto count = static_cast<float>(c.pixels.size());
  std::vector<float> scores;
  scores.reserve(static_cast<std::size_t>((2 * e + 1) * (2 * e + 1)));
  float best = -1.0f;
  Offset best_at = start;
  for (std::int32_t dy = -e; dy <= e; ++dy)
    for (std::int32_t dx = -e; dx <= e; ++dx) {
      const std::int32_t ox = start.dx + dx, oy = start.dy + dy;
      float sum = 0.0f;
      for (const std::uint32_t p : c.pixels) {
        const auto x = static_cast<std::int32_t>(p % w), y = static_cast<std::int32_t>(p / w);
        const std::int32_t mx = x + ox, my = y + oy;
        // Pixels moved off the scan add nothing but still count in the divisor, so a shift cannot
        // gain by pushing part of the defect over the edge.
        if (mx < 0 || my < 0 || mx >= wi || my >= hi) continue;
        sum += (1.0f - smoothed[p]) *
               dark[static_cast<std::size_t>(my) * w + static_cast<std::size_t>(mx)];
      }
      const float score = count > 0.0f ? sum / count : 0.0f;
      scores.push_back(score);
      // Strictly higher: the first of equal scores wins.
      if (score > best) {
        best = score;
        best_at = {ox, oy};
      }
    }
  const std::size_t mid = scores.size() / 2;
  std::ranges::nth_element(scores, scores.begin() + static_cast<std::ptrdiff_t>(mid));
  // A best score of 0.12 over a median of 0.03 gives a ratio of 4. If all scores are 0 the floor
  // makes the ratio 0, and both callers then reject the shift.
  return {best_at, best / std::max(scores[mid], 0.000001f)};
}

std::optional<Offset> median_offset(std::span<const Offset> offsets) {
  if (offsets.empty()) return std::nullopt;
  std::vector<std::int32_t> xs, ys;
  for (const Offset& o : offsets) {
    xs.push_back(o.dx);
    ys.push_back(o.dy);
  }
  // Each axis takes its own median, so one wild match does not drag the result, but the pair may
  // be one that no match had: (1, 5), (2, 0) and (3, 1) give (2, 1).
  const std::size_t mid = offsets.size() / 2;
  std::ranges::nth_element(xs, xs.begin() + static_cast<std::ptrdiff_t>(mid));
  std::ranges::nth_element(ys, ys.begin() + static_cast<std::ptrdiff_t>(mid));
  return Offset{xs[mid], ys[mid]};
}

Offset component_offset(const DefectComponent& c, std::span<const Offset> cells,
                        std::span<const float> smoothed, std::span<const float> dark,
                        std::uint64_t w, std::uint64_t h) {
  const std::uint64_t nx = (w + OFFSET_CELL - 1) / OFFSET_CELL;
  const std::uint64_t ny = (h + OFFSET_CELL - 1) / OFFSET_CELL;
  // The box's middle and the cell division are done in one step: x0 = 1000 and x1 = 1060 give 2060
  // / 1024 = column 2. The grid must be computed as in registration, which built the cells.
  const std::uint64_t col = std::min(nx - 1, (c.x0 + c.x1) / (2 * OFFSET_CELL));
  const std::uint64_t row = std::min(ny - 1, (c.y0 + c.y1) / (2 * OFFSET_CELL));
  const Offset cell = cells[row * nx + col];
  const Shift s = best_shift(c, smoothed, dark, w, h, cell, NARROW);
  // The cell's offset stays unless the narrow search finds a clear peak, so faint defects follow
  // their neighbourhood.
  return s.ratio > NARROW_RATIO ? s.offset : cell;
}

// Works in three steps: clear components are matched on their own, the matches are merged into one
// offset per cell, and then every component, including those left out of the first step, is
// refined from its cell's offset.
std::vector<Offset> registration(std::span<const DefectComponent> components,
                                 std::span<const float> smoothed, std::span<const float> dark,
                                 std::uint64_t w, std::uint64_t h) {
  const auto found = job::parallel_map(components.size(), [&](std::size_t i) {
    const DefectComponent& c = components[i];
    std::optional<ShiftMatch> m;
    // Written as a negated comparison so that a NaN level is turned away too.
    if (!(c.level < MATCH_LEVEL) || c.pixels.size() < MATCH_MIN_PIXELS ||
        c.pixels.size() > MATCH_MAX_PIXELS)
      return m;
    const Shift s = best_shift(c, smoothed, dark, w, h, {0, 0}, WIDE);
    if (s.ratio > WIDE_RATIO) m = ShiftMatch{(c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2, s.offset};
    return m;
  });
  std::vector<ShiftMatch> matches;
  std::vector<Offset> all;
  for (const auto& m : found)
    if (m) {
      matches.push_back(*m);
      all.push_back(m->offset);
    }
  // Without any match the offset is (0, 0), which takes the two images as aligned.
  const Offset global = median_offset(all).value_or(Offset{});

  const std::uint64_t nx = (w + OFFSET_CELL - 1) / OFFSET_CELL;
  const std::uint64_t ny = (h + OFFSET_CELL - 1) / OFFSET_CELL;
  std::vector<Offset> cells(nx * ny, global);
  std::vector<Offset> near;
  for (std::uint64_t row = 0; row < ny; ++row)
    for (std::uint64_t col = 0; col < nx; ++col) {
      // Widens the square around the cell until it holds enough matches: r = 0 is the cell alone,
      // r = 1 is 3 x 3 cells, r = 2 is 5 x 5. If no radius satisfies the test, the cell keeps the
      // global median.
      for (std::uint64_t r = 0; r < std::max(nx, ny); ++r) {
        near.clear();
        for (const ShiftMatch& m : matches) {
          const std::uint64_t mc = m.cx / OFFSET_CELL, mr = m.cy / OFFSET_CELL;
          // The larger index comes first because the unsigned difference would otherwise wrap.
          const std::uint64_t dc = mc > col ? mc - col : col - mc;
          const std::uint64_t dr = mr > row ? mr - row : row - mr;
          if (dc <= r && dr <= r) near.push_back(m.offset);
        }
        // Near the cell a few matches are needed; farther out any one will do.
        if (near.size() > ENOUGH_MATCHES || (r >= 2 && !near.empty())) {
          cells[row * nx + col] = *median_offset(near);
          break;
        }
      }
    }
  return job::parallel_map(components.size(), [&](std::size_t i) {
    return component_offset(components[i], cells, smoothed, dark, w, h);
  });
}

std::vector<std::uint8_t> weight_map(std::span<const DefectComponent> components,
                                     std::span<const Offset> offsets, std::uint64_t w,
                                     std::uint64_t h) {
  const std::size_t n = w * h;
  std::vector<std::uint8_t> dist(n, FAR);
  const auto wi = static_cast<std::int64_t>(w), hi = static_cast<std::int64_t>(h);
  for (std::size_t ci = 0; ci < components.size(); ++ci) {
    // offsets must run parallel to components, in the order registration returns them.
    const Offset o = offsets[ci];
    for (const std::uint32_t p : components[ci].pixels) {
      const std::int64_t x = static_cast<std::int64_t>(p % w) + o.dx;
      const std::int64_t y = static_cast<std::int64_t>(p / w) + o.dy;
      if (x < 0 || y < 0 || x >= wi || y >= hi) continue;
      dist[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = 0;
    }
  }
  // Chessboard distance by two chamfer passes; the cap keeps it in one byte.
  auto relax = [&](std::size_t i, std::uint64_t x, std::uint64_t y, std::int64_t ddx,
                   std::int64_t ddy) {
    const std::int64_t nx = static_cast<std::int64_t>(x) + ddx;
    const std::int64_t ny = static_cast<std::int64_t>(y) + ddy;
    if (nx < 0 || ny < 0 || nx >= wi || ny >= hi) return;
    const std::uint8_t v = dist[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)];
    // The test keeps 255 + 1 from wrapping round to 0, which would read as a defect.
    const std::uint8_t next = v == 255 ? 255 : static_cast<std::uint8_t>(v + 1);
    dist[i] = std::min(dist[i], next);
  };
  // This pass carries distances from the left and from above, the next one from the right and from
  // below; together they reach every direction. Both must run in order on one thread, since each
  // pixel builds on neighbours settled earlier in the same pass.
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      relax(i, x, y, -1, 0);
      relax(i, x, y, -1, -1);
      relax(i, x, y, 0, -1);
      relax(i, x, y, 1, -1);
    }
  for (std::uint64_t y = h; y-- > 0;)
    for (std::uint64_t x = w; x-- > 0;) {
      const std::size_t i = y * w + x;
      relax(i, x, y, 1, 0);
      relax(i, x, y, 1, 1);
      relax(i, x, y, 0, 1);
      relax(i, x, y, -1, 1);
    }
  // Full weight 2 pixels beyond the defect, then feathered over 2 more.
  job::parallel_ranges(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::uint8_t d = dist[i];
      // The distances become weights in place. A single defect pixel gets a 5 x 5 square of 255, a
      // ring of 170 and a ring of 85, 9 x 9 pixels in all.
      dist[i] = d <= 2 ? 255 : d == 3 ? 170 : d == 4 ? 85 : 0;
    }
  });
  return dist;
}

Labels label_regions(std::span<const std::uint8_t> weights, std::uint64_t w, std::uint64_t h) {
  const std::size_t n = w * h;
  Labels out;
  out.plane.assign(n, 0);
  std::vector<std::uint32_t> stack;
  for (std::size_t s = 0; s < n; ++s) {
    if (weights[s] == 0 || out.plane[s] != 0) continue;
    // The box starts inside out, so the first pixel sets all four sides. Labels count from 1,
    // because 0 in the plane means no region.
    RepairRegion r{w, h, 0, 0, static_cast<std::uint32_t>(out.regions.size() + 1)};
    out.plane[s] = r.label;
    stack.push_back(static_cast<std::uint32_t>(s));
    while (!stack.empty()) {
      const std::uint32_t q = stack.back();
      stack.pop_back();
      const std::uint64_t x = q % w, y = q / w;
      r.x0 = std::min(r.x0, x);
      r.y0 = std::min(r.y0, y);
      r.x1 = std::max(r.x1, x + 1);
      r.y1 = std::max(r.y1, y + 1);
      auto take = [&](std::size_t j) {
        if (weights[j] == 0 || out.plane[j] != 0) return;
        // Marked when pushed and not when popped, so a pixel with several neighbours in the region
        // enters the stack only once.
        out.plane[j] = r.label;
        stack.push_back(static_cast<std::uint32_t>(j));
      };
      // The column tests keep q - 1 and q + 1 from crossing into the neighbouring row, and the row
      // tests keep the index inside the plane.
      if (x > 0) take(q - 1);
      if (x + 1 < w) take(q + 1);
      if (y > 0) take(q - w);
      if (y + 1 < h) take(q + w);
    }
    out.regions.push_back(r);
  }
  return out;
}

}  // namespace dust
