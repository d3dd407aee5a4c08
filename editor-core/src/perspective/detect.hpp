// Straight edges of a photo for the automatic perspective modes: the image is reduced to at most
// 1000 pixels along its longer side, turned grey, blurred a little; pixels whose gradient
// directions agree grow into regions, and the long thin regions become segments in normalised
// coordinates (see model.hpp). The dialog runs this once and reuses the result for every fit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "perspective/model.hpp"
#include "raster/mod.hpp"

namespace perspective {

// The analysis size of a w x h image: scale s = min(1000 / max(w, h), 1) in single precision and
// sides max(round(side * s), 8).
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
