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
  return backdrop_pressed();
}

bool backdrop_pressed() {
  if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
      ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                             ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
    return false;
  if (!ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) return true;
  // The toolkit closes a list only for a press on some window: the modal keeps the press from
  // the windows behind it, so on the backdrop none is hovered and the list would stay.
  if (GImGui->HoveredWindow == nullptr)
    ImGui::ClosePopupsOverWindow(ImGui::GetCurrentWindow(), false);
  return false;
}

}  // namespace modal
