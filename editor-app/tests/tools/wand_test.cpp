#include "tools/wand.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/build.hpp"
#include "fixture.hpp"
#include "raster/point.hpp"
#include "tools/dispatch.hpp"
#include "tools/state.hpp"

namespace wand_test {
namespace {

using app::Tool;
using settings::SelMode;
using namespace tools_test;

// The composite the wand reads: dark left of the middle, bright right of it, at whatever size
// is asked; the sizes asked are recorded.
struct Source {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  bool none = false;
  bool late = false;  // the composite is on its way: asks that do not wait are answered pending
  std::size_t waits = 0;
  tools::Hooks hooks() {
    tools::Hooks h;
    h.picture = [this](const app::App&, std::uint64_t w, std::uint64_t hgt,
                       bool wait) -> tools::PictureAnswer {
      asked.emplace_back(w, hgt);
      if (none) return {};
      if (wait) ++waits;
      if (late && !wait) return {std::nullopt, true};
      raster::RgbaRaster r = raster::new_rgba(w, hgt, {0.1f, 0.1f, 0.1f, 1.0f});
      for (std::uint64_t y = 0; y < hgt; ++y)
        for (std::uint64_t x = w / 2; x < w; ++x)
          r.tile_mut(r.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = {0.9f, 0.8f, 0.7f,
                                                                                  1.0f};
      return {std::move(r), false};
    };
    return h;
  }
};

// Without a thread spawner the discs flood in the frame that lays them.
app::App wand_app() {
  app::App a = app_with_document();
  a.settings.lang = settings::Lang::En;
  a.tool = Tool::MagicWand;
  a.settings.brush.size = 4.0f;
  a.hooks.spawn = nullptr;
  return a;
}

// A click at an image point, Shift and Alt as given, at input time `time`.
bool click(app::App& a, const tools::Hooks& h, float x, float y, bool shift = false,
           bool alt = false) {
  app::Ui ui;
  input::Event press = event(press_at(x, y, alt));
  press.shift = shift;
  input::Event release = event(release_at(x, y, alt));
  release.shift = shift;
  tools::canvas_input(a, ui, press, h);
  return tools::canvas_input(a, ui, release, h);
}

float coverage(const app::App& a, float x, float y) {
  const auto& d = a.active->doc;
  return raster::coverage_at(d.selection_mask ? &*d.selection_mask : nullptr, x, y).coverage;
}

std::size_t steps(const app::App& a) {
  return a.active->doc.history.entries.size();
}

TEST(MagicWandTool, ClickSelectsTheConnectedColourAsOneStep) {
  app::App a = wand_app();
  Source src;
  const tools::Hooks h = src.hooks();
  EXPECT_TRUE(click(a, h, 10, 20));
  ASSERT_EQ(src.asked.size(), 1u);
  EXPECT_EQ(src.asked[0], (std::pair<std::uint64_t, std::uint64_t>{64, 48}));
  ASSERT_TRUE(a.active->doc.selection.has_value());
  ASSERT_EQ(steps(a), 1u);
  EXPECT_EQ(a.active->doc.history.entries[0].label, a.tr("h.select"));
  EXPECT_GT(coverage(a, 5, 5), 0.5f);
  EXPECT_GT(coverage(a, 25, 30), 0.5f);
  // The flood's reach is 0.4 of the longer side in straight steps.
  EXPECT_LT(coverage(a, 30, 46), 0.5f);
  EXPECT_LT(coverage(a, 34, 20), 0.5f);
  EXPECT_FALSE(wand::state(a).session.has_value());
  EXPECT_FALSE(tools::state(a).selection_preview.has_value());
}

// The wand adds its region to the selection, or subtracts it with Alt at the press, whatever the
// other selection tools' mode; Shift changes nothing.
TEST(MagicWandTool, AddsOrWithAltSubtracts) {
  struct Case {
    SelMode stored;
    bool shift, alt;
    bool left, right;  // selected after a first click on the left and a second on the right
  };
  for (const Case c : {Case{SelMode::New, false, false, true, true},
                       Case{SelMode::Intersect, true, false, true, true},
                       Case{SelMode::Subtract, false, false, true, true},
                       Case{SelMode::New, false, true, true, false},
                       Case{SelMode::Add, true, true, true, false}}) {
    app::App a = wand_app();
    Source src;
    const tools::Hooks h = src.hooks();
    a.settings.sel_mode = c.stored;
    click(a, h, 10, 20);
    click(a, h, 50, 20, c.shift, c.alt);
    EXPECT_EQ(coverage(a, 10, 20) > 0.5f, c.left) << int(c.stored) << c.shift << c.alt;
    EXPECT_EQ(coverage(a, 50, 20) > 0.5f, c.right) << int(c.stored) << c.shift << c.alt;
    EXPECT_EQ(steps(a), 2u);
  }
}

TEST(MagicWandTool, NothingToCombineRecordsNoStep) {
  // Subtract without a selection, a press whose disc stays off the image, no composite to read.
  app::App a = wand_app();
  Source src;
  tools::Hooks h = src.hooks();
  a.settings.sel_mode = SelMode::Subtract;
  click(a, h, 10, 20, false, true);
  a.settings.sel_mode = SelMode::New;
  click(a, h, -500, 20);
  click(a, h, 564, 20);
  src.none = true;
  click(a, h, 10, 20);
  EXPECT_FALSE(a.active->doc.selection.has_value());
  EXPECT_EQ(steps(a), 0u);
  EXPECT_FALSE(wand::state(a).session.has_value());
}

// A press just beside the image whose disc reaches into it floods from there.
TEST(MagicWandTool, APressBesideTheImageSeedsTheDiscThatReachesIn) {
  app::App a = wand_app();
  Source src;
  tools::Hooks h = src.hooks();
  a.settings.brush.size = 20.0f;
  click(a, h, -3, 20);
  EXPECT_GT(coverage(a, 2, 20), 0.5f);
  EXPECT_EQ(steps(a), 1u);
}

TEST(MagicWandTool, DragLaysDiscsAHalfRadiusApart) {
  struct Case {
    float size;
    float to_x;
    float last_x;
  };
  // Size 40: radius 20, discs every 10 px; size 2: every pixel.
  for (const Case c : {Case{40, 35.5f, 30}, Case{2, 13.5f, 13}}) {
    app::App a = wand_app();
    a.settings.brush.size = c.size;
    Source src;
    const tools::Hooks h = src.hooks();
    app::Ui ui;
    tools::canvas_input(a, ui, event(press_at(10, 10)), h);
    tools::canvas_input(a, ui, event(drag(10, 10, 10, 10, true)), h);
    ASSERT_TRUE(wand::state(a).session.has_value());
    tools::canvas_input(a, ui, event(drag(10, 10, c.to_x, 10)), h);
    EXPECT_FLOAT_EQ(wand::state(a).session->last_seed[0], c.last_x) << c.size;
    EXPECT_FLOAT_EQ(wand::state(a).session->last_seed[1], 10.0f);
  }
}

// The pending outline is rebuilt at most every 0.08 s; meanwhile a repaint is asked for.
TEST(MagicWandTool, PreviewFollowsAtMostEveryEightyMilliseconds) {
  app::App a = wand_app();
  Source src;
  const tools::Hooks h = src.hooks();
  app::Ui ui;
  ui.time = 5.0;
  tools::canvas_input(a, ui, event(press_at(10, 10)), h);
  tools::canvas_input(a, ui, event(drag(10, 10, 10, 10, true)), h);
  ASSERT_TRUE(tools::state(a).selection_preview.has_value());
  EXPECT_FALSE(tools::state(a).selection_preview->empty());
  EXPECT_FALSE(wand::state(a).session->dirty);
  app::Ui soon;
  soon.time = 5.05;
  tools::canvas_input(a, soon, event(drag(10, 10, 50, 10)), h);
  EXPECT_TRUE(wand::state(a).session->dirty);
  ASSERT_TRUE(soon.repaint_ms.has_value());
  EXPECT_NEAR(*soon.repaint_ms, 30.0, 1e-6);
  app::Ui later;
  later.time = 5.0801;
  tools::canvas_input(a, later, event(drag(10, 10, 50, 10)), h);
  EXPECT_FALSE(wand::state(a).session->dirty);
  // Another tool chosen mid-drag: the drag's end still commits what was flooded.
  a.tool = Tool::Brush;
  tools::canvas_input(a, later, event(drag_end(10, 10, 50, 10)), h);
  EXPECT_FALSE(wand::state(a).session.has_value());
  EXPECT_FALSE(tools::state(a).selection_preview.has_value());
  EXPECT_GT(coverage(a, 50, 10), 0.5f);
  EXPECT_EQ(steps(a), 1u);
}

// With threads, each round takes the engine to a thread of its own, one at a time: the first
// builds it from the press's picture, discs laid meanwhile wait and leave with the following
// round, the outline traced on the thread is shown when the engine comes back, and a gesture whose
// button came up meanwhile commits on the frame that takes the last answer, whichever tool has the
// frames by then.
TEST(MagicWandTool, FloodsRunOnAThreadOneAtATime) {
  app::App a = wand_app();
  std::vector<std::function<void()>> floods;
  a.hooks.spawn = [&](std::string name, std::function<void()> body) {
    if (name != "magic-wand") return false;
    floods.push_back(std::move(body));
    return true;
  };
  Source src;
  const tools::Hooks h = src.hooks();
  app::Ui ui;
  ui.time = 5.0;
  tools::canvas_input(a, ui, event(press_at(10, 10)), h);
  tools::canvas_input(a, ui, event(drag(10, 10, 10, 10, true)), h);
  ASSERT_EQ(floods.size(), 1u);
  ASSERT_TRUE(wand::state(a).session.has_value());
  EXPECT_TRUE(wand::state(a).session->flood);
  EXPECT_FALSE(tools::state(a).selection_preview.has_value());
  ui.time = 5.1;
  tools::canvas_input(a, ui, event(drag(10, 10, 14, 10)), h);
  EXPECT_EQ(floods.size(), 1u);
  EXPECT_EQ(wand::state(a).session->waiting.size(), 4u);  // discs at 11, 12, 13 and 14
  floods[0]();
  ui.time = 5.2;
  tools::canvas_input(a, ui, event(drag(10, 10, 14, 10)), h);
  ASSERT_TRUE(tools::state(a).selection_preview.has_value());
  EXPECT_FALSE(tools::state(a).selection_preview->empty());
  ASSERT_EQ(floods.size(), 2u);  // the discs that waited went out
  EXPECT_TRUE(wand::state(a).session->waiting.empty());
  a.tool = Tool::Brush;
  tools::canvas_input(a, ui, event(drag_end(10, 10, 14, 10)), h);
  ASSERT_TRUE(wand::state(a).session.has_value());
  EXPECT_EQ(steps(a), 0u);
  floods[1]();
  Frame idle;
  idle.pointer = idle.press = screen(14, 10);
  // The last discs' answer comes back; the region's shape goes out to be traced.
  tools::canvas_input(a, ui, event(idle), h);
  ASSERT_EQ(floods.size(), 3u);
  EXPECT_EQ(steps(a), 0u);
  floods[2]();
  tools::canvas_input(a, ui, event(idle), h);
  EXPECT_FALSE(wand::state(a).session.has_value());
  EXPECT_FALSE(tools::state(a).selection_preview.has_value());
  EXPECT_EQ(steps(a), 1u);
  EXPECT_GT(coverage(a, 10, 10), 0.5f);
  EXPECT_LT(coverage(a, 50, 10), 0.5f);
}

// The frames from the release to the commit start no parallel loop: the last round composes the
// region with the selection the gesture began on and makes its masks and outline on its thread,
// and the commit only puts them in place, as one undoable step. A selection changed while the
// gesture went on is composed with in the commit instead, as it always was.
TEST(MagicWandTool, TheReleaseOnlyPutsInPlaceWhatTheLastRoundBuilt) {
  struct Case {
    const char* name;
    bool changed_meanwhile;
  };
  const Case cases[] = {{"the selection the gesture began on", false},
                        {"a selection changed before the last round came back", true}};
  const selection::SelectionPart band{selection::rectangle(50, 0, 64, 8), false};
  const selection::SelectionPart corner{selection::rectangle(50, 40, 64, 48), false};
  for (const Case& c : cases) {
    app::App a = wand_app();
    a.set_selection(band);
    Rounds rounds{"magic-wand"};
    rounds.hook(a);
    Source src;
    const tools::Hooks h = src.hooks();
    app::Ui ui;
    LoopCount loops;
    const auto frame = [&](const Frame& f) {
      loops.frame([&] { tools::canvas_input(a, ui, event(f), h); });
    };
    frame(press_at(10, 10));
    loops.started = 0;
    frame(release_at(10, 10));
    for (int i = 0; i < 8 && wand::state(a).session; ++i) {
      rounds.run();
      if (c.changed_meanwhile && i == 0) document::set_selection(a.active->doc, corner);
      frame(idle_at(10, 10));
    }
    ASSERT_FALSE(wand::state(a).session) << c.name;
    const document::Document& d = a.active->doc;
    if (!c.changed_meanwhile) {
      EXPECT_EQ(loops.started, 0u) << c.name;
    }
    EXPECT_EQ(steps(a), 2u) << c.name;
    EXPECT_EQ(d.history.entries.back().label, a.tr("h.select")) << c.name;
    EXPECT_GT(coverage(a, 10, 10), 0.5f) << c.name;
    EXPECT_EQ(coverage(a, 57, 4) > 0.5f, !c.changed_meanwhile) << c.name;
    EXPECT_EQ(coverage(a, 57, 44) > 0.5f, c.changed_meanwhile) << c.name;
    expect_masks_of_its_selection(d, c.name);
    expect_step_undone_and_redone(a, ui, c.changed_meanwhile ? corner : band, c.name);
  }
}

// However late the press's engine is built, or its composite comes from the view, the discs laid
// meanwhile wait for it and are all flooded: the selection is the one the same frames make with
// everything at hand, and a gesture released meanwhile commits once it is done, not before.
TEST(MagicWandTool, APressBuiltLateSelectsWhatAPressBuiltAtOnceDoes) {
  enum class Late { Round, Picture };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::size_t ready_after;  // frames shown before the first round runs, or the image comes
    bool over_selection = false;
  };
  const Case cases[] = {
      {"a drag released before the engine is built",
       {press_at(10, 10), drag(10, 10, 10, 10, true), drag(10, 10, 20, 30),
        drag_end(10, 10, 20, 30)},
       4},
      {"a drag whose engine is built mid-drag",
       {press_at(10, 10), drag(10, 10, 10, 10, true), drag(10, 10, 20, 30),
        drag_end(10, 10, 20, 30)},
       2},
      {"a click released before the engine is built", {press_at(10, 10), release_at(10, 10)}, 2},
      {"an Alt drag over a selection",
       {press_at(40, 10, true), drag(40, 10, 40, 10, true, true), drag_end(40, 10, 50, 20)},
       3,
       true},
  };
  const selection::SelectionPart band{selection::rectangle(20, 0, 30, 48), false};
  for (const Case& c : cases) {
    Source src;
    const tools::Hooks h = src.hooks();
    std::optional<selection::SelectionPart> at_once;
    {
      app::App a = wand_app();
      if (c.over_selection) a.set_selection(band);
      app::Ui ui;
      for (const Frame& f : c.frames) tools::canvas_input(a, ui, event(f), h);
      ASSERT_FALSE(wand::state(a).session) << c.name;
      at_once = a.active->doc.selection;
      ASSERT_TRUE(at_once) << c.name;
    }
    for (const Late late : {Late::Round, Late::Picture}) {
      const std::string name = std::string(c.name) + (late == Late::Round ? ", round" : ", image");
      app::App a = wand_app();
      if (c.over_selection) a.set_selection(band);
      const std::size_t before = steps(a);
      Rounds rounds{"magic-wand"};
      if (late == Late::Round) rounds.hook(a);
      app::Ui ui;
      src.late = late == Late::Picture;
      for (std::size_t i = 0; i < c.frames.size(); ++i) {
        if (i == c.ready_after) {
          rounds.run();
          src.late = false;
        }
        tools::canvas_input(a, ui, event(c.frames[i]), h);
        if (src.late) {
          EXPECT_FALSE(tools::state(a).selection_preview) << name << i;
        }
      }
      // Without a thread the rounds run as soon as the image is in.
      if (late == Late::Round || c.ready_after >= c.frames.size()) {
        EXPECT_TRUE(wand::state(a).session) << name;
        EXPECT_EQ(steps(a), before) << name;
      }
      src.late = false;
      for (int i = 0; i < 8 && wand::state(a).session; ++i) {
        rounds.run();
        tools::canvas_input(a, ui, event(idle_at(20, 30)), h);
      }
      EXPECT_FALSE(wand::state(a).session) << name;
      EXPECT_EQ(src.waits, 0u) << name;
      EXPECT_EQ(steps(a), before + 1) << name;
      EXPECT_EQ(a.active->doc.selection, at_once) << name;
    }
  }
}

// A press while the last gesture's round is away starts afresh: the older answer, coming back
// after the newer one, never shows over it nor reaches the selection; and a gesture whose
// document closed meanwhile lets its round go.
TEST(MagicWandTool, AnOlderAnswerNeverReplacesANewerOne) {
  app::App a = wand_app();
  Rounds rounds{"magic-wand"};
  rounds.hook(a);
  Source src;
  const tools::Hooks h = src.hooks();
  app::Ui ui;
  ui.time = 5.0;
  tools::canvas_input(a, ui, event(press_at(10, 10)), h);
  tools::canvas_input(a, ui, event(drag(10, 10, 10, 10, true)), h);
  ASSERT_EQ(rounds.bodies.size(), 1u);
  tools::canvas_input(a, ui, event(press_at(50, 10)), h);
  tools::canvas_input(a, ui, event(drag(50, 10, 50, 10, true)), h);
  ASSERT_EQ(rounds.bodies.size(), 2u);
  rounds.bodies[1]();
  ui.time = 5.2;
  tools::canvas_input(a, ui, event(drag(50, 10, 50, 10)), h);
  ASSERT_TRUE(tools::state(a).selection_preview);
  const std::vector<selection::Path> newer = *tools::state(a).selection_preview;
  rounds.bodies[0]();
  ui.time = 5.4;
  tools::canvas_input(a, ui, event(drag(50, 10, 50, 10)), h);
  EXPECT_EQ(*tools::state(a).selection_preview, newer);
  rounds.done = 2;
  for (int i = 0; i < 8 && wand::state(a).session; ++i) {
    rounds.run();
    tools::canvas_input(a, ui, event(i == 0 ? drag_end(50, 10, 50, 10) : idle_at(50, 10)), h);
  }
  EXPECT_FALSE(wand::state(a).session);
  EXPECT_EQ(steps(a), 1u);
  EXPECT_GT(coverage(a, 50, 10), 0.5f);
  EXPECT_LT(coverage(a, 10, 10), 0.5f);

  tools::canvas_input(a, ui, event(press_at(10, 10)), h);
  tools::canvas_input(a, ui, event(drag(10, 10, 10, 10, true)), h);
  ASSERT_EQ(rounds.bodies.size(), 4u);
  a.close_tab(a.active_tab, true);
  ASSERT_FALSE(a.active);
  wand::settle(a, ui, false);
  EXPECT_FALSE(wand::state(a).session);
  EXPECT_FALSE(tools::state(a).selection_preview);
  rounds.run();
  wand::settle(a, ui, true);
  EXPECT_FALSE(wand::state(a).session);
}

// A gesture released while its rounds are away was finished by the user: a click meanwhile
// commits it before the next gesture starts, with the rounds kept by the test or on threads.
TEST(MagicWandTool, AGestureReleasedMeanwhileCommitsBeforeTheNextStarts) {
  for (const bool threads : {false, true}) {
    app::App a = wand_app();
    Rounds rounds{"magic-wand"};
    rounds.hook(a);
    std::vector<std::thread> started;
    if (threads)
      a.hooks.spawn = [&](std::string, std::function<void()> body) {
        started.emplace_back(std::move(body));
        return true;
      };
    Source src;
    const tools::Hooks h = src.hooks();
    app::Ui ui;
    tools::canvas_input(a, ui, event(press_at(10, 10)), h);
    tools::canvas_input(a, ui, event(release_at(10, 10)), h);
    ASSERT_TRUE(wand::state(a).session);
    // Its answer is on its way when the next click starts, before any frame has taken it.
    rounds.run();
    wand::canvas_input(a, ui, event(press_at(50, 10)), h.picture);
    wand::canvas_input(a, ui, event(release_at(50, 10)), h.picture);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (wand::state(a).session && std::chrono::steady_clock::now() < deadline) {
      rounds.run();
      tools::canvas_input(a, ui, event(idle_at(50, 10)), h);
      std::this_thread::yield();
    }
    for (std::thread& t : started) t.join();
    EXPECT_FALSE(wand::state(a).session) << threads;
    EXPECT_EQ(steps(a), 2u) << threads;
    EXPECT_GT(coverage(a, 10, 10), 0.5f) << threads;
    EXPECT_GT(coverage(a, 50, 10), 0.5f) << threads;
  }
}

// A key pressed right after a click, while its flood is still away, acts on the selection the
// click makes: the frame with keys first finishes a released gesture, waiting for its round.
TEST(MagicWandTool, AReleasedGestureIsFinishedBeforeTheFramesKeys) {
  app::App a = wand_app();
  Rounds rounds{"magic-wand"};
  rounds.hook(a);
  Source src;
  const tools::Hooks h = src.hooks();
  app::Ui ui;
  tools::canvas_input(a, ui, event(press_at(10, 10)), h);
  tools::canvas_input(a, ui, event(release_at(10, 10)), h);
  ASSERT_TRUE(wand::state(a).session && wand::state(a).session->flood);  // a round away
  std::thread away([&] { rounds.run(); });
  wand::finish_released(a);
  away.join();
  EXPECT_FALSE(wand::state(a).session);
  EXPECT_EQ(steps(a), 1u);
  EXPECT_GT(coverage(a, 10, 10), 0.5f);
}

// While the press's composite is on its way, a closed document drops the gesture and what comes
// later changes nothing; a gesture released meanwhile commits when the next click starts,
// waiting for its image, and the next one goes on pending.
TEST(MagicWandTool, APendingImageIsDroppedOrWaitedFor) {
  app::App a = wand_app();
  app::App closed = wand_app();
  Source src;
  const tools::Hooks h = src.hooks();
  app::Ui ui;
  src.late = true;
  for (app::App* app : {&closed, &a}) {
    tools::canvas_input(*app, ui, event(press_at(10, 10)), h);
    tools::canvas_input(*app, ui, event(release_at(10, 10)), h);
    ASSERT_TRUE(wand::state(*app).session);
  }
  closed.close_tab(closed.active_tab, true);
  tools::canvas_input(closed, ui, event(idle_at(10, 10)), h);
  EXPECT_FALSE(wand::state(closed).session);
  src.late = false;
  tools::canvas_input(closed, ui, event(idle_at(10, 10)), h);
  EXPECT_FALSE(wand::state(closed).session);
  EXPECT_FALSE(tools::state(closed).selection_preview);
  EXPECT_EQ(src.waits, 0u);
  src.late = true;
  tools::canvas_input(a, ui, event(press_at(50, 10)), h);
  EXPECT_EQ(steps(a), 0u);
  tools::canvas_input(a, ui, event(release_at(50, 10)), h);
  EXPECT_EQ(src.waits, 1u);
  EXPECT_EQ(steps(a), 1u);
  EXPECT_GT(coverage(a, 10, 10), 0.5f);
  ASSERT_TRUE(wand::state(a).session);
  src.late = false;
  tools::canvas_input(a, ui, event(idle_at(50, 10)), h);
  EXPECT_FALSE(wand::state(a).session);
  EXPECT_EQ(steps(a), 2u);
  EXPECT_GT(coverage(a, 50, 10), 0.5f);
}

TEST(MagicWandTool, LargeDocumentFloodsAtTheReducedSize) {
  EXPECT_EQ(wand::wand_size(5000, 3000), (std::pair<std::uint64_t, std::uint64_t>{1024, 614}));
  EXPECT_EQ(wand::wand_size(300, 200), (std::pair<std::uint64_t, std::uint64_t>{300, 200}));
  EXPECT_EQ(wand::wand_size(1, 40000), (std::pair<std::uint64_t, std::uint64_t>{1, 1024}));
  document::DocumentContent c;
  c.width = 5000;
  c.height = 3000;
  app::App a;
  app::OpenDocument od;
  od.doc = document::make_document(1, "large", std::move(c));
  a.add_document(std::move(od));
  a.tool = Tool::MagicWand;
  a.settings.brush.size = 100.0f;
  a.hooks.spawn = nullptr;
  Source src;
  const tools::Hooks h = src.hooks();
  click(a, h, 4000, 1500);
  ASSERT_EQ(src.asked.size(), 1u);
  EXPECT_EQ(src.asked[0], (std::pair<std::uint64_t, std::uint64_t>{1024, 614}));
  // The committed polygon is in image pixels: the bright right half.
  ASSERT_TRUE(a.active->doc.selection.has_value());
  const selection::Bounds b = selection::bounds(a.active->doc.selection->shape);
  EXPECT_NEAR(b.x0, 2500.0f, 10.0f);
  EXPECT_NEAR(b.x1, 5000.0f, 10.0f);
  EXPECT_NEAR(b.y1, 3000.0f, 10.0f);
}

TEST(MagicWandTool, BrushSizeIsBroughtIntoRange) {
  settings::Settings s;
  for (const auto& [in, want] :
       std::vector<std::pair<float, float>>{{std::nanf(""), settings::Brush{}.size},
                                            {0.0f, 1.0f},
                                            {1e9f, 2500.0f},
                                            {40.0f, 40.0f}}) {
    s.brush.size = in;
    EXPECT_EQ(wand::brush_size(s), want) << in;
  }
}

}  // namespace
}  // namespace wand_test
