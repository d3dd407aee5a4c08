// Mask drawing and editing on the canvas, plus the red overlay of the mask on display. Pointer
// positions are mapped back through the RAW layer's geometry into the source image, so a mask stays
// attached to the same place in the photo however the geometry changes afterwards.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>

#include "app/rawedit.hpp"
#include "app/state.hpp"
#include "job.hpp"
#include "panels/maskui/mod.hpp"
#include "panels/maskui/plane.hpp"
#include "panels/rawui/mod.hpp"
#include "raw/geometry.hpp"
#include "raw/image.hpp"
#include "ui/widgets.hpp"

namespace maskui {

namespace {

// Where mask points land on the screen: source pixels, forward through the layer's geometry,
// then the canvas view.
ToScreen screen_of(const RawAt& at, float origin_x, float origin_y, float zoom) {
  // Mask coordinates are source pixels divided by the longer side, which keeps both axes on one
  // scale. In a 6000 by 4000 image, (0.5, 0.25) is source pixel (3000, 1500). The floor of 1
  // avoids a zero scale for an empty size.
  const float L = static_cast<float>(std::max<std::uint64_t>({at.width, at.height, 1}));
  // The returned function holds `at` by reference, so the caller's RawAt must outlive it.
  return [&at, L, origin_x, origin_y, zoom](Point p) -> std::optional<std::array<float, 2>> {
    const auto doc =
        raw::point_from_source(at.raw->geometry, at.width, at.height, {p[0] * L, p[1] * L});
    if (!doc) return std::nullopt;
    return std::array<float, 2>{origin_x + (*doc)[0] * zoom, origin_y + (*doc)[1] * zoom};
  };
}

using Rgba = std::array<std::uint8_t, 4>;

// Premultiplied grey g at alpha a.
constexpr Rgba grey(std::uint8_t g, std::uint8_t a) {
  // With g equal to a this is white at that opacity: grey(130, 130) is white at about half
  // strength.
  return {g, g, g, a};
}
constexpr Rgba WHITE{255, 255, 255, 255};
constexpr Rgba ACCENT{240, 166, 58, 255};
constexpr Rgba SHADOW{0, 0, 0, 150};
constexpr Rgba HALO{0, 0, 0, 110};
constexpr float HALO_WIDTH = 3.0f;
constexpr float DASH = 5.0f, GAP = 4.0f;

bool finite(const std::array<float, 2>& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]);
}

// A mask point on the screen, none where it does not map or lands on no finite point.
std::optional<std::array<float, 2>> screen_point(const ToScreen& to_screen, Point p) {
  // Checked before and after mapping, so no NaN or infinity reaches the draw list or the distance
  // sums.
  if (!finite(p)) return std::nullopt;
  auto s = to_screen(p);
  if (!s || !finite(*s)) return std::nullopt;
  return s;
}

// The points of a curve through the mask points `f(i)`, i = 0..n − 1, that map to the screen.
template <class F>
std::vector<std::array<float, 2>> mapped_curve(const ToScreen& to_screen, int n, F f) {
  // Points that do not map are left out, so the result may be shorter than n and the line then
  // joins the neighbours on either side of the gap.
  std::vector<std::array<float, 2>> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    if (const auto s = screen_point(to_screen, f(i))) out.push_back(*s);
  return out;
}

void add_line(std::vector<Mark>& out, std::vector<std::array<float, 2>> pts, float width,
              Rgba colour, bool halo, bool dashed) {
  // A curve of which fewer than two points map to the screen leaves no mark.
  if (pts.size() < 2) return;
  Mark m;
  m.points = std::move(pts);
  m.width = width;
  m.colour = colour;
  m.halo = halo;
  m.dashed = dashed;
  out.push_back(std::move(m));
}

void add_round(std::vector<Mark>& out, Mark::Kind kind, std::array<float, 2> at, float radius,
               Rgba colour, float width = 1.0f) {
  Mark m;
  m.kind = kind;
  m.points = {at};
  m.radius = radius;
  m.width = width;
  m.colour = colour;
  out.push_back(std::move(m));
}

