// Shape-mask windows of a layer: circles, rectangles, linear gradients, polygons and masks made
// from the selection, whose combined coverage becomes the layer mask. Plain values; a copy
// deep-copies the polygon points.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

}  // namespace gradmask
