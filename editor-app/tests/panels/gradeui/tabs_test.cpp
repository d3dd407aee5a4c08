// The grade window's arithmetic: the display colour of its drawings, layout sizes, tab markers,
// the wheel's readout and drag, the zone weights and range order, and the curve plot's editing.
#include "panels/gradeui/tabs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless_ui.hpp"
#include "ui/widgets.hpp"

#include "app/state.hpp"
#include "panels/gradeui/curves.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/gradeui/wheels.hpp"
#include "panels/gradeui/zones.hpp"

namespace {

using gradeui::to_byte;
using gradeui::wheel_color;

// A wheel's readout in a column narrower than its text is drawn smaller to fit the column: at
// the window's smaller sizes it was cut at both ends and the R and B values could not be read.
TEST(GradeWheels, TheReadoutFitsItsColumn) {
  testenv::HeadlessUi headless(600, 400);
  adjust::Wheel w;
  w.x = 0.5f;
  w.y = -0.25f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize({600, 400});
  ImGui::Begin("##grade", nullptr, ImGuiWindowFlags_NoDecoration);
  gradeui::wheel_column("lift", "Lift", "", "", 110.0f, w);
  ImGui::End();
  ImGui::Render();
  const ImGuiWindow* column = nullptr;
  for (const ImGuiWindow* win : GImGui->Windows)
    if (std::string_view(win->Name).find("##col") != std::string_view::npos) column = win;
  ASSERT_NE(column, nullptr);
  // Every glyph of the readout is drawn (glyphs past the column's edge are culled), inside it;
  // the master slider's text shares its colour.
  const std::string readout = gradeui::wheel_readout(w.x, w.y);
  const auto glyphs = std::ranges::count_if(readout, [](char c) { return c != ' '; });
  const ImU32 col = ui::packed(ui::TEXT_SECONDARY);
  float x0 = 1e9f, x1 = -1e9f;
  long verts = 0;
  for (const ImDrawVert& v : column->DrawList->VtxBuffer)
    if (v.col == col) {
      ++verts;
      x0 = std::min(x0, v.pos.x);
      x1 = std::max(x1, v.pos.x);
    }
  EXPECT_GE(verts, 4 * glyphs);
  EXPECT_GE(x0, column->Pos.x - 1.0f);
  EXPECT_LE(x1, column->Pos.x + 110.0f + 1.0f);
}

TEST(GradeColor, WheelColorOfKnownOklchColours) {
  const auto pink = wheel_color(0.72f, 0.13f, 0.0f);
  EXPECT_NEAR(pink[0], 0.9008f, 5e-4f);
  EXPECT_NEAR(pink[1], 0.5017f, 5e-4f);
  EXPECT_NEAR(pink[2], 0.6320f, 5e-4f);
  EXPECT_EQ(to_byte(pink[0]), 230);
  EXPECT_EQ(to_byte(pink[1]), 128);
  EXPECT_EQ(to_byte(pink[2]), 161);
  // Without chroma the hue does not matter: a neutral grey.
  for (const float h : {0.0f, 90.0f, 200.0f, 359.0f}) {
    const auto g = wheel_color(0.72f, 0.0f, h);
    for (const float v : g) {
      EXPECT_NEAR(v, 0.6447f, 5e-4f) << h;
      EXPECT_EQ(to_byte(v), 164) << h;
    }
  }
  // Outside the sRGB gamut: red is clamped before encoding.
  const auto red = wheel_color(0.72f, 0.25f, 30.0f);
  EXPECT_FLOAT_EQ(red[0], 1.0f);
  EXPECT_NEAR(red[1], 0.2894f, 5e-4f);
  EXPECT_NEAR(red[2], 0.2060f, 5e-4f);
}

TEST(GradeColor, ToByteClampsAndRoundsHalvesUp) {
  EXPECT_EQ(to_byte(-0.5f), 0);
  EXPECT_EQ(to_byte(2.0f), 255);
  EXPECT_EQ(to_byte(0.5f), 128);  // 127.5 rounds away from zero
}

TEST(GradeLayout, ColumnWidthsAreClamped) {
  struct Case {
    float in, want;
  };
  // Right column: height below the header minus 112, within 150..230.
  for (const Case c : {Case{200, 150}, Case{300, 188}, Case{500, 230}})
    EXPECT_FLOAT_EQ(gradeui::right_column_width(c.in), c.want) << c.in;
  // Left column: never narrower than 300.
  EXPECT_FLOAT_EQ(gradeui::left_column_width(1200, 200, 8), 976);
  EXPECT_FLOAT_EQ(gradeui::left_column_width(400, 200, 8), 300);
  // Wheel columns 100..190, zone columns 110..210.
  EXPECT_FLOAT_EQ(gradeui::wheel_column_width(300, 8), 100);
  EXPECT_FLOAT_EQ(gradeui::wheel_column_width(1000, 8), 190);
  EXPECT_FLOAT_EQ(gradeui::wheel_column_width(800, 8), (800 - 180 - 8 - 40) / 4.0f);
  EXPECT_FLOAT_EQ(gradeui::zone_column_width(300, 8), 110);
  EXPECT_FLOAT_EQ(gradeui::zone_column_width(1200, 8), 210);
  EXPECT_FLOAT_EQ(gradeui::zone_column_width(700, 8), (700 - 190 - 8 - 32) / 3.0f);
}

TEST(GradeTabs, MarkersFollowLutQualifierAndWindows) {
  const auto en = text::Lang::En;
  adjust::Grade g;
  EXPECT_EQ(gradeui::tab_label(en, gradeui::TAB_LUT, g, false), "LUT");
  g.lut.id = 12345;  // not in the registry: the marker shows all the same
  EXPECT_EQ(gradeui::tab_label(en, gradeui::TAB_LUT, g, false), "LUT \u2022");
  EXPECT_EQ(gradeui::tab_label(en, gradeui::TAB_QUALIFIER, g, false), "Qualifier");
  g.qualifier.on = true;
  EXPECT_EQ(gradeui::tab_label(en, gradeui::TAB_QUALIFIER, g, false), "Qualifier \u2022");
  EXPECT_EQ(gradeui::tab_label(en, gradeui::TAB_WINDOWS, g, true), "Windows \u2022");
  EXPECT_EQ(gradeui::tab_label(en, gradeui::TAB_WHEELS, g, true), "Wheels");
}

// In a narrow window the tabs reach the header's buttons: the buttons still take their clicks
// (the tab under them took the click, and Reset and Export LUT did nothing).
TEST(GradeTabs, TheHeaderButtonsTakeTheirClicksOverTabsThatReachThem) {
  constexpr float W = 360;
  testenv::HeadlessUi headless(W, 200);
  app::App app;
  adjust::Grade g;
  g.contrast = 0.4f;
  ASSERT_FALSE(g.is_neutral());
  gradeui::Requests req;
  ImGuiIO& io = ImGui::GetIO();
  float tabs_end = 0;
  const auto frame = [&](ImVec2 at, bool down) {
    io.MousePos = at;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, 100));
    ImGui::Begin("grade", nullptr, ImGuiWindowFlags_NoDecoration);
    gradeui::tabs(text::Lang::En, g, app, req);
    tabs_end = ImGui::GetCurrentWindow()->DC.CursorMaxPos.x;
    ImGui::End();
    ImGui::Render();
  };
  const ImGuiStyle& style = ImGui::GetStyle();
  const float right = W - style.WindowPadding.x, y = style.WindowPadding.y + 9;
  const auto centre = [&](int i) {
    return ImVec2(
        right - static_cast<float>(i + 1) * 26 - static_cast<float>(i) * style.ItemSpacing.x + 13,
        y);
  };
  const auto click = [&](ImVec2 at) { testenv::click(frame, at); };
  const std::uint8_t tab = gradeui::state(app).tab;
  click(centre(2));
  EXPECT_TRUE(req.export_lut);
  EXPECT_EQ(gradeui::state(app).tab, tab);
  click(centre(1));
  EXPECT_TRUE(g.is_neutral());
  EXPECT_EQ(gradeui::state(app).tab, tab);
  EXPECT_GT(tabs_end, centre(2).x) << "the tabs reach the buttons at this width";
}

