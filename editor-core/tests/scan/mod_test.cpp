/*
 * Checks how a film number and the print settings become the tables of PreparedScan, and what
 * those tables make of single colours. PreparedScan::make picks the film's medium and curves and
 * builds one input table per channel, from density to exposure, and one output table, from
 * balanced exposure to the encoded print; exposures, apply and gpu then work from the prepared
 * values. The helpers at the top rebuild the paper curve from its formula, so the output table is
 * not compared with itself. Exact equality is asked for where two inputs must take the same path,
 * a tolerance where a formula or colour conversion comes between.
 */
#include "scan/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using scan::Medium;
using scan::PreparedScan;
using scan::Px;
using scan::Scan;

// The other settings keep their defaults, which include unmeasured tone points and sRGB-encoded
// input.
Scan with_film(std::uint8_t film) {
  Scan s;
  s.film = film;
  return s;
}

float srgb_decode(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The print of a colour negative on the paper of a style with the given contrast: maximum
// density 2.32, reflectance 0.18 at 0, black and white stretched to 0..1.
float paper(float v, float contrast) {
  // This k makes the steepest slope of density against v equal to the contrast, since the steepest
  // slope of such a curve is 2.32 x k / 4.
  const float k = 4.0f * contrast / 2.32f;
  // Multiplied out, the exponent is v x k + 0.7491653, so at v = 0 the contrast drops out: 2.32 /
  // (1 + 2.115) is a density of about 0.745, a reflectance of 0.18.
  const float r = std::pow(10.0f, -2.32f / (1.0f + std::exp((v + 0.7491653f / k) * k)));
  return (r - std::pow(10.0f, -2.32f)) / (1.0f - std::pow(10.0f, -2.32f));
}

// The black and white points of a negative's output table, recovered from two entries whose
// print is known from the paper curve.
std::pair<float, float> black_white(const PreparedScan& p) {
  const auto at = [&](std::size_t i) {
    // The 8192 entries cover -8 to 6 evenly: entry 0 is -8 and entry 8191 is 6.
    const float v = static_cast<float>(i) * 14.0f / 8191.0f - 8.0f;
    return std::pair{paper(v, p.paper_contrast), srgb_decode(p.output[i])};
  };
  // Entries around print values 0.3 and 0.6, well inside both clamps.
  std::size_t i0 = 0, i1 = 0;
  // An index of 0 stands for "not found yet". This works because entry 0 prints almost black, far
  // below 0.3, and so is never the entry wanted.
  for (std::size_t i = 0; i < p.output.size(); ++i) {
    const float y = at(i).first;
    if (i0 == 0 && y >= 0.3f) i0 = i;
    if (i1 == 0 && y >= 0.6f) i1 = i;
  }
  const auto [p0, z0] = at(i0);
  const auto [p1, z1] = at(i1);
  // Between the clamps the table holds z = (p - b) / (w - b), so two points fix the line. With b =
  // 0.03 and w = 0.75, prints of 0.3 and 0.6 read 0.375 and 0.7917; 0.3 / 0.4167 gives the span
  // 0.72, and 0.3 - 0.375 x 0.72 gives back 0.03.
  const float span = (p1 - p0) / (z1 - z0);  // w - b
  const float b = p0 - z0 * span;
  return {b, b + span};
}

TEST(Scan, Media) {
  // The rows are the first and last film of each range, so a range that is off by one shows.
  // Numbers above 35 count as colour negative.
  const std::vector<std::pair<std::uint8_t, Medium>> cases = {
      {0, Medium::ColourNegative}, {11, Medium::ColourNegative}, {12, Medium::BwNegative},
      {19, Medium::BwNegative},    {20, Medium::ColourNegative}, {27, Medium::ColourNegative},
      {28, Medium::BwNegative},    {30, Medium::BwNegative},     {31, Medium::Slide},
      {35, Medium::Slide},         {36, Medium::ColourNegative}, {255, Medium::ColourNegative}};
  // The cast to int makes the message print a number; a uint8_t would be written as a character.
  for (const auto& [film, m] : cases) EXPECT_EQ(scan::medium_of(film), m) << int(film);
}

TEST(Scan, OwnCurvesKeepTheirCountAndEnds) {
  struct Case {
    std::uint8_t film;
    float x0;
    std::size_t n;
    Px first, last;
  };
  // The count fixes where a curve ends: 81 points 0.05 apart from -3.45 reach 0.55. Film 13 is
  // black and white, so its three channels share their end values.
  const std::vector<Case> cases = {
      {2, -3.45f, 81, {0.220f, 0.647f, 0.867f}, {2.009f, 2.455f, 3.044f}},
      {13, -2.95f, 51, {0.226f, 0.226f, 0.226f}, {1.620f, 1.620f, 1.620f}},
      {35, -2.80f, 57, {3.241f, 3.601f, 3.753f}, {0.156f, 0.162f, 0.150f}},
  };
  for (const Case& c : cases) {
    const scan::FilmCurves fc = scan::film_curves(c.film);
    EXPECT_EQ(fc.x0, c.x0);
    EXPECT_EQ(fc.step, 0.05f);
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const auto& d = fc.density[ch];
      ASSERT_EQ(d.size(), c.n);
      EXPECT_EQ(d.front(), c.first[ch]);
      EXPECT_EQ(d.back(), c.last[ch]);
      // Equal neighbours are allowed, so a flat toe or shoulder passes; the prepared input tables
      // in the next test have to be strict.
      const bool slide = scan::medium_of(c.film) == Medium::Slide;
      for (std::size_t k = 1; k < d.size(); ++k)
        EXPECT_TRUE(slide ? d[k] <= d[k - 1] : d[k] >= d[k - 1]);
    }
  }
  EXPECT_EQ(scan::film_name(2), "Kodak Portra 400");
  EXPECT_EQ(scan::film_name(28), "");
}

