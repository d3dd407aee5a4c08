/*
 * Drives the feather dialog as the application does, on a 400 x 300 document with no window:
 * opening makes a session on the active document, the tests change its width and side, and
 * applying or cancelling ends it. Applying puts a feathered shape around the plain selection as
 * one history step and remembers the width and side in the settings. The preview is worked out by
 * a spawned worker, so the tests replace the spawn hook to run, refuse or hold back its body. Each
 * preview call stands for one frame.
 */
#include "app/state.hpp"

#include "raster/build.hpp"
#include "select/selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace feather_app_test {
namespace {

using app::App;
using app::Ui;
using C = command::Command;
using selection::FeatherSide;

// A 400 x 300 document with one pixel layer and, unless told otherwise, a rectangle selected.
App photo(bool with_selection = true) {
  App a;
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = 400;
  c.height = 300;
  document::Layer l;
  l.id = 1;
  l.name = "layer";
  l.content = document::Pixels{raster::new_rgba16(400, 300, {1000, 2000, 3000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  c.active = 0;
  app::OpenDocument od;
  od.doc = document::make_document(1, "photo", std::move(c));
  a.add_document(std::move(od));
  // Set directly on the document, so no history step is made and the tests can count steps from
  // zero.
  if (with_selection)
    document::set_selection(
        a.active->doc, selection::SelectionPart{selection::rectangle(100, 80, 300, 220), false});
  return a;
}

// Runs every spawned worker at once on the calling thread.
void inline_workers(App& a, int* spawned = nullptr) {
  // The body runs before the hook returns, so its answer is already waiting when the starting call
  // ends. The counter is captured as a pointer and must outlive the hook.
  a.hooks.spawn = [spawned](std::string name, std::function<void()> body) {
    EXPECT_EQ(name, "feather");
    if (spawned) ++*spawned;
    body();
    return true;
  };
}

TEST(FeatherDialog, OpensAppliesAsOneStepAndFeathersAgainFromItsOwnWidth) {
  App a = photo();
  Ui ui;
  a.run_command(ui, C::FeatherSelection);
  ASSERT_TRUE(a.active->feather);
  // This refers into the session, which applying ends; later checks must go through
  // a.active->feather again.
  app::FeatherSession& s = *a.active->feather;
  EXPECT_EQ(s.width, 4.0f);  // 1 % of the longer side
  EXPECT_EQ(s.side, FeatherSide::Center);
  EXPECT_EQ(s.slider_top, 100.0f);
  EXPECT_EQ(s.scale, 1.0f);
  ASSERT_EQ(s.plane->size(), 400u * 300u);
  // The plane is stored row by row, so y * 400 + x finds a pixel: (200, 150) lies in the
  // rectangle, (10, 10) outside it.
  EXPECT_EQ((*s.plane)[150 * 400 + 200], 1.0f);
  EXPECT_EQ((*s.plane)[10 * 400 + 10], 0.0f);
  EXPECT_TRUE(a.command_enabled(C::ApplyFeather));
  EXPECT_FALSE(a.command_enabled(C::InvertSelection));  // the dialog holds the document

  s.width = 20.0f;
  s.side = FeatherSide::Outside;
  a.run_command(ui, C::ApplyFeather);
  EXPECT_FALSE(a.active->feather);
  const document::Document& d = a.active->doc;
  ASSERT_EQ(d.history.entries.size(), 1u);
  EXPECT_EQ(d.history.entries[0].label, "Feather selection");
  ASSERT_TRUE(d.selection);
  const auto* f = std::get_if<selection::FeatheredShape>(&d.selection->shape.v);
  ASSERT_NE(f, nullptr);
  // The record keeps the width, the side and the unfeathered part, which is what lets a later
  // feather replace this one instead of softening it twice.
  EXPECT_EQ(f->record->width, 20.0f);
  EXPECT_EQ(f->record->side, FeatherSide::Outside);
  EXPECT_EQ(f->record->part.shape.kind(), 0u);
  // Remembered as a share of the longer side: 20 / 400 = 0.05.
  EXPECT_FLOAT_EQ(a.settings.feather.width, 0.05f);
  EXPECT_EQ(a.settings.feather.side, settings::featherui::Side::Outside);

  // Again: from the feather's own width and side, and the new one replaces it.
  a.run_command(ui, C::FeatherSelection);
  ASSERT_TRUE(a.active->feather);
  EXPECT_EQ(a.active->feather->width, 20.0f);
  EXPECT_EQ(a.active->feather->side, FeatherSide::Outside);
  EXPECT_EQ(a.active->feather->part.shape.kind(), 0u);
  a.active->feather->width = 0.4f;  // under half a pixel: the feather goes
  a.run_command(ui, C::ApplyFeather);
  // Taking the feather away is a step of its own, and the plain rectangle comes back.
  EXPECT_EQ(a.active->doc.history.entries.size(), 2u);
  EXPECT_EQ(a.active->doc.selection->shape.kind(), 0u);
  EXPECT_FLOAT_EQ(a.settings.feather.width, 0.05f);  // not remembered

  // Cancel leaves the selection as it was, with no step.
  a.run_command(ui, C::FeatherSelection);
  a.active->feather->width = 50.0f;
  a.run_command(ui, C::CancelFeather);
  EXPECT_FALSE(a.active->feather);
  EXPECT_EQ(a.active->doc.history.entries.size(), 2u);
  EXPECT_EQ(a.active->doc.selection->shape.kind(), 0u);
}

TEST(FeatherDialog, OpensAtTheRememberedWidthAndSide) {
  struct Case {
    settings::featherui::Prefs remembered;
    float width;
    FeatherSide side;
  };
  // The remembered share is multiplied by the longer side: 0.05 * 400 = 20. A share of 0.5 would
  // give 200 and is held to the slider's top of 100; a width that is not a number opens at 1.
  const Case cases[] = {
      {{settings::featherui::Side::Outside, 0.05f}, 20.0f, FeatherSide::Outside},
      {{settings::featherui::Side::Inside, 0.05f}, 20.0f, FeatherSide::Inside},
      {{settings::featherui::Side::Center, 0.5f}, 100.0f, FeatherSide::Center},  // the top
      {{settings::featherui::Side::Inside, NAN}, 1.0f, FeatherSide::Inside},
  };
  for (const Case& c : cases) {
    App a = photo();
    a.settings.feather = c.remembered;
    ASSERT_EQ(a.open_feather_dialog(), std::nullopt);
    ASSERT_TRUE(a.active->feather);
    EXPECT_EQ(a.active->feather->width, c.width) << c.remembered.width;
    EXPECT_EQ(a.active->feather->side, c.side) << c.remembered.width;
  }
}

TEST(FeatherDialog, RefusalsAndTheInvertedFeather) {
  App none;
  // With no document there is nothing to report, so nullopt alone does not prove that a dialog
  // opened. A document without a selection gives a message key instead.
  EXPECT_EQ(none.open_feather_dialog(), std::nullopt);
  App bare = photo(false);
  EXPECT_EQ(bare.open_feather_dialog(), std::optional<std::string_view>("feather.no.selection"));
  EXPECT_FALSE(bare.active->feather);

  // A feathered selection inverted as a whole: the inversion moves inside and the side mirrors.
  App a = photo(false);
  selection::SelectionPart inner{selection::rectangle(100, 80, 300, 220), false};
  document::set_selection(
      a.active->doc,
      selection::SelectionPart{selection::feathered(inner, 12.0f, FeatherSide::Outside), true});
  EXPECT_EQ(a.open_feather_dialog(), std::nullopt);
  ASSERT_TRUE(a.active->feather);
  // The soft band outside the rectangle lies inside its complement, so moving the inversion into
  // the part turns Outside into Inside.
  EXPECT_EQ(a.active->feather->side, FeatherSide::Inside);
  EXPECT_TRUE(a.active->feather->part.inverted);
  EXPECT_EQ((*a.active->feather->plane)[150 * 400 + 200], 0.0f);  // the preview sees it inverted
  a.feather_selection();
  const auto& sel = *a.active->doc.selection;
  // The inversion may stand in one place only: left on the outer selection as well, it would
  // cancel the one in the part.
  EXPECT_FALSE(sel.inverted);
  const auto& rec = *std::get<selection::FeatheredShape>(sel.shape.v).record;
  EXPECT_TRUE(rec.part.inverted);
  EXPECT_EQ(rec.side, FeatherSide::Inside);
}

TEST(FeatherDialog, PreviewStartsOnChangeInstallsItsOwnKeyAndRetriesAFailedStartOnChangeOnly) {
  App a = photo();
  int spawned = 0;
  inline_workers(a, &spawned);
  ASSERT_EQ(a.open_feather_dialog(), std::nullopt);
  app::FeatherSession& s = *a.active->feather;
  Ui ui;
  // Although the worker has already finished here, its answer is only taken by the next call,
  // hence the request for another frame in 20 ms.
  a.feather_preview(ui);  // starts
  EXPECT_EQ(spawned, 1);
  EXPECT_EQ(ui.repaint_ms, std::optional<double>(20.0));
  a.feather_preview(ui);  // installs
  ASSERT_TRUE(s.installed);
  EXPECT_EQ(*s.installed, s.key());
  EXPECT_EQ(s.overlay.size(), 400u * 300u * 4u);
  // Four bytes a pixel: this is the last byte of the top left pixel, which is outside the
  // selection.
  EXPECT_EQ(s.overlay[3], 140);
  EXPECT_FALSE(s.outline.empty());
  const auto revision = s.overlay_revision;
  a.feather_preview(ui);
  EXPECT_EQ(spawned, 1);  // nothing changed
  s.side = FeatherSide::Inside;
  // The changed side needs two calls again, one to start the worker and one to install its answer.
  a.feather_preview(ui);
  a.feather_preview(ui);
  EXPECT_EQ(spawned, 2);
  EXPECT_EQ(s.installed->side, FeatherSide::Inside);
  EXPECT_GT(s.overlay_revision, revision);

  // A worker that cannot start is tried once per setting, not every frame.
  int refused = 0;
  // Counts the attempt, then reports that no worker started; the body is dropped unrun.
  a.hooks.spawn = [&](std::string, std::function<void()>) { return ++refused, false; };
  s.width = 30.0f;
  for (int i = 0; i < 5; ++i) a.feather_preview(ui);
  EXPECT_EQ(refused, 1);
  s.width = 31.0f;
  a.feather_preview(ui);
  EXPECT_EQ(refused, 2);
}

TEST(FeatherDialog, ClosingWhileAWorkerRunsNeverInstallsItsResult) {
  App a = photo();
  std::function<void()> held;
  a.hooks.spawn = [&](std::string, std::function<void()> body) {
    // Keeping the body stands for a worker still at work, which the test finishes after the dialog
    // has closed.
    held = std::move(body);
    return true;
  };
  ASSERT_EQ(a.open_feather_dialog(), std::nullopt);
  Ui ui;
  a.feather_preview(ui);
  ASSERT_TRUE(held);
  a.close_feather_dialog();
  held();  // answers into a dropped receiver
  EXPECT_FALSE(a.active->feather);
  // A new dialog starts from nothing installed.
  ASSERT_EQ(a.open_feather_dialog(), std::nullopt);
  EXPECT_FALSE(a.active->feather->installed);
}

}  // namespace
}  // namespace feather_app_test
