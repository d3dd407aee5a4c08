// The built-in sample photo: a sunset landscape painted procedurally, pixel by pixel, so that
// the editor can open a picture without any file and every build shows the same image.
//
// Callable from any thread; the tiles are painted on the calling thread's pool. Inside a job the
// build skips the tiles not yet painted once the job is cancelled.
#pragma once

#include <cstdint>

#include "raster/mod.hpp"

namespace raster {

inline constexpr std::uint64_t SAMPLE_WIDTH = 3600;
inline constexpr std::uint64_t SAMPLE_HEIGHT = 2400;
inline constexpr float SAMPLE_HORIZON = 0.62f;  // the horizon as a fraction of the height

// The colour of the picture at (x, y), every lane clamped to 0..1, alpha 1. All arithmetic is
// in single precision; `horizon` is the horizon's fraction of the height.
Rgba sample_pixel(std::uint64_t x, std::uint64_t y, float horizon = SAMPLE_HORIZON);

// The whole SAMPLE_WIDTH x SAMPLE_HEIGHT picture; the margins of the edge tiles are (0, 0, 0, 0).
// Nothing is cached: each call paints it anew.
RgbaRaster sample_picture(float horizon = SAMPLE_HORIZON);

}  // namespace raster
