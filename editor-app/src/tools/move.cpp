/*
 * Holds a layer drag as a session on the open document. The drag start stores a snapshot, the
 * selected layer ids and the press point; later frames turn the pointer's distance from that point
 * into a whole-pixel offset and rebuild the reduced preview; the stop hands over to commit_move.
 * pending_shift reads the offset from the same session, and shift_window is stored in it as the
 * callback that moves mask windows.
 */
#include "tools/move.hpp"

#include <cmath>

#include "num.hpp"
#include "tools/dispatch.hpp"

namespace tools {

// A linear window has two points in its geometry, so it shifts the second pair and falls through
// to shift the first. Ellipse and rect windows shift the first pair alone, leaving their other
// values as they are; the remaining kinds shift their point list.
void shift_window(gradmask::MaskWindow& w, std::int64_t dx, std::int64_t dy) {
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  switch (w.kind) {
    case gradmask::LINEAR:
      w.geometry[2] += fx;
      w.geometry[3] += fy;
      [[fallthrough]];
    case gradmask::ELLIPSE:
    case gradmask::RECT:
      w.geometry[0] += fx;
      w.geometry[1] += fy;
      break;
    default:
      for (auto& p : w.points) {
        p[0] += fx;
        p[1] += fy;
      }
      break;
  }
}

std::array<std::int64_t, 2> pending_shift(const app::OpenDocument& od, std::uint64_t layer_id) {
  if (!od.move || (od.move->dx == 0 && od.move->dy == 0)) return {0, 0};
  const std::vector<document::Layer>& layers = od.doc.content.layers;
  // Groups move with their subtrees, as the drag itself moves them.
  for (const document::Range& r : document::selected_roots(layers, od.move->layer_ids))
    for (std::size_t i = r.start; i < r.end && i < layers.size(); ++i)
      if (layers[i].id == layer_id) return {od.move->dx, od.move->dy};
  return {0, 0};
}

bool move_drag(app::App& app, const input::Event& e,
               const std::function<void(ui::Cursor)>& cursor) {
  if (!app.active) return false;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  bool took = e.pressed && e.down;
  if (e.drag_start) {
    if (const auto p = image_position(e, e.press)) {
      // Must come before d.reduced is copied below, since every preview of this drag starts from
      // that copy.
      document::refresh_reduced(d);
      app::MoveSession m;
      m.snapshot = document::snapshot(d);
      m.reduced_at_start = d.reduced;
      m.layer_ids = document::selected_layer_ids(d);
      m.origin = *p;
      m.move_window = shift_window;
      od.move = std::move(m);  // an older pending move is dropped
    }
    took = true;
  }
  if (e.dragging && od.move) {
    if (const auto p = image_position(e, e.pointer)) {
      app::MoveSession& m = *od.move;
      const auto dx = num::sat_cast<std::int64_t>(num::round_half_away(p->at(0) - m.origin[0]));
      const auto dy = num::sat_cast<std::int64_t>(num::round_half_away(p->at(1) - m.origin[1]));
      if (dx != m.dx || dy != m.dy) {
        m.dx = dx;
        m.dy = dy;
        // From the drag-start copy each time: the preview never accumulates rounding.
        const float s = m.reduced_at_start.scale;
        document::DocumentContent moved = m.reduced_at_start;
        // The full-size offset is scaled, then rounded again for the reduced layers: 10 pixels at
        // scale 0.25 gives 2.5, which moves them by 3.
        document::offset_layers(
            moved, m.layer_ids,
            num::sat_cast<std::int64_t>(num::round_half_away(static_cast<float>(dx) * s)),
            num::sat_cast<std::int64_t>(num::round_half_away(static_cast<float>(dy) * s)), {});
        // The drag-start copy carries the active layer of that moment, so the current one is put
        // back.
        moved.active = d.reduced.active;
        d.reduced = std::move(moved);
        d.view_dirty = true;
        d.thumbnails_dirty = true;
      }
    }
    took = true;
  }
  if (e.drag_stop && od.move) {
    app.commit_move();
    took = true;
  }
  if (e.hovered && cursor) cursor(ui::Cursor::Move);
  return took;
}

}  // namespace tools