TEST(GradeTabs, QualifierRangesSwitchItOnButSoftnessDoesNot) {
  adjust::Qualifier q;
  const auto before = gradeui::qualifier_ranges(q);
  q.soft = 0.9f;
  q.invert = true;
  EXPECT_FALSE(gradeui::ranges_differ(before, gradeui::qualifier_ranges(q)));
  q.lum[1] = 0.8f;
  EXPECT_TRUE(gradeui::ranges_differ(before, gradeui::qualifier_ranges(q)));
  adjust::Qualifier nan;
  nan.hue = std::numeric_limits<float>::quiet_NaN();
  const auto with_nan = gradeui::qualifier_ranges(nan);
  EXPECT_TRUE(gradeui::ranges_differ(with_nan, with_nan));
}

TEST(GradeWheels, ReadoutProjectsOnThreeAxes) {
  EXPECT_EQ(gradeui::wheel_readout(0.0f, 0.0f), "R +0.00  G +0.00  B +0.00");
  EXPECT_EQ(gradeui::wheel_readout(-0.0f, -0.0f), "R +0.00  G +0.00  B +0.00");
  EXPECT_EQ(gradeui::wheel_readout(1.0f, 0.0f), "R +1.00  G -0.50  B -0.50");
  EXPECT_EQ(gradeui::wheel_readout(0.0f, 1.0f), "R +0.00  G +0.87  B -0.87");
}

