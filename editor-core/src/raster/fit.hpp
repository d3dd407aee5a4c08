// Fitting rasters to another extent without touching pixels where possible: a tile-aligned
// region made of the source's shared tiles, and a copy centred on a canvas of another size.
// Callable from any thread; the centred copy runs its tiles on the caller's worker pool.
#pragma once

#include <cstdint>

#include "raster/mod.hpp"

namespace raster {

// The part of `src` inside `r`, whose left and top are multiples of 256, made of the source's
// tiles shared: width max(min(w, x1) - x0, 0), height likewise (at least one tile each way);
// result tile (j, i) is source tile (min(tiles_x - 1, j + x0 / 256), min(tiles_y - 1, i + y0 /
// 256)).
template <class T>
Raster<T> share_region(const Raster<T>& src, const Rect& r);

// `src` centred on a width x height canvas filled with `fill`: offsets (W - w) / 2 and
// (H - h) / 2 truncated toward zero, negative when the source is larger (then cut equally on
// both sides, the odd pixel on the right or bottom). Equal sizes share the source's tiles; tiles
// the source does not reach share one fill tile. No cancel polling.
template <class T>
Raster<T> centered(const Raster<T>& src, std::uint64_t width, std::uint64_t height, const T& fill);

extern template Raster<Rgba16> share_region(const Raster<Rgba16>&, const Rect&);
extern template Raster<std::uint16_t> share_region(const Raster<std::uint16_t>&, const Rect&);
extern template Raster<Rgba16> centered(const Raster<Rgba16>&, std::uint64_t, std::uint64_t,
                                        const Rgba16&);
extern template Raster<std::uint16_t> centered(const Raster<std::uint16_t>&, std::uint64_t,
                                               std::uint64_t, const std::uint16_t&);

}  // namespace raster
