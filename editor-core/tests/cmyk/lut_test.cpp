#include "cmyk/lut.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cmyk/mod.hpp"

namespace {

using color::WorkingSpace;

// How far the transforms' direct evaluation may stray from the colour engine's own
// floating-point evaluation. Both read the profile's tables at 16-bit steps; a Lab value that
// lies within rounding noise of a step boundary can land on the neighbouring step, which on the
// steepest parts of the Lab -> ink table moves an ink by up to a dozen steps (0.02 % of full
// ink, far below anything a press or a screen shows). Everywhere else the two agree to half a
// step.
constexpr double INK_WORST = 12.0 / 65535.0;
constexpr double HALF_STEP = 0.5 / 65535.0;
// The ink -> Lab table's steps are gentler: RGB stays within two steps.
constexpr double RGB_WORST = 2.0 / 65535.0;

// The engine's RGB profile of a space, made as the transforms make theirs: the space's colorants
// with their white at the connection space's, its transfer curve, version 2.
cmsHPROFILE rgb_profile(WorkingSpace s) {
  const color::SpaceInfo& info = color::space_info(s);
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigXYZData);
  cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  const std::array<cmsTagSignature, 3> colorants = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                    cmsSigBlueColorantTag};
  const std::array<double, 9> m = cmyk::lut::colorants(s);
  for (std::size_t c = 0; c < 3; ++c) {
    const cmsCIEXYZ xyz{m[c], m[3 + c], m[6 + c]};
    cmsWriteTag(h, colorants[c], &xyz);
  }
  cmsToneCurve* curve = nullptr;
  if (info.curve_kind == mode::CurveKind::Srgb) {
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(nullptr, 4, p);
  } else {
    curve = cmsBuildGamma(nullptr, info.gamma);
  }
  for (const auto tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
    cmsWriteTag(h, tag, curve);
  cmsFreeToneCurve(curve);
  return h;
}

