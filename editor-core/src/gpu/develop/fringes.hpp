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
#include "gpu/params.hpp"

namespace gpu::develop {

// The kernels' parameter blocks (sizes and radii as floats, read back as integers).

// Oklab of the light: linear ProPhoto to Oklab's LMS, by rows.
struct FringeLabPrm {
  std::array<float, 9> to_lms{};
};
GPU_PARAMS(FringeLabPrm, to_lms);

// Where the lightness contrast eases in.
struct FringeSpanPrm {
  float from = 0.0f, to = 0.0f;
};
GPU_PARAMS(FringeSpanPrm, from, to);

// The row pass of the largest value within r, of the values times sign.
struct FringeMaxHPrm {
  float w = 0.0f, h = 0.0f, r = 0.0f, sign = 1.0f;
};
GPU_PARAMS(FringeMaxHPrm, w, h, r, sign);

// The column pass; the row pass has applied the sign.
struct FringeMaxVPrm {
  float w = 0.0f, h = 0.0f, r = 0.0f;
};
GPU_PARAMS(FringeMaxVPrm, w, h, r);

// Which pixels are fringes: the purple and green settings, then the chroma gate.
struct FringeMaskPrm {
  float purple_amount = 0.0f, purple_hue = 0.0f, purple_range = 0.0f;
  float green_amount = 0.0f, green_hue = 0.0f, green_range = 0.0f;
  float chroma_from = 0.0f, chroma_to = 0.0f;
};
GPU_PARAMS(FringeMaskPrm, purple_amount, purple_hue, purple_range, green_amount, green_hue,
           green_range, chroma_from, chroma_to);

// The replacement: the view switch (1 paints the fringes over grey), how much non-fringe colour
// around is needed, and Oklab's LMS back to linear ProPhoto, by rows.
struct FringeApplyPrm {
  float view = 0.0f;
  float around_from = 0.0f, around_to = 0.0f;
  std::array<float, 9> from_lms{};
};
GPU_PARAMS(FringeApplyPrm, view, around_from, around_to, from_lms);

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

// The fringe step on the light (borrowed): a new Rgba32Float image of its size.
Texture defringe(float scale, Batch& batch, BatchTextures& lists, const Texture& src,
                 const ::develop::Defringe& d);

}  // namespace gpu::develop
