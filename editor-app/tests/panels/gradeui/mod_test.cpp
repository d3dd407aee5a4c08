// The colour-grading window on a headless toolkit context (real frames, injected pointer): one
// history step per gesture, the grade layer made by the first edit, the window's visibility by
// colour mode, and the .cube export and import through scripted choosers, checked against our
// own reader and OpenColorIO's ociobakelut.
#include "panels/gradeui/mod.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "adjust/grade.hpp"
#include "app/state.hpp"
#include "cube.hpp"
#include "headless_ui.hpp"
#include "panels/gradeui/column.hpp"
#include "panels/gradeui/tabs.hpp"
#include "panels/handlers.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;

document::Layer pixel_layer(std::uint64_t id, std::string name) {
  document::Layer l;
  l.id = id;
  l.name = std::move(name);
  l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
  return l;
}

document::Layer grade_layer(std::uint64_t id, std::string name) {
  document::Layer l;
  l.id = id;
  l.name = std::move(name);
  l.content = adjust::Adjustments{};
  return l;
}

constexpr float WINDOW_W = 1280, WINDOW_H = 312;

struct Rig {
  testenv::HeadlessUi h{WINDOW_W, WINDOW_H};
  app::App app;
  app::Ui ui;

  explicit Rig(std::vector<document::Layer> layers, std::uint8_t mode = document::MODE_RGB) {
    handlers::register_all(app.handlers);  // as the main window does
    document::DocumentContent c;
    c.width = 16;
    c.height = 12;
    c.mode = mode;
    c.next_layer_id = layers.size() + 1;
    c.active = layers.size() - 1;
    c.layers = std::move(layers);
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    gradeui::state(app).open = true;

    // The vectorscope and the mood previews start no threads here.
    app.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  }

  void frame(ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(WINDOW_W, WINDOW_H));
    ImGui::Begin("##grade", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    gradeui::grade_window(app, ui, false);
    ImGui::End();
    ImGui::Render();
    if (!down) app.gesture_step_taken = false;  // as the logic pass does
  }
  // Press at `from`, move in `steps` frames to `to`, release.
  void drag(ImVec2 from, ImVec2 to, int steps = 6) {
    frame(from, false);
    frame(from, true);
    for (int i = 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      frame(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t), true);
    }
    frame(to, false);
    frame(to, false);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
  const document::Layer& layer() const { return *app.active->doc.content.active_layer(); }
  const adjust::Grade* grade() const {
    const auto* a = std::get_if<adjust::Adjustments>(&layer().content);
    return a ? &a->grade : nullptr;
  }
};

// Where the lift wheel is: the first point down the middle of the first wheel column where a
// drag moves the lift (probed on throw-away rigs, as the layout depends on the toolkit's font).
ImVec2 lift_wheel_centre() {
  // The window's padding, then half a wheel column (the widest, as the window is wide).
  const float x = ImGuiStyle().WindowPadding.x + 95;
  for (float y = 30; y < WINDOW_H; y += 4) {
    Rig r({grade_layer(1, "probe")});
    r.drag(ImVec2(x, y), ImVec2(x + 20, y));
    if (r.grade()->lift.x != 0.0f) return ImVec2(x, y + 30);  // well inside the disc
  }
  ADD_FAILURE() << "no lift wheel found";
  return ImVec2(x, 100);
}

TEST(GradeWindow, WheelDragOnAGradeLayerIsOneHistoryStep) {
  const ImVec2 c = lift_wheel_centre();
  Rig r({pixel_layer(1, "photo"), grade_layer(2, "Look")});
  r.drag(c, ImVec2(c.x + 30, c.y - 20), 10);
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Color grading"});
  EXPECT_GT(r.grade()->lift.x, 0.0f);
  EXPECT_GT(r.grade()->lift.y, 0.0f);
  EXPECT_EQ(r.grade()->lift.master, 0.0f);  // the wheel never changes the master
  EXPECT_TRUE(r.app.active->doc.changed);
  // A second gesture is a second step.
  r.drag(c, ImVec2(c.x - 10, c.y));
  EXPECT_EQ(r.labels().size(), 2u);
}

