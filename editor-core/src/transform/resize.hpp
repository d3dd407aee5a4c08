// The pixel-size change of whole rasters with the three-lobe Lanczos filter: 16-bit RGBA on
// alpha-weighted colour, and 16-bit coverage masks. What Image Size runs on every layer, mask
// and alpha channel, and what a raw layer's recorded size change runs on its develop.
//
// Callable from any thread. The output rows go in bands of 256 (one tile row) on the calling
// thread; inside a band the horizontal and vertical passes run on the calling thread's pool
// (inside a job, the job's own). The cancel word is read once per band: once it is set the
// remaining bands stay transparent (empty for masks), and the job's owner discards the result.
// The source is only read.
#pragma once

#include <cstdint>

#include "raster/mod.hpp"

namespace transform {

// A new raster of width x height (a side of 0 counts as 1). An empty source or an unchanged size
// gives a copy sharing the source's tiles. Colour is weighted by alpha, so transparent pixels'
// stored colour never bleeds into their neighbours; the filter's overshoot is clamped to 0..1 and
// a result with alpha at most 1e-6 is fully transparent. Uniform tiles are shared afterwards.
raster::Rgba16Raster resize_rgba16(const raster::Rgba16Raster& src, std::uint64_t width,
                                   std::uint64_t height);

// The same for coverage, without alpha weighting: an all-covered mask stays all covered.
raster::MaskRaster resize_mask(const raster::MaskRaster& src, std::uint64_t width,
                               std::uint64_t height);

}  // namespace transform
