// The per-frame view composition: the split, the parts-mode rules and one composed frame.
#include <gtest/gtest.h>

#include <cmath>

#include "gpu/document_view.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"
#include "gpu/view_parts.hpp"

namespace {

using document::DocumentView;
using document::Layer;

// parent is the id of the enclosing group, not a position in the list. Layers that are not groups
// get 8 x 8 zero pixels, which is enough for the split tests because they look only at the
// structure.
Layer layer(std::uint64_t id, std::optional<std::uint64_t> parent = {}, bool clipped = false,
            bool group = false) {
  Layer l;
  l.id = id;
  l.parent = parent;
  l.clipped = clipped;
  if (group) {
    l.content = document::Group{};
  } else {
    l.content = document::Pixels{raster::new_rgba16(8, 8, {})};
  }
  return l;
}

// The list runs bottom first and active is a position in it, counted from 0, while the layers' ids
// in these tests start at 1: active 3 in a stack of four means the layer with id 4.
document::DocumentContent stack(std::vector<Layer> layers, std::uint64_t active) {
  document::DocumentContent c;
  c.width = c.height = 8;
  c.layers = std::move(layers);
  c.active = active;
  return c;
}

// A document of uniform pixel layers, bottom first.
document::DocumentContent filled(std::uint64_t w, std::uint64_t h,
                                 const std::vector<raster::Rgba16>& fills) {
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  for (const auto& f : fills) {
    // Ids count up from 1 in list order. The 8 x 8 content that layer() supplies is replaced by
    // one that covers the whole document.
    Layer l = layer(c.layers.size() + 1);
    l.content = document::Pixels{raster::new_rgba16(w, h, f)};
    c.layers.push_back(std::move(l));
  }
  return c;
}

TEST(DocumentView, SplitLiesBelowTheLayersAClippedLayerClipsOnto) {
  const auto c = stack({layer(1), layer(2), layer(3, {}, true), layer(4, {}, true)}, 3);
  // Position 3 is the layer with id 4. It and the one below it are clipped, so the search goes
  // down past both to position 1, the layer they clip onto, which must be composited together with
  // them.
  EXPECT_EQ(document::view_split(c, 3), 1u);
  EXPECT_EQ(document::view_split(c, 1), 1u);
  EXPECT_EQ(document::view_split(c, 9), 4u);  // past the end: the layer count
}

TEST(DocumentView, SplitOfANestedLayerIsTheOutermostGroupsStart) {
  // A group stands above its children in the list: layer 2 lies in group 3, which lies in group 4,
  // so the outermost group covers positions 1 to 3 and starts at 1.
  const auto c = stack(
      {layer(1), layer(2, 3), layer(3, 4, false, true), layer(4, {}, false, true), layer(5)}, 1);
  EXPECT_EQ(document::view_split(c, 1), 1u);
}

TEST(DocumentView, LargeDocumentsKeepAPreviousSplitThatStillStands) {
  const auto c = stack({layer(1), layer(2), layer(3), layer(4)}, 3);
  DocumentView v;
  v.split = 1;
  v.split_valid = true;
  EXPECT_EQ(document::choose_split(c, v, true), 1u);
  // Without the large-document rule the split moves up to the active layer, although the kept
  // split of 1 is still marked valid.
  EXPECT_EQ(document::choose_split(c, v, false), 3u);
  v.split_valid = false;
  EXPECT_EQ(document::choose_split(c, v, true), 3u);
}

TEST(DocumentView, MarginOfTheVisibleRectangle) {
  EXPECT_DOUBLE_EQ(document::parts_margin(2000, 1500), 0.35);  // (sqrt 4 - 1) / 2 clamped
  EXPECT_DOUBLE_EQ(document::parts_margin(4000, 3000), 0.1);   // about 0.070, raised
  // About 0.207, between the limits 0.1 and 0.35, so this case shows the formula itself without
  // clamping.
  EXPECT_NEAR(document::parts_margin(3000, 2000), (std::sqrt(2.0) - 1.0) * 0.5, 1e-12);
}

TEST(DocumentView, ZoomTestLargeRuleAndStreamSwitch) {
  DocumentView v;
  v.reduced_scale = 0.5f;
  v.zoom = v.reduced_scale * document::PARTS_ZOOM;
  EXPECT_FALSE(document::zoomed_in(v));
  // The comparison is strict: a zoom equal to the threshold is not zoomed in, the next float above
  // it is.
  v.zoom = std::nextafter(v.zoom, 1.0f);
  EXPECT_TRUE(document::zoomed_in(v));

  EXPECT_TRUE(document::is_large(8000, 5000));
  // One pixel fewer than the 40,000,000 of 8000 x 5000, which already count as large.
  EXPECT_FALSE(document::is_large(3, 13'333'333));  // 39,999,999 exactly
  EXPECT_FALSE(document::stream_from_env("0"));
  for (const char* on : {static_cast<const char*>(nullptr), "", "1", "00", "0 "})
    EXPECT_TRUE(document::stream_from_env(on)) << (on ? on : "(unset)");
}

TEST(DocumentView, ChannelViewsValidByMode) {
  document::Document doc;
  DocumentView v;
  v.channel_view = document::VIEW_CHANNEL;
  // Index 3 is the fourth channel: CMYK has it, RGB ends at index 2. In gray mode even index 0 is
  // refused.
  v.channel_index = 3;
  doc.content.mode = document::MODE_CMYK;
  EXPECT_TRUE(document::channel_view_valid(doc, v));
  doc.content.mode = document::MODE_RGB;
  EXPECT_FALSE(document::channel_view_valid(doc, v));
  v.channel_index = 0;
  doc.content.mode = document::MODE_GRAY;
  EXPECT_FALSE(document::channel_view_valid(doc, v));
  v.channel_view = document::VIEW_SAVED;
  EXPECT_FALSE(document::channel_view_valid(doc, v));
}

TEST(DocumentView, PartsRequestGrowsTheVisibleRectangleWithinTheImage) {
  document::Document doc;
  doc.content.width = 10000;
  doc.content.height = 8000;
  DocumentView v;
  v.parts_view = true;
  v.reduced_scale = 0.25f;
  v.zoom = 1.0f;
  v.visible_rect = {100, 1000, 2100, 2500};                 // 2000 x 1500: margin 0.35
  EXPECT_FALSE(document::view_parts_region(doc, v, true));  // no composite kept yet
  // The margin adds 700 columns and 525 rows on each side: 100 - 700 is cut to 0, 2100 + 700 gives
  // 2800, and the rows become 475 to 3025. The request is set even though the call returns false.
  EXPECT_EQ(v.parts_request, (raster::Rect{0, 475, 2800, 3025}));
  // A false last argument also withdraws the request left by the call before.
  EXPECT_FALSE(document::view_parts_region(doc, v, false));
  EXPECT_FALSE(v.parts_request);
  // Not zoomed in: nothing is asked.
  v.zoom = 0.25f;
  EXPECT_FALSE(document::view_parts_region(doc, v, true));
  EXPECT_FALSE(v.parts_request);
}

TEST(DocumentView, FullPathComposesTheDocumentOverItsKeptBase) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto c = filled(256, 128, {{20000, 0, 0, 65535}, {40000, 0, 0, 65535}, {60000, 0, 0, 65535}});
  c.active = 2;
  auto doc = document::make_document(1, "view", std::move(c));
  DocumentView v;
  int handed = 0;
  v.await_readback = [&](const gpu::composite::ViewImage&) { ++handed; };
  EXPECT_EQ(document::compose_view(doc, v, {}), 255);
  EXPECT_FALSE(doc.view_dirty);
  EXPECT_EQ(handed, 1);
  // The base holds the two lower layers, and the active layer at position 2 starts the upper part.
  EXPECT_EQ(v.split, 2u);
  // Fatal on failure, because shown is dereferenced below.
  ASSERT_TRUE(v.shown);
  EXPECT_FALSE(v.plan);
  auto px = gpu::transfer::read_back_region(*ctx, *v.shown->image, 5, 6, 7, 8);
  ASSERT_TRUE(px);
  EXPECT_NEAR((*px)[0][0], 60000.0f / 65535.0f, 1e-4f);
  // Only the top layer changes: the next frame composites the upper part over the kept base.
  doc.content.layers[2].opacity = 0.0f;
  EXPECT_EQ(document::compose_view(doc, v, {}), 255);
  ASSERT_TRUE(v.shown);
  EXPECT_EQ(v.full.tiles_done, 1u);
  px = gpu::transfer::read_back_region(*ctx, *v.shown->image, 5, 6, 7, 8);
  ASSERT_TRUE(px);
  // With the top layer at opacity 0 the middle one shows, about 0.610. A stale frame would give
  // 0.916, and a base without the middle layer 0.305.
  EXPECT_NEAR((*px)[0][0], 40000.0f / 65535.0f, 1e-4f);
}

