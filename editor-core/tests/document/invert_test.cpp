/*
 * Tests inversion at two levels: the raster kernels that work on single values, pixels and tiles,
 * and the document command that picks a target and applies them. The command can act on a channel,
 * a layer's mask or its pixels, depending on its arguments and the document's editing_mask flag. A
 * selection mask weights the result, and tiles that do not change are expected to stay shared. The
 * matching plan function gives a label for a possible edit or a toast key for a refused one.
 */
#include "document/invert.hpp"

#include <gtest/gtest.h>

#include "raster/invert.hpp"

namespace {

using document::Document;
using document::InvertRefusal;
using document::InvertTarget;
using document::Layer;
using raster::Rgba16;

constexpr std::uint32_t ALL = raster::ALL_CHANNELS;

// A full inversion is 65535 - v, so 13107 becomes 52428. In Lab the second and third lanes mirror
// around 32896 instead, as 65792 - v clamped to 65535: 65535 gives 257, 0 gives 65535 and 32896
// stays. The weight t blends between old and inverted value, and 0.5 turns 0 into 32767.5, rounded
// up to 32768.
TEST(InvertKernels, PixelCases) {
  const struct {
    Rgba16 in;
    bool lab;
    std::uint32_t flags;
    float t;
    Rgba16 want;
  } cases[] = {
      {{0, 32768, 65535, 65535}, false, ALL, 1.0f, {65535, 32767, 0, 65535}},
      {{13107, 32768, 65535, 65535}, false, ALL, 1.0f, {52428, 32767, 0, 65535}},
      {{65535, 32896, 0, 65535}, true, ALL, 1.0f, {0, 32896, 65535, 65535}},
      {{100, 65535, 65535, 65535}, true, ALL, 1.0f, {65435, 257, 257, 65535}},
      {{1, 2, 3, 0}, false, ALL, 1.0f, {1, 2, 3, 0}},                   // alpha 0 untouched
      {{10, 20, 30, 5}, false, 0x00000100u, 1.0f, {10, 65515, 30, 5}},  // only the second lane
      {{0, 0, 0, 65535}, false, ALL, 0.5f, {32768, 32768, 32768, 65535}},
      {{0, 0, 0, 65535}, false, ALL, 0.0f, {0, 0, 0, 65535}},
  };
  for (const auto& k : cases) EXPECT_EQ(raster::invert_pixel(k.in, k.lab, k.flags, k.t), k.want);
  // The fourth lane keeps its 9 here: this variant takes no channel flags but still leaves alpha
  // alone.
  EXPECT_EQ(raster::invert_pixel_all(Rgba16{0, 100, 65535, 9}, 1.0f), (Rgba16{65535, 65435, 0, 9}));
  EXPECT_EQ(raster::invert_value(0, 32768.0f / 65535.0f), 32768);
}

TEST(InvertKernels, ClassesAndCopyOnWrite) {
  // A 256 x 256 raster fills exactly one tile, so tile 0 is the whole mask.
  raster::MaskRaster m = raster::new_mask(256, 256, 0);
  EXPECT_EQ(raster::classify_tile(m.tile(0)), raster::TILE_OUTSIDE);
  // A single element of 1 among zeros is enough to make the tile partial, so the class cannot be
  // taken from a sample of the tile.
  m.tile_mut(0)[700] = 1;
  EXPECT_EQ(raster::classify_tile(m.tile(0)), raster::TILE_PARTIAL);
  EXPECT_EQ(raster::classify_tile(raster::new_mask(256, 256, 65535).tile(0)), raster::TILE_INSIDE);

  const raster::Rgba16Raster clear = raster::new_rgba16(256, 256, {5, 5, 5, 0});
  const raster::Tile<Rgba16> tiles[] = {clear.tile_handle(0)};
  // An empty entry in the result means that the tile has no replacement. Here alpha is 0
  // throughout, so no pixel would change; in the next call no channel is selected.
  EXPECT_FALSE(raster::invert_colour_tiles(tiles, false, ALL, false)[0]);  // nothing changes
  EXPECT_FALSE(raster::invert_colour_tiles(tiles, false, 0, false)[0]);

  // Inverting a mask twice gives it back; all zero gives all 65535.
  const raster::Tile<std::uint16_t> masks[] = {m.tile_handle(0)};
  auto once = raster::invert_mask_tiles(masks, false);
  ASSERT_TRUE(once[0]);
  EXPECT_EQ(once[0]->elems()[0], 65535);
  EXPECT_EQ(once[0]->elems()[700], 65534);
}

Layer invert_pixel_layer(std::uint64_t id, std::uint64_t w, std::uint64_t h, Rgba16 v) {
  Layer l;
  l.id = id;
  l.content = document::Pixels{raster::new_rgba16(w, h, v)};
  return l;
}

Document invert_doc_with(std::vector<Layer> layers, std::uint64_t w, std::uint64_t h,
                         std::uint8_t mode = document::MODE_RGB) {
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  c.mode = mode;
  c.layers = std::move(layers);
  // The topmost layer is active unless a test sets another index; an empty stack uses 0 so that
  // the subtraction cannot wrap.
  c.active = c.layers.empty() ? 0 : c.layers.size() - 1;
  c.next_layer_id = 10;
  return document::make_document(1, "t", std::move(c));
}

TEST(InvertEdit, WholeLayerKeepsSharedTilesSharedAndTwiceRestores) {
  Document doc =
      invert_doc_with({invert_pixel_layer(1, 600, 300, {13107, 32768, 65535, 65535})}, 600, 300);
  // This copy holds on to the old tiles, so the inversion has to build a new tile instead of
  // writing into the shared one.
  const raster::Rgba16Raster before = *doc.content.layers[0].pixels();
  const auto out = document::invert(doc, false, 0, ALL, {});
  ASSERT_TRUE(out);
  // The number beside the target is the layer's id for pixels and masks, but an index for
  // channels: this layer has id 1 at index 0.
  EXPECT_EQ(*out, (document::Inverted{InvertTarget::Pixels, 1}));
  const raster::Rgba16Raster& px = *doc.content.layers[0].pixels();
  EXPECT_EQ(px.get(599, 299), (Rgba16{52428, 32767, 0, 65535}));
  // The 600 x 300 raster has 3 x 2 slots that start out on one uniform tile. The result must again
  // be one tile in six slots, or a flat layer would grow to six tiles of memory.
  for (std::size_t s = 1; s < px.slot_count(); ++s) EXPECT_EQ(px.tile_id(s), px.tile_id(0));
  EXPECT_NE(px.tile_id(0), before.tile_id(0));
  ASSERT_TRUE(document::invert(doc, false, 0, ALL, {}));
  EXPECT_EQ(doc.content.layers[0].pixels()->get(3, 3), before.get(3, 3));
}

TEST(InvertEdit, SelectionWeightsAndLeavesOutsideTilesShared) {
  Document doc = invert_doc_with({invert_pixel_layer(1, 512, 256, {0, 0, 0, 65535})}, 512, 256);
  doc.content.layers[0].pixels()->own_zero_tiles();  // distinct transparent tiles...
  for (std::size_t s = 0; s < 2; ++s)                // ...made opaque black
    for (auto& p : doc.content.layers[0].pixels()->tile_mut(s)) p = Rgba16{0, 0, 0, 65535};
  raster::MaskRaster sel = raster::new_mask(512, 256, 0);
  sel.own_zero_tiles();
  for (auto& v : sel.tile_mut(0)) v = 32768;  // first tile half selected, second not at all
  doc.selection_mask = sel;
  // The id is taken before the edit; the second tile has no selected pixel, so it must come back
  // as the very same tile.
  const std::uint64_t outside = doc.content.layers[0].pixels()->tile_id(1);
  ASSERT_TRUE(document::invert(doc, false, 0, ALL, {}));
  const raster::Rgba16Raster& px = *doc.content.layers[0].pixels();
  EXPECT_EQ(px.get(10, 10), (Rgba16{32768, 32768, 32768, 65535}));
  EXPECT_EQ(px.tile_id(1), outside);

  // A selection smaller than the layer leaves the pixels beyond it alone.
  Document small = invert_doc_with({invert_pixel_layer(1, 20, 20, {0, 0, 0, 65535})}, 20, 20);
  // The selection covers x 0 to 9 and y 0 to 4. Pixel (9, 4) is the last one inside, while (10, 4)
  // and (9, 5) lie past its edges and count as unselected.
  small.selection_mask = raster::new_mask(10, 5, 65535);
  ASSERT_TRUE(document::invert(small, false, 0, ALL, {}));
  EXPECT_EQ(small.content.layers[0].pixels()->get(9, 4)[0], 65535);
  EXPECT_EQ(small.content.layers[0].pixels()->get(10, 4)[0], 0);
  EXPECT_EQ(small.content.layers[0].pixels()->get(9, 5)[0], 0);
}

TEST(InvertEdit, CmykKPlaneIsMadeFullBlack) {
  Layer l = invert_pixel_layer(1, 4, 4, {100, 200, 300, 65535});
  l.pixels()->tile_mut(0)[0] = Rgba16{0, 0, 0, 0};
  Document doc = invert_doc_with({l}, 4, 4, document::MODE_CMYK);
  // The flags select just the k_plane, which this layer does not have yet, so the command creates
  // it. Opaque pixels get 0, the transparent pixel (0, 0) stays at 65535 with alpha 0, and the
  // colour lanes are left as they were.
  ASSERT_TRUE(document::invert(doc, false, 0, 0x01000000u, {}));
  const Layer& a = doc.content.layers[0];
  ASSERT_TRUE(a.k_plane);
  EXPECT_EQ(a.k_plane->get(1, 0), (Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(a.k_plane->get(0, 0), (Rgba16{65535, 65535, 65535, 0}));
  EXPECT_EQ(a.pixels()->get(1, 0), (Rgba16{100, 200, 300, 65535}));
}

TEST(InvertEdit, MasksChannelsAndWindows) {
  Layer l = invert_pixel_layer(1, 4, 4, {0, 0, 0, 65535});
  l.mask = raster::new_mask(4, 4, 100);
  Document doc = invert_doc_with({l}, 4, 4);
  doc.content.channels.push_back(document::Channel{"A", raster::new_mask(4, 4, 0)});
  // The channel wins over the active layer when the flag is true and the index exists.
  EXPECT_EQ(*document::invert(doc, true, 0, ALL, {}),
            (document::Inverted{InvertTarget::Channel, 0}));
  EXPECT_EQ(doc.content.channels[0].coverage.get(2, 2), 65535);

  doc.editing_mask = true;
  doc.content.layers[0].windows.push_back(gradmask::MaskWindow{});
  int renders = 0;
  const document::WindowRenderer render = [&](std::span<const gradmask::MaskWindow> w,
                                              std::uint64_t width, std::uint64_t height, float) {
    ++renders;
    // The fill value shows the state of the flag at render time: a 1 in the mask proves that the
    // window was flipped before it was drawn.
    return std::optional(raster::new_mask(width, height, w[0].inverted ? 1 : 2));
  };
  // One window and no selection: the window's flag flips and the mask is rendered again.
  ASSERT_TRUE(document::invert(doc, true, 5, ALL, render));
  EXPECT_TRUE(doc.content.layers[0].windows[0].inverted);
  EXPECT_EQ(doc.content.layers[0].mask->get(0, 0), 1);
  EXPECT_EQ(renders, 2);
  // With a selection the windows go and the mask raster inverts.
  doc.selection_mask = raster::new_mask(4, 4, 65535);
  // The mask holds 1 from the last render, and at full selection weight it becomes 65534.
  EXPECT_EQ(*document::invert(doc, false, 0, ALL, render),
            (document::Inverted{InvertTarget::Mask, 1}));
  EXPECT_TRUE(doc.content.layers[0].windows.empty());
  EXPECT_EQ(doc.content.layers[0].mask->get(0, 0), 65534);
}

TEST(InvertEdit, RefusalsAndLabels) {
  Layer raw = invert_pixel_layer(1, 4, 4, {0, 0, 0, 65535});
  raw.raw.emplace();
  Layer group;
  group.id = 2;
  group.content = document::Group{};
  Layer adj;
  adj.id = 3;
  adj.content = adjust::Adjustments{};

  Document none = invert_doc_with({}, 4, 4);
  EXPECT_EQ(document::invert(none, false, 0, ALL, {}).error(), InvertRefusal::NoLayer);
  // With no layer at all the plan stays silent, although the command itself reports NoLayer.
  EXPECT_TRUE(document::invert_plan(none, false, 0).label.empty());
  EXPECT_TRUE(document::invert_plan(none, false, 0).toast.empty());

  Document d = invert_doc_with({raw, group, adj}, 4, 4);
  const struct {
    // An index into the stack of raw, group and adjustment layer, whose ids are 1, 2 and 3.
    std::uint64_t active;
    bool editing_mask;
    std::string_view toast;
    InvertRefusal refusal;
  } cases[] = {
      {0, false, "invert.raw", InvertRefusal::RawLayer},
      {1, false, "opt.group.nomask", InvertRefusal::NotApplicable},
      {1, true, "opt.group.nomask", InvertRefusal::NotApplicable},
      {2, true, "opt.adjustment.nomask", InvertRefusal::NotApplicable},
  };
  for (const auto& k : cases) {
    d.content.active = k.active;
    d.editing_mask = k.editing_mask;
    EXPECT_EQ(document::invert_plan(d, false, 0).toast, k.toast);
    EXPECT_EQ(document::invert(d, false, 0, ALL, {}).error(), k.refusal);
  }
  d.content.channels.push_back(document::Channel{"A", raster::new_mask(4, 4, 0)});
  // The active layer is still the adjustment that was refused in the loop, yet the channel can be
  // inverted, since it is chosen first.
  EXPECT_EQ(document::invert_plan(d, true, 0).label, "h.invert.channel");
  d.content.active = 0;
  d.editing_mask = false;
  // Without its raw state layer 0 is a plain pixel layer. Channel index 1 is past the single
  // channel, so the plan falls back to the pixels; a mask and the editing flag then turn it to the
  // mask.
  d.content.layers[0].raw.reset();
  EXPECT_EQ(document::invert_plan(d, true, 1).label, "h.invert");
  d.content.layers[0].mask = raster::new_mask(4, 4, 0);
  d.editing_mask = true;
  EXPECT_EQ(document::invert_plan(d, false, 0).label, "h.invert.mask");
}

}  // namespace
