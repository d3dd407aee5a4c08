// The Quick selection tool on the canvas: a brush stroke paints seeds on a reduced grid of the
// picture, the graph cut relabels the grid around them while the stroke goes on, the current
// result is shown as an outline (the tools' selection preview), and the stroke's end traces the
// cells whose label changed into a polygon that is added to the selection (subtracted with Alt
// held at the start) as one undo step. A click is a one-dab stroke.
// Holding Space mid-stroke commits it; a command choosing another tool, or another tab, drops
// it (a stroke whose button is already up commits instead). UI thread. The stroke's work goes
// to a "quick-select" thread of its own, one round at a time, when the App can start one: the
// first round builds the press record from the picture and the selection taken at the press, a
// round takes the dabs that waited with it and cuts them, traces the live outline when one is
// due, and the last one, once the button is up, traces the changed cells' shape; each frame only
// installs what came back. A stroke released meanwhile commits on the frame that takes the last
// answer. Without a thread each round runs on the calling thread in the frame that asks for it.
// A press whose picture must first be read from the device is pending: the read is started, a
// later frame takes the picture up, and the dabs placed meanwhile are cut after the press's as
// they would have been with the picture at hand.
// The row passes and the cuts' weights run on the pool of the thread doing the round.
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
#include "tools/selend.hpp"

namespace quicksel {

// Outlines of the live result are traced at most this often, in seconds of the input clock.
inline constexpr double OUTLINE_INTERVAL = 0.08;
// Marching squares' thinning of the outlines, in cells.
inline constexpr float OUTLINE_TOLERANCE = 0.3f;

// What the press took from the document for the first round to build the record from: the
// picture (its tiles shared with the sampling source's copy), the request it answered, the brush
// size, the selection and Alt as they were at the press, and the press point (image pixels).
struct Press {
  raster::RgbaRaster picture;
  std::uint64_t requested_width = 0, document_width = 0;
  float brush = 1.0f;
  std::optional<selection::SelectionPart> selection;
  bool subtract = false;
  tools::Point at{};
};

// One round of the stroke's work, lent whole to the thread and back: the record is built from
// `press` when that is there (and seeded at its point), then each pointer move's dabs are painted
// and cut in turn, as they would have been had every move had a round of its own; then the live
// outline is traced when `trace` asks for it, and the shape of the changed cells when `finish`
// does, with the selection it ends in when `began` is given.
struct Round {
  std::optional<Press> press;
  quickselect::QuickSelect segmenter;
  std::vector<std::vector<tools::Point>> dabs;  // one list per pointer move, in order
  bool trace = false, finish = false;
  std::optional<selend::Start> began;                             // with `finish`
  bool cut = false;                                               // answer: seeds were cut
  std::optional<std::vector<selection::Path>> outline;            // answer of `trace`, image pixels
  std::optional<std::optional<selection::SelectionShape>> shape;  // answer of `finish`
  std::optional<selend::End> ending;  // answer of `finish` when the shape is not empty
  void run();
};

// The open stroke.
struct Stroke {
  quickselect::QuickSelect segmenter;    // empty until the first round; away with each round
  std::optional<Press> press;            // until the first round takes it
  std::vector<selection::Path> outline;  // of every cell labelled selected, image pixels
  tools::Point last{};                   // where the last seed dab was placed, image pixels
  // Dabs not yet painted into the record, one list per pointer move, in order: the cut follows
  // each move's dabs, so what a stroke selects does not hang on how late its rounds come back.
  std::vector<std::vector<tools::Point>> waiting;
  tools::Lent<Round> cut;  // the round in flight
  // The changed cells' shape, once the last round has traced it, and the selection it ends in.
  std::optional<std::optional<selection::SelectionShape>> shape;
  std::optional<selend::End> ending;
  // The document and selection the stroke began on, for the last round to compose with.
  std::optional<selend::Start> began;
  double outline_time = std::numeric_limits<double>::lowest();  // when the last trace was asked
  bool outline_stale = true;
  bool released = false;       // the button is up: the stroke commits once its rounds are done
  std::uint64_t document = 0;  // the id of the document it was started on
  // The press's picture while its read is on its way: `press` waits with an empty picture, the
  // dabs placed meanwhile wait with it, and no round goes out until the picture is in.
  std::optional<tools::AwaitedPicture> awaited;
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

// Dabs along the stroke from its last point towards `to` (image pixels) every `spacing`,
// carrying the remainder, kept in `waiting` as one move's dabs for the next round. True when any
// dab was placed.
bool place_dabs(Stroke& s, tools::Point to, float spacing);

// Sends the stroke's next round with what waits for it (the press, the dabs, the pending seeds),
// tracing the live outline when `trace` and the changed cells' shape when `finish`, `now` being
// the input clock: to a "quick-select" thread when the App starts one (the record goes with it
// and `s.cut` waits for the answer), else run here and taken in at once. Nothing while a round
// is away; true when one was sent.
bool send(app::App& app, Stroke& s, bool trace, bool finish, double now);

// Takes the answer of the round in flight, if it has come (or waits for it when `wait`): the
// record is back and a traced outline is shown. False while it is still away; a thread that
// ended without answering took the record with it, and the stroke is dropped.
bool take_answer(app::App& app, bool wait);

// The polygon of the cells whose label changed since the press, in image pixels: none when no
// path of three points is left or the shape is under 1 pixel wide or tall.
std::optional<selection::SelectionShape> changed_shape(const quickselect::QuickSelect& q);

// The frame's input while Quick selection is the effective tool: starts, continues, refreshes
// and ends the stroke. True when it took the frame.
bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const tools::Hooks& hooks);

// Commits the open stroke to the document's selection, waiting for a round in flight and doing
// what waited for it here; nothing without one.
void commit(app::App& app);
// Drops the open stroke without touching the selection.
void drop(app::App& app);
// Before a frame's keys and commands, which read and change the selection: a stroke whose button
// is up on the active document commits, waiting for its last round, so that a key pressed right
// after the release acts on the selection the stroke made.
void finish_released(app::App& app);

// Every frame before the tools see it: an open stroke is dropped when a command chose another
// tool or another document became active (committed when its button was already up on the same
// document), and committed when the tool is not `in_effect` (Space holds the hand).
void settle(app::App& app, bool in_effect);

}  // namespace quicksel
