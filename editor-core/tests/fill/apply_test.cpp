/*
 * Fills small one-layer documents with a colour and compares single pixels, the mask and the K
 * plane with values worked out by hand. The coverage tests change a document in place through its
 * box, selection, channel choice and mask-editing state; the masked-channel test gets a new raster
 * back and leaves its source alone. Tile ids taken from the source show that areas the fill does
 * not reach are still shared and not copied.
 */
#include "fill/apply.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using raster::Rect;
using raster::Rgba16;

// A one-layer document of w x h pixels of `fill`.
document::Document doc_of(std::uint64_t w, std::uint64_t h, Rgba16 fill,
                          std::uint8_t mode = document::MODE_RGB) {
  // The layer starts without a mask or K plane and the document without a selection; tests that
  // need them add them before the fill.
  document::Document d;
  d.content.width = w;
  d.content.height = h;
  d.content.mode = mode;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(w, h, fill)};
  d.content.layers.push_back(std::move(l));
  return d;
}

const document::Layer& layer(const document::Document& d) {
  return d.content.layers[0];
}

TEST(FillCoverage, OverRuleTable) {
  struct Case {
    const char* what;
    Rgba16 before;
    float coverage, opacity;
    Rgba16 after;
  };
  // The weight c is coverage times opacity, and an opaque pixel becomes before * (1 - c) + colour
  // * c. For the rim, c = 0.2: red is 65535 * 0.2 = 13107, green 65535 * 0.8 = 52428 and blue
  // 32767.5 * 0.2 = 6553.5, rounded to 6554. On a transparent pixel the old colour has no weight,
  // so the fill colour enters whole and c becomes the alpha.
  const Case cases[] = {
      {"opacity 0 changes nothing",
       {1000, 2000, 3000, 65535},
       1.0f,
       0.0f,
       {1000, 2000, 3000, 65535}},
      {"transparent pixels take the colour with alpha c",
       {1000, 2000, 3000, 0},
       0.5f,
       1.0f,
       {65535, 0, 32768, 32768}},
      {"a rim of 0.2 moves an opaque pixel a fifth of the way",
       {0, 65535, 0, 65535},
       0.2f,
       1.0f,
       {13107, 52428, 6554, 65535}},
      {"full coverage replaces", {0, 65535, 0, 65535}, 1.0f, 1.0f, {65535, 0, 32768, 65535}},
  };
  for (const Case& c : cases) {
    document::Document d = doc_of(2, 2, c.before);
    const auto cov = raster::new_plane(2, 2, c.coverage);
    fill::ColourFill f;
    f.colour = {1.0f, 0.0f, 0.5f};
    f.opacity = c.opacity;
    fill::fill_coverage(d, cov, Rect{0, 0, 2, 2}, f);
    EXPECT_EQ(layer(d).pixels()->get(1, 1), c.after) << c.what;
    // Holds for every case, also for opacity 0, where the pixels stay as they were.
    EXPECT_TRUE(d.changed) << c.what;
  }
}

