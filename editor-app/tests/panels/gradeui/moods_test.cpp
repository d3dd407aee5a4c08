// The Moods tab: the mood table's values, applying a mood, the selected mark, the thumbnail crop,
// the look-up table kernel of the previews, and a card click in the real window body making
// exactly one history step.
#include "panels/gradeui/moods.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <functional>

#include <cmath>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "cpu_composite.hpp"
#include "headless_ui.hpp"
#include "job.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/gradeui/tabs.hpp"

namespace {

using gradeui::apply_mood;
using gradeui::mood_presets;
using gradeui::mood_selected;

const gradeui::MoodPreset& mood(std::string_view key) {
  for (const auto& m : mood_presets())
    if (m.key == key) return m;
  ADD_FAILURE() << "no mood " << key;
  return mood_presets()[0];
}

TEST(MoodTable, TwelveMoodsInOrderWithTheirValues) {
  const auto t = mood_presets();
  ASSERT_EQ(t.size(), 12u);
  const std::vector<std::string_view> keys = {"mood.epic",    "mood.nostalgia",   "mood.melancholy",
                                              "mood.tension", "mood.serenity",    "mood.passion",
                                              "mood.dream",   "mood.noir",        "mood.neon",
                                              "mood.autumn",  "mood.technicolor", "mood.western"};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(t[i].key, keys[i]) << i;
  // An amount at an angle: 0.45 at 190 degrees.
  const adjust::Grade& epic = t[0].grade;
  EXPECT_NEAR(epic.shadows.x, -0.4432f, 1e-4f);
  EXPECT_NEAR(epic.shadows.y, -0.0781f, 1e-4f);
  EXPECT_FLOAT_EQ(epic.shadows.saturation, 0.05f);
  EXPECT_EQ(epic.harmony, adjust::Harmony::Complementary);
  EXPECT_FLOAT_EQ(epic.harmony_hue, 55.0f);  // the base value where the row gives none
  // A wheel given only its master keeps x = y = 0.
  const adjust::Grade& mel = mood("mood.melancholy").grade;
  EXPECT_EQ(mel.lift.x, 0.0f);
  EXPECT_FLOAT_EQ(mel.lift.master, 0.08f);
  // Curves: the hue-to-saturation curve of Nostalgia, the hue-to-hue curve of Autumn.
  const adjust::Grade& nos = mood("mood.nostalgia").grade;
  ASSERT_EQ(nos.curves[1].n, 3);
  EXPECT_FLOAT_EQ(nos.curves[1].pts[1][0], 0.75f);
  EXPECT_FLOAT_EQ(nos.curves[1].pts[1][1], -0.4f);
  EXPECT_EQ(mood("mood.autumn").grade.curves[0].n, 4);
  EXPECT_FLOAT_EQ(mood("mood.neon").grade.skin, 0.8f);
  for (const auto& m : t) {
    EXPECT_EQ(m.grade.lut, adjust::LutRef{}) << m.key;
    EXPECT_EQ(m.grade.qualifier, adjust::Qualifier{}) << m.key;
    EXPECT_EQ(m.grade.warp, adjust::Grade{}.warp) << m.key;
  }
}

TEST(MoodApply, KeepsMixLutAndQualifierAndNeverLowersSkin) {
  adjust::Grade g;
  g.mix = 0.4f;
  g.lut = {7, 0.5f, false};
  g.qualifier.on = true;
  g.qualifier.hue = 120.0f;
  const adjust::Grade neon = apply_mood(g, mood("mood.neon"));
  EXPECT_FLOAT_EQ(neon.skin, 0.8f);
  EXPECT_FLOAT_EQ(neon.mix, 0.4f);
  EXPECT_EQ(neon.lut, g.lut);
  EXPECT_EQ(neon.qualifier, g.qualifier);
  const adjust::Grade epic = apply_mood(neon, mood("mood.epic"));
  EXPECT_FLOAT_EQ(epic.skin, 0.8f);
  // Values the mood does not mention go back to the base: Dream's pivot after Epic.
  const adjust::Grade dream = apply_mood(adjust::Grade{}, mood("mood.dream"));
  EXPECT_FLOAT_EQ(dream.pivot, -0.5f);
  EXPECT_FLOAT_EQ(apply_mood(dream, mood("mood.epic")).pivot, 0.0f);
}

TEST(MoodApply, SelectedMarkFollowsTheLookOnly) {
  const auto& epic = mood("mood.epic");
  adjust::Grade g = apply_mood(adjust::Grade{}, epic);
  EXPECT_TRUE(mood_selected(g, epic));
  EXPECT_FALSE(mood_selected(g, mood("mood.noir")));
  struct Case {
    const char* name;
    void (*change)(adjust::Grade&);
    bool still;
  };
  const Case cases[] = {
      {"skin", [](adjust::Grade& x) { x.skin = 0.1f; }, true},
      {"mix", [](adjust::Grade& x) { x.mix = 0.3f; }, true},
      {"lut", [](adjust::Grade& x) { x.lut.id = 9; }, true},
      {"qualifier", [](adjust::Grade& x) { x.qualifier.on = true; }, true},
      {"contrast", [](adjust::Grade& x) { x.contrast = 0.3f; }, false},
      {"density", [](adjust::Grade& x) { x.density = 0.01f; }, false},
  };
  for (const Case& c : cases) {
    adjust::Grade x = g;
    c.change(x);
    EXPECT_EQ(mood_selected(x, epic), c.still) << c.name;
  }
}

TEST(MoodThumbnails, CentreCropFillsThePicture) {
  const auto whole = gradeui::crop_uv(132, 86);
  EXPECT_NEAR(whole[0], 0.0f, 1e-6f);
  EXPECT_NEAR(whole[1], 0.0f, 1e-6f);
  EXPECT_NEAR(whole[2], 1.0f, 1e-6f);
  EXPECT_NEAR(whole[3], 1.0f, 1e-6f);
  const auto wide = gradeui::crop_uv(300, 100);  // aspect 3: cut left and right
  EXPECT_NEAR(wide[0], 0.5f - 1.5348837f / 6.0f, 1e-5f);
  EXPECT_FLOAT_EQ(wide[1], 0.0f);
  const auto tall = gradeui::crop_uv(100, 200);  // cut top and bottom
  EXPECT_FLOAT_EQ(tall[0], 0.0f);
  EXPECT_NEAR(tall[1], 0.5f - 0.5f / (2.0f * 1.5348837f), 1e-5f);
  const auto flat = gradeui::crop_uv(10, 0);  // height 0 counts as 1
  EXPECT_NEAR(flat[0], 0.5f - 1.5348837f / 20.0f, 1e-5f);
}

// A table of a multilinear function, which trilinear interpolation reproduces exactly inside
// every cell: (r g b, 1/4 + g/2 - b/4, 1 - r) at the grid's values.
std::vector<float> multilinear_table() {
  constexpr std::size_t N = gradeui::MOOD_LUT_SIDE;
  std::vector<float> t(gradeui::MOOD_LUT_FLOATS);
  for (std::size_t b = 0; b < N; ++b)
    for (std::size_t g = 0; g < N; ++g)
      for (std::size_t r = 0; r < N; ++r) {
        const float u = float(r) / 16, v = float(g) / 16, w = float(b) / 16;
        float* e = &t[(r + N * g + N * N * b) * 3];
        e[0] = u * v * w;
        e[1] = 0.25f + 0.5f * v - 0.25f * w;
        e[2] = 1.0f - u;
      }
  return t;
}

struct LutRig {
  std::vector<float> table = multilinear_table();
  raster::RgbaRaster src, dst;
  static constexpr raster::Rgba FILL{0.1f, 0.2f, 0.3f, 0.4f};
  // 300 x 10: two tiles across, the second mostly outside the image.
  explicit LutRig(std::vector<raster::Rgba> first_pixels)
      : src(raster::RgbaRaster::make(300, 10, {0.5f, 0.5f, 0.5f, 1}).value()),
        dst(raster::RgbaRaster::make(300, 10, {9, 9, 9, 9}).value()) {
    for (std::size_t i = 0; i < first_pixels.size(); ++i) src.tile_mut(0)[i] = first_pixels[i];
    src.tile_mut(1)[43 + 9 * raster::TILE] = {1.5f, 1.5f, 1.5f, 1};  // (299, 9)
  }
  void run(std::size_t first, std::size_t last) {
    gradeui::lut_tile_kernel(
        first, last, src,
        std::span<const float, gradeui::MOOD_LUT_FLOATS>(table.data(), table.size()), dst, FILL);
  }
};

// Each element goes through the table between its eight neighbours, channels clamped to 0..1
// (NaN as 0) and alpha untouched; elements outside the image keep the fill value.
TEST(LutTileKernel, TrilinearThroughTheTableWithClampedChannels) {
  const float nan = std::nanf("");
  struct Case {
    raster::Rgba in, want;
  };
  const auto f = [](float r, float g, float b, float a) {
    return raster::Rgba{r * g * b, 0.25f + 0.5f * g - 0.25f * b, 1.0f - r, a};
  };
  const std::vector<Case> cases = {
      {{0.3f, 0.7f, 0.55f, 0.8f}, f(0.3f, 0.7f, 0.55f, 0.8f)},
      {{0.0625f, 0.5f, 1.0f, 1.0f}, f(0.0625f, 0.5f, 1.0f, 1.0f)},  // on grid points
      {{1.5f, 1.0f, 2.0f, 1.7f}, f(1, 1, 1, 1.7f)},                 // the last cell, f = 1
      {{-0.2f, 0.5f, nan, -0.3f}, f(0, 0.5f, 0, -0.3f)},
  };
  std::vector<raster::Rgba> in;
  for (const Case& c : cases) in.push_back(c.in);
  LutRig rig(in);
  rig.run(0, 2);
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (std::size_t c = 0; c < 4; ++c)
      EXPECT_NEAR(rig.dst.get(i, 0)[c], cases[i].want[c], 1e-5f) << "case " << i << " lane " << c;
  EXPECT_NEAR(rig.dst.get(299, 9)[1], 0.5f, 1e-6f);  // the right edge is graded too
  // Beyond the right edge (x 300) and below the bottom (y 10): the fill value.
  EXPECT_EQ(rig.dst.tile(1)[44], LutRig::FILL);
  EXPECT_EQ(rig.dst.tile(0)[10 * raster::TILE], LutRig::FILL);
}

// Only the slots of the range are replaced, and none once the job is cancelled.
TEST(LutTileKernel, TheRangeOnlyAndNothingOnceCancelled) {
  LutRig rig({});
  const auto before0 = rig.dst.tile_handle(0), before1 = rig.dst.tile_handle(1);
  {
    const job::JobPtr stopped = job::make_job();
    stopped->request_cancel();
    job::ScopedCurrent scope(stopped);
    rig.run(0, 2);
  }
  EXPECT_EQ(rig.dst.tile_handle(0), before0);
  EXPECT_EQ(rig.dst.tile_handle(1), before1);
  rig.run(1, 2);
  EXPECT_EQ(rig.dst.tile_handle(0), before0);
  EXPECT_NE(rig.dst.tile_handle(1), before1);
  EXPECT_NEAR(rig.dst.get(299, 9)[0], 1.0f, 1e-6f);
}

// The window body on a headless context with one tab shown (the Moods tab unless told).
struct MoodsRig {
  testenv::HeadlessUi h{1280, 312};
  app::App app;
  app::Ui ui;
  explicit MoodsRig(std::uint8_t tab = gradeui::TAB_MOODS) {
    document::DocumentContent c;
    c.width = 16;
    c.height = 12;
    document::Layer px;
    px.id = 1;
    px.name = "photo";
    px.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
    c.layers.push_back(std::move(px));
    c.next_layer_id = 2;
    c.active = 0;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    gradeui::state(app).open = true;
    gradeui::state(app).tab = tab;

    // The vectorscope and the mood previews start no threads here.
    app.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  }
  void frame(ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 312));
    ImGui::Begin("##grade", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    gradeui::grade_window(app, ui, false);
    ImGui::End();
    ImGui::Render();
    if (!down) app.gesture_step_taken = false;
  }
  void click(ImVec2 at) {
    frame(at, false);
    frame(at, true);
    frame(at, false);
    frame(at, false);
  }
  const adjust::Grade* grade() const {
    const auto* a =
        std::get_if<adjust::Adjustments>(&app.active->doc.content.active_layer()->content);
    return a ? &a->grade : nullptr;
  }
};

