// One frame of the settings window with nothing changing, per page, in the program's own fonts at
// 1600 x 1000: the page list, the page's controls and texts laid out and turned into draw lists.
// The Legal page is measured with its component list open, the longest text a page shows at once.
// Counters: the 95th percentile and the longest frame in milliseconds. The goal is a frame under
// 1 ms.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "dialogs/settingswin.hpp"
#include "ui_context.hpp"

namespace settings_frame_bench {

namespace {

void settings_frame(app::App& app, app::Ui& ui) {
  ImGui::NewFrame();
  settings_window::show(app, ui, nullptr);
  ImGui::Render();
}

void BM_SettingsFrame(benchmark::State& state) {
  const auto page = static_cast<app::SettingsPage>(state.range(0));
  benchui::Context context(ImVec2(6, 6));
  app::App app;
  app.settings.lang = settings::Lang::En;
  app.dialogs.settings_page = page;
  app::Ui ui;
  if (page == app::SettingsPage::Legal) {
    settings_frame(app, ui);
    // Every section opened, as four clicks on their headers would.
    if (ImGuiWindow* w = ImGui::FindWindowByName("##settings"))
      for (ImGuiWindow* child : w->DC.ChildWindows)
        for (const auto& [title, id] :
             {std::pair{app.tr("settings.legal.font.text"), "font"},
              std::pair{app.tr("settings.legal.libraw.text"), "libraw"},
              std::pair{app.tr("settings.legal.lensfun.text"), "lensfun"},
              std::pair{text::tr_fmt(app.lang(), "settings.legal.packages",
                                     settings_window::component_count()),
                        "packages"}}) {
          const std::string label = title + "##" + id;
          child->StateStorage.SetInt(child->GetID(label.c_str()), 1);
        }
  }
  for (int i = 0; i < 3; ++i) settings_frame(app, ui);  // measured and shown
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    settings_frame(app, ui);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!app.dialogs.settings_page) state.SkipWithError("the settings window closed");
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
  }
}
BENCHMARK(BM_SettingsFrame)->ArgName("page")->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace settings_frame_bench
