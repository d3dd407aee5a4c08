// The view composite: plan builds (what is queued and kept) and their runs, on documents of at
// most 65,536 pixels laid on 256-pixel tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>
#include <type_traits>

#include "blend.hpp"
#include "cmyk/mod.hpp"
#include "color.hpp"
#include "document/cpu.hpp"
#include "gpu/composite_readback.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/host_texels.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/screen.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"
#include "gpu/view.hpp"
#include "gpu/view_parts.hpp"
#include "num.hpp"

namespace {

namespace gc = gpu::composite;
using document::Layer;
using gc::LOWER;
using gc::UPPER;
using gc::ViewTile;

// [SECTION] pure rules

TEST(ViewParts, TileSizeLeavesRoomForTheReaches) {
  struct Case {
    std::optional<std::uint64_t> override_size;
    std::uint64_t lower, upper, max_side, want;
  };
  const Case cases[] = {
      {std::nullopt, 0, 0, 16384, 2048},    // no films
      {std::nullopt, 300, 0, 16384, 1792},  // min(1908, 15528, 2048) rounded down to 256
      {std::nullopt, 0, 1255, 16384, 256},  // nothing left: the alignment
      {std::nullopt, 0, 0, 2048, 1792},     // the device limit less the alignment
      {512, 300, 300, 16384, 512},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gc::view_tile_size(c.override_size, c.lower, c.upper, 256, c.max_side), c.want)
        << c.lower << " " << c.upper << " " << c.max_side;
}

TEST(ViewParts, RegionIsRoundedOutToTilesAndGrownByTheUpperReach) {
  const raster::Rect asked{1000, 1000, 3000, 2500};
  auto [r, lower] = gc::view_regions(asked, 10000, 8000, 2048, 0);
  EXPECT_EQ(r, (raster::Rect{0, 0, 4096, 4096}));
  EXPECT_EQ(lower, r);
  std::tie(r, lower) = gc::view_regions(asked, 10000, 8000, 2048, 300);
  EXPECT_EQ(lower, (raster::Rect{0, 0, 6144, 6144}));
  // No region, or one outside the image: the whole image.
  EXPECT_EQ(gc::view_regions(std::nullopt, 500, 300, 256, 0).first, (raster::Rect{0, 0, 500, 300}));
  EXPECT_EQ(gc::view_regions(raster::Rect{600, 0, 700, 10}, 500, 300, 256, 0).first,
            (raster::Rect{0, 0, 500, 300}));
  // Cut to the image at its far edges.
  EXPECT_EQ(gc::view_regions(raster::Rect{300, 10, 900, 900}, 500, 300, 256, 0).first,
            (raster::Rect{256, 0, 500, 300}));
}

// A stack of 8 x 8 pixel layers and groups, bottom first: (id, parent, clipped, group).
document::DocumentContent split_stack(
    std::initializer_list<std::tuple<std::uint64_t, std::optional<std::uint64_t>, bool, bool>>
        layers) {
  document::DocumentContent c;
  c.width = c.height = 8;
  for (const auto& [id, parent, clipped, group] : layers) {
    Layer l;
    l.id = id;
    l.parent = parent;
    l.clipped = clipped;
    if (group)
      l.content = document::Group{};
    else
      l.content = document::Pixels{raster::new_rgba16(8, 8, {})};
    c.layers.push_back(std::move(l));
  }
  return c;
}

TEST(ViewParts, SplitLiesBelowTheLayersAClippedLayerClipsOnto) {
  const auto c = split_stack(
      {{1, {}, false, false}, {2, {}, false, false}, {3, {}, true, false}, {4, {}, true, false}});
  EXPECT_EQ(gc::view_split(c, 3), 1u);
  EXPECT_EQ(gc::view_split(c, 1), 1u);
  EXPECT_EQ(gc::view_split(c, 9), 4u);  // past the end: the layer count
}

TEST(ViewParts, SplitOfANestedLayerIsTheOutermostGroupsStart) {
  const auto c = split_stack({{1, {}, false, false},
                              {2, 3, false, false},
                              {3, 4, false, true},
                              {4, {}, false, true},
                              {5, {}, false, false}});
  EXPECT_EQ(gc::view_split(c, 1), 1u);
}

TEST(ViewParts, MarginOfTheVisibleRectangle) {
  EXPECT_DOUBLE_EQ(gc::parts_margin(2000, 1500), 0.35);  // (sqrt 4 - 1) / 2 clamped
  EXPECT_DOUBLE_EQ(gc::parts_margin(4000, 3000), 0.1);   // about 0.070, raised
  EXPECT_NEAR(gc::parts_margin(3000, 2000), (std::sqrt(2.0) - 1.0) * 0.5, 1e-12);
}

TEST(ViewParts, ChangedRectsByRasterTile) {
  const std::vector<gc::TileChange> changes = {gc::TileChange::none(), gc::TileChange::of({1, 3}),
                                               gc::TileChange::all()};
  // 600 x 300: three raster tiles across.
  EXPECT_EQ(gc::changed_rects(changes, 0, 2, 600, 300),
            (std::vector<raster::Rect>{{256, 0, 512, 256}, {0, 256, 256, 300}}));
  EXPECT_EQ(gc::changed_rects(changes, 0, 3, 600, 300),
            (std::vector<raster::Rect>{{0, 0, 600, 300}}));
}

TEST(ViewParts, LayerKeysSeeSettingsNotPixels) {
  Layer a;
  a.id = 4;
  a.content = document::Pixels{raster::new_rgba16(10, 10, {})};
  Layer b = a;
  b.content = document::Pixels{raster::new_rgba16(10, 10, {1, 2, 3, 4})};
  const std::vector<Layer> one{a}, two{b};
  EXPECT_TRUE(
      gc::LayerKey::list_eq(gc::layer_keys(one, 0, 1, false), gc::layer_keys(two, 0, 1, false)));
  b.opacity = std::nextafter(1.0f, 0.0f);
  const std::vector<Layer> three{b};
  EXPECT_FALSE(
      gc::LayerKey::list_eq(gc::layer_keys(one, 0, 1, false), gc::layer_keys(three, 0, 1, false)));
}

// [SECTION] builds and runs on the GPU

constexpr std::uint64_t VIEW_W = 1024, VIEW_H = 64;  // four tiles of 256 in a row

Layer view_pixel_layer(std::uint64_t id, raster::Rgba16 fill,
                       document::BlendMode mode = document::BlendMode::Normal,
                       std::uint64_t w = VIEW_W, std::uint64_t h = VIEW_H) {
  Layer l;
  l.id = id;
  l.content = document::Pixels{raster::new_rgba16(w, h, fill)};
  l.blend = mode;
  return l;
}

document::DocumentContent view_doc_of(std::vector<Layer> layers) {
  document::DocumentContent d;
  d.width = VIEW_W;
  d.height = VIEW_H;
  d.layers = std::move(layers);
  return d;
}

// Paints one pixel of a layer, which gives its raster tile a new identity.
void paint(Layer& l, std::uint64_t x, std::uint64_t y, raster::Rgba16 v) {
  auto& r = *l.pixels();
  r.tile_mut(r.slot_of(x, y))[raster::Raster<raster::Rgba16>::index_in_tile(x, y)] = v;
}

blend::Rgba view_widen(raster::Rgba16 p) {
  return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
}

raster::Rgba view_texel(gpu::GpuContext& c, const std::shared_ptr<gpu::Texture>& t, std::uint64_t x,
                        std::uint64_t y) {
  auto px = gpu::transfer::read_back_region(c, *t, y, y + 1, x, x + 1);
  EXPECT_TRUE(px.has_value());
  return px ? (*px)[0] : raster::Rgba{};
}

void view_expect_near(const raster::Rgba& got, const blend::Rgba& want) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-4f) << "channel " << k;
}

gc::ViewState tiled_state() {
  gc::ViewState s;
  s.tile_size_override = 256;
  return s;
}

