// The interface frame that opens the largest menu (Image, 47 entries) and the frames that keep it
// open, beside a frame of the same menu bar with no menu open: the menus built, every entry's
// label, shortcut, check state and availability asked, laid out and turned into draw lists, in
// the program's own fonts at 1600 x 1000. The renderer's upload of the draw lists is not in it:
// that happens after the frame's work on the interface thread, and costs the same with or without
// a menu. Counters: the 95th percentile and the longest frame in milliseconds. The goal for a
// frame with a menu open is under 4 ms at the 95th percentile.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/create.hpp"
#include "app/state.hpp"
#include "panels/toolbar/menus.hpp"
#include "shell/theme.hpp"
#include "ui_context.hpp"

namespace menu_frame_bench {

namespace {

constexpr std::size_t IMAGE_MENU = 2;

// A toolkit context with the interface's fonts and style, as the program makes it.
// One frame of the bar: `open` asks for the Image menu's popup as a click on its title does.
void frame(app::App& app, app::Ui& ui, bool open) {
  ImGui::NewFrame();
  const toolbar::Menus menus = toolbar::build_menus();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1600, 46));
  ImGui::Begin(
      "bar", nullptr,
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoSavedSettings);
  if (ImGui::BeginMenuBar()) {
    if (open) ImGui::OpenPopup(app.tr(menus[IMAGE_MENU].title_key).c_str());
    toolbar::menus_overflow(menus, toolbar::MENU_COUNT, app, ui);
    ImGui::EndMenuBar();
  }
  ImGui::End();
  ImGui::Render();
}

void close_menus(app::App& app, app::Ui& ui) {
  ImGui::NewFrame();
  if (ImGui::GetCurrentContext()->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
  ImGui::EndFrame();
  frame(app, ui, false);
}

enum class Case { NoMenu, Opening, HeldOpen };

void BM_MenuFrame(benchmark::State& state) {
  const auto which = static_cast<Case>(state.range(0));
  // The pointer rests on the canvas, away from the bar: a held-open menu stays open.
  benchui::Context context(ImVec2(800, 600));
  app::App app;
  app.settings.lang = settings::Lang::En;
  app::Ui ui;
  frame(app, ui, false);  // the bar's windows exist before the first timed frame
  if (which == Case::HeldOpen) frame(app, ui, true);
  std::vector<double> ms;
  for (auto _ : state) {
    if (which == Case::Opening) {
      state.PauseTiming();
      close_menus(app, ui);
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    frame(app, ui, which == Case::Opening);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  if (which != Case::NoMenu &&
      !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    state.SkipWithError("the Image menu did not open");
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
  }
}
BENCHMARK(BM_MenuFrame)
    ->ArgName("case")
    ->Arg(static_cast<int>(Case::NoMenu))
    ->Arg(static_cast<int>(Case::Opening))
    ->Arg(static_cast<int>(Case::HeldOpen))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace menu_frame_bench
