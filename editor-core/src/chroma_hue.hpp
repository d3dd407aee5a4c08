// Relative chroma and Oklab hue of linear RGB colours: what the black-and-white mixer sees of a
// colour. Pure; any thread.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "color.hpp"

namespace color {

// (Oklab chroma / max(L, 0.001), hue in degrees in [0, 360)) of a linear RGB colour, each
// channel taken as max(v, 0) (NaN as 0) and brought to Oklab's LMS by `to_lms`.
std::array<float, 2> to_chroma_hue(const Rgb& rgb, const Mat3& to_lms);

// The same for every colour of `pixels`, on the thread pool; entry i answers pixel i.
std::vector<std::array<float, 2>> to_chroma_hue_many(std::span<const std::array<float, 3>> pixels,
                                                     const Mat3& to_lms);

}  // namespace color
