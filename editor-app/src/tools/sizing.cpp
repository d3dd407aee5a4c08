/*
 * Turns a drag into a new brush size and hardness. The press records the starting values and a
 * scale from size units to screen points; each later frame works out both values afresh from that
 * record and the pointer, then writes them to the settings of the recorded kind. The record in the
 * tools' state marks the gesture as running, and the frames it takes are reported to the caller as
 * used.
 */
#include "tools/sizing.hpp"

#include <algorithm>
#include <cmath>

#include "app/maskstate.hpp"
#include "raw/geometry.hpp"

namespace tools {

using app::Tool;

std::optional<SizingKind> sizing_kind(Tool current) {
  switch (current) {
    case Tool::QuickSelect:
      return SizingKind::QuickSelect;
    case Tool::Brush:
    case Tool::Mixer:
    case Tool::Eraser:
    case Tool::Dodge:
    case Tool::Burn:
    case Tool::Heal:
    case Tool::Clone:
      return SizingKind::Brush;
    case Tool::Liquify:
      return SizingKind::Liquify;
    default:
      return std::nullopt;
  }
}

std::optional<SizingKind> sizing_kind(const app::App& app) {
  // Checked before the tool, so an armed mask brush wins even while Brush or Liquify is chosen. A
  // missing photo or a zero width falls through to the tool's own kind.
  if (app.active && !app.active->doc.editing_mask &&
      maskui::state(app).mask_draw_kind == 2) {  // the brush
    const maskui::RawAt at = maskui::editable_raw(app);
    if (at.raw && !at.raw->missing && at.width > 0) return SizingKind::RawMask;
  }
  return sizing_kind(app.tool);
}

namespace {

// Screen points per unit of the develop-mask brush's size at the press: the screen distance from
// the press to the photo point half a brush size to its right, mapped back through the geometry.
std::optional<float> raw_mask_scale(const app::App& app, float size, canvas::Vec2 press, float zoom,
                                    canvas::Vec2 origin) {
  const maskui::RawAt at = maskui::editable_raw(app);
  if (!at.raw || at.width == 0 || zoom <= 0.0f) return std::nullopt;
  const auto& geometry = at.raw->geometry;
  const double L = static_cast<double>(std::max<std::uint64_t>({at.width, at.height, 1}));
  const auto sizes = raw::geometry_sizes(geometry, at.width, at.height);
  const auto q = raw::point_to_source_in(
      geometry, sizes, {(press.x - origin.x) / double(zoom), (press.y - origin.y) / double(zoom)});
  if (!q) return std::nullopt;
  // The mask brush's size is a share of the long side L, so half of it is L * size / 2 photo
  // pixels: with L = 6000 and size 0.1, the second point lies 300 pixels to the right of the
  // first.
  const auto r = raw::point_from_source(
      geometry, at.width, at.height,
      {static_cast<float>(L * (size / 2.0 + (*q)[0] / L)), static_cast<float>(L * ((*q)[1] / L))});
  if (!r) return std::nullopt;
  const float dx = origin.x + (*r)[0] * zoom - press.x, dy = origin.y + (*r)[1] * zoom - press.y;
  // Distance on screen over half the size gives points per unit: 150 points for a size of 0.1 is
  // 150 / 0.05 = 3000, which makes the whole brush 300 points wide.
  return std::hypot(dx, dy) / std::max(size / 2.0f, 0.000001f);
}

}  // namespace

std::optional<BrushSizing> start_sizing(const app::App& app, SizingKind kind, canvas::Vec2 press,
                                        float zoom, canvas::Vec2 origin) {
  BrushSizing s;
  s.press = {press.x, press.y};
  s.kind = kind;
  s.scale = zoom;
  switch (kind) {
    case SizingKind::Brush:
      s.start_size = app.settings.brush.size;
      s.start_hardness = app.settings.brush.hardness;
      break;
    case SizingKind::QuickSelect:
      // Only the painting brush has a hardness; the others start (and stay) hard.
      s.start_size = app.settings.brush.size;
      break;
    case SizingKind::Liquify:
      s.start_size = app.settings.liquify_size;
      break;
    case SizingKind::RawMask: {
      const maskui::State& m = maskui::state(app);
      s.start_size = m.mask_brush_size;
      s.start_hardness = 1.0f - m.mask_brush_feather;
      const auto scale = raw_mask_scale(app, s.start_size, press, zoom, origin);
      if (!scale) return std::nullopt;
      s.scale = *scale;
      break;
    }
  }
  // sizing_values divides by the scale, so it must stay above zero.
  s.scale = std::max(s.scale, 0.000001f);
  return s;
}

SizingValues sizing_values(const BrushSizing& s, canvas::Vec2 pointer) {
  // The pointer's travel counts twice because both edges move. With size 40 at scale 2, a pointer
  // 10 points right of the press gives 20 + 80 = 100 points, a size of 50. Far to the left the
  // diameter stops at 2 points, so the size never reaches zero or below.
  const float diameter = (pointer.x - s.press[0]) * 2.0f + s.start_size * s.scale;
  SizingValues v;
  v.size = std::max(diameter, 2.0f) / s.scale;
  // Screen y grows downwards, hence the negative span: 40 points above the press adds 0.25, taking
  // 0.5 to 0.75.
  v.hardness =
      std::clamp(s.start_hardness + (pointer.y - s.press[1]) / -SIZING_HARDNESS_SPAN, 0.0f, 1.0f);
  return v;
}

void apply_sizing(app::App& app, SizingKind kind, const SizingValues& v) {
  switch (kind) {
    case SizingKind::Brush:
      app.settings.brush.size =
          std::round(settings::within(settings::ToolField::BrushSize, v.size));
      app.settings.brush.hardness = v.hardness;
      break;
    // The hardness in `v` is dropped here and for Liquify, so vertical travel changes nothing for
    // them.
    case SizingKind::QuickSelect:
      app.settings.brush.size =
          std::round(settings::within(settings::ToolField::BrushSize, v.size));
      break;
    case SizingKind::Liquify:
      app.settings.liquify_size =
          std::round(settings::within(settings::ToolField::LiquifySize, v.size));
      break;
    case SizingKind::RawMask: {
      maskui::State& m = maskui::state(app);
      m.mask_brush_size = std::clamp(v.size, 0.0005f, 0.6f);
      m.mask_brush_feather = std::clamp(1.0f - v.hardness, 0.0f, 1.0f);
      break;
    }
  }
}

namespace {
bool finite(canvas::Vec2 p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}
bool inside_edges(const canvas::Rect& r, canvas::Vec2 p) {
  return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
}
}  // namespace

bool sizing_input(app::App& app, const input::Event& e) {
  State& st = state(app);
  const std::optional<SizingKind> kind = sizing_kind(app);
  if (!st.sizing) {
    const bool button = e.ctrl ? e.down : e.secondary_down;
    if (!kind || !e.alt || !button || !e.pressed || !e.mapped() || !finite(e.pointer) ||
        !inside_edges(e.canvas, e.pointer))
      return false;
    // May come back empty for the mask brush when the press maps to no photo point; the frame is
    // then left to the tools.
    st.sizing = start_sizing(app, *kind, e.pointer, e.zoom, e.origin);
    return st.sizing.has_value();
  }
  // The gesture ends with the last button up, or when the tool no longer has its kind of brush.
  if (!e.any_down || kind != st.sizing->kind) {
    st.sizing.reset();
    return false;
  }
  // Measured from the press, not from the last frame, so rounding in the settings does not build
  // up. A frame with an unusable pointer changes nothing but is still taken.
  if (finite(e.pointer)) apply_sizing(app, st.sizing->kind, sizing_values(*st.sizing, e.pointer));
  return true;
}

}  // namespace tools
