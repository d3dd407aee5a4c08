/*
 * Builds selection shapes from pointer gestures: dragged rectangles, ellipses and freehand
 * outlines, and paths clicked point by point, straight or following image edges. A drag lives in
 * the state from press to release. A clicked path lives in a session across many clicks: its fixed
 * points, the anchors that index them, and a pending stretch rebuilt as the pointer moves.
 * Finished shapes go through commit_selection, which settles the previous release before handing
 * over the next, and a press settles too because its mode depends on the selection. The magnetic
 * path is traced on scaled composites kept in the session, one per working scale.
 */
#include "tools/lasso.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "canvas/ants.hpp"
#include "cmyk/mod.hpp"
#include "color.hpp"
#include "gpu/document_composite.hpp"
#include "raster/resample.hpp"
#include "tools/dispatch.hpp"
#include "tools/state.hpp"

namespace lasso {

using app::Tool;
using selection::SelectMode;

namespace {

// A click this close to the first point (screen points) closes the path.
constexpr float CLOSE_DISTANCE = 8.0f;
// A freehand lasso records a point only this far (screen points) from the last.
constexpr float LASSO_STEP = 2.0f;
// The interval at which moving dashes ask for another frame, about 12 a second.
constexpr double REPAINT_MS = 80.0;

float dist(Point a, Point b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

std::optional<Point> image_point(const input::Event& e, canvas::Vec2 screen) {
  return tools::image_position(e, screen);
}

// The press position, or the pointer when the press is unknown.
std::optional<Point> press_point(const input::Event& e) {
  if (auto p = image_point(e, e.press)) return p;
  return image_point(e, e.pointer);
}

canvas::Vec2 to_screen(const View& v, Point p) {
  return {v.origin.x + v.zoom * p[0], v.origin.y + v.zoom * p[1]};
}

float mag_width(const app::App& app) {
  return app.settings.mag_width;
}

// The document's composite of the full-size layers or of the reduced copy, as straight RGB.
std::optional<raster::RgbaRaster> cpu_source(const app::App& app, std::uint64_t, std::uint64_t,
                                             bool full) {
  if (!app.active) return std::nullopt;
  const document::Document& d = app.active->doc;
  // Without a reduced copy its sides are zero and the full-size layers are used. Either way the
  // result may differ in size from what was asked; level_for resizes it.
  const document::DocumentContent& c =
      full || d.reduced.width == 0 || d.reduced.height == 0 ? d.content : d.reduced;
  auto made = document::composite_for_sampling(c, raster::Rect{0, 0, c.width, c.height});
  if (!made) return std::nullopt;
  if (c.mode != document::MODE_CMYK) return std::move(made->color);
  // An unknown space byte falls back to sRGB instead of failing.
  const auto ws = color::space_from_byte(c.space).value_or(color::WorkingSpace::Srgb);
  return cmyk::image_to_rgb(made->color, made->k ? &*made->k : nullptr, ws);
}

// The level of the working scale u, made on first need; none when the composite fails.
Level* level_for(app::App& app, Session& s, float u, float f) {
  // The returned pointer goes into the session's list, so a later call that adds a level may
  // invalidate it. The exact comparison works because working_scale gives the same value for the
  // same step.
  for (std::size_t i = 0; i < s.levels.size(); ++i)
    if (s.levels[i].scale == u) {
      s.last_level = i;
      return &s.levels[i];
    }
  const document::DocumentContent& c = app.active->doc.content;
  const auto side = [u](std::uint64_t n) {
    // At least one pixel: a side of 3 at scale 0.125 is 0.375, which would round to 0.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::lround(double(n) * u)));
  };
  const std::uint64_t w = side(c.width), h = side(c.height);
  // The full-size layers are needed only when the work is at scale 1 and the reduced copy is
  // smaller than that.
  const bool full = u == 1.0f && f < 1.0f;
  const Source& source = state(app).source;
  std::optional<raster::RgbaRaster> img;
  // The installed source is asked first; when it has no picture the composite is made here.
  if (source) img = source(app, w, h, full);
  if (!img) img = cpu_source(app, w, h, full);
  if (!img || img->width() == 0 || img->height() == 0) return nullptr;
  // Pixels are converted by the scale alone, so the picture must have exactly the size that scale
  // gives.
  if (img->width() != w || img->height() != h) img = raster::resized(*img, w, h);
  s.levels.push_back({u, std::make_shared<livewire::EdgeImage>(std::move(*img))});
  s.last_level = s.levels.size() - 1;
  return &s.levels.back();
}

livewire::Pixel level_pixel(const Level& l, Point p) {
  const auto at = [&](float v, std::uint64_t n) {
    const float x = std::floor(v * l.scale);
    // Catches negative values and NaN, which must not reach the conversion to an unsigned integer.
    if (!(x > 0.0f)) return std::uint32_t{0};
    // Points past the far edge take the last pixel. At scale 0.5 a coordinate of 7.9 becomes 3.95
    // and so pixel 3.
    return static_cast<std::uint32_t>(std::min<double>(x, double(n - 1)));
  };
  return {at(p[0], l.edges->width()), at(p[1], l.edges->height())};
}

// Returns the pixel's centre, not its corner: pixel 3 at scale 0.5 gives 3.5 / 0.5 = 7.
Point doc_point(const Level& l, livewire::Pixel p) {
  return {(float(p.x) + 0.5f) / l.scale, (float(p.y) + 0.5f) / l.scale};
}

void drop_repeats(std::vector<Point>& pts) {
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
}

}  // namespace

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

SelectMode mode_of(settings::SelMode m) {
  switch (m) {
    case settings::SelMode::Add:
      return SelectMode::Add;
    case settings::SelMode::Subtract:
      return SelectMode::Subtract;
    case settings::SelMode::Intersect:
      return SelectMode::Intersect;
    default:
      return SelectMode::New;
  }
}

// Shift adds, Alt subtracts and both intersect, but only when there is a selection to combine
// with; otherwise the options bar's mode holds. by_keys reports that the keys chose the mode, so
// that marquee_shape does not also read them as square or centred.
SelectMode press_mode(const app::App& app, bool shift, bool alt, bool* by_keys) {
  if (by_keys) *by_keys = false;
  const bool selected = app.active && app.active->doc.selection.has_value();
  if (!selected || !(shift || alt)) return mode_of(app.settings.sel_mode);
  if (by_keys) *by_keys = true;
  if (shift) return alt ? SelectMode::Intersect : SelectMode::Add;
  return SelectMode::Subtract;
}

bool empty_shape(const selection::SelectionShape& s) {
  // A shape narrower or lower than a pixel covers less than one: it selects nothing, and in an
  // intersection it would wipe the selection out.
  const auto thin = [](double x0, double y0, double x1, double y1) {
    // Written as a negation so that a side of NaN counts as thin.
    return !(x1 - x0 >= 1.0 && y1 - y0 >= 1.0);
  };
  if (const auto* r = std::get_if<selection::RectShape>(&s.v))
    return thin(r->x0, r->y0, r->x1, r->y1);
  if (const auto* e = std::get_if<selection::EllipseShape>(&s.v))
    return thin(e->x0, e->y0, e->x1, e->y1);
  if (const auto* p = std::get_if<selection::PolygonShape>(&s.v)) {
    const auto& pts = p->points;
    if (pts.size() < 3) return true;
    double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const auto& q : pts) {
      x0 = std::min<double>(x0, q.x), x1 = std::max<double>(x1, q.x);
      y0 = std::min<double>(y0, q.y), y1 = std::max<double>(y1, q.y);
    }
    if (thin(x0, y0, x1, y1)) return true;
    // Twice the signed area, summed over the edges including the closing one. The points (0, 0),
    // (4, 4), (8, 8) pass the size test but give 0 here, since they lie on one line.
    double area = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const auto& a = pts[i];
      const auto& b = pts[(i + 1) % pts.size()];
      area += double(a.x) * b.y - double(b.x) * a.y;
    }
    return !(std::abs(area) > 0.0) || !std::isfinite(area);
  }
  return false;
}

