// Drawing and reshaping masks on the canvas, and the red overlay of the shown mask. Pointer
// positions are carried back through the raw layer's geometry to the source image, so masks stay
// on the same spot of the photo whatever the geometry does later.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/state.hpp"
#include "hash.hpp"
#include "job.hpp"
#include "maskui/mod.hpp"
#include "raw/geometry.hpp"
#include "raw/image.hpp"
#include "rawui.hpp"

namespace maskui {

namespace {

// A null raw means there is nothing to edit masks on; a raw with width 0 means the layer qualifies
// but its image is not decoded. The pointer is borrowed from the active layer.
struct RawAt {
  const document::RawSource* raw = nullptr;
  std::uint64_t width = 0, height = 0;  // the decoded source's size
};

// Gives an empty result without a document, while the document's own mask is being edited, and for
// layers that are not raw or are developed as scans.
RawAt editable_raw(const app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return {};
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw || l->raw->develop.scan) return {};
  const auto& d = l->raw->decode;
  if (!d || !d->image) return {&*l->raw, 0, 0};
  return {&*l->raw, d->image->width, d->image->height};
}

}  // namespace

// Both axes are divided by the longer side, so a distance means the same in each direction: in a
// 6000 × 4000 source, the point (3000, 2000) becomes (0.5, 0.333). Empty when the geometry yields
// no source point; the 1 in the maximum keeps an empty source from dividing by zero.
std::optional<Point> doc_to_mask_point(const document::RawSource& raw, std::uint64_t width,
                                       std::uint64_t height, float x, float y) {
  const auto sizes = raw::geometry_sizes(raw.geometry, width, height);
  const auto at = raw::point_to_source_in(raw.geometry, sizes, {double(x), double(y)});
  if (!at) return std::nullopt;
  const double L = double(std::max<std::uint64_t>({width, height, 1}));
  return Point{static_cast<float>((*at)[0] / L), static_cast<float>((*at)[1] / L)};
}

// Works on a copy of the develop settings and replaces the whole mask list, so changes reach the
// document only through set_develop. Does nothing when the active layer is not raw.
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

