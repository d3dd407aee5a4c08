#include "icc.hpp"

#include <gtest/gtest.h>

#include <lcms2.h>
#include "command_run.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "color.hpp"

namespace {

using color::WorkingSpace;

// ICC bytes of a profile the test builds with the engine directly, as another application would.
std::vector<std::uint8_t> save(cmsHPROFILE p) {
  cmsUInt32Number len = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(p, nullptr, &len));
  std::vector<std::uint8_t> out(len);
  EXPECT_TRUE(cmsSaveProfileToMem(p, out.data(), &len));
  cmsCloseProfile(p);
  return out;
}

std::vector<std::uint8_t> rgb_profile(const cmsCIExyYTRIPLE& primaries, double gamma) {
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
  cmsFreeToneCurve(g);
  return save(p);
}

std::vector<std::uint8_t> gray_profile(double gamma) {
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), g);
  cmsFreeToneCurve(g);
  return save(p);
}

// The xyY primaries of a working space as the colour module has them (D50).
cmsCIExyYTRIPLE primaries_of(WorkingSpace s) {
  const auto c = icc::Profile::working_space(s)->colorants();
  cmsCIExyYTRIPLE t;
  cmsCIExyY* cols[3] = {&t.Red, &t.Green, &t.Blue};
  for (std::size_t i = 0; i < 3; ++i) {
    const double sum = c[3 * i] + c[3 * i + 1] + c[3 * i + 2];
    *cols[i] = {c[3 * i] / sum, c[3 * i + 1] / sum, c[3 * i + 1]};
  }
  return t;
}

std::string text_tag(cmsHPROFILE p, cmsTagSignature sig) {
  char buf[256] = {};
  cmsGetProfileInfoASCII(p, sig == cmsSigCopyrightTag ? cmsInfoCopyright : cmsInfoDescription, "en",
                         "US", buf, sizeof buf);
  return buf;
}

std::string icc_run(const std::string& cmd) {
  return testcmd::run(cmd).first;
}

struct SpaceCase {
  WorkingSpace space;
  const char* description;
};
constexpr SpaceCase SPACES[] = {{WorkingSpace::Srgb, "sRGB IEC61966-2.1"},
                                {WorkingSpace::AdobeRgb, "Adobe RGB 1998"},
                                {WorkingSpace::ProPhoto, "ProPhoto RGB"},
                                {WorkingSpace::DisplayP3, "Display P3"}};

TEST(Icc, WorkingSpaceProfilesReadBackAsTheirSpace) {
  for (const auto& c : SPACES) {
    const auto bytes = icc::icc_profile(static_cast<std::uint8_t>(c.space));
    ASSERT_FALSE(bytes.empty());
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text_tag(p, cmsSigProfileDescriptionTag), c.description);
    EXPECT_EQ(text_tag(p, cmsSigCopyrightTag), "Public Domain");
    EXPECT_GE(cmsGetProfileVersion(p), 4.0);
    cmsCloseProfile(p);

    const auto parsed = icc::Profile::parse(bytes);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->data_space(), icc::DataSpace::Rgb);
    const auto a = parsed->colorants(), b = icc::Profile::working_space(c.space)->colorants();
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], 1e-4);
    // The colorants are the colour module's matrix columns.
    const auto& m = color::space_info(c.space).to_xyz.m;
    for (std::size_t col = 0; col < 3; ++col)
      for (std::size_t row = 0; row < 3; ++row)
        EXPECT_NEAR(a[3 * col + row], m[3 * row + col], 2e-3);
    EXPECT_EQ(icc::match_builtin_space(*parsed), c.space);
  }
  // Unknown numbers give sRGB.
  EXPECT_EQ(icc::icc_profile(9), icc::icc_profile(0));
}

