// The document composite on the GPU, and the CPU composite, against the CPU blend formulas and
// each other, on small documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "blend.hpp"
#include "brush/mod.hpp"
#include "document/cpu.hpp"
#include "fill/apply.hpp"
#include "fill/mod.hpp"
#include "gpu/composite_passes.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/test_util.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/rows.hpp"
#include "raster/scan.hpp"

namespace {

using document::Layer;
constexpr std::uint64_t DOCUMENT_COMPOSITE_GPU_W = 40, DOCUMENT_COMPOSITE_GPU_H = 30;
// Layer pixels are 16-bit; the GPU may read them through a normalised 16-bit texture.
constexpr float DOCUMENT_COMPOSITE_GPU_TOLERANCE = 1e-4f;

Layer pixel_layer(std::uint64_t id, raster::Rgba16 fill,
                  document::BlendMode mode = document::BlendMode::Normal, float opacity = 1.0f) {
  Layer l;
  l.id = id;
  l.content = document::Pixels{
      raster::new_rgba16(DOCUMENT_COMPOSITE_GPU_W, DOCUMENT_COMPOSITE_GPU_H, fill)};
  l.blend = mode;
  l.opacity = opacity;
  return l;
}

Layer group_layer(std::uint64_t id, bool pass_through, float opacity) {
  Layer l;
  l.id = id;
  l.content = document::Group{pass_through, false};
  l.opacity = opacity;
  return l;
}

blend::Rgba widen(raster::Rgba16 p) {
  return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
}

void expect_near(const raster::Rgba& got, const blend::Rgba& want) {
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(got[k], want[k], DOCUMENT_COMPOSITE_GPU_TOLERANCE) << "channel " << k;
}

document::DocumentContent document_composite_gpu_doc_of(std::vector<Layer> layers,
                                                        std::uint8_t mode = document::MODE_RGB) {
  document::DocumentContent d;
  d.width = DOCUMENT_COMPOSITE_GPU_W;
  d.height = DOCUMENT_COMPOSITE_GPU_H;
  d.mode = mode;
  d.layers = std::move(layers);
  return d;
}

const raster::Rgba16 A = {52000, 13000, 26000, 65535}, B = {6500, 39000, 58000, 45000};

TEST(CompositeGpu, LayersByModeAndOpacity) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto doc = document_composite_gpu_doc_of(
      {pixel_layer(1, A), pixel_layer(2, B, document::BlendMode::Multiply, 0.5f)});
  auto r = document::composite_gpu(doc, 0, 2, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->k);
  const auto want = blend::composite(widen(A), widen(B), 2, 0.5f);
  expect_near(r->color.get(0, 0), want);
  expect_near(r->color.get(DOCUMENT_COMPOSITE_GPU_W - 1, DOCUMENT_COMPOSITE_GPU_H - 1), want);
  // An empty range is transparent.
  auto empty = document::composite_gpu(doc, 5, 9, true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->color.get(3, 3), (raster::Rgba{0, 0, 0, 0}));
}

// The bucket's "all layers" area: decided on the GPU composite, painted into the empty layer on
// top. The composite's floats decide as the layer's 16-bit values would.
TEST(CompositeGpu, BucketAreaFollowsTheVisibleImage) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Layer below = pixel_layer(1, A);
  auto& px = std::get<document::Pixels>(below.content).raster;
  for (std::uint64_t y = 0; y < DOCUMENT_COMPOSITE_GPU_H; ++y)
    for (std::uint64_t x = DOCUMENT_COMPOSITE_GPU_W / 2; x < DOCUMENT_COMPOSITE_GPU_W; ++x)
      px.tile_mut(0)[px.index_in_tile(x, y)] = {6500, 39000, 58000, 65535};
  document::Document d;
  d.content = document_composite_gpu_doc_of({std::move(below), pixel_layer(2, {})});
  d.content.active = 1;
  auto r = document::composite_gpu(d.content, 0, 2, true);
  ASSERT_TRUE(r);
  const auto area = fill::bucket(r->color, r->k ? &*r->k : nullptr, 3, 3, fill::CONTIGUOUS);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->box,
            (raster::Rect{0, 0, DOCUMENT_COMPOSITE_GPU_W / 2, DOCUMENT_COMPOSITE_GPU_H}));
  const auto own = fill::bucket(std::get<document::Pixels>(d.content.layers[0].content).raster,
                                nullptr, 3, 3, fill::CONTIGUOUS);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->box, area->box);
  fill::ColourFill f;
  f.colour = {1.0f, 1.0f, 1.0f};
  fill::fill_coverage(d, area->coverage, area->box, f);
  const auto& top = *d.content.layers[1].pixels();
  EXPECT_EQ(top.get(0, 0), (raster::Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_EQ(top.get(DOCUMENT_COMPOSITE_GPU_W / 2, 0), (raster::Rgba16{0, 0, 0, 0}));
}

TEST(CompositeGpu, PassThroughGroupAtHalfOpacity) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Layer child = pixel_layer(2, B, document::BlendMode::Screen);
  child.parent = 3;
  auto doc = document_composite_gpu_doc_of({pixel_layer(1, A), child, group_layer(3, true, 0.5f)});
  auto r = document::composite_gpu(doc, 0, 3, true);
  ASSERT_TRUE(r);
  const auto inside = blend::composite(widen(A), widen(B), 7, 1.0f);
  expect_near(r->color.get(5, 5), blend::mix_premultiplied(widen(A), inside, 0.5f));
  // Isolated, the group's children composite alone and go over by the group's opacity.
  std::get<document::Group>(doc.layers[2].content).pass_through = false;
  auto iso = document::composite_gpu(doc, 0, 3, true);
  ASSERT_TRUE(iso);
  expect_near(iso->color.get(5, 5), blend::composite(widen(A), widen(B), 0, 0.5f));
}

