// Drawing pen paths over the image while the pen tool is active: every path as a pale line with a
// dark outline, a preview of the segment the next click would add, handles with their end knobs,
// anchors as little squares, and a ring around the first anchor when clicking it would close the
// path. Curves are flattened to within two screen points at any zoom. The overlay is first computed
// as plain shapes (`pen_overlay`), so tests can inspect it without a window. UI thread.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/state.hpp"
#include "canvas/canvas.hpp"

namespace canvas {

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct PenOverlay {
  struct Line {
    std::vector<Vec2> points;  // screen points
    float width = 1.0f;
    Rgba8 colour;
  };
  struct Knob {  // a handle's end
    Vec2 at;
  };
  struct Square {  // an anchor
    Vec2 at;
    bool current_last = false;  // the open path's last point: filled white
  };
  // Drawn in this order: path strokes (halo then line), the pending segment, then each point's
  // handle lines and knobs before its square, and the closing ring after the first square.
  std::vector<Line> lines;
  struct PointMarks {
    std::vector<Line> handle_lines;
    std::vector<Knob> knobs;
    Square square;
    bool ring = false;
  };
  std::vector<PointMarks> points;
};

// What the pen shows for the active document at `zoom` with the image's top-left at `origin`;
// `pointer` is the hovering pointer in image pixels. Empty unless the pen is the tool, no
// free transform is open and a document is.
PenOverlay pen_overlay(const app::App& app, Vec2 origin, float zoom, std::optional<Vec2> pointer);

// Paints pen_overlay.
void draw_pen_paths(ImDrawList* dl, const app::App& app, Vec2 origin, float zoom,
                    std::optional<Vec2> pointer);

}  // namespace canvas
