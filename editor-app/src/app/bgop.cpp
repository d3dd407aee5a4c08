/*
 * Decides when a document operation leaves the UI thread and turns the running job's state into
 * what the user sees. The timing label names the operation, while the elapsed time and the
 * progress word become the fields of a BusyView. The panel function draws that view afresh each
 * frame and keeps no state of its own. It only reports a wish to cancel; acting on it is left to
 * the caller.
 */
#include "app/bgop.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/state.hpp"
#include "shell/theme.hpp"

namespace bgop {

bool runs_threaded(std::uint64_t width, std::uint64_t height) {
  // Sizes come from documents, whose sides fit in 32 bits; saturate anyway rather than wrap.
  if (width != 0 && height > UINT64_MAX / width) return true;
  // The comparison is strict, so an image of exactly INLINE_PIXELS still runs inline.
  return width * height > app::INLINE_PIXELS;
}

std::string timing_label(std::string_view busy_label) {
  return fmt::format("operation «{}»", busy_label);
}

// An operation that has not been polled yet has no start time and counts as not shown.
bool panel_shown(std::optional<double> started, double now) {
  return started.has_value() && now - *started > PANEL_DELAY;
}

// Progress is counted in thousandths: 250 gives 0.25, and 1500 is clamped to 1.0.
std::optional<float> progress_fraction(std::uint32_t word) {
  if (word == job::NO_PROGRESS) return std::nullopt;
  return std::clamp(static_cast<float>(word) / 1000.0f, 0.0f, 1.0f);
}

namespace {
ImU32 gray(int v, int alpha = 255) {
  return IM_COL32(v, v, v, alpha);
}
}  // namespace

bool busy_panel(const BusyView& view, const PanelTexts& texts,
                const std::function<void(int ms)>& repaint_after) {
  ImGuiViewport* vp = ImGui::GetMainViewport();
  // The backdrop takes every click while the slot is filled; it is dimmed only once the panel
  // shows, so quick operations never flash.
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg,
                        view.shown ? IM_COL32(0, 0, 0, 60) : IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags backdrop = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings |
                                    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  ImGui::Begin("##busy-backdrop", nullptr, backdrop);
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();

  bool cancel = false;
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Focus is taken again every frame so that the panel stays above the full-size backdrop, even
  // after a click on it.
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20.0f, 20.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, gray(47));
  ImGui::PushStyleColor(ImGuiCol_Border, gray(66));
  ImGui::Begin("##busy-panel", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  // Until the panel is due neither the button nor Escape is looked at, so the result stays false.
  // The repaint request brings the frame in which the delay has passed, even without input.
  if (!view.shown) {
    ImGui::Dummy(ImVec2(1.0f, 1.0f));
    if (repaint_after) repaint_after(PANEL_REPAINT_MS);
  } else {
    ImGui::Dummy(ImVec2(340.0f, 0.0f));
    // A small spinner: an arc that turns with the clock.
    const float r = 8.0f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    // The arc spans 4.2 radians and turns at 6 radians a second, about one turn a second. Drawing
    // it does not move the layout cursor, so the Dummy below reserves its 16 by 16 box.
    ImGui::GetWindowDrawList()->PathArcTo(ImVec2(p.x + r, p.y + r), r - 1.5f, t, t + 4.2f, 16);
    ImGui::GetWindowDrawList()->PathStroke(gray(230), 0, 2.5f);
    ImGui::Dummy(ImVec2(2.0f * r, 2.0f * r));
    ImGui::SameLine();
    ImGui::PushFont(theme::font(theme::Family::Semibold, 14.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, gray(230));
    ImGui::TextUnformatted(view.label.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    // This tests for presence, not value: a reported 0 draws an empty bar.
    if (view.progress) {
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, theme::packed(theme::ACCENT));
      ImGui::ProgressBar(*view.progress, ImVec2(340.0f, 6.0f), "");
      ImGui::PopStyleColor();
    } else {
      ImGui::PushFont(theme::font(theme::Family::Proportional, 12.5f));
      ImGui::PushStyleColor(ImGuiCol_Text, gray(156));
      ImGui::TextUnformatted(texts.working.c_str());
      ImGui::PopStyleColor();
      ImGui::PopFont();
    }
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    const float button =
        ImGui::CalcTextSize(texts.cancel.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    // Right-aligns the button in the 340-wide column: a 60-wide button moves 280. A translation
    // wider than the column stays at the left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, 340.0f - button));
    if (ImGui::Button(texts.cancel.c_str())) cancel = true;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) cancel = true;
  }
  ImGui::End();
  // The pops must match the two colours and three variables pushed before the panel, on both
  // branches.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  return cancel;
}

}  // namespace bgop
