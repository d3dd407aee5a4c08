// Line finding for the automatic straightening. Architecture shows plenty of structure even on
// a small copy, so we work on a shrunk grey version; runs of pixels with matching edge
// orientation are merged, and we keep only the elongated ones. Results do not depend on any
// slider, which lets the dialog search once and reuse the list for every mode.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "perspective/model.hpp"
#include "raster/mod.hpp"

namespace perspective {

// How far to shrink a picture before searching (never enlarged), and the resulting pixel size,
// at least 8 each way.
struct AnalysisSize {
  float scale = 1.0f;
  std::uint64_t width = 0, height = 0;
};
AnalysisSize analysis_size(std::uint64_t width, std::uint64_t height);

// Brightness of pixel index i, green weighted most, dimmed by its transparency.
float grey_at(const raster::RgbaRaster& r, std::uint64_t i);

// Edge strength and orientation (0..pi) per pixel from 3 x 3 Sobel sums; the outermost ring
// has no full neighbourhood and is left at zero.
void gradients(std::span<const float> grey, std::size_t width, std::size_t height,
               std::span<float> magnitude, std::span<float> direction);

// The lines, unsorted. Tiny, featureless or curvy pictures simply give none.
std::vector<Segment> detect_lines(const raster::RgbaRaster& image);

}  // namespace perspective
