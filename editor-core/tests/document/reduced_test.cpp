#include <gtest/gtest.h>

#include "document/build.hpp"
#include "document/convert.hpp"
#include "document/geom.hpp"
#include "document/mod.hpp"
#include "reduced.hpp"

namespace {

using document::Document;
using document::DocumentContent;
using document::Layer;
using raster::Rgba16;

// Counts the whole downscales and the patched rectangles.
struct Counting : ::testing::Test {
  int whole = 0, masks = 0;
  std::size_t patched = 0;
  std::vector<raster::Rect> rects_seen;
  void SetUp() override {
    reduced_cache::clear();
    const reduced::Downscalers base = reduced::box_downscalers();
    reduced::set_downscalers(reduced::Downscalers{
        [this, base](const raster::Rgba16Raster& r, std::uint64_t w, std::uint64_t h) {
          ++whole;
          return base.resized(r, w, h);
        },
        [this, base](const raster::MaskRaster& r, std::uint64_t w, std::uint64_t h) {
          ++masks;
          return base.resized_mask(r, w, h);
        },
        [this, base](raster::Rgba16Raster& d, const raster::Rgba16Raster& s,
                     std::span<const raster::Rect> rects) {
          patched += rects.size();
          rects_seen.assign(rects.begin(), rects.end());
          base.rescale_rects(d, s, rects);
        },
        base.rescale_mask_rects,
    });
  }
  void TearDown() override {
    reduced::set_downscalers(reduced::box_downscalers());
    document::set_develop_key({});
  }
};

Layer reduced_pixel_layer(std::uint64_t id, std::uint64_t w, std::uint64_t h, Rgba16 v) {
  Layer l;
  l.id = id;
  l.name = "L" + std::to_string(id);
  l.content = document::Pixels{raster::new_rgba16(w, h, v)};
  return l;
}

// A 1024 x 1024 document (16 tiles) reduced to 256 x 256, unless given another size.
Document big_doc(std::vector<Layer> layers, std::uint64_t w = 1024, std::uint64_t h = 1024) {
  DocumentContent c;
  c.width = w;
  c.height = h;
  c.layers = std::move(layers);
  c.next_layer_id = 100;
  Document d;
  d.content = std::move(c);
  d.reduced_limit = 256;
  d.history.measure = document::visit_snapshot_tiles;
  d.history.push_hook = document::shrink_snapshot;
  document::refresh_reduced(d);
  return d;
}

// Gives the layer's pixels distinct tiles of one colour (as a filter would).
void repaint(Layer& l, std::initializer_list<std::size_t> slots, Rgba16 v) {
  for (std::size_t s : slots)
    for (auto& p : l.pixels()->tile_mut(s)) p = v;
}

TEST(ReducedSize, Rule) {
  const struct {
    std::uint64_t w, h, limit;
    reduced::Size want;
  } cases[] = {
      {100, 50, 2560, {100, 50, 1.0f}},
      {2560, 10, 2560, {2560, 10, 1.0f}},
      {5120, 1000, 2560, {2560, 500, 0.5f}},
      {3000, 10, 1000, {1000, 3, 1000.0f / 3000.0f}},
      {1, 3000, 1000, {1, 1000, 1000.0f / 3000.0f}},
  };
  for (const auto& k : cases) EXPECT_EQ(reduced::fit(k.w, k.h, k.limit), k.want);
  reduced::set_limit(100);
  EXPECT_EQ(reduced::limit(), reduced::MIN_LIMIT);
  reduced::set_limit(9000);
  EXPECT_EQ(reduced::limit(), reduced::MAX_LIMIT);
  reduced::set_limit(3000);
  EXPECT_EQ(reduced::limit(), 3000u);
  reduced::set_limit(reduced::MIN_LIMIT);
}

TEST(TileRects, ClipToTheRaster) {
  const auto r = raster::Rgba16Raster::make(300, 600, {}).value();
  const std::size_t tiles[] = {0, 1, 2};
  const auto rects = reduced::tile_rects(tiles, r);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[1], (raster::Rect{256, 0, 300, 256}));
  EXPECT_EQ(rects[2], (raster::Rect{0, 256, 256, 512}));
}

