#include "dialogs/modal.hpp"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/prompts.hpp"

namespace modal {

bool begin(const char* id, float width) {
  return app::begin_prompt(id, width);
}

void title(std::string_view text) {
  app::prompt_title(std::string(text));
}

bool dismissed() {
  // A dropdown open over the dialog takes the Escape or the click itself: it closes, the dialog
  // stays. Should the toolkit have closed the dropdown for the Escape before this call, the
  // last frame's answer counts too.
  ImGuiStorage& kept = *ImGui::GetStateStorage();
  const ImGuiID above_key = ImGui::GetID("##popup-above");
  const bool above = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
  const bool was_above = kept.GetBool(above_key, false);
  kept.SetBool(above_key, above);
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    if (above) ImGui::ClosePopupsOverWindow(ImGui::GetCurrentWindow(), false);
    return !above && !was_above;
  }
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
         !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                 ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         !above;
}

}  // namespace modal