// The ellipse of a radial part at scale k of its radii: 97 points, the last repeating the first.
std::vector<std::array<float, 2>> ellipse(const rawmask::Radial& r, float k,
                                          const ToScreen& to_screen) {
  const float ca = std::cos(r.angle), sa = std::sin(r.angle);
  return mapped_curve(to_screen, 97, [&](int i) {
    // Dividing by 96 rather than 97 brings i = 96 back to the full turn, which closes the outline
    // although it is drawn as an open polyline.
    const float t = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 96.0f;
    // u and v are offsets along the ellipse's own axes; the next line turns them by the angle and
    // adds the centre.
    const float u = k * r.radii[0] * std::cos(t), v = k * r.radii[1] * std::sin(t);
    return Point{r.center[0] + u * ca - v * sa, r.center[1] + u * sa + v * ca};
  });
}

// The line along `n` through `p`, two longer sides to either side, as 41 points.
std::vector<std::array<float, 2>> across(Point p, Point n, const ToScreen& to_screen) {
  return mapped_curve(to_screen, 41, [&](int i) {
    // t runs from -2 to 2 in steps of 0.1, with i = 20 at p itself. The reach is two longer sides
    // only when n has unit length. Many short pieces let the line bend with the geometry.
    const float t = -2.0f + 0.1f * static_cast<float>(i);
    return Point{p[0] + t * n[0], p[1] + t * n[1]};
  });
}

void part_outline(std::vector<Mark>& out, const Part& p, bool chosen, bool dashed,
                  const ToScreen& to_screen) {
  const Rgba inner = chosen ? grey(230, 230) : grey(130, 130);
  const Rgba soft = grey(150, 150);
  if (const auto* r = std::get_if<rawmask::Radial>(&p.shape)) {
    add_line(out, ellipse(*r, 1.0f, to_screen), 1.5f, inner, true, dashed);
    // The inner ellipse shrinks as the feather grows: 0.4 puts it at 0.6 of the radii. Near full
    // feather it would collapse to a dot, so it is left out.
    const float k = 1.0f - std::clamp(r->feather, 0.0f, 1.0f);
    if (chosen && k > 0.02f) add_line(out, ellipse(*r, k, to_screen), 1.0f, soft, false, true);
  } else if (const auto* l = std::get_if<rawmask::Linear>(&p.shape)) {
    const Point d{l->b[0] - l->a[0], l->b[1] - l->a[1]};
    const float len = std::hypot(d[0], d[1]);
    // n is the direction from a to b turned by a quarter: a = (0.2, 0.2) and b = (0.2, 0.6) give
    // (-1, 0), so the lines run level. When both ends coincide there is no direction to turn, and
    // a fixed axis avoids dividing by zero.
    const Point n = len > 0.000001f ? Point{-d[1] / len, d[0] / len} : Point{1.0f, 0.0f};
    add_line(out, across(l->a, n, to_screen), 1.5f, inner, true, dashed);
    add_line(out, across(l->b, n, to_screen), 1.5f, inner, true, dashed);
    if (chosen) {
      const Point mid{(l->a[0] + l->b[0]) / 2, (l->a[1] + l->b[1]) / 2};
      add_line(out, across(mid, n, to_screen), 1.0f, soft, false, true);
    }
  }
}

}  // namespace

// Builds the marks in paint order: the chosen mask's outlines, then its handles above them, then
// one ring for each other mask that has parts. It draws nothing itself. With `chosen` out of range
// the result is empty, without the rings of the other masks.
std::vector<Mark> mask_marks(std::span<const Mask> list, std::size_t chosen, std::size_t part,
                             const ToScreen& to_screen) {
  std::vector<Mark> out;
  if (chosen >= list.size()) return out;
  if (!list[chosen].parts.empty()) {
    const auto& parts = list[chosen].parts;
    // A part index beyond the end falls back to the last part. The list was found not empty, so
    // size() - 1 cannot wrap.
    const std::size_t c = std::min(part, parts.size() - 1);
    // Parts after the first that do not add to the mask are dashed. The first is solid whatever
    // its mode.
    for (std::size_t j = 0; j < parts.size(); ++j)
      part_outline(out, parts[j], j == c, j > 0 && parts[j].mode != rawmask::MaskMode::Add,
                   to_screen);
    for (std::size_t j = 0; j < parts.size(); ++j) {
      const auto handles = part_handles(parts[j]);
      // The first handle is the anchor from which the thin lines to handles 3 and 6 start; when it
      // does not map, those lines are dropped.
      const auto first =
          handles.empty() ? std::nullopt : screen_point(to_screen, handles.front().second);
      for (const auto& [kind, at] : handles) {
        // Parts other than the chosen one show only handle 0, which is enough to grab them.
        if (j != c && kind != 0) continue;
        const auto s = screen_point(to_screen, at);
        if (!s) continue;
        float radius = 5.0f;
        if (kind == 0) radius = j == c ? 6.5f : 4.5f;
        if ((kind == 3 || kind == 6) && first)
          add_line(out, {*first, *s}, 1.0f, grey(90, 90), false, false);
        // The larger dark disc goes in first and is left as a 1.5 point rim around the handle.
        add_round(out, Mark::Kind::Disc, *s, radius + 1.5f, SHADOW);
        add_round(out, Mark::Kind::Disc, *s, radius, kind == 0 && j == c ? ACCENT : WHITE);
      }
    }
  }
  // Each other mask is marked at the first handle of its first part, with a dimmer ring when it is
  // switched off.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i == chosen || list[i].parts.empty()) continue;
    const auto handles = part_handles(list[i].parts.front());
    if (handles.empty()) continue;
    const auto s = screen_point(to_screen, handles.front().second);
    if (!s) continue;
    add_round(out, Mark::Kind::Disc, *s, 6.0f, SHADOW);
    add_round(out, Mark::Kind::Ring, *s, 4.5f, list[i].on ? WHITE : Rgba{132, 132, 132, 255}, 1.5f);
  }
  return out;
}

