#include "panels/panels.hpp"

#include "shell/icons.hpp"

#include <imgui.h>

#include <algorithm>

namespace panels {

namespace {

constexpr std::size_t idx(Panel p) {
  return static_cast<std::size_t>(p);
}

constexpr std::array<const char*, PANEL_COUNT> WINDOW_NAMES = {
    "##panel-title", "##panel-options", "##panel-status", "##panel-palette",
    "##panel-side",  "##panel-grade",   "##panel-tabs",   "##panel-central"};

}  // namespace

Layout layout(const LayoutInput& in) {
  Layout out;
  canvas::Rect rest{0, 0, in.width, in.height};
  auto top = [&](Panel p, float h) {
    h = std::min(h, std::max(rest.height(), 0.0f));
    out.rects[idx(p)] = canvas::Rect{rest.x0, rest.y0, rest.x1, rest.y0 + h};
    rest.y0 += h;
  };
  auto bottom = [&](Panel p, float h) {
    h = std::min(h, std::max(rest.height(), 0.0f));
    out.rects[idx(p)] = canvas::Rect{rest.x0, rest.y1 - h, rest.x1, rest.y1};
    rest.y1 -= h;
  };
  auto left = [&](Panel p, float w) {
    w = std::min(w, std::max(rest.width(), 0.0f));
    out.rects[idx(p)] = canvas::Rect{rest.x0, rest.y0, rest.x0 + w, rest.y1};
    rest.x0 += w;
  };
  auto right = [&](Panel p, float w) {
    w = std::min(w, std::max(rest.width(), 0.0f));
    out.rects[idx(p)] = canvas::Rect{rest.x1 - w, rest.y0, rest.x1, rest.y1};
    rest.x1 -= w;
  };
  const std::array<std::uint8_t, 3> dark{47, 47, 47};
  out.styles[idx(Panel::Title)] = {{10, 10, 0, 0}, dark};
  out.styles[idx(Panel::Options)] = {{10, 10, 0, 0}, OPTIONS_FILL};
  out.styles[idx(Panel::Status)] = {{10, 10, 0, 0}, dark};
  // 44 points inside: the width of the colour swatches' button row.
  out.styles[idx(Panel::Palette)] = {{4, 4, 10, 10}, dark};
  out.styles[idx(Panel::Grade)] = {{12, 12, 8, 8}, dark};
  out.styles[idx(Panel::Tabs)] = {{0, 0, 0, 0}, {34, 34, 34}};
  out.styles[idx(Panel::Central)] = {{0, 0, 0, 0}, {38, 38, 38}};

  top(Panel::Title, TITLE_H);
  top(Panel::Options, OPTIONS_H);
  bottom(Panel::Status, STATUS_H);
  out.library_shown = in.library_shown || !in.any_document;
  bool side = true;
  if (!out.library_shown) {
    left(Panel::Palette, PALETTE_W);
    side = !in.side_hidden;
  }
  if (side) {
    out.styles[idx(Panel::Side)] = {out.library_shown ? Margin{14, 14, 10, 10} : Margin{}, dark};
    right(Panel::Side, SIDE_W);
  }
  if (!out.library_shown && in.grade_shown) {
    // Never over the tab strip and the canvas: a panel grown in a larger window would hide its
    // own header and the document tabs, and leave no edge to drag it down by.
    const float room = std::max(rest.height() - TABS_H - CENTRAL_MIN_H, GRADE_MIN_H);
    bottom(Panel::Grade, std::min(std::clamp(in.grade_height, GRADE_MIN_H, GRADE_MAX_H), room));
  }
  top(Panel::Tabs, TABS_H);
  out.rects[idx(Panel::Central)] = rest;
  return out;
}

std::optional<std::chrono::milliseconds> repaint_delay(const Pending& p) {
  using std::chrono::milliseconds;
  std::optional<milliseconds> d;
  auto take = [&](milliseconds m) { d = d ? std::min(*d, m) : m; };
  if (p.gpu_submission) take(milliseconds(p.device_signals ? 100 : 4));
  if (p.library_job) take(milliseconds(200));
  if (p.toasts) take(milliseconds(250));
  return d;
}

Layout ui_pass(const LayoutInput& in, const Contents& c, float* grade_height) {
  LayoutInput li = in;
  if (grade_height) li.grade_height = std::clamp(*grade_height, GRADE_MIN_H, GRADE_MAX_H);
  const Layout l = layout(li);
  const std::array<const std::function<void()>*, PANEL_COUNT> bodies = {
      &c.title_bar,  &c.options_bar, &c.status_bar, &c.palette,
      &c.side_panel, &c.grade_body,  &c.tab_strip,  &c.central};
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  for (std::size_t i = 0; i < PANEL_COUNT; ++i) {
    const auto& r = l.rects[i];
    if (!r) continue;
    const PanelStyle& st = l.styles[i];
    ImGui::SetNextWindowPos(ImVec2(r->x0, r->y0));
    ImGui::SetNextWindowSize(ImVec2(std::max(r->width(), 1.0f), std::max(r->height(), 1.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(st.fill[0], st.fill[1], st.fill[2], 255));
    ImGui::Begin(WINDOW_NAMES[i], nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (i == idx(Panel::Grade) && grade_height) {
      // The grade panel is resized by dragging its top edge.
      ImGui::SetCursorScreenPos(ImVec2(r->x0, r->y0));
      ImGui::InvisibleButton("##grade-resize", ImVec2(std::max(r->width(), 1.0f), 4.0f));
      // From the height shown, which the window may hold below the one asked for.
      if (ImGui::IsItemActive())
        *grade_height =
            std::clamp(std::min(*grade_height, r->height()) - ImGui::GetIO().MouseDelta.y,
                       GRADE_MIN_H, GRADE_MAX_H);
      if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    }
    // The inner margin as a child region, so the content's own layout starts inside it.
    ImGui::SetCursorScreenPos(ImVec2(r->x0 + st.margin.l, r->y0 + st.margin.t));
    const ImVec2 inner(std::max(r->width() - st.margin.l - st.margin.r, 1.0f),
                       std::max(r->height() - st.margin.t - st.margin.b, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##inner", inner, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
    // The child has taken its margin; the tooltips, menus and lists the body opens take the
    // toolkit's own, or their text would touch their frames and their last rows be cut.
    ImGui::PopStyleVar();
    if (*bodies[i]) (*bodies[i])();
    ImGui::EndChild();
    ImGui::End();
  }
  return l;
}

std::array<WindowButton, 3> window_buttons(bool maximized) {
  return {WindowButton{icons::named("minus"), "window.minimize", false},
          maximized ? WindowButton{icons::named("copy"), "window.restore", false}
                    : WindowButton{icons::named("square"), "window.maximize", false},
          WindowButton{icons::named("x"), "window.close", true}};
}

canvas::Rect window_button_rect(int i, float right, float top, float height) {
  const float x0 = right - static_cast<float>(3 - i) * WINDOW_BUTTON_W;
  return {x0, top, x0 + WINDOW_BUTTON_W, top + height};
}

}  // namespace panels