TEST(DocumentView, SamplingRunsOnlyTheTilesUnderTheRectangle) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // The fill divided by 65535 is 0.2, 0.4, 0.6 and 1, the values in want.
  auto doc = document::make_document(1, "sample", filled(1024, 64, {{13107, 26214, 39321, 65535}}));
  const raster::Rect rect{300, 10, 310, 14};
  const raster::Rgba want{0.2f, 0.4f, 0.6f, 1.0f};
  // The result is only as large as the rectangle and is addressed from its corner, so (9, 3) is
  // document pixel (309, 13). A failed ASSERT leaves just this lambda, and the test goes on.
  auto check = [&](const std::optional<document::CompositeImage>& got) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got->color.width(), 10u);
    EXPECT_EQ(got->color.height(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got->color.get(9, 3)[k], want[k], 1e-4f);
  };
  DocumentView v;
  check(document::composite_for_sampling(&doc, v,
                                         rect));  // no view yet: composited for the rectangle
  EXPECT_FALSE(document::composite_for_sampling(nullptr, v, rect));

  // Set before plan_view so that the plan is made with it: 1024 x 64 then splits into four tiles
  // in one row.
  v.full.tile_size_override = 256;
  auto p = gpu::composite::plan_view(v.full, doc.content, 0);
  ASSERT_TRUE(p);
  v.plan = std::move(*p);
  check(document::composite_for_sampling(&doc, v, rect));
  // Columns 300 to 309 lie within the second tile, 256 to 511, so one of the four tiles is enough.
  EXPECT_EQ(v.full.tiles_done, 1u);
  EXPECT_EQ(v.plan->position, 1u);
}

}  // namespace
