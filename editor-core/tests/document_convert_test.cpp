/*
 * Runs the document conversions on a small layer and checks both colour values and tile identity.
 * Equal tile ids before and after a call show that pixel storage was left alone, and equal ids
 * between slots show that blank tiles are still shared. A layer does not tell convert_mode its
 * mode or space, so each call must be given the pair the previous call left behind. For profile
 * adoption the same layer is wrapped in a document with ICC resources, some of them built with
 * Little CMS.
 */
#include "document_convert.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "num.hpp"
#include "raster_space.hpp"
#include "tile_ids.hpp"

namespace {

using color::ColorMode;
using color::WorkingSpace;
using document::Layer;
using raster::Rgba16;

// Serves as source list and target list at once: with two space pairs the matrix runs 2 x 4 x 4 =
// 32 conversions.
constexpr ColorMode MODES[] = {ColorMode::Rgb, ColorMode::Gray, ColorMode::Lab, ColorMode::Cmyk};

// A 600 x 4 RGB layer: slot 0 holds a grey and a colour, slots 1 and 2 share one blank tile.
Layer rgb_layer() {
  auto px = raster::new_rgba16(600, 4, {0, 0, 0, 0});
  px.tile_mut(0)[0] = {30000, 30000, 30000, 65535};
  // The partial alpha of 50000 makes a lost or reset alpha visible; a value of 65535 could not be
  // told from plain opaque.
  px.tile_mut(0)[1] = {40000, 20000, 10000, 50000};
  Layer l;
  l.id = 7;
  l.content = document::Pixels{std::move(px)};
  return l;
}

float lane(const Rgba16& p, std::size_t c) { return num::widen16(p[c]); }

TEST(DocumentConvert, ModeMatrix) {
  // The first pair keeps the space, which allows the nothing-to-do check when the modes match as
  // well; the second adds a change of primaries to the same mode changes.
  const std::pair<WorkingSpace, WorkingSpace> spaces[] = {{WorkingSpace::Srgb, WorkingSpace::Srgb},
                                                          {WorkingSpace::Srgb, WorkingSpace::AdobeRgb}};
  for (const auto& [s, t] : spaces) {
    const Layer rgb = rgb_layer();
    // The reference: the grey as RGB of the target space.
    const auto want = raster::convert_space_layer(*rgb.pixels(), s, t, true).get(0, 0);
    for (const ColorMode from : MODES) {
      Layer src = rgb;
      // Brings the layer into the source mode within the source space first, so the conversion
      // under test starts from real data of that mode, K plane included for CMYK.
      document::convert_mode(src, ColorMode::Rgb, s, from, s);
      for (const ColorMode to : MODES) {
        SCOPED_TRACE(testing::Message() << int(from) << " -> " << int(to) << " space " << int(t));
        // A fresh copy per target, because convert_mode works in place and src must stay in the
        // source mode for the next round.
        Layer l = src;
        document::convert_mode(l, from, s, to, t);
        const auto& px = *l.pixels();
        ASSERT_EQ(px.width(), 600u);
        EXPECT_EQ(l.k_plane.has_value(), to == ColorMode::Cmyk);
        if (l.k_plane) {
          EXPECT_EQ(l.k_plane->width(), 600u);
        }
        EXPECT_EQ(px.tile_id(1), px.tile_id(2));  // the blank tile stays one shared tile
        // With neither mode nor space changing, the ids must match in each slot: the pixels may
        // not be rewritten, not even with equal values.
        if (from == to && s == t) {
          EXPECT_EQ(ids(px), ids(*src.pixels()));
        }
        // Pixel 1 is the coloured one. Only its alpha is compared, since a trip through Gray
        // cannot bring its hue back.
        EXPECT_EQ(px.get(1, 0)[3], 50000);  // alpha kept
        // Back to RGB of the target: the grey survives every road.
        document::convert_mode(l, to, t, ColorMode::Rgb, t);
        EXPECT_FALSE(l.k_plane.has_value());
        const auto got = l.pixels()->get(0, 0);
        // A road through CMYK gets 0.04, about 10 steps of 255; the others get 0.004, about one
        // step.
        const float tol = (from == ColorMode::Cmyk || to == ColorMode::Cmyk) ? 0.04f : 0.004f;
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(lane(got, c), lane(want, c), tol);
      }
    }
  }
}

TEST(DocumentConvert, RgbSpaceStepOnlyAndBlankLayer) {
  Layer l;
  l.content = document::Pixels{raster::new_rgba16(600, 600, {0, 0, 0, 0})};
  document::convert_mode(l, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Cmyk, WorkingSpace::Srgb);
  // 600 x 600 spans 3 x 3 tiles. The expected list repeats the id of slot 0 nine times, so a blank
  // layer must still be a single shared tile after conversion; the new K plane is held to the same
  // rule.
  EXPECT_EQ(ids(*l.pixels()), std::vector<std::uint64_t>(9, l.pixels()->tile_id(0)));
  EXPECT_EQ(ids(*l.k_plane), std::vector<std::uint64_t>(9, l.k_plane->tile_id(0)));
  // A K plane of another size counts as no black ink.
  Layer c = l;
  c.k_plane = raster::new_rgba16(5, 5, {0, 0, 0, 65535});
  Layer none = l;
  none.k_plane.reset();
  document::convert_mode(c, ColorMode::Cmyk, WorkingSpace::Srgb, ColorMode::Rgb, WorkingSpace::Srgb);
  document::convert_mode(none, ColorMode::Cmyk, WorkingSpace::Srgb, ColorMode::Rgb, WorkingSpace::Srgb);
  // Pixel (3, 3) lies inside the 5 x 5 plane, so a conversion that read the plane by coordinates
  // would find a value there. Equality with the layer without a plane shows the size is checked
  // first.
  EXPECT_EQ(c.pixels()->get(3, 3), none.pixels()->get(3, 3));
  EXPECT_FALSE(c.k_plane.has_value());
}

TEST(DocumentConvert, AdjustmentSettings) {
  adjust::Adjustments a;
  a.exposure = 0.5f;
  a.grade.curves[1].n = 3;
  a.film.strength = 0.3f;
  a.scan = scan::Scan{};
  // Untouched settings, the yardstick for a group that was reset rather than carried over.
  const adjust::Adjustments fresh{};
  // What survives depends on the target mode: Lab keeps grade and film, Gray resets the grade but
  // keeps the film, and CMYK resets both and drops the scan.
  const auto lab = document::convert_adjustments(a, ColorMode::Rgb, ColorMode::Lab);
  EXPECT_EQ(lab.grade, a.grade);
  EXPECT_EQ(lab.film, a.film);
  EXPECT_EQ(lab.exposure, 0.5f);
  const auto gray = document::convert_adjustments(a, ColorMode::Rgb, ColorMode::Gray);
  EXPECT_EQ(gray.grade, fresh.grade);
  EXPECT_EQ(gray.film, a.film);
  const auto cmyk = document::convert_adjustments(a, ColorMode::Rgb, ColorMode::Cmyk);
  EXPECT_EQ(cmyk.grade, fresh.grade);
  EXPECT_EQ(cmyk.film, fresh.film);
  EXPECT_FALSE(cmyk.scan.has_value());
  EXPECT_EQ(document::convert_adjustments(a, ColorMode::Lab, ColorMode::Lab), a);

  Layer l;
  // An adjustment layer has settings instead of pixels, and convert_mode must give it the same
  // result as the direct convert_adjustments call above.
  l.content = a;
  document::convert_mode(l, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Cmyk, WorkingSpace::Srgb);
  EXPECT_EQ(std::get<adjust::Adjustments>(l.content), cmyk);
}

TEST(DocumentConvert, BakeScan) {
  Layer hidden = rgb_layer();
  hidden.scan = scan::Scan{};
  hidden.scan_shown = false;
  hidden.raw = document::RawSource{};
  hidden.raw->scan_attached = true;
  const auto before = ids(*hidden.pixels());
  // Succeeds without a baker: a hidden scan does not show in the picture, so it is discarded, the
  // flags are reset and the tiles stay as they are. The raw source survives, only detached from
  // the scan.
  EXPECT_TRUE(document::bake_scan(hidden, ColorMode::Rgb, WorkingSpace::Srgb));
  EXPECT_FALSE(hidden.scan.has_value());
  EXPECT_TRUE(hidden.scan_shown);
  EXPECT_FALSE(hidden.raw->scan_attached);
  EXPECT_EQ(ids(*hidden.pixels()), before);

  Layer shown = rgb_layer();
  shown.scan = scan::Scan{};
  shown.raw = document::RawSource{};
  EXPECT_FALSE(document::bake_scan(shown, ColorMode::Rgb, WorkingSpace::Srgb));  // nobody to write it
  // A refused bake must leave the scan attached, otherwise its look would be lost without having
  // been written into the pixels.
  EXPECT_TRUE(shown.scan.has_value());
  // A baker is a factory: it receives the scan, mode and space once and returns the function that
  // maps a colour. Inverting gives a result that is easy to predict, 30000 becoming 35535.
  const document::ScanBaker invert = [](const scan::Scan&, ColorMode, WorkingSpace) {
    return [](const color::Rgb& c) { return color::Rgb{1 - c[0], 1 - c[1], 1 - c[2]}; };
  };
  EXPECT_TRUE(document::bake_scan(shown, ColorMode::Rgb, WorkingSpace::Srgb, invert));
  EXPECT_FALSE(shown.scan.has_value());
  // Unlike the hidden case, the pixels were changed here, and the raw source is gone afterwards.
  EXPECT_FALSE(shown.raw.has_value());
  EXPECT_EQ(shown.pixels()->get(0, 0)[0], 65535 - 30000);
}

// ICC bytes of an RGB profile with a curve of its own.
std::vector<std::uint8_t> profile_bytes(cmsHPROFILE p) {
  cmsUInt32Number len = 0;
  // Little CMS takes two calls: with a null buffer it only reports the size, then the second call
  // fills a buffer of that size.
  cmsSaveProfileToMem(p, nullptr, &len);
  std::vector<std::uint8_t> out(len);
  cmsSaveProfileToMem(p, out.data(), &len);
  // Takes over the handle: the caller must not use or close the profile after this call.
  cmsCloseProfile(p);
  return out;
}

// Builds a document with a pixel layer at index 0, an adjustment layer at index 1 and three
// resources, two of which share the ICC id. Adoption removes the first of those, so the tests
// expect two left.
document::DocumentContent doc_with(std::vector<std::uint8_t> icc, std::uint8_t mode) {
  document::DocumentContent c;
  c.width = 600;
  c.height = 4;
  c.mode = mode;
  c.layers.push_back(rgb_layer());
  Layer adj;
  adj.content = adjust::Adjustments{};
  c.layers.push_back(adj);
  c.resources = std::make_shared<const std::vector<document::ImageResource>>(std::vector<document::ImageResource>{
      {1005, "", {1, 2}}, {document::ICC_RESOURCE, "", std::move(icc)}, {document::ICC_RESOURCE, "", {9}}});
  return c;
}

cmsHPROFILE gamma_rgb(WorkingSpace primaries_of, double gamma) {
  const auto col = icc::Profile::working_space(primaries_of)->colorants();
  cmsCIExyYTRIPLE t;
  cmsCIExyY* cols[3] = {&t.Red, &t.Green, &t.Blue};
  for (std::size_t i = 0; i < 3; ++i) {
    // Turns an XYZ column into chromaticity plus luminance. A column of 0.4, 0.2, 0.1 sums to 0.7
    // and gives x = 0.571, y = 0.286, Y = 0.2.
    const double sum = col[3 * i] + col[3 * i + 1] + col[3 * i + 2];
    *cols[i] = {col[3 * i] / sum, col[3 * i + 1] / sum, col[3 * i + 1]};
  }
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &t, curves);
  // The three channels point to one curve, so it is freed once. The profile keeps its own copy,
  // which makes freeing it before the return correct.
  cmsFreeToneCurve(g);
  return p;
}

