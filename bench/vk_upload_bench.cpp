// The Vulkan interface renderer's texture upload: a 1600 x 1000 canvas view handed to its texture
// store, with a frame drawn and presented between two uploads, as the program does, so each
// upload meets a texture the last frame sampled. Time is the put_rows call's wall time on the
// interface thread; `cpu_ms` its processor time, the median of the iterations. The rows come
// with the read-back's padding. The argument picks the heap: 0 the C library's defaults, 1 the
// program's settings (memory::set_up_heap), under which every buffer of 256 KiB or more is a
// mapping of its own that each use faults in afresh; 2 those settings with the size alternating
// between 1600 x 1000 and 1520 x 950, as zoom steps do. Those settings stay for the rest of the
// process: run this benchmark on its own. Needs a display (under xvfb-run) and a Vulkan device;
// skipped without.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "process_time.hpp"
#include "shell/memory.hpp"
#include "shell/vkwindow.hpp"
#include "ui/widgets.hpp"

namespace vk_upload_bench {

namespace {

constexpr std::uint64_t W = 1600, H = 1000;

struct VkWindow {
  SDL_Window* window = nullptr;
  ImGuiContext* imgui = nullptr;
  std::unique_ptr<vkwindow::Renderer> renderer;

  bool open() {
    if (!std::getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    window = SDL_CreateWindow("vulkan upload", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              int(W), int(H), SDL_WINDOW_VULKAN);
    if (!window) return false;
    imgui = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    auto made = vkwindow::Renderer::create(window);
    if (!made) return false;
    renderer = std::move(*made);
    return true;
  }
  // One frame that shows the texture over the whole window.
  void draw(ui::TextureId tex) {
    renderer->new_frame();
    ImGui::GetIO().DisplaySize = ImVec2(float(W), float(H));
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::GetBackgroundDrawList()->AddImage(tex, ImVec2(0, 0), ImVec2(float(W), float(H)));
    ImGui::Render();
    renderer->render(ImGui::GetDrawData(), {0.1f, 0.1f, 0.1f, 1.0f});
    renderer->present();
  }
  ~VkWindow() {
    renderer.reset();
    if (imgui) ImGui::DestroyContext(imgui);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

void BM_VulkanStorePut(benchmark::State& state) {
  if (state.range(0) >= 1) memory::set_up_heap();
  VkWindow win;
  if (!win.open()) {
    state.SkipWithError("no display or no Vulkan renderer");
    return;
  }
  const std::uint64_t stride = (W * 4 + 255) / 256 * 256 + 256;
  std::vector<std::uint8_t> rows(stride * H, 128);
  std::vector<double> cpu;
  std::uint8_t shade = 0;
  bool small = false;
  ui::TextureOptions opts;
  opts.keep_larger = true;  // as the canvas asks
  for (auto _ : state) {
    std::fill_n(rows.begin(), stride, ++shade);
    small = state.range(0) == 2 && !small;
    const std::uint64_t w = small ? 1520 : W, h = small ? 950 : H;
    const double cpu0 = bench_time::thread_ms();
    const auto t0 = std::chrono::steady_clock::now();
    const ui::TextureId tex =
        win.renderer->textures().put_rows("canvas", w, h, rows.data(), stride, opts);
    const auto t1 = std::chrono::steady_clock::now();
    cpu.push_back(bench_time::thread_ms() - cpu0);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!tex) {
      state.SkipWithError("upload failed");
      break;
    }
    win.draw(tex);
  }
  bench_time::count_median(state, "cpu_ms", cpu);
}
BENCHMARK(BM_VulkanStorePut)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vk_upload_bench
