// Interface frames with the side panel open on a 20-layer document (2000 x 1400, a mask on every
// other layer): the histogram strip, the blend and opacity strip, the rows with their thumbnails
// and the adjustments card, laid out in the program's own fonts and turned into draw lists. The
// thumbnails are made once before timing; a frame after that reuses them, as every frame does
// until an edit changes a layer. The App's logic pass runs in each frame too. Counters: the 95th
// percentile and the longest frame in milliseconds; the goal is under 4 ms at the 95th percentile.
// Beside them, the histogram strip's count on the device against its CPU twin and its native count.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/create.hpp"
#include "app/state.hpp"
#include "gpu/histogram.hpp"
#include "gpu/host_texels.hpp"
#include "merge/panorama.hpp"
#include "panels/sidepanel.hpp"
#include "process_time.hpp"
#include "shell/theme.hpp"
#include "ten_layers.hpp"
#include "ui_context.hpp"

namespace side_panel_bench {

namespace {

app::App twenty_layers() {
  document::DocumentContent c;
  c.width = 2000;
  c.height = 1400;
  for (std::uint64_t i = 1; i <= 20; ++i) {
    document::Layer l;
    l.id = i;
    l.name = "Layer " + std::to_string(i);
    const auto v = static_cast<std::uint16_t>(i * 3000);
    l.content = document::Pixels{raster::new_rgba16(c.width, c.height, {v, 30000, 60000, 65535})};
    if (i % 2 == 0) l.mask = raster::new_mask(c.width, c.height, 40000);
    l.opacity = i % 3 == 0 ? 0.5f : 1.0f;
    c.layers.push_back(std::move(l));
  }
  c.next_layer_id = 21;
  c.active = 19;
  app::OpenDocument od;
  od.doc = document::make_document(1, "bench", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  return a;
}

void frame(app::App& app, panels::SideState& st, app::Ui& ui, ui::TextureStore& tex,
           const rawui::Sources& raw) {
  app.logic(ui);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(1288, 84));
  ImGui::SetNextWindowSize(ImVec2(312, 890));
  ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  panels::SideContext c{app, st, ui, tex, raw};
  panels::side_panel(c);
  ImGui::End();
  ImGui::Render();
}

// Arg 1: every third layer carries a film conversion, so that its sub-row is drawn below it; arg 0
// is the same document without conversions.
void BM_SidePanelFrame(benchmark::State& state) {
  benchui::Context context(ImVec2(800, 600));  // resting on the canvas
  app::App app = twenty_layers();
  if (state.range(0) == 1)
    for (std::size_t i = 0; i < app.active->doc.content.layers.size(); i += 3)
      app.active->doc.content.layers[i].scan = scan::Scan{};
  panels::SideState st;
  app::Ui ui;
  ui::MemoryTextures tex;
  rawui::Sources raw;
  st.histogram.emplace();
  (*st.histogram)[3][128] = 1000;
  // Thumbnails and windows made before timing: the thumbnails answer from a worker.
  for (int i = 0; i < 2 || (!tex.find("doc-1/thumb-20") && i < 100000); ++i)
    frame(app, st, ui, tex, raw);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    frame(app, st, ui, tex, raw);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
  }
}
BENCHMARK(BM_SidePanelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Processor time of the calling thread in milliseconds: what a frame itself costs, apart from
// the pool's workers and from other programs.
double thread_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What a frame pays when a 6000 x 4000 two-layer document's thumbnails are out of date: arg 0
// makes and stores them in the frame, as the side panel once did; arg 1 only asks the worker,
// as it does now (the worker's body is dropped unrun). Counters: the frame's processor time and
// wall time in milliseconds.
void BM_LayerThumbsFrame(benchmark::State& state) {
  document::DocumentContent c;
  c.width = 6000;
  c.height = 4000;
  for (std::uint64_t i = 1; i <= 2; ++i) {
    document::Layer l;
    l.id = i;
    const auto v = static_cast<std::uint16_t>(i * 20000);
    l.content = document::Pixels{raster::new_rgba16(c.width, c.height, {v, 30000, 60000, 65535})};
    c.layers.push_back(std::move(l));
  }
  c.next_layer_id = 3;
  document::Document doc = document::make_document(1, "bench", std::move(c));
  std::map<std::uint64_t, panels::LayerThumbs> thumbs;
  ui::MemoryTextures tex;
  const bool in_frame = state.range(0) == 0;
  double cpu = 0.0, wall = 0.0;
  for (auto _ : state) {
    panels::ThumbJobs jobs([](std::string, std::function<void()>) { return true; }, {});
    thumbs.clear();
    doc.thumbnails_dirty = true;
    const double c0 = thread_ms();
    const auto t0 = std::chrono::steady_clock::now();
    if (in_frame)
      panels::apply_thumbs(thumbs[doc.id], panels::make_thumbs(doc.reduced, {}), tex);
    else
      jobs.frame(doc, thumbs, tex, true);
    wall +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    cpu += thread_ms() - c0;
  }
  const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["cpu_ms"] = cpu / n;
  state.counters["wall_ms"] = wall / n;
}
BENCHMARK(BM_LayerThumbsFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The side panel's histogram of a composite at the resting step 4 (2000 x 1400, and 2560 x 1707,
// the reduced copy of a 24-megapixel photo): counted by the device's kernel from its texture and
// read back by polling (what the frames do, without the frames in between), beside the CPU twin
// over the same pixels and, on a CPU device, the native count on a thread of its own (wall time
// from the start to the collected bins; the device's queue carries none of it). The last rows
// count a texture of half floats, as the view's reduced image is.
std::vector<std::array<float, 4>> histogram_pixels(std::uint64_t w = 2000, std::uint64_t h = 1400) {
  std::vector<std::array<float, 4>> px(w * h);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const float v = static_cast<float>(i % w) / static_cast<float>(w);
    px[i] = {v, 1.0f - v, 0.5f * v, i % 7 == 0 ? 0.0f : 1.0f};
  }
  return px;
}

void BM_SideHistogramDevice(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU device");
    return;
  }
  const auto w = static_cast<std::uint64_t>(state.range(0));
  const auto h = static_cast<std::uint64_t>(state.range(1));
  const auto px = histogram_pixels(w, h);
  const bool half = state.range(3) != 0;
  // The view's half floats are in host memory on a CPU device, where the native count reads them.
  auto t = std::make_shared<gpu::Texture>(
      half ? gpu::Texture(
                 gpu::hal::create_host_texture(*(*ctx)->device, w, h, gpu::Format::Rgba16Float), w,
                 h, gpu::Format::Rgba16Float)
           : gpu::new_texture(*(*ctx)->device, w, h, gpu::Format::Rgba32Float));
  if (half) {
    std::vector<std::uint16_t> halves;
    halves.reserve(4 * px.size());
    for (const auto& p : px)
      for (const float v : p) halves.push_back(merge::float_to_half(v));
    (*ctx)->device->write_texture(t->handle(), 0, 0, w, h, std::as_bytes(std::span(halves)), w * 8);
  } else {
    (*ctx)->device->write_texture(t->handle(), 0, 0, w, h, std::as_bytes(std::span(px)), w * 16);
  }
  const bool native = state.range(2) != 0;
  if (native && !(*ctx)->native) {
    state.SkipWithError("the native engine is off (not a CPU device, or EDITOR_DEVELOP=gpu)");
    return;
  }
  // The kernel rows run the kernel on the device, as the interface thread's frames do (there
  // kernels never go to their twins), whatever engine the process chose.
  const bool engine = (*ctx)->native;
  (*ctx)->native = native;
  std::vector<std::thread> threads;
  const gpu::histogram::Spawn spawn = [&threads](std::string, std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  };
  for (auto _ : state) {
    auto r = native ? gpu::histogram::start(t, 4, spawn) : gpu::histogram::start(*t, 4);
    if (!r) {
      state.SkipWithError("the count did not start");
      break;
    }
    gpu::histogram::Bins bins{};
    while (gpu::histogram::collect(*r, bins) == gpu::histogram::Collected::Pending) {
    }
    benchmark::DoNotOptimize(bins);
  }
  for (auto& th : threads) th.join();
  (*ctx)->native = engine;
}
BENCHMARK(BM_SideHistogramDevice)
    ->Args({2000, 1400, 0, 0})
    ->Args({2560, 1707, 0, 0})
    ->Args({2560, 1707, 1, 0})
    ->Args({2560, 1707, 0, 1})
    ->Args({2560, 1707, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SideHistogramCpu(benchmark::State& state) {
  const auto px = histogram_pixels();
  for (auto _ : state) benchmark::DoNotOptimize(gpu::histogram::count(px, 2000, 1400, 4));
}
BENCHMARK(BM_SideHistogramCpu)->Unit(benchmark::kMillisecond);

// The side panel's count when there is no device: a 6000 x 4000 two-layer Multiply document
// composited on the CPU for the count at rest (step 4, 1.5 MP of samples) and while pressed (step
// 6). Counter: processor time of all threads per count (cpu_ms).
void BM_SideHistogramCompositeCpu(benchmark::State& state) {
  static const document::DocumentContent doc = bench_docs::two_layer_multiply(6000, 4000);
  const bool pressed = state.range(0) != 0;
  const double start = bench_time::process_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(panels::count_composite(doc, pressed));
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_SideHistogramCompositeCpu)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

}  // namespace side_panel_bench
