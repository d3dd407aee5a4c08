// Moving pixels between the layers' tiled 16-bit rasters and the float planes the filters work
// on: a channel, its premultiplied form, the alpha or a mask into a plane; a plane back into one
// channel or into a new mask; linear RGB back through a working space's curve; and the test
// whether a layer has any transparency. Any thread; the loops run on the caller's pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color.hpp"
#include "raster/mod.hpp"

namespace filters {

enum class Read : std::uint8_t { Channel, Premultiplied, Alpha };

// Plane of a mask (m / 65535).
std::vector<float> rows_kernel(const raster::MaskRaster& mask);
// Plane of channel c (0..3) of a layer, straight or times the alpha, or of the alpha.
std::vector<float> rows_kernel(const raster::Rgba16Raster& px, Read what, std::size_t channel);

// Channel c of the raster set to the quantised plane; the other lanes keep their values. Each
// tile is made unique first, so rasters sharing its tiles keep their pixels.
void write_channel(std::span<const float> plane, raster::Rgba16Raster& px, std::size_t channel);

// A new mask of the quantised plane; polls the current job per tile (skipped tiles stay 0).
raster::MaskRaster tile_kernel(std::span<const float> plane, std::size_t width, std::size_t height);

// A new layer raster whose colours are the linear RGB triples encoded with the space's curve
// (sign kept), quantised, and whose alpha is the layer's. Polls the current job per tile.
raster::Rgba16Raster encode_rgb_tiles(std::span<const float> rgb, const raster::Rgba16Raster& layer,
                                      color::WorkingSpace space);

// True when some pixel's alpha is below 65535; stops at the first one found.
bool has_transparency(const raster::Rgba16Raster& px);

}  // namespace filters