TEST(MoodsTab, ACardClickAppliesItsMoodInOneStep) {
  // The first card: probe down the left column until a click grades the photo.
  MoodsRig r;
  const float x = ImGuiStyle().WindowPadding.x + 68;
  for (float y = 40; y < 300 && !r.grade(); y += 6) r.click(ImVec2(x, y));
  ASSERT_NE(r.grade(), nullptr) << "no mood card found";
  EXPECT_TRUE(mood_selected(*r.grade(), mood("mood.epic")));
  const auto& h = r.app.active->doc.history.entries;
  // The new grade layer's step covers the grade stored in it.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].label, "Adjustment layer");
  EXPECT_EQ(r.app.active->doc.content.active_layer()->name, "Color Grade 1");
}

// "Reset qualifier" leaves the default qualifier, switched off, though its ranges moved back:
// the moved ranges switch a qualifier on only when the user moved them.
TEST(QualifierTab, ResetSwitchesTheQualifierOff) {
  MoodsRig r(gradeui::TAB_QUALIFIER);
  gradeui::add_grade_layer(r.app);
  auto& a = std::get<adjust::Adjustments>(r.app.active->doc.content.active_layer()->content);
  a.grade.qualifier.on = true;
  a.grade.qualifier.hue = 28;
  a.grade.qualifier.hue_width = 8;
  a.grade.qualifier.lum = {0.45f, 0.69f};
  // Probe down the tab's left column until a click moves the hue back (the other controls
  // there arm the pick or toggle a box); that click must leave the default qualifier.
  const float x = ImGuiStyle().WindowPadding.x + 60;
  const auto q = [&r] { return r.grade()->qualifier; };
  for (float y = 30; y < 300 && q().hue != adjust::Qualifier{}.hue; y += 4) r.click(ImVec2(x, y));
  ASSERT_EQ(q().hue, adjust::Qualifier{}.hue) << "no reset found";
  EXPECT_FALSE(q().on);
  EXPECT_TRUE(q() == adjust::Qualifier{});
}

