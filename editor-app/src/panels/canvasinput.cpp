#include "panels/canvasinput.hpp"

#include <imgui.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "app/state.hpp"
#include "canvas/areas.hpp"
#include "canvas/canvas.hpp"
#include "canvas/compare.hpp"
#include "canvas/input.hpp"
#include "canvas/overlays.hpp"
#include "canvas/rulers.hpp"
#include "dialogs/filterdlg.hpp"
#include "dialogs/perspui.hpp"
#include "panels/bwui/maps.hpp"
#include "panels/bwui/mod.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/gradeui/pick.hpp"
#include "panels/gradeui/windows.hpp"
#include "panels/levelsui/pick.hpp"
#include "panels/levelsui/state.hpp"
#include "panels/maskui/mod.hpp"
#include "panels/maskui/plane.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/scanui.hpp"
#include "tools/dispatch.hpp"
#include "tools/sizing.hpp"
#include "ui/widgets.hpp"

namespace window {

// The window drives the App record; its names are the window's vocabulary.
using namespace app;

namespace {

// The crosshair of the pickers that wait for a click, over the canvas.
void crosshair(const input::Event& e) {
  if (e.hovered) ui::set_cursor(ui::Cursor::Crosshair);
}

// A primary click: the release of a press that did not travel past the drag threshold (the
// canvas reports the release after a drag as a click too).
bool primary_click(const input::Event& e) {
  constexpr float DRAG_THRESHOLD = 6.0f;
  return e.clicked &&
         !(std::hypot(e.pointer.x - e.press.x, e.pointer.y - e.press.y) >= DRAG_THRESHOLD);
}

// Whether a click has an image point to pick at: the press, mapped by the view.
bool pick_point(const input::Event& e) {
  return e.mapped() && std::isfinite(e.press_image.x) && std::isfinite(e.press_image.y);
}

gradeui::CanvasEvents grade_events(const input::Event& e) {
  gradeui::CanvasEvents ev;
  ev.hovered = e.hovered;
  ev.pressed = e.pressed && e.down;
  // A release after a drag is no click (a polygon window's corner goes where one clicks).
  ev.clicked = primary_click(e);
  ev.double_clicked = e.double_clicked;
  ev.down = e.down;
  ev.any_down = e.any_down;
  ev.hand = e.hand;
  ev.pointer = {e.pointer.x, e.pointer.y};
  ev.press = {e.press.x, e.press.y};
  ev.origin = {e.origin.x, e.origin.y};
  ev.zoom = e.zoom;
  return ev;
}

}  // namespace

// The black-and-white zones or mixer on the photo can work: one of them is on and the active
// layer is a raw layer whose file is there and whose develop has (or is making) a picture; the
// mixer needs colour, so a monochrome sensor's photo leaves it out.
bool bw_photo_on(const App& app) {
  const bwui::State& bw = bwui::state(app);
  if (!(bw.pick_mix || bw.pick_zones) || !app.active || app.active->doc.editing_mask) return false;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw || l->raw->missing || !l->pixels()) return false;
  if (bw.pick_zones) return true;
  const auto decoded = app.hooks.raw_decoded ? app.hooks.raw_decoded(*l->raw) : nullptr;
  return !(decoded && decoded->shot.no_color);
}

namespace {

// The tool cursor gives way to whatever else owns the pointer: the sizing gesture's own ring,
// the develop masks' drawing, a free transform, and the armed pickers.
bool tool_cursor_hidden(const App& app, bool hand) {
  if (tools::state(app).sizing) return true;
  const maskui::State& m = maskui::state(app);
  if ((m.mask_draw_kind != maskui::DRAW_NONE || m.mask_drag || m.mask_stroke) &&
      maskui::editable_raw(app).raw)
    return true;
  if (app.active && app.active->transform) return true;
  // The refine-edge and content-aware-fill sessions paint their areas with their own cursor.
  if (app.active && (app.active->refine || app.active->fill)) return true;
  // Holding Space pans whatever picker is armed: the hand's cursor shows then.
  if (hand) return false;
  if (scanui::state(app).pick || rawui::state(app).wb_pick || rawui::state(app).fringe_pick ||
      gradeui::state(app).pick)
    return true;
  if (levelsui::state(app).armed_picker != levelsui::PICK_NONE) {
    const document::Layer* l = app.active ? app.active->doc.content.active_layer() : nullptr;
    if (l && l->is_adjustment()) return true;
  }
  return bw_photo_on(app);
}

}  // namespace

