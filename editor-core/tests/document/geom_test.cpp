/*
 * Exercises the canvas operations (resizing, moving, cropping, turning, flipping and resampling)
 * on small documents whose pixels show where they came from. Helpers build a document with two
 * pixel layers, a mask, a mask window and an alpha channel, a test applies an operation to it in
 * place, and the checks read sizes, single pixels and the recorded steps. For raw layers two
 * things are followed: the step appended to their geometry list, and their key, which is
 * recomputed if it was current before the operation and otherwise left alone. The fixture installs
 * the key function those comparisons rest on, so tests that compare keys must run under it.
 */
#include "document/geom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "raster/build.hpp"

namespace {

using document::DocumentContent;
using document::Layer;
using raster::Rgba16;

// Fully opaque, so an alpha of 0 in a result marks a place the old image did not reach.
constexpr Rgba16 RED{65535, 0, 0, 65535};

// A test develop key: the size and the number of geometry steps.
std::uint64_t geom_test_key(const document::RawSource& raw, std::uint8_t mode, std::uint8_t,
                            std::uint64_t w, std::uint64_t h) {
  // Width, height, step count and mode are shifted to different bits, so a key goes out of date
  // when a step is recorded even if the size stays the same, as after a move. The unnamed
  // parameter has no influence, which is why the tests pass 0 for it.
  return (w << 40) ^ (h << 16) ^ (raw.geometry.size() << 4) ^ mode;
}

// The key function is set through a free function and outlives a single test, so it is installed
// before each test and replaced by an empty one afterwards.
class Geometry : public ::testing::Test {
 protected:
  void SetUp() override { document::set_develop_key(geom_test_key); }
  void TearDown() override { document::set_develop_key({}); }
};

Layer pixel_layer(std::uint64_t id, std::uint64_t w, std::uint64_t h, Rgba16 v = RED) {
  Layer l;
  l.id = id;
  l.name = "L" + std::to_string(id);
  l.content = document::Pixels{raster::new_rgba16(w, h, v)};
  return l;
}

// Two pixel layers (the top one with a white mask) and one empty alpha channel.
DocumentContent sample(std::uint64_t w, std::uint64_t h) {
  DocumentContent c;
  c.width = w;
  c.height = h;
  c.layers.push_back(pixel_layer(1, w, h));
  c.layers.push_back(pixel_layer(2, w, h));
  c.layers[1].mask = raster::new_mask(w, h, 65535);
  // One window is present so that tests can tell whether an operation drops the windows, moves
  // them or leaves them alone.
  c.layers[1].windows.push_back(gradmask::MaskWindow{});
  c.channels.push_back(document::Channel{"A", raster::new_mask(w, h, 0)});
  c.next_layer_id = 3;
  // This is an index into the layers, not an id: it names the top layer, whose id is 2.
  c.active = 1;
  return c;
}

// The source is emplaced first because the key is computed from it, with its geometry still empty.
// The key counts as current only if the mode, width and height passed are those of the document.
void make_raw(Layer& l, std::uint8_t mode, std::uint64_t w, std::uint64_t h) {
  l.raw.emplace();
  l.raw->key = geom_test_key(*l.raw, mode, 0, w, h);
}

// Layers without pixels or without a mask are passed over, so this fits any mixture of layers.
void expect_sizes(const DocumentContent& c) {
  for (const Layer& l : c.layers) {
    if (const auto* p = l.pixels()) {
      EXPECT_EQ(p->width(), c.width);
      EXPECT_EQ(p->height(), c.height);
    }
    if (l.mask) {
      EXPECT_EQ(l.mask->width(), c.width);
    }
  }
  for (const auto& ch : c.channels) EXPECT_EQ(ch.coverage.height(), c.height);
}

TEST_F(Geometry, CanvasSidesAreClamped) {
  // Each side is limited on its own to 1 through 30,000: 0 x 5 becomes 1 x 5, and 30,001 is just
  // past the upper limit while its partner 7 stays.
  const struct {
    std::uint64_t w, h, want_w, want_h;
  } cases[] = {{0, 5, 1, 5}, {40'000, 0, 30'000, 1}, {30'001, 7, 30'000, 7}};
  for (const auto& k : cases) {
    DocumentContent c = sample(4, 4);
    document::resize_canvas(c, k.w, k.h, 0, 0, std::nullopt, "bg");
    EXPECT_EQ(c.width, k.want_w);
    EXPECT_EQ(c.height, k.want_h);
    expect_sizes(c);
  }
}

TEST_F(Geometry, SameCanvasChangesNothing) {
  DocumentContent c = sample(8, 8);
  make_raw(c.layers[0], c.mode, 8, 8);
  // An unchanged tile id shows that the pixels were neither rewritten nor rebuilt, which comparing
  // colours could not tell.
  const std::uint64_t tile = c.layers[0].pixels()->tile_id(0);
  // A background colour is given on purpose: with equal size and zero offset it must still add no
  // layer.
  document::resize_canvas(c, 8, 8, 0, 0, document::CanvasColour{1, 1, 1, 0}, "bg");
  EXPECT_EQ(c.layers.size(), 2u);
  EXPECT_EQ(c.layers[0].pixels()->tile_id(0), tile);
  EXPECT_TRUE(c.layers[0].raw->geometry.empty());
  EXPECT_EQ(c.layers[1].windows.size(), 1u);
}

TEST_F(Geometry, CentreAnchorWithWhiteBorder) {
  DocumentContent c = sample(8, 8);
  make_raw(c.layers[0], c.mode, 8, 8);
  c.perspective = std::shared_ptr<const perspective::PerspectiveRecord>(nullptr);
  // The 8 x 8 image gets 100 pixels on each side, 8 + 2 x 100 = 208, and so covers columns and
  // rows 100 to 107 of the new canvas.
  document::resize_canvas(c, 208, 208, 100, 100, document::CanvasColour{1, 1, 1, 0},
                          "canvas layer");
  ASSERT_EQ(c.layers.size(), 3u);
  expect_sizes(c);
  const Layer& bg = c.layers[0];
  EXPECT_EQ(bg.name, "canvas layer");
  // The new layer takes the document's next id, 3, and the counter moves on to 4.
  EXPECT_EQ(bg.id, 3u);
  EXPECT_EQ(c.next_layer_id, 4u);
  EXPECT_FALSE(bg.k_plane);
  EXPECT_EQ(bg.pixels()->get(0, 0), (Rgba16{65535, 65535, 65535, 65535}));
  // Pixel (104, 104) lies under the old image, where the background is left transparent; only the
  // border is filled.
  EXPECT_EQ(bg.pixels()->get(104, 104)[3], 0);
  // The background goes in at index 0 and pushes the others up, so the active index has to grow
  // from 1 to 2.
  EXPECT_EQ(c.active, 2u);  // the same layer stays active
  // Column 100 and row 107 are the old image's first column and last row; column 99 is the first
  // one outside.
  EXPECT_EQ(c.layers[2].pixels()->get(100, 107), RED);
  EXPECT_EQ(c.layers[2].pixels()->get(99, 107)[3], 0);
  EXPECT_EQ(c.layers[2].mask->get(0, 0), 65535);
  EXPECT_TRUE(c.layers[2].windows.empty());
  EXPECT_EQ(c.channels[0].coverage.get(207, 207), 0);
  // The raw step centres the old image on the new canvas and keeps the current key current.
  const auto& raw = *c.layers[1].raw;
  ASSERT_EQ(raw.geometry.size(), 1u);
  // The centre is given in old image coordinates: 4 - 208 / 2 = -100, which is the left edge that
  // the offset of 100 asks for.
  EXPECT_EQ(std::get<develop::CropTo>(raw.geometry[0]),
            (develop::CropTo{{4.0f, 4.0f}, 208.0f, 208.0f, 0.0f}));
  EXPECT_EQ(raw.key, geom_test_key(raw, c.mode, 0, 208, 208));
}

TEST_F(Geometry, ShrinkingThatStaysCoveredAddsNoBackground) {
  DocumentContent c = sample(8, 8);
  // Moved by -2, the image covers -2 to 5 and the canvas needs 0 to 3, so no border is left to
  // fill.
  document::resize_canvas(c, 4, 4, -2, -2, document::CanvasColour{1, 1, 1, 0}, "bg");
  EXPECT_EQ(c.layers.size(), 2u);
  DocumentContent far = sample(8, 8);
  // The size is unchanged here but the offset is not zero, so this must not be taken for the case
  // where nothing changes. The image ends up at columns 50 to 57, off the canvas.
  document::resize_canvas(far, 8, 8, 50, 0, document::CanvasColour{0, 0, 0, 0}, "bg");
  ASSERT_EQ(far.layers.size(), 3u);  // the old image lies entirely outside
  EXPECT_EQ(far.layers[0].pixels()->get(3, 3), (Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(far.layers[1].pixels()->get(3, 3)[3], 0);
}

TEST_F(Geometry, CmykBackgroundHasKPlane) {
  DocumentContent c = sample(8, 8);
  c.mode = document::MODE_CMYK;
  // The canvas grows by columns 8 and 9. Levels are rounded to the nearest: 0.25 x 65535 =
  // 16383.75 gives 16384 and 0.5 gives 32768. The fourth colour value is repeated in the three
  // colour channels of the K plane, which is transparent under the old image just like the pixels.
  document::resize_canvas(c, 10, 8, 0, 0, document::CanvasColour{0.5f, 1, 1, 0.25f}, "bg");
  const Layer& bg = c.layers[0];
  ASSERT_TRUE(bg.k_plane);
  EXPECT_EQ(bg.k_plane->get(9, 0), (Rgba16{16384, 16384, 16384, 65535}));
  EXPECT_EQ(bg.k_plane->get(0, 0)[3], 0);
  EXPECT_EQ(bg.pixels()->get(9, 0), (Rgba16{32768, 65535, 65535, 65535}));
}

TEST_F(Geometry, MoveRepeatsMaskEdgeAndRecordsShift) {
  DocumentContent c = sample(300, 4);
  // The mask is black except its white rightmost column.
  c.layers[1].mask = raster::new_mask(300, 4, 0);
  // Column 299 lies in the second tile, so the index within the tile has to be worked out from the
  // full coordinates.
  for (std::uint64_t y = 0; y < 4; ++y)
    c.layers[1].mask->tile_mut(1)[raster::MaskRaster::index_in_tile(299, y)] = 65535;
  make_raw(c.layers[1], c.mode, 300, 4);
  make_raw(c.layers[0], c.mode, 300, 4);
  c.layers[0].raw->key = 42;  // stale
  // Layers are chosen by id, so this moves c.layers[1] and leaves c.layers[0], with its stale key,
  // as it was.
  const std::uint64_t ids[] = {2};
  // The caller supplies how a mask window moves; this one adds the shift to its first geometry
  // value, which goes from 0 to -50.
  document::offset_layers(c, ids, -50, 0,
                          [](gradmask::MaskWindow& w, std::int64_t dx, std::int64_t) {
                            w.geometry[0] += static_cast<float>(dx);
                          });
  const Layer& moved = c.layers[1];
  // The white column 299 lands on 249, and the 50 columns uncovered at the right repeat it. Pixels
  // are treated differently: from column 250 on they turn transparent.
  for (std::uint64_t x : {249u, 250u, 299u}) EXPECT_EQ(moved.mask->get(x, 2), 65535) << x;
  EXPECT_EQ(moved.mask->get(248, 2), 0);
  EXPECT_EQ(moved.pixels()->get(250, 0)[3], 0);
  EXPECT_EQ(moved.pixels()->get(249, 0), RED);
  EXPECT_EQ(moved.windows[0].geometry[0], -50.0f);
  ASSERT_EQ(moved.raw->geometry.size(), 1u);
  EXPECT_EQ(std::get<develop::Shift>(moved.raw->geometry[0]), (develop::Shift{-50, 0}));
  EXPECT_EQ(moved.raw->key, geom_test_key(*moved.raw, c.mode, 0, 300, 4));
  // The unmoved layer is untouched.
  EXPECT_TRUE(c.layers[0].raw->geometry.empty());
  EXPECT_EQ(c.layers[0].raw->key, 42u);

  // A zero shift must record no step, so the list still holds the one from the move above.
  document::offset_layers(c, ids, 0, 0, {});
  EXPECT_EQ(moved.raw->geometry.size(), 1u);
}

TEST_F(Geometry, CropClipsAndRecordsTheClippedRectangle) {
  DocumentContent c = sample(8, 6);
  make_raw(c.layers[0], c.mode, 8, 6);
  // Starting at column 8, just past the last column 7, the rectangle shares nothing with the image
  // and the crop is dropped without a recorded step.
  document::crop_layers(c, raster::Rect{8, 0, 20, 6});
  EXPECT_EQ(c.width, 8u);
  // What remains is 8 - 2 = 6 columns by 6 - 1 = 5 rows, and that clipped rectangle is recorded
  // rather than the requested one.
  document::crop_layers(c, raster::Rect{2, 1, 20, 20});
  EXPECT_EQ(c.width, 6u);
  EXPECT_EQ(c.height, 5u);
  expect_sizes(c);
  const auto& raw = *c.layers[0].raw;
  ASSERT_EQ(raw.geometry.size(), 1u);
  EXPECT_EQ(std::get<develop::Crop>(raw.geometry[0]), (develop::Crop{2, 1, 6, 5}));
  EXPECT_EQ(raw.key, geom_test_key(raw, c.mode, 0, 6, 5));
}

TEST_F(Geometry, QuarterTurnsAndFlips) {
  DocumentContent c = sample(6, 3);
  // Marks the top-left corner in the colour and in the channel, so its place can be followed
  // through the turns and flips.
  c.layers[0].pixels()->tile_mut(0)[0] = Rgba16{1, 2, 3, 4};
  c.channels[0].coverage.tile_mut(0)[0] = 9;
  make_raw(c.layers[0], c.mode, 6, 3);
  document::remap_layers(c, true);
  EXPECT_EQ(c.width, 3u);
  EXPECT_EQ(c.height, 6u);
  expect_sizes(c);
  EXPECT_EQ(c.layers[0].pixels()->get(2, 0), (Rgba16{1, 2, 3, 4}));  // top-left lands top-right
  EXPECT_EQ(c.channels[0].coverage.get(2, 0), 9);
  EXPECT_EQ(c.layers[0].raw->key, geom_test_key(*c.layers[0].raw, c.mode, 0, 3, 6));
  // The turn back restores the corner to (0, 0). The flips then take it to column 5 and to row 2,
  // the far edges of the 6 x 3 image.
  document::remap_layers(c, false);
  EXPECT_EQ(c.layers[0].pixels()->get(0, 0), (Rgba16{1, 2, 3, 4}));
  document::flip(c, true);
  EXPECT_EQ(c.layers[0].pixels()->get(5, 0), (Rgba16{1, 2, 3, 4}));
  document::flip(c, false);
  EXPECT_EQ(c.layers[0].pixels()->get(5, 2), (Rgba16{1, 2, 3, 4}));
  EXPECT_EQ(c.channels[0].coverage.get(5, 2), 9);
  const auto& g = c.layers[0].raw->geometry;
  // The two opposite turns do not cancel out in the list: all four operations are kept in the
  // order they were made.
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(std::get<develop::Rotate>(g[1]).clockwise, false);
  EXPECT_EQ(std::get<develop::Flip>(g[3]).horizontal, false);
}

// Pixel (x, y) of a numbered layer: its position in the colour, opaque.
Rgba16 numbered(std::uint64_t x, std::uint64_t y) {
  return Rgba16{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 7, 65535};
}

DocumentContent numbered_sample(std::uint64_t w, std::uint64_t h) {
  DocumentContent c = sample(w, h);
  for (Layer& l : c.layers) {
    l.content = document::Pixels{raster::build_tiles<Rgba16>(w, h, Rgba16{}, numbered)};
    l.k_plane = raster::new_rgba16(w, h, {9, 9, 9, 65535});
  }
  c.layers[1].mask = raster::build_tiles<std::uint16_t>(
      w, h, 0, [](std::uint64_t x, std::uint64_t y) { return static_cast<std::uint16_t>(x + y); });
  return c;
}

TEST_F(Geometry, UnturnedCropSnapsToWholePixels) {
  DocumentContent c = numbered_sample(200, 100);
  make_raw(c.layers[0], c.mode, 200, 100);
  make_raw(c.layers[1], c.mode, 200, 100);
  c.layers[1].raw->key = 42;  // out of date before the crop
  // The size rounds to 100 x 51. The left edge, 60.3 - 50 = 10.3, snaps to 10 and the top edge,
  // 40.2 - 25.5 = 14.7, to 15. The recorded centre follows from these: 10 + 50 = 60 and 15 + 25.5
  // = 40.5.
  document::crop(c, document::CropFrame{60.3f, 40.2f, 100.4f, 50.6f, 0.0f});
  ASSERT_EQ(c.width, 100u);
  ASSERT_EQ(c.height, 51u);
  expect_sizes(c);
  // The left edge is old column 10, the top edge old row 15.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {99u, 50u}, {37u, 22u}}) {
    EXPECT_EQ(c.layers[0].pixels()->get(x, y), numbered(x + 10, y + 15)) << x << "," << y;
    EXPECT_EQ(c.layers[1].mask->get(x, y), x + 10 + y + 15) << x << "," << y;
  }
  EXPECT_EQ(c.layers[1].k_plane->get(5, 5), (Rgba16{9, 9, 9, 65535}));
  EXPECT_TRUE(c.layers[1].windows.empty());
  // Raw layers record the snapped frame; only the result that was current stays current.
  const auto& raw = *c.layers[0].raw;
  ASSERT_EQ(raw.geometry.size(), 1u);
  EXPECT_EQ(std::get<develop::CropTo>(raw.geometry[0]),
            (develop::CropTo{{60.0f, 40.5f}, 100.0f, 51.0f, 0.0f}));
  EXPECT_EQ(raw.key, geom_test_key(raw, c.mode, 0, 100, 51));
  EXPECT_EQ(c.layers[1].raw->geometry.size(), 1u);
  EXPECT_EQ(c.layers[1].raw->key, 42u);
}

TEST_F(Geometry, CropBeyondTheImageIsTransparentAndCovered) {
  const float quarter = std::numbers::pi_v<float> / 4;
  // The first frame starts at 5 - 15 = -10. The second has corners about 28.3 from its centre,
  // beyond the image edge 20 away. Sizes are rounded for turned frames too, so 10.4 gives 10.
  const struct {
    const char* what;
    document::CropFrame frame;
    std::uint64_t w, h;
  } cases[] = {
      {"unturned, overhanging left", {5.0f, 20.0f, 30.0f, 10.0f, 0.0f}, 30, 10},
      {"turned a quarter of a half turn", {20.0f, 20.0f, 40.0f, 40.0f, quarter}, 40, 40},
      {"a NaN angle counts as turned", {20.0f, 20.0f, 10.4f, 10.4f, NAN}, 10, 10},
  };
  for (const auto& k : cases) {
    DocumentContent c = numbered_sample(40, 40);
    document::crop(c, k.frame);
    ASSERT_EQ(c.width, k.w) << k.what;
    ASSERT_EQ(c.height, k.h) << k.what;
    expect_sizes(c);
    // The top-left corner lies outside the old image in every case.
    EXPECT_EQ(c.layers[0].pixels()->get(0, 0)[3], 0) << k.what;
    // Outside the old image the mask and the channel read as fully covered, although the channel
    // is 0 throughout inside it.
    EXPECT_EQ(c.layers[1].mask->get(0, 0), 65535) << k.what;
    EXPECT_EQ(c.channels[0].coverage.get(0, 0), 65535) << k.what;
  }
}

TEST_F(Geometry, TurnedCropSamplesBilinearly) {
  // Half a turn about the image centre: every sample lands on a pixel centre, mirrored.
  DocumentContent c = numbered_sample(40, 30);
  // Pixel (x, y) reads the old pixel (39 - x, 29 - y), so (12, 3) comes from (27, 26).
  document::crop(c, document::CropFrame{20.0f, 15.0f, 40.0f, 30.0f, std::numbers::pi_v<float>});
  EXPECT_EQ(c.layers[0].pixels()->get(0, 0), numbered(39, 29));
  EXPECT_EQ(c.layers[0].pixels()->get(12, 3), numbered(27, 26));
  EXPECT_EQ(c.layers[1].mask->get(12, 3), 27 + 26);

  // A frame turned by a hair is used as it is: its half-pixel offset blends neighbours, colour
  // weighted by alpha and stored as v x 65535 + 0.5 truncated.
  DocumentContent d = numbered_sample(4, 1);
  auto& px = *d.layers[0].pixels();
  px.tile_mut(0)[0] = Rgba16{1000, 0, 0, 65535};
  // Transparent but coloured: without weighting by alpha its 3000 would leak into the first result
  // pixel.
  px.tile_mut(0)[1] = Rgba16{3000, 0, 0, 0};
  px.tile_mut(0)[2] = Rgba16{3000, 0, 0, 65535};
  d.layers[1].mask->tile_mut(0)[0] = 100;
  d.layers[1].mask->tile_mut(0)[1] = 200;
  // The frame starts at 1.5 - 1 = 0.5, so result pixel 0 samples x = 1.0, midway between old
  // pixels 0 and 1. Its alpha is half of 65535, stored as 32768, its colour stays 1000, and the
  // mask gives (100 + 200) / 2 = 150. An angle of exactly zero would snap to whole pixels instead.
  document::crop(d, document::CropFrame{1.5f, 0.5f, 2.0f, 1.0f, 1e-30f});
  ASSERT_EQ(d.width, 2u);
  EXPECT_EQ(d.layers[0].pixels()->get(0, 0), (Rgba16{1000, 0, 0, 32768}));
  EXPECT_EQ(d.layers[0].pixels()->get(1, 0), (Rgba16{3000, 0, 0, 32768}));
  EXPECT_EQ(d.layers[1].mask->get(0, 0), 150);

  // A frame of no size still leaves one pixel.
  DocumentContent e = numbered_sample(4, 4);
  document::crop(e, document::CropFrame{2.0f, 2.0f, 0.0f, 0.0f, 0.0f});
  EXPECT_EQ(e.width, 1u);
  EXPECT_EQ(e.height, 1u);
  expect_sizes(e);
}

}  // namespace

namespace {

TEST_F(Geometry, ImageSizeResamplesEverythingAndRecordsTheSize) {
  DocumentContent c = sample(40, 30);
  make_raw(c.layers[0], c.mode, 40, 30);
  make_raw(c.layers[1], c.mode, 40, 30);
  c.layers[1].raw->key = 42;  // stale: developed anew rather than refreshed
  // The layer and the mask are uniform, so resampling must give back exactly the same values.
  document::resize_image(c, 20, 15);
  EXPECT_EQ(c.width, 20u);
  EXPECT_EQ(c.height, 15u);
  expect_sizes(c);
  EXPECT_TRUE(c.layers[1].windows.empty());
  EXPECT_EQ(c.layers[1].mask->get(10, 7), 65535);
  EXPECT_EQ(c.layers[0].pixels()->get(3, 3), RED);
  // The step is recorded on both raw layers, stale or not; only the key that was current is
  // refreshed.
  for (const Layer& l : c.layers) {
    ASSERT_EQ(l.raw->geometry.size(), 1u);
    EXPECT_EQ(std::get<develop::Scale>(l.raw->geometry[0]), (develop::Scale{20, 15}));
  }
  EXPECT_EQ(c.layers[0].raw->key, geom_test_key(*c.layers[0].raw, c.mode, 0, 20, 15));
  EXPECT_EQ(c.layers[1].raw->key, 42u);
}

TEST_F(Geometry, ImageSizeClampsAndSameSizeChangesNothing) {
  const struct {
    std::uint64_t w, h, want_w, want_h;
    bool changed;
  } cases[] = {{8, 8, 8, 8, false}, {0, 8, 1, 8, true}, {40'000, 8, 30'000, 8, true}};
  for (const auto& k : cases) {
    DocumentContent c = sample(8, 8);
    make_raw(c.layers[0], c.mode, 8, 8);
    const std::uint64_t tile = c.layers[0].pixels()->tile_id(0);
    document::resize_image(c, k.w, k.h);
    EXPECT_EQ(c.width, k.want_w);
    EXPECT_EQ(c.height, k.want_h);
    expect_sizes(c);
    // The tile id must survive exactly when the size, after clamping, equals the old one; the
    // recorded step and the mask windows follow the same condition.
    EXPECT_EQ(c.layers[0].pixels()->tile_id(0) == tile, !k.changed) << k.w;
    EXPECT_EQ(c.layers[0].raw->geometry.size(), k.changed ? 1u : 0u) << k.w;
    EXPECT_EQ(c.layers[1].windows.size(), k.changed ? 0u : 1u) << k.w;
  }
}

}  // namespace
