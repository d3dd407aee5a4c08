// Tile-pair kernels: a coverage mask combined with a second raster of the same size, tile by
// tile, giving new tiles only where the mask covers something. A clear or a fill through a small
// selection then copies only the tiles under it; every other tile stays shared.
//
// The kernels only read their inputs and build fresh buffers, in parallel on the calling
// thread's pool; the `through` forms install the buffers afterwards on the calling thread. None
// polls the current job.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "raster/mod.hpp"

namespace raster {

// A new tile for a slot of the destination.
template <class T>
using ZipTile = std::pair<std::size_t, TileWriter<T>>;

// For every slot where the mask's tile has an element above 0: a copy of the destination's tile
// whose alpha becomes q((1 - m) a), colour unchanged. Ascending slot order. The sizes must be
// equal (a slot beyond either raster stops the program).
std::vector<ZipTile<Rgba16>> zip_tiles_clear(const MaskRaster& mask, const Rgba16Raster& dest);
// The same for a single plane moved toward t where the mask covers: p' = q(p + m (t - p)).
std::vector<ZipTile<std::uint16_t>> zip_tiles_value(const MaskRaster& mask, const MaskRaster& dest,
                                                    float t);

// The kernels above installed in `dest`; nothing happens when the mask's size differs.
void clear_through(Rgba16Raster& dest, const MaskRaster& mask);
void move_toward_through(MaskRaster& dest, const MaskRaster& mask, float t);

}  // namespace raster
