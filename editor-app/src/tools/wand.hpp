// The magic wand on the canvas: a press seeds a colour flood with a disc of half the brush size
// at the pointer, a drag lays further discs along its path, and the region grows as the pointer
// moves. While the gesture lasts the pending selection is outlined for the canvas at most every
// 0.08 s; at its end the region becomes a polygon combined with the document's selection by the
// gesture's mode as one step: added to it, or subtracted from it when Alt was held at the press.
//
// The flood runs on the document's composite reduced to at most 1024 pixels on its longer side,
// read through the tools' sampling source. UI thread. The gesture's work goes to a "magic-wand"
// thread of its own, one round at a time, when the App can start one: the first round builds the
// engine and the base coverage from the picture and the selection taken at the press, a round
// floods the discs laid so far and traces the outline when one is due, discs laid meanwhile wait
// for the next, and the last one, once the button is up, traces the region's shape; each frame
// only installs what came back. A gesture whose button came up meanwhile commits on the frame
// that takes the last answer. Without a thread each round runs on the calling thread in the
// frame that asks for it. A press whose composite must first be read from the device is pending:
// the read is started, a later frame takes the image up, and the discs laid meanwhile are flooded
// after the press's as they would have been with the image at hand.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "raster/mod.hpp"
#include "select/magicwand.hpp"
#include "select/selection.hpp"
#include "settings.hpp"
#include "tools/dispatch.hpp"
#include "tools/lend.hpp"
#include "tools/selend.hpp"

namespace wand {

// Longest side of the wand's image.
inline constexpr std::uint64_t WAND_SIDE = 1024;
// Shortest time between two previews, seconds of the input clock.
inline constexpr double PREVIEW_SECONDS = 0.08;
// Simplification of the traced outline, wand pixels.
inline constexpr float OUTLINE_TOLERANCE = 0.35f;

// The document's composite at about w x h (straight RGBA), none while there is none to read.
using Source = tools::PictureSource;

// A disc of the gesture: its centre and radius, image pixels.
using Disc = std::array<float, 3>;

// What the press took from the document for the first round to build the engine from: the
// composite read (its tiles shared with the sampling source's copy), the width asked of it, the
// document's width and the selection at the press.
struct Picked {
  raster::RgbaRaster image;
  std::uint64_t requested_width = 0, document_width = 0;
  std::optional<selection::SelectionPart> selection;
};

// One round of the gesture's work, lent whole to the thread and back: the engine and the base
// coverage are built from `picked` when that is there, the discs are flooded in order; then the
// outline of the pending selection is traced when `trace` asks for it, and the region's shape
// when `finish` does, with the selection it ends in when `began` is given.
struct Round {
  std::optional<Picked> picked;
  std::optional<magicwand::MagicWand> engine;
  std::vector<float> base;
  settings::SelMode mode = settings::SelMode::Add;
  std::vector<Disc> discs;
  bool trace = false, finish = false;
  std::optional<selend::Start> began;                             // with `finish`
  bool flooded = false;                                           // answer: discs were flooded
  std::optional<std::vector<selection::Path>> outline;            // answer of `trace`, image pixels
  std::optional<std::optional<selection::SelectionShape>> shape;  // answer of `finish`
  std::optional<selend::End> ending;  // answer of `finish` when the shape is not empty
  void run();
};

// One gesture, from its press to its end.
struct Session {
  std::optional<magicwand::MagicWand> engine;  // none until the first round; away with each round
  // Selection coverage at the wand's working size, taken as the gesture started (all zero if
  // none); away with each round.
  std::vector<float> base;
  settings::SelMode mode = settings::SelMode::New;
  std::array<float, 2> last_seed{};  // image pixels
  double last_refresh = 0.0;         // input clock: when the last outline was asked for
  bool dirty = true;
  std::uint64_t document = 0;      // the id of the document it began on
  std::vector<Disc> waiting{};     // discs laid and not flooded yet, in order
  tools::Lent<Round> flood{};      // the round in flight
  bool released = false;           // the button is up: the gesture commits once its rounds are done
  std::optional<Picked> picked{};  // until the first round takes it
  // The region's shape, once the last round has traced it.
  std::optional<std::optional<selection::SelectionShape>> shape{};
  // The press's composite while its read is on its way: `picked` waits with an empty image, the
  // discs laid meanwhile wait with it, and no round goes out until the image is in.
  std::optional<tools::AwaitedPicture> awaited{};
  // The document and selection the gesture began on, for the last round to compose with, and
  // the selection that round made of the region.
  std::optional<selend::Start> began{};
  std::optional<selend::End> ending{};
};

// The wand's part of the App: the open gesture, if any.
struct State {
  std::optional<Session> session;
};
State& state(app::App& app);
const State& state(const app::App& app);

// The wand's image size for a W x H document: the longer side at most 1024, never enlarged,
// each side at least 1.
std::pair<std::uint64_t, std::uint64_t> wand_size(std::uint64_t w, std::uint64_t h);

// The brush size as the wand reads it: within 1..2500, NaN the default.
float brush_size(const settings::Settings& s);

// The per-pixel combination of the base coverage with the wand's by mode: New the wand's, Add
// max(base, m), Subtract min(base, 1 − m), Intersect min(base, m).
std::vector<float> combine(std::span<const float> base, std::span<const float> m,
                           settings::SelMode mode);

// Closed paths of a coverage plane of the wand's grid, in image pixels.
std::vector<selection::Path> outline(std::span<const float> plane, std::size_t w, std::size_t h,
                                     float scale);

// The canvas frame while the wand is the effective tool; true when it took the frame.
bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const Source& source);

// Sends the gesture's next round with what waits for it (the press's picture, the discs),
// tracing the outline when `trace` and the region's shape when `finish`, `now` being the input
// clock: to a "magic-wand" thread when the App starts one (the engine goes with it and `s.flood`
// waits for the answer), else run here and taken in at once. Nothing while a round is away; true
// when one was sent.
bool send(app::App& app, Session& s, bool trace, bool finish, double now);

// Takes the answer of the round in flight, if it has come (or waits for it when `wait`): the
// engine is back and a traced outline is shown. False while it is still away; a thread that ended
// without answering took the engine with it, and the gesture is dropped.
bool take_answer(app::App& app, bool wait);

// Every frame before the tools see it, whichever tool is in effect: drops the gesture when its
// document is no longer the active one, marks it
// `released` when its button is up, takes a round's answer, hands on what waited for it, and
// commits once the button is up and the rounds are done.
void settle(app::App& app, app::Ui& ui, bool released);

// Ends the open gesture, waiting for a round in flight and doing what waited for it here:
// the region becomes the document's selection (one step). Nothing without a gesture.
void commit(app::App& app);

// Drops the open gesture without committing it.
void discard(app::App& app);
// Before a frame's keys and commands, which read and change the selection: a gesture whose
// button is up on the active document commits, waiting for its last round.
void finish_released(app::App& app);

}  // namespace wand