TEST(Scan, EveryFilmPreparesInvertibleTables) {
  for (std::uint8_t film = 0; film < scan::FILM_COUNT; ++film) {
    const PreparedScan p = PreparedScan::make(with_film(film));
    // More density means more exposure on a negative and less on a slide.
    const float sign = p.medium == Medium::Slide ? -1.0f : 1.0f;
    // Turning the sign for slides lets one comparison serve both directions. A table with two
    // equal neighbours could not be searched backwards, as one exposure would belong to two
    // densities.
    for (const auto& t : p.input) {
      ASSERT_EQ(t.size(), scan::INPUT_LEN);
      for (std::size_t i = 1; i < t.size(); ++i)
        ASSERT_GT(sign * t[i], sign * t[i - 1]) << int(film) << " at " << i;
    }
    ASSERT_EQ(p.output.size(), scan::OUTPUT_LEN);
    // The output may stay level where prints are cut to black or white. As it never falls,
    // checking its two ends is enough to keep the whole table in 0..1.
    for (std::size_t i = 1; i < p.output.size(); ++i)
      ASSERT_GE(p.output[i], p.output[i - 1]) << int(film);
    EXPECT_GE(p.output.front(), 0.0f);
    EXPECT_LE(p.output.back(), 1.0f);
  }
}

