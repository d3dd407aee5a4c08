/*
 * Drives the before/after comparison one frame at a time with made-up clock times, and checks
 * which picture jobs it starts, installs, cancels or drops. Rig replaces the decoder, the job
 * spawner and the picture steps with fakes, so no GPU or thread is needed. A job's answer is taken
 * up by a later frame than the one that started it, which is why the tests call frame() again
 * before looking at the image. The key tests cover the other half: which edits make an existing
 * "before" picture out of date.
 */
#include "app/compare.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "document/build.hpp"
#include "reduced.hpp"

namespace {

using app::App;
using app::OpenDocument;
using app::Ui;

// Four times the reduced-copy limit the program starts with: the reduced "before" is a quarter
// of the photo's size.
const std::uint64_t WIDTH = reduced::limit() * 4;

// The layer carries both red pixels and a RawSource. Resetting `raw` afterwards leaves an ordinary
// pixel layer, which is how the tests below get one.
document::Layer raw_layer(std::uint64_t id, std::uint64_t w = WIDTH, std::uint64_t h = 6) {
  document::Layer l;
  l.id = id;
  l.content = document::Pixels{raster::new_rgba16(w, h, {65535, 0, 0, 65535})};
  l.raw = document::RawSource{};
  l.raw->name = "IMG.CR2";
  return l;
}

OpenDocument raw_document(std::uint64_t id) {
  document::DocumentContent c;
  c.width = WIDTH;
  c.height = 6;
  c.layers.push_back(raw_layer(1));
  // The only layer has id 1, so the next free id must already be past it.
  c.next_layer_id = 2;
  OpenDocument od;
  od.doc = document::make_document(id, "photo", std::move(c));
  return od;
}

// An App whose compare jobs run at once on the calling thread with the fake steps below, and
// whose raw decodes are at hand unless `decoded` is cleared.
struct Rig {
  // Holds the comparison state between frames; frame() builds a new Ui each time, so nothing else
  // is carried over.
  App app;
  bool decoded = true;
  int decode_requests = 0;
  bool hold = false;           // keep the job's body instead of running it
  std::function<void()> held;  // the body kept
  bool answer = true;          // false: the composite fails and the job answers nothing

  // Member initializers run before the constructor's body, so this reads the limit before Rig
  // changes it.
  std::uint64_t limit_before = reduced::limit();

  // The hooks and the composite step capture `this`, so a Rig has to stay where it was built; a
  // copy's hooks would still read the flags of the first one. The limit of WIDTH / 4 gives the
  // reduced picture the scale 0.25 that the tests expect.
  Rig() {
    reduced::set_limit(WIDTH / 4);
    app.add_document(raw_document(1));
    // A null pointer stands for "not decoded yet". Otherwise the sample count has to match the
    // size, 8 x 6 = 48; the fake develop step ignores these samples and fills whatever size it is
    // asked for.
    app.hooks.raw_full_decoded = [this](const document::RawSource&) {
      if (!decoded) return std::shared_ptr<const raw::Decoded>();
      auto d = std::make_shared<raw::Decoded>();
      d->width = 8;
      d->height = 6;
      d->samples = raw::Pixels(48, raw::Rgb{0.5f, 0.5f, 0.5f});
      return std::shared_ptr<const raw::Decoded>(std::move(d));
    };
    app.hooks.request_raw_decode = [this](const document::RawSource&) { ++decode_requests; };
    // Without `hold` the body has finished before spawn returns, yet `running` stays set until the
    // next frame collects the answer.
    app.hooks.spawn = [this](std::string name, std::function<void()> body) {
      EXPECT_EQ(name, "compare");
      if (hold)
        held = std::move(body);
      else
        body();
      return true;
    };
    app.compare.steps.develop =
        [](const document::RawSource&, const raw::Decoded&, const raw::RawImage&, std::uint64_t,
           std::uint8_t, std::uint8_t, float, std::uint64_t w,
           std::uint64_t h) -> std::expected<gpu::composite::LayerPixels, gpu::GpuError> {
      // Blue, where the layer's own pixels are red, and with no second part to the result.
      return gpu::composite::LayerPixels{raster::new_rgba16(w, h, {0, 0, 65535, 65535}),
                                         std::nullopt};
    };
    app.compare.steps.composite = [this](const document::DocumentContent& c)
        -> std::expected<document::CompositeImage, gpu::GpuError> {
      if (!answer) return std::unexpected(gpu::GpuError::Failed);
      return document::CompositeImage{raster::new_rgba(c.width, c.height, {0, 0, 1, 1}),
                                      std::nullopt};
    };
    app.compare.steps.log = [](std::string_view) {};
  }