TEST(DocumentConvert, AdoptEmbeddedRgbProfile) {
  // A working space's own profile: adopted, no pixel changes.
  auto c = doc_with(icc::icc_profile(1), document::MODE_RGB);
  const auto before = ids(*c.layers[0].pixels());
  ASSERT_TRUE(document::adopt_embedded_rgb_profile(c).has_value());
  EXPECT_EQ(c.space, 1);
  EXPECT_EQ(ids(*c.layers[0].pixels()), before);
  ASSERT_EQ(c.resources->size(), 2u);  // the second 1039 stays
  EXPECT_EQ((*c.resources)[1].data, std::vector<std::uint8_t>{9});

  // Gamma 1.8 with sRGB primaries: converted into sRGB.
  auto g = doc_with(profile_bytes(gamma_rgb(WorkingSpace::Srgb, 1.8)), document::MODE_RGB);
  // Starts from another space, so the 0 expected below must have been set by the adoption and is
  // not just the default.
  g.space = 2;
  ASSERT_TRUE(document::adopt_embedded_rgb_profile(g).has_value());
  EXPECT_EQ(g.space, 0);
  EXPECT_NE(g.layers[0].pixels()->get(0, 0), (Rgba16{30000, 30000, 30000, 65535}));
  EXPECT_EQ(g.layers[0].pixels()->get(0, 0)[3], 65535);

  // A malformed profile is dropped and reported; nothing else changes.
  auto bad = doc_with(std::vector<std::uint8_t>(200, 7), document::MODE_RGB);
  EXPECT_FALSE(document::adopt_embedded_rgb_profile(bad).has_value());
  EXPECT_EQ(bad.resources->size(), 2u);
  EXPECT_EQ(bad.space, 0);

  // No resource: nothing happens.
  document::DocumentContent none;
  EXPECT_TRUE(document::adopt_embedded_rgb_profile(none).has_value());
}

