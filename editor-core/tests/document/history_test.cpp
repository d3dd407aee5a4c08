/*
 * Checks that undo and redo restore a document's pixels, selection, pen paths, depth and flags,
 * and how the lists of steps change along the way. A step is made by pushing a snapshot and then
 * changing the document; undo moves it to the redo list, and redo moves it back. Tile ids show
 * whether stored tiles return themselves or were made anew. Raw layers are stored as placeholders,
 * which undo fills from the matching layer in the current document or leaves with key 0 to be
 * developed again.
 */
#include <gtest/gtest.h>

#include "raw/image.hpp"

#include "document/convert.hpp"
#include "document/geom.hpp"
#include "document/mod.hpp"

namespace {

using document::Document;
using document::DocumentContent;
using document::Layer;
using raster::Rgba16;

// Carries no state; each test builds its own document.
struct Undo : ::testing::Test {};

// Covers (2, 2) but not (6, 6) in the 8 x 8 document, which the mask checks rely on.
document::SelectionPart square() {
  return document::SelectionPart{selection::rectangle(1, 1, 5, 5), false};
}

Document small_doc() {
  DocumentContent c;
  c.width = 8;
  c.height = 8;
  Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(8, 8, {1, 2, 3, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  return document::make_document(1, "t", std::move(c));
}

// The command layer's step: push, then change.
void edit(Document& d, Rgba16 v) {
  // The snapshot has to come before the change, since it is the state undo returns to. The reduced
  // data is derived from the content, so it is refreshed last.
  d.history.push("h.edit", document::snapshot(d));
  d.content.layers[0].pixels()->tile_mut(0)[0] = v;
  document::refresh_reduced(d);
}

// An empty decoded image whose lifetime is the owner's.
std::shared_ptr<const raw::RawImage> fake_image(const std::shared_ptr<int>& owner) {
  // The returned pointer shares the owner's reference count but points at this static image, so
  // releasing it never deletes the image. The image is static because it has to outlive such
  // pointers.
  static const raw::RawImage empty;
  return std::shared_ptr<const raw::RawImage>(owner, &empty);
}

TEST_F(Undo, EmptyListsChangeNothing) {
  Document d = small_doc();
  // Compared after both calls to show that with empty lists not even a tile is replaced.
  const std::uint64_t tile = d.content.layers[0].pixels()->tile_id(0);
  document::undo(d);
  document::redo(d);
  EXPECT_EQ(d.history.current_serial, 0u);
  EXPECT_EQ(d.content.layers[0].pixels()->tile_id(0), tile);
}

TEST_F(Undo, UndoRedoRoundTrip) {
  Document d = small_doc();
  d.pen_paths.push_back(document::PenPath{{document::PenPoint{}}, true});
  d.psd_depth = document::PSD_DEPTH_16;
  document::set_selection(d, square());
  // Clearing the selection below drops this mask; undo must bring the same one back rather than
  // draw it again.
  const std::uint64_t mask_tile = d.selection_mask->tile_id(0);
  d.history.push("h.edit", document::snapshot(d));
  // Read after the push and before the write, this is the tile the snapshot holds, and undo must
  // put that very tile back.
  const std::uint64_t before_tile = d.content.layers[0].pixels()->tile_id(0);
  d.content.layers[0].pixels()->tile_mut(0)[0] = Rgba16{9, 9, 9, 9};
  d.pen_paths.clear();
  d.psd_depth = document::PSD_DEPTH_8;
  d.editing_mask = true;
  document::set_selection(d, std::nullopt);
  const std::uint64_t after_tile = d.content.layers[0].pixels()->tile_id(0);
  // Redo must return to this serial, while undo goes back to 0, the serial before the first step.
  const std::uint64_t after_serial = d.history.current_serial;

  // The layers' thumbnails show the content of the step, not the one left.
  d.thumbnails_dirty = false;
  document::undo(d);
  EXPECT_TRUE(d.thumbnails_dirty);
  EXPECT_EQ(d.content.layers[0].pixels()->tile_id(0), before_tile);
  EXPECT_EQ(d.pen_paths.size(), 1u);
  EXPECT_EQ(d.psd_depth, document::PSD_DEPTH_16);
  EXPECT_FALSE(d.editing_mask);
  ASSERT_TRUE(d.selection && d.selection_mask);
  EXPECT_EQ(d.selection_mask->tile_id(0), mask_tile) << "the masks replaced last come back";
  EXPECT_EQ(d.history.current_serial, 0u);
  // The undone step moves to the redo list and keeps its label.
  ASSERT_EQ(d.history.redo.size(), 1u);
  EXPECT_EQ(d.history.redo[0].label, "h.edit");
  EXPECT_TRUE(d.view_dirty && d.changed);

  d.thumbnails_dirty = false;
  document::redo(d);
  EXPECT_TRUE(d.thumbnails_dirty);
  EXPECT_EQ(d.content.layers[0].pixels()->tile_id(0), after_tile);
  EXPECT_TRUE(d.pen_paths.empty());
  EXPECT_EQ(d.psd_depth, document::PSD_DEPTH_8);
  EXPECT_TRUE(d.editing_mask);
  EXPECT_FALSE(d.selection || d.selection_mask);
  EXPECT_TRUE(d.selection_outline.empty());
  EXPECT_EQ(d.history.current_serial, after_serial);
}

TEST_F(Undo, NewEditSetsRedoAsideAndTheNextStepReleasesIt) {
  Document d = small_doc();
  edit(d, {1, 1, 1, 1});
  document::undo(d);
  // A new edit makes the undone step unreachable. It leaves the redo list but is held in set_aside
  // until the following history step, here the undo below.
  edit(d, {2, 2, 2, 2});
  EXPECT_TRUE(d.history.redo.empty());
  EXPECT_EQ(d.history.set_aside.size(), 1u);
  document::undo(d);
  EXPECT_TRUE(d.history.set_aside.empty());
}

TEST_F(Undo, RedoClearsTheNewestUndoSize) {
  Document d = small_doc();
  edit(d, {1, 1, 1, 1});
  edit(d, {2, 2, 2, 2});
  edit(d, {3, 3, 3, 3});
  d.history.entries[1].size = 5;
  document::undo(d);
  d.history.redo[0].size = 7;
  document::undo(d);
  // Undone steps are appended, so index 0 is still the step undone first, with the size given to
  // it above.
  EXPECT_EQ(d.history.redo[0].size, 7u);  // undo leaves the redo entries alone
  d.history.entries.back().size = 11;
  document::redo(d);
  // One entry was left after the two undos, and redo appended another, so this index is 2 - 2 = 0:
  // the entry that was given size 11.
  EXPECT_FALSE(d.history.entries[d.history.entries.size() - 2].size);
}

TEST_F(Undo, SelectionKeptWhenEqualAndReinstalledAfterCanvasChange) {
  Document d = small_doc();
  document::set_selection(d, square());
  const std::uint64_t mask_tile = d.selection_mask->tile_id(0);
  edit(d, {1, 1, 1, 1});
  document::undo(d);
  EXPECT_EQ(d.selection_mask->tile_id(0), mask_tile);  // equal shape, same sizes: masks kept

  // Now the shape stays equal while the canvas size changes, so undo cannot keep the current
  // masks, which are 20 wide, and has to build them for 8.
  d.history.push("h.canvas.size", document::snapshot(d));
  document::resize_canvas(d.content, 20, 8, 0, 0, std::nullopt, "bg");
  document::rescale_reduced(d);
  // Setting the same selection again rebuilds its masks at the new canvas size, so it has to
  // follow the resize.
  document::set_selection(d, d.selection);
  EXPECT_EQ(d.selection_mask->width(), 20u);
  document::undo(d);
  EXPECT_EQ(d.content.width, 8u);
  ASSERT_TRUE(d.selection_mask && d.reduced_selection_mask);
  EXPECT_EQ(d.selection_mask->width(), 8u);
  // A document this small is not reduced, so the reduced mask has the full width.
  EXPECT_EQ(d.reduced_selection_mask->width(), 8u);
  EXPECT_EQ(d.selection_mask->get(2, 2), 65535);
  EXPECT_EQ(d.selection_mask->get(6, 6), 0);
}

TEST_F(Undo, RawPlaceholderTakesItsCompatibleTwin) {
  auto owner = std::make_shared<int>(0);
  auto slot = std::make_shared<document::DecodeSlot>();
  slot->image = fake_image(owner);
  Document d = small_doc();
  d.content.layers[0].raw = document::RawSource{};
  d.content.layers[0].raw->decode = slot;
  d.content.layers[0].raw->key = 42;
  document::refresh_reduced(d);
  d.history.push("h.develop", document::snapshot(d));  // stored as a placeholder
  ASSERT_EQ(d.history.entries[0].snapshot.image.layers[0].raw->key, document::PLACEHOLDER_KEY);
  d.content.layers[0].raw->key = 43;  // developed again with new settings
  d.content.layers[0].pixels()->tile_mut(0)[0] = Rgba16{4, 4, 4, 65535};
  document::undo(d);
  // The pixels of the step were not stored, so undo takes the current layer's, together with the
  // key 43 that belongs to them, instead of going back to 42.
  EXPECT_EQ(d.content.layers[0].raw->key, 43u);
  EXPECT_EQ(d.content.layers[0].pixels()->get(0, 0), (Rgba16{4, 4, 4, 65535}));

  // A twin brought to 8 bits since (the depth switch) holds that depth's levels, not the
  // development the step stored: undoing the switch develops the photo again.
  d.psd_depth = document::PSD_DEPTH_16;
  d.history.push("cmd.mode.8", document::snapshot(d));
  document::to_8bit(d.content);
  d.psd_depth = document::PSD_DEPTH_8;
  document::undo(d);
  EXPECT_EQ(d.psd_depth, document::PSD_DEPTH_16);
  // Key 0 marks a layer that has no valid development yet.
  EXPECT_EQ(d.content.layers[0].raw->key, 0u);

  // An incompatible twin (another size) leaves the placeholder to be developed again.
  d.history.push("h.develop", document::snapshot(d));
  // The twin is now 4 x 4 while the step stored 8 x 8, so its pixels cannot stand in. The layer
  // comes back filled with opaque mid-grey until it is developed.
  d.content.layers[0].content = document::Pixels{raster::new_rgba16(4, 4, {})};
  document::undo(d);
  EXPECT_EQ(d.content.layers[0].raw->key, 0u);
  EXPECT_EQ(d.content.layers[0].pixels()->get(0, 0), (Rgba16{32768, 32768, 32768, 65535}));
}

// The usual layer: its slot names the file, the develop session holds the decode. The twin on
// the same slot gives its pixels back; one on another slot (another photo) does not.
TEST_F(Undo, RawPlaceholderOfAFileTakesTheTwinOnItsSlot) {
  // This slot has a path but no image, so matching must not depend on a decoded image being
  // present.
  auto slot = std::make_shared<document::DecodeSlot>();
  slot->path = "/photos/IMG_1.CR2";
  Document d = small_doc();
  d.content.layers[0].raw = document::RawSource{};
  d.content.layers[0].raw->decode = slot;
  d.content.layers[0].raw->key = 42;
  document::refresh_reduced(d);
  d.history.push("h.develop", document::snapshot(d));
  ASSERT_EQ(d.history.entries[0].snapshot.image.layers[0].raw->key, document::PLACEHOLDER_KEY);
  d.content.layers[0].raw->key = 43;
  document::undo(d);
  EXPECT_EQ(d.content.layers[0].raw->key, 43u);

  d.history.push("h.develop", document::snapshot(d));
  // The copy has the same path but is a different object. Twins are matched by the slot itself,
  // not by what it contains, so this one is refused and the key becomes 0.
  d.content.layers[0].raw->decode = std::make_shared<document::DecodeSlot>(*slot);
  document::undo(d);
  EXPECT_EQ(d.content.layers[0].raw->key, 0u);
}

}  // namespace
