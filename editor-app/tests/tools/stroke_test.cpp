#include "tools/stroke.hpp"

#include <gtest/gtest.h>

#include "document/mod.hpp"
#include "fixture.hpp"
#include "raster/build.hpp"
#include "raster/rows.hpp"

namespace {

using app::Tool;
using tools::LayerKind;
using tools::StartFacts;
using K = tools::StartPlan::Kind;

// The start's checks in their order: no layer, a raw layer's pixels, a tool CMYK lacks, then
// the tool's own; and the history label of the strokes that paint.
TEST(StrokeStart, RefusalOrderAndLabels) {
  StartFacts pixels;
  pixels.document = pixels.layer = true;
  StartFacts raw = pixels;
  raw.raw = true;
  StartFacts raw_mask = raw;
  raw_mask.mask_target = raw_mask.has_mask = true;
  StartFacts cmyk = pixels;
  cmyk.cmyk = true;
  StartFacts cmyk_raw = cmyk;
  cmyk_raw.raw = true;
  StartFacts adjustment = pixels;
  adjustment.kind = LayerKind::Adjustment;
  StartFacts adjustment_mask = adjustment;
  adjustment_mask.mask_target = true;
  StartFacts group_mask = adjustment_mask;
  group_mask.kind = LayerKind::Group;
  StartFacts group = pixels;
  group.kind = LayerKind::Group;
  StartFacts masked = pixels;
  masked.mask_target = masked.has_mask = true;
  StartFacts sourced = pixels;
  sourced.clone_source = true;
  StartFacts no_layer;
  no_layer.document = true;
  struct Case {
    const char* what;
    Tool tool;
    StartFacts facts;
    K kind;
    std::string_view key_or_label;
  };
  const Case cases[] = {
      {"no document", Tool::Brush, StartFacts{}, K::Refused, ""},
      {"no layer", Tool::Brush, no_layer, K::Refused, ""},
      {"brush", Tool::Brush, pixels, K::Paint, "h.brush"},
      {"eraser", Tool::Eraser, pixels, K::Paint, "h.eraser"},
      {"mixer", Tool::Mixer, pixels, K::Paint, "h.mixer"},
      {"dodge", Tool::Dodge, pixels, K::Paint, "h.dodge"},
      {"burn", Tool::Burn, pixels, K::Paint, "h.burn"},
      {"heal starts a path", Tool::Heal, pixels, K::Path, ""},
      {"remove starts a path", Tool::Remove, pixels, K::Path, ""},
      {"raw pixels", Tool::Brush, raw, K::Refused, "raw.locked"},
      {"the raw layer's mask", Tool::Brush, raw_mask, K::Paint, "h.mask.paint"},
      {"raw before CMYK", Tool::Mixer, cmyk_raw, K::Refused, "raw.locked"},
      {"mixer in CMYK", Tool::Mixer, cmyk, K::Refused, "cmyk.tool.unavailable"},
      {"heal in CMYK", Tool::Heal, cmyk, K::Refused, "cmyk.tool.unavailable"},
      {"remove in CMYK", Tool::Remove, cmyk, K::Refused, "cmyk.tool.unavailable"},
      {"dodge in CMYK", Tool::Dodge, cmyk, K::Paint, "h.dodge"},
      {"brush in CMYK", Tool::Brush, cmyk, K::Paint, "h.brush"},
      {"mixer on a mask", Tool::Mixer, masked, K::Refused, "mixer.pixels.only"},
      {"mixer on an adjustment", Tool::Mixer, adjustment, K::Refused, "mixer.pixels.only"},
      {"burn on a mask", Tool::Burn, masked, K::Refused, "tone.pixels.only"},
      {"heal on an adjustment", Tool::Heal, adjustment, K::Refused, "heal.pixels.only"},
      {"remove on a mask", Tool::Remove, masked, K::Refused, "fill.pixels.only"},
      {"clone on an adjustment", Tool::Clone, adjustment, K::Refused, "clone.pixels.only"},
      {"clone pixels-only before no source", Tool::Clone, masked, K::Refused, "clone.pixels.only"},
      {"clone without a source", Tool::Clone, pixels, K::Refused, "clone.no.source"},
      {"clone with a source", Tool::Clone, sourced, K::Paint, "h.clone"},
      {"brush on an adjustment", Tool::Brush, adjustment, K::Refused, "opt.adjustment.nomask"},
      {"its mask chosen but absent", Tool::Eraser, adjustment_mask, K::Refused,
       "opt.adjustment.nomask"},
      {"a group's absent mask", Tool::Brush, group_mask, K::Refused, "opt.group.nomask"},
      {"a group's pixels", Tool::Brush, group, K::Refused, "opt.group.nomask"},
      {"clone on a group's pixels", Tool::Clone, group, K::Refused, "clone.pixels.only"},
      {"brush on a mask", Tool::Brush, masked, K::Paint, "h.mask.paint"},
      {"eraser on a mask", Tool::Eraser, masked, K::Paint, "h.mask.paint"},
  };
  for (const Case& c : cases) {
    const tools::StartPlan plan = tools::plan_start(c.tool, c.facts);
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.kind == K::Paint ? plan.label : plan.key, c.key_or_label) << c.what;
  }
}

