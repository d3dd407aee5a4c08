// Filters over planes: Gaussian blur, minimum and maximum, median, motion blur, and the transpose
// they have in common. A plane is width x height floats stored row by row, (x, y) at y * width + x,
// and reads past an edge take the nearest edge value. Layer filters copy a channel, alpha or a mask
// into a plane, filter it and write it back; feathering and refine edge supply their own planes.
//
// Safe on any thread; the parallel loops use the caller's pool (a job's own pool inside a job).
// Minimum, maximum and median stop processing rows once the current job is cancelled, and the
// caller then discards the plane along with the job.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace filters {

// Radii of three successive box means whose combined variance is close to sigma^2 (sigma > 3),
// each capped at `extent`. The GPU develop blur uses the capped radii with its own clipped box.
std::array<std::size_t, 3> box_radii(float sigma, std::size_t extent);
// The 2R + 1 weights exp(-x^2 / (2 sigma^2)) for x = -R .. R, R = ceil(3 sigma); not
// normalised.
std::vector<float> gaussian_kernel(float sigma);

// Radii of the three box passes that stand in for a Gaussian above sigma 3, uncapped: with
// clamped edges a box wider than the plane still weighs the border elements differently.
std::array<std::size_t, 3> box_schedule(float sigma);

// Blurs the plane in place with a Gaussian of standard deviation sigma. Nothing happens when a
// side is 0 or sigma is below 0.2 (or NaN). Up to sigma 3 the exact normalised kernel of radius
// ceil(3 sigma) runs along rows, then columns; above, three box passes in each direction.
void gaussian(std::span<float> plane, std::size_t width, std::size_t height, float sigma);

// Every element replaced by the maximum (is_max) or minimum of the (2 radius + 1)^2 square
// around it, in place, at a cost per element independent of the radius. A NaN operand loses
// to any number. Radius 0 changes nothing.
void min_max(std::span<float> plane, std::size_t width, std::size_t height, std::size_t radius,
             bool is_max);

// The transposed copy: `width` rows of `height` elements, element (y, x) = input (x, y).
std::vector<float> transpose(std::span<const float> plane, std::size_t width, std::size_t height);

// The median of the (2 radius + 1)^2 square, on 1024 levels, in place. An element whose median
// level equals its own level keeps its full float value.
void median(std::span<float> plane, std::size_t width, std::size_t height, std::size_t radius);

// Motion blur along `angle` degrees (meant for -45..45; steeper angles go through a transpose in
// the caller) over `distance` pixels, in place: shear so that the motion runs along rows, a box of
// the motion's horizontal length along each row, shear back.
void motion_blur(std::span<float> plane, std::size_t width, std::size_t height, float angle,
                 float distance);

}  // namespace filters
