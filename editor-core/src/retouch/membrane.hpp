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

namespace retouch {

using Rgb = std::array<float, 3>;

// Where the fill of pixel p is read: p + (dx, dy) of the source raster.
struct Offset {
  std::int64_t dx = 0, dy = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};
// Without an offset only the membrane fills the hole, blending its surroundings smoothly.
using HealSource = std::optional<Offset>;
// Offsets past this are as good as any beyond the image; it keeps the sums in range.
inline constexpr std::int64_t FAR = std::int64_t{1} << 40;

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

}  // namespace retouch
