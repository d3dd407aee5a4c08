// Highlight reconstruction of a freshly decoded raw: where a sensor channel saturated, the
// channel is put back at the level that the unclipped channels and the image's own colour
// relations predict; fully clipped pixels become neutral at the highest clip level.
//
// Samples are row-major pixels of three f32 (red, green, blue) changed in place. Every function
// may be called from any thread; rebuild_all runs its loops on the calling thread's pool and its
// result does not depend on the number of threads of that pool.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "raw/decoded.hpp"
#include "raw/linear.hpp"

namespace highlights {

// Per channel (red, green, blue), in sample units.
using Levels = std::array<float, 3>;

inline constexpr std::size_t BINS = 64;            // bins of each ratio histogram
inline constexpr std::size_t CHUNK = 4096;         // pixels per statistics chunk
inline constexpr float THRESHOLD_FACTOR = 0.985f;  // a channel counts as clipped from here on

// Statistics of the bright unclipped pixels: 4 global sums (weight, weight times the red,
// green and blue ratio), then three histograms of BINS bins with the same 4 sums each:
// histogram 0 keyed by g / (g + b) (serves a clipped red), 1 by r / (r + b) (clipped green),
// 2 by r / (r + g) (clipped blue).
struct Accumulator {
  static constexpr std::size_t SIZE = 4 + 3 * BINS * 4;
  std::array<double, SIZE> sums{};

  Accumulator& operator+=(const Accumulator& other);
};

// Ratio triples (red, green, blue): entries 0..63 histogram 0, 64..127 histogram 1, 128..191
// histogram 2, entry 192 the global ratios.
struct Table {
  static constexpr std::size_t SIZE = 3 * BINS + 1;
  std::array<std::array<float, 3>, SIZE> entries{};

  const std::array<float, 3>& global() const { return entries[3 * BINS]; }
};

// 0.985 times each level.
Levels thresholds(const Levels& levels);

// Distance from clipping for threshold t: 1 up to 0.85 t, 0 from t upward, smoothstep in between.
// NaN is treated as clipped and gives 0.
float unclipped(float v, float t);

// Rebuilds the clipped pixels among the first n pixels of `samples` for the clip levels. Does
// nothing unless 1 <= n <= samples.size() / 3 and every level is positive and finite, or when no
// channel reaches its threshold (the image is then left bit for bit as it was).
void rebuild_all(std::span<float> samples, std::size_t n, const Levels& levels);

// True when some channel of the first n pixels is at or above its threshold. A parallel search
// that stops at the first hit.
bool any_near_clip(std::span<const float> samples, std::size_t n, const Levels& thresholds);

// The statistics of a slice of pixels (whole triples). Only pixels whose three channels are
// numbers below 0.85 of their thresholds, with a positive mean, between about half the clip
// level and 0.84 of it, count.
Accumulator gather(std::span<const float> pixels, const Levels& thresholds, const Levels& levels);

// The ratio table: each histogram smoothed over neighbouring bins (a Gaussian of 1.5 bins) and
// pulled slightly toward the global ratios, so that sparse bins fall back to the image's mean
// colour.
Table smooth(const Accumulator& acc);

// The ratios that histogram `h` (0..2) predicts for the key a / (a + c), read between bins. A
// key whose denominator is not positive (or that is not a number) reads the middle, 31.5.
std::array<float, 3> lookup(const Table& table, std::size_t h, float a, float c);

// Rebuilds the clipped pixels of a slice (whole triples) from the table. Pixels with no channel
// at or above its threshold are left as they are; pixels with every channel at or above it become
// (lmax, lmax, lmax). Elsewhere a prediction reaches at most lmax, and a channel never ends below
// its own value; a prediction that is not finite (NaN or infinite samples) gives lmax.
void rebuild(std::span<float> pixels, const Levels& thresholds, const Table& table, float lmax);

// ---------------------------------------------------------------------------------------------
// Decode-time processing

// Where the processing's time went, in milliseconds of wall time: the colour steps and the
// highlight rebuild, the measurements (both tasks) and the packing into 16 bits.
struct PrepareTimes {
  double rebuild_ms = 0, measure_ms = 0, pack_ms = 0;
};

// What the processing of one decode gives back: the shared record and the shot description.
struct Prepared {
  raw::Decoded decoded;
  raw::Shot shot;
  PrepareTimes times;
};

// Turns a freshly decoded image into the record every later development of the file starts
// from: the private merge lines applied, the DNG profile tables of `file` (the file's bytes)
// attached to the camera colour, the samples brought to the develop's scale and colour, clipped
// highlights rebuilt, blur, noise and chromatic aberration measured when `measure` is set, the
// samples packed into 16 bits when they came from 16 bits, and the decode time logged unless
// `quiet` (`start` is when decoding began). Runs its loops on the calling thread's pool; never
// fails.
Prepared prepare(raw::LinearImage image, std::span<const std::uint8_t> file, bool quiet,
                 std::uint32_t kind, std::uint32_t quality, bool measure,
                 std::chrono::steady_clock::time_point start);

// The facts read from the program's own private lines.
struct MergeLines {
  float clip = 0.0f;  // a merge's clip value (1 <= clip < 1,000,000), 0 when none counts
  bool pano = false;  // the file is a merged panorama
};
MergeLines merge_lines(std::string_view private_text);

// The black-and-white settings given to a black-and-white negative without its own.
bw::Bw negative_default_bw();

}  // namespace highlights