std::vector<ViewTile> run_all(gc::ViewState& s, gc::ViewPlan& p) {
  auto r = gc::document_view(s, p, gc::WHOLE_QUEUE);
  EXPECT_TRUE(r.has_value());
  return p.queue;
}

// A state whose first plan over the region has run as far as it can.
gc::ViewState first_run(const document::DocumentContent& doc, const raster::Rect& region) {
  auto s = tiled_state();
  s.view_region = region;
  auto p = gc::plan_view(s, doc, 0);
  EXPECT_TRUE(p.has_value());
  if (p) run_all(s, *p);
  return s;
}

const raster::Rgba16 VIEW_A = {52000, 13000, 26000, 65535}, VIEW_B = {6500, 39000, 58000, 45000},
                     VIEW_C = {30000, 30000, 0, 30000};

// Three layers of the three fills, the middle one screened.
document::DocumentContent view_three_layers() {
  return view_doc_of({view_pixel_layer(1, VIEW_A),
                      view_pixel_layer(2, VIEW_B, document::BlendMode::Screen),
                      view_pixel_layer(3, VIEW_C)});
}

TEST(ViewComposite, BudgetZeroDoesOneTileAndTheLargestBudgetTheRest) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  const auto doc = view_doc_of(
      {view_pixel_layer(1, VIEW_A), view_pixel_layer(2, VIEW_B, document::BlendMode::Multiply)});
  auto p = gc::plan_view(s, doc, 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->split, 0u);  // a split of one layer keeps no base
  EXPECT_EQ(p->queue.size(), 4u);
  auto r = gc::document_view(s, *p, 0);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(p->position, 1u);
  EXPECT_EQ(s.tiles_done, 1u);
  r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->display, (*r)->image);  // RGB: no display texture
  const auto want = blend::composite(view_widen(VIEW_A), view_widen(VIEW_B), 2, 1.0f);
  view_expect_near(view_texel(*ctx, (*r)->image, 5, 5), want);
  view_expect_near(view_texel(*ctx, (*r)->image, VIEW_W - 1, VIEW_H - 1), want);
}

// A device lost while the view rests: the next build keeps nothing made on it, and the picture
// the new device composites is of the edited layer.
TEST(ViewComposite, ALostDeviceLeavesNoKeptComposite) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
  auto p = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p);
  auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r && *r);
  const gpu::Texture* lost_image = s.current->image.get();
  r->reset();
  ctx->device->destroy();
  doc.layers[0] = view_pixel_layer(1, VIEW_C);
  auto p2 = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p2) << gpu::error_name(p2.error());
  auto now = gpu::context();
  ASSERT_TRUE(now);
  ASSERT_NE(now->get(), ctx.get());
  auto r2 = gc::document_view(s, *p2, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r2 && *r2);
  EXPECT_NE(s.current->image.get(), lost_image);
  view_expect_near(view_texel(**now, (*r2)->image, 5, 5), view_widen(VIEW_C));
}

// Showing an adjustment layer's grade selection, or hiding it again, composites the view
// afresh: the kept picture was made without it.
TEST(ViewComposite, ShowingTheGradeSelectionCompositesAfresh) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Layer adj;
  adj.id = 2;
  adjust::Adjustments a;
  a.exposure = 0.5f;
  a.grade.qualifier.on = true;
  adj.content = a;
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A), adj});
  const auto shown = [&](gc::ViewState& s) {
    auto p = gc::plan_view(s, doc, 0);
    EXPECT_TRUE(p);
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    EXPECT_TRUE(r && *r);
    return view_texel(*ctx, (*r)->image, 5, 5);
  };
  auto s = tiled_state();
  const auto plain = shown(s);
  doc.grade_selection_layer = 2;
  auto fresh = tiled_state();
  const auto selection = shown(fresh);
  EXPECT_NE(plain, selection);
  view_expect_near(shown(s), selection);
  doc.grade_selection_layer.reset();
  view_expect_near(shown(s), plain);
}

// A Lab document shows the grade selection too: a colour the qualifier leaves out shows grey.
TEST(ViewComposite, ALabDocumentShowsTheGradeSelection) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Layer adj;
  adj.id = 2;
  adjust::Adjustments a;
  a.grade.qualifier.on = true;
  a.grade.qualifier.hue = 250.0f;  // blues only
  a.grade.qualifier.hue_width = 10.0f;
  adj.content = a;
  // A strong red in Lab: lightness 50, a +60, b +40.
  auto doc = view_doc_of({view_pixel_layer(1, {32768, 48000, 43000, 65535}), adj});
  doc.mode = document::MODE_LAB;
  doc.grade_selection_layer = 2;
  auto s = tiled_state();
  auto p = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p);
  auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r && *r);
  ASSERT_NE((*r)->display, (*r)->image);
  const auto shown = view_texel(*ctx, (*r)->display, 5, 5);
  EXPECT_NEAR(shown[0], shown[1], 0.01f);
  EXPECT_NEAR(shown[1], shown[2], 0.01f);
}

TEST(ViewComposite, UpperPaintQueuesUpperTilesAndLowerOpacityRedrawsBoth) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  auto doc = view_three_layers();
  auto p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->queue.size(), 8u);
  run_all(s, *p);

  paint(doc.layers[2], 300, 10, {65535, 0, 0, 65535});
  p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->queue, (std::vector<ViewTile>{{UPPER, 1}}));
  EXPECT_TRUE(p->small_update);
  EXPECT_EQ(p->showable[1], 1);
  auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r && *r);
  const auto below = blend::composite(view_widen(VIEW_A), view_widen(VIEW_B), 7, 1.0f);
  view_expect_near(view_texel(*ctx, (*r)->image, 300, 10),
                   blend::composite(below, {1, 0, 0, 1}, 0, 1.0f));
  view_expect_near(view_texel(*ctx, (*r)->image, 600, 10),
                   blend::composite(below, view_widen(VIEW_C), 0, 1.0f));

  // A lower layer's pixels: its lower tile and the upper tile over it.
  paint(doc.layers[0], 700, 3, {0, 0, 0, 65535});
  p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->queue, (std::vector<ViewTile>{{LOWER, 2}, {UPPER, 2}}));
  run_all(s, *p);

  doc.layers[0].opacity = 0.5f;
  p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->queue.size(), 8u);
  EXPECT_FALSE(p->small_update);
  r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r && *r);
  const auto half = blend::composite({0, 0, 0, 0}, view_widen(VIEW_A), 0, 0.5f);
  view_expect_near(view_texel(*ctx, (*r)->image, 900, 60),
                   blend::composite(blend::composite(half, view_widen(VIEW_B), 7, 1.0f),
                                    view_widen(VIEW_C), 0, 1.0f));

  // An upper layer's blend mode: the upper part only, in full.
  doc.layers[2].blend = document::BlendMode::Multiply;
  p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->queue, (std::vector<ViewTile>{{UPPER, 0}, {UPPER, 1}, {UPPER, 2}, {UPPER, 3}}));
}

