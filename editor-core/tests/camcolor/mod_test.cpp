/*
 * Drives the path from a file's colour facts to a camera description and on to a white point.
 * Small builders make MetaFacts, CameraColor::from_meta turns them into profiles sorted by
 * temperature or refuses them, and matrices_for_white picks or mixes those profiles for a
 * chromaticity. white_xy is checked as the reverse step, from a camera neutral back to its light.
 * The as_shot tests start from the same facts and read the camera name, temperature and tint. Most
 * inputs are simple enough for the expected numbers to be worked out by hand.
 */
#include "camcolor/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "whitebalance.hpp"

using camcolor::CameraColor;
using camcolor::MetaFacts;
using color::Mat3;

namespace {

// At namespace scope so that the captureless lambdas in the refusal cases can name it and still
// convert to plain function pointers.
const float NaN = std::numeric_limits<float>::quiet_NaN();

Mat3 scaled_identity(float k) {
  return Mat3{{k, 0, 0, 0, k, 0, 0, 0, k}};
}

// An XYZ -> camera matrix of a plausible camera.
const Mat3 CAMERA{
    {0.627f, -0.1335f, -0.0756f, -0.5763f, 1.2442f, 0.2787f, -0.1309f, 0.1961f, 0.6693f}};

MetaFacts dng(std::uint16_t ill1, std::uint16_t ill2, Mat3 cm1 = scaled_identity(2.0f),
              Mat3 cm2 = scaled_identity(1.0f)) {
  MetaFacts m;
  m.make = "Test";
  m.model = "Camera";
  m.raw_color = true;
  m.post_mul = {2.0f, 1.0f, 1.5f};
  camcolor::DngProfile p;
  p.color_matrix = {cm1, cm2};
  p.calibration = {Mat3::identity(), Mat3::identity()};
  p.illuminant = {ill1, ill2};
  m.profile = p;
  return m;
}

// Scaled to Y = 1, so y must not be zero.
color::Rgb xyz_of(float x, float y) {
  return {x / y, 1.0f, (1.0f - x - y) / y};
}

// The camera's response to a white, largest channel 1.
std::array<float, 3> neutral_of(const Mat3& cm, float x, float y) {
  const color::Rgb e = cm.apply(xyz_of(x, y));
  const float m = std::max({e[0], e[1], e[2]});
  return {e[0] / m, e[1] / m, e[2] / m};
}

// The Canon EOS 30D raw (IMG_5952.CR2) as the decoder reports it after a decode.
MetaFacts canon_30d() {
  MetaFacts m;
  m.make = "Canon";
  m.model = "EOS 30D";
  m.lens = "EF-S 18-55mm f/3.5-5.6";
  m.iso_speed = 640.0f;
  m.shutter = 0.0025f;
  m.aperture = 22.0f;
  m.focal_len = 22.0f;
  m.cam_mul = {2226.0f, 1024.0f, 1485.0f};
  m.pre_mul = {2.1952641f, 0.931087017f, 1.25836957f};
  // These are the cam_mul values over their largest: 1024 / 2226 = 0.4600 and 1485 / 2226 =
  // 0.6671.
  m.post_mul = {1.0f, 0.460017979f, 0.667115927f};
  m.rgb_cam = Mat3{{1.84991944f, -0.996374905f, 0.146455467f, -0.038264472f, 1.33736205f,
                    -0.299097538f, 0.0563294366f, -0.350968271f, 1.29463887f}};
  m.raw_color = true;
  return m;
}

}  // namespace

TEST(CameraColor, DngIlluminantsChooseTheProfiles) {
  struct Case {
    std::uint16_t ill1, ill2;
    std::vector<float> temperatures;  // of the kept profiles, in order
  };
  // An illuminant of 0 gives no temperature. Its profile is dropped when the other light is known,
  // but with both unknown a single profile remains, at temperature 0.
  const Case cases[] = {
      {17, 21, {2856.0f, 6504.0f}},
      {21, 17, {2856.0f, 6504.0f}},  // sorted by temperature
      {21, 20, {5503.0f, 6504.0f}},
      {21, 21, {6504.0f}},
      {0, 21, {6504.0f}},
      {21, 0, {6504.0f}},
      {0, 0, {0.0f}},
      {1, 4, {5503.0f}},  // equal lights: the second is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ill1 << ", " << c.ill2);
    const auto color = CameraColor::from_meta(dng(c.ill1, c.ill2));
    ASSERT_TRUE(color.has_value());
    // The size has to be asserted before the loop, which indexes the profiles by the expected
    // count.
    ASSERT_EQ(color->profiles.size(), c.temperatures.size());
    for (std::size_t i = 0; i < c.temperatures.size(); ++i)
      EXPECT_EQ(color->profiles[i].temperature, c.temperatures[i]);
  }
  // Illuminants 1 and 4 both read 5503 K: the second (colour matrix 1) stays.
  EXPECT_EQ(CameraColor::from_meta(dng(1, 4))->profiles[0].index, 1);
  // An all-zero first matrix leaves the second illuminant alone.
  const auto only2 = CameraColor::from_meta(dng(17, 21, Mat3{}));
  // Illuminant 17 would have added a 2856 K profile, so a single one at 6504 K shows that the zero
  // matrix removed it.
  ASSERT_TRUE(only2.has_value());
  ASSERT_EQ(only2->profiles.size(), 1u);
  EXPECT_EQ(only2->profiles[0].temperature, 6504.0f);
}

