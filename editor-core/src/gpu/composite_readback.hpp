// The GPU composite back on the CPU: one plane of a mapped read-back buffer turned into a float
// raster (for the histogram and the reduced copy; the buffer holds planes of the same size one
// after the other, rows padded to the GPU's copy alignment), and a rectangle of the view's
// finished composite read back for the colour pickers, so that they need not composite it again.
//
// Callable from the UI thread or a worker; tiles are built in parallel on the calling thread's
// pool (inside a job, the job's own) and the job's cancel word is polled before each tile. The
// region read waits for the GPU on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "gpu/mod.hpp"
#include "gpu/view.hpp"
#include "raster/mod.hpp"

namespace gpu::composite {

// Where the pixels of a plane lie in the mapped bytes: pixel (x, y) of plane p starts at
// p * plane_size + y * row_stride + x * 16, as four little-endian f32 (red, green, blue, alpha).
struct ReadbackView {
  std::uint64_t plane = 0;
  std::uint64_t plane_size = 0;  // bytes from one plane to the next
  std::uint64_t row_stride = 0;  // bytes from one row to the next
  std::span<const std::byte> bytes;
};

// A width x height raster of the plane. Every slot starts with `fill`; a pixel whose 16 bytes
// do not lie wholly inside the mapping keeps the fill, so a short mapping is never read past its
// end. Once the current job is cancelled, the remaining tiles keep the fill.
raster::RgbaRaster raster_from_readback(std::uint64_t width, std::uint64_t height,
                                        const raster::Rgba& fill, const ReadbackView& view);

// The rectangle (x0, y0, x1, y1, in pixels of the texture) of an RGBA float or half-float
// texture as a float raster of the rectangle's size, all four channels unchanged: only the
// rectangle is copied on the device and read back. Tiles left when the current job is cancelled
// stay transparent black.
std::expected<raster::RgbaRaster, GpuError> region_to_raster(const ContextRef& c,
                                                             const Texture& texture,
                                                             const raster::Rect& rect);

struct RegionRasters {
  raster::RgbaRaster color;
  std::optional<raster::RgbaRaster> k;  // a CMYK document's black lane
};

// A rectangle of document pixels of the finished view composite, cut to the document: `Failed`
// without GPU work when the cut rectangle is empty or does not lie wholly inside the composite's
// region, and when the composite was made by another context than the current one (the context
// was made again since). Runs guarded: whatever the error scopes catch is logged and fails the
// read, and a lost context gets one more attempt on a new one.
std::expected<RegionRasters, GpuError> read_region(const ViewImage& view, const raster::Rect& rect);

}  // namespace gpu::composite
