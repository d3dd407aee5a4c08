#include "tools/remove.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "../cpu_composite.hpp"
#include "dialogs/contentfill.hpp"
#include "document/cpu.hpp"
#include "fixture.hpp"
#include "raster/scan.hpp"
#include "tools/state.hpp"

namespace {

using app::App;

// The operation thread runs at once on the caller; all layers are composed on the CPU.
void run_inline(App& a) {
  a.hooks.spawn = [](std::string, std::function<void()> body) {
    body();
    return true;
  };
  tools::state(a).compositor =
      [](const document::DocumentContent& doc,
         const raster::Rect&) -> std::expected<document::Composite, document::CompositeError> {
    return document::composite_cpu(doc);
  };
}

std::vector<brush::Point> click(float x, float y) {
  return {brush::Point{x, y}};
}

// A square in the middle of the picture, where the fill's tests make their hole.
void select_middle_square(App& a) {
  document::SelectionPart part;
  part.shape.v = selection::RectShape{24.0f, 16.0f, 36.0f, 28.0f};
  a.set_selection(part);
}

TEST(RemoveCoverage, AHardDiscOfHalfTheSizeTimesTheSelection) {
  const auto path = click(30.0f, 20.0f);
  const raster::MaskRaster m = tools::remove_coverage(64, 48, path, 10.0f, nullptr);
  // Radius 5: full within 4.95, nothing from 5 on.
  EXPECT_EQ(m.get(30, 20), 65535);
  EXPECT_EQ(m.get(34, 20), 65535);  // centre 4.5 away
  EXPECT_EQ(m.get(35, 20), 0);      // centre 5.5 away
  EXPECT_EQ(raster::mask_bounds(m), (raster::Rect{25, 15, 35, 25}));
  // A selection at half coverage halves it; one that leaves the disc out leaves nothing.
  const raster::MaskRaster half = raster::new_mask(64, 48, 32768);
  EXPECT_EQ(tools::remove_coverage(64, 48, path, 10.0f, &half).get(30, 20), 32768);
  const raster::MaskRaster none = raster::new_mask(64, 48, 0);
  EXPECT_FALSE(raster::mask_bounds(tools::remove_coverage(64, 48, path, 10.0f, &none)));
  // A size under 2 still removes a disc of radius 1.
  EXPECT_EQ(tools::remove_coverage(64, 48, path, 0.0f, nullptr).get(30, 20), 65535);
}

TEST(RemoveStroke, OneStepAndTheObjectRebuiltFromItsSurroundings) {
  App a = tools_test::app_with_document();
  run_inline(a);
  // A dark spot on the gray layer.
  raster::Rgba16Raster& px = *a.active->doc.content.layers[0].pixels();
  for (std::uint64_t y = 18; y < 23; ++y)
    for (std::uint64_t x = 28; x < 33; ++x)
      px.tile_mut(px.slot_of(x, y))[px.index_in_tile(x, y)] = {0, 0, 0, 65535};
  a.settings.brush.size = 12.0f;
  tools::remove_stroke(a, click(30.5f, 20.5f));
  ASSERT_TRUE(a.operation.has_value());
  EXPECT_EQ(a.operation->label, a.tr("h.remove"));
  ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries.back().label, a.tr("h.remove"));
  app::Ui ui;
  a.logic(ui);
  EXPECT_FALSE(a.operation.has_value());
  const raster::Rgba16 gray{32768, 32768, 32768, 65535};
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(30, 20), gray);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
}

TEST(RemoveStroke, NothingCoveredMeansNoStepAndAFailureTakesItsStepBack) {
  App a = tools_test::app_with_document();
  run_inline(a);
  a.active->doc.selection_mask = raster::new_mask(64, 48, 0);
  tools::remove_stroke(a, click(30.0f, 20.0f));
  EXPECT_FALSE(a.operation.has_value());
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  // A stroke over the whole image leaves nothing to copy from: the step goes, the text shows.
  a.active->doc.selection_mask.reset();
  a.settings.brush.size = 500.0f;
  tools::remove_stroke(a, click(30.0f, 20.0f));
  ASSERT_TRUE(a.operation.has_value());
  app::Ui ui;
  a.logic(ui);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  ASSERT_FALSE(a.toasts.empty());
  EXPECT_EQ(a.toasts.back().text, a.tr("fill.no.source"));
}

