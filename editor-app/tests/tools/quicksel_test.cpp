#include "tools/quicksel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "raster/build.hpp"
#include "tools/state.hpp"

namespace {

using app::Tool;
using namespace tools_test;

// The 64 x 48 document's picture: a dark square (20..39, 10..29) on a bright ground, at any size.
std::optional<raster::RgbaRaster> square_picture(std::uint64_t w, std::uint64_t h) {
  const float sx = 64.0f / static_cast<float>(w), sy = 48.0f / static_cast<float>(h);
  return raster::build_tiles<raster::Rgba>(
      w, h, raster::Rgba{}, [=](std::uint64_t x, std::uint64_t y) {
        const float ix = (static_cast<float>(x) + 0.5f) * sx,
                    iy = (static_cast<float>(y) + 0.5f) * sy;
        const bool dark = ix >= 20 && ix < 40 && iy >= 10 && iy < 30;
        return dark ? raster::Rgba{0.1f, 0.15f, 0.1f, 1} : raster::Rgba{0.9f, 0.85f, 0.8f, 1};
      });
}

struct Hooked {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  bool none = false;  // the view has no picture yet
  bool late = false;  // the picture is on its way: asks that do not wait are answered pending
  std::size_t waits = 0;
  std::optional<ui::Cursor> cursor;
  tools::Hooks hooks() {
    tools::Hooks h;
    h.picture = [this](const app::App&, std::uint64_t w, std::uint64_t hh,
                       bool wait) -> tools::PictureAnswer {
      asked.emplace_back(w, hh);
      if (none) return {};
      if (wait) ++waits;
      if (late && !wait) return {std::nullopt, true};
      return {square_picture(w, hh), false};
    };
    h.cursor = [this](ui::Cursor c) { cursor = c; };
    return h;
  }
};

// Without a thread spawner the cuts run in the frame that asks for them.
app::App quick_app(float brush = 6.0f) {
  app::App a = app_with_document();
  a.tool = Tool::QuickSelect;
  a.settings.brush.size = brush;
  a.hooks.spawn = nullptr;
  return a;
}

float selected_at(const app::App& a, float x, float y) {
  const auto& sel = a.active->doc.selection;
  if (!sel) return 0.0f;
  return selection::coverage_at_scale(
      *sel, 64, 48, 1.0f)[static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)];
}

std::vector<std::string> history_labels(const app::App& a) {
  std::vector<std::string> out;
  for (const auto& e : a.active->doc.history.entries) out.push_back(e.label);
  return out;
}

