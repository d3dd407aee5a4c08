// The logic pass's memory steps, after the recovery copies in its "misc" phase: under the
// system's memory pressure the undo histories are trimmed to a third of their budget, and once
// the application has had no work for a while the caches that are rebuilt on demand (the view
// composites of the tabs not shown, the GPU's spare textures) are given back, once per rest.
//
// UI thread only.
#pragma once

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace idle {

// Whether the application has work this frame: a held button, any input event, the operation
// slot; with an active document also its view's pending work or zoomed-in parts, an open
// session, or (without one) a raw layer still waiting for its develop.
bool has_work(const app::App& app, const app::Ui& ui);

// The pressure step, then the idle step.
void step(app::App& app, app::Ui& ui);

}  // namespace idle