// Each finished image tells which of its pixels were drawn since the image before it, so that
// the screen presents only those again: the upper tiles drawn by every plan between the two
// (a lower tile alone shows nothing), and nothing known after a change drawn in full.
TEST(ViewComposite, AFinishedImageSaysWhatItDrewSinceTheOneBefore) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  auto doc = view_three_layers();
  const auto finish = [&](std::uint64_t budget = gc::WHOLE_QUEUE) {
    auto p = gc::plan_view(s, doc, 2);
    EXPECT_TRUE(p);
    auto r = p ? gc::document_view(s, *p, budget) : std::unexpected(gpu::GpuError::Failed);
    EXPECT_TRUE(r);
    return r && *r ? std::optional<gc::ViewImage>(std::move(**r)) : std::nullopt;
  };
  using Rects = std::vector<raster::Rect>;
  const auto first = finish();
  ASSERT_TRUE(first);
  EXPECT_NE(first->serial, 0u);
  EXPECT_EQ(first->after, 0u);

  paint(doc.layers[2], 300, 10, {65535, 0, 0, 65535});
  const auto upper = finish();
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->after, first->serial);
  EXPECT_EQ(upper->changed, (Rects{{256, 0, 512, 64}}));

  paint(doc.layers[0], 700, 3, {0, 0, 0, 65535});
  const auto lower = finish();
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->after, upper->serial);
  EXPECT_EQ(lower->changed, (Rects{{512, 0, 768, 64}}));

  // A plan left half done for a newer one: the image after both holds what each drew.
  paint(doc.layers[2], 10, 10, {0, 65535, 0, 65535});
  paint(doc.layers[2], 600, 10, {0, 65535, 0, 65535});
  EXPECT_FALSE(finish(0));
  paint(doc.layers[2], 900, 10, {0, 0, 65535, 65535});
  const auto two = finish();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->after, lower->serial);
  Rects drawn = two->changed;
  std::ranges::sort(drawn, {}, &raster::Rect::x0);
  drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
  EXPECT_EQ(drawn, (Rects{{0, 0, 256, 64}, {512, 0, 768, 64}, {768, 0, 1024, 64}}));

  doc.layers[0].opacity = 0.5f;
  const auto redrawn = finish();
  ASSERT_TRUE(redrawn);
  EXPECT_EQ(redrawn->after, 0u);
  EXPECT_NE(redrawn->serial, two->serial);
}

// A streamed view tracks the layers' tiles as they were: a change is the part of a tile whose
// pixels differ, so a stroke's few pixels are all the screen presents again (and all that a lower
// change marks); a tile written with the pixels it had is no change.
TEST(ViewComposite, AStreamedViewSaysWhichPixelsOfATileChanged) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  s.streaming = true;
  auto doc = view_three_layers();
  const auto plan = [&] {
    auto p = gc::plan_view(s, doc, 2);
    EXPECT_TRUE(p);
    return p ? std::optional<gc::ViewPlan>(std::move(*p)) : std::nullopt;
  };
  const auto finish = [&](gc::ViewPlan& p) {
    auto r = gc::document_view(s, p, gc::WHOLE_QUEUE);
    EXPECT_TRUE(r);
    return r && *r ? std::optional<gc::ViewImage>(std::move(**r)) : std::nullopt;
  };
  using Rects = std::vector<raster::Rect>;
  auto p = plan();
  ASSERT_TRUE(p && finish(*p));

  paint(doc.layers[2], 300, 10, {65535, 0, 0, 65535});
  paint(doc.layers[2], 310, 12, {65535, 0, 0, 65535});
  p = plan();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->queue, (std::vector<ViewTile>{{UPPER, 1}}));
  auto image = finish(*p);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->changed, (Rects{{300, 10, 311, 13}}));
  const auto below = blend::composite(view_widen(VIEW_A), view_widen(VIEW_B), 7, 1.0f);
  view_expect_near(view_texel(*ctx, image->image, 310, 12),
                   blend::composite(below, {1, 0, 0, 1}, 0, 1.0f));

  // Below the split: the lower tile and the whole upper tile over it.
  paint(doc.layers[0], 700, 3, {0, 0, 0, 65535});
  p = plan();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->queue, (std::vector<ViewTile>{{LOWER, 2}, {UPPER, 2}}));
  image = finish(*p);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->changed, (Rects{{512, 0, 768, 64}}));

  paint(doc.layers[2], 300, 10, {65535, 0, 0, 65535});  // the value it holds
  p = plan();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->queue.empty());
}

TEST(ViewComposite, PaintOutsideTheRegionIsDeferredAndTheRunWaits) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
  auto s = first_run(doc, {0, 0, 200, 64});
  ASSERT_TRUE(s.current);
  EXPECT_EQ(s.current->region, (raster::Rect{0, 0, 256, 64}));

  paint(doc.layers[0], 900, 1, {0, 0, 0, 0});
  auto p = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p);
  for (const auto& t : p->queue) EXPECT_FALSE(t.index == 0) << "only tiles outside the region";
  auto r = gc::document_view(s, *p, 0);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(p->position, p->queue.size());
  EXPECT_EQ(p->deferred.size(), p->queue.size());
  EXPECT_EQ(s.tiles_done, 0u);
}

TEST(ViewComposite, PanningKeepsTheOverlapAndQueuesOnlyNewTiles) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
  auto s = first_run(doc, {0, 0, 512, 64});
  s.view_region = raster::Rect{256, 0, 768, 64};
  auto p = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(s.current->region, (raster::Rect{256, 0, 768, 64}));
  EXPECT_EQ(p->queue, (std::vector<ViewTile>{{UPPER, 0}, {UPPER, 2}, {UPPER, 3}}));
  EXPECT_EQ(p->showable[2], 0);
  // The kept column moved with the region: its pixels are there before any tile runs.
  view_expect_near(view_texel(*ctx, s.current->image, 10, 10), view_widen(VIEW_A));
  auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // tiles 0 and 3 lie outside the region: deferred
  view_expect_near(view_texel(*ctx, s.current->image, 300, 10), view_widen(VIEW_A));
  EXPECT_EQ(s.tiles_done, 1u);
}

TEST(ViewComposite, LowerTexturesRetireAfterThreeUnchangedGenerationsAndComeBack) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  auto doc = view_doc_of(
      {view_pixel_layer(1, VIEW_A), view_pixel_layer(2, VIEW_B), view_pixel_layer(3, VIEW_C)});
  auto has = [&](std::uint64_t id) {
    return std::any_of(s.plan.pixels.begin(), s.plan.pixels.end(),
                       [&](const auto& e) { return e.key == id; });
  };
  std::uint64_t x = 0;
  for (int i = 0; i < 4; ++i) {
    paint(doc.layers[2], x++, 0, {1, 1, 1, 65535});
    auto p = gc::plan_view(s, doc, 2);
    ASSERT_TRUE(p);
    run_all(s, *p);
    EXPECT_TRUE(has(1)) << "build " << i;
  }
  paint(doc.layers[2], x++, 0, {1, 1, 1, 65535});
  auto p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  run_all(s, *p);
  EXPECT_FALSE(has(1));
  EXPECT_FALSE(has(2));
  EXPECT_TRUE(has(3));
  EXPECT_EQ(s.pixel_splits.size(), 2u);

  // Painting the retired layer brings its texture back and the kept base follows the paint.
  paint(doc.layers[0], 10, 20, {0, 65535, 0, 65535});
  p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->queue, (std::vector<ViewTile>{{LOWER, 0}, {UPPER, 0}}));
  EXPECT_TRUE(has(1));
  EXPECT_TRUE(has(2));
  auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r && *r);
  const auto lower = blend::composite({0, 1, 0, 1}, view_widen(VIEW_B), 0, 1.0f);
  view_expect_near(view_texel(*ctx, (*r)->image, 10, 20),
                   blend::composite(lower, view_widen(VIEW_C), 0, 1.0f));
}

TEST(ViewComposite, SharedImageIsCopiedBeforeWritingAndAtMostThreeAreSetAside) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
  std::vector<std::shared_ptr<gpu::Texture>> screen;
  for (int i = 0; i < 5; ++i) {
    paint(doc.layers[0], 500, 5, {std::uint16_t(1000 * i), 0, 0, 65535});
    auto p = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(p);
    if (i > 0) {
      EXPECT_NE(s.current->image, screen.back());
    }
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    ASSERT_TRUE(r && *r);
    screen.push_back((*r)->image);
    EXPECT_LE(s.current->replaced.size(), 3u);
  }
  // The screen's image of the first run still shows its pixels; the unchanged tiles were copied.
  view_expect_near(view_texel(*ctx, screen.front(), 500, 5), {0, 0, 0, 1});
  view_expect_near(view_texel(*ctx, screen.back(), 10, 5), view_widen(VIEW_A));
  EXPECT_EQ(s.current->replaced.size(), 3u);
}

