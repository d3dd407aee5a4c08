// The Mixer brush models wet paint on the bristles as a square grid with one cell per pixel of the
// brush's footprint and its surroundings. As it moves it lifts colour from the picture, deposits
// what it carries, drags it along, and blends in the loaded colour from a reservoir that empties
// over the stroke.
//
// UI thread. Pickup and smoothing split the grid's rows over the caller's pool; depositing goes
// tile by tile, like every other dab.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brush/dab.hpp"
#include "color.hpp"
#include "raster/mod.hpp"
#include "settings.hpp"

namespace brush {

// Straight colour and alpha, 0..1.
using Cell = std::array<float, 4>;

// Largest brush size the grid is made for. The settings file round-trips inf and 1e30 as sizes;
// only the top is clamped, so that a size of 0 or less still gives the smallest grid.
inline constexpr float MIXER_MAX_SIZE = settings::limit(settings::ToolField::BrushSize).max;

// The paint a Mixer stroke carries. A fresh one is made when a stroke begins, and the App holds it
// across that stroke's calls.
struct MixerState {
  std::vector<Cell> grid;  // side x side cells, cell (i, j) at j * side + i
  // Reused from dab to dab so that a dab allocates nothing; empty in a fresh state.
  std::vector<Cell> scratch, scratch2;
  std::optional<color::Rgb> loaded;  // the reservoir's colour; none for a clean brush
  std::uint64_t side = 2;
  float wet = 0.5f, load = 0.5f, mix = 0.5f;
  float amount = 1.0f;   // paint left in the reservoir
  bool started = false;  // set by the first dab, which fills the grid
};

// A fresh state: side = ceil(min(size, 2500)) + 2 with NaN or sizes <= 0 giving 2 (10.0 -> 12,
// 10.2 -> 13), an all-zero grid, empty scratch grids, amount 1 and not started. `loaded` is the
// main colour in the document's mode, or none when the `mixer_clean` setting is on.
MixerState mixer_stroke_state(float size, float wet, float load, float mix,
                              std::optional<color::Rgb> loaded);

// Applies one Mixer dab centred on `c`. It samples from `source`, which is either the composite of
// all layers, the layer as it was when the stroke began, or the live layer. The steps: fill the
// grid on the first dab, pick colour up, put paint down from the grid as it stood before this
// pickup, blur the grid when its side exceeds 2, and drain the reservoir.
void mixer_dab(MixerState& state, raster::Rgba16Raster& layer, const raster::Rgba16Raster& source,
               const raster::MaskRaster* selection, const Params& p, Point c);

}  // namespace brush
