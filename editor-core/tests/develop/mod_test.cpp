/*
 * Checks the develop record as a value: how it compares, what its copies share, which defaults a
 * raw gets and how a white point changes it. Copies of a record share their mask list, and copies
 * of a brush share their stroke list, until one side asks for write access; several tests depend
 * on that order of copying and editing. Geometry steps are taken through their text form in both
 * directions, with the reader's limits checked apart from the plain round trip. Most expected
 * values are exact, so a change in rounding or clamping shows up here.
 */
#include "develop/mod.hpp"

#include "whitebalance.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using develop::Develop;
using develop::GeomOp;

// Builds new storage on each call, so two calls with the same arguments give masks that are equal
// but share nothing. The single stroke has two points, 0.1 apart in x.
rawmask::Mask brush_mask(std::string name, float x) {
  rawmask::Mask m;
  m.name = std::move(name);
  rawmask::Brush b;
  rawmask::Stroke s;
  s.r = 0.1f;
  s.points = {{x, 0.5f}, {x + 0.1f, 0.5f}};
  b.strokes_mut().push_back(s);
  m.parts.push_back(rawmask::Part{b, rawmask::MaskMode::Add, false});
  return m;
}

TEST(Develop, EqualityIsIeee) {
  Develop a, b;
  a.exposure = -0.0f;
  b.exposure = 0.0f;
  EXPECT_EQ(a, b);
  a.tint = std::numeric_limits<float>::quiet_NaN();
  // NaN must make a record differ even from itself, so equality of the whole record may not return
  // early when both sides are the same object.
  EXPECT_FALSE(a == a);
  Develop c;
  c.masks.edit().push_back(brush_mask("m", 0.2f));
  Develop d;
  d.masks.edit().push_back(brush_mask("m", 0.2f));  // the same content, built separately
  // Without shared storage, the equality checked next has to come from comparing the contents.
  EXPECT_FALSE(c.masks.shares_with(d.masks));
  EXPECT_EQ(c, d);
  d.masks.edit()[0].name = "n";
  EXPECT_NE(c, d);
  Develop e = c;
  // A black-and-white record holding its defaults is still not the same as having none.
  e.bw = bw::Bw{};
  EXPECT_NE(c, e);
  e.bw->toning = std::nanf("");
  EXPECT_FALSE(e == e);
  Develop f;
  f.defringe.view = true;
  EXPECT_NE(f, Develop{});
}

TEST(Develop, MasksAndStrokesAreCopiedOnWrite) {
  Develop a;
  a.masks.edit().push_back(brush_mask("m", 0.2f));
  const Develop held = a;  // what the history keeps
  EXPECT_TRUE(held.masks.shares_with(a.masks));
  // Asking for write access while held shares the list gives a its own copy first. The reference
  // is taken from that new copy, so the writes below reach a and not held.
  auto& brush = std::get<rawmask::Brush>(a.masks.edit()[0].parts[0].shape);
  EXPECT_FALSE(held.masks.shares_with(a.masks));
  // The mask list was copied, the stroke list is still shared with the held record.
  const auto& old_brush = std::get<rawmask::Brush>(held.masks.list()[0].parts[0].shape);
  EXPECT_TRUE(brush.shares_with(old_brush));
  // The second level of copying: the stroke list separates here, and the radius of 0.1 in held
  // survives the write of 0.5.
  brush.strokes_mut()[0].r = 0.5f;
  EXPECT_FALSE(brush.shares_with(old_brush));
  EXPECT_EQ(old_brush.strokes()[0].r, 0.1f);
  EXPECT_NE(held, a);
}

TEST(Develop, GeometryTextTable) {
  const struct {
    GeomOp op;
    const char* text;
  } cases[] = {
      {develop::Rotate{true}, "rotate 1"},
      {develop::Rotate{false}, "rotate 0"},
      {develop::Flip{false}, "flip 0"},
      {develop::Crop{1, 2, 30, 40}, "crop 1 2 30 40"},
      {develop::CropTo{{10.5f, -2.0f}, 100.0f, 50.0f, 0.25f}, "cropto 10.5 -2 100 50 0.25"},
      {develop::Shift{-7, 9}, "shift -7 9"},
      {develop::Warp{{1.0, 0.0, 0.1, 0.0, 1.0, 0.0, 0.0, 1e-7, 1.0}},
       "warp 1 0 0.1 0 1 0 0 0.0000001 1"},
      {develop::Scale{640, 480}, "scale 640 480"},
  };
  for (const auto& c : cases) {
    // Both directions are checked per row, so the text must be the exact form the writer gives
    // (1e-7 is written out without an exponent) and must read back without loss.
    EXPECT_EQ(c.op.to_text(), c.text);
    const auto back = GeomOp::parse(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.op) << c.text;
  }
}

