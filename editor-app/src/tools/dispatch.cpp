#include "tools/dispatch.hpp"

#include <cassert>
#include <cmath>
#include <numbers>

#include "cmyk/mod.hpp"
#include "raster/point.hpp"
#include "shell/prof.hpp"
#include "tools/bucket.hpp"
#include "tools/crop.hpp"
#include "tools/gradtool.hpp"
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
// first, so that the stroke reaches where the button was released, unless Space pans then (the
// pointer moved the view, not the brush). A stroke is never left running once the button is
// up, whichever tool or handler had the frames in between.
void end_released_stroke(const Frame& f, bool) {
  app::App& app = f.app;
  app::Ui& ui = f.ui;
  const input::Event& e = f.e;
  State& st = state(app);
  if (!st.stroke.active || (e.down && !e.drag_stop)) return;
  prof::mark("canvas");
  if (e.drag_stop && !e.hand)
    if (const auto to = image_position(e, e.pointer); to && *to != st.stroke.last)
      stroke_segment(app, *to);
  stroke_end(app);
  prof::mark("stroke end");
  show_stroke_failure(app, ui);
}

// Alt with the Clone tool chooses the source and never paints, dragged or not.
bool choosing_clone_source(const app::App& app, const input::Event& e) {
  return app.tool == Tool::Clone && e.alt && !state(app).stroke.active;
}

