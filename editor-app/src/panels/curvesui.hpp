// Curves panel for an adjustment layer: channel chips, the square graph with the input histogram
// behind it, the curves and the points of the channel on display, adding and moving points by
// clicking and dragging, Reset, the eyedropper row with its hint, and what the curve-point
// eyedropper returns. The rules for points are pure functions and are tested without drawing. UI
// thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "adjust/mod.hpp"
#include "app/state.hpp"

namespace curvesui {

using Point = curves::Point;

// The identity for drawing, the chip marker and Reset: the ends reach 0 and 1 (within 1e-4)
// and every used point lies on the diagonal within 1e-4.
bool is_identity(const curves::Curve& c);
// A curve's colour in a mode (opaque RGB).
std::array<std::uint8_t, 3> colour(std::uint8_t mode, std::size_t channel);

// The plot square on screen: a point (x, y) sits at (left + x side, bottom - y side).
struct Plot {
  float left = 0, top = 0, side = 280;
  float bottom() const { return top + side; }
};

inline constexpr float HIT_RADIUS = 10, MIN_DX = 0.03f, REMOVE_MARGIN = 24;

// The first point strictly within 10 points of a screen position.
std::optional<std::size_t> hit(const std::vector<Point>& pts, const Plot& p, float sx, float sy);
// Whether a new point may go at x: fewer than 16 points and none within 0.03 in x.
bool may_add(const std::vector<Point>& pts, float x);
// Drag start at a press position: the hit point, or a new point on the curve (list sorted by x)
// when one may be added; none otherwise.
std::optional<std::size_t> drag_start(std::vector<Point>& pts, const curves::Curve& shown,
                                      const Plot& p, float sx, float sy);
// A click without a drag: appends a point on the curve when nothing is hit and one may be added.
bool click_add(std::vector<Point>& pts, const curves::Curve& shown, const Plot& p, float sx,
               float sy);
// Moves the dragged point to the pointer, kept between its neighbours; removes it instead (true)
// when the pointer is beyond the plot grown by 24 points and 3 or more points remain.
bool drag_to(std::vector<Point>& pts, std::size_t d, const Plot& p, float sx, float sy);

// The curve panel on the working copy's curves, given the levels it follows.
void curves_panel(app::App& app, adjust::Curves& c, const adjust::Levels& l, std::uint8_t mode);

// The eyedropper row of the curves panel: the levels eyedroppers and the curve-point button.
void pick_row(app::App& app, std::uint8_t mode);

// Adds a picked point to the active adjustment layer's curve of a channel, replacing a point
// within 1e-4 in x; the caller records the history step.
void pick_point(app::App& app, std::size_t channel, float x, float y);

}  // namespace curvesui
