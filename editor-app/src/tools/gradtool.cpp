/*
 * Turns canvas frames into edits of the document's live gradient and draws its marks. A press is
 * hit-tested in screen points and starts a drag that keeps the line as it stood at that moment;
 * later frames recompute the result from that start instead of adding to the last frame's. Line
 * geometry goes to the live gradient, stop positions go to the preferences, so a stop drag first
 * makes the gradient custom. During such a drag the stops stay unsorted, because the drag holds an
 * index into them; the sort waits for the release. Hit test and drawing share their geometry
 * helpers, so the marks lie where they can be grabbed.
 */
#include "tools/gradtool.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/dispatch.hpp"
#include "ui/widgets.hpp"

namespace gradtool {

namespace {

namespace sg = settings::gradtool;

float dist(Point a, Point b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

Point lerp(Point a, Point b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
}

// Where a stop stands along the line: its position, mirrored when the gradient is reversed. A
// stored NaN stays in the record; its square stands at the start rather than at no point, which
// the toolkit's rounded rectangles cannot draw.
float stop_t(float position, bool reverse) {
  // NaN is caught first because std::clamp hands it back unchanged. A position of 0.25 stands at
  // 0.75 of the line when reversed.
  const float t = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
  return reverse ? 1.0f - t : t;
}

// The shapes whose cross axis has its own length, set by the line's ratio; only they get a Side
// handle.
bool has_side(std::uint8_t shape) {
  return shape == static_cast<std::uint8_t>(gradient::Shape::Radial) ||
         shape == static_cast<std::uint8_t>(gradient::Shape::Diamond);
}

// The parameter (0..1) of the point of segment a-b nearest p; 0 for a segment shorter than 1e-3.
float nearest_t(Point a, Point b, Point p) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float len2 = dx * dx + dy * dy;
  if (len2 < 1e-6f) return 0.0f;
  // Projects p onto the segment: for a = (0, 0), b = (10, 0) and p = (4, 3) this is 40 / 100 =
  // 0.4. The clamp makes an end the nearest point for anything beyond it.
  return std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2, 0.0f, 1.0f);
}

Rgb main_colour(const app::App& app) {
  return app.foreground;
}
Rgb second_colour(const app::App& app) {
  return app.background;
}

// The colour stops as the canvas shows and picks them: the source's own list, so that an index
// is the custom list's index once the gradient is made custom.
std::vector<settings::ColorStop> shown_stops(const app::App& app) {
  return sg::stops_of(app.settings.gradient, main_colour(app), second_colour(app)).colors;
}

// Has to run before a stop is moved or added, since those edits write to the preferences' own
// list.
void make_custom(app::App& app) {
  sg::make_explicit(app.settings.gradient, main_colour(app), second_colour(app));
}

// After stops were added or moved: ordered again, the given position's first stop selected.
void sort_and_select(app::App& app, float position) {
  auto& colors = app.settings.gradient.colors;
  sg::sort_stops(colors);
  auto& sel = edit_state(app).selected;
  // Cleared before the search, so a NaN position, which equals nothing, leaves no stop selected.
  // The exact comparison works because callers pass the very value stored in the list.
  sel.reset();
  for (std::size_t i = 0; i < colors.size(); ++i)
    if (colors[i].position == position) {
      sel = StopRef{StopRef::Kind::Color, i};
      break;
    }
}

// Starts a gradient as a line of no length at p, with a drag already holding its End, so the rest
// of the same gesture pulls it out. Returns false without a document or an active layer, or when
// the layer refuses.
bool lay(app::App& app, app::Ui& ui, Point p) {
  // Comes before anything is read, so the layer, the refusal and the snapshot below are taken from
  // the document as the commit leaves it.
  app.commit_gradient();
  if (!app.active) return false;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  const document::Layer* layer = d.content.active_layer();
  if (!layer) return false;
  if (const auto key = refusal(d)) {
    app.toast(ui, app.tr(*key), true);
    return false;
  }
  // Must precede the copy into reduced_at_start, which would otherwise keep a copy that had not
  // been refreshed.
  document::refresh_reduced(d);
  const auto& prefs = app.settings.gradient;
  app::GradientPreview g;
  g.line = {p, p, 1.0f, static_cast<std::uint8_t>(sg::effective_shape(prefs)), prefs.reverse};
  g.layer_id = layer->id;
  g.target_is_mask = d.editing_mask;
  g.snapshot = document::snapshot(d);
  g.reduced_at_start = d.reduced;
  od.gradient = std::move(g);
  state(app).drag = Drag{Hit{Hit::Kind::End, 0}, p, p, 1.0f, p};
  return true;
}

// Works from the line at the press, so rounding does not build up over frames and Shift can be
// pressed or let go in mid-drag. q is in image pixels; a live gradient must exist.
void move_handle(app::App& app, const Drag& drag, Point q, bool shift) {
  gradient::GradientLine& line = app.active->gradient->line;
  // The offset since the press, not the pointer itself: a handle grabbed off its centre does not
  // jump.
  const Point d{q[0] - drag.grab[0], q[1] - drag.grab[1]};
  const Point s0 = drag.start0, e0 = drag.end0;
  const float ax = e0[0] - s0[0], ay = e0[1] - s0[1];
  // The floor keeps the divisions below finite for a line of no length.
  const float len2 = std::max(ax * ax + ay * ay, 1e-6f);
  switch (drag.handle.kind) {
    case Hit::Kind::Start:
      if (shift) {
        // The fixed end is the centre of the turn: the vector from it to the moved start is
        // snapped, then added back to it.
        const Point v = tools::snap45({0.0f, 0.0f}, {s0[0] + d[0] - e0[0], s0[1] + d[1] - e0[1]});
        line.start = {e0[0] + v[0], e0[1] + v[1]};
      } else {
        line.start = {s0[0] + d[0], s0[1] + d[1]};
      }
      break;
    case Hit::Kind::End:
      if (shift) {
        const Point v = tools::snap45({0.0f, 0.0f}, {q[0] - s0[0], q[1] - s0[1]});
        line.end = {s0[0] + v[0], s0[1] + v[1]};
      } else {
        // A line of no length takes the pointer itself as its end; otherwise the grab offset is
        // kept.
        line.end = e0 == s0 ? q : Point{e0[0] + d[0], e0[1] + d[1]};
      }
      break;
    case Hit::Kind::Side: {
      // The cross product over the squared length is the distance from the line in units of its
      // length. With the line from (0, 0) to (100, 0) and q = (30, 50) it is 5000 / 10000 = 0.5,
      // and the same on the other side of the line.
      const float cross = (q[0] - s0[0]) * ay - (q[1] - s0[1]) * ax;
      line.ratio = std::clamp(std::fabs(cross) / len2, 0.05f, 20.0f);
      break;
    }
    case Hit::Kind::Line:
      // Both ends move by one offset, so length and angle stay as they were.
      line.start = {s0[0] + d[0], s0[1] + d[1]};
      line.end = {e0[0] + d[0], e0[1] + d[1]};
      break;
    case Hit::Kind::Stop: {
      auto& colors = app.settings.gradient.colors;
      if (drag.handle.stop >= colors.size()) break;  // gone meanwhile: ignored
      // Only the movement along the line counts; a pointer beside it or past an end still gives a
      // value from 0 to 1.
      const float t = std::clamp(((q[0] - s0[0]) * ax + (q[1] - s0[1]) * ay) / len2, 0.0f, 1.0f);
      // Mirrors back what stop_t mirrored for the screen, so the square stays under the pointer.
      // No sorting here: the drag's index would then point at another stop.
      colors[drag.handle.stop].position = line.reverse ? 1.0f - t : t;
      break;
    }
    case Hit::Kind::None:
      break;
  }
}

// Needs a drag in the state. Only a stop drag leaves work to do, because it may have carried the
// stop past its neighbours.
void end_drag(app::App& app) {
  State& st = state(app);
  // A copy, since the reset on the next line destroys the original.
  const Drag drag = *st.drag;
  st.drag.reset();
  if (drag.handle.kind != Hit::Kind::Stop) return;
  const auto& colors = app.settings.gradient.colors;
  if (drag.handle.stop >= colors.size()) {
    edit_state(app).selected.reset();
    return;
  }
  // The position is passed by value, so it survives the reordering of the list it came from.
  sort_and_select(app, colors[drag.handle.stop].position);
}

// Adds a colour stop where the pointer meets the line, within 6 screen points at any zoom. The
// caller has checked that there is a live gradient and a pointer. False means too far away, and
// the frame goes on as usual.
bool double_click(app::App& app, const Input& in) {
  const auto& live = *app.active->gradient;
  const Point a = in.view.to_screen(live.line.start), b = in.view.to_screen(live.line.end);
  float t = nearest_t(a, b, *in.pointer);
  if (dist(lerp(a, b, t), *in.pointer) > 6.0f) return false;
  // From here t is a stored position, no longer a place on the drawn line: 0.2 along a reversed
  // line becomes 0.8.
  if (live.line.reverse) t = 1.0f - t;
  make_custom(app);
  // Sampled before the new stop goes in, so the stop takes the colour the gradient already has
  // there.
  const auto c =
      gradient_for(app.settings.gradient, main_colour(app), second_colour(app)).sample(t);
  app.settings.gradient.colors.push_back(settings::ColorStop{t, c[0], c[1], c[2], 0.5f});
  sort_and_select(app, t);
  return true;
}

// ---- drawing ----

ImU32 rgba(int r, int g, int b, int a) {
  return IM_COL32(r, g, b, a);
}

// The part [t0, t1] of the segment a + t (b - a), 0 <= t <= 1, inside the rectangle lo..hi;
// t0 > t1 when none is.
std::pair<double, double> inside_part(Point a, Point b, ImVec2 lo, ImVec2 hi) {
  // Narrows the interval once per axis. A segment from x = 0 to x = 100 against a rectangle
  // spanning 20 to 60 gives 0.2 to 0.6; the other axis can only shrink that.
  double t0 = 0.0, t1 = 1.0;
  const double d[2] = {double(b[0]) - a[0], double(b[1]) - a[1]};
  const double from[2] = {a[0], a[1]}, low[2] = {lo.x, lo.y}, high[2] = {hi.x, hi.y};
  for (int k = 0; k < 2; ++k) {
    // A segment parallel to this axis's edges would divide by zero. It is either outside
    // altogether, answered with an empty interval, or not limited by this axis.
    if (d[k] == 0.0) {
      if (from[k] < low[k] || from[k] > high[k]) return {1.0, 0.0};
      continue;
    }
    double ta = (low[k] - from[k]) / d[k], tb = (high[k] - from[k]) / d[k];
    // A segment running towards smaller coordinates meets the high edge first.
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  return {t0, t1};
}

void dashed(ImDrawList* dl, Point a, Point b, float dash, float gap, ImU32 col, float width) {
  const float len = dist(a, b);
  // Written as a negation so that a NaN length returns too.
  if (!(len > 0.0f) || !std::isfinite(len)) return;
  // Only the part inside the clip rectangle is dashed: a guide runs far beyond the screen, and its
  // dashes there were tens of thousands a frame. The pattern stays anchored at a.
  const ImVec2 lo = dl->GetClipRectMin(), hi = dl->GetClipRectMax();
  // Widened by the line width, so a stroke just outside the edge whose thickness reaches in is
  // kept.
  const auto [t0, t1] =
      inside_part(a, b, ImVec2(lo.x - width, lo.y - width), ImVec2(hi.x + width, hi.y + width));
  if (t0 > t1) return;
  const double period = double(dash) + gap;
  // Starts at the last whole period before the visible part: with dash 6 and gap 4, a part
  // beginning at 1234 starts at 1230. The dashes therefore do not slide along the line when the
  // view moves.
  for (double s = std::floor(t0 * len / period) * period; s < t1 * len; s += period) {
    const Point p = lerp(a, b, float(s / len)),
                q = lerp(a, b, float(std::min(s + dash, double(len)) / len));
    dl->AddLine({p[0], p[1]}, {q[0], q[1]}, col, width);
  }
}

// A dash pattern carried along a polyline.
void dashed_polyline(ImDrawList* dl, const std::vector<Point>& pts, float dash, float gap,
                     ImU32 col) {
  float phase = 0.0f;  // distance into the current dash-plus-gap period
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const float len = dist(pts[i - 1], pts[i]);
    float s = 0.0f;
    while (s < len) {
      // What is left of the current dash or gap. With dash 5 and gap 4, phase 3 has 2 left to draw
      // and phase 6 has 3 left to skip.
      const float left = (phase < dash ? dash : dash + gap) - phase;
      const float step = std::min(left, len - s);
      if (phase < dash) {
        const Point p = lerp(pts[i - 1], pts[i], s / len);
        const Point q = lerp(pts[i - 1], pts[i], (s + step) / len);
        dl->AddLine({p[0], p[1]}, {q[0], q[1]}, col, 1.0f);
      }
      s += step;
      // The phase outlives the segment, so a dash continues round a corner; restarting it on short
      // segments would give an almost solid outline.
      phase = std::fmod(phase + step, dash + gap);
    }
  }
}

}  // namespace

