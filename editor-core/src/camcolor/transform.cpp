/*
 * Builds the transform that takes decoded samples to linear ProPhoto, and applies it to single
 * pixels. A white is first resolved into a chromaticity, the camera's neutral for it and the
 * matrices at that white. These then feed one of three routes: the table's spectral calibration,
 * the profile's forward matrix, or the inverted colour matrix with a Bradford adaptation. A result
 * with non-finite matrix values is replaced by a plain XYZ to ProPhoto conversion, so callers get
 * a transform in every case.
 */
#include "camcolor/transform.hpp"

#include <algorithm>
#include <cmath>

namespace camcolor {

namespace {

// Stands in for a colour matrix that does not invert, so that the image still develops.
constexpr Mat3 SRGB_TO_XYZ_D65{{0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f,
                                0.072175f, 0.0193339f, 0.119192f, 0.9503041f}};

Mat3 diagonal(const std::array<float, 3>& d) {
  return Mat3{{d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]}};
}

bool finite_matrix(const Mat3& m) {
  return std::all_of(m.m.begin(), m.m.end(), [](float v) { return std::isfinite(v); });
}

color::Rgb xyz_of_white(const whitebalance::Xy& w) {
  return {w.x / w.y, 1.0f, (1.0f - w.x - w.y) / w.y};
}

float non_negative(float v) {
  return v > 0.0f ? v : 0.0f;  // NaN counts as 0
}

// The camera's response to the as-shot white is the reciprocal of the applied multipliers, scaled
// to a largest value of 1: gains (1, 0.5, 0.8) give (1, 2, 1.25), then (0.5, 1, 0.625).
std::array<float, 3> shot_neutral(const CameraColor& color) {
  const auto& g = color.white_gains;
  std::array<float, 3> n = {1.0f / g[0], 1.0f / g[1], 1.0f / g[2]};
  const float m = std::max({n[0], n[1], n[2]});
  for (float& v : n) v /= m;
  return n;
}

Transform fallback() {
  Transform t;
  t.matrix = xyz_to_prophoto();
  return t;
}

}  // namespace

color::Rgb Transform::apply(const color::Rgb& c) const {
  const color::Rgb k = {c[0] * gains[0], c[1] * gains[1], c[2] * gains[2]};
  const color::Rgb p = {non_negative(k[0]), non_negative(k[1]), non_negative(k[2])};
  const color::Rgb q = {std::sqrt(p[0] * p[1]), std::sqrt(p[1] * p[2]), std::sqrt(p[0] * p[2])};
  // The linear part takes k with its negative values kept; only the square roots need the clipped
  // copy.
  const color::Rgb a = matrix.apply(k);
  const color::Rgb b = roots.apply(q);
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

Mat3 xyz_to_prophoto() {
  return color::space_info(color::WorkingSpace::ProPhoto).from_xyz;
}

WhiteSetup white_setup(const CameraColor& color, const WhiteChoice& white) {
  WhiteSetup s;
  const std::array<float, 3> shot = shot_neutral(color);
  if (!white.xy) {
    const auto [x, y] = white_xy(color, shot);
    s.xy = {x, y};
    s.neutral = shot;
    s.matrices = matrices_for_white(color, x, y);
    return s;
  }
  s.xy = *white.xy;
  s.matrices = matrices_for_white(color, s.xy.x, s.xy.y);
  const color::Rgb e = s.matrices.color_matrix.apply(xyz_of_white(s.xy));
  const float m = std::max({e[0], e[1], e[2]});
  // A white the camera would see with a dark channel cannot be its neutral; the chosen (x, y)
  // still drives the adaptation.
  if (m > 0.0f && e[0] > 0.0f && e[1] > 0.0f && e[2] > 0.0f && std::isfinite(m))
    s.neutral = {e[0] / m, e[1] / m, e[2] / m};
  else
    s.neutral = shot;
  return s;
}

Transform develop_transform(const CameraColor& color, const WhiteChoice& white) {
  const auto& w = color.white_gains;
  // Decoded samples are camera RGB times w / m, so the factors m / w below undo that scaling.
  const float m = std::min({w[0], w[1], w[2]});
  const Mat3 p = xyz_to_prophoto();
  const WhiteSetup s = white_setup(color, white);
  const auto& n = s.neutral;

  // An entry without spectral data holds zeros there and would develop to black, so it takes the
  // colour matrix route below.
  if (color.camcal != nullptr && color.camcal->spectral) {
    const float t = whitebalance::temperature_tint_from_xy(s.xy.x, s.xy.y).temperature;
    const SpectralCalibration cal = calibration_for_temperature(*color.camcal, t);
    Transform r;
    // For the as-shot white m / w equals the neutral, so all three gains come out as 1, up to
    // rounding.
    r.gains = {(m / w[0]) / n[0], (m / w[1]) / n[1], (m / w[2]) / n[2]};
    r.matrix = p * cal.matrix;
    r.roots = p * cal.roots;
    const bool gains_ok = std::all_of(r.gains.begin(), r.gains.end(),
                                      [](float g) { return std::isfinite(g) && g > 0.0f; });
    if (gains_ok && finite_matrix(r.matrix) && finite_matrix(r.roots)) return r;
    return fallback();
  }

  // Camera RGB (balanced for the white) -> XYZ (D50).
  std::optional<Mat3> q;
  if (s.matrices.has_forward) {
    if (const auto k_inv = Mat3::inverse(s.matrices.calibration)) {
      const color::Rgb r = k_inv->apply(n);
      // Dividing by r turns the neutral into (1, 1, 1), which the forward matrix's normalised rows
      // send to D50. A channel near zero leaves q empty, and the Bradford route takes over.
      if (r[0] > 1e-6f && r[1] > 1e-6f && r[2] > 1e-6f)
        q = s.matrices.forward_matrix * diagonal({1.0f / r[0], 1.0f / r[1], 1.0f / r[2]}) * *k_inv;
    }
  }
  if (!q) {
    // Bradford adaptation from the white to D50 after the colour matrix's inverse.
    const Mat3 b{whitebalance::BRADFORD};
    const Mat3 b_inv{whitebalance::BRADFORD_INV};
    const color::Rgb cone = b.apply(xyz_of_white(s.xy));
    const auto& d50 = whitebalance::D50_CONE;
    const Mat3 a = b_inv * diagonal({d50[0] / cone[0], d50[1] / cone[1], d50[2] / cone[2]}) * b;
    Mat3 qq = a * Mat3::inverse(s.matrices.color_matrix).value_or(SRGB_TO_XYZ_D65);
    // Scale so that the white comes out with luminance 1.
    const float sy = qq.m[3] * n[0] + qq.m[4] * n[1] + qq.m[5] * n[2];
    if (sy > 1e-6f)
      for (float& v : qq.m) v /= sy;
    q = qq;
  }

  Transform r;
  // Read right to left: undo the decoder's scaling, go to XYZ under D50, then to ProPhoto. Gains
  // stay 1 and roots zero, so apply reduces to this matrix.
  r.matrix = p * *q * diagonal({m / w[0], m / w[1], m / w[2]});
  if (!finite_matrix(r.matrix)) return fallback();
  return r;
}

}  // namespace camcolor