void commit_selection(app::App& app, selection::SelectionShape shape, SelectMode mode) {
  // Waits for the previous release, because the selection read below has to include its result.
  settle(app, true);
  if (!app.active) return;
  const std::optional<selection::SelectionPart>& current = app.active->doc.selection;
  if (empty_shape(shape)) {
    // An empty shape in New mode deselects, while in the other modes the selection stays as it is.
    if (mode == SelectMode::New) app.set_selection(std::nullopt);
    return;
  }
  // There is nothing to take from or to intersect with.
  if (!current && (mode == SelectMode::Subtract || mode == SelectMode::Intersect)) return;
  selend::hand(app, state(app).release, std::move(shape), mode);
}

void settle(app::App& app, bool wait) {
  selend::settle(app, state(app).release, wait);
}

selection::SelectionShape marquee_shape(const Drag& d, bool shift, bool alt, bool ellipse) {
  const Point m = d.start;
  // Without a second point the extent is zero, which commit_selection treats as an empty shape.
  const Point s = d.points.size() >= 2 ? d.points.back() : m;
  const bool centred = alt && !d.by_keys, square = shift && !d.by_keys;
  float hx = s[0] - m[0], hy = s[1] - m[1];
  if (square) {
    // The longer side wins and each direction keeps its sign: (30, -12) becomes (30, -30).
    const float side = std::max(std::abs(hx), std::abs(hy));
    hx = std::signbit(hx) ? -side : side;
    hy = std::signbit(hy) ? -side : side;
  }
  float ax = m[0], ay = m[1];
  // The start becomes the centre, so the shape reaches as far on the opposite side and its size
  // doubles.
  if (centred) ax -= hx, ay -= hy;
  float bx = m[0] + hx, by = m[1] + hy;
  // Rectangles go to whole pixels, halves away from zero (2.5 to 3, -2.5 to -3). An ellipse keeps
  // its fractions.
  if (!ellipse) {
    const auto round = [](float v) {
      return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f);
    };
    ax = round(ax), ay = round(ay), bx = round(bx), by = round(by);
  }
  // Orders the corners for drags to the left or upwards.
  const float x0 = std::min(ax, bx), x1 = std::max(ax, bx);
  const float y0 = std::min(ay, by), y1 = std::max(ay, by);
  return ellipse ? selection::ellipse(x0, y0, x1, y1) : selection::rectangle(x0, y0, x1, y1);
}