EditState& edit_state(app::App& app) {
  return app.parts.get<EditState>();
}

State& state(app::App& app) {
  return app.parts.get<State>();
}
const State& state(const app::App& app) {
  return app.parts.get<State>();
}

std::vector<Handle> line_on_screen(const gradient::GradientLine& line, const View& v) {
  std::vector<Handle> out{{HandleKind::Start, v.to_screen(line.start)},
                          {HandleKind::End, v.to_screen(line.end)}};
  if (has_side(line.shape)) {
    const float dx = line.end[0] - line.start[0], dy = line.end[1] - line.start[1];
    // The line's vector turned a quarter and scaled by the ratio: a line from (0, 0) to (100, 0)
    // with ratio 0.5 puts the handle at (0, 50) in the image.
    out.push_back({HandleKind::Side, v.to_screen({line.start[0] - line.ratio * dy,
                                                  line.start[1] + line.ratio * dx})});
  }
  return out;
}

Hit pick_handle(const View& v, const std::vector<settings::ColorStop>& stops,
                const gradient::GradientLine* live, Point pointer) {
  if (!live) return {};
  std::optional<std::pair<HandleKind, float>> best;
  for (const Handle& h : line_on_screen(*live, v)) {
    const float d = dist(h.screen, pointer);
    // The strict comparison keeps the earlier handle on a tie, so Start wins when both ends share
    // one place.
    if (d <= 9.0f && (!best || d < best->second)) best = {h.kind, d};
  }
  // Relies on Hit::Kind listing Start, End and Side in HandleKind's order, right after None.
  // Reordering either enum breaks the cast.
  if (best) return {static_cast<Hit::Kind>(static_cast<std::uint8_t>(best->first) + 1), 0};
  const Point a = v.to_screen(live->start), b = v.to_screen(live->end);
  std::optional<std::pair<std::size_t, float>> stop;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const float d = dist(lerp(a, b, stop_t(stops[i].position, live->reverse)), pointer);
    if (d <= 7.0f && (!stop || d < stop->second)) stop = {i, d};
  }
  if (stop) return {Hit::Kind::Stop, stop->first};
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float d = dx * dx + dy * dy < 0.000001f
                      ? dist(pointer, a)
                      : dist(pointer, lerp(a, b, nearest_t(a, b, pointer)));
  if (d <= 5.0f) return {Hit::Kind::Line, 0};
  return {};
}