TEST(DocumentConvert, AdoptEmbeddedGrayProfile) {
  cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
  auto c = doc_with(profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), lin)), document::MODE_GRAY);
  cmsFreeToneCurve(lin);
  const auto before = c.layers[0].pixels()->get(0, 0);
  document::adopt_embedded_gray_profile(c);
  // 30000 is 0.458 of full scale. Read as linear light, it needs a higher code under a
  // display-like curve: with gamma 2.2 about 0.70, or 46000, well beyond the margin of 5000.
  EXPECT_GT(c.layers[0].pixels()->get(0, 0)[0], before[0] + 5000);  // midtones brighten
  EXPECT_EQ(c.resources->size(), 2u);
  EXPECT_EQ(c.layers[0].pixels()->tile_id(1), c.layers[0].pixels()->tile_id(2));
}

TEST(DocumentConvert, CompositeRgb) {
  document::DocumentContent c;
  c.width = 600;
  c.height = 4;
  // Alpha is zero on purpose: colour must be converted under full transparency too, and the alpha
  // must come through unchanged.
  auto colour = raster::new_rgba(600, 4, {0.5f, 0.5f, 0.5f, 0.0f});
  const document::Compositor comp = [&](const document::DocumentContent&) {
    return std::expected<document::Composite, document::CompositeError>(document::Composite{colour, std::nullopt});
  };
  const auto rgb = document::composite_rgb(c, comp);
  ASSERT_TRUE(rgb.has_value());
  // An RGB document needs no conversion, so the compositor's own tiles are handed on.
  EXPECT_EQ(ids(*rgb), ids(colour));
  c.mode = document::MODE_GRAY;
  const auto gray = document::composite_rgb(c, comp);
  const auto want = mode::to_rgb({0.5f, 0.5f, 0.5f}, ColorMode::Gray, WorkingSpace::Srgb);
  // The last pixel of the image, in the third tile, of which only 88 columns are used.
  EXPECT_FLOAT_EQ(gray->get(599, 3)[1], want[1]);
  EXPECT_EQ(gray->get(599, 3)[3], 0.0f);
  c.mode = document::MODE_CMYK;
  const auto cmyk = document::composite_rgb(c, comp);
  EXPECT_EQ(cmyk->tile_id(0), cmyk->tile_id(2));
  EXPECT_EQ(cmyk->get(0, 0)[3], 0.0f);
  const document::Compositor fail = [](const document::DocumentContent&) {
    return std::expected<document::Composite, document::CompositeError>(
        std::unexpected(document::CompositeError::Unavailable));
  };
  EXPECT_EQ(document::composite_rgb(c, fail).error(), document::CompositeError::Unavailable);
}

TEST(DocumentConvert, ToEightBit) {
  auto c = doc_with({}, document::MODE_RGB);
  c.layers[0].mask = raster::new_mask(600, 4, 129);
  c.channels.push_back({"a", raster::new_mask(600, 4, 128)});
  document::to_8bit(c);
  // Values snap to the nearest multiple of 257, the 16-bit form of an 8-bit step. 30000 / 257 =
  // 116.7 gives 117; the mask's 129 / 257 = 0.502 rounds up to one step, and the channel's 128 /
  // 257 = 0.498 rounds down to 0.
  EXPECT_EQ(c.layers[0].pixels()->get(0, 0)[0], 257 * 117);
  EXPECT_EQ(c.layers[0].mask->get(0, 0), 257);
  EXPECT_EQ(c.channels[0].coverage.get(0, 0), 0);
}

}  // namespace
