#include "dialogs/modal.hpp"

#include <string>

#include <imgui.h>

#include "shell/theme.hpp"

namespace modal {

bool begin(const char* id, float width) {
  // Opened once: opening it again every frame would close its drop-down lists.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
  ImGui::SetNextWindowSize({width + 2.0f * PADDING, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {PADDING, PADDING});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ROUNDING);
  const bool open =
      ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar(2);
  return open;
}

void title(std::string_view text) {
  ImGui::PushFont(theme::font(theme::Family::Semibold, 16.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(230, 230, 230, 255));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

bool dismissed() {
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return true;
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
         !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                 ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
}

}  // namespace modal