  // The limit is shared by the whole process, so it is put back for the tests that run afterwards.
  ~Rig() { reduced::set_limit(limit_before); }

  // Runs one step at the given time. A held pointer counts as user activity and restarts the idle
  // wait; the returned Ui shows when the step asked to be drawn again.
  Ui frame(double time, bool pointer = false) {
    Ui ui;
    ui.time = time;
    ui.pointer_held = pointer;
    app::compare::step(app, ui);
    return ui;
  }
};

// The flag says which command was given: false for "before", true for split. A command given in
// its own mode turns the comparison off; from any other mode it switches straight to its own.
TEST(CompareMode, EachCommandTurnsItsModeOnThenOff) {
  using app::compare::BEFORE, app::compare::OFF, app::compare::SPLIT;
  EXPECT_EQ(app::compare::next_mode(OFF, false), BEFORE);
  EXPECT_EQ(app::compare::next_mode(BEFORE, false), OFF);
  EXPECT_EQ(app::compare::next_mode(SPLIT, false), BEFORE);  // from split, "before" goes to before
  EXPECT_EQ(app::compare::next_mode(OFF, true), SPLIT);
  EXPECT_EQ(app::compare::next_mode(SPLIT, true), OFF);
  EXPECT_EQ(app::compare::next_mode(BEFORE, true), SPLIT);
}

// The key decides whether a finished picture still fits the document. Exposure and black and white
// must leave it alone, or each slider move would start a new job for the same "before" picture.
TEST(CompareKey, ChangesWithWhatTheBeforeShowsOnly) {
  const document::DocumentContent base = raw_document(1).doc.content;
  const std::uint64_t k = app::compare::compare_key(1, base);
  EXPECT_EQ(k, app::compare::compare_key(1, base));
  const struct {
    const char* what;
    std::function<void(document::DocumentContent&)> edit;
    bool changes;
  } cases[] = {
      {"a develop slider", [](auto& c) { c.layers[0].raw->develop.exposure = 1.0f; }, false},
      {"black and white", [](auto& c) { c.layers[0].raw->develop.bw = bw::Bw{}; }, false},
      {"a local mask", [](auto& c) { c.layers[0].raw->develop.masks.edit().emplace_back(); }, true},
      {"the process", [](auto& c) { c.layers[0].raw->develop.process = 4; }, true},
      // A flip or half turn keeps the size: the steps themselves count.
      {"a flip",
       [](auto& c) { c.layers[0].raw->geometry.push_back(develop::GeomOp{develop::Flip{}}); },
       true},
      {"a half turn",
       [](auto& c) {
         // Each quarter turn swaps width and height, so after two the size is WIDTH x 6 again and
         // only the recorded steps can tell the difference.
         c.layers[0].raw->geometry.push_back(develop::GeomOp{develop::Rotate{}});
         c.layers[0].raw->geometry.push_back(develop::GeomOp{develop::Rotate{}});
       },
       true},
      {"visibility", [](auto& c) { c.layers[0].visible = false; }, true},
      {"opacity", [](auto& c) { c.layers[0].opacity = 0.5f; }, true},
      {"blend", [](auto& c) { c.layers[0].blend = document::BlendMode::Multiply; }, true},
      {"a layer mask", [](auto& c) { c.layers[0].mask = raster::new_mask(WIDTH, 6, 7); }, true},
      {"a pixel layer's pixels",
       [](auto& c) {
         document::Layer l = raw_layer(2);
         l.raw.reset();
         c.layers.push_back(l);
       },
       true},
      {"an adjustment's settings",
       [](auto& c) {
         document::Layer l;
         l.id = 3;
         l.content = adjust::Adjustments{};
         c.layers.push_back(l);
       },
       true},
      {"the working space", [](auto& c) { c.space = 2; }, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    // Each case edits its own copy, so a change seen in the key comes from that one edit.
    document::DocumentContent c = base;
    t.edit(c);
    EXPECT_EQ(app::compare::compare_key(1, c) != k, t.changes);
  }
  EXPECT_NE(app::compare::compare_key(2, base), k);  // another document
}

// The key looks at which tiles a layer holds and not at the pixel values in them, so it need not
// read the whole image.
TEST(CompareKey, PixelsCountByTileIdentity) {
  document::DocumentContent a = raw_document(1).doc.content;
  document::Layer l = raw_layer(2);
  l.raw.reset();
  a.layers.push_back(l);
  document::DocumentContent same_tiles = a;  // shares the tiles
  EXPECT_EQ(app::compare::compare_key(1, a), app::compare::compare_key(1, same_tiles));
  // Writing through tile_mut gives this copy a tile of its own. If the tile stayed shared, both
  // documents would change together and their keys would still match.
  same_tiles.layers[1].pixels()->tile_mut(0)[0] = {1, 2, 3, 4};
  EXPECT_NE(app::compare::compare_key(1, a), app::compare::compare_key(1, same_tiles));
}

// Addresses are compared, so layer_source must return a reference into the document and not a
// copy. With both edits open, as at the end here, the transform's snapshot wins over the liquify
// one.
TEST(CompareKey, TheLayerSourceSkipsLivePreviews) {
  OpenDocument od = raw_document(1);
  EXPECT_EQ(&app::compare::layer_source(od), &od.doc.content);
  od.liquify.emplace();
  EXPECT_EQ(&app::compare::layer_source(od), &od.liquify->snapshot.image);
  od.transform.emplace();
  EXPECT_EQ(&app::compare::layer_source(od), &od.transform->snapshot.image);
}

// The held pointer at 10.0 is the last activity. At 10.5 only 0.5 s have passed, so the full job
// waits; at 11.25 it is 1.25 s, past the 1.2 s limit, and the job starts.
TEST(CompareStep, AReducedPictureFirstThenTheFullOneWhenZoomedInAndIdle) {
  Rig r;
  r.app.interface_scale = 1.0f;
  r.app.zoom = 1.0f;  // the reduced picture (scale 0.25) shows less than the zoom
  r.app.compare.mode = app::compare::BEFORE;
  Ui ui = r.frame(10.0, true);
  ASSERT_TRUE(r.app.compare.running);
  EXPECT_FALSE(r.app.compare.running->full);
  EXPECT_EQ(ui.repaint_ms, app::compare::WAIT_MS);
  // The answer is installed; the user is not idle yet: a full job waits.
  ui = r.frame(10.5);
  EXPECT_EQ(r.app.compare.installed, app::compare::REDUCED);
  ASSERT_TRUE(r.app.compare.image);
  EXPECT_FLOAT_EQ(r.app.compare.scale, 0.25f);
  EXPECT_FALSE(r.app.compare.running);
  EXPECT_EQ(ui.repaint_ms, app::compare::FULL_LATER_MS);
  // 1.2 s after the last interaction the full job starts.
  r.frame(11.25);
  ASSERT_TRUE(r.app.compare.running);
  EXPECT_TRUE(r.app.compare.running->full);
  r.frame(11.3);
  EXPECT_EQ(r.app.compare.installed, app::compare::FULL);
  // One reduced job and one full job.
  EXPECT_EQ(r.app.compare.started, 2u);
  r.frame(20.0);
  EXPECT_EQ(r.app.compare.started, 2u);  // nothing more to do
}

// The frames are 4 s apart, so idle time is not what holds the full job back; only the zoom is.
// The reduced picture suffices while 1.15 x its scale is at least zoom x interface scale.
TEST(CompareStep, NoFullJobWhileTheReducedPictureCoversTheZoom) {
  Rig r;
  r.app.interface_scale = 2.0f;
  r.app.zoom = 0.14f;  // 1.15 x 0.25 = 0.2875 >= 0.28
  r.app.compare.mode = app::compare::SPLIT;
  r.frame(1.0);
  r.frame(5.0);
  r.frame(9.0);
  EXPECT_EQ(r.app.compare.started, 1u);
  EXPECT_EQ(r.app.compare.installed, app::compare::REDUCED);
  EXPECT_TRUE(app::compare::reduced_enough(0.25f, 0.14f, 2.0f));
  // 0.15 x 2 = 0.30 is more than 0.2875, so here the reduced picture falls short.
  EXPECT_FALSE(app::compare::reduced_enough(0.25f, 0.15f, 2.0f));
  // At scale 1 the picture already has full size, so it is enough at any zoom, even 8 x 2 = 16.
  EXPECT_TRUE(app::compare::reduced_enough(1.0f, 8.0f, 2.0f));
}

// Without a decode the step asks for one and for a repaint after DECODE_MS, and starts no job. It
// looks again on each frame, so the job starts on the first frame that finds the decode ready.
TEST(CompareStep, WaitsForTheRawDecodeBeforeStarting) {
  Rig r;
  r.decoded = false;
  r.app.compare.mode = app::compare::BEFORE;
  const Ui ui = r.frame(1.0);
  EXPECT_EQ(r.decode_requests, 1);
  EXPECT_FALSE(r.app.compare.running);
  EXPECT_EQ(ui.repaint_ms, app::compare::DECODE_MS);
  r.decoded = true;
  r.frame(1.1);
  EXPECT_TRUE(r.app.compare.running);
}

TEST(CompareStep, ASliderMoveInstallsTheOldAnswerAndStartsANewReducedJob) {
  Rig r;
  r.hold = true;
  r.app.compare.mode = app::compare::BEFORE;
  r.frame(1.0);
  ASSERT_TRUE(r.held);
  const std::uint64_t first_key = r.app.compare.running->key;
  r.app.active->doc.content.layers[0].raw->develop.process = 4;
  r.frame(1.1, true);  // still running: a reduced job is never cancelled
  EXPECT_TRUE(r.app.compare.running);
  // exchange empties `held` before the body runs, so whatever is in it later was put there by a
  // new job.
  std::exchange(r.held, {})();
  // One frame does both things: it installs the finished answer, then sees that the key no longer
  // fits and starts the next job.
  r.frame(1.2);
  EXPECT_EQ(r.app.compare.key, first_key);  // installed under the key it was made for
  EXPECT_EQ(r.app.compare.installed, app::compare::REDUCED);
  ASSERT_TRUE(r.app.compare.running);  // and a new one for the new state
  EXPECT_NE(r.app.compare.running->key, first_key);
}

TEST(CompareStep, AStaleOrInterruptedFullJobIsCancelledAndAnEmptyOneKeepsTheReduced) {
  Rig r;
  r.app.zoom = 4.0f;
  r.app.compare.mode = app::compare::BEFORE;
  r.frame(1.0);
  r.frame(1.1);
  ASSERT_EQ(r.app.compare.installed, app::compare::REDUCED);
  r.hold = true;
  r.frame(5.0);
  ASSERT_TRUE(r.app.compare.running && r.app.compare.running->full);
  // Cancelling clears `running`, so the test keeps its own pointer to the job to read the flag
  // afterwards.
  const job::JobPtr j = r.app.compare.running->job;
  r.frame(5.1, true);  // the user is active again
  EXPECT_TRUE(j->is_cancelled());
  EXPECT_FALSE(r.app.compare.running);
  // An empty answer of a full job keeps the reduced picture.
  r.held = {};
  r.answer = false;
  // 3.9 s after the activity at 5.1, so a new full job may start.
  r.frame(9.0);
  ASSERT_TRUE(r.app.compare.running && r.app.compare.running->full);
  std::exchange(r.held, {})();
  r.frame(9.1);
  EXPECT_TRUE(r.app.compare.image);
  EXPECT_FLOAT_EQ(r.app.compare.scale, 0.25f);
  // `installed` records which stage is done, not how sharp the image is: it says FULL while the
  // scale stays 0.25. This keeps a failed full job from being started again on every frame.
  EXPECT_EQ(r.app.compare.installed, app::compare::FULL);
}

// A reduced picture that fails after the document changed leaves the one shown in place, so
// the "Before" label never stands over the edited image alone.
TEST(CompareStep, AFailedReducedPictureKeepsTheOneShown) {
  Rig r;
  r.app.compare.mode = app::compare::BEFORE;
  r.frame(1.0);
  r.frame(1.1);
  ASSERT_TRUE(r.app.compare.image);
  const auto shown = r.app.compare.image;
  r.answer = false;
  r.app.active->doc.content.layers[0].opacity = 0.5f;
  // The new opacity changes the key, so this frame starts a reduced job, which fails at once; the
  // next frame receives its empty answer.
  r.frame(1.2);
  r.frame(1.3);
  EXPECT_EQ(r.app.compare.image, shown);
}

// The comparison needs an active layer with a raw source and no mask editing. Each case breaks one
// of these, and a single step must then switch the mode off without starting a job.
TEST(CompareStep, APixelLayerOrMaskEditingTurnsTheModeOff) {
  const struct {
    const char* what;
    std::function<void(OpenDocument&)> edit;
  } cases[] = {
      {"a pixel layer", [](OpenDocument& od) { od.doc.content.layers[0].raw.reset(); }},
      {"mask editing", [](OpenDocument& od) { od.doc.editing_mask = true; }},
      {"no active layer", [](OpenDocument& od) { od.doc.content.active = 5; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A new Rig for each case keeps one edit from reaching the next.
    Rig r;
    k.edit(*r.app.active);
    r.app.compare.mode = app::compare::SPLIT;
    r.frame(1.0);
    EXPECT_EQ(r.app.compare.mode, app::compare::OFF);
    EXPECT_FALSE(r.app.compare.running);
  }
}

TEST(CompareStep, OffDropsEverythingAndATabChangeResetsTheView) {
  Rig r;
  r.app.compare.mode = app::compare::BEFORE;
  r.frame(1.0);
  r.frame(1.1);
  ASSERT_TRUE(r.app.compare.image);
  r.app.compare.mode = app::compare::OFF;
  r.frame(1.2);
  EXPECT_FALSE(r.app.compare.image);
  EXPECT_EQ(r.app.compare.installed, app::compare::NOTHING);

  r.app.compare.mode = app::compare::SPLIT;
  r.app.compare.split = 0.8f;
  r.app.compare.bar_dragged = true;
  // No frame runs between this call and the checks, so adding the document itself resets the view.
  // The split starts at 0.8 to make its return to 0.5 visible.
  r.app.add_document(raw_document(2));
  EXPECT_EQ(r.app.compare.mode, app::compare::OFF);
  EXPECT_EQ(r.app.compare.split, 0.5f);
  EXPECT_FALSE(r.app.compare.bar_dragged);
}

}  // namespace
