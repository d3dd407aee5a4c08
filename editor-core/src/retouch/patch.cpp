/*
 * Turns a dragged selection into a rectangle, a weight per pixel and a read offset, then leaves
 * the pixel work to heal_region. The mode decides which of the two places is weighted and which
 * way the offset points. Every refusal comes before heal_region, so a none result leaves the
 * target as it was.
 */
#include "retouch/patch.hpp"

#include <algorithm>
#include <vector>

#include "job.hpp"
#include "raster/scan.hpp"
#include "retouch/membrane.hpp"

namespace retouch {

// Signed arithmetic lets the shifted position go below zero, and the range test must precede the
// casts back to unsigned. With x0 = 10, a width of 20, i = 45 and sx = 4, the mask is read at x =
// 11.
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
  // With dx = 40, destination mode heals x = 50 from x = 10; source mode heals x = 10 from x = 50.
  const Offset from = destination ? Offset{-dx, -dy} : Offset{dx, dy};
  const raster::SignedRect box = raster::mask_bounds_above(mask);
  if (box.empty()) return std::nullopt;
  // Clamping while still signed makes a box moved wholly off the image collapse to an empty
  // rectangle instead of wrapping.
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
  if (std::none_of(weights.begin(), weights.end(), [](float w) { return w > INSIDE_WEIGHT; }))
    return std::nullopt;
  heal_region(target, source, rect, weights, from, all_layers);
  return rect;
}

}  // namespace retouch
