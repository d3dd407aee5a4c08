#include "mode.hpp"

#include "raster_map.hpp"
#include "raster_mode.hpp"

namespace mode {

raster::RgbaRaster image_to_rgb(const raster::RgbaRaster& src, color::ColorMode m, color::WorkingSpace space) {
  if (m == color::ColorMode::Rgb) return src;
  return raster::map_changed_tiles(
      src, [&](const raster::TileBuf<raster::Rgba>& t) { return raster::mode_to_rgb_kernel(t, m, space); });
}

}  // namespace mode
