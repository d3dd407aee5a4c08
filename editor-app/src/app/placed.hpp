// A decoded image made into the content of one layer of a receiving document: converted to the
// document's colour mode (CMYK as two planes) and fitted onto its canvas, shrunk to fit but never
// enlarged, centred on transparency. Runs on the open worker's thread; the tile work runs on the
// caller's worker pool.
#pragma once

#include <cstdint>
#include <string>

#include "color.hpp"
#include "raster/map.hpp"
#include "raster/mod.hpp"
#include "raster/place.hpp"

namespace placed {

// The layer content: pixels (and the K plane in CMYK documents) of the canvas size, the layer
// name, the receiving document's id, mode and working space.
using Content = raster::PlacedPixels;

// The receiving document as the worker sees it.
struct Target {
  std::uint64_t doc_id = 0;
  std::uint64_t width = 0, height = 0;
  color::WorkingSpace space = color::WorkingSpace::Srgb;
  color::ColorMode mode = color::ColorMode::Rgb;
};

// RGB -> four inks of the built-in CMYK profile for `space`, in the form the tile maps take.
raster::PixelTransform to_cmyk(color::WorkingSpace space);
// Ink -> RGB of `space`.
raster::PixelTransform to_rgb(color::WorkingSpace space);

// `plane` on a width x height transparent canvas: scale min(width / W, height / H, 1), the
// shrunk size rounded (at least 1), offsets (canvas - size) / 2 truncated.
raster::Rgba16Raster fit_centered(const raster::Rgba16Raster& plane, std::uint64_t width,
                                  std::uint64_t height);

// 16-bit RGB pixels already in the target's working space.
Content layer_content16(raster::Rgba16Raster rgb, const Target& target, std::string name);
// Float RGB pixels already in the target's working space (flattened PSD and RAW documents).
Content layer_content(raster::RgbaRaster rgb, const Target& target, std::string name);

}  // namespace placed
