/*
 * Runs whole brush strokes against small documents and checks which pixels, mask values and black
 * ink they change. A Context holds what stays the same during a stroke (tool, options, colours,
 * document, compositor), and a Stroke holds what passes from one segment to the next, such as the
 * carried distance and the copies of the source. Those copies have to be taken before the first
 * segment, since later ones would contain the stroke's own paint. A press is a segment whose two
 * ends are equal, and a drag continues with the same Stroke.
 */
#include "brush/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "document/build.hpp"
#include "num.hpp"

namespace {

using brush::Point;
using brush::Tool;
using raster::Rgba16;

// A one-layer document of w x h pixels, every pixel `fill`.
document::Document one_layer(std::uint64_t w, std::uint64_t h, Rgba16 fill,
                             std::uint8_t mode = document::MODE_RGB) {
  document::Document d;
  d.content = document::from_single_layer(raster::new_rgba16(w, h, fill), "layer");
  // The mode is set afterwards and converts nothing: the same four numbers are simply read as RGB,
  // Lab or CMYK.
  d.content.mode = mode;
  return d;
}

// The context keeps the bare pointer, so the document must outlive it; null is allowed and means
// no document. The default brush has full flow and an almost hard edge, so a dab's centre takes
// the paint completely.
brush::Context context(document::Document* doc, Tool tool, brush::Params p = {20.0f, 0.99f, 1.0f}) {
  brush::Context c;
  c.tool = tool;
  c.options.brush = p;
  c.doc = doc;
  return c;
}

// Returns a reference into the document, which follows later strokes. Tests that need the state
// before a stroke copy it into a variable of their own.
const raster::Rgba16Raster& pixels(const document::Document& d) {
  return *d.content.layers[0].pixels();
}

TEST(BrushStroke, DabsFollowTheSpacingWithTheCarriedDistance) {
  // Size 100 (spacing 12): the press gives the dab at 0, a 30 px drag gives 12 and 24, and 6 px
  // are carried into the next segment.
  std::optional<float> carried;
  // An empty carry marks the start of a stroke: the press itself gets a dab and the carry becomes
  // 0.
  EXPECT_EQ(brush::place_dabs(100.0f, carried, {0, 0}, {0, 0}), (std::vector<Point>{{0, 0}}));
  EXPECT_EQ(carried, 0.0f);
  EXPECT_EQ(brush::place_dabs(100.0f, carried, {0, 0}, {30, 0}),
            (std::vector<Point>{{12, 0}, {24, 0}}));
  // 30 = 2 x 12 + 6, and the 6 left over shorten the way to the next dab.
  EXPECT_EQ(carried, 6.0f);
  // Tiny moves add up: 6 + 3 + 2 < 12 places nothing, the next 2 px reach the spacing.
  EXPECT_TRUE(brush::place_dabs(100.0f, carried, {30, 0}, {33, 0}).empty());
  EXPECT_TRUE(brush::place_dabs(100.0f, carried, {33, 0}, {35, 0}).empty());
  EXPECT_EQ(carried, 11.0f);
  // 11 px are carried, so the next dab comes 12 - 11 = 1 px after x = 35, and the move on to 37
  // leaves 1 px.
  EXPECT_EQ(brush::place_dabs(100.0f, carried, {35, 0}, {37, 0}), (std::vector<Point>{{36, 0}}));
  EXPECT_EQ(carried, 1.0f);
  // A zero-length segment places a dab only once the carry has reached the spacing.
  std::optional<float> full = 12.0f;
  // Equal ends no longer mean a press once a carry exists: 12 has reached the spacing and gives a
  // dab, 11 below has not.
  EXPECT_EQ(brush::place_dabs(100.0f, full, {5, 5}, {5, 5}), (std::vector<Point>{{5, 5}}));
  std::optional<float> short_of = 11.0f;
  EXPECT_TRUE(brush::place_dabs(100.0f, short_of, {5, 5}, {5, 5}).empty());
  // Without a document the dabs are placed and the carry kept all the same.
  brush::Stroke st;
  auto ctx = context(nullptr, Tool::Brush, {100.0f, 0.5f, 1.0f});
  EXPECT_EQ(brush::stroke(ctx, st, {0, 0}, {0, 0}).dabs, 1u);
  EXPECT_EQ(brush::stroke(ctx, st, {0, 0}, {30, 0}).dabs, 2u);
  EXPECT_EQ(st.carried, 6.0f);
  // A position gone wild places nothing rather than billions of dabs.
  EXPECT_EQ(brush::stroke(ctx, st, {30, 0}, {3e30f, 0}).dabs, 0u);
  // The carry is left as it was, so one bad position doesn't disturb the spacing of the rest of
  // the stroke.
  EXPECT_EQ(st.carried, 6.0f);
  // A position that is not a number is skipped.
  EXPECT_EQ(brush::stroke(ctx, st, {30, 0}, {std::nanf(""), 0}).dabs, 0u);
  EXPECT_EQ(st.carried, 6.0f);
}

TEST(BrushStroke, AClickPaintsOneDabAndSetsTheChangedFlag) {
  auto doc = one_layer(64, 64, {0, 0, 0, 0});
  brush::Stroke st;
  auto ctx = context(&doc, Tool::Brush, {20.0f, 0.99f, 0.5f});
  ctx.main = {1.0f, 0.0f, 0.0f};
  const auto r = brush::stroke(ctx, st, {32, 32}, {32, 32});
  EXPECT_EQ(r.dabs, 1u);
  // The box reaches 12 px from the centre on each side: the radius of 10 and a margin of 2. Its
  // right and bottom ends are exclusive.
  EXPECT_EQ(r.changed, (raster::Rect{20, 20, 44, 44}));
  // Half flow on a transparent pixel gives the full paint colour at half alpha, not a darkened
  // red.
  EXPECT_EQ(pixels(doc).get(32, 32), (Rgba16{65535, 0, 0, num::quant16(0.5f)}));
  EXPECT_TRUE(doc.changed);
}

TEST(BrushStroke, HealAndRemoveOnlyRecordTheirPath) {
  auto doc = one_layer(32, 32, {100, 100, 100, 65535});
  const auto before = pixels(doc);
  for (const Tool t : {Tool::Heal, Tool::Remove}) {
    brush::Stroke st;
    // The press point is put in by hand, because a segment adds just its end point to the path.
    st.heal_path = {{4, 4}};
    auto ctx = context(&doc, t);
    brush::stroke(ctx, st, {4, 4}, {9, 6});
    EXPECT_EQ(st.heal_path, (std::vector<Point>{{4, 4}, {9, 6}}));
  }
  // Comparing tile ids and not pixels also catches a write that happens to store the same values.
  for (std::size_t s = 0; s < before.slot_count(); ++s)
    EXPECT_EQ(pixels(doc).tile_id(s), before.tile_id(s));
}

TEST(BrushStroke, CloneFromTheLayerCopyNeverReadsItsOwnPaint) {
  // A gradient layer cloned onto itself 10 px to the right: reading the copy made at the stroke
  // start, every dab copies the original pixels, not what earlier dabs laid.
  auto doc = one_layer(128, 32, {0, 0, 0, 65535});
  auto& px = *doc.content.layers[0].pixels();
  for (std::uint64_t y = 0; y < 32; ++y)
    for (std::uint64_t x = 0; x < 128; ++x)
      px.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = {
          static_cast<std::uint16_t>(x * 500), 0, 0, 65535};
  // A copy to compare with, since `px` refers to the live layer and changes with the stroke.
  const auto original = px;
  brush::Stroke st;
  // Reading the live layer would repeat the paint: x = 60 takes its colour from x = 50, which by
  // then holds what was at 40, so 20000 would be laid instead of 25000.
  st.layer_copy = px;
  st.clone_offset = Point{-10.4f, 0.0f};  // rounds to -10
  auto ctx = context(&doc, Tool::Clone, {8.0f, 0.99f, 1.0f});
  brush::stroke(ctx, st, {40, 16}, {40, 16});
  brush::stroke(ctx, st, {40, 16}, {80, 16});
  for (std::uint64_t x = 40; x <= 80; x += 5)
    EXPECT_EQ(pixels(doc).get(x, 16), original.get(x - 10, 16)) << x;
  // Without a source the Clone lays nothing.
  auto empty = one_layer(32, 32, {7, 7, 7, 65535});
  // Neither a layer copy nor a composite of all layers is set, so there is nothing to read from.
  brush::Stroke none;
  auto c2 = context(&empty, Tool::Clone);
  brush::stroke(c2, none, {16, 16}, {16, 16});
  EXPECT_EQ(pixels(empty).get(16, 16), (Rgba16{7, 7, 7, 65535}));
}

// A compositor that shows `shown` for any region, counting its calls, or fails.
struct FakeCompositor {
  raster::RgbaRaster shown;
  bool fail = false;
  // Shared pointers, because fn() copies the whole struct into the function it returns: the copy's
  // calls must still be counted where the test can see them.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<std::vector<raster::Rect>> regions =
      std::make_shared<std::vector<raster::Rect>>();
  document::RegionCompositor fn() const {
    // Captured by value, so `shown` and `fail` have to be set before fn() is called; later changes
    // don't reach the returned function.
    return [*this](const document::DocumentContent&, const raster::Rect& r)
               -> std::expected<document::Composite, document::CompositeError> {
      ++*calls;
      regions->push_back(r);
      if (fail) return std::unexpected(document::CompositeError::Failed);
      // The full picture comes back whatever region was asked for, so the tests use one uniform
      // colour and check the regions separately.
      return document::Composite{shown, std::nullopt};
    };
  }
};

TEST(BrushStroke, CloneOfAllLayersCopiesWhatTheCompositeShowsOncePerBlock) {
  auto doc = one_layer(300, 200, {0, 0, 0, 0});
  FakeCompositor comp{raster::new_rgba(300, 200, {0.25f, 0.5f, 0.75f, 1.0f})};
  brush::Stroke st;
  // Made once before the stroke and kept in it, so that blocks already composited can be used
  // again by later segments. The layer itself is transparent, so any colour laid must have come
  // from the compositor.
  st.all_layers = document::sampling_composite(doc.content);
  auto ctx = context(&doc, Tool::Clone, {10.0f, 0.99f, 1.0f});
  ctx.compositor = comp.fn();
  const auto r1 = brush::stroke(ctx, st, {100, 100}, {100, 100});
  brush::stroke(ctx, st, {100, 100}, {150, 120});
  EXPECT_FALSE(r1.gpu_failed);
  EXPECT_EQ(*comp.calls, 1) << "one block, composited once per stroke";
  EXPECT_EQ(pixels(doc).get(150, 120),
            (Rgba16{num::quant16(0.25f), num::quant16(0.5f), num::quant16(0.75f), 65535}));
}

TEST(BrushStroke, AFailedCompositeSkipsTheDabsAndIsReportedOncePerStroke) {
  for (const Tool t : {Tool::Clone, Tool::Mixer}) {
    auto doc = one_layer(300, 200, {1000, 2000, 3000, 65535});
    const auto before = pixels(doc);
    FakeCompositor comp{raster::new_rgba(1, 1, {0, 0, 0, 0}), true};
    brush::Stroke st;
    st.all_layers = document::sampling_composite(doc.content);
    st.mixer = brush::mixer_stroke_state(10.0f, 0.5f, 0.5f, 0.5f, std::nullopt);
    auto ctx = context(&doc, t, {10.0f, 0.99f, 1.0f});
    ctx.compositor = comp.fn();
    // The report is remembered in the Stroke, so the second segment stays quiet although it fails
    // too. A failed block isn't kept as a result, which is why the compositor is asked again.
    EXPECT_TRUE(brush::stroke(ctx, st, {100, 100}, {100, 100}).gpu_failed);
    EXPECT_FALSE(brush::stroke(ctx, st, {100, 100}, {140, 100}).gpu_failed) << "once per stroke";
    EXPECT_EQ(*comp.calls, 2) << "each call tries again";
    for (std::size_t s = 0; s < before.slot_count(); ++s)
      EXPECT_EQ(pixels(doc).tile_id(s), before.tile_id(s)) << "no transparency laid";
  }
}

TEST(BrushStroke, OneSelectedChannelChangesThatChannelOnly) {
  const Rgba16 fill{num::quant16(0.2f), num::quant16(0.3f), num::quant16(0.4f), 40000};
  for (std::uint8_t ch = 0; ch < 3; ++ch) {
    auto doc = one_layer(64, 64, fill);
    brush::Stroke st;
    // The planes as they were before the stroke. The dab paints all channels, and the ones not
    // selected are put back from here.
    st.kept = brush::kept_planes(doc.content.layers[0]);
    auto ctx = context(&doc, Tool::Brush);
    ctx.main = {1.0f, 1.0f, 0.0f};
    ctx.channel = ch;
    brush::stroke(ctx, st, {32, 32}, {32, 32});
    const Rgba16 px = pixels(doc).get(32, 32);
    // The expected value is the ordinary dab at full coverage, of which just the selected lane may
    // survive; even the alpha has to stay at 40000.
    const Rgba16 painted = brush::paint_pixel(fill, 1.0f, brush::PaintMode::Paint, ctx.main);
    for (std::uint8_t i = 0; i < 4; ++i)
      EXPECT_EQ(px[i], i == ch ? painted[i] : fill[i]) << int(ch) << " lane " << int(i);
  }
}

TEST(BrushStroke, MaskTargetPaintsTheLuminanceOfTheMainOrSecondaryColour) {
  struct Case {
    Tool tool;
    float want;
  };
  // main (1, 0.5, 0): 0.2126 + 0.3576; secondary (0, 0, 1): 0.0722
  for (const auto& c : {Case{Tool::Brush, 0.2126f + 0.7152f * 0.5f}, Case{Tool::Eraser, 0.0722f}}) {
    auto doc = one_layer(64, 64, {0, 0, 0, 65535});
    doc.content.layers[0].mask = raster::new_mask(64, 64, 65535);
    // Sends the stroke to the layer's mask instead of its pixels. The mask starts at full white,
    // and at full flow its centre ends exactly at the colour's luminance: 0.5702 for the brush,
    // 0.0722 for the eraser.
    doc.editing_mask = true;
    const auto before = pixels(doc);
    brush::Stroke st;
    auto ctx = context(&doc, c.tool);
    ctx.main = {1.0f, 0.5f, 0.0f};
    ctx.secondary = {0.0f, 0.0f, 1.0f};
    brush::stroke(ctx, st, {32, 32}, {32, 32});
    EXPECT_EQ(doc.content.layers[0].mask->get(32, 32), num::quant16(c.want));
    EXPECT_EQ(pixels(doc).tile_id(0), before.tile_id(0)) << "pixels untouched";
  }
}

TEST(BrushStroke, LabDodgeChangesTheLightnessOnly) {
  const Rgba16 fill{num::quant16(0.5f), 10000, 50000, 65535};
  auto doc = one_layer(32, 32, fill, document::MODE_LAB);
  brush::Stroke st;
  auto ctx = context(&doc, Tool::Dodge);
  ctx.options.tone_exposure = 1.0f;
  // With protection off, the dodge acts on lightness, the first channel in Lab, and both colour
  // channels must keep their exact numbers.
  ctx.options.tone_protect = false;
  brush::stroke(ctx, st, {16, 16}, {16, 16});
  const Rgba16 px = pixels(doc).get(16, 16);
  EXPECT_GT(px[0], fill[0]);
  EXPECT_EQ(px[1], fill[1]);
  EXPECT_EQ(px[2], fill[2]);
  EXPECT_EQ(px[3], fill[3]);
}

TEST(BrushStroke, CmykBrushPaintsInksAndBlackAndTheEraserLowersBoth) {
  // In CMYK 65535 means no ink. The pixels hold the three colour inks and black lives in a
  // separate plane, which is absent until a stroke lays some.
  auto doc = one_layer(64, 64, {65535, 65535, 65535, 65535}, document::MODE_CMYK);
  brush::Stroke st;
  auto ctx = context(&doc, Tool::Brush);
  ctx.main = {0.0f, 0.0f, 0.0f};
  brush::stroke(ctx, st, {32, 32}, {32, 32});
  // A reference, so the checks after the eraser see the layer as the second stroke left it.
  const auto& layer = doc.content.layers[0];
  ASSERT_TRUE(layer.k_plane.has_value());
  const auto pv = brush::paint_value(ctx.main, document::MODE_CMYK, 0);
  EXPECT_LT(pv.k, 0.5f) << "black is mostly K ink";
  const std::uint16_t k = num::quant16(pv.k);
  // The plane repeats the black value in its three colour lanes, and its alpha carries the
  // coverage.
  EXPECT_EQ(layer.k_plane->get(32, 32), (Rgba16{k, k, k, 65535}));
  EXPECT_EQ(layer.k_plane->get(0, 0), (Rgba16{65535, 65535, 65535, 65535})) << "no ink elsewhere";
  EXPECT_EQ(layer.pixels()->get(32, 32)[0], num::quant16(pv.colour[0]));

  // The eraser runs at half flow, so both alphas drop from 1 to 0.5. If the black plane were
  // skipped, black ink would stay behind where the colours were rubbed out.
  auto e = context(&doc, Tool::Eraser, {20.0f, 0.99f, 0.5f});
  brush::Stroke st2;
  brush::stroke(e, st2, {32, 32}, {32, 32});
  EXPECT_EQ(layer.pixels()->get(32, 32)[3], num::quant16(0.5f));
  EXPECT_EQ(layer.k_plane->get(32, 32)[3], num::quant16(0.5f));
}

TEST(BrushStroke, CloneKSourceFillsTheTilesItReachesWithNoInk) {
  auto doc = one_layer(600, 300, {65535, 65535, 65535, 30000}, document::MODE_CMYK);
  brush::Stroke st;
  st.layer_copy = pixels(doc);
  st.k_source = brush::k_source(doc.content.layers[0]);
  // One flag per tile of the layer: the plane is filled tile by tile as the stroke reaches them,
  // not all at once.
  ASSERT_EQ(st.k_source->filled.size(), 6u);
  auto ctx = context(&doc, Tool::Clone);
  brush::stroke(ctx, st, {100, 100}, {100, 100});
  EXPECT_EQ(st.k_source->filled, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0}));
  // A filled tile means no ink with the layer's own alpha, 30000 here; a tile the stroke hasn't
  // reached still holds zeros.
  EXPECT_EQ(st.k_source->plane.get(10, 10), (Rgba16{65535, 65535, 65535, 30000}));
  EXPECT_EQ(st.k_source->plane.get(300, 10), (Rgba16{0, 0, 0, 0}));
}