TEST(GradeWheels, DragIsRelativeHalvedAndKeptInsideTheRim) {
  struct Case {
    const char* what;
    float x, y, dx, dy;
    bool shift;
    float want_x, want_y;
  };
  const float R = 50.0f;
  const Case cases[] = {
      {"half the pointer's travel", 0, 0, 20, 0, false, 0.2f, 0.0f},
      {"screen y down is value y down", 0, 0, 0, 20, false, 0.0f, -0.2f},
      {"shift moves a quarter as far", 0, 0, 20, 0, true, 0.05f, 0.0f},
      {"outward past the rim lands on it", 0.9f, 0, 40, 0, false, 1.0f, 0.0f},
      {"a length of exactly 1 stays", 0.6f, 0.8f, 0, 0, false, 0.6f, 0.8f},
  };
  for (const Case& c : cases) {
    float x = c.x, y = c.y;
    gradeui::wheel_drag(x, y, c.dx, c.dy, R, c.shift);
    EXPECT_NEAR(x, c.want_x, 1e-6f) << c.what;
    EXPECT_NEAR(y, c.want_y, 1e-6f) << c.what;
  }
  // Past the rim diagonally: the direction is kept.
  float x = 0.7f, y = 0.7f;
  gradeui::wheel_drag(x, y, 10, -10, R, false);
  EXPECT_NEAR(std::hypot(x, y), 1.0f, 1e-6f);
  EXPECT_NEAR(x, y, 1e-6f);
}

TEST(GradeWheels, RimColoursAndResetVisibility) {
  // At 0 degrees red is strongest; the disc's rim is softer than the ring.
  EXPECT_EQ(gradeui::rim_channel(0.0f, 0, 0.275f), 177);  // 255 * 0.695
  EXPECT_EQ(gradeui::rim_channel(0.0f, 0, 0.5f), 235);    // 255 * 0.92
  EXPECT_EQ(gradeui::rim_channel(120.0f, 1, 0.5f), 235);
  EXPECT_FALSE(gradeui::wheel_set({-0.0f, 0.0f, -0.0f}));
  EXPECT_TRUE(gradeui::wheel_set({0.0f, 0.0f, 0.01f}));
}

TEST(GradeZones, WeightsOverExposure) {
  const float lo = -1.5f, hi = 1.5f;
  // Shadows full up to -2.7 stops, gone from -0.3; highlights rise from 0.3 to full at 2.7.
  EXPECT_FLOAT_EQ(gradeui::zone_weights(-6.0f, lo, hi)[0], 1.0f);
  EXPECT_NEAR(gradeui::zone_weights(-2.7f, lo, hi)[0], 1.0f, 1e-6f);
  EXPECT_NEAR(gradeui::zone_weights(-0.3f, lo, hi)[0], 0.0f, 1e-6f);
  EXPECT_NEAR(gradeui::zone_weights(0.3f, lo, hi)[2], 0.0f, 1e-6f);
  EXPECT_NEAR(gradeui::zone_weights(2.7f, lo, hi)[2], 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(gradeui::zone_weights(0.0f, lo, hi)[1], 1.0f);
  EXPECT_FLOAT_EQ(gradeui::zone_weights(-1.5f, lo, hi)[0], 0.5f);
  for (float e = -6.0f; e <= 4.0f; e += 0.25f) {
    const auto w = gradeui::zone_weights(e, lo, hi);
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-6f) << e;
    // Equal ranges leave no midtones anywhere.
    EXPECT_FLOAT_EQ(gradeui::zone_weights(e, 0.7f, 0.7f)[1], 0.0f) << e;
  }
}

