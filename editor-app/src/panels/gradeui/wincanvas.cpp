// The windows of the active layer on the canvas: their outlines and handles, the polygon being
// drawn, the hit test for handles and the pointer input that drags them or adds corners.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/state.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/gradeui/windows.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

using gradmask::MaskWindow;
using Vec = std::array<float, 2>;

// Marks the selected window's main handle as well as the outline and first corner of a polygon
// being drawn.
constexpr ImU32 ACCENT = IM_COL32(240, 166, 58, 255);
constexpr ImU32 HALO = IM_COL32(0, 0, 0, 110);
// Twice the 1.5 of the strokes drawn over it, which leaves 0.75 points of dark on either side.
constexpr float HALO_WIDTH = 3.0f;
constexpr float PICK_RADIUS = 10.0f;     // points on screen
constexpr float SELECTED_BONUS = 2.0f;   // the selected window's handles win near-ties
// Compared in screen points, so closing needs the same accuracy at every zoom.
constexpr float CLOSE_DISTANCE = 10.0f;  // a click this near the first corner closes
// Given to polygons drawn corner by corner; one made from a selection starts at 0 instead.
constexpr float POLYGON_SOFTNESS = 0.15f;

// Grey g at alpha a in premultiplied form (g = a is white), as the straight colour drawn.
ImU32 grey(int g, int a) {
  return ui::from_premultiplied(g, g, g, a);
}

// Scales first and shifts after: with the origin at 100 and zoom 2, document x 30 lands at 160.
// Line widths and handle radii are not passed through here, so they keep their size on screen.
ImVec2 to_screen(Vec origin, float zoom, Vec p) {
  return ImVec2(origin[0] + p[0] * zoom, origin[1] + p[1] * zoom);
}

// The inverse of `to_screen`. It divides by the zoom, so `canvas_input` leaves on a zoom of zero
// or less before it gets here.
Vec to_document(const CanvasEvents& ev, Vec screen) {
  return {(screen[0] - ev.origin[0]) / ev.zoom, (screen[1] - ev.origin[1]) / ev.zoom};
}

// An open polyline, solid or as dashes of `dash` points with `gap` points between them.
void stroke(ImDrawList* dl, const std::vector<ImVec2>& pts, ImU32 col, float width, bool dashed,
            float dash = 6.0f, float gap = 4.0f) {
  if (width <= 0.0f || pts.size() < 2) return;
  if (!dashed) {
    ui::open_polyline(dl, pts, col, width);
    return;
  }
  // The dash pattern runs on across corners, as one line would.
  float phase = 0.0f;  // distance into the current dash-and-gap period
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    // Example with dash 6 and gap 4 on an 8 point segment: 6 points are drawn, 2 are skipped, and
    // the next segment first skips the 2 points of gap still due.
    const ImVec2 a = pts[i], b = pts[i + 1];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float at = 0.0f;
    // Two equal neighbouring points give a length of 0 and skip the loop, so nothing below divides
    // by zero.
    while (at < len) {
      const bool on = phase < dash;
      // A step ends at whichever comes first, the end of the dash, of the gap or of the segment,
      // so it never spans both a drawn and an empty part.
      const float step = std::min(on ? dash - phase : dash + gap - phase, len - at);
      if (on && len > 0.0f) {
        const float t0 = at / len, t1 = (at + step) / len;
        dl->AddLine(ImVec2(a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0),
                    ImVec2(a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1), col, width);
      }
      at += step;
      phase += step;
      if (phase >= dash + gap) phase = 0.0f;
    }
  }
}

// A line drawn twice, a dark halo under the coloured stroke, so it shows on any photo.
void halo_path(ImDrawList* dl, std::vector<ImVec2> pts, bool closed, ImU32 inner, float width,
               bool dashed) {
  // `stroke` draws open lines only, so the first point is repeated to close the path. The list is
  // taken by value, which leaves the caller's points as they were.
  if (closed && !pts.empty()) pts.push_back(pts.front());
  // The halo goes first to lie underneath. Both strokes use the same dash pattern over the same
  // points, so the dark dashes sit exactly under the coloured ones.
  stroke(dl, pts, HALO, HALO_WIDTH, dashed);
  stroke(dl, pts, inner, width, dashed);
}

