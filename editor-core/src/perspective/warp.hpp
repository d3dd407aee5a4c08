// Moving pixels by a 3 x 3 projective matrix. We pull rather than push: for every destination
// pixel we ask where it came from, so no holes open up. Where the picture is squeezed, one
// destination pixel covers many source pixels and we average a small grid of reads (at most
// 16) to avoid shimmering. The matrix therefore maps destination to source, i.e. the inverse of
// model.hpp's pixel_homography. Sizes do not change.
//
// Safe from any thread. Work is split over the worker pool; a stopped job leaves the tiles it
// had not reached empty, and whoever asked throws the whole picture away.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "perspective/model.hpp"
#include "raster/mod.hpp"

namespace perspective {

// Layer pixels; whatever comes from beyond the picture is clear.
raster::Rgba16Raster warp_rgba16(const raster::Rgba16Raster& src, const Homography& m,
                                 const raster::Rgba16& fill = {0, 0, 0, 0});
// The float pixels of a raw layer, kept in float throughout.
raster::RgbaRaster warp_rgba(const raster::RgbaRaster& src, const Homography& m,
                             const raster::Rgba& fill = {0.0f, 0.0f, 0.0f, 0.0f});
// Mask values; `fill` where nothing maps, `outside` (0..1) for reads off the edge.
raster::MaskRaster warp_mask(const raster::MaskRaster& src, const Homography& m, std::uint16_t fill,
                             float outside);
// For layer masks: newly uncovered area comes out white, i.e. shown.
raster::MaskRaster warp_to_raster(const raster::MaskRaster& src, const Homography& m,
                                  float outside);

// The fast on-screen version: 8-bit unpremultiplied RGBA in and out, one interpolated read per
// pixel and no averaging. Nearly clear results are dropped so edges stay crisp.
void warp_rgba8(std::span<const std::uint8_t> src, std::uint64_t width, std::uint64_t height,
                std::span<std::uint8_t> out, const Homography& m);

// A region of the warped picture, as a zoomed view shows it: out pixel (i, j) of its width x
// height stands for the point (x0 + (i + 0.5) step, y0 + (j + 0.5) step) of the whole result
// (pixel edges at whole numbers), so step 1 with whole-number x0, y0 crops the whole result
// exactly and a larger step reads it sparser.
struct WarpRegion {
  std::uint64_t width = 0, height = 0;
  double x0 = 0.0, y0 = 0.0, step = 1.0;
  friend bool operator==(const WarpRegion&, const WarpRegion&) = default;
};
// warp_rgba8 of that region only, into `out` of the region's size; `m` and `src` are the whole
// picture's.
void warp_rgba8_region(std::span<const std::uint8_t> src, std::uint64_t width, std::uint64_t height,
                       std::span<std::uint8_t> out, const WarpRegion& region, const Homography& m);

// Solves for the matrix that carries four points onto four others; nothing if three of them
// line up or the system is otherwise unsolvable.
std::optional<Homography> homography_from_points(const std::array<std::array<double, 2>, 4>& from,
                                                 const std::array<std::array<double, 2>, 4>& to);

}  // namespace perspective
