/*
 * Follows levels from their stored values to what a user sees while setting them. Settings are
 * first cleaned; then a small document of one pixel layer and one adjustment layer is sampled
 * through a callback that composites the layers below. Sampling applies the layer's tone settings
 * but leaves out its levels, curves and film, and the histograms, automatic points and pick marks
 * work from such samples. Those later steps are tested on samples or grids made by hand, so their
 * expected ranks and counts can be worked out on paper. Each test builds its own data and none
 * depends on another having run.
 */
#include "levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "document/cpu.hpp"
#include "num.hpp"

namespace {

using color::ColorMode;
using color::Rgb;
using curves::Levels;
using curves::LevelsChannel;

constexpr float kLevelsNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Cleaning one channel

TEST(LevelsClean, BringsEveryValueIntoItsRange) {
  // The five values of a channel stand in the order black, white, gamma, output black, output
  // white.
  struct Case {
    LevelsChannel in, want;
  };
  // Black stops at 253/255 so that white can still lie the smallest gap, 2/255, above it without
  // passing 1.
  const float b253 = 253.0f / 255.0f, gap = 2.0f / 255.0f;
  // When white is too low it moves, not black: 0.5 and 0.4 become 0.5 and 0.5 + 2/255 = 0.508. The
  // output pair has no such order, since swapping it inverts the channel on purpose.
  const Case cases[] = {
      {{0, 1, 1, 0, 1}, {0, 1, 1, 0, 1}},
      {{1.0f, 1.0f, 1, 0, 1}, {b253, 1.0f, 1, 0, 1}},        // black at most 253/255
      {{0.5f, 0.4f, 1, 0, 1}, {0.5f, 0.5f + gap, 1, 0, 1}},  // white above black
      {{kLevelsNaN, kLevelsNaN, kLevelsNaN, kLevelsNaN, kLevelsNaN},
       {0, 1, 1, 0, 1}},                                                  // not finite: identity
      {{-0.2f, 2.0f, 20.0f, -1, 3}, {0, 1, 9.99f, 0, 1}},                 // gamma at most 9.99
      {{0.1f, 0.9f, 0.01f, 0.7f, 0.2f}, {0.1f, 0.9f, 0.1f, 0.7f, 0.2f}},  // inverted output kept
  };
  for (const Case& c : cases) {
    const LevelsChannel got = levels::clean(c.in);
    EXPECT_FLOAT_EQ(got.black, c.want.black);
    EXPECT_FLOAT_EQ(got.white, c.want.white);
    EXPECT_FLOAT_EQ(got.gamma, c.want.gamma);
    EXPECT_FLOAT_EQ(got.out_black, c.want.out_black);
    EXPECT_FLOAT_EQ(got.out_white, c.want.out_white);
  }
}

// A difference of 5e-6 still counts as identity, 2e-5 does not. A NaN gamma is not identity here,
// although clean would turn that same channel into one, so the answer depends on whether cleaning
// came first.
TEST(LevelsClean, IdentityAllowsTinyDifferences) {
  EXPECT_TRUE(levels::is_identity({0, 1, 1, 0, 1}));
  EXPECT_TRUE(levels::is_identity({5e-6f, 1, 1, 0, 1}));
  EXPECT_FALSE(levels::is_identity({2e-5f, 1, 1, 0, 1}));
  EXPECT_FALSE(levels::is_identity({0, 1, 1, 0, 0.99f}));
  EXPECT_FALSE(levels::is_identity({0, 1, kLevelsNaN, 0, 1}));
}

// ---------------------------------------------------------------------------------------------
// Sampling

TEST(LevelsSampling, StepKeepsTheLongerSideNear900) {
  // The step is the longer side divided by 900, rounded up and at least 1: 1801 needs 3, and 6000
  // / 900 = 6.7 needs 7, which leaves about 857 cells. Both orders of the sides are tried, as
  // either may be the longer.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1},    {1, 1},    {900, 1}, {901, 2},
                                                           {1800, 2}, {1801, 3}, {6000, 7}};
  for (const auto& [side, step] : cases) {
    EXPECT_EQ(levels::sample_step(side, 10), step) << side;
    EXPECT_EQ(levels::sample_step(10, side), step) << side;
  }
}

document::Layer pixels(std::uint64_t id, std::uint64_t w, std::uint64_t h, raster::Rgba16 fill) {
  document::Layer l;
  l.id = id;
  l.content = document::Pixels{raster::new_rgba16(w, h, fill)};
  return l;
}

