// Film-negative and slide conversion settings: the record an adjustment layer, a raw develop
// record or a scanned pixel layer carries. Plain values, compared field by field.
#pragma once

#include <array>
#include <cstdint>

namespace scan {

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

}  // namespace scan
