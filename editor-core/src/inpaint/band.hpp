// Where content-aware fill may copy from: by default a band of pixels around the hole whose
// width grows with the hole's thickness and size, to which the user's strokes add or from which
// they take away. Any thread; the tile builds run on the calling thread's pool.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "raster/mod.hpp"

namespace inpaint {

// The largest finite f32: no seed can be reached from there.
inline constexpr float UNREACHED = 3.4028235e38f;

// Two-pass chamfer distance (steps 1 and 1.4142135) to the nearest non-zero byte.
std::vector<float> chamfer_distance(std::span<const std::uint8_t> mask, std::uint64_t w,
                                    std::uint64_t h);

// The margin of the band of a hole whose box has the longer side `side` and whose thickness is
// `thickness`, at `scale`.
float band_margin(float thickness, float side, float scale);

// The band of the hole (any non-zero value): 65,535 at the pixels outside it within the margin,
// else 0. `scale` takes the caller's coordinates to the mask's pixels.
raster::MaskRaster sampling_band(const raster::MaskRaster& hole, float scale);

// A painted sampling stroke: points and radius in the caller's coordinates; erase clears.
struct StrokeEntry {
  std::vector<std::pair<float, float>> points;
  float radius = 0.0f;
  bool erase = false;
};
// Paints (or erases) each stroke in order as hard discs along its path.
void stroke_mask(raster::MaskRaster& mask, std::span<const StrokeEntry> strokes, float scale);

}  // namespace inpaint
