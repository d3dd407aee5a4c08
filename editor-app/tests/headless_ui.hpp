// A headless ImGui context for interface tests: display size, a built font atlas, no window.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace testenv {

struct HeadlessUi {
  ImGuiContext* ctx;
  explicit HeadlessUi(float width = 1280, float height = 800) : ctx(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
  }
  ~HeadlessUi() { ImGui::DestroyContext(ctx); }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;
};

// A primary click at `at` in three frames (over, pressed, released), each drawn by
// `frame(pointer, down)`.
template <class Frame>
void click(const Frame& frame, ImVec2 at) {
  frame(at, false);
  frame(at, true);
  frame(at, false);
}

}  // namespace testenv
