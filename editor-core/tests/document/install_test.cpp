/*
 * Runs edits that replace a layer's content on 4 x 4 documents. One builder makes a layer with
 * pixels, a k_plane and optional raw state, and the other wraps such layers into a document. The
 * tests then check which parts of a layer an edit replaces, whether a develop paste finds a layer
 * to change, and how a refined selection becomes a new masked layer.
 */
#include "document/install.hpp"

#include <gtest/gtest.h>

namespace {

document::Layer layer(std::uint64_t id, bool raw, bool scan) {
  document::Layer l;
  l.id = id;
  l.name = "l" + std::to_string(id);
  l.content = document::Pixels{raster::new_rgba16(4, 4, {1, 2, 3, 65535})};
  l.k_plane = raster::new_rgba16(4, 4, {9, 9, 9, 65535});
  if (raw) {
    l.raw.emplace();
    l.raw->scan_attached = scan;
  }
  return l;
}

document::Document make(std::vector<document::Layer> layers, std::uint64_t active) {
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  // Layers are numbered from 1 by the callers, so size + 1 is the first free id: two layers leave
  // 3 for the next one.
  c.next_layer_id = layers.size() + 1;
  c.layers = std::move(layers);
  c.active = active;
  return document::make_document(1, "d", std::move(c));
}

TEST(Install, KPlaneRule) {
  std::vector<document::Layer> ls{layer(1, false, false)};
  const auto px = raster::new_rgba16(4, 4, {5, 5, 5, 65535});
  document::set_layer_pixels(ls, 1, px, std::nullopt);
  EXPECT_TRUE(ls[0].k_plane);  // kept
  EXPECT_EQ(ls[0].pixels()->get(0, 0), (raster::Rgba16{5, 5, 5, 65535}));
  document::replace_layer_content(ls, 1, document::PixelEdit{px, std::nullopt});
  EXPECT_FALSE(ls[0].k_plane);  // removed
  // The type of the value picks what is replaced: a mask raster goes to the layer's mask, a
  // PixelEdit to its pixels.
  document::replace_layer_content(ls, 1, raster::new_mask(4, 4, 7));
  ASSERT_TRUE(ls[0].mask);
  EXPECT_EQ(ls[0].mask->get(1, 1), 7);
  // A vanished layer drops the edit.
  document::set_layer_pixels(ls, 9, px, std::nullopt);
  EXPECT_EQ(ls.size(), 1u);
}

TEST(Install, DevelopPasteSkipsScannedNegatives) {
  struct Case {
    const char* what;
    std::vector<bool> raw, scan;
    // This is an index, while target is a layer id: active 1 is the layer with id 2. An empty
    // target means that the paste must return false and push no history entry.
    std::uint64_t active;
    std::optional<std::uint64_t> target;
  };
  const Case cases[] = {
      {"pixel layer active: the lowest RAW layer",
       {false, true, true},
       {false, false, false},
       0,
       2},
      {"a scanned negative is passed over", {true, true}, {true, false}, 0, 2},
      {"only scanned negatives: nothing", {true}, {true}, 0, std::nullopt},
      {"the active RAW layer", {true, true}, {false, false}, 1, 2},
  };
  develop::GroupedSettings paste;
  for (const Case& c : cases) {
    std::vector<document::Layer> ls;
    for (std::size_t i = 0; i < c.raw.size(); ++i) ls.push_back(layer(i + 1, c.raw[i], c.scan[i]));
    auto d = make(std::move(ls), c.active);
    const bool done = document::set_raw_develop(d, paste, "Paste");
    EXPECT_EQ(done, c.target.has_value()) << c.what;
    EXPECT_EQ(d.history.entries.size(), done ? 1u : 0u) << c.what;
  }
}

TEST(Install, RefineIntoANewLayer) {
  std::vector<document::Layer> ls{layer(1, true, false)};
  auto d = make(std::move(ls), 0);
  document::set_selection(d, document::SelectionPart{selection::rectangle(0, 0, 2, 2), false});
  document::apply_refine(d, raster::new_mask(4, 4, 65535), document::RefineOutput::NewLayerWithMask,
                         raster::new_rgba16(4, 4, {8, 8, 8, 65535}), " copy");
  ASSERT_EQ(d.content.layers.size(), 2u);
  const auto& copy = *d.content.active_layer();
  EXPECT_NE(copy.id, 1u);
  EXPECT_FALSE(copy.raw);
  EXPECT_TRUE(copy.mask);
  EXPECT_EQ(copy.pixels()->get(0, 0), (raster::Rgba16{8, 8, 8, 65535}));
  // The source is looked up by id because the new layer may have shifted its index. It is hidden,
  // and the selection is dropped now that the new layer carries a mask.
  EXPECT_FALSE(d.content.layers[*d.content.index_of(1)].visible);
  EXPECT_FALSE(d.selection);
  EXPECT_TRUE(d.editing_mask);
  // An empty coverage as the selection removes it.
  document::apply_refine(d, raster::new_mask(4, 4, 0), document::RefineOutput::Selection,
                         std::nullopt, "");
  EXPECT_FALSE(d.selection);
}

}  // namespace
