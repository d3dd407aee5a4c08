// Finds the straight edges the automatic corrections fit to. A small grey copy of the photo
// (1000 pixels on its longer side at most) is enough to see a building's lines and keeps this
// fast; neighbouring pixels with the same edge direction are joined, and only long, thin groups
// are kept, as segments in the model's centred coordinates. The result does not depend on the
// settings, so the panel finds the lines once and fits every mode to the same list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "perspective/model.hpp"
#include "raster/mod.hpp"

namespace perspective {

// The size a w x h image is analysed at: shrunk (never enlarged) so its longer side is at most
// 1000, in single precision, each side rounded and at least 8.
struct AnalysisSize {
  float scale = 1.0f;
  std::uint64_t width = 0, height = 0;
};
AnalysisSize analysis_size(std::uint64_t width, std::uint64_t height);

// (0.3 R + 0.59 G + 0.11 B) * A of pixel i = y * width + x.
float grey_at(const raster::RgbaRaster& r, std::uint64_t i);

// Sobel magnitude / 8 and edge direction in [0, pi) of every interior pixel of the grey plane;
// the outer one-pixel border keeps 0 in both. Rows in parallel.
void gradients(std::span<const float> grey, std::size_t width, std::size_t height,
               std::span<float> magnitude, std::span<float> direction);

// The straight segments of the image, in the order they were found; empty when the image is
// under 8 pixels on a side, flat or without long straight edges.
std::vector<Segment> detect_lines(const raster::RgbaRaster& image);

}  // namespace perspective