TEST(BrushStroke, CloneComposesTheBlocksUnderItsSourceNotUnderTheDabs) {
  // The dab sits in block (0, 0); the source, 1500 px to the right, in block (1, 0).
  auto doc = one_layer(3000, 600, {0, 0, 0, 0});
  FakeCompositor comp{raster::new_rgba(3000, 600, {1.0f, 0.0f, 0.0f, 1.0f})};
  brush::Stroke st;
  st.all_layers = document::sampling_composite(doc.content);
  st.clone_offset = Point{1500.0f, 0.0f};
  auto ctx = context(&doc, Tool::Clone);
  ctx.compositor = comp.fn();
  brush::stroke(ctx, st, {100, 100}, {100, 100});
  ASSERT_EQ(comp.regions->size(), 1u);
  // The source centre is at 100 + 1500 = 1600, inside the block from 1024 to 2048. The region's
  // lower end is cut at the document's height of 600.
  EXPECT_EQ(comp.regions->front(), (raster::Rect{1024, 0, 2048, 600}));
  EXPECT_EQ(pixels(doc).get(100, 100), (Rgba16{65535, 0, 0, 65535}));
}

TEST(BrushStroke, BlackSelectedKeepsTheKEditsOnlyAndTheMixerLeavesKAlone) {
  const Rgba16 fill{30000, 30000, 30000, 65535};
  // One brush dab at the centre of a CMYK layer of `colour` with one channel selected.
  const auto dab_on = [](Rgba16 colour, std::uint8_t channel) {
    auto doc = one_layer(64, 64, colour, document::MODE_CMYK);
    brush::Stroke st;
    // Also remembers that the layer has no black plane yet, so that one created by the dab can be
    // taken away again.
    st.kept = brush::kept_planes(doc.content.layers[0]);
    auto ctx = context(&doc, Tool::Brush);
    ctx.channel = channel;
    brush::stroke(ctx, st, {32, 32}, {32, 32});
    return doc;
  };
  {
    // Channel 3 is black; 0 to 2 are the inks stored in the pixels.
    const auto doc = dab_on(fill, 3);
    const auto& layer = doc.content.layers[0];
    EXPECT_EQ(layer.pixels()->get(32, 32), fill) << "inks and alpha put back";
    ASSERT_TRUE(layer.k_plane.has_value());
    EXPECT_LT(layer.k_plane->get(32, 32)[0], 65535) << "black ink laid";
  }
  {
    // On a transparent layer the black plane keeps the layer's alpha: the dab's coverage there
    // was black ink a later stroke in the composite brought out.
    const auto doc = dab_on({65535, 65535, 65535, 0}, 3);
    const auto& layer = doc.content.layers[0];
    EXPECT_EQ(layer.pixels()->get(32, 32)[3], 0);
    ASSERT_TRUE(layer.k_plane.has_value());
    EXPECT_EQ(layer.k_plane->get(32, 32)[3], 0);
  }
  // The dab lays black ink along with the colours, but with channel 1 selected that has to be
  // undone completely, down to the plane's absence.
  EXPECT_FALSE(dab_on(fill, 1).content.layers[0].k_plane.has_value()) << "K goes back to none";
  {
    auto doc = one_layer(64, 64, fill, document::MODE_CMYK);
    brush::Stroke st;
    st.layer_copy = pixels(doc);
    auto ctx = context(&doc, Tool::Mixer);
    brush::stroke(ctx, st, {32, 32}, {32, 32});
    EXPECT_FALSE(doc.content.layers[0].k_plane.has_value());
  }
}

TEST(BrushStroke, PaintValueAndMaskValue) {
  EXPECT_FLOAT_EQ(brush::mask_value({1.0f, 1.0f, 1.0f}), 1.0f);
  EXPECT_FLOAT_EQ(brush::mask_value({0.0f, 1.0f, 0.0f}), 0.7152f);
  const auto rgb = brush::paint_value({0.1f, 0.6f, 0.9f}, document::MODE_RGB, 0);
  EXPECT_EQ(rgb.colour, (color::Rgb{0.1f, 0.6f, 0.9f}));
  // 1 means no black ink, as in the stored plane, so RGB paint never carries any.
  EXPECT_EQ(rgb.k, 1.0f);
  const auto gray = brush::paint_value({1.0f, 1.0f, 1.0f}, document::MODE_GRAY, 0);
  EXPECT_NEAR(gray.colour[0], 1.0f, 1e-4f);
  // Gray documents store one value repeated in the colour lanes, so the lanes have to match
  // exactly, while the value itself may be slightly off after the conversion.
  EXPECT_EQ(gray.colour[0], gray.colour[2]);
}

}  // namespace
