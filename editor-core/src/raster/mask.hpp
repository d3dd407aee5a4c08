// Whole-mask measurements: the rectangle of visible coverage of a MaskRaster (resizing lives in
// raster_resample). Sources are only read; parallel loops run on the calling thread's pool.
#pragma once

#include <cstdint>

#include "raster/mod.hpp"

namespace raster {

// Smallest rectangle (min x, min y, end x, end y) holding every covered element (value / 65535
// above 0.002, that is 132 and up); (width, height, 0, 0) when nothing is covered. Elements in
// the tiles' margins beyond the raster never count. Does not poll the current job.
Rect coverage_bounds(const MaskRaster& mask);

}  // namespace raster
