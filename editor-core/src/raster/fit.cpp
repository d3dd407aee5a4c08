#include "raster/fit.hpp"

#include <algorithm>

#include "job.hpp"

namespace raster {

template <class T>
Raster<T> share_region(const Raster<T>& src, const Rect& r) {
  const std::uint64_t w =
      std::min(src.width(), r.x1) > r.x0 ? std::min(src.width(), r.x1) - r.x0 : 0;
  const std::uint64_t h =
      std::min(src.height(), r.y1) > r.y0 ? std::min(src.height(), r.y1) - r.y0 : 0;
  // Every slot is given one of the source's tiles below, so the raster starts out holding one
  // of them rather than a filled tile made only to be dropped: the view asks for a region of
  // each layer for every tile it composites, on the interface thread, and a filled tile is
  // 512 KB taken from the pool and cleared.
  Raster<T> out = src.slot_count() > 0 ? Raster<T>::make_from_tile(w, h, src.tile_handle(0)).value()
                                       : Raster<T>::make(w, h, T{}).value();
  const std::uint64_t tx0 = r.x0 / TILE, ty0 = r.y0 / TILE;
  for (std::uint64_t i = 0; i < out.tiles_y(); ++i)
    for (std::uint64_t j = 0; j < out.tiles_x(); ++j) {
      const std::uint64_t sx = std::min(src.tiles_x() - 1, j + tx0),
                          sy = std::min(src.tiles_y() - 1, i + ty0);
      out.set_tile_handle(i * out.tiles_x() + j, src.tile_handle(sy * src.tiles_x() + sx));
    }
  return out;
}

template <class T>
Raster<T> centered(const Raster<T>& src, std::uint64_t width, std::uint64_t height, const T& fill) {
  if (src.width() == width && src.height() == height) return src;
  Raster<T> out = Raster<T>::make(width, height, fill).value();
  // Signed offsets of the source in the result; sizes stay far below 2^62.
  const std::int64_t dx =
      (static_cast<std::int64_t>(width) - static_cast<std::int64_t>(src.width())) / 2;
  const std::int64_t dy =
      (static_cast<std::int64_t>(height) - static_cast<std::int64_t>(src.height())) / 2;
  // The source's footprint in the result, clipped to it.
  const std::int64_t fx0 = std::max<std::int64_t>(dx, 0);
  const std::int64_t fy0 = std::max<std::int64_t>(dy, 0);
  const std::int64_t fx1 =
      std::min<std::int64_t>(dx + static_cast<std::int64_t>(src.width()), width);
  const std::int64_t fy1 =
      std::min<std::int64_t>(dy + static_cast<std::int64_t>(src.height()), height);
  if (fx0 >= fx1 || fy0 >= fy1) return out;
  const Rect foot{static_cast<std::uint64_t>(fx0), static_cast<std::uint64_t>(fy0),
                  static_cast<std::uint64_t>(fx1), static_cast<std::uint64_t>(fy1)};
  const std::vector<std::size_t> slots = out.tiles_in_rect(foot);
  job::parallel_for(slots.size(), [&](std::size_t n) {
    const std::size_t slot = slots[n];
    const std::uint64_t x0 = std::max(out.slot_x0(slot), foot.x0),
                        x1 = std::min(out.slot_x0(slot) + TILE, foot.x1);
    const std::uint64_t y0 = std::max(out.slot_y0(slot), foot.y0),
                        y1 = std::min(out.slot_y0(slot) + TILE, foot.y1);
    TileWriter<T> tile(fill);
    auto dst = tile.elems();
    for (std::uint64_t y = y0; y < y1; ++y) {
      const std::uint64_t sy = static_cast<std::uint64_t>(static_cast<std::int64_t>(y) - dy);
      std::uint64_t x = x0;
      // Copy row runs one source tile at a time.
      while (x < x1) {
        const std::uint64_t sx = static_cast<std::uint64_t>(static_cast<std::int64_t>(x) - dx);
        const std::uint64_t run = std::min(x1 - x, TILE - (sx & (TILE - 1)));
        const auto& st = src.tile(src.slot_of(sx, sy)).elems();
        std::copy_n(st.begin() + static_cast<std::ptrdiff_t>(Raster<T>::index_in_tile(sx, sy)), run,
                    dst.begin() + static_cast<std::ptrdiff_t>(Raster<T>::index_in_tile(x, y)));
        x += run;
      }
    }
    out.set_tile(slot, std::move(tile));
  });
  return out;
}

template Raster<Rgba16> share_region(const Raster<Rgba16>&, const Rect&);
template Raster<std::uint16_t> share_region(const Raster<std::uint16_t>&, const Rect&);
template Raster<Rgba16> centered(const Raster<Rgba16>&, std::uint64_t, std::uint64_t,
                                 const Rgba16&);
template Raster<std::uint16_t> centered(const Raster<std::uint16_t>&, std::uint64_t, std::uint64_t,
                                        const std::uint16_t&);

}  // namespace raster