TEST_F(Counting, SmallDocumentSharesFullTiles) {
  DocumentContent c;
  c.width = 300;
  c.height = 20;
  c.layers.push_back(reduced_pixel_layer(1, 300, 20, {1, 2, 3, 4}));
  c.channels.push_back(document::Channel{"A", raster::new_mask(300, 20, 0)});
  c.next_layer_id = 2;
  const Document d = document::make_document(1, "t", std::move(c));
  EXPECT_EQ(d.reduced_limit, reduced::limit());
  EXPECT_EQ(d.reduced.width, 300u);
  EXPECT_EQ(d.reduced.scale, 1.0f);
  EXPECT_EQ(d.reduced.layers[0].pixels()->tile_id(1), d.content.layers[0].pixels()->tile_id(1));
  EXPECT_EQ(d.reduced.channels[0].coverage.tile_id(0), d.content.channels[0].coverage.tile_id(0));
  EXPECT_EQ(whole, 0);
}

// A copy made elsewhere (the open worker's) is the document's copy: same tiles, no scaling,
// and its size fixes the limit; one that does not fit the content is made again.
TEST_F(Counting, AGivenReducedCopyIsKeptAndFixesTheLimit) {
  const auto content = [](std::uint64_t w, std::uint64_t h) {
    DocumentContent c;
    c.width = w;
    c.height = h;
    c.layers.push_back(reduced_pixel_layer(1, w, h, {9, 8, 7, 65535}));
    c.layers.back().mask = raster::new_mask(w, h, 40000);
    c.channels.push_back(document::Channel{"A", raster::new_mask(w, h, 1)});
    c.next_layer_id = 2;
    return c;
  };
  const struct {
    const char* name;
    std::uint64_t w, h, made_at;  // the copy is made at this limit
    std::uint64_t want_limit;
  } cases[] = {
      {"scaled at the start limit", 3000, 40, 2560, 2560},
      {"scaled at a larger limit", 5000, 40, 4096, 4096},
      {"full size", 300, 20, 2560, reduced::limit()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    DocumentContent c = content(k.w, k.h);
    DocumentContent given = document::scaled_to_fit(c, k.made_at);
    const auto tile = given.layers[0].pixels()->tile_id(0);
    const auto mask_tile = given.layers[0].mask->tile_id(0);
    const int before = whole, masks_before = masks;
    const Document d = document::make_document(1, "t", std::move(c), std::move(given));
    EXPECT_EQ(whole, before);
    EXPECT_EQ(masks, masks_before);
    EXPECT_EQ(d.reduced_limit, k.want_limit);
    EXPECT_EQ(d.reduced.layers[0].pixels()->tile_id(0), tile);
    EXPECT_EQ(d.reduced.layers[0].mask->tile_id(0), mask_tile);
    EXPECT_EQ(std::max(d.reduced.width, d.reduced.height), std::min(k.w, k.want_limit));
  }
  // A copy of another size (made for other content) is not trusted.
  DocumentContent c = content(3000, 40);
  DocumentContent wrong = document::scaled_to_fit(content(3000, 80), 2560);
  const int before = whole;
  const Document d = document::make_document(1, "t", std::move(c), std::move(wrong));
  EXPECT_EQ(whole, before + 1);
  EXPECT_EQ(d.reduced.height, 34u);  // 40 x 2560 / 3000
}

TEST_F(Counting, FewChangedTilesArePatchedManyRescaled) {
  Document d = big_doc({reduced_pixel_layer(1, 1024, 1024, {0, 0, 0, 65535})});
  ASSERT_EQ(d.reduced.width, 256u);
  ASSERT_EQ(d.reduced.scale, 0.25f);
  const int first = whole;
  repaint(d.content.layers[0], {0, 5, 15}, Rgba16{65535, 0, 0, 65535});  // 3 of 16
  document::refresh_reduced(d);
  EXPECT_EQ(whole, first);
  EXPECT_EQ(patched, 3u);
  EXPECT_EQ(d.reduced.layers[0].pixels()->get(0, 0), (Rgba16{65535, 0, 0, 65535}));
  EXPECT_EQ(d.reduced.layers[0].pixels()->get(100, 0), (Rgba16{0, 0, 0, 65535}));

  repaint(d.content.layers[0], {1, 2, 3, 4, 6}, Rgba16{0, 65535, 0, 65535});  // 5 of 16
  document::refresh_reduced(d);
  EXPECT_EQ(whole, first + 1);
  EXPECT_EQ(patched, 3u);
  EXPECT_EQ(d.reduced.layers[0].pixels()->get(100, 0), (Rgba16{0, 65535, 0, 65535}));

  // Nothing changed: nothing is scaled.
  document::refresh_reduced(d);
  EXPECT_EQ(whole, first + 1);
}

// A brush's dabs change a few pixels of a tile: the patch covers where its elements differ from
// the tile it was reduced from and gives what a whole downscale gives; a tile made unique with
// its elements unchanged patches nothing. An odd size, so that the patch reaches the edge tile.
TEST_F(Counting, AChangedTileIsPatchedWhereItsElementsDiffer) {
  Document d = big_doc({reduced_pixel_layer(1, 1000, 777, {0, 0, 0, 65535})}, 1000, 777);
  ASSERT_EQ(d.reduced.width, 256u);
  raster::Rgba16Raster& px = *d.content.layers[0].pixels();
  for (std::uint64_t y = 260; y < 263; ++y)
    for (std::uint64_t x = 300; x < 306; ++x)
      px.tile_mut(px.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {65535, 0, 0,
                                                                                  65535};
  px.tile_mut(px.slot_of(999, 776))[raster::Rgba16Raster::index_in_tile(999, 776)] = {1, 2, 3, 4};
  (void)px.tile_mut(2);  // unique now, the same elements
  const int first = whole;
  document::refresh_reduced(d);
  EXPECT_EQ(whole, first);
  EXPECT_EQ(rects_seen, (std::vector<raster::Rect>{{300, 260, 306, 263}, {999, 776, 1000, 777}}));
  const raster::Rgba16Raster want =
      reduced::box_downscalers().resized(px, d.reduced.width, d.reduced.height);
  const raster::Rgba16Raster& got = *d.reduced.layers[0].pixels();
  for (std::uint64_t y = 0; y < got.height(); ++y)
    for (std::uint64_t x = 0; x < got.width(); ++x)
      ASSERT_EQ(got.get(x, y), want.get(x, y)) << x << ", " << y;

  const auto tile = got.tile_id(0);
  (void)px.tile_mut(0);
  const std::size_t patched_before = patched;
  document::refresh_reduced(d);
  EXPECT_EQ(patched, patched_before);
  EXPECT_EQ(d.reduced.layers[0].pixels()->tile_id(0), tile);
}

TEST_F(Counting, UndoOfAFilterFindsTheCache) {
  Document d = big_doc({reduced_pixel_layer(1, 1024, 1024, {0, 0, 0, 65535})});
  d.history.push("h.filter", document::snapshot(d));
  d.content.layers[0].pixels()->own_zero_tiles();  // every tile changes
  document::refresh_reduced(d);
  const int after_filter = whole;
  document::undo(d);
  EXPECT_EQ(whole, after_filter);
  EXPECT_EQ(d.reduced.layers[0].pixels()->get(5, 5), (Rgba16{0, 0, 0, 65535}));
  document::redo(d);
  EXPECT_EQ(whole, after_filter);
  EXPECT_EQ(d.reduced.layers[0].pixels()->get(5, 5), (Rgba16{0, 0, 0, 0}));
}

// The grading window's selection matte is chosen on both stacks at once; an undo puts back the
// full stack's choice, and the reduced copy must follow it, or the layer that next takes the
// undone layer's id shows (and feeds the colour pick) a matte nobody asked for.
TEST_F(Counting, UndoPutsTheMatteChoiceBackInTheReducedCopy) {
  Document d = big_doc({reduced_pixel_layer(1, 1024, 1024, {9, 9, 9, 65535})});
  d.history.push("h.grade", document::snapshot(d));
  document::add_adjustment_layer(d, "Grade");
  const std::uint64_t graded = d.content.layers.back().id;
  d.content.grade_selection_layer = graded;
  d.reduced.grade_selection_layer = graded;
  document::refresh_reduced(d);
  document::undo(d);
  EXPECT_EQ(d.content.grade_selection_layer, std::nullopt);
  EXPECT_EQ(d.reduced.grade_selection_layer, std::nullopt);
  document::add_adjustment_layer(d, "LUT");
  document::refresh_reduced(d);
  ASSERT_EQ(d.reduced.layers.back().id, graded);
  EXPECT_EQ(d.reduced.grade_selection_layer, std::nullopt);
}

TEST_F(Counting, DuplicatesAndPropertiesReuseReducedPixels) {
  Document d = big_doc({reduced_pixel_layer(1, 1024, 1024, {9, 9, 9, 65535})});
  const int first = whole;
  const std::uint64_t reduced_tile = d.reduced.layers[0].pixels()->tile_id(0);
  const std::uint64_t ids[] = {1};
  document::copy_layers(d, ids, "copy");
  document::refresh_reduced(d);
  ASSERT_EQ(d.reduced.layers.size(), 2u);
  EXPECT_EQ(whole, first);
  EXPECT_EQ(d.reduced.layers[1].pixels()->tile_id(0), reduced_tile);

  d.content.layers[0].opacity = 0.5f;
  d.content.layers[0].blend = document::BlendMode::Screen;
  document::refresh_reduced(d);
  EXPECT_EQ(whole, first);
  EXPECT_EQ(d.reduced.layers[0].opacity, 0.5f);
  EXPECT_EQ(d.reduced.layers[0].blend, document::BlendMode::Screen);
  EXPECT_EQ(d.reduced.layers[0].pixels()->tile_id(0), reduced_tile);
}

TEST_F(Counting, CanvasChangeRebuildsWithNewSelectionMask) {
  Document d = big_doc({reduced_pixel_layer(1, 1024, 1024, {9, 9, 9, 65535})});
  document::set_selection(d, document::SelectionPart{selection::rectangle(0, 0, 512, 512), false});
  ASSERT_TRUE(d.reduced_selection_mask);
  EXPECT_EQ(d.reduced_selection_mask->width(), 256u);
  EXPECT_EQ(d.reduced_selection_mask->get(10, 10), 65535);
  EXPECT_EQ(d.reduced_selection_mask->get(200, 10), 0);
  EXPECT_FALSE(d.selection_outline.empty());
  document::resize_canvas(d.content, 2048, 1024, 0, 0, std::nullopt, "bg");
  document::refresh_reduced(d);
  EXPECT_EQ(d.reduced.width, 256u);
  EXPECT_EQ(d.reduced.height, 128u);
  ASSERT_EQ(d.reduced_selection_mask->width(), 256u);
  EXPECT_EQ(d.reduced_selection_mask->height(), 128u);
  EXPECT_EQ(d.reduced_selection_mask->get(60, 10), 65535);  // the rectangle at the new scale 1/8
  EXPECT_EQ(d.reduced_selection_mask->get(70, 10), 0);
}

TEST_F(Counting, RawLayerDevelopedAtReducedSizeKeepsItsPixels) {
  document::set_develop_key([](const document::RawSource& r, std::uint8_t, std::uint8_t,
                               std::uint64_t w,
                               std::uint64_t) { return w * 1000 + r.geometry.size(); });
  Layer l = reduced_pixel_layer(1, 1024, 1024, {1, 1, 1, 65535});
  l.raw.emplace();
  l.raw->key = 1024 * 1000;  // current at full size
  Document d = big_doc({l});
  EXPECT_EQ(d.reduced.layers[0].raw->key, 256u * 1000);
  // The develop session puts a development made at the reduced size into the reduced layer.
  *d.reduced.layers[0].pixels() = raster::new_rgba16(256, 256, {7, 7, 7, 65535});
  d.tile_baseline.clear();
  const int before = whole;
  d.content.layers[0].raw->key = 5;  // the full-size pixels are stale
  document::refresh_reduced(d);
  EXPECT_EQ(whole, before);
  EXPECT_EQ(d.reduced.layers[0].pixels()->get(0, 0), (Rgba16{7, 7, 7, 65535}));
  EXPECT_EQ(d.reduced.layers[0].raw->key, 256u * 1000);
}

// Undoing a switch to 8 bits develops the raw layer again, and its reduced twin too: that twin
// was scaled from the 8-bit levels but keyed as a development of the same settings, and the
// view showed those levels for good.
TEST_F(Counting, UndoingADepthSwitchDevelopsTheReducedRawLayerAgain) {
  document::set_develop_key([](const document::RawSource&, std::uint8_t, std::uint8_t,
                               std::uint64_t w, std::uint64_t) { return w * 1000; });
  Layer l = reduced_pixel_layer(1, 1024, 1024, {300, 300, 300, 65535});
  l.raw.emplace();
  l.raw->key = 1024 * 1000;
  // A photo that can be developed again: the history keeps its layer without the pixels.
  l.raw->decode = std::make_shared<document::DecodeSlot>();
  l.raw->decode->path = "/photos/IMG_1.CR2";
  Document d = big_doc({l});
  ASSERT_EQ(d.reduced.layers[0].raw->key, 256u * 1000);
  d.psd_depth = document::PSD_DEPTH_16;
  d.history.push("cmd.mode.8", document::snapshot(d));
  document::to_8bit(d.content);
  d.psd_depth = document::PSD_DEPTH_8;
  document::refresh_reduced(d);
  document::undo(d);
  EXPECT_EQ(d.content.layers[0].raw->key, 0u);
  EXPECT_EQ(d.reduced.layers[0].raw->key, 0u);
}

TEST_F(Counting, ChannelsRebuildOnlyWhenTheirTilesChange) {
  Document d = big_doc({reduced_pixel_layer(1, 1024, 1024, {1, 1, 1, 65535})});
  d.content.channels.push_back(document::Channel{"A", raster::new_mask(1024, 1024, 0)});
  document::refresh_reduced(d);
  EXPECT_EQ(masks, 1);
  d.content.channels.push_back(document::Channel{"B", raster::new_mask(1024, 1024, 0)});
  document::refresh_reduced(d);
  EXPECT_EQ(masks, 3);  // all channels again
  d.content.channels[0].name = "renamed";
  document::refresh_reduced(d);
  EXPECT_EQ(masks, 3);
  EXPECT_EQ(d.reduced.channels[0].name, "renamed");
}

TEST(ReducedCache, WeakEntriesByOwnershipAndAtMostEight) {
  reduced_cache::clear();
  const raster::Rgba16Raster small = raster::new_rgba16(2, 2, {});
  auto full = std::make_optional(raster::new_rgba16(600, 10, {1, 1, 1, 1}));
  full->own_zero_tiles();
  const auto tiles = reduced_cache::tiles_of(*full);
  reduced_cache::insert(tiles, 2, 2, small);
  ASSERT_TRUE(reduced_cache::lookup(tiles, 2, 2));
  EXPECT_FALSE(reduced_cache::lookup(tiles, 2, 3));
  // A raster equal in content but made of other tiles is another entry.
  EXPECT_FALSE(
      reduced_cache::lookup(reduced_cache::tiles_of(raster::new_rgba16(600, 10, {})), 2, 2));

  std::vector<raster::Rgba16Raster> keep;
  for (int i = 0; i < 8; ++i) {
    keep.push_back(raster::new_rgba16(10, 10, {}));
    keep.back().own_zero_tiles();
    reduced_cache::insert(reduced_cache::tiles_of(keep.back()), 2, 2, small);
  }
  EXPECT_FALSE(reduced_cache::lookup(tiles, 2, 2));  // the oldest went
  EXPECT_TRUE(reduced_cache::lookup(reduced_cache::tiles_of(keep.front()), 2, 2));

  // Entries whose source tiles died go at the next insert; the cache never keeps them alive.
  std::weak_ptr<const raster::TileBuf<Rgba16>> watch = keep.front().tile_handle(0);
  keep.erase(keep.begin());
  EXPECT_TRUE(watch.expired());
  reduced_cache::clear();
}

}  // namespace
