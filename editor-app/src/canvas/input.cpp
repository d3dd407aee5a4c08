#include "canvas/input.hpp"

#include <imgui.h>

#include <utility>

namespace input {

Event make_event(const canvas::Response& r, const Pointer& p, const Rect& panel,
                 const Rect& canvas_rect, Vec2 origin, float zoom, bool hand) {
  Event e;
  e.hovered = r.hovered;
  e.active = r.active;
  e.pressed = r.pressed;
  e.double_clicked = r.double_clicked;
  e.drag_start = r.drag_start;
  e.drag_stop = r.drag_stop;
  e.down = p.down;
  // Only a drag the canvas holds counts: one that started elsewhere and crosses it does not.
  e.dragging = r.active && p.dragging;
  e.released = p.released;
  // The toolkit ends a drag on the frame of its release, so a release over the canvas is a
  // click here after a drag too: a handler that drags tells its end by its own gesture state.
  // Only a press the canvas held ends in a click: one that closed a popup went to the popup.
  e.clicked = r.hovered && r.let_go && p.released && !e.dragging;
  e.any_down = p.any_down;
  e.shift = p.shift;
  e.alt = p.alt;
  e.ctrl = p.ctrl;
  e.secondary_down = p.secondary_down;
  e.delta = p.delta;
  e.hand = hand;
  e.pointer = p.position;
  e.press = p.press;
  e.origin = origin;
  e.zoom = zoom;
  if (e.mapped()) {
    e.pointer_image =
        canvas::screen_to_image(origin, zoom, canvas::pixel_centre(p.position, p.pixels_per_point));
    e.press_image =
        canvas::screen_to_image(origin, zoom, canvas::pixel_centre(p.press, p.pixels_per_point));
  }
  e.panel = panel;
  e.canvas = canvas_rect;
  return e;
}

Pointer read_pointer() {
  const ImGuiIO& io = ImGui::GetIO();
  Pointer p;
  p.position = {io.MousePos.x, io.MousePos.y};
  p.press = {io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
  p.down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  p.any_down = ImGui::IsAnyMouseDown();
  p.released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  p.dragging = ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  p.shift = io.KeyShift;
  p.alt = io.KeyAlt;
  p.ctrl = io.KeyCtrl;
  p.secondary_down = ImGui::IsMouseDown(ImGuiMouseButton_Right);
  p.delta = {io.MouseDelta.x, io.MouseDelta.y};
  p.pixels_per_point = io.DisplayFramebufferScale.x;
  return p;
}

void Router::add(std::string name, Handler handler) {
  entries_.push_back({std::move(name), std::move(handler)});
}

std::optional<std::string_view> Router::route(const Event& e) const {
  for (const Entry& h : entries_)
    if (h.take(e)) return h.name;
  return std::nullopt;
}

std::vector<std::string_view> Router::names() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const Entry& h : entries_) out.push_back(h.name);
  return out;
}

}  // namespace input