TEST(CompositeGpu, HiddenClippingBaseHidesItsClippedLayers) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Layer base = pixel_layer(2, B);
  Layer clipped = pixel_layer(3, {65535, 65535, 65535, 65535});
  clipped.clipped = true;
  auto doc = document_composite_gpu_doc_of({pixel_layer(1, A), base, clipped});
  auto shown = document::composite_gpu(doc, 0, 3, true);
  ASSERT_TRUE(shown);
  // The clipped white takes the base's alpha.
  expect_near(shown->color.get(1, 1), blend::composite(widen(A), {1, 1, 1, widen(B)[3]}, 0, 1.0f));
  doc.layers[1].visible = false;
  auto hidden = document::composite_gpu(doc, 0, 3, true);
  ASSERT_TRUE(hidden);
  expect_near(hidden->color.get(1, 1), widen(A));
}

TEST(CompositeGpu, KLaneIsWhiteForALayerWithoutAKPlane) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Layer with_k = pixel_layer(2, B);
  with_k.k_plane = raster::new_rgba16(DOCUMENT_COMPOSITE_GPU_W, DOCUMENT_COMPOSITE_GPU_H,
                                      {13107, 13107, 13107, 65535});
  auto doc = document_composite_gpu_doc_of({pixel_layer(1, A)}, document::MODE_CMYK);
  auto r = document::composite_gpu(doc, 0, 1, false);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->k);
  EXPECT_EQ(r->color.get(2, 2), (raster::Rgba{0, 0, 0, 0}));  // the colour lane was not asked for
  expect_near(r->k->get(2, 2), {1, 1, 1, 1});
  doc.layers.push_back(with_k);
  auto both = document::composite_gpu(doc, 0, 2, true);
  ASSERT_TRUE(both);
  expect_near(both->k->get(2, 2),
              blend::composite({1, 1, 1, 1}, {0.2f, 0.2f, 0.2f, widen(B)[3]}, 0, 1.0f));
}

TEST(CompositeGpu, ImagesOfAnotherSizeFailEvenOutsideTheRange) {
  auto doc = document_composite_gpu_doc_of({pixel_layer(1, A), pixel_layer(2, B)});
  doc.layers[1].mask =
      raster::new_mask(DOCUMENT_COMPOSITE_GPU_W + 1, DOCUMENT_COMPOSITE_GPU_H, 65535);
  auto r = document::composite_gpu(doc, 0, 1, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), gpu::GpuError::Failed);
}

// The CMYK composite the sampling tools read: none for other modes, whatever the GPU would do.
TEST(CmykComposite, OnlyACmykDocumentHasOne) {
  for (const std::uint8_t mode : {document::MODE_RGB, document::MODE_GRAY, document::MODE_LAB}) {
    document::Document d;
    d.content = document_composite_gpu_doc_of({pixel_layer(1, A)}, mode);
    EXPECT_FALSE(document::cmyk_composite(d)) << int(mode);
  }
}

TEST(CmykComposite, AFailedCompositeGivesABlankRasterAndOneLogLine) {
  gpu_test::LogCapture log;
  document::Document d;
  d.content = document_composite_gpu_doc_of({pixel_layer(1, A)}, document::MODE_CMYK);
  // A mask of another size makes the composite fail before any device is asked.
  d.content.layers[0].mask =
      raster::new_mask(DOCUMENT_COMPOSITE_GPU_W + 1, DOCUMENT_COMPOSITE_GPU_H, 65535);
  const auto r = document::cmyk_composite(d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width(), DOCUMENT_COMPOSITE_GPU_W);
  EXPECT_EQ(r->height(), DOCUMENT_COMPOSITE_GPU_H);
  EXPECT_EQ(r->get(5, 7), (raster::Rgba{0, 0, 0, 0}));
  const std::lock_guard lk(log.m);
  EXPECT_EQ(std::ranges::count_if(
                log.lines,
                [](const std::string& l) { return l.starts_with("GPU: a composite failed ("); }),
            1);
}

TEST(CmykComposite, IsTheColourLaneOfTheWholeStack) {
  GPU_CONTEXT_OR_SKIP(ctx);
  document::Document d;
  d.content = document_composite_gpu_doc_of(
      {pixel_layer(1, A), pixel_layer(2, B, document::BlendMode::Multiply, 0.5f)},
      document::MODE_CMYK);
  const auto r = document::cmyk_composite(d);
  ASSERT_TRUE(r);
  expect_near(r->get(3, 4), blend::composite(widen(A), widen(B), 2, 0.5f));
}

