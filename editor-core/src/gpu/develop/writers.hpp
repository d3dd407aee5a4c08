// The CPU end of a develop: developed pixels into the output raster's tiles (the whole image,
// a run of rows, one band), the film-scan encoding of linear pixels, and the staging of raw rows
// for upload. Every writer exists for 16-bit layers (Rgba16Raster: clamped, quantised, alpha
// 65535) and for float rasters (RgbaRaster: values as they are, alpha 1).
//
// The writers run tile-parallel loops on the calling job's pool, each tile written by one task;
// shared tiles are copied before they are written. None of them touches the GPU.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "color.hpp"
#include "raster/mod.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

using Rgb = std::array<float, 3>;

// n float RGBA texels as 16-bit ones: each colour clamped to 0..1 and quantised as
// num::quant16 does (NaN gives 0), alpha 65535.
void quant_texels16(const float* in, raster::Rgba16* out, std::size_t n);

// What the film-scan encoding of one develop needs.
struct ScanEncoding {
  std::uint64_t width = 0, height = 0;  // the whole image: the vignette is centred on it
  float amount = 0.0f;                  // the develop record's `vignette`
  std::array<float, 3> white{1.0f, 1.0f, 1.0f};
  color::WorkingSpace space = color::WorkingSpace::Srgb;
  color::Mat3 matrix = color::Mat3::identity();  // linear sRGB to the target space
  mode::Curve curve;                             // the target space's transfer curve

  static ScanEncoding make(std::uint64_t width, std::uint64_t height, float amount,
                           const std::array<float, 3>& white, color::WorkingSpace space);
};

// One linear pixel of a film scan at (x, y) of the whole image: vignette, division by the white,
// clamp to 0..1, into the target space, its transfer curve.
Rgb scan_pixel(const Rgb& src, std::uint64_t x, std::uint64_t y, const ScanEncoding& e);

// Rows of the raster's full width from row y0, encoded as a film scan; rows below the raster
// are ignored.
template <class R>
void scan_rows(R& raster, std::span<const Rgb> rows, std::uint64_t y0,
               const std::array<float, 3>& white, float amount, color::WorkingSpace space);

// A band of bw-wide rows at (x0, y0) of a W x H image, encoded as a film scan; the source is
// released.
std::vector<Rgb> copy_band(std::vector<Rgb>&& band, std::uint64_t bw, std::uint64_t x0,
                           std::uint64_t y0, std::uint64_t whole_width, std::uint64_t whole_height,
                           float amount, const std::array<float, 3>& white,
                           color::WorkingSpace space);

// The rectangle from encoded triples of row length `stride` whose first lies at (ox, oy).
template <class R>
void put_scan_band(R& raster, const raster::Rect& rect, std::span<const Rgb> band,
                   std::uint64_t stride, std::uint64_t ox, std::uint64_t oy);

// The rectangle from finished elements of row length x1 - x0, copied as they are.
template <class R>
void put_band(R& raster, const raster::Rect& rect, std::span<const typename R::Elem> band);

// The rectangle (full width) from finished elements of row length `stride`, the first of them
// at row oy.
template <class R>
void put_rows(R& raster, const raster::Rect& rect, std::span<const typename R::Elem> rows,
              std::uint64_t stride, std::uint64_t oy);

// A freshly made raster (one fill tile everywhere) from the whole image's triples: each slot
// gets a new tile. Polls the current job before each tile; once it is cancelled, the remaining
// tiles keep the fill.
template <class R>
void to_layer(R& raster, std::span<const Rgb> image);

// Raw rows [first_row, first_row + dst.size() / width) from column x0, `width` pixels each, as
// RGBA floats for upload: repairs written over, NaN and infinities as 0, alpha 1.
void stage_rows(const raw::RawImage& raw, std::span<std::array<float, 4>> dst,
                std::uint64_t first_row, std::uint64_t x0, std::uint64_t width);

}  // namespace gpu::develop
