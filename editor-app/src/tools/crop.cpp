/*
 * Keeps a turnable crop frame in image pixels, edits it from pointer events and draws it over the
 * canvas. canvas_input gets the box from current, which rebuilds it when it no longer fits the
 * document; a press picks a part with hit_test and saves the starting state, drag_to works from
 * that state, and the release ends the drag. A straightening line takes the same path but ends in
 * end_line. line_state is negative before set-up, 0 when idle and 1 while a line is drawn. Code
 * that changes the box must call publish afterwards, or the App's copy of the frame goes stale.
 */
#include "tools/crop.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "num.hpp"
#include "shell/theme.hpp"
#include "tools/transform.hpp"
#include "ui/widgets.hpp"

namespace crop {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float DEG = PI / 180.0f;
constexpr float HANDLE_REACH = 10.0f;       // points
constexpr float SMALL_FRAME = 36.0f;        // points
constexpr float SNAP_ZERO = 0.0008726646f;  // 0.05 degrees
// Offsets from the centre in half sizes, clockwise from the top left. hit_test takes the first one
// in reach, so this order decides where reaches overlap.
constexpr std::int8_t HANDLES[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                       {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};

// With y growing downwards a positive angle turns clockwise: (1, 0) turned by 90 degrees becomes
// (0, 1).
Point rotate(Point v, float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {v[0] * c - v[1] * s, v[0] * s + v[1] * c};
}

Point add(Point a, Point b) {
  return {a[0] + b[0], a[1] + b[1]};
}
Point sub(Point a, Point b) {
  return {a[0] - b[0], a[1] - b[1]};
}

// The image point of a handle.
Point handle_image(const CropBox& b, int hx, int hy) {
  return add(b.centre, rotate({static_cast<float>(hx) * b.size[0] / 2.0f,
                               static_cast<float>(hy) * b.size[1] / 2.0f},
                              b.angle));
}

std::array<Point, 4> corners_image(const CropBox& b) {
  return {handle_image(b, -1, -1), handle_image(b, 1, -1), handle_image(b, 1, 1),
          handle_image(b, -1, 1)};
}

// The point is inside when it lies on the same side of all four edges. Comparing signs with each
// other, not with a fixed one, makes either winding work; a point almost on an edge's line gets no
// vote from that edge.
bool inside(const std::array<Point, 4>& c, Point p) {
  int sign = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point a = c[i], b = c[(i + 1) % 4];
    const float cross = (p[0] - a[0]) * (b[1] - a[1]) - (p[1] - a[1]) * (b[0] - a[0]);
    if (std::fabs(cross) < 1e-6f) continue;
    const int s = cross > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return true;
}

// Brings an angle into -180 up to but not including 180 degrees: 190 becomes -170. fmod keeps the
// sign of its input, hence the lift for negative results. Near zero it snaps to exactly 0, so a
// frame turned back by hand becomes truly level.
float wrap_angle(float a) {
  float w = std::fmod(a + PI, 2.0f * PI);
  if (w < 0) w += 2.0f * PI;
  w -= PI;
  return std::fabs(w) < SNAP_ZERO ? 0.0f : w;
}

std::optional<double> fixed_ratio(const app::App& app, std::uint64_t W, std::uint64_t H) {
  return settings::crop_ratio(app.settings.crop_ratio, W, H);
}

// The App's frame flag and geometry, which the apply command reads, follow the box.
void publish(app::App& app, const CropBox& b) {
  app.crop_frame = true;
  app.crop_geometry = b.frame();
}

ui::Cursor hit_cursor(const Hit& h, float angle) {
  switch (h.kind) {
    case Drag::Handle:
      // The free transform's: a two-way resize cursor along the handle's direction on screen.
      return tools::handle_cursor(h.hx, h.hy, angle);
    case Drag::Rotate:
      return ui::Cursor::Alias;
    default:
      return ui::Cursor::Move;
  }
}

}  // namespace

CropBox& box(app::App& app) {
  return app.parts.get<CropBox>();
}

void set_up(CropBox& b, std::uint64_t W, std::uint64_t H, const settings::CropRatio& ratio) {
  const auto first = settings::first_crop_frame(ratio, W, H);
  // Drops any drag, line or armed state of the previous frame, so callers that want the box armed
  // must set that afterwards.
  b = CropBox{};
  b.made_for = {W, H};
  b.centre = {static_cast<float>(W) / 2.0f, static_cast<float>(H) / 2.0f};
  b.size = {static_cast<float>(first[2]), static_cast<float>(first[3])};
  if (ratio.kind == settings::CropRatio::Kind::Free)
    b.size = {static_cast<float>(W), static_cast<float>(H)};
  // Marks the box as set up; current rebuilds one whose state is negative.
  b.line_state = 0;
}

// Null without a document. The box is rebuilt when no frame is shown, when it was never set up, or
// when the image size differs from the one it was made for, as after 4000 by 3000 becomes 3000 by
// 4000.
CropBox* current(app::App& app) {
  if (!app.active) return nullptr;
  const document::DocumentContent& c = app.active->doc.content;
  CropBox& b = box(app);
  if (!app.crop_frame || b.line_state < 0 || b.made_for != std::array{c.width, c.height}) {
    set_up(b, c.width, c.height, app.settings.crop_ratio);
    publish(app, b);
  }
  return &b;
}

Point handle_pos(const CropBox& b, const View& v, int hx, int hy) {
  return v.to_screen(handle_image(b, hx, hy));
}

std::array<Point, 4> shade_corners(const CropBox& b, const View& v) {
  constexpr float REACH = 20000.0f, PUSH = 60.0f;
  // Divided by the zoom to keep the reach constant on screen: at zoom 0.5 it is 40000 image
  // pixels, or 20000 points. The lower bound on the zoom avoids a division by zero.
  const float reach = REACH / std::max(v.zoom, 1e-6f);
  const float hw = std::max(b.size[0] / 2.0f * PUSH, reach);
  const float hh = std::max(b.size[1] / 2.0f * PUSH, reach);
  std::array<Point, 4> out;
  constexpr int SIGNS[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};  // as corners_image
  for (std::size_t i = 0; i < 4; ++i)
    out[i] = v.to_screen(add(b.centre, rotate({static_cast<float>(SIGNS[i][0]) * hw,
                                               static_cast<float>(SIGNS[i][1]) * hh},
                                              b.angle)));
  return out;
}

// Works on screen, so the reach of a handle is the same number of points at any zoom.
Hit hit_test(const CropBox& b, const View& v, Point p) {
  std::array<Point, 4> c = corners_image(b);
  for (Point& q : c) q = v.to_screen(q);
  const bool in = inside(c, p);
  // On a small frame the reaches of the handles would cover the interior and leave nowhere to move
  // it by. A side of 100 pixels at zoom 0.3 is 30 points, so a press inside moves; the handles
  // still answer from outside.
  if (std::min(b.size[0], b.size[1]) * v.zoom < SMALL_FRAME && in) return {Drag::Move, 0, 0};
  for (const auto& h : HANDLES) {
    const Point s = handle_pos(b, v, h[0], h[1]);
    if (std::hypot(p[0] - s[0], p[1] - s[1]) <= HANDLE_REACH) return {Drag::Handle, h[0], h[1]};
  }
  return {in ? Drag::Move : Drag::Rotate, 0, 0};
}

// Takes an atan2 result to the nearest axis, in the range above -45 up to 45 degrees. The
// direction of the line does not matter, and a near-vertical one counts as vertical: 100 degrees
// becomes -80, then 10.
float fold_angle(float a) {
  if (a > PI / 2) a -= PI;
  if (a <= -PI / 2) a += PI;
  if (a > PI / 4) a -= PI / 2;
  if (a <= -PI / 4) a += PI / 2;
  return a;
}

// Each call computes from the state saved at the press, not from the previous call, so rounding
// does not pile up and going back to the press point restores the frame. The box is left
// unpublished for the caller.
void drag_to(CropBox& b, Point p, bool shift, std::optional<double> q, std::uint64_t W,
             std::uint64_t H) {
  switch (b.kind) {
    case Drag::Move:
      b.centre = add(b.c0, sub(p, b.start));
      break;
    case Drag::Rotate: {
      const Point u = sub(p, b.c0), s = sub(b.start, b.c0);
      float a = b.a0 + std::atan2(u[1], u[0]) - std::atan2(s[1], s[0]);
      // Snaps the resulting angle, not the amount turned: 22 degrees becomes 15 whatever the frame
      // started at.
      if (shift) a = num::round_half_away(a / (15.0f * DEG)) * (15.0f * DEG);
      b.angle = wrap_angle(a);
      break;
    }
    case Drag::Handle: {
      const float hx = b.hx, hy = b.hy;
      const float c = std::cos(b.a0), s = std::sin(b.a0);
      // The opposite corner, or the middle of the opposite side, which stays fixed while the
      // handle moves.
      const Point A = add(b.c0, rotate({-hx * b.s0[0] / 2.0f, -hy * b.s0[1] / 2.0f}, b.a0));
      const Point V = sub(p, A);
      // The pointer relative to the anchor, turned back into the frame's own axes so that width
      // and height can be read off directly.
      const float x = V[0] * c + V[1] * s, y = -V[0] * s + V[1] * c;
      // Multiplying by the handle's sign makes outward positive for left and top handles too. The
      // floor of 1 stops a frame dragged past its anchor from turning inside out. A side handle
      // keeps the other dimension.
      float w = b.hx != 0 ? std::max(hx * x, 1.0f) : b.s0[0];
      float h = b.hy != 0 ? std::max(hy * y, 1.0f) : b.s0[1];
      const bool corner = b.hx != 0 && b.hy != 0;
      std::optional<float> ratio;
      // A stored Fixed(0, h) gives a ratio of 0, which no frame can keep (the other side would
      // come out infinite): its handles drag freely.
      if (q && *q > 0.0 && std::isfinite(*q))
        ratio = static_cast<float>(*q);
      else if (shift && corner)
        ratio = b.s0[0] / b.s0[1];
      if (ratio) {
        // At a corner the side that is too long gives way: 300 by 100 at a ratio of 1.5 becomes
        // 150 by 100. At a side handle the dragged dimension leads and the other follows.
        if (corner) {
          if (w / h > *ratio)
            w = *ratio * h;
          else
            h = w / *ratio;
        } else if (q && b.hx == 0) {
          w = *ratio * h;
        } else if (q) {
          h = w / *ratio;
        }
      }
      // Twice the diagonal, and never past the side a document may have: a frame beyond it
      // could not be applied.
      const float limit = std::min(2.0f * std::hypot(static_cast<float>(W), static_cast<float>(H)),
                                   static_cast<float>(document::MAX_SIDE));
      // Both sides shrink by the same factor, which keeps the ratio: with a limit of 2000, 4000 by
      // 1000 becomes 2000 by 500.
      const float over = std::max(w, h) / limit;
      if (over > 1.0f) {
        w /= over;
        h /= over;
      }
      b.size = {w, h};
      // Half the final size away from the anchor, so this must come after the ratio and the limit.
      // For a side handle the zero component makes the other dimension grow evenly both ways.
      b.centre = add(A, rotate({hx * w / 2.0f, hy * h / 2.0f}, b.a0));
      break;
    }
    case Drag::None:
      break;
  }
}

// Turns the frame to the drawn line and sizes it to fit inside the image at that angle.
void end_line(CropBox& b, float zoom, std::optional<double> q, std::uint64_t W, std::uint64_t H) {
  b.armed = false;
  const Point d = sub(b.line_end, b.line_start);
  const float len = std::hypot(d[0], d[1]);
  // Too short to give a direction, such as a plain click: the frame stays as it was, though the
  // box is already disarmed. Written as negations so that a NaN length is refused as well.
  if (!(len >= 2.0f) || !(len * zoom >= 8.0f)) return;
  float a = fold_angle(std::atan2(d[1], d[0]));
  if (std::fabs(a) < SNAP_ZERO) a = 0.0f;
  const float Wm = static_cast<float>(std::max<std::uint64_t>(W, 1));
  const float Hm = static_cast<float>(std::max<std::uint64_t>(H, 1));
  // Until the frame is moved or resized, the chosen ratio may shape it; afterwards its own
  // proportions are kept.
  float r = b.untouched ? (q ? static_cast<float>(*q) : b.size[0] / b.size[1])
                        : b.size[0] / std::max(b.size[1], 0.001f);
  r = std::max(r, 0.001f);
  // A level line on an untouched frame of the image's proportions gives back the whole image
  // exactly, without going through the fit.
  if (b.untouched && a == 0.0f && std::fabs(r - Wm / Hm) < 0.0001f) {
    b.centre = {static_cast<float>(W) / 2.0f, static_cast<float>(H) / 2.0f};
    b.size = {static_cast<float>(W), static_cast<float>(H)};
    b.angle = 0.0f;
    return;
  }
  // The fit below measures room from the centre to the image edges, so a centre dragged outside is
  // first brought back in.
  const Point c = b.untouched
                      ? Point{Wm / 2.0f, Hm / 2.0f}
                      : Point{std::clamp(b.centre[0], 0.0f, Wm), std::clamp(b.centre[1], 0.0f, Hm)};
  // A turned frame keeps one pixel clear of the edges; a level one may touch them.
  const float e = a == 0.0f ? 0.0f : 1.0f;
  const float hx = std::max(std::min(c[0], Wm - c[0]) - e, 0.5f);
  const float hy = std::max(std::min(c[1], Hm - c[1]) - e, 0.5f);
  const float ca = std::fabs(std::cos(a)), sa = std::fabs(std::sin(a));
  // A turned frame spans w·cos + h·sin across and w·sin + h·cos down; putting w = r·h and solving
  // for h gives the two bounds. A square at 45 degrees in a 1000 by 1000 image has hx = 499, so h
  // is 998 / 1.414, about 706.
  float h = std::min(2.0f * hx / (r * ca + sa), 2.0f * hy / (r * sa + ca));
  // A frame the user has sized may shrink to fit but does not grow.
  if (!b.untouched) h = std::min(h, b.size[1]);
  const float w = r * h;
  b.centre = c;
  b.size = {std::max(w, 1.0f), std::max(h, 1.0f)};
  b.angle = a;
}

// Reshapes an existing frame to a newly given ratio by cutting the side that is too long: 400 by
// 300 at 1:1 becomes 300 by 300. Centre and angle stay, and a free ratio changes nothing. The
// caller has to publish the result.
void refit(CropBox& b, const settings::CropRatio& ratio, std::uint64_t W, std::uint64_t H) {
  using K = settings::CropRatio::Kind;
  if (ratio.kind == K::Free) return;
  const float n =
      ratio.kind == K::Original
          ? static_cast<float>(W) / static_cast<float>(std::max<std::uint64_t>(H, 1))
          : static_cast<float>(ratio.w) / static_cast<float>(std::max<std::uint32_t>(ratio.h, 1));
  float w = std::max(std::min(b.size[0], static_cast<float>(W)), 1.0f);
  float h = std::max(std::min(b.size[1], static_cast<float>(H)), 1.0f);
  if (n < w / h)
    w = h * n;
  else
    h = w / n;
  b.size = {w, h};
}

// Returns true when a double click asks for the crop to be applied; the applying is left to the
// caller. Start, move and stop are handled in that order, so one event may carry all three.
bool canvas_input(app::App& app, const input::Event& e,
                  const std::function<void(ui::Cursor)>& cursor) {
  CropBox* bp = current(app);
  if (!bp || !e.mapped()) return false;
  CropBox& b = *bp;
  const document::DocumentContent& c = app.active->doc.content;
  const View v{{e.origin.x, e.origin.y}, e.zoom};
  const std::optional<double> q = fixed_ratio(app, c.width, c.height);
  bool apply = false;
  if (e.double_clicked && !b.armed) apply = true;
  if (e.drag_start && std::isfinite(e.press.x) && std::isfinite(e.press.y)) {
    const Point p0 = v.to_image({e.press.x, e.press.y});
    // With the tool armed, or Ctrl held, the press begins a straightening line instead of touching
    // the frame.
    if (!b.armed && !e.ctrl) {
      const Hit h = hit_test(b, v, {e.press.x, e.press.y});
      b.grab = {0.0f, 0.0f};
      // Keeps the handle from jumping to the pointer: pressed 4 pixels to its right, the offset is
      // -4 and is added to each later position.
      if (h.kind == Drag::Handle) b.grab = sub(handle_image(b, h.hx, h.hy), p0);
      // Turning alone leaves the frame untouched, so a later line may still centre and enlarge it.
      if (h.kind != Drag::Rotate) b.untouched = false;
      b.start = add(p0, b.grab);
      b.c0 = b.centre;
      b.s0 = b.size;
      b.a0 = b.angle;
      b.kind = h.kind;
      b.hx = h.hx;
      b.hy = h.hy;
    } else {
      b.line_state = 1;
      b.line_start = b.line_end = p0;
      b.kind = Drag::None;
    }
  }
  if (e.dragging && std::isfinite(e.pointer.x) && std::isfinite(e.pointer.y)) {
    const Point p = v.to_image({e.pointer.x, e.pointer.y});
    if (b.line_state == 1)
      b.line_end = p;
    else
      drag_to(b, add(p, b.grab), e.shift, q, c.width, c.height);
  }
  if (e.drag_stop) {
    // Read before the state is cleared, as it decides whether the release ends a line or a frame
    // drag.
    const bool line = b.line_state == 1;
    b.kind = Drag::None;
    b.line_state = 0;
    if (line) end_line(b, e.zoom, q, c.width, c.height);
  }
  publish(app, b);
  if (cursor && e.hovered) {
    // A running drag keeps its own cursor even when the pointer slips off the handle; the hit test
    // is for plain hovering.
    if (b.line_state == 1 || b.armed || (e.ctrl && !e.dragging))
      cursor(ui::Cursor::Crosshair);
    else if (b.kind != Drag::None)
      cursor(hit_cursor({b.kind, b.hx, b.hy}, b.angle));
    else if (std::isfinite(e.pointer.x) && std::isfinite(e.pointer.y))
      cursor(hit_cursor(hit_test(b, v, {e.pointer.x, e.pointer.y}), b.angle));
  }
  return apply;
}

// Places the label 14 points below the lowest corner, centred on it, or on the lowest side when
// that is level: corners at x 100 and 300 with a text 60 wide give 170.
Point size_label_origin(const std::array<Point, 4>& corners, Point text, Point lo, Point hi) {
  std::size_t low = 0;
  for (std::size_t i = 1; i < 4; ++i)
    if (corners[i][1] > corners[low][1]) low = i;
  // Level within half a point: an unturned frame has two lowest corners, and its label belongs
  // under the middle of its lowest side, not at the right end of it.
  float x = corners[low][0], n = 1.0f;
  for (std::size_t i = 0; i < 4; ++i)
    if (i != low && corners[low][1] - corners[i][1] < 0.5f) x += corners[i][0], n += 1.0f;
  constexpr float MARGIN = 4.0f;
  // Without room for both margins the value is left alone, because std::clamp needs its lower
  // bound not to exceed the upper.
  const auto inside = [&](float v, float a, float b) {
    return b - a >= 2.0f * MARGIN ? std::clamp(v, a + MARGIN, b - MARGIN) : v;
  };
  return {inside(x / n - text[0] / 2.0f, lo[0], hi[0] - text[0]),
          inside(corners[low][1] + 14.0f, lo[1], hi[1] - text[1])};
}

void draw(app::App& app, ImDrawList* dl, const View& v) {
  if (app.tool != app::Tool::Crop || !app.active || app.active->transform) return;
  // Drawing can itself set up and publish the box, so the frame appears before any pointer event
  // arrives.
  CropBox* bp = current(app);
  if (!bp) return;
  const CropBox& b = *bp;
  // Entries 0 to 3 are the frame's corners and 4 to 7 the outer ones in the same order; the
  // triangle table relies on this.
  std::array<ImVec2, 8> pts;
  const std::array<Point, 4> ci = corners_image(b);
  const std::array<Point, 4> outer = shade_corners(b, v);
  for (std::size_t i = 0; i < 4; ++i) {
    const Point s = v.to_screen(ci[i]);
    pts[i] = {s[0], s[1]};
    pts[i + 4] = {outer[i][0], outer[i][1]};
  }
  // The shade: a ring of triangles between the frame and corners pushed far outside.
  constexpr int TRIS[8][3] = {{0, 4, 5}, {0, 5, 1}, {1, 5, 6}, {1, 6, 2},
                              {2, 6, 7}, {2, 7, 3}, {3, 7, 4}, {3, 4, 0}};
  const ImU32 shade = IM_COL32(0, 0, 0, 150);
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Eight triangles of three corners, with no vertices shared. The count must match what the loop
  // writes.
  dl->PrimReserve(24, 24);
  for (const auto& t : TRIS)
    for (int k : t) {
      // Index before vertex: PrimWriteVtx advances _VtxCurrentIdx, so the other order would point
      // one vertex too far.
      dl->PrimWriteIdx(static_cast<ImDrawIdx>(dl->_VtxCurrentIdx));
      dl->PrimWriteVtx(pts[static_cast<std::size_t>(k)], uv, shade);
    }
  const auto lerp = [](ImVec2 a, ImVec2 b2, float t) {
    return ImVec2{a.x + (b2.x - a.x) * t, a.y + (b2.y - a.y) * t};
  };
  const ImU32 thirds = ui::from_premultiplied(90, 90, 90, 90);  // white at alpha 90
  for (float t : {1.0f / 3.0f, 2.0f / 3.0f}) {
    dl->AddLine(lerp(pts[0], pts[1], t), lerp(pts[3], pts[2], t), thirds, 1.0f);
    dl->AddLine(lerp(pts[0], pts[3], t), lerp(pts[1], pts[2], t), thirds, 1.0f);
  }
  dl->AddPolyline(pts.data(), 4, IM_COL32_WHITE, ImDrawFlags_Closed, 1.0f);
  for (const auto& h : HANDLES) {
    const Point s = handle_pos(b, v, h[0], h[1]);
    const float r = h[0] != 0 && h[1] != 0 ? 5.0f : 4.0f;
    dl->AddRectFilled({s[0] - r, s[1] - r}, {s[0] + r, s[1] + r}, IM_COL32_WHITE, 2.0f);
    dl->AddRect({s[0] - r, s[1] - r}, {s[0] + r, s[1] + r}, IM_COL32(0, 0, 0, 200), 2.0f, 0, 1.0f);
  }
  const auto side = [](float x) {
    return std::max<std::int64_t>(num::sat_cast<std::int64_t>(num::round_half_away(x)), 1);
  };
  const std::string label = fmt::format("{} × {} px", side(b.size[0]), side(b.size[1]));
  ImFont* font = theme::font(theme::Family::Proportional, 12.0f);
  const ImVec2 ts = font->CalcTextSizeA(12.0f, 1e9f, 0.0f, label.c_str());
  std::array<Point, 4> corners{};
  for (std::size_t i = 0; i < 4; ++i) corners[i] = {pts[i].x, pts[i].y};
  const ImVec2 lo = dl->GetClipRectMin(), hi = dl->GetClipRectMax();
  const Point at = size_label_origin(corners, {ts.x, ts.y}, {lo.x, lo.y}, {hi.x, hi.y});
  dl->AddText(font, 12.0f, {at[0], at[1]}, IM_COL32_WHITE, label.c_str());
  if (b.line_state == 1) {
    const Point a = v.to_screen(b.line_start), e = v.to_screen(b.line_end);
    // A wider dark line under the white one keeps it visible on light and dark images alike.
    dl->AddLine({a[0], a[1]}, {e[0], e[1]}, IM_COL32(0, 0, 0, 140), 3.0f);
    dl->AddLine({a[0], a[1]}, {e[0], e[1]}, IM_COL32_WHITE, 1.5f);
    for (const Point& p : {a, e}) {
      dl->AddCircleFilled({p[0], p[1]}, 3.5f, IM_COL32_WHITE);
      dl->AddCircle({p[0], p[1]}, 3.5f, IM_COL32(0, 0, 0, 200), 0, 1.0f);
    }
    const Point d = sub(b.line_end, b.line_start);
    const float len = std::hypot(d[0], d[1]);
    if (len >= 2.0f && len * v.zoom >= 8.0f) {
      const std::string deg = fmt::format("{:.1f}°", fold_angle(std::atan2(d[1], d[0])) / DEG);
      const ImVec2 ds = font->CalcTextSizeA(12.0f, 1e9f, 0.0f, deg.c_str());
      const ImVec2 at{e[0] + 12.0f, e[1] - 12.0f - ds.y};
      dl->AddRectFilled({at.x - 6.0f, at.y - 3.0f}, {at.x + ds.x + 6.0f, at.y + ds.y + 3.0f},
                        IM_COL32(0, 0, 0, 170), 4.0f);
      dl->AddText(font, 12.0f, at, IM_COL32_WHITE, deg.c_str());
    }
  }
}

void toggle_straighten(app::App& app) {
  if (!app.active) return;
  const document::DocumentContent& c = app.active->doc.content;
  CropBox& b = box(app);
  if (!app.crop_frame || b.line_state < 0 || b.made_for != std::array{c.width, c.height}) {
    set_up(b, c.width, c.height, app.settings.crop_ratio);
    // After set_up, which resets the flag: a fresh frame starts out armed.
    b.armed = true;
  } else {
    b.armed = !b.armed;
  }
  b.line_state = 0;
  publish(app, b);
}

// Cancels an armed tool or a line being drawn and leaves the frame itself alone; false means there
// was nothing to cancel. Dropping a line mid-drag works because its drag kind is None: further
// moves do nothing and the release skips end_line.
bool escape(app::App& app) {
  if (app.tool != app::Tool::Crop || !app.crop_frame || !app.active) return false;
  CropBox& b = box(app);
  if (!b.armed && b.line_state != 1) return false;
  b.armed = false;
  b.line_state = 0;
  publish(app, b);
  return true;
}

bool run_command(app::App& app, app::Ui& ui, command::Command c) {
  if (c != command::Command::Straighten) return false;
  // From another tool the line is drawn with the Crop tool, which the command chooses first.
  if (app.tool != app::Tool::Crop) app.run_command(ui, command::Command::ToolCrop);
  // Checked again because the switch may not have happened; the command still counts as handled.
  if (app.tool == app::Tool::Crop) toggle_straighten(app);
  return true;
}

}  // namespace crop