// The tools' flat picture: the composite, or a blank raster of the source's size when the GPU
// fails, with one log line; CMYK gives its colour alone.
TEST(CompositeOrBlank, FailureGivesABlankPictureOfTheSourcesSize) {
  gpu_test::LogCapture log;
  for (const std::uint8_t mode : {document::MODE_RGB, document::MODE_CMYK}) {
    auto c = document_composite_gpu_doc_of({pixel_layer(1, A)}, mode);
    // A layer of another size fails the composite before any device is asked.
    c.layers[0].mask =
        raster::new_mask(DOCUMENT_COMPOSITE_GPU_W + 1, DOCUMENT_COMPOSITE_GPU_H, 65535);
    const raster::RgbaRaster r = document::composite_or_blank(c, 0, c.layers.size());
    EXPECT_EQ(r.width(), DOCUMENT_COMPOSITE_GPU_W);
    EXPECT_EQ(r.height(), DOCUMENT_COMPOSITE_GPU_H);
    EXPECT_EQ(r.get(39, 29), (raster::Rgba{0, 0, 0, 0}));
  }
  const std::lock_guard lk(log.m);
  EXPECT_EQ(std::ranges::count(log.lines, std::string("GPU: a composite failed (Failed)")), 2);
}

TEST(CompositeOrBlank, LayerRangeIsClamped) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto c = document_composite_gpu_doc_of(
      {pixel_layer(1, A), pixel_layer(2, B, document::BlendMode::Multiply, 0.5f)});
  // An end past the layer count composites up to the top layer.
  expect_near(document::composite_or_blank(c, 0, 99).get(3, 4),
              blend::composite(widen(A), widen(B), 2, 0.5f));
  expect_near(document::composite_or_blank(c, 0, 1).get(3, 4), widen(A));
  // A first index past the end composites nothing.
  const raster::RgbaRaster none = document::composite_or_blank(c, 5, 1);
  EXPECT_EQ(none.width(), DOCUMENT_COMPOSITE_GPU_W);
  EXPECT_EQ(none.get(3, 4)[3], 0.0f);
}

TEST(CompositeParts, SizesAndRanges) {
  EXPECT_EQ(gpu::composite::part_size(16384, 256, 300), 2048u);
  EXPECT_EQ(gpu::composite::part_size(8192, 256, 4000).error(), gpu::GpuError::TooLarge);
  EXPECT_EQ(gpu::composite::part_size(1000, 256, 0), 512u);
  // Many layers' textures of a part are held at once: the parts shrink to fit them.
  EXPECT_EQ(gpu::composite::part_size(16384, 256, 0, 30), 2048u);
  EXPECT_EQ(gpu::composite::part_size(16384, 256, 0, 100), 1024u);
  EXPECT_EQ(gpu::composite::part_size(16384, 256, 0, 1200), 256u);
  // A group whose subtree starts below the range keeps only the children inside it.
  Layer c1 = pixel_layer(1, A), c2 = pixel_layer(2, B);
  c1.parent = c2.parent = 3;
  auto doc = document_composite_gpu_doc_of({c1, c2, group_layer(3, true, 1.0f), pixel_layer(4, A)});
  auto runs = gpu::composite::layer_ranges(doc, 1, 4);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].group);
  EXPECT_EQ(runs[0].index, 2u);
  ASSERT_EQ(runs[0].children.size(), 1u);
  EXPECT_EQ(runs[0].children[0].index, 1u);
  EXPECT_EQ(runs[1].index, 3u);
}

}  // namespace

namespace {

TEST(CompositeGpu, RegionIsRoundedOutTo256AndOnlyItIsComposited) {
  GPU_CONTEXT_OR_SKIP(ctx);
  document::DocumentContent d;
  d.width = 300;
  d.height = 20;
  Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(300, 20, A)};
  d.layers.push_back(l);
  auto r = document::composite_gpu(d, 0, 1, true, {true, 260, 5, 270, 6});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->color.get(255, 10), (raster::Rgba{0, 0, 0, 0}));
  expect_near(r->color.get(256, 0), widen(A));
  expect_near(r->color.get(299, 19), widen(A));
}

TEST(CompositeGpu, SamplingCompositesTheRectangleCutToTheImage) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Layer l = pixel_layer(1, A);
  auto& px = *l.pixels();
  px.tile_mut(
      px.slot_of(DOCUMENT_COMPOSITE_GPU_W - 1,
                 12))[raster::Rgba16Raster::index_in_tile(DOCUMENT_COMPOSITE_GPU_W - 1, 12)] = B;
  const auto d = document_composite_gpu_doc_of({l});
  // Cut to the image on the right: 4 x 3 pixels, the marked one at its bottom right.
  const auto got = document::composite_for_sampling(
      d, {DOCUMENT_COMPOSITE_GPU_W - 4, 10, DOCUMENT_COMPOSITE_GPU_W + 6, 13});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->color.width(), 4u);
  EXPECT_EQ(got->color.height(), 3u);
  expect_near(got->color.get(3, 2), widen(B));
  expect_near(got->color.get(2, 2), widen(A));
  EXPECT_FALSE(got->k);
  EXPECT_FALSE(document::composite_for_sampling(
      d, {DOCUMENT_COMPOSITE_GPU_W, 0, DOCUMENT_COMPOSITE_GPU_W + 6, 3}));  // outside the image
}

