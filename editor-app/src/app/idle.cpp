/*
 * Each frame, step reads the pressure level once, trims every open document's history if the
 * pressure check is due, then hands has_work's answer to the idle check, both checks keeping their
 * timing in app.trim_clock.
 */
#include "app/idle.hpp"

#include "app/state.hpp"
#include "shell/memory.hpp"

namespace idle {

namespace {

void trim_history(app::OpenDocument& d) {
  document::History& h = d.doc.history;
  // A budget of 900 MB gives a target of 300 MB.
  h.trim_to(h.budget / 3);
  // The record holds the tiles of the last copy alive; the next copy encodes them again.
  d.recovery_reuse.reset();
}

}  // namespace

bool has_work(const app::App& app, const app::Ui& ui) {
  if (ui.pointer_held || ui.input || app.operation) return true;
  if (!app.active) return false;
  const app::OpenDocument& d = *app.active;
  if (app.hooks.view_busy && app.hooks.view_busy(app)) return true;
  if (d.has_open_session()) return true;
  return app.hooks.raw_outstanding &&
         document::raw_layers_stale(d.doc.content, app.hooks.raw_outstanding);
}

void step(app::App& app, app::Ui& ui) {
  const double t = ui.time;
  const memory::MemoryPressure level = memory::pressure_level();
  if (memory::pressure_due(app.trim_clock, t, level)) {
    // The active document is held apart from the tab entries, whose doc may be empty, so both
    // places are visited.
    if (app.active) trim_history(*app.active);
    for (app::TabEntry& tab : app.tabs)
      if (tab.doc) trim_history(*tab.doc);
  }

  const memory::IdleActions act = memory::idle_step(app.trim_clock, t, has_work(app, ui), level);
  if (act.trim) {
    if (app.hooks.trim_view_caches) app.hooks.trim_view_caches(app);
    if (app.hooks.trim_gpu_caches) app.hooks.trim_gpu_caches();
  }
  if (act.release && app.hooks.release_gpu_caches) app.hooks.release_gpu_caches();
  // Asks for a later frame, so that the idle check runs again even without input.
  if (act.repaint_ms) ui.repaint_after(*act.repaint_ms);
}

}  // namespace idle
