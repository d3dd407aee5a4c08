// Parameter blocks of the two kernels that resample a developed frame through a map: the lens
// correction and the view part's projective warp.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/params.hpp"

namespace gpu::develop {

// The lens kernel's parameters, in the order of LensPrmIndex (lens.hpp), which the CPU twin
// indexes them by.
struct LensPrm {
  float width = 0.0f, height = 0.0f;  // the source frame
  float cx = 0.0f, cy = 0.0f;         // the whole image's centre in source pixels
  float norm = 0.0f;                  // half the whole image's diagonal
  float k = 0.0f, fit = 0.0f;         // the manual distortion and the scale that keeps it filled
  float red_manual = 0.0f;
  float fill = 0.0f;  // the profile's scale that fills the frame
  float red_c0 = 0.0f, blue_c0 = 0.0f;
  float profile = 0.0f;  // 1 when the profile's tables apply
  float px_to_r = 0.0f, r_max = 0.0f, rg_max = 0.0f;
  float n = 0.0f;  // entries per table
  float red_c1 = 0.0f, red_c2 = 0.0f, blue_c1 = 0.0f, blue_c2 = 0.0f;
  float blue_manual = 0.0f;
  // The source's rows above the output's first: a band's input reaches further than its output
  // by what the stage moves a pixel, so that the steps after it develop only their own overlap.
  float row0 = 0.0f;
};
GPU_PARAMS(LensPrm, width, height, cx, cy, norm, k, fit, red_manual, fill, red_c0, blue_c0, profile,
           px_to_r, r_max, rg_max, n, red_c1, red_c2, blue_c1, blue_c2, blue_manual, row0);

// How the lens kernel finds each channel's source (its FIXED_FORM): through the profile's
// tables once for all three, once per channel (manual colour scales), or without a profile.
inline constexpr std::int32_t LENS_FORM_SHARED = 0;
inline constexpr std::int32_t LENS_FORM_CHANNELS = 1;
inline constexpr std::int32_t LENS_FORM_PLAIN = 2;

// The form a block selects, as the kernel would find it from the block itself.
inline std::int32_t lens_form(const LensPrm& p) {
  if (!(p.profile > 0.5f)) return LENS_FORM_PLAIN;
  return p.red_manual == 1.0f && p.blue_manual == 1.0f ? LENS_FORM_SHARED : LENS_FORM_CHANNELS;
}

// The homography from view-part to developed-part coordinates, row by row.
struct ViewWarpPrm {
  std::array<float, 9> h{};
};
GPU_PARAMS(ViewWarpPrm, h);

}  // namespace gpu::develop
