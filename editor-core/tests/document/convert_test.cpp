/*
 * Tests the conversion of layers and documents between colour modes and working spaces, the baking
 * of scan settings into pixels, the adoption of embedded ICC profiles and the reduction to 8 bits.
 * Many tests start from the same small layer and compare its pixels with a reference worked out by
 * a more direct route. They also compare tile ids: equal ids mean shared storage, which shows that
 * untouched pixels were not copied and that a shared blank tile was converted once. A mode change
 * first settles the scan settings, so the order of those steps is tested too.
 */
#include "document/convert.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "icc_bytes.hpp"
#include "num.hpp"
#include "raster/space.hpp"
#include "tile_ids.hpp"

namespace {

using color::ColorMode;
using color::WorkingSpace;
using document::Layer;
using raster::Rgba16;

constexpr ColorMode MODES[] = {ColorMode::Rgb, ColorMode::Gray, ColorMode::Lab, ColorMode::Cmyk};

// A 600 x 4 RGB layer: slot 0 holds a grey and a colour, slots 1 and 2 share one blank tile.
Layer rgb_layer() {
  // Writing through tile_mut gives slot 0 its own storage and leaves the other slots on the blank
  // tile. Indices 0 and 1 are the pixels (0, 0) and (1, 0); the second has a partial alpha, so a
  // step that rewrites alpha shows up.
  auto px = raster::new_rgba16(600, 4, {0, 0, 0, 0});
  px.tile_mut(0)[0] = {30000, 30000, 30000, 65535};
  px.tile_mut(0)[1] = {40000, 20000, 10000, 50000};
  Layer l;
  l.id = 7;
  l.content = document::Pixels{std::move(px)};
  return l;
}

float lane(const Rgba16& p, std::size_t c) {
  return num::widen16(p[c]);
}

TEST(DocumentConvert, ModeMatrix) {
  const std::pair<WorkingSpace, WorkingSpace> spaces[] = {
      {WorkingSpace::Srgb, WorkingSpace::Srgb}, {WorkingSpace::Srgb, WorkingSpace::AdobeRgb}};
  for (const auto& [s, t] : spaces) {
    const Layer rgb = rgb_layer();
    // The reference: the grey as RGB of the target space.
    const auto want = raster::convert_space_layer(*rgb.pixels(), s, t, true).get(0, 0);
    for (const ColorMode from : MODES) {
      Layer src = rgb;
      // The RGB layer is first brought into the starting mode within space s, so each target
      // conversion starts from a real layer of that mode, with a K plane if it is CMYK.
      document::convert_mode(src, ColorMode::Rgb, s, from, s);
      for (const ColorMode to : MODES) {
        SCOPED_TRACE(testing::Message() << int(from) << " -> " << int(to) << " space " << int(t));
        Layer l = src;
        document::convert_mode(l, from, s, to, t);
        const auto& px = *l.pixels();
        ASSERT_EQ(px.width(), 600u);
        EXPECT_EQ(l.k_plane.has_value(), to == ColorMode::Cmyk);
        if (l.k_plane) {
          EXPECT_EQ(l.k_plane->width(), 600u);
        }
        EXPECT_EQ(px.tile_id(1), px.tile_id(2));  // the blank tile stays one shared tile
        // With neither mode nor space changing, the call must do nothing, so even the tile with
        // the two written pixels keeps its id.
        if (from == to && s == t) {
          EXPECT_EQ(ids(px), ids(*src.pixels()));
        }
        EXPECT_EQ(px.get(1, 0)[3], 50000);  // alpha kept
        // Back to RGB of the target: the grey survives every road.
        document::convert_mode(l, to, t, ColorMode::Rgb, t);
        EXPECT_FALSE(l.k_plane.has_value());
        const auto got = l.pixels()->get(0, 0);
        // A road through CMYK is allowed ten times the error: 0.04 is about 2,600 of 65,535 steps
        // and 0.004 about 260. Only the grey pixel is compared, since the colour of pixel (1, 0)
        // cannot come back from Gray.
        const float tol = (from == ColorMode::Cmyk || to == ColorMode::Cmyk) ? 0.04f : 0.004f;
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(lane(got, c), lane(want, c), tol);
      }
    }
  }
}

TEST(DocumentConvert, RgbSpaceStepOnlyAndBlankLayer) {
  Layer l;
  l.content = document::Pixels{raster::new_rgba16(600, 600, {0, 0, 0, 0})};
  document::convert_mode(l, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Cmyk,
                         WorkingSpace::Srgb);
  // 600 x 600 pixels take 3 x 3 tiles, all one blank tile at first. The colour plane and the new K
  // plane must each still use a single tile nine times.
  EXPECT_EQ(ids(*l.pixels()), std::vector<std::uint64_t>(9, l.pixels()->tile_id(0)));
  EXPECT_EQ(ids(*l.k_plane), std::vector<std::uint64_t>(9, l.k_plane->tile_id(0)));
  // A K plane of another size counts as no black ink.
  Layer c = l;
  // Pixel (3, 3) lies inside this small plane too, so it is the plane's size and not the pixel's
  // position that rules it out.
  c.k_plane = raster::new_rgba16(5, 5, {0, 0, 0, 65535});
  Layer none = l;
  none.k_plane.reset();
  document::convert_mode(c, ColorMode::Cmyk, WorkingSpace::Srgb, ColorMode::Rgb,
                         WorkingSpace::Srgb);
  document::convert_mode(none, ColorMode::Cmyk, WorkingSpace::Srgb, ColorMode::Rgb,
                         WorkingSpace::Srgb);
  EXPECT_EQ(c.pixels()->get(3, 3), none.pixels()->get(3, 3));
  EXPECT_FALSE(c.k_plane.has_value());
}

TEST(DocumentConvert, AdjustmentSettings) {
  adjust::Adjustments a;
  a.exposure = 0.5f;
  a.grade.curves[1].n = 3;
  a.film.strength = 0.3f;
  a.scan = scan::Scan{};
  const adjust::Adjustments fresh{};
  // What survives depends on the target: Lab keeps grade and film, Gray resets the grade but keeps
  // film, and CMYK resets both and drops the scan settings.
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
  l.content = a;
  document::convert_mode(l, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Cmyk,
                         WorkingSpace::Srgb);
  EXPECT_EQ(std::get<adjust::Adjustments>(l.content), cmyk);
}

// A scanned Portra 400 negative.
scan::Scan portra() {
  scan::Scan s;
  s.film = 2;
  s.base = {0.3f, 0.6f, 0.8f};
  return s;
}

// The expected positive for one pixel, worked out without layers or tiles. It reads the stored
// values as sRGB, so it is a reference only for layers in that space.
Rgba16 positive_srgb(const Rgba16& p) {
  const auto c = scan::PreparedScan::make(portra()).apply({lane(p, 0), lane(p, 1), lane(p, 2)});
  return {num::quant16(c[0]), num::quant16(c[1]), num::quant16(c[2]), p[3]};
}

TEST(DocumentConvert, BakeHiddenScan) {
  Layer l = rgb_layer();
  l.scan = portra();
  l.scan_shown = false;
  l.raw = document::RawSource{};
  l.raw->scan_attached = true;
  l.raw->develop.scan = true;
  // A hidden conversion is not part of what the layer shows, so baking discards the settings and
  // leaves the pixels. The RAW source can therefore stay, while baking a shown conversion removes
  // it.
  const auto before = ids(*l.pixels());
  document::bake_scan(l, ColorMode::Rgb, WorkingSpace::Srgb);
  EXPECT_FALSE(l.scan.has_value());
  EXPECT_TRUE(l.scan_shown);
  ASSERT_TRUE(l.raw.has_value());
  EXPECT_FALSE(l.raw->scan_attached);
  // The photo develops as a photo again, as after removing the conversion: developed as a scan
  // with no conversion left, it showed the negative with its develop controls hidden.
  EXPECT_FALSE(l.raw->develop.scan);
  EXPECT_EQ(ids(*l.pixels()), before);  // the negative stays, not even copied
}

TEST(DocumentConvert, BakeShownScan) {
  Layer l = rgb_layer();
  l.scan = portra();
  l.raw = document::RawSource{};
  const Rgba16 grey = l.pixels()->get(0, 0);
  const Rgba16 colour = l.pixels()->get(1, 0);
  // Column 300 is in slot 1, on the shared blank tile. Its transparent pixels are converted like
  // the others and keep alpha 0.
  const Rgba16 blank = l.pixels()->get(300, 0);
  document::bake_scan(l, ColorMode::Rgb, WorkingSpace::Srgb);
  EXPECT_FALSE(l.scan.has_value());
  EXPECT_FALSE(l.raw.has_value());  // a RAW layer becomes a plain pixel layer
  const auto& px = *l.pixels();
  EXPECT_EQ(px.get(0, 0), positive_srgb(grey));
  EXPECT_EQ(px.get(1, 0), positive_srgb(colour));
  EXPECT_EQ(px.get(1, 0)[3], 50000);
  EXPECT_EQ(px.get(300, 0), positive_srgb(blank));
  EXPECT_EQ(px.tile_id(1), px.tile_id(2));  // the blank tile was converted once and stays shared

  // Nothing to bake: nothing changes.
  const auto before = ids(px);
  // The first call removed the scan settings, so a second one must not convert the positive again.
  document::bake_scan(l, ColorMode::Rgb, WorkingSpace::Srgb);
  EXPECT_EQ(ids(*l.pixels()), before);
}

TEST(DocumentConvert, BakeInAnotherSpaceWorksInSrgb) {
  Layer l = rgb_layer();
  l.scan = portra();
  const Rgba16 grey = l.pixels()->get(0, 0);
  document::bake_scan(l, ColorMode::Rgb, WorkingSpace::ProPhoto);
  const auto prepared = scan::PreparedScan::make(portra());
  // in_srgb holds the layer's stored values unchanged, and apply_in_space is told that they are in
  // ProPhoto.
  const auto in_srgb = color::Rgb{lane(grey, 0), lane(grey, 1), lane(grey, 2)};
  const auto want = prepared.apply_in_space(in_srgb, WorkingSpace::ProPhoto);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(l.pixels()->get(0, 0)[c], num::quant16(want[c]));
  // ProPhoto values are not sRGB values: reading them as such gives another positive.
  EXPECT_NE(l.pixels()->get(0, 0), positive_srgb(grey));
}

TEST(DocumentConvert, ScanLayerModeChange) {
  // A shown conversion is baked in the old mode, then the positive is converted.
  Layer l = rgb_layer();
  l.scan = portra();
  l.raw = document::RawSource{};
  // The reference does the two steps by hand, first baking in RGB and then converting to Gray. The
  // single call on l must give the same pixels.
  Layer baked = rgb_layer();
  baked.scan = portra();
  document::bake_scan(baked, ColorMode::Rgb, WorkingSpace::Srgb);
  document::convert_mode(baked, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Gray,
                         WorkingSpace::Srgb);
  document::convert_mode(l, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Gray,
                         WorkingSpace::Srgb);
  EXPECT_FALSE(l.scan.has_value());
  EXPECT_FALSE(l.raw.has_value());
  EXPECT_EQ(l.pixels()->get(0, 0), baked.pixels()->get(0, 0));
  EXPECT_EQ(l.pixels()->get(1, 0), baked.pixels()->get(1, 0));

  // A hidden one is dropped: the negative is converted as it is.
  Layer hidden = rgb_layer();
  hidden.scan = portra();
  hidden.scan_shown = false;
  // The same layer without scan settings: equal pixels mean that the hidden conversion had no
  // influence.
  Layer plain = rgb_layer();
  document::convert_mode(hidden, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Lab,
                         WorkingSpace::Srgb);
  document::convert_mode(plain, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Lab,
                         WorkingSpace::Srgb);
  EXPECT_FALSE(hidden.scan.has_value());
  EXPECT_EQ(hidden.pixels()->get(1, 0), plain.pixels()->get(1, 0));

  // A change of space alone keeps the conversion; a group only loses it.
  Layer space_only = rgb_layer();
  space_only.scan = portra();
  document::convert_mode(space_only, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Rgb,
                         WorkingSpace::AdobeRgb);
  EXPECT_TRUE(space_only.scan.has_value());
  Layer group;
  group.content = document::Group{};
  group.scan = portra();
  document::convert_mode(group, ColorMode::Rgb, WorkingSpace::Srgb, ColorMode::Gray,
                         WorkingSpace::Srgb);
  EXPECT_FALSE(group.scan.has_value());
}

using iccbytes::saved;

// Builds a document with a pixel layer and an adjustment layer, so conversions also meet a layer
// without pixels. The second record under the profile id shows whether a function removes only the
// first profile or both. The resource list is shared and const, so a change means putting a new
// list in its place.
document::DocumentContent doc_with(std::vector<std::uint8_t> icc, std::uint8_t mode) {
  document::DocumentContent c;
  c.width = 600;
  c.height = 4;
  c.mode = mode;
  c.layers.push_back(rgb_layer());
  Layer adj;
  adj.content = adjust::Adjustments{};
  c.layers.push_back(adj);
  c.resources = std::make_shared<const std::vector<document::ImageResource>>(
      std::vector<document::ImageResource>{{1005, "", {1, 2}},
                                           {document::ICC_RESOURCE, "", std::move(icc)},
                                           {document::ICC_RESOURCE, "", {9}}});
  return c;
}

// Builds a profile with the primaries of a working space and a plain power curve, so that only the
// tone curve sets it apart from that space.
cmsHPROFILE gamma_rgb(WorkingSpace primaries_of, double gamma) {
  const auto col = icc::Profile::working_space(primaries_of)->colorants();
  cmsCIExyYTRIPLE t;
  cmsCIExyY* cols[3] = {&t.Red, &t.Green, &t.Blue};
  for (std::size_t i = 0; i < 3; ++i) {
    // The colorants come as X, Y and Z for each primary, while lcms takes xyY: x = X / (X + Y +
    // Z), y = Y / (X + Y + Z), and Y as it is.
    const double sum = col[3 * i] + col[3 * i + 1] + col[3 * i + 2];
    *cols[i] = {col[3 * i] / sum, col[3 * i + 1] / sum, col[3 * i + 1]};
  }
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &t, curves);
  // One curve serves all three channels and is freed once. The profile has its own copies, so the
  // curve can go before the profile is used.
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
  auto g = doc_with(saved(gamma_rgb(WorkingSpace::Srgb, 1.8)), document::MODE_RGB);
  // Starting from a value other than 0 shows that the space is really set to sRGB and not just
  // left alone.
  g.space = 2;
  ASSERT_TRUE(document::adopt_embedded_rgb_profile(g).has_value());
  EXPECT_EQ(g.space, 0);
  // 30000 is 0.458. Gamma 1.8 decodes it to about 0.245, which the sRGB curve stores as about
  // 0.53, so the number has to change for the colour to stay the same.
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

TEST(DocumentConvert, ModeChangeDropsTheKeptProfile) {
  // A Lab file's profile describes Lab pixels: once converted to CMYK the document keeps no
  // profile, and its other resources stay.
  auto c = doc_with({1, 2, 3}, document::MODE_LAB);
  document::change_mode(c, document::MODE_CMYK);
  EXPECT_EQ(c.mode, document::MODE_CMYK);
  // Both profile records go here, unlike in adoption, which takes only the first.
  ASSERT_EQ(c.resources->size(), 1u);
  EXPECT_EQ((*c.resources)[0].id, 1005);
  // The same mode again changes nothing.
  auto same = doc_with({1, 2, 3}, document::MODE_CMYK);
  document::change_mode(same, document::MODE_CMYK);
  EXPECT_EQ(same.resources->size(), 3u);
}

TEST(DocumentConvert, AdoptEmbeddedGrayProfile) {
  // With gamma 1.0 the stored grey 30000 is linear light, 0.458. A curve such as sRGB's stores
  // that as about 0.71, or 46,300, so the pixel rises well beyond the 5000 asked for below.
  cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
  auto c = doc_with(saved(cmsCreateGrayProfile(cmsD50_xyY(), lin)), document::MODE_GRAY);
  cmsFreeToneCurve(lin);
  const auto before = c.layers[0].pixels()->get(0, 0);
  document::adopt_embedded_gray_profile(c);
  EXPECT_GT(c.layers[0].pixels()->get(0, 0)[0], before[0] + 5000);  // midtones brighten
  EXPECT_EQ(c.resources->size(), 2u);
  EXPECT_EQ(c.layers[0].pixels()->tile_id(1), c.layers[0].pixels()->tile_id(2));
}

TEST(DocumentConvert, CompositeRgb) {
  document::DocumentContent c;
  c.width = 600;
  c.height = 4;
  // The colour lies under alpha 0, so the test sees that transparent pixels are converted too and
  // that their alpha is passed on.
  auto colour = raster::new_rgba(600, 4, {0.5f, 0.5f, 0.5f, 0.0f});
  const document::Compositor comp = [&](const document::DocumentContent&) {
    return std::expected<document::Composite, document::CompositeError>(
        document::Composite{colour, std::nullopt});
  };
  const auto rgb = document::composite_rgb(c, comp);
  ASSERT_TRUE(rgb.has_value());
  // RGB needs no conversion, so the compositor's own tiles come back.
  EXPECT_EQ(ids(*rgb), ids(colour));
  c.mode = document::MODE_GRAY;
  const auto gray = document::composite_rgb(c, comp);
  const auto want = mode::to_rgb({0.5f, 0.5f, 0.5f}, ColorMode::Gray, WorkingSpace::Srgb);
  EXPECT_FLOAT_EQ(gray->get(599, 3)[1], want[1]);
  EXPECT_EQ(gray->get(599, 3)[3], 0.0f);
  // The compositor supplies no K plane here, and the conversion must still succeed. An image of
  // one colour stays on one shared tile.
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
  // Each value goes to the nearest multiple of 257, since 65535 = 255 * 257. 30000 / 257 = 116.7
  // gives 117. The mask and the channel lie on either side of a half: 129 / 257 = 0.502 goes up to
  // 257, and 128 / 257 = 0.498 goes down to 0.
  EXPECT_EQ(c.layers[0].pixels()->get(0, 0)[0], 257 * 117);
  EXPECT_EQ(c.layers[0].mask->get(0, 0), 257);
  EXPECT_EQ(c.channels[0].coverage.get(0, 0), 0);
}

}  // namespace
