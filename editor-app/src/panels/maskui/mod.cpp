/*
 * Works out how a mask list and the mask State change under a gesture, which handle lies under the
 * pointer and what colour an overlay pixel gets; it draws nothing. A press goes to begin_stroke or
 * place_shape, which append to the list, move the selection and give back indices; extend_stroke
 * and drag_handle then compute the new geometry. The selection is held as plain indices, so code
 * that inserts or erases must correct them along with the list. For the overlay, overlay_size
 * fixes the grid and scale, overlay_key identifies the picture, and overlay_pixel turns a pixel
 * into a coverage that overlay_color tints.
 */
#include "panels/maskui/mod.hpp"

#include <algorithm>
#include <cmath>

#include "develop/coverage.hpp"
#include "hash.hpp"
#include "notation.hpp"

namespace maskui {

namespace {

// White space in Unicode's sense, as the develop text's reader trims it: a name of no-break
// spaces would otherwise show blank here and come back as the automatic name on reopening.
bool blank(std::string_view s) {
  return notation::trim_space(s).empty();
}

std::string trimmed(std::string_view s) {
  return std::string(notation::trim_space(s));
}

Point add(Point a, Point b) {
  return {a[0] + b[0], a[1] + b[1]};
}
Point sub(Point a, Point b) {
  return {a[0] - b[0], a[1] - b[1]};
}

// The first part has nothing before it to combine with, so whatever mode it stores counts as 0.
// This matters after delete_part removes part 0: a subtracting part may then stand first, and it
// is treated as adding without its stored mode being rewritten.
std::uint8_t effective_mode(const Mask& m, std::size_t part) {
  return part == 0 ? 0 : static_cast<std::uint8_t>(m.parts[part].mode);
}

}  // namespace

// [SECTION] shapes and handles

bool is_neutral(const Mask& m) {
  // The comparison is exact: -0.0 still counts as neutral, while a NaN or the smallest non-zero
  // value does not.
  return std::all_of(m.local.begin(), m.local.end(), [](float v) { return v == 0.0f; });
}

std::string shown_name(const Mask& m, std::size_t index, text::Lang lang) {
  if (!blank(m.name)) return m.name;
  return text::tr_fmt(lang, "mask.name", index + 1);
}

Part from_drag(std::uint8_t kind, Point s, Point q) {
  if (kind == 0) return Part{rawmask::Linear{s, q}, rawmask::MaskMode::Add, false};
  // The radii are half-extents measured from the press: a drag from (0.5, 0.5) to (0.7, 0.4) gives
  // 0.2 and 0.1. The lower bound keeps a perfectly horizontal or vertical drag from making an
  // ellipse of zero width.
  if (kind == 1)
    return Part{rawmask::Radial{s,
                                {std::max(std::fabs(q[0] - s[0]), 0.001f),
                                 std::max(std::fabs(q[1] - s[1]), 0.001f)},
                                0.0f,
                                0.5f},
                rawmask::MaskMode::Add, false};
  // Any kind other than 0 and 1 ends here, and both drag points are ignored.
  return new_brush();
}

Part new_brush() {
  return Part{rawmask::Brush{}, rawmask::MaskMode::Add, false};
}

Mask with_part(Part p) {
  Mask m;
  m.parts.push_back(std::move(p));
  m.amount = 1.0f;
  m.on = true;
  return m;
}

Part click_shape(std::uint8_t kind, Point p, float w, float h) {
  if (kind == 0) {
    // Full at 15 % of the height, ending at mid-height, then centred on the click.
    const Point a{w / 2, 0.15f * h}, b{w / 2, 0.5f * h};
    // The midpoint is where part_handles puts handle 0 of a linear shape. With w = 1, h = 2/3 and
    // a click at (0.2, 0.5), a = (0.5, 0.1) and b = (0.5, 0.333), the middle is (0.5, 0.217), and
    // the shape lands at (0.2, 0.383) to (0.2, 0.617).
    const Point mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
    const Point d = sub(p, mid);
    return Part{rawmask::Linear{add(a, d), add(b, d)}, rawmask::MaskMode::Add, false};
  }
  return Part{rawmask::Radial{p, {w / 4, h / 4}, 0.0f, 0.5f}, rawmask::MaskMode::Add, false};
}

std::vector<std::pair<std::uint8_t, Point>> part_handles(const Part& p) {
  std::vector<std::pair<std::uint8_t, Point>> out;
  if (const auto* l = std::get_if<rawmask::Linear>(&p.shape)) {
    const Point mid{(l->a[0] + l->b[0]) / 2, (l->a[1] + l->b[1]) / 2};
    const Point d = sub(l->b, l->a);
    // The floor avoids a division by zero when both ends coincide; d is then zero too, so handle 3
    // falls on the middle.
    const float len = std::max(std::hypot(d[0], d[1]), 1e-6f);
    const float s = std::max(len, 0.05f);
    // Handle 3 turns the line and sits square to it, one line length from the middle but at least
    // 0.05, so that a short line's handles do not crowd together. For a = (0.2, 0.5), b = (0.6,
    // 0.5) it is at (0.4, 0.9).
    out = {{0, mid}, {1, l->a}, {2, l->b}, {3, {mid[0] - s * d[1] / len, mid[1] + s * d[0] / len}}};
  } else if (const auto* r = std::get_if<rawmask::Radial>(&p.shape)) {
    const Point u{std::cos(r->angle), std::sin(r->angle)}, v{-u[1], u[0]};
    const Point c = r->center;
    const auto at = [&](Point dir, float k) { return Point{c[0] + k * dir[0], c[1] + k * dir[1]}; };
    // Both ends of an axis share one handle number, because drag_handle takes the absolute
    // distance and so does not care which end was grabbed. The turning handle 6 lies beyond the
    // second radius: for 0.2 it is 1.25 * 0.2 + 0.02 = 0.27 from the centre.
    out = {{0, c},
           {4, at(u, r->radii[0])},
           {4, at(u, -r->radii[0])},
           {5, at(v, r->radii[1])},
           {5, at(v, -r->radii[1])},
           {6, at(v, -(1.25f * r->radii[1] + 0.02f))}};
  } else {
    // A brush offers one handle, on the first point of its first stroke that has points; a brush
    // without any gives an empty result and cannot be grabbed.
    for (const auto& s : std::get<rawmask::Brush>(p.shape).strokes())
      if (!s.points.empty()) {
        out.push_back({0, s.points.front()});
        break;
      }
  }
  return out;
}

// Callers pass the shape as it was at the press, not the last result, so the outcome depends only
// on s and q and rounding does not build up over a long drag. An unknown handle number returns the
// shape unchanged.
rawmask::Shape drag_handle(const rawmask::Shape& at_start, std::uint8_t h, Point s, Point q) {
  const Point d = sub(q, s);
  if (const auto* l0 = std::get_if<rawmask::Linear>(&at_start)) {
    rawmask::Linear l = *l0;
    if (h == 0) {
      l.a = add(l.a, d);
      l.b = add(l.b, d);
    } else if (h == 1) {
      l.a = q;
    } else if (h == 2) {
      l.b = q;
    } else if (h == 3) {
      const Point m{(l.a[0] + l.b[0]) / 2, (l.a[1] + l.b[1]) / 2};
      // The turn is the pointer's angle about the middle now, less its angle at the press. With
      // the middle at (0.5, 0.5), going from (0.5, 0.9) to (0.1, 0.5) gives pi - pi/2, a quarter
      // turn; the line keeps its middle and length.
      const float t = std::atan2(q[1] - m[1], q[0] - m[0]) - std::atan2(s[1] - m[1], s[0] - m[0]);
      const float c = std::cos(t), sn = std::sin(t);
      const auto turn = [&](Point p) {
        const Point o = sub(p, m);
        return Point{m[0] + o[0] * c - o[1] * sn, m[1] + o[0] * sn + o[1] * c};
      };
      l.a = turn(l.a);
      l.b = turn(l.b);
    }
    return l;
  }
  if (const auto* r0 = std::get_if<rawmask::Radial>(&at_start)) {
    rawmask::Radial r = *r0;
    const Point qc = sub(q, r.center);
    const float c = std::cos(r.angle), sn = std::sin(r.angle);
    if (h == 0) {
      r.center = add(r.center, d);
    } else if (h == 4) {
      // Projects the pointer onto the ellipse's own first axis, so movement across that axis has
      // no effect. At angle 0, a pointer at (-0.3, 0.1) from the centre gives a radius of 0.3.
      r.radii[0] = std::max(std::fabs(qc[0] * c + qc[1] * sn), 0.001f);
    } else if (h == 5) {
      r.radii[1] = std::max(std::fabs(-qc[0] * sn + qc[1] * c), 0.001f);
    } else if (h == 6) {
      // Adding the difference to the starting angle means the ellipse does not jump when the
      // handle is grabbed off its exact centre. The sum is not brought back into one turn.
      r.angle =
          r0->angle + std::atan2(qc[1], qc[0]) - std::atan2(s[1] - r.center[1], s[0] - r.center[0]);
    }
    return r;
  }
  const auto& b0 = std::get<rawmask::Brush>(at_start);
  if (h != 0) return b0;
  rawmask::Brush b;
  // The strokes are copied and moved, then put into a new Brush, so the starting shape stays
  // intact for the next call of the same drag.
  std::vector<rawmask::Stroke> moved(b0.strokes().begin(), b0.strokes().end());
  for (auto& st : moved)
    for (auto& p : st.points) p = add(p, d);
  b.strokes_mut() = std::move(moved);
  return b;
}

bool extend_stroke(rawmask::Stroke& s, Point q) {
  if (s.points.empty() || s.points.size() >= MAX_POINTS) return false;
  const Point p = s.points.back();
  const float spacing = std::max(0.1f * s.r, 1e-5f);
  const float dist = std::hypot(q[0] - p[0], q[1] - p[1]);
  // Written as a negation so that a NaN distance is refused as well, before it can reach the
  // conversion to a count.
  if (!(dist >= spacing)) return false;
  // The steps are stretched to end evenly on q. With r = 0.1 the spacing is 0.01, and a move of
  // 0.035 gives n = 3 points about 0.0117 apart. If MAX_POINTS stops the loop first, q is not
  // reached.
  const auto n = static_cast<std::size_t>(std::floor(dist / spacing));
  bool added = false;
  for (std::size_t k = 1; k <= n && s.points.size() < MAX_POINTS; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(n);
    s.points.push_back(k == n ? q : Point{p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
    added = true;
  }
  return added;
}

// [SECTION] list edits

void toggle_draw(State& st, std::uint8_t kind) {
  // The brush button disarms a brush in whatever mode it paints, while linear and radial disarm
  // only when armed for a new mask. A linear shape armed to join the selected mask is therefore
  // re-armed here as a new mask.
  const bool off = kind == 2 ? st.mask_draw_kind == 2
                             : st.mask_draw_kind == kind && st.mask_draw_mode == NEW_MASK;
  if (off) {
    st.mask_draw_kind = DRAW_NONE;
    if (kind != 2) st.mask_draw_mode = NEW_MASK;
  } else {
    st.mask_draw_kind = kind;
    st.mask_draw_mode = NEW_MASK;
  }
  st.mask_erase = false;
}

void hide_all(std::vector<Mask>& list, State& st, std::pair<std::uint64_t, std::uint64_t> owner) {
  std::vector<bool> on;
  for (auto& m : list) {
    on.push_back(m.on);
    m.on = false;
  }
  st.mask_hidden_memory = std::move(on);
  st.mask_hidden_owner = owner;
}

void show_all(std::vector<Mask>& list, State& st, std::pair<std::uint64_t, std::uint64_t> owner) {
  // The memory is emptied whether or not it fits, so it serves one call. Flags on, off, on come
  // back as they were for three masks; had a fourth been added, all four would be turned on. A
  // memory with no flag set is passed over, since restoring it would show nothing.
  const auto memory = std::exchange(st.mask_hidden_memory, std::nullopt);
  const bool fits = memory && st.mask_hidden_owner == owner && memory->size() == list.size() &&
                    std::any_of(memory->begin(), memory->end(), [](bool b) { return b; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i].on = fits ? (*memory)[i] : true;
}

void delete_mask(std::vector<Mask>& list, State& st, std::size_t d) {
  if (d >= list.size()) return;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(d));
  if (st.mask_selected == d)
    st.mask_selected.reset();
  else if (st.mask_selected && *st.mask_selected > d)
    --*st.mask_selected;
  // A rename under way is held by index as well and could now name another mask, so it is dropped.
  // The selection has just been shifted: with 3 selected, deleting 1 leaves 2 selected.
  st.mask_rename.reset();
}

void duplicate_mask(std::vector<Mask>& list, State& st, std::size_t p) {
  if (p >= list.size() || list.size() >= MAX_MASKS) return;
  Mask copy = list[p];
  copy.name.clear();  // named by its new position
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(p + 1), std::move(copy));
  st.mask_selected = p + 1;
  st.mask_part_selected = 0;
  st.mask_rename.reset();
}

void rename_mask(std::vector<Mask>& list, std::size_t k, std::string_view text, text::Lang lang) {
  if (k >= list.size()) return;
  const std::string t = trimmed(text);
  // The rename field starts with the shown name, so leaving it untouched must not store an
  // automatic name as a fixed one; it would then stop following the mask's position.
  if (t.empty() || t == shown_name(list[k], k, lang)) return;
  list[k].name = t;
}

std::optional<StrokeAt> begin_stroke(std::vector<Mask>& list, State& st, Point p, bool erase) {
  if (st.mask_selected && *st.mask_selected >= list.size()) st.mask_selected.reset();
  std::optional<std::pair<std::size_t, std::size_t>> target;
  if (st.mask_draw_mode == NEW_MASK || !st.mask_selected) {
    if (erase || list.size() >= MAX_MASKS) return std::nullopt;  // erasing never creates a mask
    list.push_back(with_part(new_brush()));
    target = {list.size() - 1, 0};
  } else {
    Mask& m = list[*st.mask_selected];
    if (!m.parts.empty()) {
      const std::size_t sel = std::min(st.mask_part_selected, m.parts.size() - 1);
      // Painting continues in the selected part only if it is a brush whose effective mode matches
      // the armed one; otherwise a new part is added below.
      if (std::holds_alternative<rawmask::Brush>(m.parts[sel].shape) &&
          effective_mode(m, sel) == st.mask_draw_mode)
        target = {*st.mask_selected, sel};
    }
    if (!target) {
      if (erase || m.parts.size() >= MAX_PARTS) return std::nullopt;
      Part part = new_brush();
      part.mode = static_cast<rawmask::MaskMode>(std::min<std::uint8_t>(st.mask_draw_mode, 2));
      m.parts.push_back(std::move(part));
      target = {*st.mask_selected, m.parts.size() - 1};
    }
  }
  auto& brush = std::get<rawmask::Brush>(list[target->first].parts[target->second].shape);
  // A brush just created has no strokes, so this refusal can only hit an existing one and leaves
  // no empty mask or part behind.
  if (brush.size() >= MAX_STROKES) return std::nullopt;
  rawmask::Stroke s;
  s.points = {p};
  // The State holds the brush's diameter, the stroke its radius.
  s.r = st.mask_brush_size / 2;
  s.feather = st.mask_brush_feather;
  s.flow = st.mask_brush_flow;
  s.density = st.mask_brush_density;
  s.auto_ = st.mask_brush_auto;
  s.erase = erase;
  auto& strokes = brush.strokes_mut();
  strokes.push_back(std::move(s));
  st.mask_selected = target->first;
  st.mask_part_selected = target->second;
  st.mask_draw_kind = 2;
  // After a stroke that made a new mask, this replaces NEW_MASK with the part's mode, so the next
  // press paints into the same mask instead of making another.
  st.mask_draw_mode = effective_mode(list[target->first], target->second);
  return StrokeAt{target->first, target->second, strokes.size() - 1};
}

std::optional<std::pair<std::size_t, std::size_t>> place_shape(std::vector<Mask>& list, State& st,
                                                               Part part) {
  if (st.mask_selected && *st.mask_selected >= list.size()) st.mask_selected.reset();
  const bool new_mask = st.mask_draw_mode == NEW_MASK || !st.mask_selected;
  st.mask_draw_kind = DRAW_NONE;  // one shape per arming, placed or not
  // When new_mask is false a mask is selected and its index was checked above, which makes the
  // dereference valid.
  if (new_mask ? list.size() >= MAX_MASKS : list[*st.mask_selected].parts.size() >= MAX_PARTS)
    return std::nullopt;
  std::pair<std::size_t, std::size_t> at;
  if (new_mask) {
    list.push_back(with_part(std::move(part)));
    at = {list.size() - 1, 0};
  } else {
    auto& parts = list[*st.mask_selected].parts;
    part.mode = static_cast<rawmask::MaskMode>(std::min<std::uint8_t>(st.mask_draw_mode, 2));
    part.invert = false;
    parts.push_back(std::move(part));
    at = {*st.mask_selected, parts.size() - 1};
  }
  st.mask_selected = at.first;
  st.mask_part_selected = at.second;
  return at;
}

void take_overlay_request(State& st, bool active) {
  if (st.mask_draw_kind != DRAW_NONE) {
    st.mask_draw_kind = DRAW_NONE;
    st.mask_erase = false;
    return;
  }
  if (active) st.mask_selected.reset();
}

void arm_add_shape(State& st, std::uint8_t kind, std::uint8_t mode) {
  st.mask_draw_kind = std::min<std::uint8_t>(kind, 2);
  st.mask_draw_mode = std::min<std::uint8_t>(mode, 2);
  st.mask_erase = false;
}

bool delete_part(Mask& m, State& st, std::size_t i) {
  if (m.parts.size() < 2 || i >= m.parts.size()) return false;
  m.parts.erase(m.parts.begin() + static_cast<std::ptrdiff_t>(i));
  // The part that follows takes the selection; after the last one, the new last.
  if (st.mask_part_selected > i) --st.mask_part_selected;
  // With parts 0 to 3 and part 3 selected, deleting 1 gives 2; deleting part 3 itself leaves index
  // 3, which is brought down to 2 here.
  st.mask_part_selected = std::min(st.mask_part_selected, m.parts.size() - 1);
  return true;
}

void reset_corrections(Mask& m) {
  m.local.fill(0.0f);
}

// [SECTION] handles on the canvas

std::vector<HandleAt> pickable_handles(std::span<const Mask> list, std::size_t selected,
                                       std::size_t part_selected) {
  std::vector<HandleAt> out;
  for (std::size_t mi = 0; mi < list.size(); ++mi) {
    const auto& parts = list[mi].parts;
    if (parts.empty()) continue;
    const std::size_t sel = std::min(part_selected, parts.size() - 1);
    // Other masks offer only the centre of their first part, so they can be grabbed.
    const std::size_t count = mi == selected ? parts.size() : 1;
    for (std::size_t pi = 0; pi < count; ++pi)
      for (const auto& [h, at] : part_handles(parts[pi])) {
        const bool of_sel = mi == selected && pi == sel;
        // Outside the selected part only handle 0 is offered.
        if (!of_sel && h != 0) continue;
        out.push_back({mi, pi, h, at, of_sel});
      }
  }
  return out;
}

std::optional<HandleAt> pick_part(std::array<float, 2> pointer, std::span<const Mask> list,
                                  std::size_t selected, std::size_t part_selected,
                                  const ToScreen& to_screen) {
  std::optional<HandleAt> best;
  float best_d = 10.0f;
  for (const HandleAt& h : pickable_handles(list, selected, part_selected)) {
    const auto s = to_screen(h.at);
    if (!s || !std::isfinite((*s)[0]) || !std::isfinite((*s)[1])) continue;
    float d = std::hypot((*s)[0] - pointer[0], (*s)[1] - pointer[1]);
    // The bonus comes before the limit, so a handle of the selected part is reached from up to 12
    // pixels away; at 11 pixels it counts as 9 and beats another at 9.5.
    if (h.of_selected_part) d -= 2.0f;
    if (d <= 10.0f && (!best || d < best_d)) {
      best_d = d;
      best = h;
    }
  }
  return best;
}

// [SECTION] overlay

std::uint64_t overlay_key(const Mask& m, std::span<const develop::GeomOp> geometry,
                          std::uint64_t source_width, std::uint64_t source_height,
                          std::uint64_t doc_width, std::uint64_t doc_height,
                          std::uint64_t plane_id) {
  hash::SipHasher13 h(0, 0);
  h.write("raw-mask-overlay");
  // The amount, corrections, name and on flag are not hashed, so changing them leaves the key as
  // it is.
  h.write_u64(m.parts.size());
  for (const auto& p : m.parts) {
    h.write_u8(static_cast<std::uint8_t>(p.shape.index()));
    h.write_u8(static_cast<std::uint8_t>(p.mode));
    h.write_u8(p.invert ? 1 : 0);
    if (const auto* l = std::get_if<rawmask::Linear>(&p.shape)) {
      for (float v : {l->a[0], l->a[1], l->b[0], l->b[1]}) h.write_f32(v);
    } else if (const auto* r = std::get_if<rawmask::Radial>(&p.shape)) {
      for (float v : {r->center[0], r->center[1], r->radii[0], r->radii[1], r->angle, r->feather})
        h.write_f32(v);
    } else {
      const auto list = std::get<rawmask::Brush>(p.shape).shared_list();
      h.write_u64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(list.get())));
      h.write_u64(list ? list->size() : 0);
    }
  }
  // Each operation's exact text, so that a crop or turn that keeps the count still changes it.
  h.write_u64(geometry.size());
  for (const auto& op : geometry) {
    const std::string t = op.to_text();
    // The length goes in before the text, so that the same characters split differently between
    // two operations hash differently.
    h.write_u64(t.size());
    h.write(t);
  }
  for (std::uint64_t v : {source_width, source_height, doc_width, doc_height, plane_id})
    h.write_u64(v);
  return h.finish();
}