// What the pointer overlays read this frame.
canvas::PointerOverlays pointer_overlays(const App& app, const canvas::State& cs,
                                         const canvas::Rect& panel, const canvas::Rect& c,
                                         float zoom) {
  canvas::PointerOverlays in;
  in.panel = panel;
  in.canvas_rect = c;
  in.rulers = cs.rulers;
  in.ruler_unit = static_cast<std::uint8_t>(app.settings.ruler_unit);
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMousePosValid(&io.MousePos)) in.pointer = canvas::Vec2{io.MousePos.x, io.MousePos.y};
  in.hovered = cs.pointer_image.has_value();
  in.zoom = zoom;
  const bool space =
      canvas::hand_override(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space)), io.WantTextInput);
  const app::Tool effective = space ? app::Tool::Hand : app.tool;
  if (!tool_cursor_hidden(app, effective == app::Tool::Hand))
    in.cursor = canvas::tool_cursor(tools::row(effective).ring, app.settings.brush.size,
                                    app.settings.brush.hardness, app.settings.liquify_size, zoom,
                                    io.KeyAlt);
  if (const auto& s = tools::state(app).sizing) {
    float value = 0.0f, shown = 0.0f, hardness = 1.0f;
    bool with_hardness = false;
    switch (s->kind) {
      case tools::SizingKind::Brush:
        value = shown = app.settings.brush.size;
        hardness = app.settings.brush.hardness;
        with_hardness = true;
        break;
      case tools::SizingKind::QuickSelect:
        value = shown = app.settings.brush.size;
        break;
      case tools::SizingKind::Liquify:
        value = shown = app.settings.liquify_size;
        break;
      case tools::SizingKind::RawMask: {
        const maskui::State& m = maskui::state(app);
        const maskui::RawAt at = maskui::editable_raw(app);
        const float L = static_cast<float>(std::max<std::uint64_t>({at.width, at.height, 1}));
        value = m.mask_brush_size;
        shown = value * L;
        hardness = 1.0f - m.mask_brush_feather;
        with_hardness = true;
        break;
      }
    }
    in.sizing.emplace(canvas::Vec2{s->press[0], s->press[1]},
                      canvas::sizing_ring(with_hardness, s->scale, value, shown, hardness,
                                          app.tr("opt.size"), app.tr("opt.hardness")));
  }
  if (app.library.files_hovered)
    in.drop_hint.emplace(app.tr("drop.as.layer"), app.tr("drop.as.layer.body"));
  return in;
}

