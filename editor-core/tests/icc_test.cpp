#include "icc.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <lcms2.h>
#include "command_run.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "color.hpp"
#include "num.hpp"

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
    // The process's number in the name: two runs on one machine share the temporary folder.
    const std::string path = testing::TempDir() + "icc_test_" + std::to_string(::getpid()) + "_" +
                             std::to_string(static_cast<int>(c.space)) + ".icc";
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

// ---- The matrix-shaper path against the engine itself ---------------------------------------

// An RGB profile of tone curves (red's for a channel given none), saved and parsed back as a
// file's profile would be, in ICC version `version`.
icc::Profile curves_profile(const cmsCIExyYTRIPLE& primaries, std::array<cmsToneCurve*, 3> c,
                            double version = 4.3) {
  std::array<cmsToneCurve*, 3> all = c;
  for (cmsToneCurve*& k : all)
    if (k == nullptr) k = c[0];
  cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, all.data());
  for (cmsToneCurve* k : c)
    if (k != nullptr) cmsFreeToneCurve(k);
  EXPECT_NE(p, nullptr);
  cmsSetProfileVersion(p, version);
  return *icc::Profile::parse(save(p));
}

// A 1,024-entry 16-bit table of a pure power, as old profiles carry their curves.
cmsToneCurve* table_gamma(double gamma) {
  std::vector<cmsUInt16Number> t(1024);
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = static_cast<cmsUInt16Number>(std::lround(65535.0 * std::pow(i / 1023.0, gamma)));
  return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(t.size()), t.data());
}

// sRGB with an AToB0 table as well: a device-to-connection lookup the engine prefers to the
// matrix when the profile is the source.
icc::Profile srgb_with_lut() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt16Number grid[2 * 2 * 2 * 3];
  for (std::size_t n = 0; n < 8; ++n)
    for (std::size_t c = 0; c < 3; ++c)
      grid[3 * n + c] = ((n >> (2 - c)) & 1) != 0 ? 0x7000 : 0x0800;
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  // Curves, grid, curves: the shape a version 4 table is written in.
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 3, grid));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, lut);
  cmsPipelineFree(lut);
  return *icc::Profile::parse(save(p));
}

struct PairCase {
  std::string name;
  icc::Profile from, to;
  bool fast;
};

