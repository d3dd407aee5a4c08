// The last things the canvas pass paints, following the pointer: the pointer's marks on the
// ruler strips with the unit in their corner, the brush-sizing gesture's ring and label, the
// tool cursor (a circle of the brush size, "+" or "−" for the selection brushes, the hardness
// inside for the painting tools), and the drop hint while files are dragged over the window.
// The shapes are worked out by plain functions, tested without a window; the painting is thin.
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "canvas/canvas.hpp"

struct ImDrawList;

namespace canvas {

// The ring of the sizing gesture, its hardness and its label's text.
struct SizingRing {
  float radius = 0.0f;                 // screen points
  std::optional<float> hardness_disc;  // radius of the filled hardness disc
  std::optional<float> inner;          // radius of the inner ring
  std::string label;
};
// `value` is the setting as stored (the raw-mask brush's share of the long side too), `shown`
// the size the label gives in pixels, `hardness` 0..1; only the painting brush and the raw-mask
// brush show theirs (`with_hardness`).
SizingRing sizing_ring(bool with_hardness, float scale, float value, float shown, float hardness,
                       std::string_view size_text, std::string_view hardness_text);
// The label box's top edge: below the ring when it ends above `clip_bottom`, else above it.
float sizing_label_top(float centre_y, float radius, float box_half_height, float clip_bottom);

// The tool cursor around the pointer; none for tools without one.
struct Cursor {
  float radius = 0.0f;
  std::optional<std::string_view> sign;  // "+" or "−" for the selection brushes
  std::optional<float> hardness;         // radius of the hardness circle
};
// The ring a tool shows around the pointer: none, the painting brush's (with its hardness), the
// selection brushes' (with the sign of their mode), or the liquify brush's.
enum class Ring : std::uint8_t { None, Paint, Select, Liquify };
std::optional<Cursor> tool_cursor(Ring ring, float brush_size, float hardness, float liquify_size,
                                  float zoom, bool alt);

// The ruler corner's unit name.
std::string_view unit_label(std::uint8_t ruler_unit);

// What the overlays read in a frame.
struct PointerOverlays {
  Rect panel, canvas_rect;
  bool rulers = false;
  std::uint8_t ruler_unit = 0;
  std::optional<Vec2> pointer;  // the latest pointer position, none outside the window
  bool hovered = false;         // the canvas area is hovered
  float zoom = 1.0f;
  std::optional<Cursor> cursor;  // none when hidden
  // The sizing gesture: press point and its ring.
  std::optional<std::pair<Vec2, SizingRing>> sizing;
  // The drop hint's texts, while files are dragged over the window.
  std::optional<std::pair<std::string, std::string>> drop_hint;
};
void paint_pointer_overlays(ImDrawList* dl, const PointerOverlays& in);

}  // namespace canvas