TEST(GradeWindow, FirstEditOnAPixelLayerCreatesTheGradeLayer) {
  const ImVec2 c = lift_wheel_centre();
  for (const std::uint8_t mode : {document::MODE_RGB, document::MODE_LAB}) {
    SCOPED_TRACE(int(mode));
    Rig r({pixel_layer(1, "photo")}, mode);
    // Opening the window and switching tabs creates nothing.
    for (std::uint8_t t = 0; t < gradeui::TAB_COUNT; ++t) {
      gradeui::state(r.app).tab = t;
      r.frame(ImVec2(5, 5), false);
    }
    gradeui::state(r.app).tab = gradeui::TAB_WHEELS;
    r.frame(ImVec2(5, 5), false);
    EXPECT_TRUE(r.labels().empty());
    EXPECT_EQ(r.app.active->doc.content.layers.size(), 1u);

    r.drag(c, ImVec2(c.x + 25, c.y));
    EXPECT_EQ(r.labels(), std::vector<std::string>{"Adjustment layer"});
    const auto& layers = r.app.active->doc.content.layers;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(r.app.active->doc.content.active, 1u);  // above the pixel layer, and current
    EXPECT_EQ(r.layer().name, "Color Grade 1");
    ASSERT_NE(r.grade(), nullptr);
    EXPECT_GT(r.grade()->lift.x, 0.0f);
    // Undo takes the layer away again.
    document::undo(r.app.active->doc);
    EXPECT_EQ(r.app.active->doc.content.layers.size(), 1u);
  }
}

TEST(GradeWindow, CurvePlotGesturesAreOneStepEach) {
  // Down the plot's left part, the first height where a click adds a point to the luminance vs
  // saturation curve.
  for (float y = 40; y < WINDOW_H; y += 6) {
    Rig r({pixel_layer(1, "photo"), grade_layer(2, "Look")});
    gradeui::state(r.app).tab = gradeui::TAB_CURVES;
    gradeui::state(r.app).curve = 3;
    r.drag(ImVec2(200, y), ImVec2(200, y), 0);
    if (r.grade()->curves[3].n == 0) continue;
    EXPECT_EQ(r.grade()->curves[3].n, 1);
    EXPECT_EQ(r.labels(), std::vector<std::string>{"Color grading"});
    // A drag that starts away from the points adds one and carries it: one more step, however
    // many frames it takes.
    for (int i = 0; i < 20; ++i) r.frame(ImVec2(5, 5), false);  // no double click
    r.drag(ImVec2(400, y + 40), ImVec2(400, y + 8), 8);
    EXPECT_EQ(r.labels().size(), 2u);
    ASSERT_EQ(r.grade()->curves[3].n, 2);
    EXPECT_GT(r.grade()->curves[3].pts[1][1], 0.5f);  // near the top of the plot
    return;
  }
  ADD_FAILURE() << "no curve plot found";
}

TEST(GradeWindow, CommitRules) {
  Rig r({pixel_layer(1, "photo")});
  // A neutral edit without a grade layer makes nothing.
  gradeui::Working w = gradeui::working_copy(r.app);
  ASSERT_TRUE(w.no_layer);
  w.edited.grade.low_range = -2.0f;
  gradeui::commit(r.app, w);
  EXPECT_TRUE(r.labels().empty());
  // An edit of the grade hides the selection view.
  gradeui::state(r.app).matte = true;
  w.edited.grade.saturation = 0.3f;
  gradeui::commit(r.app, w);
  EXPECT_FALSE(gradeui::state(r.app).matte);
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Adjustment layer"});
  EXPECT_FLOAT_EQ(r.grade()->saturation, 0.3f);
  // On the grade layer, a change outside the grade keeps the selection view.
  r.app.gesture_step_taken = false;
  gradeui::state(r.app).matte = true;
  gradeui::Working v = gradeui::working_copy(r.app);
  v.edited.exposure = 0.5f;
  gradeui::commit(r.app, v);
  EXPECT_TRUE(gradeui::state(r.app).matte);
  EXPECT_EQ(r.labels().back(), "Color grading");
  // Nothing changed: nothing recorded.
  r.app.gesture_step_taken = false;
  gradeui::commit(r.app, gradeui::working_copy(r.app));
  EXPECT_EQ(r.labels().size(), 2u);
}

