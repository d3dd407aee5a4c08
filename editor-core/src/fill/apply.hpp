// Laying a plain colour into layer pixels through a per-pixel amount: the bucket's fill through
// its coverage (and the delete of one channel through a full coverage), and the fill of chosen
// colour channels through a selection. The tile loops run in parallel on the calling thread's
// pool; the calls return once they are done. The document belongs to the calling thread.
#pragma once

#include <array>
#include <cstdint>

#include "document/mod.hpp"
#include "raster/mod.hpp"

namespace fill {

// Which of red, green, blue and K a fill edits.
struct Channels {
  std::array<bool, 4> on{true, true, true, true};
  bool all() const { return on[0] && on[1] && on[2] && on[3]; }
  // One channel alone (red 0, green 1, blue 2, K 3).
  static Channels only(std::uint8_t index) {
    Channels c{{false, false, false, false}};
    if (index < 4) c.on[index] = true;
    return c;
  }
};

// What fill_coverage lays: the colour in the document's stored encoding (CMYK: 1 - ink of C, M,
// Y), the stored K (1 - K ink; used in CMYK documents), the value a mask moves toward, and the
// opacity (0..1).
struct ColourFill {
  std::array<float, 3> colour{};
  Channels channels;
  float k = 1.0f;
  float mask_value = 0.0f;
  float opacity = 1.0f;
};

// Fills the active layer through `coverage` (the document's size, 0..1) inside `box`, by the
// amount coverage x opacity x selection: its mask when the document edits masks (toward the mask
// value), else its pixels and, in a CMYK document, its K plane (made white first when missing),
// by the over rule. Channels left out keep their old values; a K plane made for the fill goes
// again when K is left out. Marks the document changed. Only tiles with some amount are written.
void fill_coverage(document::Document& doc, const raster::PlaneRaster& coverage,
                   const raster::Rect& box, const ColourFill& fill);

// `r` with the flagged colour channels moved toward `colour` by the selection's value (fully
// without a selection), alpha untouched. A tile whose selection tile is all zero, or every tile
// once the current job is cancelled, stays shared with `r` and unchanged. A selection of another
// size counts as none.
raster::Rgba16Raster fill_channels_masked(const raster::Rgba16Raster& r,
                                          const std::array<float, 3>& colour,
                                          const std::array<bool, 3>& flags,
                                          const raster::MaskRaster* selection);

}  // namespace fill