std::vector<PairCase> pair_cases() {
  std::vector<PairCase> out;
  const auto ws = [](WorkingSpace s) { return *icc::Profile::working_space(s); };
  for (const auto from : color::ALL_SPACES)
    for (const auto to : color::ALL_SPACES)
      if (from != to)
        out.push_back({"space " + std::to_string(int(from)) + "->" + std::to_string(int(to)),
                       ws(from), ws(to), true});
  const auto parsed = [](WorkingSpace s) {
    return *icc::Profile::parse(icc::icc_profile(static_cast<std::uint8_t>(s)));
  };
  out.push_back(
      {"parsed sRGB->ProPhoto", parsed(WorkingSpace::Srgb), parsed(WorkingSpace::ProPhoto), true});
  const auto gamma = [](double g) { return cmsBuildGamma(nullptr, g); };
  const auto linear = curves_profile(primaries_of(WorkingSpace::ProPhoto), {gamma(1.0), 0, 0});
  out.push_back({"linear ProPhoto->sRGB", linear, ws(WorkingSpace::Srgb), true});
  out.push_back({"Display P3->linear ProPhoto", ws(WorkingSpace::DisplayP3), linear, true});
  const auto mixed =
      curves_profile(primaries_of(WorkingSpace::DisplayP3), {gamma(1.8), gamma(2.2), gamma(2.4)});
  out.push_back({"mixed curves->ProPhoto", mixed, ws(WorkingSpace::ProPhoto), true});
  out.push_back({"sRGB->mixed curves", ws(WorkingSpace::Srgb), mixed, true});
  const cmsCIExyYTRIPLE rec2020{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  const auto tabled = curves_profile(rec2020, {table_gamma(2.2), 0, 0}, 2.1);
  out.push_back({"16-bit table->sRGB", tabled, ws(WorkingSpace::Srgb), true});
  out.push_back({"Adobe RGB->16-bit table", ws(WorkingSpace::AdobeRgb), tabled, true});
  const auto lut = srgb_with_lut();
  out.push_back({"lookup table->Adobe RGB", lut, ws(WorkingSpace::AdobeRgb), false});
  // The engine finds this profile's black through its table even where it converts by matrix.
  out.push_back({"Adobe RGB->lookup table", ws(WorkingSpace::AdobeRgb), lut, false});
  // Black at 0.02: the engine moves the darks by black point compensation.
  const double lifted[7] = {2.2, std::pow(0.98, 1.0 / 2.2), 0.0, 0.0, 0.0, 0.02, 0.02};
  const auto grey_black = curves_profile(primaries_of(WorkingSpace::Srgb),
                                         {cmsBuildParametricToneCurve(nullptr, 5, lifted), 0, 0});
  out.push_back({"lifted black->ProPhoto", grey_black, ws(WorkingSpace::ProPhoto), false});
  out.push_back({"ProPhoto->lifted black", ws(WorkingSpace::ProPhoto), grey_black, false});
  return out;
}

// Every combination of `levels` on R, G and B, with an alpha that differs per pixel.
template <class T>
std::vector<T> cube(const std::vector<T>& levels, T alpha_step) {
  std::vector<T> px;
  for (const T r : levels)
    for (const T g : levels)
      for (const T b : levels)
        px.insert(px.end(), {r, g, b, static_cast<T>(alpha_step * static_cast<T>(px.size() / 4))});
  return px;
}

// The engine's own float transform between the two profiles, as the program made it before it
// had a path of its own.
std::vector<float> engine_run(const PairCase& c, const std::vector<float>& in) {
  cmsHTRANSFORM xf = cmsCreateTransform(static_cast<cmsHPROFILE>(c.from.handle()), TYPE_RGBA_FLT,
                                        static_cast<cmsHPROFILE>(c.to.handle()), TYPE_RGBA_FLT,
                                        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  EXPECT_NE(xf, nullptr) << c.name;
  std::vector<float> out(in.size(), 0.0f);
  if (xf == nullptr) return out;
  cmsDoTransform(xf, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 4));
  cmsDeleteTransform(xf);
  return out;
}

bool close(float got, float want, float tol) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= tol * std::fmax(1.0f, std::fabs(want));
}