// A texture the screen let go of comes back holding an older picture and is brought up to date
// from the tiles written since; whatever the screen still holds keeps its own picture.
TEST(ViewComposite, ATextureTakenBackHoldsEveryTileWrittenSinceItWasSetAside) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
  auto first = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(first);
  run_all(s, *first);
  // Each run paints one pixel of the next tile (0, 1, 2, 3, 0, …) with a colour of its own.
  const auto colour = [](int run) {
    return raster::Rgba16{std::uint16_t(4000 * run), 0, 0, 65535};
  };
  const auto x_of = [](int run) { return std::uint64_t(run % 4) * 256 + 7 + std::uint64_t(run); };
  std::vector<std::pair<int, std::shared_ptr<gpu::Texture>>> held;  // the screen's last two
  for (int run = 1; run <= 9; ++run) {
    paint(doc.layers[0], x_of(run), 9, colour(run));
    auto p = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(p);
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    ASSERT_TRUE(r && *r);
    held.emplace_back(run, (*r)->image);
    if (held.size() > 2) held.erase(held.begin());
    for (const auto& [seen, image] : held)
      for (int earlier = 1; earlier <= 9; ++earlier) {
        const bool painted = earlier <= seen;
        const raster::Rgba got = view_texel(*ctx, image, x_of(earlier), 9);
        SCOPED_TRACE(::testing::Message() << "run " << run << ", picture of run " << seen
                                          << ", pixel of run " << earlier);
        view_expect_near(got, painted ? view_widen(colour(earlier)) : view_widen(VIEW_A));
      }
  }
  EXPECT_FALSE(s.current->written.empty());
}

// On a CPU device the copy-on-write's textures are made ahead while the view is idle, one for
// each texture the view shows (the colour, a K lane, a display image) and then a second while
// room is left: while a stroke is painted the screen still holds the picture before the last.
// A spare holds the picture it was copied from; an edit written while nobody held the image,
// between the spare and the next copy, still reaches the next picture.
TEST(ViewComposite, ASpareMadeAheadTakesTheNextCopyAndCatchesUpOnTilesWrittenSince) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->native) GTEST_SKIP() << "spares are made ahead where the kernels run natively";
  for (const std::uint8_t mode : {document::MODE_RGB, document::MODE_LAB, document::MODE_CMYK}) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(mode));
    auto s = tiled_state();
    auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
    doc.mode = mode;
    if (mode == document::MODE_CMYK)
      doc.layers[0].k_plane = raster::new_rgba16(VIEW_W, VIEW_H, {13107, 9000, 0, 40000});
    auto first = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(first);
    run_all(s, *first);
    const auto shown = [&] {
      std::vector<const gpu::Texture*> out;
      for (const auto* t : {&s.current->image, &s.current->k_image, &s.current->display})
        if (*t) out.push_back(t->get());
      return out;
    };
    ASSERT_TRUE(gc::ready_spares(s));
    EXPECT_FALSE(gc::ready_spares(s)) << "made once";
    ASSERT_EQ(s.current->replaced.size(),
              std::min<std::size_t>(gc::SET_ASIDE_MOST, 2 * shown().size()));
    const std::shared_ptr<gpu::Texture>* slots[] = {&s.current->image, &s.current->k_image,
                                                    &s.current->display};
    for (std::uint8_t slot = 0; slot < 3; ++slot) {
      if (!*slots[slot]) continue;
      EXPECT_GE(std::ranges::count(s.current->replaced, slot, &gc::SetAside::slot), 1)
          << "slot " << int(slot);
    }
    std::vector<const gpu::Texture*> spares;  // held, they would be skipped
    for (const auto& r : s.current->replaced) spares.push_back(r.texture.get());

    // Nobody holds the image: the edit writes it in place and the spares stay behind it.
    const raster::Rgba16 red{60000, 0, 0, 65535}, green{0, 60000, 0, 65535};
    paint(doc.layers[0], 300, 9, red);
    auto p = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(p);
    auto held = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(std::ranges::count(spares, (*held)->image.get()), 0);

    // Now the screen holds them, and the next edit is written into the spares.
    paint(doc.layers[0], 700, 9, green);
    p = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(p);
    for (const gpu::Texture* t : shown()) EXPECT_EQ(std::ranges::count(spares, t), 1);
    auto next = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    ASSERT_TRUE(next && *next);
    if (mode != document::MODE_RGB) continue;
    view_expect_near(view_texel(*ctx, (*next)->image, 300, 9), view_widen(red));
    view_expect_near(view_texel(*ctx, (*next)->image, 700, 9), view_widen(green));
    view_expect_near(view_texel(*ctx, (*next)->image, 10, 9), view_widen(VIEW_A));
    view_expect_near(view_texel(*ctx, (*held)->image, 700, 9), view_widen(VIEW_A));
  }
}

// A change drawn in full (here the layer's opacity) while the screen shows the composite in its
// pending tiles starts from the picture shown. Without that, the texture taken back from the
// set-aside ones showed the picture of two changes before, and a pooled one whatever it held,
// until each tile was composited again.
TEST(ViewComposite, AFullRedrawOverTheShownPictureStartsFromIt) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  s.keep_shown = true;
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
  const auto picture = [](float opacity) {
    return blend::composite({0, 0, 0, 0}, view_widen(VIEW_A), 0, opacity);
  };
  std::shared_ptr<gpu::Texture> screen;  // the screen holds the last picture only
  for (int run = 0; run < 5; ++run) {
    doc.layers[0].opacity = 1.0f - 0.15f * static_cast<float>(run);
    auto p = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(p);
    if (run > 0) {
      SCOPED_TRACE(::testing::Message() << "run " << run << ", before its first tile");
      for (const std::uint64_t x : {10u, 300u, 900u})
        view_expect_near(view_texel(*ctx, s.current->image, x, 9),
                         picture(1.0f - 0.15f * static_cast<float>(run - 1)));
    }
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    ASSERT_TRUE(r && *r);
    screen = (*r)->image;
    view_expect_near(view_texel(*ctx, screen, 900, 9), picture(doc.layers[0].opacity));
  }
}

TEST(ViewComposite, AnEarlierPlanFailsAndLeavesTheCompositeAsItWas) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
  auto first = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(first);
  auto second = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(second);
  // Tiles still pending after the first plan are queued once more by the second, from the maps.
  EXPECT_EQ(second->queue.size(), 4u);
  const auto image = s.current->image;
  EXPECT_EQ(gc::document_view(s, *first, 1).error(), gpu::GpuError::Failed);
  EXPECT_EQ(s.current->image, image);
  EXPECT_EQ(first->position, 0u);
}

TEST(ViewComposite, SmallUpdateIsAtMostOneFullTile) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gc::ViewState s;
  s.tile_size_override = 2048;
  document::DocumentContent doc;
  doc.width = 4096;
  doc.height = 16;
  doc.layers = {view_pixel_layer(1, VIEW_A, document::BlendMode::Normal, 4096, 16)};
  auto p = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p);
  run_all(s, *p);
  paint(doc.layers[0], 5, 5, {});
  p = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->small_update);  // 2048 x 2048 = 4,194,304
  run_all(s, *p);
  paint(doc.layers[0], 5, 5, {1, 1, 1, 1});
  paint(doc.layers[0], 4000, 5, {});
  p = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->small_update);
  EXPECT_EQ(p->showable, (std::vector<std::uint8_t>{0, 0}));
}

