// The Mixer brush: a square grid of wet paint carried by the brush, one cell per pixel under
// and around it, that picks up colour from the image, lays its paint down, smears as it moves and
// mixes in a loaded colour from a reservoir that runs out along the stroke.
//
// UI thread. The pickup and the smoothing run over the grid's rows on the caller's pool, the
// deposit over the dab's tiles as the other dabs do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brush/dab.hpp"
#include "color.hpp"
#include "raster/mod.hpp"

namespace brush {

// Straight colour and alpha, 0..1.
using Cell = std::array<float, 4>;

// Largest brush size the grid is made for. The settings file round-trips inf and 1e30 as sizes;
// only the top is clamped, so that a size of 0 or less still gives the smallest grid.
inline constexpr float MIXER_MAX_SIZE = 2500.0f;

// One Mixer stroke's paint, made new at every Mixer stroke start and kept by the application
// between the calls of the stroke.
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

// One Mixer dab at `c` on the layer's pixels, reading `source` (the all-layers composite, the
// layer copy of the stroke start, or the layer itself): first-dab fill, pickup, deposit from the
// grid as it was before this dab's pickup, smoothing (side > 2) and the reservoir's loss.
void mixer_dab(MixerState& state, raster::Rgba16Raster& layer, const raster::Rgba16Raster& source,
               const raster::MaskRaster* selection, const Params& p, Point c);

}  // namespace brush
