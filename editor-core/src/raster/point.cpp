/*
 * Reads single points and copies rectangles out of tiled rasters. Both point reads floor the
 * coordinates to a pixel and give an empty result for a point outside; one composes its pixel
 * through the caller's callbacks, the other reads the mask directly. The rectangle copy instead
 * treats a bad position as fatal.
 */
#include "raster/point.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "num.hpp"

namespace raster {

std::optional<std::array<float, 3>> sample_region_at(std::uint64_t width, std::uint64_t height,
                                                     const RegionReader& read,
                                                     const ScreenColour& to_screen, float x,
                                                     float y) {
  // Compared as floats, so that a point on the right edge (x = width) is outside; NaN is too.
  if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height)))
    return std::nullopt;
  // The test above has already rejected a zero width or height, so the subtractions of 1 cannot
  // wrap.
  const std::uint64_t px = std::min(width - 1, static_cast<std::uint64_t>(std::floor(x)));
  const std::uint64_t py = std::min(height - 1, static_cast<std::uint64_t>(std::floor(y)));
  const std::optional<RegionComposite> region = read(Rect{px, py, px + 1, py + 1});
  if (!region || region->color.width() == 0 || region->color.height() == 0) return std::nullopt;
  // The region holds just the requested pixel, at its own (0, 0). Its alpha is not passed on to
  // the screen conversion.
  const Rgba c = region->color.get(0, 0);
  std::optional<float> k;
  if (region->k && region->k->width() > 0 && region->k->height() > 0) k = region->k->get(0, 0)[0];
  return to_screen({c[0], c[1], c[2]}, k);
}

CoverageAt coverage_at(const MaskRaster* mask, float x, float y) {
  if (!mask) return {};
  const std::uint64_t w = mask->width(), h = mask->height();
  if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(w) && y < static_cast<float>(h)))
    return {};
  // A point just below the right edge (width - 0.25) rounds into the last column, never past it.
  const std::uint64_t px = std::min(w - 1, static_cast<std::uint64_t>(std::floor(x)));
  const std::uint64_t py = std::min(h - 1, static_cast<std::uint64_t>(std::floor(y)));
  const float c = num::widen16(mask->get(px, py));
  // The comparison is strict: coverage of exactly 0.5 does not count as selected.
  return {c > 0.5f, c};
}

std::vector<Rgba> collect_rect(const RgbaRaster& r, std::uint64_t x0, std::uint64_t y0,
                               std::uint64_t width, std::uint64_t rows) {
  std::vector<Rgba> out(static_cast<std::size_t>(width * rows));
  // An empty rectangle returns before the bounds check, so its origin may lie anywhere.
  if (width == 0 || rows == 0) return out;
  // Comparing with the room left avoids a sum that could overflow: x0 = 90 and width = 20 in a
  // 100-wide raster gives 20 > 10, which is fatal.
  if (x0 > r.width() || width > r.width() - x0 || y0 > r.height() || rows > r.height() - y0)
    fatal("collect_rect: the rectangle leaves the raster");
  // Each row writes its own slice of the output, so the workers need no lock.
  job::parallel_for(static_cast<std::size_t>(rows), [&](std::size_t row) {
    Rgba* dst = out.data() + row * width;
    const std::uint64_t y = y0 + row;
    // Whole runs of one tile at a time.
    for (std::uint64_t x = x0; x < x0 + width;) {
      // A run stops at the tile's right edge, because the source pointer is valid only within that
      // tile: from x = TILE + 5 it ends at 2 * TILE or at the rectangle's edge, whichever is
      // nearer.
      const std::uint64_t end = std::min(x0 + width, (x / TILE + 1) * TILE);
      const Rgba* src = r.tile(r.slot_of(x, y)).elems().data() + RgbaRaster::index_in_tile(x, y);
      std::copy(src, src + (end - x), dst + (x - x0));
      x = end;
    }
  });
  return out;
}

}  // namespace raster
