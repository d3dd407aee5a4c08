// Resampling through a projective map: each output pixel's centre is sent back into the source
// and read there, averaging up to 4 x 4 reads where one output pixel spans several source ones.
// The matrices go from output positions to source positions (whole numbers on pixel borders), so
// a correction is applied with the inverse of model.hpp's pixel_homography. The output is as
// large as the source; a position behind the camera has nothing to read and takes the fill.
//
// Callable from any thread; tiles (or rows) run in parallel on the caller's pool and the tile
// kernels poll the current job once per tile: a cancelled tile keeps the fill and the caller
// discards the result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "perspective/model.hpp"
#include "raster/mod.hpp"

namespace perspective {

// A 16-bit layer raster warped; samples outside the source are transparent.
raster::Rgba16Raster warp_rgba16(const raster::Rgba16Raster& src, const Homography& m,
                                 const raster::Rgba16& fill = {0, 0, 0, 0});
// Float RGBA (raw-layer geometry): the same kernel without 16-bit rounding.
raster::RgbaRaster warp_rgba(const raster::RgbaRaster& src, const Homography& m,
                             const raster::Rgba& fill = {0.0f, 0.0f, 0.0f, 0.0f});
// A mask warped: pixels without a source get `fill`, bilinear reads beyond the source read
// `outside` (0..1).
raster::MaskRaster warp_mask(const raster::MaskRaster& src, const Homography& m, std::uint16_t fill,
                             float outside);
// warp_mask with fill 65535: a layer mask reveals what the correction brings in.
raster::MaskRaster warp_to_raster(const raster::MaskRaster& src, const Homography& m,
                                  float outside);

// The canvas preview: one bilinear sample per pixel of an 8-bit straight-alpha RGBA image into
// `out` (same size); where the blended alpha comes to 0.5 of 255 or less the pixel is clear.
void warp_rgba8(std::span<const std::uint8_t> src, std::uint64_t width, std::uint64_t height,
                std::span<std::uint8_t> out, const Homography& m);

// The homography taking each of four source points to its destination (h8 = 1); none when the
// points are degenerate.
std::optional<Homography> homography_from_points(const std::array<std::array<double, 2>, 4>& from,
                                                 const std::array<std::array<double, 2>, 4>& to);

}  // namespace perspective