// Pixels are stored in tiles, so a position becomes a slot, which picks the tile, and an index
// inside that tile.
void set_pixel(document::Layer& l, std::uint64_t x, std::uint64_t y, raster::Rgba16 v) {
  auto& r = std::get<document::Pixels>(l.content).raster;
  r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = v;
}

// A 5 by 3 image with the pixel layer at index 0 and the adjustment layer at index 1, the index
// most tests pass. Two pixels stand out: opaque red at (2, 0), and (4, 2), whose alpha is 30000 /
// 65535 = 0.46 and which therefore counts as transparent.
document::DocumentContent small_document(adjust::Adjustments a, std::uint8_t mode) {
  document::DocumentContent d;
  d.width = 5;
  d.height = 3;
  d.mode = mode;
  document::Layer base = pixels(1, 5, 3, {26214, 39321, 13107, 65535});  // 0.4, 0.6, 0.2
  set_pixel(base, 2, 0, {65535, 0, 0, 65535});
  set_pixel(base, 4, 2, {0, 0, 0, 30000});  // alpha below one half
  d.layers.push_back(std::move(base));
  document::Layer adj;
  adj.id = 2;
  adj.content = a;
  d.layers.push_back(std::move(adj));
  d.next_layer_id = 3;
  d.active = 1;
  return d;
}

// Composites the layers before index end, leaving out the layer itself. It works on a copy, so the
// document given to the sampler stays as it was.
levels::BelowCompositor cpu_below() {
  return [](const document::DocumentContent& doc, std::size_t end) {
    document::DocumentContent below = doc;
    below.layers.resize(end);
    return std::optional<raster::RgbaRaster>(document::composite_cpu(below).colour);
  };
}

// The layer gets strong levels, a strong curve and a film stock, which would all show in the
// samples if they were applied.
TEST(LevelsSampling, GridDropsTransparentCellsAndIgnoresTheLayersOwnLevelsAndFilm) {
  adjust::Adjustments a;
  a.levels[0].black = 0.3f;
  a.curves[0].pts[1] = {1.0f, 0.2f};
  a.film.stock = 2;
  const auto doc = small_document(a, document::MODE_RGB);
  // A step of 2 reads columns 0, 2 and 4 and rows 0 and 2, so the grid is 3 by 2. Cell 1 is the
  // red pixel and cell 5 the transparent one.
  const auto g = levels::sample_grid(doc, 1, 2, cpu_below());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 3u);
  EXPECT_EQ(g->height, 2u);
  ASSERT_EQ(g->cells.size(), 6u);
  EXPECT_FALSE(g->cells[5]) << "pixel (4, 2) is transparent";
  ASSERT_TRUE(g->cells[1]);
  EXPECT_NEAR((*g->cells[1])[0], 1.0f, 1e-4f);  // pixel (2, 0) is red
  // Green arrives as stored. A black point of 0.3 would have turned 0.6 into 0.3 / 0.7 = 0.43.
  EXPECT_NEAR((*g->cells[0])[1], 0.6f, 1e-4f);
  // cells keeps a place for the hole so that positions still work, while samples is packed and
  // holds the five present values.
  EXPECT_EQ(g->samples.size(), 5u);
  // Not an adjustment layer, or past the end: nothing.
  EXPECT_FALSE(levels::sample_grid(doc, 0, 1, cpu_below()));
  EXPECT_FALSE(levels::sample_grid(doc, 2, 1, cpu_below()));
}

// Exposure acts before the levels, so it belongs in the samples: the histogram has to show what
// the levels will receive.
TEST(LevelsSampling, TheLayersToneSettingsChangeTheSamples) {
  adjust::Adjustments a;
  a.exposure = 1.0f;
  const auto bright = levels::sample_grid(small_document(a, document::MODE_RGB), 1, 1, cpu_below());
  const auto plain = levels::sample_grid(small_document({}, document::MODE_RGB), 1, 1, cpu_below());
  ASSERT_TRUE(bright && plain);
  EXPECT_GT(bright->samples[0][1], plain->samples[0][1] + 0.1f);
}

TEST(LevelsSpot, RadiusCoversAboutFiveScreenPoints) {
  // These values agree with 2.5 / zoom, rounded and held to 1..24. Zoom 1 gives 2.5 and so 3, zoom
  // 0.1 gives 25 and so 24, and zoom 8 gives 0.3 and so 1. A zoom of 0 yields the largest radius.
  const std::pair<float, int> cases[] = {{0.001f, 24}, {0.05f, 24}, {0.1f, 24}, {0.5f, 5},
                                         {1.0f, 3},    {2.5f, 1},   {8.0f, 1},  {0.0f, 24}};
  for (const auto& [zoom, r] : cases) EXPECT_EQ(levels::pick_radius(zoom), r) << zoom;
}