// A view kept in half float holds the same picture within half precision (one unit in the last
// of a half's 11 significant bits: the conversion may round towards zero), in every texture it
// shows: the colour, the display image of a Lab document and the K
// lane of a CMYK one. The lower base stays float, as upper layers blend over it.
TEST(ViewComposite, HalfFloatViewMatchesTheFloatViewWithinHalfPrecision) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->half_float) GTEST_SKIP() << "no half-float textures on this device";
  for (const std::uint8_t mode : {document::MODE_RGB, document::MODE_LAB, document::MODE_CMYK}) {
    auto doc = view_doc_of({view_pixel_layer(1, VIEW_A),
                            view_pixel_layer(2, VIEW_B, document::BlendMode::Multiply),
                            view_pixel_layer(3, VIEW_C, document::BlendMode::Screen)});
    doc.mode = mode;
    if (mode == document::MODE_CMYK)
      for (auto& l : doc.layers)
        l.k_plane = raster::new_rgba16(VIEW_W, VIEW_H, {13107, 9000, 0, 40000});
    gc::ViewState full = tiled_state(), half = tiled_state();
    half.half_float = true;
    std::optional<gc::ViewImage> got[2];
    for (int i = 0; i < 2; ++i) {
      auto& s = i ? half : full;
      auto p = gc::plan_view(s, doc, 2);
      ASSERT_TRUE(p);
      auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
      ASSERT_TRUE(r && *r);
      got[i] = **r;
    }
    EXPECT_EQ(got[0]->image->format, gpu::Format::Rgba32Float);
    EXPECT_EQ(got[1]->image->format, gpu::Format::Rgba16Float);
    ASSERT_TRUE(half.current && half.current->base);
    EXPECT_EQ(half.current->base->format, gpu::Format::Rgba32Float);
    auto same = [&](const std::shared_ptr<gpu::Texture>& a,
                    const std::shared_ptr<gpu::Texture>& b) {
      ASSERT_EQ(bool(a), bool(b));
      if (!a) return;
      EXPECT_EQ(b->format, gpu::Format::Rgba16Float);
      for (const auto& [x, y] :
           {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {300, 17}, {VIEW_W - 1, VIEW_H - 1}}) {
        const auto f = view_texel(*ctx, a, x, y), h = view_texel(*ctx, b, x, y);
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(h[k], f[k], std::abs(f[k]) / 1024.0f + 1e-7f)
              << int(mode) << " at " << x << ", " << y << " channel " << k;
      }
    };
    same(got[0]->image, got[1]->image);
    same(got[0]->display, got[1]->display);
    same(got[0]->k_image, got[1]->k_image);
  }
}

TEST(ViewComposite, OtherModesShowAsRgbOfTheWorkingSpace) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Case {
    std::uint8_t mode;
    color::WorkingSpace space;
    raster::Rgba16 value;
  };
  const Case cases[] = {
      {document::MODE_GRAY, color::WorkingSpace::Srgb, {32768, 32768, 32768, 65535}},
      {document::MODE_LAB,
       color::WorkingSpace::ProPhoto,
       {40000, 20000, 45000, 65535}},  // a power curve
      {document::MODE_LAB, color::WorkingSpace::Srgb, {60000, 10000, 50000, 65535}},
  };
  for (const auto& c : cases) {
    gc::ViewState s;
    document::DocumentContent doc;
    doc.width = 256;
    doc.height = 16;
    doc.mode = c.mode;
    doc.space = std::uint8_t(c.space);
    doc.layers = {view_pixel_layer(1, c.value, document::BlendMode::Normal, 256, 16)};
    if (c.mode == document::MODE_CMYK)
      doc.layers[0].k_plane = raster::new_rgba16(256, 16, {13107, 13107, 13107, 65535});
    auto p = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(p);
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    ASSERT_TRUE(r && *r);
    ASSERT_NE((*r)->display, (*r)->image);
    const auto want =
        mode::to_rgb({num::widen16(c.value[0]), num::widen16(c.value[1]), num::widen16(c.value[2])},
                     *color::mode_from_byte(c.mode), c.space);
    const auto got = view_texel(*ctx, (*r)->display, 100, 3);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], want[k], 1e-3f) << int(c.mode) << " channel " << k;
    EXPECT_EQ(got[3], 1.0f);
    if (c.mode == document::MODE_GRAY) {
      EXPECT_NEAR(got[0], 0.504f, 0.002f);
    }
    EXPECT_EQ(bool((*r)->k_image), c.mode == document::MODE_CMYK);
    if ((*r)->k_image)
      view_expect_near(view_texel(*ctx, (*r)->k_image, 7, 7), {0.2f, 0.2f, 0.2f, 1.0f});
  }
}

// CMYK shows through the display grid, black ink included: the kernel's quadrilinear lookup
// matches the CPU lookup of the same grid tightly, and the CPU engine's own conversion within
// the grid's interpolation error.
TEST(ViewComposite, CmykShowsThroughTheDisplayGridWithItsBlack) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr float GRID_TOLERANCE = 1e-4f;    // the same lookup in float on both sides
  constexpr float ENGINE_TOLERANCE = 0.03f;  // 17 nodes per ink against the exact transform
  struct Case {
    raster::Rgba16 colour;  // stored C, M, Y (1 - ink) and alpha
    std::uint16_t k;        // stored 1 - K
    color::WorkingSpace space;
  };
  const Case cases[] = {
      {{65535, 65535, 65535, 65535},
       65535,
       color::WorkingSpace::Srgb},                       // paper: grid node (16, 16, 16, 16)
      {{0, 0, 0, 65535}, 0, color::WorkingSpace::Srgb},  // every ink full: node 0
      {{65535, 65535, 65535, 65535}, 0, color::WorkingSpace::Srgb},      // black ink alone
      {{50000, 20000, 10000, 65535}, 65535, color::WorkingSpace::Srgb},  // no black
      {{50000, 20000, 10000, 65535}, 30000, color::WorkingSpace::Srgb},  // the same with black
      {{12345, 54321, 33333, 65535}, 40000, color::WorkingSpace::AdobeRgb},
      {{30000, 30000, 30000, 32768},
       50000,
       color::WorkingSpace::ProPhoto},  // half alpha passes through
  };
  for (const auto& c : cases) {
    gc::ViewState s;
    document::DocumentContent doc;
    doc.width = 256;
    doc.height = 16;
    doc.mode = document::MODE_CMYK;
    doc.space = std::uint8_t(c.space);
    doc.layers = {view_pixel_layer(1, c.colour, document::BlendMode::Normal, 256, 16)};
    doc.layers[0].k_plane = raster::new_rgba16(256, 16, {c.k, c.k, c.k, 65535});
    auto p = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(p);
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    ASSERT_TRUE(r && *r);
    const auto got = view_texel(*ctx, (*r)->display, 100, 3);
    const color::Rgb cmy{num::widen16(c.colour[0]), num::widen16(c.colour[1]),
                         num::widen16(c.colour[2])};
    const float k = num::widen16(c.k);
    const auto grid = cmyk::grid_lookup(cmyk::gpu_grid(c.space), {cmy[0], cmy[1], cmy[2], k});
    const auto engine = cmyk::value_to_rgb(cmy, k, c.space);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(got[ch], grid[ch], GRID_TOLERANCE) << c.k << " channel " << ch;
      EXPECT_NEAR(got[ch], engine[ch], ENGINE_TOLERANCE) << c.k << " channel " << ch;
    }
    EXPECT_NEAR(got[3], num::widen16(c.colour[3]), 1e-6f);
  }
}

TEST(ViewComposite, CmykGridCornersAreReadExactly) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto grid = cmyk::gpu_grid(color::WorkingSpace::Srgb);
  const std::size_t last = cmyk::GRID_LEN - 3;
  for (const auto& [stored, node] : {std::pair<std::uint16_t, std::size_t>{65535, last}, {0, 0}}) {
    gc::ViewState s;
    document::DocumentContent doc;
    doc.width = 16;
    doc.height = 16;
    doc.mode = document::MODE_CMYK;
    doc.layers = {
        view_pixel_layer(1, {stored, stored, stored, 65535}, document::BlendMode::Normal, 16, 16)};
    doc.layers[0].k_plane = raster::new_rgba16(16, 16, {stored, stored, stored, 65535});
    auto p = gc::plan_view(s, doc, 0);
    ASSERT_TRUE(p);
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    ASSERT_TRUE(r && *r);
    const auto got = view_texel(*ctx, (*r)->display, 5, 5);
    for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(got[ch], grid[node + ch]) << stored;
  }
}