TEST(QuickSelectTool, GridFits) {
  struct Case {
    const char* name;
    std::uint64_t doc_w, doc_h;
    float brush;
    std::uint64_t got_w, got_h;  // the picture the view gave
    std::array<std::uint64_t, 2> requested;
    quicksel::GridFit fit;
  };
  const float g = 2048.0f / 6000.0f;
  const Case cases[] = {
      {"a large brush on a small photo", 300, 200, 400, 72, 48, {72, 48}, {72, 48, 0.24f, false}},
      {"a small brush on a large photo",
       6000,
       4000,
       10,
       2048,
       1365,
       {2048, 1365},
       {2048, 1365, g, false}},
      {"a picture within a cell of the grid is used as it is",
       6000,
       4000,
       10,
       2049,
       1366,
       {2048, 1365},
       {2049, 1366, g, false}},
      {"a larger picture is averaged down",
       6000,
       4000,
       10,
       4096,
       2731,
       {2048, 1365},
       {2048, 1366, g * 0.5f, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quicksel::requested_size(c.doc_w, c.doc_h, c.brush * 0.5f), c.requested) << c.name;
    const auto f = quicksel::fit_grid(c.requested[0], c.doc_w, c.got_w, c.got_h, c.brush * 0.5f);
    EXPECT_EQ(f.width, c.fit.width) << c.name;
    EXPECT_EQ(f.height, c.fit.height) << c.name;
    EXPECT_FLOAT_EQ(f.scale, c.fit.scale) << c.name;
    EXPECT_EQ(f.reduce, c.fit.reduce) << c.name;
  }
  // Brush 400 on 300 x 200: 72 x 48 cells with a radius of 48 cells.
  const auto q = quicksel::segmenter(*square_picture(72, 48), 72, 300, 400.0f, std::nullopt, false);
  EXPECT_EQ(q.width, 72u);
  EXPECT_EQ(q.height, 48u);
  EXPECT_FLOAT_EQ(q.radius, 48.0f);
  EXPECT_EQ(q.label, 1);
}

TEST(QuickSelectTool, ThePressReadsTheSelectionAndTheAltKey) {
  const selection::SelectionPart left{selection::rectangle(0, 0, 32, 48), false};
  const auto q = quicksel::segmenter(*square_picture(32, 24), 32, 64, 200.0f, left, true);
  EXPECT_EQ(q.width, 32u);
  EXPECT_FLOAT_EQ(q.scale, 0.5f);
  EXPECT_EQ(q.label, 0);
  EXPECT_EQ(q.labels[5 * 32 + 15], 1);
  EXPECT_EQ(q.labels[5 * 32 + 16], 0);
  EXPECT_EQ(q.initial, q.labels);
  EXPECT_EQ(q.seeded, std::vector<std::uint8_t>(32 * 24, 0));
}

TEST(QuickSelectTool, ClickAddsOneDabAndCommitsInTheSameFrame) {
  app::App a = quick_app();
  app::Ui ui;
  Hooked h;
  EXPECT_TRUE(tools::canvas_input(a, ui, event(press_at(30, 20)), h.hooks()));
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_TRUE(tools::canvas_input(a, ui, event(release_at(30, 20)), h.hooks()));
  EXPECT_EQ(h.asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{64, 48}}));
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_FALSE(a.stroke_in_progress);
  EXPECT_FALSE(tools::state(a).selection_preview);
  EXPECT_EQ(history_labels(a), (std::vector<std::string>{"Selection"}));
  EXPECT_GT(selected_at(a, 30, 20), 0.9f);
  EXPECT_EQ(selected_at(a, 10, 40), 0.0f);
  EXPECT_EQ(h.cursor, ui::Cursor::Crosshair);

  // Alt subtracts a dab from it, as one more step.
  tools::canvas_input(a, ui, event(press_at(30, 20, true)), h.hooks());
  tools::canvas_input(a, ui, event(release_at(30, 20, true)), h.hooks());
  EXPECT_EQ(history_labels(a).size(), 2u);
  EXPECT_LT(selected_at(a, 30, 20), 0.1f);
}

TEST(QuickSelectTool, StrokesThatAddNothing) {
  struct Case {
    const char* name;
    std::optional<selection::SelectionPart> before;
    bool alt;
    float x, y;
    std::vector<std::string> steps;
  };
  const selection::SelectionPart all{selection::rectangle(0, 0, 64, 48), false};
  const Case cases[] = {
      {"Alt without a selection", std::nullopt, true, 30, 20, {}},
      {"adding inside the selection", all, false, 30, 20, {"Selection"}},
      {"a dab off the image", std::nullopt, false, -60, -60, {}},
  };
  for (const Case& c : cases) {
    app::App a = quick_app();
    if (c.before) a.active->doc.selection = c.before;
    app::Ui ui;
    Hooked h;
    tools::canvas_input(a, ui, event(press_at(c.x, c.y, c.alt)), h.hooks());
    tools::canvas_input(a, ui, event(release_at(c.x, c.y, c.alt)), h.hooks());
    EXPECT_EQ(history_labels(a), c.steps) << c.name;
    EXPECT_EQ(a.active->doc.selection, c.before) << c.name;
    EXPECT_FALSE(quicksel::state(a).stroke) << c.name;
  }
}

TEST(QuickSelectTool, DragShowsTheLiveOutlineAndCommitsAtTheRelease) {
  app::App a = quick_app(8.0f);
  app::Ui ui;
  Hooked h;
  ui.time = 10.0;
  tools::canvas_input(a, ui, event(press_at(24, 15)), h.hooks());
  tools::canvas_input(a, ui, event(drag(24, 15, 26, 15, true)), h.hooks());
  ASSERT_TRUE(quicksel::state(a).stroke);
  EXPECT_TRUE(a.stroke_in_progress);
  ASSERT_TRUE(tools::state(a).selection_preview);
  EXPECT_FALSE(tools::state(a).selection_preview->empty());
  const auto first = *tools::state(a).selection_preview;
  // Within 0.08 s the outline waits and a frame is asked for at once.
  ui.time = 10.05;
  tools::canvas_input(a, ui, event(drag(24, 15, 34, 22)), h.hooks());
  EXPECT_EQ(*tools::state(a).selection_preview, first);
  EXPECT_EQ(ui.repaint_ms, 0.0);
  EXPECT_TRUE(quicksel::state(a).stroke->outline_stale);
  ui.time = 10.2;
  tools::canvas_input(a, ui, event(drag(24, 15, 34, 22)), h.hooks());
  EXPECT_NE(*tools::state(a).selection_preview, first);
  EXPECT_FALSE(quicksel::state(a).stroke->outline_stale);
  EXPECT_TRUE(history_labels(a).empty());
  tools::canvas_input(a, ui, event(drag_end(24, 15, 34, 22)), h.hooks());
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_FALSE(tools::state(a).selection_preview);
  EXPECT_EQ(history_labels(a), (std::vector<std::string>{"Selection"}));
  EXPECT_GT(selected_at(a, 24, 15), 0.9f);
  EXPECT_GT(selected_at(a, 34, 22), 0.9f);
  EXPECT_EQ(selected_at(a, 50, 40), 0.0f);
  // Beyond the brush the selection runs on to the square's edge, and stops there.
  EXPECT_GT(selected_at(a, 22, 20), 0.9f);
  EXPECT_EQ(selected_at(a, 17, 20), 0.0f);
  EXPECT_EQ(selected_at(a, 24, 7), 0.0f);
}

