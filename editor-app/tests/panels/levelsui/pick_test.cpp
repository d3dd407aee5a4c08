// The levels and curves eyedroppers on the canvas, driven without a window: clicks and drags at
// document points over a grey ramp, composited on the CPU.
#include "panels/levelsui/pick.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_composite.hpp"
#include "curves.hpp"
#include "panels/levelsui/input.hpp"

namespace {

using levelsui::PICK_NONE;

constexpr std::uint64_t W = 40, H = 30;
constexpr float LO = 0.2f, HI = 0.7f;

// The ramp's grey at pixel (x, y), as stored in 16 bits.
float ramp(std::uint64_t x, std::uint64_t y) {
  const float v = LO + (HI - LO) * static_cast<float>(y * W + x) / static_cast<float>(W * H - 1);
  return static_cast<float>(static_cast<std::uint16_t>(v * 65535.0f + 0.5f)) / 65535.0f;
}

struct PickRig {
  app::App app;
  app::Ui ui;

  PickRig() {
    document::DocumentContent c;
    c.width = W;
    c.height = H;
    document::Layer photo;
    photo.id = 1;
    auto r = raster::new_rgba16(W, H, {0, 0, 0, 65535});
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x) {
        const auto q = static_cast<std::uint16_t>(ramp(x, y) * 65535.0f + 0.5f);
        r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {q, q, q, 65535};
      }
    photo.content = document::Pixels{std::move(r)};
    c.layers.push_back(std::move(photo));
    document::Layer adj;
    adj.id = 2;
    adj.content = adjust::Adjustments{};
    c.layers.push_back(std::move(adj));
    c.next_layer_id = 3;
    c.active = 1;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    app.hooks.composite = testenv::cpu_composite;
  }
  adjust::Adjustments& layer() {
    return std::get<adjust::Adjustments>(app.active->doc.content.layers[1].content);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
  // A click at a document point, as the canvas reports it.
  bool click(float x, float y, float zoom = 2.5f) {
    levelsui::CanvasEvents ev;
    ev.pressed = ev.released = ev.clicked = true;
    ev.press_image = std::array{x, y};
    ev.zoom = zoom;
    return levelsui::canvas_input(app, ev);
  }
};

TEST(LevelsCanvasPick, BlackAndWhiteComeFromTheSpotUnderTheClick) {
  // At zoom 2.5 the spot is the pixel and its four neighbours; with five samples the 5th and
  // 95th percentiles are the darkest (the pixel above) and the lightest (the pixel below), and
  // as a fifth of the samples sit there each moves outward by 1/1024.
  struct Case {
    std::uint8_t id;
    float want;
    const char* history;
    const char* message;
  };
  const Case cases[] = {{0, ramp(20, 14) - 1.0f / 1024, "Black point", "Black set."},
                        {2, ramp(20, 16) + 1.0f / 1024, "White point", "White set."}};
  for (const Case& c : cases) {
    PickRig r;
    levelsui::arm(r.app, c.id, false);
    EXPECT_TRUE(r.click(20.5f, 15.5f));
    EXPECT_EQ(levelsui::state(r.app).armed_picker, PICK_NONE) << "a completed pick disarms";
    for (std::size_t ch = 1; ch <= 3; ++ch) {
      const auto& l = r.layer().levels[ch];
      EXPECT_NEAR(c.id == 0 ? l.black : l.white, c.want, 2e-4f) << int(c.id) << " " << ch;
    }
    EXPECT_EQ(r.labels(), std::vector<std::string>{c.history});
    ASSERT_TRUE(levelsui::state(r.app).message);
    EXPECT_EQ(levelsui::state(r.app).message->text, c.message);
    EXPECT_FALSE(levelsui::state(r.app).message->error);
    EXPECT_EQ(levelsui::state(r.app).message->layer_id, 2u);
  }
}

TEST(LevelsCanvasPick, RefusalsLeaveTheLevelsAndHistoryAlone) {
  struct Case {
    std::uint8_t id;
    float x, y;
    const char* key_text;
  };
  const Case cases[] = {
      {0, -3.0f, 4.0f, "There is no photo there (transparent, or outside)."},
      {2, 41.0f, 4.0f, "There is no photo there (transparent, or outside)."},
  };
  for (const Case& c : cases) {
    PickRig r;
    levelsui::arm(r.app, c.id, false);
    EXPECT_TRUE(r.click(c.x, c.y));
    EXPECT_EQ(levelsui::state(r.app).armed_picker, PICK_NONE);
    EXPECT_TRUE(r.layer().is_default());
    EXPECT_TRUE(r.labels().empty());
    ASSERT_TRUE(levelsui::state(r.app).message);
    EXPECT_EQ(levelsui::state(r.app).message->text, c.key_text);
    EXPECT_TRUE(levelsui::state(r.app).message->error);
  }
  // A black point that would cross the white point changes no channel.
  PickRig r;
  for (std::size_t ch = 0; ch <= 3; ++ch) r.layer().levels[ch].white = 0.3f;
  levelsui::arm(r.app, 0, false);
  r.click(30.5f, 25.5f);
  EXPECT_EQ(r.layer().levels[1].black, 0.0f);
  EXPECT_TRUE(r.labels().empty());
  EXPECT_TRUE(levelsui::state(r.app).message && levelsui::state(r.app).message->error);
}

TEST(LevelsCanvasPick, NothingArmedLeavesTheCanvasToTheTools) {
  PickRig r;
  EXPECT_FALSE(r.click(20.0f, 15.0f));
  EXPECT_TRUE(r.layer().is_default());
}

TEST(CurvesCanvasPick, ClickAddsAPointOnTheCurveAndDragMovesIt) {
  PickRig r;
  levelsui::arm(r.app, levelsui::PICK_CURVE, true);
  // A new tone: one point at the curve's own output there (identity: y = x), one step.
  EXPECT_TRUE(r.click(10.5f, 10.5f));
  const float x = ramp(10, 10);
  const auto pts = r.layer().curves[0].points();
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_NEAR(pts[1][0], x, 1e-3f);
  EXPECT_NEAR(pts[1][1], x, 1e-3f);
  const float y0 = pts[1][1];  // the span follows the stored curve
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Curve point"});
  EXPECT_EQ(levelsui::state(r.app).armed_picker, levelsui::PICK_CURVE)
      << "the curve pick stays armed";

  // A press a row lower, on a tone 0.017 away, takes that point: no new point and no step until
  // it moves.
  levelsui::curve_press(r.app, 10.5f, 11.5f, 2.5f, 500.0f);
  EXPECT_EQ(r.layer().curves[0].points().size(), 3u);
  EXPECT_EQ(r.labels().size(), 1u);
  // 100 points up: +0.3; far up: held at 1; one step in all.
  levelsui::curve_drag(r.app, 400.0f);
  EXPECT_NEAR(r.layer().curves[0].points()[1][1], y0 + 0.3f, 1e-3f);
  levelsui::curve_drag(r.app, -1000.0f);
  EXPECT_EQ(r.layer().curves[0].points()[1][1], 1.0f) << "held at the top";
  levelsui::curve_release(r.app);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Curve point", "Curve point"}));
  EXPECT_EQ(r.layer().curves[0].points().size(), 3u);
}

TEST(CurvesCanvasPick, TheSelectedChannelAndAFullCurve) {
  PickRig r;
  levelsui::state(r.app).curves_channel = 2;
  levelsui::arm(r.app, levelsui::PICK_CURVE, true);
  r.click(5.5f, 5.5f);
  EXPECT_EQ(r.layer().curves[2].points().size(), 3u);
  EXPECT_EQ(r.layer().curves[0].points().size(), 2u);
  // Sixteen points: a new tone is ignored without a step.
  std::vector<curves::Point> full;
  for (int i = 0; i < 15; ++i) full.push_back({i * 0.01f, i * 0.01f});
  full.push_back({1.0f, 1.0f});
  r.layer().curves[2] = curves::sanitize_points(full);
  const auto before = r.labels().size();
  levelsui::curve_release(r.app);
  r.click(35.5f, 28.5f);
  EXPECT_EQ(r.layer().curves[2].points().size(), 16u);
  EXPECT_EQ(r.labels().size(), before);
}

}  // namespace
