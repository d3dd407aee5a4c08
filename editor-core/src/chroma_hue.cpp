/*
 * Turns linear RGB into Oklab hue and lightness-relative chroma, one colour at a time through
 * cube-rooted LMS, with a parallel form that applies the same steps across a span.
 */
#include "chroma_hue.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"

namespace color {

std::array<float, 2> to_chroma_hue(const Rgb& rgb, const Mat3& to_lms) {
  Rgb c;
  // The self-comparison catches NaN, which std::max would hand back because its comparison with 0
  // is false.
  for (int k = 0; k < 3; ++k) c[k] = rgb[k] == rgb[k] ? std::max(rgb[k], 0.0f) : 0.0f;
  const Rgb lms = to_lms.apply(c);
  const float l = std::cbrt(lms[0]), m = std::cbrt(lms[1]), s = std::cbrt(lms[2]);
  const float L = 0.21045426f * l + 0.7936178f * m - 0.004072047f * s;
  const float a = 1.9779985f * l - 2.4285922f * m + 0.4505937f * s;
  const float b = 0.025904037f * l + 0.78277177f * m - 0.80867577f * s;
  // The floor on L keeps black at chroma 0 instead of 0 / 0.
  const float chroma = std::hypot(a, b) / std::max(L, 0.001f);
  float hue = std::fmod(std::atan2(b, a) * 57.29578f, 360.0f);
  // atan2 gives negative angles below the a axis: -90 becomes 270.
  if (hue < 0.0f) hue += 360.0f;
  // -0 + 360 rounds to 360 in single precision for the tiniest negative angles.
  if (hue >= 360.0f) hue = 0.0f;
  return {chroma, hue};
}

std::vector<std::array<float, 2>> to_chroma_hue_many(std::span<const std::array<float, 3>> pixels,
                                                     const Mat3& to_lms) {
  std::vector<std::array<float, 2>> out(pixels.size());
  job::parallel_for(pixels.size(), [&](std::size_t i) {
    out[i] = to_chroma_hue({pixels[i][0], pixels[i][1], pixels[i][2]}, to_lms);
  });
  return out;
}

}  // namespace color