TEST(ContentFillCommand, RefusalsThenAFillIntoANewLayer) {
  App a = tools_test::app_with_document();
  run_inline(a);
  EXPECT_EQ(contentfill::open(a), std::optional<std::string_view>("fill.no.selection"));
  EXPECT_EQ(contentfill::apply(a), std::optional<std::string_view>(""));  // no session
  // Select a square in the middle and open the session.
  document::SelectionPart part;
  part.shape.v = selection::RectShape{24.0f, 16.0f, 36.0f, 28.0f};
  a.set_selection(part);
  ASSERT_TRUE(a.active->doc.selection_mask.has_value());
  EXPECT_EQ(contentfill::open(a), std::nullopt);
  ASSERT_TRUE(a.active->fill.has_value());
  a.settings.content_fill.new_layer = true;
  EXPECT_EQ(contentfill::apply(a), std::nullopt);
  EXPECT_FALSE(a.active->fill.has_value());
  ASSERT_TRUE(a.operation.has_value());
  app::Ui ui;
  a.logic(ui);
  const auto& layers = a.active->doc.content.layers;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[1].name, a.tr("fill.layer"));
  EXPECT_EQ(layers[1].pixels()->get(30, 22), (raster::Rgba16{32768, 32768, 32768, 65535}));
  EXPECT_EQ(layers[1].pixels()->get(2, 2)[3], 0);
  EXPECT_EQ(a.active->doc.history.entries.back().label, a.tr("h.content.fill"));
}

TEST(ContentFillPreview, StartsOnceNothingIsPaintedAndRecordsWhatItTried) {
  App a = tools_test::app_with_document();
  int spawned = 0;
  a.hooks.spawn = [&spawned](std::string name, std::function<void()> body) {
    EXPECT_EQ(name, "content-aware fill preview");
    ++spawned;
    body();
    return true;
  };
  select_middle_square(a);
  ASSERT_EQ(contentfill::open(a), std::nullopt);
  app::Ui ui;
  // While a stroke is being painted nothing starts.
  a.active->fill->areas.current = app::AreaStroke{{{5.0f, 5.0f}}, 3.0f, false};
  contentfill::poll(a, ui);
  EXPECT_EQ(spawned, 0);
  EXPECT_TRUE(contentfill::state(a).area.has_value());
  a.active->fill->areas.current.reset();
  contentfill::poll(a, ui);  // starts (and, run at once, answers)
  contentfill::poll(a, ui);  // collects the answer
  contentfill::poll(a, ui);  // nothing new to do
  EXPECT_EQ(spawned, 1);
  const contentfill::State& s = contentfill::state(a);
  EXPECT_EQ(s.status, std::nullopt);
  EXPECT_EQ(s.preview.size(), s.preview_width * s.preview_height * 4);
  EXPECT_FALSE(s.preview.empty());
  // A painted stroke changes the area and asks for a new preview.
  a.active->fill->areas.strokes.push_back(app::AreaStroke{{{5.0f, 5.0f}}, 3.0f, false});
  ++a.active->fill->areas.counter;
  const std::uint64_t generation = s.area_generation;
  contentfill::poll(a, ui);
  EXPECT_EQ(spawned, 2);
  EXPECT_GT(contentfill::state(a).area_generation, generation);
  // Undo takes the stroke back, and the area follows.
  EXPECT_TRUE(contentfill::run_command(a, ui, command::Command::Undo));
  EXPECT_TRUE(a.active->fill->areas.strokes.empty());
  const std::uint64_t after = contentfill::state(a).area_generation;
  contentfill::poll(a, ui);
  EXPECT_GT(contentfill::state(a).area_generation, after);
  // With no stroke left, Undo still asks for the preview again.
  const std::uint64_t counter = a.active->fill->areas.counter;
  EXPECT_TRUE(contentfill::run_command(a, ui, command::Command::Undo));
  EXPECT_EQ(a.active->fill->areas.counter, counter + 1);
}