OverlaySize overlay_size(std::uint64_t doc_width, std::uint64_t doc_height) {
  const float longer = static_cast<float>(std::max<std::uint64_t>({doc_width, doc_height, 1}));
  // A document is never enlarged: 400 x 300 keeps scale 1. The 1 in the maximum above covers an
  // empty document.
  const float s = std::min(768.0f / longer, 1.0f);
  // In 32-bit floats, as the texture is sized: 6000 x 4000 gives 769 x 512.
  const float w = std::ceil(static_cast<float>(doc_width) * s);
  const float h = std::ceil(static_cast<float>(doc_height) * s);
  return {static_cast<std::uint32_t>(std::max(w, 1.0f)),
          static_cast<std::uint32_t>(std::max(h, 1.0f)), s};
}

std::array<std::uint8_t, 4> overlay_color(float coverage) {
  const float c = std::isnan(coverage) ? 0.0f : std::clamp(coverage, 0.0f, 1.0f);
  const auto a = static_cast<std::uint8_t>(std::lround(c * 150.0f));
  if (a == 0) return {0, 0, 0, 0};
  // Premultiplies with rounding: coverage 0.5 gives alpha 75 and the pixel (69, 13, 13, 75).
  const auto pm = [&](int v) { return static_cast<std::uint8_t>((v * a + 127) / 255); };
  return {pm(235), pm(45), pm(45), a};
}

