// The "Color curves" tab of the colour-grading window: the grade's five hue, luminance and
// saturation curves, one at a time in a plot where points are added, dragged and removed. The
// plot's pointer handling is a pure function of the frame's events (edit_curve), so that it is
// tested without a toolkit; the drag state lives in the toolkit's per-widget memory.
// UI thread only, except the pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "adjust/mod.hpp"
#include "text.hpp"

namespace gradeui {

inline constexpr std::size_t CURVE_COUNT = 5;
inline constexpr std::size_t CURVE_POINTS = 12;

// Curves 0 to 2 run over hue, which wraps at 1.
bool hue_axis(std::size_t curve);

// Whether a curve's counted points bend it: some y differs from 0 (NaN counts).
bool curve_marked(const adjust::GradeCurve& c);

// The plot's rectangle in screen pixels and the value area derived from it.
struct PlotRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float value_height() const { return (bottom - 16) - (top + 6); }
  float middle() const { return ((top + 6) + (bottom - 16)) / 2; }
  // Screen position of a curve point.
  std::array<float, 2> at(float x, float y) const {
    return {left + x * width(), middle() - y * value_height() / 2};
  }
};

using Point = std::array<float, 2>;

// The pointer events of one frame on the plot.
struct CurveInput {
  bool double_clicked = false;  // a primary double click released on the plot
  bool drag_started = false;
  bool clicked = false;  // a primary click (or keyboard activation)
  bool dragging = false;
  bool drag_stopped = false;
  std::optional<Point> pointer;  // the pointer of the interaction
  std::optional<Point> press;    // where the pointer was pressed
};

struct CurveEdit {
  adjust::GradeCurve curve;
  std::optional<std::uint32_t> drag;  // the dragged point, to keep in memory
  bool changed = false;
};

// One frame of the plot's editing: removing by double click, adding by click or by starting a
// drag away from every point, dragging (more than 30 px outside the plot removes the point),
// then the write-back (clamped, stably sorted, the drag following its point).
CurveEdit edit_curve(const adjust::GradeCurve& stored, bool hue, const PlotRect& r,
                     const CurveInput& in, std::optional<std::uint32_t> drag);

// The tab: selector row, hint, plot.
void curves_tab(text::Lang lang, std::array<adjust::GradeCurve, CURVE_COUNT>& curves,
                std::uint32_t& selected);

}  // namespace gradeui
