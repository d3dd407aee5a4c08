// The grade qualifier's pick on the canvas: a click sets the qualifier's ranges from the colours
// under it (making a grade layer when needed) in one history step and shows the selection; Shift
// widens the ranges and keeps picking; clicks outside the image change nothing. Also the two
// grading commands and the matte layer the document shows.
#include "panels/gradeui/pick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "adjust/grade.hpp"
#include "app/state.hpp"
#include "cpu_composite.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/gradeui/tabs.hpp"
#include "panels/handlers.hpp"

namespace {

constexpr std::uint64_t W = 40, H = 20;
constexpr raster::Rgba16 RED{55000, 8000, 8000, 65535}, GREEN{9000, 50000, 9000, 65535};

struct PickRig {
  app::App app;
  app::Ui ui;
  PickRig() {
    handlers::register_all(app.handlers);  // as the main window does
    document::DocumentContent c;
    c.width = W;
    c.height = H;
    document::Layer px;
    px.id = 1;
    px.name = "photo";
    auto r = raster::new_rgba16(W, H, RED);
    // The right half green.
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = W / 2; x < W; ++x)
        r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = GREEN;
    px.content = document::Pixels{std::move(r)};
    c.layers.push_back(std::move(px));
    c.next_layer_id = 2;
    c.active = 0;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    app.hooks.composite = testenv::cpu_composite;
    gradeui::state(app).open = true;
    gradeui::state(app).pick = true;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
  const adjust::Qualifier* qualifier() const {
    const auto* a =
        std::get_if<adjust::Adjustments>(&app.active->doc.content.active_layer()->content);
    return a ? &a->grade.qualifier : nullptr;
  }
};

float hue_of(raster::Rgba16 c) {
  return grade::oklch({c[0] / 65535.0f, c[1] / 65535.0f, c[2] / 65535.0f}).h;
}

float hue_distance(float a, float b) {
  const float d = std::fabs(std::fmod(a - b + 720.0f, 360.0f));
  return std::min(d, 360.0f - d);
}

TEST(QualifierPick, AClickSetsTheRangesOnANewGradeLayer) {
  PickRig r;
  ASSERT_TRUE(gradeui::qualifier_click(r.app, r.ui, 5.5f, 10.0f, false));
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Qualifier"});
  const auto& layers = r.app.active->doc.content.layers;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[1].name, "Color Grade 1");
  const adjust::Qualifier* q = r.qualifier();
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->on);
  EXPECT_LT(hue_distance(q->hue, hue_of(RED)), 0.5f);
  EXPECT_FLOAT_EQ(q->hue_width, 8.0f);  // one colour: the least width
  EXPECT_LT(q->chroma[1], 1.0f);
  EXPECT_LT(q->lum[1], 1.0f);
  // A plain click ends the pick and shows what the node now touches, with a toast.
  EXPECT_FALSE(gradeui::state(r.app).pick);
  EXPECT_TRUE(gradeui::state(r.app).matte);
  ASSERT_EQ(r.app.toasts.size(), 1u);
  EXPECT_EQ(r.app.toasts[0].text, "Showing the selection");
}

TEST(QualifierPick, ShiftClickWidensAndKeepsPicking) {
  PickRig r;
  ASSERT_TRUE(gradeui::qualifier_click(r.app, r.ui, 5.5f, 10.0f, false));
  adjust::Qualifier first = *r.qualifier();
  gradeui::state(r.app).pick = true;
  ASSERT_TRUE(gradeui::qualifier_click(r.app, r.ui, 35.0f, 10.0f, true));
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Qualifier", "Qualifier"}));
  EXPECT_EQ(r.app.active->doc.content.layers.size(), 2u);  // the same grade layer
  const adjust::Qualifier* q = r.qualifier();
  EXPECT_GT(q->hue_width, first.hue_width);
  EXPECT_LE(hue_distance(q->hue, hue_of(RED)), q->hue_width);
  EXPECT_LE(hue_distance(q->hue, hue_of(GREEN)), q->hue_width);
  EXPECT_TRUE(gradeui::state(r.app).pick);
  // The selection view was already on: no second toast.
  EXPECT_EQ(r.app.toasts.size(), 1u);
}