// The way back from screen_of without the canvas view: document pixel to source pixel, then
// divided by the longer side. None when the geometry has no source point there.
std::optional<Point> doc_to_mask_point(const document::RawSource& raw, std::uint64_t width,
                                       std::uint64_t height, float x, float y) {
  const auto sizes = raw::geometry_sizes(raw.geometry, width, height);
  const auto at = raw::point_to_source_in(raw.geometry, sizes, {double(x), double(y)});
  if (!at) return std::nullopt;
  const double L = double(std::max<std::uint64_t>({width, height, 1}));
  return Point{static_cast<float>((*at)[0] / L), static_cast<float>((*at)[1] / L)};
}

// Replaces the whole mask list in a copy of the layer's develop settings and hands that to
// set_develop. Without an active RAW layer the list is dropped silently.
void store_masks(app::App& app, std::vector<Mask> list) {
  if (!app.active) return;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw) return;
  develop::Develop d = l->raw->develop;
  develop::Masks fresh;
  fresh.edit() = std::move(list);
  d.masks = std::move(fresh);
  app::set_develop(app, std::move(d), "h.raw.mask");
}

// The checks run in order of priority: a running stroke, a running shape drag, the armed brush, an
// armed shape, then grabbing handles. The first that applies settles the frame. True means the
// mask tools took it, false leaves it to others.
bool canvas_input(app::App& app, bool hovered, bool pressed, bool drag_start, bool clicked,
                  float origin_x, float origin_y, float zoom) {
  State& st = state(app);
  const RawAt at = editable_raw(app);
  // Without an editable RAW layer, gestures and the armed tool are dropped, so none of them
  // carries on when a layer becomes editable later.
  if (!at.raw || at.width == 0) {
    st.mask_drag.reset();
    st.mask_stroke.reset();
    st.mask_draw_kind = DRAW_NONE;
    return false;
  }
  const ImGuiIO& io = ImGui::GetIO();
  const auto map = [&](ImVec2 p) {
    // Takes off the canvas origin and zoom: with origin 100 and zoom 2, a pointer at 300 is
    // document pixel 100. Zoom must not be zero.
    return doc_to_mask_point(*at.raw, at.width, at.height, (p.x - origin_x) / zoom,
                             (p.y - origin_y) / zoom);
  };
  // Edits go into this copy and take effect only through store_masks, so a frame that changes
  // nothing stores nothing.
  std::vector<Mask> list(at.raw->develop.masks.list().begin(), at.raw->develop.masks.list().end());
  // Done before any branch uses the selection, as the list may have become shorter since it was
  // made.
  if (st.mask_selected && *st.mask_selected >= list.size()) st.mask_selected.reset();
  const bool down = ImGui::IsMouseDown(0);
  // The canvas draws the brush outline in place of the pointer.
  if (st.mask_draw_kind == 2 && hovered) ui::set_cursor(ui::Cursor::Hidden);

  // A stroke in progress grows towards the pointer until the button is let go.
  if (st.mask_stroke) {
    // The indices are from an earlier frame, so each level is checked again, and the shape must
    // still be a brush, before the stroke is touched.
    const StrokeAt s = *st.mask_stroke;
    if (const auto q = map(io.MousePos);
        q && s.mask < list.size() && s.part < list[s.mask].parts.size()) {
      if (auto* b = std::get_if<rawmask::Brush>(&list[s.mask].parts[s.part].shape);
          b && s.stroke < b->size()) {
        if (extend_stroke(b->strokes_mut()[s.stroke], *q)) store_masks(app, list);
      }
    }
    // Ending the stroke after extending it lets the pointer position of the release frame still
    // count.
    if (!down) st.mask_stroke.reset();
    return true;
  }

  // A shape drag in progress.
  if (st.mask_drag) {
    const Drag& d = *st.mask_drag;
    ui::set_cursor(d.handle == 255 ? ui::Cursor::Crosshair : ui::Cursor::Grabbing);
    if (const auto q = map(io.MousePos);
        q && d.mask < list.size() && d.part < list[d.mask].parts.size()) {
      // Handle 255 stands for a shape being drawn, spanned anew from the press to the pointer. Any
      // other handle is applied to the shape as it was at the start of the drag, so movements do
      // not add up from frame to frame.
      rawmask::Shape next = d.handle == 255 ? from_drag(d.kind, d.start, *q).shape
                                            : drag_handle(d.start_shape, d.handle, d.start, *q);
      // A pointer at rest gives the same shape again and stores nothing.
      if (!(next == list[d.mask].parts[d.part].shape)) {
        list[d.mask].parts[d.part].shape = std::move(next);
        store_masks(app, std::move(list));
      }
    }
    if (!down) st.mask_drag.reset();
    return true;
  }

  if (st.mask_draw_kind == 2) {
    if (pressed) {
      // The stroke begins where the button went down, which may differ from the pointer's position
      // by now.
      const auto p = map(io.MouseClickedPos[0]);
      if (!p) return true;
      // Alt is read only here, so pressing or releasing it during a stroke does not change that
      // stroke's mode.
      const bool erase = st.mask_erase || io.KeyAlt;
      if (auto s = begin_stroke(list, st, *p, erase)) {
        st.mask_stroke = s;
        store_masks(app, std::move(list));
      }
    }
    return true;
  }

  if (st.mask_draw_kind == 0 || st.mask_draw_kind == 1) {
    if (hovered) ui::set_cursor(ui::Cursor::Crosshair);
    const std::uint8_t kind = st.mask_draw_kind;
    const float L = static_cast<float>(std::max(at.width, at.height));
    if (drag_start) {
      const auto p = map(io.MouseClickedPos[0]);
      if (!p) return true;
      // The new shape starts with no extent, from p to p; later frames grow it in the shape drag
      // branch above. This `at` holds the mask and part indices and hides the outer RawAt.
      const auto at = place_shape(list, st, from_drag(kind, *p, *p));
      if (!at) return true;
      const auto [mi, pi] = *at;
      // Must come before the list is moved away, since it copies the placed shape out of it.
      st.mask_drag = Drag{list[mi].parts[pi].shape, mi, pi, *p, kind, 255};
      store_masks(app, std::move(list));
    } else if (clicked) {
      const auto p = map(io.MousePos);
      if (!p) return true;
      // A click without a drag places a shape from the kind and point alone. The image sides are
      // passed in mask units: 6000 by 4000 gives 1 and about 0.667.
      if (place_shape(list, st,
                      click_shape(kind, *p, static_cast<float>(at.width) / L,
                                  static_cast<float>(at.height) / L)))
        store_masks(app, std::move(list));
    }
    return true;
  }

  // Nothing armed: the selected mask's handles (and the first part of the others) can be
  // grabbed.
  if (!st.mask_selected) return false;
  const ToScreen to_screen = screen_of(at, origin_x, origin_y, zoom);
  const auto pick = [&](ImVec2 p) {
    return pick_part({p.x, p.y}, list, *st.mask_selected, st.mask_part_selected, to_screen);
  };
  // The grab cursor appears only while no button is down and a handle is under the pointer.
  if (hovered && !drag_start && !clicked && !down && pick(io.MousePos))
    ui::set_cursor(ui::Cursor::Grab);
  if (!(drag_start || clicked)) return false;
  // By the time a drag is recognised the pointer has left the spot that was pressed, so the hit
  // test uses the press position.
  const ImVec2 at_screen = drag_start ? io.MouseClickedPos[0] : io.MousePos;
  const auto hit = pick(at_screen);
  if (!hit) return false;
  if (drag_start) {
    const auto p = map(at_screen);
    if (!p) return false;
    // The kind is given as 0 because the drag branch reads it only for handle 255. Nothing is
    // stored yet; the mask changes once a later frame yields a different shape.
    st.mask_drag =
        Drag{list[hit->mask].parts[hit->part].shape, hit->mask, hit->part, *p, 0, hit->handle};
    ui::set_cursor(ui::Cursor::Grabbing);
  }
  // A plain click ends up here as well and only changes the selection.
  st.mask_selected = hit->mask;
  st.mask_part_selected = hit->part;
  return true;
}