// A position inside a pixel selects that pixel, so (2.5, 1.5) means pixel (2, 1). The image spans
// 0 up to but not including its width, which puts x = 5.0 outside.
TEST(LevelsSpot, CircleClippedToTheImageWithoutTransparentPixels) {
  const auto doc = small_document({}, document::MODE_RGB);
  struct Case {
    float x, y;
    int r;
    std::size_t n;
  };
  // Radius 1 at (2, 1): the pixel and its four neighbours. At (4.9, 2.9) with radius 1 the
  // corner pixel is transparent and two neighbours lie outside: two remain. Radius 2 at (0, 0):
  // the quarter disc inside the image (6 pixels). Outside the image: nothing.
  const Case cases[] = {{2.5f, 1.5f, 1, 5},
                        {4.9f, 2.9f, 1, 2},
                        {0.0f, 0.0f, 2, 6},
                        {-0.5f, 1.0f, 3, 0},
                        {5.0f, 1.0f, 3, 0}};
  for (const Case& c : cases) {
    const auto s = levels::spot_samples(doc, 1, c.x, c.y, c.r, cpu_below());
    // A point outside the image still gives a list, just an empty one. No list at all means that
    // the layer is not an adjustment layer, as the last check of this test shows.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), c.n) << c.x << "," << c.y;
  }
  // The red pixel (2, 0) is among the samples around (2, 0).
  const auto s = levels::spot_samples(doc, 1, 2.2f, 0.7f, 1, cpu_below());
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::ranges::any_of(*s, [](const Rgb& v) { return v[0] > 0.99f && v[1] < 0.01f; }));
  EXPECT_FALSE(levels::spot_samples(doc, 0, 1.0f, 1.0f, 1, cpu_below()));
}

TEST(LevelsSampling, CmykSamplesAreInk) {
  const auto doc = small_document({}, document::MODE_CMYK);
  // Stored CMYK is light: 1 - ink; a white stored value is no ink.
  const adjust::Prepared p = *levels::input_of(doc, 1);
  const auto s = levels::sample_pixel(color::WorkingSpace::Srgb, ColorMode::Cmyk, p,
                                      raster::Rgba{1.0f, 1.0f, 1.0f, 1.0f});
  ASSERT_TRUE(s);
  EXPECT_NEAR((*s)[0], 0.0f, 1e-6f);
  // An alpha that is not a number gives no sample, just like one that is too low.
  EXPECT_FALSE(levels::sample_pixel(color::WorkingSpace::Srgb, ColorMode::Cmyk, p,
                                    raster::Rgba{1.0f, 1.0f, 1.0f, kLevelsNaN}));
}

// The key stands for whatever can change the samples. Leaving out levels, curves and film lets a
// user drag a levels handle while the samples stay valid; including them would force new sampling
// at each move.
TEST(LevelsSampling, KeyIgnoresLevelsCurvesAndFilmButNotTheRest) {
  const auto doc = small_document({}, document::MODE_RGB);
  const auto k0 = levels::input_key(doc, 7, 1);
  ASSERT_TRUE(k0);
  auto same = doc;
  auto& a = std::get<adjust::Adjustments>(same.layers[1].content);
  a.levels[1].white = 0.5f;
  a.curves[2].pts[1] = {1.0f, 0.5f};
  a.film.stock = 4;
  // k0 is the baseline for the checks that follow. Each changes a copy, so doc itself keeps giving
  // k0.
  EXPECT_EQ(levels::input_key(same, 7, 1), k0);
  auto toned = same;
  std::get<adjust::Adjustments>(toned.layers[1].content).contrast = 10.0f;
  EXPECT_NE(levels::input_key(toned, 7, 1), k0);
  auto below = doc;
  set_pixel(below.layers[0], 0, 0, {1, 2, 3, 65535});
  // A single changed pixel in the layer below must alter the key, or old samples would be kept
  // after painting there.
  EXPECT_NE(levels::input_key(below, 7, 1), k0);
  // A window below that moves without changing the count of windows changes the input.
  auto windowed = doc;
  windowed.layers[0].windows.push_back({});
  const auto k1 = levels::input_key(windowed, 7, 1);
  EXPECT_NE(k1, k0);
  windowed.layers[0].windows[0].geometry[0] = 12.0f;
  EXPECT_NE(levels::input_key(windowed, 7, 1), k1);
  // The second argument is part of the key too, so the same document under another value gets a
  // different key.
  EXPECT_NE(levels::input_key(doc, 8, 1), k0);
  // Index 0 is a pixel layer, which has no levels input and so no key.
  EXPECT_FALSE(levels::input_key(doc, 7, 0));
}