// Handles one frame of pointer input, the first matching state winning: a running stroke, a
// running shape drag, the armed brush, an armed shape, then a grab at the selected mask's handles.
// Returns true when one of these claimed the input, even if no mask changed.
bool canvas_input(app::App& app, bool pressed, bool drag_start, bool clicked, float origin_x,
                  float origin_y, float zoom) {
  State& st = app.mask_state;
  const RawAt at = editable_raw(app);
  if (!at.raw || at.width == 0) {
    // A gesture holds mask and part indices into the list it began on, so it must not survive the
    // loss of that layer.
    st.mask_drag.reset();
    st.mask_stroke.reset();
    st.mask_draw_kind = DRAW_NONE;
    return false;
  }
  const ImGuiIO& io = ImGui::GetIO();
  // From screen to document, then to mask units: with origin 100 and zoom 2, a pointer at 300 lies
  // at 100 in the document.
  const auto map = [&](ImVec2 p) {
    return doc_to_mask_point(*at.raw, at.width, at.height, (p.x - origin_x) / zoom,
                             (p.y - origin_y) / zoom);
  };
  // A working copy; an edit takes effect only where a branch passes it to store_masks.
  std::vector<Mask> list(at.raw->develop.masks.list().begin(), at.raw->develop.masks.list().end());
  if (st.mask_selected && *st.mask_selected >= list.size()) st.mask_selected.reset();
  const bool down = ImGui::IsMouseDown(0);

  // A stroke in progress grows towards the pointer until the button is let go.
  if (st.mask_stroke) {
    const StrokeAt s = *st.mask_stroke;
    // The indices are checked again each frame because the list may have changed since the stroke
    // began. A pointer that maps to no source point adds nothing, but the stroke goes on.
    if (const auto q = map(io.MousePos);
        q && s.mask < list.size() && s.part < list[s.mask].parts.size()) {
      if (auto* b = std::get_if<rawmask::Brush>(&list[s.mask].parts[s.part].shape);
          b && s.stroke < b->size()) {
        // Stored only when the stroke really grew, so a resting pointer does not produce a new
        // develop each frame.
        if (extend_stroke(b->strokes_mut()[s.stroke], *q)) store_masks(app, list);
      }
    }
    // Cleared after the last position was applied, so the point where the button is let go still
    // counts.
    if (!down) st.mask_stroke.reset();
    return true;
  }

  // A shape drag in progress.
  if (st.mask_drag) {
    // A reference into mask_drag, so the reset has to stay below its last use.
    const Drag& d = *st.mask_drag;
    if (const auto q = map(io.MousePos);
        q && d.mask < list.size() && d.part < list[d.mask].parts.size()) {
      // Handle 255 marks a shape still being drawn, spanned from the start to the pointer. Other
      // handles work from the shape as it was when grabbed, so rounding does not add up from frame
      // to frame.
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
    // The brush starts on the press itself, without waiting for a drag, so a single click can
    // leave a dab.
    if (pressed) {
      const auto p = map(io.MouseClickedPos[0]);
      // The press is still claimed when it falls where no source point exists.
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
    const std::uint8_t kind = st.mask_draw_kind;
    const float L = static_cast<float>(std::max(at.width, at.height));
    if (drag_start) {
      // A drag is reported only after the pointer has moved some way, so the shape is anchored
      // where the button went down.
      const auto p = map(io.MouseClickedPos[0]);
      if (!p) return true;
      const auto [mi, pi] = place_shape(list, st, from_drag(kind, *p, *p));
      // Reads the placed shape out of the list, so it must come before the list is moved away. The
      // shape starts with both ends at one point, and later frames stretch it.
      st.mask_drag = Drag{list[mi].parts[pi].shape, mi, pi, *p, kind, 255};
      store_masks(app, std::move(list));
    } else if (clicked) {
      const auto p = map(io.MousePos);
      if (!p) return true;
      // A plain click places a ready-made shape, given the source's extent in mask units: 6000 ×
      // 4000 gives 1 and 0.667.
      place_shape(list, st,
                  click_shape(kind, *p, static_cast<float>(at.width) / L,
                              static_cast<float>(at.height) / L));
      store_masks(app, std::move(list));
    }
    return true;
  }

  // Nothing armed: grab a handle of the selected mask's parts.
  if (!st.mask_selected || !(drag_start || clicked)) return false;
  const ImVec2 at_screen = drag_start ? io.MouseClickedPos[0] : io.MousePos;
  const Mask& m = list[*st.mask_selected];
  if (m.parts.empty()) return false;
  // The selected part may lie past the end after parts were removed, so the last one stands in;
  // the empty check above keeps size() - 1 from wrapping.
  const std::size_t sel = std::min(st.mask_part_selected, m.parts.size() - 1);
  const float L = static_cast<float>(std::max(at.width, at.height));
  std::optional<std::pair<std::size_t, std::uint8_t>> best;
  // The reach in screen pixels, measured after zoom, so handles are equally easy to hit at any
  // magnification.
  float best_d = 10.0f;
  for (std::size_t pi = 0; pi < m.parts.size(); ++pi)
    for (const auto& [h, hp] : part_handles(m.parts[pi])) {
      // Parts that are not selected offer only handle 0, which selects and moves them; their other
      // handles are not drawn either.
      if (pi != sel && h != 0) continue;
      const auto doc =
          raw::point_from_source(at.raw->geometry, at.width, at.height, {hp[0] * L, hp[1] * L});
      if (!doc) continue;
      // Handles of the selected part win near ties.
      const float sx = origin_x + (*doc)[0] * zoom, sy = origin_y + (*doc)[1] * zoom;
      float dist = std::hypot(sx - at_screen.x, sy - at_screen.y);
      // A head start of 2 pixels: the selected part's handle at 9 counts as 7 and beats another
      // part's at 8. It also widens that part's reach to 12.
      if (pi == sel) dist -= 2.0f;
      if (dist <= best_d) {
        best_d = dist;
        best = {pi, pi == sel ? h : std::uint8_t{0}};
      }
    }
  if (!best) return false;
  // A click only selects the part; a drag also takes hold of the handle.
  st.mask_part_selected = best->first;
  if (drag_start) {
    const auto p = map(at_screen);
    if (!p) return true;
    // The kind is 0 merely to fill the field, since it is read only for handle 255.
    st.mask_drag =
        Drag{m.parts[best->first].shape, *st.mask_selected, best->first, *p, 0, best->second};
  }
  return true;
}

void draw_overlay(app::App& app, ImDrawList* dl, ui::TextureStore* store, float origin_x,
                  float origin_y, float zoom) {
  // One overlay is kept between frames and computed again only when the key changes, as filling it
  // evaluates the mask at each of its pixels.
  static std::uint64_t cached_key = 0;
  static std::optional<ui::TextureId> cached;
  State& st = app.mask_state;
  const RawAt at = editable_raw(app);
  std::optional<std::size_t> shown;
  if (at.raw && at.width > 0) {
    const auto list = at.raw->develop.masks.list();
    // A hovered mask comes before the selected one, which shows when the overlay is switched on,
    // during a shape drag, or while it is neutral.
    if (st.mask_hovered && *st.mask_hovered < list.size())
      shown = st.mask_hovered;
    else if (st.mask_selected && *st.mask_selected < list.size() &&
             (st.mask_overlay || st.mask_drag || is_neutral(list[*st.mask_selected])))
      shown = st.mask_selected;
  }
  if (!shown || !store || !app.active) {
    // Letting go of the texture also forces a fresh one the next time a mask is shown, whatever
    // the old key was.
    cached.reset();
    return;
  }
  const Mask& m = at.raw->develop.masks.list()[*shown];
  const auto& doc = app.active->doc.content;
  const OverlaySize os = overlay_size(doc.width, doc.height);
  hash::SipHasher13 h(0, 0);
  h.write("raw-mask-overlay");
  for (const auto& p : m.parts) {
    // The shape's type goes in first, so a linear and a radial part with equal numbers do not hash
    // alike.
    h.write_u8(static_cast<std::uint8_t>(p.shape.index()));
    h.write_u8(static_cast<std::uint8_t>(p.mode));
    h.write_u8(p.invert ? 1 : 0);
    if (const auto* l = std::get_if<rawmask::Linear>(&p.shape))
      for (float v : {l->a[0], l->a[1], l->b[0], l->b[1]}) h.write_f32(v);
    else if (const auto* r = std::get_if<rawmask::Radial>(&p.shape))
      for (float v : {r->center[0], r->center[1], r->radii[0], r->radii[1], r->angle, r->feather})
        h.write_f32(v);
    else
      for (const auto& s : std::get<rawmask::Brush>(p.shape).strokes()) {
        // The point count marks where a stroke ends, so points moving from one stroke to the next
        // change the key.
        h.write_u64(s.points.size());
        for (const auto& q : s.points) h.write_f32(q[0] + 3.0f * q[1]);
        for (float v : {s.r, s.feather, s.flow, s.density}) h.write_f32(v);
        h.write_u8(s.erase ? 1 : 0);
      }
  }
  for (std::uint64_t v :
       {at.width, at.height, doc.width, doc.height, std::uint64_t(at.raw->geometry.size())})
    h.write_u64(v);
  const std::uint64_t key = h.finish();
  if (!cached || key != cached_key) {
    // Worked out once here and only read by the parallel loop, rather than again for each pixel.
    const auto sizes = raw::geometry_sizes(at.raw->geometry, at.width, at.height);
    const auto to_source = [&](float x, float y) -> std::optional<std::array<float, 2>> {
      const auto p = raw::point_to_source_in(at.raw->geometry, sizes, {double(x), double(y)});
      if (!p) return std::nullopt;
      return std::array<float, 2>{static_cast<float>((*p)[0]), static_cast<float>((*p)[1])};
    };
    std::vector<std::uint8_t> rgba(std::size_t{os.width} * os.height * 4);
    // Each index writes only its own four bytes (pixel 5 fills 20 to 23), so the threads need no
    // lock.
    job::parallel_for(std::size_t{os.width} * os.height, [&](std::size_t n) {
      const auto c =
          overlay_pixel(n, os.width, os.scale, to_source, at.width, at.height, m, nullptr);
      // The store takes straight colour: red at the pixel's alpha.
      rgba[4 * n] = 235;
      rgba[4 * n + 1] = 45;
      rgba[4 * n + 2] = 45;
      rgba[4 * n + 3] = c[3];
    });
    cached = store->put("raw-mask-overlay", os.width, os.height, rgba.data(),
                        ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
    cached_key = key;
  }
  // The texture has its own size from overlay_size and is stretched over the document's rectangle
  // on screen.
  dl->AddImage(*cached, ImVec2(origin_x, origin_y),
               ImVec2(origin_x + static_cast<float>(doc.width) * zoom,
                      origin_y + static_cast<float>(doc.height) * zoom));
}

// Picks handles by the same rules as the grab in canvas_input, so what is drawn is what can be
// grabbed; the two must change together.
void draw_handles(app::App& app, ImDrawList* dl, float origin_x, float origin_y, float zoom) {
  const State& st = app.mask_state;
  const RawAt at = editable_raw(app);
  if (!at.raw || at.width == 0 || !st.mask_selected) return;
  const auto list = at.raw->develop.masks.list();
  if (*st.mask_selected >= list.size() || list[*st.mask_selected].parts.empty()) return;
  const Mask& m = list[*st.mask_selected];
  const std::size_t sel = std::min(st.mask_part_selected, m.parts.size() - 1);
  const float L = static_cast<float>(std::max(at.width, at.height));
  for (std::size_t pi = 0; pi < m.parts.size(); ++pi)
    for (const auto& [h, hp] : part_handles(m.parts[pi])) {
      if (pi != sel && h != 0) continue;
      // The way back from mask units: times the longer side to source pixels, through the geometry
      // to the document, then by zoom and origin to the screen.
      const auto doc =
          raw::point_from_source(at.raw->geometry, at.width, at.height, {hp[0] * L, hp[1] * L});
      if (!doc) continue;
      const ImVec2 c(origin_x + (*doc)[0] * zoom, origin_y + (*doc)[1] * zoom);
      const float r = h == 0 ? 6.0f : 4.5f;
      dl->AddCircleFilled(c, r,
                          pi == sel ? IM_COL32(240, 166, 58, 255) : IM_COL32(230, 230, 230, 255));
      // The dark rim keeps the light handles visible on bright parts of the photo.
      dl->AddCircle(c, r, IM_COL32(28, 28, 28, 255));
    }
}

}  // namespace maskui