// The engine's float transforms of a space, ink in percent as its CMYK layouts count it.
struct Engine {
  cmsHTRANSFORM to_ink = nullptr, to_rgb = nullptr;
  explicit Engine(WorkingSpace s) {
    cmsHPROFILE rgb = rgb_profile(s);
    to_ink = cmsCreateTransform(rgb, TYPE_RGB_FLT, cmyk::profile(), TYPE_CMYK_FLT,
                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    to_rgb = cmsCreateTransform(cmyk::profile(), TYPE_CMYK_FLT, rgb, TYPE_RGB_FLT,
                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(rgb);
  }
  ~Engine() {
    if (to_ink) cmsDeleteTransform(to_ink);
    if (to_rgb) cmsDeleteTransform(to_rgb);
  }
  std::vector<float> ink(const std::vector<float>& rgb) const {
    std::vector<float> out(rgb.size() / 3 * 4);
    cmsDoTransform(to_ink, rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
    for (float& v : out) v /= 100.0f;
    return out;
  }
  std::vector<float> rgb(std::vector<float> ink) const {
    for (float& v : ink) v *= 100.0f;
    std::vector<float> out(ink.size() / 4 * 3);
    cmsDoTransform(to_rgb, ink.data(), out.data(), static_cast<cmsUInt32Number>(ink.size() / 4));
    return out;
  }
};

struct Agreement {
  double worst = 0.0;
  std::size_t off_step = 0;  // values more than half a step away
  std::size_t values = 0;
};
Agreement compare(const std::vector<float>& got, const std::vector<float>& want) {
  Agreement a;
  a.values = got.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double d = std::fabs(static_cast<double>(got[i]) - want[i]);
    a.worst = std::max(a.worst, d);
    if (d > HALF_STEP) ++a.off_step;
  }
  return a;
}

// Every 16-bit level a layer can hold in steps of 683 (97 per channel, 912,673 colours), once
// as the exact quotients 16-bit pixels arrive with and once nudged off them, as float pixels
// may be.
std::vector<float> rgb_grid(bool nudged) {
  std::vector<float> out;
  out.reserve(97 * 97 * 97 * 3);
  const auto level = [&](std::uint32_t i, std::uint32_t salt) {
    const float v = static_cast<float>(std::min<std::uint32_t>(i * 683, 65535)) / 65535.0f;
    return nudged ? std::clamp(v + static_cast<float>(salt % 7) * 1.3e-6f, 0.0f, 1.0f) : v;
  };
  for (std::uint32_t r = 0; r < 97; ++r)
    for (std::uint32_t g = 0; g < 97; ++g)
      for (std::uint32_t b = 0; b < 97; ++b) {
        out.push_back(level(r, g + b));
        out.push_back(level(g, r + 2 * b));
        out.push_back(level(b, 3 * r + g));
      }
  return out;
}

// 21 levels per ink (194,481 inks), off the table's nodes, with both ends included.
std::vector<float> ink_grid() {
  std::vector<float> out;
  out.reserve(21 * 21 * 21 * 21 * 4);
  const auto level = [](std::uint32_t i) { return static_cast<float>(i) / 20.0f; };
  for (std::uint32_t c = 0; c < 21; ++c)
    for (std::uint32_t m = 0; m < 21; ++m)
      for (std::uint32_t y = 0; y < 21; ++y)
        for (std::uint32_t k = 0; k < 21; ++k)
          for (const std::uint32_t i : {c, m, y, k}) out.push_back(level(i));
  return out;
}

class CmykDirect : public ::testing::TestWithParam<WorkingSpace> {};

TEST_P(CmykDirect, RgbToInkStaysWithinTheToleranceOfTheEngine) {
  const Engine engine(GetParam());
  ASSERT_NE(engine.to_ink, nullptr);
  const auto& tf = cmyk::transforms(GetParam());
  for (const bool nudged : {false, true}) {
    SCOPED_TRACE(nudged);
    const std::vector<float> rgb = rgb_grid(nudged);
    std::vector<float> ink(rgb.size() / 3 * 4, -1.0f);
    ASSERT_TRUE(tf.to_cmyk.run(rgb, ink).has_value());
    const Agreement got = compare(ink, engine.ink(rgb));
    EXPECT_LE(got.worst, INK_WORST) << got.worst * 65535.0 << " steps";
    EXPECT_LT(got.off_step, got.values / 1000) << got.off_step << " of " << got.values;
  }
}

TEST_P(CmykDirect, InkToRgbStaysWithinTheToleranceOfTheEngine) {
  const Engine engine(GetParam());
  ASSERT_NE(engine.to_rgb, nullptr);
  const auto& tf = cmyk::transforms(GetParam());
  const std::vector<float> ink = ink_grid();
  std::vector<float> rgb(ink.size() / 4 * 3, -1.0f);
  ASSERT_TRUE(tf.to_rgb.run(ink, rgb).has_value());
  const Agreement got = compare(rgb, engine.rgb(ink));
  EXPECT_LE(got.worst, RGB_WORST) << got.worst * 65535.0 << " steps";
  EXPECT_LT(got.off_step, got.values / 1000) << got.off_step << " of " << got.values;
}

INSTANTIATE_TEST_SUITE_P(Spaces, CmykDirect,
                         ::testing::Values(WorkingSpace::Srgb, WorkingSpace::AdobeRgb,
                                           WorkingSpace::ProPhoto, WorkingSpace::DisplayP3));

// Values the direct evaluation does not cover go to the engine pixel by pixel, and a pixel's
// result does not depend on its neighbours in the buffer.
TEST(CmykDirectEdges, OutOfRangeAndNanPixelsGoThroughTheEngine) {
  const Engine engine(WorkingSpace::Srgb);
  const auto& tf = cmyk::transforms(WorkingSpace::Srgb);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> rgb = {0.2f, 0.5f, 0.8f, -0.5f, 0.3f, 1.7f, 0.2f, 0.5f,
                                  0.8f, nan,  0.1f, 0.1f,  1.0f, 1.0f, 1.0f};
  std::vector<float> ink(5 * 4, -1.0f);
  ASSERT_TRUE(tf.to_cmyk.run(rgb, ink).has_value());
  const std::vector<float> want = engine.ink(rgb);
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_NEAR(ink[4 + c], want[4 + c], 1e-6f);  // out of range: the engine's own result
    EXPECT_EQ(ink[c], ink[8 + c]);                // same colour, same ink
    EXPECT_EQ(ink[16 + c], 0.0f);                 // white: no ink at all
  }
  const std::vector<float> inks = {0.1f, 0.2f, 0.3f, 0.4f, -0.2f, 1.3f, 0.5f, 0.5f,
                                   1.0f, 1.0f, 1.0f, 1.0f, 0.0f,  0.0f, 0.0f, 0.0f};
  std::vector<float> out(4 * 3, -1.0f);
  ASSERT_TRUE(tf.to_rgb.run(inks, out).has_value());
  const std::vector<float> back = engine.rgb(inks);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(out[3 + c], back[3 + c], 1e-6f);
    EXPECT_NEAR(out[c], back[c], RGB_WORST);
    EXPECT_NEAR(out[9 + c], 1.0f, 2e-3f);  // paper
  }
}

}  // namespace
