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

// Centres `src` on a width x height canvas filled with `fill`. The offsets are (W - w) / 2 and (H -
// h) / 2, truncated towards zero and negative if the source is bigger, in which case it is cropped
// evenly with the odd pixel going to the right or bottom. Same-size inputs share the source's
// tiles, and tiles the source never reaches share a single fill tile. Does not check for
// cancellation.
template <class T>
Raster<T> centered(const Raster<T>& src, std::uint64_t width, std::uint64_t height, const T& fill);

extern template Raster<Rgba16> share_region(const Raster<Rgba16>&, const Rect&);
extern template Raster<std::uint16_t> share_region(const Raster<std::uint16_t>&, const Rect&);
extern template Raster<Rgba16> centered(const Raster<Rgba16>&, std::uint64_t, std::uint64_t,
                                        const Rgba16&);
extern template Raster<std::uint16_t> centered(const Raster<std::uint16_t>&, std::uint64_t,
                                               std::uint64_t, const std::uint16_t&);

}  // namespace raster