TEST(StrokeStart, FactsComeFromTheActiveDocument) {
  app::App none;
  EXPECT_FALSE(tools::start_facts(none).document);
  app::App a = tools_test::app_with_document(document::MODE_CMYK);
  a.active->doc.editing_mask = true;
  auto& layer = a.active->doc.content.layers[0];
  layer.mask = raster::new_mask(64, 48, 65535);
  const StartFacts f = tools::start_facts(a);
  EXPECT_TRUE(f.document && f.layer && f.cmyk && f.mask_target && f.has_mask);
  EXPECT_EQ(f.kind, LayerKind::Pixels);
  EXPECT_FALSE(f.raw);
  layer.content = document::Group{};
  EXPECT_EQ(tools::start_facts(a).kind, LayerKind::Group);
}

// A refused start changes nothing; one that starts records its step before the first dab.
TEST(StrokeStart, ARefusalChangesNothingAndAStartRecordsItsStepFirst) {
  app::App a = tools_test::app_with_document();
  a.active->doc.content.layers[0].raw = document::RawSource{};
  a.tool = Tool::Brush;
  const std::uint64_t before = a.active->doc.content.layers[0].pixels()->tile_id(0);
  EXPECT_EQ(tools::stroke_start(a, {10, 10}), std::string_view("raw.locked"));
  EXPECT_FALSE(tools::state(a).stroke.active);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->tile_id(0), before);

  a.active->doc.content.layers[0].raw.reset();
  a.settings.brush = {4, 1.0f, 1.0f};
  a.foreground = {1, 1, 1};
  EXPECT_EQ(tools::stroke_start(a, {10, 10}), std::nullopt);
  ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
  // The step holds the layer as it was before the dab.
  const auto& undo = a.active->doc.history.entries[0].snapshot.image.layers[0];
  EXPECT_EQ(undo.pixels()->get(10, 10), (raster::Rgba16{32768, 32768, 32768, 65535}));
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(10, 10),
            (raster::Rgba16{65535, 65535, 65535, 65535}));
  tools::stroke_end(a);
  tools::stroke_end(a);  // again: nothing more
  EXPECT_FALSE(tools::state(a).stroke.active);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
}

// With one channel chosen the planes of the start are kept for the whole stroke, and only that
// channel changes.
TEST(StrokeStart, OneChannelKeepsTheStartPlanesForTheStroke) {
  app::App a = tools_test::app_with_document();
  a.active->viewed_channel = 1;
  a.tool = Tool::Brush;
  a.settings.brush = {4, 1.0f, 1.0f};
  a.foreground = {1, 1, 1};
  ASSERT_EQ(tools::stroke_start(a, {10, 10}), std::nullopt);
  EXPECT_TRUE(tools::state(a).stroke.record.kept);
  tools::stroke_segment(a, {20, 10});
  EXPECT_TRUE(tools::state(a).stroke.record.kept);
  tools::stroke_end(a);
  EXPECT_FALSE(tools::state(a).stroke.record.kept);
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(15, 10),
            (raster::Rgba16{32768, 65535, 32768, 65535}));
}

// Brush on the chosen mask paints the mask, under its own label, and clears its drawn parts.
TEST(StrokeStart, MaskTargetPaintsTheMask) {
  app::App a = tools_test::app_with_document();
  auto& layer = a.active->doc.content.layers[0];
  layer.mask = raster::new_mask(64, 48, 65535);
  layer.windows.emplace_back();
  a.active->doc.editing_mask = true;
  a.tool = Tool::Brush;
  a.settings.brush = {4, 1.0f, 1.0f};
  a.foreground = {0, 0, 0};
  ASSERT_EQ(tools::stroke_start(a, {10, 10}), std::nullopt);
  tools::stroke_end(a);
  EXPECT_EQ(a.active->doc.history.entries.at(0).label, a.tr("h.mask.paint"));
  EXPECT_TRUE(layer.windows.empty());
  EXPECT_EQ(layer.mask->get(10, 10), 0);
  EXPECT_EQ(layer.pixels()->get(10, 10), (raster::Rgba16{32768, 32768, 32768, 65535}));
}

