// Gradients as values: the stop lists with their mixing rule, the evaluation at one position,
// and the 4096-entry tables that the tile kernels read instead of evaluating stops per pixel.
//
// The stop lists and their clean-up rules are the settings record's own
// (settings::gradtool::build_gradient, locate); this module only evaluates them. Every function
// is pure and callable from any thread; the tables are built on the calling thread's pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "color.hpp"
#include "settings.hpp"

namespace gradient {

using settings::AlphaStop;
using settings::ColorStop;
using Rgba = std::array<float, 4>;

// How two colours of a segment mix; numbers above 2 mix as Classic.
enum class Interp : std::uint8_t { Perceptual = 0, LinearLight = 1, Classic = 2 };

// Entries of every sample table; entry i stands for position i / 4095.
inline constexpr std::size_t TABLE_LEN = 4096;

// Linear sRGB -> LMS cone values of the published Oklab conversion, by rows, and back. The
// colour module's Oklab bases are derived from XYZ and differ in the last digits; gradients keep
// the published rows so that their mixes match other tools' to the bit.
inline constexpr std::array<float, 9> OKLAB_M1 = {0.4122214708f, 0.5363325363f, 0.0514459929f,
                                                  0.2119034982f, 0.6806995451f, 0.1073969566f,
                                                  0.0883024619f, 0.2817188376f, 0.6299787005f};
inline constexpr std::array<float, 9> OKLAB_M1_INV = {
    4.0767416621f,  -3.3077115913f, 0.2309699292f,  -1.2684380046f, 2.6097574011f,
    -0.3413193965f, -0.0041960863f, -0.7034186147f, 1.7076147010f};

struct Gradient {
  std::vector<ColorStop> colors;
  std::vector<AlphaStop> alphas;
  std::uint8_t interp = 0;

  // Black to white, opaque, midpoints 0.5, Perceptual.
  static Gradient defaults();
  // A clean copy of stop lists: clamped, stably ordered, never empty.
  static Gradient normalized(const std::vector<ColorStop>& colors,
                             const std::vector<AlphaStop>& alphas, std::uint8_t interp);
  Gradient normalized() const { return normalized(colors, alphas, interp); }

  // Red, green, blue (sRGB-encoded) and alpha at `pos`; any position is accepted. The lists must
  // not be empty (a normalised gradient never has an empty one).
  Rgba sample(float pos) const;

  // Every field equal, stops compared float by float.
  friend bool operator==(const Gradient& a, const Gradient& b);
};

// Linear value -> sRGB encoding through the shared 4097-entry table with linear interpolation;
// the input is clamped to 0..1 first.
float encode_lookup(float linear);

// The samples at positions i / 4095, colour and alpha, computed in parallel.
std::vector<Rgba> sample_colors(const Gradient& g);
// Each sample's colour in the document's stored encoding (CMYK: the first three ink values).
std::vector<std::array<float, 3>> to_mode_colors(const std::vector<Rgba>& samples,
                                                 color::ColorMode mode, color::WorkingSpace space);
// Each sample's stored K value; for CMYK documents only.
std::vector<float> to_k_values(const std::vector<Rgba>& samples, color::WorkingSpace space);

// What the tile kernels read, TABLE_LEN entries per table.
struct SampledGradient {
  std::vector<std::array<float, 3>> colors;  // the document's stored encoding
  std::vector<float> luminance;              // 0.2126 r + 0.7152 g + 0.0722 b of the encoded sample
  std::vector<float> alpha;                  // 1 throughout without transparency
  std::vector<float> k;                      // CMYK documents only; empty otherwise
};
SampledGradient make_sampled(const Gradient& g, color::ColorMode mode, color::WorkingSpace space,
                             bool transparency);

}  // namespace gradient
