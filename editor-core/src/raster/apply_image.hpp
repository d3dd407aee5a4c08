// Apply Image's per-pixel step: a source colour picked by channel (optionally inverted) blended
// into a target pixel by a layer blend mode or by Add/Subtract with a scale and an offset, and
// composited with the source's alpha times the opacity. Straight-alpha floats; pure, any thread.
#pragma once

#include <cstdint>

#include "raster/mod.hpp"

namespace raster {

inline constexpr std::uint8_t APPLY_ADD = 26;
inline constexpr std::uint8_t APPLY_SUBTRACT = 27;  // and every number above

struct ApplyImageParams {
  float opacity = 1.0f;       // 0..1
  float scale = 1.0f;         // divisor of Add and Subtract, 1..2
  float offset = 0.0f;        // added after Add and Subtract, in 0..1 value units
  std::uint8_t blend = 2;     // a layer BlendMode number 0..25, or APPLY_ADD / APPLY_SUBTRACT
  std::uint8_t channel = 0;   // 0 the colours, 1 red, 2 green, 3 blue, 4 transparency
  std::uint8_t invert = 0;    // bit 0: the complement of the picked source
  std::uint8_t preserve = 0;  // 1: keep the target's transparency
};

void apply_image_pixel(Rgba& out, const ApplyImageParams& p, const Rgba& target,
                       const Rgba& source);

}  // namespace raster