TEST(ViewComposite, StreamingUploadsWindowsAndEmptiesThemAtTheQueuesEnd) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto s = tiled_state();
  s.streaming = true;
  auto doc = view_three_layers();
  paint(doc.layers[0], 600, 30, {0, 0, 65535, 65535});
  auto p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  EXPECT_TRUE(s.plan.pixels.empty());  // nothing uploaded whole
  auto r = gc::document_view(s, *p, 1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(s.tile_uploads.pixels.empty());
  EXPECT_LE(s.tile_uploads.pixels.front().texture->width, 256u);
  r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(s.tile_uploads.pixels.empty());
  const auto lower = blend::composite({0, 0, 1, 1}, view_widen(VIEW_B), 7, 1.0f);
  view_expect_near(view_texel(*ctx, (*r)->image, 600, 30),
                   blend::composite(lower, view_widen(VIEW_C), 0, 1.0f));
}

// Runs the plan to its end, one call after another as frames would, until the image comes or a
// generous deadline passes.
std::optional<gc::ViewImage> run_until_done(gc::ViewState& s, gc::ViewPlan& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = gc::document_view(s, p, gc::WHOLE_QUEUE);
    EXPECT_TRUE(r.has_value());
    if (!r) return std::nullopt;
    if (*r) return std::move(**r);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the view did not finish";
  return std::nullopt;
}

TEST(ViewComposite, WindowsFilledAheadGiveTheStreamedCompositeAndOldFillsAreDropped) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto doc = view_three_layers();
  paint(doc.layers[0], 600, 30, {0, 0, 65535, 65535});

  auto streamed = tiled_state();
  streamed.streaming = true;
  auto sp = gc::plan_view(streamed, doc, 2);
  ASSERT_TRUE(sp);
  auto want = gc::document_view(streamed, *sp, gc::WHOLE_QUEUE);
  ASSERT_TRUE(want && *want);

  auto ahead = tiled_state();
  ahead.streaming = ahead.fill_ahead = true;
  auto p = gc::plan_view(ahead, doc, 2);
  ASSERT_TRUE(p);
  // Nothing is composited before the fill thread has answered: the call only asks.
  auto r = gc::document_view(ahead, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(ahead.tiles_done, 0u);
  // A new plan over an edited layer before those answers are used: they are of the old plan.
  paint(doc.layers[2], 700, 40, {65535, 0, 0, 65535});
  paint(doc.layers[2], 10, 10, {0, 65535, 0, 65535});
  p = gc::plan_view(ahead, doc, 2);
  ASSERT_TRUE(p);
  const auto got = run_until_done(ahead, *p);
  ASSERT_TRUE(got);
  EXPECT_TRUE(ahead.filled.empty());
  EXPECT_TRUE(ahead.tile_uploads.pixels.empty());

  sp = gc::plan_view(streamed, doc, 2);
  ASSERT_TRUE(sp);
  want = gc::document_view(streamed, *sp, gc::WHOLE_QUEUE);
  ASSERT_TRUE(want && *want);
  const auto a = gpu::transfer::read_back_region(*ctx, *got->image, 0, VIEW_H, 0, VIEW_W);
  const auto b = gpu::transfer::read_back_region(*ctx, *(*want)->image, 0, VIEW_H, 0, VIEW_W);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), b->size());
  EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size() * sizeof(raster::Rgba)), 0);
  view_expect_near(view_texel(*ctx, got->image, 700, 40), view_widen({65535, 0, 0, 65535}));
}

// Runs `body` on a thread of its own whose kernels stay on the device, as the interface
// thread's do.
template <class F>
auto on_interface_thread(F&& body) {
  std::invoke_result_t<F> out;
  std::thread t([&] {
    gpu::native::keep_kernels_on_device_on_this_thread();
    out = body();
  });
  t.join();
  return out;
}

struct ViewPixels {
  std::vector<raster::Rgba> image, display, k;
};

ViewPixels pixels_of(gpu::GpuContext& c, const gc::ViewImage& v, std::uint64_t w, std::uint64_t h) {
  ViewPixels out;
  const auto read = [&](const std::shared_ptr<gpu::Texture>& t, std::vector<raster::Rgba>& to) {
    if (!t) return;
    auto px = gpu::transfer::read_back_region(c, *t, 0, h, 0, w);
    ASSERT_TRUE(px);
    to = std::move(*px);
  };
  read(v.image, out.image);
  if (v.display != v.image) read(v.display, out.display);
  read(v.k_image, out.k);
  return out;
}

// The document's streamed composite on a thread that keeps its kernels on the device: what the
// native engine's fills are held to.
std::optional<ViewPixels> device_composite(gpu::GpuContext& c, gc::ViewState s,
                                           const document::DocumentContent& d, std::uint64_t w,
                                           std::uint64_t h) {
  return on_interface_thread([&] {
    s.streaming = true;
    auto p = gc::plan_view(s, d, 2);
    EXPECT_TRUE(p);
    std::optional<ViewPixels> out;
    if (!p) return out;
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
    EXPECT_TRUE(r && *r);
    if (r && *r) out = pixels_of(c, **r, w, h);
    EXPECT_EQ(s.tiles_composited_ahead, 0u);
    return out;
  });
}

float largest_difference(const std::vector<raster::Rgba>& a, const std::vector<raster::Rgba>& b) {
  EXPECT_EQ(a.size(), b.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    for (int k = 0; k < 4; ++k) {
      const float d = std::fabs(a[i][k] - b[i][k]);
      worst = std::max(worst, d == d ? d : 1.0f);
    }
  return worst;
}

// On a device whose kernels run natively the fill thread composites every tile's window, while
// the interface thread's own kernels stay on the device: the picture is the device kernels'
// (within the twins' tolerance) in every mode, its lower tiles before the upper ones that blend
// over them, and an edit above the split is composited ahead too. The interface thread
// composites none itself: its kernels would wait on the device for the driver to compile them.
TEST(ViewComposite, TilesCompositedOnTheFillThreadShowTheDevicesPicture) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->native) GTEST_SKIP() << "the device's kernels do not run natively here";
  struct Case {
    std::uint8_t mode;
    color::WorkingSpace space;
    bool half = false;  // the shown textures in half float, converted on the fill thread
  };
  const Case cases[] = {{document::MODE_RGB, color::WorkingSpace::Srgb},
                        {document::MODE_RGB, color::WorkingSpace::Srgb, true},
                        {document::MODE_LAB, color::WorkingSpace::ProPhoto},
                        {document::MODE_CMYK, color::WorkingSpace::Srgb, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode) * 2 + int(c.half));
    auto doc = view_three_layers();
    doc.mode = c.mode;
    doc.space = std::uint8_t(c.space);
    if (c.mode == document::MODE_CMYK)
      for (auto& l : doc.layers)
        l.k_plane = raster::new_rgba16(VIEW_W, VIEW_H, {13107, 13107, 13107, 65535});
    paint(doc.layers[0], 600, 30, {0, 0, 65535, 65535});
    paint(doc.layers[1], 100, 10, {65535, 0, 0, 65535});
    auto edited = doc;
    paint(edited.layers[2], 900, 50, {0, 65535, 0, 65535});

    const auto on_device = [&](const document::DocumentContent& d) {
      auto s = tiled_state();
      s.half_float = c.half;
      return device_composite(*ctx, std::move(s), d, VIEW_W, VIEW_H);
    };
    const auto want = on_device(doc), want_edited = on_device(edited);
    ASSERT_TRUE(want && want_edited);

    struct Ahead {
      std::optional<ViewPixels> first, edited;
      std::uint64_t first_tiles = 0, first_ahead = 0, edited_ahead = 0, twins = 0;
    };
    const Ahead got = on_interface_thread([&] {
      Ahead a;
      auto s = tiled_state();
      s.streaming = s.fill_ahead = true;
      s.half_float = c.half;
      const std::uint64_t twins = gpu::native::twin_runs();
      auto p = gc::plan_view(s, doc, 2);
      EXPECT_TRUE(p);
      if (!p) return a;
      a.first_tiles = p->queue.size();
      const auto first = run_until_done(s, *p);
      if (first) a.first = pixels_of(*ctx, *first, VIEW_W, VIEW_H);
      a.first_ahead = s.tiles_composited_ahead;
      p = gc::plan_view(s, edited, 2);
      EXPECT_TRUE(p);
      if (!p) return a;
      EXPECT_EQ(p->queue, (std::vector<ViewTile>{{UPPER, 3}}));
      const auto second = run_until_done(s, *p);
      if (second) a.edited = pixels_of(*ctx, *second, VIEW_W, VIEW_H);
      a.edited_ahead = s.tiles_composited_ahead - a.first_ahead;
      a.twins = gpu::native::twin_runs() - twins;
      return a;
    });
    ASSERT_TRUE(got.first && got.edited);
    // The four upper tiles went ahead once the four lower ones were in.
    EXPECT_EQ(got.first_tiles, 8u);
    EXPECT_EQ(got.first_ahead, 8u);
    EXPECT_EQ(got.edited_ahead, 1u);
    EXPECT_GT(got.twins, 0u);
    for (const auto& [a, b] : {std::pair{&*got.first, &*want}, {&*got.edited, &*want_edited}}) {
      EXPECT_LE(largest_difference(a->image, b->image), 1e-5f);
      EXPECT_LE(largest_difference(a->display, b->display), 1e-5f);
      EXPECT_LE(largest_difference(a->k, b->k), 1e-5f);
    }
    EXPECT_EQ(got.first->display.empty(), c.mode == document::MODE_RGB);
    EXPECT_EQ(got.first->k.empty(), c.mode != document::MODE_CMYK);
  }
}