// ---- polygonal and magnetic lassos ----

float anchor_limit(float frequency) {
  // The result is the path length in screen points after which an anchor is set: 150 at frequency
  // 0, 20 at 100. NaN counts as 57, which gives 75.9.
  const float f = std::isnan(frequency) ? 57.0f : std::clamp(frequency, 0.0f, 100.0f);
  return 150.0f - 1.3f * f;
}

// f is the scale of the reduced copy and z the zoom; the result is the scale at which edges are
// traced. Zoomed in well past the reduced copy, tracing needs full size.
float working_scale(float f, float z) {
  if (f < 1.0f && z > 1.5f * f) return 1.0f;
  // Halves f as long as the result stays at or above the zoom: f = 0.5 and z = 0.1 give k = 2 and
  // a scale of 0.125. Whole halvings let nearby zooms share one level. The bound on z avoids a
  // division by zero.
  const int k = std::max(static_cast<int>(std::floor(std::log2(f / std::max(z, 0.0001f)))), 0);
  return f / std::exp2(static_cast<float>(k));
}

std::optional<std::size_t> auto_anchor(Point from, const std::vector<Point>& pending, float zoom,
                                       float limit, float keep) {
  if (pending.empty()) return std::nullopt;
  std::vector<float> along(pending.size());  // screen length from `from` to each point
  float total = 0.0f;
  Point last = from;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    total += dist(last, pending[i]) * zoom;
    along[i] = total;
    last = pending[i];
  }
  // Nothing is fixed until the pending stretch exceeds the limit; a NaN length stops here too.
  if (!(total > limit)) return std::nullopt;
  // Takes the last point at least `keep` from the stretch's end, so the part near the pointer
  // stays free. With points at 40, 80 and 100 along, a limit of 75.9 and a keep of 15, index 1 is
  // chosen, as 100 - 80 = 20.
  for (std::size_t i = pending.size(); i-- > 0;)
    if (total - along[i] >= keep) return i;
  return std::nullopt;
}

