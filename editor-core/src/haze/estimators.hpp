// The per-pixel pieces of haze estimation: a low percentile of the dark-channel prior that ignores
// outliers, the colour line fitted around a pixel, how one colour is cleared, how clearing follows
// that line, and the weights of the fit guided by colour. All pure; the versions that cover a whole
// plane spread their pixels over the caller's pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "haze/filters.hpp"

namespace haze {

// The dehaze kernel gets these same numbers, under the same names, as generated constants.
inline constexpr float HAZE_KEEPS = 0.25f;        // least share of the darkest channel kept
inline constexpr float HAZE_KEEPS_CLEAR = 0.85f;  // the share kept where no haze is held
inline constexpr float HAZE_CLEAR_UP_TO = 0.15f;  // haze below which the kept share rises
inline constexpr float HAZE_ADD_MOST = 0.7f;      // most air light laid over a pixel
inline constexpr float HAZE_ADD_NEAR = 0.35f;     // share of that laid where no haze is held
inline constexpr float HAZE_MORE_COLOR = 0.3f;    // saturation growth allowed at full dehaze

// Weighted 10th percentile of v over lattice samples near each pixel that resemble it in the
// guide (three channels).
std::vector<float> robust_low(std::span<const float> v, std::span<const Rgb> guide, std::size_t w,
                              std::size_t h, std::size_t reach, std::size_t step);

// The darkest and brightest pixel of a 3 x 3 neighbourhood, the weight of the pixel's own
// clearing and its place between them.
struct LineRecord {
  std::size_t dark = 0, bright = 0;
  float own = 1.0f;
  float t = 0.0f;
};
std::vector<LineRecord> color_line(std::span<const Rgb> colours, std::size_t w, std::size_t h);

// Full-size planes that clearing reads at a pixel's index.
struct ClearInputs {
  std::span<const Rgb> air;
  std::span<const float> haze;
  std::span<const float> air_like;
  std::span<const Rgb> local_air;
};

// Colour c cleared with the inputs at index i.
Rgb clear(std::size_t i, const Rgb& c, const ClearInputs& in);
std::vector<Rgb> clear_along_line(std::span<const Rgb> colours, std::span<const LineRecord> lines,
                                  const ClearInputs& in);

// One target of the guided fit: its box mean, its cross means with the three guide channels
// and the channel it leans toward (-1: none).
struct FitTarget {
  float mean = 0.0f;
  Rgb cross{};
  int prior = -1;
};
// (a_r, a_g, a_b, b) per target, in the targets' order. `products` are the box means of
// RR, RG, RB, GG, GB, BB of the guide.
using Coefficients = std::array<std::array<float, 4>, 4>;
Coefficients fit_coefficients(const Rgb& mean, const std::array<float, 6>& products,
                              std::span<const FitTarget, 4> targets);

}  // namespace haze
