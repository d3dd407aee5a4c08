// Refine edge: a soft matte (and, when asked, colours with the background taken out) worked out
// from the image along the edge of a selection mask and under the refine brush's strokes. Only a
// rectangle around the edge and the strokes is computed, in blocks of 1024 x 1024, and only the
// blocks near an edge or a stroke do real work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "matting/bits.hpp"
#include "matting/colors.hpp"
#include "raster/mod.hpp"

namespace matting {

struct RefineParams {
  float radius = 10.0f;   // pixels of the given image: half-width of the band worked out again
  float smooth = 0.0f;    // 0 = off
  float feather = 0.0f;   // pixels, 0 = off
  float contrast = 0.0f;  // 0 = off
  float shift = 0.0f;     // signed, 0 = off
  float amount = 0.0f;    // decontamination; 0: none, and no colours in the result
  float scale = 1.0f;     // the image's size relative to the document (1 at full size)
  bool smart = true;
  friend bool operator==(const RefineParams&, const RefineParams&) = default;
};

struct RefineResult {
  std::vector<float> alpha;                // width * height, row-major, 0..1
  std::optional<std::vector<Rgb>> colors;  // present exactly when amount > 0
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
  raster::Rect rect() const { return {x, y, x + width, y + height}; }
};

inline constexpr std::uint64_t REFINE_BLOCK = 1024;

// The refined alpha of the region around the mask's edge and the strokes, or none when the
// sizes differ or are zero, or when there is neither an edge nor a stroke with points. The
// region's outer rows and columns equal the mask (unless on the image border), so the result
// joins the mask outside it without a step.
std::optional<RefineResult> refine(const raster::RgbaRaster& image, const raster::MaskRaster& mask,
                                   std::span<const RefineStroke> strokes,
                                   const RefineParams& params);
std::optional<RefineResult> refine(const raster::Rgba16Raster& image,
                                   const raster::MaskRaster& mask,
                                   std::span<const RefineStroke> strokes,
                                   const RefineParams& params);

}  // namespace matting