// Rebuilds the stretch from the last fixed point to the pointer. The straight lasso needs a single
// point; the magnetic one traces a path and may fix its beginning as a new anchor.
void update_pending(app::App& app, const View& view, bool shift, canvas::Vec2 pointer) {
  State& st = state(app);
  if (!app.active || !st.session) return;
  Session& s = *st.session;
  s.zoom = view.zoom;
  const float z = view.zoom;
  if (!(z > 0.0f) || !std::isfinite(pointer.x) || !std::isfinite(pointer.y)) return;
  Point p{(pointer.x - view.origin.x) / z, (pointer.y - view.origin.y) / z};
  if (!s.magnetic) {
    if (shift && !s.points.empty()) p = tools::snap45(s.points.back(), p);
    s.pending = {p};
    return;
  }
  // A pointer that moved less than half a screen point at the same zoom keeps the last trace. Code
  // that changes the fixed points has to clear memory_valid, or the stretch would start from the
  // old one.
  if (s.memory_valid && s.memory_zoom == z &&
      std::hypot(pointer.x - s.memory_pointer.x, pointer.y - s.memory_pointer.y) < 0.5f)
    return;
  s.memory_valid = true;
  s.memory_pointer = pointer;
  s.memory_zoom = z;
  if (s.points.empty()) return;
  const document::Document& d = app.active->doc;
  const float f = d.reduced.width > 0 ? d.reduced.scale : 1.0f;
  const float u = working_scale(f, z);
  Level* level = level_for(app, s, u, f);
  // Without a picture the path goes straight to the pointer, so the tool still works.
  if (!level) {
    s.pending = {p};
    return;
  }
  // The width is set in screen points and traced in level pixels: 10 points at zoom 2 on a level
  // of scale 1 make 5 pixels.
  const float w = mag_width(app) * u / z;
  const float contrast = app.settings.mag_contrast;
  livewire::EdgeImage& edges = *level->edges;
  const livewire::Pixel from = level_pixel(*level, s.points.back());
  // A pointer beyond the image is brought to its nearest edge, so the path can run along the
  // border.
  const float ex = std::clamp(p[0] * u, 0.0f, float(edges.width()) - 1.0f);
  const float ey = std::clamp(p[1] * u, 0.0f, float(edges.height()) - 1.0f);
  const livewire::Pixel to = edges.snap(ex, ey, w, contrast);
  const livewire::PixelPath path =
      livewire::trace(edges, from, to, w, contrast, livewire::margin_for(w));
  s.pending.clear();
  // Starts at 1 because the first pixel is the last fixed point's own; its centre would add a near
  // repeat of that point.
  for (std::size_t i = 1; i < path.size(); ++i) s.pending.push_back(doc_point(*level, path[i]));
  const float keep = std::max(1.5f * mag_width(app), 12.0f);
  if (const auto a = auto_anchor(s.points.back(), s.pending, z,
                                 anchor_limit(app.settings.mag_frequency), keep)) {
    // The end of the range is exclusive, hence the + 1: with three pending points and index 1, two
    // become fixed and one stays pending.
    s.points.insert(s.points.end(), s.pending.begin(), s.pending.begin() + std::ptrdiff_t(*a + 1));
    s.pending.erase(s.pending.begin(), s.pending.begin() + std::ptrdiff_t(*a + 1));
    s.anchors.push_back(s.points.size() - 1);
    // The stretch now starts elsewhere, so the next call has to trace again even if the pointer
    // rests.
    s.memory_valid = false;
  }
}

