/*
 * Carries out spot healing and the patch tool on the active layer, and builds the canvas marks
 * that go with them and with the clone source. Both edits follow one path: choose the source
 * pixels, heal a copy of the layer, put back the channels not being edited, push a history step,
 * then move the copy into the layer and refresh the views. When the healing reports no changed
 * rectangle, no step is made. A patch drag lives in the shared tool state: the input handler
 * updates it, the outline marks read it, and its release runs the edit. Marks are plain data in
 * screen coordinates until they are drawn.
 */
#include "tools/retouch.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/cpu.hpp"
#include "gpu/document_composite.hpp"
#include "raster/filtered.hpp"
#include "raster/flatten.hpp"
#include "raster/geom.hpp"
#include "raster/point.hpp"
#include "retouch/membrane.hpp"
#include "retouch/patch.hpp"
#include "retouch/spot.hpp"
#include "shell/prof.hpp"
#include "tools/dispatch.hpp"
#include "tools/lasso.hpp"
#include "tools/state.hpp"
#include "ui/widgets.hpp"

namespace tools {

using app::Tool;

namespace {

constexpr raster::Rgba16 CLEAR_PIXEL{0, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> SPOT_BAND{0, 0, 0, 110};
constexpr std::array<std::uint8_t, 4> CROSS_HALO{0, 0, 0, 170};
constexpr std::array<std::uint8_t, 4> OUTLINE_HALO{0, 0, 0, 140};
constexpr std::array<std::uint8_t, 4> MARK_WHITE{255, 255, 255, 255};
// Added after the zoom has been applied, so the cross keeps its size on screen at every zoom.
constexpr float CROSS_ARM = 7.0f;

// floor or ceil of v as an index of 0..size.
std::uint64_t bounded_index(double v, std::uint64_t size) {
  // Written as a negated test so that NaN gives 0 as well. Both limits are settled before the
  // cast, which is undefined for values the integer cannot hold: with size 1000, -3 gives 0 and
  // 1200 gives 1000.
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(size)) return size;
  return static_cast<std::uint64_t>(v);
}

// The one channel the channels panel has chosen for editing; none while all are edited.
std::optional<std::uint8_t> chosen_channel(const app::OpenDocument& od) {
  // While the mask is being edited, the viewed channel does not restrict anything.
  if (od.doc.editing_mask) return std::nullopt;
  return od.viewed_channel;
}

// Puts back, inside `rect`, the colour channels that are not being edited.
void keep_other_channels(const app::OpenDocument& od, raster::Rgba16Raster& edited,
                         const raster::Rgba16Raster& layer, const raster::Rect& rect) {
  const auto c = chosen_channel(od);
  if (!c) return;
  // Exactly the edited channel is flagged: channel 1 gives {false, true, false}.
  raster::restore_channels(edited, layer, {*c == 0, *c == 1, *c == 2}, rect);
}

// The region composed on the CPU, by the 256-aligned window around it (the GPU composite cuts
// its parts the same way), placed at its own place in a raster of the document's size.
raster::Rgba16Raster cpu_region_composite(const document::DocumentContent& doc,
                                          const raster::Rect& r) {
  constexpr std::uint64_t A = raster::TILE;
  // The start is rounded down and the end up to a multiple of 256, then cut to the document:
  // 300..520 becomes 256..768, or 256..700 in a document 700 wide.
  const raster::Rect window{r.x0 / A * A, r.y0 / A * A, std::min(doc.width, (r.x1 + A - 1) / A * A),
                            std::min(doc.height, (r.y1 + A - 1) / A * A)};
  // A small document the size of the window takes the settings of the full one, so that the
  // composite is made under the same mode, space and scale while covering only the window's
  // pixels.
  document::DocumentContent part;
  part.resources = doc.resources;
  part.width = window.x1 - window.x0;
  part.height = window.y1 - window.y0;
  part.active = doc.active;
  part.next_layer_id = doc.next_layer_id;
  part.space = doc.space;
  part.mode = doc.mode;
  part.scale = doc.scale;
  part.grade_selection_layer = doc.grade_selection_layer;
  part.layers.reserve(doc.layers.size());
  for (const auto& l : doc.layers) part.layers.push_back(document::composite_input(l, window));
  const document::Composite c = document::composite_cpu(part);
  // Goes back to document coordinates, so callers can index the result like the layer; outside the
  // window it is clear.
  return raster::placed(raster::to_rgba16(c.colour), doc.width, doc.height,
                        static_cast<std::int64_t>(window.x0), static_cast<std::int64_t>(window.y0),
                        CLEAR_PIXEL);
}

// Every vertex of the part moved by (dx, dy); a raster shape's mask moves with it.
document::SelectionPart moved_part(const document::SelectionPart& part, std::int64_t dx,
                                   std::int64_t dy) {
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  const auto path = [&](selection::Path p) {
    for (auto& q : p) q = {q.x + fx, q.y + fy};
    return p;
  };
  document::SelectionPart out = part;
  std::visit(
      [&](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, selection::RectShape> ||
                      std::is_same_v<S, selection::EllipseShape>) {
          s.x0 += fx;
          s.x1 += fx;
          s.y0 += fy;
          s.y1 += fy;
        } else if constexpr (std::is_same_v<S, selection::PolygonShape>) {
          s.points = path(std::move(s.points));
        } else if constexpr (std::is_same_v<S, selection::PolygonsShape>) {
          for (auto& p : s.polygons) p = path(std::move(p));
        } else if constexpr (std::is_same_v<S, selection::ListShape>) {
          // A list holds whole parts, so each entry goes through this same function and nested
          // lists move too.
          for (auto& e : s.entries) e.part = moved_part(e.part, dx, dy);
        } else if constexpr (std::is_same_v<S, selection::RasterShape>) {
          // The mask is shared and const, so a new one is made instead of shifting it in place. It
          // keeps its size: coverage pushed over an edge is lost, and the strip left behind is 0.
          if (s.mask)
            s.mask = std::make_shared<const raster::MaskRaster>(raster::placed(
                *s.mask, s.mask->width(), s.mask->height(), dx, dy, std::uint16_t{0}));
          s.bounds = {s.bounds.x0 + fx, s.bounds.y0 + fy, s.bounds.x1 + fx, s.bounds.y1 + fy};
        } else {
          s.record->part = moved_part(s.record->part, dx, dy);
        }
      },
      out.shape.v);
  return out;
}

// Rounded half away from zero to whole pixels, saturating.
std::int64_t rounded_pixels(float v) {
  // 2.5 gives 3 and -2.5 gives -3.
  const double r = std::round(static_cast<double>(v));
  constexpr double LIMIT = 9.2e18;
  // The limit lies just under the largest 64-bit integer, about 9.22e18, so the final cast is
  // always in range. NaN fails this comparison too and comes out as 0.
  if (!(r > -LIMIT)) return r < 0.0 ? std::numeric_limits<std::int64_t>::min() : 0;
  if (r >= LIMIT) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

Mark mark_line(std::vector<canvas::Vec2> points, float width, std::array<std::uint8_t, 4> colour) {
  return Mark{false, std::move(points), width, colour};
}

}  // namespace

// ---- spot healing ----

raster::Rect spot_source_region(std::span<const brush::Point> path, float size, std::uint64_t W,
                                std::uint64_t H) {
  // Gives the part of the document that healing this stroke may read, so that only that part has
  // to be composited. An empty path gives an empty rectangle.
  if (path.empty()) return {};
  const retouch::SpotGeometry g = retouch::spot_geometry(size);
  std::vector<retouch::Point> points;
  points.reserve(path.size());
  for (const brush::Point& p : path) points.emplace_back(p.x, p.y);
  const auto dense = retouch::densify_path(points, g.step);
  float min_x = dense[0].first, max_x = min_x, min_y = dense[0].second, max_y = min_y;
  for (const auto& [x, y] : dense) {
    min_x = std::fmin(min_x, x);
    max_x = std::fmax(max_x, x);
    min_y = std::fmin(min_y, y);
    max_y = std::fmax(max_y, y);
  }
  const float r = g.radius, m = g.margin;
  const float a = (std::fmax(max_x - min_x, max_y - min_y) + m) * 2.2f;
  const float b = (2.0f * r + m) * 1.05f;
  // The pad follows the longer side of the stroke or the brush size, whichever asks for more. With
  // a radius of 10, a margin of 4 and a path 30 long, a is 34 * 2.2 = 74.8, b is 24 * 1.05 = 25.2,
  // and the pad is 74.8 * 1.35 + 6, about 107.
  float pad = std::fmax(a, b) * 1.35f + m + 2.0f;
  // The farthest candidate's ring and the fill read from it lie up to the search's limit beyond
  // the stroke's rectangle.
  const retouch::SearchReach reach =
      retouch::search_reach(g, max_x - min_x + 2.0f * r, max_y - min_y + 2.0f * r);
  pad = std::fmax(pad, reach.limit + r + m + 2.0f);
  // Rounded outward and held within the document, so the rectangle never loses a partly covered
  // pixel and its corners are valid limits.
  return {bounded_index(std::floor(static_cast<double>(min_x) - pad), W),
          bounded_index(std::floor(static_cast<double>(min_y) - pad), H),
          bounded_index(std::ceil(static_cast<double>(max_x) + pad), W),
          bounded_index(std::ceil(static_cast<double>(max_y) + pad), H)};
}

// Tries the given compositor, or the GPU read-back when there is none, and falls back to the CPU
// when that yields nothing usable. The compositor's colour is returned without being placed,
// whereas the read-back covers just the region and is placed into a raster of the document's size.
raster::Rgba16Raster all_layers_region(const document::DocumentContent& doc,
                                       const raster::Rect& region,
                                       const document::RegionCompositor& compose) {
  if (region.empty()) return raster::new_rgba16(doc.width, doc.height, CLEAR_PIXEL);
  if (compose) {
    if (auto c = compose(doc, region)) return raster::to_rgba16(c->colour);
  } else {
    auto read = prof::step("spot healing: all layers read back",
                           [&] { return document::composite_for_sampling(doc, region); });
    // A read-back of any other size would land on the wrong pixels when placed at the region's
    // corner, so it is passed over for the CPU composite.
    if (read && read->color.width() == region.x1 - region.x0 &&
        read->color.height() == region.y1 - region.y0)
      return raster::placed(raster::to_rgba16(read->color), doc.width, doc.height,
                            static_cast<std::int64_t>(region.x0),
                            static_cast<std::int64_t>(region.y0), CLEAR_PIXEL);
  }
  return prof::step("spot healing: all layers composited",
                    [&] { return cpu_region_composite(doc, region); });
}

// Does nothing, and makes no step, without a document, a path or an active pixel layer, or when
// the patch reports no changed rectangle.
void spot_heal(app::App& app, std::span<const brush::Point> path) {
  if (!app.active || path.empty()) return;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  const document::Layer* layer = d.content.active_layer();
  if (!layer || !layer->is_pixels()) return;
  const raster::Rgba16Raster& pixels = *layer->pixels();
  const settings::Settings& cfg = app.settings;
  const bool all_layers = cfg.clone_all_layers;
  const raster::Rgba16Raster source =
      all_layers ? all_layers_region(
                       d.content,
                       spot_source_region(path, cfg.brush.size, d.content.width, d.content.height),
                       state(app).compositor)
                 : pixels;
  const raster::MaskRaster* sel = d.selection && d.selection_mask ? &*d.selection_mask : nullptr;
  std::vector<retouch::Point> stroke;
  stroke.reserve(path.size());
  for (const brush::Point& p : path) stroke.emplace_back(p.x, p.y);
  // Healing works on a copy, because the untouched pixels are still needed to restore the other
  // channels, and the layer must not change before the step is pushed.
  raster::Rgba16Raster healed = pixels;
  const auto rect = prof::step("spot healing", [&] {
    return retouch::spot_patch(healed, source, stroke, cfg.brush.size, cfg.brush.hardness,
                               all_layers, sel);
  });
  if (!rect) return;
  keep_other_channels(od, healed, pixels, *rect);
  // The step is pushed while the layer still holds its old pixels. The layer is then fetched
  // afresh from the content instead of through the pointer taken earlier.
  app.push_history("h.heal");
  *d.content.active_layer()->pixels() = std::move(healed);
  d.view_dirty = true;
  d.thumbnails_dirty = true;
  document::refresh_reduced(d);
}

// ---- the patch tool ----

std::optional<document::SelectionPart> offset_selection(const document::Document& doc,
                                                        std::int64_t dx, std::int64_t dy) {
  if (!doc.selection) return std::nullopt;
  return moved_part(*doc.selection, dx, dy);
}

// Returns the key of a message to show, or an empty string when the patch was made or there was
// nothing to do. The checks run in order, so the first one that applies picks the message; a
// missing selection or a zero move stays silent.
std::string_view patch_release(app::App& app, std::int64_t dx, std::int64_t dy) {
  if (!app.active || (dx == 0 && dy == 0)) return {};
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  const document::Layer* layer = d.content.active_layer();
  if (!layer || layer->is_adjustment() || d.editing_mask) return "heal.pixels.only";
  if (d.content.mode == document::MODE_CMYK) return "cmyk.tool.unavailable";
  if (!d.selection || !d.selection_mask) return {};
  if (layer->raw) return "raw.locked";
  const settings::Settings& cfg = app.settings;
  const bool all_layers = cfg.clone_all_layers;
  std::optional<raster::Rgba16Raster> source;
  if (layer->is_pixels() && !all_layers) {
    source = *layer->pixels();
  } else if (const auto& compose = state(app).compositor) {
    // The whole document is composited, since the drag may take the selection to any place in it.
    auto c = compose(d.content, {0, 0, d.content.width, d.content.height});
    if (!c) return "op.gpu.failed";
    source = raster::to_rgba16(c->colour);
  } else {
    auto c = document::composite_gpu(d.content, 0, d.content.layers.size(), true);
    if (!c) return "op.gpu.failed";
    source = raster::to_rgba16(c->color);
  }
  if (!layer->is_pixels()) return "heal.pixels.only";
  const raster::Rgba16Raster& pixels = *layer->pixels();
  raster::Rgba16Raster healed = pixels;
  const auto rect = retouch::patch_tool(healed, *source, *d.selection_mask, dx, dy,
                                        cfg.patch_destination, all_layers);
  if (!rect) return {};
  keep_other_channels(od, healed, pixels, *rect);
  std::optional<document::SelectionPart> moved_selection;
  // When the patch is dropped at the destination, the selection goes along with it. The moved
  // selection is worked out here but set only after the new pixels are in the layer.
  if (cfg.patch_destination) moved_selection = offset_selection(d, dx, dy);
  app.push_history("h.patch");
  document::Layer* now = d.content.active_layer();
  if (!now || !now->is_pixels()) return {};
  *now->pixels() = std::move(healed);
  if (moved_selection) document::set_selection(d, std::move(moved_selection));
  d.view_dirty = true;
  d.thumbnails_dirty = true;
  document::refresh_reduced(d);
  return {};
}

// Runs either a patch drag or, when none is under way, the selection input, so a selection can be
// drawn with this tool first. Returns whether the event was used.
bool patch_input(app::App& app, app::Ui& ui, const input::Event& e,
                 const std::function<void(ui::Cursor)>& cursor) {
  PatchDrag& p = state(app).patch;
  const auto set_cursor = [&](ui::Cursor c) {
    if (cursor && e.hovered) cursor(c);
  };
  const document::Document* d = app.active ? &app.active->doc : nullptr;
  const raster::MaskRaster* mask =
      d && d->selection && d->selection_mask ? &*d->selection_mask : nullptr;
  const auto inside = [&](std::optional<Point> q) {
    return q && raster::coverage_at(mask, (*q)[0], (*q)[1]).inside;
  };
  const bool hover_inside = inside(image_position(e, e.pointer));
  // The press position decides, not the pointer, which may already have left the selection by the
  // time the movement counts as a drag. A lasso in progress is not interrupted.
  if (e.drag_start && !lasso::state(app).drag && !p.dragging) {
    if (const auto q = image_position(e, e.press); q && inside(q))
      p = PatchDrag{true, *q, {0.0f, 0.0f}};
  }
  if (!p.dragging) {
    marquee_input(app, ui, e, true);
    set_cursor(hover_inside && !lasso::state(app).drag ? ui::Cursor::Grab : ui::Cursor::Crosshair);
    return e.pressed || e.down || e.released;
  }
  set_cursor(ui::Cursor::Grabbing);
  // The offset is measured from the press in image pixels, not summed from steps. When the pointer
  // has no image position, the last offset stays.
  if (e.dragging || e.drag_stop)
    if (const auto q = image_position(e, e.pointer))
      p.offset = {(*q)[0] - p.start[0], (*q)[1] - p.start[1]};
  // A button that is up ends the drag even without a stop event, so the tool cannot stay stuck in
  // it. An offset of (30.6, -8.2) is released as (31, -8).
  if (e.drag_stop || !e.down) {
    const std::int64_t dx = rounded_pixels(p.offset[0]), dy = rounded_pixels(p.offset[1]);
    // The drag is cleared after the offset has been read from it and before the edit runs, so
    // whatever the edit returns, the next event starts without a drag.
    p = PatchDrag{};
    const std::string_view key = patch_release(app, dx, dy);
    if (!key.empty()) app.toast(ui, app.tr(key), true);
  }
  return true;
}

// ---- on the canvas ----

Marks spot_path_marks(const app::App& app, canvas::Vec2 origin, float zoom) {
  const Stroke& s = state(app).stroke;
  const std::vector<brush::Point>& path = s.record.heal_path;
  Marks out;
  if (!s.active || path.empty()) return out;
  float w = app.settings.brush.size * zoom;
  // The band is at least 2 screen pixels wide, so it stays visible when zoomed out: size 30 at
  // zoom 0.05 would be 1.5. The negated test also turns NaN into 2.
  if (!(w > 2.0f)) w = 2.0f;
  std::vector<canvas::Vec2> screen;
  screen.reserve(path.size());
  for (const brush::Point& p : path) {
    screen.push_back({origin.x + zoom * p.x, origin.y + zoom * p.y});
    // A disc of half the band's width at each point rounds the ends and joints of the line. A
    // single click, which has no line, shows as one disc.
    out.push_back(Mark{true, {screen.back()}, w / 2.0f, SPOT_BAND});
  }
  if (screen.size() > 1) out.push_back(mark_line(std::move(screen), w, SPOT_BAND));
  return out;
}

// With a fixed offset the cross follows the pointer; otherwise it stands on the chosen source
// point, and with neither there are no marks.
Marks clone_source_marks(const app::App& app, canvas::Vec2 origin, float zoom,
                         std::optional<canvas::Vec2> pointer) {
  if (app.tool != Tool::Clone || (app.active && app.active->transform)) return {};
  const CloneSource& c = state(app).clone;
  canvas::Vec2 at;
  if (c.offset_fixed && pointer) {
    // The pointer is taken back to image coordinates before the offset, which is in image pixels,
    // is added. With the origin at 0, zoom 2 and an offset of 20, a pointer at 100 is pixel 50 and
    // the cross lies at 140.
    const float qx = (pointer->x - origin.x) / zoom, qy = (pointer->y - origin.y) / zoom;
    at = {origin.x + zoom * (qx + c.offset[0]), origin.y + zoom * (qy + c.offset[1])};
  } else if (c.set) {
    at = {origin.x + zoom * c.point[0], origin.y + zoom * c.point[1]};
  } else {
    return {};
  }
  const std::vector<canvas::Vec2> across{{at.x - CROSS_ARM, at.y}, {at.x + CROSS_ARM, at.y}};
  const std::vector<canvas::Vec2> down{{at.x, at.y - CROSS_ARM}, {at.x, at.y + CROSS_ARM}};
  // Marks are drawn in list order, so the wide dark strokes come first and the thin white ones lie
  // on top.
  return {mark_line(across, 3.0f, CROSS_HALO), mark_line(down, 3.0f, CROSS_HALO),
          mark_line(across, 1.0f, MARK_WHITE), mark_line(down, 1.0f, MARK_WHITE)};
}

// Shows the selection outline where the dragged patch would land. The offset is used unrounded
// here, so the outline may sit up to half an image pixel from the released position.
Marks patch_outline_marks(const app::App& app, canvas::Vec2 origin, float zoom) {
  const PatchDrag& p = state(app).patch;
  if (app.tool != Tool::Patch || !p.dragging || !app.active || app.active->transform) return {};
  Marks out;
  for (const selection::Path& poly : app.active->doc.selection_outline) {
    if (poly.empty()) continue;
    std::vector<canvas::Vec2> screen;
    screen.reserve(poly.size() + 1);
    for (const selection::Point& q : poly)
      screen.push_back(
          {origin.x + zoom * (q.x + p.offset[0]), origin.y + zoom * (q.y + p.offset[1])});
    // The lines are drawn open, so the first point is repeated to close the outline.
    screen.push_back(screen.front());
    out.push_back(mark_line(screen, 2.0f, OUTLINE_HALO));
    out.push_back(mark_line(std::move(screen), 1.0f, MARK_WHITE));
  }
  return out;
}

// The width of a mark is the radius for a disc and the line thickness otherwise. A disc uses just
// its first point and is skipped when it has none.
void draw_marks(ImDrawList* dl, const Marks& marks) {
  for (const Mark& m : marks) {
    const ImU32 col = IM_COL32(m.colour[0], m.colour[1], m.colour[2], m.colour[3]);
    if (m.disc) {
      if (!m.points.empty())
        dl->AddCircleFilled(ImVec2(m.points[0].x, m.points[0].y), m.width, col);
      continue;
    }
    std::vector<ImVec2> pts;
    pts.reserve(m.points.size());
    for (const canvas::Vec2& q : m.points) pts.emplace_back(q.x, q.y);
    ui::open_polyline(dl, pts, col, m.width);
  }
}

}  // namespace tools
