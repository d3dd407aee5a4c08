// The Quick selection tool on the canvas: a brush stroke paints seeds on a reduced grid of the
// picture, the graph cut relabels the grid around them while the stroke goes on, the current
// result is shown as an outline (the tools' selection preview), and the stroke's end traces the
// cells whose label changed into a polygon that is added to the selection (subtracted with Alt
// held at the start) as one undo step. A click is a one-dab stroke.
// Holding Space mid-stroke commits it; a command choosing another tool, or another tab, drops
// it (a stroke whose button is already up commits instead). UI thread. The cuts run on a
// "quick-select" thread of their own, one at a time, when the App can start one: the press
// record goes with the cut and comes back with its answer, dabs placed meanwhile wait for it,
// and a stroke released meanwhile commits on the frame that takes the last answer. Without a
// thread the cuts stay on the calling thread and a click commits in its own frame. The row
// passes and the cuts' weights run on the worker pool.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "raster/mod.hpp"
#include "select/quickselect.hpp"
#include "select/selection.hpp"
#include "tools/dispatch.hpp"
#include "tools/lend.hpp"

namespace quicksel {

// Outlines of the live result are traced at most this often, in seconds of the input clock.
inline constexpr double OUTLINE_INTERVAL = 0.08;
// Marching squares' thinning of the outlines, in cells.
inline constexpr float OUTLINE_TOLERANCE = 0.3f;

// The open stroke.
struct Stroke {
  quickselect::QuickSelect segmenter;         // away with the cut while `cut` waits for its answer
  std::vector<selection::Path> outline;       // of every cell labelled selected, image pixels
  tools::Point last{};                        // where the last seed dab was placed, image pixels
  std::vector<tools::Point> waiting;          // dabs placed while the record was away, in order
  tools::Lent<quickselect::QuickSelect> cut;  // the cut in flight
  double outline_time = std::numeric_limits<double>::lowest();
  bool outline_stale = true;
  bool released = false;       // the button is up: the stroke commits once its cuts are done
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
// carrying the remainder: painted at once, or kept in `waiting` while the record is away. True
// when any dab was placed.
bool place_dabs(Stroke& s, tools::Point to, float spacing);

// Cuts the record's pending seeds: handed to a "quick-select" thread when the App starts one
// (the record goes with it and `s.cut` waits for the answer), else here. True when labels
// changed here.
bool cut(app::App& app, Stroke& s);

// Takes the answer of the cut in flight, if it has come (or waits for it when `wait`): the record
// is back. False while it is still away; a thread that ended without answering took the record
// with it, and the stroke is dropped.
bool take_answer(app::App& app, bool wait);

// The polygon of the cells whose label changed since the press, in image pixels: none when no
// path of three points is left or the shape is under 1 pixel wide or tall.
std::optional<selection::SelectionShape> changed_shape(const quickselect::QuickSelect& q);

// The frame's input while Quick selection is the effective tool: starts, continues, refreshes
// and ends the stroke. True when it took the frame.
bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const tools::Hooks& hooks);

// Commits the open stroke to the document's selection, waiting for a cut in flight and cutting
// what waited for it here; nothing without one.
void commit(app::App& app);
// Drops the open stroke without touching the selection.
void drop(app::App& app);

// Every frame before the tools see it: an open stroke is dropped when a command chose another
// tool or another document became active (committed when its button was already up on the same
// document), and committed when the tool is not `in_effect` (Space holds the hand).
void settle(app::App& app, bool in_effect);

}  // namespace quicksel
