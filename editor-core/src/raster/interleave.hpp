// Crossings from codec buffers to tiled rasters: interleaved samples of one to four channels
// (8- or 16-bit) built into a 16-bit or float RGBA raster, tile by tile in parallel.
//
// n = 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA; a missing alpha is the sample type's full value.
// Every row of a tile polls the current job; a cancelled build leaves the remaining rows at 0
// and still returns the raster. Callable from any thread; the buffer is only read.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "raster/mod.hpp"

namespace raster {

// The buffer holds at least width x height x n samples and 1 <= n <= 4 (a breach stops the
// program). 8-bit values become v x 257 in the 16-bit raster and v / 255 in the float one;
// 16-bit values are kept, or become v / 65535.
Rgba16Raster rgba16_from_interleaved(std::uint64_t width, std::uint64_t height, unsigned n,
                                     std::span<const std::uint8_t> samples);
Rgba16Raster rgba16_from_interleaved(std::uint64_t width, std::uint64_t height, unsigned n,
                                     std::span<const std::uint16_t> samples);
RgbaRaster rgba_from_interleaved(std::uint64_t width, std::uint64_t height, unsigned n,
                                 std::span<const std::uint8_t> samples);
RgbaRaster rgba_from_interleaved(std::uint64_t width, std::uint64_t height, unsigned n,
                                 std::span<const std::uint16_t> samples);

// Writes one row segment: row y, first column x, `out.size()` pixels (at most one tile's width).
using RowSegmentFn = std::function<void(std::uint64_t y, std::uint64_t x, std::span<Rgba> out)>;
// Fills the tiles of `r` that meet `rect` (fresh tiles with the raster's zero fill; the part of
// each tile outside the rectangle is zero) from the row function, in parallel over tiles.
void rgba_from_rows(RgbaRaster& r, const Rect& rect, const RowSegmentFn& row);

}  // namespace raster