// With threads, each round takes the press record to a thread of its own, one at a time: the
// first builds the record, dabs placed meanwhile wait and leave with the following round, the
// outline traced on the thread is shown when the record comes back, and a stroke released
// meanwhile commits on the frame that takes the last answer.
TEST(QuickSelectTool, RoundsRunOnAThreadOneAtATime) {
  app::App a = quick_app(8.0f);
  Rounds rounds{"quick-select"};
  rounds.hook(a);
  app::Ui ui;
  Hooked h;
  ui.time = 10.0;
  tools::canvas_input(a, ui, event(press_at(24, 15)), h.hooks());
  tools::canvas_input(a, ui, event(drag(24, 15, 26, 15, true)), h.hooks());
  ASSERT_EQ(rounds.bodies.size(), 1u);
  ASSERT_TRUE(quicksel::state(a).stroke);
  EXPECT_TRUE(quicksel::state(a).stroke->cut);
  // The start frame's dabs went with the press.
  EXPECT_TRUE(quicksel::state(a).stroke->waiting.empty());
  EXPECT_FALSE(tools::state(a).selection_preview);
  ui.time = 10.2;
  tools::canvas_input(a, ui, event(drag(24, 15, 34, 22)), h.hooks());
  EXPECT_EQ(rounds.bodies.size(), 1u);
  EXPECT_FALSE(quicksel::state(a).stroke->waiting.empty());
  rounds.run();
  ui.time = 10.3;
  tools::canvas_input(a, ui, event(drag(24, 15, 34, 22)), h.hooks());
  // The first round's outline, traced on its thread; the dabs that waited went out.
  ASSERT_TRUE(tools::state(a).selection_preview);
  EXPECT_FALSE(tools::state(a).selection_preview->empty());
  ASSERT_EQ(rounds.bodies.size(), 2u);
  EXPECT_TRUE(quicksel::state(a).stroke->waiting.empty());
  tools::canvas_input(a, ui, event(drag_end(24, 15, 34, 22)), h.hooks());
  ASSERT_TRUE(quicksel::state(a).stroke);
  EXPECT_TRUE(history_labels(a).empty());
  rounds.run();
  // The last dabs' answer comes back; the shape of the changed cells goes out to be traced.
  tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
  ASSERT_EQ(rounds.bodies.size(), 3u);
  EXPECT_TRUE(history_labels(a).empty());
  rounds.run();
  tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_FALSE(a.stroke_in_progress);
  EXPECT_FALSE(tools::state(a).selection_preview);
  EXPECT_EQ(history_labels(a), (std::vector<std::string>{"Selection"}));
  EXPECT_GT(selected_at(a, 24, 15), 0.9f);
  EXPECT_GT(selected_at(a, 34, 22), 0.9f);
  EXPECT_EQ(selected_at(a, 50, 40), 0.0f);

  // Released while its round is away, then another tool: the user had finished the stroke, so
  // it commits once the round is back, on real threads.
  std::vector<std::thread> threads;
  a.hooks.spawn = [&](std::string, std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  };
  tools::canvas_input(a, ui, event(press_at(30, 20)), h.hooks());
  tools::canvas_input(a, ui, event(release_at(30, 20)), h.hooks());
  a.run_command(ui, command::Command::ToolBrush);
  tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_EQ(history_labels(a).size(), 2u);
  EXPECT_GT(selected_at(a, 30, 20), 0.9f);
}

