// Whole-mask measurements and resizing: the rectangle of visible coverage and the box-average
// resize of a MaskRaster. Sources are only read; parallel loops run on the calling thread's pool.
#pragma once

#include <cstdint>

#include "raster.hpp"

namespace raster {

// Smallest rectangle (min x, min y, end x, end y) holding every covered element (value / 65535
// above 0.002, that is 132 and up); (width, height, 0, 0) when nothing is covered. Elements in
// the tiles' margins beyond the raster never count. Does not poll the current job.
Rect coverage_bounds(const MaskRaster& mask);

// A new mask of the given size whose every element is the mean of the source elements of its
// column span and row span (raster::split_range). The tile writer polls the current job: tiles skipped
// after a cancel keep 65535. Uniform tiles are shared. The source must be at least 1 x 1.
MaskRaster box_downscale_mask(const MaskRaster& src, std::uint64_t width, std::uint64_t height);

}  // namespace raster
