// Pixels entering and leaving a document:
// - place_in_document_rgba16: decoded RGB pixels of the document's working space become the
//   planes of a new layer in the document's colour mode (two planes for CMYK), fitted onto the
//   document's canvas;
// - rgba16_rect_to_rgba8: a rectangle of layer pixels (with its K plane) rendered to straight
//   8-bit sRGB RGBA with an optional mask multiplied into alpha.
// Both only chain the whole-raster conversions; see those for threading and job polling. The
// CMYK transforms and the resampler are passed in by the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "color.hpp"
#include "raster/map.hpp"
#include "raster/mod.hpp"
#include "raster/pack.hpp"

namespace raster {

// A layer's pixels ready for a document.
struct PlacedPixels {
  Rgba16Raster pixels;                  // canvas size, in the document's mode (CMYK: the CMY plane)
  std::string name;                     // the layer name, moved in from the caller
  std::optional<Rgba16Raster> k_plane;  // CMYK documents only: 1 - K in lanes 0..2, same alpha
  std::uint64_t doc_id = 0;
  color::ColorMode mode = color::ColorMode::Rgb;
  color::WorkingSpace space = color::WorkingSpace::Srgb;
};

// Converts `rgb` (RGB of `space`, any size) into `mode` and fits it onto a canvas_w x canvas_h
// canvas (shrunk with `resize` when larger, centred, transparent around). CMYK documents split
// the pixels with `to_cmyk` (RGB -> four inks) and fit both planes.
PlacedPixels place_in_document_rgba16(Rgba16Raster rgb, std::uint64_t doc_id,
                                      std::uint64_t canvas_w, std::uint64_t canvas_h,
                                      color::WorkingSpace space, color::ColorMode mode,
                                      std::string name, const Resize16& resize,
                                      const PixelTransform& to_cmyk);

// The rectangle `r` of `src` (in `mode` and `space`) as 8-bit sRGB bytes, rows top to bottom:
// cut out, brought to RGB (CMYK with a K plane through `to_rgb`, four inks -> RGB; other modes,
// and CMYK without a K plane, through the mode formulas), converted to sRGB by the engine and
// packed with `mask` (document coordinates: pixel (x, y) of the rectangle pairs with mask
// element (x0 + x, y0 + y)). The rectangle is clipped to the source first.
std::expected<ByteImage, Error> rgba16_rect_to_rgba8(
    const Rgba16Raster& src, const Rgba16Raster* k_plane, color::ColorMode mode,
    color::WorkingSpace space, Rect r, const MaskRaster* mask, const PixelTransform& to_rgb);

}  // namespace raster
