// The adjustment editor on a headless toolkit context: real frames with an injected pointer,
// each gesture committed as the adjustments panel does, so that every gesture must make exactly
// one history step. Items are found by their toolkit ids, probing the pointer over the window.
#include "panels/adjeditor.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include "cpu_composite.hpp"
#include "headless_ui.hpp"
#include "panels/filmui.hpp"
#include "panels/levelsui/mod.hpp"
#include "ui/formats.hpp"

namespace {

constexpr float WIN_W = 312, WIN_H = 2400;

struct Rig {
  testenv::HeadlessUi h{1280, WIN_H};
  app::App app;
  app::Ui ui;
  std::uint8_t request = 2;

  explicit Rig(std::uint8_t mode = document::MODE_RGB) {
    document::DocumentContent c;
    c.width = 30;
    c.height = 20;
    c.mode = mode;
    document::Layer base;
    base.id = 1;
    base.content = document::Pixels{raster::new_rgba16(30, 20, {20000, 40000, 60000, 65535})};
    c.layers.push_back(std::move(base));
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
    app.hooks.spawn = [](std::string, std::function<void()> body) {
      body();
      return true;
    };
    app.hooks.composite = testenv::cpu_composite;
  }
  adjust::Adjustments& layer() {
    return std::get<adjust::Adjustments>(app.active->doc.content.layers[1].content);
  }

  // One frame; returns the id hovered at the end of it.
  ImGuiID frame(ImVec2 mouse, bool down, bool alt = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeyAlt = alt;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(WIN_W, WIN_H));
    ImGui::Begin("##editor", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    adjust::Adjustments working = layer();
    const adjust::Adjustments before = working;
    request = panels::adjustment_editor(app, ui, working,
                                        app.active->doc.content.mode == document::MODE_CMYK);
    panels::commit_adjustments(app, before, working);
    ImGui::End();
    ImGui::Render();
    if (!down) app.gesture_step_taken = false;  // as the logic pass does
    return GImGui->HoveredId;
  }
  // The id of an item under the editor window, through the given id scopes.
  ImGuiID id_of(std::vector<std::string> scopes, const char* item) {
    ImGuiID seed = ImHashStr("##editor", 0, 0);
    for (const auto& s : scopes) seed = ImHashStr(s.c_str(), 0, seed);
    return ImHashStr(item, 0, seed);
  }
  // The first point (scanning rows, then columns) where the item is hovered.
  std::optional<ImVec2> find(ImGuiID id, float x0 = 20) {
    for (float y = 2; y < WIN_H; y += 2)
      for (float x : {x0, 150.0f})
        if (frame(ImVec2(x, y), false) == id) return ImVec2(x, y);
    return std::nullopt;
  }
  void drag(ImVec2 from, ImVec2 to, bool alt = false) {
    frame(from, false, alt);
    frame(from, true, alt);
    for (int i = 1; i <= 6; ++i) {
      const float t = static_cast<float>(i) / 6.0f;
      frame(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t), true, alt);
    }
    frame(to, false);
    frame(to, false);
  }
  std::size_t steps() const { return app.active->doc.history.entries.size(); }
};

TEST(AdjustmentEditorGestures, ExposureDragIsOneStep) {
  Rig r;
  const auto at = r.find(r.id_of({"adj.exposure", "Exposure"}, "##typed-slider"));
  ASSERT_TRUE(at);
  // The first hovered row is the slider's top; its bar runs 28 points below it.
  const ImVec2 knob(WIN_W / 2, at->y + 27);
  r.drag(knob, ImVec2(knob.x + 60, knob.y));
  EXPECT_GT(r.layer().exposure, 0.0f);
  ASSERT_EQ(r.steps(), 1u);
  EXPECT_EQ(r.app.active->doc.history.entries[0].label, "Adjustment");
}