// A brush stroke that samples all layers composes them through the GPU compositor, block by
// block, and lays what they show together onto an empty layer.
TEST(CompositeGpu, BrushAllLayersSourceShowsTheLayersTogether) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Layer top = pixel_layer(3, raster::Rgba16{0, 0, 0, 0});
  document::Document doc;
  doc.content = document_composite_gpu_doc_of(
      {pixel_layer(1, A), pixel_layer(2, B, document::BlendMode::Multiply, 0.5f), top});
  doc.content.active = 2;
  const auto want = blend::composite(widen(A), widen(B), 2, 0.5f);
  for (const brush::Tool tool : {brush::Tool::Clone, brush::Tool::Mixer}) {
    doc.content.layers[2] = top;
    brush::Stroke st;
    st.all_layers = document::sampling_composite(doc.content);
    if (tool == brush::Tool::Mixer)
      st.mixer = brush::mixer_stroke_state(8.0f, 1.0f, 1.0f, 1.0f, std::nullopt);
    brush::Context c;
    c.tool = tool;
    c.options.brush = {8.0f, 0.99f, 1.0f};
    c.doc = &doc;
    const auto r = brush::stroke(c, st, {20.0f, 15.0f}, {20.0f, 15.0f});
    EXPECT_FALSE(r.gpu_failed);
    EXPECT_EQ(st.all_layers->valid, std::vector<std::uint8_t>{1});
    const auto px = doc.content.layers[2].pixels()->get(20, 15);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(num::widen16(px[k]), want[k], 1e-4f + 0.5f / 65535.0f)
          << static_cast<int>(tool) << " channel " << k;
  }
}

// ---- the CPU composite, against the formulas and the GPU ----

const raster::Rgba16 C = {65535, 32768, 0, 65535};

// Over A, a base that is transparent left of column 20 and opaque right of it, and a group of
// one layer C clipped to that base.
document::DocumentContent clipped_group_doc(bool pass_through) {
  auto half = raster::new_rgba16(DOCUMENT_COMPOSITE_GPU_W, DOCUMENT_COMPOSITE_GPU_H, {0, 0, 0, 0});
  for (std::uint64_t y = 0; y < DOCUMENT_COMPOSITE_GPU_H; ++y)
    for (std::uint64_t x = 20; x < DOCUMENT_COMPOSITE_GPU_W; ++x)
      half.tile_mut(half.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {6500, 39000,
                                                                                      58000, 65535};
  Layer base = pixel_layer(2, A);
  base.content = document::Pixels{std::move(half)};
  Layer child = pixel_layer(3, C);
  child.parent = 4;
  Layer g = group_layer(4, pass_through, 1.0f);
  g.clipped = true;
  return document_composite_gpu_doc_of({pixel_layer(1, A), base, child, g});
}

// The stacks both composites are compared on.
std::vector<document::DocumentContent> stacks() {
  std::vector<document::DocumentContent> out;
  out.push_back(document_composite_gpu_doc_of(
      {pixel_layer(1, A), pixel_layer(2, B, document::BlendMode::Multiply, 0.5f)}));
  Layer child = pixel_layer(2, B, document::BlendMode::Screen);
  child.parent = 3;
  out.push_back(
      document_composite_gpu_doc_of({pixel_layer(1, A), child, group_layer(3, true, 0.5f)}));
  out.push_back(
      document_composite_gpu_doc_of({pixel_layer(1, A), child, group_layer(3, false, 0.5f)}));
  Layer clipped = pixel_layer(3, {65535, 65535, 65535, 65535});
  clipped.clipped = true;
  out.push_back(document_composite_gpu_doc_of({pixel_layer(1, A), pixel_layer(2, B), clipped}));
  Layer masked = pixel_layer(2, B);
  masked.mask = raster::new_mask(DOCUMENT_COMPOSITE_GPU_W, DOCUMENT_COMPOSITE_GPU_H, 30000);
  out.push_back(document_composite_gpu_doc_of({pixel_layer(1, A), masked}));
  for (const bool pass_through : {false, true}) out.push_back(clipped_group_doc(pass_through));
  return out;
}

TEST(CompositeCpu, FollowsTheBlendFormulas) {
  const auto docs = stacks();
  expect_near(document::composite_cpu(docs[0]).colour.get(DOCUMENT_COMPOSITE_GPU_W - 1,
                                                          DOCUMENT_COMPOSITE_GPU_H - 1),
              blend::composite(widen(A), widen(B), 2, 0.5f));
  const auto inside = blend::composite(widen(A), widen(B), 7, 1.0f);
  expect_near(document::composite_cpu(docs[1]).colour.get(5, 5),
              blend::mix_premultiplied(widen(A), inside, 0.5f));
  expect_near(document::composite_cpu(docs[2]).colour.get(5, 5),
              blend::composite(widen(A), widen(B), 0, 0.5f));
  expect_near(document::composite_cpu(docs[3]).colour.get(5, 5),
              blend::composite(widen(A), {1, 1, 1, widen(B)[3]}, 0, 1.0f));
  blend::Rgba half = widen(B);
  half[3] *= num::widen16(30000);
  expect_near(document::composite_cpu(docs[4]).colour.get(5, 5),
              blend::composite(widen(A), half, 0, 1.0f));
  // Hidden layers and hidden clipping bases.
  auto doc = docs[3];
  doc.layers[1].visible = false;
  expect_near(document::composite_cpu(doc).colour.get(1, 1), widen(A));
  doc.layers[0].visible = false;
  expect_near(document::composite_cpu(doc).colour.get(1, 1), {0, 0, 0, 0});
}

// A group clipped to the layer below shows only where that layer has alpha, on the CPU and on
// the GPU alike (it used to be composited as if unclipped).
TEST(CompositeCpu, ClippedGroupShowsOnlyWhereItsBaseHasAlpha) {
  for (const bool pass_through : {false, true}) {
    SCOPED_TRACE(pass_through ? "passing through" : "isolated");
    const auto doc = clipped_group_doc(pass_through);
    const auto cpu = document::composite_cpu(doc);
    expect_near(cpu.colour.get(5, 5), widen(A));
    expect_near(cpu.colour.get(30, 5), widen(C));
  }
}

TEST(CompositeGpu, ClippedGroupShowsOnlyWhereItsBaseHasAlpha) {
  GPU_CONTEXT_OR_SKIP(ctx);
  for (const bool pass_through : {false, true}) {
    SCOPED_TRACE(pass_through ? "passing through" : "isolated");
    const auto doc = clipped_group_doc(pass_through);
    auto gpu = document::composite_gpu(doc, 0, doc.layers.size(), true);
    ASSERT_TRUE(gpu);
    expect_near(gpu->color.get(5, 5), widen(A));
    expect_near(gpu->color.get(30, 5), widen(C));
  }
}

TEST(CompositeCpu, CoversEveryTile) {
  document::DocumentContent d;
  d.width = 300;  // two tiles across
  d.height = 20;
  for (std::uint64_t id : {1u, 2u}) {
    Layer l;
    l.id = id;
    l.content = document::Pixels{raster::new_rgba16(300, 20, id == 1 ? A : B)};
    d.layers.push_back(l);
  }
  const auto c = document::composite_cpu(d);
  for (const std::uint64_t x : {0u, 255u, 256u, 299u})
    expect_near(c.colour.get(x, 19), blend::composite(widen(A), widen(B), 0, 1.0f));
}

TEST(CompositeCpu, AgreesWithTheGpu) {
  GPU_CONTEXT_OR_SKIP(ctx);
  for (const auto& doc : stacks()) {
    auto gpu = document::composite_gpu(doc, 0, doc.layers.size(), true);
    ASSERT_TRUE(gpu);
    const auto cpu = document::composite_cpu(doc);
    for (const auto& [x, y] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                               {DOCUMENT_COMPOSITE_GPU_W - 1, DOCUMENT_COMPOSITE_GPU_H - 1},
                               {17, 9}}) {
      const auto g = gpu->color.get(x, y);
      expect_near(cpu.colour.get(x, y), {g[0], g[1], g[2], g[3]});
    }
  }
}