TEST(CameraColor, TwoProfilesMixInReciprocalTemperature) {
  const auto color = CameraColor::from_meta(dng(17, 21));
  ASSERT_TRUE(color.has_value());
  const auto xy = whitebalance::xy_from_temperature_tint(4000.0f, 0.0f);
  const camcolor::CameraProfile p = camcolor::matrices_for_white(*color, xy.x, xy.y);
  // The tolerance is in reciprocal megakelvin: 1e6 / 4000 = 250, and half a unit there is about 8
  // K.
  EXPECT_LE(std::fabs(1e6f / p.temperature - 250.0f), 0.5f);
  // Colour matrices 2 I at 2856 K and I at 6504 K; the 2856 K weight at 4000 K is 0.4901.
  const float w = (1.0f / p.temperature - 1.0f / 6504.0f) / (1.0f / 2856.0f - 1.0f / 6504.0f);
  // The weight is taken from the temperature the mix reports, not from 4000 K, so the matrix below
  // can be held to 1e-5 although the temperature itself is only matched roughly.
  EXPECT_NEAR(w, 0.4901f, 2e-3f);
  EXPECT_NEAR(p.color_matrix.m[0], 1.0f + w, 1e-5f);
  EXPECT_EQ(p.color_matrix.m[1], 0.0f);
  EXPECT_FALSE(p.has_forward);
}

TEST(CameraColor, ForwardMatricesAreNormalisedToD50AndAllOrNone) {
  MetaFacts m = dng(17, 21);
  // The rows sum to 1, 1 and 0.6, so none of the checks on the sums below would pass for the X and
  // Z rows unless from_meta had rescaled them.
  m.profile->forward_matrix[0] = Mat3{{0.5f, 0.3f, 0.2f, 0.2f, 0.7f, 0.1f, 0.0f, 0.1f, 0.5f}};
  m.profile->forward_matrix[1] = m.profile->forward_matrix[0];
  const auto both = CameraColor::from_meta(m);
  ASSERT_TRUE(both.has_value());
  for (const auto& p : both->profiles) {
    ASSERT_TRUE(p.has_forward);
    for (std::size_t r = 0; r < 3; ++r) {
      const float sum =
          p.forward_matrix.m[3 * r] + p.forward_matrix.m[3 * r + 1] + p.forward_matrix.m[3 * r + 2];
      EXPECT_NEAR(sum, camcolor::D50_XYZ[r], 1e-6f);
    }
  }
  // With one forward matrix zero the other is ignored as well, since two profiles could not be
  // mixed if just one of them had it.
  m.profile->forward_matrix[1] = Mat3{};
  const auto one = CameraColor::from_meta(m);
  ASSERT_TRUE(one.has_value());
  for (const auto& p : one->profiles) EXPECT_FALSE(p.has_forward);
}

TEST(CameraColor, AnalogBalanceAndCalibrationScaleTheColourMatrix) {
  // The second illuminant is 0, which leaves one profile, the one built from CAMERA and
  // calibration[0].
  MetaFacts m = dng(21, 0, CAMERA);
  m.profile->analog_balance = {1.0f, 2.0f, 0.5f};
  m.profile->calibration[0] = scaled_identity(1.5f);
  const auto c = CameraColor::from_meta(m);
  ASSERT_TRUE(c.has_value());
  // Each diagonal value is the analog balance times the calibration: 1 * 1.5, 2 * 1.5 and 0.5 *
  // 1.5. It multiplies from the left, so it scales the rows, which are the camera channels.
  const Mat3 expect = Mat3{{1.5f, 0, 0, 0, 3.0f, 0, 0, 0, 0.75f}} * CAMERA;
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_FLOAT_EQ(c->profiles[0].color_matrix.m[i], expect.m[i]);
  // The stored calibration already includes the analog balance: 2 * 1.5 = 3 for the second
  // channel.
  EXPECT_FLOAT_EQ(c->profiles[0].calibration.m[4], 3.0f);
}