// Closes the path and commits it. The zoom converts the magnetic width as in update_pending.
void wire_segment(app::App& app, bool double_click, float zoom) {
  State& st = state(app);
  if (!st.session) return;
  // The session is taken out before the commit, so the path is gone even when its shape turns out
  // empty.
  Session s = std::move(*st.session);
  st.session.reset();
  std::vector<Point> pts = std::move(s.points);
  if (s.magnetic) {
    pts.insert(pts.end(), s.pending.begin(), s.pending.end());
    float tolerance = 0.25f;
    if (!s.levels.empty() && !pts.empty()) {
      const Level& l = s.levels[std::min(s.last_level, s.levels.size() - 1)];
      const float w = mag_width(app) * l.scale / zoom;
      const livewire::PixelPath ring =
          livewire::trace(*l.edges, level_pixel(l, pts.back()), level_pixel(l, pts.front()), w,
                          app.settings.mag_contrast, livewire::margin_for(w));
      for (std::size_t i = 1; i < ring.size(); ++i) pts.push_back(doc_point(l, ring[i]));
      // A bit over a third of a level pixel, in image pixels: at scale 0.25 it is 1.4, enough to
      // smooth the steps of a coarse level.
      tolerance = 0.35f / l.scale;
    }
    pts = livewire::simplify(pts, tolerance);
  } else if (double_click && !s.pending.empty() && !pts.empty()) {
    const Point q = s.pending.back();
    // The first click of the pair may already have placed this point, so it is added only when
    // more than half a pixel away.
    if (std::abs(q[0] - pts.back()[0]) + std::abs(q[1] - pts.back()[1]) > 0.5f) pts.push_back(q);
  }
  drop_repeats(pts);
  selection::Path poly;
  poly.reserve(pts.size());
  for (const Point& p : pts) poly.push_back({p[0], p[1]});
  commit_selection(app, selection::polygon(std::move(poly)), s.mode);
}

void drop_path(app::App& app) {
  State& st = state(app);
  st.session.reset();
  st.drag.reset();
  st.swallow_release = false;
}

namespace {
// A path belongs to the document it was drawn on: on another tab it is dropped, never
// committed to that tab's selection.
void drop_foreign_session(app::App& app) {
  const auto& session = state(app).session;
  if (session && (!app.active || app.active->doc.id != session->document)) drop_path(app);
}
}  // namespace

// Returns true when the path used the key: Escape drops it, Enter closes it, Delete takes back the
// last anchor.
bool edit_keys(app::App& app, const app::EditKeys& keys) {
  drop_foreign_session(app);
  State& st = state(app);
  if (!st.session || (app.tool != Tool::PolyLasso && app.tool != Tool::MagLasso)) return false;
  if (!(keys.enter || keys.escape || keys.del)) return false;
  // A dialog opened over the path answers its keys first: Enter applies it, Escape cancels it.
  if (app.active) {
    const app::OpenDocument& od = *app.active;
    if (od.perspective || od.refine || od.fill || od.feather || od.filter) return false;
  }
  if (keys.escape) {
    st.session.reset();
    return true;
  }
  if (keys.enter) {
    wire_segment(app, false, st.session->zoom);
    return true;
  }
  Session& s = *st.session;
  // With only the first anchor left, taking it back means dropping the path.
  if (s.anchors.size() <= 1) {
    st.session.reset();
    return true;
  }
  s.anchors.pop_back();
  // Cuts back to the previous anchor, with the traced points between: anchors 0, 5, 9 become 0, 5
  // and six points remain.
  s.points.resize(std::min(s.points.size(), s.anchors.back() + 1));
  s.pending.clear();
  // Makes the next frame trace from the restored anchor, although the pointer has not moved.
  s.memory_valid = false;
  return true;
}