bool stroke_protocol(const Frame& f) {
  app::App& app = f.app;
  app::Ui& ui = f.ui;
  const input::Event& e = f.e;
  State& st = state(app);
  const bool click = clicked(e);
  if (choosing_clone_source(app, e)) {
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
  return took || e.drag_stop;
}

// ---- each tool's part of the table ----

std::optional<ui::Cursor> crosshair_cursor(const app::App&, const input::Event&) {
  return ui::Cursor::Crosshair;
}

std::optional<ui::Cursor> zoom_cursor(const app::App&, const input::Event& e) {
  return e.alt ? ui::Cursor::ZoomOut : ui::Cursor::ZoomIn;
}

std::optional<ui::Cursor> stroke_cursor(const app::App& app, const input::Event& e) {
  return choosing_clone_source(app, e) ? ui::Cursor::Cell : ui::Cursor::Crosshair;
}

std::optional<ui::Cursor> bucket_cursor(const app::App&, const input::Event& e) {
  if (!e.mapped()) return std::nullopt;
  return ui::Cursor::Crosshair;
}

bool zoom_input(const Frame& f) {
  const input::Event& e = f.e;
  if (clicked(e) && e.mapped() && std::isfinite(e.pointer.x) && std::isfinite(e.pointer.y)) {
    if (f.hooks.zoom_about)
      f.hooks.zoom_about(f.app.zoom * (e.alt ? 1.0f / ZOOM_TOOL_STEP : ZOOM_TOOL_STEP), e.pointer);
    return true;
  }
  return e.pressed && e.down;
}

bool eyedropper_input(const Frame& f) {
  const input::Event& e = f.e;
  if (clicked(e) || e.dragging) {
    // The pixel shown under the pointer, which its corner would miss at a zoom between whole
    // numbers.
    if (e.mapped() && std::isfinite(e.pointer_image.x) && std::isfinite(e.pointer_image.y) &&
        f.hooks.sample)
      if (const auto colour = f.hooks.sample(f.app, e.pointer_image.x, e.pointer_image.y))
        f.app.foreground = *colour;
    return true;
  }
  return e.pressed && e.down;
}

bool wand_input(const Frame& f) {
  return wand::canvas_input(f.app, f.ui, f.e, f.hooks.picture);
}

bool quick_input(const Frame& f) {
  return quicksel::canvas_input(f.app, f.ui, f.e, f.hooks);
}

bool liquify_row_input(const Frame& f) {
  return liquify_input(f.app, f.ui, f.e, f.hooks.cursor);
}

bool patch_row_input(const Frame& f) {
  return patch_input(f.app, f.ui, f.e, f.hooks.cursor);
}

// The selection tools see every frame: the lassos follow the hovering pointer.
bool marquee_row_input(const Frame& f) {
  marquee_input(f.app, f.ui, f.e, f.app.tool == Tool::Lasso);
  return f.e.pressed || f.e.down || f.e.released;
}

bool polygon_row_input(const Frame& f) {
  lasso::polygon_input(f.app, f.ui, f.e);
  return f.e.pressed || f.e.down || f.e.released;
}

// Whole layers (several, a group, a raw layer) move as layers; a single pixel layer's drag is a
// move-only free transform, which moves the selected pixels or the chosen channel alone and
// says why when the layer cannot be transformed.
bool move_row_input(const Frame& f) {
  app::App& app = f.app;
  if (app.active && !app.active->move && !document::moves_whole_layers(app.active->doc)) {
    if (f.e.hovered) set_cursor(f.hooks, ui::Cursor::Move);
    if (!f.e.drag_start) return f.e.pressed || f.e.down || f.e.released;
    const auto begun = begin_transform(app, true);
    if (begun) return transform_input(app, f.e, f.hooks.cursor);
    if (!begun.error().empty()) app.toast(f.ui, app.tr(begun.error()), true);
    return true;
  }
  return move_drag(app, f.e, f.hooks.cursor);
}

// A move ends with its button, even when Space (the Hand) has the frames by then: left pending
// it would only show on the reduced copy, and the next drag would drop it.
void move_settle(const Frame& f, bool current) {
  if (!f.e.drag_stop || (current && !f.e.hand) || !f.app.active) return;
  if (f.app.active->transform && f.app.active->transform->started_by_canvas)
    f.app.commit_transform();
  if (f.app.active->move) f.app.commit_move();
}

bool crop_row_input(const Frame& f) {
  if (crop::canvas_input(f.app, f.e, f.hooks.cursor))
    f.app.run_command(f.ui, command::Command::ApplyCrop);
  return f.e.pressed || f.e.down || f.e.released || f.e.double_clicked;
}

bool pen_row_input(const Frame& f) {
  return pen::canvas_input(f.app, f.e, f.hooks.cursor);
}

// The Paint Bucket fills where the press landed: on the click, or once the press becomes a
// drag; one gesture fills once.
bool bucket_row_input(const Frame& f) {
  const input::Event& e = f.e;
  if (!e.mapped()) return false;
  bool& filled = state(f.app).bucket_filled;
  const bool fill_now = (e.drag_start || e.clicked) && !filled;
  if (e.drag_start) filled = true;
  if (e.released) filled = false;
  if (!fill_now) return e.pressed || e.down || e.released;
  const std::string_view key = bucket_fill(f.app, e.press_image.x, e.press_image.y);
  if (!key.empty()) f.app.toast(f.ui, f.app.tr(key), true);
  return true;
}

// The gradient tool lays and edits its live gradient.
bool gradient_row_input(const Frame& f) {
  const input::Event& e = f.e;
  if (!e.mapped()) return false;
  gradtool::Input in;
  in.hovered = e.hovered;
  in.double_clicked = e.double_clicked;
  in.drag_start = e.drag_start;
  in.drag_stopped = e.released;
  in.any_down = e.any_down;
  in.shift = e.shift;
  if (std::isfinite(e.pointer.x) && std::isfinite(e.pointer.y))
    in.pointer = gradtool::Point{e.pointer.x, e.pointer.y};
  if (std::isfinite(e.press.x) && std::isfinite(e.press.y))
    in.press = gradtool::Point{e.press.x, e.press.y};
  in.view = {{e.origin.x, e.origin.y}, e.zoom};
  return gradtool::canvas_input(f.app, f.ui, in);
}

// The Hand is the canvas's own panning: its frames never reach a tool.
bool hand_input(const Frame&) {
  return false;
}

void quick_settle(const Frame& f, bool current) {
  quicksel::settle(f.app, current && !f.e.hand);
}

// A wand gesture ends with its drag, whichever tool is in effect by then (a key may have
// changed it meanwhile) and whoever took the frame that released the button; its floods'
// answers are taken whoever has the frames.
void wand_settle(const Frame& f, bool) {
  wand::settle(f.app, f.ui, !f.e.down || f.e.drag_stop);
}

// A pen gesture never outlives its button, whichever tool (or the Hand) has the frames by then.
void pen_settle(const Frame& f, bool current) {
  if (f.e.drag_stop && (!current || f.e.hand) && f.app.pen.action != app::PenAction::Idle) {
    f.app.pen = app::PenDrag{};
    f.app.pen_drag = false;
  }
}

// A patch drag ends with its button, whichever tool (or the Hand) has the frames by then; a
// release that panned applies nothing.
void patch_settle(const Frame& f, bool current) {
  if (f.e.drag_stop && (!current || f.e.hand)) state(f.app).patch = PatchDrag{};
}

// A liquify stroke never outlives its button either.
void liquify_settle(const Frame& f, bool current) {
  if (!current) settle_liquify(f.app, f.e);
}

// The heal and remove strokes' spot path, and the clone source's cross.
void stroke_overlay(const Overlay& o) {
  draw_marks(o.dl, spot_path_marks(o.app, o.origin, o.zoom));
  draw_marks(o.dl, clone_source_marks(o.app, o.origin, o.zoom, o.pointer));
}

void marquee_overlay(const Overlay& o) {
  lasso::draw_drag(o.dl, o.app, o.ui, {o.origin, o.zoom}, o.clip, o.time, o.focused,
                   o.app.tool != Tool::Marquee);
}

void polygon_overlay(const Overlay& o) {
  lasso::draw_lasso_path(o.dl, o.app, {o.origin, o.zoom}, o.pointer, o.time);
}

// The patch draws the selection it would make like the freehand lasso, and the selection's
// outline where the drag takes it.
void patch_overlay(const Overlay& o) {
  draw_marks(o.dl, patch_outline_marks(o.app, o.origin, o.zoom));
  marquee_overlay(o);
}

void crop_overlay(const Overlay& o) {
  crop::draw(o.app, o.dl, {{o.origin.x, o.origin.y}, o.zoom});
}

void gradient_overlay(const Overlay& o) {
  gradtool::draw(o.app, o.dl, {{o.origin.x, o.origin.y}, o.zoom});
}

using canvas::Ring;

// The painting tools share the stroke protocol, its settle, its marks and the brush's ring.
constexpr Row stroke_row(Tool t, std::string_view title, Bar bar) {
  return {.tool = t,
          .title = title,
          .input = stroke_protocol,
          .settle = end_released_stroke,
          .draw = stroke_overlay,
          .cursor = stroke_cursor,
          .ring = Ring::Paint,
          .bar = bar};
}

// A release's selection made on its thread is installed by the first frame after it came,
// whichever tool has the frames by then.
void outline_settle(const Frame& f, bool) {
  lasso::settle(f.app, false);
  // A marquee or free-hand outline ends with its button: released while another tool or the
  // Hand has the frames, it is dropped, never committed on a later frame.
  const Tool t = f.app.tool;
  const bool drawn_here = t == Tool::Marquee || t == Tool::Lasso || t == Tool::Patch;
  if (f.e.drag_stop && (f.e.hand || !drawn_here)) lasso::state(f.app).drag.reset();
}

// The marquee and the lassos: a crosshair, their own drag or path drawn, the selection bar.
constexpr Row outline_row(Tool t, std::string_view title, bool (*input)(const Frame&),
                          void (*draw)(const Overlay&)) {
  return {.tool = t,
          .title = title,
          .input = input,
          .settle = outline_settle,
          .draw = draw,
          .cursor = crosshair_cursor,
          .bar = Bar::Selection};
}

// One row per tool, in the order of `Tool`.
constexpr Row ROWS[] = {
    {.tool = Tool::Move,
     .title = "tool.move",
     .input = move_row_input,
     .settle = move_settle,
     .bar = Bar::Move},
    outline_row(Tool::Marquee, "tool.marquee", marquee_row_input, marquee_overlay),
    outline_row(Tool::Lasso, "tool.lasso", marquee_row_input, marquee_overlay),
    outline_row(Tool::PolyLasso, "tool.polylasso", polygon_row_input, polygon_overlay),
    outline_row(Tool::MagLasso, "tool.maglasso", polygon_row_input, polygon_overlay),
    {.tool = Tool::QuickSelect,
     .title = "tool.quick",
     .input = quick_input,
     .settle = quick_settle,
     .ring = Ring::Select,
     .bar = Bar::PaintedSelection},
    {.tool = Tool::MagicWand,
     .title = "tool.wand",
     .input = wand_input,
     .settle = wand_settle,
     .cursor = crosshair_cursor,
     .ring = Ring::Select,
     .bar = Bar::PaintedSelection},
    {.tool = Tool::Pen,
     .title = "tool.pen",
     .input = pen_row_input,
     .settle = pen_settle,
     .bar = Bar::Pen},
    {.tool = Tool::Crop,
     .title = "tool.crop",
     .input = crop_row_input,
     .draw = crop_overlay,
     .bar = Bar::Crop},
    stroke_row(Tool::Brush, "tool.brush", Bar::Brush),
    stroke_row(Tool::Mixer, "", Bar::Mixer),
    stroke_row(Tool::Eraser, "tool.eraser", Bar::Brush),
    stroke_row(Tool::Dodge, "tool.dodge", Bar::Tone),
    stroke_row(Tool::Burn, "tool.burn", Bar::Tone),
    stroke_row(Tool::Heal, "tool.heal", Bar::Heal),
    {.tool = Tool::Patch,
     .title = "tool.patch",
     .input = patch_row_input,
     .settle = patch_settle,
     .draw = patch_overlay,
     .bar = Bar::Heal},
    stroke_row(Tool::Remove, "tool.remove", Bar::Heal),
    {.tool = Tool::Bucket,
     .title = "tool.bucket",
     .input = bucket_row_input,
     .cursor = bucket_cursor,
     .bar = Bar::Bucket},
    {.tool = Tool::Gradient,
     .title = "tool.gradient",
     .input = gradient_row_input,
     .draw = gradient_overlay,
     .bar = Bar::Gradient},
    stroke_row(Tool::Clone, "tool.clone", Bar::Brush),
    {.tool = Tool::Liquify,
     .title = "tool.liquify",
     .input = liquify_row_input,
     .settle = liquify_settle,
     .ring = Ring::Liquify,
     .bar = Bar::Liquify},
    {.tool = Tool::Eyedropper,
     .title = "tool.eyedropper",
     .input = eyedropper_input,
     .cursor = crosshair_cursor,
     .bar = Bar::Eyedropper},
    {.tool = Tool::Hand, .title = "tool.hand", .input = hand_input, .bar = Bar::Hand},
    {.tool = Tool::Zoom,
     .title = "tool.zoom",
     .document = false,
     .input = zoom_input,
     .cursor = zoom_cursor,
     .bar = Bar::Zoom},
};

// Every tool has exactly one row, at its own place, with an input.
constexpr bool one_row_per_tool() {
  if (std::size(ROWS) != app::TOOL_COUNT) return false;
  for (std::size_t i = 0; i < std::size(ROWS); ++i)
    if (static_cast<std::size_t>(ROWS[i].tool) != i || !ROWS[i].input) return false;
  return true;
}
static_assert(static_cast<std::size_t>(Tool::Zoom) + 1 == app::TOOL_COUNT,
              "app::TOOL_COUNT counts the values of app::Tool, Zoom the last");
static_assert(one_row_per_tool(), "every tool has exactly one row, in the order of app::Tool");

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
  return row(t).input == stroke_protocol;
}

