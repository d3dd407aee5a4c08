// Camera colour: for a raw image in camera colour, the matrices that relate the camera's colour
// to CIE XYZ for any white the user picks, the white whose camera response is a given neutral,
// and the photo's as-shot description.
//
// The colour comes from the file's DNG colour profile (one or two calibration illuminants), else
// from the camera's entry in the built-in table, else from the single camera matrix the raw
// decoder reports. Records are plain values; every function is pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camcal/mod.hpp"
#include "color.hpp"

namespace camcolor {

using color::Mat3;

// A DNG colour profile as the file states it; entries 0 and 1 belong to calibration
// illuminants 1 and 2.
struct DngProfile {
  std::array<Mat3, 2> color_matrix{};         // XYZ -> camera
  std::array<Mat3, 2> calibration{};          // camera calibration
  std::array<Mat3, 2> forward_matrix{};       // camera -> XYZ (D50); all zero when absent
  std::array<std::uint16_t, 2> illuminant{};  // EXIF light-source codes
  std::array<float, 3> analog_balance{1.0f, 1.0f, 1.0f};
  friend bool operator==(const DngProfile&, const DngProfile&) = default;
};

// What camera colour reads of a raw file's metadata. The raw library fills it from its own
// metadata record; the core never sees that record.
struct MetaFacts {
  std::string make, model, lens;
  std::string private_text;  // non-empty for the program's own linear DNGs
  std::optional<DngProfile> profile;
  float iso_speed = 0, shutter = 0, aperture = 0, focal_len = 0;
  std::array<float, 3> cam_mul{};  // as-shot multipliers
  std::array<float, 3> pre_mul{};  // daylight multipliers
  Mat3 rgb_cam{};                  // camera -> linear sRGB, as the raw decoder reports it
  float baseline_exposure = 0;
  std::array<float, 3> post_mul{};  // multipliers the decode applied
  bool raw_color = false;           // the pixels are in raw camera colour
  bool no_color = false;            // a linear DNG without colour tags
};

// The colour data of one illuminant.
struct CameraProfile {
  bool has_forward = false;
  Mat3 forward_matrix{};                // camera -> XYZ (D50), rows summing to D50's X, Y and Z
  std::uint8_t index = 0;               // which DNG illuminant it came from
  float temperature = 0.0f;             // kelvin; 0 when the light source is unknown
  Mat3 color_matrix{};                  // XYZ -> camera
  Mat3 calibration = Mat3::identity();  // analog balance times camera calibration
};

// D50 as the forward matrices' rows are scaled to it.
inline constexpr std::array<float, 3> D50_XYZ = {0.9642f, 1.0f, 0.8249f};
// The D50 chromaticity the white search starts from.
inline constexpr float D50_X = 0.3457f;
inline constexpr float D50_Y = 0.3585f;

// Built once per raw image.
struct CameraColor {
  std::vector<CameraProfile> profiles;  // one or two, by increasing temperature
  std::string make, model;
  const camcal::Entry* camcal = nullptr;  // the camera's table entry, when it has one
  // The multipliers the decode applied, divided by their largest: the decoded samples are
  // camera RGB times these over their smallest.
  std::array<float, 3> white_gains{1.0f, 1.0f, 1.0f};

  // None when the pixels are not in camera colour, the applied multipliers are unusable or no
  // invertible colour matrix can be made. `table` is the camera table to consult.
  static std::optional<CameraColor> from_meta(const MetaFacts& meta,
                                              std::span<const camcal::Entry> table);
  static std::optional<CameraColor> from_meta(const MetaFacts& meta) {
    return from_meta(meta, camcal::builtin());
  }
};

// Kelvin of the EXIF light-source codes 1..24; other codes give 0 (no light source).
float light_source_temperature(std::uint32_t code);

// Stable sort by increasing temperature in a total order of the floats.
void sort_profiles_by_temperature(std::span<CameraProfile> profiles);

// The camera matrices for a white of chromaticity (x, y); `temperature` holds that white's
// temperature unless the image has a single profile, which comes back as it is.
CameraProfile matrices_for_white(const CameraColor& color, float x, float y);

// The chromaticity whose camera response is `neutral` (largest 1), iterated from D50.
std::array<float, 2> white_xy(const CameraColor& color, const std::array<float, 3>& neutral);

// A camera table entry's spectral calibration at T: the spectral matrix and the root matrix.
struct SpectralCalibration {
  Mat3 matrix;
  Mat3 roots;
};
SpectralCalibration calibration_for_temperature(const camcal::Entry& entry, float temperature);

struct AsShot {
  std::string camera, lens;
  float iso_speed = 0, shutter = 0, aperture = 0, focal_len = 0;
  float temperature = 6504.0f, tint = 0.0f;
  float baseline_exposure = 0;
  bool no_color = false;
};

// The photo's as-shot description. Never fails: a white that cannot be placed reads as 6504 K
// and tint 0.
AsShot as_shot(const MetaFacts& meta);

}  // namespace camcolor
