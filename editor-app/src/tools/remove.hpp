// Remove: the path of a Remove stroke becomes a coverage mask, and the area it covers is made
// again from its surroundings by a content-aware fill on the operation thread, one "h.remove"
// step. UI thread; the fill runs on the operation slot.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/state.hpp"
#include "brush/dab.hpp"
#include "raster/mod.hpp"

namespace tools {

// The coverage of a Remove stroke over a w x h image: 1 within 0.99 of the radius
// max(size / 2, 1) of the resampled path, a smoothstep to 0 at the radius, times the selection
// (when given).
raster::MaskRaster remove_coverage(std::uint64_t w, std::uint64_t h,
                                   std::span<const brush::Point> path, float size,
                                   const raster::MaskRaster* selection);

// Starts the fill of a finished Remove stroke on the active document's active layer: nothing
// when the path covers nothing (no step, no job).
void remove_stroke(app::App& app, std::span<const brush::Point> path);

}  // namespace tools