void canvas_routes(input::Router& router, App& app, Ui& chrome, tools::Hooks tool_hooks) {
  // The guides and the ruler strips with their corner come first: a guide under the pointer is
  // what the user reaches for, wherever it lies (on the compare bar, over a window's handle, in
  // the perspective session, where a guide is how its lines are judged), and hovering one keeps
  // every later gesture from acting.
  router.add("guides", [&app](const input::Event& e) { return rulers::guide_input(app, e); });
  // Alt with a secondary drag resizes the brush (the develop-mask brush too, while it is armed);
  // while it runs neither the masks nor a tool paints.
  router.add("brush sizing", [&app](const input::Event& e) { return tools::sizing_input(app, e); });
  // The before/after bar is dragged before any picker or tool sees the press.
  router.add("compare bar",
             [&app](const input::Event& e) { return canvas::compare_input(app, e); });
  // A polygon window being drawn takes the pointer before any picker (Space still pans).
  router.add("polygon window", [&app](const input::Event& e) {
    if (!gradeui::state(app).polygon_window || e.hand) return false;
    return gradeui::canvas_input(app, grade_events(e));
  });
  // The armed pickers that wait for one click hold the pointer with a crosshair until it comes
  // (Space still pans); the first armed one in this order takes it, so one click ends in exactly
  // one of them.
  router.add("grade qualifier pick", [&app, &chrome](const input::Event& e) {
    if (e.hand || !gradeui::state(app).pick) return false;
    crosshair(e);
    if (primary_click(e) && pick_point(e))
      gradeui::qualifier_click(app, chrome, e.press_image.x, e.press_image.y, e.shift);
    return true;
  });
  router.add("white balance eyedropper", [&app](const input::Event& e) {
    if (e.hand || !rawui::state(app).wb_pick) return false;
    crosshair(e);
    if (!primary_click(e)) return true;
    // Whatever the click lands on, it ends this eyedropper.
    if (!pick_point(e)) {
      rawui::state(app).wb_pick.reset();
      return true;
    }
    Ui at;
    at.time = ImGui::GetTime();
    rawui::pick_white_balance(app, at, e.press_image.x, e.press_image.y);
    return true;
  });
  router.add("fringe eyedropper", [&app](const input::Event& e) {
    if (e.hand || !rawui::state(app).fringe_pick) return false;
    crosshair(e);
    if (primary_click(e) && pick_point(e)) {
      Ui at;
      at.time = ImGui::GetTime();
      rawui::pick_fringe_color(app, at, e.press_image.x, e.press_image.y);
    }
    return true;
  });
  router.add("film pick", [&app](const input::Event& e) {
    if (e.hand || !scanui::state(app).pick) return false;
    crosshair(e);
    if (!primary_click(e)) return true;
    if (pick_point(e))
      scanui::pick_gray_or_base(app, e.press_image.x, e.press_image.y);
    else
      scanui::end_pick(app);
    return true;
  });
  // The black-and-white photo modes turn a drag on the photo into a mixer or zone change; while
  // they can work on the active raw layer no tool sees the pointer.
  router.add("black-and-white photo", [&app](const input::Event& e) {
    if (e.hand || !e.mapped() || !bw_photo_on(app)) return false;
    // A drag under way keeps its cursor when the pointer leaves the canvas.
    const bwui::State& bw = bwui::state(app);
    if (e.hovered || bw.photo_press.valid || bw.photo_drag.kind != bwui::BwDragKind::None)
      ui::set_cursor(ui::Cursor::ResizeNS);
    bwui::PhotoPointer p;
    p.pressed = e.pressed;
    p.down = e.down;
    p.y = e.pointer.y;
    const auto [x, y] = e.pointer_image;
    const auto* d = app.active ? &app.active->doc.content : nullptr;
    if (e.hovered && d && x >= 0.0f && y >= 0.0f && x < static_cast<float>(d->width) &&
        y < static_cast<float>(d->height))
      p.point = std::array{x, y};
    bwui::photo_input(app, p);
    return true;
  });
  router.add("levels eyedroppers", [&app](const input::Event& e) {
    const std::uint8_t armed = levelsui::state(app).armed_picker;
    if (e.hand || armed == levelsui::PICK_NONE || !e.mapped()) return false;
    levelsui::CanvasEvents ev;
    ev.pressed = e.pressed;
    ev.drag_start = e.drag_start;
    ev.dragging = e.dragging;
    ev.released = e.released;
    ev.clicked = primary_click(e);  // a drag across the photo picks nothing
    ev.zoom = e.zoom;
    ev.pointer_y = e.pointer.y;
    ev.press_y = e.press.y;
    ev.press_image = std::array{e.press_image.x, e.press_image.y};
    if (!levelsui::canvas_input(app, ev)) return false;
    if (e.hovered)
      ui::set_cursor(armed == levelsui::PICK_CURVE ? ui::Cursor::ResizeNS : ui::Cursor::Crosshair);
    return true;
  });
  // The refine-edge dialog's and the content-aware fill's areas are painted as brush strokes,
  // before the masks and the windows: their dialogs own the canvas.
  router.add("area strokes", [&app](const input::Event& e) {
    return canvas::area_stroke_input(app, e, ui::set_cursor);
  });
  // While a dialog owns the canvas (feather, perspective, refine edge, content-aware fill, a
  // filter), no mask and no window takes its press.
  const auto dialog_owns = [&app] {
    const app::OpenDocument* od = app.active ? &*app.active : nullptr;
    return od && (od->feather || od->perspective || od->refine || od->fill || od->filter);
  };
  // The masks' shapes and brushes.
  router.add("masks", [&app, dialog_owns](const input::Event& e) {
    // Space, the Hand and the Zoom tool pan and zoom; a mask is painted by no other gesture.
    if (e.hand || app.tool == app::Tool::Zoom || dialog_owns()) return false;
    // Only the primary button paints or places a mask; the others pan or open menus.
    return maskui::canvas_input(app, e.hovered, e.pressed && e.down, e.drag_start, e.clicked,
                                e.origin.x, e.origin.y, e.zoom);
  });
  router.add("grade windows", [&app, dialog_owns](const input::Event& e) {
    if (dialog_owns()) return false;
    return gradeui::canvas_input(app, grade_events(e));
  });
  // The perspective correction's guides own the rest of the canvas while its session is open.
  // The Hand and the Zoom keep their own use of the canvas while it is open.
  router.add("perspective", [&app](const input::Event& e) {
    if (e.hand || app.tool == app::Tool::Zoom) return false;
    return perspui::canvas_input(app, e);
  });
  // A press with the tool, last: while the filter dialog is open it chooses the loupe's place;
  // otherwise a tool that is not built yet says so.
  const auto tool_press = [](const input::Event& e) { return !e.hand && e.pressed && e.down; };
  router.add("filter loupe", [&app, tool_press](const input::Event& e) {
    if (!tool_press(e) || !app.active || !app.active->filter) return false;
    if (e.hovered && e.mapped()) filterdlg::move_loupe(app, {e.pointer_image.x, e.pointer_image.y});
    return true;
  });
  // The effective tool, through the tools' table.
  router.add("tools", [&app, &chrome, hooks = std::move(tool_hooks)](const input::Event& e) {
    return tools::canvas_input(app, chrome, e, hooks);
  });
}

}  // namespace window
