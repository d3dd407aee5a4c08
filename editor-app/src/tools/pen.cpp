/*
 * Runs a pen gesture as a small state machine kept in app.pen, editing the document's path list in
 * place. canvas_input turns each frame into calls: press picks the action and records which path,
 * point and handle it concerns, drag applies the pointer to that target, and release returns to
 * Idle. Press also saves the paths and the history serial before changing anything, and release
 * compares against both to decide whether the pushed step stays. A click goes through press and
 * release in the same frame.
 */
#include "tools/pen.hpp"

#include <cmath>
#include <numbers>
#include <optional>

#include "tools/dispatch.hpp"

namespace pen {

using app::PenAction;
using document::PenPath;
using document::PenPoint;
using Vec = std::array<float, 2>;

namespace {

float distance(Vec a, Vec b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

struct PointRef {
  std::size_t path = 0, point = 0;
};
struct HandleRef {
  PointRef at;
  std::uint8_t which = 0;  // 0 in, 1 out
};

// The anchor nearest to p within the radius; the earliest wins a tie.
std::optional<PointRef> nearest_anchor(const std::vector<PenPath>& paths, Vec p, float radius) {
  std::optional<PointRef> best;
  float best_d = 0.0f;
  for (std::size_t i = 0; i < paths.size(); ++i)
    for (std::size_t j = 0; j < paths[i].points.size(); ++j) {
      const float d = distance(paths[i].points[j].anchor, p);
      if (d <= radius && (!best || d < best_d)) {
        best = PointRef{i, j};
        best_d = d;
      }
    }
  return best;
}

// The first handle within the radius in path order, the outgoing one before the incoming one at
// each point; handles lying on their anchor are none.
std::optional<HandleRef> first_handle(const std::vector<PenPath>& paths, Vec p, float radius) {
  for (std::size_t i = 0; i < paths.size(); ++i)
    for (std::size_t j = 0; j < paths[i].points.size(); ++j) {
      const PenPoint& q = paths[i].points[j];
      if (q.out != q.anchor && distance(q.out, p) <= radius) return HandleRef{{i, j}, 1};
      if (q.in != q.anchor && distance(q.in, p) <= radius) return HandleRef{{i, j}, 0};
    }
  return std::nullopt;
}

// A corner becomes smooth with handles a sixth of its neighbours' distance along the line
// between them (wrapping round a closed path); a point with a handle becomes a corner.
void convert(PenPath& path, std::size_t k) {
  PenPoint& q = path.points[k];
  // One handle off the anchor is enough to count as smooth, and both are then collapsed.
  if (q.in != q.anchor || q.out != q.anchor) {
    q.in = q.out = q.anchor;
    return;
  }
  const std::size_t n = path.points.size();
  std::optional<Vec> prev, next;
  if (k > 0)
    prev = path.points[k - 1].anchor;
  else if (path.closed && n > 1)
    prev = path.points[n - 1].anchor;
  if (k + 1 < n)
    next = path.points[k + 1].anchor;
  else if (path.closed && n > 1)
    next = path.points[0].anchor;
  const Vec a = q.anchor;
  // The fallback for a point without neighbours: handles 40 / 6, about 6.7 pixels, to either side.
  // With one neighbour, at the end of an open path, the direction is the line between the two
  // anchors instead.
  Vec v{40.0f, 0.0f};
  if (prev && next)
    v = {(*next)[0] - (*prev)[0], (*next)[1] - (*prev)[1]};
  else if (next)
    v = {(*next)[0] - a[0], (*next)[1] - a[1]};
  else if (prev)
    v = {a[0] - (*prev)[0], a[1] - (*prev)[1]};
  // With neighbours at (0, 0) and (60, 0) and the anchor at (30, 10), v is (60, 0), so out lands
  // on (40, 10) and in on (20, 10).
  q.out = {a[0] + v[0] / 6.0f, a[1] + v[1] / 6.0f};
  q.in = {a[0] - v[0] / 6.0f, a[1] - v[1] / 6.0f};
}

void press(app::App& app, const input::Event& e, Vec p) {
  app::PenDrag& g = app.pen;
  g.action = PenAction::Pressed;
  document::Document& d = app.active->doc;
  std::vector<PenPath>& paths = d.pen_paths;
  // Screen distance turned into image pixels, so the target feels equally large at any zoom: 7
  // points at zoom 2 are 3.5 pixels.
  const float radius = HIT_RADIUS / e.zoom;
  const std::optional<PointRef> anchor = nearest_anchor(paths, p, radius);
  // Only the last path can be closed, and only while it is open and has at least two points.
  const bool close = anchor && !paths.empty() && anchor->path == paths.size() - 1 &&
                     anchor->point == 0 && !paths.back().closed && paths.back().points.size() > 1;
  // Both must be taken before push_history and before any edit, or release could not tell what the
  // gesture changed.
  g.press_copy = paths;
  g.press_serial = d.history.current_serial;
  // Handles are tried before anchors. A modified press that hits nothing still returns here, so it
  // adds no point, and the action stays Pressed, which drag ignores.
  if (e.ctrl || e.alt) {
    if (const auto h = first_handle(paths, p, radius)) {
      app.push_history("h.path.edit");
      g.action = PenAction::MoveHandle;
      g.path = h->at.path;
      g.point = h->at.point;
      g.handle = h->which;
      g.independent = e.alt;
    } else if (anchor && e.ctrl) {
      app.push_history("h.path.edit");
      g.action = PenAction::MovePoint;
      g.path = anchor->path;
      g.point = anchor->point;
      g.last = p;
    } else if (anchor) {
      app.push_history("h.path.edit");
      convert(paths[anchor->path], anchor->point);
    }
    return;
  }
  if (close) {
    app.push_history("h.path.close");
    paths.back().closed = true;
    return;
  }
  app.push_history("h.path.anchor");
  // An empty last path is reused; a closed one with points makes the new point start another path.
  if (paths.empty() || (paths.back().closed && !paths.back().points.empty())) paths.emplace_back();
  // Taken after emplace_back, which may reallocate the vector and leave earlier references
  // dangling.
  PenPath& path = paths.back();
  if (!path.closed && !path.points.empty() && e.shift)
    p = tools::snap45(path.points.back().anchor, p);
  path.points.push_back(PenPoint{p, p, p});
  g.action = PenAction::Shape;
  g.path = paths.size() - 1;
  g.point = path.points.size() - 1;
}

void drag(app::App& app, const input::Event& e, Vec q) {
  app::PenDrag& g = app.pen;
  std::vector<PenPath>& paths = app.active->doc.pen_paths;
  // The target is kept as indices and checked on each call, so a path or point that has gone since
  // the press is skipped.
  if (g.action == PenAction::Pressed || g.path >= paths.size() ||
      g.point >= paths[g.path].points.size())
    return;
  PenPoint& pt = paths[g.path].points[g.point];
  const Vec a = pt.anchor;
  switch (g.action) {
    case PenAction::Shape:
      if (e.shift) q = tools::snap45(a, q);
      // Dragging back inside the threshold turns the point into a corner again. Outside it the
      // incoming handle mirrors the outgoing one: anchor (10, 10) and pointer (14, 12) put it at
      // (6, 8).
      if (distance(q, a) > SMOOTH_AFTER / e.zoom) {
        pt.out = q;
        pt.in = {2 * a[0] - q[0], 2 * a[1] - q[1]};
      } else {
        pt.in = pt.out = a;
      }
      break;
    case PenAction::MovePoint:
      // Moves by the step since the previous pointer position, so a point grabbed off its centre
      // doesn't jump to the pointer.
      pt.translate(q[0] - g.last[0], q[1] - g.last[1]);
      g.last = q;
      break;
    case PenAction::MoveHandle: {
      if (e.shift) q = tools::snap45(a, q);
      Vec& moved = g.handle == 1 ? pt.out : pt.in;
      Vec& other = g.handle == 1 ? pt.in : pt.out;
      moved = q;
      const float len = distance(q, a);
      // The opposite handle turns to stay in line but keeps its own length: with the anchor at (0,
      // 0), the pointer at (3, 4) and a length of 10, it goes to (-6, -8). The length test avoids
      // dividing by zero when the handle is dropped on its anchor.
      if (!g.independent && other != a && len > 0.001f) {
        const float keep = distance(other, a);
        other = {a[0] - keep * (q[0] - a[0]) / len, a[1] - keep * (q[1] - a[1]) / len};
      }
      break;
    }
    default:
      break;
  }
}

void release(app::App& app) {
  app::PenDrag& g = app.pen;
  g.action = PenAction::Idle;
  // Emptying the copy makes a release without a new press do nothing.
  const std::optional<std::vector<PenPath>> copy = std::exchange(g.press_copy, std::nullopt);
  if (!app.active || !copy) return;
  document::Document& d = app.active->doc;
  // A gesture that changed nothing leaves no step behind.
  if (*copy == d.pen_paths && d.history.current_serial != g.press_serial)
    d.history.drop_last(g.press_serial);
}

// Reads app.active unchecked, so the caller must have made sure a document is open.
void hover_cursor(const app::App& app, const input::Event& e,
                  const std::function<void(ui::Cursor)>& cursor) {
  if (!cursor || !e.hovered) return;
  const auto p = tools::image_position(e, e.pointer);
  const auto& paths = app.active->doc.pen_paths;
  const float radius = HIT_RADIUS / e.zoom;
  ui::Cursor c = ui::Cursor::Crosshair;
  if (p && e.ctrl && (first_handle(paths, *p, radius) || nearest_anchor(paths, *p, radius)))
    c = ui::Cursor::Move;
  else if (p && e.alt && !e.ctrl && nearest_anchor(paths, *p, radius))
    c = ui::Cursor::Alias;
  cursor(c);
}

}  // namespace

bool canvas_input(app::App& app, const input::Event& e,
                  const std::function<void(ui::Cursor)>& cursor) {
  if (!app.active || !e.mapped()) return false;
  hover_cursor(app, e, cursor);
  const bool click = tools::clicked(e);
  if (click || e.drag_start) {
    std::optional<Vec> p = tools::image_position(e, e.press);
    // The pointer stands in when the press point gives no image position.
    if (!p) p = tools::image_position(e, e.pointer);
    if (p) press(app, e, *p);
  }
  if (e.dragging && app.pen.action != PenAction::Idle)
    if (const auto q = tools::image_position(e, e.pointer)) drag(app, e, *q);
  if (click || e.drag_stop) release(app);
  // Set after release, so it is already false on the frame that ends the gesture.
  app.pen_drag = app.pen.action != PenAction::Idle;
  return click || e.drag_start || e.drag_stop || e.dragging || (e.pressed && e.down);
}

}  // namespace pen
