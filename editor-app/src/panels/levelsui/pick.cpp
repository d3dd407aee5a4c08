/*
 * Turns canvas pointer events into edits of the active adjustment layer's levels and curves.
 * canvas_input sends each frame by the armed eyedropper: a click goes to the levels pick, while
 * press, drag and release drive the curve gesture. Both measure the image through spot, and what
 * must outlast a frame sits in the shared panel state. The gesture's phase there records whether a
 * history step was already pushed, so a press must come before its drags and a release returns it
 * to Idle.
 */
#include "panels/levelsui/pick.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "curves.hpp"
#include "levels.hpp"
#include "panels/curvesui.hpp"
#include "panels/levelsui/input.hpp"

namespace levelsui {

namespace {

adjust::Adjustments* active_adjustments(app::App& app) {
  if (!app.active) return nullptr;
  document::Layer* l = app.active->doc.content.active_layer();
  return l ? std::get_if<adjust::Adjustments>(&l->content) : nullptr;
}

// Reads app.active unchecked, so callers first make sure that active_adjustments found a layer.
std::optional<std::vector<color::Rgb>> spot(app::App& app, float x, float y, float zoom) {
  const document::DocumentContent& doc = app.active->doc.content;
  return levels::spot_samples(doc, doc.active, x, y, levels::pick_radius(zoom),
                              below_compositor(app));
}

// The shares the panel's own input clips, when it holds the input of this very layer state.
std::optional<std::pair<float, float>> panel_shares(const app::App& app, const adjust::Levels& l) {
  const State& st = state(app);
  // Shares are given only when the stored samples carry the key of the present input; otherwise
  // the message goes out without a percentage.
  const auto key = input_key(app);
  if (!st.input || !key || st.input->key != *key || st.input->grid.samples.empty())
    return std::nullopt;
  return curves::clip_fractions(l, st.input->grid.samples, color::mode_or_rgb(st.input->grid.mode));
}

// The upper median of each channel.
color::Rgb medians(std::span<const color::Rgb> samples) {
  color::Rgb m{};
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<float> v(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) v[i] = samples[i][c];
    // Index size / 2 makes this the upper median: four samples give index 2, the third smallest.
    // The samples must not be empty, or mid would point past the end.
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    m[c] = *mid;
  }
  return m;
}

}  // namespace

void levels_click(app::App& app, float x, float y, float zoom) {
  State& st = state(app);
  // Both PICK_CURVE (3) and PICK_NONE (255) lie above PICK_WHITE, so only the three levels kinds
  // reach the cast below.
  if (st.armed_picker > PICK_WHITE) return;
  adjust::Adjustments* a = active_adjustments(app);
  if (!a) return;
  const auto kind = static_cast<curves::PickKind>(st.armed_picker);
  // The eyedropper ends with this click whatever it finds.
  st.armed_picker = PICK_NONE;
  document::Document& doc = app.active->doc;
  const std::uint64_t layer_id = doc.content.active_layer()->id;
  const auto samples = spot(app, x, y, zoom);
  // The pick works on a copy, so a refused pick leaves the layer and the history untouched.
  adjust::Levels working = a->levels;
  const curves::PickResult r =
      curves::pick(working, kind,
                   samples ? std::span<const color::Rgb>(*samples) : std::span<const color::Rgb>{},
                   color::mode_or_rgb(doc.content.mode), color::space_or_srgb(doc.content.space));
  if (r != curves::PickResult::Done) {
    st.message = Message{app.tr(curves::pick_text_key(r, kind, false)), true, layer_id, doc.id};
    return;
  }
  app.push_history(curves::pick_history_key(kind));
  // The history step may have copied the document; take the layer again.
  if (adjust::Adjustments* now = active_adjustments(app)) now->levels = working;
  document::refresh_reduced(doc);
  doc.view_dirty = true;
  doc.changed = true;
  const auto shares = kind == curves::PickKind::Gray ? std::nullopt : panel_shares(app, working);
  std::string text = app.tr(curves::pick_text_key(r, kind, shares.has_value()));
  if (shares) {
    const float share = kind == curves::PickKind::Black ? shares->first : shares->second;
    const std::string pct = fmt_percent(share);
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, pct);
  }
  st.message = Message{std::move(text), false, layer_id, doc.id};
}

