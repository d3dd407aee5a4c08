// Drawing and reshaping masks on the canvas, and the red overlay of the shown mask. Pointer
// positions are carried back through the raw layer's geometry to the source image, so masks stay
// on the same spot of the photo whatever the geometry does later.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>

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
  const float L = static_cast<float>(std::max<std::uint64_t>({at.width, at.height, 1}));
  return [&at, L, origin_x, origin_y, zoom](Point p) -> std::optional<std::array<float, 2>> {
    const auto doc =
        raw::point_from_source(at.raw->geometry, at.width, at.height, {p[0] * L, p[1] * L});
    if (!doc) return std::nullopt;
    return std::array<float, 2>{origin_x + (*doc)[0] * zoom, origin_y + (*doc)[1] * zoom};
  };
}

}  // namespace

RawAt editable_raw(const app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return {};
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw || l->raw->develop.scan) return {};
  const auto& d = l->raw->decode;
  if (d && d->image) return {&*l->raw, d->image->width, d->image->height};
  // The decoded image is held by the develop session, not the layer: the source's width is
  // recorded at opening, and its height follows from the document, which the raw layer fills.
  const auto& doc = app.active->doc.content;
  const std::uint64_t w = l->raw->full_width;
  if (w == 0 || doc.width == 0 || doc.height == 0) return {&*l->raw, 0, 0};
  for (const std::uint64_t h : {doc.height, (w * doc.height + doc.width / 2) / doc.width, doc.width,
                                (w * doc.width + doc.height / 2) / doc.height}) {
    const auto sizes = raw::geometry_sizes(l->raw->geometry, w, h);
    if (!sizes.empty() && sizes.back() == raw::Size{doc.width, doc.height}) return {&*l->raw, w, h};
  }
  return {&*l->raw, w, std::max<std::uint64_t>((w * doc.height + doc.width / 2) / doc.width, 1)};
}

std::optional<Point> doc_to_mask_point(const document::RawSource& raw, std::uint64_t width,
                                       std::uint64_t height, float x, float y) {
  const auto sizes = raw::geometry_sizes(raw.geometry, width, height);
  const auto at = raw::point_to_source_in(raw.geometry, sizes, {double(x), double(y)});
  if (!at) return std::nullopt;
  const double L = double(std::max<std::uint64_t>({width, height, 1}));
  return Point{static_cast<float>((*at)[0] / L), static_cast<float>((*at)[1] / L)};
}

void store_masks(app::App& app, std::vector<Mask> list) {
  if (!app.active) return;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw) return;
  develop::Develop d = l->raw->develop;
  develop::Masks fresh;
  fresh.edit() = std::move(list);
  d.masks = std::move(fresh);
  rawui::set_develop(app, std::move(d), "h.raw.mask");
}

