// Colour-mode conversion of whole rasters between a document's colour mode (Gray, Lab) and RGB
// of its working space, copying only the tiles that really change (map_changed_tiles).
//
// The per-tile kernels poll the current job once per distinct tile before touching it: a tile
// whose turn comes after a cancel keeps the source's tile. Mode RGB returns a copy sharing every
// tile without running any kernel. CMYK rasters are converted with the memoised maps of
// raster_map.hpp instead (here RGB -> CMYK is the identity and CMYK -> RGB only clamps).
// Callable from any thread; sources are only read.
#pragma once

#include <optional>
#include <utility>

#include "color.hpp"
#include "raster/mod.hpp"

namespace raster {

// The copy-on-write pixel kernels: f = mode::to_rgb or mode::from_rgb on the colour of each
// pixel, alpha kept. None when the job is cancelled or no pixel changes; otherwise a new tile,
// copied from the first pixel that differs. Floats compare exactly (a NaN always differs);
// 16-bit pixels compare after widening, converting and quantising back.
template <class T>
std::optional<TileWriter<T>> mode_to_rgb_kernel(const TileBuf<T>& tile, color::ColorMode mode,
                                                color::WorkingSpace space);
template <class T>
std::optional<TileWriter<T>> rgb_to_mode_kernel(const TileBuf<T>& tile, color::ColorMode mode,
                                                color::WorkingSpace space);

extern template std::optional<TileWriter<Rgba>> mode_to_rgb_kernel(const TileBuf<Rgba>&,
                                                                   color::ColorMode,
                                                                   color::WorkingSpace);
extern template std::optional<TileWriter<Rgba16>> mode_to_rgb_kernel(const TileBuf<Rgba16>&,
                                                                     color::ColorMode,
                                                                     color::WorkingSpace);
extern template std::optional<TileWriter<Rgba>> rgb_to_mode_kernel(const TileBuf<Rgba>&,
                                                                   color::ColorMode,
                                                                   color::WorkingSpace);
extern template std::optional<TileWriter<Rgba16>> rgb_to_mode_kernel(const TileBuf<Rgba16>&,
                                                                     color::ColorMode,
                                                                     color::WorkingSpace);

// Pixels in `mode` -> RGB of `space` (the float form serves mode::image_to_rgb).
RgbaRaster mode_to_rgb_rgba(const RgbaRaster& src, color::ColorMode mode,
                            color::WorkingSpace space);
Rgba16Raster mode_to_rgb_rgba16(const Rgba16Raster& src, color::ColorMode mode,
                                color::WorkingSpace space);
// RGB of `space` -> the encoding of `mode`.
RgbaRaster rgb_to_mode_rgba(const RgbaRaster& src, color::ColorMode mode,
                            color::WorkingSpace space);
Rgba16Raster rgb_to_mode_rgba16(const Rgba16Raster& src, color::ColorMode mode,
                                color::WorkingSpace space);

}  // namespace raster
