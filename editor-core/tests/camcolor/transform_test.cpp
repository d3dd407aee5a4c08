#include "camcolor/transform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using camcolor::CameraColor;
using camcolor::Transform;
using camcolor::WhiteChoice;
using color::Mat3;

namespace {

const float TransformNaN = std::numeric_limits<float>::quiet_NaN();

const Mat3 TRANSFORM_CAMERA{
    {0.627f, -0.1335f, -0.0756f, -0.5763f, 1.2442f, 0.2787f, -0.1309f, 0.1961f, 0.6693f}};
const Mat3 CAMERA_A{{0.8f, -0.1f, -0.05f, -0.5f, 1.3f, 0.2f, -0.2f, 0.3f, 0.5f}};
const Mat3 SRGB_TO_XYZ{{0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f, 0.072175f,
                        0.0193339f, 0.119192f, 0.9503041f}};

Mat3 diag(float a, float b, float c) {
  return Mat3{{a, 0, 0, 0, b, 0, 0, 0, c}};
}

color::Rgb transform_xyz_of(float x, float y) {
  return {x / y, 1.0f, (1.0f - x - y) / y};
}

// A DNG camera with two illuminants (A and D65), optionally with forward matrices.
CameraColor dng_camera(bool forward) {
  camcolor::MetaFacts m;
  m.raw_color = true;
  m.post_mul = {2.0f, 1.0f, 1.5f};
  camcolor::DngProfile p;
  p.color_matrix = {CAMERA_A, TRANSFORM_CAMERA};
  p.calibration = {diag(1.1f, 0.9f, 1.0f), diag(1.05f, 1.0f, 0.95f)};
  p.analog_balance = {1.0f, 1.02f, 0.98f};
  p.illuminant = {17, 21};
  if (forward) {
    p.forward_matrix = {Mat3{{0.6f, 0.3f, 0.1f, 0.25f, 0.7f, 0.05f, 0.02f, 0.1f, 0.7f}},
                        Mat3{{0.65f, 0.25f, 0.1f, 0.28f, 0.68f, 0.04f, 0.03f, 0.05f, 0.75f}}};
  }
  m.profile = p;
  return CameraColor::from_meta(m).value();
}

// Spectral rows at 3000 K and 7000 K: spectral matrices whose rows sum to D50 and root matrices
// whose rows sum to 0, so a camera neutral maps to D50 at every temperature.
const camcal::Row SPECTRAL_ROWS[] = {
    camcal::make_row(3000.0f,
                     {0.5f, 0.3f, 0.1642f, 0.2f, 0.7f, 0.1f, 0.0f, 0.1f, 0.7249f,    // spectral
                      0.1f, -0.1f, 0.0f, 0.0f, 0.05f, -0.05f, 0.02f, 0.0f, -0.02f},  // roots
                     {0.5f, 1.0f, 0.7f}, CAMERA_A.m),
    camcal::make_row(7000.0f,
                     {0.6f, 0.25f, 0.1142f, 0.25f, 0.65f, 0.1f, 0.01f, 0.05f, 0.7649f, 0.0f, 0.05f,
                      -0.05f, 0.0f, 0.0f, 0.0f, -0.03f, 0.03f, 0.0f},
                     {0.6f, 1.0f, 0.8f}, TRANSFORM_CAMERA.m),
};
const std::string_view SPECTRAL_ALIASES[] = {"Spectral"};
const camcal::Entry SPECTRAL{"Test", "Spectral", SPECTRAL_ALIASES, SPECTRAL_ROWS, true};

CameraColor spectral_camera(std::array<float, 3> gains) {
  CameraColor c;
  c.profiles = {camcolor::CameraProfile{}};
  c.profiles[0].temperature = 6504.0f;
  c.profiles[0].color_matrix = TRANSFORM_CAMERA;
  c.camcal = &SPECTRAL;
  c.white_gains = gains;
  return c;
}

// One profile whose colour matrix does not invert but gives, for the white (x, y), the response
// of an sRGB camera: the stand-in sRGB matrix then finds the white again.
CameraColor singular_camera(float x, float y) {
  const color::Rgb u = transform_xyz_of(x, y);
  const float uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  Mat3 proj;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) proj.m[3 * i + j] = u[i] * u[j] / uu;
  CameraColor c;
  c.profiles = {camcolor::CameraProfile{}};
  c.profiles[0].temperature = 6504.0f;
  c.profiles[0].color_matrix = *Mat3::inverse(SRGB_TO_XYZ) * proj;
  c.white_gains = {0.8f, 1.0f, 0.6f};
  return c;
}

