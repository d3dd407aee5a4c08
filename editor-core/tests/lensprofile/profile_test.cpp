// Interpolating a lens's calibrations at a photo's focal length and aperture, the radius units,
// the correction record and its text forms.
#include <gtest/gtest.h>

#include <cmath>

#include "hash.hpp"
#include "lensprofile/mod.hpp"

namespace {

using namespace lensprofile;

// Puts the calibration lines under a fixed lens of crop 1 and aspect 1.5, and returns a copy that
// outlives the local database. If the lens line were not accepted, at(0) would throw.
LensEntry lens_of(std::string_view body) {
  auto db = parse(std::string("L|M|Lens|X|1|1.5|rectilinear\n") + std::string(body));
  return db.lenses.at(0);
}

// Passes no body crop and a 6000 by 4000 photo. The default aperture 0 stands for a missing one
// and leaves vignetting out.
Profile at(const LensEntry& l, float focal, float aperture = 0.0f) {
  return profile_at(l, std::nullopt, 6000, 4000, focal, aperture);
}

TEST(Interpolation, DistortionBlendsSameKinds) {
  const auto l = lens_of("D|24|poly3|-0.02\nD|70|poly3|0.01\n");
  // 47 mm is halfway from 24 to 70, so k1 = -0.02 + 0.5 x 0.03 = -0.005.
  EXPECT_DOUBLE_EQ(std::get<Poly3>(*at(l, 47).dist).k1, -0.005);
  EXPECT_DOUBLE_EQ(std::get<Poly3>(*at(l, 10).dist).k1, -0.02);  // below: the first
  EXPECT_DOUBLE_EQ(std::get<Poly3>(*at(l, 300).dist).k1, 0.01);  // above: the last
  EXPECT_DOUBLE_EQ(std::get<Poly3>(*at(l, 0).dist).k1, -0.02);   // no focal length metadata
}

// The parameters of different models cannot be blended, so the nearer point is taken whole. The
// middle of 18 and 55 is 36.5: 30 mm gets the ptlens point and 40 mm the poly3 one.
TEST(Interpolation, MixedKindsSwitchAtTheMiddle) {
  const auto l = lens_of("D|18|ptlens|0.01|0.02|0.03\nD|55|poly3|0.04\n");
  EXPECT_EQ(std::get<PtLens>(*at(l, 30).dist), (PtLens{0.01, 0.02, 0.03}));
  EXPECT_EQ(std::get<Poly3>(*at(l, 40).dist), (Poly3{0.04}));
}

TEST(Interpolation, UpperPointIsTheFirstKeyAtLeastTheValue) {
  // Two points at 24 mm then one at 50: between 24 and 50 the later 24 mm point is the lower.
  const auto l = lens_of("D|24|poly3|0.1\nD|24|poly3|0.2\nD|50|poly3|0.4\n");
  // 37 mm is halfway, so the later 24 mm point gives (0.2 + 0.4) / 2 = 0.3; the earlier one would
  // give 0.25.
  EXPECT_NEAR(std::get<Poly3>(*at(l, 37).dist).k1, 0.3, 1e-7);
}

TEST(Interpolation, TcaBlendsAllSixNumbers) {
  // Adjacent string literals are joined, so the last record ends in 1.01|0.99. At 30 mm the two
  // poly3 points blend half and half; 55 mm lies past 50, the middle of 40 and 60, and takes the
  // linear point.
  const auto l = lens_of(
      "T|20|poly3|1|1|0|0|0|0\nT|40|poly3|1.002|0.998|0.02|-0.02|0.2|-0.2\nT|60|linear|1.01|0."
      "99\n");
  const auto m = std::get<TcaPoly3>(*at(l, 30).tca);
  EXPECT_NEAR(m.vr, 1.001, 1e-12);
  EXPECT_NEAR(m.vb, 0.999, 1e-12);
  EXPECT_NEAR(m.cr, 0.01, 1e-12);
  EXPECT_NEAR(m.cb, -0.01, 1e-12);
  EXPECT_NEAR(m.br, 0.1, 1e-12);
  EXPECT_NEAR(m.bb, -0.1, 1e-12);
  EXPECT_EQ(std::get<TcaLinear>(*at(l, 55).tca), (TcaLinear{1.01, 0.99}));
}

TEST(Interpolation, VignettingInStopsAtTheFarthestDistance) {
  const auto l = lens_of(
      "V|35|2.8|1000|-0.4|0.2|-0.1\n"
      "V|35|5.6|1000|-0.2|0.1|0\n"
      "V|35|2.8|0.35|-9|9|9\n"  // nearer distances are not used
      "V|35|5.6|0.7|-9|9|9\n");
  // Apertures are blended by their logarithm: f/4 lies 0.515 of the way from f/2.8 to f/5.6, where
  // plain f-numbers would give 0.43. The float type matters, as a double t could differ by more
  // than the 1e-12 allowed below.
  const float t = (std::log2(4.0f) - std::log2(2.8f)) / (std::log2(5.6f) - std::log2(2.8f));
  EXPECT_NEAR(t, 0.515, 0.001);
  const auto v = *at(l, 35, 4.0f).vig;
  EXPECT_NEAR(v[0], -0.4 + static_cast<double>(t) * 0.2, 1e-12);
  EXPECT_NEAR(v[1], 0.2 - static_cast<double>(t) * 0.1, 1e-12);
  EXPECT_NEAR(v[2], -0.1 + static_cast<double>(t) * 0.1, 1e-12);
  EXPECT_DOUBLE_EQ((*at(l, 35, 1.4f).vig)[0], -0.4);  // wider than calibrated: the widest
  EXPECT_FALSE(at(l, 35, 0.0f).vig);                  // no aperture: no vignetting
  // The result starts with the focal length, so the coefficients begin at index 1. A focal length
  // without points, such as 50 mm here, gives nothing instead of the nearest one.
  auto per_focal = vignetting_at(l, 35.0f, 5.6f);
  ASSERT_TRUE(per_focal);
  EXPECT_EQ((*per_focal)[0], 35.0);
  EXPECT_EQ((*per_focal)[1], -0.2);
  EXPECT_FALSE(vignetting_at(l, 50.0f, 4.0f));
}

// The points are out of order and one is repeated, neither of which may disturb the result. 30 mm
// is a third of the way from 20 to 50: -0.6 + 0.4 / 3 = -0.467.
TEST(Interpolation, VignettingBlendsFocalLengthsLinearly) {
  const auto l = lens_of(
      "V|50|4|1000|-0.2|0|0\n"
      "V|20|4|1000|-0.6|0|0\n"
      "V|20|4|1000|-0.6|0|0\n");
  EXPECT_NEAR((*at(l, 30, 4.0f).vig)[0], -0.6 + (10.0f / 30.0f) * 0.4, 1e-7);
}

TEST(RadiusUnits, FromCropsAndAspect) {
  const auto l = lens_of("D|24|poly3|0.01\n");
  const Profile p = at(l, 24);
  // Lens crop 1, aspect 1.5: half the 24 mm side and half the 43.27 mm diagonal.
  EXPECT_NEAR(p.hugin_mm, 11.99999992, 1e-7);
  EXPECT_DOUBLE_EQ(p.vig_mm, 21.6333075);
  // The frame diagonal divided by the photo's diagonal in pixels: 43.27 / 7211 = 0.0060 mm. A body
  // crop of 1.5 shrinks the frame and gives 0.0040.
  EXPECT_DOUBLE_EQ(p.mm_per_px, 43.266615 / std::hypot(6000.0, 4000.0));
  const Profile q = profile_at(l, 1.5f, 6000, 4000, 24, 0);
  EXPECT_NEAR(q.mm_per_px, 0.0040, 0.00005);
  EXPECT_DOUBLE_EQ(q.mm_per_px, 43.266615 / 1.5 / std::hypot(6000.0, 4000.0));
  // A crop of 0 counts as no crop, and a photo of size 0 by 0 is taken as having a diagonal of one
  // pixel, so neither leads to a division by zero.
  EXPECT_DOUBLE_EQ(profile_at(l, 0.0f, 6000, 4000, 24, 0).mm_per_px, p.mm_per_px);
  EXPECT_DOUBLE_EQ(profile_at(l, 1.0f, 0, 0, 24, 0).mm_per_px, 43.266615);  // one pixel
}

// Holds one body, one lens with distortion and TCA points, and a measured fit that differs from
// the neutral one, so tests can tell which was used. db must be declared before m, because members
// are initialised in order of declaration and m is built from db.
class Lookup : public ::testing::Test {
 protected:
  LensDatabase db = parse(
      "C|Canon|Canon EOS 5D Mark IV|EOS 5D Mark IV|Canon EF|1\n"
      "L|Canon|Canon EF 24-70mm f/2.8L II USM|Canon EF|1|1.5|rectilinear\n"
      "D|24|poly3|-0.02\n"
      "T|24|poly3|1.001|0.999|0|0|0|0\n");
  Matcher m{db};
  ca::CaFit measured{{1.01f, 0.0f, 0.0f}, {0.99f, 0.0f, 0.0f}};

