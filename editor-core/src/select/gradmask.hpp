// Shape-mask windows of a layer: circles, rectangles, linear gradients, polygons and masks made
// from the selection, whose combined coverage becomes the layer mask. Plain values; a copy
// deep-copies the polygon points.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "raster/mod.hpp"
#include "select/selection.hpp"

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
// scaled by `scale`; the caller passes at least one window. Band by band, rows and then tiles in
// parallel on the caller's pool; a feathered polygon looks for its nearest edge through a grid of
// edge lists, so its cost grows with the pixels, not with pixels times corners.
raster::MaskRaster render(std::span<const MaskWindow> windows, std::uint64_t width,
                          std::uint64_t height, float scale);

// Ramer-Douglas-Peucker thinning of the stretch first..last of an outline: sets keep[i] for the
// points that lie farther than `tolerance` from the chords; the ends are left as they are. A
// window from the selection is thinned exactly as the selection's own outlines are.
inline void simplify(std::span<const selection::Point> points, std::span<std::uint8_t> keep,
                     std::size_t first, std::size_t last, float tolerance) {
  selection::simplify(points, keep, first, last, tolerance);
}

// The corners of a polygon window for a closed outline on a document of width x height: the
// first point and the one farthest from it always stay, and each half between them is thinned
// to max(max(width, height) x 0.0008, 1) pixels. Outlines of three points or fewer stay whole.
std::vector<std::array<float, 2>> outline_corners(std::span<const selection::Point> outline,
                                                  std::uint64_t width, std::uint64_t height);

// A window's handles on the canvas, in this order: the main handle (id MOVE: centre, or a linear
// window's middle); for an ellipse or rectangle the ends of its two axes (AXIS_U, AXIS_V) and the
// turning handle beyond the second axis' far side (TURN, 1.25 half-heights out); for a linear
// window its start and end (START, END); for a polygon each corner (CORNER, value = its index).
inline constexpr std::uint8_t MOVE = 0, AXIS_U = 1, AXIS_V = 2, TURN = 3, START = 4, END = 5,
                              CORNER = 6;
struct Handle {
  std::uint8_t id = MOVE;
  std::uint32_t value = 0;
  std::array<float, 2> at{};
};
std::vector<Handle> window_handles(const MaskWindow& w);

// The window with handle (id, value) dragged to the document point `to`, the pointer having been
// at `from` a moment before (a move keeps the grab offset).
MaskWindow drag_handle(const MaskWindow& w, std::uint8_t id, std::uint32_t value,
                       std::array<float, 2> from, std::array<float, 2> to);

}  // namespace gradmask