std::array<std::uint8_t, 4> overlay_pixel(
    std::size_t n, std::uint32_t w, float s,
    const std::function<std::optional<std::array<float, 2>>(float, float)>& to_source,
    std::uint64_t source_width, std::uint64_t source_height, const Mask& mask,
    const CoveragePlane* plane) {
  const std::size_t i = n % w, j = n / w;
  // Pixels are sampled at their centres: at scale 0.128, column 1 maps to 1.5 / 0.128, about 11.7
  // document pixels.
  const auto at = to_source((static_cast<float>(i) + 0.5f) / s, (static_cast<float>(j) + 0.5f) / s);
  if (!at) return overlay_color(0.0f);
  const float x = (*at)[0], y = (*at)[1];
  // The mapping gives points past the photo's edges too (an enlarged canvas, a moved layer):
  // no mask reaches there.
  if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(source_width) &&
        y < static_cast<float>(source_height)))
    return overlay_color(0.0f);
  if (plane && plane->width > 0 && plane->height > 0 &&
      plane->values.size() >= plane->width * plane->height) {
    const float W = static_cast<float>(std::max<std::uint64_t>(source_width, 1));
    const float H = static_cast<float>(std::max<std::uint64_t>(source_height, 1));
    const float pw = static_cast<float>(plane->width), ph = static_cast<float>(plane->height);
    // Moves from source pixels to plane samples, whose centres lie at half positions. With a
    // source 4000 wide and a plane 1000 wide, x = 2001 gives 499.75: samples 499 and 500, the
    // latter weighted 0.75. The clamp repeats the edge samples at the borders.
    const float fx = std::clamp(x * pw / W - 0.5f, 0.0f, pw - 1.0f);
    const float fy = std::clamp(y * ph / H - 0.5f, 0.0f, ph - 1.0f);
    const auto x0 = static_cast<std::uint64_t>(fx), y0 = static_cast<std::uint64_t>(fy);
    const std::uint64_t x1 = std::min(x0 + 1, plane->width - 1),
                        y1 = std::min(y0 + 1, plane->height - 1);
    const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    const auto v = [&](std::uint64_t a, std::uint64_t b) {
      return plane->values[b * plane->width + a];
    };
    const float top = v(x0, y0) + (v(x1, y0) - v(x0, y0)) * tx;
    const float bottom = v(x0, y1) + (v(x1, y1) - v(x0, y1)) * tx;
    return overlay_color(top + (bottom - top) * ty);
  }
  const float L = static_cast<float>(std::max<std::uint64_t>({source_width, source_height, 1}));
  // Both axes are divided by the longer side, as mask points are, so circles stay round; 1 / L is
  // one source pixel in those units.
  return overlay_color(rawmask::coverage(mask, {x / L, y / L}, 1.0f / L));
}

}  // namespace maskui