TEST(FillCoverage, SelectionBoxAndSharedTiles) {
  document::Document d = doc_of(600, 2, {0, 0, 0, 65535});
  // This copy shares its tiles with the layer, so the fill must separate a tile before it writes
  // to it; the last check compares against these ids.
  const auto before = *layer(d).pixels();
  d.selection_mask = raster::new_mask(600, 2, 65535);
  d.selection_mask->tile_mut(0)[0] = 0;  // (0, 0) outside the selection
  const auto cov = raster::new_plane(600, 2, 1.0f);
  fill::ColourFill f;
  f.colour = {1.0f, 1.0f, 1.0f};
  fill::fill_coverage(d, cov, Rect{0, 0, 300, 2}, f);
  const auto& px = *layer(d).pixels();
  EXPECT_EQ(px.get(0, 0), (Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(px.get(1, 0), (Rgba16{65535, 65535, 65535, 65535}));
  // The box's right edge is exclusive: column 299 is filled and column 300 is not, although the
  // coverage there is 1 as well.
  EXPECT_EQ(px.get(299, 1), (Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_EQ(px.get(300, 1), (Rgba16{0, 0, 0, 65535}));  // outside the box
  EXPECT_EQ(px.tile_id(2), before.tile_id(2));          // untouched tile still shared
}

TEST(FillCoverage, ChannelsMaskAndKPlane) {
  struct Case {
    const char* what;
    std::uint8_t mode;
    bool had_k, editing_mask;
    fill::Channels channels;
    Rgba16 pixel;
    std::optional<std::uint16_t> k;  // the K plane's first lane, none: no plane
    std::uint16_t mask;
  };
  const fill::Channels all;
  // Channels 0 to 2 are the colours and 3 is K. Filling all channels of a CMYK layer creates a
  // missing K plane, while filling one colour does not. The K value is 0.25 * 65535 = 16383.75,
  // rounded to 16384, and the mask value 0.75 * 65535 = 49151.25, rounded to 49151. While the mask
  // is edited the pixels stay untouched.
  const Case cases[] = {
      {"RGB, all channels",
       document::MODE_RGB,
       false,
       false,
       all,
       {65535, 0, 65535, 65535},
       std::nullopt,
       1000},
      {"only green",
       document::MODE_RGB,
       false,
       false,
       fill::Channels::only(1),
       {30000, 0, 30000, 65535},
       std::nullopt,
       1000},
      {"CMYK without a K plane, all",
       document::MODE_CMYK,
       false,
       false,
       all,
       {65535, 0, 65535, 65535},
       16384,
       1000},
      {"CMYK without a K plane, one colour",
       document::MODE_CMYK,
       false,
       false,
       fill::Channels::only(0),
       {65535, 30000, 30000, 65535},
       std::nullopt,
       1000},
      {"CMYK, only K",
       document::MODE_CMYK,
       true,
       false,
       fill::Channels::only(3),
       {30000, 30000, 30000, 65535},
       16384,
       1000},
      {"editing the mask",
       document::MODE_RGB,
       false,
       true,
       all,
       {30000, 30000, 30000, 65535},
       std::nullopt,
       49151},
  };
  for (const Case& c : cases) {
    document::Document d = doc_of(2, 2, {30000, 30000, 30000, 65535}, c.mode);
    // The reference is used again after the fill, which holds only as long as the layer list is
    // not reallocated in between.
    document::Layer& l = d.content.layers[0];
    l.mask = raster::new_mask(2, 2, 1000);
    if (c.had_k) l.k_plane = raster::new_rgba16(2, 2, {50000, 50000, 50000, 65535});
    d.editing_mask = c.editing_mask;
    fill::ColourFill f;
    f.colour = {1.0f, 0.0f, 1.0f};
    f.k = 0.25f;
    f.mask_value = 0.75f;
    f.channels = c.channels;
    fill::fill_coverage(d, raster::new_plane(2, 2, 1.0f), Rect{0, 0, 2, 2}, f);
    EXPECT_EQ(l.pixels()->get(1, 0), c.pixel) << c.what;
    // Must stop the case on a mismatch, because the next step reads through the optional.
    ASSERT_EQ(l.k_plane.has_value(), c.k.has_value()) << c.what;
    if (c.k) {
      EXPECT_EQ(l.k_plane->get(1, 0)[0], *c.k) << c.what;
    }
    EXPECT_EQ(l.mask->get(1, 0), c.mask) << c.what;
  }
  // Only K on a transparent layer: the black plane keeps the layer's alpha, rather than taking
  // the fill's coverage as ink hidden until a later stroke.
  document::Document d = doc_of(2, 2, {30000, 30000, 30000, 0}, document::MODE_CMYK);
  document::Layer& l = d.content.layers[0];
  l.k_plane = raster::new_rgba16(2, 2, {65535, 65535, 65535, 0});
  fill::ColourFill f;
  f.k = 0.25f;
  f.channels = fill::Channels::only(3);
  fill::fill_coverage(d, raster::new_plane(2, 2, 1.0f), Rect{0, 0, 2, 2}, f);
  EXPECT_EQ(l.pixels()->get(1, 0)[3], 0);
  // The ink may change, but the plane's alpha has to stay 0 like the layer's.
  EXPECT_EQ(l.k_plane->get(1, 0)[3], 0);
}

TEST(FillChannelsMasked, FlaggedChannelsThroughTheSelection) {
  const raster::Rgba16Raster px = raster::new_rgba16(300, 1, {0, 0, 0, 20000});
  // No selection: every pixel fully, alpha untouched.
  const auto all =
      fill::fill_channels_masked(px, {1.0f, 0.5f, 0.25f}, {true, false, true}, nullptr);
  // Green keeps its 0 although 0.5 was given, because its flag is off. Blue is 0.25 * 65535 =
  // 16383.75, rounded to 16384.
  EXPECT_EQ(all.get(299, 0), (Rgba16{65535, 0, 16384, 20000}));
  // A selection: half way at 32768, tiles it leaves empty stay shared.
  raster::MaskRaster sel = raster::new_mask(300, 1, 0);
  sel.tile_mut(0)[0] = 32768;
  const auto some = fill::fill_channels_masked(px, {1.0f, 1.0f, 1.0f}, {true, true, true}, &sel);
  // The weight is 32768 / 65535, so going from 0 to 65535 lands on exactly 32768; alpha again
  // stays at 20000.
  EXPECT_EQ(some.get(0, 0), (Rgba16{32768, 32768, 32768, 20000}));
  EXPECT_EQ(some.get(1, 0), (Rgba16{0, 0, 0, 20000}));
  EXPECT_EQ(some.tile_id(1), px.tile_id(1));
}

}  // namespace
