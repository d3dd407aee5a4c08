// Plane filters of the selection tools: the clipped box mean and the exact Euclidean distance
// transform, and the writer that puts a plane rectangle back into a mask. Pure functions on
// row-major f32 planes; callable from any thread (they run their own parallel loops on the
// calling thread's pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/mod.hpp"

namespace matting {

// Mean of the (2r + 1) x (2r + 1) square around every element, the square clipped to the plane
// (only elements inside count). Radius 0 returns the plane unchanged. Needs width >= 1 and
// data.size() == width * height.
std::vector<float> box_mean(std::span<const float> data, std::size_t width, std::size_t height,
                            std::size_t radius);
// The same mean written into `out` (width * height elements, not overlapping `data`), for
// callers that reuse their planes.
void box_mean(std::span<const float> data, std::size_t width, std::size_t height,
              std::size_t radius, std::span<float> out);

// Euclidean distance of every element to the nearest element whose flag is non-zero: 0 at set
// elements, 1e10 everywhere when no flag is set. Needs width, height >= 1 and
// flags.size() == width * height.
std::vector<float> distance_transform(std::span<const std::uint8_t> flags, std::size_t width,
                                      std::size_t height);

// Writes the rectangle [x0, x1) x [y0, y1) of `mask` (clipped to the mask) from a plane: element
// (x, y) gets plane[(x - origin_x) + stride * (y - origin_y)] quantised to 16 bits. Only tiles
// that meet the rectangle are touched, each made unique first so that rasters sharing it keep
// their values. The plane must cover every element read (checked: a read outside stops).
void write_mask(raster::MaskRaster& mask, std::span<const float> plane, std::uint64_t origin_x,
                std::uint64_t origin_y, std::uint64_t stride, const raster::Rect& rect);

}  // namespace matting
