// Conversions of whole rasters between a document's colour mode and RGB. The per-pixel rules
// (mode::to_rgb, mode::from_rgb) live with the colour module; the 16-bit forms and the kernels
// are in raster/mode.hpp. Callable from any thread; the source is only read.
#pragma once

#include "color.hpp"
#include "raster/mod.hpp"

namespace mode {

// A float composite in `m` (Gray or Lab) -> RGB of `space`, copying only the tiles that change;
// RGB comes back sharing every tile. Polls the current job per distinct tile.
raster::RgbaRaster image_to_rgb(const raster::RgbaRaster& src, color::ColorMode m,
                                color::WorkingSpace space);

}  // namespace mode
