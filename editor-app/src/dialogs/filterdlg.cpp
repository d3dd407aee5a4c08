#include "dialogs/filterdlg.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include <imgui.h>

#include "app/bgop.hpp"
#include "app/mod.hpp"
#include "chan.hpp"
#include "dialogs/fringes.hpp"
#include "document/convert.hpp"
#include "filters/full.hpp"
#include "gpu/document_composite.hpp"
#include "job.hpp"
#include "loupe.hpp"
#include "raster/flatten.hpp"
#include "raster/resample.hpp"
#include "shell/prof.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"

namespace filterdlg {

// The core's filter records and runs, which this dialog edits and previews.
using filters::ALL_CHANNELS;
using filters::apply;
using filters::ApplyImage;
using filters::Channels;
using filters::default_apply_image;
using filters::Filter;
using filters::filter_full;
using filters::FilterKind;
using filters::FilterTarget;
using filters::FullInput;
using filters::FullPreview;
using filters::KIND_COUNT;
using filters::LayerPixels;
using filters::PlaneFilter;
using filters::text_key;

using loupe::loupe_crop;
using loupe::LOUPE_HEIGHT_PT;
using loupe::loupe_image;
using loupe::loupe_margin;
using loupe::loupe_rect;
using loupe::LOUPE_WIDTH_PT;
using loupe::LoupeRect;
using loupe::LoupeTask;

Memory& memory(app::App& app) {
  return app.parts.get<Memory>();
}

const Memory& memory(const app::App& app) {
  return app.parts.get<Memory>();
}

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

// An applied mask result is the mask from now on: the window shapes it was rendered from go,
// or the next edit of a window would render them again over the filtered mask.
void drop_windows_of_mask(document::Document& d, std::uint64_t layer, bool is_mask) {
  if (!is_mask) return;
  for (document::DocumentContent* c : {&d.content, &d.reduced})
    if (document::Layer* l = find_layer(c->layers, layer)) l->windows.clear();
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

// Repeat replays the last of the nine filters; Apply Image keeps only its own settings, for the
// next time its dialog opens.
void remember(App& app, const Filter& f) {
  Memory& m = memory(app);
  if (const PlaneFilter* p = f.plane()) {
    m.last = f;
    app.last_filter_key = std::string(history_key(f));
    m.settings[static_cast<std::size_t>(p->kind)] = *p;
  }
  if (const ApplyImage* a = f.apply_image()) m.apply_image = *a;
}

// Apply Image's source at the size of `content`: a pixel layer of it, or its composite; in
// `into`'s colour mode and working space when given and different (through RGB, a CMYK source
// with its black plane).
std::optional<raster::Rgba16Raster> source_of(const App& app, const ApplyImage& a,
                                              const document::DocumentContent& content,
                                              const document::DocumentContent* into = nullptr) {
  document::Layer source;
  if (a.layer) {
    for (const auto& l : content.layers)
      if (l.id == *a.layer && l.pixels()) {
        source.content = document::Pixels{*l.pixels()};
        source.k_plane = l.k_plane;
      }
    if (!source.pixels()) return std::nullopt;
  } else {
    const auto merged = app.hooks.composite(content, content.layers.size());
    if (!merged) return std::nullopt;
    source.content = document::Pixels{raster::to_rgba16(merged->colour)};
    if (merged->k) source.k_plane = raster::to_rgba16(*merged->k);
  }
  if (into && (into->mode != content.mode || into->space != content.space))
    document::convert_layer(source, content.mode, content.space, into->mode, into->space);
  return std::move(*source.pixels());
}

// The document that provides the source: the one named when it is open, the active one when
// none is named; a named document that was closed gives none.
const document::Document* source_document(const App& app, const ApplyImage& a, bool reduced_size,
                                          const document::DocumentContent** content) {
  const auto [found, index] = app.find_tab_by_document_id(a.document);
  const app::OpenDocument* od = found ? app.document_at(index) : nullptr;
  if (!od && a.document == 0) od = app.active ? &*app.active : nullptr;
  if (!od) return nullptr;
  *content = reduced_size ? &od->doc.reduced : &od->doc.content;
  return &od->doc;
}

std::optional<raster::Rgba16Raster> source_for(const App& app, const Filter& f, bool reduced_size) {
  const ApplyImage* a = f.apply_image();
  if (!a) return std::nullopt;
  const document::DocumentContent* content = nullptr;
  if (!source_document(app, *a, reduced_size, &content)) return std::nullopt;
  const document::DocumentContent* into =
      app.active ? &(reduced_size ? app.active->doc.reduced : app.active->doc.content) : nullptr;
  return source_of(app, *a, *content, into);
}

// Apply Image's source at full size. The active document's comes from its state at open, so
// that a full-size preview installed in the document never feeds back into its own source.
std::optional<raster::Rgba16Raster> full_source(const App& app, const app::FilterDialog& dlg,
                                                const Filter& op) {
  const ApplyImage* a = op.apply_image();
  if (!a || !app.active) return std::nullopt;
  const document::Document& d = app.active->doc;
  if (a->document == d.id || a->document == 0) return source_of(app, *a, dlg.snapshot.image);
  return source_for(app, op, false);
}

bool source_fits(const std::optional<raster::Rgba16Raster>& src, const document::Document& d) {
  return src && src->width() == d.content.width && src->height() == d.content.height;
}

bool same_op(const std::optional<Filter>& a, const std::optional<Filter>& b) {
  if (!a || !b) return !a && !b;
  return Filter::eq(*a, *b);
}

std::optional<Filter> current_op(const app::FilterDialog& dlg) {
  return dlg.preview ? std::optional(dlg.op) : std::nullopt;
}

// Median and the fringe removal are too slow to follow a dragged slider.
bool slow(const std::optional<Filter>& op) {
  const PlaneFilter* p = op ? op->plane() : nullptr;
  return p && (p->kind == FilterKind::Median || p->kind == FilterKind::Defringe);
}

bool spawn(App& app, std::string name, std::function<void()> body) {
  return app.hooks.spawn(std::move(name), std::move(body));
}

// Puts the unfiltered target from the state at open back into the document's layer, after a
// full-size preview was installed there.
void put_back_unfiltered(document::Document& d, app::FilterDialog& dlg) {
  if (!dlg.installed) return;
  const auto target = layer_pixels(dlg.snapshot.image.layers, dlg.target_layer, dlg.target_is_mask);
  if (document::Layer* l = find_layer(d.content.layers, dlg.target_layer); l && target)
    install(*l, *target);
  dlg.installed.reset();
  d.view_dirty = true;
}

void stop_full_preview(app::FilterDialog& dlg) {
  if (dlg.cancel_flag) dlg.cancel_flag->request_cancel();
  dlg.cancel_flag.reset();
  dlg.running.reset();
}

std::optional<FilterKind> kind_of(Command c) {
  const auto id = static_cast<unsigned>(c);
  const auto first = static_cast<unsigned>(C::FilterGaussian);
  if (id < first || id >= first + KIND_COUNT) return std::nullopt;
  return static_cast<FilterKind>(id - first);
}

}  // namespace

float log_position(float v, float min, float max) {
  const float c = std::clamp(std::isnan(v) ? min : v, min, max);
  return std::log(c / min) / std::log(max / min);
}

float log_value(float t, float min, float max) {
  const float v = min * std::exp(std::clamp(t, 0.0f, 1.0f) * std::log(max / min));
  const float r = v < 10.0f ? std::round(v * 10.0f) / 10.0f : std::round(v);
  return std::clamp(r, min, max);
}

std::string fmt_radius(float t, float min, float log_range) {
  const float v = min * std::exp(t * log_range);
  if (v < 10.0f) return fmt::format("{:.1f} px", v);
  return fmt::format("{:.0f} px", v);
}

std::string fmt_scale(float v) {
  return fmt::format("{:.3f}", v);
}

std::string fmt_whole(float v) {
  return ui::true_minus(fmt::format("{:.0f}", v));
}

std::string fmt_angle(float v) {
  return ui::true_minus(ui::fmt_degrees(v));
}

std::array<float, 2> loupe_start(const document::Document& d) {
  const std::uint64_t w = d.content.width, h = d.content.height;
  if (d.selection && !d.selection->inverted) {
    const raster::Rect r = selection::pixel_rect(selection::bounds(d.selection->shape), w, h);
    if (!r.empty())
      return {static_cast<float>(r.x0 + r.x1) / 2.0f, static_cast<float>(r.y0 + r.y1) / 2.0f};
  }
  return {static_cast<float>(w) / 2.0f, static_cast<float>(h) / 2.0f};
}

PlaneFilter start_setting(const App& app, FilterKind kind) {
  const std::uint8_t space = app.active ? app.active->doc.content.space : 0;
  PlaneFilter f =
      memory(app).settings[static_cast<std::size_t>(kind)].value_or(default_filter(kind, space));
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

Channels channel_mask(const app::OpenDocument& od, const Filter* op) {
  if (!od.viewed_channel || *od.viewed_channel > 3) {
    const PlaneFilter* p = op ? op->plane() : nullptr;
    // The same grain in a and b would be colour speckles, where monochromatic noise promises
    // grey grain.
    if (p && p->kind == FilterKind::Noise && p->mono != 0 &&
        od.doc.content.mode == document::MODE_LAB)
      return {true, false, false, true};
    return ALL_CHANNELS;
  }
  Channels c{false, false, false, false};
  c[*od.viewed_channel] = true;
  return c;
}

bool open_dialog(App& app, app::Ui& ui, const Filter& op) {
  if (!app.active) return false;
  // A Move drag still held is its own step first: the dialog's snapshot and the filtered
  // pixels must see the moved layer, or the move's undo would take the filter with it.
  app.commit_pending_edits();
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
  app::FilterDialog& dlg = od.filter.emplace();
  dlg.snapshot = document::snapshot(d);
  dlg.reduced_at_open = d.reduced;
  dlg.op = op;
  dlg.preview = true;
  dlg.target_layer = layer->id;
  dlg.target_is_mask = mask;
  dlg.loupe_center = loupe_start(d);
  prof::step("filter dialog: first preview", [&] { preview_in_document(app); });
  return true;
}

void cancel(App& app) {
  if (!app.active || !app.active->filter) return;
  app::FilterDialog dlg = std::move(*app.active->filter);
  app.active->filter.reset();
  stop_full_preview(dlg);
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
  const auto target =
      layer_pixels(dlg.reduced_at_open.layers, dlg.target_layer, dlg.target_is_mask);
  document::Layer* shown = find_layer(d.reduced.layers, dlg.target_layer);
  if (!target || !shown) return;
  std::optional<FilterTarget> result;
  if (dlg.preview) {
    const raster::MaskRaster* sel = d.reduced_selection_mask ? &*d.reduced_selection_mask : nullptr;
    // The source is read from the state at open, so the preview never blends itself in.
    std::optional<raster::Rgba16Raster> src;
    if (const ApplyImage* a = dlg.op.apply_image()) {
      if (a->document == d.id || a->document == 0)
        src = source_of(app, *a, dlg.reduced_at_open);
      else
        src = source_for(app, dlg.op, true);
      // Another document's reduced copy may have another scale: its source is brought to this
      // one's size.
      if (src && (src->width() != target->width() || src->height() != target->height()))
        src = raster::resized(*src, target->width(), target->height());
    }
    result = apply(dlg.op, *target, src ? &*src : nullptr, sel, channel_mask(od, &dlg.op),
                   d.reduced.scale);
  }
  install(*shown, result ? std::move(*result) : *target);
  dlg.previewed = dlg.preview ? std::optional(dlg.op) : std::nullopt;
  d.view_dirty = true;
}

bool full_preview_may_start(const FullPreviewGate& g) {
  // Document sides stay far below 2^32 (document::MAX_SIDE), so the product cannot wrap.
  return g.width * g.height <= FULL_PREVIEW_PIXELS && g.reduced_current && !g.running &&
         !g.failed && !g.pointer_held;
}

std::optional<double> frame_step(App& app, bool pointer_held) {
  if (!app.active || !app.active->filter) return std::nullopt;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  app::FilterDialog& dlg = *od.filter;
  std::optional<double> again;
  const auto want = [&again](double ms) {
    if (!again || ms < *again) again = ms;
  };
  const std::optional<Filter> current = current_op(dlg);
  if (!same_op(current, dlg.previewed)) {
    if (slow(current) && pointer_held)
      want(0.0);  // catches up when the button is released
    else
      prof::step("filter dialog: preview", [&] { preview_in_document(app); });
  }

  // The full-size preview: collect the running one without waiting.
  if (dlg.running) {
    auto got = dlg.running->rx->try_recv();
    if (got.status == chan::Status::Empty) {
      want(30.0);
    } else {
      const Filter ran = dlg.running->op;
      dlg.running.reset();
      dlg.cancel_flag.reset();
      std::optional<FilterTarget> result;
      if (got.status == chan::Status::Message) result = std::move(got.value->result);
      if (!result) {
        dlg.failed = ran;
      } else if (current && Filter::eq(*current, ran)) {
        if (document::Layer* l = find_layer(d.content.layers, dlg.target_layer)) {
          install(*l, std::move(*result));
          dlg.installed = ran;
          // Only the view: until Apply records it, the document is not edited.
          d.view_dirty = true;
        }
      }
    }
  }
  if (!dlg.running && !same_op(current, dlg.installed)) {
    if (!current) {
      put_back_unfiltered(d, dlg);
    } else if (full_preview_may_start({d.content.width, d.content.height,
                                       same_op(current, dlg.previewed), false,
                                       same_op(current, dlg.failed), pointer_held})) {
      std::optional<FilterTarget> target =
          layer_pixels(dlg.snapshot.image.layers, dlg.target_layer, dlg.target_is_mask);
      std::optional<raster::Rgba16Raster> src = full_source(app, dlg, *current);
      if (current->apply_image() && !source_fits(src, d)) src.reset();
      std::optional<raster::MaskRaster> sel = d.selection_mask;
      const Channels channels = channel_mask(od, &*current);
      if (target) {
        const job::JobPtr job = job::make_job();
        auto [tx, rx] = chan::make<FullPreview>();
        auto sender = std::make_shared<chan::Sender<FullPreview>>(std::move(tx));
        auto input = std::make_shared<std::tuple<FilterTarget, std::optional<raster::Rgba16Raster>,
                                                 std::optional<raster::MaskRaster>>>(
            std::move(*target), std::move(src), std::move(sel));
        const Filter op = *current;
        std::function<void()> body = [job, sender, input, op, channels]() mutable {
          // A flag set before the work starts: no result at all.
          if (!job->is_cancelled()) {
            auto done = job::run(job, false, [&] {
              return prof::step("filter preview at full size", [&] {
                const auto& [t, source, mask] = *input;
                return apply(op, t, source ? &*source : nullptr, mask ? &*mask : nullptr, channels,
                             1.0f);
              });
            });
            std::optional<FilterTarget> result;
            if (!done.cancelled && done.value) result = std::move(*done.value);
            input.reset();
            sender->send(FullPreview{settings_key(op), std::move(result)});
          }
          sender.reset();
        };
        dlg.cancel_flag = job;
        dlg.running = app::FilterDialog::FullRun{
            op, std::make_shared<chan::Receiver<FullPreview>>(std::move(rx))};
        if (!spawn(app, "full-preview", std::move(body))) {
          dlg.running.reset();
          dlg.cancel_flag.reset();
          dlg.failed = op;
        } else {
          want(30.0);
        }
      }
    }
  }
  if (!same_op(current_op(dlg), dlg.previewed)) want(0.0);
  return again;
}

void apply_full(App& app, app::Ui& ui) {
  if (!app.active || !app.active->filter) return;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  // The fringe view is a way of looking at the preview: Apply removes the fringes whatever the
  // view shows, and a full-size preview of the view is not the result.
  if (auto* p = std::get_if<PlaneFilter>(&od.filter->op.value);
      p && p->kind == FilterKind::Defringe)
    p->fringe.view = false;
  const bool same = od.filter->preview && od.filter->installed &&
                    Filter::eq(*od.filter->installed, od.filter->op);
  // A source of another size (its document was resized meanwhile) leaves the dialog open, so
  // that another source can be chosen.
  // The settings are remembered for the next time before the source is checked: a refused
  // Apply still keeps what the user set.
  remember(app, od.filter->op);
  std::optional<raster::Rgba16Raster> src;
  if (od.filter->op.apply_image() && !same) {
    src = full_source(app, *od.filter, od.filter->op);
    if (!source_fits(src, d)) {
      app.toast(ui, app.tr("apply.size.mismatch"), true);
      return;
    }
  }
  app::FilterDialog dlg = std::move(*od.filter);
  od.filter.reset();
  const std::string label_key(history_key(dlg.op));
  // The reduced copy goes back to its state at open; the installed result refreshes it. The
  // target's baseline record may already pair the full-size preview with its reduced layer: kept
  // with the layer put back, the refresh would take that unfiltered layer for the result's.
  d.reduced = dlg.reduced_at_open;
  d.tile_baseline.erase(dlg.target_layer);
  if (same) {
    // The layer already holds the full-size result: only the step is recorded.
    stop_full_preview(dlg);
    d.history.push(app.tr(label_key), std::move(dlg.snapshot));
    drop_windows_of_mask(d, dlg.target_layer, dlg.target_is_mask);
    document::refresh_reduced(d);
    mark_changed(d);
    return;
  }
  put_back_unfiltered(d, dlg);
  const auto target = layer_pixels(dlg.snapshot.image.layers, dlg.target_layer, dlg.target_is_mask);
  if (!target || !find_layer(d.content.layers, dlg.target_layer)) {
    stop_full_preview(dlg);
    document::restore(d, std::move(dlg.snapshot));
    return;
  }
  const Channels channels = channel_mask(od, &dlg.op);
  FullInput in;
  // A full-size preview of exactly this setting is adopted: the job waits for it instead of
  // filtering again, and dropping the dialog's flag keeps it from being cancelled.
  if (dlg.running && Filter::eq(dlg.running->op, dlg.op)) {
    in.preview = std::move(*dlg.running->rx);
    dlg.running.reset();
    dlg.cancel_flag.reset();
  }
  stop_full_preview(dlg);
  in.target = *target;
  in.selection = d.selection_mask;
  in.source = std::move(src);
  in.filter = dlg.op;
  in.width = d.content.width;
  in.height = d.content.height;
  in.channels = channels;
  if (!bgop::runs_threaded(d.content.width, d.content.height)) {
    auto result = prof::step("filter at full size", [&] { return filter_full(std::move(in)); });
    if (!result) {
      document::restore(d, std::move(dlg.snapshot));
      return;
    }
    d.history.push(app.tr(label_key), std::move(dlg.snapshot));
    if (document::Layer* l = find_layer(d.content.layers, dlg.target_layer))
      install(*l, std::move(*result));
    drop_windows_of_mask(d, dlg.target_layer, dlg.target_is_mask);
    document::refresh_reduced(d);
    mark_changed(d);
    return;
  }

  // Large documents: the job filters copies (shared tiles) and the applier installs the result
  // only into the layer it came from, and only while that layer still holds the same tiles.
  const std::uint64_t revision = target_revision(*target);
  const std::uint64_t doc_id = d.id, layer_id = dlg.target_layer;
  const bool is_mask = dlg.target_is_mask;
  auto [tx, rx] = chan::make<app::Applier>();
  const job::JobPtr job = job::make_job();
  auto sender = std::make_shared<chan::Sender<app::Applier>>(std::move(tx));
  // Shared so that the copyable thread body can own the move-only input.
  auto input = std::make_shared<FullInput>(std::move(in));
  std::function<void()> body = [input, job, sender, revision, doc_id, layer_id, is_mask, label_key,
                                timing = bgop::timing_label(app.tr("op.filter"))]() mutable {
    auto done = prof::step(timing, [&] {
      return job::run(job, false, [&] {
        return prof::step("filter at full size", [&] { return filter_full(std::move(*input)); });
      });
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
        if (a.active && &*a.active == od)
          a.push_history(label_key);
        else
          od->doc.history.push(a.tr(label_key), document::snapshot(od->doc));
        if (document::Layer* l = find_layer(od->doc.content.layers, layer_id))
          install(*l, std::move(result));
        drop_windows_of_mask(od->doc, layer_id, is_mask);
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
  app.hooks.spawn("operation", std::move(body));
}

std::optional<double> update_loupe(App& app, float ppp, ui::TextureStore* textures,
                                   bool pointer_held) {
  if (!app.active || !app.active->filter) return std::nullopt;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  app::FilterDialog& dlg = *od.filter;
  const std::uint64_t w = d.content.width, h = d.content.height;
  const LoupeRect rect = loupe_rect(dlg.loupe_center, ppp, w, h);
  dlg.loupe_rect = rect;
  std::optional<Filter> current = current_op(dlg);
  std::optional<double> again;
  // While a slow filter's slider is dragged the shown image stays; a moved window shows the
  // unfiltered pixels of the new place meanwhile.
  if (slow(current) && pointer_held && dlg.loupe_shown) {
    if (dlg.loupe_shown->rect == rect) return 0.0;
    current.reset();
    again = 0.0;
  }
  if (dlg.loupe_pending) {
    auto got = dlg.loupe_pending->rx->try_recv();
    if (got.status == chan::Status::Empty) return 16.0;
    const app::FilterDialog::LoupeView ran = dlg.loupe_pending->view;
    dlg.loupe_pending.reset();
    // A job without an image leaves the last one; the next change tries again.
    if (got.status != chan::Status::Message || !*got.value) return again;
    const raster::ByteImage& image = **got.value;
    if (textures && image.width > 0 && image.height > 0)
      dlg.loupe_texture = textures->put("filter-loupe", image.width, image.height,
                                        image.bytes.data(), ui::TextureOptions{});
    dlg.loupe_shown = ran;
  }
  if (dlg.loupe_shown && dlg.loupe_shown->rect == rect && same_op(dlg.loupe_shown->op, current))
    return again;

  LoupeTask task;
  task.content = dlg.snapshot.image;
  task.window = rect;
  task.crop = loupe_crop(rect, loupe_margin(current), w, h);
  task.filter = current;
  task.target_layer = dlg.target_layer;
  task.target_is_mask = dlg.target_is_mask;
  task.selection = d.selection_mask;
  if (current && current->apply_image()) {
    task.source = full_source(app, dlg, *current);
    if (!source_fits(task.source, d)) task.source.reset();
  }
  task.channels = channel_mask(od, current ? &*current : nullptr);
  auto [tx, rx] = chan::make<std::optional<raster::ByteImage>>();
  auto sender = std::make_shared<chan::Sender<std::optional<raster::ByteImage>>>(std::move(tx));
  auto owned = std::make_shared<LoupeTask>(std::move(task));
  std::function<void()> body = [owned, sender]() mutable {
    sender->send(loupe_image(std::move(*owned)));
    owned.reset();
    sender.reset();
  };
  dlg.loupe_pending = app::FilterDialog::LoupeRun{
      {current, rect},
      std::make_shared<chan::Receiver<std::optional<raster::ByteImage>>>(std::move(rx))};
  if (!spawn(app, "filter dialog: 100 % view", std::move(body))) {
    dlg.loupe_pending.reset();
    return again;
  }
  return 16.0;
}

void move_loupe(App& app, std::array<float, 2> image_point) {
  if (!app.active || !app.active->filter) return;
  app.active->filter->loupe_center = image_point;
}

void draw_view_area(const App& app, ImDrawList* dl, std::array<float, 2> origin, float zoom) {
  if (!app.active || !app.active->filter) return;
  const loupe::LoupeRect& r = app.active->filter->loupe_rect;
  if (r.width == 0 || r.height == 0) return;
  const auto at = [&](std::uint64_t x, std::uint64_t y) {
    return ImVec2(origin[0] + static_cast<float>(x) * zoom,
                  origin[1] + static_cast<float>(y) * zoom);
  };
  dl->AddRect(at(r.x, r.y), at(r.x + r.width, r.y + r.height), IM_COL32(240, 166, 58, 255), 0.0f, 0,
              1.5f);
}

ApplyImage apply_image_start(const App& app) {
  const std::uint64_t active_id = app.active ? app.active->doc.id : 0;
  ApplyImage a = memory(app).apply_image.value_or(default_apply_image(active_id));
  const auto [found, index] = app.find_tab_by_document_id(a.document);
  const app::OpenDocument* od = found ? app.document_at(index) : nullptr;
  const bool same_size = od && app.active &&
                         od->doc.content.width == app.active->doc.content.width &&
                         od->doc.content.height == app.active->doc.content.height;
  if (!same_size) {
    a.document = active_id;
    a.layer.reset();
    od = app.active ? &*app.active : nullptr;
  }
  if (a.layer && od) {
    bool exists = false;
    for (const auto& l : od->doc.content.layers)
      exists = exists || (l.id == *a.layer && l.is_pixels());
    if (!exists) a.layer.reset();
  }
  return a;
}

void repeat_last(App& app, app::Ui& ui) {
  std::optional<Filter> last = memory(app).last;
  if (!last) return;
  // Remove Color Fringes works in the document's own working space, which may not be the one
  // of the document it was last used on.
  if (auto* p = std::get_if<PlaneFilter>(&last->value); p && p->kind == FilterKind::Defringe)
    p->mode = app.active ? app.active->doc.content.space : 0;
  if (open_dialog(app, ui, *last)) apply_full(app, ui);
}

bool run_command(App& app, app::Ui& ui, Command c) {
  if (const auto kind = kind_of(c)) {
    open_dialog(app, ui, Filter{start_setting(app, *kind)});
    return true;
  }
  switch (c) {
    case C::ApplyImage:
      if (app.active) open_dialog(app, ui, Filter{apply_image_start(app)});
      return true;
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

const ImVec4 TEXT_HEADING{230 / 255.0f, 230 / 255.0f, 230 / 255.0f, 1.0f};

// A typed slider of a value stored as shown / factor; true when it changed.
bool slider(const App& app, const char* key, const char* tip, float& v, float lo, float hi,
            float reset, float factor, std::uint8_t decimals, const ui::SliderFormat& format) {
  float shown = v * factor;
  const auto r = ui::typed_slider(app.tr(key), shown, decimals, lo, hi, reset, 0.0f, format,
                                  tip ? app.tr(tip) : std::string(), {}, false, false);
  if (r.changed) v = std::clamp(shown, lo, hi) / factor;
  return r.changed;
}

// A logarithmic slider: the bar runs on the position, the value is rounded as stored.
bool log_slider(const App& app, const char* key, const char* tip, float& v, float lo, float hi) {
  float t = log_position(v, lo, hi);
  const float range = std::log(hi / lo);
  const auto r = ui::typed_slider(
      app.tr(key), t, 3, 0.0f, 1.0f, 0.0f, 0.0f,
      [lo, range](float pos) { return fmt_radius(pos, lo, range); }, app.tr(tip), {}, false, false);
  if (r.changed) v = log_value(t, lo, hi);
  return r.changed;
}

std::string px_text(float v) {
  return fmt::format("{:.0f} px", v);
}

void controls(const App& app, PlaneFilter& f) {
  switch (f.kind) {
    case FilterKind::Gaussian:
      log_slider(app, "filter.radius", "filter.gaussian.radius.tip", f.p1, 0.1f, 250.0f);
      break;
    case FilterKind::Motion:
      slider(app, "filter.angle", "filter.angle.tip", f.p1, -90.0f, 90.0f, 0.0f, 1.0f, 0,
             fmt_angle);
      log_slider(app, "filter.distance", "filter.distance.tip", f.p2, 1.0f, 2000.0f);
      break;
    case FilterKind::HighPass:
      log_slider(app, "filter.radius", "filter.highpass.radius.tip", f.p1, 0.1f, 500.0f);
      break;
    case FilterKind::Unsharp:
      slider(app, "filter.amount", "filter.unsharp.amount.tip", f.p1, 1.0f, 500.0f, 100.0f, 100.0f,
             0, ui::fmt_percent_plain);
      log_slider(app, "filter.radius", "filter.unsharp.radius.tip", f.p2, 0.1f, 250.0f);
      slider(app, "filter.threshold", "filter.threshold.tip", f.p3, 0.0f, 255.0f, 0.0f, 255.0f, 0,
             fmt_whole);
      break;
    case FilterKind::Noise: {
      slider(app, "filter.amount", "filter.noise.amount.tip", f.p1, 0.0f, 100.0f, 0.0f, 100.0f, 0,
             ui::fmt_percent_plain);
      int dist = f.mode != 0 ? 1 : 0;
      ImGui::RadioButton(app.tr("filter.uniform").c_str(), &dist, 0);
      ImGui::SameLine();
      ImGui::RadioButton(app.tr("filter.gaussian.dist").c_str(), &dist, 1);
      f.mode = static_cast<std::uint8_t>(dist);
      bool mono = f.mono != 0;
      ImGui::Checkbox(app.tr("filter.mono").c_str(), &mono);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("filter.mono.tip").c_str());
      f.mono = mono ? 1 : 0;
      break;
    }
    case FilterKind::Median:
      slider(app, "filter.radius", "filter.median.radius.tip", f.p1, 1.0f, 100.0f, 1.0f, 1.0f, 0,
             px_text);
      break;
    case FilterKind::Minimum:
      slider(app, "filter.radius", "filter.minimum.radius.tip", f.p1, 1.0f, 100.0f, 1.0f, 1.0f, 0,
             px_text);
      break;
    case FilterKind::Maximum:
      slider(app, "filter.radius", "filter.maximum.radius.tip", f.p1, 1.0f, 100.0f, 1.0f, 1.0f, 0,
             px_text);
      break;
    case FilterKind::Defringe: {
      // The develop panel's fringe rows, without the eyedropper: the dialog has no raw layer to
      // pick on. The pixel scale (p1) and the working space have no control.
      rawui::defringe_controls(f.fringe, rawui::FringePick::None, app.lang());
      break;
    }
  }
}

// The label cell that starts an Apply Image row.
void row_label(std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(86.0f, 20.0f));
  constexpr float FS = 12.5f;
  if (!text.empty())
    ImGui::GetWindowDrawList()->AddText(
        theme::font(theme::Family::Proportional, FS), FS, ImVec2(at.x, at.y + (20.0f - FS) * 0.5f),
        theme::TEXT_SECONDARY_COL, text.data(), text.data() + text.size());
  ImGui::SameLine();
}

void apply_image_controls(const App& app, ApplyImage& a, bool target_is_mask) {
  const app::OpenDocument* active = app.active ? &*app.active : nullptr;
  // The open documents of the active one's size, in tab order: the possible sources.
  std::vector<const app::OpenDocument*> docs;
  if (active)
    for (std::size_t i = 0; i < app.tab_count(); ++i)
      if (const app::OpenDocument* od = app.document_at(i);
          od && od->doc.content.width == active->doc.content.width &&
          od->doc.content.height == active->doc.content.height)
        docs.push_back(od);
  const app::OpenDocument* source = nullptr;
  for (const auto* od : docs)
    if (od->doc.id == a.document || (a.document == 0 && od == active)) source = od;
  const float combo_w = std::max(60.0f, ImGui::GetContentRegionAvail().x - 86.0f - 96.0f);

  row_label(app.tr("apply.source"));
  ImGui::SetNextItemWidth(combo_w);
  if (ImGui::BeginCombo("##apply-source", source ? source->doc.title.c_str() : "")) {
    for (const auto* od : docs) {
      ImGui::PushID(static_cast<int>(od->doc.id));
      if (ImGui::Selectable(od->doc.title.c_str(), od == source) && od != source) {
        a.document = od->doc.id;
        a.layer.reset();
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }

  row_label(app.tr("apply.layer"));
  std::string layer_text = a.layer ? std::string() : app.tr("apply.merged");
  if (a.layer && source)
    for (const auto& l : source->doc.content.layers)
      if (l.id == *a.layer && l.is_pixels()) layer_text = l.name;
  ImGui::SetNextItemWidth(combo_w);
  if (ImGui::BeginCombo("##apply-layer", layer_text.c_str())) {
    if (ImGui::Selectable(app.tr("apply.merged").c_str(), !a.layer)) a.layer.reset();
    if (source) {
      const auto& layers = source->doc.content.layers;
      for (auto it = layers.rbegin(); it != layers.rend(); ++it)  // topmost first
        if (it->is_pixels()) {
          ImGui::PushID(static_cast<int>(it->id));
          if (ImGui::Selectable(it->name.c_str(), a.layer == it->id)) a.layer = it->id;
          ImGui::PopID();
        }
    }
    ImGui::EndCombo();
  }

  row_label(app.tr("apply.channel"));
  static constexpr const char* CHANNELS[] = {"apply.rgb", "apply.red", "apply.green", "apply.blue",
                                             "apply.alpha"};
  for (std::uint8_t i = 0; i < 5; ++i) {
    if (i > 0) ImGui::SameLine();
    const bool selected = a.params.channel == i;
    if (selected)
      ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::Button(app.tr(CHANNELS[i]).c_str())) a.params.channel = i;
    if (selected) ImGui::PopStyleColor();
  }
  row_label("");
  bool invert = a.params.invert != 0;
  ImGui::Checkbox(app.tr("apply.invert").c_str(), &invert);
  a.params.invert = invert ? 1 : 0;
  ImGui::Dummy(ImVec2(0, 4));

  row_label(app.tr("apply.blend"));
  auto blend_name = [&](std::uint8_t b) {
    if (b == raster::APPLY_ADD) return app.tr("apply.add");
    if (b >= raster::APPLY_SUBTRACT) return app.tr("apply.subtract");
    return app.tr(document::blend_key(static_cast<document::BlendMode>(b)));
  };
  ImGui::SetNextItemWidth(combo_w);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 520.0f));
  if (ImGui::BeginCombo("##apply-blend", blend_name(a.params.blend).c_str(),
                        ImGuiComboFlags_HeightLargest)) {
    // Separators after normal, darker color, lighter color, hard mix, divide and luminosity.
    for (std::uint8_t b = 0; b <= raster::APPLY_SUBTRACT; ++b) {
      // The layers' Subtract and the dialog's own share a name: the entries need ids of their own.
      ImGui::PushID(b);
      if (ImGui::Selectable(blend_name(b).c_str(), b == a.params.blend)) a.params.blend = b;
      ImGui::PopID();
      if (b == raster::APPLY_ADD && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", app.tr("apply.add.tip").c_str());
      if (b == raster::APPLY_SUBTRACT && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", app.tr("apply.subtract.tip").c_str());
      if (b == 0 || b == 5 || b == 10 || b == 17 || b == 21 || b == 25) ImGui::Separator();
    }
    ImGui::EndCombo();
  }
  slider(app, "layer.opacity", nullptr, a.params.opacity, 0.0f, 100.0f, 100.0f, 100.0f, 0,
         ui::fmt_percent_plain);
  if (a.params.blend >= raster::APPLY_ADD) {
    slider(app, "apply.scale", "apply.scale.tip", a.params.scale, 1.0f, 2.0f, 1.0f, 1.0f, 3,
           fmt_scale);
    slider(app, "apply.offset", "apply.offset.tip", a.params.offset, -255.0f, 255.0f, 0.0f, 255.0f,
           0, fmt_whole);
  }
  if (target_is_mask) return;
  bool preserve = a.params.preserve != 0;
  ImGui::Checkbox(app.tr("apply.preserve").c_str(), &preserve);
  a.params.preserve = preserve ? 1 : 0;
}

}  // namespace

std::array<float, 2> loupe_image_corner(std::array<float, 2> at, std::array<float, 2> area,
                                        std::array<float, 2> image, float ppp) {
  std::array<float, 2> corner{};
  for (std::size_t i = 0; i < 2; ++i)
    corner[i] = std::floor((at[i] + (area[i] - image[i]) * 0.5f) * ppp + 0.5f) / ppp;
  return corner;
}

namespace {

// The 100 % view: the loupe image one image pixel per screen pixel, centred; dragging moves it.
void loupe_area(const App& app, app::FilterDialog& dlg, float p) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size(LOUPE_WIDTH_PT, LOUPE_HEIGHT_PT);
  ImGui::InvisibleButton("##filter-loupe", size);
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  const ImVec2 end(at.x + size.x, at.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, end, IM_COL32(28, 28, 28, 255));
  dl->PushClipRect(at, end, true);
  if (dlg.loupe_texture && dlg.loupe_shown) {
    const float w = static_cast<float>(dlg.loupe_shown->rect.width) / p;
    const float h = static_cast<float>(dlg.loupe_shown->rect.height) / p;
    const auto [ax, ay] = loupe_image_corner({at.x, at.y}, {size.x, size.y}, {w, h}, p);
    dl->AddImage(dlg.loupe_texture, ImVec2(ax, ay), ImVec2(ax + w, ay + h));
  }
  constexpr float FS = 11.5f;
  dl->AddText(theme::font(theme::Family::Proportional, FS), FS, ImVec2(at.x + 8, end.y - 8 - FS),
              IM_COL32(255, 255, 255, 170), "100 %");
  dl->PopClipRect();
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    dlg.loupe_center[0] -= delta.x * p;
    dlg.loupe_center[1] -= delta.y * p;
    // Kept over the image, so that a drag past the edge does not have to be undone first.
    const LoupeRect& r = dlg.loupe_rect;
    const auto& c = dlg.snapshot.image;
    dlg.loupe_center[0] = std::clamp(dlg.loupe_center[0], r.width / 2.0f,
                                     std::max(r.width / 2.0f, c.width - r.width / 2.0f));
    dlg.loupe_center[1] = std::clamp(dlg.loupe_center[1], r.height / 2.0f,
                                     std::max(r.height / 2.0f, c.height - r.height / 2.0f));
  }
  if (active)
    ui::set_cursor(ui::Cursor::Grabbing);
  else if (hovered)
    ui::set_cursor(ui::Cursor::Grab);
  if (hovered && !active) ImGui::SetTooltip("%s", app.tr("filter.loupe.tip").c_str());
}

enum class Action : std::uint8_t { None, Apply, Cancel };

// `room`: the height the window may take, inside the canvas area's margins.
Action options(const App& app, app::FilterDialog& dlg, float p, float room) {
  // The heading, the loupe and the controls scroll in a column of their own when the canvas
  // area is too low for them all (the fringe rows, Apply Image's scale and offset), so that
  // Preview, Apply and Cancel always show. The column's own height is the last frame's.
  const ImGuiStyle& st = ImGui::GetStyle();
  ImGuiStorage& kept = *ImGui::GetStateStorage();
  const ImGuiID natural_key = ImGui::GetID("##filter-body-height");
  const float natural = kept.GetFloat(natural_key, 0.0f);
  const float bottom_row = 10.0f + 2.0f * st.ItemSpacing.y + ImGui::GetFrameHeight();
  const float most = std::max(room - 2.0f * st.WindowPadding.y - bottom_row, 120.0f);
  const bool scrolls = natural > most;
  const float height = natural > 0.0f ? std::min(natural, most) : most;
  const float body_width = LOUPE_WIDTH_PT + (scrolls ? st.ScrollbarSize : 0.0f);
  ImGui::BeginChild("##filter-body", ImVec2(body_width, height), false);
  const std::string name = app.tr(history_key(dlg.op));
  ImGui::PushFont(theme::font(theme::Family::Semibold, 15.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, TEXT_HEADING);
  ImGui::TextUnformatted(name.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  std::string layer_name;
  for (const auto& l : dlg.snapshot.image.layers)
    if (l.id == dlg.target_layer) layer_name = l.name;
  const std::string target = dlg.target_is_mask
                                 ? text::tr_fmt(app.lang(), "opt.mask.of", layer_name)
                                 : text::tr_fmt(app.lang(), "opt.pixels.of", layer_name);
  std::string line = app.tr("filter.applies.to") + " " + target;
  if (app.active && app.active->doc.selection) line += " · " + app.tr("filter.in.selection");
  ui::hint_label(line);
  ImGui::Dummy(ImVec2(0, 8));
  loupe_area(app, dlg, p);
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + LOUPE_WIDTH_PT);
  if (PlaneFilter* pf = std::get_if<PlaneFilter>(&dlg.op.value)) {
    ui::hint_label(app.tr(std::string(text_key(pf->kind)) + ".tip"));
    ImGui::Dummy(ImVec2(0, 6));
    controls(app, *pf);
  } else if (auto* ai = std::get_if<ApplyImage>(&dlg.op.value)) {
    ui::hint_label(app.tr("apply.image.tip"));
    ImGui::Dummy(ImVec2(0, 6));
    apply_image_controls(app, *ai, dlg.target_is_mask);
  }
  ImGui::PopTextWrapPos();
  kept.SetFloat(natural_key, ImGui::GetCursorPosY());
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::Checkbox(app.tr("filter.preview").c_str(), &dlg.preview);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("filter.preview.tip").c_str());
  const std::string ok = app.tr("filter.ok"), cancel_text = app.tr("cancel");
  const float buttons = ImGui::CalcTextSize(ok.c_str()).x +
                        ImGui::CalcTextSize(cancel_text.c_str()).x + 4 * st.FramePadding.x +
                        st.ItemSpacing.x;
  // Right-aligned to this frame's body: the window's own width is the last frame's, and an
  // auto-sized window would keep a scroll bar's width after the scrolling has gone.
  ImGui::SameLine(
      std::max(ImGui::GetCursorPosX(), ImGui::GetCursorStartPos().x + body_width - buttons));
  Action action = Action::None;
  if (ImGui::Button(cancel_text.c_str())) action = Action::Cancel;
  ImGui::SameLine();
  if (ui::accent_button(ok)) action = Action::Apply;
  return action;
}

}  // namespace

void dialog_window(App& app, app::Ui& ui, ui::TextureStore* textures, ImVec2 area_min,
                   ImVec2 area_max) {
  if (!app.active || !app.active->filter) return;
  const float p = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 0.01f);
  const bool held = ImGui::IsAnyMouseDown();
  const auto loupe_again =
      prof::step("filter dialog: 100 % view", [&] { return update_loupe(app, p, textures, held); });
  if (loupe_again) ui.repaint_after(*loupe_again);
  app::FilterDialog& dlg = *app.active->filter;
  ImGui::SetNextWindowPos(ImVec2(area_max.x - 16.0f, area_min.y + 16.0f), ImGuiCond_Always,
                          ImVec2(1.0f, 0.0f));
  Action action = Action::None;
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings;
  const float room = area_max.y - area_min.y - 32.0f;
  // Framed as the other dialogs are, a little tighter than the prompts' 22-point margin.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f, 18.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  if (ImGui::Begin("###filter-dialog", nullptr, flags)) action = options(app, dlg, p, room);
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (action == Action::Apply) {
    apply_full(app, ui);
  } else if (action == Action::Cancel) {
    cancel(app);
  } else if (const auto again = frame_step(app, held)) {
    ui.repaint_after(*again);
  }
}

}  // namespace filterdlg
