// The colour-fringe eyedropper of the raw develop panel.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "cmyk/mod.hpp"
#include "develop/pick.hpp"
#include "session/mod.hpp"

#include "app/rawedit.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/toolbar/mod.hpp"

namespace rawui {

std::optional<PickRect> fringe_sample_rect(double x, double y, std::uint64_t width,
                                           std::uint64_t height) {
  if (!(x >= 0.0) || !(y >= 0.0) || x >= static_cast<double>(width) ||
      y >= static_cast<double>(height))
    return std::nullopt;
  const auto X = static_cast<std::uint64_t>(std::floor(x));
  const auto Y = static_cast<std::uint64_t>(std::floor(y));
  return PickRect{X >= 4 ? X - 4 : 0, Y >= 4 ? Y - 4 : 0, std::min(X + 5, width),
                  std::min(Y + 5, height)};
}

ChromaHue screen_chroma_hue(const std::array<float, 3>& srgb) {
  std::array<double, 3> lin{};
  for (int c = 0; c < 3; ++c) {
    const double v = std::abs(static_cast<double>(srgb[c]));
    const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    lin[c] = std::copysign(l, static_cast<double>(srgb[c]));
  }
  // The published Oklab matrices for linear sRGB.
  const double l = std::cbrt(0.4122214708 * lin[0] + 0.5363325363 * lin[1] + 0.0514459929 * lin[2]);
  const double m = std::cbrt(0.2119034982 * lin[0] + 0.6806995451 * lin[1] + 0.1073969566 * lin[2]);
  const double s = std::cbrt(0.0883024619 * lin[0] + 0.2817188376 * lin[1] + 0.6299787005 * lin[2]);
  const double a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
  const double b = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
  double hue = std::atan2(b, a) * 180.0 / 3.14159265358979323846;
  if (hue < 0.0) hue += 360.0;
  if (hue >= 360.0) hue -= 360.0;
  return {static_cast<float>(std::hypot(a, b)), static_cast<float>(hue)};
}

std::optional<float> fringe_hue(std::span<const std::array<float, 3>> screen) {
  std::optional<ChromaHue> best;
  for (const auto& c : screen) {
    const ChromaHue ch = screen_chroma_hue(c);
    if (!best || ch.chroma > best->chroma) best = ch;
  }
  if (!best || !(best->chroma >= 0.05f)) return std::nullopt;
  return best->hue;
}

void apply_fringe_pick(app::App& app, develop::Develop d) {
  app.push_history("raw.h.fringe.pick");
  app.gesture_step_taken = true;
  app::set_develop(app, std::move(d), "raw.h.fringe.pick");
}

namespace {

// The armed layer of the active document, or none.
const document::Layer* target_layer(const app::App& app, const PickTarget& target) {
  if (!app.active || app.active->doc.editing_mask) return nullptr;
  const document::Document& doc = app.active->doc;
  const document::Layer* l = doc.content.active_layer();
  if (!l || !l->raw || doc.id != target.first || l->id != target.second) return nullptr;
  return l;
}

// Takes back the step of a click that turned the fringe view off for its sample, while it is the
// newest step: the view is on again and no undo is left that only turns it on.
void take_back_view_step(document::Document& doc, std::uint64_t step) {
  if (doc.history.entries.empty() || doc.history.entries.back().serial != step) return;
  const document::Layer* l = doc.content.active_layer();
  if (!l || !l->raw) return;
  develop::Develop d = l->raw->develop;
  d.defringe.view = true;
  for (document::DocumentContent* stack : {&doc.content, &doc.reduced})
    if (document::Layer* t = stack->active_layer(); t && t->raw) app::store_develop(*stack, *t, d);
  doc.history.drop_last(step);
}

// Samples the composite around (x, y) and stores the picked hue; a grey spot arms the
// eyedropper again. `view_step`: the serial of the step that turned the fringe view off for the
// sample, which takes the picked hue, or on a grey spot is dropped with the view on again.
void finish_fringe_pick(app::App& app, const app::Ui& ui, const PickTarget& target,
                        const PickRect& rect, std::optional<std::uint64_t> view_step) {
  const document::Document& doc = app.active->doc;
  const auto composite = app::sample_rect(app, {rect.x0, rect.y0, rect.x1, rect.y1});
  if (!composite) return;
  const auto mode = static_cast<color::ColorMode>(doc.content.mode);
  const auto space = static_cast<color::WorkingSpace>(doc.content.space);
  std::vector<std::array<float, 3>> screen;
  const std::uint64_t w = composite->colour.width(), h = composite->colour.height();
  screen.reserve(w * h);
  for (std::uint64_t py = 0; py < h; ++py)
    for (std::uint64_t px = 0; px < w; ++px) {
      const auto c = composite->colour.get(px, py);
      std::optional<float> k;
      if (composite->k) k = composite->k->get(px, py)[0];
      screen.push_back(color::mode_value_to_screen({c[0], c[1], c[2]}, k, mode, space));
    }
  const auto hue = fringe_hue(screen);
  if (!hue) {
    app.toast(ui, app.tr("raw.fringes.pick.gray"), true);
    state(app).fringe_pick = target;
    // A grey spot changes nothing: the view comes back and the step goes, or one undo would
    // only turn the view on again.
    if (view_step) take_back_view_step(app.active->doc, *view_step);
    return;
  }
  develop::Develop d = doc.content.active_layer()->raw->develop;
  develop::set_hue_from_pick(d.defringe, *hue);
  if (view_step) {
    // The record goes into the step the click began.
    app.gesture_step_taken = true;
    app::set_develop(app, std::move(d), "raw.h.fringe.pick");
    return;
  }
  apply_fringe_pick(app, std::move(d));
}

}  // namespace

void pick_fringe_color(app::App& app, const app::Ui& ui, double x, double y) {
  const auto armed = std::exchange(state(app).fringe_pick, std::nullopt);
  state(app).fringe_pending.reset();
  if (!armed) return;
  const document::Layer* l = target_layer(app, *armed);
  if (!l) return;
  const document::Document& doc = app.active->doc;
  const auto rect = fringe_sample_rect(x, y, doc.content.width, doc.content.height);
  if (!rect) return;
  if (l->raw->develop.defringe.view) {
    // The view paints every fringe one magenta or green over grey: the photo's own colours come
    // back with the view off.
    develop::Develop d = l->raw->develop;
    d.defringe.view = false;
    apply_fringe_pick(app, std::move(d));
    const auto& steps = app.active->doc.history.entries;
    state(app).fringe_pending =
        PendingFringePick{*armed, x, y, steps.empty() ? 0 : steps.back().serial};
    return;
  }
  finish_fringe_pick(app, ui, *armed, *rect, std::nullopt);
}

void poll_fringe_pick(app::App& app, const app::Ui& ui) {
  State& st = state(app);
  if (!st.fringe_pending) return;
  const PendingFringePick p = *st.fringe_pending;
  document::Document* clicked = nullptr;
  for (std::size_t i = 0; i < app.tab_count() && !clicked; ++i)
    if (app::OpenDocument* od = app.document_at(i); od && od->doc.id == p.target.first)
      clicked = &od->doc;
  // The clicked document in another tab: the pick waits for it to be shown again, as its photo
  // is developed where it is shown.
  if (clicked && app.active && &app.active->doc != clicked && !st.fringe_pick) return;
  const document::Layer* l = target_layer(app, p.target);
  if (!l || l->raw->develop.defringe.view || st.fringe_pick) {
    st.fringe_pending.reset();
    // Given up while the view is still off by the click's step alone (the eyedropper armed
    // again, here or in another tab): the step goes and the view comes back, as for a grey spot.
    const document::Layer* t = clicked ? clicked->content.active_layer() : nullptr;
    if (t && t->id == p.target.second && t->raw && !t->raw->develop.defringe.view)
      take_back_view_step(*clicked, p.step);
    return;
  }
  const document::Document& doc = app.active->doc;
  if (doc.view_dirty || session::is_stale(doc.content, *l)) return;
  if (const document::Layer* r = doc.reduced.active_layer();
      r && session::is_stale(doc.reduced, *r))
    return;
  st.fringe_pending.reset();
  if (const auto rect = fringe_sample_rect(p.x, p.y, doc.content.width, doc.content.height))
    finish_fringe_pick(app, ui, p.target, *rect, p.step);
}

std::optional<PickTarget> pick_target(const app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return std::nullopt;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw) return std::nullopt;
  return std::pair{app.active->doc.id, l->id};
}

void start_fringe_pick(app::App& app) {
  State& st = state(app);
  if (st.fringe_pick) {
    st.fringe_pick.reset();
    return;
  }
  st.fringe_pick = pick_target(app);
  if (st.fringe_pick) st.wb_pick.reset();
}

}  // namespace rawui