// Shows one mask at a time: the hovered one, or else the selected one while the overlay is
// switched on, a gesture runs or the mask is still neutral. The cache and texture are static, so
// all calls share a single overlay.
void draw_overlay(app::App& app, ImDrawList* dl, ui::TextureStore* store, float origin_x,
                  float origin_y, float zoom, Planes* planes) {
  static OverlayCache cache;
  static std::optional<ui::TextureId> texture;
  State& st = state(app);
  const RawAt at = editable_raw(app);
  std::optional<std::size_t> shown;
  if (at.raw && at.width > 0) {
    const auto list = at.raw->develop.masks.list();
    if (st.mask_hovered && *st.mask_hovered < list.size())
      shown = st.mask_hovered;
    else if (st.mask_selected && *st.mask_selected < list.size() &&
             (st.mask_overlay || st.mask_stroke || st.mask_drag ||
              is_neutral(list[*st.mask_selected])))
      shown = st.mask_selected;
  }
  // Clears both together, so an old picture cannot come back when a mask is shown again.
  const auto drop = [&] {
    cache.clear();
    texture.reset();
  };
  if (!shown || !store || !app.active) return drop();
  const Mask& m = at.raw->develop.masks.list()[*shown];
  // Brush strokes may carry the auto mask, which only the GPU develop applies: such a mask is
  // shown from its coverage plane, and not at all until the plane is in.
  PlaneRef plane;
  if (has_brush(m)) {
    const auto got = planes ? planes->request(*at.raw, *shown) : std::nullopt;
    // Covers both a request without an answer and an answer that holds an empty plane.
    if (!got || !*got) return drop();
    plane = *got;
  }
  const auto& doc = app.active->doc.content;
  // The texture is uploaded only when the cache reports a change or no texture exists, for
  // instance after drop().
  if (cache.update({&m, at.raw->geometry, at.width, at.height, doc.width, doc.height, plane}) ||
      !texture)
    texture = store->put("raw-mask-overlay", cache.size.width, cache.size.height, cache.rgba.data(),
                         ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
  // The picture is stretched over the document's rectangle, so its own pixel size need not match
  // the document.
  dl->AddImage(*texture, ImVec2(origin_x, origin_y),
               ImVec2(origin_x + static_cast<float>(doc.width) * zoom,
                      origin_y + static_cast<float>(doc.height) * zoom));
}

namespace {

ImU32 col(Rgba c) {
  return IM_COL32(c[0], c[1], c[2], c[3]);
}

// An open polyline, solid or dashed; the dash pattern runs on across corners.
void polyline(ImDrawList* dl, std::span<const std::array<float, 2>> pts, ImU32 c, float width,
              bool dashed) {
  if (pts.size() < 2) return;
  if (!dashed) {
    std::vector<ImVec2> v;
    v.reserve(pts.size());
    for (const auto& p : pts) v.emplace_back(p[0], p[1]);
    ui::open_polyline(dl, v, c, width);
    return;
  }
  // phase is the distance run within one dash and gap, 9 in all. A first segment of length 12
  // draws 0 to 5, skips to 9 and draws 9 to 12, leaving phase 3, so the next segment begins with
  // the remaining 2 of that dash.
  float phase = 0.0f;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const ImVec2 a(pts[i][0], pts[i][1]), b(pts[i + 1][0], pts[i + 1][1]);
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float at = 0.0f;
    // A segment of zero length never enters the loop, which also keeps the divisions by len valid.
    while (at < len) {
      const bool on = phase < DASH;
      // Each step stops at the end of the dash, of the gap or of the segment, whichever comes
      // first.
      const float step = std::min(on ? DASH - phase : DASH + GAP - phase, len - at);
      if (on) {
        const float t0 = at / len, t1 = (at + step) / len;
        dl->AddLine(ImVec2(a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0),
                    ImVec2(a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1), c, width);
      }
      at += step;
      phase += step;
      if (phase >= DASH + GAP) phase = 0.0f;
    }
  }
}

void paint(ImDrawList* dl, const Mark& m) {
  switch (m.kind) {
    case Mark::Kind::Line:
      // The wider dark line goes underneath. Its dash pattern also starts at phase 0 over the same
      // points, so its dashes line up with the coloured ones.
      if (m.halo) polyline(dl, m.points, col(HALO), HALO_WIDTH, m.dashed);
      polyline(dl, m.points, col(m.colour), m.width, m.dashed);
      break;
    case Mark::Kind::Disc:
      dl->AddCircleFilled(ImVec2(m.points[0][0], m.points[0][1]), m.radius, col(m.colour));
      break;
    case Mark::Kind::Ring:
      dl->AddCircle(ImVec2(m.points[0][0], m.points[0][1]), m.radius, col(m.colour), 0, m.width);
      break;
  }
}

// The brush cursor: a ring of the brush's size, an inner ring where the softness begins, and a
// "+" when painting or a "−" when erasing at its centre.
void brush_cursor(ImDrawList* dl, const RawAt& at, const State& st, const ToScreen& to_screen,
                  float origin_x, float origin_y, float zoom, std::array<float, 2> pointer,
                  bool alt) {
  const auto q = doc_to_mask_point(*at.raw, at.width, at.height, (pointer[0] - origin_x) / zoom,
                                   (pointer[1] - origin_y) / zoom);
  if (!q || !finite(*q)) return;
  const ImVec2 m(pointer[0], pointer[1]);
  // The radius used when the brush's edge does not map to the screen.
  float r = 10.0f;
  // Maps a point half a brush size to the right of the pointer and measures its screen distance,
  // so the ring follows both zoom and geometry. It never gets smaller than 1.5.
  if (const auto edge = screen_point(to_screen, {(*q)[0] + st.mask_brush_size / 2, (*q)[1]}))
    r = std::max(std::hypot((*edge)[0] - m.x, (*edge)[1] - m.y), 1.5f);
  if (!std::isfinite(r)) r = 10.0f;
  dl->AddCircle(m, r, col({0, 0, 0, 115}), 0, 2.5f);
  dl->AddCircle(m, r, col(grey(230, 230)), 0, 1.0f);
  const float soft = std::clamp(st.mask_brush_feather, 0.0f, 1.0f);
  if (soft > 0.02f) {
    // With r = 40 and a feather of 0.25 the inner ring has radius 30.
    dl->AddCircle(m, r * (1.0f - soft), col({0, 0, 0, 70}), 0, 2.5f);
    dl->AddCircle(m, r * (1.0f - soft), col(grey(140, 140)), 0, 1.0f);
  }
  dl->AddLine(ImVec2(m.x - 4.0f, m.y), ImVec2(m.x + 4.0f, m.y), col(WHITE), 1.5f);
  // The level stroke alone reads as a minus; the upright one is added only when painting.
  if (!st.mask_erase && !alt)
    dl->AddLine(ImVec2(m.x, m.y - 4.0f), ImVec2(m.x, m.y + 4.0f), col(WHITE), 1.5f);
}

}  // namespace

