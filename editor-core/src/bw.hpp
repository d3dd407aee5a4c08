// One step of an edge-preserving 7 x 7 bilateral filter over a plane of floats, with its two
// weight tables. A driver builds the tables once and runs the step for every pixel (in
// parallel, into a new plane). Pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace bw {

inline constexpr std::size_t SPATIAL_SIZE = 49;  // offsets -3..3 in both directions
inline constexpr std::size_t RANGE_SIZE = 401;   // differences 0..40 in tenths

// Entry (dy + 3) * 7 + (dx + 3) = exp(-(dx^2 + dy^2) / 8).
std::array<float, SPATIAL_SIZE> spatial_weights();
// Entry k = exp(-((k / 10)^2) / 32).
std::array<float, RANGE_SIZE> range_weights();

// The filtered value of pixel i of a width x height plane (row-major); the border repeats.
// The plane holds width * height values and width is not 0.
float bilateral_at(std::span<const float> plane, std::size_t width, std::size_t height,
                   const std::array<float, SPATIAL_SIZE>& spatial,
                   const std::array<float, RANGE_SIZE>& range, std::size_t i);

}  // namespace bw
