#include "tools/dispatch.hpp"

#include <cmath>
#include <numbers>

#include "cmyk/mod.hpp"
#include "raster/point.hpp"
#include "shell/prof.hpp"
#include "tools/crop.hpp"
#include "tools/lasso.hpp"
#include "tools/liquify.hpp"
#include "tools/move.hpp"
#include "tools/pen.hpp"
#include "tools/quicksel.hpp"
#include "tools/retouch.hpp"
#include "tools/stroke.hpp"
#include "tools/transform.hpp"
#include "tools/wand.hpp"

namespace tools {

using app::Tool;

namespace {

constexpr float ZOOM_TOOL_STEP = 2.0f;

void set_cursor(const Hooks& h, ui::Cursor c) {
  if (h.cursor) h.cursor(c);
}

// The press position as an image point, the interaction position when the press is unknown.
std::optional<Point> press_point(const input::Event& e) {
  if (auto p = image_position(e, e.press)) return p;
  return image_position(e, e.pointer);
}

// Shows the painting's one report of a failed composite, once per stroke.
void show_stroke_failure(app::App& app, app::Ui& ui) {
  Stroke& s = state(app).stroke;
  if (!s.failure_to_show) return;
  s.failure_to_show = false;
  app.toast(ui, app.tr("op.gpu.failed"), true);
}

// Ends a stroke whose button went up: after a drag the pointer's last stretch is painted
// first, so that the stroke reaches where the button was released. A stroke is never left
// running once the button is up, whichever tool or handler had the frames in between.
void end_released_stroke(app::App& app, app::Ui& ui, const input::Event& e) {
  State& st = state(app);
  if (!st.stroke.active || (e.down && !e.drag_stop)) return;
  prof::mark("canvas");
  if (e.drag_stop)
    if (const auto to = image_position(e, e.pointer); to && *to != st.stroke.last)
      stroke_segment(app, *to);
  stroke_end(app);
  prof::mark("stroke end");
  show_stroke_failure(app, ui);
}

bool stroke_protocol(app::App& app, app::Ui& ui, const input::Event& e, const Hooks& hooks) {
  State& st = state(app);
  const bool click = clicked(e);
  // Alt with the Clone tool chooses the source and never paints, dragged or not.
  if (app.tool == Tool::Clone && e.alt && !st.stroke.active) {
    if (e.hovered) set_cursor(hooks, ui::Cursor::Cell);
    if (click || e.drag_start) {
      if (const auto p = press_point(e)) {
        st.clone = CloneSource{true, *p, false, {}};
        app.toast(ui, app.tr("clone.source.set"), false);
      }
    }
    return click || e.drag_start || e.pressed || e.dragging;
  }
  bool took = e.pressed && e.down;
  if (click || e.drag_start) {
    if (const auto p = press_point(e)) {
      prof::mark("canvas");
      const std::optional<std::string_view> key = stroke_start(app, *p);
      prof::mark("stroke start");
      if (key && !key->empty()) app.toast(ui, app.tr(*key), true);
      took = true;
    }
  }
  if (e.dragging && st.stroke.active) {
    if (const auto to = image_position(e, e.pointer)) {
      prof::mark("canvas");
      stroke_segment(app, *to);
      prof::mark("paint");
    }
    took = true;
  }
  if (click) {
    prof::mark("canvas");
    stroke_end(app);
    prof::mark("stroke end");
  }
  show_stroke_failure(app, ui);
  if (e.hovered) set_cursor(hooks, ui::Cursor::Crosshair);
  return took || e.drag_stop;
}

}  // namespace

std::optional<std::array<float, 3>> sample_document(const app::App& app, float x, float y) {
  if (!app.active) return std::nullopt;
  const document::DocumentContent& doc = app.active->doc.content;
  const raster::RegionReader read =
      [&app](const raster::Rect& r) -> std::optional<raster::RegionComposite> {
    auto c = app::sample_rect(app, r);
    if (!c) return std::nullopt;
    return raster::RegionComposite{std::move(c->colour), std::move(c->k)};
  };
  const auto mode = static_cast<color::ColorMode>(doc.mode);
  const auto space = color::space_from_byte(doc.space).value_or(color::WorkingSpace::Srgb);
  const raster::ScreenColour screen = [mode, space](const std::array<float, 3>& v,
                                                    std::optional<float> k) {
    return color::mode_value_to_screen(v, k, mode, space);
  };
  return raster::sample_region_at(doc.width, doc.height, read, screen, x, y);
}

Hooks program_hooks(std::function<void(float, canvas::Vec2)> zoom_about) {
  Hooks h;
  h.zoom_about = std::move(zoom_about);
  h.sample = sample_document;
  h.cursor = ui::set_cursor;
  return h;
}

bool is_stroke_tool(Tool t) {
  switch (t) {
    case Tool::Brush:
    case Tool::Mixer:
    case Tool::Eraser:
    case Tool::Dodge:
    case Tool::Burn:
    case Tool::Heal:
    case Tool::Remove:
    case Tool::Clone:
      return true;
    default:
      return false;
  }
}

bool clicked(const input::Event& e) {
  return e.clicked && !e.drag_stop;
}

std::optional<Point> image_position(const input::Event& e, canvas::Vec2 screen) {
  if (!e.mapped() || !std::isfinite(screen.x) || !std::isfinite(screen.y)) return std::nullopt;
  const canvas::Vec2 q = canvas::screen_to_image(e.origin, e.zoom, screen);
  if (!std::isfinite(q.x) || !std::isfinite(q.y)) return std::nullopt;
  return Point{q.x, q.y};
}

Point snap45(Point centre, Point p) {
  const float dx = p[0] - centre[0], dy = p[1] - centre[1];
  const float r = std::hypot(dx, dy);
  if (!(r > 0.0f)) return p;
  constexpr float STEP = std::numbers::pi_v<float> / 4.0f;
  const float a = std::round(std::atan2(dy, dx) / STEP) * STEP;
  return {centre[0] + r * std::cos(a), centre[1] + r * std::sin(a)};
}

bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const Hooks& hooks) {
  end_released_stroke(app, ui, e);
  quicksel::settle(app, app.tool == Tool::QuickSelect && !e.hand);
  // A wand gesture ends with its drag, whichever tool is in effect by then (a key may have
  // changed it meanwhile) and whoever took the frame that released the button; its floods'
  // answers are taken whoever has the frames.
  wand::settle(app, ui, !e.down || e.drag_stop);
  // A pen gesture never outlives its button, whichever tool has the frames by then.
  if (e.drag_stop && app.tool != Tool::Pen && app.pen.action != app::PenAction::Idle) {
    app.pen = app::PenDrag{};
    app.pen_drag = false;
  }
  // A patch drag ends with its button, whichever tool has the frames by then.
  if (e.drag_stop && app.tool != Tool::Patch) state(app).patch = PatchDrag{};
  // A liquify stroke never outlives its button either.
  if (app.tool != Tool::Liquify) settle_liquify(app, e);
  // Space held (or the Hand chosen): the canvas pans and no tool sees the frame.
  if (e.hand) return false;
  const Tool tool = app.tool;
  if (tool == Tool::Zoom) {
    if (e.hovered) set_cursor(hooks, e.alt ? ui::Cursor::ZoomOut : ui::Cursor::ZoomIn);
    if (clicked(e) && e.mapped() && std::isfinite(e.pointer.x) && std::isfinite(e.pointer.y)) {
      if (hooks.zoom_about)
        hooks.zoom_about(app.zoom * (e.alt ? 1.0f / ZOOM_TOOL_STEP : ZOOM_TOOL_STEP), e.pointer);
      return true;
    }
    return e.pressed && e.down;
  }
  // The tools act on an open document. The feather and perspective dialogs own the canvas while
  // they are open; the filter dialog's loupe takes the press, and nothing paints under it.
  if (!app.active || app.active->filter) return false;
  if (app.active->feather || app.active->perspective) return e.pressed || e.dragging || e.clicked;
  // An open free transform takes the canvas whatever the tool.
  if (app.active->transform) return transform_input(app, e, hooks.cursor);
  if (tool == Tool::Eyedropper) {
    if (e.hovered) set_cursor(hooks, ui::Cursor::Crosshair);
    if (clicked(e) || e.dragging) {
      if (const auto p = image_position(e, e.pointer); p && hooks.sample)
        if (const auto colour = hooks.sample(app, (*p)[0], (*p)[1])) app.foreground = *colour;
      return true;
    }
    return e.pressed && e.down;
  }
  if (tool == Tool::MagicWand) {
    if (e.hovered) set_cursor(hooks, ui::Cursor::Crosshair);
    return wand::canvas_input(app, ui, e, hooks.picture);
  }
  if (is_stroke_tool(tool)) return stroke_protocol(app, ui, e, hooks);
  if (tool == Tool::Liquify) return liquify_input(app, ui, e, hooks.cursor);
  if (tool == Tool::QuickSelect) return quicksel::canvas_input(app, ui, e, hooks);
  if (tool == Tool::Patch) return patch_input(app, ui, e, hooks.cursor);
  // The selection tools see every frame: the lassos follow the hovering pointer.
  const bool selecting = tool == Tool::Marquee || tool == Tool::Lasso || tool == Tool::PolyLasso ||
                         tool == Tool::MagLasso;
  if (selecting && e.hovered) set_cursor(hooks, ui::Cursor::Crosshair);
  if ((tool == Tool::Marquee || tool == Tool::Lasso)) {
    marquee_input(app, ui, e, tool == Tool::Lasso);
    return e.pressed || e.down || e.released;
  }
  if ((tool == Tool::PolyLasso || tool == Tool::MagLasso)) {
    lasso::polygon_input(app, ui, e);
    return e.pressed || e.down || e.released;
  }
  if (tool == Tool::Move && !app.active->transform) return move_drag(app, e, hooks.cursor);
  if (tool == Tool::Crop && !app.active->transform) {
    if (crop::canvas_input(app, e, hooks.cursor)) app.run_command(ui, command::Command::ApplyCrop);
    return e.pressed || e.down || e.released || e.double_clicked;
  }
  if (tool == Tool::Pen && !app.active->transform) return pen::canvas_input(app, e, hooks.cursor);
  return false;
}

}  // namespace tools
