// The magic wand on the canvas: a press seeds a colour flood with a disc of half the brush size
// at the pointer, a drag lays further discs along its path, and the region grows as the pointer
// moves. While the gesture lasts the pending selection is outlined for the canvas at most every
// 0.08 s; at its end the region becomes a polygon combined with the document's selection by the
// gesture's mode as one step: added to it, or subtracted from it when Alt was held at the press.
//
// The flood runs on the document's composite reduced to at most 1024 pixels on its longer side,
// read through the tools' sampling source. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "magicwand.hpp"
#include "raster/mod.hpp"
#include "selection.hpp"
#include "settings.hpp"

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

// One gesture, from its press to its end.
struct Session {
  magicwand::MagicWand engine;
  // Selection coverage at the wand's working size, taken as the gesture started (all zero if none).
  std::vector<float> base;
  settings::SelMode mode = settings::SelMode::New;
  std::array<float, 2> last_seed{};  // image pixels
  double last_refresh = 0.0;         // input clock
  bool dirty = true;
  std::uint64_t document = 0;  // the id of the document it began on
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

// Ends the open gesture: the region becomes the document's selection (one step). Nothing
// without a gesture.
void commit(app::App& app);

// Drops the open gesture without committing it.
void discard(app::App& app);

}  // namespace wand
