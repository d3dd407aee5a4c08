// The spot-healing brush: a finished stroke is healed from the place around it whose ring of
// pixels best matches the ring around the stroke, or by the membrane alone when none is found.
//
// All calls are synchronous; the coverage and the heal run their loops on the calling thread's
// pool (through the job loops) and never poll the current job.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "raster/mod.hpp"
#include "retouch/membrane.hpp"

namespace retouch {

// What one stroke of a brush of `size` (a diameter in pixels, NaN counting as 1) derives:
// radius max(size / 2, 1), path step max(r / 4, 0.5), margin max(0.6 r, 3).
struct SpotGeometry {
  float radius = 1.0f, step = 0.5f, margin = 3.0f;
};
SpotGeometry spot_geometry(float size);

// The search's start and limit distances for the stroke box of width bw and height bh (the
// densified points' box grown by the radius on every side).
struct SearchReach {
  float start = 0.0f, limit = 0.0f;
};
SearchReach search_reach(const SpotGeometry& g, float bw, float bh);

// The soft brush coverage of a stroke's densified points over the rows of `rect` (weights
// row-major over it, zero on entry): the largest dab coverage at each pixel, with `hardness`
// already clamped to 0..0.99, times the selection's coverage when a mask is given.
void spot_weights(std::span<float> weights, const raster::Rect& rect, std::span<const Point> points,
                  float radius, float hardness, const raster::MaskRaster* selection);

// Where the stroked area would be healed from: the best of up to three acceptable offsets in
// each of 24 directions, scored by how well the ring around the stroke matches the ring around
// the candidate (a growing penalty for the further ones); none when no candidate was scored.
// `inside` and the sample lists are over `rect`, samples relative to its origin.
HealSource spot_search(const raster::Rgba16Raster& source, const raster::Rect& rect,
                       std::span<const std::uint8_t> inside,
                       std::span<const std::pair<std::uint64_t, std::uint64_t>> ring,
                       std::span<const std::pair<std::uint64_t, std::uint64_t>> inner,
                       const SearchReach& reach);

// Heals one finished stroke of the spot-healing brush in `target` (a copy of the layer) from
// `source` (the layer itself or the composite of all layers, of the same size): the stroke's
// rectangle (points, radius and margin, cut to the image) is healed from the place the search
// finds, or by the membrane alone when it finds none. None, and the target unchanged, when
// nothing can be healed: a source under 3 x 3, no point, or weights that leave no pixel inside
// or no pixel outside.
std::optional<raster::Rect> spot_patch(raster::Rgba16Raster& target,
                                       const raster::Rgba16Raster& source,
                                       std::span<const Point> stroke, float size, float hardness,
                                       bool all_layers, const raster::MaskRaster* selection);

}  // namespace retouch