void dot(ImDrawList* dl, ImVec2 at, float radius, ImU32 col) {
  dl->AddCircleFilled(at, radius + 1.5f, IM_COL32(0, 0, 0, 140));
  dl->AddCircleFilled(at, radius, col);
}

// The closed outline of an ellipse or rectangle at `scale` of its half sizes (rectangles may
// instead be inset by `inset` pixels).
std::vector<ImVec2> outline(const MaskWindow& w, Vec origin, float zoom, float scale, float inset) {
  // For these two kinds the geometry holds the centre (0, 1), the half sizes (2, 3) and the
  // rotation in radians (4).
  const auto& g = w.geometry;
  const float s = std::sin(g[4]), c = std::cos(g[4]);
  // Turns an offset along the window's own axes into a screen point. With a quarter turn, u = 10
  // and v = 0 end up 10 document pixels below the centre, as y runs down.
  const auto at = [&](float u, float v) {
    return to_screen(origin, zoom, {g[0] + u * c - v * s, g[1] + u * s + v * c});
  };
  std::vector<ImVec2> out;
  if (w.kind == gradmask::ELLIPSE) {
    // The bound is inclusive: 97 points, the last at a full turn, so the ellipse comes back
    // already closed, while the rectangle below returns just its four corners.
    for (int i = 0; i <= 96; ++i) {
      const float t = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 96.0f;
      out.push_back(at(g[2] * scale * std::cos(t), g[3] * scale * std::sin(t)));
    }
    return out;
  }
  // The inset is taken off before the zoom is applied, so it counts in document pixels.
  const float rx = g[2] * scale - inset, ry = g[3] * scale - inset;
  out = {at(-rx, -ry), at(rx, -ry), at(rx, ry), at(-rx, ry)};
  return out;
}

void draw_window(ImDrawList* dl, const MaskWindow& w, bool selected, Vec origin, float zoom) {
  const ImU32 line = selected ? grey(220, 220) : grey(120, 120);
  // Dashes tell a window that subtracts from one that adds.
  const bool dashed = w.subtract;
  const auto& g = w.geometry;
  switch (w.kind) {
    case gradmask::ELLIPSE:
    case gradmask::RECT:
      halo_path(dl, outline(w, origin, zoom, 1.0f, 0.0f), true, line, 1.5f, dashed);
      break;
    case gradmask::POLYGON: {
      std::vector<ImVec2> pts;
      for (const Vec& p : w.points) pts.push_back(to_screen(origin, zoom, p));
      halo_path(dl, std::move(pts), true, line, 1.5f, dashed);
      break;
    }
    case gradmask::LINEAR: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      // The floor matters when both ends coincide: the perpendicular then comes out as zero
      // instead of a division by zero.
      const float len = std::max(std::hypot(dx, dy), 0.001f);
      // Lines across the whole view through both ends, at right angles to the gradient.
      const float px = -dy / len * 100000.0f, py = dx / len * 100000.0f;
      for (const Vec end : {Vec{g[0], g[1]}, Vec{g[2], g[3]}})
        halo_path(dl,
                  {to_screen(origin, zoom, {end[0] - px, end[1] - py}),
                   to_screen(origin, zoom, {end[0] + px, end[1] + py})},
                  false, line, 1.5f, dashed);
      // The axis between the ends stays solid even when the window subtracts.
      halo_path(dl, {to_screen(origin, zoom, {g[0], g[1]}), to_screen(origin, zoom, {g[2], g[3]})},
                false, line, 1.5f, false);
      break;
    }
    default:
      break;
  }
  if (!selected) return;
  // The soft band's inner edge.
  const float f = std::clamp(w.softness, 0.0f, 1.0f);
  std::vector<ImVec2> inner;
  // An ellipse's band shrinks in proportion: softness 0.5 puts the inner edge at half size. Within
  // 2 percent of the centre or the rim the line is left out.
  if (w.kind == gradmask::ELLIPSE && 1.0f - f > 0.02f && 1.0f - f < 0.98f)
    inner = outline(w, origin, zoom, 1.0f - f, 0.0f);
  // A rectangle's band is equally wide on all sides, measured by the shorter half side. Half sizes
  // 200 by 100 with softness 0.25 give an inset of 25, so an inner edge of 175 by 75.
  const float m = std::min(g[2], g[3]);
  if (w.kind == gradmask::RECT && m * f > 1.0f && m * f < m - 1.0f)
    inner = outline(w, origin, zoom, 1.0f, m * f);
  if (!inner.empty()) {
    // `outline` leaves a rectangle open and `stroke` does not close it, so the fourth side needs
    // the first corner again.
    if (w.kind == gradmask::RECT) inner.push_back(inner.front());
    stroke(dl, inner, grey(150, 150), 1.0f, true, 5.0f, 4.0f);
  }
}