// The passes made for one blend mode, flag set and backdrop (large images only, here forced on
// small ones) agree with the CPU composite as the generic passes do: groups passing through or
// not, clipping and masks.
TEST(CompositeCpu, AgreesWithTheGpuThroughFixedPipelines) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Restore {
    ~Restore() { gpu::composite::detail::fixed_pass_from = gpu::composite::FIXED_PASS_TEXELS; }
  } restore;
  gpu::composite::detail::fixed_pass_from = 0;
  for (const auto& doc : stacks()) {
    auto gpu = document::composite_gpu(doc, 0, doc.layers.size(), true);
    ASSERT_TRUE(gpu);
    const auto cpu = document::composite_cpu(doc);
    for (const auto& [x, y] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                               {DOCUMENT_COMPOSITE_GPU_W - 1, DOCUMENT_COMPOSITE_GPU_H - 1},
                               {17, 9}}) {
      const auto g = gpu->color.get(x, y);
      expect_near(cpu.colour.get(x, y), {g[0], g[1], g[2], g[3]});
    }
  }
}

}  // namespace

namespace {

// Writes one pixel through the raster's only write path.
template <class T>
void document_composite_gpu_put(raster::Raster<T>& r, std::uint64_t x, std::uint64_t y,
                                const std::type_identity_t<T>& v) {
  r.tile_mut(r.slot_of(x, y))[raster::Raster<T>::index_in_tile(x, y)] = v;
}

// Lowers the context's texture limit for the life of the object, so that small documents are
// cut into parts as large ones are.
struct DocumentCompositeGpuTextureLimit {
  gpu::ContextRef c;
  std::uint32_t saved;
  DocumentCompositeGpuTextureLimit(gpu::ContextRef ctx, std::uint32_t side)
      : c(std::move(ctx)), saved(c->max_texture_side) {
    c->max_texture_side = side;
  }
  ~DocumentCompositeGpuTextureLimit() { c->max_texture_side = saved; }
  DocumentCompositeGpuTextureLimit(const DocumentCompositeGpuTextureLimit&) = delete;
  DocumentCompositeGpuTextureLimit& operator=(const DocumentCompositeGpuTextureLimit&) = delete;
};

// A 600 x 40 document whose layers vary across the part borders: a ramp, a masked multiply layer
// clipped to it, and an adjustment layer in a group.
document::DocumentContent wide_document() {
  constexpr std::uint64_t w = 600, h = 40;
  document::DocumentContent d;
  d.width = w;
  d.height = h;
  auto ramp = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  auto mask = raster::new_mask(w, h, 0);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      document_composite_gpu_put(ramp, x, y,
                                 {std::uint16_t(x * 100), std::uint16_t(y * 1500),
                                  std::uint16_t(65535 - x * 100), std::uint16_t(30000 + x * 50)});
      document_composite_gpu_put(mask, x, y, std::uint16_t((x * 37 + y * 11) % 65536));
    }
  Layer base;
  base.id = 1;
  base.content = document::Pixels{ramp};
  Layer top = pixel_layer(2, B, document::BlendMode::Multiply);
  top.content = document::Pixels{raster::new_rgba16(w, h, B)};
  top.mask = mask;
  top.clipped = true;
  adjust::Adjustments a;
  a.contrast = 40.0f;
  a.saturation = -30.0f;
  Layer adj;
  adj.id = 3;
  adj.content = a;
  adj.parent = 4;
  adj.opacity = 0.7f;
  d.layers = {base, top, adj, group_layer(4, true, 1.0f)};
  return d;
}