TEST(QualifierPick, KeepsSoftnessAndInversionOfTheLayer) {
  PickRig r;
  ASSERT_TRUE(gradeui::qualifier_click(r.app, r.ui, 5.5f, 10.0f, false));
  auto& a = std::get<adjust::Adjustments>(r.app.active->doc.content.active_layer()->content);
  a.grade.qualifier.soft = 0.8f;
  a.grade.qualifier.invert = true;
  document::refresh_reduced(r.app.active->doc);
  ASSERT_TRUE(gradeui::qualifier_click(r.app, r.ui, 35.0f, 10.0f, false));
  EXPECT_FLOAT_EQ(r.qualifier()->soft, 0.8f);
  EXPECT_TRUE(r.qualifier()->invert);
  EXPECT_LT(hue_distance(r.qualifier()->hue, hue_of(GREEN)), 0.5f);
}

TEST(QualifierPick, OutsideTheImageNothingHappens) {
  PickRig r;
  for (const auto& p : {std::array{-1.0f, 5.0f}, std::array{40.0f, 5.0f}, std::array{5.0f, 20.5f}})
    EXPECT_FALSE(gradeui::qualifier_click(r.app, r.ui, p[0], p[1], false));
  EXPECT_TRUE(r.labels().empty());
  EXPECT_TRUE(gradeui::state(r.app).pick);
  EXPECT_EQ(r.app.active->doc.content.layers.size(), 1u);
}

TEST(GradeCommands, QualifierPickAndSelectionView) {
  PickRig r;
  gradeui::state(r.app).open = false;
  gradeui::state(r.app).pick = false;
  r.app.run_command(r.ui, command::Command::GradeQualifier);
  EXPECT_TRUE(gradeui::state(r.app).open);
  EXPECT_TRUE(gradeui::state(r.app).pick);
  EXPECT_EQ(gradeui::state(r.app).tab, gradeui::TAB_QUALIFIER);
  r.app.run_command(r.ui, command::Command::GradeQualifier);
  EXPECT_FALSE(gradeui::state(r.app).pick);
  r.app.run_command(r.ui, command::Command::GradeMatte);
  EXPECT_TRUE(gradeui::state(r.app).matte);
  r.app.run_command(r.ui, command::Command::GradeMatte);
  EXPECT_FALSE(gradeui::state(r.app).matte);
  EXPECT_TRUE(r.app.toasts.empty());  // neither is refused as missing
}

TEST(MatteLayer, FollowsTheActiveGradeLayerWhileShown) {
  PickRig r;
  ASSERT_TRUE(gradeui::qualifier_click(r.app, r.ui, 5.5f, 10.0f, false));
  document::Document& doc = r.app.active->doc;
  doc.view_dirty = false;
  gradeui::keep_matte_layer(r.app);
  EXPECT_EQ(doc.content.grade_selection_layer, doc.content.layers[1].id);
  EXPECT_EQ(doc.reduced.grade_selection_layer, doc.content.layers[1].id);
  EXPECT_TRUE(doc.view_dirty);
  // Unchanged: the view is not marked again.
  doc.view_dirty = false;
  gradeui::keep_matte_layer(r.app);
  EXPECT_FALSE(doc.view_dirty);
  // A pixel layer active: no matte, marked once more.
  doc.content.active = 0;
  gradeui::keep_matte_layer(r.app);
  EXPECT_FALSE(doc.content.grade_selection_layer.has_value());
  EXPECT_TRUE(doc.view_dirty);
  // Window closed: none either.
  doc.content.active = 1;
  gradeui::state(r.app).open = false;
  gradeui::keep_matte_layer(r.app);
  EXPECT_FALSE(doc.content.grade_selection_layer.has_value());
}

}  // namespace