std::optional<MaskWindow> closed_polygon(const std::vector<Vec>& points) {
  if (points.size() < 3) return std::nullopt;
  MaskWindow w;
  w.kind = gradmask::POLYGON;
  w.points = points;
  w.softness = POLYGON_SOFTNESS;
  return w;
}

}  // namespace

void finish_polygon_window(app::App& app) {
  auto& st = state(app);
  if (!st.polygon_window) return;
  // The corners are copied into the window before the drawing state is cleared. With fewer than
  // three the drawing is simply dropped.
  const std::optional<MaskWindow> w = closed_polygon(*st.polygon_window);
  st.polygon_window.reset();
  st.polygon_double = false;
  if (w) add_window(app, *w);
}

std::optional<WindowPick> pick_window(std::span<const MaskWindow> windows, std::size_t selected,
                                      Vec origin, float zoom, Vec pointer) {
  if (windows.empty()) return std::nullopt;
  // The stored index may be past the end of a shorter list; `draw_windows` clamps it the same way,
  // so the highlighted window is the one favoured here.
  selected = std::min(selected, windows.size() - 1);
  std::optional<WindowPick> best;
  float best_d = 0.0f;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    for (const gradmask::Handle& h : gradmask::window_handles(windows[i])) {
      if (i != selected && h.id != gradmask::MOVE) continue;
      const ImVec2 s = to_screen(origin, zoom, h.at);
      float d = std::hypot(s.x - pointer[0], s.y - pointer[1]);
      // The bonus comes off before the radius test too, so a selected handle is reached from 12
      // points away. At 11 points it counts as 9 and beats another window's handle at 9.5.
      if (i == selected) d -= SELECTED_BONUS;
      // Only a strictly smaller distance replaces the best so far, so of equals the first found
      // stays.
      if (d > PICK_RADIUS || (best && !(d < best_d))) continue;
      best = WindowPick{i, h.id, h.value};
      best_d = d;
    }
  }
  return best;
}