Awaited take_awaited(const app::App& app, std::optional<AwaitedPicture>& awaited, bool wait,
                     raster::RgbaRaster& into) {
  if (!awaited) return Awaited::Here;
  if (!awaited->source) return Awaited::Gone;
  PictureAnswer a = awaited->source(app, awaited->width, awaited->height, wait);
  if (a.picture && a.picture->width() > 0 && a.picture->height() > 0) {
    into = std::move(*a.picture);
    awaited.reset();
    return Awaited::Here;
  }
  return a.pending && !wait ? Awaited::Pending : Awaited::Gone;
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

void settle_gestures(app::App& app, app::Ui& ui, const Hooks& hooks) {
  input::Event e;
  e.released = e.drag_stop = true;
  const Frame f{app, ui, e, hooks};
  for (const Row& r : ROWS)
    if (r.settle) r.settle(f, false);
}

bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const Hooks& hooks) {
  const Frame f{app, ui, e, hooks};
  for (const Row& r : ROWS)
    if (r.settle) r.settle(f, r.tool == app.tool);
  // Space held (or the Hand chosen): the canvas pans and no tool sees the frame.
  if (e.hand) return false;
  const Row& r = row(app.tool);
  if (r.document) {
    // The feather and perspective dialogs own the canvas while they are open; the filter
    // dialog's loupe takes the press, and nothing paints under it.
    if (!app.active || app.active->filter) return false;
    if (app.active->feather || app.active->perspective) return e.pressed || e.dragging || e.clicked;
    // An open free transform takes the canvas whatever the tool.
    if (app.active->transform) return transform_input(app, e, hooks.cursor);
  }
  if (e.hovered && r.cursor)
    if (const auto c = r.cursor(app, e)) set_cursor(hooks, *c);
  return r.input(f);
}

const Row& row(Tool t) {
  const auto i = static_cast<std::size_t>(t);
  assert(i < std::size(ROWS) &&
         "a tool value comes only from the command table, never from outside");
  return ROWS[i];
}

void draw_overlay(const Overlay& o) {
  // A live gradient stays in sight whatever the tool: the Hand and the Zoom keep it live.
  if (o.app.active && o.app.active->gradient) gradient_overlay(o);
  // The clone source, a lasso's path and the patch's outline belong to their tool in effect;
  // while Space pans they are hidden (the crop box, say, stays).
  const Tool t = o.app.tool;
  if (o.hand &&
      (t == Tool::Clone || t == Tool::PolyLasso || t == Tool::MagLasso || t == Tool::Patch))
    return;
  if (const auto draw = row(t).draw; draw && draw != gradient_overlay) draw(o);
}

}  // namespace tools
