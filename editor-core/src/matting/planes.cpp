/*
 * Copies rectangle-shaped float buffers into tiled rasters, one tile per parallel iteration, so no
 * two iterations write the same pixel. mask_plane builds a new plane, while the two colour writers
 * edit an image in place through write_rgb and differ just in how they store a pixel. Buffer reads
 * are not bounds-checked here, so each buffer must cover the part of rect that lies inside the
 * image.
 */
#include "matting/planes.hpp"

#include <algorithm>

#include "job.hpp"
#include "num.hpp"

namespace matting {

raster::PlaneRaster mask_plane(const raster::MaskRaster& mask, float fill, const raster::Rect& rect,
                               const RectBuffer<float>& matte) {
  const std::uint64_t W = mask.width(), H = mask.height();
  raster::PlaneRaster out = raster::new_plane(W, H, fill);
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    raster::TileWriter<float> t(fill);
    const auto& m = mask.tile(slot).elems();
    const std::uint64_t tx0 = out.slot_x0(slot), ty0 = out.slot_y0(slot);
    // Tiles on the right and bottom edges can be partial: were TILE 256, a width of 1000 would
    // leave 232 columns for the tile starting at 768.
    const std::uint64_t xs = std::min<std::uint64_t>(raster::TILE, W - tx0);
    const std::uint64_t ys = std::min<std::uint64_t>(raster::TILE, H - ty0);
    for (std::uint64_t i = 0; i < ys; ++i) {
      const std::uint64_t y = ty0 + i;
      const bool in_rows = y >= rect.y0 && y < rect.y1;
      for (std::uint64_t j = 0; j < xs; ++j) {
        const std::uint64_t x = tx0 + j;
        const std::size_t k = i * raster::TILE + j;
        // The matte has its own origin, which need not be the rectangle's: with origin (10, 20)
        // and stride 50, pixel (12, 21) reads element 52.
        t[k] = in_rows && x >= rect.x0 && x < rect.x1
                   ? matte.data[(y - matte.y0) * matte.stride + (x - matte.x0)]
                   : num::widen16(m[k]);
      }
    }
    out.set_tile(slot, std::move(t));
  });
  return out;
}

namespace {

template <class T, class Put>
void write_rgb(raster::Raster<T>& image, const raster::Rect& rect,
               const RectBuffer<std::array<float, 3>>& colors, Put put) {
  job::parallel_for(image.slot_count(), [&](std::size_t slot) {
    const std::uint64_t tx0 = image.slot_x0(slot), ty0 = image.slot_y0(slot);
    // Clips the rectangle to this tile and the image. With TILE 256, columns 100 to 300 split into
    // 100 to 256 and 256 to 300.
    const std::uint64_t ax = std::max(rect.x0, tx0);
    const std::uint64_t bx = std::min({rect.x1, tx0 + raster::TILE, image.width()});
    const std::uint64_t ay = std::max(rect.y0, ty0);
    const std::uint64_t by = std::min({rect.y1, ty0 + raster::TILE, image.height()});
    if (ax >= bx || ay >= by) return;  // stays shared
    auto e = image.tile_mut(slot);
    for (std::uint64_t y = ay; y < by; ++y) {
      const std::array<float, 3>* src = colors.data.data() + (y - colors.y0) * colors.stride;
      for (std::uint64_t x = ax; x < bx; ++x)
        put(e[(y - ty0) * raster::TILE + (x - tx0)], src[x - colors.x0]);
    }
  });
}

}  // namespace

void write_rgb_f32(raster::RgbaRaster& image, const raster::Rect& rect,
                   const RectBuffer<std::array<float, 3>>& colors) {
  // Values are stored unclamped, so colours below 0 or above 1 survive.
  write_rgb(image, rect, colors, [](raster::Rgba& p, const std::array<float, 3>& c) {
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
  });
}

void write_rgb16(raster::Rgba16Raster& image, const raster::Rect& rect,
                 const RectBuffer<std::array<float, 3>>& colors) {
  write_rgb(image, rect, colors, [](raster::Rgba16& p, const std::array<float, 3>& c) {
    p[0] = num::quant16(c[0]);
    p[1] = num::quant16(c[1]);
    p[2] = num::quant16(c[2]);
    // Alpha survives this round trip: 65535 widens to 1.0, and 65535.5 truncates back to 65535.
    p[3] = num::quant16(num::widen16(p[3]));
  });
}

}  // namespace matting