void polygon_input(app::App& app, app::Ui& ui, const input::Event& e) {
  // A press reads the selection (its mode depends on one): the last release's goes in first.
  if (e.pressed || e.drag_start || tools::clicked(e)) settle(app, true);
  drop_foreign_session(app);
  State& st = state(app);
  const bool magnetic = app.tool == Tool::MagLasso;
  // Changing between the two lassos drops the open path, because their points are built
  // differently.
  if (st.session && st.session->magnetic != magnetic) st.session.reset();
  if (!e.mapped()) return;
  const View view{e.origin, e.zoom};
  if (e.double_clicked && st.session && st.session->points.size() >= 2) {
    wire_segment(app, true, e.zoom);
    // The double click's own release would otherwise count as a click and start a new path at
    // once.
    st.swallow_release = true;
    return;
  }
  const bool click = tools::clicked(e);
  if (click && st.swallow_release) {
    // A press that turns into a drag places a point just as a click does, through the branch
    // below.
    st.swallow_release = false;
  } else if (click || e.drag_start) {
    if (const auto p = press_point(e)) {
      if (!st.session) {
        Session s;
        s.points = {*p};
        s.anchors = {0};
        s.magnetic = magnetic;
        // The mode is fixed with the first point; on later points Shift turns the straight lasso's
        // edges to 45 degrees instead.
        s.mode = press_mode(app, e.shift, e.alt);
        s.zoom = e.zoom;
        s.document = app.active ? app.active->doc.id : 0;
        st.session = std::move(s);
      } else {
        Session& s = *st.session;
        // Measured in screen points, so closing is equally easy at any zoom. One point alone has
        // nothing to close.
        if (s.points.size() > 1 && dist(*p, s.points.front()) * e.zoom <= CLOSE_DISTANCE) {
          wire_segment(app, false, e.zoom);
          return;
        }
        if (s.magnetic) {
          // Traces up to the clicked place before fixing it, since the pending stretch may still
          // end at an earlier pointer position.
          update_pending(app, view, e.shift, to_screen(view, *p));
          s.points.insert(s.points.end(), s.pending.begin(), s.pending.end());
          s.pending.clear();
          s.anchors.push_back(s.points.size() - 1);
          s.memory_valid = false;
        } else {
          const Point q = e.shift ? tools::snap45(s.points.back(), *p) : *p;
          // A click on the last point adds nothing.
          if (q != s.points.back()) {
            s.points.push_back(q);
            s.anchors.push_back(s.points.size() - 1);
          }
        }
      }
    }
  }
  // Comes after the click was handled. It also clears the mark when the release was not a click,
  // so a later click is not lost.
  if (e.released) st.swallow_release = false;
  if (st.session && (e.hovered || e.down) && std::isfinite(e.pointer.x))
    update_pending(app, view, e.shift, e.pointer);
  if (st.session) ui.repaint_after(REPAINT_MS);
}

// ---- on the canvas ----

void draw_drag(ImDrawList* dl, const app::App& app, app::Ui& ui, const View& view,
               const canvas::Rect& clip, double time, bool focused, bool freehand) {
  const auto& drag = state(app).drag;
  if (!app.active || !drag) return;
  const float phase = canvas::ants_phase(time);
  bool drew = false;
  selection::Path path;
  if (freehand) {
    for (const Point& p : drag->points) path.push_back({p[0], p[1]});
  } else {
    const ImGuiIO& io = ImGui::GetIO();
    // Uses the same function as the commit, with the keys as they are now, so the outline shows
    // the shape a release would give.
    const auto shape = marquee_shape(*drag, io.KeyShift, io.KeyAlt, app.settings.marquee_ellipse);
    for (const auto& part : selection::walk(shape))
      path.insert(path.end(), part.begin(), part.end());
  }
  canvas::draw_path_ants(dl, path, view.origin, view.zoom, clip, phase, drew);
  if (drew && focused) ui.repaint_after(REPAINT_MS);
}