gradient::Gradient gradient_for(const settings::gradtool::Prefs& p, const Rgb& main,
                                const Rgb& secondary) {
  const auto s = sg::stops_of(p, main, secondary);
  return gradient::Gradient::normalized(s.colors, s.alphas,
                                        static_cast<std::uint8_t>(sg::effective_interp(p)));
}

void set_gradient(settings::gradtool::Prefs& p, const gradient::Gradient& g) {
  p.colors = g.colors;
  p.alphas = g.alphas;
}

// No active layer also answers none, so a caller has to test for the layer itself, as lay does.
// While the mask is edited only the mask matters: a raw layer that has one is not refused.
std::optional<std::string_view> refusal(const document::Document& d) {
  const document::Layer* layer = d.content.active_layer();
  if (!layer) return std::nullopt;
  if (d.editing_mask) {
    if (layer->mask) return std::nullopt;
    return layer->is_group() ? "opt.group.nomask" : "opt.adjustment.nomask";
  }
  if (layer->is_pixels() && layer->raw) return "raw.locked";
  if (!layer->is_pixels()) return "gradient.pixels.only";
  return std::nullopt;
}

bool canvas_input(app::App& app, app::Ui& ui, const Input& in) {
  State& st = state(app);
  const bool doc = app.active.has_value();
  // Looked up anew at each use, because lay can replace or remove the gradient within the frame
  // and a kept pointer would then dangle.
  const auto live = [&]() -> app::GradientPreview* {
    return doc && app.active->gradient ? &*app.active->gradient : nullptr;
  };
  // 1. Hover cursor.
  if ((!doc || !live() || !st.drag) && in.hovered) {
    Hit h;
    if (doc && in.pointer)
      h = pick_handle(in.view, shown_stops(app), live() ? &live()->line : nullptr, *in.pointer);
    ui::set_cursor(h.kind == Hit::Kind::None   ? ui::Cursor::Crosshair
                   : h.kind == Hit::Kind::Line ? ui::Cursor::Move
                                               : ui::Cursor::Grab);
  }
  // 2. A double click on the line adds a stop there; nothing else this frame.
  if (in.double_clicked && in.pointer && doc && live() && double_click(app, in)) return true;
  bool took = false;
  // 3. A drag starts on a handle of the live gradient, or lays a new one.
  if (in.drag_start && in.press) {
    // The press, not the pointer: by the time a drag is recognised the pointer may have left the
    // handle.
    const Point p = in.view.to_image(*in.press);
    const Hit h =
        doc ? pick_handle(in.view, shown_stops(app), live() ? &live()->line : nullptr, *in.press)
            : Hit{};
    if (h.kind != Hit::Kind::None && live()) {
      const auto& line = live()->line;
      st.drag = Drag{h, line.start, line.end, line.ratio, p};
      if (h.kind == Hit::Kind::Stop) {
        make_custom(app);
        edit_state(app).selected = StopRef{StopRef::Kind::Color, h.stop};
      }
    } else {
      // Cleared first, because lay may refuse and the previous gesture's drag must not carry on.
      st.drag.reset();
      lay(app, ui, p);
    }
    took = true;
  }
  // 4. The handle follows the pointer.
  if (st.drag && doc && live() && in.pointer) {
    // Runs in the frame that starts the drag and before the end is tested, so both the first
    // movement and the release position count.
    ui::set_cursor(ui::Cursor::Grabbing);
    move_handle(app, *st.drag, in.view.to_image(*in.pointer), in.shift);
    took = true;
  }
  // 5. The drag ends when the button goes up.
  if (st.drag && (in.drag_stopped || !in.any_down)) end_drag(app);
  return took;
}