TEST(MoodPreviews, CutSizeAndOneJobPerKey) {
  EXPECT_EQ(gradeui::mood_preview_size(6000, 4000), (std::array<std::uint64_t, 2>{264, 176}));
  EXPECT_EQ(gradeui::mood_preview_size(100, 50), (std::array<std::uint64_t, 2>{100, 50}));
  EXPECT_EQ(gradeui::mood_preview_size(10000, 10), (std::array<std::uint64_t, 2>{10000, 10}));

  MoodsRig r;
  document::DocumentContent& c = r.app.active->doc.content;
  EXPECT_EQ(gradeui::mood_cut(c), 1u);  // a pixel layer active: it is included
  std::vector<std::function<void()>> bodies;
  std::vector<std::string> names;
  r.app.hooks.spawn = [&](std::string name, std::function<void()> body) {
    names.push_back(name);
    bodies.push_back(std::move(body));
    return true;
  };
  r.app.hooks.composite = testenv::cpu_composite;
  ui::MemoryTextures textures;
  EXPECT_TRUE(gradeui::mood_previews(r.app, r.ui, &textures).empty());
  ASSERT_EQ(names, std::vector<std::string>{"mood thumbnails"});
  // No second job while one runs, nor while a pointer button is down.
  gradeui::mood_previews(r.app, r.ui, &textures);
  EXPECT_EQ(names.size(), 1u);
  bodies[0]();
  const auto thumbs = gradeui::mood_previews(r.app, r.ui, &textures);
  ASSERT_EQ(thumbs.size(), 12u);
  EXPECT_FLOAT_EQ(thumbs[0].width, 16.0f);
  EXPECT_FLOAT_EQ(thumbs[0].height, 12.0f);
  const auto* t0 = textures.find("mood-0");
  const auto* t11 = textures.find("mood-11");
  ASSERT_TRUE(t0 && t11);
  EXPECT_EQ(t0->opts.filter, ui::Filter::Linear);
  // Different looks give different pictures.
  EXPECT_NE(t0->rgba, textures.find("mood-7")->rgba);
  gradeui::mood_previews(r.app, r.ui, &textures);
  EXPECT_EQ(names.size(), 1u);  // up to date
  // With a grade layer active the previews show what lies below it, so grading it changes
  // nothing; painting below does.
  gradeui::add_grade_layer(r.app);
  EXPECT_EQ(gradeui::mood_cut(r.app.active->doc.reduced), 1u);
  gradeui::mood_previews(r.app, r.ui, &textures);
  EXPECT_EQ(names.size(), 1u);
  r.ui.pointer_held = true;
  std::get<document::Pixels>(c.layers[0].content).raster =
      raster::new_rgba16(16, 12, {60000, 1000, 1000, 65535});
  document::refresh_reduced(r.app.active->doc);
  gradeui::mood_previews(r.app, r.ui, &textures);
  EXPECT_EQ(names.size(), 1u);
  r.ui.pointer_held = false;
  gradeui::mood_previews(r.app, r.ui, &textures);
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
