// The interface benchmarks lay frames out headless: an ImGui context in the program's own theme
// and fonts, with the font atlas built but never uploaded, and the pointer resting where asked.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "app/create.hpp"
#include "shell/theme.hpp"

namespace benchui {

struct Context {
  ImGuiContext* ctx = ImGui::CreateContext();
  theme::FontBook book{theme::choose_fonts(theme::embedded_fonts()), app::icons_in_use()};
  explicit Context(ImVec2 pointer) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 1000);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    theme::apply(ImGui::GetStyle());
    book.bake(io, 1.0f);
    theme::set_current(&book);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
    io.MousePos = pointer;
  }
  ~Context() {
    theme::set_current(nullptr);
    ImGui::DestroyContext(ctx);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

}  // namespace benchui