void draw_handles(app::App& app, ImDrawList* dl, float origin_x, float origin_y, float zoom,
                  std::optional<std::array<float, 2>> pointer) {
  const State& st = state(app);
  const RawAt at = editable_raw(app);
  // Written as !(zoom > 0) so that a NaN zoom is turned away along with zero and negative ones.
  if (!at.raw || at.raw->missing || at.width == 0 || !app.active || !(zoom > 0.0f)) return;
  const ToScreen to_screen = screen_of(at, origin_x, origin_y, zoom);
  // The mark colours are premultiplied, so all drawing stays between this call and its matching
  // end; a return in between would leave the mode switched on.
  ui::begin_premultiplied(dl);
  if (st.mask_selected) {
    const auto& doc = app.active->doc.content;
    // Keeps outlines and handles inside the document's rectangle. The brush cursor is drawn after
    // the clip is popped and may reach past the edge.
    dl->PushClipRect(ImVec2(origin_x, origin_y),
                     ImVec2(origin_x + static_cast<float>(doc.width) * zoom,
                            origin_y + static_cast<float>(doc.height) * zoom),
                     true);
    for (const Mark& m : mask_marks(at.raw->develop.masks.list(), *st.mask_selected,
                                    st.mask_part_selected, to_screen))
      paint(dl, m);
    dl->PopClipRect();
  }
  if (st.mask_draw_kind == 2 && pointer)
    brush_cursor(dl, at, st, to_screen, origin_x, origin_y, zoom, *pointer, ImGui::GetIO().KeyAlt);
  ui::end_premultiplied(dl);
}

}  // namespace maskui