// Too few numbers, an unknown word or a value that is not finite refuses the whole step, while a
// finite number out of range is clamped. Whole-number fields drop the fraction: 7.9 gives 7 and
// 3.7 gives 3.
TEST(Develop, GeometryReadingClampsAndRefuses) {
  EXPECT_FALSE(GeomOp::parse("crop 1 2 3"));
  EXPECT_FALSE(GeomOp::parse("turn 1"));
  EXPECT_FALSE(GeomOp::parse("rotate nan"));
  EXPECT_FALSE(GeomOp::parse("rotate inf"));
  EXPECT_FALSE(GeomOp::parse(""));
  EXPECT_EQ(*GeomOp::parse("scale 0 -5"), GeomOp(develop::Scale{1, 1}));
  EXPECT_EQ(*GeomOp::parse("crop -3 2e9 7.9 1"), GeomOp(develop::Crop{0, 1000000, 7, 1}));
  EXPECT_EQ(*GeomOp::parse(" shift  -2e7\t3.7 "), GeomOp(develop::Shift{-1000000, 3}));
  // Any white space parts the words: a no-break space, an ideographic one.
  EXPECT_EQ(GeomOp::parse("rotate\u00A01"), GeomOp(develop::Rotate{true}));
  EXPECT_EQ(GeomOp::parse("\u3000flip 0\u3000"), GeomOp(develop::Flip{false}));
  // The width of 0 is raised to 1 and the height of 9e9 lowered to 1000000; the centre and the
  // angle pass unchanged.
  EXPECT_EQ(*GeomOp::parse("cropto 1 2 0 9e9 3"),
            GeomOp(develop::CropTo{{1.0f, 2.0f}, 1.0f, 1000000.0f, 3.0f}));
  // A flag is not cut to a whole number first, or 0.5 would read as false.
  EXPECT_EQ(*GeomOp::parse("rotate 0.5"), GeomOp(develop::Rotate{true}));
}

TEST(Develop, DefaultsForANewRaw) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    develop::RawFacts facts;
    float highlights;
    bool lens_profile, ca_auto;
    float lens_ca;
  };
  bw::Bw negative;
  negative.kind = bw::BwKind::Sensor;
  // When the first fact is true, highlights is log2 of the smallest of the three levels: 8, 16 and
  // 9 give 3. A smallest level below 1 gives 0, NaN is passed over so that 4 and 9 give 2, and the
  // level is capped at 1000000 before the logarithm. When that fact is false, highlights stays 0
  // whatever the levels are.
  const Case cases[] = {
      {{true, {8.0f, 16.0f, 9.0f}, false, {}}, 3.0f, true, true, 1.0f},
      {{true, {0.5f, 16.0f, 9.0f}, false, {}}, 0.0f, true, true, 1.0f},
      {{true, {nan, 4.0f, 9.0f}, false, {}}, 2.0f, true, true, 1.0f},
      {{true, {1e30f, 1e30f, 1e30f}, false, {}}, std::log2(1000000.0f), true, true, 1.0f},
      {{false, {8.0f, 8.0f, 8.0f}, false, {}}, 0.0f, true, true, 1.0f},
      {{false, {}, true, {}}, 0.0f, false, false, 1.0f},
      {{false, {}, false, negative}, 0.0f, true, false, 0.0f},
  };
  for (const auto& c : cases) {
    const Develop d = Develop::defaults_for_raw(c.facts);
    EXPECT_EQ(d.highlights, c.highlights);
    EXPECT_EQ(d.lens_profile, c.lens_profile);
    EXPECT_EQ(d.ca_auto, c.ca_auto);
    EXPECT_EQ(d.lens_ca, c.lens_ca);
    EXPECT_EQ(d.capture, 1.0f);
    // A new raw starts at process 4, whereas a default-constructed record has 1.
    EXPECT_EQ(d.process, 4);
    EXPECT_EQ(d.bw, c.facts.bw);
  }
}

TEST(Develop, DebugTextNamesFieldsInOrder) {
  Develop d;
  d.masks.edit().push_back(brush_mask("m", 0.25f));
  const std::string t = develop::debug_text(d);
  EXPECT_TRUE(t.starts_with("Develop {temperature: 0, tint: 0,")) << t;
  EXPECT_LT(t.find("process: 1"), t.find("masks: [Mask {name: \"m\""));
  EXPECT_NE(t.find("Brush {strokes: [Stroke {points: [(0.25, 0.5)"), std::string::npos) << t;
  EXPECT_TRUE(t.ends_with("bw: None}"));
  EXPECT_EQ(develop::debug_text(GeomOp{develop::Crop{1, 2, 3, 4}}), "Crop(1, 2, 3, 4)");
}

TEST(Develop, WhiteBalanceFromAWhitePoint) {
  Develop d;
  d.exposure = 0.5f;
  // D65 is near 6504 K; the as-shot tint is taken off.
  const auto tt = whitebalance::temperature_tint_from_xy(0.3127f, 0.3290f);
  const Develop a = develop::with_white_balance(d, 2.0f, 0.3127, 0.3290);
  EXPECT_EQ(a.temperature, std::round(tt.temperature));
  EXPECT_EQ(a.tint, std::round(tt.tint - 2.0f));
  EXPECT_EQ(a.exposure, 0.5f);
  // Beyond the ends of the scale, and a tint pushed past its limits by the offset.
  EXPECT_EQ(develop::with_white_balance(d, 0.0f, 0.18, 0.10).temperature, 15000.0f);
  EXPECT_EQ(develop::with_white_balance(d, 0.0f, 0.62, 0.38).temperature, 2000.0f);
  // The as-shot tint is subtracted, so a large positive offset ends at the lower limit and a large
  // negative one at the upper.
  EXPECT_EQ(develop::with_white_balance(d, 400.0f, 0.3127, 0.3290).tint, -150.0f);
  EXPECT_EQ(develop::with_white_balance(d, -400.0f, 0.3127, 0.3290).tint, 150.0f);
  // A white point whose tint rounds to zero from below gives a plain zero (it read "-0").
  const float just_below = tt.tint + 0.3f;
  // The difference of about -0.3 rounds to negative zero, which compares equal to 0; the sign bit
  // is what tells them apart.
  EXPECT_FALSE(std::signbit(develop::with_white_balance(d, just_below, 0.3127, 0.3290).tint));
}

}  // namespace
