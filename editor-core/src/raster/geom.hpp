// Geometry kernels: new rasters built from an old one placed at an offset, shifted, cut out,
// turned by a quarter turn, cropped along a turned rectangle or mirrored. Each kernel returns a
// new raster and leaves its source untouched; pixels no source pixel reaches hold the fill
// value. Tiles are built in parallel on the caller's worker pool (job::parallel_for); tiles
// that the source does not reach keep one shared fill tile.
//
// Callable from any thread. Only the turning and cropping-along-an-angle kernels poll the
// current job: a cancelled tile keeps the fill and the caller discards the result.
#pragma once

#include <array>
#include <cstdint>

#include "raster/mod.hpp"

namespace raster {

// `src` placed on a w x h raster filled with `fill`: result (x, y) = src(x - dx, y - dy) where
// that lies in src. Uniform tiles are shared afterwards.
template <class T>
Raster<T> placed(const Raster<T>& src, std::uint64_t w, std::uint64_t h, std::int64_t dx,
                 std::int64_t dy, const T& fill);

// `src` moved by (dx, dy) within its own size; uncovered pixels transparent.
Rgba16Raster shifted(const Rgba16Raster& src, std::int64_t dx, std::int64_t dy);
RgbaRaster shifted(const RgbaRaster& src, std::int64_t dx, std::int64_t dy);

// A mask moved by (dx, dy) within its own size, the edge rows and columns repeated into the
// uncovered area: result (x, y) = src(clamp(x - dx, 0, W - 1), clamp(y - dy, 0, H - 1)).
MaskRaster shifted_edge(const MaskRaster& src, std::int64_t dx, std::int64_t dy);

// A w x h cut: result (x, y) = src(x + ox, y + oy) inside `target`, `fill` elsewhere. The
// caller keeps the source rectangle inside the source.
template <class T>
Raster<T> cropped(const Raster<T>& src, std::uint64_t w, std::uint64_t h, const Rect& target,
                  std::uint64_t ox, std::uint64_t oy, const T& fill);

// A quarter turn; the result is H x W. Clockwise: result (x, y) = src(y, H - 1 - x);
// counter-clockwise: src(W - 1 - y, x). Polls the job.
template <class T>
Raster<T> rotated_quarter(const Raster<T>& src, bool clockwise, const T& fill);

// A crop rectangle turned by `angle` radians about its centre (source pixel coordinates).
struct CropRect {
  float cx = 0.0f, cy = 0.0f;
  float width = 0.0f, height = 0.0f;
  float angle = 0.0f;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// Result side of a crop rectangle's side: rounded half away from zero, at least 1.
std::uint64_t crop_side(float side);

// Bilinearly resampled crop along a turned rectangle; result crop_side(width) x
// crop_side(height). Pixels beyond the source come out transparent, mask values beyond it
// fully selected (65535). Polls the job.
Rgba16Raster cropped_to(const Rgba16Raster& src, const CropRect& crop);
RgbaRaster cropped_to(const RgbaRaster& src, const CropRect& crop);
MaskRaster cropped_to(const MaskRaster& src, const CropRect& crop);

// The perspective-warped copy of `src`, same size: each result pixel centre is mapped through the
// 3 x 3 projective matrix (row order, result -> source) and the source sampled there bilinearly.
// Where the matrix's denominator is at most 1e-9 the pixel stays transparent. Polls the job.
Rgba16Raster warped(const Rgba16Raster& src, const std::array<double, 9>& matrix);
RgbaRaster warped(const RgbaRaster& src, const std::array<double, 9>& matrix);

// Bilinear sample with pixel centres at +0.5: neighbours beyond the raster are transparent and
// colour is weighted by alpha. A coverage of 1e-6 or less gives (0, 0, 0, 0); alpha is capped
// at 1. (Masks: sample_bilinear_u16 in raster_sample.hpp.)
Rgba sample_bilinear_rgba16(const Rgba16Raster& src, float x, float y);
Rgba sample_bilinear_rgba(const RgbaRaster& src, float x, float y);

// The mirrored copy of `src` inside `region` (clipped to the raster): horizontal gives
// result (x, y) = src(W - 1 - x, y), vertical src(x, H - 1 - y). Tiles that miss the region
// hold `fill`.
template <class T>
Raster<T> remap_tiles(const Raster<T>& src, const Rect& region, bool horizontal, const T& fill);

}  // namespace raster