void draw_lasso_path(ImDrawList* dl, const app::App& app, const View& view,
                     std::optional<canvas::Vec2> pointer, double time) {
  if (app.tool != Tool::PolyLasso && app.tool != Tool::MagLasso) return;
  if (!app.active || app.active->transform) return;
  const auto& session = state(app).session;
  // The path is hidden, not dropped, while another document is shown; input drops it.
  if (!session || session->document != app.active->doc.id) return;
  const Session& s = *session;
  std::vector<canvas::Vec2> line;
  line.reserve(s.points.size() + s.pending.size() + 1);
  for (const Point& p : s.points) line.push_back(to_screen(view, p));
  for (const Point& p : s.pending) line.push_back(to_screen(view, p));
  if (line.empty()) return;
  // A single point makes no segment, so a half-point stub shows where the path begins.
  if (line.size() == 1) line.push_back({line[0].x + 0.5f, line[0].y});
  canvas::draw_dashed(dl, line, canvas::ants_phase(time));
  if (s.magnetic)
    for (const std::size_t a : s.anchors) {
      if (a >= s.points.size()) continue;
      const canvas::Vec2 c = to_screen(view, s.points[a]);
      const ImVec2 lo(c.x - 2.5f, c.y - 2.5f), hi(c.x + 2.5f, c.y + 2.5f);
      dl->AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 255));
      dl->AddRect(ImVec2(lo.x - 0.5f, lo.y - 0.5f), ImVec2(hi.x + 0.5f, hi.y + 0.5f),
                  IM_COL32(0, 0, 0, 255));
    }
  if (s.points.size() >= 2 && pointer) {
    const canvas::Vec2 first = to_screen(view, s.points.front());
    // The same distance that closes the path on a click, so the circle appears where a click would
    // do that.
    if (std::hypot(pointer->x - first.x, pointer->y - first.y) <= CLOSE_DISTANCE)
      dl->AddCircle(ImVec2(first.x, first.y), 5.0f, IM_COL32(240, 166, 58, 255), 0, 1.5f);
  }
}

}  // namespace lasso

namespace tools {

// The parameter `lasso` does not hide the namespace: a name before :: is looked up only among
// namespaces and types. It chooses the freehand outline over the rectangle or ellipse.
void marquee_input(app::App& app, app::Ui&, const input::Event& e, bool lasso) {
  using lasso::Point;
  // A press reads the selection (its mode depends on one): the last release's goes in first.
  if (e.pressed || e.drag_start || clicked(e)) lasso::settle(app, true);
  lasso::State& st = lasso::state(app);
  if (e.drag_start) {
    if (const auto p = lasso::press_point(e)) {
      lasso::Drag d;
      d.mode = lasso::press_mode(app, e.shift, e.alt, &d.by_keys);
      d.start = *p;
      d.points = {*p};
      st.drag = std::move(d);
    }
  }
  if (st.drag && (e.dragging || e.drag_stop)) {
    lasso::Drag& d = *st.drag;
    // Once both keys are up they no longer stand for the mode, so pressing them again constrains
    // the shape.
    if (!e.shift && !e.alt) d.by_keys = false;
    // While the pointer has no image position the last points are kept.
    if (const auto q = image_position(e, e.pointer)) {
      // A marquee needs just its start and the latest position; the freehand outline grows,
      // skipping steps too short to matter.
      if (!lasso)
        d.points = {d.start, *q};
      else if (d.points.empty() || lasso::dist(d.points.back(), *q) * e.zoom >= lasso::LASSO_STEP)
        d.points.push_back(*q);
    }
  }
  // Tested after the point was recorded, so the release position counts. The button state also
  // ends a drag whose stop did not arrive.
  if (st.drag && (e.drag_stop || !e.down)) {
    lasso::Drag d = std::move(*st.drag);
    // Emptied before the commit, so that the gesture cannot be committed twice.
    st.drag.reset();
    if (lasso) {
      selection::Path poly;
      for (const Point& p : d.points) poly.push_back({p[0], p[1]});
      lasso::commit_selection(app, selection::polygon(std::move(poly)), d.mode);
    } else {
      lasso::commit_selection(
          app, lasso::marquee_shape(d, e.shift, e.alt, app.settings.marquee_ellipse), d.mode);
    }
    return;
  }
  if (clicked(e)) {
    // A plain click deselects in New mode only. With a selection and Shift or Alt held it leaves
    // the selection alone, as those keys ask to change it.
    const bool selected = app.active && app.active->doc.selection.has_value();
    if ((!selected || !(e.shift || e.alt)) && app.settings.sel_mode == settings::SelMode::New)
      app.set_selection(std::nullopt);
  }
}

}  // namespace tools
