// Small reads for the tools: the document's colour under one point (the canvas's eyedropper), the
// selection's coverage under one point, and a rectangle of pixels copied out row-major. The
// raster module knows neither documents nor colour modes, so the caller hands in how a one-pixel
// region is composed and how a colour of the document's mode is shown on screen. The point reads
// run on the UI thread; the rectangle copy runs on the calling thread's pool.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "raster/mod.hpp"

namespace raster {

// The composite of a region, the region's top-left pixel first; `k` carries a CMYK document's
// black lane (its first channel is the stored K).
struct RegionComposite {
  RgbaRaster color;
  std::optional<RgbaRaster> k;
};
using RegionReader = std::function<std::optional<RegionComposite>(const Rect&)>;
// A colour of the document's mode (with its K value when one was found) as sRGB for the screen.
using ScreenColour =
    std::function<std::array<float, 3>(const std::array<float, 3>& value, std::optional<float> k)>;

// The screen colour of the document pixel under (x, y) in a width x height document: none when
// the point lies outside (the right and bottom edges included) or the region cannot be composed.
std::optional<std::array<float, 3>> sample_region_at(std::uint64_t width, std::uint64_t height,
                                                     const RegionReader& read,
                                                     const ScreenColour& to_screen, float x,
                                                     float y);

// The selection's coverage under a point of image pixels and whether the point counts as
// selected (coverage above 0.5). `inside` is false, and the coverage 0, without a mask and for a
// point outside it (the right and bottom edges included, NaN too).
struct CoverageAt {
  bool inside = false;
  float coverage = 0.0f;
  friend bool operator==(const CoverageAt&, const CoverageAt&) = default;
};
CoverageAt coverage_at(const MaskRaster* mask, float x, float y);

// The pixels of the rectangle of `width` columns from (x0, y0) over `rows` rows, row-major: row r
// of the result is image row y0 + r. The rectangle must lie inside the raster (a read outside
// stops the program). Rows are copied in parallel.
std::vector<Rgba> collect_rect(const RgbaRaster& r, std::uint64_t x0, std::uint64_t y0,
                               std::uint64_t width, std::uint64_t rows);

}  // namespace raster