// ---------------------------------------------------------------------------------------------
// What the curves receive and the histograms

TEST(LevelsCurveInput, MasterOfRgbWeighsTheChannels) {
  const Levels id{};
  const curves::Curves c{};
  // The master of RGB reads the luminance of the three channels, with the Rec. 709 weights: pure
  // red counts 0.2126, pure green 0.7152.
  EXPECT_NEAR(levels::apply_channel({1, 0, 0}, id, c, 0, ColorMode::Rgb), 0.2126f, 1e-6f);
  EXPECT_NEAR(levels::apply_channel({0, 1, 0}, id, c, 0, ColorMode::Rgb), 0.7152f, 1e-6f);
  // The master of CMYK is the plain mean instead: (0.3 + 0.6 + 0.9) / 3 = 0.6.
  EXPECT_NEAR(levels::apply_channel({0.3f, 0.6f, 0.9f}, id, c, 0, ColorMode::Cmyk), 0.6f, 1e-6f);
  // A sample holds three values, so channel 4 has nothing to read and gives 0, even when the
  // sample is all ones.
  EXPECT_EQ(levels::apply_channel({1, 1, 1}, id, c, 4, ColorMode::Cmyk), 0.0f);
  // Lab channels 0 and 1 read L; a channel's own level applies.
  Levels l{};
  l[2].black = 0.5f;
  // Lab channel 2 reads the second value of the sample: (0.75 - 0.5) / (1 - 0.5) = 0.5. The level
  // set on channel 2 leaves the reading of channel 0 alone.
  EXPECT_NEAR(levels::apply_channel({0.2f, 0.75f, 0}, l, c, 2, ColorMode::Lab), 0.5f, 1e-6f);
  EXPECT_NEAR(levels::apply_channel({0.2f, 0.75f, 0}, l, c, 0, ColorMode::Lab), 0.2f, 1e-6f);
  // A colour channel goes through its level, the master level, then the master curve.
  curves::Curves half{};
  half[0].pts[1] = {1.0f, 0.5f};
  l = Levels{};
  l[1].white = 0.5f;
  // The red level stretches 0.25 / 0.5 to 0.5, the master level passes it on, and the master
  // curve, which now ends at 0.5, halves it to 0.25.
  EXPECT_NEAR(levels::apply_channel({0.25f, 0, 0}, l, half, 1, ColorMode::Rgb), 0.25f, 1e-5f);
}

