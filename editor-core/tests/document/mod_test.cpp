/*
 * Exercises the layer stack commands on small documents built from short descriptors. The stack is
 * one flat list from bottom to top, in which a group stands directly above its subtree and
 * children name it by parent id. A typical test runs one command, then compares the id order, the
 * parent links and the active index, which has to follow its layer when the list shifts. Later
 * tests insert layers from other stacks, fit and crop rasters, and check what snapshots, history
 * and plain copies share.
 */
#include "document/mod.hpp"

#include <gtest/gtest.h>

#include "raw/image.hpp"

#include <string>
#include <vector>

#include "raster/fit.hpp"

namespace {

using document::Document;
using document::DocumentContent;
using document::Layer;
using document::Range;

// A layer of a small test stack: pixel layers are 8 x 8, groups name themselves "G<id>".
struct LayerDesc {
  std::uint64_t id;
  // The id of the group, not its index. Descriptors are listed bottom to top, and a group's
  // members have to come directly before it, since the subtree lookup relies on that order.
  std::optional<std::uint64_t> parent = std::nullopt;
  bool group = false;
};

// The size matters to pixel layers alone; a group carries no raster. Pixels start fully
// transparent.
Layer make_layer(const LayerDesc& s, std::uint64_t w = 8, std::uint64_t h = 8) {
  Layer l;
  l.id = s.id;
  l.parent = s.parent;
  l.name = (s.group ? "G" : "L") + std::to_string(s.id);
  if (s.group)
    l.content = document::Group{};
  else
    l.content = document::Pixels{raster::new_rgba16(w, h, {0, 0, 0, 0})};
  return l;
}

Document make_doc(const std::vector<LayerDesc>& descs, std::uint64_t active, std::uint64_t w = 8,
                  std::uint64_t h = 8) {
  DocumentContent c;
  c.width = w;
  c.height = h;
  std::uint64_t next = 1;
  for (const LayerDesc& s : descs) {
    c.layers.push_back(make_layer(s, w, h));
    // One past the largest id, whatever the order of the descriptors: ids 10 to 18 leave 19 for
    // the next layer, so new layers cannot clash with old ones.
    next = std::max(next, s.id + 1);
  }
  c.next_layer_id = next;
  c.active = active;
  return document::make_document(1, "test", std::move(c));
}

std::vector<std::uint64_t> ids_of(const DocumentContent& c) {
  std::vector<std::uint64_t> out;
  for (const Layer& l : c.layers) out.push_back(l.id);
  return out;
}

const Layer& by_id(const DocumentContent& c, std::uint64_t id) {
  // Both value() and at() throw, so a layer that has gone missing fails the test instead of
  // reading outside the list.
  return c.layers.at(c.index_of(id).value());
}

TEST(BlendMode, NumbersAndKeysShareOneOrder) {
  EXPECT_EQ(document::blend_key(document::BlendMode::Normal), "blend.normal");
  EXPECT_EQ(document::blend_key(document::BlendMode::LighterColor), "blend.lighter_color");
  EXPECT_EQ(document::blend_key(document::BlendMode::HardMix), "blend.hard_mix");
  EXPECT_EQ(document::blend_key(document::BlendMode::Luminosity), "blend.luminosity");
  // The last mode is number 25, so 26 has to give no mode rather than an enum value outside the
  // range.
  EXPECT_EQ(static_cast<int>(document::BlendMode::Luminosity), 25);
  EXPECT_EQ(document::blend_from_number(21), document::BlendMode::Divide);
  EXPECT_FALSE(document::blend_from_number(26));
}

TEST(AddLayer, EmptyStackAndInsideAGroup) {
  DocumentContent empty;
  // On an empty stack there is no active layer to stand on: the new one lands at index 0 without a
  // parent and takes the first id, 1.
  EXPECT_EQ(document::add_layer(empty, "a", document::Group{}), 0u);
  EXPECT_EQ(empty.active, 0u);
  EXPECT_FALSE(empty.layers[0].parent);
  EXPECT_EQ(empty.layers[0].id, 1u);
  EXPECT_EQ(empty.next_layer_id, 2u);

  // L1, L2 in G3, L4; L2 active.
  Document doc = make_doc({{1}, {2, 3}, {3, {}, true}, {4}}, 1);
  // The active layer L2 is at index 1 inside G3, so the new layer goes to index 2, directly above
  // it, and takes over its parent. It gets id 5 and becomes active.
  const std::size_t at = document::add_layer(doc.content, "new", document::Group{});
  EXPECT_EQ(at, 2u);
  EXPECT_EQ(doc.content.active, 2u);
  const Layer& l = doc.content.layers[2];
  EXPECT_EQ(l.parent, 3u);
  EXPECT_EQ(l.id, 5u);
  EXPECT_EQ(l.opacity, 1.0f);
  EXPECT_TRUE(l.visible && l.mask_enabled && l.scan_shown && !l.clipped);
  EXPECT_EQ(ids_of(doc.content), (std::vector<std::uint64_t>{1, 2, 5, 3, 4}));
}

TEST(GroupStart, SubtreesFollowParentLinks) {
  // 0:L1 1:L2(G4) 2:L3(G5) 3:G5(G4) 4:G4 5:G6(empty) 6:L7
  const std::vector<Layer> layers = {
      make_layer({1}),          make_layer({2, 4}),        make_layer({3, 5}),
      make_layer({5, 4, true}), make_layer({4, {}, true}), make_layer({6, {}, true}),
      make_layer({7})};
  struct Case {
    std::size_t index, start;
  };
  // G4 at index 4 also owns G5 and through it L3, so its subtree starts at 1. The empty group G6
  // and the plain layers start at themselves, and index 9, past the end, comes back unchanged.
  for (const Case& c : {Case{4, 1}, Case{3, 2}, Case{5, 5}, Case{0, 0}, Case{6, 6}, Case{9, 9}})
    EXPECT_EQ(document::group_start(layers, c.index), c.start) << c.index;
  // A group whose subtree reaches the bottom of the list.
  const std::vector<Layer> bottom = {make_layer({1, 2}), make_layer({2, {}, true})};
  // The walk down the list has to stop at index 0 when no layer outside the subtree ends it.
  EXPECT_EQ(document::group_start(bottom, 1), 0u);
}

TEST(SelectedRoots, ResolvesGroupsAndOrders) {
  // 0:L1 1:L2(G3) 2:G3 3:L4 4:L5
  const std::vector<Layer> layers = {make_layer({1}), make_layer({2, 3}), make_layer({3, {}, true}),
                                     make_layer({4}), make_layer({5})};
  struct Case {
    std::vector<std::uint64_t> ids;
    // Ranges are half open: {1, 3} covers the indexes 1 and 2, which are L2 and its group G3.
    std::vector<Range> ranges;
  };
  const Case cases[] = {
      {{2, 3}, {{1, 3}}},          // a group and its child: the group's range
      {{5, 1}, {{0, 1}, {4, 5}}},  // unrelated layers ascending
      {{4, 99, 4}, {{3, 4}}},      // unknown ids skipped, duplicates removed
      {{2}, {{1, 2}}},             // a child alone
      {{}, {}},
  };
  // A child whose group is also selected must not show up as a range of its own, or a command that
  // moves or copies the ranges would handle it twice.
  for (const Case& c : cases) EXPECT_EQ(document::selected_roots(layers, c.ids), c.ranges);
}

TEST(GroupSelected, WorkedExample) {
  // L0..L8 have ids 10..18; L3 is a group holding L2. In the second case L8 is a group
  // holding L7, whose former parent the new group takes.
  for (const bool nested : {false, true}) {
    std::vector<LayerDesc> descs;
    for (std::uint64_t i = 0; i < 9; ++i) descs.push_back({10 + i});
    descs[2].parent = 13;
    descs[3].group = true;
    if (nested) {
      descs[7].parent = 18;
      descs[8].group = true;
    }
    Document doc = make_doc(descs, 0);
    const std::uint64_t sel[] = {13, 17};
    // The selected roots are G13 with its child 12, at indexes 2 and 3, and layer 17 at index 7.
    // Without them 10, 11, 14, 15, 16, 18 remain; the block 12, 13, 17 goes in where the topmost
    // root stood, and the new group 19 closes it at index 8.
    document::group_selected(doc, sel, "Group 1");
    const auto& c = doc.content;
    EXPECT_EQ(ids_of(c), (std::vector<std::uint64_t>{10, 11, 14, 15, 16, 12, 13, 17, 19, 18}));
    EXPECT_EQ(c.active, 8u);
    const Layer& g = c.layers[8];
    EXPECT_TRUE(g.is_group());
    EXPECT_TRUE(std::get<document::Group>(g.content).pass_through);
    EXPECT_EQ(g.name, "Group 1");
    EXPECT_EQ(g.parent, nested ? std::optional<std::uint64_t>(18) : std::nullopt);
    EXPECT_EQ(by_id(c, 13).parent, 19u);
    EXPECT_EQ(by_id(c, 17).parent, 19u);
    // Just the roots get the new parent. Layer 12 still points to 13, so the nesting inside the
    // moved group survives.
    EXPECT_EQ(by_id(c, 12).parent, 13u);
    EXPECT_EQ(c.next_layer_id, 20u);
    EXPECT_TRUE(doc.editing_mask);  // a group is active
    EXPECT_TRUE(doc.view_dirty && doc.thumbnails_dirty);
    // The reduced copy has to list the same layers in the same order as the full content after the
    // command.
    EXPECT_EQ(ids_of(doc.reduced), ids_of(c));
  }
}

TEST(Ungroup, Cases) {
  struct Case {
    const char* what;
    std::vector<LayerDesc> descs;
    std::uint64_t active;
    std::vector<std::uint64_t> ids_after;
    std::vector<std::optional<std::uint64_t>> parents_after;
    std::uint64_t active_after;
  };
  // Removing a group hands its children to the group's own parent: L1 moves from G2 to G3, or to
  // the top level when there is none. The active index drops by one to the layer that was under
  // the group. A lone empty group would leave the stack without layers, so a new pixel layer with
  // id 2 takes its place.
  const Case cases[] = {
      {"childless group at the bottom", {{1, {}, true}}, 0, {2}, {std::nullopt}, 0},
      {"nested group",
       {{1, 2}, {2, 3, true}, {3, {}, true}, {4}},
       1,
       {1, 3, 4},
       {3, std::nullopt, std::nullopt},
       0},
      {"top-level group",
       {{1}, {2, 3}, {3, {}, true}, {4}},
       2,
       {1, 2, 4},
       {std::nullopt, std::nullopt, std::nullopt},
       1},
      {"not a group", {{1}, {2}}, 1, {1, 2}, {std::nullopt, std::nullopt}, 1},
  };
  for (const Case& c : cases) {
    Document doc = make_doc(c.descs, c.active);
    document::ungroup(doc);
    EXPECT_EQ(ids_of(doc.content), c.ids_after) << c.what;
    std::vector<std::optional<std::uint64_t>> parents;
    for (const Layer& l : doc.content.layers) parents.push_back(l.parent);
    EXPECT_EQ(parents, c.parents_after) << c.what;
    EXPECT_EQ(doc.content.active, c.active_after) << c.what;
  }
  // The replacement layer is as large as the document, 5 x 3 here, and has no name. It is a pixel
  // layer without a mask, so editing_mask goes off as well.
  Document doc = make_doc({{1, {}, true}}, 0, 5, 3);
  document::ungroup(doc);
  const Layer& only = doc.content.layers.at(0);
  EXPECT_TRUE(only.is_pixels());
  EXPECT_EQ(only.name, "");
  EXPECT_EQ(only.pixels()->width(), 5u);
  EXPECT_EQ(only.pixels()->height(), 3u);
  EXPECT_FALSE(doc.editing_mask);
}

TEST(CopyLayers, GroupSubtreeAndUnrelatedLayers) {
  // 0:L1 1:L2(G3) 2:G3 3:L4
  {
    Document doc = make_doc({{1}, {2, 3}, {3, {}, true}, {4}}, 0);
    const std::uint64_t sel[] = {3};
    // The result lists the copied roots and not their children. The subtree is numbered from the
    // bottom, L2 as 5 and G3 as 6, so the child's parent link must be rewritten from 3 to 6.
    const auto out = document::copy_layers(doc, sel, "copy");
    const auto& c = doc.content;
    EXPECT_EQ(out, std::vector<std::uint64_t>{6});
    EXPECT_EQ(ids_of(c), (std::vector<std::uint64_t>{1, 2, 3, 5, 6, 4}));
    EXPECT_EQ(by_id(c, 5).parent, 6u);
    EXPECT_EQ(by_id(c, 5).name, "L2");
    // The suffix goes to the root alone; the child copy above kept the plain name L2.
    EXPECT_EQ(by_id(c, 6).name, "G3 copy");
    EXPECT_FALSE(by_id(c, 6).parent);
    EXPECT_EQ(c.active, 4u);
    // Copies share the original's tiles.
    EXPECT_EQ(by_id(c, 5).pixels()->tile_id(0), by_id(c, 2).pixels()->tile_id(0));
  }
  {
    Document doc = make_doc({{1}, {2}, {3}}, 0);
    const std::uint64_t sel[] = {1, 3};
    // Roots are copied from the top down: L3 becomes 4 first, then L1 becomes 5. Inserting at the
    // top first leaves the indexes of the lower ranges valid. The active layer is 4, the topmost
    // copy.
    const auto out = document::copy_layers(doc, sel, "copy");
    EXPECT_EQ(out, (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(ids_of(doc.content), (std::vector<std::uint64_t>{1, 5, 2, 3, 4}));
    EXPECT_EQ(doc.content.active, 4u);
    EXPECT_EQ(by_id(doc.content, 5).name, "L1 copy");
  }
  {
    // A copied child stays in its group.
    Document doc = make_doc({{1, 2}, {2, {}, true}}, 0);
    const std::uint64_t sel[] = {1};
    document::copy_layers(doc, sel, "copy");
    EXPECT_EQ(ids_of(doc.content), (std::vector<std::uint64_t>{1, 3, 2}));
    // The parent was not copied, so its link has no new id to map to and stays at 2.
    EXPECT_EQ(by_id(doc.content, 3).parent, 2u);
  }
}

TEST(MoveLayer, StepsRespectGroups) {
  struct Case {
    const char* what;
    std::vector<LayerDesc> descs;
    std::uint64_t active;
    bool up;
    std::vector<std::uint64_t> ids_after;
    std::optional<std::uint64_t> moved_parent;  // parent of layer `moved` afterwards
    // The id of the layer whose parent is checked, not its index.
    std::uint64_t moved;
  };
  // 0:L1 1:L2(G4) 2:L3(G4) 3:G4 4:L5
  const std::vector<LayerDesc> stack = {{1}, {2, 4}, {3, 4}, {4, {}, true}, {5}};
  // A step passes a whole sibling rather than one slot: L1 going up skips L2, L3 and G4 and lands
  // at index 3. At the border of a group the step leads out of it, which may change the parent but
  // not the order. At either end of the list nothing moves.
  const Case cases[] = {
      // Leaving the group puts it just below the group's subtree, which is where it already was.
      {"bottom child down leaves the group", stack, 1, false, {1, 2, 3, 4, 5}, std::nullopt, 2},
      {"bottom child down from a group over a layer",
       {{1, 2}, {2, {}, true}},
       0,
       false,
       {1, 2},
       std::nullopt,
       1},
      {"top child up leaves the group", stack, 2, true, {1, 2, 4, 3, 5}, std::nullopt, 3},
      {"child up past a sibling", stack, 1, true, {1, 3, 2, 4, 5}, 4, 2},
      {"top-level up over a group", stack, 0, true, {2, 3, 4, 1, 5}, std::nullopt, 1},
      {"top-level down over a group", stack, 4, false, {1, 5, 2, 3, 4}, std::nullopt, 5},
      {"group moves with its subtree", stack, 3, false, {2, 3, 4, 1, 5}, std::nullopt, 4},
      {"bottom top-level layer down", stack, 0, false, {1, 2, 3, 4, 5}, std::nullopt, 1},
      {"top of the list up", stack, 4, true, {1, 2, 3, 4, 5}, std::nullopt, 5},
  };
  for (const Case& c : cases) {
    Document doc = make_doc(c.descs, c.active);
    // The id is remembered because the move changes indexes; afterwards the active index has to
    // point to the same layer.
    const std::uint64_t active_id = doc.content.layers[c.active].id;
    document::move_layer(doc, c.up);
    EXPECT_EQ(ids_of(doc.content), c.ids_after) << c.what;
    EXPECT_EQ(by_id(doc.content, c.moved).parent, c.moved_parent) << c.what;
    EXPECT_EQ(doc.content.layers[doc.content.active].id, active_id) << c.what;
  }
}

TEST(ReorderLayers, RefusalsAndMovingIntoAGroup) {
  // 0:L1 1:L2(G3) 2:G3 3:L4
  const std::vector<LayerDesc> stack = {{1}, {2, 3}, {3, {}, true}, {4}};
  using M = document::ReorderMode;
  struct Refused {
    std::vector<std::uint64_t> ids;
    M mode;
    std::uint64_t target;
  };
  // Refused are a group put into itself, a group put above its own child, a target that is not a
  // group, an unknown target, and a list with no known layer.
  for (const Refused& r :
       {Refused{{3}, M::Into, 3}, Refused{{3}, M::Above, 2}, Refused{{1}, M::Into, 4},
        Refused{{1}, M::Above, 99}, Refused{{99}, M::Above, 4}}) {
    Document doc = make_doc(stack, 0);
    EXPECT_FALSE(document::reorder_layers(doc.content, r.ids, r.mode, r.target));
    EXPECT_EQ(ids_of(doc.content), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  }
  Document doc = make_doc(stack, 3);
  const std::uint64_t ids[] = {4};
  // Into places the layer at the top of the group's children, just under the group's own entry. L4
  // was active at index 3 and is still active at index 2.
  EXPECT_TRUE(document::reorder_layers(doc.content, ids, M::Into, 3));
  EXPECT_EQ(ids_of(doc.content), (std::vector<std::uint64_t>{1, 2, 4, 3}));
  EXPECT_EQ(by_id(doc.content, 4).parent, 3u);
  EXPECT_EQ(doc.content.active, 2u);
  // Below a group: under its whole subtree.
  const std::uint64_t one[] = {1};
  // This works on the result of the first move, where the subtree is 2, 4, 3. L1 is already under
  // it, so the order stays as it is, yet the call still reports success.
  EXPECT_TRUE(document::reorder_layers(doc.content, one, M::Below, 3));
  EXPECT_EQ(ids_of(doc.content), (std::vector<std::uint64_t>{1, 2, 4, 3}));
  EXPECT_FALSE(by_id(doc.content, 1).parent);
}

TEST(Commands, MasksClipAndEditingMask) {
  Document doc = make_doc({{1}}, 0, 20, 10);
  doc.editing_mask = true;
  document::toggle_clip(doc);
  EXPECT_TRUE(doc.content.layers[0].clipped);
  EXPECT_FALSE(doc.editing_mask);  // a pixel layer without a mask

  // A new mask has the document's size of 20 x 10 and is filled with 65535, so it hides nothing
  // until it is painted.
  document::add_mask(doc);
  const Layer& l = doc.content.layers[0];
  ASSERT_TRUE(l.mask);
  EXPECT_EQ(l.mask->width(), 20u);
  EXPECT_EQ(l.mask->get(19, 9), 65535);
  // Kept to show that the second add_mask leaves the existing raster alone instead of putting a
  // fresh one in its place.
  const auto mask_tile = l.mask->tile_id(0);
  doc.editing_mask = true;
  document::toggle_mask(doc);
  EXPECT_FALSE(doc.content.layers[0].mask_enabled);
  EXPECT_TRUE(doc.editing_mask);  // a pixel layer with a mask keeps the flag
  document::add_mask(doc);        // already masked: nothing changes
  // Adding a mask where one exists must not switch it back on either.
  EXPECT_FALSE(doc.content.layers[0].mask_enabled);
  EXPECT_EQ(doc.content.layers[0].mask->tile_id(0), mask_tile);

  document::new_layer(doc, "Layer 2");
  EXPECT_EQ(doc.content.active, 1u);
  EXPECT_EQ(doc.content.layers[1].pixels()->get(3, 3), (raster::Rgba16{0, 0, 0, 0}));
  EXPECT_FALSE(doc.editing_mask);
  document::new_group(doc, "Group 1");
  EXPECT_TRUE(doc.content.layers[2].is_group());
  // A group has no pixels to paint, so making one active turns the edit target to the mask.
  EXPECT_TRUE(doc.editing_mask);

  Document empty = make_doc({}, 0);
  document::toggle_clip(empty);  // nothing active: only the bookkeeping
  EXPECT_TRUE(empty.content.layers.empty());
}

// A document made on a group (as an adjustment or raw layer) edits the layer's mask from its
// first frame, as it would after choosing that layer; on a pixel layer it paints pixels.
TEST(MakeDocument, EditTargetFollowsTheActiveLayer) {
  EXPECT_FALSE(make_doc({{1}, {2}}, 1).editing_mask);
  EXPECT_TRUE(make_doc({{1}, {2, std::nullopt, true}}, 1).editing_mask);
  // Without an active layer there is no mask to edit, so the flag stays off.
  EXPECT_FALSE(make_doc({}, 0).editing_mask);
}

TEST(AdjustmentLayer, DefaultRecordAndWhiteMask) {
  Document doc = make_doc({{1}}, 0, 30, 20);
  document::new_adjustment_layer(doc, "Adjustments 1");
  const Layer& l = doc.content.layers.at(1);
  ASSERT_TRUE(l.is_adjustment());
  EXPECT_TRUE(std::get<adjust::Adjustments>(l.content).is_default());
  ASSERT_TRUE(l.mask);
  EXPECT_EQ(l.mask->width(), 30u);
  EXPECT_EQ(l.mask->height(), 20u);
  EXPECT_EQ(l.mask->get(29, 19), 65535);

  adjust::Adjustments a;
  EXPECT_EQ(a.curves[4].n, 2);
  EXPECT_EQ(a.curves[4].pts[1], (std::array<float, 2>{1.0f, 1.0f}));
  EXPECT_EQ(a.grade.qualifier.soft, 0.35f);
  // The default check has to reach into nested records: one changed point count inside the grade's
  // curves is enough to fail it.
  a.grade.curves[2].n = 1;
  EXPECT_FALSE(a.is_default());
  a = {};
  // A scan record counts by its presence, even when it holds nothing but its own defaults.
  a.scan = scan::Scan{};
  EXPECT_FALSE(a.is_default());
}

TEST(SetWindows, ReducedMaskAtOnceFullOnlyOnRebuild) {
  Document doc = make_doc({{1}}, 0, 16, 16);
  document::add_mask(doc);
  int calls = 0;
  const document::WindowRenderer render = [&](std::span<const gradmask::MaskWindow> w,
                                              std::uint64_t width, std::uint64_t height,
                                              float) -> std::optional<raster::MaskRaster> {
    ++calls;
    // No windows means no mask, which the renderer reports with an empty result.
    if (w.empty()) return std::nullopt;
    return raster::new_mask(width, height, 100);
  };
  // Without a rebuild just the reduced copy is rendered. The empty result removes its mask, while
  // the full-size mask is left as it was.
  document::set_windows(doc, {}, false, render);
  EXPECT_FALSE(doc.reduced.layers[0].mask);
  EXPECT_TRUE(doc.content.layers[0].mask);
  document::set_windows(doc, {gradmask::MaskWindow{}}, true, render);
  EXPECT_EQ(doc.content.layers[0].mask->get(0, 0), 100);
  EXPECT_EQ(doc.content.layers[0].windows.size(), 1u);
  // One render came from the first call and two from the rebuild, which draws the reduced and the
  // full mask.
  EXPECT_EQ(calls, 3);
}

// A pixel layer whose element (x, y) is (x, y, 7, 65535).
Layer coord_layer(std::uint64_t id, std::uint64_t w, std::uint64_t h) {
  Layer l = make_layer({id}, w, h);
  // Each pixel records its own position, so a test can read from a value where a crop or a shift
  // took it. Writing goes through tile_mut because the fresh raster's slots may share one uniform
  // tile, which has to be copied first.
  auto& px = *l.pixels();
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      px.tile_mut(px.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] =
          raster::Rgba16{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 7, 65535};
  return l;
}

TEST(InsertLayers, ForeignGroupIntoAGroup) {
  // Document: L1(G2) active inside G2, L3 on top.
  Document doc = make_doc({{1, 2}, {2, {}, true}, {3}}, 0);
  // Foreign stack: two children under a group, the group on top.
  const std::vector<Layer> foreign = {make_layer({7, 9}), make_layer({8, 9}),
                                      make_layer({9, {}, true})};
  const std::vector<Layer> before = foreign;
  // Incoming layers are renumbered from the document's next id, so 7, 8, 9 become 4, 5, 6, and
  // links among them are rewritten to match. They go in above the active L1, and the foreign root
  // takes L1's parent, G2. The topmost inserted layer becomes active.
  document::insert_layers(doc, foreign, document::MODE_RGB, 0);
  // A reference, so the last check of this test sees the document after the second insertion.
  const auto& c = doc.content;
  EXPECT_EQ(ids_of(c), (std::vector<std::uint64_t>{1, 4, 5, 6, 2, 3}));
  EXPECT_EQ(by_id(c, 4).parent, 6u);
  EXPECT_EQ(by_id(c, 5).parent, 6u);
  EXPECT_EQ(by_id(c, 6).parent, 2u);
  EXPECT_EQ(by_id(c, 6).name, "G9");
  EXPECT_EQ(c.active, 3u);
  EXPECT_EQ(c.next_layer_id, 7u);
  // The source is untouched and still shares its tiles with the copies.
  for (std::size_t i = 0; i < foreign.size(); ++i) {
    EXPECT_EQ(foreign[i].id, before[i].id);
    EXPECT_EQ(foreign[i].parent, before[i].parent);
  }
  EXPECT_EQ(by_id(c, 4).pixels()->tile_id(0), foreign[0].pixels()->tile_id(0));
  // A second insertion of nothing changes nothing.
  document::insert_layers(doc, {}, document::MODE_RGB, 0);
  EXPECT_EQ(c.layers.size(), 6u);
}

TEST(InsertLayers, ConverterRunsOnlyAcrossModes) {
  int calls = 0;
  const document::LayerConverter convert = [&](Layer&, std::uint8_t, std::uint8_t, std::uint8_t,
                                               std::uint8_t) { ++calls; };
  Document doc = make_doc({{1}}, 0);
  const std::vector<Layer> one = {make_layer({5})};
  // The source matches the document in both its mode and the number after it, so the layer goes in
  // as it is. A difference in either one calls the converter, once for the single layer.
  document::insert_layers(doc, one, document::MODE_RGB, 0, convert);
  EXPECT_EQ(calls, 0);
  document::insert_layers(doc, one, document::MODE_LAB, 0, convert);
  document::insert_layers(doc, one, document::MODE_RGB, 2, convert);
  EXPECT_EQ(calls, 2);
}

// A mask centred on another size keeps what it shows, as a plain mask: its shape windows, in
// the other document's pixels, would draw it elsewhere. Of the same size, the windows stay.
TEST(InsertLayers, AMaskCentredOnAnotherSizeLeavesItsWindows) {
  for (const std::uint64_t side : {200ull, 101ull}) {
    Document doc = make_doc({{1}}, 0, 101, 101);
    Layer l = make_layer({9}, side, side);
    l.mask = raster::new_mask(side, side, 65535);
    l.windows = {gradmask::MaskWindow{}};
    // The mask ends up 101 wide in both rounds. From 200 it has to be refitted, so the windows are
    // dropped; from 101 they still describe what the raster shows.
    document::insert_layers(doc, std::vector<Layer>{l}, document::MODE_RGB, 0);
    const Layer& got = doc.content.layers[1];
    ASSERT_TRUE(got.mask);
    EXPECT_EQ(got.mask->width(), 101u);
    EXPECT_EQ(got.windows.size(), side == 101 ? 1u : 0u) << side;
  }
}

TEST(InsertLayers, CentredOffsetsTruncateTowardZero) {
  struct Case {
    std::uint64_t src;
    std::int64_t offset;
  };
  // The offset is (101 - source) / 2 in signed arithmetic. For 102 that is -1 / 2, which truncates
  // to 0 where rounding down would give -1; 103 gives -1, so one row and one column are cut off at
  // the start.
  for (const Case& k : {Case{100, 0}, Case{101, 0}, Case{102, 0}, Case{103, -1}}) {
    Document doc = make_doc({{1}}, 0, 101, 101);
    const std::vector<Layer> one = {coord_layer(9, k.src, k.src)};
    document::insert_layers(doc, one, document::MODE_RGB, 0);
    const auto& px = *doc.content.layers[1].pixels();
    ASSERT_EQ(px.width(), 101u);
    for (std::uint64_t y : {0ull, 50ull, 100ull})
      for (std::uint64_t x : {0ull, 99ull, 100ull}) {
        // Maps the document position back to the source: with offset -1, document x 0 shows source
        // x 1. With a source of 100, x 100 has no source pixel and must be transparent.
        const std::int64_t sx = static_cast<std::int64_t>(x) - k.offset,
                           sy = static_cast<std::int64_t>(y) - k.offset;
        const bool inside = sx >= 0 && sy >= 0 && sx < static_cast<std::int64_t>(k.src) &&
                            sy < static_cast<std::int64_t>(k.src);
        const raster::Rgba16 want = inside
                                        ? raster::Rgba16{static_cast<std::uint16_t>(sx),
                                                         static_cast<std::uint16_t>(sy), 7, 65535}
                                        : raster::Rgba16{0, 0, 0, 0};
        EXPECT_EQ(px.get(x, y), want) << k.src << " at " << x << "," << y;
      }
  }
}

TEST(InsertLayers, RawSourceAndMaskFitting) {
  // A layer of the document's own size goes in unchanged, with its raw state and its mask tiles.
  // One of 6 x 6 is centred with an offset of 1: its raw state is dropped, and the border that its
  // mask did not cover is filled with 65535, so the mask hides nothing there.
  for (const std::uint64_t size : {8ull, 6ull}) {
    Document doc = make_doc({{1}}, 0, 8, 8);
    Layer l = make_layer({5}, size, size);
    l.raw = document::RawSource{};
    l.mask = raster::new_mask(size, size, 0);
    const std::vector<Layer> one = {l};
    document::insert_layers(doc, one, document::MODE_RGB, 0);
    const Layer& in = doc.content.layers[1];
    EXPECT_EQ(in.raw.has_value(), size == 8) << size;
    ASSERT_TRUE(in.mask);
    EXPECT_EQ(in.mask->width(), 8u);
    EXPECT_EQ(in.mask->get(0, 0), size == 8 ? 0 : 65535);  // outside the centred 6 x 6
    EXPECT_EQ(in.mask->get(1, 1), 0);
    if (size == 8) {
      EXPECT_EQ(in.mask->tile_id(0), l.mask->tile_id(0));
    }
  }
}

TEST(RasterFit, CentredAcrossTileBoundaries) {
  const Layer src = coord_layer(1, 300, 10);
  // The source lands on x 150 to 449 and y 5 to 14. Document tiles meet at x 256, so source
  // columns 105 and 106 go to different tiles and must still be neighbours.
  const auto out = raster::centered(*src.pixels(), 600, 20, raster::Rgba16{1, 2, 3, 4});
  // dx = 150, dy = 5.
  EXPECT_EQ(out.get(149, 5), (raster::Rgba16{1, 2, 3, 4}));
  EXPECT_EQ(out.get(150, 5), (raster::Rgba16{0, 0, 7, 65535}));
  EXPECT_EQ(out.get(255, 6), (raster::Rgba16{105, 1, 7, 65535}));
  EXPECT_EQ(out.get(256, 14), (raster::Rgba16{106, 9, 7, 65535}));
  EXPECT_EQ(out.get(449, 14), (raster::Rgba16{299, 9, 7, 65535}));
  EXPECT_EQ(out.get(450, 14), (raster::Rgba16{1, 2, 3, 4}));
  EXPECT_EQ(out.get(300, 15), (raster::Rgba16{1, 2, 3, 4}));
  // Tiles the source does not reach share one fill tile.
  const auto wide = raster::centered(*src.pixels(), 1000, 10, raster::Rgba16{});
  // At a width of 1000 the source covers x 350 to 649, which touches tiles 1 and 2. Tiles 0 and 3
  // hold nothing but fill.
  EXPECT_EQ(wide.tile_id(0), wide.tile_id(3));
}

TEST(RasterFit, ShareRegionBeyondTheEdgesKeepsOneTile) {
  const auto src = raster::new_mask(600, 300, 9);
  // The rectangle gives two corners and is clipped to the raster: 600 - 512 leaves 88 columns and
  // 300 - 256 leaves 44 rows. It starts on a tile corner, so the source tile can be shared without
  // copying.
  const auto region = raster::share_region(src, raster::Rect{512, 256, 1024, 1024});
  EXPECT_EQ(region.width(), 88u);
  EXPECT_EQ(region.height(), 44u);
  EXPECT_EQ(region.tile_id(0), src.tile_id(src.slot_of(512, 256)));
  // Starting past the right edge gives a width of 0, not a wrapped difference, and one tile slot
  // remains even for an empty region.
  const auto beyond = raster::share_region(src, raster::Rect{768, 0, 1024, 256});
  EXPECT_EQ(beyond.width(), 0u);
  EXPECT_EQ(beyond.height(), 256u);
  EXPECT_EQ(beyond.slot_count(), 1u);

  Layer l = coord_layer(1, 300, 300);
  l.mask = raster::new_mask(300, 300, 65535);
  // The pixels and the mask are cut by the same rectangle, so they stay aligned: column 0 of the
  // cut is source column 256, and 300 - 256 leaves 44 columns.
  const Layer cut = document::composite_input(l, raster::Rect{256, 0, 512, 256});
  EXPECT_EQ(cut.pixels()->width(), 44u);
  EXPECT_EQ(cut.pixels()->get(0, 3), (raster::Rgba16{256, 3, 7, 65535}));
  EXPECT_EQ(cut.mask->width(), 44u);
  EXPECT_EQ(cut.name, l.name);
}

TEST(Snapshot, ShrinkKeepsNoDevelopedRawPixels) {
  Document doc = make_doc({{1}, {2}}, 0, 300, 20);
  // A decoded image held only by identity; the snapshot hook never looks inside it.
  auto owner = std::make_shared<int>(0);
  auto slot = std::make_shared<document::DecodeSlot>();
  static const raw::RawImage empty;
  // The aliasing constructor lets the pointer refer to the static image while owner controls the
  // lifetime. The image is static, so it outlives all holders of the slot.
  slot->image = std::shared_ptr<const raw::RawImage>(owner, &empty);
  doc.content.layers[0].raw = document::RawSource{};
  doc.content.layers[0].raw->decode = slot;
  doc.content.layers[0].raw->key = 42;
  doc.content.layers[0].k_plane = raster::new_rgba16(300, 20, {5, 5, 5, 65535});
  doc.content.layers[1].raw = document::RawSource{};  // no decode slot: kept as is
  document::DocumentSnapshot snap = document::snapshot(doc);
  // The pixels can be developed again from the decoded image, so the snapshot swaps them for flat
  // grey and its k_plane for opaque 0. The special key marks them as not developed. The size and
  // the decode slot stay, because a later develop needs both.
  document::shrink_snapshot(snap);
  const Layer& shed = snap.image.layers[0];
  EXPECT_EQ(shed.raw->key, document::PLACEHOLDER_KEY);
  EXPECT_EQ(shed.pixels()->get(299, 19), (raster::Rgba16{32768, 32768, 32768, 65535}));
  EXPECT_EQ(shed.pixels()->width(), 300u);
  EXPECT_EQ(shed.k_plane->get(0, 0), (raster::Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(shed.raw->decode, slot);
  EXPECT_EQ(doc.content.layers[0].raw->key, 42u);  // the document keeps its pixels
  EXPECT_EQ(snap.image.layers[1].raw->key, document::NO_DEVELOP_KEY);
}

// The develop session holds the decoded photo itself: a layer whose file or kept bytes can be
// read is developed again, one whose file is gone keeps its pixels.
TEST(Snapshot, ShrinkShedsLayersWhoseFileCanBeRead) {
  // The slot has no decoded image, so the outcome rests on the file flag, the kept bytes and the
  // layer's missing flag.
  const auto slot_of = [](bool readable, bool bytes) {
    auto slot = std::make_shared<document::DecodeSlot>();
    slot->path = "/photos/IMG_1.CR2";
    slot->source_readable = readable;
    if (bytes) slot->bytes = std::make_shared<const std::vector<std::uint8_t>>(4, 0);
    return slot;
  };
  // A readable file or kept bytes is enough to shed the pixels. The missing flag overrides a
  // readable file, because dropping pixels that cannot be made again would lose them.
  const struct {
    bool readable, bytes, missing, shed;
  } cases[] = {{true, false, false, true},
               {false, true, false, true},
               {false, false, false, false},
               {true, false, true, false}};
  for (const auto& k : cases) {
    Document doc = make_doc({{1}}, 0, 8, 8);
    doc.content.layers[0].raw = document::RawSource{};
    doc.content.layers[0].raw->decode = slot_of(k.readable, k.bytes);
    doc.content.layers[0].raw->missing = k.missing;
    doc.content.layers[0].raw->key = 42;
    document::DocumentSnapshot snap = document::snapshot(doc);
    document::shrink_snapshot(snap);
    EXPECT_EQ(snap.image.layers[0].raw->key == document::PLACEHOLDER_KEY, k.shed)
        << k.readable << k.bytes << k.missing;
  }
}

TEST(Snapshot, HistoryMeasuresSharedTilesOnce) {
  Document doc = make_doc({{1}}, 0, 512, 256);
  document::add_mask(doc);
  std::uint64_t visits = 0, bytes = 0;
  document::visit_snapshot_tiles(document::snapshot(doc), [&](std::uint64_t, std::uint64_t b) {
    ++visits;
    bytes += b;
  });
  EXPECT_EQ(visits, 4u);
  // A tile has 256 x 256 elements: at 8 bytes a pixel tile takes 512 KiB, at 2 bytes a mask tile
  // takes 128 KiB. The four visits are two of each kind.
  EXPECT_EQ(bytes, 2 * 512 * 1024 + 2 * 128 * 1024);

  // The largest possible budget keeps the history from dropping entries that are measured below.
  doc.history.budget = ~std::uint64_t{0};
  // The pixel slots start as U, U. The pushed states are U, U, then A, U, then A, B, since the
  // snapshot is taken before the edit. Entry 0 frees nothing, as entry 1 still holds U; entry 1 is
  // charged for U, which entry 2 no longer has. The mask tiles stay shared and add nothing.
  for (int i = 0; i < 3; ++i) {
    doc.history.push("h.edit", document::snapshot(doc));
    auto& px = *doc.content.layers[0].pixels();
    px.tile_mut(static_cast<std::size_t>(i % 2))[0] =
        raster::Rgba16{1, 1, 1, static_cast<std::uint16_t>(i)};
  }
  // The first edit copied the shared uniform tile, which entry 1 still holds; the second edit
  // made entry 1 the last holder of that tile.
  EXPECT_EQ(doc.history.entries[0].size, 0u);
  EXPECT_EQ(doc.history.entries[1].size, 512u * 1024);
  EXPECT_EQ(doc.saved_serial, 0u);
  // Three pushes raise the current serial to 3, while the saved serial stays at 0 because a push
  // is not a save.
  EXPECT_EQ(doc.history.current_serial, 3u);
}

TEST(SelectedLayerIds, MultiSelectionOnlyWithTheActiveLayer) {
  Document doc = make_doc({{1}, {2}, {3}}, 1);
  EXPECT_EQ(document::selected_layer_ids(doc), std::vector<std::uint64_t>{2});
  // The list lacks the active layer 2, so it is treated as out of date and the active layer alone
  // is returned.
  doc.selected_ids = {1, 3};
  EXPECT_EQ(document::selected_layer_ids(doc), std::vector<std::uint64_t>{2});
  doc.selected_ids = {1, 2};
  EXPECT_EQ(document::selected_layer_ids(doc), (std::vector<std::uint64_t>{1, 2}));
  // Index 3 is one past the last layer, so there is no active layer and the stored list is ignored
  // too.
  doc.content.active = 3;
  EXPECT_TRUE(document::selected_layer_ids(doc).empty());
}

}  // namespace

namespace {

TEST(LayerCopy, SharesTilesAndDecodeSlotDeepCopiesTheRest) {
  Document doc = make_doc({{1}}, 0, 300, 300);
  Layer& l = doc.content.layers[0];
  l.mask = raster::new_mask(300, 300, 65535);
  gradmask::MaskWindow poly;
  poly.kind = 3;
  poly.points = {{1.0f, 2.0f}, {3.0f, 4.0f}};
  l.windows = {poly};
  l.raw = document::RawSource{};
  l.raw->decode = std::make_shared<document::DecodeSlot>();
  doc.content.channels.push_back({"Alpha 1", raster::new_mask(300, 300, 0)});

  // A plain copy is enough: rasters share their tiles by reference until one side writes, while
  // the windows and the raw record are copied by value. Slot 3 is the last of the four tiles of a
  // 300 x 300 raster.
  DocumentContent copy = doc.content;
  Layer& c = copy.layers[0];
  EXPECT_EQ(c.pixels()->tile_id(3), l.pixels()->tile_id(3));
  EXPECT_EQ(c.mask->tile_id(0), l.mask->tile_id(0));
  EXPECT_EQ(copy.channels[0].coverage.tile_id(0), doc.content.channels[0].coverage.tile_id(0));
  // Both layers point to one decode slot, so copying a layer does not duplicate the decoded photo.
  EXPECT_EQ(c.raw->decode, l.raw->decode);
  c.windows[0].points[0] = {9.0f, 9.0f};
  c.raw->key = 5;
  // The write gives the copy its own tile 0, so the original still reads as transparent below. The
  // same holds for the changed window point and key.
  c.pixels()->tile_mut(0)[0] = raster::Rgba16{1, 1, 1, 1};
  EXPECT_EQ(l.windows[0].points[0], (std::array<float, 2>{1.0f, 2.0f}));
  EXPECT_EQ(l.raw->key, document::NO_DEVELOP_KEY);
  EXPECT_EQ(l.pixels()->get(0, 0), (raster::Rgba16{0, 0, 0, 0}));
}

}  // namespace