TEST(CompositeGpu, DocumentsBeyondTheTextureLimitCompositeInPartsWithoutSeams) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto doc = wide_document();
  auto whole = document::composite_gpu(doc, 0, doc.layers.size(), true);
  ASSERT_TRUE(whole);
  std::expected<document::CompositeImage, gpu::GpuError> parts;
  {
    // Parts of 256 whose windows are cut out of the layers; the document is wider than a texture.
    DocumentCompositeGpuTextureLimit limit(ctx, 512);
    parts = document::composite_gpu(doc, 0, doc.layers.size(), true);
  }
  ASSERT_TRUE(parts);
  for (std::uint64_t y = 0; y < doc.height; y += 3)
    for (std::uint64_t x = 0; x < doc.width; ++x)
      ASSERT_EQ(parts->color.get(x, y), whole->color.get(x, y)) << x << ", " << y;
  EXPECT_NE(whole->color.get(10, 10), whole->color.get(500, 10));
}

// Pixels that vary from texel to texel, with fully transparent and opaque texels and channels
// at both ends among them.
Layer varied_layer(std::uint64_t id, int mode, float opacity) {
  Layer l = pixel_layer(id, A, document::BlendMode(mode), opacity);
  auto r = raster::new_rgba16(DOCUMENT_COMPOSITE_GPU_W, DOCUMENT_COMPOSITE_GPU_H, A);
  for (std::uint64_t y = 0; y < DOCUMENT_COMPOSITE_GPU_H; ++y)
    for (std::uint64_t x = 0; x < DOCUMENT_COMPOSITE_GPU_W; ++x) {
      const std::uint64_t h = (x * 7919 + y * 104729 + id * 1299709) * 2654435761u;
      const auto v = [&](int shift) {
        const auto c = std::uint16_t(h >> shift);
        return c % 11 == 0 ? std::uint16_t(0) : c % 13 == 0 ? std::uint16_t(65535) : c;
      };
      const std::uint16_t alpha = (x + y + id) % 9 == 0 ? 0 : (x + 2 * y) % 7 == 0 ? 65535 : v(40);
      document_composite_gpu_put(r, x, y, {v(8), v(20), v(30), alpha});
    }
  l.content = document::Pixels{std::move(r)};
  return l;
}

// Runs of plain layers composited in one pass give every float exactly as one pass per layer
// does, in all 26 blend modes, onto a transparent start and onto a backdrop, with masked layers,
// clipped layers and groups cutting the runs.
TEST(CompositeGpu, StackedPlainLayersMatchOnePassPerLayer) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Restore {
    gpu::ContextRef ctx;
    bool native = ctx->native;
    ~Restore() {
      gpu::composite::detail::fixed_pass_from = gpu::composite::FIXED_PASS_TEXELS;
      gpu::composite::detail::stacked_layers = gpu::composite::STACKED_LAYERS;
      ctx->native = native;
    }
  } restore{ctx};
  gpu::composite::detail::fixed_pass_from = 0;
  std::vector<document::DocumentContent> docs;
  for (int first : {0, 9, 18}) {
    std::vector<Layer> layers;
    for (int i = 0; i < 11; ++i)
      layers.push_back(
          varied_layer(std::uint64_t(i + 1), (first + i) % 26, i == 3 ? 1.0f : 0.3f + 0.065f * i));
    docs.push_back(document_composite_gpu_doc_of(layers));
    if (first != 0) continue;
    // A masked layer and a clipped one in the middle; the top three in a group passing through.
    layers[4].mask = raster::new_mask(DOCUMENT_COMPOSITE_GPU_W, DOCUMENT_COMPOSITE_GPU_H, 40000);
    layers[6].clipped = true;
    for (int i = 8; i < 11; ++i) layers[std::size_t(i)].parent = 12;
    layers.push_back(group_layer(12, true, 1.0f));
    docs.push_back(document_composite_gpu_doc_of(layers));
  }
  // On the native engine's twins and on the device's kernels, whose fixed pipelines are
  // checked below.
  for (const bool native : {true, false})
    for (std::size_t d = 0; d < docs.size(); ++d) {
      ctx->native = native;
      const auto& doc = docs[d];
      gpu::composite::detail::stacked_layers = gpu::composite::STACKED_LAYERS;
      auto stacked = document::composite_gpu(doc, 0, doc.layers.size(), true);
      gpu::composite::detail::stacked_layers = 1;
      auto single = document::composite_gpu(doc, 0, doc.layers.size(), true);
      ASSERT_TRUE(stacked && single);
      for (std::uint64_t y = 0; y < DOCUMENT_COMPOSITE_GPU_H; ++y)
        for (std::uint64_t x = 0; x < DOCUMENT_COMPOSITE_GPU_W; ++x) {
          const auto a = stacked->color.get(x, y), b = single->color.get(x, y);
          ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0)
              << "document " << d << " at " << x << ", " << y << ": " << a[0] << " " << a[1] << " "
              << a[2] << " " << a[3] << " against " << b[0] << " " << b[1] << " " << b[2] << " "
              << b[3];
        }
    }
  // The runs did go through the stacked pass.
  std::lock_guard lk(ctx->pipelines_mutex);
  EXPECT_TRUE(std::ranges::any_of(ctx->fixed_pipelines,
                                  [](const auto& p) { return p.first.first == "cmp_layers"; }));
}

