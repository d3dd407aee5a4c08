// Noise measurement of a decoded raw photo: the noise deviation of the linear luminance at mid
// grey, the read-noise floor, and how much of the noise is left on three halvings of the image.
// Pure functions of their inputs; callable from any thread (the loops run on the calling thread's
// pool and the result does not depend on its size). They never poll a job's cancel word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camcolor/transform.hpp"

namespace denoise {

using Pixel = std::array<float, 3>;

// Luminance row of linear ProPhoto RGB.
inline constexpr std::array<float, 3> PROPHOTO_LUMA{0.28804f, 0.711874f, 0.000086f};

struct Noise {
  float gray = 0.004f;  // noise deviation of the linear luminance at mid grey, full size
  // Read noise expressed as light: at light x the noise is gray·√((x + floor)/(0.18 + floor)).
  float floor = 0.0f;
  // Noise deviation of pyramid levels 1, 2 and 3 relative to the full size.
  std::array<float, 3> coarse{0.8f, 0.5f, 0.3f};
  friend bool operator==(const Noise&, const Noise&) = default;
};

struct NoiseStat {
  float activity = 0.0f;  // local activity / √mean
  float residual = 0.0f;  // |centre − mean| × √(9/8)
  std::uint8_t bin = 0;   // brightness bin 0 … 11
  float mean = 0.0f;      // mean of the 3 × 3 block
};

struct NoiseFit {
  bool ok = false;
  float slope = 0.0f;      // variance per unit of light
  float intercept = 0.0f;  // variance at no light, never negative
};

// The luminance of one pixel through the decode's colour transform (when there is one); NaN when
// the pixel's largest channel reaches `clip_threshold` (see capture::clip_threshold).
float luma(const Pixel& p, float clip_threshold, const std::optional<camcolor::Transform>& t);
// luma() of each pixel into `out` (as many), the same bits.
void luma_row(std::span<const Pixel> px, float clip_threshold,
              const std::optional<camcolor::Transform>& t, std::span<float> out);

// Noise statistics of a plane of width × height, on the rows y = 0 mod 3 with
// max(first, 3) <= y < min(height − 3, end) and the columns 3, 6, 9, … below width − 3.
std::vector<NoiseStat> stats(std::span<const float> plane, std::size_t width, std::size_t height,
                             std::size_t first, std::size_t end);

// Shot-noise slope and read-noise intercept of the variance against the light, from the
// brightness bins with at least 200 statistics.
NoiseFit fit(std::span<const NoiseStat> stats);

// The plane of ⌊width/2⌋ × ⌊height/2⌋ means of 2 × 2 blocks.
std::vector<float> downsample(std::span<const float> plane, std::size_t width, std::size_t height);

// The whole measurement. Images under 128 pixels on a side, or a buffer shorter than w·h, give
// the defaults.
Noise measure(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
              const std::array<float, 3>& clip, const std::optional<camcolor::Transform>& t);

}  // namespace denoise
