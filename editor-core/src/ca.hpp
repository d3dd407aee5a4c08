// Measuring lateral chromatic aberration: the magnification about the centre that the red and blue
// channels of a decoded RAW photo need in order to match green, expressed as a polynomial in the
// squared radius. Done once per photo, on linear RGB. Everything is a pure function of its inputs
// and may be called from any thread; loops use the caller's pool and the answer is the same for any
// pool size. Cancellation is never checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture.hpp"

namespace ca {

using Pixel = std::array<float, 3>;

// Scale of a channel at squared radius r2, where r2 runs from 0 in the centre to 1 in a corner: c0
// + c1·r2 + c2·r2². With a scale above 1 the channel is sampled further out than the output pixel,
// so its picture gets smaller.
struct CaFit {
  std::array<float, 3> red{1.0f, 0.0f, 0.0f};
  std::array<float, 3> blue{1.0f, 0.0f, 0.0f};
  friend bool operator==(const CaFit&, const CaFit&) = default;
};

struct CaSample {
  double green = 0.0;  // green log detail at the pixel
  float x = 0.0f;      // column
  float y = 0.0f;      // row
  float r2 = 0.0f;     // ((x − cx)² + (y − cy)²) / R²
};

struct ScaleEstimate {
  float scale = 1.0f;
  double gain = 0.0;  // score at `scale` minus the score at 1
};

inline constexpr std::size_t SCALE_COUNT = 81;
inline constexpr std::size_t UNIT_SCALE = 40;  // the entry that is exactly 1

// The candidate scales 0.996 + k·0.0001, k = 0 … 80.
inline constexpr std::array<float, SCALE_COUNT> CA_SCALES = [] {
  std::array<float, SCALE_COUNT> s{};
  for (std::size_t k = 0; k < SCALE_COUNT; ++k)
    s[k] = static_cast<float>(0.996 + static_cast<double>(k) * 0.0001);
  return s;
}();

using capture::DefaultInit;
using Floats = std::vector<float, DefaultInit<float>>;

// A row-major plane of w × h floats with the measured image's geometry: centre ((w − 1)/2,
// (h − 1)/2) on whole pixel coordinates.
struct Plane {
  std::span<const float> data;
  std::size_t w = 0;
  std::size_t h = 0;
};

// One pixel of the reduced measurement image over an n × n block at (bx, by): per channel the
// block's largest value when it reaches 95 % of the channel's clip level (so clipping stays
// visible), else the block's mean.
Pixel block_value(std::span<const Pixel> pixels, std::size_t w, std::size_t bx, std::size_t by,
                  std::size_t n, const std::array<float, 3>& clip);

// The log detail planes of the three channels: ln(max(v, 0) + 0.001) of each sample (NaN as 0)
// minus the mean of those over its 7 x 7 window clipped to the image. `step`, when not 0, is the
// 16-bit step the samples are made of, whose logarithms then come from a table (the same bits).
std::array<Floats, 3> log_details(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
                                  float step);

// The gradient of the green log detail along the radius at pixel `index`; 0 within 8 pixels of
// the border and inside 0.15 × the shorter side around the centre.
float radial_edge(const Plane& green, std::size_t index);
// radial_edge of every pixel of row y into out[0 .. green.w), with the same bits.
void radial_edge_row(const Plane& green, std::size_t y, float* out);

// Pearson correlation of the samples' green detail with the channel's detail read at each
// candidate scale about the centre.
std::array<double, SCALE_COUNT> scale_scores(std::span<const CaSample> samples,
                                             const Plane& channel);

// The best candidate refined by a parabola; nothing when the samples do not tell.
std::optional<ScaleEstimate> best_scale(std::span<const CaSample> samples, const Plane& channel);

// A band is a run of consecutive samples [begin, end).
struct Band {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// (c0, c1, c2) of one channel from all samples and the bands (samples sorted by r2).
std::array<float, 3> fit_channel(std::span<const CaSample> samples, std::span<const Band> bands,
                                 const Plane& channel);

// The measurement on the image as given (w × h pixels, clip levels per channel). `sample_step`,
// when not 0, is the samples' 16-bit step (samples made as k · step from 16-bit values k): a sample
// that is one takes its logarithm from a table of the 65536, the same value as computing it.
CaFit measure(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
              const std::array<float, 3>& clip, float sample_step = 0.0f);

// The measurement of a decoded photo: the identity for the program's merged panoramas, for sides
// under 64 pixels and for a short buffer; images above about 26 megapixels are first reduced by
// blocks (whose means leave the 16-bit steps).
CaFit measure_photo(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
                    const std::array<float, 3>& clip, bool pano, float sample_step = 0.0f);

}  // namespace ca
