#include "dialogs/perspui.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "headless_ui.hpp"
#include "perspective/warp.hpp"
#include "raster/build.hpp"

namespace {

using perspective::Guide;
using perspective::Settings;

TEST(PerspectiveGuides, IdentityPointsAndListing) {
  const Settings neutral;
  const auto corner = perspui::image_to_guide_point(4000, 3000, neutral, 0.0f, 0.0f);
  ASSERT_TRUE(corner);
  EXPECT_NEAR((*corner)[0], -0.8, 1e-9);
  EXPECT_NEAR((*corner)[1], -0.6, 1e-9);
  const auto centre = perspui::image_to_guide_point(4000, 3000, neutral, 2000.0f, 1500.0f);
  EXPECT_NEAR((*centre)[0], 0.0, 1e-12);
  // Two guides list four ends in order, mapped onto the screen.
  const std::vector<Guide> guides{{-0.8, -0.6, 0.0, 0.0}, {0.1, 0.1, 0.2, 0.2}};
  const auto ends = perspui::guide_ends(guides, neutral, 4000, 3000, {{10.0f, 20.0f}, 0.5f});
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_EQ(ends[0].guide, 0u);
  EXPECT_EQ(ends[1].end, 1);
  EXPECT_EQ(ends[2].guide, 1u);
  EXPECT_NEAR(ends[0].screen[0], 10.0f, 1e-3);
  EXPECT_NEAR(ends[1].screen[1], 20.0f + 750.0f, 1e-3);
}

TEST(PerspectiveGuides, FifthGuideDropsTheFirst) {
  std::vector<Guide> guides{{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}};
  EXPECT_EQ(perspui::drop_oldest_guide(guides).x0, 1.0);
  ASSERT_EQ(guides.size(), 3u);
  EXPECT_EQ(guides[0].x0, 2.0);
  EXPECT_EQ(guides[2].x0, 4.0);
}

// A guide drawn with Alt held that ends on another guide's line adds a guide and removes none:
// only a click removes a guide.
TEST(PerspectiveGuides, AnAltDragEndingOnAGuideRemovesNothing) {
  testenv::HeadlessUi headless;  // the canvas input sets the pointer's shape
  app::App a;
  document::DocumentContent c;
  c.width = 200;
  c.height = 100;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(200, 100, {30000, 30000, 30000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(od));
  const auto guide = [](float x) {
    const auto p = *perspui::image_to_guide_point(200, 100, Settings{}, x, 10);
    const auto q = *perspui::image_to_guide_point(200, 100, Settings{}, x, 90);
    return Guide{p[0], p[1], q[0], q[1]};
  };
  app::PerspectiveSession s;
  s.guides = {guide(20), guide(60), guide(100)};
  a.active->perspective = s;
  // Screen = (10, 20) + 2 × image; frames as the canvas makes them.
  const auto screen = [](float x, float y) { return canvas::Vec2{10 + 2 * x, 20 + 2 * y}; };
  const canvas::Vec2 from = screen(150, 20), to = screen(60, 50);
  const auto frame = [&](bool pressed, bool down, bool dragging, bool start, bool stop,
                         canvas::Vec2 at) {
    canvas::Response r;
    r.hovered = true;
    r.active = down || dragging || stop;
    r.let_go = stop;
    r.pressed = pressed;
    r.drag_start = start;
    r.drag_stop = stop;
    input::Pointer p;
    p.position = at;
    p.press = from;
    p.down = p.any_down = down;
    p.released = stop;
    p.dragging = dragging;
    p.alt = true;
    const canvas::Rect area{0, 0, 1000, 1000};
    perspui::canvas_input(a, input::make_event(r, p, area, area, {10, 20}, 2.0f, false));
  };
  frame(true, true, false, false, false, from);
  frame(false, true, true, true, false, to);
  frame(false, true, true, false, false, to);
  frame(false, false, false, false, true, to);
  EXPECT_EQ(a.active->perspective->guides.size(), 4u);
}

TEST(PerspectivePanel, FormatsGridAndReset) {
  EXPECT_EQ(perspui::fmt_signed_degrees(-1.5f), "\u22121.50\u00b0");
  EXPECT_EQ(perspui::fmt_signed_tenths(0.0f), "+0.0");
  EXPECT_EQ(perspui::grid_lines(0.0f, 1200.0f, 100.0f).size(), 11u);
  EXPECT_EQ(perspui::grid_lines(0.0f, 800.0f, 100.0f).size(), 7u);
  app::PerspectiveSession s;
  s.mode = perspective::Mode::Guided;
  s.guides = {{0, 0, 1, 1}};
  s.settings.fill = 0;
  s.settings.scale = 120;
  s.no_lines = true;
  perspui::reset(s);
  EXPECT_EQ(s.mode, perspective::Mode::Off);
  EXPECT_TRUE(s.guides.empty());
  EXPECT_EQ(s.settings, Settings{});
  EXPECT_FALSE(s.no_lines);
}

TEST(PerspectivePanel, LineModesFindLinesOnceAndSayWhenThereAreNone) {
  app::PerspectiveSession s;
  s.source = raster::new_rgba(120, 80, {0.5f, 0.5f, 0.5f, 1.0f});
  s.mode = perspective::Mode::Auto;
  perspui::refit(s);
  ASSERT_TRUE(s.lines);
  EXPECT_TRUE(s.lines->empty());
  EXPECT_TRUE(s.no_lines);
  s.mode = perspective::Mode::Off;
  perspui::refit(s);
  EXPECT_FALSE(s.no_lines);
  // Guided fits the guides, and never looks for lines.
  app::PerspectiveSession g;
  g.mode = perspective::Mode::Guided;
  g.guides = {{-0.3, -0.4, -0.28, 0.4}};
  perspui::refit(g);
  EXPECT_FALSE(g.lines);
  EXPECT_NE(g.settings.roll, 0.0);
}

// The preview's warp runs on a thread (here: bodies kept and run by the test). The UI side shows
// the picture itself for neutral settings, the uncorrected picture until the first warp answers,
// one warp at a time, and drops an answer older than what is already on show.
struct PreviewRig {
  app::PerspectiveSession s;
  perspui::Cache cache;
  std::vector<std::function<void()>> bodies;
  bool refuse = false;
  perspui::Spawn spawn = [this](std::string, std::function<void()> body) {
    if (refuse) return false;
    bodies.push_back(std::move(body));
    return true;
  };

  PreviewRig() {
    s.source_width = 16;
    s.source_height = 12;
    std::vector<std::uint8_t> px(16 * 12 * 4);
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 37 % 251);
    s.display = std::make_shared<const std::vector<std::uint8_t>>(std::move(px));
  }
  std::optional<std::vector<std::uint8_t>> step(
      const std::optional<perspective::WarpRegion>& part = std::nullopt) {
    const auto up = perspui::preview_step(s, 1, cache, spawn, part);
    if (!up) return std::nullopt;
    uploaded_part = up->part;
    return std::vector<std::uint8_t>(up->pixels.begin(), up->pixels.end());
  }
  std::optional<perspective::WarpRegion> uploaded_part;
  void run_all() {
    for (auto& b : std::exchange(bodies, {})) b();
  }
  std::vector<std::uint8_t> warped(const Settings& st) const {
    std::vector<std::uint8_t> out(s.display->size());
    const auto m = perspective::inverse(perspective::pixel_homography(st, 16, 12)).value();
    perspective::warp_rgba8(*s.display, 16, 12, out, m);
    return out;
  }
  std::vector<std::uint8_t> warped_part(const Settings& st,
                                        const perspective::WarpRegion& p) const {
    std::vector<std::uint8_t> out(p.width * p.height * 4);
    const auto m = perspective::inverse(perspective::pixel_homography(st, 16, 12)).value();
    perspective::warp_rgba8_region(*s.display, 16, 12, out, p, m);
    return out;
  }
};

Settings tilted(float vertical) {
  Settings st;
  st.vertical = vertical;
  return st;
}

TEST(PerspectivePreview, WarpsOnAThreadAndShowsTheNewestAnswer) {
  PreviewRig r;
  // Neutral: the picture itself, at once, no thread.
  EXPECT_EQ(r.step(), *r.s.display);
  EXPECT_EQ(r.step(), std::nullopt);
  EXPECT_EQ(r.cache.started, 0u);
  // A tilt: one thread; the frame keeps what it shows until the answer is in.
  r.s.settings = tilted(30);
  EXPECT_EQ(r.step(), std::nullopt);
  EXPECT_EQ(r.cache.started, 1u);
  EXPECT_EQ(r.step(), std::nullopt);
  EXPECT_EQ(r.bodies.size(), 1u);
  r.run_all();
  EXPECT_EQ(r.step(), r.warped(tilted(30)));
  EXPECT_TRUE(r.cache.key && *r.cache.key == tilted(30));
  EXPECT_EQ(r.step(), std::nullopt);
  // Two changes while a warp runs: the running answer shows, then the last settings' warp starts.
  r.s.settings = tilted(-20);
  EXPECT_EQ(r.step(), std::nullopt);
  r.s.settings = tilted(10);
  EXPECT_EQ(r.step(), std::nullopt);
  EXPECT_EQ(r.cache.started, 2u);
  r.run_all();
  EXPECT_EQ(r.step(), r.warped(tilted(-20)));
  EXPECT_EQ(r.cache.started, 3u);
  r.run_all();
  EXPECT_EQ(r.step(), r.warped(tilted(10)));
  // Back to what is shown while a warp runs: its answer is older and is dropped.
  r.s.settings = tilted(5);
  EXPECT_EQ(r.step(), std::nullopt);
  r.s.settings = tilted(10);
  EXPECT_EQ(r.step(), std::nullopt);
  r.run_all();
  EXPECT_EQ(r.step(), std::nullopt);
  EXPECT_TRUE(r.cache.key && *r.cache.key == tilted(10));
  EXPECT_EQ(r.cache.started, 4u);
}

// While the pointer is held each change warps only the view's part; the whole picture follows
// once the settings hold still or the pointer is let go, and a held change leaves a whole warp
// in flight behind.
TEST(PerspectivePreview, AHeldPointerWarpsTheViewsRegionAndTheWholeFollows) {
  PreviewRig r;
  const perspective::WarpRegion part{8, 6, 4, 3, 1.0};
  r.s.settings = tilted(30);
  r.step(part);
  r.run_all();
  EXPECT_EQ(r.step(part), r.warped_part(tilted(30), part));
  EXPECT_EQ(r.uploaded_part, part);
  EXPECT_EQ(r.cache.started, 1u);
  // Held still: after a moment the whole picture.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (r.cache.started < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the whole picture never followed";
    EXPECT_EQ(r.step(part), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A change before it answers: the part of the new settings goes first, the whole is dropped.
  r.s.settings = tilted(10);
  r.step(part);
  EXPECT_EQ(r.cache.started, 3u);
  ASSERT_EQ(r.bodies.size(), 2u);
  r.bodies[1]();
  EXPECT_EQ(r.step(part), r.warped_part(tilted(10), part));
  r.bodies[0]();
  EXPECT_EQ(r.step(part), std::nullopt);
  r.bodies.clear();
  // Let go: the whole picture at once.
  EXPECT_EQ(r.step(), std::nullopt);
  EXPECT_EQ(r.cache.started, 4u);
  r.run_all();
  EXPECT_EQ(r.step(), r.warped(tilted(10)));
  EXPECT_EQ(r.uploaded_part, std::nullopt);
  EXPECT_FALSE(r.cache.part_shown);
  EXPECT_EQ(r.step(), std::nullopt);
}

TEST(PerspectivePreview, TheViewsRegionIsWhatTheCanvasShows) {
  using P = perspective::WarpRegion;
  // A 1600 x 1000 preview of a 6400 x 4000 image.
  const struct {
    const char* what;
    perspui::View view;
    std::array<float, 4> clip;
    std::optional<P> want;
  } cases[] = {
      {"fitted at a quarter of a preview pixel per point: every fourth read",
       {{0, 0}, 0.0625f},
       {0, 0, 400, 250},
       P{400, 250, 0, 0, 4.0}},
      {"at the preview's own size, all of it: no part",
       {{0, 0}, 0.25f},
       {0, 0, 1600, 1000},
       std::nullopt},
      {"zoomed in on the bottom-right corner",
       {{-3200, -2000}, 1.0f},
       {0, 0, 3200, 2000},
       P{800, 500, 800, 500, 1.0}},
      {"half off screen to the left",
       {{-800, 0}, 1.0f},
       {0, 0, 2000, 4000},
       P{500, 1000, 200, 0, 1.0}},
      {"beside the canvas", {{5000, 0}, 1.0f}, {0, 0, 1000, 1000}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(perspui::view_region(1600, 1000, 6400, 4000, c.view, c.clip), c.want) << c.what;
}

TEST(PerspectivePreview, FirstFramesAndWithoutAThread) {
  PreviewRig r;
  // Opened on a kept correction: the uncorrected picture until the warp answers.
  r.s.settings = tilted(30);
  EXPECT_EQ(r.step(), *r.s.display);
  EXPECT_FALSE(r.cache.key);
  // A new session drops the old one's warp.
  std::vector<std::uint8_t> other = *r.s.display;
  other[0] ^= 0xFF;
  r.s.display = std::make_shared<const std::vector<std::uint8_t>>(std::move(other));
  r.run_all();
  EXPECT_EQ(r.step(), *r.s.display);
  EXPECT_EQ(r.cache.started, 1u);
  // No thread to be had: the warp is made in the frame rather than leave the preview behind.
  PreviewRig alone;
  alone.refuse = true;
  alone.s.settings = tilted(30);
  EXPECT_EQ(alone.step(), alone.warped(tilted(30)));
  EXPECT_EQ(alone.step(), std::nullopt);
}

}  // namespace
