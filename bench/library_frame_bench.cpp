// Interface frames of the library grid, headless in the program's own theme and fonts: a
// catalogue of 10,000 photos at 1600 x 1000 points with 180-point cells, scrolled down one row a
// frame to the end while 12 thumbnails of 384 x 256 arrive each frame for photos on screen (their
// textures kept in memory). The grid's frame on the interface thread is timed: the replies taken,
// the textures uploaded and evicted, the top bar, the rows on screen with their thumbnail
// requests. Beside it, in the same run, the plain loop of the same frames without the grid: the
// toolkit's frame and the 12 uploads alone. Counters: the 95th percentile and the longest frame
// in milliseconds (goal: under 16 ms at the 95th percentile), and the load average.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "catalog/db.hpp"
#include "library/grid.hpp"
#include "library/state.hpp"
#include "library/sync.hpp"
#include "library/workers.hpp"
#include "process_time.hpp"
#include "ui/widgets.hpp"
#include "ui_context.hpp"

namespace library_frame_bench {

namespace {

constexpr std::int64_t PHOTOS = 10000;
constexpr std::uint64_t THUMB_W = 384, THUMB_H = 256;
constexpr int ARRIVALS = 12;

std::vector<library::LibraryEntry> catalogue() {
  std::vector<library::LibraryEntry> out;
  out.reserve(PHOTOS);
  for (std::int64_t i = 1; i <= PHOTOS; ++i) {
    library::LibraryEntry e;
    e.id = i;
    e.path = "/photos/" + std::to_string(i % 200) + "/IMG_" + std::to_string(i) + ".CR3";
    e.added = static_cast<std::uint64_t>(i);
    e.thumb_at = 1;
    e.rating = static_cast<std::uint8_t>(i % 6);
    e.label = i % 7 == 0 ? "red" : "";
    e.has_develop = i % 3 == 0;
    out.push_back(std::move(e));
  }
  return out;
}

// The grid's scroll area, found by its name under the panel's window.
ImGuiWindow* grid_area() {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).find("lib-grid") != std::string_view::npos) return w;
  return nullptr;
}

struct Library {
  app::App app;
  chan::Sender<library::LibraryReply> replies;
  chan::Receiver<library::LibraryRequest> chores;
  ui::MemoryTextures tex;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(THUMB_W * THUMB_H * 4, 90);

  Library() {
    // No thread starts: the bench plays the workers.
    app.hooks.spawn = [](std::string, std::function<void()>) { return true; };
    app.settings.lang = settings::Lang::En;
    app.library.shown = true;
    app.library.cell = 180;
    library_ui::LibraryState& st = library_ui::state(app);
    auto [reply_tx, chore_rx] = library_ui::connect(st);
    replies = std::move(reply_tx);
    chores = std::move(chore_rx);
    st.view.set_entries(catalogue());
    st.list_requested_at = library_ui::Clock::now();
    st.list_changes = catalog::REVISION.load();
  }

  // Twelve thumbnails for the photos the grid asked for, as the loader answers them.
  void arrive() {
    library_ui::LibraryState& st = library_ui::state(app);
    std::vector<library::ThumbKey> keys;
    {
      std::lock_guard guard(st.load_queue->lock);
      for (const auto& [k, r] : st.load_queue->wanted) {
        keys.push_back(k);
        if (keys.size() == ARRIVALS) break;
      }
      for (const auto& k : keys) st.load_queue->wanted.erase(k);
    }
    for (const auto& k : keys) replies.send(library::ThumbnailReply{k, {THUMB_W, THUMB_H, pixels}});
  }
};

void begin_panel() {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize({1600, 1000});
  ImGui::Begin("central", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
}

void end_panel() {
  ImGui::End();
  ImGui::Render();
}

void count_frames(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
  }
  bench_time::count_load(state);
}

void BM_LibraryGridScroll(benchmark::State& state) {
  benchui::Context context(ImVec2(800, 500));
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    Library lib;
    app::Ui ui;
    begin_panel();
    library_ui::grid(lib.app, ui, lib.tex, {});
    end_panel();
    state.ResumeTiming();
    // One row a frame, to the end of the grid.
    for (int frame = 0; frame < 100000; ++frame) {
      ImGuiWindow* area = grid_area();
      if (!area) break;
      const float pitch = library_ui::row_height(180) + ImGui::GetStyle().ItemSpacing.y;
      if (area->Scroll.y >= area->ScrollMax.y && frame > 0) break;
      ImGui::SetScrollY(area, area->Scroll.y + pitch);
      lib.arrive();
      const double t0 = bench_time::thread_ms();
      begin_panel();
      library_ui::grid(lib.app, ui, lib.tex, {});
      end_panel();
      ms.push_back(bench_time::thread_ms() - t0);
    }
  }
  state.counters["frames"] = static_cast<double>(ms.size());
  if (ImGuiWindow* area = grid_area()) {
    const float pitch = library_ui::row_height(180) + ImGui::GetStyle().ItemSpacing.y;
    state.counters["rows"] = static_cast<double>(area->ContentSize.y / pitch);
  }
  count_frames(state, ms);
}
BENCHMARK(BM_LibraryGridScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

// The plain loop beside it: the same number of frames, the toolkit's frame and 12 uploads of
// the same size, nothing of the grid.
void BM_LibraryGridScrollPlainLoop(benchmark::State& state) {
  benchui::Context context(ImVec2(800, 500));
  std::vector<double> ms;
  ui::MemoryTextures tex;
  const std::vector<std::uint8_t> pixels(THUMB_W * THUMB_H * 4, 90);
  const std::int64_t frames = PHOTOS / 8;  // 8 columns: a row a frame
  for (auto _ : state) {
    for (std::int64_t frame = 0; frame < frames; ++frame) {
      const double t0 = bench_time::thread_ms();
      for (int i = 0; i < ARRIVALS; ++i)
        tex.put(library_ui::texture_name((frame * ARRIVALS + i) % 240), THUMB_W, THUMB_H,
                pixels.data(), {ui::Filter::Linear, ui::Wrap::Clamp});
      begin_panel();
      ImGui::TextUnformatted("frame");
      end_panel();
      ms.push_back(bench_time::thread_ms() - t0);
    }
  }
  state.counters["frames"] = static_cast<double>(ms.size());
  count_frames(state, ms);
}
BENCHMARK(BM_LibraryGridScrollPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

}  // namespace library_frame_bench
