/*
 * Turns pointer events, frame by frame, into strokes of the open session: a drag start or click
 * begins `current`, dragging adds image points, and the release moves it to `strokes` and raises
 * `counter`.
 */
#include "canvas/areas.hpp"

#include <cmath>

namespace canvas {

namespace {

std::optional<std::array<float, 2>> image_point(const input::Event& e, Vec2 s) {
  if (!e.mapped() || !std::isfinite(s.x) || !std::isfinite(s.y)) return std::nullopt;
  return std::array{(s.x - e.origin.x) / e.zoom, (s.y - e.origin.y) / e.zoom};
}

void finish(app::AreaStrokes& a) {
  if (!a.current) return;
  a.strokes.push_back(std::move(*a.current));
  a.current.reset();
  ++a.counter;
}

}  // namespace

app::AreaStrokes* area_session(app::App& app) {
  if (!app.active) return nullptr;
  if (app.active->refine) return &app.active->refine->areas;
  if (app.active->fill) return &app.active->fill->areas;
  return nullptr;
}

bool area_stroke_input(app::App& app, const input::Event& e,
                       const std::function<void(ui::Cursor)>& cursor) {
  app::AreaStrokes* a = area_session(app);
  if (!a || e.hand || app.tool == app::Tool::Zoom || app.tool == app::Tool::Hand) return false;
  // A stroke whose button went up while another handler had the frames ends before anything.
  if (a->current && !e.down && !e.released) finish(*a);
  if (e.hovered && cursor) cursor(ui::Cursor::Hidden);
  // The frame that ends a drag is not also taken as a click.
  const bool click = e.clicked && !e.drag_stop;
  if (e.drag_start || (click && !a->current)) {
    // The stroke starts where the button went down, not where the drag was noticed; the pointer
    // stands in if that point cannot be mapped.
    std::optional<std::array<float, 2>> p = image_point(e, e.press);
    if (!p) p = image_point(e, e.pointer);
    if (p) a->current = app::AreaStroke{{*p}, app.settings.brush.size / 2.0f, e.alt};
  }
  if (e.dragging && a->current)
    if (const auto q = image_point(e, e.pointer)) a->current->points.push_back(*q);
  if (e.drag_stop || click) finish(*a);
  // A press is claimed at once, before it is known to become a click or a drag.
  return e.drag_start || e.dragging || e.drag_stop || click || (e.pressed && e.down);
}

}  // namespace canvas