// Settings that must prepare exactly as other settings do.
TEST(Scan, SettingsThatActAsOthers) {
  // Compares what was prepared and not the settings themselves, so film 36 and film 0 can count as
  // equal.
  const auto tables_equal = [](const PreparedScan& a, const PreparedScan& b) {
    return a.input == b.input && a.output == b.output && a.medium == b.medium &&
           a.contrast_factor == b.contrast_factor && a.brightness_offset == b.brightness_offset;
  };
  Scan reads01 = with_film(2);
  reads01.reads = {0.1f, 0.1f, 0.1f};
  Scan reads_low = reads01;
  // Zero and negative factors are raised to 0.1 as well, each channel for itself.
  reads_low.reads = {0.05f, 0.0f, -3.0f};
  Scan unmeasured = with_film(2);
  Scan dark98 = unmeasured;
  // bright lies above dark here, so the value -98 alone makes the scan count as unmeasured: dark
  // has to be greater than -98.
  dark98.dark = -98.0f;
  dark98.bright = 1.0f;
  Scan bright_not_above = unmeasured;
  bright_not_above.dark = -1.0f;
  bright_not_above.bright = -1.0f;
  Scan narrow = unmeasured;  // measured, but the two prints differ by less than 0.02
  narrow.dark = -1.0f;
  narrow.bright = -0.999f;
  Scan strong = with_film(2);
  strong.contrast = 100.0f;
  strong.brightness = -100.0f;
  strong.blacks = 100.0f;
  strong.whites = -100.0f;
  // The sliders stop at 100 in either direction, and infinity is limited like any large number.
  Scan stronger = strong;
  stronger.contrast = 250.0f;
  stronger.brightness = -1e9f;
  stronger.blacks = 300.0f;
  stronger.whites = -std::numeric_limits<float>::infinity();
  const std::vector<std::tuple<const char*, Scan, Scan>> cases = {
      {"film above 35 is the generic negative", with_film(36), with_film(0)},
      {"film 200 is the generic negative", with_film(200), with_film(0)},
      {"generic slide is Provia 100F", with_film(31), with_film(34)},
      {"reads at or below 0.1", reads_low, reads01},
      {"dark at -98", dark98, unmeasured},
      {"bright not above dark", bright_not_above, unmeasured},
      {"prints too close", narrow, unmeasured},
      {"sliders beyond 100", stronger, strong},
  };
  for (const auto& [what, a, b] : cases)
    EXPECT_TRUE(tables_equal(PreparedScan::make(a), PreparedScan::make(b))) << what;
  EXPECT_EQ(PreparedScan::make(with_film(31)).medium, Medium::Slide);
  // Pins the ends of two sliders: the factor at contrast 100 is 2 to the power 0.6, and brightness
  // -100 shifts by -0.4.
  EXPECT_FLOAT_EQ(PreparedScan::make(strong).contrast_factor, 1.5157166f);
  EXPECT_FLOAT_EQ(PreparedScan::make(strong).brightness_offset, -0.4f);
}

TEST(Scan, BlackAndWhitePoints) {
  struct Case {
    const char* what;
    float dark, bright, blacks, whites;
    float b, w;
  };
  // The paper curve gives the measured prints: at -1 and +1 relative to the anchor (Neutral).
  const float yd = paper(-1.0f, 1.15f);
  const float yb = paper(1.0f, 1.15f);
  // Without the clamps, dark would print at 0.0012 and bright at 0.95 of the way from black to
  // white. Here yd is about 0.011 and yb 0.720, so the span is 0.747, b0 0.010 and w0 0.757, and
  // neither clamp takes effect.
  const float span = (yb - yd) / 0.9488f;
  const float b0 = std::clamp(yd - 0.0012f * span, 0.0f, 0.05f);
  const float w0 = std::clamp(span + b0, 0.7f, 1.0f);
  // The row names speak of the points b and w, while the sliders run the other way: blacks at -100
  // raises the black point to 0.03, and whites at 100 lowers the white point to 0.75.
  const std::vector<Case> cases = {
      {"unmeasured", -99, 0, 0, 0, 0.0f, 1.0f},
      {"blacks up, whites down", -99, 0, -100, 100, 0.03f, 0.75f},
      {"blacks down, whites up", -99, 0, 100, -100, -0.03f, 1.25f},
      {"measured", -1, 1, 0, 0, b0, w0},
  };
  for (const Case& c : cases) {
    Scan s = with_film(0);
    // Style 2 has the contrast of 1.15 that yd and yb were computed with; the two have to agree
    // for the measured row to hold.
    s.lab = 2;
    s.dark = c.dark;
    s.bright = c.bright;
    s.blacks = c.blacks;
    s.whites = c.whites;
    const auto [b, w] = black_white(PreparedScan::make(s));
    EXPECT_NEAR(b, c.b, 2e-3f) << c.what;
    EXPECT_NEAR(w, c.w, 2e-3f) << c.what;
  }
}

