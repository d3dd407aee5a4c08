// The magic wand on the canvas: a press seeds a colour flood with a disc of half the brush size
// at the pointer, a drag lays further discs along its path, and the region grows as the pointer
// moves. While the gesture lasts the pending selection is outlined for the canvas at most every
// 0.08 s; at its end the region becomes a polygon combined with the document's selection by the
// gesture's mode as one step: added to it, or subtracted from it when Alt was held at the press.
//
// The flood runs on the document's composite reduced to at most 1024 pixels on its longer side,
// read through the tools' sampling source. UI thread. The floods run on a "magic-wand" thread of
// their own, one at a time, when the App can start one: the engine goes with the discs laid so
// far and comes back with the grown region, discs laid meanwhile wait for it, and a gesture whose
// button came up meanwhile commits on the frame that takes the last answer. Without a thread the
// discs flood on the calling thread as they are laid.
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
#include "tools/lend.hpp"

namespace wand {

// Longest side of the wand's image.
inline constexpr std::uint64_t WAND_SIDE = 1024;
// Shortest time between two previews, seconds of the input clock.
inline constexpr double PREVIEW_SECONDS = 0.08;
// Simplification of the traced outline, wand pixels.
inline constexpr float OUTLINE_TOLERANCE = 0.35f;

// The document's composite at about w x h (straight RGBA), none while there is none to read.
using Source = std::function<std::optional<raster::RgbaRaster>(const app::App&, std::uint64_t w,
                                                               std::uint64_t h)>;

// A disc of the gesture: its centre and radius, image pixels.
using Disc = std::array<float, 3>;

// One gesture, from its press to its end.
struct Session {
  magicwand::MagicWand engine;  // away with the flood while `flood` waits for its answer
  // Selection coverage at the wand's working size, taken as the gesture started (all zero if none).
  std::vector<float> base;
  settings::SelMode mode = settings::SelMode::New;
  std::array<float, 2> last_seed{};  // image pixels
  double last_refresh = 0.0;         // input clock
  bool dirty = true;
  std::uint64_t document = 0;                 // the id of the document it began on
  std::vector<Disc> waiting{};                // discs laid and not flooded yet, in order
  tools::Lent<magicwand::MagicWand> flood{};  // the flood in flight
  bool released = false;  // the button is up: the gesture commits once its floods are done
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

// Floods the discs that wait, in order: handed to a "magic-wand" thread when the App starts one
// (the engine goes with them and `s.flood` waits for the answer), else here. Nothing while a
// flood is away.
void flood(app::App& app, Session& s);

// Takes the answer of the flood in flight, if it has come (or waits for it when `wait`): the
// engine is back. False while it is still away; a thread that ended without answering took the
// engine with it, and the gesture is dropped.
bool take_answer(app::App& app, bool wait);

// Every frame before the tools see it, whichever tool is in effect: marks the gesture
// `released` when its button is up, takes a flood's answer and refreshes the outline from it,
// hands on the discs that waited, and commits once the button is up and the floods are done.
void settle(app::App& app, app::Ui& ui, bool released);

// Ends the open gesture, waiting for a flood in flight and flooding what waited for it here:
// the region becomes the document's selection (one step). Nothing without a gesture.
void commit(app::App& app);

// Drops the open gesture without committing it.
void discard(app::App& app);

}  // namespace wand
