// The Quick selection tool on the canvas: a brush stroke paints seeds on a reduced grid of the
// picture, the graph cut relabels the grid around them while the stroke goes on, the current
// result is shown as an outline (the tools' selection preview), and the stroke's end traces the
// cells whose label changed into a polygon that is added to the selection (subtracted with Alt
// held at the start) as one undo step. A click is a one-dab stroke committed in the same frame.
// Holding Space mid-stroke commits it; a command choosing another tool, or another tab, drops
// it. UI thread; the row passes and the cuts' weights run on the worker pool.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "quickselect.hpp"
#include "raster/mod.hpp"
#include "selection.hpp"
#include "tools/dispatch.hpp"

namespace quicksel {

// Outlines of the live result are traced at most this often, in seconds of the input clock.
inline constexpr double OUTLINE_INTERVAL = 0.08;
// Marching squares' thinning of the outlines, in cells.
inline constexpr float OUTLINE_TOLERANCE = 0.3f;

// The open stroke.
struct Stroke {
  quickselect::QuickSelect segmenter;
  std::vector<selection::Path> outline;  // of every cell labelled selected, image pixels
  tools::Point last{};                   // where the last seed dab was placed, image pixels
  double outline_time = std::numeric_limits<double>::lowest();
  bool outline_stale = true;
  std::uint64_t document = 0;  // the id of the document it was started on
};

struct State {
  std::optional<Stroke> stroke;
};
State& state(app::App& app);
const State& state(const app::App& app);

// The brush size as the tool uses it: within 1..2500 image pixels, the default for NaN.
float brush_size(const app::App& app);

// The picture asked of the sampling source for a w x h document and a brush radius in image
// pixels: each side rounded at the grid scale, at least 1.
std::array<std::uint64_t, 2> requested_size(std::uint64_t width, std::uint64_t height,
                                            float radius);

// The grid laid on a K x I picture received for a request `requested_width` wide of a document
// `document_width` wide: its size, cells per image pixel, and whether the picture must be
// averaged down to it (otherwise it is used as it is).
struct GridFit {
  std::uint64_t width = 1, height = 1;
  float scale = 1.0f;
  bool reduce = false;
};
GridFit fit_grid(std::uint64_t requested_width, std::uint64_t document_width, std::uint64_t k,
                 std::uint64_t i, float radius);

// The press record over a picture of the document: the grid, its smoothed colours, the labels of
// the current selection (coverage at least 0.5), beta, the radius in cells and the label
// (0 when subtracting).
quickselect::QuickSelect segmenter(const raster::RgbaRaster& picture, std::uint64_t requested_width,
                                   std::uint64_t document_width, float brush,
                                   const std::optional<selection::SelectionPart>& selection,
                                   bool subtract);

// Seeds along the stroke from its last point towards `to` (image pixels) every `spacing`,
// carrying the remainder; true when any label changed in the cuts that followed.
bool drag_to(Stroke& s, tools::Point to, float spacing);

// The polygon of the cells whose label changed since the press, in image pixels: none when no
// path of three points is left or the shape is under 1 pixel wide or tall.
std::optional<selection::SelectionShape> changed_shape(const quickselect::QuickSelect& q);

// The frame's input while Quick selection is the effective tool: starts, continues, refreshes
// and ends the stroke. True when it took the frame.
bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const tools::Hooks& hooks);

// Ends the open stroke and sets the selection; nothing without one.
void commit(app::App& app);
// Drops the open stroke without touching the selection.
void drop(app::App& app);

// Every frame before the tools see it: an open stroke is dropped when a command chose another
// tool or another document became active, and committed when the tool is not `in_effect`
// (Space holds the hand).
void settle(app::App& app, bool in_effect);

}  // namespace quicksel
