#include "gpu/composite_readback.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "job.hpp"

namespace gpu::composite {

namespace {

float f32_le(const std::byte* p) {
  std::uint32_t u = 0;
  std::memcpy(&u, p, 4);
  if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
  return std::bit_cast<float>(u);
}

}  // namespace

raster::RgbaRaster raster_from_readback(std::uint64_t width, std::uint64_t height,
                                        const raster::Rgba& fill, const ReadbackView& view) {
  auto out = raster::new_rgba(width, height, fill);
  const std::uint64_t size = view.bytes.size();
  const std::uint64_t base = view.plane * view.plane_size;
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    raster::TileWriter<raster::Rgba> tile(fill);
    const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + raster::TILE, width);
    const std::uint64_t y1 = std::min(y0 + raster::TILE, height);
    for (std::uint64_t y = y0; y < y1; ++y) {
      const std::uint64_t row = base + y * view.row_stride;
      for (std::uint64_t x = x0; x < x1; ++x) {
        const std::uint64_t at = row + x * 16;
        if (at < row || at > size || size - at < 16) break;  // the rest of the row lies beyond
        const std::byte* p = view.bytes.data() + at;
        tile[(y - y0) * raster::TILE + (x - x0)] = {f32_le(p), f32_le(p + 4), f32_le(p + 8),
                                                    f32_le(p + 12)};
      }
    }
    out.set_tile(slot, std::move(tile));
  });
  return out;
}

}  // namespace gpu::composite
