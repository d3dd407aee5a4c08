// The develop colour transform: for one camera colour and one chosen white, the per-pixel map
// from decoded samples (camera RGB already multiplied by the as-shot multipliers) to linear
// ProPhoto RGB with that white balanced to ProPhoto's white. The GPU light stage applies it to
// every pixel and the noise stages read its luminance row.
//
// Pure computation on small values, callable from any thread.
#pragma once

#include <array>
#include <optional>

#include "camcolor/mod.hpp"
#include "color.hpp"
#include "whitebalance.hpp"

namespace camcolor {

// 21 floats in this order, as the kernels read them.
struct Transform {
  std::array<float, 3> gains{1.0f, 1.0f, 1.0f};  // decoded samples -> balanced camera RGB
  Mat3 matrix = Mat3::identity();                // balanced camera RGB -> linear ProPhoto
  Mat3 roots{};  // contribution of the root terms; zero without a spectral calibration

  // matrix x k + roots x q, with k the gained pixel and q the square roots of the pairwise
  // products of its channels (each clamped at 0, a NaN counting as 0).
  color::Rgb apply(const color::Rgb& c) const;
};
static_assert(sizeof(Transform) == 21 * sizeof(float));

// The white to balance: the camera's as-shot white, or a chromaticity (the develop record's
// temperature and tint converted).
struct WhiteChoice {
  std::optional<whitebalance::Xy> xy;  // none: as shot

  static WhiteChoice shot() { return {}; }
  static WhiteChoice at(float x, float y) { return {whitebalance::Xy{x, y}}; }
};

struct WhiteSetup {
  CameraProfile matrices;        // the camera matrices for the white
  whitebalance::Xy xy;           // the white's chromaticity
  std::array<float, 3> neutral;  // the camera's response to it, largest 1
};

WhiteSetup white_setup(const CameraColor& color, const WhiteChoice& white);

// Never fails: whatever cannot be formed falls back to the plain XYZ -> ProPhoto matrix.
Transform develop_transform(const CameraColor& color, const WhiteChoice& white);

// XYZ (D50) -> linear ProPhoto, from the colour space table.
Mat3 xyz_to_prophoto();

}  // namespace camcolor
