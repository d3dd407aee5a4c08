#include "filterdlg.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <imgui.h>

#include "app/mod.hpp"
#include "chan.hpp"
#include "filters/full.hpp"
#include "job.hpp"
#include "prof.hpp"

namespace filters {

namespace {

using app::App;
using command::Command;
using C = command::Command;

document::Layer* find_layer(std::vector<document::Layer>& layers, std::uint64_t id) {
  for (auto& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

// Puts a filter result into the layer's pixels (and black plane) or its mask.
void install(document::Layer& layer, FilterTarget result) {
  if (auto* lp = std::get_if<LayerPixels>(&result.value)) {
    if (auto* px = layer.pixels()) *px = std::move(lp->pixels);
    if (lp->black) layer.k_plane = std::move(*lp->black);
  } else {
    layer.mask = std::get<raster::MaskRaster>(std::move(result.value));
  }
}

void mark_changed(document::Document& d) {
  d.view_dirty = true;
  d.thumbnails_dirty = true;
  d.changed = true;
}

std::string_view history_key(const Filter& f) {
  if (const PlaneFilter* p = f.plane()) return text_key(p->kind);
  return "apply.image";
}

void remember(App& app, const Filter& f) {
  app.last_filter = f;
  app.last_filter_key = std::string(history_key(f));
  if (const PlaneFilter* p = f.plane()) app.filter_memory[static_cast<std::size_t>(p->kind)] = *p;
  if (const ApplyImage* a = f.apply_image()) app.last_apply_image = *a;
}

std::optional<FilterKind> kind_of(Command c) {
  const auto id = static_cast<unsigned>(c);
  const auto first = static_cast<unsigned>(C::FilterGaussian);
  if (id < first || id >= first + KIND_COUNT) return std::nullopt;
  return static_cast<FilterKind>(id - first);
}

}  // namespace

PlaneFilter start_setting(const App& app, FilterKind kind) {
  const std::uint8_t space = app.active ? app.active->doc.content.space : 0;
  PlaneFilter f = app.filter_memory[static_cast<std::size_t>(kind)].value_or(
      default_filter(kind, space));
  if (kind == FilterKind::Defringe) {
    f.mode = space;
    f.fringe.view = false;
  }
  return f;
}

std::optional<FilterTarget> layer_pixels(const std::vector<document::Layer>& layers,
                                         std::uint64_t id, bool want_mask) {
  for (const auto& l : layers) {
    if (l.id != id) continue;
    if (want_mask) {
      if (l.mask) return FilterTarget{*l.mask};
      return std::nullopt;
    }
    if (const auto* px = l.pixels()) return FilterTarget{LayerPixels{*px, l.k_plane}};
    return std::nullopt;
  }
  return std::nullopt;
}

Channels channel_mask(const app::OpenDocument& od) {
  if (!od.viewed_channel || *od.viewed_channel > 3) return ALL_CHANNELS;
  Channels c{false, false, false, false};
  c[*od.viewed_channel] = true;
  return c;
}

bool open_dialog(App& app, app::Ui& ui, const Filter& op) {
  if (!app.active) return false;
  if (app.hooks.commit_pending_edits) app.hooks.commit_pending_edits(app);
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  const document::Layer* layer = d.content.active_layer();
  const bool mask = d.editing_mask;
  const bool ok = layer && (mask ? layer->mask.has_value() : (layer->is_pixels() && !layer->raw));
  if (!ok) {
    app.toast(ui, app.tr("filter.no.target"), true);
    return false;
  }
  od.filter.reset();
  document::refresh_reduced(d);
  od.filter.emplace(app::FilterDialog{document::snapshot(d), d.reduced, op, true, layer->id, mask,
                                      std::nullopt});
  prof::step("filter dialog: first preview", [&] { preview_in_document(app); });
  return true;
}

void cancel(App& app) {
  if (!app.active || !app.active->filter) return;
  app::FilterDialog dlg = std::move(*app.active->filter);
  app.active->filter.reset();
  document::Document& d = app.active->doc;
  document::restore(d, std::move(dlg.snapshot));
  // The preview lives only in the reduced copy, whose tiles the restore keeps: put it back too.
  d.reduced = std::move(dlg.reduced_at_open);
  d.view_dirty = true;
}

void preview_in_document(App& app) {
  if (!app.active || !app.active->filter) return;
  app::OpenDocument& od = *app.active;
  app::FilterDialog& dlg = *od.filter;
  document::Document& d = od.doc;
  const auto target = layer_pixels(dlg.reduced_at_open.layers, dlg.target_layer, dlg.target_is_mask);
  document::Layer* shown = find_layer(d.reduced.layers, dlg.target_layer);
  if (!target || !shown) return;
  std::optional<FilterTarget> result;
  if (dlg.preview) {
    const raster::MaskRaster* sel = d.reduced_selection_mask ? &*d.reduced_selection_mask : nullptr;
    result = apply(dlg.op, *target, nullptr, sel, channel_mask(od), d.reduced.scale);
  }
  install(*shown, result ? std::move(*result) : *target);
  dlg.previewed = dlg.preview ? std::optional(dlg.op) : std::nullopt;
  d.view_dirty = true;
}

void frame_step(App& app) {
  if (!app.active || !app.active->filter) return;
  const app::FilterDialog& dlg = *app.active->filter;
  const bool stale = dlg.preview ? !dlg.previewed || !Filter::eq(*dlg.previewed, dlg.op)
                                 : dlg.previewed.has_value();
  if (stale) preview_in_document(app);
}

void apply_full(App& app, app::Ui& ui) {
  if (!app.active || !app.active->filter) return;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  app::FilterDialog dlg = std::move(*od.filter);
  od.filter.reset();
  // The reduced copy goes back to its state at open; the installed result refreshes it.
  d.reduced = dlg.reduced_at_open;
  const auto target = layer_pixels(d.content.layers, dlg.target_layer, dlg.target_is_mask);
  if (!target) return;
  remember(app, dlg.op);
  const std::string label_key(history_key(dlg.op));
  const Channels channels = channel_mask(od);
  std::optional<raster::MaskRaster> sel = d.selection_mask;
  if (d.content.width * d.content.height <= app::INLINE_PIXELS) {
    auto result = apply(dlg.op, *target, nullptr, sel ? &*sel : nullptr, channels, 1.0f);
    if (!result) return;
    app.push_history(label_key);
    if (document::Layer* l = find_layer(d.content.layers, dlg.target_layer))
      install(*l, std::move(*result));
    document::refresh_reduced(d);
    mark_changed(d);
    return;
  }

  // Large documents: the job filters copies (shared tiles) and the applier installs the result
  // only into the layer it came from, and only while that layer still holds the same tiles.
  FullInput in;
  in.target = *target;
  in.selection = std::move(sel);
  in.filter = dlg.op;
  in.width = d.content.width;
  in.height = d.content.height;
  in.channels = channels;
  const std::uint64_t revision = target_revision(*target);
  const std::uint64_t doc_id = d.id, layer_id = dlg.target_layer;
  const bool is_mask = dlg.target_is_mask;
  auto [tx, rx] = chan::make<app::Applier>();
  const job::JobPtr job = job::make_job();
  auto sender = std::make_shared<chan::Sender<app::Applier>>(std::move(tx));
  // Shared so that the copyable thread body can own the move-only input.
  auto input = std::make_shared<FullInput>(std::move(in));
  std::function<void()> body = [input, job, sender, revision, doc_id, layer_id, is_mask,
                                label_key]() mutable {
    auto done = job::run(job, false, [&] {
      return prof::step("filter at full size", [&] { return filter_full(std::move(*input)); });
    });
    // A cancelled pass is never handed on, whatever it produced.
    if (!done.cancelled && done.value) {
      sender->send(app::Applier([result = std::move(*done.value), revision, doc_id, layer_id,
                                 is_mask, label_key](App& a) mutable {
        const auto [found, index] = a.find_tab_by_document_id(doc_id);
        app::OpenDocument* od = found ? a.document_at(index) : nullptr;
        if (!od) return;
        const auto now = layer_pixels(od->doc.content.layers, layer_id, is_mask);
        if (!now || target_revision(*now) != revision) {
          a.result_toasts.emplace_back(a.tr("op.failed"), true);
          return;
        }
        if (a.active && &*a.active == od) a.push_history(label_key);
        else od->doc.history.push(a.tr(label_key), document::snapshot(od->doc));
        if (document::Layer* l = find_layer(od->doc.content.layers, layer_id))
          install(*l, std::move(result));
        document::refresh_reduced(od->doc);
        mark_changed(od->doc);
      }));
    }
    sender.reset();
  };
  app::BackgroundOp op;
  op.label = app.tr("op.filter");
  op.job = job;
  auto receiver = std::make_shared<chan::Receiver<app::Applier>>(std::move(rx));
  op.try_receive = [receiver] {
    auto got = receiver->try_recv();
    switch (got.status) {
      case chan::Status::Message:
        return app::BackgroundOp::Reply{app::BackgroundOp::Reply::Done, std::move(*got.value)};
      case chan::Status::Empty:
        return app::BackgroundOp::Reply{};
      case chan::Status::Disconnected:
        break;
    }
    return app::BackgroundOp::Reply{app::BackgroundOp::Reply::Gone, {}};
  };
  app.operation = std::move(op);
  if (app.hooks.spawn)
    app.hooks.spawn("operation", std::move(body));
  else
    app::spawn_named("operation", std::move(body));
  (void)ui;
}

void repeat_last(App& app, app::Ui& ui) {
  if (!app.last_filter) return;
  if (open_dialog(app, ui, *app.last_filter)) apply_full(app, ui);
}

bool run_command(App& app, app::Ui& ui, Command c) {
  if (const auto kind = kind_of(c)) {
    open_dialog(app, ui, Filter{start_setting(app, *kind)});
    return true;
  }
  switch (c) {
    case C::RepeatFilter:
      repeat_last(app, ui);
      return true;
    case C::ApplyFilter:
      apply_full(app, ui);
      return true;
    case C::CancelFilter:
      cancel(app);
      return true;
    default:
      return false;
  }
}

namespace {

// A slider of a value shown as value * factor; true when it changed.
bool slider(const App& app, const char* key, float& v, float lo, float hi, float factor, bool log,
            const char* format) {
  float shown = v * factor;
  const std::string label = app.tr(key);
  const bool changed = ImGui::SliderFloat(label.c_str(), &shown, lo, hi, format,
                                          log ? ImGuiSliderFlags_Logarithmic : 0);
  if (changed) v = std::clamp(shown, lo, hi) / factor;
  return changed;
}

void controls(const App& app, PlaneFilter& f) {
  switch (f.kind) {
    case FilterKind::Gaussian:
      slider(app, "filter.radius", f.p1, 0.1f, 250.0f, 1.0f, true, "%.1f px");
      break;
    case FilterKind::Motion:
      slider(app, "filter.angle", f.p1, -90.0f, 90.0f, 1.0f, false, "%.0f°");
      slider(app, "filter.distance", f.p2, 1.0f, 2000.0f, 1.0f, true, "%.0f px");
      break;
    case FilterKind::HighPass:
      slider(app, "filter.radius", f.p1, 0.1f, 500.0f, 1.0f, true, "%.1f px");
      break;
    case FilterKind::Unsharp:
      slider(app, "filter.amount", f.p1, 1.0f, 500.0f, 100.0f, false, "%.0f %%");
      slider(app, "filter.radius", f.p2, 0.1f, 250.0f, 1.0f, true, "%.1f px");
      slider(app, "filter.threshold", f.p3, 0.0f, 255.0f, 255.0f, false, "%.0f");
      break;
    case FilterKind::Noise: {
      slider(app, "filter.amount", f.p1, 0.0f, 100.0f, 100.0f, false, "%.0f %%");
      int dist = f.mode != 0 ? 1 : 0;
      ImGui::RadioButton(app.tr("filter.uniform").c_str(), &dist, 0);
      ImGui::SameLine();
      ImGui::RadioButton(app.tr("filter.gaussian.dist").c_str(), &dist, 1);
      f.mode = static_cast<std::uint8_t>(dist);
      bool mono = f.mono != 0;
      ImGui::Checkbox(app.tr("filter.mono").c_str(), &mono);
      f.mono = mono ? 1 : 0;
      break;
    }
    case FilterKind::Median:
    case FilterKind::Minimum:
    case FilterKind::Maximum: {
      int r = static_cast<int>(whole_radius(f.p1));
      if (ImGui::SliderInt(app.tr("filter.radius").c_str(), &r, 1, 100, "%d px"))
        f.p1 = static_cast<float>(std::clamp(r, 1, 100));
      break;
    }
    case FilterKind::Defringe:
      slider(app, "filter.amount", f.fringe.purple.amount, 0.0f, 100.0f, 1.0f, false, "%.0f");
      slider(app, "filter.amount", f.fringe.green.amount, 0.0f, 100.0f, 1.0f, false, "%.0f");
      break;
  }
}

}  // namespace

void dialog_window(App& app, app::Ui& ui) {
  if (!app.active || !app.active->filter) return;
  app::FilterDialog& dlg = *app.active->filter;
  PlaneFilter* pf = std::get_if<PlaneFilter>(&dlg.op.value);
  const std::string title = app.tr(history_key(dlg.op)) + "###filter-dialog";
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_Appearing);
  bool apply_now = false, cancel_now = false;
  if (ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse)) {
    if (pf) controls(app, *pf);
    ImGui::Checkbox(app.tr("filter.preview").c_str(), &dlg.preview);
    apply_now = ImGui::Button(app.tr("filter.ok").c_str());
    ImGui::SameLine();
    cancel_now = ImGui::Button(app.tr("cancel").c_str());
  }
  ImGui::End();
  if (apply_now)
    apply_full(app, ui);
  else if (cancel_now)
    cancel(app);
  else
    frame_step(app);
}

}  // namespace filters