// One plain layer is composited as its pixels, without the device: bit for bit what the layer
// pass gives, here for every 16-bit value in each channel, alphas of 0 (transparent whatever the
// colour), 1 and in between, on a document of several tiles with partial ones at its edges.
TEST(CompositeGpu, ALonePlainLayerIsItsPixelsAsTheLayerPassGivesThem) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Restore {
    gpu::ContextRef ctx;
    bool native = ctx->native, unorm16 = ctx->unorm16;
    ~Restore() {
      ctx->native = native;
      ctx->unorm16 = unorm16;
    }
  } restore{ctx};
  constexpr std::uint64_t W = 300, H = 260;  // 78,000 texels: every value in every channel
  document::DocumentContent one;
  one.width = W;
  one.height = H;
  Layer l;
  l.id = 1;
  l.content = document::Pixels{
      raster::build_tiles(W, H, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        const auto v = static_cast<std::uint32_t>(y * W + x);
        const std::uint16_t alpha = y % 5 == 0 ? 0 : y % 5 == 1 ? 65535 : std::uint16_t(v * 7);
        return raster::Rgba16{std::uint16_t(v), std::uint16_t(v + 21845), std::uint16_t(v * 3),
                              alpha};
      })};
  one.layers.push_back(std::move(l));
  // A transparent layer above makes no difference to the picture but takes the layer pass.
  auto two = one;
  Layer clear;
  clear.id = 2;
  clear.content = document::Pixels{raster::new_rgba16(W, H, raster::Rgba16{})};
  two.layers.push_back(std::move(clear));
  ctx->native = true;
  for (const bool unorm16 : {ctx->unorm16, false}) {
    SCOPED_TRACE(testing::Message() << "16-bit unorm textures " << unorm16);
    ctx->unorm16 = unorm16;
    document::release_composite_uploads();
    std::uint64_t before = gpu::composite::TILES_UPLOADED.load();
    const auto direct = document::composite_gpu(one, 0, 1, true);
    ASSERT_TRUE(direct);
    EXPECT_EQ(gpu::composite::TILES_UPLOADED.load() - before, 0u);
    before = gpu::composite::TILES_UPLOADED.load();
    const auto passed = document::composite_gpu(two, 0, 2, true);
    ASSERT_TRUE(passed);
    EXPECT_GT(gpu::composite::TILES_UPLOADED.load() - before, 0u);
    // The rows an export packs without the whole picture: the same floats, row by row.
    const auto rows = document::composite_rows(one);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->width, W);
    ASSERT_EQ(rows->height, H);
    std::vector<raster::Rgba> row(W);
    for (std::uint64_t y = 0; y < H; ++y) {
      rows->read(y, row);
      for (std::uint64_t x = 0; x < W; ++x) {
        const auto a = direct->color.get(x, y), b = passed->color.get(x, y);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0)
            << "at " << x << ", " << y << ": " << a[0] << " " << a[1] << " " << a[2] << " " << a[3]
            << " against " << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
        ASSERT_EQ(std::memcmp(&a, &row[x], sizeof a), 0) << "row " << y << " at " << x;
      }
    }
    EXPECT_TRUE(rows->translucent());
    // Alpha 65535 is 1 exactly: an opaque layer's rows are opaque, as its composite is.
    auto opaque = one;
    opaque.layers[0].content = document::Pixels{raster::new_rgba16(W, H, {9, 99, 999, 65535})};
    const auto opaque_rows = document::composite_rows(opaque);
    ASSERT_TRUE(opaque_rows);
    EXPECT_FALSE(opaque_rows->translucent());
    const auto opaque_composite = document::composite_gpu(opaque, 0, 1, true);
    ASSERT_TRUE(opaque_composite);
    EXPECT_FALSE(raster::has_transparency(opaque_composite->color));
    // Two layers take the layer pass, and have no rows.
    EXPECT_FALSE(document::composite_rows(two));
  }
  document::release_composite_uploads();
  // Half opacity, or the device's own kernels, take the layer pass.
  ctx->unorm16 = restore.unorm16;
  one.layers[0].opacity = 0.5f;
  std::uint64_t before = gpu::composite::TILES_UPLOADED.load();
  ASSERT_TRUE(document::composite_gpu(one, 0, 1, true));
  EXPECT_GT(gpu::composite::TILES_UPLOADED.load() - before, 0u);
  EXPECT_FALSE(document::composite_rows(one));
  one.layers[0].opacity = 1.0f;
  ctx->native = false;
  document::release_composite_uploads();
  before = gpu::composite::TILES_UPLOADED.load();
  ASSERT_TRUE(document::composite_gpu(one, 0, 1, true));
  EXPECT_GT(gpu::composite::TILES_UPLOADED.load() - before, 0u);
  EXPECT_FALSE(document::composite_rows(one));
  document::release_composite_uploads();
}

