/*
 * Takes unfinished edits (move, transform, liquify, gradient) from an open session to their end,
 * and checks the history steps, the pixels and the use of workers that result. A typical test
 * builds its App with with_document, puts a session straight into the active document, then calls
 * a commit, a command or the sessions pass. The session takes its snapshot when it is opened, so
 * the document must be set up before that. Workers are under the test's control: the default hook
 * refuses them, Spawns holds their bodies until the test calls them, and two tests use real
 * threads. The last tests cover fill results, which find their document, layer and history step by
 * number.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using app::App;
using app::OpenDocument;
using app::Ui;

// Alpha comes last, so CLEAR is transparent and not black; the other two are opaque, with 65535 as
// the top of the 16-bit range.
constexpr raster::Rgba16 CLEAR{0, 0, 0, 0}, RED{65535, 0, 0, 65535}, BLUE{0, 0, 65535, 65535};

// An 8 x 8 document whose one layer (id 1) is clear but for a red pixel at (1, 1).
App with_document() {
  App a;
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = 8;
  c.height = 8;
  document::Layer l;
  l.id = 1;
  l.name = "layer";
  auto px = raster::new_rgba16(8, 8, CLEAR);
  // Pixel (1, 1) lies in the first tile, where its place within the tile equals its place in the
  // document.
  px.tile_mut(0)[raster::Rgba16Raster::index_in_tile(1, 1)] = RED;
  l.content = document::Pixels{std::move(px)};
  c.layers.push_back(std::move(l));
  // Id 1 is taken by the layer above, so the next layer made must get 2.
  c.next_layer_id = 2;
  OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(d));
  // Workers of these tests are started by each test itself.
  a.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  return a;
}

// The reference reaches into the active document, so a.active must be set; add_document has seen
// to that.
document::Document& doc(App& a) {
  return a.active->doc;
}
// Reads the full-size content, not the reduced copy, and needs layer 0 to be a pixel layer.
raster::Rgba16 at(App& a, std::uint64_t x, std::uint64_t y) {
  return doc(a).content.layers[0].pixels()->get(x, y);
}
// Oldest first, because a new step is added at the back.
std::vector<std::string> labels(App& a) {
  std::vector<std::string> out;
  for (const auto& e : doc(a).history.entries) out.push_back(e.label);
  return out;
}

// Has the size of the test document, so it can replace a layer's pixels whole.
raster::Rgba16Raster filled(raster::Rgba16 v) {
  return raster::new_rgba16(8, 8, v);
}

// A transform session over layer 1 whose renderer paints the layer blue and counts its calls.
void open_transform(App& a, app::TransformParams p, std::atomic<int>& renders) {
  app::TransformSession s;
  s.snapshot = document::snapshot(doc(a));
  s.layer_id = 1;
  s.params = p;
  // Copied while the layer is still unedited; a later preview may overwrite the layer, and this
  // state must be able to come back.
  s.pixels = *doc(a).content.layers[0].pixels();
  s.base = s.pixels;
  // The renderer keeps a reference to the counter and may run on a worker, so the counter is
  // atomic and must outlive the session.
  s.render = std::make_shared<const app::TransformRender>(
      [&renders](app::TransformRequest) -> std::optional<app::TransformResult> {
        // The request is ignored: a blue pixel shows that a rendered result reached the layer, not
        // that the parameters were applied.
        ++renders;
        return app::TransformResult{filled(BLUE), std::nullopt, std::nullopt};
      });
  a.active->transform = std::move(s);
}

// Only the horizontal offset differs from the default parameters, which count as the identity.
app::TransformParams moved_by(float dx) {
  app::TransformParams p;
  p.offset_x = dx;
  return p;
}

// A zero offset closes the session and leaves the history empty; a real one adds a single step
// that undo can reverse.
TEST(PendingEdits, MoveAddsAStepOnlyWhenItMoved) {
  struct Case {
    std::int64_t dx, dy;
    std::size_t steps;
    // Where the red pixel must end up: 1 + dx, so 1 for no move and 4 for a move by 3.
    std::uint64_t red_x;
  };
  for (const Case c : {Case{0, 0, 0, 1}, Case{3, 0, 1, 4}}) {
    App a = with_document();
    // Only the offset is recorded here; the pixels stay where they are until commit_move shifts
    // them.
    app::MoveSession m;
    m.snapshot = document::snapshot(doc(a));
    m.layer_ids = {1};
    m.dx = c.dx;
    m.dy = c.dy;
    a.active->move = std::move(m);
    a.commit_move();
    EXPECT_FALSE(a.active->move) << c.dx;
    ASSERT_EQ(doc(a).history.entries.size(), c.steps) << c.dx;
    EXPECT_EQ(at(a, c.red_x, 1), RED) << c.dx;
    if (c.steps == 0) continue;
    EXPECT_EQ(labels(a).back(), "Move");
    document::undo(doc(a));
    EXPECT_EQ(at(a, 1, 1), RED);
  }
}

// The parameters decide, not the state of the preview: although a result for an offset of 2 is
// installed and the layer is all blue, identity parameters bring the saved pixels back.
TEST(PendingEdits, TransformBackToIdentityRestoresWithoutAStep) {
  App a = with_document();
  std::atomic<int> renders = 0;
  app::TransformParams p;
  p.pivot_x = 4.0f;  // the pivot does not count
  open_transform(a, p, renders);
  // A full-size result installed meanwhile goes as well.
  a.active->transform->full.installed = moved_by(2.0f);
  *doc(a).content.layers[0].pixels() = filled(BLUE);
  a.commit_transform();
  EXPECT_FALSE(a.active->transform);
  EXPECT_TRUE(doc(a).history.entries.empty());
  EXPECT_EQ(at(a, 1, 1), RED);
  // The blue fill covered the whole layer, so a pixel away from the red one must have been
  // restored too.
  EXPECT_EQ(at(a, 5, 5), CLEAR);
  // Going back uses the saved pixels, so nothing has to be rendered.
  EXPECT_EQ(renders, 0);
}

// A commit can reuse the installed result, wait for a worker that has the same parameters, or
// render by itself. Each way must end in the same blue layer and one step. The render count tells
// them apart: in the in-flight case, 1 means that the commit did not render a second time.
TEST(PendingEdits, TransformCommitFindsItsResult) {
  enum class Worker { None, Installed, InFlight, Cancelled, Died };
  struct Case {
    const char* what;
    Worker worker;
    int renders;  // by the worker and by the commit together
  };
  const Case cases[] = {
      {"nothing rendered yet: the commit renders", Worker::None, 1},
      {"installed for these parameters: reused", Worker::Installed, 0},
      {"in flight for these parameters: awaited", Worker::InFlight, 1},
      {"cancelled before it began: rendered here", Worker::Cancelled, 1},
      {"ended without answering: rendered here", Worker::Died, 1},
  };
  for (const Case& c : cases) {
    App a = with_document();
    std::atomic<int> renders = 0;
    const app::TransformParams p = moved_by(2.0f);
    open_transform(a, p, renders);
    app::TransformSession& s = *a.active->transform;
    // Declared outside the branches because it is joined after the commit; destroying a thread
    // that is still joinable ends the program.
    std::thread worker;
    Ui ui;
    if (c.worker == Worker::Installed) {
      // The layer already shows the picture and installed names the parameters it was made for, so
      // the commit has nothing left to render.
      s.full.installed = p;
      *doc(a).content.layers[0].pixels() = filled(BLUE);
    } else if (c.worker != Worker::None) {
      std::function<void()> body;
      // The spawner keeps the body and reports success, so the slot counts as running although no
      // work has begun.
      fullprev::spawn(
          s.full, p, s.request(p), app::render_transform,
          [&](std::string name, std::function<void()> b) {
            EXPECT_EQ(name, "full-preview");
            body = std::move(b);
            return true;
          },
          ui);
      // A started worker asks for another pass after 30 ms, so that its answer gets collected.
      EXPECT_EQ(ui.repaint_ms, 30.0);
      // With the flag raised before the body runs, the body renders nothing, and the one render
      // counted is the commit's own.
      if (c.worker == Worker::Cancelled) s.full.cancel->request_cancel();
      // Destroying the body unrun also destroys what it captured. The commit must notice that no
      // answer can come, rather than wait for ever.
      if (c.worker == Worker::Died) body = nullptr;
      // The worker answers only after the commit has begun to wait for it.
      worker = std::thread([b = std::move(body)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Calling an empty std::function throws, and an exception that leaves a thread ends the
        // program.
        if (b) b();
      });
    }
    a.commit_transform();
    // Joined before renders is read and goes out of scope, since the body counts into it.
    if (worker.joinable()) worker.join();
    EXPECT_EQ(renders, c.renders) << c.what;
    EXPECT_EQ(labels(a), std::vector<std::string>{"Transform"}) << c.what;
    EXPECT_EQ(at(a, 1, 1), BLUE) << c.what;
    document::undo(doc(a));
    EXPECT_EQ(at(a, 1, 1), RED) << c.what;
  }
}

// A plain selection moves with the pixels, while an inverted one keeps both its shape and its
// flag.
TEST(PendingEdits, SelectionFollowsTheTransformUnlessInverted) {
  for (const bool inverted : {false, true}) {
    App a = with_document();
    const document::SelectionPart sel{selection::rectangle(0, 0, 2, 2), inverted};
    document::set_selection(doc(a), sel);
    std::atomic<int> renders = 0;
    open_transform(a, moved_by(2.0f), renders);
    a.commit_transform();
    ASSERT_TRUE(doc(a).selection);
    if (inverted) {
      EXPECT_EQ(*doc(a).selection, sel);
      continue;
    }
    EXPECT_FALSE(doc(a).selection->inverted);
    // The rectangle comes back as a polygon of its four moved corners: x goes from 0 and 2 to 2
    // and 4, and y stays.
    EXPECT_EQ(doc(a).selection->shape, selection::polygon({{2, 0}, {4, 0}, {4, 2}, {2, 2}}));
  }
}

// A liquify session over layer 1 with an 8 x 8 field.
void open_liquify(App& a, std::uint64_t revision, std::array<float, 2> v) {
  app::LiquifySession s;
  s.snapshot = document::snapshot(doc(a));
  s.layer_id = 1;
  // Revision 0 counts as an untouched field whatever the vectors hold, so tests that want a render
  // pass a higher one.
  s.revision = revision;
  s.field.width = 8;
  // One vector for each pixel, row by row: 8 x 8 = 64, which puts pixel (2, 1) at index 1 * 8 + 2
  // = 10.
  s.field.vectors.assign(64, {0.0f, 0.0f});
  s.field.vectors[1 * 8 + 2] = v;  // field pixel (2, 1) pulls from its right
  a.active->liquify = std::move(s);
}

// The commit first decides whether the field changes anything. Revision 0 does not, even with a
// full pull stored, and neither does a field whose components stay below 0.01, such as 0.0099.
// Otherwise the step takes the installed picture, or one rendered on the spot.
TEST(PendingEdits, LiquifyCommit) {
  struct Case {
    const char* what;
    std::uint64_t revision;
    std::array<float, 2> v;
    bool installed;
    std::size_t steps;
  };
  const Case cases[] = {
      {"revision 0 restores", 0, {-1.0f, 0.0f}, false, 0},
      {"vectors below 0.01 restore", 4, {0.0099f, -0.0099f}, false, 0},
      {"a pull renders inline", 4, {-1.0f, 0.0f}, false, 1},
      {"an installed result is kept", 4, {-1.0f, 0.0f}, true, 1},
  };
  for (const Case& c : cases) {
    App a = with_document();
    open_liquify(a, c.revision, c.v);
    if (c.installed) {
      // The slot's key is the field's revision here, where a transform uses its parameters.
      a.active->liquify->full.installed = c.revision;
      *doc(a).content.layers[0].pixels() = filled(BLUE);
    }
    // A stroke still open is closed first.
    a.active->liquify->stroke = liquify::SavedRows{};
    a.active->liquify->stroking = true;
    // With false the commit is complete on return; with true it becomes an operation, as in
    // LiquifyOnTheOperationThread.
    a.commit_liquify(false);
    EXPECT_FALSE(a.active->liquify) << c.what;
    ASSERT_EQ(doc(a).history.entries.size(), c.steps) << c.what;
    if (c.steps == 0) {
      EXPECT_EQ(at(a, 1, 1), RED) << c.what;
      // This is the pixel that the pull would have turned red.
      EXPECT_EQ(at(a, 2, 1), CLEAR) << c.what;
      continue;
    }
    EXPECT_EQ(labels(a).back(), "Liquify") << c.what;
    // Pixel (2, 1) reads one pixel to its left: the red one.
    EXPECT_EQ(at(a, 2, 1), c.installed ? BLUE : RED) << c.what;
  }
}

// The commit only starts the operation here. The step and the pixels arrive through logic, which
// has to be called until the operation is gone.
TEST(PendingEdits, LiquifyOnTheOperationThread) {
  App a = with_document();
  // Replaces the refusing hook of with_document, so that a worker really runs.
  a.hooks.spawn = app::spawn_named;
  open_liquify(a, 3, {-1.0f, 0.0f});
  a.commit_liquify(true);
  ASSERT_TRUE(a.operation);
  EXPECT_EQ(a.operation->label, "Applying Liquify");
  Ui ui;
  // Keeps a worker that never ends from blocking the test run: the loop gives up and the assertion
  // after it fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (a.operation && std::chrono::steady_clock::now() < deadline) {
    a.logic(ui);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(a.operation);
  EXPECT_EQ(labels(a), std::vector<std::string>{"Liquify"});
  EXPECT_EQ(at(a, 2, 1), RED);
}

// push_undo files the session's current stroke record at the back of the list, then drops records
// from the front until both limits hold.
TEST(PendingEdits, StrokeUndoKeepsThirtyEntriesAndItsBytes) {
  EXPECT_EQ(liquify::UNDO_ENTRIES, 30u);
  // 256 * 1024 * 1024 bytes.
  EXPECT_EQ(liquify::UNDO_BYTES, 268'435'456u);
  app::LiquifySession s;
  s.field = liquify::new_field(4, 1);
  // 31 records with the values 0 to 30 meet a limit of 30, so the record with 0 is dropped and the
  // one with 1 becomes the front.
  for (int i = 0; i < 31; ++i) {
    // The rectangle covers one pixel, so one vector is saved with it.
    s.stroke = liquify::SavedRows{{{float(i), 0.0f}}, {0, 0, 1, 1}};
    app::push_undo(s);
  }
  ASSERT_EQ(s.undo.size(), 30u);
  EXPECT_EQ(s.undo.front().values[0][0], 1.0f);  // the oldest went
  // Undo puts the newest record's rows back, as a new state of the field.
  app::undo_stroke(s);
  EXPECT_EQ(s.field.vectors[0], (std::array<float, 2>{30.0f, 0.0f}));
  EXPECT_EQ(s.undo.size(), 29u);
  // The revision goes up on undo as well, so a full-size result made for the earlier revision no
  // longer matches.
  EXPECT_EQ(s.revision, 1u);
  // Over the byte budget the oldest go, but the newest stays even alone over it.
  s.stroke = liquify::SavedRows{std::vector<std::array<float, 2>>(100), {0, 0, 100, 1}};
  // The new record's 100 vectors of two 4-byte floats take 800 bytes by themselves. Together with
  // even one of the 29 older records they exceed a budget of 800, so all the older ones go.
  app::push_undo(s, 800);
  EXPECT_EQ(s.undo.size(), 1u);
  EXPECT_FALSE(s.stroking);
}

// A laid gradient's commit, as the renderer makes it: one step, and the gradient ends.
void gradient_commits_as_a_step(App& a) {
  a.hooks.commit_gradient = [](App& app, std::string label) {
    document::Document& d = app.active->doc;
    d.history.push(std::move(label), document::snapshot(d));
    // Ending the gradient is the hook's own task, and a later test checks that it is gone.
    app.active->gradient.reset();
  };
}

// All four edits are open on one document at once. Each must give its own step, in a fixed order
// whatever their number of renders or their way of committing.
TEST(PendingEdits, CommitAllGivesFourStepsInOrder) {
  App a = with_document();
  gradient_commits_as_a_step(a);
  std::atomic<int> renders = 0;
  app::MoveSession m;
  m.snapshot = document::snapshot(doc(a));
  m.layer_ids = {1};
  m.dx = 1;
  a.active->move = std::move(m);
  open_transform(a, moved_by(1.0f), renders);
  open_liquify(a, 2, {-1.0f, 0.0f});
  // An empty gradient is enough, because the hook set above reads nothing from it.
  a.active->gradient.emplace();
  a.commit_pending_edits();
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Move", "Transform", "Liquify", "Gradient"}));
  EXPECT_FALSE(a.active->has_open_session());
}

// An edit that takes its own step while a gradient is laid (the layers panel's opacity) applies
// the gradient first: the edit's step must not hold the unapplied preview, which its undo would
// bring back after a cancel.
TEST(PendingEdits, AStepTakenOverALaidGradientAppliesItFirst) {
  App a = with_document();
  gradient_commits_as_a_step(a);
  a.active->gradient.emplace();
  // The argument is a text key, and the label stored is its English text; with_document sets the
  // language for that reason.
  a.push_history("h.opacity");
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Gradient", "Opacity"}));
  EXPECT_FALSE(a.active->gradient.has_value());
}

// A move of layer 1 by two pixels waiting for its commit, then an open liquify session.
void move_then_liquify(App& a) {
  app::MoveSession m;
  m.snapshot = document::snapshot(doc(a));
  m.layer_ids = {1};
  m.dx = 2;
  a.active->move = std::move(m);
  // The liquify snapshot is taken while the move still waits, so it shows the red pixel at (1, 1).
  open_liquify(a, 2, {-1.0f, 0.0f});
}

// Export As and entering the library read the documents: a pending move and liquify are
// committed first, and the export's hook then sees no session open.
TEST(PendingEdits, ExportAndLibraryCommitThem) {
  for (const command::Command c : {command::Command::ExportAs, command::Command::ToggleLibrary}) {
    App a = with_document();
    // Starts as true, so the export case also fails if the hook is never called.
    bool open_at_export = true;
    a.hooks.start_export = [&open_at_export](App& app, Ui&) {
      open_at_export = app.active->has_open_session();
    };
    move_then_liquify(a);
    Ui ui;
    a.run_command(ui, c);
    EXPECT_EQ(labels(a), (std::vector<std::string>{"Move", "Liquify"})) << int(c);
    EXPECT_FALSE(a.active->has_open_session()) << int(c);
    if (c == command::Command::ExportAs) {
      EXPECT_FALSE(open_at_export);
    }
  }
}

// The chosen tool decides what gets committed. Hand and zoom leave both edits open, liquify
// commits the move but keeps its own session, and brush commits both, which gives 0, 1 and 2
// steps.
TEST(PendingEdits, ToolChangeCommitsButHandAndLiquifyKeepTheirs) {
  struct Case {
    command::Command c;
    std::size_t steps;
    bool liquify_left;
  };
  const Case cases[] = {{command::Command::ToolHand, 0, true},
                        {command::Command::ToolZoom, 0, true},
                        {command::Command::ToolLiquify, 1, true},
                        {command::Command::ToolBrush, 2, false}};
  for (const Case& c : cases) {
    App a = with_document();
    move_then_liquify(a);
    Ui ui;
    a.run_command(ui, c.c);
    EXPECT_EQ(doc(a).history.entries.size(), c.steps) << int(c.c);
    EXPECT_EQ(a.active->liquify.has_value(), c.liquify_left) << int(c.c);
  }
}

// ---- the full-size previews ----

struct Spawns {
  // Refused starts count too, so a second attempt after a refusal would show.
  int started = 0;
  // Accepted bodies wait here until a test calls them, which fixes the moment at which a worker
  // answers.
  std::vector<std::function<void()>> bodies;
  // The function returned holds a pointer to this object, which must stay alive and in place while
  // the hook can be called.
  std::function<bool(std::string, std::function<void()>)> spawner(bool start) {
    return [this, start](std::string, std::function<void()> b) {
      ++started;
      if (start) bodies.push_back(std::move(b));
      return start;
    };
  }
};

// A full-size render starts only in a pause. Each row after the first breaks one condition: the
// button is up, no handle is grabbed, and the session was not started by the canvas.
TEST(Sessions, NothingStartsDuringAGesture) {
  struct Case {
    const char* what;
    bool held, canvas;
    std::uint8_t handle;
    int started;
  };
  const Case cases[] = {
      {"paused", false, false, app::TransformSession::NO_HANDLE, 1},
      {"button held", true, false, app::TransformSession::NO_HANDLE, 0},
      {"handle grabbed", false, false, 2, 0},
      {"started by the canvas", false, true, app::TransformSession::NO_HANDLE, 0},
  };
  for (const Case& c : cases) {
    App a = with_document();
    Spawns sp;
    a.hooks.spawn = sp.spawner(true);
    std::atomic<int> renders = 0;
    open_transform(a, moved_by(1.0f), renders);
    a.active->transform->grabbed = c.handle;
    a.active->transform->started_by_canvas = c.canvas;
    Ui ui;
    ui.pointer_held = c.held;
    a.sessions(ui);
    EXPECT_EQ(sp.started, c.started) << c.what;
  }
}

// The same pass starts workers and collects their answers, so a result shows one sessions call
// after its worker has finished.
TEST(Sessions, TransformResultIsInstalledAndAFailedKeyNeverAskedAgain) {
  App a = with_document();
  Spawns sp;
  a.hooks.spawn = sp.spawner(true);
  std::atomic<int> renders = 0;
  open_transform(a, moved_by(1.0f), renders);
  Ui ui;
  a.sessions(ui);
  ASSERT_EQ(sp.bodies.size(), 1u);
  // While the worker runs the pass looks again after 30 ms and starts nothing else.
  Ui waiting;
  a.sessions(waiting);
  EXPECT_EQ(waiting.repaint_ms, 30.0);
  EXPECT_EQ(sp.started, 1);
  // The body answers here on the test's own thread, but the layer changes only in the next pass.
  sp.bodies[0]();
  a.sessions(ui);
  EXPECT_EQ(at(a, 1, 1), BLUE);
  EXPECT_TRUE(a.active->transform->full.holds(a.active->transform->full.installed, moved_by(1)));
  EXPECT_TRUE(doc(a).history.entries.empty());  // shown, not yet committed
  // Back to the identity: the saved layer returns without a worker.
  a.active->transform->params = app::TransformParams{};
  a.sessions(ui);
  EXPECT_EQ(at(a, 1, 1), RED);
  EXPECT_EQ(sp.started, 1);
  // A worker that cannot start fails its key once.
  a.hooks.spawn = sp.spawner(false);
  a.active->transform->params = moved_by(5.0f);
  // The first pass is refused and marks the key as failed; the next two see the mark and do not
  // ask, so the count goes from 1 to 2 and not to 4.
  for (int i = 0; i < 3; ++i) a.sessions(ui);
  EXPECT_EQ(sp.started, 2);
}

TEST(Sessions, LiquifyPreview) {
  struct Case {
    const char* what;
    std::uint64_t revision;
    bool stroking;
    int started;
  };
  const Case cases[] = {{"revision 0 never renders", 0, false, 0},
                        {"a stroke in progress waits", 3, true, 0},
                        {"a pause renders", 3, false, 1}};
  for (const Case& c : cases) {
    App a = with_document();
    Spawns sp;
    a.hooks.spawn = sp.spawner(true);
    open_liquify(a, c.revision, {-1.0f, 0.0f});
    a.active->liquify->stroking = c.stroking;
    Ui ui;
    a.sessions(ui);
    EXPECT_EQ(sp.started, c.started) << c.what;
    // Rows that must start nothing have no body to run and end here.
    if (sp.bodies.empty()) continue;
    sp.bodies[0]();
    a.sessions(ui);
    // The real liquify renderer has run: pixel (2, 1) took the red of (1, 1).
    EXPECT_EQ(at(a, 2, 1), RED) << c.what;
    EXPECT_TRUE(doc(a).history.entries.empty()) << c.what;
  }
}

// Each start gets a flag of its own, so cancelling the new worker cannot reach an earlier one.
TEST(Sessions, SpawnReplacesTheCancelFlagWithoutRaisingIt) {
  app::TransformSlot slot;
  // Held here so that the old flag can still be read once the slot has let go of it.
  const job::JobPtr old = slot.cancel;
  Ui ui;
  // The spawner reports success and drops the body, so the slot waits for an answer that cannot
  // come.
  fullprev::spawn(
      slot, moved_by(1), app::TransformRequest{}, app::render_transform,
      [](std::string, std::function<void()>) { return true; }, ui);
  EXPECT_NE(slot.cancel, old);
  EXPECT_FALSE(old->is_cancelled());
  // The loss of the worker is noticed only when poll looks, so the slot still counts as running.
  EXPECT_TRUE(slot.running());
  // A thread that never runs its body answers nothing: its key is failed, nothing installed.
  auto got = fullprev::poll(slot, moved_by(1), ui);
  EXPECT_EQ(got.kind, fullprev::Polled::None);
  EXPECT_FALSE(slot.running());
  EXPECT_FALSE(slot.installed);
  EXPECT_TRUE(slot.holds(slot.failed, moved_by(1)));
}

// With no channel chosen all four flags are set; a chosen channel sets its own flag alone.
TEST(Sessions, ChannelFlagsFollowTheViewedChannel) {
  App a = with_document();
  EXPECT_EQ(a.channel_flags(), (std::array<bool, 4>{true, true, true, true}));
  a.active->viewed_channel = 3;
  EXPECT_EQ(a.channel_flags(), (std::array<bool, 4>{false, false, false, true}));
  // The K plane goes with the request only when the fourth channel is chosen.
  doc(a).content.layers[0].k_plane = filled(RED);
  // The request is built from the session, so the plane has to be in the layer before the snapshot
  // is taken.
  open_liquify(a, 1, {-1.0f, 0.0f});
  EXPECT_TRUE(app::liquify_request(*a.active->liquify, std::nullopt, a.channel_flags()).k_plane);
  a.active->viewed_channel = 1;
  EXPECT_FALSE(app::liquify_request(*a.active->liquify, std::nullopt, a.channel_flags()).k_plane);
}

// A failed fill removes the step pushed for it, provided that its document is open and the step is
// still the newest. The message appears in either case.
TEST(FillResult, FailureDropsItsOwnStepAndAlwaysTellsWhy) {
  for (const bool closed : {false, true}) {
    App a = with_document();
    doc(a).history.push("Content-Aware Fill", document::snapshot(doc(a)));
    // No open document has id 99, so this is a fill whose document was closed meanwhile.
    const std::uint64_t id = closed ? 99 : 1;
    a.apply_fill_result({id, 1, doc(a).history.entries.back().serial},
                        std::unexpected(inpaint::FillError::NoSource), std::nullopt,
                        {true, true, true});
    EXPECT_EQ(doc(a).history.entries.size(), closed ? 1u : 0u) << closed;
    ASSERT_EQ(a.result_toasts.size(), 1u) << closed;
    EXPECT_EQ(a.result_toasts[0].first, a.tr("fill.no.source"));
  }
  // A step pushed after the fill's stays, and so does the fill's.
  App a = with_document();
  doc(a).history.push("Remove", document::snapshot(doc(a)));
  // Read before the next push, so that it names the fill's step and not the newest one.
  const std::uint64_t serial = doc(a).history.entries.back().serial;
  doc(a).history.push("Brush", document::snapshot(doc(a)));
  a.apply_fill_result({1, 1, serial}, std::unexpected(inpaint::FillError::Failed), std::nullopt,
                      {true, true, true});
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Remove", "Brush"}));
}

TEST(FillResult, ResultGoesToTheLayerItWasMadeFor) {
  App a = with_document();
  // Given a name, the result becomes a new layer on top; without one it is written into the target
  // layer.
  a.apply_fill_result({1, 1, std::nullopt}, filled(BLUE), std::string("Fill"), {true, true, true});
  ASSERT_EQ(doc(a).content.layers.size(), 2u);
  EXPECT_EQ(doc(a).content.layers.back().name, "Fill");
  // Another layer is active by the time the answer comes: layer 1 still gets it.
  ASSERT_EQ(doc(a).content.active, 1u);
  a.apply_fill_result({1, 1, std::nullopt}, filled(RED), std::nullopt, {true, true, true});
  EXPECT_EQ(at(a, 3, 3), RED);
  // The active layer keeps its blue, so the target was found by id and not by what is active.
  EXPECT_EQ(doc(a).content.layers[1].pixels()->get(3, 3), BLUE);
  // A layer that is gone takes nothing.
  a.apply_fill_result({1, 77, std::nullopt}, filled(BLUE), std::nullopt, {true, true, true});
  EXPECT_EQ(at(a, 3, 3), RED);
}

}  // namespace
