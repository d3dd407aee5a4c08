// Interface frames with the colour-grading window open under the canvas (1600 x 312 points) on an
// RGB document whose active layer is a grade layer with a set grade: the header with its nine
// tabs, the body row and the selected tab's contents, laid out in the program's own fonts and
// turned into draw lists, for the Wheels, Zones and Color curves tabs. Counters: the 95th
// percentile and the longest frame in milliseconds; the goal is under 4 ms at the 95th percentile.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/create.hpp"
#include "app/state.hpp"
#include "panels/gradeui/mod.hpp"
#include "shell/theme.hpp"
#include "ui_context.hpp"

namespace grade_window_bench {

namespace {

app::App graded_document() {
  document::DocumentContent c;
  c.width = 2000;
  c.height = 1400;
  document::Layer photo;
  photo.id = 1;
  photo.name = "Photo";
  photo.content =
      document::Pixels{raster::new_rgba16(c.width, c.height, {30000, 30000, 60000, 65535})};
  document::Layer grade;
  grade.id = 2;
  grade.name = "Color Grade 1";
  adjust::Adjustments a;
  a.grade.lift = {0.2f, -0.1f, 0.05f};
  a.grade.shadows = {0.1f, 0.3f, 0.2f, -0.1f};
  a.grade.curves[0].n = 3;
  a.grade.curves[0].pts[0] = {0.1f, 0.2f};
  a.grade.curves[0].pts[1] = {0.4f, -0.3f};
  a.grade.curves[0].pts[2] = {0.8f, 0.1f};
  grade.content = a;
  c.layers.push_back(std::move(photo));
  c.layers.push_back(std::move(grade));
  c.next_layer_id = 3;
  c.active = 1;
  app::OpenDocument od;
  od.doc = document::make_document(1, "bench", std::move(c));
  app::App app;
  app.settings.lang = settings::Lang::En;
  app.add_document(std::move(od));
  gradeui::state(app).open = true;
  return app;
}

void frame(app::App& app, app::Ui& ui) {
  app.logic(ui);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 650));
  ImGui::SetNextWindowSize(ImVec2(1600, 312));
  ImGui::Begin("grade", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  gradeui::grade_window(app, ui, false);
  ImGui::End();
  ImGui::Render();
}

void BM_GradeWindowFrame(benchmark::State& state) {
  benchui::Context context(ImVec2(800, 300));  // resting on the canvas
  app::App app = graded_document();
  gradeui::state(app).tab = static_cast<std::uint8_t>(state.range(0));
  app::Ui ui;
  frame(app, ui);
  frame(app, ui);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    frame(app, ui);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
  }
}
// Wheels, Zones and Color curves.
BENCHMARK(BM_GradeWindowFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace grade_window_bench