  // The default lens name lacks the maker that the database model starts with, so each lookup also
  // relies on the matcher bridging that difference.
  LensCorrection run(const develop::Develop& d,
                     std::string_view lens = "EF 24-70mm f/2.8L II USM") {
    return lookup(m, "Canon EOS 5D Mark IV", lens, 24.0f, 4.0f, d, measured, 600, 400);
  }
};

// The measured fit is used if ca_auto is on and the profile does not correct CA itself. Turning
// the profile off or setting its CA amount to 0 hands the work to the fit.
TEST_F(Lookup, CaFitFollowsTheProfileAndTheAmounts) {
  develop::Develop d;
  d.lens_profile = false;
  d.ca_auto = true;
  d.lens_ca = 1.0f;
  auto c = run(d);
  EXPECT_FALSE(c.profile);
  EXPECT_EQ(c.ca, measured);
  d.lens_profile = true;
  d.lens_ca = 0.0f;
  c = run(d);
  ASSERT_TRUE(c.profile);
  EXPECT_EQ(c.ca, measured);
  d.lens_ca = 1.0f;
  // With the profile's CA at full amount the measured fit gives way to a neutral one; applying
  // both would correct the same fringes twice.
  EXPECT_EQ(run(d).ca, ca::CaFit{});
  d.ca_auto = false;
  d.lens_ca = 0.0f;
  EXPECT_EQ(run(d).ca, ca::CaFit{});
}

TEST_F(Lookup, AmountsAreCopiedWithOrWithoutAProfile) {
  develop::Develop d;
  d.lens_profile = true;
  d.lens_distortion = 0.5f;
  d.lens_vignetting = 1.5f;
  d.lens_ca = 0.25f;
  for (std::string_view lens : {"EF 24-70mm f/2.8L II USM", "no such lens"}) {
    const auto c = run(d, lens);
    // The unknown lens yields no profile, but the record still carries the three amounts.
    EXPECT_EQ(c.profile.has_value(), lens.starts_with("EF"));
    EXPECT_EQ(c.amounts.distortion, 0.5f);
    EXPECT_EQ(c.amounts.vignetting, 1.5f);
    EXPECT_EQ(c.amounts.ca, 0.25f);
  }
}

TEST_F(Lookup, CorrectsCaNeedsTheModelAndTheAmount) {
  develop::Develop d;
  d.lens_profile = true;
  d.lens_ca = 1.0f;
  // The lambda holds d by reference, so the edits below take effect in the next call.
  const auto ca = [&](std::string_view lens) {
    return corrects_ca(m, "Canon EOS 5D Mark IV", lens, 24.0f, 4.0f, d);
  };
  EXPECT_TRUE(ca("EF 24-70mm f/2.8L II USM"));
  EXPECT_FALSE(ca("no such lens"));
  d.lens_ca = 0.0f;
  EXPECT_FALSE(ca("EF 24-70mm f/2.8L II USM"));
  d.lens_ca = 1.0f;
  d.lens_profile = false;
  EXPECT_FALSE(ca("EF 24-70mm f/2.8L II USM"));
  // The same body and lens without a T record: the profile is still found, but it has no CA model
  // to apply.
  LensDatabase no_tca = parse(
      "C|Canon|Canon EOS 5D Mark IV|EOS 5D Mark IV|Canon EF|1\n"
      "L|Canon|Canon EF 24-70mm f/2.8L II USM|Canon EF|1|1.5|rectilinear\n"
      "D|24|poly3|-0.02\n");
  d.lens_profile = true;
  EXPECT_FALSE(corrects_ca(Matcher(no_tca), "Canon EOS 5D Mark IV", "EF 24-70mm f/2.8L II USM",
                           24.0f, 4.0f, d));
}

// Models with one parameter print it bare, the others in brackets. Both the distortion and the TCA
// model print as Poly3, so the field name in a Profile's text is what tells them apart.
TEST(TextForms, AreDerivedForms) {
  EXPECT_EQ(text(DistModel{PtLens{1, 2, 3}}), "PtLens([1, 2, 3])");
  EXPECT_EQ(text(DistModel{Poly3{-0.5}}), "Poly3(-0.5)");
  EXPECT_EQ(text(DistModel{Poly5{1, 2}}), "Poly5([1, 2])");
  EXPECT_EQ(text(TcaModel{TcaLinear{1, 2}}), "Linear([1, 2])");
  EXPECT_EQ(text(TcaModel{TcaPoly3{1, 2, 3, 4, 5, 6}}), "Poly3([1, 2, 3, 4, 5, 6])");
  EXPECT_EQ(text(Amounts{1, 0.5f, 0}), "Amounts { distortion: 1, vignetting: 0.5, ca: 0 }");
  EXPECT_EQ(text(ca::CaFit{}), "CaFit { red: [1, 0, 0], blue: [1, 0, 0] }");
  Profile p;
  p.dist = Poly3{0.25};
  p.vig = std::array<double, 3>{1, 2, 3};
  p.mm_per_px = 0.5;
  EXPECT_EQ(text(p),
            "Profile { dist: Some(Poly3(0.25)), tca: None, vig: Some([1, 2, 3]), mm_per_px: 0.5, "
            "hugin_mm: 0, vig_mm: 0, fisheye: false }");
  Profile q = p;
  q.mm_per_px = 0.5000001;
  // The text must keep enough digits to show tiny changes, or two different profiles would read
  // the same.
  EXPECT_NE(text(p), text(q));
}

// The tag goes in first, then the bytes of the text, then 0xFF as an end mark, a byte that valid
// UTF-8 never contains. Changing this order changes the keys.
TEST(TextForms, StageKeyHashesTagTextAndEnd) {
  hash::SipHasher13 h(0, 0);
  h.write_u64(42);
  h.write("settings");
  h.write_u8(0xFF);
  EXPECT_EQ(stage_key(42, "settings"), h.finish());
  EXPECT_NE(stage_key(42, "settings"), stage_key(43, "settings"));
}

}  // namespace
