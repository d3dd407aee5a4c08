/*
 * Hands a raster and its colour mode to the raster module's converter unchanged.
 */
#include "mode.hpp"

#include "raster/mode.hpp"

namespace mode {

raster::RgbaRaster image_to_rgb(const raster::RgbaRaster& src, color::ColorMode m,
                                color::WorkingSpace space) {
  return raster::mode_to_rgb_rgba(src, m, space);
}

}  // namespace mode
