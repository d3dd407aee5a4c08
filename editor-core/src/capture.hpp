// Capture-sharpening blur measurement: the Gaussian width of the blur of sharp edges at the image
// centre and in the corners, and the sensor noise at mid grey, measured once on a decoded raw
// photo's linear camera RGB. Pure functions of their inputs; callable from any thread (the loops
// run on the calling thread's pool and the result does not depend on its size). They never poll
// a job's cancel word.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "hugemem.hpp"
#include "job.hpp"

namespace capture {

using Pixel = std::array<float, 3>;

// R, G, B luminance weights; the GPU capture-sharpening stage uses the same ones.
inline constexpr std::array<float, 3> LUMA{0.25f, 0.5f, 0.25f};

struct Blur {
  float center = 0.9f;    // σ of the blur at the image centre, full-size pixels
  float edge = 0.9f;      // σ in the corners; never below `center` when measured
  float noise = 0.004f;   // noise deviation of the linear luminance at mid grey (0.18)
  bool measured = false;  // `center` and `edge` were measured, not the defaults
  friend bool operator==(const Blur&, const Blur&) = default;
};

struct EdgeSample {
  float r2 = 0.0f;     // squared distance from the centre over the squared half-diagonal
  float step = 0.0f;   // height of the edge in root-luminance units
  float sigma = 0.0f;  // measured σ in pixels, NaN when the edge gives no solution
};

struct NoiseSample {
  float activity = 0.0f;  // both scaled to mid grey
  float residual = 0.0f;
};

using hugemem::DefaultInit;

// A row-major plane of w × h floats, or the band of it from row `row0` on that `data` holds
// (reads stay inside the band).
struct Plane {
  std::span<const float> data;
  std::size_t w = 0;
  std::size_t h = 0;
  std::size_t row0 = 0;
  float at(std::size_t x, std::size_t y) const { return data[(y - row0) * w + x]; }
};

// Total order of floats (IEEE totalOrder on the bit patterns): -NaN < -inf < ... < -0 < +0 < ...
// < +inf < +NaN, so sorting is well defined with NaNs present.
inline std::int32_t total_key(float v) {
  const auto b = std::bit_cast<std::int32_t>(v);
  return b < 0 ? b ^ std::numeric_limits<std::int32_t>::max() : b;
}
inline bool total_less(float a, float b) {
  return total_key(a) < total_key(b);
}

// 0.95 × the smallest finite clip level (levels that are not finite are passed over); with no
// usable level 0.95 × the largest finite float.
float clip_threshold(const std::array<float, 3>& clip);

// True when the largest channel (NaN channels passed over) is at least `threshold`: a NaN
// channel fails its comparison, so this is any channel reaching it.
inline bool clipped(const Pixel& p, float threshold) {
  return p[0] >= threshold || p[1] >= threshold || p[2] >= threshold;
}

// The positions of the m entries that come first when [0, n) is sorted stably by the total
// order of key(i), in that order: the head of the stable sort without sorting the rest.
template <class Key>
std::vector<std::size_t> stable_head(std::size_t n, std::size_t m, const Key& key) {
  // One 64-bit word per entry: the key made unsigned in its top half, the position below, so
  // equal keys keep their positions' order and every word is distinct.
  std::vector<std::uint64_t> words(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::uint32_t>(total_key(key(i))) ^ 0x80000000u;
    words[i] = (static_cast<std::uint64_t>(k) << 32) | static_cast<std::uint32_t>(i);
  }
  m = std::min(m, n);
  std::nth_element(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(m), words.end());
  std::sort(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(m));
  std::vector<std::size_t> out(m);
  for (std::size_t i = 0; i < m; ++i) out[i] = static_cast<std::uint32_t>(words[i]);
  return out;
}

// The entry at `index` of the values sorted ascending by the total order (selection, no sort).
inline float order_statistic(std::vector<float> values, std::size_t index) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end(), total_less);
  return values[index];
}

// Abramowitz and Stegun 7.1.26 in single precision.
float erf_approx(float z);

// σ of a Gaussian whose blurred unit step climbs `ratio` between −1 and +1 pixel around its
// centre: 40 rounds of bisection in 0.2 … 50; NaN for a ratio that is not positive, 0.2 for a
// ratio of at least 0.9999994.
float sigma_for_ratio(float ratio);

