#include "app/state.hpp"

#include <utility>

namespace app {

// ---- history and toasts ----

void App::push_history(std::string_view label_key) {
  std::string label = tr(label_key);
  if (!active) return;
  // A laid gradient's preview is in the layer until it is applied: a step taken over it (the
  // layers panel's opacity, blend or name) held the unapplied gradient, and its undo brought
  // back one that had been cancelled. An edit of the document applies the gradient first.
  commit_gradient();
  if (!active) return;
  active->doc.history.push(std::move(label), document::snapshot(active->doc));
}

void App::push_history_once(std::string_view label_key) {
  if (gesture_step_taken) return;
  push_history(label_key);
  gesture_step_taken = true;
}

void App::commit_gradient() {
  if (!active || !active->gradient) return;
  if (hooks.commit_gradient) {
    hooks.commit_gradient(*this, tr("h.gradient"));
    return;
  }
  // Without the renderer (an App made by a test) nothing was drawn: the gradient just ends.
  cancel_gradient();
}

void App::cancel_gradient() {
  if (!active || !active->gradient) return;
  GradientPreview g = std::move(*active->gradient);
  active->gradient.reset();
  g.full.cancel->request_cancel();
  document::Document& d = active->doc;
  if (g.snapshot) document::restore(d, std::move(*g.snapshot));
  // The preview lives in the reduced copy only, whose tiles the restore keeps: put it back too.
  if (g.reduced_at_start) d.reduced = std::move(*g.reduced_at_start);
  d.view_dirty = true;
}

void App::toast(const Ui& ui, std::string text, bool long_) {
  text = toasts::shortened(std::move(text));
  const double expiry = ui.time + (long_ ? LONG_TOAST_SECONDS : TOAST_SECONDS);
  for (Toast& t : toasts) {
    if (t.text == text) {
      t.expiry = expiry;  // the long flag stays as it was
      return;
    }
  }
  const bool full = toasts.size() >= MAX_TOASTS;
  toasts.push_back(Toast{std::move(text), expiry, long_});
  if (full) toasts.erase(toasts.begin());
}

void App::apply_history_size(std::uint64_t total) {
  const std::uint64_t budget = history::budget_for(total, settings.history_gb);
  history::set_current_budget(budget);
  if (active) active->doc.history.budget = budget;
  for (TabEntry& t : tabs)
    if (t.doc) t.doc->doc.history.budget = budget;
}

void App::history_moved() {
  for (const auto& h : handlers.history_moved) h(*this);
}

}  // namespace app