TEST(CompositeGpu, ALostFirstAttemptRunsOnceMoreOnANewContext) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu_test::LogCapture log;
  std::vector<gpu::GpuContext*> seen;
  document::detail::composite_attempt_probe = [&](gpu::GpuContext& c) {
    seen.push_back(&c);
    if (seen.size() == 1) c.device->destroy();
  };
  auto doc = document_composite_gpu_doc_of(
      {pixel_layer(1, A), pixel_layer(2, B, document::BlendMode::Screen)});
  auto r = document::composite_gpu(doc, 0, 2, true);
  document::detail::composite_attempt_probe = nullptr;
  ASSERT_TRUE(r);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
  expect_near(r->color.get(3, 3), blend::composite(widen(A), widen(B), 7, 1.0f));
}

// Two opaque layers of 3 x 2 tiles each, the top one covering the bottom one.
document::DocumentContent two_tile_grids() {
  document::DocumentContent d;
  d.width = 600;
  d.height = 300;
  for (std::uint64_t id : {1, 2}) {
    Layer l;
    l.id = id;
    l.content = document::Pixels{
        raster::new_rgba16(600, 300, id == 1 ? A : raster::Rgba16{1000, 2000, 3000, 65535})};
    d.layers.push_back(std::move(l));
  }
  return d;
}

std::uint64_t tiles_uploaded() {
  return gpu::composite::TILES_UPLOADED.load();
}

TEST(CompositeUploads, AnUnchangedStackIsUploadedOnceAndAChangedTileAlone) {
  GPU_CONTEXT_OR_SKIP(ctx);
  document::release_composite_uploads();
  auto doc = two_tile_grids();
  std::uint64_t before = tiles_uploaded();
  ASSERT_TRUE(document::composite_gpu(doc, 0, 2, true));
  EXPECT_EQ(tiles_uploaded() - before, 12u);
  EXPECT_EQ(document::composite_uploads().parts, 1u);
  EXPECT_GT(document::composite_uploads().bytes, 0u);

  before = tiles_uploaded();
  auto again = document::composite_gpu(doc, 0, 2, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(tiles_uploaded() - before, 0u);
  expect_near(again->color.get(300, 260), widen({1000, 2000, 3000, 65535}));

  // A paint copies the tile it writes, so the kept texture sees a new tile there.
  auto& top = *doc.layers[1].pixels();
  top.tile_mut(top.slot_of(300, 260))[raster::RgbaRaster::index_in_tile(300, 260)] = {65535, 0, 0,
                                                                                      65535};
  before = tiles_uploaded();
  auto painted = document::composite_gpu(doc, 0, 2, true);
  ASSERT_TRUE(painted);
  EXPECT_EQ(tiles_uploaded() - before, 1u);
  expect_near(painted->color.get(300, 260), {1, 0, 0, 1});
  expect_near(painted->color.get(301, 260), widen({1000, 2000, 3000, 65535}));

  // Hiding the top layer drops its texture; showing it again uploads it again.
  doc.layers[1].visible = false;
  auto hidden = document::composite_gpu(doc, 0, 2, true);
  ASSERT_TRUE(hidden);
  expect_near(hidden->color.get(300, 260), widen(A));
  doc.layers[1].visible = true;
  before = tiles_uploaded();
  ASSERT_TRUE(document::composite_gpu(doc, 0, 2, true));
  EXPECT_EQ(tiles_uploaded() - before, 6u);

  document::release_composite_uploads();
  EXPECT_EQ(document::composite_uploads().parts, 0u);
  EXPECT_EQ(document::composite_uploads().bytes, 0u);
}

// An export's RAW layers were developed for it alone: its composite neither evicts what the view
// keeps nor keeps its own uploads; a document without RAW layers keeps them as the view does.
TEST(CompositeUploads, AnExportOfDevelopedRawLayersKeepsNothing) {
  GPU_CONTEXT_OR_SKIP(ctx);
  document::release_composite_uploads();
  const auto kept = two_tile_grids();
  ASSERT_TRUE(document::composite_gpu(kept, 0, 2, true));
  const auto held = document::composite_uploads();
  ASSERT_EQ(held.parts, 1u);
  EXPECT_TRUE(document::export_options(kept).keep);

  auto developed = two_tile_grids();
  developed.layers[0].raw.emplace();
  const auto options = document::export_options(developed);
  EXPECT_FALSE(options.keep);
  auto r = document::composite_gpu(developed, 0, 2, true, options);
  ASSERT_TRUE(r);
  expect_near(r->color.get(300, 260), widen({1000, 2000, 3000, 65535}));
  EXPECT_EQ(document::composite_uploads().parts, held.parts);
  EXPECT_EQ(document::composite_uploads().bytes, held.bytes);

  // The view's kept textures are still there: its next composite uploads nothing.
  const std::uint64_t before = tiles_uploaded();
  ASSERT_TRUE(document::composite_gpu(kept, 0, 2, true));
  EXPECT_EQ(tiles_uploaded() - before, 0u);
  document::release_composite_uploads();
}

TEST(CompositeUploads, ALostContextTakesItsUploadsWithIt) {
  GPU_CONTEXT_OR_SKIP(ctx);
  document::release_composite_uploads();
  const auto doc = two_tile_grids();
  ASSERT_TRUE(document::composite_gpu(doc, 0, 2, true));
  ctx->device->destroy();
  const std::uint64_t before = tiles_uploaded();
  auto r = document::composite_gpu(doc, 0, 2, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(tiles_uploaded() - before, 12u);  // nothing of the lost context was used
  EXPECT_EQ(document::composite_uploads().parts, 1u);
  expect_near(r->color.get(599, 299), widen({1000, 2000, 3000, 65535}));
}

}  // namespace