TEST(LevelsHistograms, BinsAndThinning) {
  // Values below the range and NaN land in bin 0, values above it in bin 255, so a bad sample can
  // never index outside the counts.
  EXPECT_EQ(levels::bin_of(-1.0f), 0u);
  EXPECT_EQ(levels::bin_of(kLevelsNaN), 0u);
  // Bins are centred on the 8-bit values: half a step, 0.5 / 255, already rounds up to bin 1.
  EXPECT_EQ(levels::bin_of(0.5f / 255.0f), 1u);
  EXPECT_EQ(levels::bin_of(2.0f), 255u);
  // The thinning factor grows with the number of samples and is never 0; both values fit one step
  // per 250,000 samples.
  EXPECT_EQ(levels::thinning(249'999), 1u);
  EXPECT_EQ(levels::thinning(750'000), 3u);
}

TEST(LevelsHistograms, MasterChangesWithAChannelLevelAndAChannelDoesNot) {
  // Red rises, green falls and blue stays flat, so a change to the red level moves counts that the
  // other channels cannot hide.
  std::vector<Rgb> s;
  for (int i = 0; i < 256; ++i) {
    const float v = static_cast<float>(i) / 255.0f;
    s.push_back({v, 1.0f - v, 0.5f});
  }
  Levels l{};
  const auto master0 = levels::display_counts(s, l, ColorMode::Rgb, 0);
  const auto red0 = levels::display_counts(s, l, ColorMode::Rgb, 1);
  // A channel's histogram shows the values its own level receives, so moving the red black point
  // leaves it alone. The master level comes after the channel levels, so its histogram has to
  // change.
  l[1].black = 0.5f;
  const auto master1 = levels::display_counts(s, l, ColorMode::Rgb, 0);
  const auto red1 = levels::display_counts(s, l, ColorMode::Rgb, 1);
  ASSERT_TRUE(master0.main && master1.main && red0.main && red1.main);
  EXPECT_NE(*master0.main, *master1.main);
  EXPECT_EQ(*red0.main, *red1.main);
  // The master view adds one outline for each colour channel; the view of a single channel has
  // none.
  EXPECT_EQ(master0.outlines.size(), 3u);
  EXPECT_TRUE(red0.outlines.empty());
  // For channel 4, which the samples do not carry, the display has no main histogram, while
  // curve_counts returns bins that are all zero.
  EXPECT_FALSE(levels::display_counts(s, l, ColorMode::Cmyk, 4).main);
  const auto k = levels::curve_counts(s, l, {}, ColorMode::Cmyk, 4);
  EXPECT_EQ(std::accumulate(k.begin(), k.end(), 0u), 0u);
  const auto all = levels::curve_counts(s, l, {}, ColorMode::Rgb, 0);
  // The master of RGB adds three counts per sample, and 256 samples are too few to be thinned,
  // hence 3 x 256.
  EXPECT_EQ(std::accumulate(all.begin(), all.end(), 0u), 3u * 256u);
}

// ---------------------------------------------------------------------------------------------
// Automatic black and white points

std::vector<Rgb> gray_ramp(std::size_t n, float lo, float hi) {
  std::vector<Rgb> s;
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by n - 1 makes the ramp reach both lo and hi, so n must be at least 2.
    const float v = lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(n - 1);
    s.push_back({v, v, v});
  }
  return s;
}

// The ramp climbs by 0.00005 per sample, which puts the black point at 0.2005 and the white point
// at 0.6995.
TEST(AutoLevels, SpreadsARampAtTheOneInAThousandQuantiles) {
  const auto s = gray_ramp(10'001, 0.2f, 0.7f);
  const auto r = levels::auto_levels(s, Levels{}, ColorMode::Rgb);
  ASSERT_TRUE(r.changed);
  // i = round(10000 x 0.001) = 10 and round(10000 x 0.999) = 9990.
  EXPECT_FLOAT_EQ(r.levels[0].black, s[10][0]);
  EXPECT_FLOAT_EQ(r.levels[0].white, s[9990][0]);
  // The share counts the samples up to and including the black point: ranks 0 to 10 are 11
  // samples.
  EXPECT_NEAR(r.black_share, 11.0f / 10001.0f, 1e-4f);
  EXPECT_EQ(r.levels[1], LevelsChannel{});
}

// In each of these cases changed stays false, which tells a caller that there is no new setting to
// apply.
TEST(AutoLevels, NothingToSpread) {
  // Already spanning 0..1, flat, empty, CMYK.
  EXPECT_FALSE(levels::auto_levels(gray_ramp(5000, 0, 1), Levels{}, ColorMode::Rgb).changed);
  EXPECT_FALSE(levels::auto_levels(gray_ramp(5000, 0.4f, 0.4f), Levels{}, ColorMode::Rgb).changed);
  EXPECT_FALSE(levels::auto_levels({}, Levels{}, ColorMode::Gray).changed);
  EXPECT_FALSE(levels::auto_levels(gray_ramp(5000, 0.2f, 0.7f), Levels{}, ColorMode::Cmyk).changed);
  // A span below 0.05.
  EXPECT_FALSE(
      levels::auto_levels(gray_ramp(5000, 0.5f, 0.54f), Levels{}, ColorMode::Gray).changed);
}

// With many pixels at one value, a black point placed exactly there would turn them all pure
// black. The point moves 1/1024 further out, which keeps the spike just inside the range.
TEST(AutoLevels, SpikesStayOffPureBlackAndWhite) {
  auto s = gray_ramp(9500, 0.3f, 0.8f);
  for (int i = 0; i < 500; ++i) s.push_back({0.2f, 0.2f, 0.2f});  // 5 % at exactly 0.2
  auto r = levels::auto_levels(s, Levels{}, ColorMode::Gray);
  ASSERT_TRUE(r.changed);
  // Rank 10 of the 10,000 samples falls among the 500 at 0.2, so black becomes 0.2 - 0.00098 =
  // 0.199.
  EXPECT_FLOAT_EQ(r.levels[0].black, 0.2f - 1.0f / 1024.0f);
  auto w = gray_ramp(9500, 0.1f, 0.6f);
  for (int i = 0; i < 500; ++i) w.push_back({0.9995f, 0.9995f, 0.9995f});
  r = levels::auto_levels(w, Levels{}, ColorMode::Gray);
  ASSERT_TRUE(r.changed);
  EXPECT_FLOAT_EQ(r.levels[0].white, 1.0f);  // 0.9995 + 1/1024, at most 1
}

// The master level acts on all three channels alike, so black has to suit the darkest channel of
// each sample and white the lightest.
TEST(AutoLevels, RgbUsesDarkestAndLightestChannelThroughTheirLevels) {
  std::vector<Rgb> s;
  for (int i = 0; i <= 1000; ++i) {
    const float v = 0.1f + 0.5f * static_cast<float>(i) / 1000.0f;
    // Green and blue run from 0.1 to 0.6 and red from 0.4 to 0.9, so the two points must come from
    // different channels.
    s.push_back({v + 0.3f, v, v});  // a strong red cast
  }
  auto r = levels::auto_levels(s, Levels{}, ColorMode::Rgb);
  ASSERT_TRUE(r.changed);
  EXPECT_NEAR(r.levels[0].black, 0.1f + 0.0005f, 1e-3f);  // from green and blue
  EXPECT_NEAR(r.levels[0].white, 0.9f - 0.0005f, 1e-3f);  // from red
  Levels pre{};
  pre[1].white = 0.5f;  // red already clips at 0.5
  r = levels::auto_levels(s, pre, ColorMode::Rgb);
  ASSERT_TRUE(r.changed);
  // Through its level red doubles and reaches 1 from 0.5 on, which is true of most samples, so
  // white has no room to move inwards. The red level given at the start is kept.
  EXPECT_FLOAT_EQ(r.levels[0].white, 1.0f);
  EXPECT_EQ(r.levels[1].white, 0.5f);
}

// In Lab the lightness level is at index 1, so the result goes there and index 0 stays at
// identity.
TEST(AutoLevels, LabChangesTheLightnessLevelOnly) {
  auto s = gray_ramp(2001, 0.25f, 0.75f);
  // Holding the other two values at 0.5 leaves lightness as the sole value that varies.
  for (auto& v : s) v[1] = v[2] = 0.5f;
  const auto r = levels::auto_levels(s, Levels{}, ColorMode::Lab);
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(r.levels[0], LevelsChannel{});
  EXPECT_NEAR(r.levels[1].black, 0.25f, 1e-3f);
}

// ---------------------------------------------------------------------------------------------
// The marks shown before a black or white point is picked

// Ranks of the threshold: round((n − 1) × p), found among shuffled samples.
TEST(LevelsPickMarks, ThresholdIsTheSampleOfRankRoundNMinusOneTimesP) {
  struct Case {
    const char* what;
    std::size_t n;
    bool white;
    float expected;  // the samples are 0, 1, ..., n − 1 (divided by 10000)
  };
  // The rank is an index into the sorted samples: 1000 x 0.003 = 3 for black and 1000 x 0.997 =
  // 997 for white. With one sample the rank is 0.
  const Case cases[] = {
      {"1001 samples, black: rank 3", 1001, false, 3.0f},
      {"1000 samples, black: rank round(2.997) = 3", 1000, false, 3.0f},
      {"1001 samples, white: rank 997", 1001, true, 997.0f},
      {"one sample", 1, false, 0.0f},
  };
  for (const Case& c : cases) {
    std::vector<Rgb> s;
    for (std::size_t i = 0; i < c.n; ++i) {
      // 7919 shares no factor with 1000 or 1001, so the product modulo n takes each value from 0
      // to n - 1 once, in shuffled order.
      const float v = static_cast<float>((i * 7919) % c.n) / 10000.0f;
      s.push_back({v, v + 0.5f, v + 0.25f});  // the darkest channel counts for black
    }
    if (c.white)
      for (Rgb& v : s) v = {v[0], v[0] * 0.5f, 0.0f};  // the lightest channel counts for white
    const auto t = levels::mark_threshold(s, c.white, false);
    ASSERT_TRUE(t) << c.what;
    EXPECT_FLOAT_EQ(*t, c.expected / 10000.0f) << c.what;
  }
  // The white marks leave out blown values; with nothing left there is no threshold.
  const std::vector<Rgb> blown{{1.0f, 0.2f, 0.2f}, {0.996f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}};
  // Both 1.0 and 0.996 count as blown, which leaves 0.5. A span of just the first two samples has
  // nothing left and gives no threshold.
  EXPECT_FLOAT_EQ(levels::mark_threshold(blown, true, false).value(), 0.5f);
  EXPECT_FALSE(levels::mark_threshold(std::span(blown).first(2), true, false));
  EXPECT_FALSE(levels::mark_threshold({}, false, false));
  // One channel: only the first value counts.
  const std::vector<Rgb> gray{{0.7f, 0.0f, 0.0f}};
  // With the last argument true the first value is read alone, giving 0.7; with false the darkest
  // of the three wins, giving 0.
  EXPECT_FLOAT_EQ(levels::mark_threshold(gray, false, true).value(), 0.7f);
  EXPECT_FLOAT_EQ(levels::mark_threshold(gray, false, false).value(), 0.0f);
}

TEST(LevelsPickMarks, OneMarkedCellBecomesAThreeByThreeBlockWithASolidEdge) {
  // cells and samples have to agree: cells has a place for each position, samples lists the
  // present values in the same order.
  levels::Grid g;
  g.width = 7;
  g.height = 6;
  for (std::size_t i = 0; i < g.width * g.height; ++i) {
    const Rgb v{0.5f, 0.6f, 0.7f};
    g.cells.push_back(v);
    g.samples.push_back(v);
  }
  // One dark cell at (3, 2) and a hole (no sample) at (0, 0).
  g.cells[2 * 7 + 3] = Rgb{0.01f, 0.3f, 0.3f};
  // This index is valid only before the erase below, which shifts the later samples down by one.
  g.samples[2 * 7 + 3] = Rgb{0.01f, 0.3f, 0.3f};
  g.cells[0].reset();
  g.samples.erase(g.samples.begin());
  const auto rgba = levels::pick_marks(g, false);
  ASSERT_EQ(rgba.size(), g.width * g.height * 4);
  for (std::uint64_t y = 0; y < g.height; ++y)
    for (std::uint64_t x = 0; x < g.width; ++x) {
      const std::uint8_t* px = &rgba[4 * (y * g.width + x)];
      // With 41 samples the rank is round(40 x 0.003) = 0, so the dark cell alone reaches the
      // threshold. Widening by one cell in each direction makes columns 2 to 4 and rows 1 to 3.
      const bool block = x >= 2 && x <= 4 && y >= 1 && y <= 3;
      // A cell is drawn half transparent when its four direct neighbours are marked too, which
      // here holds for the centre alone; the rest of the block forms the solid edge.
      const std::uint8_t alpha = !block ? 0 : (x == 3 && y == 2) ? 110 : 255;
      EXPECT_EQ(px[3], alpha) << x << "," << y;
      if (block) {
        EXPECT_EQ(px[0], 240);
        EXPECT_EQ(px[1], 166);
        EXPECT_EQ(px[2], 58);
      }
    }
  // At the grid's edge the block stays solid: the inside needs a cell off the border.
  levels::Grid edge = g;
  edge.cells[2 * 7 + 3] = Rgb{0.5f, 0.6f, 0.7f};
  edge.cells[1 * 7 + 1] = Rgb{0.01f, 0.3f, 0.3f};
  const auto at_edge = levels::pick_marks(edge, false);
  ASSERT_FALSE(at_edge.empty());
  EXPECT_EQ(at_edge[4 * (1 * 7 + 1) + 3], 110);
  EXPECT_EQ(at_edge[4 * 0 + 3], 255);  // the hole is marked by widening, and is on the border
  // No present cell: no marks.
  levels::Grid empty;
  empty.width = 3;
  empty.height = 2;
  empty.cells.assign(6, std::nullopt);
  // The result is an empty vector, not a fully transparent picture, so callers can tell that there
  // is nothing to draw.
  EXPECT_TRUE(levels::pick_marks(empty, false).empty());
  EXPECT_TRUE(levels::pick_marks(empty, true).empty());
}

// The picture is made in parallel by rows with a radix selection of the threshold: on grids
// large enough to be split into many tasks it must equal a plain sort and a plain loop, with
// holes, values outside 0..1, negative zeros and long runs of ties among the values.
TEST(LevelsPickMarks, LargeGridsMatchAPlainSortAndLoop) {
  // The same result worked out plainly: gather the values that count, sort them, take the
  // threshold by rank, widen the hits by one cell and tell the inside from the edge.
  const auto reference = [](const levels::Grid& g, bool white) {
    const bool one = g.mode == document::MODE_GRAY;
    const std::uint64_t w = g.width, h = g.height;
    std::vector<float> counted;
    for (const auto& c : g.cells)
      if (c) {
        const float v = levels::mark_value(*c, white, one);
        // Blown values must leave before the sort, because they would otherwise shift the rank of
        // the white threshold.
        if (!(white && v >= levels::MARK_WHITE_LIMIT)) counted.push_back(v);
      }
    std::vector<std::uint8_t> rgba(w * h * 4, 0);
    if (counted.empty()) return std::vector<std::uint8_t>();
    std::sort(counted.begin(), counted.end());
    const double p = white ? 0.997 : 0.003;
    const float t = counted[static_cast<std::size_t>(
        std::llround(static_cast<double>(counted.size() - 1) * p))];
    // Signed coordinates let a neighbour of column 0 be -1 and fail the range check; unsigned ones
    // would wrap to a huge number.
    const auto hit = [&](std::int64_t x, std::int64_t y) {
      if (x < 0 || y < 0 || x >= std::int64_t(w) || y >= std::int64_t(h)) return false;
      const auto& c = g.cells[std::size_t(y) * w + std::size_t(x)];
      if (!c) return false;
      const float v = levels::mark_value(*c, white, one);
      // The threshold itself counts as a hit on both sides, so a run of ties is marked as a whole
      // and may cover far more than 0.3 % of the cells.
      return white ? (v < levels::MARK_WHITE_LIMIT && t <= v) : (t >= v);
    };
    const auto wide = [&](std::int64_t x, std::int64_t y) {
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx)
          if (hit(x + dx, y + dy)) return true;
      return false;
    };
    bool any = false;
    for (std::int64_t y = 0; y < std::int64_t(h); ++y)
      for (std::int64_t x = 0; x < std::int64_t(w); ++x) {
        if (!wide(x, y)) continue;
        any = true;
        // The border test comes first, so a cell on the rim stays solid even if all its neighbours
        // within the grid are marked.
        const bool inside = x > 0 && y > 0 && x + 1 < std::int64_t(w) && y + 1 < std::int64_t(h) &&
                            wide(x - 1, y) && wide(x + 1, y) && wide(x, y - 1) && wide(x, y + 1);
        std::uint8_t* px = &rgba[4 * (std::size_t(y) * w + std::size_t(x))];
        px[0] = 240;
        px[1] = 166;
        px[2] = 58;
        px[3] = inside ? 110 : 255;
      }
    return any ? rgba : std::vector<std::uint8_t>();
  };
  struct Case {
    const char* what;
    std::uint64_t w, h;
    std::uint8_t mode;
    int ties;  // every ties-th cell takes one shared value (0: none)
  };
  // The sizes give 249,491, 150,500 and 120,000 cells. The last grid has three very long rows, of
  // which just the middle one can hold inside cells.
  for (const Case& c : {Case{"colour, spread values", 613, 407, document::MODE_RGB, 0},
                        Case{"colour, many ties", 500, 301, document::MODE_RGB, 2},
                        Case{"grey, one wide row", 40000, 3, document::MODE_GRAY, 5}}) {
    levels::Grid g;
    g.width = c.w;
    g.height = c.h;
    g.mode = c.mode;
    // A fixed seed makes the values the same in each run, so a failure can be repeated.
    std::uint32_t r = 12345;
    const auto next = [&] {
      r = r * 1664525u + 1013904223u;
      // The upper 24 bits divided by 2^24 give a value in 0..1, below 1, that a float holds
      // exactly.
      return float(r >> 8) / float(1u << 24);
    };
    for (std::size_t i = 0; i < c.w * c.h; ++i) {
      // A hole goes into cells but not into samples, which keeps the two consistent.
      if (i % 97 == 5) {
        g.cells.push_back(std::nullopt);
        continue;
      }
      // The range -0.2 to 1.2 includes negative values and blown ones.
      Rgb v{next() * 1.4f - 0.2f, next() * 1.4f - 0.2f, next() * 1.4f - 0.2f};
      // Darkest and lightest where the two thresholds fall among them.
      if (c.ties != 0 && i % std::size_t(c.ties) == 0) v = {-0.1999f, 0.1f, 0.995f};
      // Negative zero equals zero in a comparison but has other bits, which a selection working on
      // bit patterns has to treat correctly. This comes after the ties, so it wins where both
      // apply.
      if (i % 101 == 7) v = {-0.0f, 0.5f, 0.5f};
      g.cells.push_back(v);
      g.samples.push_back(v);
    }
    for (const bool white : {false, true}) {
      const auto got = levels::pick_marks(g, white);
      const auto want = reference(g, white);
      // Guards the comparison below: two empty pictures would be equal without showing anything.
      ASSERT_FALSE(want.empty()) << c.what;
      EXPECT_TRUE(got == want) << c.what << (white ? ", white" : ", black");
      // The threshold of the samples is the same selection.
      std::vector<float> counted;
      for (const Rgb& v : g.samples) {
        const float m = levels::mark_value(v, white, c.mode == document::MODE_GRAY);
        if (!(white && m >= levels::MARK_WHITE_LIMIT)) counted.push_back(m);
      }
      std::sort(counted.begin(), counted.end());
      const double p = white ? 0.997 : 0.003;
      const auto t = levels::mark_threshold(g.samples, white, c.mode == document::MODE_GRAY);
      ASSERT_TRUE(t);
      // Exact equality is right here, because the threshold is one of the samples and not a value
      // interpolated between two.
      EXPECT_EQ(*t, counted[static_cast<std::size_t>(
                        std::llround(static_cast<double>(counted.size() - 1) * p))])
          << c.what;
    }
  }
}

}  // namespace