// Choosing another node applies a gradient laid before it, as every change of layer does.
TEST(GradeWindow, ChoosingANodeAppliesAPendingGradient) {
  Rig r({pixel_layer(1, "photo"), grade_layer(2, "grade a"), grade_layer(3, "grade b")});
  std::vector<std::string> applied;
  r.app.hooks.commit_gradient = [&](app::App& app, std::string label) {
    applied.push_back(label);
    app.active->gradient.reset();
  };
  r.app.active->gradient.emplace();
  gradeui::choose_node(r.app, 1);
  EXPECT_EQ(applied.size(), 1u);
  EXPECT_FALSE(r.app.active->gradient);
  EXPECT_EQ(r.app.active->doc.content.active, 1u);
}

TEST(GradeWindow, ShownOnlyForRgbAndLabDocuments) {
  for (const auto& [mode, shown] :
       {std::pair{document::MODE_RGB, true}, std::pair{document::MODE_LAB, true},
        std::pair{document::MODE_GRAY, false}, std::pair{document::MODE_CMYK, false}}) {
    Rig r({pixel_layer(1, "photo")}, mode);
    gradeui::state(r.app).pick = true;  // armed on another document
    EXPECT_EQ(gradeui::window_shown(r.app), shown) << int(mode);
    EXPECT_TRUE(gradeui::state(r.app).open);  // the flag keeps its value
    EXPECT_EQ(gradeui::state(r.app).pick, shown) << int(mode);
    r.app.library.shown = true;
    EXPECT_FALSE(gradeui::window_shown(r.app));
  }
  Rig r({pixel_layer(1, "photo")});
  gradeui::state(r.app).pick = true;
  gradeui::state(r.app).open = false;
  EXPECT_FALSE(gradeui::window_shown(r.app));
  EXPECT_FALSE(gradeui::state(r.app).pick);
}

// Each kind of control of the remaining tabs and of the right column, found by probing the
// window (the layout depends on the toolkit's font): the first gesture of the kind at a point of
// the probe grid that changes the field. It must change only through one history step, and the
// document must take it (the canvas shows the changed document).
TEST(GradeWindow, EveryControlKindChangesTheGradeInOneStep) {
  enum class Gesture { Click, Drag };
  struct Case {
    const char* what;
    std::uint8_t tab;
    Gesture gesture;
    float x0, x1;  // the probed columns
    std::function<bool(const adjust::Grade&)> changed;
  };
  const float right = WINDOW_W - 240;  // the right column and beyond
  const Case cases[] = {
      {"warper mesh point", gradeui::TAB_WARPER, Gesture::Drag, 0, 330,
       [](const adjust::Grade& g) { return g.warp != adjust::Grade{}.warp; }},
      {"harmony kind button", gradeui::TAB_HARMONY, Gesture::Click, 300, right,
       [](const adjust::Grade& g) { return g.harmony != adjust::Harmony::Off; }},
      {"harmony strength slider", gradeui::TAB_HARMONY, Gesture::Drag, 300, right,
       [](const adjust::Grade& g) { return g.harmony_strength != 0.5f; }},
      {"LUT space radio button", gradeui::TAB_LUT, Gesture::Click, 300, right,
       [](const adjust::Grade& g) { return !g.lut.srgb; }},
      {"qualifier check box", gradeui::TAB_QUALIFIER, Gesture::Click, 0, 250,
       [](const adjust::Grade& g) { return g.qualifier.invert; }},
      {"qualifier hue bar", gradeui::TAB_QUALIFIER, Gesture::Drag, 250, right,
       [](const adjust::Grade& g) { return g.qualifier.hue_width < 180.0f && g.qualifier.on; }},
      {"qualifier softness slider", gradeui::TAB_QUALIFIER, Gesture::Drag, 250, right,
       [](const adjust::Grade& g) { return g.qualifier.soft != 0.35f && !g.qualifier.on; }},
      {"intensity slider", gradeui::TAB_LUT, Gesture::Drag, right, WINDOW_W,
       [](const adjust::Grade& g) { return g.mix != 1.0f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool found = false;
    for (float y = 36; y < WINDOW_H && !found; y += 8)
      for (float x = c.x0 + 6; x < c.x1 && !found; x += 12) {
        Rig r({pixel_layer(1, "photo"), grade_layer(2, "Look")});
        gradeui::state(r.app).tab = c.tab;
        if (c.gesture == Gesture::Click)
          r.drag(ImVec2(x, y), ImVec2(x, y), 0);
        else
          r.drag(ImVec2(x, y), ImVec2(x + 40, y - 30), 6);
        if (!c.changed(*r.grade())) continue;
        found = true;
        EXPECT_EQ(r.labels(), std::vector<std::string>{"Color grading"}) << x << "," << y;
        EXPECT_TRUE(r.app.active->doc.changed);
        EXPECT_TRUE(r.app.active->doc.view_dirty);
      }
    EXPECT_TRUE(found) << "no control found";
  }
}

// Every tab's columns keep their lines within their width, in both languages and with a mesh
// point chosen: a long hint wraps rather than runs past the column's edge, where the end of its
// sentence was cut off, and the warper's two reset buttons go on two lines where the Spanish
// labels do not fit side by side.
TEST(GradeWindow, EveryTabsColumnsKeepTheirLinesWithinTheirWidth) {
  for (const settings::Lang lang : {settings::Lang::En, settings::Lang::Es})
    for (std::uint8_t tab = 0; tab < gradeui::TAB_COUNT; ++tab) {
      SCOPED_TRACE(gradeui::TAB_KEYS[tab]);
      SCOPED_TRACE(lang == settings::Lang::Es ? "es" : "en");
      Rig r({pixel_layer(1, "photo"), grade_layer(2, "Look")});
      r.app.settings.lang = lang;
      gradeui::state(r.app).tab = tab;
      gradeui::state(r.app).warp_point = std::array<std::uint8_t, 2>{2, 2};
      // A column's scroll bar comes a frame after the content that needs it, and its content
      // is measured a frame after that.
      for (int i = 0; i < 3; ++i) r.frame(ImVec2(-1, -1), false);
      for (const ImGuiWindow* w : GImGui->Windows) {
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow) || !w->WasActive) continue;
        EXPECT_LE(w->ContentSize.x, w->WorkRect.Max.x - w->WorkRect.Min.x + 0.5f) << w->Name;
      }
    }
}