// The decoded samples of the chosen white: its camera neutral times the applied multipliers
// over their smallest.
color::Rgb decoded_white(const CameraColor& c, const WhiteChoice& w) {
  const auto n = camcolor::white_setup(c, w).neutral;
  const auto& g = c.white_gains;
  const float m = std::min({g[0], g[1], g[2]});
  return {n[0] * g[0] / m, n[1] * g[1] / m, n[2] * g[2] / m};
}

}  // namespace

// Every path takes the chosen white to the D50 white of the forward matrices and the Bradford
// cone response, which is ProPhoto's own white to within 4e-4 in blue.
TEST(DevelopTransform, EveryPathMapsTheWhiteToGrey) {
  const CameraColor forward = dng_camera(true);
  const CameraColor bradford = dng_camera(false);
  const CameraColor spectral = spectral_camera({1.0f, 0.5f, 0.75f});
  const CameraColor singular = singular_camera(0.38f, 0.37f);
  struct Case {
    std::string name;
    const CameraColor* color;
    WhiteChoice white;
  };
  std::vector<Case> cases;
  for (const auto& [name, color] : {std::pair<const char*, const CameraColor*>{"forward", &forward},
                                    {"bradford", &bradford},
                                    {"spectral", &spectral}}) {
    cases.push_back({std::string(name) + " as shot", color, WhiteChoice::shot()});
    cases.push_back({std::string(name) + " tungsten", color, WhiteChoice::at(0.4476f, 0.4074f)});
    cases.push_back({std::string(name) + " shade", color, WhiteChoice::at(0.2990f, 0.3149f)});
  }
  cases.push_back({"sRGB stand-in", &singular, WhiteChoice::at(0.38f, 0.37f)});

  const color::Rgb d50 = camcolor::xyz_to_prophoto().apply(
      {camcolor::D50_XYZ[0], camcolor::D50_XYZ[1], camcolor::D50_XYZ[2]});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Transform t = camcolor::develop_transform(*c.color, c.white);
    const color::Rgb out = t.apply(decoded_white(*c.color, c.white));
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(out[i], d50[i], 1e-4f) << i;
      EXPECT_NEAR(out[i], 1.0f, 5e-4f) << i;
    }
  }
}

