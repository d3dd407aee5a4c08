// Plane filters shared by the selection feather and the refine tools. Pure functions on
// row-major f32 planes; they run their own parallel loops on the calling thread's pool.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace filters {

// Radii of three successive box means whose combined variance is close to sigma^2 (sigma > 3),
// each capped at `extent`: a radius beyond a plane's extent averages the whole plane anyway.
std::array<std::size_t, 3> box_radii(float sigma, std::size_t extent);
// The 2R + 1 weights exp(-x^2 / (2 sigma^2)) for x = -R .. R, R = ceil(3 sigma); not
// normalised.
std::vector<float> gaussian_kernel(float sigma);

// Blurs the plane in place with a Gaussian of standard deviation sigma, rows then columns.
// Nothing happens when a side is 0 or sigma is below 0.2 (or NaN). Up to sigma 3 the kernel has
// radius ceil(3 sigma); larger sigmas run three clipped box means whose widths approximate the
// Gaussian. At the border the weights of the samples inside the plane are renormalised, so a
// constant plane stays constant.
void gaussian(std::span<float> plane, std::size_t width, std::size_t height, float sigma);

}  // namespace filters