// ---- .cube export and import ----

TEST(GradeCube, FileNames) {
  struct Case {
    const char *in, *want;
  };
  for (const Case c : {Case{"look.CUBE", "look.CUBE"}, Case{"look.txt", "look.txt.cube"},
                       Case{"dir.v2/look", "dir.v2/look.cube"}, Case{".cube", ".cube.cube"},
                       Case{"a.Cube", "a.Cube"}})
    EXPECT_EQ(gradeui::with_cube_extension(c.in), fs::path(c.want)) << c.in;
  EXPECT_EQ(gradeui::file_stem("/photos/warm.film.tif"), "warm.film");
  EXPECT_EQ(gradeui::file_stem("/photos/.hidden"), ".hidden");
  EXPECT_EQ(gradeui::file_stem("/photos/"), "");
}

TEST(GradeCube, FormatKeepsNegativeZeroAndSixDecimals) {
  const std::vector<float> lattice = {
      -0.0000001f, 0.5f, 1.0f, 0.1234567f, -0.25f, 2.0f, 0, 0, 0, 1, 1, 1, 0, 0, 0,
      0,           0,    0,    0,          0,      0,    0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::string text = gradeui::format_cube("my \"look\"", 2, lattice);
  EXPECT_EQ(text.substr(0, text.find("-0.000000")),
            "TITLE \"my 'look'\"\nLUT_3D_SIZE 2\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n");
  EXPECT_NE(text.find("\n-0.000000 0.500000 1.000000\n0.123457 -0.250000 2.000000\n"),
            std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

struct ExportRig {
  testenv::TempDir dir;
  Rig r{{pixel_layer(1, "photo"), grade_layer(2, "Look")}};
  std::optional<filedialog::SaveRequest> asked;
  ExportRig(fs::path answer) {
    auto& g = std::get<adjust::Adjustments>(r.app.active->doc.content.layers[1].content).grade;
    g.lift = {0.2f, -0.1f, 0.05f};
    g.saturation = 0.4f;
    g.contrast = 0.3f;
    r.app.hooks.pick_save = [this, answer](const filedialog::SaveRequest& req) {
      asked = req;
      return std::optional<fs::path>(answer.empty() ? answer : dir.path / answer);
    };
  }
};

std::size_t lines_of(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(GradeCube, ExportWritesTheBakeAndReadsBackEqual) {
  ExportRig e("look.txt");
  gradeui::export_lut(e.r.app, e.r.ui, *e.r.grade());
  ASSERT_TRUE(e.asked);
  EXPECT_EQ(e.asked->proposed, "grade.cube");  // the document has no file
  EXPECT_EQ(e.asked->title, "Export LUT…");
  EXPECT_EQ(e.asked->filter_name, "LUT (.cube)");
  const fs::path written = e.dir.path / "look.txt.cube";
  ASSERT_TRUE(fs::exists(written));
  const std::string text = testenv::read_file(written);
  EXPECT_EQ(lines_of(text), 274'629u);
  const std::string head =
      "TITLE \"grade\"\nLUT_3D_SIZE 65\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  ASSERT_FALSE(e.r.app.toasts.empty());
  EXPECT_EQ(e.r.app.toasts.back().text, "LUT saved: look.txt.cube");

  // Read back: a 65-point table over 0..1 whose entries are the written six-decimal values of
  // the bake.
  const auto back = cube::read_file(written);
  ASSERT_TRUE(back) << back.error().reason;
  EXPECT_EQ(back->size, 65u);
  EXPECT_TRUE(back->is_3d);
  EXPECT_EQ(back->domain_min, (cube::Rgb{0, 0, 0}));
  EXPECT_EQ(back->domain_max, (cube::Rgb{1, 1, 1}));
  const auto bake = grade::bake_lattice(*e.r.grade(), 65, color::WorkingSpace::Srgb);
  ASSERT_EQ(back->entries.size() * 3, bake.size());
  for (std::size_t i = 0; i < back->entries.size(); ++i)
    for (std::size_t k = 0; k < 3; ++k)
      ASSERT_NEAR(back->entries[i][k], bake[3 * i + k], 6e-7f) << i;
  // Exporting again over it and reading that gives the same table.
  gradeui::export_lut(e.r.app, e.r.ui, *e.r.grade());
  const auto again = cube::read_file(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entries, back->entries);
}

TEST(GradeCube, ExportKeepsAnUpperCaseExtensionAndReportsFailures) {
  ExportRig upper("look.CUBE");
  upper.r.app.active->doc.file_path = "/photos/portrait.tif";
  gradeui::export_lut(upper.r.app, upper.r.ui, *upper.r.grade());
  EXPECT_EQ(upper.asked->proposed, "portrait.cube");
  EXPECT_TRUE(fs::exists(upper.dir.path / "look.CUBE"));
  EXPECT_EQ(testenv::read_file(upper.dir.path / "look.CUBE").substr(0, 17), "TITLE \"portrait\"\n");

  ExportRig missing("no/such/folder/x.cube");
  gradeui::export_lut(missing.r.app, missing.r.ui, *missing.r.grade());
  ASSERT_FALSE(missing.r.app.toasts.empty());
  EXPECT_EQ(missing.r.app.toasts.back().text, "The LUT couldn't be saved.");

  ExportRig cancelled("");
  cancelled.r.app.hooks.pick_save = [](const filedialog::SaveRequest&) {
    return std::optional<fs::path>();
  };
  gradeui::export_lut(cancelled.r.app, cancelled.r.ui, *cancelled.r.grade());
  EXPECT_TRUE(cancelled.r.app.toasts.empty());
}

std::string two_point_cube(std::string_view title, double blue = 0.7) {
  std::string s = fmt::format("TITLE \"{}\"\nLUT_3D_SIZE +2\n", title);
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) s += fmt::format("{} {} {}\n", 0.9 * r, 0.8 * g + 0.1, blue * b);
  return s;
}

TEST(GradeCube, ImportThroughTheCommandAddsALayerAfterOneStep) {
  testenv::TempDir dir;
  testenv::write_file(dir.path / "teal.cube", two_point_cube("Teal"));
  Rig r({pixel_layer(1, "photo")});
  gradeui::state(r.app).open = false;
  std::optional<filedialog::Request> asked;
  r.app.hooks.pick_file = [&](const filedialog::Request& req) {
    asked = req;
    return std::optional<fs::path>(dir.path / "teal.cube");
  };
  r.app.run_command(r.ui, command::Command::GradeLut);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->title, "Import LUT…");
  EXPECT_TRUE(gradeui::state(r.app).open);
  EXPECT_EQ(gradeui::state(r.app).tab, gradeui::TAB_LUT);
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Import LUT"});
  ASSERT_NE(r.grade(), nullptr);
  EXPECT_EQ(r.layer().name, "Color Grade 1");
  const auto table = cube::registry_get(r.grade()->lut.id);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->title, "Teal");
  EXPECT_EQ(r.grade()->lut.mix, 1.0f);
  EXPECT_TRUE(r.grade()->lut.srgb);
  EXPECT_EQ(r.app.toasts.back().text, "LUT loaded: Teal");
  // Undo goes back to the pixel layer alone.
  document::undo(r.app.active->doc);
  EXPECT_EQ(r.app.active->doc.content.layers.size(), 1u);
}

TEST(GradeCube, ImportKeepsTheSpaceAndRejectsBadSizes) {
  testenv::TempDir dir;
  Rig r({pixel_layer(1, "photo"), grade_layer(2, "Look")});
  std::get<adjust::Adjustments>(r.app.active->doc.content.layers[1].content).grade.lut.srgb = false;
  fs::path answer;
  r.app.hooks.pick_file = [&](const filedialog::Request&) { return std::optional(answer); };
  for (const char* size : {"33.0", "-33", "33 # thirty-three"}) {
    answer = dir.path / fmt::format("bad{}.cube", r.app.toasts.size());
    testenv::write_file(answer, fmt::format("LUT_3D_SIZE {}\n", size));
    r.app.toasts.clear();
    r.app.run_command(r.ui, command::Command::GradeLut);
    EXPECT_TRUE(r.labels().empty()) << size;
    EXPECT_EQ(r.grade()->lut.id, 0u) << size;
    ASSERT_FALSE(r.app.toasts.empty());
    EXPECT_TRUE(r.app.toasts.back().long_);
  }
  answer = dir.path / "ok.cube";
  // Other entries than any table registered before, so that this one keeps its own title.
  testenv::write_file(answer, two_point_cube("", 0.55));
  r.app.run_command(r.ui, command::Command::GradeLut);
  EXPECT_NE(r.grade()->lut.id, 0u);
  EXPECT_FALSE(r.grade()->lut.srgb);                              // the grade's space stays
  EXPECT_EQ(cube::registry_get(r.grade()->lut.id)->title, "ok");  // untitled: the file's stem
  EXPECT_EQ(r.app.active->doc.content.layers.size(), 2u);
}

bool have_tool(const char* name) {
  const std::string cmd = fmt::format("command -v {} >/dev/null 2>&1", name);
  return std::system(cmd.c_str()) == 0;
}

TEST(GradeCube, OpenColorIOReadsTheExportedFile) {
  if (!have_tool("ociobakelut")) GTEST_SKIP() << "ociobakelut (opencolorio-tools) is not installed";
  ExportRig e("ours.cube");
  gradeui::export_lut(e.r.app, e.r.ui, *e.r.grade());
  const fs::path ours = e.dir.path / "ours.cube", theirs = e.dir.path / "theirs.cube";
  // OpenColorIO reads our table and bakes it again at the same lattice: at lattice points any
  // interpolation returns the entries themselves.
  const std::string cmd =
      fmt::format("ociobakelut --lut '{}' --format iridas_cube --cubesize 65 '{}' >/dev/null 2>&1",
                  ours.string(), theirs.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const auto a = cube::read_file(ours);
  const auto b = cube::read_file(theirs);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b) << b.error().reason << " " << b.error().detail;
  ASSERT_EQ(b->size, 65u);
  ASSERT_EQ(a->entries.size(), b->entries.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < a->entries.size(); ++i)
    for (std::size_t k = 0; k < 3; ++k)
      worst = std::max(worst, std::abs(a->entries[i][k] - b->entries[i][k]));
  EXPECT_LT(worst, 2e-5f);
}

}  // namespace
