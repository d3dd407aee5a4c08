// The per-photo pixel steps of a panorama merge before stitching: white-balance gains and the
// conversion to the half floats the stitch takes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pano/mod.hpp"
#include "raw/image.hpp"

namespace merge {

// RGB f32 pixels times the per-channel gains, in parallel.
void apply_gains(std::span<raw::Rgb> pixels, std::array<float, 3> gains);

// An IEEE 754 half: nearest, ties to even; too large gives an infinity of the same sign, NaN
// stays NaN with its quiet bit set, tiny values go subnormal or to zero.
std::uint16_t float_to_half(float v);

// A panorama photo of the RGB f32 pixels as halves (converted in parallel).
pano::PanoPhoto to_pano_photo(std::span<const raw::Rgb> pixels, std::uint64_t width,
                              std::uint64_t height, float clip);

}  // namespace merge
