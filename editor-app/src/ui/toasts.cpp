#include "ui/toasts.hpp"

#include <algorithm>
#include <chrono>

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/shell.hpp"
#include "shell/theme.hpp"

namespace toasts {
namespace {

constexpr float ROUNDING = 8.0f, MARGIN_X = 14.0f, MARGIN_Y = 8.0f, SPACE_AFTER = 6.0f;
// A long toast (an error or a warning) is filled red, the others grey.
constexpr ImU32 LONG_FILL = IM_COL32(224, 108, 92, 255), FILL = IM_COL32(66, 66, 66, 255),
                LABEL = theme::TEXT_PRIMARY_COL, SHADOW = IM_COL32(0, 0, 0, 60);
// Messages longer than this wrap rather than stretch across the canvas.
constexpr float WRAP = 420.0f;

}  // namespace

bool prune(std::vector<Toast>& list, double now) {
  std::erase_if(list, [now](const Toast& t) { return t.expiry <= now; });
  return !list.empty();
}

void hold_through_pause(std::vector<Toast>& list, std::optional<double>& last, double now) {
  if (list.empty()) {
    last.reset();
    return;
  }
  if (last && now - *last > PAUSE_SECONDS)
    for (Toast& t : list) t.expiry += now - *last;
  last = now;
}

std::string shortened(std::string text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a sequence starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == MAX_TOAST_CHARS) {
      text.resize(i);
      text += "\u2026";
      break;
    }
  }
  return text;
}

void toast_label(std::string_view text) {
  theme::want_text(text);  // "Opened {file}" names a file in any script
  ImGui::PushStyleColor(ImGuiCol_Text, LABEL);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WRAP);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void toasts(std::vector<Toast>& list) {
  static std::optional<double> last;  // interface thread only
  hold_through_pause(list, last, ImGui::GetTime());
  if (!prune(list, ImGui::GetTime())) {
    // None shown from here on: the next toast's wait for its first frame is no pause.
    last.reset();
    return;
  }
  shell::request_repaint_after(std::chrono::milliseconds(250));

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(
      ImVec2(vp->Pos.x + vp->Size.x / 2.0f, vp->Pos.y + vp->Size.y - BOTTOM_GAP), ImGuiCond_Always,
      ImVec2(0.5f, 1.0f));
  ImGui::SetNextWindowBgAlpha(0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  // Takes no input: the canvas under the stack keeps its pointer.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##toasts", nullptr, flags)) {
    // A window that takes no focus keeps the place in the stacking it got when it was first
    // made: windows made later (the compare switches) covered toasts for the rest of the run.
    // Over the ordinary windows, then; menus and dialogs keep their place above.
    if (ImGui::GetCurrentContext()->OpenPopupStack.empty())
      ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (const Toast& t : list) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const ImVec2 size = ImGui::CalcTextSize(t.text.c_str(), nullptr, false, WRAP);
      const ImVec2 end(at.x + size.x + 2 * MARGIN_X, at.y + size.y + 2 * MARGIN_Y);
      // The box's fill goes behind its label, which is laid out afterwards.
      dl->AddRectFilled(ImVec2(at.x + 1, at.y + 3), ImVec2(end.x + 1, end.y + 3), SHADOW, ROUNDING);
      dl->AddRectFilled(at, end, t.long_ ? LONG_FILL : FILL, ROUNDING);
      ImGui::SetCursorScreenPos(ImVec2(at.x + MARGIN_X, at.y + MARGIN_Y));
      toast_label(t.text);
      ImGui::SetCursorScreenPos(ImVec2(at.x, end.y));
      ImGui::Dummy(ImVec2(end.x - at.x + 4.0f, SPACE_AFTER));
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
}

}  // namespace toasts
