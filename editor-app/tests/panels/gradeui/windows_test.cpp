// Windows of an adjustment layer: the shape-mask renderer, the presets, the row texts, and the
// Windows tab's add buttons, switches and softness slider on a headless toolkit context, each
// gesture one history step.
#include "panels/gradeui/windows.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include <string>
#include <vector>

#include "app/state.hpp"
#include "headless_ui.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/gradeui/tabs.hpp"

namespace {

using gradmask::MaskWindow;

// Checks the mask windows of a grade layer at two levels. The first tests call the renderer,
// presets and row labels directly with plain window lists. The later ones build a WindowsRig,
// which draws the real panel frame by frame under a simulated mouse, and then read the resulting
// windows, masks and history labels from the active document. Control positions are not
// hard-coded: tests probe a grid of points and recognise a control by what its click changes.
MaskWindow ellipse(float cx, float cy, float rx, float ry, float feather) {
  MaskWindow w;
  w.kind = gradmask::ELLIPSE;
  w.geometry = {cx, cy, rx, ry, 0, 0, 0, 0};
  w.softness = feather;
  return w;
}

TEST(WindowCoverage, ShapesAndTheirCombination) {
  const MaskWindow hard = ellipse(50, 50, 20, 10, 0.0f);
  MaskWindow inverted = hard;
  inverted.inverted = true;
  // Shares its centre with the hard ellipse but has radius 5, so (50, 50) falls in the hole while
  // (65, 50) is still covered by the larger shape.
  MaskWindow cut = ellipse(50, 50, 5, 5, 0.0f);
  cut.subtract = true;
  MaskWindow rect;
  rect.kind = gradmask::RECT;
  rect.geometry = {50, 50, 10, 40, 0, 0, 0, 0};
  rect.softness = 0.5f;  // a soft band 5 px deep inside the outline
  MaskWindow linear;
  linear.kind = gradmask::LINEAR;
  // A linear window's first four numbers are its two end points, here A (0, 0) with full coverage
  // and B (0, 100) with none.
  linear.geometry = {0, 0, 0, 100, 0, 0, 0, 0};
  MaskWindow flat = linear;
  // Both ends coincide, so there is no direction to project on; the expected result is full
  // coverage, not a division by zero.
  flat.geometry = {3, 3, 3, 3, 0, 0, 0, 0};
  MaskWindow square;
  square.kind = gradmask::POLYGON;
  square.points = {{0, 0}, {400, 0}, {400, 400}, {0, 400}};
  square.softness = 1.0f;  // a 100 px band
  struct Case {
    const char* name;
    std::vector<MaskWindow> ws;
    float x, y, want;
  };
  // Points sit just beside or midway through an edge. The hard ellipse ends at x = 50 + 20 = 70,
  // hence 69.9 and 70.1. The rectangle ends at x = 60, so 57.5 lies 2.5 px into its 5 px band and
  // gives 0.5. For the linear window only the position along A to B counts, so x = 30 does not
  // alter the 0.5 at y = 50. A list holding only subtracting windows starts from full coverage.
  const std::vector<Case> cases = {
      {"hard ellipse inside", {hard}, 69.9f, 50, 1.0f},
      {"hard ellipse outside", {hard}, 70.1f, 50, 0.0f},
      {"inverted outside", {inverted}, 90, 50, 1.0f},
      {"soft ellipse centre", {ellipse(0, 0, 10, 10, 1.0f)}, 0, 0, 1.0f},
      {"soft ellipse half way", {ellipse(0, 0, 10, 10, 1.0f)}, 5, 0, 0.5f},
      {"rect deep inside", {rect}, 50, 50, 1.0f},
      {"rect in its band", {rect}, 57.5f, 50, 0.5f},
      {"rect outside", {rect}, 61, 50, 0.0f},
      {"linear at A", {linear}, 0, 0, 1.0f},
      {"linear half way", {linear}, 30, 50, 0.5f},
      {"linear beyond B", {linear}, 0, 120, 0.0f},
      {"zero-length linear", {flat}, 80, -40, 1.0f},
      {"subtract only", {cut}, 90, 90, 1.0f},
      {"subtracted hole", {hard, cut}, 50, 50, 0.0f},
      {"added outside the hole", {hard, cut}, 65, 50, 1.0f},
      {"polygon band", {square}, 50, 200, 0.5f},
      {"polygon inside the band", {square}, 200, 200, 1.0f},
      {"polygon outside", {square}, 401, 200, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(gradmask::coverage(c.ws, c.x, c.y), c.want, 1e-3f) << c.name;
}

TEST(WindowRender, ScaledMaskValues) {
  const std::vector<MaskWindow> ws = {ellipse(100, 100, 50, 50, 0.0f)};
  // At half scale pixel (50, 50) stands for the full-size point (101, 101).
  const raster::MaskRaster m = gradmask::render(ws, 300, 300, 0.5f);
  // The size passed in is that of the output raster; the scale does not shrink it further.
  EXPECT_EQ(m.width(), 300u);
  EXPECT_EQ(m.get(50, 50), 65535);
  // Pixel (120, 50) stands for (241, 101), well past the circle's right edge at x = 150.
  EXPECT_EQ(m.get(120, 50), 0);
  EXPECT_EQ(m.get(299, 299), 0);
}

// Compares the four numbers these kinds use within a tolerance, and requires the unused rest of
// the array to be exactly zero.
void expect_geometry(const MaskWindow& w, std::array<float, 4> want) {
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(w.geometry[i], want[i], 1e-3f) << i;
  for (std::size_t i = 4; i < w.geometry.size(); ++i) EXPECT_EQ(w.geometry[i], 0.0f) << i;
}

TEST(WindowPresets, CentredOnTheDocument) {
  const MaskWindow e = gradeui::preset(gradmask::ELLIPSE, 400, 200);
  // Centre, then radii of 0.3 of each side: 0.3 * 400 = 120 and 0.3 * 200 = 60. The rectangle
  // below takes a quarter of each side instead.
  expect_geometry(e, {200, 100, 120, 60});
  EXPECT_FLOAT_EQ(e.softness, 0.5f);
  const MaskWindow r = gradeui::preset(gradmask::RECT, 400, 200);
  expect_geometry(r, {200, 100, 100, 50});
  EXPECT_FLOAT_EQ(r.softness, 0.25f);
  const MaskWindow l = gradeui::preset(gradmask::LINEAR, 400, 200);
  // Runs from the middle of the top edge down to the document's centre.
  expect_geometry(l, {200, 0, 200, 100});
  EXPECT_FALSE(l.inverted || l.subtract);
}

TEST(WindowRows, NamesCountedPerKind) {
  const std::vector<MaskWindow> ws = {gradeui::preset(gradmask::ELLIPSE, 10, 10),
                                      gradeui::preset(gradmask::LINEAR, 10, 10),
                                      gradeui::preset(gradmask::ELLIPSE, 10, 10)};
  // The second ellipse must be number 2 although it is third in the list. Only the end of each
  // text is compared, so what precedes the name is left open.
  const auto rows = gradeui::row_labels(ws, 1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].ends_with("  Circle 1")) << rows[0];
  EXPECT_TRUE(rows[1].ends_with("  Linear 1")) << rows[1];
  EXPECT_TRUE(rows[2].ends_with("  Circle 2")) << rows[2];
}

constexpr float WIN_W = 1280, WIN_H = 312;

// The toolkit context is declared first, so it is built before the app and ui and destroyed after
// them.
struct WindowsRig {
  testenv::HeadlessUi h{WIN_W, WIN_H};
  app::App app;
  app::Ui ui;
  explicit WindowsRig(bool grade_layer) {
    document::DocumentContent c;
    c.width = 64;
    c.height = 32;
    document::Layer px;
    px.id = 1;
    px.name = "photo";
    px.content = document::Pixels{raster::new_rgba16(64, 32, {20000, 40000, 60000, 65535})};
    c.layers.push_back(std::move(px));
    if (grade_layer) {
      document::Layer g;
      g.id = 2;
      g.name = "Look";
      g.content = adjust::Adjustments{};
      c.layers.push_back(std::move(g));
    }
    // Ids run from 1 without gaps, so size + 1 is the next free one. The topmost layer becomes
    // active: the grade layer if there is one, otherwise the photo.
    c.next_layer_id = c.layers.size() + 1;
    c.active = c.layers.size() - 1;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    // The tests compare history labels as English text.
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    gradeui::state(app).open = true;
    gradeui::state(app).tab = gradeui::TAB_WINDOWS;

    // The vectorscope and the mood previews start no threads here.
    app.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  }
  // Runs one full frame. The panel window fills the display from (0, 0), so mouse positions are
  // also panel positions.
  void frame(ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(WIN_W, WIN_H));
    ImGui::Begin("##grade", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    gradeui::grade_window(app, ui, false);
    ImGui::End();
    ImGui::Render();
    // While the button is held the flag stays set, so further changes join the same history step.
    // It is cleared only after the panel has run, so a change made in the release frame still
    // belongs to that gesture.
    if (!down) app.gesture_step_taken = false;
  }
  // Hovers, presses, moves in equal parts with the button down, then releases and runs one idle
  // frame. With steps = 0 the loop is skipped, so nothing divides by zero.
  void drag(ImVec2 from, ImVec2 to, int steps = 5) {
    frame(from, false);
    frame(from, true);
    for (int i = 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      frame(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t), true);
    }
    frame(to, false);
    frame(to, false);
  }
  void click(ImVec2 at) { drag(at, at, 0); }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
  // Refers to the live list of the active layer, so later frames change what it shows; copy it to
  // keep an earlier state.
  const std::vector<MaskWindow>& windows() const {
    return app.active->doc.content.active_layer()->windows;
  }
};

// The first add button: probed along the tab's left column, below the title.
std::optional<ImVec2> first_add_button() {
  for (float y = 40; y < WIN_H; y += 4)
    for (float x = 10; x < 60; x += 8) {
      // Each point gets a fresh rig, so whatever a missed click changed cannot affect the next
      // probe.
      WindowsRig r(true);
      r.click(ImVec2(x, y));
      if (!r.windows().empty()) return ImVec2(x, y);
    }
  return std::nullopt;
}

TEST(WindowsTab, EachControlKindIsOneHistoryStep) {
  const auto add = first_add_button();
  ASSERT_TRUE(add) << "no add button found";
  WindowsRig r(true);
  r.click(*add);
  ASSERT_EQ(r.windows().size(), 1u);
  EXPECT_EQ(r.windows()[0].kind, gradmask::ELLIPSE);
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Add window"});
  // The mask is rendered for both the document and its reduced copy.
  EXPECT_TRUE(r.app.active->doc.content.active_layer()->mask.has_value());
  EXPECT_TRUE(r.app.active->doc.reduced.active_layer()->mask.has_value());

  // A row's switches: probe to the right of the list for the one that flips `inverted`, then the
  // one that flips `subtract`; each click is one "Mask shape" step.
  bool inverted = false, subtract = false;
  for (float y = 30; y < WIN_H && !(inverted && subtract); y += 4)
    for (float x = 400; x < 800 && !(inverted && subtract); x += 6) {
      // Plain auto copies the list here, which makes the comparison after the click possible.
      const auto before = r.windows();
      const std::size_t steps = r.labels().size();
      r.click(ImVec2(x, y));
      if (r.windows().size() != 1) {
        // The delete button: put the window back and carry on probing.
        r.app.active->doc.content.active_layer()->windows = before;
        // The restore bypasses the history, so the deletion's step stays in it; the step count is
        // therefore read anew for every probe.
        continue;
      }
      const MaskWindow& w = r.windows()[0];
      if (w.inverted != before[0].inverted || w.subtract != before[0].subtract) {
        EXPECT_EQ(r.labels().size(), steps + 1) << x << "," << y;
        EXPECT_EQ(r.labels().back(), "Mask shape");
        // Neighbouring points can hit the same switch and flip it back, so having once seen it on
        // is remembered. A click that changes something else, such as the softness, matches
        // neither branch.
        inverted |= w.inverted;
        subtract |= w.subtract;
      } else if (w == before[0]) {
        EXPECT_EQ(r.labels().size(), steps) << x << "," << y;
      }
    }
  EXPECT_TRUE(inverted);
  EXPECT_TRUE(subtract);

  // The softness slider: a drag across it is one step however many frames it spans.
  bool dragged = false;
  for (float y = 30; y < WIN_H && !dragged; y += 4) {
    const float before = r.windows()[0].softness;
    const std::size_t steps = r.labels().size();
    r.drag(ImVec2(420, y), ImVec2(520, y), 8);
    if (r.windows()[0].softness != before) {
      dragged = true;
      EXPECT_EQ(r.labels().size(), steps + 1);
      EXPECT_EQ(r.labels().back(), "Mask shape");
      // Once the button is up the full-size mask is the last feather's (it kept the one the
      // drag started from).
      const auto want = gradmask::render(r.windows(), 64, 32, 1.0f);
      const auto& mask = r.app.active->doc.content.active_layer()->mask;
      ASSERT_TRUE(mask);
      // Keeps the largest difference over all 2048 pixels, so a mismatch is reported once with its
      // size.
      int worst = 0;
      for (std::uint64_t py = 0; py < 32; ++py)
        for (std::uint64_t px = 0; px < 64; ++px)
          worst = std::max(worst, std::abs(int{mask->get(px, py)} - int{want.get(px, py)}));
      EXPECT_EQ(worst, 0);
    }
  }
  EXPECT_TRUE(dragged);
}

// Adding a window takes what the move tool left pending as a step of its own first.
TEST(WindowsTab, AddingCommitsAPendingMoveFirst) {
  const auto add = first_add_button();
  ASSERT_TRUE(add);
  WindowsRig r(true);
  app::MoveSession m;
  m.snapshot = document::snapshot(r.app.active->doc);
  // The pending move belongs to the photo, layer 1, while the grade layer, 2, is the active one.
  m.layer_ids = {1};
  m.dx = 2;
  r.app.active->move = std::move(m);
  r.click(*add);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Move", "Add window"}));
  EXPECT_FALSE(r.app.active->move);
}

// The button position was found with a grade layer present, so this also relies on the button
// standing in the same place without one.
TEST(WindowsTab, AddingOnAPixelLayerMakesAGradeLayerFirst) {
  const auto add = first_add_button();
  ASSERT_TRUE(add);
  WindowsRig r(false);
  r.click(*add);
  // Creating the layer and adding the window must share a single step, so one undo covers both.
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Add window"});
  ASSERT_EQ(r.app.active->doc.content.layers.size(), 2u);
  EXPECT_TRUE(r.app.active->doc.content.active_layer()->is_adjustment());
  EXPECT_EQ(r.windows().size(), 1u);
}

}  // namespace