// Every slider of the Color and Film groups: a drag to the right is one history step that
// raises its value (the Film rows show once a stock is chosen).
TEST(AdjustmentEditorGestures, ColorAndFilmSlidersAreOneStepEach) {
  struct Case {
    const char* key;
    float adjust::Adjustments::*field;
    float adjust::Film::*film_field;
  };
  const Case cases[] = {
      {"adj.temperature", &adjust::Adjustments::temperature, nullptr},
      {"adj.tint", &adjust::Adjustments::tint, nullptr},
      {"adj.vibrance", &adjust::Adjustments::vibrance, nullptr},
      {"adj.saturation", &adjust::Adjustments::saturation, nullptr},
      {"film.strength", nullptr, &adjust::Film::strength},
      {"film.grain", nullptr, &adjust::Film::grain},
      {"film.halation", nullptr, &adjust::Film::halation},
      {"film.exposure", nullptr, &adjust::Film::exposure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Rig r;
    if (c.film_field) {
      r.layer().film.stock = 0;
      // A lower start, so that a drag to the right can raise every percentage.
      r.layer().film.strength = r.layer().film.grain = r.layer().film.halation = 0.5f;
    }
    const auto value = [&] { return c.field ? r.layer().*c.field : r.layer().film.*c.film_field; };
    const float before = value();
    const auto at = r.find(r.id_of({c.key, r.app.tr(c.key)}, "##typed-slider"));
    ASSERT_TRUE(at);
    const ImVec2 knob(WIN_W / 2, at->y + 27);
    r.drag(knob, ImVec2(knob.x + 40, knob.y));
    EXPECT_GT(value(), before);
    ASSERT_EQ(r.steps(), 1u);
  }
}

TEST(AdjustmentEditorGestures, BlackTriangleDragIsOneStepAndAltShowsTheShadowClip) {
  Rig r;
  const ImGuiID strip = r.id_of({"##levels"}, "##levels-in");
  const auto at = r.find(strip, 8);
  ASSERT_TRUE(at);
  // Leftmost hovered x is the strip's left; the black triangle sits 6 px in.
  float left = at->x;
  while (left > 0 && r.frame(ImVec2(left - 1, at->y), false) == strip) left -= 1;
  const ImVec2 black(left + levelsui::INSET, at->y);
  r.frame(black, false, true);
  r.frame(black, true, true);
  std::uint8_t seen = 2;
  for (int i = 1; i <= 6; ++i) {
    r.frame(ImVec2(black.x + 10.0f * static_cast<float>(i), black.y), true, true);
    if (r.request != 2) seen = r.request;
  }
  r.frame(ImVec2(black.x + 60, black.y), false);
  r.frame(ImVec2(black.x + 60, black.y), false);
  EXPECT_EQ(seen, 1);
  EXPECT_GT(r.layer().levels[0].black, 0.15f);
  EXPECT_EQ(r.layer().levels[0].white, 1.0f);
  EXPECT_EQ(r.steps(), 1u);
}

TEST(AdjustmentEditorGestures, CurveClickAddsAPointAndItsDragIsOneStep) {
  Rig r;
  const ImGuiID plot = r.id_of({"##curves"}, "##curve-plot");
  const auto at = r.find(plot, 8);
  ASSERT_TRUE(at);
  float left = at->x, top = at->y;
  while (left > 0 && r.frame(ImVec2(left - 1, at->y), false) == plot) left -= 1;
  while (top > 0 && r.frame(ImVec2(left + 10, top - 1), false) == plot) top -= 1;
  const float side = std::min(WIN_W - 2 * ImGui::GetStyle().WindowPadding.x, 280.0f);
  // A click at a quarter of the width, well above the curve: the point lands on the curve.
  const ImVec2 click(left + side * 0.25f, top + side * 0.2f);
  r.frame(click, false);
  r.frame(click, true);
  r.frame(click, false);
  r.frame(click, false);
  ASSERT_EQ(r.layer().curves[0].n, 3);
  EXPECT_NEAR(r.layer().curves[0].pts[1][1], r.layer().curves[0].pts[1][0], 1e-3f);
  EXPECT_EQ(r.steps(), 1u);
  // Drag that point up: one more step.
  const ImVec2 on(left + side * r.layer().curves[0].pts[1][0],
                  top + side - side * r.layer().curves[0].pts[1][1]);
  r.drag(on, ImVec2(on.x, on.y - 50));
  EXPECT_GT(r.layer().curves[0].pts[1][1], 0.35f);
  EXPECT_EQ(r.steps(), 2u);
  // Drag it out below the plot: removed, one more step.
  const ImVec2 now(left + side * r.layer().curves[0].pts[1][0],
                   top + side - side * r.layer().curves[0].pts[1][1]);
  r.drag(now, ImVec2(now.x, top + side + 40));
  EXPECT_EQ(r.layer().curves[0].n, 2);
  EXPECT_EQ(r.steps(), 3u);
}

TEST(AdjustmentEditorGestures, AutoButtonSpreadsTheWorkingCopyInOneStep) {
  Rig r;
  const ImGuiID id = r.id_of({"##levels"}, (std::string("\xee\x9a\xb6  Auto")).c_str());
  // The button's id is its label; locate by probing.
  const auto at = r.find(id, 20);
  ASSERT_TRUE(at);
  r.frame(*at, false);
  r.frame(*at, true);
  r.frame(*at, false);
  r.frame(*at, false);
  ASSERT_TRUE(levelsui::state(r.app).message);
  EXPECT_LE(r.steps(), 1u);
  EXPECT_EQ(r.steps(), r.layer().levels[0] == adjust::LevelsChannel{} ? 0u : 1u);
}

// The film's description wraps at the panel's edge rather than running past it.
TEST(AdjustmentEditorGroups, FilmDescriptionStaysInsideThePanel) {
  Rig r;
  r.layer().film.stock = 0;
  float reach = 0.0f, edge = 0.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(WIN_W, WIN_H));
  ImGui::Begin("##editor", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  adjust::Adjustments working = r.layer();
  panels::adjustment_editor(r.app, r.ui, working, false);
  reach = ImGui::GetCurrentWindow()->DC.CursorMaxPos.x;
  edge = ImGui::GetCurrentWindow()->WorkRect.Max.x;
  ImGui::End();
  ImGui::Render();
  ASSERT_GT(r.app.tr(fmt::format("film.{}.tip", filmui::stock_key(0))).size(), 60u);
  EXPECT_LE(reach, edge + 0.5f);
}

TEST(AdjustmentEditorGroups, GrayHasNoColorGroupAndCmykNoFilm) {
  Rig rgb;
  const auto temperature = [](Rig& r) {
    return r.find(r.id_of({"adj.temperature", "Temperature"}, "##typed-slider"));
  };
  const auto film = [](Rig& r) { return r.find(r.id_of({}, "##film-stock")); };
  EXPECT_TRUE(temperature(rgb));
  EXPECT_TRUE(film(rgb));
  Rig gray(document::MODE_GRAY);
  EXPECT_FALSE(temperature(gray));
  EXPECT_TRUE(film(gray));
  Rig cmyk(document::MODE_CMYK);
  EXPECT_TRUE(temperature(cmyk));
  EXPECT_FALSE(film(cmyk));
}

// ---- pure rules of the editor ----

TEST(AdjustmentEditorRules, SignedFormat) {
  const std::tuple<std::uint8_t, float, const char*> cases[] = {
      {1, 0.0f, "0.0"},   {1, -0.0f, "0.0"},    {1, 2.5f, "+2.5"}, {1, -3.0f, "-3.0"},
      {2, 0.5f, "+0.50"}, {2, 0.001f, "+0.00"}, {0, 12.0f, "+12"}, {0, 0.0f, "0"}};
  for (const auto& [d, v, want] : cases) EXPECT_EQ(panels::fmt_signed(d, v), want) << v;
}

TEST(AdjustmentEditorRules, AltClipPrecedence) {
  using A = rawui::LightActive;
  EXPECT_EQ(panels::editor_clip_request(true, A{false, false, false, true, false}, 2), 0);
  EXPECT_EQ(panels::editor_clip_request(true, A{false, false, false, false, true}, 2), 1);
  EXPECT_EQ(panels::editor_clip_request(true, A{}, 1), 1);  // the levels panel's
  EXPECT_EQ(panels::editor_clip_request(false, A{true, true, true, true, true}, 0), 0);
  EXPECT_EQ(panels::editor_clip_request(false, A{true, true, true, true, true}, 2), 2);
}

TEST(AdjustmentEditorRules, FilmScanHint) {
  adjust::Film f;
  EXPECT_FALSE(panels::film_scan_hint(false, f));
  EXPECT_EQ(panels::film_scan_hint(true, f), "film.off.scan");
  f.stock = 4;
  EXPECT_EQ(panels::film_scan_hint(true, f), "film.paused.scan");
  f.strength = 0;
  EXPECT_EQ(panels::film_scan_hint(true, f), "film.off.scan");
}

TEST(FilmRows, StockListInGroupsWithThreeSeparators) {
  const auto order = filmui::stock_order();
  ASSERT_EQ(order.size(), 24u);
  EXPECT_EQ(filmui::stock_name(order[0]), "Kodak Portra 160");
  int separators = 0;
  std::optional<std::uint8_t> last;
  std::vector<std::string_view> firsts;
  for (std::uint8_t v : order) {
    if (last != filmui::group_of(v)) {
      ++separators;
      firsts.push_back(filmui::stock_name(v));
    }
    last = filmui::group_of(v);
  }
  EXPECT_EQ(separators, 3);
  EXPECT_EQ(firsts, (std::vector<std::string_view>{"Kodak Portra 160", "Fujifilm Velvia 50",
                                                   "Kodak T-MAX 100"}));
  for (std::uint8_t v : {6, 7, 10, 11, 12, 13, 14, 15, 16, 17}) EXPECT_TRUE(filmui::is_bw(v));
  EXPECT_TRUE(filmui::is_tungsten(3));
  EXPECT_TRUE(filmui::is_tungsten(23));
  EXPECT_FALSE(filmui::is_tungsten(22));
  EXPECT_EQ(filmui::stock_key(11), "tmaxp3200");
}

TEST(LevelsStrip, TrianglePicksAndLimits) {
  using levelsui::InTriangle;
  // Exactly between black and gamma: black; between gamma and white at equal distance: white.
  EXPECT_EQ(levelsui::pick_input(10, 0, 20, 100), InTriangle::Black);
  EXPECT_EQ(levelsui::pick_input(60, 0, 40, 80), InTriangle::White);
  EXPECT_EQ(levelsui::pick_input(35, 0, 40, 80), InTriangle::Gamma);
  adjust::LevelsChannel l;
  l.white = 0.5f;
  EXPECT_FLOAT_EQ(levelsui::drag_input(l, InTriangle::Black, 0.9f).black, 0.5f - 2.0f / 255.0f);
  l = {};
  l.black = 0.6f;
  EXPECT_FLOAT_EQ(levelsui::drag_input(l, InTriangle::White, 0.1f).white, 0.6f + 2.0f / 255.0f);
  // The gamma triangle at the middle for gamma 1 and at a quarter for gamma 2.
  l = {};
  EXPECT_FLOAT_EQ(levelsui::gamma_value(l), 0.5f);
  l.gamma = 2;
  EXPECT_FLOAT_EQ(levelsui::gamma_value(l), 0.25f);
  EXPECT_NEAR(levelsui::drag_input({}, InTriangle::Gamma, 0.25f).gamma, 2.0f, 1e-5f);
  EXPECT_FLOAT_EQ(levelsui::drag_input({}, InTriangle::Gamma, 1.0f).gamma, levels::MIN_GAMMA);
  // A decimal comma in either language, typed with a comma or a point.
  EXPECT_EQ(levelsui::gamma_text(1.0f, text::Lang::En), "1,00");
  EXPECT_EQ(levelsui::gamma_text(1.0f, text::Lang::Es), "1,00");
  EXPECT_EQ(levelsui::gamma_text(2.345f, text::Lang::En), "2,35");
  EXPECT_EQ(levelsui::parse_gamma("2,5"), 2.5f);
  EXPECT_EQ(levelsui::parse_gamma("0.75"), 0.75f);
  EXPECT_TRUE(levelsui::pick_output_white(70, 10, 100));
  EXPECT_FALSE(levelsui::pick_output_white(55, 10, 100));  // a tie goes to black
}

}  // namespace
