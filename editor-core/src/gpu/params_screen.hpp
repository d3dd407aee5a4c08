// The parameter block of the screen kernel "present". The GLSL side is generated from it
// (params.hpp).
#pragma once

#include <cstdint>

#include "gpu/params.hpp"

namespace gpu {

struct PresentPrm {
  std::uint32_t convert = 0;               // 1: colours of another space than sRGB, converted
  std::uint32_t gamut_warning = 0;         // 1: colours outside sRGB show as the warning gray
  std::int32_t clip_map = 0;               // PRESENT_CLIP_*
  std::array<float, 9> to_srgb{};          // linear light of the space to linear sRGB, by rows
  GamutFitPrm fit;                         // into sRGB
  float origin_x = 0.0f, origin_y = 0.0f;  // the image position of screen pixel 0
  float span = 1.0f;                       // image pixels per screen pixel
  float width = 0.0f, height = 0.0f;       // the source texture's size
  std::int32_t sampling = 0;               // PRESENT_MEAN, PRESENT_SMOOTH, PRESENT_SQUARES
  std::int32_t what = 0;                   // 0 colour, 1 gray plane, 2 + c channel c against white
  // Invocation (0, 0) draws view pixel (part_x, part_y), and only part_width x part_height
  // pixels are drawn: a part of the view is drawn exactly as the whole view draws it there, its
  // sampling and dither taken at the view's own coordinates.
  std::int32_t part_x = 0, part_y = 0;
  std::int32_t part_width = 0x7fffffff, part_height = 0x7fffffff;
};
GPU_PARAMS(PresentPrm, convert, gamut_warning, clip_map, to_srgb, fit, origin_x, origin_y, span,
           width, height, sampling, what, part_x, part_y, part_width, part_height);

inline constexpr std::int32_t PRESENT_CLIP_NONE = 0;
inline constexpr std::int32_t PRESENT_CLIP_WHITES = 1;
inline constexpr std::int32_t PRESENT_CLIP_BLACKS = 2;

inline constexpr std::int32_t PRESENT_MEAN = 0;     // the exact area mean of the footprint
inline constexpr std::int32_t PRESENT_SMOOTH = 1;   // bilinear at the footprint's centre
inline constexpr std::int32_t PRESENT_SQUARES = 2;  // the pixel under the centre

}  // namespace gpu
