// The colour-guided filter (a local linear model of the input in the guide's red, green and blue
// in every window) run only in the 64 x 64 tiles that hold a pixel of refine edge's undecided
// band; everything else keeps its input value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "matting/colors.hpp"

namespace matting {

inline constexpr std::size_t GUIDED_TILE = 64;
inline constexpr float GUIDED_EPS = 1e-4f;

// The tiles (column, row) in which some flag is set, row by row.
std::vector<std::array<std::size_t, 2>> unknown_tiles(std::span<const std::uint8_t> unknown,
                                                      std::size_t width, std::size_t height);

// The filter's output over tile (tx, ty), row by row with the tile's own width. It works over the
// tile widened by 2r + 1 (clipped to the plane), so its values equal those of a run over the
// whole plane.
std::vector<float> guided_tile(std::span<const Rgb> guide, std::span<const float> p,
                               std::size_t width, std::size_t height, std::size_t radius,
                               std::size_t tx, std::size_t ty);

// A copy of `p` in which every pixel of every tile holding an unknown flag is the filter's
// output (not clamped).
std::vector<float> guided_filter_tiles(std::span<const Rgb> guide, std::span<const float> p,
                                       std::span<const std::uint8_t> unknown, std::size_t width,
                                       std::size_t height, std::size_t radius);

}  // namespace matting
