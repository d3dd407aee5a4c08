// The patch tool: a selection dragged over the layer is healed from the place it was dropped
// (or heals the place it was dropped), joined to its surroundings by the membrane.
//
// All calls are synchronous; the weights and the heal run their loops on the calling thread's
// pool (through the job loops) and never poll the current job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "raster/mod.hpp"

namespace retouch {

// The weight of pixel i (row-major) of `rect`: the mask's coverage at the pixel moved back by
// the shift (sx, sy), 0 outside the mask.
float patch_weight(const raster::MaskRaster& mask, const raster::Rect& rect, std::size_t i,
                   std::int64_t sx, std::int64_t sy);

// Heals the selection dragged by (dx, dy): in source mode the selected area takes its texture
// from where it was dropped; in destination mode the area where it was dropped takes the
// selection's texture. The rectangle healed, or none (target unchanged) for a zero offset, a
// source under 3 pixels a side, a mask of another size, or a selection with no coverage above
// 65 of 65535 that lands inside the image.
std::optional<raster::Rect> patch_tool(raster::Rgba16Raster& target,
                                       const raster::Rgba16Raster& source,
                                       const raster::MaskRaster& mask, std::int64_t dx,
                                       std::int64_t dy, bool destination, bool all_layers);

}  // namespace retouch
