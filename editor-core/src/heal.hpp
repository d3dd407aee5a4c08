// Seam-free healing: a hole is filled with pixels of a source place (or with nothing but the
// colours around it), shifted by a smooth correction, the membrane, that makes the fill agree
// with its surroundings all around the hole. The membrane is the solution of a Laplace equation
// with the outside pixels as fixed values, solved coarse to fine.
//
// All calls are synchronous. The boundary and write-back passes run their loops on the calling
// thread's pool (through the job loops) and never poll the current job; the solver runs on the
// calling thread, because its sweep order is part of its result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "raster/mod.hpp"

namespace heal {

using Rgb = std::array<float, 3>;

// Where the fill of pixel p is read: p + (dx, dy) of the source raster.
struct Offset {
  std::int64_t dx = 0, dy = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};
// Without an offset only the membrane fills the hole, blending its surroundings smoothly.
using HealSource = std::optional<Offset>;

// A weight above this heals its pixel; every other pixel of a rectangle is boundary.
inline constexpr float INSIDE_WEIGHT = 0.001f;

// Over-relaxed Gauss-Seidel sweeps over the free pixels (fixed[i] == 0) of a w x h grid, each
// free value moving towards the mean of its 4-neighbours inside the grid, until the largest step
// of a sweep falls below 0.0001 or `max_sweeps` sweeps were made. Fixed values never change.
void relax(std::span<Rgb> values, std::span<const std::uint8_t> fixed, std::size_t w, std::size_t h,
           unsigned max_sweeps);

// The membrane: free values become the harmonic interpolation of the fixed ones, solved on a
// pyramid of halved grids (sides under 25 directly). Call it only when some pixel is fixed.
void solve(std::span<Rgb> values, std::span<const std::uint8_t> fixed, std::size_t w,
           std::size_t h);

// The membrane's boundary values: for every pixel of `rect` whose inside byte is 0,
// S(p) - S(p + offset) (the shifted read clamped to S), or S(p) without a source. Inside pixels
// are left as they are. Arrays are row-major over the rectangle.
void boundary_difference(std::span<Rgb> membrane, std::span<const std::uint8_t> inside,
                         const raster::Rect& rect, const raster::Rgba16Raster& source,
                         const HealSource& from);
void boundary_difference(std::span<Rgb> membrane, std::span<const std::uint8_t> inside,
                         const raster::Rect& rect, const raster::RgbaRaster& source,
                         const HealSource& from);

// Writes the healed colour of every inside pixel of `rect` into `target`: clamp(S(p + offset) +
// membrane, 0, 1), laid over the pixel by its weight (source-over with `all_layers`, else alpha
// kept). Tiles without an inside pixel are not touched, so shared tiles stay shared. `source`
// must be a different raster object from `target` (it may share tiles with it).
void write_back(raster::Rgba16Raster& target, const raster::Rect& rect,
                std::span<const std::uint8_t> inside, std::span<const Rgb> membrane,
                std::span<const float> weights, const raster::Rgba16Raster& source,
                const HealSource& from, bool all_layers);
void write_back(raster::RgbaRaster& target, const raster::Rect& rect,
                std::span<const std::uint8_t> inside, std::span<const Rgb> membrane,
                std::span<const float> weights, const raster::RgbaRaster& source,
                const HealSource& from, bool all_layers);

// The whole heal of one rectangle of a layer (inside `source`, weights row-major over it).
void heal_region(raster::Rgba16Raster& target, const raster::Rgba16Raster& source,
                 const raster::Rect& rect, std::span<const float> weights, const HealSource& from,
                 bool all_layers);

using Point = std::pair<float, float>;
// The points of a path with extra points so that consecutive points are at most `step` apart.
std::vector<Point> densify_path(std::span<const Point> points, float step);

// About `target` to twice that many pixels equal to `value`, spread evenly over raster order
// (every one when there are fewer than 2 x target); `count` is how many bytes equal `value`.
std::vector<std::pair<std::uint64_t, std::uint64_t>> sample_points(
    std::span<const std::uint8_t> mask, std::size_t width, std::uint8_t value, std::size_t count,
    std::size_t target);

// Indices, increasing, of the set pixels of a 0/1 mask that have an unset 4-neighbour inside it.
std::vector<std::size_t> boundary_pixels(std::span<const std::uint8_t> mask, std::size_t width,
                                         std::size_t height);

// ---- the spot-healing brush ----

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

// ---- the patch tool ----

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

}  // namespace heal
