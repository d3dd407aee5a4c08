#include "tools/lasso.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/jobs.hpp"
#include "fixture.hpp"
#include "panels/handlers.hpp"
#include "settings.hpp"
#include "tools/dispatch.hpp"

namespace {

using app::Tool;
using namespace tools_test;
using selection::SelectMode;

struct LassoKeys {
  bool shift = false, alt = false, double_click = false;
};

input::Event lasso_event(const Frame& f, LassoKeys k = {}) {
  input::Event e = event(f);
  e.shift = k.shift;
  e.alt = k.alt || f.alt;
  e.double_clicked = k.double_click;
  return e;
}

// A hovering frame over an image point.
Frame hover_at(float x, float y) {
  Frame f;
  f.pointer = f.press = screen(x, y);
  return f;
}

// Without a thread spawner a release's selection is made and installed in its frame.
struct LassoHarness {
  LassoHarness() { a.hooks.spawn = nullptr; }
  app::App a = app_with_document();
  app::Ui ui;
  tools::Hooks hooks;
  void frame(const Frame& f, LassoKeys k = {}) {
    tools::canvas_input(a, ui, lasso_event(f, k), hooks);
  }
  void click(float x, float y, LassoKeys k = {}) {
    frame(press_at(x, y), k);
    frame(release_at(x, y), k);
  }
  // A drag from (x0, y0) through the given points, released at the last.
  void drag_through(float x0, float y0, std::vector<std::array<float, 2>> pts, LassoKeys k = {},
                    LassoKeys at_end = {}) {
    frame(press_at(x0, y0), k);
    for (std::size_t i = 0; i < pts.size(); ++i)
      frame(drag(x0, y0, pts[i][0], pts[i][1], i == 0), k);
    frame(drag_end(x0, y0, pts.back()[0], pts.back()[1]), at_end);
  }
  const std::optional<selection::SelectionPart>& sel() const { return a.active->doc.selection; }
  std::size_t steps() const { return a.active->doc.history.entries.size(); }
};

selection::Bounds selection_bounds(const std::optional<selection::SelectionPart>& p) {
  return p ? selection::bounds(p->shape) : selection::EMPTY_BOUNDS;
}

TEST(Marquee, RectanglesRoundHalfAwayEllipsesKeepTheirBounds) {
  for (const bool ellipse : {false, true}) {
    LassoHarness h;
    h.a.tool = Tool::Marquee;
    h.a.settings.marquee_ellipse = ellipse;
    h.drag_through(10.4f, 3.6f, {{15, 6}, {20.5f, 8.2f}});
    ASSERT_TRUE(h.sel());
    EXPECT_EQ(h.steps(), 1u);
    if (ellipse) {
      const auto* e = std::get_if<selection::EllipseShape>(&h.sel()->shape.v);
      ASSERT_NE(e, nullptr);
      EXPECT_NEAR(e->x0, 10.4f, 1e-5f);
      EXPECT_NEAR(e->y0, 3.6f, 1e-5f);
      EXPECT_NEAR(e->x1, 20.5f, 1e-5f);
      EXPECT_NEAR(e->y1, 8.2f, 1e-5f);
    } else {
      EXPECT_EQ(h.sel()->shape, selection::rectangle(10, 4, 21, 8));
    }
    EXPECT_FALSE(lasso::state(h.a).drag);
  }
}

TEST(Marquee, ShapeKeysActOnlyOnceTheyNoLongerChoseTheMode) {
  // Without a selection Shift squares from the start.
  {
    LassoHarness h;
    h.a.tool = Tool::Marquee;
    h.drag_through(10, 10, {{14, 20}}, {.shift = true}, {.shift = true});
    EXPECT_EQ(h.sel()->shape, selection::rectangle(10, 10, 20, 20));
  }
  // Over a selection Shift at the press adds, and squares only after both keys were released.
  {
    LassoHarness h;
    h.a.tool = Tool::Marquee;
    h.a.set_selection(selection::SelectionPart{selection::rectangle(0, 0, 4, 4), false});
    h.frame(press_at(10, 10), {.shift = true});
    h.frame(drag(10, 10, 14, 20, true), {.shift = true});
    h.frame(drag(10, 10, 14, 20), {.shift = true});
    ASSERT_TRUE(lasso::state(h.a).drag);
    EXPECT_EQ(lasso::state(h.a).drag->mode, SelectMode::Add);
    EXPECT_EQ(lasso::marquee_shape(*lasso::state(h.a).drag, true, false, false),
              selection::rectangle(10, 10, 14, 20));
    h.frame(drag(10, 10, 14, 20));  // both keys up once
    h.frame(drag_end(10, 10, 14, 20), {.shift = true});
    EXPECT_EQ(selection_bounds(h.sel()), (selection::Bounds{0, 0, 20, 20}));
  }
  // Alt from the start over a selection subtracts corner to corner.
  {
    LassoHarness h;
    h.a.tool = Tool::Marquee;
    h.a.set_selection(selection::SelectionPart{selection::rectangle(0, 0, 40, 40), false});
    h.drag_through(10, 10, {{20, 20}}, {.alt = true}, {.alt = true});
    EXPECT_EQ(h.sel(), selection::compose(
                           selection::SelectionPart{selection::rectangle(0, 0, 40, 40), false},
                           selection::rectangle(10, 10, 20, 20), SelectMode::Subtract));
  }
}

TEST(Marquee, AClickDeselectsOnlyInNew) {
  for (const auto mode : {settings::SelMode::New, settings::SelMode::Add}) {
    LassoHarness h;
    h.a.tool = Tool::Marquee;
    h.a.settings.sel_mode = mode;
    h.a.set_selection(selection::SelectionPart{selection::rectangle(0, 0, 4, 4), false});
    h.click(20, 20);
    EXPECT_EQ(h.sel().has_value(), mode != settings::SelMode::New);
    EXPECT_EQ(h.steps(), mode == settings::SelMode::New ? 2u : 1u);
  }
}

TEST(Lasso, RecordsAPointEveryTwoScreenPoints) {
  LassoHarness h;
  h.a.tool = Tool::Lasso;
  h.frame(press_at(10, 10));
  h.frame(drag(10, 10, 10.4f, 10, true));  // 0.8 screen points: not recorded
  h.frame(drag(10, 10, 11, 10));           // 2 screen points
  h.frame(drag(10, 10, 11, 12));
  ASSERT_TRUE(lasso::state(h.a).drag);
  EXPECT_EQ(lasso::state(h.a).drag->points,
            (std::vector<lasso::Point>{{10, 10}, {11, 10}, {11, 12}}));
  h.frame(drag_end(10, 10, 11, 12));
  EXPECT_EQ(selection_bounds(h.sel()), (selection::Bounds{10, 10, 11, 12}));
  EXPECT_EQ(h.steps(), 1u);
}

TEST(Commit, ModesAndEmptyShapes) {
  const auto r = [](float a, float b) { return selection::rectangle(a, a, b, b); };
  struct Case {
    bool selected;
    SelectMode mode;
    bool empty;
    bool selected_after;
    std::size_t steps;  // after the setup's own
  };
  const Case cases[] = {
      {true, SelectMode::New, true, false, 1},
      {true, SelectMode::Add, true, true, 0},
      {false, SelectMode::Subtract, false, false, 0},
      {false, SelectMode::Intersect, false, false, 0},
      {false, SelectMode::Add, false, true, 1},
      {true, SelectMode::Intersect, false, true, 1},
      {false, SelectMode::New, true, false, 0},
  };
  for (const Case& c : cases) {
    LassoHarness h;
    if (c.selected) h.a.set_selection(selection::SelectionPart{r(0, 10), false});
    const std::size_t before = h.steps();
    lasso::commit_selection(h.a, c.empty ? r(5, 5) : r(5, 20), c.mode);
    EXPECT_EQ(h.sel().has_value(), c.selected_after) << int(c.mode);
    EXPECT_EQ(h.steps() - before, c.steps) << int(c.mode);
  }
  EXPECT_TRUE(lasso::empty_shape(selection::polygon({{0, 0}, {5, 5}, {0, 0}})));
  EXPECT_TRUE(lasso::empty_shape(selection::polygon({{0, 0}, {5, 5}, {10, 10}})));
  EXPECT_FALSE(lasso::empty_shape(selection::polygon({{0, 0}, {5, 0}, {0, 5}})));
  // Under a pixel wide or tall: a sliver of a lasso, a tiny ellipse of a zoomed-in marquee.
  EXPECT_TRUE(lasso::empty_shape(selection::polygon({{10, 10}, {10.5f, 20}, {10.2f, 30}})));
  EXPECT_TRUE(lasso::empty_shape(selection::ellipse(10, 10, 10.4f, 10.3f)));
  EXPECT_TRUE(lasso::empty_shape(selection::ellipse(10, 10, 30, 10.9f)));
  EXPECT_FALSE(lasso::empty_shape(selection::ellipse(10, 10, 11, 11)));
  EXPECT_FALSE(lasso::empty_shape(selection::polygon({{10, 10}, {11, 20}, {10, 30}})));
}

// A release hands its selection to a thread of its own: the release frame starts no parallel
// loop, and a later frame puts what came back in place as one step, with the masks and outline of
// its shape. A press before it has come waits for it, so the next gesture adds to it.
TEST(Marquee, TheReleaseOnlyPutsInPlaceWhatItsThreadBuilt) {
  LassoHarness h;
  h.a.tool = Tool::Marquee;
  h.a.set_selection(selection::SelectionPart{selection::rectangle(40, 30, 60, 44), false});
  Rounds rounds{"select-release"};
  rounds.hook(h.a);
  LoopCount loops;
  const auto frame = [&](const Frame& f, LassoKeys k = {}) { loops.frame([&] { h.frame(f, k); }); };
  const LassoKeys add{true, false, false};
  frame(press_at(4, 4), add);
  frame(drag(4, 4, 10, 10, true), add);
  frame(drag_end(4, 4, 20, 16), add);
  ASSERT_EQ(rounds.bodies.size(), 1u);
  EXPECT_EQ(h.steps(), 1u);
  rounds.run();
  frame(hover_at(30, 30));
  EXPECT_EQ(loops.started, 0u);
  EXPECT_EQ(h.steps(), 2u);
  const document::Document& d = h.a.active->doc;
  ASSERT_TRUE(d.selection_mask);
  EXPECT_EQ(d.selection_mask->get(10, 10), 65535);
  EXPECT_EQ(d.selection_mask->get(50, 36), 65535);
  EXPECT_EQ(d.selection_mask->get(30, 30), 0);
  expect_masks_of_its_selection(d, "the marquee added");
  expect_step_undone_and_redone(
      h.a, h.ui, selection::SelectionPart{selection::rectangle(40, 30, 60, 44), false},
      "the marquee added");

  // On real threads, a press while the release's thread is away waits for it.
  std::vector<std::thread> threads;
  h.a.hooks.spawn = [&](std::string, std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  };
  h.frame(press_at(4, 30));
  h.frame(drag(4, 30, 10, 40, true));
  h.frame(drag_end(4, 30, 12, 44));
  h.frame(press_at(24, 30), add);
  EXPECT_EQ(h.steps(), 3u);
  h.frame(drag(24, 30, 30, 40, true), add);
  h.frame(drag_end(24, 30, 32, 44), add);
  for (std::thread& t : threads) t.join();
  h.frame(hover_at(50, 10));
  EXPECT_EQ(h.steps(), 4u);
  EXPECT_EQ(d.selection_mask->get(8, 36), 65535);
  EXPECT_EQ(d.selection_mask->get(28, 36), 65535);
  EXPECT_EQ(d.selection_mask->get(10, 10), 0);
  expect_masks_of_its_selection(d, "two marquees on threads");
}

TEST(PolygonalLasso, ClosesByTheFirstPointDoubleClickOrEnter) {
  // Three corners and a click within 8 screen points of the first: the triangle.
  {
    LassoHarness h;
    h.a.tool = Tool::PolyLasso;
    h.click(10, 10);
    h.click(30, 10);
    h.click(30, 30);
    ASSERT_TRUE(lasso::state(h.a).session);
    EXPECT_EQ(lasso::state(h.a).session->anchors, (std::vector<std::size_t>{0, 1, 2}));
    h.click(11, 12);  // 4.5 screen points away
    EXPECT_FALSE(lasso::state(h.a).session);
    ASSERT_TRUE(h.sel());
    EXPECT_EQ(h.sel()->shape, selection::polygon({{10, 10}, {30, 10}, {30, 30}}));
    EXPECT_EQ(h.steps(), 1u);
  }
  // A double click adds the double-clicked point and closes; its release starts nothing.
  {
    LassoHarness h;
    h.a.tool = Tool::PolyLasso;
    h.click(10, 10);
    h.click(30, 10);
    h.click(30, 30);
    h.frame(press_at(30, 30), {.double_click = true});
    h.frame(release_at(30, 30));
    EXPECT_FALSE(lasso::state(h.a).session);
    EXPECT_EQ(h.sel()->shape, selection::polygon({{10, 10}, {30, 10}, {30, 30}}));
  }
  // A double click as the very first action leaves a one-point path.
  {
    LassoHarness h;
    h.a.tool = Tool::PolyLasso;
    h.click(10, 10);
    h.frame(press_at(10, 10), {.double_click = true});
    h.frame(release_at(10, 10));
    ASSERT_TRUE(lasso::state(h.a).session);
    EXPECT_EQ(lasso::state(h.a).session->points.size(), 1u);
    // Enter closes; a ring without area removes the selection in New.
    h.a.set_selection(selection::SelectionPart{selection::rectangle(0, 0, 4, 4), false});
    EXPECT_TRUE(lasso::edit_keys(h.a, {.enter = true}));
    EXPECT_FALSE(h.sel());
  }
}

// A path drawn on one tab is dropped on another: Enter there commits nothing to its selection.
TEST(PolygonalLasso, APathStaysWithItsDocument) {
  LassoHarness h;
  handlers::register_all(h.a.handlers);
  h.a.tool = Tool::PolyLasso;
  h.click(10, 10);
  h.click(30, 10);
  h.click(30, 30);
  // While the path is drawn a finished open waits rather than coming to the front over it.
  EXPECT_FALSE(jobs::is_idle(h.a, h.ui));
  app::OpenDocument other;
  other.doc = document::make_document(2, "other", h.a.active->doc.content);
  h.a.add_document(std::move(other));
  h.a.select_tab(h.a.tabs.size() - 1);
  ASSERT_EQ(h.a.active->doc.id, 2u);
  lasso::edit_keys(h.a, {.enter = true});
  EXPECT_FALSE(h.sel());
  EXPECT_EQ(h.steps(), 0u);
  EXPECT_FALSE(lasso::state(h.a).session);
  // A click there starts a path of its own, which another tool drops.
  h.click(5, 5);
  ASSERT_TRUE(lasso::state(h.a).session);
  EXPECT_EQ(lasso::state(h.a).session->points.size(), 1u);
  h.a.run_command(h.ui, command::Command::ToolMove);
  EXPECT_FALSE(lasso::state(h.a).session);
}

TEST(PolygonalLasso, ShiftKeepsEdgesAtFortyFiveDegrees) {
  LassoHarness h;
  h.a.tool = Tool::PolyLasso;
  h.click(10, 10);
  h.click(20, 12, {.shift = true});
  const auto& pts = lasso::state(h.a).session->points;
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_NEAR(pts[1][1], 10.0f, 1e-4f);
  EXPECT_NEAR(pts[1][0], 10.0f + std::hypot(10.0f, 2.0f), 1e-4f);
  // The pending point follows the pointer, snapped likewise.
  h.frame(hover_at(30, 21), {.shift = true});
  const auto& pending = lasso::state(h.a).session->pending;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_NEAR(pending[0][0] - pts[1][0], pending[0][1] - pts[1][1], 1e-3f);
}

// A marquee whose button is let go while Space pans is dropped, never committed on a later
// frame; a polygonal path leaves Enter and Escape to a dialog opened over it.
TEST(Marquee, ReleasedUnderSpaceIsDroppedAndDialogsTakeThePathsKeys) {
  LassoHarness h;
  h.a.tool = Tool::Marquee;
  h.frame(press_at(10, 10));
  h.frame(drag(10, 10, 30, 30, true));
  Frame end = drag_end(10, 10, 30, 30);
  end.hand = true;
  h.frame(end);
  h.frame(idle_at(30, 30));
  EXPECT_FALSE(lasso::state(h.a).drag);
  EXPECT_FALSE(h.a.active->doc.selection);
  EXPECT_EQ(h.steps(), 0u);

  h.a.tool = Tool::PolyLasso;
  h.click(10, 10);
  h.click(30, 10);
  ASSERT_TRUE(lasso::state(h.a).session);
  h.a.active->feather.emplace();
  EXPECT_FALSE(lasso::edit_keys(h.a, {.enter = true}));
  EXPECT_FALSE(lasso::edit_keys(h.a, {.escape = true}));
  EXPECT_TRUE(lasso::state(h.a).session);
  h.a.active->feather.reset();
  EXPECT_TRUE(lasso::edit_keys(h.a, {.escape = true}));
}

TEST(PolygonalLasso, DeleteDropsTheLastAnchorAndEscapeTheSession) {
  LassoHarness h;
  h.a.tool = Tool::PolyLasso;
  h.click(10, 10);
  h.click(30, 10);
  h.click(30, 30);
  const app::EditKeys del{.del = true};
  EXPECT_TRUE(lasso::edit_keys(h.a, del));
  EXPECT_TRUE(lasso::edit_keys(h.a, del));
  ASSERT_TRUE(lasso::state(h.a).session);
  EXPECT_EQ(lasso::state(h.a).session->points.size(), 1u);
  EXPECT_TRUE(lasso::edit_keys(h.a, del));
  EXPECT_FALSE(lasso::state(h.a).session);
  EXPECT_FALSE(lasso::edit_keys(h.a, del));
  h.click(10, 10);
  EXPECT_TRUE(lasso::edit_keys(h.a, {.escape = true}));
  EXPECT_FALSE(lasso::state(h.a).session);
  EXPECT_EQ(h.steps(), 0u);
  // Switching to the magnetic lasso drops a polygonal path.
  h.click(10, 10);
  h.a.tool = Tool::MagLasso;
  h.frame(hover_at(20, 20));
  EXPECT_FALSE(lasso::state(h.a).session);
}

TEST(MagneticLasso, AnchorsAndWorkingScale) {
  EXPECT_EQ(lasso::anchor_limit(100), 20.0f);
  EXPECT_EQ(lasso::anchor_limit(0), 150.0f);
  EXPECT_EQ(lasso::anchor_limit(400), 20.0f);
  // A straight pending path of 30 points at zoom 1: past 20, the anchor is the last point at
  // least 15 before the end.
  std::vector<lasso::Point> pending;
  for (int i = 1; i <= 30; ++i) pending.push_back({float(i), 0});
  EXPECT_EQ(lasso::auto_anchor({0, 0}, pending, 1.0f, 20.0f, 15.0f), 14u);
  EXPECT_EQ(lasso::auto_anchor({0, 0}, pending, 1.0f, 150.0f, 15.0f), std::nullopt);
  EXPECT_EQ(lasso::auto_anchor({0, 0}, pending, 0.5f, 20.0f, 15.0f), std::nullopt);  // 15 pt long
  struct Case {
    float f, z, u;
  };
  for (const Case c :
       {Case{0.25f, 0.5f, 1.0f}, Case{0.25f, 0.25f, 0.25f}, Case{0.25f, 0.1f, 0.125f},
        Case{0.25f, 0.05f, 0.0625f}, Case{1.0f, 4.0f, 1.0f}, Case{1.0f, 0.3f, 0.5f}})
    EXPECT_EQ(lasso::working_scale(c.f, c.z), c.u) << c.f << " " << c.z;
}

TEST(MagneticLasso, FollowsAnEdgeAndPlacesAnchorsByItself) {
  LassoHarness h;
  h.a.tool = Tool::MagLasso;
  h.a.settings.mag_frequency = 100;  // an anchor past 20 screen points
  h.a.settings.mag_width = 4;
  // The edge image: bright below y = 20 (document pixels 64 x 48).
  int made = 0;
  lasso::state(h.a).source = [&made](const app::App&, std::uint64_t w, std::uint64_t hh, bool) {
    ++made;
    raster::RgbaRaster r = raster::new_rgba(w, hh, {0, 0, 0, 1});
    for (std::uint64_t y = 20; y < hh; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        r.tile_mut(r.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = {1, 1, 1, 1};
    return std::optional<raster::RgbaRaster>(std::move(r));
  };
  h.click(5, 20);
  h.frame(hover_at(12, 22));
  ASSERT_TRUE(lasso::state(h.a).session);
  const auto& s = *lasso::state(h.a).session;
  ASSERT_FALSE(s.pending.empty());
  for (const auto& p : s.pending) EXPECT_NEAR(p[1], 20.0f, 1.0f);
  // Further along the edge the path grows past 20 screen points (zoom 2) and fixes points.
  for (float x = 14; x <= 40; x += 2) h.frame(hover_at(x, 21));
  EXPECT_GT(s.anchors.size(), 1u);
  for (const auto& p : s.points) EXPECT_NEAR(p[1], 20.0f, 1.0f);
  EXPECT_EQ(made, 1);  // one level, kept for the session
  // A still pointer costs nothing.
  const auto pending = s.pending;
  h.frame(hover_at(40.1f, 21));
  EXPECT_EQ(s.pending, pending);
  // Closing traces back to the first point and commits one step.
  h.click(40, 30);
  EXPECT_TRUE(lasso::edit_keys(h.a, {.enter = true}));
  EXPECT_FALSE(lasso::state(h.a).session);
  ASSERT_TRUE(h.sel());
  EXPECT_EQ(h.steps(), 1u);
}

TEST(ToolValues, TheReaderBringsThemIntoRange) {
  settings::Settings s;
  s.mag_width = NAN;
  s.mag_contrast = 7;
  s.mag_frequency = -3;
  s.brush.size = NAN;
  settings::bring_tool_values_into_range(s);
  const settings::Settings d = settings::Settings::defaults();
  EXPECT_EQ(s.mag_width, d.mag_width);
  EXPECT_EQ(s.mag_contrast, 1.0f);
  EXPECT_EQ(s.mag_frequency, 0.0f);
  EXPECT_EQ(s.brush.size, d.brush.size);
  s.mag_width = 500;
  s.brush.size = 0;
  settings::bring_tool_values_into_range(s);
  EXPECT_EQ(s.mag_width, 60.0f);
  EXPECT_EQ(s.brush.size, 1.0f);
}

}  // namespace
