// Colours picked on the photo for the grade's qualifier: the samples of the square window around
// a click on the composite that the graded layer receives, as Oklab lightness, chroma and hue.
// The qualifier's own fitting of samples is `adjust::Qualifier::from_samples` and `extend`.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "adjust/mod.hpp"
#include "adjust/prepared.hpp"
#include "color.hpp"
#include "raster/mod.hpp"

namespace grade {

// Half side of the sampled square for a composite of w by h: round(0.003 max(w, h)) kept within
// 1..4, so that a click measures a spot rather than one noisy pixel on any image size.
std::uint32_t pick_window_radius(std::uint64_t w, std::uint64_t h);

// The samples around the image point (x, y) of `composite` (stored in `mode` of `space`): every
// pixel of the square around the pixel holding the point that lies inside the image and is not
// fully transparent, brought to RGB of the space, passed through `stages` when given (a graded
// layer's own steps before its grade), clamped, and turned into Oklab. Empty for a point outside
// the image.
std::vector<adjust::Qualifier::Sample> pick_samples(const raster::RgbaRaster& composite,
                                                    const adjust::Prepared* stages,
                                                    color::ColorMode mode,
                                                    color::WorkingSpace space, float x, float y);

}  // namespace grade