bool canvas_input(app::App& app, bool hovered, bool pressed, bool drag_start, bool clicked,
                  float origin_x, float origin_y, float zoom) {
  State& st = state(app);
  const RawAt at = editable_raw(app);
  if (!at.raw || at.width == 0) {
    st.mask_drag.reset();
    st.mask_stroke.reset();
    st.mask_draw_kind = DRAW_NONE;
    return false;
  }
  const ImGuiIO& io = ImGui::GetIO();
  const auto map = [&](ImVec2 p) {
    return doc_to_mask_point(*at.raw, at.width, at.height, (p.x - origin_x) / zoom,
                             (p.y - origin_y) / zoom);
  };
  std::vector<Mask> list(at.raw->develop.masks.list().begin(), at.raw->develop.masks.list().end());
  if (st.mask_selected && *st.mask_selected >= list.size()) st.mask_selected.reset();
  const bool down = ImGui::IsMouseDown(0);
  // The canvas draws the brush outline in place of the pointer.
  if (st.mask_draw_kind == 2 && hovered) ui::set_cursor(ui::Cursor::Hidden);

  // A stroke in progress grows towards the pointer until the button is let go.
  if (st.mask_stroke) {
    const StrokeAt s = *st.mask_stroke;
    if (const auto q = map(io.MousePos);
        q && s.mask < list.size() && s.part < list[s.mask].parts.size()) {
      if (auto* b = std::get_if<rawmask::Brush>(&list[s.mask].parts[s.part].shape);
          b && s.stroke < b->size()) {
        if (extend_stroke(b->strokes_mut()[s.stroke], *q)) store_masks(app, list);
      }
    }
    if (!down) st.mask_stroke.reset();
    return true;
  }

  // A shape drag in progress.
  if (st.mask_drag) {
    const Drag& d = *st.mask_drag;
    ui::set_cursor(d.handle == 255 ? ui::Cursor::Crosshair : ui::Cursor::Grabbing);
    if (const auto q = map(io.MousePos);
        q && d.mask < list.size() && d.part < list[d.mask].parts.size()) {
      rawmask::Shape next = d.handle == 255 ? from_drag(d.kind, d.start, *q).shape
                                            : drag_handle(d.start_shape, d.handle, d.start, *q);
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
      const auto p = map(io.MouseClickedPos[0]);
      if (!p) return true;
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
      const auto [mi, pi] = place_shape(list, st, from_drag(kind, *p, *p));
      st.mask_drag = Drag{list[mi].parts[pi].shape, mi, pi, *p, kind, 255};
      store_masks(app, std::move(list));
    } else if (clicked) {
      const auto p = map(io.MousePos);
      if (!p) return true;
      place_shape(list, st,
                  click_shape(kind, *p, static_cast<float>(at.width) / L,
                              static_cast<float>(at.height) / L));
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
  if (hovered && !drag_start && !clicked && !down && pick(io.MousePos))
    ui::set_cursor(ui::Cursor::Grab);
  if (!(drag_start || clicked)) return false;
  const ImVec2 at_screen = drag_start ? io.MouseClickedPos[0] : io.MousePos;
  const auto hit = pick(at_screen);
  if (!hit) return false;
  if (drag_start) {
    const auto p = map(at_screen);
    if (!p) return false;
    st.mask_drag =
        Drag{list[hit->mask].parts[hit->part].shape, hit->mask, hit->part, *p, 0, hit->handle};
    ui::set_cursor(ui::Cursor::Grabbing);
  }
  st.mask_selected = hit->mask;
  st.mask_part_selected = hit->part;
  return true;
}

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
             (st.mask_overlay || st.mask_drag || is_neutral(list[*st.mask_selected])))
      shown = st.mask_selected;
  }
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
    if (!got || !*got) return drop();
    plane = *got;
  }
  const auto& doc = app.active->doc.content;
  if (cache.update({&m, at.raw->geometry, at.width, at.height, doc.width, doc.height, plane}) ||
      !texture)
    texture = store->put("raw-mask-overlay", cache.size.width, cache.size.height, cache.rgba.data(),
                         ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
  dl->AddImage(*texture, ImVec2(origin_x, origin_y),
               ImVec2(origin_x + static_cast<float>(doc.width) * zoom,
                      origin_y + static_cast<float>(doc.height) * zoom));
}

void draw_handles(app::App& app, ImDrawList* dl, float origin_x, float origin_y, float zoom) {
  const State& st = state(app);
  const RawAt at = editable_raw(app);
  if (!at.raw || at.width == 0) return;
  const ToScreen to_screen = screen_of(at, origin_x, origin_y, zoom);
  // The brush outline follows the pointer while painting or erasing.
  if (st.mask_draw_kind == 2) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (const auto q = doc_to_mask_point(*at.raw, at.width, at.height, (m.x - origin_x) / zoom,
                                         (m.y - origin_y) / zoom)) {
      if (const auto edge = to_screen({(*q)[0] + st.mask_brush_size / 2, (*q)[1]})) {
        const float r = std::max(std::hypot((*edge)[0] - m.x, (*edge)[1] - m.y), 2.0f);
        dl->AddCircle(m, r + 1.0f, IM_COL32(28, 28, 28, 200), 0, 1.0f);
        dl->AddCircle(m, r, IM_COL32(255, 255, 255, 230), 0, 1.0f);
        // The inner circle marks where the feather starts.
        const float inner = r * (1.0f - std::clamp(st.mask_brush_feather, 0.0f, 1.0f));
        if (inner > 2.0f) dl->AddCircle(m, inner, IM_COL32(255, 255, 255, 120), 0, 1.0f);
      }
    }
  }
  if (!st.mask_selected) return;
  const auto list = at.raw->develop.masks.list();
  if (*st.mask_selected >= list.size()) return;
  for (const HandleAt& h : pickable_handles(list, *st.mask_selected, st.mask_part_selected)) {
    const auto s = to_screen(h.at);
    if (!s) continue;
    const ImVec2 c((*s)[0], (*s)[1]);
    const bool own = h.mask == *st.mask_selected;
    const float r = h.handle == 0 ? (own ? 6.0f : 4.5f) : 4.5f;
    const ImU32 fill = h.of_selected_part ? IM_COL32(240, 166, 58, 255)
                       : own              ? IM_COL32(230, 230, 230, 255)
                                          : IM_COL32(156, 156, 156, 200);
    dl->AddCircleFilled(c, r, fill);
    dl->AddCircle(c, r, IM_COL32(28, 28, 28, 255));
  }
}

}  // namespace maskui
