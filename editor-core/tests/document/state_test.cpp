/*
 * Builds small documents in memory and checks what the document functions answer about them:
 * whether there is something to save, which layers an operation would act on, and how much memory
 * the tiles take. The builders at the top feed nearly every test, which then changes fields
 * directly and asks again. Several tests run as a sequence on one document or layer list, so a
 * later expectation depends on the steps before it. The develop tests pass a record from the query
 * to the mark and back to the query.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "document/mod.hpp"

namespace {

using document::Document;
using document::DocumentContent;
using document::Layer;

Layer state_pixel_layer(std::uint64_t id, std::uint64_t w = 8, std::uint64_t h = 8) {
  Layer l;
  l.id = id;
  l.content = document::Pixels{raster::new_rgba16(w, h, {0, 0, 0, 65535})};
  return l;
}

// The active argument is an index into the layers, not an id. The next layer id of 50 lies above
// the ids the tests give their layers, so the two cannot collide.
Document doc_of(std::vector<Layer> layers, std::uint64_t active, std::uint64_t w = 8,
                std::uint64_t h = 8) {
  DocumentContent c;
  c.width = w;
  c.height = h;
  c.layers = std::move(layers);
  c.active = active;
  c.next_layer_id = 50;
  return document::make_document(1, "t", std::move(c));
}

// A freshly opened raw photo: one layer developed from /photos/IMG_1.CR2, ProPhoto RGB.
Document opened_raw() {
  Layer l = state_pixel_layer(1);
  l.raw.emplace();
  l.raw->name = "IMG_1.CR2";
  Document d = doc_of({l}, 0);
  d.content.space = 2;
  // The last part of the path equals the raw layer's name. The tests rely on this match: changing
  // either side alone counts as an unsaved change.
  d.file_path = "/photos/IMG_1.CR2";
  // This leaves one undo step behind, and the document must still count as saved. For a plain
  // pixel document the same push makes it unsaved, as UndoBackToTheSavedState shows.
  d.history.push("h.develop", document::snapshot(d));  // develop changes alone
  return d;
}

TEST(UnsavedChanges, RawPhotoNeedsNoSavingUntilItIsMoreThanItsRawFile) {
  EXPECT_FALSE(document::has_unsaved_changes(opened_raw()));
  const std::function<void(Document&)> changes[] = {
      [](Document& d) { d.content.layers[0].visible = false; },
      [](Document& d) { d.content.layers[0].opacity = 0.9f; },
      [](Document& d) { d.content.layers[0].blend = document::BlendMode::Multiply; },
      [](Document& d) { d.content.layers[0].mask = raster::new_mask(8, 8, 65535); },
      [](Document& d) { d.content.layers[0].scan = scan::Scan{}; },
      [](Document& d) { d.content.layers[0].raw->missing = true; },
      [](Document& d) { d.content.layers[0].raw->name = "other.CR2"; },
      [](Document& d) {
        d.content.channels.push_back(document::Channel{"A", raster::new_mask(8, 8, 0)});
      },
      [](Document& d) { d.content.layers.push_back(state_pixel_layer(2)); },
      [](Document& d) { d.content.space = 0; },
      [](Document& d) { d.sidecar_failed = true; },
      [](Document& d) { d.save_path = "/photos/IMG_1.psd"; },
      [](Document& d) { d.file_path = "/photos/"; },
      [](Document& d) { d.file_path.reset(); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // Each change starts from a fresh document, so it has to count by itself and the printed index
    // names the one that failed.
    Document d = opened_raw();
    changes[i](d);
    EXPECT_TRUE(document::has_unsaved_changes(d)) << i;
  }
}

TEST(UnsavedChanges, UndoBackToTheSavedState) {
  Document d = doc_of({state_pixel_layer(1)}, 0);
  EXPECT_FALSE(document::has_unsaved_changes(d));
  // No pixel or setting changes here; the pushed step alone makes the document unsaved, and
  // undoing it makes it saved again.
  d.history.push("h.edit", document::snapshot(d));
  EXPECT_TRUE(document::has_unsaved_changes(d));
  document::undo(d);
  EXPECT_FALSE(document::has_unsaved_changes(d));
}

TEST(DevelopStored, ChangedUntilMarked) {
  Document d = opened_raw();
  auto first = document::develop_changed_since_stored(d);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, std::filesystem::path("/photos/IMG_1.CR2"));
  EXPECT_EQ(first->second.source, "IMG_1.CR2");
  EXPECT_EQ(first->second.width, 8u);
  // The mark takes the record the query returned, so what is compared next time is exactly what
  // the caller had in hand to store.
  document::mark_develop_stored(d, first->second);
  EXPECT_FALSE(document::develop_changed_since_stored(d));
  // A flip keeps the size: the geometry step alone is a change to store.
  d.content.layers[0].raw->geometry.push_back(develop::GeomOp{develop::Flip{}});
  auto flipped = document::develop_changed_since_stored(d);
  ASSERT_TRUE(flipped);
  document::mark_develop_stored(d, flipped->second);
  EXPECT_FALSE(document::develop_changed_since_stored(d));
  // The width goes from 8 to 4 while the develop settings stay as marked, so the size in the
  // record is compared too.
  d.content.layers[0].content = document::Pixels{raster::new_rgba16(4, 8, {})};  // another size
  EXPECT_TRUE(document::develop_changed_since_stored(d));
  // The size change above is still unmarked, yet a missing raw file leaves no develop of its own
  // and so nothing to store.
  d.content.layers[0].raw->missing = true;
  EXPECT_FALSE(document::own_raw_develop(d));
  EXPECT_FALSE(document::develop_changed_since_stored(d));
}

TEST(DevelopRecord, CopiesTheSourceAndCarriesTheCallersValues) {
  document::RawSource src;
  src.name = "IMG_2.CR2";
  src.develop.exposure = 0.5f;
  const auto bare = document::develop_record(src, 6000, 4000);
  EXPECT_EQ(bare.source, "IMG_2.CR2");
  EXPECT_TRUE(bare.text.empty());
  EXPECT_TRUE(bare.develop.masks.empty());
  EXPECT_EQ(bare.width, 6000u);
  EXPECT_EQ(bare.height, 4000u);
  EXPECT_EQ(bare.reserved, 0u);

  src.develop.masks.edit().emplace_back();
  const auto masked = document::develop_record(src, 1, 2);
  ASSERT_EQ(masked.develop.masks.size(), 1u);
  // Later changes of the source stay out of a record made before them.
  src.develop.masks.edit().emplace_back();
  src.develop.exposure = 2.0f;
  src.name = "other";
  EXPECT_EQ(masked.develop.masks.size(), 1u);
  EXPECT_EQ(masked.develop.exposure, 0.5f);
  EXPECT_EQ(masked.source, "IMG_2.CR2");
}

TEST(TakeRawSource, OnlyTheFirstLayerWithTheIdLosesItsSource) {
  std::vector<Layer> layers = {state_pixel_layer(1), state_pixel_layer(2), state_pixel_layer(2)};
  layers[1].raw.emplace();
  layers[2].raw.emplace();
  struct Case {
    std::uint64_t id;
    bool taken;
    std::array<bool, 3> raw_after;
  };
  // The rows run in order on the same layers. The second row finds id 2 at index 1, already
  // without a source, and stops there: it returns false although index 2 has the same id and still
  // holds one.
  const Case cases[] = {
      {2, true, {false, false, true}},   // the lower of two layers with the id
      {2, false, {false, false, true}},  // that one is a plain pixel layer now
      {1, false, {false, false, true}},  // never had one
      {9, false, {false, false, true}},  // no layer has the id
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document::take_raw_source(layers, c.id), c.taken) << c.id;
    for (std::size_t i = 0; i < layers.size(); ++i)
      EXPECT_EQ(layers[i].raw.has_value(), c.raw_after[i]) << c.id << " layer " << i;
  }
  EXPECT_TRUE(layers[1].is_pixels());  // the pixels stay
}

TEST(SelectedLayers, MultiSelectionCountsOnlyWithTheActiveLayer) {
  Document d = doc_of({state_pixel_layer(1), state_pixel_layer(2), state_pixel_layer(3)}, 2);
  d.selected_ids = {1, 2};  // the active layer 3 is not in it
  EXPECT_EQ(document::selected_layer_ids(d), std::vector<std::uint64_t>{3});
  EXPECT_TRUE(document::is_layer_selected(d, 3));
  EXPECT_FALSE(document::is_layer_selected(d, 1));
  EXPECT_FALSE(document::moves_whole_layers(d));

  // The active index 2 is the layer with id 3, which is now in the set, so the set counts. Id 9
  // matches no layer and drops out of the answer.
  d.selected_ids = {1, 3, 9};  // 9 was deleted
  EXPECT_EQ(document::selected_layer_ids(d), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_TRUE(document::is_layer_selected(d, 1));
  EXPECT_FALSE(document::is_layer_selected(d, 9));
  EXPECT_FALSE(document::is_layer_selected(d, 2));
  EXPECT_TRUE(document::moves_whole_layers(d));

  // Index 7 is past the three layers. With no active layer the set counts for nothing, though ids
  // 1 and 3 in it still exist.
  d.content.active = 7;
  EXPECT_TRUE(document::selected_layer_ids(d).empty());
  EXPECT_FALSE(document::is_layer_selected(d, 1));
  EXPECT_FALSE(document::moves_whole_layers(d));
}

TEST(SelectedLayers, GroupsAndRawLayersMoveWhole) {
  Layer group;
  group.id = 5;
  group.content = document::Group{};
  Layer raw = state_pixel_layer(6);
  raw.raw.emplace();
  // No multi-selection is set, so the answer depends on the active layer alone: index 1 is the
  // group, 2 the raw layer and 0 plain pixels.
  Document d = doc_of({state_pixel_layer(1), group, raw}, 1);
  EXPECT_TRUE(document::moves_whole_layers(d));
  d.content.active = 2;
  EXPECT_TRUE(document::moves_whole_layers(d));
  d.content.active = 0;
  EXPECT_FALSE(document::moves_whole_layers(d));
}

TEST(DevelopTarget, ActiveRawLayerElseLowestPresentOne) {
  Layer missing = state_pixel_layer(1);
  missing.raw.emplace();
  missing.raw->missing = true;
  Layer raw = state_pixel_layer(2);
  raw.raw.emplace();
  // The active layer is plain, so the search goes up from the bottom, passes the missing raw layer
  // and stops at the next. The result is an id: layer 2 sits at index 1.
  Document d = doc_of({missing, raw, state_pixel_layer(3)}, 2);
  EXPECT_EQ(document::develop_target_layer(d), 2u);
  d.content.active = 0;
  EXPECT_EQ(document::develop_target_layer(d), 2u);
  d.content.layers[1].raw->missing = true;
  EXPECT_FALSE(document::develop_target_layer(d));
}

TEST(PixelMemory, SharedTilesCountOnceUnderTheFirstDocument) {
  Document a = doc_of({state_pixel_layer(1, 512, 256)}, 0, 512, 256);
  a.content.layers[0].pixels()->own_zero_tiles();  // two distinct tiles
  a.content.layers[0].mask = raster::new_mask(512, 256, 65535);
  a.content.channels.push_back(document::Channel{"A", raster::new_mask(512, 256, 0)});
  document::refresh_reduced(a);
  a.history.push("h.edit", document::snapshot(a));
  // The snapshot keeps the old tile, so this write gives the layer a tile of its own. The old one
  // is then held by the history alone and accounts for the last PX expected below.
  a.content.layers[0].pixels()->tile_mut(0)[0] =
      raster::Rgba16{1, 1, 1, 1};  // one tile now differs
  document::refresh_reduced(a);

  Document b = doc_of({a.content.layers[0]}, 0, 512, 256);  // a layer duplicated into b
  // Both calls share this set of counted tiles, so their order matters: a is charged for the tiles
  // and b, which holds the same layer, adds nothing.
  std::unordered_set<std::uint64_t> seen;
  const document::PixelMemory ma = document::pixel_memory(a, seen);
  const document::PixelMemory mb = document::pixel_memory(b, seen);
  // Bytes of one 256 x 256 tile: 65,536 pixels at 8 bytes for RGBA and at 2 bytes for a mask.
  constexpr std::uint64_t PX = 524'288, MASK = 131'072;
  EXPECT_EQ(
      ma, (document::PixelMemory{2 * PX + 2 * MASK, 0, PX}));  // the reduced copy shares everything
  EXPECT_EQ(mb, (document::PixelMemory{}));
}

}  // namespace