// However late the press's record is built, or its picture comes from the view, the dabs placed
// meanwhile wait for it and are all cut: the selection is the one the same frames make with
// everything at hand, and a stroke released meanwhile commits once it is done, not before.
TEST(QuickSelectTool, APressBuiltLateSelectsWhatAPressBuiltAtOnceDoes) {
  enum class Late { Round, Picture };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::size_t ready_after;  // frames shown before the first round runs, or the picture comes
    bool over_selection = false;
  };
  const Case cases[] = {
      {"a drag released before the record is built",
       {press_at(24, 15), drag(24, 15, 34, 22, true), drag_end(24, 15, 34, 22)},
       3},
      {"a drag whose record is built mid-drag",
       {press_at(24, 15), drag(24, 15, 30, 18, true), drag(24, 15, 34, 22),
        drag_end(24, 15, 34, 22)},
       2},
      {"a click released before the record is built", {press_at(30, 20), release_at(30, 20)}, 2},
      {"an Alt drag over a selection",
       {press_at(50, 40, true), drag(50, 40, 56, 40, true, true), drag_end(50, 40, 56, 40)},
       3,
       true},
  };
  const selection::SelectionPart all{selection::rectangle(0, 0, 64, 48), false};
  for (const Case& c : cases) {
    const std::optional<selection::SelectionPart> before =
        c.over_selection ? std::optional{all} : std::nullopt;
    std::optional<selection::SelectionPart> at_once;
    {
      app::App a = quick_app(8.0f);
      a.active->doc.selection = before;
      app::Ui ui;
      Hooked h;
      for (const Frame& f : c.frames) tools::canvas_input(a, ui, event(f), h.hooks());
      ASSERT_FALSE(quicksel::state(a).stroke) << c.name;
      at_once = a.active->doc.selection;
      ASSERT_NE(at_once, before) << c.name;
    }
    for (const Late late : {Late::Round, Late::Picture}) {
      const std::string name =
          std::string(c.name) + (late == Late::Round ? ", round" : ", picture");
      app::App a = quick_app(8.0f);
      a.active->doc.selection = before;
      Rounds rounds{"quick-select"};
      if (late == Late::Round) rounds.hook(a);
      app::Ui ui;
      Hooked h;
      h.late = late == Late::Picture;
      for (std::size_t i = 0; i < c.frames.size(); ++i) {
        if (i == c.ready_after) {
          rounds.run();
          h.late = false;
        }
        tools::canvas_input(a, ui, event(c.frames[i]), h.hooks());
        if (h.late) {
          EXPECT_FALSE(tools::state(a).selection_preview) << name << i;
        }
      }
      // Without a thread the rounds run as soon as the picture is in.
      if (late == Late::Round || c.ready_after >= c.frames.size()) {
        EXPECT_TRUE(quicksel::state(a).stroke) << name;
        EXPECT_TRUE(history_labels(a).empty()) << name;
      }
      h.late = false;
      for (int i = 0; i < 8 && quicksel::state(a).stroke; ++i) {
        rounds.run();
        tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
      }
      EXPECT_FALSE(quicksel::state(a).stroke) << name;
      EXPECT_EQ(h.waits, 0u) << name;
      EXPECT_EQ(history_labels(a), (std::vector<std::string>{"Selection"})) << name;
      EXPECT_EQ(a.active->doc.selection, at_once) << name;
    }
  }
}

