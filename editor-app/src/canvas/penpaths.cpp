/*
 * Works out the pen tool's marks as screen-space shapes and paints them with ImGui. `pen_overlay`
 * reads the active document's paths and the pen's action, and gathers strokes, the pending segment
 * and each point's marks; `draw_pen_paths` calls it afresh and paints the result in that order.
 * Nothing is kept between calls, so an edited path shows on the next one. Paths and pointer come
 * in image pixels, while widths and radii are in screen points and keep their size at any zoom.
 */
#include "canvas/penpaths.hpp"

#include <cmath>

namespace canvas {

namespace {

// The halo is drawn under the line and shows 0.9 points on either side of it.
constexpr float HALO_WIDTH = 3.0f, LINE_WIDTH = 1.2f;
constexpr Rgba8 HALO{0, 0, 0, 110}, WHITE{255, 255, 255, 255};
constexpr Rgba8 PENDING{255, 255, 255, 140}, HANDLE{255, 255, 255, 170};
constexpr Rgba8 ACCENT{240, 166, 58, 255};
constexpr Rgba8 KNOB_OUTLINE{0, 0, 0, 200}, SQUARE_FILL{40, 40, 40, 255};
constexpr float KNOB_RADIUS = 3.5f, SQUARE_HALF = 3.5f, RING_RADIUS = 9.0f;
constexpr float CLOSE_RADIUS = 7.0f;  // the pen's hit radius: a click this near closes
constexpr float CUT_POINTS = 2.0f;    // screen points per piece of a curve

ImU32 col(Rgba8 c) {
  return IM_COL32(c.r, c.g, c.b, c.a);
}

}  // namespace

PenOverlay pen_overlay(const app::App& app, Vec2 origin, float zoom, std::optional<Vec2> pointer) {
  PenOverlay o;
  // Written as a negation so that a NaN zoom is refused along with zero; the tolerance below
  // divides by it.
  if (app.tool != app::Tool::Pen || !app.active || app.active->transform || !(zoom > 0.0f))
    return o;
  const auto& paths = app.active->doc.pen_paths;
  // Flattening works in image pixels, so the tolerance shrinks as the view grows: at zoom 4 it is
  // 0.5 pixels, still 2 points on screen.
  const float tol = CUT_POINTS / zoom;
  const auto screen = [&](std::array<float, 2> p) {
    return Vec2{origin.x + zoom * p[0], origin.y + zoom * p[1]};
  };
  const auto mapped = [&](const std::vector<std::array<float, 2>>& pts) {
    std::vector<Vec2> out;
    out.reserve(pts.size() + 1);
    for (const auto& p : pts) out.push_back(screen(p));
    return out;
  };
  for (const document::PenPath& path : paths) {
    std::vector<Vec2> line = mapped(path.flatten(tol));
    // A path with a single point has no stroke, but its square is still added in the last loop.
    if (line.size() < 2) continue;
    // The polyline is painted without a closing flag, so the first point is repeated to draw the
    // last side.
    if (path.closed) line.push_back(line.front());
    // The halo takes a copy, so it must be added before the line's points are moved away.
    o.lines.push_back({line, HALO_WIDTH, HALO});
    o.lines.push_back({std::move(line), LINE_WIDTH, WHITE});
  }
  // Only the last path can be the one in progress; an earlier path left open is drawn but gets no
  // preview, white square or ring.
  const document::PenPath* open =
      !paths.empty() && !paths.back().closed && !paths.back().points.empty() ? &paths.back()
                                                                             : nullptr;
  if (open && pointer && app.pen.action == app::PenAction::Idle) {
    const document::PenPoint& last = open->points.back();
    const std::array<float, 2> q{pointer->x, pointer->y};
    std::vector<std::array<float, 2>> seg{last.anchor, q};
    // Without an outgoing handle the preview stays a straight two-point segment. Otherwise it is
    // flattened as a curve whose end has both handles on its anchor.
    if (last.out != last.anchor)
      seg = document::PenPath{{last, document::PenPoint{q, q, q}}, false}.flatten(tol);
    o.lines.push_back({mapped(seg), 1.0f, PENDING});
  }
  for (const document::PenPath& path : paths) {
    const bool current = &path == open;
    for (std::size_t i = 0; i < path.points.size(); ++i) {
      const document::PenPoint& p = path.points[i];
      PenOverlay::PointMarks m;
      for (const auto& h : {p.in, p.out}) {
        // A handle lying exactly on its anchor counts as absent and gets no line or knob.
        if (h == p.anchor) continue;
        m.handle_lines.push_back({{screen(p.anchor), screen(h)}, 1.0f, HANDLE});
        m.knobs.push_back({screen(h)});
      }
      m.square = {screen(p.anchor), current && i + 1 == path.points.size()};
      // The ring needs a second point, since a lone anchor cannot be closed onto itself. The
      // distance is taken on screen: a pointer 3 and 4 points off is 5 away and shows it, 6 and 8
      // is 10 away and does not.
      if (current && i == 0 && path.points.size() > 1 && pointer) {
        const Vec2 a = screen(p.anchor), s = screen({pointer->x, pointer->y});
        m.ring = std::hypot(s.x - a.x, s.y - a.y) <= CLOSE_RADIUS;
      }
      o.points.push_back(std::move(m));
    }
  }
  return o;
}

void draw_pen_paths(ImDrawList* dl, const app::App& app, Vec2 origin, float zoom,
                    std::optional<Vec2> pointer) {
  const PenOverlay o = pen_overlay(app, origin, zoom, pointer);
  const auto im = [](Vec2 v) { return ImVec2(v.x, v.y); };
  const auto polyline = [&](const PenOverlay::Line& l) {
    std::vector<ImVec2> pts;
    pts.reserve(l.points.size());
    for (const Vec2& v : l.points) pts.push_back(im(v));
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), col(l.colour), ImDrawFlags_None,
                    l.width);
  };
  // All strokes go down before any marks, so no path's line crosses another's squares or knobs.
  for (const auto& l : o.lines) polyline(l);
  for (const auto& m : o.points) {
    for (const auto& l : m.handle_lines) polyline(l);
    for (const auto& k : m.knobs) {
      dl->AddCircleFilled(im(k.at), KNOB_RADIUS, col(WHITE));
      dl->AddCircle(im(k.at), KNOB_RADIUS, col(KNOB_OUTLINE), 0, 1.0f);
    }
    const ImVec2 a(m.square.at.x - SQUARE_HALF, m.square.at.y - SQUARE_HALF);
    const ImVec2 b(m.square.at.x + SQUARE_HALF, m.square.at.y + SQUARE_HALF);
    dl->AddRectFilled(a, b, col(m.square.current_last ? WHITE : SQUARE_FILL));
    dl->AddRect(a, b, col(WHITE), 0.0f, 0, 1.0f);
    if (m.ring) dl->AddCircle(im(m.square.at), RING_RADIUS, col(ACCENT), 0, 1.5f);
  }
}

}  // namespace canvas