TEST(Scan, DeepShadowsReadAsDensityFive) {
  Scan s = with_film(2);
  s.linear = true;
  // Light of 1e-5 is density 5, and taking off this base of 1.0 leaves 4, the place looked up
  // below.
  s.base = {1.0f, 1.0f, 1.0f};
  const PreparedScan p = PreparedScan::make(s);
  const Px floor = p.exposures({1e-5f, 1e-5f, 1e-5f});
  for (std::size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(floor[c], scan::lookup(p.input[c], scan::INPUT_LO, scan::INPUT_HI, 4.0f), 1e-3f);
  // Zero, negative light and light under 1e-5 all end at the same density, and so does NaN, so the
  // exposure stays finite.
  EXPECT_EQ(p.exposures({0.0f, -1.0f, 1e-7f}), floor);
  EXPECT_EQ(p.exposures({std::nanf(""), 0.0f, 0.0f})[0], floor[0]);
}

TEST(Scan, EncodedValuesAboveOneDecodeAsOne) {
  // The input counts as sRGB-encoded here, and even infinity is cut to 1, so it converts like
  // plain white.
  const PreparedScan p = PreparedScan::make(with_film(4));
  EXPECT_EQ(p.apply({1.5f, 2.0f, std::numeric_limits<float>::infinity()}),
            p.apply({1.0f, 1.0f, 1.0f}));
}

TEST(Scan, BlackAndWhiteNegativeIsNeutral) {
  for (std::uint8_t film : {12, 28, 30}) {
    const PreparedScan p = PreparedScan::make(with_film(film));
    for (const Px& in : {Px{0.2f, 0.5f, 0.9f}, Px{1.0f, 0.0f, 0.3f}, Px{0.7f, 0.7f, 0.1f}}) {
      // Exact equality is asked for, so channels that were converted separately and came out
      // merely close would fail.
      const Px out = p.apply(in);
      EXPECT_EQ(out[0], out[1]) << int(film);
      EXPECT_EQ(out[1], out[2]) << int(film);
    }
  }
}

// A negative's denser (darker) parts print lighter; a slide prints as it looks.
TEST(Scan, PositivesRunTheRightWay) {
  for (std::uint8_t film : {0, 2, 15, 28, 31, 32}) {
    const PreparedScan p = PreparedScan::make(with_film(film));
    const bool slide = p.medium == Medium::Slide;
    // Start values outside 0..1 let the first comparison pass whichever way the film runs.
    float prev = slide ? -1.0f : 2.0f;
    // The limit lies a little above 0.95 because adding 0.1f again and again can overshoot; all
    // ten values from 0.05 to 0.95 are then tried.
    for (float v = 0.05f; v <= 0.951f; v += 0.1f) {
      const float y = p.apply({v, v, v})[1];
      EXPECT_TRUE(slide ? y >= prev : y <= prev) << int(film) << " at " << v;
      prev = y;
    }
    const Px lo = p.apply({0.05f, 0.05f, 0.05f});
    const Px hi = p.apply({0.95f, 0.95f, 0.95f});
    // The comparisons above accept equal values, so a constant print would pass them; this asks
    // for a real change of tone.
    EXPECT_GT(std::abs(hi[1] - lo[1]), 0.3f) << int(film);
  }
}

TEST(Scan, ConversionInAnotherSpace) {
  const PreparedScan p = PreparedScan::make(with_film(2));
  const Px c{0.4f, 0.5f, 0.45f};
  // In sRGB the result has to match exactly. For the other spaces the expected value goes through
  // a conversion each way, which costs a little precision.
  EXPECT_EQ(p.apply_in_space(c, color::WorkingSpace::Srgb), p.apply(c));
  for (auto space : {color::WorkingSpace::AdobeRgb, color::WorkingSpace::ProPhoto,
                     color::WorkingSpace::DisplayP3}) {
    const Px in_space = color::srgb_to_space(c, space);
    const Px expect = color::srgb_to_space(p.apply(c), space);
    const Px got = p.apply_in_space(in_space, space);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expect[i], 2e-3f) << int(space);
  }
}