bool canvas_input(app::App& app, const CanvasEvents& ev) {
  auto& st = state(app);
  const document::Layer* layer = app.active ? app.active->doc.content.active_layer() : nullptr;
  // Handles dragged with quick previews get their full-size mask once every button is up.
  if (st.windows_changed && !st.window_drag && !ev.any_down) {
    install_windows(app, layer ? layer->windows : std::vector<MaskWindow>{}, true);
    st.windows_changed = false;
  }
  if (ev.zoom <= 0.0f) return false;

  // With the Hand tool the drawing is kept but the frame is given back, so the view can be moved
  // between two corners.
  if (st.polygon_window && !ev.hand) {
    if (ev.hovered) ui::set_cursor(ui::Cursor::Crosshair);
    if (ev.double_clicked) st.polygon_double = true;
    // While a polygon is drawn every such frame is taken, so no window handle can be grabbed by
    // accident.
    if (!ev.clicked) return true;
    // The release that completes a double click closes; its first click added a corner.
    if (st.polygon_double) {
      finish_polygon_window(app);
      return true;
    }
    std::vector<Vec>& pts = *st.polygon_window;
    // Until three corners exist, a click near the first one is just another corner.
    if (pts.size() >= 3) {
      const ImVec2 first = to_screen(ev.origin, ev.zoom, pts.front());
      if (std::hypot(first.x - ev.pointer[0], first.y - ev.pointer[1]) <= CLOSE_DISTANCE) {
        finish_polygon_window(app);
        return true;
      }
    }
    pts.push_back(to_document(ev, ev.pointer));
    return true;
  }
  if (ev.hand) return false;

  if (st.window_drag) {
    const gradeui::WindowDrag d = *st.window_drag;
    // The layer or its list may have changed during the drag; an index past the end drops it.
    if (!layer || d.window >= layer->windows.size()) {
      st.window_drag.reset();
      return false;
    }
    ui::set_cursor(ui::Cursor::Grabbing);
    // Worked out from the window and the point at the press, not from the last frame, so rounding
    // errors do not add up over a long drag.
    const MaskWindow moved =
        gradmask::drag_handle(d.before, d.handle, d.value, d.start, to_document(ev, ev.pointer));
    // A pointer at rest changes nothing, and then neither a history step nor a mask render is due.
    if (!(moved == layer->windows[d.window])) {
      app.push_history_once("h.mask.shape");
      std::vector<MaskWindow> list = layer->windows;
      list[d.window] = moved;
      install_windows(app, std::move(list), false);
      st.windows_changed = true;
    }
    // Tested last, so the movement of the release frame still counts. The full-size mask follows
    // on a later call, once the drag is gone.
    if (!ev.down) st.window_drag.reset();
    return true;
  }

  if (!layer || layer->windows.empty()) return false;
  // On a press the hit test uses the point where the button went down, as the pointer may have
  // moved on since.
  const std::optional<WindowPick> hit = pick_window(layer->windows, st.window_index, ev.origin,
                                                    ev.zoom, ev.pressed ? ev.press : ev.pointer);
  if (!hit) return false;
  if (ev.hovered) ui::set_cursor(ui::Cursor::Grab);
  // Hovering changes the cursor but leaves the frame to others.
  if (!ev.pressed) return false;
  st.window_index = hit->window;
  st.window_drag = gradeui::WindowDrag{hit->window, hit->handle, hit->value,
                                       to_document(ev, ev.press), layer->windows[hit->window]};
  return true;
}

void draw_windows(const app::App& app, ImDrawList* dl, Vec origin, float zoom,
                  std::optional<Vec> pointer) {
  if (zoom <= 0.0f) return;
  const document::Layer* layer = app.active ? app.active->doc.content.active_layer() : nullptr;
  if (layer && !layer->windows.empty()) {
    const auto& ws = layer->windows;
    const std::size_t s = std::min(state(app).window_index, ws.size() - 1);
    for (std::size_t i = 0; i < ws.size(); ++i) draw_window(dl, ws[i], i == s, origin, zoom);
    // A second pass, so no outline covers a handle. The filter matches that of `pick_window`: what
    // is shown is what can be grabbed.
    for (std::size_t i = 0; i < ws.size(); ++i) {
      for (const gradmask::Handle& h : gradmask::window_handles(ws[i])) {
        const bool main = h.id == gradmask::MOVE;
        if (i != s && !main) continue;
        const float r = h.id == gradmask::CORNER ? 3.5f : main ? (i == s ? 6.0f : 4.5f) : 5.0f;
        const ImU32 col = main ? (i == s ? ACCENT : grey(200, 200)) : IM_COL32_WHITE;
        dot(dl, to_screen(origin, zoom, h.at), r, col);
      }
    }
  }
  if (state(app).polygon_window) {
    const auto& pts = *state(app).polygon_window;
    std::vector<ImVec2> line;
    for (const Vec& p : pts) line.push_back(to_screen(origin, zoom, p));
    // The stretch from the last corner to the pointer previews the next side.
    if (pointer) line.push_back(to_screen(origin, zoom, *pointer));
    halo_path(dl, line, false, ACCENT, 1.5f, false);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const ImVec2 at = to_screen(origin, zoom, pts[i]);
      // The first corner grows at three corners, the count from which `canvas_input` lets a click
      // on it close the shape.
      if (i == 0)
        dot(dl, at, pts.size() >= 3 ? 6.0f : 4.0f, ACCENT);
      else
        dot(dl, at, 4.0f, IM_COL32_WHITE);
    }
  }
}

}  // namespace gradeui
