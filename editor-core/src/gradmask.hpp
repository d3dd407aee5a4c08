// Shape-mask windows of a layer: circles, rectangles, linear gradients, polygons and masks made
// from the selection, whose combined coverage becomes the layer mask. Plain values; a copy
// deep-copies the polygon points.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/mod.hpp"

namespace gradmask {

struct MaskWindow {
  std::uint8_t kind = 0;  // 3 is the polygon, the only kind with a point list
  std::array<float, 8> geometry{};
  float softness = 0.0f;
  bool inverted = false;
  bool subtract = false;
  std::vector<std::array<float, 2>> points;

  friend bool operator==(const MaskWindow&, const MaskWindow&) = default;
};

// Window kinds; an ellipse and a rectangle keep centre x, centre y, half-width, half-height and
// angle (radians) in `geometry`, a linear window its start (x, y) and end (x, y).
inline constexpr std::uint8_t ELLIPSE = 0, LINEAR = 1, RECT = 2, POLYGON = 3;

// The coverage 0..1 of the windows at the full-size point (x, y): the largest of the adding
// windows times what the subtracting ones leave (only the latter when none adds).
float coverage(std::span<const MaskWindow> windows, float x, float y);

// The windows rendered into a mask of width x height whose pixels stand for full-size pixels
// scaled by `scale`; the caller passes at least one window. Tiles in parallel on the caller's
// pool.
raster::MaskRaster render(std::span<const MaskWindow> windows, std::uint64_t width,
                          std::uint64_t height, float scale);

}  // namespace gradmask
