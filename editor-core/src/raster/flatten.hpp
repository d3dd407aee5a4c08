// Whole-raster conversions of document operations: a composite flattened into one opaque 16-bit
// layer over a background (and its K plane), 16-bit planes moved onto the 256 levels of 8-bit
// images, and float rasters quantised to 16 bits.
//
// Flatten builds every tile afresh and polls the current job per tile (a cancelled tile keeps
// zeros); the 8-bit reduction copies a tile only from its first changed value and polls per
// distinct tile; to_rgba16 converts each distinct tile once and never polls. Callable from any
// thread; sources are only read.
#pragma once

#include <cstdint>

#include "color.hpp"
#include "raster/mod.hpp"

namespace raster {

// The flatten background of a colour mode: white for RGB, Gray and CMYK (no ink), L = 100 with
// a = b = 0 (stored 1, 128/255, 128/255) for Lab.
color::Rgb flatten_background(color::ColorMode mode);

// Per pixel (R, G, B, A) of the composite: (q((1 - A) bg + A R), ..., 65535).
Rgba16Raster flatten_rgba16(const RgbaRaster& composite, const color::Rgb& background);
// The K plane of a flattened CMYK layer: k = q(A Ks + (1 - A)) in lanes 0..2 and 65535, with A
// the composite's alpha and Ks lane 0 of the K composite (same size as the composite).
Rgba16Raster flatten_k_plane(const RgbaRaster& composite, const RgbaRaster& k_composite);

// The 8-bit level of a 16-bit value: 257 k with k = round(v / 65535 x 255).
std::uint16_t level8(std::uint16_t v);
// Every value moved to its 8-bit level; tiles already on 8-bit levels stay shared.
Rgba16Raster to_8bit_levels(const Rgba16Raster& src);
MaskRaster to_8bit_levels(const MaskRaster& src);

// Every float quantised (q) channel by channel; slots that shared a tile share its result.
Rgba16Raster to_rgba16(const RgbaRaster& src);

}  // namespace raster
