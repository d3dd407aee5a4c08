// Edits that change the pixels of an existing raster inside a rectangle instead of building a
// new raster: the visitor behind them (composite_rect) makes each tile that meets the rectangle
// unique and passes every element of the rectangle through a per-pixel body, in place. Tiles
// the rectangle misses keep their shared handles.
//
// Arithmetic is single-precision on widened values (v / 65535), results go back through the
// 16-bit quantiser. None of these polls the current job: a composite, once started, completes.
// The caller holds the written raster exclusively; the other rasters are only read and may share
// tiles with it (the make-unique step gives the writer its own copy first).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "job.hpp"
#include "raster/mod.hpp"

namespace raster {

// Every element of `rect` (clipped to the raster) passed through body(x, y, element&), the
// slots in parallel on the calling thread's pool, each tile meeting the rectangle made unique
// first (also when the body ends up changing none of its elements).
template <class T, class Body>
void composite_rect(Raster<T>& r, const Rect& rect, Body&& body) {
  const Rect c{rect.x0, rect.y0, std::min(rect.x1, r.width()), std::min(rect.y1, r.height())};
  if (c.empty()) return;
  job::parallel_for(r.slot_count(), [&](std::size_t slot) {
    const std::uint64_t tx = r.slot_x0(slot), ty = r.slot_y0(slot);
    const std::uint64_t x0 = std::max(c.x0, tx), x1 = std::min(c.x1, tx + TILE);
    const std::uint64_t y0 = std::max(c.y0, ty), y1 = std::min(c.y1, ty + TILE);
    if (x0 >= x1 || y0 >= y1) return;
    auto tile = r.tile_mut(slot);
    for (std::uint64_t y = y0; y < y1; ++y) {
      T* row = tile.data() + (y - ty) * TILE;
      for (std::uint64_t x = x0; x < x1; ++x) body(x, y, row[x - tx]);
    }
  });
}

// `src` placed with its top-left corner at (ox, oy) composited over `dst` inside `rect`:
// source alpha 0 leaves the element, 65535 replaces it bit for bit, anything else mixes
// straight colour by the source-over rule.
void composite_source_over(Rgba16Raster& dst, const Rect& rect, const Rgba16Raster& src,
                           std::int64_t ox, std::int64_t oy);

// Every element of `rect` becomes white with the alpha of `src` at the same position (`src`
// covers the rectangle).
void composite_alpha_copy(Rgba16Raster& dst, const Rect& rect, const Rgba16Raster& src);

// Inside `rect`, the edited raster keeps the colour channels whose flag is set and takes the
// others, and the alpha, from `unedited` (all flags set: the edited element whole); with a mask,
// the result is then mixed toward `unedited` by the mask. The rasters are of one size.
void composite_restore(Rgba16Raster& edited, const Rgba16Raster& unedited, const Rect& rect,
                       const std::array<bool, 3>& flags, const MaskRaster* mask);

// The weighted fill: inside `rect` (clipped to the target), each pixel receives the fill with
// weight w = weight(x, y) x opacity x coverage (1 without a mask). On colour, w <= 0 leaves the
// pixel bit for bit, else colour and alpha follow the source-over rule with the fill as source.
// On a mask, v moves toward `value` by w. The weight plane and the mask are of the target's size.
void fill_weighted(Rgba16Raster& target, const Rect& rect, const PlaneRaster& weight, float opacity,
                   const MaskRaster* mask, const std::array<float, 3>& colour);
void fill_weighted_mask(MaskRaster& target, const Rect& rect, const PlaneRaster& weight,
                        float opacity, const MaskRaster* mask, float value);

}  // namespace raster
