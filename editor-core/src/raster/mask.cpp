/*
 * Finds the bounding rectangle of visible coverage by scanning rows in parallel. Each range of
 * rows grows a private rectangle, which is merged into the total under a lock, so the order in
 * which ranges finish does not matter.
 */
#include "raster/mask.hpp"

#include <algorithm>
#include <mutex>

#include "job.hpp"
#include "num.hpp"
#include "raster/rows.hpp"
#include "raster/sample.hpp"

namespace raster {

namespace {

inline bool covered(std::uint16_t v) {
  return static_cast<float>(v) / 65535.0f > 0.002f;
}

}  // namespace

Rect coverage_bounds(const MaskRaster& mask) {
  const std::uint64_t w = mask.width(), h = mask.height();
  // Inverted bounds are the neutral start for min and max: a range without coverage merges without
  // effect.
  Rect total{w, h, 0, 0};
  if (w == 0 || h == 0) return total;
  std::mutex lock;
  job::parallel_ranges(static_cast<std::size_t>(h), 8, [&](std::size_t a, std::size_t b) {
    Rect part{w, h, 0, 0};
    for (std::uint64_t y = a; y < b; ++y) {
      // Scan from the left, tile span by tile span, for the first covered element.
      std::uint64_t first = w;
      for (std::uint64_t x0 = 0; x0 < w && first == w; x0 += TILE) {
        const auto e = mask.tile(mask.slot_of(x0, y)).elems();
        const std::size_t base = MaskRaster::index_in_tile(0, y);
        // Stops at the raster's edge: with width 300 the second tile contributes 44 elements.
        const std::uint64_t n = std::min<std::uint64_t>(TILE, w - x0);
        for (std::uint64_t i = 0; i < n; ++i)
          if (covered(e[base + i])) {
            first = x0 + i;
            break;
          }
      }
      if (first == w) continue;
      std::uint64_t last = first;
      // Visits w - 1 down to first + 1; if nothing there is covered, last stays at first.
      for (std::uint64_t x = w; x-- > first + 1;) {
        if (covered(mask.get(x, y))) {
          last = x;
          break;
        }
      }
      part.x0 = std::min(part.x0, first);
      part.y0 = std::min(part.y0, y);
      part.x1 = std::max(part.x1, last + 1);
      part.y1 = std::max(part.y1, y + 1);
    }
    std::lock_guard g(lock);
    total.x0 = std::min(total.x0, part.x0);
    total.y0 = std::min(total.y0, part.y0);
    total.x1 = std::max(total.x1, part.x1);
    total.y1 = std::max(total.y1, part.y1);
  });
  return total;
}

}  // namespace raster
