/*
 * Turns pointer events into brush frames for the active document's liquify session. Positions and
 * radius are scaled from image pixels to the reduced working copy before they reach it. The
 * session's `stroking` flag links the frames of one stroke: `liquify_input` begins it and normally
 * closes it, and `settle_liquify` closes one that is still open, both through `app::push_undo`.
 */
#include "tools/liquify.hpp"

#include <algorithm>
#include <cmath>

#include "app/liquify.hpp"
#include "tools/dispatch.hpp"
#include "tools/state.hpp"

namespace tools {

namespace {

// Frames closer together than this, or the first one, count as one frame at 60 a second.
constexpr double FIRST_FRAME_SECONDS = 1.0 / 60.0;

// Working-copy pixels per image pixel; 1 without a document or when the stored scale is not
// positive, so positions never collapse to zero.
float working_scale(const app::App& app) {
  const float s = app.active ? app.active->doc.reduced.scale : 1.0f;
  return s > 0.0f ? s : 1.0f;
}

// The seconds since the tool's previous frame.
float frame_seconds(app::App& app, const app::Ui& ui) {
  std::optional<double>& last = state(app).liquify_time;
  const double dt = last && ui.time > *last ? ui.time - *last : FIRST_FRAME_SECONDS;
  last = ui.time;
  return static_cast<float>(dt);
}

void close_stroke(app::App& app) {
  if (app.active && app.active->liquify && app.active->liquify->stroking)
    app::push_undo(*app.active->liquify);
}

}  // namespace

std::optional<std::array<float, 2>> liquify_position(const app::App& app, const input::Event& e,
                                                     canvas::Vec2 screen) {
  const auto p = image_position(e, screen);
  if (!p) return std::nullopt;
  const float s = working_scale(app);
  // At scale 0.5, image x 101 becomes 0.5 * 101 - 0.5 = 50, the centre of working pixel 50.
  return std::array<float, 2>{s * (*p)[0] - 0.5f, s * (*p)[1] - 0.5f};
}

bool liquify_input(app::App& app, app::Ui& ui, const input::Event& e,
                   const std::function<void(ui::Cursor)>& cursor) {
  // Read before the early return, so the clock also advances in frames that lay no dab.
  const float dt = frame_seconds(app, ui);
  if (!app.active) return false;
  app::OpenDocument& od = *app.active;
  if (e.hovered && cursor) cursor(ui::Cursor::Crosshair);
  const bool held = e.down && (e.active || e.pressed);
  if (held && (!od.liquify || !od.liquify->stroking)) {
    if (!od.liquify) {
      const auto begun = app::begin_liquify(od);
      // Said once per press, not in every frame the button stays down.
      if (!begun && e.pressed && !begun.error().empty()) app.toast(ui, app.tr(begun.error()), true);
    }
    if (od.liquify) {
      // The stroke starts where the button went down; the current pointer stands in when the press
      // has no image position.
      auto at = liquify_position(app, e, e.press);
      if (!at) at = liquify_position(app, e, e.pointer);
      if (at) app::begin_liquify_stroke(*od.liquify, *at);
    }
  }
  if ((held || e.dragging) && od.liquify && od.liquify->stroking) {
    if (const auto p = liquify_position(app, e, e.pointer)) {
      const settings::Settings& st = app.settings;
      liquify::StrokeFrame f;
      f.x = (*p)[0];
      f.y = (*p)[1];
      // The size setting is a diameter in image pixels: 100 at scale 0.5 gives a radius of 25, and
      // tiny brushes stop at 1.
      f.radius = std::max(st.liquify_size * 0.5f * working_scale(app), 1.0f);
      // Capped while still 64 bits wide, so a huge stored value cannot wrap to a small mode when
      // narrowed.
      f.mode =
          liquify::mode_of(static_cast<std::uint32_t>(std::min<std::uint64_t>(st.liquify_mode, 5)));
      f.pressure = st.liquify_pressure;
      f.dt = dt;
      app::liquify_frame(od, f);
      // A held brush keeps acting while the pointer rests, so the frames must keep coming.
      ui.repaint_after(0.0);
    }
  }
  // Runs after the dab above, so the last position belongs to the stroke being recorded; the final
  // test catches a button found up with no release event.
  if (od.liquify && od.liquify->stroking &&
      (e.drag_stop || clicked(e) || e.released || (!held && !e.dragging))) {
    app::push_undo(*od.liquify);
    ui.repaint_after(0.0);
  }
  return e.pressed || e.down || e.released || e.drag_stop;
}

void settle_liquify(app::App& app, const input::Event& e) {
  if (!e.down || e.drag_stop) close_stroke(app);
}

bool liquify_command(app::App& app, app::Ui&, command::Command c) {
  using C = command::Command;
  if (c != C::ApplyLiquify && c != C::CancelLiquify && c != C::ResetLiquify) return false;
  // The command counts as taken even with no document to act on.
  if (!app.active) return true;
  switch (c) {
    case C::ApplyLiquify: {
      const document::DocumentContent& d = app.active->doc.content;
      app.commit_liquify(d.width * d.height > app::INLINE_PIXELS);
      break;
    }
    case C::CancelLiquify:
      app::cancel_liquify(*app.active);
      break;
    default:
      app::restore_all_liquify(*app.active);
      break;
  }
  return true;
}

}  // namespace tools