// While the press's picture is on its way, another tool or a closed document drops the stroke
// and what comes later changes nothing; a stroke whose button is already up, or the Hand,
// commits it, waiting for the picture.
TEST(QuickSelectTool, APendingPictureIsDroppedOrWaitedFor) {
  struct Case {
    const char* name;
    bool released;
    std::function<void(app::App&, app::Ui&, Hooked&)> end;
    bool commits;
  };
  const auto brush = [](app::App& a, app::Ui& ui, Hooked& h) {
    a.run_command(ui, command::Command::ToolBrush);
    tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
  };
  const Case cases[] = {
      {"another tool chosen mid-drag", false, brush, false},
      {"the document closed", true,
       [](app::App& a, app::Ui& ui, Hooked& h) {
         a.close_tab(a.active_tab, true);
         tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
       },
       false},
      {"another tool chosen after the release", true, brush, true},
      {"Space held mid-drag", false,
       [](app::App& a, app::Ui& ui, Hooked& h) {
         Frame f = drag(24, 15, 34, 22);
         f.hand = true;
         tools::canvas_input(a, ui, event(f), h.hooks());
       },
       true},
  };
  for (const Case& c : cases) {
    app::App a = quick_app(8.0f);
    app::Ui ui;
    Hooked h;
    h.late = true;
    tools::canvas_input(a, ui, event(press_at(24, 15)), h.hooks());
    tools::canvas_input(a, ui, event(drag(24, 15, 34, 22, true)), h.hooks());
    if (c.released) tools::canvas_input(a, ui, event(drag_end(24, 15, 34, 22)), h.hooks());
    ASSERT_TRUE(quicksel::state(a).stroke) << c.name;
    c.end(a, ui, h);
    EXPECT_FALSE(quicksel::state(a).stroke) << c.name;
    EXPECT_EQ(h.waits, c.commits ? 1u : 0u) << c.name;
    h.late = false;
    tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
    EXPECT_FALSE(tools::state(a).selection_preview) << c.name;
    if (!a.active) continue;
    EXPECT_EQ(history_labels(a),
              c.commits ? std::vector<std::string>{"Selection"} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(selected_at(a, 30, 20) > 0.9f, c.commits) << c.name;
  }
}

// A stroke dropped while its record is still being built, or cut, lets the answer go: the work
// holds its own copies, and what comes back later changes nothing.
TEST(QuickSelectTool, ADroppedStrokeLetsItsRoundGo) {
  struct Case {
    const char* name;
    std::function<void(app::App&, app::Ui&)> drop;
  };
  const Case cases[] = {
      {"another tool chosen",
       [](app::App& a, app::Ui& ui) { a.run_command(ui, command::Command::ToolBrush); }},
      {"the document closed",
       [](app::App& a, app::Ui&) {
         a.close_tab(a.active_tab, true);
         ASSERT_FALSE(a.active);
       }},
  };
  for (const Case& c : cases) {
    for (const bool built : {false, true}) {
      app::App a = quick_app(8.0f);
      Rounds rounds{"quick-select"};
      rounds.hook(a);
      app::Ui ui;
      Hooked h;
      tools::canvas_input(a, ui, event(press_at(10, 40)), h.hooks());
      tools::canvas_input(a, ui, event(drag(10, 40, 14, 40, true)), h.hooks());
      if (built) {
        rounds.run();
        tools::canvas_input(a, ui, event(drag(10, 40, 18, 40)), h.hooks());
        ASSERT_EQ(rounds.bodies.size(), 2u) << c.name;
      }
      c.drop(a, ui);
      tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
      EXPECT_FALSE(quicksel::state(a).stroke) << c.name << built;
      EXPECT_FALSE(tools::state(a).selection_preview) << c.name << built;
      rounds.run();
      tools::canvas_input(a, ui, event(idle_at(34, 22)), h.hooks());
      EXPECT_FALSE(quicksel::state(a).stroke) << c.name << built;
      EXPECT_FALSE(tools::state(a).selection_preview) << c.name << built;
      if (a.active) {
        EXPECT_TRUE(history_labels(a).empty()) << c.name << built;
        EXPECT_FALSE(a.active->doc.selection) << c.name << built;
      }
    }
  }
}

// A press while the last stroke's round is away replaces that stroke: the older answer, coming
// back after the newer one, never shows over it nor reaches the selection.
TEST(QuickSelectTool, AnOlderAnswerNeverReplacesANewerOne) {
  app::App a = quick_app(8.0f);
  Rounds rounds{"quick-select"};
  rounds.hook(a);
  app::Ui ui;
  Hooked h;
  ui.time = 10.0;
  tools::canvas_input(a, ui, event(press_at(10, 40)), h.hooks());
  tools::canvas_input(a, ui, event(drag(10, 40, 14, 40, true)), h.hooks());
  ASSERT_EQ(rounds.bodies.size(), 1u);
  // The button went up unseen: the next press starts a stroke of its own.
  tools::canvas_input(a, ui, event(press_at(30, 20)), h.hooks());
  tools::canvas_input(a, ui, event(drag(30, 20, 32, 20, true)), h.hooks());
  ASSERT_EQ(rounds.bodies.size(), 2u);
  rounds.bodies[1]();
  ui.time = 10.2;
  tools::canvas_input(a, ui, event(drag(30, 20, 32, 20)), h.hooks());
  ASSERT_TRUE(tools::state(a).selection_preview);
  const std::vector<selection::Path> newer = *tools::state(a).selection_preview;
  rounds.bodies[0]();
  ui.time = 10.4;
  tools::canvas_input(a, ui, event(drag(30, 20, 32, 20)), h.hooks());
  EXPECT_EQ(*tools::state(a).selection_preview, newer);
  rounds.done = 2;
  for (int i = 0; i < 8 && quicksel::state(a).stroke; ++i) {
    rounds.run();
    tools::canvas_input(a, ui, event(i == 0 ? drag_end(30, 20, 32, 20) : idle_at(34, 22)),
                        h.hooks());
  }
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_GT(selected_at(a, 30, 20), 0.9f);
  EXPECT_EQ(selected_at(a, 10, 40), 0.0f);
}

// The frames from the release to the commit start no parallel loop: the last round composes the
// stroke's shape with the selection the stroke began on and makes its masks and outline on its
// thread, and the commit only puts them in place, as one undoable step. A selection changed
// while the stroke went on is composed with in the commit instead, as it always was.
TEST(QuickSelectTool, TheReleaseOnlyPutsInPlaceWhatTheLastRoundBuilt) {
  struct Case {
    const char* name;
    bool changed_meanwhile;
  };
  const Case cases[] = {{"the selection the stroke began on", false},
                        {"a selection changed before the last round came back", true}};
  const selection::SelectionPart band{selection::rectangle(0, 40, 64, 48), false};
  const selection::SelectionPart corner{selection::rectangle(52, 0, 64, 8), false};
  for (const Case& c : cases) {
    app::App a = quick_app(8.0f);
    a.set_selection(band);
    Rounds rounds{"quick-select"};
    rounds.hook(a);
    app::Ui ui;
    Hooked h;
    ui.time = 10.0;
    LoopCount loops;
    const auto frame = [&](const Frame& f) {
      loops.frame([&] { tools::canvas_input(a, ui, event(f), h.hooks()); });
    };
    frame(press_at(24, 15));
    frame(drag(24, 15, 26, 15, true));
    rounds.run();
    ui.time = 10.2;
    frame(drag(24, 15, 34, 22));
    loops.started = 0;
    frame(drag_end(24, 15, 34, 22));
    for (int i = 0; i < 8 && quicksel::state(a).stroke; ++i) {
      rounds.run();
      if (c.changed_meanwhile && i == 0) document::set_selection(a.active->doc, corner);
      frame(idle_at(34, 22));
    }
    ASSERT_FALSE(quicksel::state(a).stroke) << c.name;
    const document::Document& d = a.active->doc;
    if (!c.changed_meanwhile) {
      EXPECT_EQ(loops.started, 0u) << c.name;
    }
    EXPECT_EQ(history_labels(a), (std::vector<std::string>{"Selection", "Selection"})) << c.name;
    EXPECT_GT(selected_at(a, 24, 15), 0.9f) << c.name;
    EXPECT_GT(selected_at(a, 34, 22), 0.9f) << c.name;
    EXPECT_EQ(selected_at(a, 10, 44), c.changed_meanwhile ? 0.0f : 1.0f) << c.name;
    EXPECT_EQ(selected_at(a, 60, 4), c.changed_meanwhile ? 1.0f : 0.0f) << c.name;
    expect_masks_of_its_selection(d, c.name);
    expect_step_undone_and_redone(a, ui, c.changed_meanwhile ? corner : band, c.name);
  }
}

// A stroke released while its rounds are away was finished by the user: a press meanwhile
// commits it before the next stroke starts, whose selection then adds to it.
TEST(QuickSelectTool, AStrokeReleasedMeanwhileCommitsBeforeTheNextStarts) {
  app::App a = quick_app(8.0f);
  Rounds rounds{"quick-select"};
  rounds.hook(a);
  app::Ui ui;
  Hooked h;
  tools::canvas_input(a, ui, event(press_at(24, 15)), h.hooks());
  tools::canvas_input(a, ui, event(drag(24, 15, 28, 15, true)), h.hooks());
  tools::canvas_input(a, ui, event(drag_end(24, 15, 28, 15)), h.hooks());
  ASSERT_TRUE(quicksel::state(a).stroke);
  tools::canvas_input(a, ui, event(press_at(10, 40)), h.hooks());
  // The build's answer comes with the click's frame; the shape of the first stroke is still to
  // be traced when the click starts the next one.
  rounds.run();
  tools::canvas_input(a, ui, event(release_at(10, 40)), h.hooks());
  for (int i = 0; i < 8 && quicksel::state(a).stroke; ++i) {
    rounds.run();
    tools::canvas_input(a, ui, event(idle_at(10, 40)), h.hooks());
  }
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_EQ(history_labels(a), (std::vector<std::string>{"Selection", "Selection"}));
  EXPECT_GT(selected_at(a, 24, 15), 0.9f);
  EXPECT_GT(selected_at(a, 10, 40), 0.9f);
}

// A key pressed right after the release, while the stroke's last round is still away, must act
// on the selection the stroke makes (a Delete would otherwise clear the one before): the frame
// with keys first finishes a released stroke, waiting for its round. A stroke whose button is
// still down, or one begun on another document, is left alone.
TEST(QuickSelectTool, AReleasedStrokeIsFinishedBeforeTheFramesKeys) {
  app::App a = quick_app(8.0f);
  Rounds rounds{"quick-select"};
  rounds.hook(a);
  app::Ui ui;
  Hooked h;
  tools::canvas_input(a, ui, event(press_at(24, 15)), h.hooks());
  tools::canvas_input(a, ui, event(drag(24, 15, 28, 15, true)), h.hooks());
  quicksel::finish_released(a);  // the button is still down
  ASSERT_TRUE(quicksel::state(a).stroke);
  tools::canvas_input(a, ui, event(drag_end(24, 15, 28, 15)), h.hooks());
  ASSERT_TRUE(quicksel::state(a).stroke && quicksel::state(a).stroke->cut);  // a round away
  quicksel::state(a).stroke->document += 1;
  quicksel::finish_released(a);  // not this document's stroke
  ASSERT_TRUE(quicksel::state(a).stroke);
  quicksel::state(a).stroke->document -= 1;
  // The round comes back on a thread of its own while the finish waits for it.
  std::thread away([&] { rounds.run(); });
  quicksel::finish_released(a);
  away.join();
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_EQ(history_labels(a), (std::vector<std::string>{"Selection"}));
  EXPECT_GT(selected_at(a, 24, 15), 0.9f);
}

TEST(QuickSelectTool, SeedsFollowTheSpacingAndCarryTheRest) {
  quicksel::Stroke s;
  s.segmenter = quicksel::segmenter(*square_picture(64, 48), 64, 64, 16.0f, std::nullopt, false);
  s.last = {30, 20};
  // Spacing 2: a move of 1.5 seeds nothing and keeps the last point.
  EXPECT_FALSE(quicksel::place_dabs(s, {31.5f, 20}, 2.0f));
  EXPECT_EQ(s.last, (tools::Point{30, 20}));
  EXPECT_TRUE(quicksel::place_dabs(s, {35, 20}, 2.0f));
  ASSERT_EQ(s.waiting.size(), 1u);
  EXPECT_EQ(s.waiting[0], (std::vector<tools::Point>{{32, 20}, {34, 20}}));
  for (const tools::Point& p : s.waiting[0]) s.segmenter.paint_seeds(p[0], p[1]);
  EXPECT_TRUE(s.segmenter.run_cuts());
  EXPECT_EQ(s.last, (tools::Point{34, 20}));
  EXPECT_EQ(s.segmenter.labels[20 * 64 + 38], 1);  // the dab at 34 reaches 4 cells on
}

// A round that comes back late takes several pointer moves' dabs at once; each move is still cut
// on its own, so the stroke selects what it selects with a round per move. On noisy colour
// blocks one cut over all the moves' seeds relabels other cells, which the last check shows.
TEST(QuickSelectTool, ALateRoundCutsEachMoveAsItsOwnRoundWould) {
  const std::uint64_t w = 600, h = 300;
  const raster::RgbaRaster picture =
      raster::build_tiles<raster::Rgba>(w, h, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        const float block = static_cast<float>((x / 37 + y / 29) % 3) * 0.3f;
        const auto noise = [&](std::uint64_t k) {
          const std::uint64_t v = (x * 73856093u) ^ (y * 19349663u) ^ (k * 83492791u);
          return static_cast<float>((v * 2654435761u >> 8) % 1000) * 1e-4f;
        };
        return raster::Rgba{block + noise(1), 0.5f * block + noise(2), 0.2f + noise(3), 1};
      });
  std::vector<std::vector<tools::Point>> moves;
  for (float x = 40; x < 560; x += 24) {
    std::vector<tools::Point>& move = moves.emplace_back();
    for (float d = 0; d < 24; d += 3) move.push_back({x + d, 150 + 60 * std::sin((x + d) / 50)});
  }
  const auto fresh = [&] {
    quicksel::Round r;
    r.segmenter = quicksel::segmenter(picture, w, w, 24.0f, std::nullopt, false);
    return r;
  };
  quicksel::Round one_each = fresh();
  for (const std::vector<tools::Point>& move : moves) {
    one_each.dabs = {move};
    one_each.run();
  }
  quicksel::Round late = fresh();
  late.dabs = moves;
  late.run();
  EXPECT_TRUE(late.cut);
  EXPECT_EQ(late.segmenter.labels, one_each.segmenter.labels);

  quicksel::Round merged = fresh();
  merged.dabs.emplace_back();
  for (const std::vector<tools::Point>& move : moves)
    merged.dabs[0].insert(merged.dabs[0].end(), move.begin(), move.end());
  merged.run();
  EXPECT_NE(merged.segmenter.labels, one_each.segmenter.labels);
}

