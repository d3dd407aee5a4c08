// Moving pixels between CPU memory and GPU textures: banded uploads of RGB float planes, the
// upload cache, waiting for a mapped buffer, and chunked read-backs into RGB, RGBA16, RGBA or
// the tiles of a float raster. No transfer stages or writes more than 32 MiB at once. Staging
// buffers are borrowed from the device's staging pool: each one's use still ends with its call,
// but its memory is handed to the next transfer instead of being freed.
//
// Runs on the calling thread; the callers hold the context's locks where the context asks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "gpu/mod.hpp"
#include "raster/mod.hpp"

namespace gpu::transfer {

inline constexpr std::uint64_t BUDGET = 33'554'432;  // bytes per queue write and per staging buffer

using Rgb = std::array<float, 3>;

// Rows per upload band of an Rgba32Float texture of that width (at least 1).
std::uint64_t rows_per_band(std::uint64_t width);
// A whole texture row rounded up to the 256-byte copy alignment.
std::uint64_t padded_row(std::uint64_t width, std::uint64_t bytes_per_texel);
// Rows per read-back chunk for a padded row (at least 1).
std::uint64_t rows_per_chunk(std::uint64_t padded);

// Writes the first width x height triples into an Rgba32Float texture, NaN and infinities as 0,
// alpha 1.
void upload_rgba(GpuContext& c, const Texture& t, std::span<const Rgb> pixels);

// The key of a cached upload: the source's identity serial (never a buffer address, which
// freed memory reuses), the count, the size and sampled triples.
std::uint64_t upload_key(std::uint64_t identity, std::span<const Rgb> pixels, std::uint64_t width,
                         std::uint64_t height);
// A texture holding the pixels, from the upload cache when the same key was uploaded before.
std::pair<std::uint64_t, std::shared_ptr<Texture>> upload_cached(GpuContext& c,
                                                                 std::uint64_t identity,
                                                                 std::span<const Rgb> pixels,
                                                                 std::uint64_t width,
                                                                 std::uint64_t height);

// Blocks until a byte range of the staging buffer is mapped and readable.
bool map_and_wait(GpuContext& c, const std::shared_ptr<hal::Buffer>& b, std::uint64_t offset,
                  std::uint64_t size);

// Rows [y0, y1) of the texture, whole rows, through one reused staging buffer; `rows` gets each
// chunk's first row, row count and mapped bytes (row i at i x padded). False when a mapping
// fails.
bool read_rows(
    GpuContext& c, const Texture& t, std::uint64_t y0, std::uint64_t y1,
    std::uint64_t bytes_per_texel,
    const std::function<void(std::uint64_t y, std::uint64_t rows, std::span<const std::byte> mapped,
                             std::uint64_t padded)>& rows);

std::expected<std::vector<Rgb>, GpuError> read_back(GpuContext& c, const Texture& t,
                                                    std::uint64_t y0, std::uint64_t y1,
                                                    std::uint64_t x0, std::uint64_t x1);
using Rgba16Or = std::variant<std::vector<Rgb>, std::vector<raster::Rgba16>>;
std::expected<Rgba16Or, GpuError> read_back_rgba16(GpuContext& c, const Texture& t,
                                                   std::uint64_t y0, std::uint64_t y1,
                                                   std::uint64_t x0, std::uint64_t x1,
                                                   bool as_float);
using RgbaOr = std::variant<std::vector<Rgb>, std::vector<raster::Rgba>>;
std::expected<RgbaOr, GpuError> read_back_rgba(GpuContext& c, const Texture& t, std::uint64_t y0,
                                               std::uint64_t y1, std::uint64_t x0, std::uint64_t x1,
                                               bool as_float);
// All four channels unchanged (the region read of the composites).
std::expected<std::vector<raster::Rgba>, GpuError> read_back_region(GpuContext& c, const Texture& t,
                                                                    std::uint64_t y0,
                                                                    std::uint64_t y1,
                                                                    std::uint64_t x0,
                                                                    std::uint64_t x1);
// The texels of an Rgba32Float (or Rgba16Float) texture placed at (origin_x, origin_y) into the
// raster's tiles that the rectangle covers.
std::expected<void, GpuError> read_back_into_tiles(GpuContext& c, const Texture& t,
                                                   raster::RgbaRaster& r, std::uint64_t origin_x,
                                                   std::uint64_t origin_y,
                                                   const raster::Rect& rect);

}  // namespace gpu::transfer

namespace gpu {
using transfer::map_and_wait;
using transfer::read_back;
using transfer::read_back_into_tiles;
using transfer::read_back_rgba;
using transfer::read_back_rgba16;
using transfer::upload_cached;
using transfer::upload_rgba;
}  // namespace gpu
