// The interface thread's share of showing a canvas read-back: the frame that finds the copy of a
// 1600 x 1000 view finished (TextureSlot::request picking it up) hands the rows to the OpenGL
// texture store. Between two pick-ups the texture is drawn and the frame presented, as the
// program does, so the upload meets a texture the last frame sampled. Needs an OpenGL context
// (under xvfb-run, or SDL's offscreen window without DISPLAY) and a GPU device; skipped without.
// The argument picks the store: 0 stands for the canvas's earlier upload (the padding stripped
// into a new buffer of its own and the texture's storage made again on every upload), 1 is the
// program's ui::GlTextures (the mapped rows with their pitch, the storage kept while the size
// is). Time is the pick-up call's wall time; `cpu_ms` its processor time on the calling thread,
// the median of the iterations, as `cpu_p95_ms` its 95th percentile.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "canvas/canvas.hpp"
#include "gpu/mod.hpp"
#include "process_time.hpp"
#include "shell/memory.hpp"
#include "ui/widgets.hpp"

namespace canvas_upload_bench {

namespace {

constexpr std::uint64_t W = 1600, H = 1000;

// The earlier upload, kept here as the measure to compare with: packed rows in a new buffer,
// then glTexImage2D, which gives the texture new storage each time.
class RepackingStore final : public ui::TextureStore {
 public:
  ~RepackingStore() override {
    if (tex_) glDeleteTextures(1, &tex_);
  }
  ui::TextureId put_rows(std::string_view, std::uint64_t width, std::uint64_t height,
                         const std::uint8_t* rgba, std::uint64_t stride,
                         ui::TextureOptions) override {
    const std::vector<std::uint8_t> rows =
        canvas::strip_padding(std::span(rgba, stride * height), width, height);
    if (!tex_) glGenTextures(1, &tex_);
    glBindTexture(GL_TEXTURE_2D, tex_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return reinterpret_cast<ui::TextureId>(static_cast<std::uintptr_t>(tex_));
  }
  bool put_part(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                const std::uint8_t*, std::uint64_t) override {
    return false;
  }
  void remove(std::string_view) override {}

 private:
  GLuint tex_ = 0;
};

// A hidden window with the program's kind of OpenGL context and the toolkit's OpenGL renderer.
struct GlWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ImGuiContext* imgui = nullptr;
  bool renderer = false;

  bool open() {
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("canvas upload", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              int(W), int(H), SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return false;
    gl = SDL_GL_CreateContext(window);
    if (!gl) return false;
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(0);
    imgui = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(float(W), float(H));
    renderer = ImGui_ImplOpenGL3_Init("#version 150");
    return renderer;
  }
  // One frame that shows the texture over the whole window.
  void draw(ui::TextureId tex) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::GetBackgroundDrawList()->AddImage(tex, ImVec2(0, 0), ImVec2(float(W), float(H)));
    ImGui::Render();
    glViewport(0, 0, int(W), int(H));
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
  }
  ~GlWindow() {
    if (renderer) ImGui_ImplOpenGL3_Shutdown();
    if (imgui) ImGui::DestroyContext(imgui);
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

void BM_CanvasReadBackPickUp(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU device");
    return;
  }
  gpu::prewarm();
  GlWindow win;
  if (!win.open()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  auto src = raster::RgbaRaster::make(W, H, raster::Rgba{0.2f, 0.5f, 0.8f, 1.0f});
  if (!src) {
    state.SkipWithError("no source raster");
    return;
  }
  {
    std::unique_ptr<ui::TextureStore> store;
    if (state.range(0) == 0)
      store = std::make_unique<RepackingStore>();
    else
      store = std::make_unique<ui::GlTextures>();
    canvas::TextureSlot slot;
    const canvas::Region region{W, H, 0.0, 0.0, 1.0};
    std::uint64_t key = 0;
    std::vector<double> cpu;
    for (auto _ : state) {
      // A new render on the device, finished before the timed call: the pick-up alone is timed.
      ++key;
      if (!slot.request(*store, *src, key, region, {})) {
        state.SkipWithError("render failed");
        break;
      }
      (*ctx)->device->wait((*ctx)->device->last_submitted(),
                           std::numeric_limits<std::uint64_t>::max());
      const double cpu0 = bench_time::thread_ms();
      const auto t0 = std::chrono::steady_clock::now();
      auto shown = slot.request(*store, *src, key, region, {});
      const auto t1 = std::chrono::steady_clock::now();
      cpu.push_back(bench_time::thread_ms() - cpu0);
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      if (!shown || !*shown || slot.waiting()) {
        state.SkipWithError("the read-back was not picked up");
        break;
      }
      win.draw((*shown)->texture.id);
    }
    slot.clear(*store);
    std::ranges::sort(cpu);
    const auto pick = [&](double q) {
      return cpu.empty() ? 0.0 : cpu[std::size_t(q * double(cpu.size() - 1))];
    };
    state.counters["cpu_ms"] = pick(0.5);
    state.counters["cpu_p95_ms"] = pick(0.95);
  }
}
BENCHMARK(BM_CanvasReadBackPickUp)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A zoom changes the read-back's size from one frame to the next while the picture is smaller
// than the view. Each upload through ui::GlTextures keeps 1600 x 1000 (argument 0), or alternates
// between 1600 x 1000 and 1520 x 950 with storage of the image's size (1) or kept at the largest
// size (2, TextureOptions::keep_larger, as the canvas asks). Time is the upload's wall time up to
// glFinish; runs under the program's heap settings (memory::set_up_heap, kept for the rest of
// the process: run it on its own).
void BM_GlTexturesNewSize(benchmark::State& state) {
  memory::set_up_heap();
  GlWindow win;
  if (!win.open()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  std::vector<std::uint8_t> rows(W * H * 4, 128);
  ui::GlTextures store;
  std::vector<double> cpu;
  ui::TextureOptions opts;
  opts.keep_larger = state.range(0) == 2;
  bool small = false;
  for (auto _ : state) {
    small = state.range(0) != 0 && !small;
    const std::uint64_t w = small ? 1520 : W, h = small ? 950 : H;
    const double cpu0 = bench_time::thread_ms();
    const auto t0 = std::chrono::steady_clock::now();
    const ui::TextureId tex = store.put_rows("canvas", w, h, rows.data(), W * 4, opts);
    glFinish();
    const auto t1 = std::chrono::steady_clock::now();
    cpu.push_back(bench_time::thread_ms() - cpu0);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    win.draw(tex);
  }
  bench_time::count_median(state, "cpu_ms", cpu);
}
BENCHMARK(BM_GlTexturesNewSize)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace canvas_upload_bench
