// The parameter block of the kernel "light" (54 floats). The GLSL struct of the same name is
// generated from it (params.hpp); the slots are fixed and checked by the params test.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/params.hpp"

namespace gpu::develop {

// log2(0.082): the level, in stops, from which the stops planes measure light.
inline constexpr float STOPS_ORIGIN = -3.6082323f;

// Presence, hue, saturation and value divisions, sRGB value axis, and the first float in the
// `maps` buffer of one camera-profile table; all zero when the table is absent.
using TableSlots = std::array<float, 6>;

struct LightPrm {
  float width = 0.0f, height = 0.0f;  // 0, 1: the frame
  float gain = 1.0f;                  // 2: exposure gain
  float vignette = 0.0f;              // 3: the develop record's `vignette`
  float center_x = 0.0f;              // 4, 5: the whole image's centre in frame pixels
  float center_y = 0.0f;
  float half_diagonal = 1.0f;        // 6
  float fade = 0.5f;                 // 7: how far light past clipping goes to its strongest channel
  std::array<float, 9> lin{};        // 8..16: the colour transform's matrix, rows
  TableSlots hue_sat{};              // 17..22
  TableSlots look{};                 // 23..28
  float stops_wanted = 0.0f;         // 29
  float shot_wanted = 0.0f;          // 30: the as-shot luminance plane is written
  float floor = 1.52587890625e-05f;  // 31: 2^-16, floor of the logarithms
  float log_gray = STOPS_ORIGIN;     // 32
  std::array<float, 3> gains{};      // 33..35: the transform's gains
  std::array<float, 9> root{};       // 36..44: the root terms' matrix, rows
  float root_on = 0.0f;              // 45
  std::array<float, 3> clip{1.0f, 1.0f, 1.0f};  // 46..48: where each decoded channel clips
  float masks = 0.0f;                           // 49: a local plane is given
  float grid_steps = 9.0f;                      // 50: white-balance grid steps per side
  float grid_reach = 100.0f;                    // 51: the grid's reach on each side of 0
  float masks_highlights = 0.0f;                // 52: the highlights plane is used
  float highlights = 0.0f;                      // 53: the photo's `highlights` when it is
};
GPU_PARAMS(LightPrm, width, height, gain, vignette, center_x, center_y, half_diagonal, fade, lin,
           hue_sat, look, stops_wanted, shot_wanted, floor, log_gray, gains, root, root_on, clip,
           masks, grid_steps, grid_reach, masks_highlights, highlights);
static_assert(sizeof(LightPrm) == 54 * sizeof(float));

// The optional steps of "light" a block switches on, as bits of the pipeline's fixed switches.
inline constexpr std::int32_t LIGHT_VIGNETTE = 1;  // vignette != 0
inline constexpr std::int32_t LIGHT_ROOT = 2;      // root_on
inline constexpr std::int32_t LIGHT_HUE_SAT = 4;   // hue_sat[0]: the profile's map
inline constexpr std::int32_t LIGHT_LOOK = 8;      // look[0]: the profile's look table
inline constexpr std::int32_t LIGHT_MASKS = 16;    // masks
inline constexpr std::int32_t LIGHT_AREA = 32;     // masks_highlights
inline constexpr std::int32_t LIGHT_STOPS = 64;    // stops_wanted
inline constexpr std::int32_t LIGHT_SHOT = 128;    // shot_wanted

// The switches of a block, read the way the kernel reads the block's fields.
constexpr std::int32_t light_switches(const LightPrm& p) {
  std::int32_t s = 0;
  if (p.vignette != 0.0f) s |= LIGHT_VIGNETTE;
  if (p.root_on > 0.5f) s |= LIGHT_ROOT;
  if (p.hue_sat[0] > 0.5f) s |= LIGHT_HUE_SAT;
  if (p.look[0] > 0.5f) s |= LIGHT_LOOK;
  if (p.masks > 0.5f) s |= LIGHT_MASKS;
  if (p.masks_highlights > 0.5f) s |= LIGHT_AREA;
  if (p.stops_wanted > 0.5f) s |= LIGHT_STOPS;
  if (p.shot_wanted > 0.5f) s |= LIGHT_SHOT;
  return s;
}

}  // namespace gpu::develop