// On a device whose kernels run natively a call asks for more than one request's tiles, so that
// the fill thread goes on to the next request without waiting for a frame: the picture is the
// device's all the same, and so is that of a plan made while those requests are out.
TEST(ViewComposite, NativeFillsOfSeveralRequestsOutGiveTheDevicesComposite) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->native) GTEST_SKIP() << "the device's kernels do not run natively";
  // Tiles of 256 (the 128 asked for, at the device's alignment) over 2048 x 512: 16 a part,
  // both parts queued. The lower part's tiles alone are more than a request's, and the upper
  // tiles wait for them.
  constexpr std::uint64_t W = 2048, H = 512;
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A, document::BlendMode::Normal, W, H),
                          view_pixel_layer(2, VIEW_B, document::BlendMode::Screen, W, H),
                          view_pixel_layer(3, VIEW_C, document::BlendMode::Normal, W, H)});
  doc.width = W;
  doc.height = H;
  paint(doc.layers[0], 1600, 30, {0, 0, 65535, 65535});
  paint(doc.layers[1], 100, 200, {65535, 0, 0, 65535});
  auto edited = doc;
  paint(edited.layers[2], 1900, 250, {0, 65535, 0, 65535});
  paint(edited.layers[0], 5, 60, {0, 65535, 0, 65535});
  const auto small_tiles = [] {
    gc::ViewState s;
    s.tile_size_override = 128;
    return s;
  };
  const auto want = device_composite(*ctx, small_tiles(), doc, W, H),
             want_edited = device_composite(*ctx, small_tiles(), edited, W, H);
  ASSERT_TRUE(want && want_edited);

  struct Ahead {
    std::optional<ViewPixels> first, edited;
    std::size_t asked = 0;
  };
  const Ahead got = on_interface_thread([&] {
    Ahead a;
    auto s = small_tiles();
    s.streaming = s.fill_ahead = true;
    auto p = gc::plan_view(s, doc, 2);
    EXPECT_TRUE(p);
    if (!p) return a;
    auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);  // only asks
    EXPECT_TRUE(r && !*r);
    {
      // Answers stay in the box until the next call takes them.
      std::lock_guard lk(s.fills->m);
      a.asked = s.fills->asked.size() + s.fills->answers.size();
    }
    // A new plan while they are out: their answers are of the old one.
    p = gc::plan_view(s, edited, 2);
    EXPECT_TRUE(p);
    if (!p) return a;
    if (const auto second = run_until_done(s, *p)) a.edited = pixels_of(*ctx, *second, W, H);
    p = gc::plan_view(s, doc, 2);
    EXPECT_TRUE(p);
    if (!p) return a;
    if (const auto third = run_until_done(s, *p)) a.first = pixels_of(*ctx, *third, W, H);
    EXPECT_TRUE(s.filled.empty());
    return a;
  });
  EXPECT_GT(got.asked, 8u) << "more than one request's tiles out after one call";
  ASSERT_TRUE(got.first && got.edited);
  for (const auto& [a, b] : {std::pair{&*got.first, &*want}, {&*got.edited, &*want_edited}})
    EXPECT_LE(largest_difference(a->image, b->image), 1e-5f);
}

// On a device whose kernels run natively, the canvas renders a finished picture on the screen
// thread: the picture is host memory, the render equals the device kernel's, and the view
// composite that runs meanwhile draws its next picture elsewhere.
TEST(ViewScreenThread, APictureRendersAsOnTheDeviceWhileTheNextIsComposited) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->native) GTEST_SKIP() << "the device's kernels do not run natively";
  auto doc = view_three_layers();
  auto s = tiled_state();
  s.half_float = true;  // as the reduced view
  auto p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  const auto first = on_interface_thread([&] { return run_until_done(s, *p); });
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->display && gpu::hal::host_texels(*first->display->handle()));
  // The device kernel's render of it, on a thread that keeps its kernels there.
  const gpu::screen::ScreenView view{70, 40, -3.0, 2.0, 9.5};  // an area mean, off the corner
  const auto on_device = [&] {
    return on_interface_thread([&] {
      gpu::screen::ScreenState state;
      const gpu::screen::TextureSource from{first->display, ctx};
      EXPECT_TRUE(gpu::screen::render(ctx, state, from, 0, view, {}, false));
      auto bytes = gpu::screen::read_view(state);
      EXPECT_TRUE(bytes);
      return bytes.value_or(std::vector<std::uint8_t>{});
    });
  };
  const auto want = on_device();

  auto job = std::make_shared<gpu::screen::HostRender>();
  job->source = gpu::screen::TextureSource{first->display, ctx};
  job->view = view;
  ASSERT_TRUE(gpu::screen::start_host_render(ctx, job));
  paint(doc.layers[2], 700, 40, {65535, 0, 0, 65535});
  p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  const auto second = on_interface_thread([&] { return run_until_done(s, *p); });
  ASSERT_TRUE(second);
  view_expect_near(view_texel(*ctx, second->image, 700, 40), view_widen({65535, 0, 0, 65535}));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (job->done->load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(job->done->load(), 1) << "the render on the screen thread";
  ASSERT_EQ(job->width * job->height * 4, job->rows.size());
  EXPECT_EQ(job->rows, want);
  EXPECT_EQ(on_device(), want) << "the picture read was drawn over";
}

// The program's end stops the fill thread before its exit handlers: the stop waits for the task
// at work, whose fills all answer, and a fill asked for later never runs. It stops the thread for
// good, so the case runs in a process of its own.
TEST(ViewFillThread, StopLetsTheTaskAtWorkFinishAndRunsNoLaterFill) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto doc = view_three_layers();
  auto s = tiled_state();
  s.streaming = s.fill_ahead = true;
  auto p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);  // asks for the first tiles
  ASSERT_TRUE(r && !*r);
  std::size_t asked = 0;
  {
    std::lock_guard lk(s.fills->m);
    asked = s.fills->asked.size() + s.fills->answers.size();
  }
  EXPECT_GT(asked, 0u);
  // The task is at work once its first tile has answered.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (bool answered = false; !answered && std::chrono::steady_clock::now() < deadline;) {
    {
      std::lock_guard lk(s.fills->m);
      answered = !s.fills->answers.empty();
    }
    if (!answered) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  gc::stop_fill_thread();
  {
    std::lock_guard lk(s.fills->m);
    EXPECT_FALSE(s.fills->running);
    EXPECT_EQ(s.fills->answers.size(), asked);
  }
  paint(doc.layers[2], 700, 40, {65535, 0, 0, 65535});
  p = gc::plan_view(s, doc, 2);
  ASSERT_TRUE(p);
  r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r && !*r);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(s.tiles_done, 0u);
}

}  // namespace