TEST(Icc, WrittenProfilesPassOutsideCheckers) {
  const bool iccdump = !icc_run("command -v iccdump").empty(),
             exiftool = !icc_run("command -v exiftool").empty();
  if (!iccdump && !exiftool) GTEST_SKIP() << "no ICC checker installed";
  for (const auto& c : SPACES) {
    const std::string path =
        testing::TempDir() + "icc_test_" + std::to_string(static_cast<int>(c.space)) + ".icc";
    const auto bytes = icc::icc_profile(static_cast<std::uint8_t>(c.space));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (iccdump) {
      // iccdump reads version 2 only: check the same profile written as version 2.
      const auto fresh = icc::Profile::working_space(c.space);
      ASSERT_TRUE(fresh.has_value());
      cmsSetProfileVersion(static_cast<cmsHPROFILE>(fresh->handle()), 2.1);
      const auto v2 = fresh->encode().value_or(std::vector<std::uint8_t>{});
      const std::string v2_path = path + ".v2";
      std::ofstream(v2_path, std::ios::binary)
          .write(reinterpret_cast<const char*>(v2.data()), static_cast<std::streamsize>(v2.size()));
      const std::string out = icc_run("iccdump -v3 '" + v2_path + "' 2>&1; echo rc=$?");
      std::remove(v2_path.c_str());
      EXPECT_NE(out.find(c.description), std::string::npos) << out;
      EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
      EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    }
    if (exiftool) {
      const std::string out = icc_run("exiftool -icc_profile:all '" + path + "' 2>&1");
      EXPECT_NE(out.find(c.description), std::string::npos) << out;
      EXPECT_NE(out.find("Public Domain"), std::string::npos) << out;
      EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    }
    std::remove(path.c_str());
  }
}

TEST(Icc, ForeignSrgbProfileMatchesSrgb) {
  const auto p = icc::Profile::parse(save(cmsCreate_sRGBProfile()));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(icc::match_builtin_space(*p), WorkingSpace::Srgb);
}

TEST(Icc, OtherCurveOrGamutMatchesNothingAndPicksItsTarget) {
  // sRGB primaries with a gamma of 1.8: fails the grey test, fits inside sRGB.
  const auto g18 = icc::Profile::parse(rgb_profile(primaries_of(WorkingSpace::Srgb), 1.8));
  ASSERT_TRUE(g18.has_value());
  EXPECT_EQ(icc::match_builtin_space(*g18), std::nullopt);
  EXPECT_EQ(icc::conversion_target(*g18), WorkingSpace::Srgb);
  // Rec. 2020 primaries: neither sRGB nor Adobe RGB holds them.
  const cmsCIExyYTRIPLE rec2020{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  const auto wide = icc::Profile::parse(rgb_profile(rec2020, 2.2));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(icc::match_builtin_space(*wide), std::nullopt);
  EXPECT_EQ(icc::conversion_target(*wide), WorkingSpace::ProPhoto);
  // Adobe RGB primaries with another curve go to Adobe RGB.
  const auto adobe = icc::Profile::parse(rgb_profile(primaries_of(WorkingSpace::AdobeRgb), 1.0));
  EXPECT_EQ(icc::conversion_target(*adobe), WorkingSpace::AdobeRgb);
}

TEST(Icc, GamutEdgesCountAsInside) {
  const auto srgb = *icc::Profile::working_space(WorkingSpace::Srgb);
  EXPECT_TRUE(icc::gamut_contains(srgb, srgb));  // every primary on a corner
  const auto pro = *icc::Profile::working_space(WorkingSpace::ProPhoto);
  EXPECT_FALSE(icc::gamut_contains(srgb, pro));
  EXPECT_TRUE(icc::gamut_contains(pro, srgb));
}

TEST(Icc, MalformedBytesAreRefused) {
  EXPECT_FALSE(icc::Profile::parse({}).has_value());
  const std::vector<std::uint8_t> junk(300, 0xAB);
  EXPECT_FALSE(icc::Profile::parse(junk).has_value());
  auto good = icc::icc_profile(0);
  good.resize(good.size() / 2);
  const auto cut = icc::Profile::parse(good);
  if (cut) {  // read lazily: no crash either way
    EXPECT_EQ(icc::match_builtin_space(*cut), std::nullopt);
  }
  EXPECT_EQ(icc::gray_profile_table(junk), std::nullopt);
}

TEST(Icc, GrayTable) {
  EXPECT_EQ(icc::gray_profile_table(gray_profile(563.0 / 256.0)),
            std::nullopt);  // already the mode's curve
  EXPECT_EQ(icc::gray_profile_table(icc::icc_profile(0)), std::nullopt);  // not Gray
  const auto linear = icc::gray_profile_table(gray_profile(1.0));
  ASSERT_TRUE(linear.has_value());
  ASSERT_EQ(linear->size(), icc::GRAY_TABLE_LEN);
  EXPECT_NEAR((*linear)[0], 0.0f, 1e-4f);
  EXPECT_NEAR((*linear)[1024], 1.0f, 1e-4f);
  EXPECT_NEAR((*linear)[512], std::pow(0.5, 256.0 / 563.0), 2e-3);  // midtones brighten
}

}  // namespace