TEST(QuickSelectTool, TheHandCommitsAndAnotherToolDrops) {
  for (const bool command : {false, true}) {
    app::App a = quick_app();
    app::Ui ui;
    Hooked h;
    tools::canvas_input(a, ui, event(press_at(30, 20)), h.hooks());
    tools::canvas_input(a, ui, event(drag(30, 20, 34, 20, true)), h.hooks());
    ASSERT_TRUE(quicksel::state(a).stroke);
    Frame f = drag(30, 20, 36, 20);
    if (command) {
      a.run_command(ui, command::Command::ToolBrush);
      EXPECT_EQ(a.tool, Tool::Brush);
    } else {
      f.hand = true;  // Space held
    }
    EXPECT_FALSE(tools::canvas_input(a, ui, event(f), h.hooks()));
    EXPECT_FALSE(quicksel::state(a).stroke);
    EXPECT_FALSE(tools::state(a).selection_preview);
    EXPECT_EQ(history_labels(a).size(), command ? 0u : 1u) << command;
    EXPECT_EQ(a.active->doc.selection.has_value(), !command);
  }
}

TEST(QuickSelectTool, RightClicksAndMissingPicturesStartNothing) {
  app::App a = quick_app();
  app::Ui ui;
  Hooked h;
  Frame right;
  right.pressed = true;  // by the secondary button: the primary is not down
  right.pointer = right.press = screen(30, 20);
  tools::canvas_input(a, ui, event(right), h.hooks());
  Frame up;
  up.pointer = up.press = screen(30, 20);
  tools::canvas_input(a, ui, event(up), h.hooks());
  EXPECT_TRUE(h.asked.empty());
  h.none = true;
  tools::canvas_input(a, ui, event(press_at(30, 20)), h.hooks());
  tools::canvas_input(a, ui, event(release_at(30, 20)), h.hooks());
  EXPECT_EQ(h.asked.size(), 1u);
  EXPECT_FALSE(quicksel::state(a).stroke);
  EXPECT_TRUE(history_labels(a).empty());
}

