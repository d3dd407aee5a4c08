// The adjustment record of an adjustment layer: tone and colour controls, film emulation, an
// optional film-scan conversion, tone curves, levels and a colour grade. Plain values without
// shared buffers; a default-constructed record is the neutral adjustment every new adjustment
// layer starts with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "curves.hpp"
#include "scan/mod.hpp"

namespace adjust {

// Tone curves and levels are the curves module's records.
using Curve = curves::Curve;
using Curves = curves::Curves;
using LevelsChannel = curves::LevelsChannel;
using Levels = curves::Levels;

struct Wheel {
  float x = 0.0f, y = 0.0f, master = 0.0f;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};

struct Zone {
  float x = 0.0f, y = 0.0f, exposure = 0.0f, saturation = 0.0f;
  friend bool operator==(const Zone&, const Zone&) = default;
};

// A hue or saturation curve of the grade: up to 12 points, none in use by default.
struct GradeCurve {
  std::uint8_t n = 0;
  std::array<std::array<float, 2>, 12> pts{};
  friend bool operator==(const GradeCurve&, const GradeCurve&) = default;
};

enum class Harmony : std::uint8_t {
  Off,
  Monochrome,
  Analogous,
  Complementary,
  SplitComplementary,
  Triad,
  Tetrad
};

struct LutRef {
  std::uint64_t id = 0;  // identity of a loaded LUT; 0 when none is set
  float mix = 1.0f;
  bool srgb = true;
  friend bool operator==(const LutRef&, const LutRef&) = default;
};

struct Qualifier {
  bool on = false;
  float hue = 40.0f;
  float hue_width = 180.0f;
  std::array<float, 2> chroma{0.0f, 1.0f};
  std::array<float, 2> lum{0.0f, 1.0f};
  float soft = 0.35f;
  bool invert = false;
  friend bool operator==(const Qualifier&, const Qualifier&) = default;

  // The selection weight 0..1 of a colour encoded in `space` (1 when the qualifier is off).
  float key(const color::Rgb& c, color::WorkingSpace space) const;
  // The weight of an Oklab lightness, chroma and hue (degrees 0..360).
  float weight(float L, float chr, float h) const;

  // Colours picked on the photo: Oklab lightness, chroma and hue in degrees 0..360.
  using Sample = std::array<float, 3>;
  // A qualifier that encloses the samples with a margin: on, softness 0.35, not inverted.
  static Qualifier from_samples(std::span<const Sample> samples);
  // This qualifier widened to enclose the samples as well; `from_samples` when it is off.
  Qualifier extend(std::span<const Sample> samples) const;
};

struct Grade {
  Wheel lift, gamma, gain, offset;
  Zone shadows, midtones, highlights;
  float low_range = -1.5f;
  float high_range = 1.5f;
  float contrast = 0.0f;
  float pivot = 0.0f;
  float saturation = 0.0f;
  float density = 0.0f;
  std::array<GradeCurve, 5> curves{};
  std::array<std::array<float, 3>, 36> warp{};  // 12 hue sectors by 3 chroma rings
  Harmony harmony = Harmony::Off;
  float harmony_hue = 55.0f;
  float harmony_strength = 0.5f;
  float skin = 0.6f;
  float mix = 1.0f;
  LutRef lut;
  Qualifier qualifier;
  friend bool operator==(const Grade&, const Grade&) = default;

  // Whether the grade cannot change a colour: it equals the default grade once the settings
  // that only shape other controls (ranges, pivot, skin, mix, qualifier, an unused harmony or
  // LUT) take their defaults.
  bool is_neutral() const;
};

struct Film {
  std::optional<std::uint8_t> stock;  // stock index; none means film off
  float strength = 1.0f;
  float grain = 1.0f;
  std::uint8_t format = 0;
  float exposure = 0.0f;
  float halation = 1.0f;
  std::uint8_t filter = 0;  // 0: no filter
  bool daylight = false;
  friend bool operator==(const Film&, const Film&) = default;
};

struct Adjustments {
  float exposure = 0.0f;
  float contrast = 0.0f;
  float highlights = 0.0f;
  float shadows = 0.0f;
  float whites = 0.0f;
  float blacks = 0.0f;
  float temperature = 0.0f;
  float tint = 0.0f;
  float vibrance = 0.0f;
  float saturation = 0.0f;
  Film film;
  std::optional<scan::Scan> scan;
  Curves curves{};
  Levels levels{};
  Grade grade;

  // Field-by-field equality; floats compare as numbers.
  friend bool operator==(const Adjustments&, const Adjustments&) = default;

  // Whether the record equals the neutral defaults.
  bool is_default() const { return *this == Adjustments{}; }
};

}  // namespace adjust
