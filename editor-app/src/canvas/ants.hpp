// Marching ants and dashed paths on the canvas: a white line under black dashes that move along
// it, and the ants of the selection itself. The dash cutting and the thinning of dense outlines
// are plain functions, tested without a window. UI thread only.
#pragma once

#include <span>
#include <vector>

#include "app/state.hpp"
#include "canvas/canvas.hpp"
#include "select/selection.hpp"

struct ImDrawList;

namespace canvas {

inline constexpr float ANT_DASH = 4.0f, ANT_GAP = 4.0f;

// The phase of the ants at a time in seconds: 12 points per second, repeating every 8.
float ants_phase(double time);

// The points of a closed polygon with those closer than half a point to the previous kept one
// dropped (the first always stays), the first repeated at the end; empty when fewer than two
// points stay.
std::vector<Vec2> thin_closed(std::span<const Vec2> polygon);

// The dashes of an open polyline: runs of `dash` points separated by `gap`, the pattern shifted
// by `phase` along the line; each run a polyline of its own.
std::vector<std::vector<Vec2>> dash_runs(std::span<const Vec2> line, float dash, float gap,
                                         float phase);

// A white line under black dashes along an open polyline, 1 point wide.
void draw_dashed(ImDrawList* dl, std::span<const Vec2> line, float phase);

// Ants along a closed polygon in screen points, when its box meets the clip grown by 2 points;
// sets `drew` when it drew something.
void draw_marching_ants(ImDrawList* dl, std::span<const Vec2> polygon, const Rect& clip,
                        float phase, bool& drew);

// Ants along a closed path in image pixels, for the image's top-left at `origin` on screen at
// `zoom`; as `draw_marching_ants`.
void draw_path_ants(ImDrawList* dl, const selection::Path& path, Vec2 origin, float zoom,
                    const Rect& clip, float phase, bool& drew);

// How long the ants wait before they move on, in milliseconds.
inline constexpr double ANTS_REPAINT_MS = 80.0;

// The ants of the selection: of the selection being made when a tool lends one (`in_place`),
// else of the document's, which a free transform, a session's preview and the feather dialog
// hide while they show their own; an inverted selection runs around the image as well. While
// ants are drawn and the window has focus a repaint is asked for, so that they keep moving.
void draw_selection_ants(ImDrawList* dl, const app::App& app, app::Ui& ui, Vec2 origin, float zoom,
                         const Rect& clip, double time, bool focused,
                         const std::vector<selection::Path>* in_place);

}  // namespace canvas
