// The document's colour under one point, for the canvas's eyedropper. The raster module knows
// neither documents nor colour modes, so the caller hands in how a one-pixel region is composed
// and how a colour of the document's mode is shown on screen. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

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

}  // namespace raster