// The value of plane P at the real position (x, y) by Catmull–Rom bicubic convolution, taps
// clamped into the plane; one NaN tap makes it NaN.
float sample_cubic(const Plane& p, float x, float y);

// The edge samples of the grid row at image row y (grid step `step`), in column order.
std::vector<EdgeSample> edge_samples(const Plane& p, std::size_t y, std::size_t step);

// The lower quartile of σ among the strongest fifth of the samples; nothing with fewer than 40.
std::optional<float> pick_sigma(std::span<const EdgeSample> samples);

// The noise samples of one noise-grid row (image row y = 2, 5, 8, …) of an image w pixels wide
// whose luminance at (x, y) is L(x, y) (NaN for a clipped pixel), in column order.
template <class L>
std::vector<NoiseSample> noise_samples_of(std::size_t w, std::size_t y, const L& at) {
  std::vector<NoiseSample> out;
  for (std::size_t x = 2; x + 2 < w; x += 3) {
    const float c = at(x, y);
    if (!(c >= 0.01f && c < 0.7f)) continue;
    float s9 = 0.0f;
    for (std::size_t v = y - 1; v <= y + 1; ++v)
      for (std::size_t u = x - 1; u <= x + 1; ++u) s9 += at(u, v);
    if (std::isnan(s9)) continue;
    const float scale = std::sqrt(0.18f / c);
    const float activity =
        scale * (std::fabs(at(x, y + 1) - at(x, y - 1)) + std::fabs(at(x + 1, y) - at(x - 1, y)));
    const float residual = std::fabs(c - s9 / 9.0f) * scale * 1.0606601f;
    out.push_back({activity, residual});
  }
  return out;
}

// The same with the luminance `luma` of each pixel.
template <class Luma>
std::vector<NoiseSample> noise_samples(std::span<const Pixel> pixels, std::size_t w, std::size_t y,
                                       const Luma& luma) {
  return noise_samples_of(w, y,
                          [&](std::size_t x, std::size_t yy) { return luma(pixels[yy * w + x]); });
}

// Median residual over the flattest fifth times 1.4826, no lower than 0.00001; below 100 samples,
// 0.004.
float noise_from_samples(std::vector<NoiseSample> samples);

// The noise at mid grey from the noise grid (rows and columns 2, 5, 8, …) of an image of at
// least 5 × 5 pixels, with the luminance `luma`.
template <class Luma>
float noise_estimate(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
                     const Luma& luma) {
  const std::size_t rows = (h - 4 + 2) / 3;  // ⌈(h − 4)/3⌉
  auto per_row = job::parallel_map(
      rows, [&](std::size_t r) { return noise_samples(pixels, w, 2 + 3 * r, luma); });
  std::vector<NoiseSample> all;
  for (auto& row : per_row) all.insert(all.end(), row.begin(), row.end());
  return noise_from_samples(std::move(all));
}

// [SECTION] the develop's sharpening

// The settings of one capture-sharpening run: the whole image's size, the frame's place in it,
// the amount, the blur's σ at the centre and in the corners at the develop's scale, and the
// noise at mid grey at that scale.
struct Params {
  float W = 0.0f, H = 0.0f;
  float left = 0.0f, top = 0.0f;
  float amount = 0.0f;
  float sigma_center = 0.0f, sigma_edge = 0.0f;
  float noise = 0.00001f;
  bool measured = false;

  // How far pixel (x, y) of the frame lies towards the corners: 0 at the whole image's centre,
  // 1 at its corners, by squared distance.
  float r2(float x, float y) const;
};

// How much of the finished estimate may overshoot the local range of the signal.
inline constexpr float CLAMP = 0.1f;

// The Richardson-Lucy ratio of the observed signal to the blurred estimate, left at 1 where
// the residual is within the noise and whole from twice the noise on.
float damped_ratio(float obs, float blurred, float noise, float damping);

// The sharpened colour of one pixel: `rgb` the input, `obs` the observed signal, `lo` and `hi`
// its range over the 3 x 3 neighbourhood, `estimate` the deconvolved signal, `m1` and `m2` the
// local mean and mean square of the signal.
std::array<float, 3> finish_one(const std::array<float, 3>& rgb, float obs, float lo, float hi,
                                float estimate, float m1, float m2, float noise, float amount,
                                float mask);

// The whole measurement. Images under 64 pixels on a side, or a buffer shorter than w·h, give
// the defaults.
Blur measure(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
             const std::array<float, 3>& clip);

}  // namespace capture