void curve_press(app::App& app, float x, float y, float zoom, float screen_y) {
  adjust::Adjustments* a = active_adjustments(app);
  if (!a) return;
  const std::uint8_t mode = app.active->doc.content.mode;
  const auto samples = spot(app, x, y, zoom);
  if (!samples || samples->empty()) return;
  const std::size_t c = valid_channel(state(app).curves_channel, mode);
  if (mode == document::MODE_CMYK && c == 4) return;
  // The point's input is the spot's median colour taken through the present levels and curves for
  // channel c, then held to 0..1.
  const float in = std::clamp(
      levels::apply_channel(medians(*samples), a->levels, a->curves, c, color::mode_or_rgb(mode)),
      0.0f, 1.0f);
  CurveDrag d{c, in, 0.0f, screen_y, CurveDrag::Phase::OnPoint};
  const auto pts = a->curves[c].points();
  const auto near = std::ranges::find_if(
      pts, [&](const curves::Point& p) { return std::fabs(p[0] - in) < CURVE_GRAB; });
  // An existing point within reach lends its own input and output to the drag, and no history step
  // is pushed until it moves. Otherwise a point is added on the curve at its present height, so
  // the curve still passes through the same output there.
  if (near != pts.end()) {
    d.x = (*near)[0];
    d.start = (*near)[1];
  } else {
    d.start = curves::eval(a->curves[c], in);
    // Returning here leaves the gesture as it was, so a full curve starts no new drag.
    if (pts.size() >= curves::MAX_POINTS) return;
    app.push_history("h.curves.point");
    curvesui::pick_point(app, c, in, d.start);
    d.phase = CurveDrag::Phase::Stepped;
  }
  state(app).curve_drag = d;
}

void curve_drag(app::App& app, float screen_y) {
  CurveDrag& d = state(app).curve_drag;
  if (d.phase == CurveDrag::Phase::Idle || !active_adjustments(app)) return;
  // Screen y grows downwards, so moving up raises the output: from start 0.5, a press at 400 and a
  // pointer at 300 give 0.5 + 100 * 0.003 = 0.8.
  const float y = std::clamp(d.start + (d.press_y - screen_y) * CURVE_DRAG_GAIN, 0.0f, 1.0f);
  // Compared with the start, not the last frame: dragging back to the start moves it back.
  if (!(std::fabs(y - d.start) > 1e-4f)) return;
  // The first real movement of an existing point pushes the gesture's single history step; a newly
  // added point is already Stepped.
  if (d.phase == CurveDrag::Phase::OnPoint) {
    app.push_history("h.curves.point");
    d.phase = CurveDrag::Phase::Stepped;
  }
  curvesui::pick_point(app, d.channel, d.x, y);
}

void curve_release(app::App& app) {
  state(app).curve_drag.phase = CurveDrag::Phase::Idle;
}

bool canvas_input(app::App& app, const CanvasEvents& ev) {
  const std::uint8_t armed = state(app).armed_picker;
  if (armed == PICK_NONE || !active_adjustments(app)) return false;
  // An armed levels eyedropper claims frames without a click too.
  if (armed <= PICK_WHITE) {
    if (ev.clicked && ev.press_image)
      levels_click(app, (*ev.press_image)[0], (*ev.press_image)[1], ev.zoom);
    return true;
  }
  const bool idle = state(app).curve_drag.phase == CurveDrag::Phase::Idle;
  // A plain click has had no drag_start, so its press is handled here and released further down in
  // the same frame.
  if (ev.press_image && (ev.drag_start || (ev.clicked && idle)))
    curve_press(app, (*ev.press_image)[0], (*ev.press_image)[1], ev.zoom, ev.press_y);
  if (ev.dragging && !ev.drag_start) curve_drag(app, ev.pointer_y);
  if (ev.released) curve_release(app);
  return true;
}

}  // namespace levelsui
