// Plane filters of the selection tools: the clipped box mean and the exact Euclidean distance
// transform. Pure functions on row-major f32 planes; callable from any thread (they run their
// own parallel loops on the calling thread's pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace matting {

// Mean of the (2r + 1) x (2r + 1) square around every element, the square clipped to the plane
// (only elements inside count). Radius 0 returns the plane unchanged. Needs width >= 1 and
// data.size() == width * height.
std::vector<float> box_mean(std::span<const float> data, std::size_t width, std::size_t height,
                            std::size_t radius);

// Euclidean distance of every element to the nearest element whose flag is non-zero: 0 at set
// elements, 1e10 everywhere when no flag is set. Needs width, height >= 1 and
// flags.size() == width * height.
std::vector<float> distance_transform(std::span<const std::uint8_t> flags, std::size_t width,
                                      std::size_t height);

}  // namespace matting