namespace {

// A film layer reads around each pixel: the view's tiles widen their windows and align to the
// film's reduced grids, so that the tiled view shows the pixels of the whole composite.
TEST(ViewComposite, FilmLayersShowAsTheWholeComposite) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t w = 600, h = 40;
  auto ramp = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      ramp.tile_mut(ramp.slot_of(x, y))[raster::Raster<raster::Rgba16>::index_in_tile(x, y)] = {
          std::uint16_t(x * 100), std::uint16_t((x / 9) % 2 ? 65535 : y * 1500),
          std::uint16_t(65535 - x * 100), 65535};
  document::DocumentContent doc;
  doc.width = w;
  doc.height = h;
  Layer base;
  base.id = 1;
  base.content = document::Pixels{ramp};
  adjust::Adjustments a;
  a.film.stock = 3;  // strong halation
  a.film.halation = 2.0f;
  Layer film;
  film.id = 2;
  film.content = a;
  doc.layers = {base, film};
  auto s = tiled_state();
  auto p = gc::plan_view(s, doc, 0);
  ASSERT_TRUE(p);
  auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  ASSERT_TRUE(r && *r);
  const auto& img = **r;
  const auto whole = document::composite_gpu(doc, 0, 2, true);
  ASSERT_TRUE(whole);
  auto px = gpu::transfer::read_back_region(*ctx, *img.image, 0, h, 0, w);
  ASSERT_TRUE(px);
  float worst = 0.0f;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k)
        worst = std::max(worst, std::fabs((*px)[y * w + x][k] - whole->color.get(x, y)[k]));
  EXPECT_LE(worst, 1e-5f);
}

// [SECTION] reading a rectangle of the finished composite

// The finished composite of `doc` over `region` (none: the whole image), as the view hands it on.
std::optional<gc::ViewImage> finished_view(const gpu::ContextRef& ctx,
                                           const document::DocumentContent& doc,
                                           std::optional<raster::Rect> region) {
  auto s = tiled_state();
  s.view_region = region;
  auto p = gc::plan_view(s, doc, 0);
  if (!p) return std::nullopt;
  // A run over a region hands no image back while the tiles outside it wait: the view takes the
  // composite as it stands then.
  auto r = gc::document_view(s, *p, gc::WHOLE_QUEUE);
  if (!r || p->position < p->queue.size() || !s.current || !s.current->image) return std::nullopt;
  const gc::ViewComposite& c = *s.current;
  return gc::ViewImage{
      c.image, c.display ? c.display : c.image, c.k_image, ctx, c.region.x0, c.region.y0, c.width,
      c.height};
}

// A rectangle read back from the composite of a region is the CPU composite of those pixels:
// the region's origin is taken off, the rectangle alone comes back, and its alpha too.
TEST(ViewRegionRead, ARectangleOfTheCompositeIsTheCpuCompositeOfIt) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto doc = view_three_layers();
  paint(doc.layers[2], 310, 12, {0, 65535, 0, 65535});
  paint(doc.layers[0], 335, 28, {0, 0, 0, 0});
  const auto view = finished_view(ctx, doc, raster::Rect{300, 0, 600, VIEW_H});
  ASSERT_TRUE(view);
  ASSERT_EQ(view->x0, 256u);  // the region rounded out to tiles
  const auto cpu = document::composite_cpu(doc);
  const raster::Rect rect{300, 10, 340, 30};
  const auto got = gc::read_region(*view, rect);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->color.width(), 40u);
  ASSERT_EQ(got->color.height(), 20u);
  EXPECT_FALSE(got->k);
  for (std::uint64_t y = rect.y0; y < rect.y1; ++y)
    for (std::uint64_t x = rect.x0; x < rect.x1; ++x) {
      const auto g = got->color.get(x - rect.x0, y - rect.y0);
      const auto w = cpu.colour.get(x, y);
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(g[k], w[k], 2e-4f) << x << "," << y << " channel " << k;
    }
}

// What the region does not hold is no read: a rectangle starting left of the region's origin or
// reaching beyond its texture fails without GPU work, as does one that is empty once cut to the
// document; one reaching beyond the document is cut to it.
TEST(ViewRegionRead, OnlyRectanglesInsideTheRegionAreRead) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto doc = view_doc_of({view_pixel_layer(1, VIEW_A)});
  const auto region = finished_view(ctx, doc, raster::Rect{300, 0, 600, VIEW_H});
  const auto whole = finished_view(ctx, doc, std::nullopt);
  ASSERT_TRUE(region && whole);
  struct Case {
    const gc::ViewImage* view;
    raster::Rect rect;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> size;  // none: Failed
  };
  const Case cases[] = {
      {&*region, {250, 0, 260, 10}, std::nullopt},                // left of the origin (256)
      {&*region, {700, 0, 800, 10}, std::nullopt},                // beyond the texture (768)
      {&*region, {300, 0, 300, 10}, std::nullopt},                // empty
      {&*whole, {2000, 0, 3000, 10}, std::nullopt},               // wholly beyond the document
      {&*whole, {1000, 60, 5000, 5000}, std::pair{24ull, 4ull}},  // cut to the document
      {&*region, {256, 0, 768, 1}, std::pair{512ull, 1ull}},      // the region's full width
  };
  for (const auto& c : cases) {
    const auto got = gc::read_region(*c.view, c.rect);
    ASSERT_EQ(got.has_value(), c.size.has_value()) << c.rect.x0 << "," << c.rect.y0;
    if (!got) {
      EXPECT_EQ(got.error(), gpu::GpuError::Failed);
      continue;
    }
    EXPECT_EQ(got->color.width(), c.size->first);
    EXPECT_EQ(got->color.height(), c.size->second);
    view_expect_near(got->color.get(0, 0), view_widen(VIEW_A));
  }
}

// A composite of a context made again since means nothing on the current one: no read.
TEST(ViewRegionRead, ACompositeOfAnotherContextIsNotRead) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto view = finished_view(ctx, view_doc_of({view_pixel_layer(1, VIEW_A)}), std::nullopt);
  ASSERT_TRUE(view);
  view->device.reset();
  const auto got = gc::read_region(*view, {0, 0, 8, 8});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), gpu::GpuError::Failed);
}

// A CMYK composite gives its black lane with the colour, read from the same rectangle.
TEST(ViewRegionRead, ACmykCompositeGivesItsBlackLane) {
  GPU_CONTEXT_OR_SKIP(ctx);
  document::DocumentContent doc;
  doc.width = 256;
  doc.height = 16;
  doc.mode = document::MODE_CMYK;
  doc.layers = {
      view_pixel_layer(1, {50000, 20000, 10000, 65535}, document::BlendMode::Normal, 256, 16)};
  doc.layers[0].k_plane = raster::new_rgba16(256, 16, {30000, 30000, 30000, 65535});
  const auto view = finished_view(ctx, doc, std::nullopt);
  ASSERT_TRUE(view);
  const auto got = gc::read_region(*view, {10, 2, 14, 5});
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->k);
  EXPECT_EQ(got->k->width(), 4u);
  EXPECT_NEAR(got->k->get(3, 2)[0], num::widen16(30000), 1e-4f);
  EXPECT_NEAR(got->color.get(0, 0)[0], num::widen16(50000), 1e-4f);
}

}  // namespace
