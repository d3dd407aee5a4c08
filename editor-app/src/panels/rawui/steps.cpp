#include "panels/rawui/steps.hpp"

#include <optional>

#include "app/mod.hpp"
#include "document/ops.hpp"
#include "gpu/screen.hpp"
#include "open.hpp"
#include "panels/rawui/convert.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/rawui/state.hpp"
#include "session/frame.hpp"
#include "session/part.hpp"
#include "shell/logfile.hpp"
#include "shell/shell.hpp"
#include "text.hpp"

namespace rawsteps {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

RawFrame make_frame() {
  RawFrame f;
  f.session = std::make_unique<session::DevelopSession>(
      editor_raw::session_services([](std::string name, std::function<void()> body) {
        return app::spawn_named(std::move(name), std::move(body));
      }));
  return f;
}

bool interaction(bool pointer_held, std::size_t keys, std::size_t text_events,
                 bool clipboard_event) {
  return pointer_held || keys > 0 || text_events > 0 || clipboard_event;
}

void step(app::App& app, app::Ui& ui, RawFrame& f, Clock::time_point now) {
  // Interaction and idleness.
  if (f.interacting) f.last_interaction = now;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - f.last_interaction);
  const bool idle = session::is_idle(since);

  // One step of the develop session.
  session::StepResult r;
  if (f.session) {
    session::SessionView view;
    if (app.active) view.shown = session::shown_of(app.active->doc);
    view.input_active = ui.pointer_held;
    view.input_idle = idle;
    // A document changed since the canvas's last pass (a tab just added, say) has not been
    // composed at all yet.
    view.view_pending = f.view_pending || (app.active && app.active->doc.view_dirty);
    const session::Notifier notify = [] { shell::request_repaint(); };
    r = f.session->step(app.active ? &app.active->doc : nullptr, view, notify);
    if (app.active) f.session->keep_active_decoded(app.active->doc, notify);
  }

  // A RAW layer waiting to become an image layer converts once the session has developed it.
  rawui::poll_conversion(app, ui);
  rawui::poll_fringe_pick(app, ui);

  // The session's repaint, not before the moment the user counts as idle.
  if (r.repaint_after) {
    const auto d = session::repaint_delay(*r.repaint_after, since, idle);
    ui.repaint_after(std::chrono::duration<double, std::milli>(d).count());
  }

  // Notices, in order, as long toasts.
  for (const session::StepFailure& failure : r.failures)
    app.toast(ui, app.tr(session::failure_text_key(failure)), true);
}

bool opened(app::App& app, app::Ui& ui, RawFrame& f, openjob::Raw& r,
            const std::function<app::OpenDocument&(document::DocumentContent,
                                                   document::DocumentContent)>& add_tab) {
  const std::shared_ptr<editor_raw::Opened>& hand = r.handover;
  if (!hand) return false;
  app::OpenDocument& od = add_tab(std::move(hand->doc), std::move(hand->reduced));
  document::set_source_path(od.doc, r.path);
  if (f.session) {
    f.session->adopt_open_decode(od.doc, std::move(hand->decode));
    if (hand->first) f.session->adopt_first_picture(od.doc, std::move(*hand->first));
  }
  // Opened as every other file says it, with the damage the decode reported as a long notice.
  std::string said =
      text::tr_fmt(app.lang(), "opened", r.name, od.doc.content.width, od.doc.content.height);
  const bool damaged = hand->data_errors > 0;
  if (damaged) said += "\n" + app.tr("raw.damaged");
  app.toast(ui, said, damaged);
  return true;
}

const session::LastPart* shown_part(const app::App& app, const RawFrame& f) {
  if (!app.active || !f.session) return nullptr;
  const document::Document& doc = app.active->doc;
  const bool composing = f.view_pending || doc.view_dirty;
  if (const session::LastPart* p = f.session->shown_part(doc, composing)) return p;
  return f.session->shown_live(doc, composing);
}

shell::Filter part_filter(float part_scale, float physical_zoom) {
  const double span = physical_zoom > 0.0f ? part_scale / physical_zoom : 1.0;
  return gpu::screen::sampling_for(span) == gpu::screen::Sampling::Smooth ? shell::Filter::Linear
                                                                          : shell::Filter::Nearest;
}

bool part_over_view(const app::OpenDocument& od) {
  return !od.viewed_channel && !od.alpha_channel_viewed && !od.layer_mask_viewed;
}

rawui::Sources sources(RawFrame& f) {
  rawui::Sources s;
  session::DevelopSession* session = f.session.get();
  s.shot = [session](const document::RawSource& src) -> std::optional<rawui::ShotInfo> {
    // The layer keeps the shot's description: a saved document whose raw file is gone, or one
    // whose file is still decoding, shows it too.
    const auto d = session ? session->decoded_for(src) : nullptr;
    const camcolor::AsShot& a = d ? d->shot : src.shot;
    return rawui::ShotInfo{
        a.camera,    a.lens,        a.iso_speed, a.shutter,           a.aperture,
        a.focal_len, a.temperature, a.tint,      a.baseline_exposure, a.no_color};
  };
  s.decoded = [session](const document::RawSource& src) -> std::optional<rawui::DecodedFacts> {
    const auto d = session ? session->decoded_for(src) : nullptr;
    if (!d) return std::nullopt;
    rawui::DecodedFacts facts;
    facts.clip = d->clip;
    facts.camera_color = d->profile.has_value();
    facts.spectral = d->profile && d->profile->color.camcal && d->profile->color.camcal->spectral;
    facts.infrared = d->extra_plane_ok;
    // The measurements come from the complete decode only; a half-size stand-in has none.
    if (const auto whole = session->develop_cache_lookup(src, 1.0f).image) {
      if (whole->blur && whole->blur->measured)
        facts.capture_blur = std::array{whole->blur->center, whole->blur->edge};
      const ca::CaFit& fit = whole->ca;
      facts.ca_fit =
          std::array{fit.red[0], fit.red[1], fit.red[2], fit.blue[0], fit.blue[1], fit.blue[2]};
    }
    return facts;
  };
  // A running haze view counts as work in flight for the panel's busy mark too.
  s.session_busy = [session] {
    return session && (session->busy_for_conversion() || session->haze_busy());
  };
  s.decoded_image = [session](const document::RawSource& src) {
    return session ? session->decoded_for(src) : nullptr;
  };
  return s;
}

}  // namespace rawsteps
