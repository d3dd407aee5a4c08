// The automatic side of the film conversion and its pickers: a scanned layer reduced to a list
// of samples, the medium those samples look like, the base, grey balance and exposure measured
// from them, the colour picks (neutral grey, film border) and the scanner calibration of one
// frame. Everything here is pure and callable from any thread; the inputs are only read.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "raster/mod.hpp"
#include "scan/mod.hpp"

namespace scan {

// One kept pixel of the reduced layer: its channels as stored (sRGB-encoded, or linear for a
// linear scan) and whether it lies in the frame's outer band, where unexposed film shows.
struct ScanSample {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  bool edge = false;
};
using ScanSamples = std::vector<ScanSample>;

inline constexpr std::uint64_t SAMPLE_SIDE = 640;  // longer side of the sampled raster
inline constexpr std::uint8_t MEDIUM_UNKNOWN = 255;

// Samples of a layer's pixels: the layer is first reduced to at most SAMPLE_SIDE pixels on its
// longer side; pixels with alpha below 0.5 are left out. Empty for an image without pixels.
ScanSamples layer_samples(const raster::RgbaRaster& pixels);

// 0 colour negative, 1 black-and-white negative, 2 slide, MEDIUM_UNKNOWN when the samples do
// not tell.
std::uint8_t detect_medium(const ScanSamples& samples);

// Fills in base, reads, gain, offset, anchor, dark and bright from the samples and passes all other
// fields through. If a base (three densities) is supplied it is kept as it is; a calibration (three
// read factors) is accepted only if every factor is finite and lies in 0.7..1.4.
Scan auto_settings(const Scan& scan, const ScanSamples& samples,
                   const std::optional<Px>& base = std::nullopt,
                   const std::optional<Px>& calibration = std::nullopt);

// auto_settings on the samples of a layer's pixels.
Scan measure_layer(const Scan& scan, const raster::RgbaRaster& pixels,
                   const std::optional<Px>& base = std::nullopt,
                   const std::optional<Px>& calibration = std::nullopt);

// The three densities of a picked colour (its linear values as densities), the base a border
// pick hands to auto_settings.
Px density_at(const Px& colour, bool linear);

// The scan changed so that the picked colour prints neutral; black-and-white films are left
// as they are. The print filtration (warmth, tint) is reset, and measured black and white
// points follow the change.
Scan neutral_at(const Scan& scan, const Px& colour);

// Why a frame could not calibrate its scanner.
enum class CalError : std::uint8_t {
  NeedsNamedFilm,    // black-and-white or generic film: no datasheet to compare with
  TooFewSamples,     // fewer than CAL_MIN_SAMPLES inner samples
  ShortToneRange,    // the frame's central tones span too little exposure
  FactorsOutOfRange  // the result is not finite or lies outside 0.7..1.4
};

inline constexpr std::size_t CAL_MIN_SAMPLES = 256;
inline constexpr int CAL_ITERATIONS = 8;
inline constexpr std::size_t CAL_PARTS = 8;
inline constexpr float CAL_MIN_RANGE = 0.4f;
inline constexpr float READS_MIN = 0.7f;  // accepted scanner read factors
inline constexpr float READS_MAX = 1.4f;

// How this frame's scanner reads the film's dyes relative to the datasheet: factors that make
// each channel's deviation from the mean exposure flat from shadows to highlights. Uses the
// scan's own base and every field but reads, gain and offset. The factors have a geometric mean
// of 1.
std::expected<Px, CalError> calibrate_frame(const Scan& scan, const ScanSamples& samples);

}  // namespace scan