// On threads of their own the previews work on their copies while the session goes on: strokes
// painted meanwhile rebuild the area the running preview was given, and the next preview starts
// once the running one has answered. The last strokes' preview is the one installed.
TEST(ContentFillPreview, RunsOnThreadsOfItsOwnWhileStrokesArePainted) {
  App a = tools_test::app_with_document();
  std::vector<std::thread> threads;
  a.hooks.spawn = [&threads](std::string, std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  };
  select_middle_square(a);
  ASSERT_EQ(contentfill::open(a), std::nullopt);
  app::Ui ui;
  app::AreaStrokes& areas = a.active->fill->areas;
  for (int i = 0; i < 3; ++i) {
    contentfill::poll(a, ui);
    areas.strokes.push_back(app::AreaStroke{{{4.0f + 20.0f * i, 4.0f}}, 3.0f, false});
    ++areas.counter;
  }
  const contentfill::State::Key last{false, areas.counter};
  // Generous: under the thread sanitizer a preview takes seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (contentfill::state(a).attempted != last && std::chrono::steady_clock::now() < deadline) {
    contentfill::poll(a, ui);
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  const contentfill::State& s = contentfill::state(a);
  EXPECT_EQ(s.attempted, last);
  EXPECT_EQ(s.status, std::nullopt);
  EXPECT_EQ(s.preview.size(), s.preview_width * s.preview_height * 4);
  EXPECT_FALSE(s.preview.empty());
  EXPECT_GE(threads.size(), 2u);
}

std::vector<std::uint16_t> mask_values(const raster::MaskRaster& m) {
  std::vector<std::uint16_t> out;
  for (std::uint64_t y = 0; y < m.height(); ++y)
    for (std::uint64_t x = 0; x < m.width(); ++x) out.push_back(m.get(x, y));
  return out;
}

TEST(ContentFillPreview, ResetDropsTheStrokesAndPreviewsTheOwnBandAgain) {
  App a = tools_test::app_with_document();
  int spawned = 0;
  a.hooks.spawn = [&spawned](std::string, std::function<void()> body) {
    ++spawned;
    body();
    return true;
  };
  contentfill::reset_sampling(a);  // no session: nothing to do
  select_middle_square(a);
  ASSERT_EQ(contentfill::open(a), std::nullopt);
  app::Ui ui;
  contentfill::poll(a, ui);
  contentfill::poll(a, ui);
  ASSERT_TRUE(contentfill::state(a).area.has_value());
  const std::vector<std::uint16_t> own = mask_values(*contentfill::state(a).area);
  // Two strokes widen the area, one is still being painted.
  app::AreaStrokes& areas = a.active->fill->areas;
  areas.strokes.push_back(app::AreaStroke{{{4.0f, 4.0f}, {10.0f, 4.0f}}, 3.0f, false});
  areas.strokes.push_back(app::AreaStroke{{{50.0f, 40.0f}}, 2.0f, false});
  ++areas.counter;
  contentfill::poll(a, ui);
  contentfill::poll(a, ui);
  EXPECT_NE(mask_values(*contentfill::state(a).area), own);
  areas.current = app::AreaStroke{{{8.0f, 8.0f}}, 3.0f, false};
  const int before = spawned;
  const std::uint64_t counter = areas.counter;
  contentfill::reset_sampling(a);
  EXPECT_TRUE(areas.strokes.empty());
  EXPECT_FALSE(areas.current.has_value());
  EXPECT_GT(areas.counter, counter);
  contentfill::poll(a, ui);
  contentfill::poll(a, ui);
  EXPECT_EQ(spawned, before + 1);
  EXPECT_EQ(mask_values(*contentfill::state(a).area), own);
}

}  // namespace
