/*
 * Shows the fitted image in a borderless black window and lays a fading hint over it. panel opens
 * the window and runs the content it is given; central_view expects to run inside such a window,
 * since it takes its area from ImGui's current cursor and remaining space. hint depends only on
 * the elapsed time, and central_view keeps requesting repaints while it is visible so that the
 * fade advances.
 */
#include "canvas/fullscreen.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/state.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"

namespace fullscreen {

bool shown(const app::App& a) {
  return a.full_screen.has_value() && a.active.has_value() && !a.library.shown;
}

float fit_zoom(const canvas::Rect& p, canvas::Size image) {
  // The smaller ratio lets both sides fit: a 4000 x 3000 image in a 1600 x 900 panel gives
  // min(0.4, 0.3) = 0.3.
  const float z = std::min(p.width() / static_cast<float>(image.width),
                           p.height() / static_cast<float>(image.height));
  return z >= MIN_ZOOM ? z : MIN_ZOOM;  // also catches a not-a-number of an empty image
}

Hint hint(double elapsed) {
  Hint h;
  // Written as a negation so that a NaN time also hides the hint.
  if (!(elapsed < HINT_SECONDS)) return h;
  h.shown = true;
  // At 2.25 s the fade is 0.25 x 2 = 0.5, giving fill alpha 85, grey 115 and text alpha 128.
  h.fade = static_cast<float>(std::clamp((HINT_SECONDS - elapsed) * 2.0, 0.0, 1.0));
  h.fill_alpha = static_cast<std::uint8_t>(170.0f * h.fade);
  // std::round rounds halves up for these non-negative values.
  h.text_grey = static_cast<std::uint8_t>(std::round(230.0f * h.fade));
  h.text_alpha = static_cast<std::uint8_t>(std::round(255.0f * h.fade));
  return h;
}

void panel(const std::function<void()>& central) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 255));
  ImGui::Begin("##panel-fullscreen", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has already used these values, so they are popped before the content runs and its own
  // windows and widgets keep the normal style.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  if (central) central();
  ImGui::End();
}

void central_view(app::App& a, canvas::State& st, double now, const std::function<void()>& show) {
  const ImVec2 pos = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
  const canvas::Rect p{pos.x, pos.y, pos.x + avail.x, pos.y + avail.y};
  if (a.active) {
    const auto& c = a.active->doc.content;
    // Set again on each call, so a zoom or pan changed elsewhere does not last in this view.
    st.view.zoom = fullscreen::fit_zoom(p, canvas::Size{c.width, c.height});
    st.view.pan = {};
    st.view.fit_requested = false;
  }
  // Only the image: no rulers, no guides or tools, no wheel or pan.
  st.rulers = false;
  st.view_only = true;
  if (show) show();
  st.view_only = false;

  if (!a.full_screen) return;
  // now must come from the same clock as full_screen->entered.
  const Hint h = hint(now - a.full_screen->entered);
  if (!h.shown) return;
  const std::string text = a.tr("fullscreen.hint");
  ImFont* font = theme::font(theme::Family::Proportional, HINT_TEXT_PT);
  const ImVec2 ts = font->CalcTextSizeA(HINT_TEXT_PT, FLT_MAX, 0.0f, text.c_str());
  const ImVec2 c{(p.x0 + p.x1) / 2.0f, p.y1 - HINT_ABOVE_BOTTOM};
  const ImVec2 half{ts.x / 2.0f + HINT_PAD_X, ts.y / 2.0f + HINT_PAD_Y};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled({c.x - half.x, c.y - half.y}, {c.x + half.x, c.y + half.y},
                    IM_COL32(0, 0, 0, h.fill_alpha), HINT_RADIUS);
  // The text colour is premultiplied: straight, that is grey 230 at the fading alpha.
  const std::uint8_t grey =
      h.text_alpha ? static_cast<std::uint8_t>(std::min(255, h.text_grey * 255 / h.text_alpha)) : 0;
  // AddText takes straight colour, hence the division by alpha above: at half fade, 115 x 255 /
  // 128 gives 229. A zero alpha skips the division.
  dl->AddText(font, HINT_TEXT_PT, {c.x - ts.x / 2.0f, c.y - ts.y / 2.0f},
              IM_COL32(grey, grey, grey, h.text_alpha), text.c_str());
  // Requested only while the hint shows. The last request brings the frame that no longer draws
  // it, after which this function asks for no more.
  shell::request_repaint_after(std::chrono::milliseconds(HINT_REPAINT_MS));
}

}  // namespace fullscreen
