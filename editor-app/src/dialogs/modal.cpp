#include "dialogs/modal.hpp"

#include <string>

#include <imgui.h>

#include "app/prompts.hpp"

namespace modal {

bool begin(const char* id, float width) {
  return app::begin_prompt(id, width);
}

void title(std::string_view text) {
  app::prompt_title(std::string(text));
}

bool dismissed() {
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return true;
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
         !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                 ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
}

}  // namespace modal
