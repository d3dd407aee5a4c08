// The colour-fringe step of a raw develop: purple and green halos along high-contrast edges are
// found in Oklab (near strong lightness contrast, colourful enough, of a fringe's hue) and take
// the colour of the non-fringe colour around them, their lightness kept; or the view paints what
// was found over a grey image.
//
// Threads: on the thread that owns the batch.
#pragma once

#include <array>
#include <cstdint>

#include "defringe.hpp"
#include "develop/mod.hpp"
#include "gpu/mod.hpp"

namespace gpu::develop {

// Pixels of the develop a fringe may reach from an edge: reach clamped to 1..12 pixels of the
// full-size photo, at the develop's scale, at least 1.
std::uint32_t fringe_reach(float scale, float reach);

// The mean over (2r + 1)^2 windows that shrink at the image's edges; the plane is borrowed.
Texture box_mean(Batch& batch, BatchTextures& lists, const Texture& plane, std::uint32_t r);

// The largest value within r of each pixel (sign 1), or the negated smallest (sign -1), the
// window shrinking at the edges; the plane is borrowed.
Texture max_filter(float sign, const Texture& plane, std::uint32_t r, Batch& batch,
                   BatchTextures& lists);

// The matrices of the kernels: linear ProPhoto to Oklab's LMS by rows, then its inverse.
const std::array<float, 18>& fringe_matrices();

// The develop record's fringe settings in the form the step reads.
::defringe::Defringe fringe_settings(const ::develop::Defringe& d);

// The fringe step on the light (borrowed): a new Rgba32Float image of its size.
Texture defringe(float scale, Batch& batch, BatchTextures& lists, const Texture& src,
                 const ::defringe::Defringe& d);

}  // namespace gpu::develop
