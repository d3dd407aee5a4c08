// The panorama side of merging: the bracket grouping of a panorama of brackets, the per-photo
// pixel steps before stitching, and the panorama merge job itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pano/mod.hpp"

namespace merge {

// The k exposures of group g (positions g k .. g k + k - 1), ascending in the total order.
std::vector<double> sorted_group(std::span<const double> exposures, std::size_t k, std::size_t g);

// Whether bracket size k splits the exposures into at least two equal brackets: each bracket
// spans a stop or more, its frames differ by a quarter stop or more, and every later bracket
// holds the first one's exposures within a quarter stop (in any order inside a bracket).
bool bracket_fits(std::span<const double> exposures, std::size_t k);

// RGB f32 pixels times the per-channel gains, in parallel.
void apply_gains(std::span<float> pixels, std::array<float, 3> gains);

// An IEEE 754 half: nearest, ties to even; too large gives an infinity of the same sign, NaN
// stays NaN with its quiet bit set, tiny values go subnormal or to zero.
std::uint16_t float_to_half(float v);

// A panorama photo of the RGB f32 pixels as halves (converted in parallel).
pano::PanoPhoto to_pano_photo(std::span<const float> pixels, std::uint64_t width,
                              std::uint64_t height, float clip);

}  // namespace merge
