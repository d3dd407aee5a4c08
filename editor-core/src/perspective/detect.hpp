// Finds the straight edges the automatic corrections fit to. A grey copy no wider or taller
// than 1000 pixels shows a building's lines well enough and keeps this quick; neighbouring
// pixels whose edges point the same way are joined, and only long, thin groups survive, as
// segments in the model's centred coordinates. No setting changes what is found, so the panel
// looks once and fits every mode to the same list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "perspective/model.hpp"
#include "raster/mod.hpp"

namespace perspective {

// The working size for a w x h picture: scaled down, never up, until neither side exceeds 1000
// (computed in float), then each side rounded to whole pixels with 8 as the floor.
struct AnalysisSize {
  float scale = 1.0f;
  std::uint64_t width = 0, height = 0;
};
AnalysisSize analysis_size(std::uint64_t width, std::uint64_t height);

// A grey weighted 0.3 / 0.59 / 0.11 over red, green and blue, times alpha, for the pixel at
// y * width + x.
float grey_at(const raster::RgbaRaster& r, std::uint64_t i);

// Sobel magnitude / 8 and edge direction in [0, pi) of every interior pixel of the grey plane;
// the frame of edge pixels stays 0 in both. Rows run in parallel.
void gradients(std::span<const float> grey, std::size_t width, std::size_t height,
               std::span<float> magnitude, std::span<float> direction);

// The straight segments found, in the order they came; empty when the picture is
// under 8 pixels on a side, flat or without long straight edges.
std::vector<Segment> detect_lines(const raster::RgbaRaster& image);

}  // namespace perspective