TEST(Icc, MatrixShaperPathMeetsTheEngine) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  // Through the cube's corners and inside, the steep start of every curve, values no table
  // holds (tiny, beyond 4) and, for float data, negatives, values above 1 and NaN.
  const auto floats = cube<float>({-0.5f, -1e-12f, 0.0f, 1e-12f, 3e-5f, 0.003f, 0.04f, 0.2f, 0.5f,
                                   0.8f, 0.999f, 1.0f, 1.3f, 6.0f, NaN},
                                  0.001f);
  const auto words = cube<std::uint16_t>(
      {0, 1, 2, 7, 60, 500, 2000, 8192, 20000, 32768, 47000, 60000, 65534, 65535}, 17);
  std::vector<float> from_bytes;
  for (int v = 0; v < 256; v += 15) from_bytes.push_back(num::widen8(static_cast<std::uint8_t>(v)));
  from_bytes.push_back(1.0f);
  const auto bytes = cube<float>(from_bytes, 0.0f);

  for (const auto& c : pair_cases()) {
    SCOPED_TRACE(c.name);
    const auto t = icc::Transform::make(c.from, c.to, icc::Layout::Rgba);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->fast(), c.fast);

    // Float, as the engine gives it and clamped with alpha copied.
    const auto want = engine_run(c, floats);
    std::vector<float> raw(floats.size(), -7.0f), clamped(floats.size());
    ASSERT_TRUE(t->run(floats, raw, floats.size() / 4));
    ASSERT_TRUE(t->run_clamped(floats, clamped, floats.size() / 4));
    int misses = 0;
    for (std::size_t i = 0; i < floats.size() && misses < 5; ++i) {
      const bool colour = i % 4 != 3;
      const float w = colour ? want[i] : -7.0f;  // run leaves alpha alone
      const float wc = colour ? num::clamp_keep_nan(want[i], 0.0f, 1.0f) : floats[i];
      // The engine reads NaN as -1e22, and the sums of such values land anywhere near there;
      // only their clamped form is held.
      const std::size_t p = i - i % 4;
      const bool nan_in =
          std::isnan(floats[p]) || std::isnan(floats[p + 1]) || std::isnan(floats[p + 2]);
      if (!(nan_in || close(raw[i], w, 1e-4f)) || !close(clamped[i], wc, 1e-4f))
        ++misses, ADD_FAILURE() << "float in " << floats[i - i % 4] << ' ' << floats[i - i % 4 + 1]
                                << ' ' << floats[i - i % 4 + 2] << " lane " << i % 4 << ": "
                                << raw[i] << " / " << clamped[i] << " want " << w;
    }

    // 16-bit: the engine on v / 65535, quantised; in place, as a tile row may be converted.
    // Within a code, but for a destination curve that is a table: the engine reads it at the
    // nearest 16-bit input, and where the table is steep a neighbouring input is a few codes
    // away.
    std::vector<float> wide(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) wide[i] = num::widen16(words[i]);
    const auto want16 = engine_run(c, wide);
    std::vector<std::uint16_t> got16 = words;
    ASSERT_TRUE(t->run_clamped(got16, got16, words.size() / 4));
    for (std::size_t i = 0; i < words.size() && misses < 5; ++i) {
      const int w = i % 4 == 3 ? words[i] : num::quant16(want16[i]);
      if (std::abs(int(got16[i]) - w) > 3)
        ++misses, ADD_FAILURE() << "16-bit in " << words[i - i % 4] << ' ' << words[i - i % 4 + 1]
                                << ' ' << words[i - i % 4 + 2] << " lane " << i % 4 << ": "
                                << got16[i] << " want " << w;
    }

    // 8-bit data read as v / 255 and stored back in 8 bits.
    const auto want8 = engine_run(c, bytes);
    std::vector<float> got8(bytes.size());
    ASSERT_TRUE(t->run_clamped(bytes, got8, bytes.size() / 4));
    for (std::size_t i = 0; i < bytes.size() && misses < 5; ++i) {
      if (i % 4 == 3) continue;
      if (std::abs(int(num::quant8(got8[i])) - int(num::quant8(want8[i]))) > 1)
        ++misses, ADD_FAILURE() << "8-bit in " << bytes[i - i % 4] << ' ' << bytes[i - i % 4 + 1]
                                << ' ' << bytes[i - i % 4 + 2] << " lane " << i % 4 << ": "
                                << got8[i] << " want " << want8[i];
    }
  }
}

TEST(Icc, RgbaFormsRefuseShortBuffersAndOtherLayouts) {
  const auto srgb = *icc::Profile::working_space(WorkingSpace::Srgb);
  const auto pro = *icc::Profile::working_space(WorkingSpace::ProPhoto);
  const auto rgba = icc::Transform::make(srgb, pro, icc::Layout::Rgba);
  const auto rgb = icc::Transform::make(srgb, pro, icc::Layout::Rgb);
  ASSERT_TRUE(rgba && rgb);
  std::vector<float> f(8, 0.5f), out(7, -1.0f);
  std::vector<std::uint16_t> w(8, 100), wout(8, 0);
  EXPECT_FALSE(rgba->run_clamped(f, out, 2));
  EXPECT_EQ(out, std::vector<float>(7, -1.0f));
  EXPECT_FALSE(rgb->run_clamped(f, f, 2));
  EXPECT_FALSE(rgb->run_clamped(w, wout, 2));
  // The three-channel form converts like the four-channel one.
  std::vector<float> three = {0.2f, 0.5f, 0.9f}, four = {0.2f, 0.5f, 0.9f, 1.0f};
  ASSERT_TRUE(rgb->run(three, three, 1));
  ASSERT_TRUE(rgba->run(four, four, 1));
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(three[c], four[c]);
}

}  // namespace