TEST(QuickSelectTool, ReleaseTracesOnlyTheChangedCells) {
  // Cells selected before the press add nothing even under the stroke: only the changed block
  // (10..19, 4..11 in cells, at half the image's scale) is traced.
  quickselect::QuickSelect q;
  q.width = 40;
  q.height = 30;
  q.scale = 0.5f;
  q.initial.assign(40 * 30, 0);
  for (std::uint64_t y = 0; y < 30; ++y)
    for (std::uint64_t x = 0; x < 6; ++x) q.initial[y * 40 + x] = 1;
  q.labels = q.initial;
  for (std::uint64_t y = 4; y < 12; ++y)
    for (std::uint64_t x = 10; x < 20; ++x) q.labels[y * 40 + x] = 1;
  const auto shape = quicksel::changed_shape(q);
  ASSERT_TRUE(shape);
  const selection::Bounds b = selection::bounds(*shape);
  EXPECT_NEAR(b.x0, 20.0f, 1.0f);
  EXPECT_NEAR(b.x1, 40.0f, 1.0f);
  EXPECT_NEAR(b.y0, 8.0f, 1.0f);
  EXPECT_NEAR(b.y1, 24.0f, 1.0f);
  // A single changed cell ends at 1/9 after the blur and traces nothing; nor do unchanged
  // labels.
  q.labels = q.initial;
  EXPECT_FALSE(quicksel::changed_shape(q));
  q.labels[20 * 40 + 30] = 1;
  EXPECT_FALSE(quicksel::changed_shape(q));
}

}  // namespace
