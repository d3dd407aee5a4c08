/*
 * Brings composited pixels back from GPU memory into tiled CPU rasters, either from bytes already
 * mapped or from a rectangle of a view's textures. read_region checks the rectangle and shifts it
 * to texture coordinates, then region_to_raster copies that part on the GPU, waits for its texels
 * and builds tiles. raster_from_readback is a separate way in that decodes little-endian floats
 * tile by tile.
 */
#include "gpu/composite_readback.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/transfer.hpp"
#include "job.hpp"
#include "raster/build.hpp"

namespace gpu::composite {

namespace {

// Copying the bytes avoids any demand on the alignment of p.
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
  // Planes lie one after another in the view, so plane 2 starts at twice plane_size.
  const std::uint64_t base = view.plane * view.plane_size;
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    // Tiles skipped after a cancel are never set and keep the fill, so a cancelled result is
    // incomplete.
    if (job::cancelled()) return;
    raster::TileWriter<raster::Rgba> tile(fill);
    const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + raster::TILE, width);
    const std::uint64_t y1 = std::min(y0 + raster::TILE, height);
    for (std::uint64_t y = y0; y < y1; ++y) {
      const std::uint64_t row = base + y * view.row_stride;
      for (std::uint64_t x = x0; x < x1; ++x) {
        const std::uint64_t at = row + x * 16;
        // A texel takes 16 bytes, four floats. With 1600 bytes, offset 1584 still fits and 1592
        // does not. Testing at > size first keeps the subtraction from wrapping, and texels not
        // reached keep the fill.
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

std::expected<raster::RgbaRaster, GpuError> region_to_raster(const ContextRef& c,
                                                             const Texture& texture,
                                                             const raster::Rect& rect) {
  // An inverted rectangle counts as empty instead of wrapping to a huge size, and an empty one
  // returns without touching the GPU.
  const std::uint64_t w = rect.x1 > rect.x0 ? rect.x1 - rect.x0 : 0;
  const std::uint64_t h = rect.y1 > rect.y0 ? rect.y1 - rect.y0 : 0;
  if (w == 0 || h == 0) return raster::new_rgba(w, h, {0, 0, 0, 0});
  if (rect.x1 > texture.width || rect.y1 > texture.height) return std::unexpected(GpuError::Failed);
  // A copy keeps the texel format, so the rectangle's texture has the composite's (a half-float
  // composite is widened while it is read).
  const Texture part = new_texture(*c->device, w, h, texture.format);
  {
    // The copy is submitted before the read-back is requested, so the read finds the copied texels
    // in part.
    auto enc = c->device->create_command_encoder();
    enc.copy_texture_region(texture.handle(), rect.x0, rect.y0, part.handle(), 0, 0, w, h);
    std::vector<hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    c->device->submit(std::move(cbs));
  }
  auto texels = transfer::read_back_region(*c, part, 0, h, 0, w);
  if (!texels) return std::unexpected(texels.error());
  const std::vector<raster::Rgba>& px = *texels;
  // The texels are packed without row padding: at w = 100, x = 3 and y = 2 is index 203.
  return raster::build_tiles<raster::Rgba>(
      w, h, raster::Rgba{0, 0, 0, 0},
      [&](std::uint64_t x, std::uint64_t y) { return px[y * w + x]; });
}

std::expected<RegionRasters, GpuError> read_region(const ViewImage& view,
                                                   const raster::Rect& rect) {
  const std::uint64_t x1 = std::min(rect.x1, view.width), y1 = std::min(rect.y1, view.height);
  const std::uint64_t x0 = std::min(rect.x0, view.width), y0 = std::min(rect.y0, view.height);
  const Texture* colour = view.image.get();
  // The texture may cover only part of the view. One 256 wide at view.x0 = 512 holds columns 512
  // to 767, so a rectangle from 600 to 700 passes and becomes 88 to 188 in the texture.
  const bool placed = colour && x0 >= view.x0 && y0 >= view.y0 && view.x0 + colour->width >= x1 &&
                      view.y0 + colour->height >= y1;
  if (!(rect.x0 < x1 && rect.y0 < y1) || !placed) return std::unexpected(GpuError::Failed);
  const raster::Rect in_texture{x0 - view.x0, y0 - view.y0, x1 - view.x0, y1 - view.y0};
  return guarded<RegionRasters>([&](const ContextRef& c) -> std::expected<RegionRasters, GpuError> {
    // Textures of an earlier context mean nothing on this one.
    if (view.device.lock() != c) return std::unexpected(GpuError::Failed);
    auto color = region_to_raster(c, *colour, in_texture);
    if (!color) return std::unexpected(color.error());
    RegionRasters out{std::move(*color), std::nullopt};
    // The K image is read with the same rectangle, and its failure fails the whole call, so colour
    // is never returned without a K plane the view has.
    if (view.k_image) {
      auto k = region_to_raster(c, *view.k_image, in_texture);
      if (!k) return std::unexpected(k.error());
      out.k = std::move(*k);
    }
    return out;
  });
}

}  // namespace gpu::composite