TEST(GradeZones, RangesKeepTheirOrder) {
  struct Case {
    const char* what;
    float low, high, low_before, high_before, want_low, want_high;
  };
  const Case cases[] = {
      {"shadows end dragged past the start stops there", 1.0f, 0.5f, -1.5f, 0.5f, 0.5f, 0.5f},
      {"highlights start dragged below the end stops there", -1.0f, -1.2f, -1.0f, 1.5f, -1.0f,
       -1.0f},
      {"in order: unchanged", -1.0f, 1.0f, -1.5f, 1.5f, -1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    float lo = c.low, hi = c.high;
    gradeui::order_ranges(lo, hi, c.low_before, c.high_before);
    EXPECT_FLOAT_EQ(lo, c.want_low) << c.what;
    EXPECT_FLOAT_EQ(hi, c.want_high) << c.what;
  }
}

TEST(GradeZones, StripGreyFollowsTheEncodedExposure) {
  // Middle grey (0.18 linear) encodes to about 118; +4 stops clips to white.
  EXPECT_NEAR(gradeui::strip_grey(0.0f), 118, 1);
  EXPECT_EQ(gradeui::strip_grey(4.0f), 255);
  EXPECT_LT(gradeui::strip_grey(-6.0f), 20);
}

// ---- the curve plot ----

const gradeui::PlotRect PLOT{100, 50, 600, 350};  // width 500, value area 56..334

gradeui::Point screen(float x, float y) {
  return PLOT.at(x, y);
}

gradeui::CurveInput click_at(gradeui::Point p) {
  gradeui::CurveInput in;
  in.clicked = true;
  in.pointer = p;
  in.press = p;
  return in;
}

adjust::GradeCurve curve_of(std::initializer_list<gradeui::Point> pts) {
  adjust::GradeCurve c;
  for (const auto& p : pts) c.pts[c.n++] = p;
  return c;
}

TEST(GradeCurves, FirstPointOnAnEmptyHueCurveGetsTwoAnchors) {
  const auto e = gradeui::edit_curve({}, true, PLOT, click_at(screen(0.05f, 0.0f)), std::nullopt);
  ASSERT_TRUE(e.changed);
  ASSERT_EQ(e.curve.n, 3);
  EXPECT_NEAR(e.curve.pts[0][0], 0.05f, 1e-5f);
  EXPECT_NEAR(e.curve.pts[1][0], 0.14f, 1e-5f);
  EXPECT_NEAR(e.curve.pts[2][0], 0.96f, 1e-5f);  // the lower anchor wraps to the end
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(e.curve.pts[i][1], 0.0f);
  EXPECT_FALSE(e.drag);
}

TEST(GradeCurves, FirstPointOnALuminanceCurveIsAlone) {
  const auto e = gradeui::edit_curve({}, false, PLOT, click_at(screen(0.4f, 0.5f)), std::nullopt);
  ASSERT_EQ(e.curve.n, 1);
  EXPECT_NEAR(e.curve.pts[0][0], 0.4f, 1e-5f);
  EXPECT_EQ(e.curve.pts[0][1], 0.0f);  // on the (flat) curve, whatever the pointer's height
  EXPECT_FALSE(gradeui::curve_marked(e.curve));
}

TEST(GradeCurves, FullCurveTakesNoPointAndADragAwayMovesNothing) {
  adjust::GradeCurve full;
  for (std::uint8_t i = 0; i < 12; ++i) full.pts[full.n++] = {i / 12.0f, 0.1f};
  const auto clicked =
      gradeui::edit_curve(full, false, PLOT, click_at(screen(0.99f, -0.8f)), std::nullopt);
  EXPECT_FALSE(clicked.changed);
  gradeui::CurveInput drag;
  drag.drag_started = drag.dragging = true;
  drag.press = screen(0.99f, -0.8f);
  drag.pointer = screen(0.5f, -0.5f);
  const auto dragged = gradeui::edit_curve(full, false, PLOT, drag, std::nullopt);
  EXPECT_FALSE(dragged.changed);
  EXPECT_EQ(dragged.curve, full);
  EXPECT_FALSE(dragged.drag);
}

TEST(GradeCurves, DraggedPointFollowsThroughSortingAndLeavesFarOutside) {
  const auto c = curve_of({{0.2f, 0.0f}, {0.5f, 0.3f}, {0.8f, 0.0f}});
  gradeui::CurveInput start;
  start.drag_started = start.dragging = true;
  start.press = screen(0.2f, 0.0f);
  start.pointer = screen(0.6f, 0.5f);  // past the neighbour at 0.5
  const auto a = gradeui::edit_curve(c, false, PLOT, start, std::nullopt);
  ASSERT_TRUE(a.drag);
  EXPECT_EQ(*a.drag, 1u);  // re-sorted: 0.5, 0.6, 0.8
  EXPECT_NEAR(a.curve.pts[1][0], 0.6f, 1e-5f);
  EXPECT_NEAR(a.curve.pts[1][1], 0.5f, 1e-5f);

  gradeui::CurveInput move;
  move.dragging = true;
  move.pointer = gradeui::Point{PLOT.right + 31, PLOT.top + 10};
  const auto gone = gradeui::edit_curve(a.curve, false, PLOT, move, a.drag);
  EXPECT_EQ(gone.curve.n, 2);
  EXPECT_FALSE(gone.drag);
  // Coming back inside in the same gesture does not bring it back.
  move.pointer = screen(0.6f, 0.5f);
  const auto back = gradeui::edit_curve(gone.curve, false, PLOT, move, gone.drag);
  EXPECT_EQ(back.curve.n, 2);
  EXPECT_FALSE(back.changed);
}

TEST(GradeCurves, DoubleClickRemovesTheFirstHitPoint) {
  const auto c = curve_of({{0.2f, 0.0f}, {0.201f, 0.0f}, {0.8f, 0.0f}});
  gradeui::CurveInput in;
  in.double_clicked = true;
  in.clicked = true;
  in.pointer = screen(0.2005f, 0.0f);
  const auto e = gradeui::edit_curve(c, false, PLOT, in, std::nullopt);
  ASSERT_EQ(e.curve.n, 2);
  EXPECT_NEAR(e.curve.pts[0][0], 0.201f, 1e-6f);
  // A double click away from every point does nothing, and adds nothing either.
  in.pointer = screen(0.5f, 0.5f);
  EXPECT_FALSE(gradeui::edit_curve(c, false, PLOT, in, std::nullopt).changed);
}

TEST(GradeCurves, NewPointsStayBelowTheWrapAndEqualXKeepOrder) {
  const auto e = gradeui::edit_curve({}, false, PLOT, click_at(gradeui::Point{PLOT.right + 5, 200}),
                                     std::nullopt);
  ASSERT_EQ(e.curve.n, 1);
  EXPECT_FLOAT_EQ(e.curve.pts[0][0], 0.999f);
  // Two points with one x: a drag of another point re-sorts but keeps their order.
  const auto c = curve_of({{0.5f, 0.2f}, {0.5f, -0.2f}, {0.9f, 0.0f}});
  gradeui::CurveInput start;
  start.drag_started = start.dragging = true;
  start.press = screen(0.9f, 0.0f);
  start.pointer = screen(0.1f, 0.0f);
  const auto s = gradeui::edit_curve(c, false, PLOT, start, std::nullopt);
  ASSERT_EQ(s.curve.n, 3);
  EXPECT_NEAR(s.curve.pts[1][1], 0.2f, 1e-6f);
  EXPECT_NEAR(s.curve.pts[2][1], -0.2f, 1e-6f);
}

TEST(GradeCurves, MarkerNeedsABentPoint) {
  EXPECT_FALSE(gradeui::curve_marked(curve_of({{0.3f, 0.0f}, {0.6f, 0.0f}})));
  EXPECT_TRUE(gradeui::curve_marked(curve_of({{0.3f, 0.0f}, {0.6f, -0.1f}})));
  EXPECT_TRUE(gradeui::curve_marked(curve_of({{0.3f, std::nanf("")}})));
  // Points past the count do not matter.
  auto c = curve_of({{0.3f, 0.0f}});
  c.pts[5] = {0.4f, 0.9f};
  EXPECT_FALSE(gradeui::curve_marked(c));
}

}  // namespace
