// Moves refine edge's flat buffers into tiled rasters: the refined matte over the old mask (what
// the canvas shows while refine edge is open) and decontaminated colours into a picture or into
// a layer's pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "raster/mod.hpp"

namespace matting {

// A row-major buffer over part of the image: the value of image pixel (x, y) is element
// (y - y0) * stride + (x - x0).
template <class T>
struct RectBuffer {
  std::span<const T> data;
  std::uint64_t x0 = 0, y0 = 0, stride = 0;
};

// A float plane of the mask's size holding `matte` inside `rect` and mask / 65535 elsewhere;
// elements beyond the image keep `fill`. Every tile is new. Under a cancelled job the tiles that
// were not reached keep `fill` (the caller drops a cancelled result).
raster::PlaneRaster mask_plane(const raster::MaskRaster& mask, float fill, const raster::Rect& rect,
                               const RectBuffer<float>& matte);

// Writes red, green and blue of the pixels inside `rect` from `colors`; alpha and every pixel
// outside stay as they were, and tiles the rectangle does not meet stay shared.
void write_rgb_f32(raster::RgbaRaster& image, const raster::Rect& rect,
                   const RectBuffer<std::array<float, 3>>& colors);
// The same for 16-bit pixels, each written channel stored as clamp(v, 0, 1) * 65535 + 0.5
// truncated.
void write_rgb16(raster::Rgba16Raster& image, const raster::Rect& rect,
                 const RectBuffer<std::array<float, 3>>& colors);

}  // namespace matting
