// Resizing rasters by area averages: colour rasters weighted by alpha, masks by a plain mean,
// and the in-place refresh of an earlier reduction inside dirty rectangles.
//
// Every destination pixel is the box average of whole source pixels (raster::box_row): its
// column span times its row span, both by the rounding-outwards rule of span_at, so
// neighbouring blocks may share a source row or column and enlarging repeats pixels. The full
// builds and the refresh form the same sums in the same order, so a refresh gives exactly the
// pixels of a full rebuild.
//
// Callable from any thread; the work runs on the calling thread's pool (inside a job, the job's
// own pool). Sources are only read. A source without pixels (width or height 0) while the
// destination has some stops the program: there is nothing to average.
#pragma once

#include <cstdint>
#include <span>

#include "raster/mod.hpp"

namespace raster {

// A copy of `src` at width x height. Float results are not clamped; a block that is transparent
// throughout gives (0, 0, 0, 0). Elements beyond the new size in edge tiles stay zero, and
// uniform tiles are shared afterwards. No cancel poll.
RgbaRaster resized(const RgbaRaster& src, std::uint64_t width, std::uint64_t height);
// The 16-bit form: each result lane quantised to 16 bits (negative colour gives 0).
Rgba16Raster resized(const Rgba16Raster& src, std::uint64_t width, std::uint64_t height);

// A mask of width x height whose every element is the quantised mean of the source elements of
// its block. The result starts filled with 65535, so elements beyond the new size in edge tiles
// hold 65535. The tile writer polls the current job: tiles not yet written when it is cancelled
// keep 65535. Uniform tiles are shared afterwards.
MaskRaster box_downscale_mask(const MaskRaster& src, std::uint64_t width, std::uint64_t height);

// Refreshes `dst`, an earlier reduction of `src` made by resized / box_downscale_mask at dst's
// size, after the source changed inside `rects` (source coordinates, ends exclusive; typically
// the bounds of the changed source tiles). Every destination pixel a rectangle maps to is
// recomputed with the full build's rule and bits; tiles no mapped rectangle meets are left
// alone and keep their very buffers (pass a copy of the previous reduction, sharing its tiles).
// Touched tiles are copied first when shared. Uniform tiles are not merged again. No cancel poll.
void downscale_rects(const Rgba16Raster& src, Rgba16Raster& dst, std::span<const Rect> rects);
void downscale_rects(const MaskRaster& src, MaskRaster& dst, std::span<const Rect> rects);

}  // namespace raster
