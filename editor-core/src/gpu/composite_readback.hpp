// The GPU composite back on the CPU: one plane of a mapped read-back buffer turned into a float
// raster (for the histogram and the reduced copy). The buffer holds planes of the same size one
// after the other; rows are padded to the GPU's copy alignment.
//
// Callable from the UI thread or a worker; tiles are built in parallel on the calling thread's
// pool (inside a job, the job's own) and the job's cancel word is polled before each tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace gpu::composite