TEST(DevelopTransform, PathsAreTakenAsTheCameraAllows) {
  // Only the spectral calibration has gains and roots.
  const Transform s = camcolor::develop_transform(spectral_camera({1.0f, 0.5f, 0.75f}),
                                                  WhiteChoice::at(0.4476f, 0.4074f));
  EXPECT_NE(s.gains, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  EXPECT_NE(s.roots, Mat3{});
  const Transform b = camcolor::develop_transform(dng_camera(false), WhiteChoice::shot());
  EXPECT_EQ(b.gains, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(b.roots, Mat3{});
  // Forward and Bradford differ for the same camera.
  const Transform f = camcolor::develop_transform(dng_camera(true), WhiteChoice::shot());
  EXPECT_GT(std::fabs(f.matrix.m[1] - b.matrix.m[1]), 1e-3f);
}

TEST(DevelopTransform, WhatCannotBeFormedFallsBackToProPhoto) {
  CameraColor bad_matrix = dng_camera(false);
  bad_matrix.white_gains = {1.0f, TransformNaN, 1.0f};
  const CameraColor& bad = bad_matrix;
  const CameraColor bad_spectral = spectral_camera({1.0f, 0.0f, 1.0f});
  for (const CameraColor* c : {&bad, &bad_spectral}) {
    const Transform t = camcolor::develop_transform(*c, WhiteChoice::at(0.3457f, 0.3585f));
    EXPECT_EQ(t.gains, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(t.matrix, camcolor::xyz_to_prophoto());
    EXPECT_EQ(t.roots, Mat3{});
  }
}

// At D50 the Bradford adaptation is the identity (to the 2e-4 by which the D50 of the cone
// response and the D50 chromaticity differ in Z): the matrix is ProPhoto of the colour matrix's
// inverse, scaled to luminance 1, times the multipliers over their smallest.
TEST(DevelopTransform, BradfordAtD50IsThePlainInverse) {
  CameraColor c;
  c.profiles = {camcolor::CameraProfile{}};
  c.profiles[0].temperature = 6504.0f;
  c.profiles[0].color_matrix = TRANSFORM_CAMERA;
  c.white_gains = {1.0f, 0.5f, 0.75f};
  const auto w = WhiteChoice::at(0.3457f, 0.3585f);
  const auto n = camcolor::white_setup(c, w).neutral;
  Mat3 q = *Mat3::inverse(TRANSFORM_CAMERA);
  const float s = q.m[3] * n[0] + q.m[4] * n[1] + q.m[5] * n[2];
  for (float& v : q.m) v /= s;
  const Mat3 expect = camcolor::xyz_to_prophoto() * q * diag(0.5f, 1.0f, 0.5f / 0.75f);
  const Transform t = camcolor::develop_transform(c, w);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(t.matrix.m[i], expect.m[i], 4e-4f) << i;
}

TEST(WhiteSetup, NeutralOfTheChoice) {
  camcolor::MetaFacts m;
  m.raw_color = true;
  m.post_mul = {2.0f, 1.0f, 1.5f};
  m.pre_mul = {2.0f, 1.0f, 1.5f};
  m.rgb_cam = Mat3::identity();
  const CameraColor c = CameraColor::from_meta(m).value();
  // As shot: the inverse multipliers, largest 1.
  const auto shot = camcolor::white_setup(c, WhiteChoice::shot());
  EXPECT_FLOAT_EQ(shot.neutral[0], 0.5f);
  EXPECT_FLOAT_EQ(shot.neutral[1], 1.0f);
  EXPECT_NEAR(shot.neutral[2], 0.6667f, 1e-4f);
  EXPECT_EQ(camcolor::develop_transform(c, WhiteChoice::shot()).gains,
            (std::array<float, 3>{1.0f, 1.0f, 1.0f}));

  // A white the camera would see with a negative channel keeps the as-shot neutral but its own
  // chromaticity.
  CameraColor dark = c;
  dark.profiles[0].color_matrix = Mat3{{1.0f, -2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
  const auto s = camcolor::white_setup(dark, WhiteChoice::at(0.3457f, 0.3585f));
  EXPECT_EQ(s.neutral, shot.neutral);
  EXPECT_EQ(s.xy, (whitebalance::Xy{0.3457f, 0.3585f}));
}

// A calibration that does not invert cannot carry the forward matrix: the colour matrix path
// takes over, as for a camera without forward matrices.
TEST(DevelopTransform, SingularCalibrationTakesTheColourMatrixPath) {
  CameraColor with = dng_camera(false);
  with.profiles.resize(1);
  with.profiles[0].calibration = Mat3{{1, 0, 0, 0, 0, 0, 0, 0, 1}};
  CameraColor without = with;
  with.profiles[0].has_forward = true;
  with.profiles[0].forward_matrix = Mat3::identity();
  const auto w = WhiteChoice::at(0.33f, 0.34f);
  EXPECT_EQ(camcolor::develop_transform(with, w).matrix,
            camcolor::develop_transform(without, w).matrix);
}

TEST(Transform, AppliesGainsMatrixAndRoots) {
  Transform t;
  t.gains = {2.0f, 1.0f, 0.5f};
  t.matrix = diag(1.0f, 2.0f, 3.0f);
  t.roots = Mat3::identity();
  // k = (8, 1, -1); clamped (8, 1, 0); roots (sqrt 8, 0, 0).
  const color::Rgb out = t.apply({4.0f, 1.0f, -2.0f});
  EXPECT_FLOAT_EQ(out[0], 8.0f + std::sqrt(8.0f));
  EXPECT_FLOAT_EQ(out[1], 2.0f);
  EXPECT_FLOAT_EQ(out[2], -3.0f);
}
