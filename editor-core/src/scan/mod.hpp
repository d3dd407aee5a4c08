// Film-negative and slide conversion: the settings record an adjustment layer, a raw develop
// record or a scanned pixel layer carries, the built-in film and print-style tables, and the
// prepared conversion that turns one scanned pixel into its positive (on the CPU, and as the
// float table the GPU kernels read). Everything here is pure and callable from any thread; a
// prepared scan is immutable once made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "color.hpp"

namespace scan {

// Film-negative and slide conversion settings. Plain values, compared field by field.
struct Scan {
  std::uint8_t film = 0;  // film id 0..35; also fixes the medium
  std::uint8_t lab = 0;   // print style: 0 Frontier, 1 Noritsu, 2 Neutral
  bool linear = false;    // the scan holds linear light rather than sRGB-encoded values
  std::array<float, 3> base{};
  std::array<float, 3> reads{1.0f, 1.0f, 1.0f};
  std::array<float, 3> gain{1.0f, 1.0f, 1.0f};
  std::array<float, 3> offset{};
  float anchor = 0.0f;
  float brightness = 0.0f;
  float contrast = 0.0f;
  float warmth = 0.0f;
  float tint = 0.0f;
  float dark = -99.0f;  // measured deepest shadows; <= -98 means not measured
  float bright = 0.0f;
  float blacks = 0.0f;
  float whites = 0.0f;

  friend bool operator==(const Scan&, const Scan&) = default;
};

enum class Medium : std::uint8_t { ColourNegative = 0, BwNegative = 1, Slide = 2 };

inline constexpr std::size_t FILM_COUNT = 36;
// The medium a film id stands for; ids past the table are colour negatives.
Medium medium_of(std::uint8_t film);
// The two generic films (colour negative and slide), which have no film base of their own.
inline bool is_generic(std::uint8_t film) {
  return film == 0 || film == 31;
}
// The film's display name; empty for the three generic rows, which the panel shows under the
// "scan.film.generic" text.
std::string_view film_name(std::uint8_t film);

// A film's characteristic curves: densities per channel (R, G, B) at log10 exposures
// x0 + step * k. Negatives rise with exposure, slides fall.
struct FilmCurves {
  float x0 = 0.0f;
  float step = 0.0f;
  std::array<std::vector<float>, 3> density;
};
FilmCurves film_curves(std::uint8_t film);

// Table sizes and domains, shared by the CPU conversion and the GPU table.
inline constexpr std::size_t INPUT_LEN = 4096;   // density above the base -> log10 exposure
inline constexpr std::size_t OUTPUT_LEN = 8192;  // print-space value -> sRGB-encoded output
inline constexpr std::size_t DECODE_LEN = 4097;  // sRGB-encoded 0..1 -> linear
inline constexpr float INPUT_LO = -0.4f;
inline constexpr float INPUT_HI = 4.4f;
inline constexpr float OUTPUT_LO = -8.0f;
inline constexpr float OUTPUT_HI = 6.0f;
inline constexpr std::size_t GPU_HEAD = 32;  // the GPU table's head; its tables follow
inline constexpr std::size_t GPU_LEN = GPU_HEAD + 3 * INPUT_LEN + OUTPUT_LEN + DECODE_LEN;

// sRGB decoding of i / 4096, the last entry exactly 1; built once per process on first use.
const std::array<float, DECODE_LEN>& srgb_decode_table();

// A table of n >= 2 entries spread evenly over lo..hi, read at v with linear interpolation;
// v is clamped into the domain (a NaN reads as lo).
float lookup(std::span<const float> table, float lo, float hi, float v);

using Px = std::array<float, 3>;

// A scan's settings made ready for per-pixel work.
struct PreparedScan {
  std::array<std::vector<float>, 3>
      input;                  // INPUT_LEN each: density above the base -> log10 exposure
  std::vector<float> output;  // OUTPUT_LEN: print-space value -> sRGB-encoded output
  std::array<float, 3> base{};
  std::array<float, 3> gain{};
  std::array<float, 3> offset{};
  float anchor = 0.0f;
  float paper_contrast = 0.0f;
  float saturation = 0.0f;
  float green_to_blue = 0.0f;
  std::array<float, 3> lift{};
  float shadow_blue = 0.0f;
  float contrast_factor = 1.0f;
  float brightness_offset = 0.0f;
  std::array<float, 3> filtration{};
  bool linear = false;
  Medium medium = Medium::ColourNegative;

  // Never fails: every stored value of the record prepares (out-of-range settings are clamped).
  static PreparedScan make(const Scan& s);

  // The pixel's log10 exposures on the film (decoded, turned into densities above the base and
  // read back through the film's curves).
  Px exposures(const Px& pixel) const;
  // The positive of one scan pixel (sRGB-encoded, or linear when the scan is linear), as
  // sRGB-encoded values in 0..1.
  Px apply(const Px& pixel) const;
  // The same for a colour encoded in `space`: the conversion itself always works in sRGB, so
  // other spaces go there and back through XYZ, clamped to 0..1 each way.
  Px apply_in_space(const Px& rgb, color::WorkingSpace space) const;

  // Floats handed to the GPU kernels: a header of GPU_HEAD floats, then the three input tables, the
  // output table, and the common decoding table (GPU_LEN floats).
  std::vector<float> gpu() const;
};

}  // namespace scan
