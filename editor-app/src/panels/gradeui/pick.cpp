/*
 * Turns a canvas click into a grade qualifier: the colours are measured on the document's reduced
 * copy, while the result is written to the active layer of the full document, and the reduced copy
 * is then refreshed so that the next click measures the edited state. The pick, tab and matte
 * flags live in the window state shared with the two toggles. A per-frame step turns the matte
 * flag into the layer id that both copies of the document carry.
 */
#include "panels/gradeui/pick.hpp"

#include <algorithm>

#include "adjust/gradepick.hpp"
#include "app/state.hpp"
#include "document/cpu.hpp"
#include "gpu/document_composite.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/gradeui/tabs.hpp"
#include "panels/rawui/state.hpp"
#include "panels/scanui.hpp"

namespace gradeui {

namespace {

adjust::Adjustments* active_grade_layer(app::App& app) {
  if (!app.active) return nullptr;
  document::Layer* l = app.active->doc.content.active_layer();
  return l ? std::get_if<adjust::Adjustments>(&l->content) : nullptr;
}

// The layers [0, end) of the reduced copy composited, the colour lane in its stored encoding.
std::optional<raster::RgbaRaster> composite_range(const app::App& app,
                                                  const document::DocumentContent& doc,
                                                  std::size_t end) {
  auto c = app.hooks.composite(doc, end);
  if (!c) return std::nullopt;
  return std::move(c->colour);
}

}  // namespace

std::optional<std::vector<adjust::Qualifier::Sample>> qualifier_samples(app::App& app, float x,
                                                                        float y) {
  if (!app.active) return std::nullopt;
  const document::Document& d = app.active->doc;
  const document::DocumentContent& red = d.reduced;
  const std::size_t n = red.layers.size(), a = red.active;
  // For a graded layer the composite stops below it: with layer 2 of 5 active, layers 0 and 1 are
  // composed if it is an adjustment, layers 0 to 2 otherwise.
  const bool graded = a < n && red.layers[a].is_adjustment();
  // The graded layer's input, or everything up to the active layer.
  const std::size_t end = graded ? a : std::min(a + 1, n);
  std::optional<adjust::Prepared> stages;
  if (graded) {
    // Works on a copy with a neutral grade, so the layer's other steps still shape the samples but
    // its present grade does not shift the colours being measured.
    adjust::Adjustments own = std::get<adjust::Adjustments>(red.layers[a].content);
    own.grade = adjust::Grade{};
    stages = document::prepared_adjustment(red, own, red.width, red.height);
  }
  const float scale = d.content.width > 0
                          ? static_cast<float>(red.width) / static_cast<float>(d.content.width)
                          : 1.0f;
  const float qx = x * scale, qy = y * scale;
  // Written as a negated "inside" test so that a NaN coordinate is also rejected.
  if (!(qx >= 0.0f && qy >= 0.0f && qx < static_cast<float>(red.width) &&
        qy < static_cast<float>(red.height)))
    return std::nullopt;
  const auto composite = composite_range(app, red, end);
  if (!composite) return std::nullopt;
  return grade::pick_samples(*composite, stages ? &*stages : nullptr, color::mode_or_rgb(red.mode),
                             color::space_or_srgb(red.space), qx, qy);
}

bool qualifier_click(app::App& app, app::Ui& ui, float x, float y, bool extend) {
  auto& st = state(app);
  const auto samples = qualifier_samples(app, x, y);
  if (!samples || samples->empty()) return false;
  const document::Document& d = app.active->doc;
  // An existing qualifier is the starting point only when the reduced copy's active layer was an
  // adjustment as well; otherwise the samples were not taken at that layer's input and the default
  // qualifier is used.
  const bool sampled_graded = d.reduced.active < d.reduced.layers.size() &&
                              d.reduced.layers[d.reduced.active].is_adjustment();
  adjust::Qualifier q;
  if (const adjust::Adjustments* a = active_grade_layer(app); a && sampled_graded)
    q = a->grade.qualifier;
  if (extend) {
    q = q.extend(*samples);
  } else {
    adjust::Qualifier fitted = adjust::Qualifier::from_samples(*samples);
    // A fresh fit replaces the hue and the ranges but keeps the softness and inversion already
    // set.
    fitted.soft = q.soft;
    fitted.invert = q.invert;
    q = fitted;
    st.pick = false;
  }
  // Comes after the early return, so a missed click leaves no history step, and before the layer
  // is added, so one step covers both the new layer and its qualifier.
  app.push_history("grade.h.qualifier");
  app.gesture_step_taken = true;
  if (!active_grade_layer(app)) add_grade_layer(app);
  // Looked up again because the layer may have just been added; q is a copy and does not depend on
  // the earlier pointer.
  if (adjust::Adjustments* a = active_grade_layer(app)) a->grade.qualifier = q;
  if (app.active) {
    document::refresh_reduced(app.active->doc);
    app.active->doc.view_dirty = true;
    app.active->doc.changed = true;
  }
  if (!st.matte) {
    st.matte = true;
    app.toast(ui, app.tr("grade.qual.matte.on"), false);
  }
  return true;
}

void toggle_qualifier_pick(app::App& app) {
  auto& st = state(app);
  if (!st.open) app.fit_requested = true;
  st.open = true;
  st.tab = TAB_QUALIFIER;
  st.pick = !st.pick;
  if (st.pick) {
    // One canvas pick at a time.
    scanui::end_pick(app);
    rawui::state(app).wb_pick.reset();
    st.polygon_window.reset();
    st.polygon_double = false;
  }
}

void toggle_matte(app::App& app) {
  auto& st = state(app);
  if (!st.open) {
    app.fit_requested = true;
    st.open = true;
  }
  st.matte = !st.matte;
}

void keep_matte_layer(app::App& app) {
  if (!app.active || app.library.shown) return;
  document::Document& doc = app.active->doc;
  const document::Layer* l = doc.content.active_layer();
  std::optional<std::uint64_t> want;
  if (state(app).open && state(app).matte && l && l->is_adjustment()) want = l->id;
  // Without this comparison every frame would mark the view dirty and compose it again.
  if (want == doc.content.grade_selection_layer) return;
  doc.content.grade_selection_layer = want;
  doc.reduced.grade_selection_layer = want;
  doc.view_dirty = true;
}

}  // namespace gradeui
