/*
 * Measures synthetic scans whose film exposures are known and compares the results with them.
 * Negative turns an exposure into a scanned colour by searching the input tables of PreparedScan
 * backwards, negative_frame lays such colours out inside an unexposed border, and layer_samples
 * turns the raster into the samples that detection, fitting and calibration work on. measure_layer
 * goes from a raster to fitted settings in one call. Because the scans come from the conversion's
 * own tables, the tests check the measuring and not the film curves. The last test leaves scans
 * aside and checks how stored scanner calibrations are merged.
 */
#include "scan/measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "settings.hpp"

namespace {

using scan::Px;
using scan::Scan;
using scan::ScanSample;
using scan::ScanSamples;

// The film number decides the medium: 29 lies in the black-and-white range 28 to 30 and 34 in the
// slide range 31 to 35, so the three constants give one film of each kind.
constexpr std::uint8_t PORTRA_400 = 2;
constexpr std::uint8_t TRI_X = 29;
constexpr std::uint8_t PROVIA = 34;

// Clamping first limits the result to 0..1, so a density below 0 comes out as 1. The two branches
// meet near 0.04045, which is 12.92 x 0.0031308.
float srgb_encode(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// A width of 0 is allowed; the loops then write nothing. Pixels are stored in tiles, so a write
// needs both the tile's slot and the index inside that tile.
raster::RgbaRaster make_raster(std::uint64_t w, std::uint64_t h,
                               const std::function<raster::Rgba(std::uint64_t, std::uint64_t)>& f) {
  auto r = raster::RgbaRaster::make(w, h, raster::Rgba{}).value();
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      r.tile_mut(r.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = f(x, y);
  return r;
}

// A film developed to known log exposures and scanned by a scanner whose dye reads are
// `reads`: each pixel is found by running the conversion's own input tables backwards, so that
// measuring the scan can be checked against the exposures that made it.
struct Negative {
  Px base;
  scan::PreparedScan prepared;

  Negative(std::uint8_t film, const Px& reads) {
    const scan::FilmCurves fc = scan::film_curves(film);
    // A negative's density rises with exposure and a slide's falls, so the thinnest film can be at
    // either end of the curve. For film 2 it is the first entry, in red 0.220 against 2.009 at the
    // far end.
    for (std::size_t c = 0; c < 3; ++c)
      base[c] = std::min(fc.density[c].front(), fc.density[c].back());
    // linear keeps its default of false, so the scan counts as sRGB-encoded; this is why pixel and
    // border encode what they return.
    Scan s;
    s.film = film;
    s.base = base;
    s.reads = reads;
    prepared = scan::PreparedScan::make(s);
  }
  // The scan of film exposed at x + cast per channel.
  Px pixel(float x, const Px& cast = {}) const {
    Px out{};
    for (std::size_t c = 0; c < 3; ++c) {
      // Bisection for the density above the base whose table entry is x + cast. It needs a table
      // that rises, as a negative's does; a slide's falls and would send the search to the wrong
      // end. Sixty halvings go past float precision, and an exposure outside the table ends at
      // INPUT_LO or INPUT_HI.
      float lo = scan::INPUT_LO, hi = scan::INPUT_HI;
      for (int i = 0; i < 60; ++i) {
        const float mid = 0.5f * (lo + hi);
        const float e = scan::lookup(prepared.input[c], scan::INPUT_LO, scan::INPUT_HI, mid);
        (e < x + cast[c] ? lo : hi) = mid;
      }
      // The table is indexed by density above the base, so the base is added back before density
      // becomes light: a total of 1.0 lets through 0.1, encoded as about 0.35.
      out[c] = srgb_encode(std::pow(10.0f, -(base[c] + 0.5f * (lo + hi))));
    }
    return out;
  }
  // Unexposed film has only its base density, so no table is searched and neither a cast nor the
  // read factors play a part.
  Px border() const {
    Px out{};
    for (std::size_t c = 0; c < 3; ++c) out[c] = srgb_encode(std::pow(10.0f, -base[c]));
    return out;
  }
};

// A frame of grey tones (log exposure -2.6 .. -0.3 left to right, varied a little by row) in a
// border of unexposed film 5 % wide, inside the measurement's edge band, on a raster of w x h.
raster::RgbaRaster negative_frame(std::uint8_t film, const Px& cast, const Px& reads,
                                  std::uint64_t w = 160, std::uint64_t h = 120) {
  const Negative neg(film, reads);
  return make_raster(w, h, [&](std::uint64_t x, std::uint64_t y) {
    // For 160 x 120 the border is 8 columns and 6 rows on each side. The division drops the
    // remainder, so a side under 20 pixels gets no border.
    const std::uint64_t bx = w / 20, by = h / 20;
    const bool border = x < bx || x >= w - bx || y < by || y >= h - by;
    // The ramp spans the full width, border included. The tones left inside a 160-pixel frame
    // therefore run from about -2.48 at column 8 to -0.42 at column 151, before the row adds its 0
    // to 0.1.
    const float t = static_cast<float>(x) / static_cast<float>(w - 1);
    const Px p = border ? neg.border()
                        : neg.pixel(-2.6f + 2.3f * t + 0.05f * static_cast<float>(y % 3), cast);
    return raster::Rgba{p[0], p[1], p[2], 1.0f};
  });
}

// neg makes the colour and s converts it, so a wrong balance in s shows up as a tint in the print
// of a grey tone.
Px positive_of(const Scan& s, const Negative& neg, float x, const Px& cast) {
  return scan::PreparedScan::make(s).apply(neg.pixel(x, cast));
}

// 0 for a pure grey, otherwise the distance between the strongest and the weakest channel.
float spread(const Px& p) {
  return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
}

TEST(ScanSamples, SizesEdgeBandAndAlpha) {
  struct Case {
    std::uint64_t w, h;
    float alpha;
    std::size_t count, edges;
  };
  // The edge counts follow from a band of 7 % of each side, rounded down: 44 of 640 pixels leave
  // 552, 22 of 320 leave 276, and 0.7 of 10 rows leaves no band there.
  const std::vector<Case> cases = {
      {100, 100, 1.0f, 10000, 10000 - 86 * 86},  // 7 px band on each side
      {640, 10, 1.0f, 6400, 6400 - 552 * 10},    // at the limit: full size, rows too thin to band
      {1280, 640, 1.0f, 640 * 320, 640 * 320 - 552 * 276},  // reduced to 640 x 320
      {50, 40, 0.49f, 0, 0},                                // transparent: nothing sampled
      {0, 10, 1.0f, 0, 0},
  };
  for (const Case& c : cases) {
    const auto r = make_raster(c.w, c.h, [&](auto, auto) {
      return raster::Rgba{0.2f, 0.3f, 0.4f, c.alpha};
    });
    const ScanSamples s = scan::layer_samples(r);
    ASSERT_EQ(s.size(), c.count) << c.w << "x" << c.h;
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count_if(s, [](auto& v) { return v.edge; })),
              c.edges)
        << c.w << "x" << c.h;
  }
}

TEST(ScanSamples, HalfTransparentKeepsOnlyOpaqueRowsInOrder) {
  const auto r = make_raster(20, 10, [](std::uint64_t x, std::uint64_t y) {
    return raster::Rgba{static_cast<float>(x) / 100.0f, static_cast<float>(y) / 100.0f, 0.0f,
                        x < 10 ? 1.0f : 0.0f};
  });
  // Columns 0 to 9 of each row are opaque, so ten rows give 100 samples and sample 19 is column 9
  // of row 1.
  const ScanSamples s = scan::layer_samples(r);
  ASSERT_EQ(s.size(), 100u);
  EXPECT_FLOAT_EQ(s[0].r, 0.0f);
  EXPECT_FLOAT_EQ(s[10].g, 0.01f);  // second row starts after ten kept pixels
  EXPECT_FLOAT_EQ(s[19].r, 0.09f);
}

TEST(ScanDetect, ColourBwAndSlideFrames) {
  const Px none{}, ones{1.0f, 1.0f, 1.0f};
  // A slide: saturated colour patches inside a black mount.
  const auto slide = make_raster(160, 120, [](std::uint64_t x, std::uint64_t y) {
    // The mount is 16 columns and 12 rows wide, more than the edge band of 11 and 8, so all edge
    // samples are black.
    if (x < 16 || x >= 144 || y < 12 || y >= 108) return raster::Rgba{0.01f, 0.01f, 0.01f, 1.0f};
    if (x < 40) return raster::Rgba{0.95f, 0.95f, 0.95f, 1.0f};
    return (x / 20) % 2 == 0 ? raster::Rgba{0.8f, 0.3f, 0.2f, 1.0f}
                             : raster::Rgba{0.2f, 0.5f, 0.8f, 1.0f};
  });
  // The same slide without colour cannot be told from a dark picture.
  const auto grey_slide = make_raster(160, 120, [](std::uint64_t x, std::uint64_t y) {
    if (x < 16 || x >= 144 || y < 12 || y >= 108) return raster::Rgba{0.01f, 0.01f, 0.01f, 1.0f};
    // Grey rises from 0.28 to about 0.915 across the picture, so the frame has a wide tone range
    // but no colour.
    const float v = 0.2f + 0.005f * static_cast<float>(x);
    return raster::Rgba{v, v, v, 1.0f};
  });
  const auto tiny = make_raster(7, 9, [](auto, auto) {
    return raster::Rgba{0.8f, 0.4f, 0.2f, 1.0f};
  });
  struct Case {
    const char* name;
    raster::RgbaRaster pixels;
    std::uint8_t medium;
  };
  const std::vector<Case> cases = {
      {"colour negative", negative_frame(PORTRA_400, none, ones), 0},
      {"generic colour negative", negative_frame(0, none, ones), 0},
      {"black-and-white negative", negative_frame(TRI_X, none, ones), 1},
      {"slide", slide, 2},
      {"grey slide", grey_slide, scan::MEDIUM_UNKNOWN},
      {"63 samples", tiny, scan::MEDIUM_UNKNOWN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scan::detect_medium(scan::layer_samples(c.pixels)), c.medium) << c.name;
}

TEST(ScanDetect, ClippedSamplesDoNotCount) {
  // There are 263 samples in all, yet only the 63 unclipped ones count, the same number that is
  // too few in the test above.
  ScanSamples s(200, ScanSample{1.0f, 0.98f, 0.97f, true});
  for (int i = 0; i < 63; ++i) s.push_back({0.8f, 0.4f, 0.2f, false});
  EXPECT_EQ(scan::detect_medium(s), scan::MEDIUM_UNKNOWN);
}

TEST(ScanAuto, KnownColourCastIsRemoved) {
  const Px cast{0.12f, 0.0f, -0.10f};
  const auto frame = negative_frame(PORTRA_400, cast, {1.0f, 1.0f, 1.0f});
  Scan start;
  start.film = PORTRA_400;
  start.lab = 2;  // the plain paper, so that grey should print grey
  const Scan fitted = scan::measure_layer(start, frame);
  // The balance undoes the cast: red's offset sits below green's, blue's above.
  EXPECT_NEAR(fitted.offset[0] - fitted.offset[1], -cast[0], 0.03f);
  EXPECT_NEAR(fitted.offset[2] - fitted.offset[1], -cast[2], 0.03f);
  // A dark of -98 or less counts as unmeasured, so this checks that the tone points were really
  // found.
  EXPECT_GT(fitted.dark, -98.0f);
  EXPECT_LT(fitted.dark, fitted.bright);
  const Negative neg(PORTRA_400, {1.0f, 1.0f, 1.0f});
  // Only the balance is dropped; base, anchor and tone points stay. The cast has to be visible
  // without the balance, or the small spread of the fitted scan would prove little.
  Scan unbalanced = fitted;
  unbalanced.gain = {1.0f, 1.0f, 1.0f};
  unbalanced.offset = {};
  // These tones lie well inside the range the frame contains, so the fit is not asked to
  // extrapolate.
  for (const float x : {-2.0f, -1.4f, -0.8f}) {
    EXPECT_GT(spread(positive_of(unbalanced, neg, x, cast)), 0.05f) << x;
    EXPECT_LT(spread(positive_of(fitted, neg, x, cast)), 0.02f) << x;
  }
  // The base is the unexposed border's density.
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(fitted.base[c], neg.base[c], 0.01f);
}

TEST(ScanAuto, MediumRules) {
  const auto frame = negative_frame(TRI_X, {}, {1.0f, 1.0f, 1.0f});
  const ScanSamples samples = scan::layer_samples(frame);
  Scan bw;
  bw.film = TRI_X;
  // Gain and offset start away from neutral so that their reset can be seen: a black-and-white
  // negative takes no colour balance.
  bw.gain = {1.2f, 1.0f, 1.0f};
  bw.offset = {0.3f, 0.0f, 0.0f};
  bw.brightness = 40.0f;
  const Scan got = scan::auto_settings(bw, samples);
  EXPECT_EQ(got.gain, (Px{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(got.offset, (Px{}));
  EXPECT_EQ(got.brightness, 40.0f);  // the user's print settings are kept
  EXPECT_NE(got.anchor, 0.0f);

  // The same negative samples go in with a slide film, so it is the film in the settings, not the
  // look of the samples, that leaves the anchor at 0.
  Scan slide;
  slide.film = PROVIA;
  EXPECT_EQ(scan::auto_settings(slide, samples).anchor, 0.0f);
}

TEST(ScanAuto, CalibrationAndEmptySamples) {
  Scan s;
  s.film = PORTRA_400;
  s.base = {0.5f, 0.5f, 0.5f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Px cal;
    Px reads;
  };
  // Each factor has to lie in 0.7 to 1.4, both ends included. A single one outside, such as 0.69
  // or 1.41, or a NaN, refuses the whole set and all three reads are 1. With no samples the other
  // settings come back as they went in.
  const std::vector<Case> cases = {
      {{0.9f, 1.0f, 1.2f}, {0.9f, 1.0f, 1.2f}},  {{0.7f, 1.4f, 1.0f}, {0.7f, 1.4f, 1.0f}},
      {{0.69f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}}, {{1.0f, 1.41f, 1.0f}, {1.0f, 1.0f, 1.0f}},
      {{1.0f, 1.0f, nan}, {1.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    const Scan got = scan::auto_settings(s, {}, std::nullopt, c.cal);
    Scan want = s;
    want.reads = c.reads;
    EXPECT_EQ(got, want) << c.cal[0] << " " << c.cal[1] << " " << c.cal[2];
  }
}

TEST(ScanAuto, GivenBaseIsKept) {
  const auto frame = negative_frame(PORTRA_400, {}, {1.0f, 1.0f, 1.0f});
  Scan s;
  s.film = PORTRA_400;
  const Px base{0.3f, 0.7f, 0.9f};
  // The border would measure as about 0.220, 0.647 and 0.867; a base passed in wins over that and
  // comes back exactly.
  EXPECT_EQ(scan::measure_layer(s, frame, base).base, base);
}

TEST(ScanAuto, TooFewNeutralCandidatesLeaveTheBalance) {
  // Twenty inner samples: fewer than 24 can ever be neutral candidates.
  ScanSamples s;
  for (int i = 0; i < 20; ++i) s.push_back({0.3f + 0.01f * i, 0.2f, 0.1f, false});
  Scan start;
  start.film = PORTRA_400;
  const Scan got = scan::auto_settings(start, s);
  EXPECT_EQ(got.gain, (Px{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(got.offset, (Px{}));
}

TEST(ScanPick, DensityOfAColour) {
  struct Case {
    Px colour;
    bool linear;
    Px density;
  };
  // Density is minus log10 of the light, cut off at 5, so 1e-5, 0 and negative values all give 5.
  // Linear light above 1 is kept and gives a negative density: 2.0 becomes about -0.301.
  const std::vector<Case> cases = {
      {{1.0f, 0.1f, 0.0f}, true, {0.0f, 1.0f, 5.0f}},
      {{-1.0f, 1e-5f, 2.0f}, true, {5.0f, 5.0f, -std::log10(2.0f)}},
      {{1.0f, 2.0f, 0.0f}, false, {0.0f, 0.0f, 5.0f}},  // encoded values above 1 decode as 1
  };
  for (const Case& c : cases) {
    const Px d = scan::density_at(c.colour, c.linear);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(d[k], c.density[k], 1e-5f) << k;
  }
}

TEST(ScanPick, NeutralGreyBalancesThePickedColour) {
  Scan s;
  s.film = PORTRA_400;
  s.base = {0.2f, 0.6f, 0.85f};
  s.offset = {0.05f, 0.0f, -0.02f};
  s.warmth = 30.0f;
  s.tint = -12.0f;
  s.dark = -1.5f;
  s.bright = 0.4f;
  const Px picked{0.35f, 0.22f, 0.15f};
  const Scan got = scan::neutral_at(s, picked);
  const Px x = scan::PreparedScan::make(got).exposures(picked);
  Px p{};
  // The balance is gain times exposure plus offset in each channel. A picked grey needs three
  // equal results, whatever level they share.
  for (std::size_t c = 0; c < 3; ++c) p[c] = got.gain[c] * x[c] + got.offset[c];
  EXPECT_NEAR(p[0], p[1], 1e-5f);
  EXPECT_NEAR(p[2], p[1], 1e-5f);
  EXPECT_EQ(got.warmth, 0.0f);
  EXPECT_EQ(got.tint, 0.0f);
  // The measured points move by the weighted change of the picked colour.
  const Px x0 = scan::PreparedScan::make(s).exposures(picked);
  Px p0{};
  for (std::size_t c = 0; c < 3; ++c) p0[c] = s.gain[c] * x0[c] + s.offset[c];
  // The expected shift assumes that each channel moves to the mean of the three. For p0 = 0.3, 0,
  // 0 the mean is 0.1 and the shift -0.054 + 0.055 + 0.018 = 0.019; with equal weights it would be
  // 0.
  const float avg = (p0[0] + p0[1] + p0[2]) / 3.0f;
  const float shift = 0.27f * (avg - p0[0]) + 0.55f * (avg - p0[1]) + 0.18f * (avg - p0[2]);
  EXPECT_NEAR(got.dark, s.dark + shift, 1e-5f);
  EXPECT_NEAR(got.bright, s.bright + shift, 1e-5f);

  // A dark of -99 means that no tone points were measured, so there is nothing to shift and both
  // stay as they are.
  s.dark = -99.0f;
  const Scan unmeasured = scan::neutral_at(s, picked);
  EXPECT_EQ(unmeasured.dark, -99.0f);
  EXPECT_EQ(unmeasured.bright, s.bright);

  // With a black-and-white film the pick changes nothing at all, warmth and tint included.
  s.film = TRI_X;
  EXPECT_EQ(scan::neutral_at(s, picked), s);
}

TEST(ScanCalibration, RecoversKnownReadFactors) {
  // Read factors with a geometric mean of 1, as the calibration reports them.
  const Px reads{1.12f, 1.0f, 1.0f / 1.12f};
  const auto frame = negative_frame(PORTRA_400, {}, reads, 200, 160);
  // s is not told the read factors, so they have to come out of the frame itself.
  Scan s;
  s.film = PORTRA_400;
  s = scan::measure_layer(s, frame);
  const auto got = scan::calibrate_frame(s, scan::layer_samples(frame));
  ASSERT_TRUE(got.has_value());
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR((*got)[c], reads[c], 0.02f) << c;
}

TEST(ScanCalibration, RefusedFrames) {
  const auto frame = negative_frame(PORTRA_400, {}, {1.0f, 1.0f, 1.0f});
  const ScanSamples samples = scan::layer_samples(frame);
  Scan s;
  s.film = PORTRA_400;
  s = scan::auto_settings(s, samples);
  // A row has 160 samples, so the first 300 end in row 1, inside the six border rows, and contain
  // no tone of the picture.
  const ScanSamples few(samples.begin(), samples.begin() + 300);  // the top border rows only
  // 400 equal inner samples pass the check on their number, so the refusal comes from the tone
  // range, which is zero.
  const ScanSamples flat(400, ScanSample{0.4f, 0.3f, 0.2f, false});
  struct Case {
    const char* name;
    std::uint8_t film;
    const ScanSamples* samples;
    scan::CalError error;
  };
  const std::vector<Case> cases = {
      {"generic colour", 0, &samples, scan::CalError::NeedsNamedFilm},
      {"generic slide", 31, &samples, scan::CalError::NeedsNamedFilm},
      {"black and white", TRI_X, &samples, scan::CalError::NeedsNamedFilm},
      {"border only", PORTRA_400, &few, scan::CalError::TooFewSamples},
      {"one tone", PORTRA_400, &flat, scan::CalError::ShortToneRange},
  };
  for (const Case& c : cases) {
    // Only the film changes, so the first three rows differ in nothing else. Film 31 is refused
    // although it prepares the same tables as the named film 34.
    Scan t = s;
    t.film = c.film;
    const auto got = scan::calibrate_frame(t, *c.samples);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

TEST(ScanCalibration, TwoFramesGiveTheGeometricMean) {
  std::vector<settings::ScannerCal> list;
  // Each set multiplies to 1, and so does a geometric mean of such sets. For red, sqrt(1.1 x 0.95)
  // is about 1.0223, where a plain average would give 1.025, far outside the tolerance.
  const std::array<double, 3> a{1.1, 1.0, 1.0 / 1.1}, b{0.95, 1.0, 1.0 / 0.95};
  ASSERT_TRUE(settings::calibrate(list, "", a));
  ASSERT_TRUE(settings::calibrate(list, "", b));
  // The second call with the same key merges into the first entry and raises its frame count
  // instead of adding an entry.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].frames, 2u);
  const auto g = settings::applied_gains(list, "");
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(g[c], std::sqrt(a[c] * b[c]), 1e-6) << c;
  // A key without a calibration gets factors of 1, not those stored under another key.
  EXPECT_EQ(settings::applied_gains(list, ":linear"), (std::array<double, 3>{1.0, 1.0, 1.0}));
}

}  // namespace