TEST(Scan, GpuTableLayout) {
  Scan s = with_film(15);
  s.linear = true;
  // Base, gain and offset differ from channel to channel, so two swapped slots would show.
  s.base = {0.1f, 0.2f, 0.3f};
  s.gain = {1.1f, 1.2f, 1.3f};
  s.offset = {-0.1f, -0.2f, -0.3f};
  s.anchor = -1.5f;
  s.lab = 1;
  s.warmth = 50.0f;
  s.tint = 25.0f;
  const PreparedScan p = PreparedScan::make(s);
  const std::vector<float> t = p.gpu();
  ASSERT_EQ(t.size(), scan::GPU_LEN);
  const std::vector<float> head = {1,
                                   1,
                                   0.1f,
                                   0.2f,
                                   0.3f,
                                   1.1f,
                                   1.2f,
                                   1.3f,
                                   -0.1f,
                                   -0.2f,
                                   -0.3f,
                                   -1.5f,
                                   p.contrast_factor,
                                   p.brightness_offset,
                                   1.05f,
                                   0.012f,
                                   0,
                                   -0.012f,
                                   0.06f,
                                   -0.03f,
                                   -0.06f,
                                   0,
                                   0,
                                   4096,
                                   8192,
                                   4097,
                                   -0.4f,
                                   4.4f,
                                   -8,
                                   6,
                                   0,
                                   0};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_FLOAT_EQ(t[i], head[i]) << "slot " << i;
  // After the head come the three input tables, then the output table, then the table that decodes
  // sRGB. The head also carries the ends of the output table's range, -8 and 6, in slots 28 and
  // 29.
  const std::size_t out_at = scan::GPU_HEAD + 3 * scan::INPUT_LEN;
  for (std::size_t c = 0; c < 3; ++c) {
    const std::size_t at = scan::GPU_HEAD + c * scan::INPUT_LEN;
    EXPECT_EQ(t[at], p.input[c].front());
    EXPECT_EQ(t[at + scan::INPUT_LEN - 1], p.input[c].back());
  }
  EXPECT_EQ(t[out_at + 1234], p.output[1234]);
  EXPECT_EQ(t[out_at + scan::OUTPUT_LEN], 0.0f);  // decoding of 0
  EXPECT_EQ(t.back(), 1.0f);                      // decoding of 1, exactly
  // The decoding table has 4096 equal steps from 0 to 1, so entry 2048 is exactly 0.5 and 1 has an
  // entry of its own at the end.
  EXPECT_FLOAT_EQ(t[out_at + scan::OUTPUT_LEN + 2048], srgb_decode(0.5f));
  EXPECT_EQ(PreparedScan::make(with_film(2)).gpu()[0], 0.0f);
}

TEST(Scan, LookupClampsAndInterpolates) {
  // Three entries over 0 to 2 lie one unit apart, so 1.5 is half-way between 10 and 30. Outside
  // the range the nearest end is returned, and NaN gives the first entry.
  const std::vector<float> t = {0.0f, 10.0f, 30.0f};
  EXPECT_EQ(scan::lookup(t, 0.0f, 2.0f, -1.0f), 0.0f);
  EXPECT_EQ(scan::lookup(t, 0.0f, 2.0f, 5.0f), 30.0f);
  EXPECT_FLOAT_EQ(scan::lookup(t, 0.0f, 2.0f, 1.5f), 20.0f);
  EXPECT_EQ(scan::lookup(t, 0.0f, 2.0f, std::nanf("")), 0.0f);
}

}  // namespace
