/*
 * Copies pixels between tiles of 256 x 256 elements and row-major float planes, in both
 * directions. Plane reads walk the raster row by row, so parallel ranges of rows fill separate
 * parts of the output; writes go tile by tile, so each task changes one tile. A plane index is y *
 * width + x with the raster's width, so a plane handed to a writer must hold width * height
 * floats, or three times that for RGB triples. Values pass through widen16 on the way in and
 * quant16 on the way out.
 */
#include "filters/convert.hpp"

#include <algorithm>
#include <atomic>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"

namespace filters {

namespace {

// Runs put(x, y, element) over row y of the raster, tile after tile across.
template <class T, class Put>
void read_row(const raster::Raster<T>& r, std::uint64_t y, Put&& put) {
  const std::uint64_t w = r.width();
  for (std::uint64_t tx = 0; tx < r.tiles_x(); ++tx) {
    const std::uint64_t x0 = tx * raster::TILE;
    // Stops before the subtraction below, which is unsigned and would wrap for a tile starting
    // past the width.
    if (x0 >= w) break;
    const std::size_t slot = r.slot_of(x0, y);
    const auto e = r.tile(slot).elems();
    // Offset of the row inside its tile: y = 300 is tile row 44, so base is 44 * 256 = 11264.
    const std::size_t base = static_cast<std::size_t>(y & 255) << 8;
    // The last tile across may be partly used: at width 600 the tile at x0 = 512 gives 88
    // elements.
    const std::uint64_t n = std::min<std::uint64_t>(raster::TILE, w - x0);
    for (std::uint64_t i = 0; i < n; ++i) put(x0 + i, e[base + i]);
  }
}

template <class T, class F>
std::vector<float> plane_of(const raster::Raster<T>& r, F&& f) {
  const std::size_t w = r.width(), h = r.height();
  std::vector<float> out(w * h);
  // Ranges do not overlap, so the tasks write to `out` without a lock.
  job::parallel_ranges(h, 4, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y)
      read_row(r, y, [&](std::uint64_t x, const T& v) { out[y * w + x] = f(v); });
  });
  return out;
}

}  // namespace

std::vector<float> rows_kernel(const raster::MaskRaster& mask) {
  return plane_of(mask, [](std::uint16_t m) { return num::widen16(m); });
}

std::vector<float> rows_kernel(const raster::Rgba16Raster& px, Read what, std::size_t channel) {
  // Checked before the switch, so an Alpha read must also pass a channel in 0..3 although it
  // ignores it.
  if (channel > 3) raster::fatal("channel index above 3");
  switch (what) {
    case Read::Channel:
      return plane_of(px, [channel](const raster::Rgba16& p) { return num::widen16(p[channel]); });
    case Read::Premultiplied:
      return plane_of(px, [channel](const raster::Rgba16& p) {
        return num::widen16(p[channel]) * num::widen16(p[3]);
      });
    case Read::Alpha:
      break;
  }
  return plane_of(px, [](const raster::Rgba16& p) { return num::widen16(p[3]); });
}

void write_channel(std::span<const float> plane, raster::Rgba16Raster& px, std::size_t channel) {
  if (channel > 3) raster::fatal("channel index above 3");
  const std::uint64_t w = px.width(), h = px.height();
  job::parallel_for(px.slot_count(), [&](std::size_t slot) {
    const std::uint64_t x0 = px.slot_x0(slot), y0 = px.slot_y0(slot);
    // A slot wholly outside the image has no pixels to set; going on would wrap h - y0 or w - x0.
    if (x0 >= w || y0 >= h) return;
    auto e = px.tile_mut(slot);  // unique first: other holders keep their pixels
    const std::uint64_t rows = std::min<std::uint64_t>(raster::TILE, h - y0);
    const std::uint64_t cols = std::min<std::uint64_t>(raster::TILE, w - x0);
    for (std::uint64_t y = 0; y < rows; ++y) {
      const float* src = plane.data() + (y0 + y) * w + x0;
      auto* dst = e.data() + (y << 8);
      for (std::uint64_t x = 0; x < cols; ++x) dst[x][channel] = num::quant16(src[x]);
    }
  });
}

raster::MaskRaster tile_kernel(std::span<const float> plane, std::size_t width,
                               std::size_t height) {
  return raster::build_tiles<std::uint16_t>(
      width, height, std::uint16_t{0},
      [&](std::uint64_t x, std::uint64_t y) { return num::quant16(plane[y * width + x]); });
}

raster::Rgba16Raster encode_rgb_tiles(std::span<const float> rgb, const raster::Rgba16Raster& layer,
                                      color::WorkingSpace space) {
  const std::size_t w = layer.width();
  const mode::Curve curve = color::space_info(space).curve();
  return raster::build_tiles<raster::Rgba16>(
      layer.width(), layer.height(), raster::Rgba16{}, [&](std::uint64_t x, std::uint64_t y) {
        // Three floats per pixel: pixel (2, 1) of a layer 10 wide starts at 3 * 12 = 36.
        const float* p = rgb.data() + 3 * (y * w + x);
        // Alpha is copied as the stored integer, so it takes no rounding from a trip through
        // float.
        return raster::Rgba16{num::quant16(curve.encode(p[0])), num::quant16(curve.encode(p[1])),
                              num::quant16(curve.encode(p[2])), layer.get(x, y)[3]};
      });
}

bool has_transparency(const raster::Rgba16Raster& px) {
  std::atomic<bool> found{false};
  const std::uint64_t w = px.width(), h = px.height();
  job::parallel_for(px.slot_count(), [&](std::size_t slot) {
    // Tiles begun after a find return at once. Relaxed order is enough because the flag guards no
    // other data; a late view of it only costs extra scanning.
    if (found.load(std::memory_order_relaxed)) return;
    const std::uint64_t x0 = px.slot_x0(slot), y0 = px.slot_y0(slot);
    if (x0 >= w || y0 >= h) return;
    const auto e = px.tile(slot).elems();
    const std::uint64_t rows = std::min<std::uint64_t>(raster::TILE, h - y0);
    const std::uint64_t cols = std::min<std::uint64_t>(raster::TILE, w - x0);
    for (std::uint64_t y = 0; y < rows; ++y)
      for (std::uint64_t x = 0; x < cols; ++x)
        if (e[(y << 8) + x][3] < 65535) {
          found.store(true, std::memory_order_relaxed);
          return;
        }
  });
  return found.load(std::memory_order_relaxed);
}

}  // namespace filters