TEST(CameraColor, RefusesWhatCannotBeColour) {
  struct Case {
    const char* name;
    void (*edit)(MetaFacts&);
  };
  const Case cases[] = {
      {"not raw colour", [](MetaFacts& m) { m.raw_color = false; }},
      {"negative multiplier",
       [](MetaFacts& m) {
         m.post_mul = {1.0f, -0.1f, 1.0f};
       }},
      {"NaN multiplier",
       [](MetaFacts& m) {
         m.post_mul = {1.0f, NaN, 1.0f};
       }},
      {"no multiplier",
       [](MetaFacts& m) {
         m.post_mul = {0.0f, 0.0f, 0.0f};
       }},
      {"singular DNG matrix",
       [](MetaFacts& m) {
         // The first two rows are equal, so the matrix has no inverse, and the zero second matrix
         // leaves no other profile to fall back on.
         m.profile->color_matrix = {Mat3{{1, 1, 1, 1, 1, 1, 0, 0, 1}}, Mat3{}};
       }},
      {"no daylight multipliers",
       [](MetaFacts& m) {
         // Removing the profile sends from_meta to the decoder's own matrix, which needs all three
         // daylight multipliers.
         m.profile.reset();
         m.pre_mul = {1.0f, 0.0f, 1.0f};
       }},
      {"singular decoder matrix",
       [](MetaFacts& m) {
         m.profile.reset();
         // Usable multipliers are set here so that the zero rgb_cam is the one reason left for the
         // refusal.
         m.pre_mul = {2.0f, 1.0f, 1.5f};
         m.rgb_cam = Mat3{};
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one edit from hiding the effect of the next.
    MetaFacts m = dng(21, 17);
    c.edit(m);
    EXPECT_FALSE(CameraColor::from_meta(m).has_value()) << c.name;
  }
}

// Without a DNG profile the decoder's matrix makes one D65 profile: camera white under daylight
// (the inverse of the daylight multipliers) is the camera's response to sRGB white.
TEST(CameraColor, DecoderMatrixGivesOneDaylightProfile) {
  const MetaFacts m = canon_30d();
  const auto c = CameraColor::from_meta(m);
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->profiles.size(), 1u);
  EXPECT_EQ(c->profiles[0].temperature, 6504.0f);
  EXPECT_EQ(c->camcal, nullptr);                      // the EOS 30D has no table entry
  const color::Rgb d65 = {0.95047f, 1.0f, 1.08883f};  // linear sRGB white
  // Daylight multipliers should level the camera's response to D65, so each channel times its
  // multiplier is compared with the second channel's product; the common scale is left free.
  const color::Rgb cam = c->profiles[0].color_matrix.apply(d65);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(cam[i] * m.pre_mul[i], cam[1] * m.pre_mul[1], 1e-4f) << i;
  EXPECT_FLOAT_EQ(c->white_gains[1], 0.460017979f);
}

TEST(CameraColor, TheTableServesFilesWithoutTheirOwnProfile) {
  MetaFacts m = dng(21, 17);
  m.make = "Canon";
  m.model = "EOS 400D";
  m.pre_mul = {2.0f, 1.0f, 1.5f};
  m.rgb_cam = Mat3::identity();
  EXPECT_EQ(CameraColor::from_meta(m)->camcal, nullptr);  // the file's profile rules
  // This text makes the table win although the file still carries a profile. Below, the text is
  // cleared and the profile removed, so the table is reached by the other route.
  m.private_text = "verdalux linear";
  const auto own = CameraColor::from_meta(m);
  ASSERT_NE(own->camcal, nullptr);
  EXPECT_EQ(own->camcal->model, "Digital Rebel XTi");
  m.private_text.clear();
  m.profile.reset();
  const auto plain = CameraColor::from_meta(m);
  ASSERT_NE(plain->camcal, nullptr);
  // The table's colour matrix at any white: the one measured row.
  const auto p = camcolor::matrices_for_white(*plain, 0.3457f, 0.3585f);
  EXPECT_EQ(p.color_matrix.m[0], 0.627f);
  EXPECT_EQ(p.color_matrix.m[8], 0.6693f);
  EXPECT_FALSE(p.has_forward);
  // The matrix does not move with the white, but the temperature still does: the D50 chromaticity
  // reads about 4996 K.
  EXPECT_NEAR(p.temperature, 4996.0f, 3.0f);
  // An entry without measurements leaves the file's colour in charge.
  m.make = "Nikon";
  m.model = "D700";
  EXPECT_EQ(CameraColor::from_meta(m)->camcal, nullptr);
}

TEST(CameraColor, WhiteSearchFindsTheLightOfANeutral) {
  CameraColor one;
  one.profiles = {camcolor::CameraProfile{}};
  one.profiles[0].temperature = 6504.0f;
  one.profiles[0].color_matrix = CAMERA;

  MetaFacts two_meta =
      dng(17, 21, Mat3{{0.8f, -0.1f, -0.05f, -0.5f, 1.3f, 0.2f, -0.2f, 0.3f, 0.5f}}, CAMERA);
  // The cases below hold a pointer into this optional, so it has to stay alive and unchanged until
  // the loop ends.
  const auto two = CameraColor::from_meta(two_meta);
  ASSERT_TRUE(two.has_value());

  struct Case {
    const char* name;
    const CameraColor* color;
    float x, y;
  };
  const Case cases[] = {
      {"D50, one profile", &one, 0.3457f, 0.3585f},
      {"D65, one profile", &one, 0.3127f, 0.329f},
      {"A, two profiles", &*two, 0.4476f, 0.4074f},
      {"D65, two profiles", &*two, 0.3127f, 0.329f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The neutral the camera gives for the white, with the matrices it would use there.
    const auto cm = camcolor::matrices_for_white(*c.color, c.x, c.y).color_matrix;
    // A round trip: the neutral is made from a known white and the search must return to it. With
    // two profiles the matrix itself depends on the white being sought, so the search has to
    // settle both together.
    const auto [x, y] = camcolor::white_xy(*c.color, neutral_of(cm, c.x, c.y));
    EXPECT_NEAR(x, c.x, 2e-4f);
    EXPECT_NEAR(y, c.y, 2e-4f);
  }
  // A neutral no light gives stays at the start.
  const auto [x, y] = camcolor::white_xy(one, {NaN, 1.0f, 1.0f});
  // Exact equality holds because the starting chromaticity is handed back untouched.
  EXPECT_EQ(x, camcolor::D50_X);
  EXPECT_EQ(y, camcolor::D50_Y);
}

TEST(AsShot, NamesTheCamera) {
  struct Case {
    const char* make;
    const char* model;
    const char* camera;
  };
  // The make is put in front unless the model already begins with it, compared without regard to
  // case. The model keeps its own spelling, and an empty make or model leaves no stray space.
  const Case cases[] = {
      {"Canon", "Canon EOS R5", "Canon EOS R5"},
      {"Canon", "EOS R5", "Canon EOS R5"},
      {"NIKON", "nikon D850", "nikon D850"},
      {"", "X100", "X100"},
      {"Leica", "", "Leica"},
  };
  for (const Case& c : cases) {
    MetaFacts m;
    m.make = c.make;
    m.model = c.model;
    EXPECT_EQ(camcolor::as_shot(m).camera, c.camera);
  }
}

TEST(AsShot, CanonRaw) {
  const camcolor::AsShot s = camcolor::as_shot(canon_30d());
  EXPECT_EQ(s.camera, "Canon EOS 30D");
  EXPECT_EQ(s.lens, "EF-S 18-55mm f/3.5-5.6");
  EXPECT_EQ(s.iso_speed, 640.0f);
  EXPECT_EQ(s.aperture, 22.0f);
  // Recorded from the decoded file: a daylight shot.
  EXPECT_NEAR(s.temperature, 5692.6f, 1.0f);
  EXPECT_NEAR(s.tint, 4.15f, 0.01f);
}

TEST(AsShot, WithoutCameraColourUsesTheDecoderWhite) {
  MetaFacts m;
  m.make = "Test";
  m.cam_mul = {2.0f, 1.0f, 1.5f};
  // Equal to cam_mul, so the shot's white is the daylight white the decoder's matrix is based on.
  m.pre_mul = {2.0f, 1.0f, 1.5f};
  m.rgb_cam = Mat3::identity();
  // Shot at daylight: sRGB white, about D65.
  const auto day = camcolor::as_shot(m);
  EXPECT_NEAR(day.temperature, 6508.0f, 10.0f);
  EXPECT_NEAR(day.tint, 9.8f, 0.3f);
  // Nothing usable: 6504 K and tint 0.
  m.cam_mul = {0.0f, 1.0f, 1.0f};
  const auto none = camcolor::as_shot(m);
  // Compared exactly, as these are fixed fallback values and not the outcome of a calculation.
  EXPECT_EQ(none.temperature, 6504.0f);
  EXPECT_EQ(none.tint, 0.0f);
}

TEST(CameraColor, SortIsStableByTemperature) {
  std::vector<camcolor::CameraProfile> p(4);
  // Entries 0 and 2 tie at 6504 K and must keep their order, while -1 sorts first like any other
  // number. The index records where each profile started, giving 3, 1, 0, 2.
  const float t[] = {6504.0f, 2856.0f, 6504.0f, -1.0f};
  for (std::size_t i = 0; i < 4; ++i) {
    p[i].temperature = t[i];
    p[i].index = static_cast<std::uint8_t>(i);
  }
  camcolor::sort_profiles_by_temperature(p);
  const std::uint8_t order[] = {3, 1, 0, 2};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p[i].index, order[i]);
}
