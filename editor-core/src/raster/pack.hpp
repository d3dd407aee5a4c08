// Getting pixels out of the tiled store: 8-bit RGBA for the screen (sRGB through the display
// tables, dithered), 8-bit RGBA for the clipboard, renders and encoders (the row packers), a float
// raster expanded from 16 bits, and placement onto a document's canvas.
//
// Byte images are always width x height x 4 bytes, rows from the top with no padding, and each
// pixel is R, G, B, A with unpremultiplied colour. Rows are packed in parallel, one per work item,
// on the caller's pool. Cancellation is never checked here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "color.hpp"
#include "raster/mod.hpp"

namespace raster {

struct ByteImage {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;  // width * height * 4
};

// width * height * 4, or an error ("capacity overflow") when that does not fit a signed 64-bit
// length. Never wraps around.
std::expected<std::size_t, Error> byte_image_len(std::uint64_t width, std::uint64_t height);
// A zero-filled byte image; errors for an overflowing size or one that does not fit in memory.
std::expected<ByteImage, Error> new_byte_image(std::uint64_t width, std::uint64_t height);

// Source of a masked packer: pixel (x, y) pairs with mask element (x + ox, y + oy); callers keep
// that position inside the mask's tile grid (leaving it stops the program).
template <class T>
struct RowContext {
  const Raster<T>& raster;
  const MaskRaster* mask = nullptr;
  std::uint64_t ox = 0, oy = 0;
};

// Fill `out` (at least width * height * 4 bytes) with the raster's pixels, alpha multiplied by
// the mask: each channel clamp(v, 0, 1) * 255 + 0.5, truncated. The u16 form widens each lane
// to v / 65535 first.
void rgba_to_rgba8_rows(std::span<std::uint8_t> out, const RowContext<Rgba>& ctx);
void rgba16_to_rgba8_rows(std::span<std::uint8_t> out, const RowContext<Rgba16>& ctx);

// The export packer: every channel (alpha too) clamp(v, 0, 1) * 255 + 0.5, truncated; no mask,
// no dither.
std::expected<ByteImage, Error> export_rows(const RgbaRaster& src);

// Dithered 8-bit sRGB of a raster that holds colours of `mode` (RGB, Gray or Lab) in `space`,
// with the optional gamut warning (out-of-sRGB pixels with alpha > 0 become mid-grey). Gray and
// Lab pixels reach RGB of the working space row by row through mode::to_rgb; CMYK rasters are
// brought to RGB by the caller first (color::display_rgba8_with does).
std::expected<ByteImage, Error> display_rgba8(const RgbaRaster& src, color::ColorMode mode,
                                              color::WorkingSpace space, bool gamut_warning);
// The same of 16-bit lanes, read as v / 65535 without a float copy of the raster first.
std::expected<ByteImage, Error> display_rgba8(const Rgba16Raster& src, color::ColorMode mode,
                                              color::WorkingSpace space, bool gamut_warning);

// A float raster of the same size whose elements are the 16-bit lanes divided by 65535. Each
// distinct tile is converted once; slots that shared a tile share its float tile.
RgbaRaster rgba16_to_rgba(const Rgba16Raster& src);

// Placement of a w x h image on a W x H canvas: shrunk to fit (never enlarged), centred.
struct CanvasFit {
  float scale = 1.0f;
  std::uint64_t width = 0, height = 0;  // fitted size
  std::int64_t ox = 0, oy = 0;          // offset of the fitted image on the canvas
};
CanvasFit canvas_fit(std::uint64_t w, std::uint64_t h, std::uint64_t canvas_w,
                     std::uint64_t canvas_h);

// The resampler used to shrink an image before placing it (source, new width, new height).
using Resize16 = std::function<Rgba16Raster(const Rgba16Raster&, std::uint64_t, std::uint64_t)>;

// A new W x H raster, transparent black, with `src` scaled by `resize` when it does not fit and
// placed in the middle.
Rgba16Raster fit_to_canvas_rgba16(const Rgba16Raster& src, std::uint64_t canvas_w,
                                  std::uint64_t canvas_h, const Resize16& resize);

}  // namespace raster

namespace color {

// Converts rows y0 .. y1 of a plane in its working space into straight 8-bit sRGB RGBA,
// dithered. `out` holds exactly those rows (width x 4 bytes each). The u16 twin reads each lane
// as v / 65535.
void to_srgb8_rows(std::span<std::uint8_t> out, std::uint64_t y0, std::uint64_t y1,
                   const raster::RgbaRaster& src, const DisplayArgs& args);
void to_srgb8_rows_channels(std::span<std::uint8_t> out, std::uint64_t y0, std::uint64_t y1,
                            const raster::Rgba16Raster& src, const DisplayArgs& args);

}  // namespace color