// A 640 x 480 photo of varied pixels whose reduced copy is a quarter of its size, so that a
// stroke's change has a reduced part to bring up to date.
app::App app_with_photo() {
  document::DocumentContent c;
  c.width = 640;
  c.height = 480;
  document::Layer l;
  l.id = 1;
  l.name = "Layer";
  l.content = document::Pixels{
      raster::build_tiles(640, 480, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        return raster::Rgba16{std::uint16_t(x * 97), std::uint16_t(y * 131), 9000, 65535};
      })};
  l.mask = raster::new_mask(640, 480, 65535);
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::App a = tools_test::app_with_content(std::move(c));
  a.active->doc.reduced_limit = 320;
  document::refresh_reduced(a.active->doc);
  return a;
}

// What a stroke left: the layer's pixels and mask at full size and in the reduced copy.
struct Painted {
  std::vector<raster::Rgba16> pixels, reduced_pixels;
  std::vector<std::uint16_t> mask, reduced_mask;
  bool operator==(const Painted&) const = default;
};
Painted painted(const document::Document& d) {
  const document::Layer& f = d.content.layers.at(0);
  const document::Layer& r = d.reduced.layers.at(0);
  return {raster::rows_from_tiles(*f.pixels()), raster::rows_from_tiles(*r.pixels()),
          raster::rows_from_tiles(*f.mask), raster::rows_from_tiles(*r.mask)};
}

// A brush whose dabs would run the pool's loops paints on a thread of its own, a round at a
// time, the segments the pointer made while a round was away going with the next: the frames
// start no parallel loop, and the stroke leaves the layer, its mask and the reduced copy as the
// same stroke does with each round run at once. A small brush paints in its frames.
TEST(StrokeRounds, ALargeBrushPaintsOnAThreadAsItWouldAtOnce) {
  struct Case {
    const char* name;
    Tool tool;
    float size;
    bool mask = false;
  };
  const Case cases[] = {
      {"brush", Tool::Brush, 200},      {"eraser", Tool::Eraser, 150},
      {"dodge", Tool::Dodge, 180},      {"mixer", Tool::Mixer, 160},
      {"clone", Tool::Clone, 170},      {"mask", Tool::Brush, 220, true},
      {"small brush", Tool::Brush, 40},
  };
  const std::array<tools::Point, 6> path{
      {{100, 100}, {130, 120}, {180, 150}, {260, 160}, {330, 260}, {420, 300}}};
  for (const Case& c : cases) {
    const auto stroke = [&](app::App& a, tools_test::Rounds* rounds, tools_test::LoopCount& loops) {
      a.tool = c.tool;
      a.settings.brush = {c.size, 0.5f, 0.8f};
      a.foreground = {0.9f, 0.2f, 0.4f};
      a.active->doc.editing_mask = c.mask;
      tools::state(a).clone = tools::CloneSource{true, {300, 200}, false, {}};
      loops.frame([&] { ASSERT_EQ(tools::stroke_start(a, path[0]), std::nullopt); });
      for (std::size_t i = 1; i < path.size(); ++i) {
        loops.frame([&] { tools::stroke_segment(a, path[i]); });
        // The rounds come back every other frame: segments wait meanwhile.
        if (rounds && i % 2 == 0) rounds->run();
      }
      if (rounds) rounds->run();
      loops.frame([&] { tools::stroke_end(a); });
    };
    app::App lent = app_with_photo();
    tools_test::Rounds rounds("stroke");
    rounds.hook(lent);
    tools_test::LoopCount loops;
    stroke(lent, &rounds, loops);
    app::App here = app_with_photo();
    here.hooks.spawn = [](std::string, std::function<void()>) { return false; };
    tools_test::LoopCount unused;
    stroke(here, nullptr, unused);

    const bool away = c.size > 100;
    EXPECT_EQ(rounds.bodies.size() >= 2, away) << c.name;
    if (away) {
      EXPECT_EQ(loops.started, 0u) << c.name;
    }
    const Painted got = painted(lent.active->doc);
    EXPECT_TRUE(got == painted(here.active->doc)) << c.name;
    EXPECT_FALSE(got == painted(app_with_photo().active->doc)) << c.name << ": nothing painted";
    // The reduced copy is the one the full layer makes afresh.
    document::Document& d = lent.active->doc;
    d.tile_baseline.clear();
    document::refresh_reduced(d);
    EXPECT_TRUE(painted(d) == got) << c.name;
    EXPECT_TRUE(d.changed) << c.name;
    EXPECT_FALSE(tools::state(lent).stroke.active) << c.name;
    ASSERT_EQ(d.history.entries.size(), 1u) << c.name;
    // The step the start recorded takes the whole stroke back.
    app::Ui ui;
    lent.run_command(ui, command::Command::Undo);
    EXPECT_TRUE(painted(lent.active->doc) == painted(app_with_photo().active->doc)) << c.name;
  }
}

}  // namespace