void draw(const app::App& app, ImDrawList* dl, const View& v) {
  if (!app.active || !app.active->gradient) return;
  const gradient::GradientLine& line = app.active->gradient->line;
  const Point A = line.start, B = line.end;
  const float dx = B[0] - A[0], dy = B[1] - A[1];
  const ImU32 guide = rgba(255, 255, 255, 150);
  const auto S = [&](Point p) { return v.to_screen(p); };
  // 1. Guides by shape.
  const auto shape = static_cast<gradient::Shape>(line.shape);
  if (shape == gradient::Shape::Linear || shape == gradient::Shape::Reflected) {
    // The floor avoids a division by zero. A line of no length then gets a zero normal, and dashed
    // draws nothing for it.
    const float len = std::max(std::hypot(dx, dy), 0.001f);
    const Point n{-dy / len * 100000.0f, dx / len * 100000.0f};
    std::vector<Point> through{B};
    // The end mirrored about the start: A = (10, 0) and B = (30, 0) give (-10, 0).
    if (shape == gradient::Shape::Reflected) through.push_back({2 * A[0] - B[0], 2 * A[1] - B[1]});
    for (const Point p : through)
      dashed(dl, S({p[0] - n[0], p[1] - n[1]}), S({p[0] + n[0], p[1] + n[1]}), 6, 4, guide, 1);
  } else if (shape != gradient::Shape::Angle) {
    // Four steps of a quarter turn joined by straight lines make the diamond; 96 steps pass for an
    // ellipse.
    const int k = shape == gradient::Shape::Diamond ? 4 : 96;
    std::vector<Point> outline;
    // The last step repeats the first point and closes the outline.
    for (int i = 0; i <= k; ++i) {
      const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / k;
      const float c = std::cos(a), s = std::sin(a) * line.ratio;
      // The cosine runs along the line and the sine across it, scaled by the ratio. Step 0 falls
      // on the line's end, a quarter turn on the Side handle.
      outline.push_back(S({A[0] + c * dx - s * dy, A[1] + c * dy + s * dx}));
    }
    dashed_polyline(dl, outline, 5, 4, guide);
    dashed(dl, S(A), S({A[0] - line.ratio * dy, A[1] + line.ratio * dx}), 3, 3, guide, 1);
  }
  // 2. The line.
  const Point a = S(A), b = S(B);
  // A wide dark stroke under a narrow light one keeps the line visible on light and dark images.
  dl->AddLine({a[0], a[1]}, {b[0], b[1]}, rgba(0, 0, 0, 120), 3.0f);
  dl->AddLine({a[0], a[1]}, {b[0], b[1]}, rgba(255, 255, 255, 230), 1.5f);
  // 3. Colour stops.
  const auto stops = shown_stops(app);
  const State& st = state(app);
  const ImU32 accent = rgba(240, 166, 58, 255);
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const Point p = lerp(a, b, stop_t(stops[i].position, line.reverse));
    // The drag's index counts in the preferences' list, so the highlight needs the shown list to
    // have the same length.
    const bool dragged = st.drag && st.drag->handle.kind == Hit::Kind::Stop &&
                         st.drag->handle.stop == i &&
                         stops.size() == app.settings.gradient.colors.size();
    dl->AddRectFilled({p[0] - 6, p[1] - 6}, {p[0] + 6, p[1] + 6},
                      dragged ? accent : rgba(0, 0, 0, 170), 2.0f);
    const auto ch = [](float c) {
      // Converting NaN to int is undefined, and clamp would let it through.
      return std::isnan(c) ? 0 : static_cast<int>(std::clamp(c * 255.0f, 0.0f, 255.0f));
    };
    dl->AddRectFilled({p[0] - 4.5f, p[1] - 4.5f}, {p[0] + 4.5f, p[1] + 4.5f},
                      rgba(ch(stops[i].r), ch(stops[i].g), ch(stops[i].b), 255), 2.0f);
  }
  // 4. Handles.
  for (const Handle& h : line_on_screen(line, v)) {
    // Drawn after the stops, so a handle covers a stop beneath it, as it also wins the hit test.
    const float r = h.kind == HandleKind::Start ? 6.0f : 5.0f;
    dl->AddCircleFilled({h.screen[0], h.screen[1]}, r + 1.5f, rgba(0, 0, 0, 150));
    dl->AddCircleFilled({h.screen[0], h.screen[1]}, r,
                        h.kind == HandleKind::Start ? accent : rgba(255, 255, 255, 255));
  }
}

}  // namespace gradtool
