/*
 * Runs a filter or Apply Image on the active document's active layer, from the settings window to
 * the finished pixels. Opening the dialog stores a snapshot, the reduced copy as it was and the
 * settings in the document's filter slot; the window edits those settings, and the preview
 * rewrites the reduced copy from the stored one. OK filters the full-size pixels, at once for
 * small documents and in a background job for larger ones, while Cancel puts both stored states
 * back. The functions that work on an open dialog return without effect when that slot is empty.
 */
#include "filterdlg.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <imgui.h>

#include "app/mod.hpp"
#include "chan.hpp"
#include "filters/full.hpp"
#include "gpu/document_composite.hpp"
#include "job.hpp"
#include "prof.hpp"
#include "raster/flatten.hpp"

namespace filters {

namespace {

using app::App;
using command::Command;
using C = command::Command;

// The pointer goes straight into the vector, so it holds until the list is changed or replaced.
// Callers therefore look the layer up again by id after pushing history instead of keeping a
// pointer across it.
document::Layer* find_layer(std::vector<document::Layer>& layers, std::uint64_t id) {
  for (auto& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

// Puts a filter result into the layer's pixels (and black plane) or its mask.
void install(document::Layer& layer, FilterTarget result) {
  // The kind of result decides the destination, so a filtered mask cannot land in the pixels. A
  // result without a black plane leaves the layer's own plane as it is.
  if (auto* lp = std::get_if<LayerPixels>(&result.value)) {
    if (auto* px = layer.pixels()) *px = std::move(lp->pixels);
    if (lp->black) layer.k_plane = std::move(*lp->black);
  } else {
    layer.mask = std::get<raster::MaskRaster>(std::move(result.value));
  }
}

// For changes to the full-size content. The preview sets view_dirty alone, because it alters the
// reduced copy and must not mark the document as changed.
void mark_changed(document::Document& d) {
  d.view_dirty = true;
  d.thumbnails_dirty = true;
  d.changed = true;
}

// One key serves as the window title, the history label and last_filter_key.
std::string_view history_key(const Filter& f) {
  if (const PlaneFilter* p = f.plane()) return text_key(p->kind);
  return "apply.image";
}

// Called from apply_full once the target is found, so settings that were merely previewed or
// cancelled are not remembered. Plane filters are kept per kind as well, which lets each kind
// reopen with its own last values.
void remember(App& app, const Filter& f) {
  app.last_filter = f;
  app.last_filter_key = std::string(history_key(f));
  if (const PlaneFilter* p = f.plane()) app.filter_memory[static_cast<std::size_t>(p->kind)] = *p;
  if (const ApplyImage* a = f.apply_image()) app.last_apply_image = *a;
}

// Apply Image's source at the size of `content`: a pixel layer of it, or its composite.
std::optional<raster::Rgba16Raster> source_of(const App& app, const ApplyImage& a,
                                              const document::DocumentContent& content) {
  // A named layer must still exist and hold pixels; otherwise there is no source at all, not a
  // fallback to the composite.
  if (a.layer) {
    for (const auto& l : content.layers)
      if (l.id == *a.layer && l.pixels()) return *l.pixels();
    return std::nullopt;
  }
  std::optional<document::Composite> merged;
  // The hook, when set, replaces the GPU composite, which merges the whole layer list from index 0
  // to its end.
  if (app.hooks.composite) {
    merged = app.hooks.composite(content);
  } else if (auto r = document::composite_gpu(content, 0, content.layers.size(), true)) {
    merged = document::Composite{std::move(r->color), std::move(r->k)};
  }
  if (!merged) return std::nullopt;
  return raster::to_rgba16(merged->colour);
}

// The document that provides the source: the one named when it is open, else the active one.
const document::Document* source_document(const App& app, const ApplyImage& a, bool reduced_size,
                                          const document::DocumentContent** content) {
  // Writes `content` only when a document is found. Both pointers lead into the open document and
  // are good only while it stays open and in place.
  const auto [found, index] = app.find_tab_by_document_id(a.document);
  const app::OpenDocument* od = found ? app.document_at(index) : nullptr;
  if (!od) od = app.active ? &*app.active : nullptr;
  if (!od) return nullptr;
  *content = reduced_size ? &od->doc.reduced : &od->doc.content;
  return &od->doc;
}

std::optional<raster::Rgba16Raster> source_for(const App& app, const Filter& f, bool reduced_size) {
  const ApplyImage* a = f.apply_image();
  if (!a) return std::nullopt;
  const document::DocumentContent* content = nullptr;
  if (!source_document(app, *a, reduced_size, &content)) return std::nullopt;
  return source_of(app, *a, *content);
}

// Rests on the filter commands standing together from FilterGaussian on, in the order of
// FilterKind: the command two places after FilterGaussian gives the kind with value 2. Adding or
// moving a kind means changing both enums alike. The lower bound is tested first because id -
// first is unsigned and would wrap for smaller ids.
std::optional<FilterKind> kind_of(Command c) {
  const auto id = static_cast<unsigned>(c);
  const auto first = static_cast<unsigned>(C::FilterGaussian);
  if (id < first || id >= first + KIND_COUNT) return std::nullopt;
  return static_cast<FilterKind>(id - first);
}

}  // namespace

// Takes the values last applied for this kind, or the defaults for the document's colour space.
// Defringe always gets the current space and starts with its view off, since remembered values may
// come from a document in another space.
PlaneFilter start_setting(const App& app, FilterKind kind) {
  const std::uint8_t space = app.active ? app.active->doc.content.space : 0;
  PlaneFilter f =
      app.filter_memory[static_cast<std::size_t>(kind)].value_or(default_filter(kind, space));
  if (kind == FilterKind::Defringe) {
    f.mode = space;
    f.fringe.view = false;
  }
  return f;
}

// Returns a copy of the pixels with their black plane, or of the mask. A layer that exists but
// lacks the wanted part gives nothing, just like an unknown id.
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

// Limits the filter to the channel being viewed: viewing channel 1 gives {false, true, false,
// false}. No viewed channel, or one above 3, means all four.
Channels channel_mask(const app::OpenDocument& od) {
  if (!od.viewed_channel || *od.viewed_channel > 3) return ALL_CHANNELS;
  Channels c{false, false, false, false};
  c[*od.viewed_channel] = true;
  return c;
}

bool open_dialog(App& app, app::Ui& ui, const Filter& op) {
  if (!app.active) return false;
  // Pending tool edits are committed before the snapshot is taken, so cancelling the dialog does
  // not undo them.
  if (app.hooks.commit_pending_edits) app.hooks.commit_pending_edits(app);
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  const document::Layer* layer = d.content.active_layer();
  const bool mask = d.editing_mask;
  // A mask can be filtered on any layer that has one; pixels need a pixel layer that is not RAW.
  const bool ok = layer && (mask ? layer->mask.has_value() : (layer->is_pixels() && !layer->raw));
  if (!ok) {
    app.toast(ui, app.tr("filter.no.target"), true);
    return false;
  }
  od.filter.reset();
  // The reduced copy is brought up to date before it is stored, because the preview starts from
  // the stored copy and Cancel returns to it.
  document::refresh_reduced(d);
  od.filter.emplace(
      app::FilterDialog{document::snapshot(d), d.reduced, op, true, layer->id, mask, std::nullopt});
  prof::step("filter dialog: first preview", [&] { preview_in_document(app); });
  return true;
}

void cancel(App& app) {
  if (!app.active || !app.active->filter) return;
  // The dialog is moved out and its slot emptied first, so the document is already without a
  // dialog when the snapshot is handed to restore.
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
  // The input comes from the copy stored at open, not from what is on screen. Otherwise every
  // slider move would filter the previous preview again, and a blur would grow with each step.
  const auto target =
      layer_pixels(dlg.reduced_at_open.layers, dlg.target_layer, dlg.target_is_mask);
  document::Layer* shown = find_layer(d.reduced.layers, dlg.target_layer);
  if (!target || !shown) return;
  std::optional<FilterTarget> result;
  if (dlg.preview) {
    const raster::MaskRaster* sel = d.reduced_selection_mask ? &*d.reduced_selection_mask : nullptr;
    // The source is read from the state at open, so the preview never blends itself in.
    std::optional<raster::Rgba16Raster> src;
    // Document id 0 also stands for the document being filtered. Another document's source comes
    // from its own reduced copy, and is dropped when its size differs from the target's.
    if (const ApplyImage* a = dlg.op.apply_image()) {
      if (a->document == d.id || a->document == 0)
        src = source_of(app, *a, dlg.reduced_at_open);
      else
        src = source_for(app, dlg.op, true);
      if (src && (src->width() != target->width() || src->height() != target->height()))
        src.reset();
    }
    result = apply(dlg.op, *target, src ? &*src : nullptr, sel, channel_mask(od), d.reduced.scale);
  }
  // Without a result, because the preview is off or the filter gave none, the unfiltered pixels go
  // back in.
  install(*shown, result ? std::move(*result) : *target);
  // Records the attempted settings even when no result came, so frame_step does not repeat the
  // same work on every frame.
  dlg.previewed = dlg.preview ? std::optional(dlg.op) : std::nullopt;
  d.view_dirty = true;
}

void frame_step(App& app) {
  if (!app.active || !app.active->filter) return;
  const app::FilterDialog& dlg = *app.active->filter;
  // With the preview on, a redraw is due when nothing was previewed yet or the settings differ
  // from those previewed. With it off, one is due only while a preview is still showing; that run
  // clears `previewed`, so it happens once.
  const bool stale = dlg.preview ? !dlg.previewed || !Filter::eq(*dlg.previewed, dlg.op)
                                 : dlg.previewed.has_value();
  if (stale) preview_in_document(app);
}

void apply_full(App& app, app::Ui& ui) {
  if (!app.active || !app.active->filter) return;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  // A source of another size (its document was resized meanwhile) leaves the dialog open, so
  // that another source can be chosen.
  std::optional<raster::Rgba16Raster> src = source_for(app, od.filter->op, false);
  if (od.filter->op.apply_image() &&
      (!src || src->width() != d.content.width || src->height() != d.content.height)) {
    app.toast(ui, app.tr("apply.size.mismatch"), true);
    return;
  }
  // From here the dialog is closed. Its record is moved to a local because the target, the
  // settings and the stored reduced copy are still needed after the slot is emptied.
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
  // Documents of up to INLINE_PIXELS pixels, that number included, are filtered here on the
  // calling thread. Scale 1 is passed, where the preview passes the reduced copy's scale.
  if (d.content.width * d.content.height <= app::INLINE_PIXELS) {
    auto result =
        apply(dlg.op, *target, src ? &*src : nullptr, sel ? &*sel : nullptr, channels, 1.0f);
    if (!result) return;
    // Pushed before the install, while the layer still holds its old pixels, and only once a
    // result exists, so a filter that gives nothing leaves no history step.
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
  in.source = std::move(src);
  in.filter = dlg.op;
  in.width = d.content.width;
  in.height = d.content.height;
  in.channels = channels;
  // Noted now and compared when the result arrives. Painting on the layer in the meantime changes
  // what it holds, and installing the old result would wipe out that work.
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
      // The worker sends a function instead of touching the document; whoever receives it runs it
      // with the App. Everything is found again by id, since the tab may have been closed or moved
      // while the filter ran. A closed document drops the result silently; a missing or altered
      // target gives a toast.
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
        // A document in a background tab gets its history step directly, because push_history
        // takes no document and acts for the active one.
        if (a.active && &*a.active == od)
          a.push_history(label_key);
        else
          od->doc.history.push(a.tr(label_key), document::snapshot(od->doc));
        if (document::Layer* l = find_layer(od->doc.content.layers, layer_id))
          install(*l, std::move(result));
        document::refresh_reduced(od->doc);
        mark_changed(od->doc);
      }));
    }
    // Lets go of the sender as soon as the work ends. After a cancelled or empty pass nothing was
    // sent, so the receiver finds the channel disconnected and can report the operation as gone
    // instead of waiting on.
    sender.reset();
  };
  app::BackgroundOp op;
  op.label = app.tr("op.filter");
  op.job = job;
  auto receiver = std::make_shared<chan::Receiver<app::Applier>>(std::move(rx));
  // A message ends the operation with its applier, an empty channel gives the default reply, and a
  // dropped sender gives Gone. The receiver is shared because std::function needs a copyable
  // callable.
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
  // Stored before the thread starts, so a spawn hook that runs the body at once still finds the
  // operation in place.
  app.operation = std::move(op);
  if (app.hooks.spawn)
    app.hooks.spawn("operation", std::move(body));
  else
    app::spawn_named("operation", std::move(body));
}

// Starts from the last applied settings. If their source document is closed or differs in size
// from the active one, say 6000 x 4000 against 3000 x 2000, the source becomes the active
// document's composite, while channel, blend and the other parameters stay. A remembered layer is
// kept only if it is still a pixel layer of the source.
ApplyImage apply_image_start(const App& app) {
  const std::uint64_t active_id = app.active ? app.active->doc.id : 0;
  ApplyImage a = app.last_apply_image.value_or(default_apply_image(active_id));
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

// Goes through a real dialog because apply_full reads target and settings from one. If an Apply
// Image source no longer fits, that dialog stays open for another choice.
void repeat_last(App& app, app::Ui& ui) {
  if (!app.last_filter) return;
  if (open_dialog(app, ui, *app.last_filter)) apply_full(app, ui);
}

// True means the command belongs here, even when no dialog could be opened; false leaves it to the
// caller.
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

// A slider of a value shown as value * factor; true when it changed.
bool slider(const App& app, const char* key, float& v, float lo, float hi, float factor, bool log,
            const char* format) {
  // lo and hi are in shown units: a stored 0.5 with factor 100 shows as 50, and dragging to 75
  // stores 0.75. The value is written only on a change, so showing it does not round it again and
  // trigger a new preview. The clamp is needed because ImGui accepts typed numbers outside a
  // slider's range.
  float shown = v * factor;
  const std::string label = app.tr(key);
  const bool changed = ImGui::SliderFloat(label.c_str(), &shown, lo, hi, format,
                                          log ? ImGuiSliderFlags_Logarithmic : 0);
  if (changed) v = std::clamp(shown, lo, hi) / factor;
  return changed;
}

// p1, p2 and p3 mean different things for each kind. Fractions are shown in familiar units: an
// Unsharp threshold of 128 is stored as 128/255, about 0.502.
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
      // Any mode other than 0 counts as Gaussian and is written back as 1.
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
      // These kinds work with whole radii. p1 keeps its stored value until the slider is moved.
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

void apply_image_controls(const App& app, ApplyImage& a) {
  const app::OpenDocument* od = app.active ? &*app.active : nullptr;
  std::string source = app.tr("apply.merged");
  if (a.layer && od)
    for (const auto& l : od->doc.content.layers)
      if (l.id == *a.layer) source = l.name;
  if (ImGui::BeginCombo(app.tr("apply.source").c_str(), source.c_str())) {
    if (ImGui::Selectable(app.tr("apply.merged").c_str(), !a.layer)) a.layer.reset();
    if (od)
      for (const auto& l : od->doc.content.layers)
        if (l.is_pixels()) {
          // Layers may share a name, and ImGui derives an entry's identity from its label, so the
          // layer id keeps equal names apart.
          ImGui::PushID(static_cast<int>(l.id));
          if (ImGui::Selectable(l.name.c_str(), a.layer == l.id)) a.layer = l.id;
          ImGui::PopID();
        }
    ImGui::EndCombo();
  }
  static constexpr const char* CHANNELS[] = {"apply.rgb", "apply.red", "apply.green", "apply.blue",
                                             "apply.alpha"};
  // Keeps the index inside the five names when the stored channel is larger.
  const std::uint8_t ch = std::min<std::uint8_t>(a.params.channel, 4);
  if (ImGui::BeginCombo(app.tr("apply.channel").c_str(), app.tr(CHANNELS[ch]).c_str())) {
    for (std::uint8_t i = 0; i < 5; ++i)
      if (ImGui::Selectable(app.tr(CHANNELS[i]).c_str(), i == ch)) a.params.channel = i;
    ImGui::EndCombo();
  }
  bool invert = a.params.invert != 0;
  ImGui::Checkbox(app.tr("apply.invert").c_str(), &invert);
  a.params.invert = invert ? 1 : 0;
  // One number covers two sets: values below APPLY_ADD are the document's blend modes, and the top
  // two are add and subtract, which exist only for Apply Image.
  auto blend_name = [&](std::uint8_t b) {
    if (b == raster::APPLY_ADD) return app.tr("apply.add");
    if (b >= raster::APPLY_SUBTRACT) return app.tr("apply.subtract");
    return app.tr(document::blend_key(static_cast<document::BlendMode>(b)));
  };
  if (ImGui::BeginCombo(app.tr("apply.blend").c_str(), blend_name(a.params.blend).c_str())) {
    for (std::uint8_t b = 0; b <= raster::APPLY_SUBTRACT; ++b)
      if (ImGui::Selectable(blend_name(b).c_str(), b == a.params.blend)) a.params.blend = b;
    ImGui::EndCombo();
  }
  slider(app, "filter.amount", a.params.opacity, 0.0f, 100.0f, 100.0f, false, "%.0f %%");
  // Scale and offset are offered for add and subtract alone. The offset is stored as a fraction of
  // 255, so -51 becomes -0.2.
  if (a.params.blend >= raster::APPLY_ADD) {
    slider(app, "apply.scale", a.params.scale, 1.0f, 2.0f, 1.0f, false, "%.2f");
    slider(app, "apply.offset", a.params.offset, -255.0f, 255.0f, 255.0f, false, "%.0f");
  }
  bool preserve = a.params.preserve != 0;
  ImGui::Checkbox(app.tr("apply.preserve").c_str(), &preserve);
  a.params.preserve = preserve ? 1 : 0;
}

}  // namespace

void dialog_window(App& app, app::Ui& ui) {
  if (!app.active || !app.active->filter) return;
  app::FilterDialog& dlg = *app.active->filter;
  PlaneFilter* pf = std::get_if<PlaneFilter>(&dlg.op.value);
  // ImGui takes the window's identity from the part after ###, so position and size survive a
  // change of filter or language.
  const std::string title = app.tr(history_key(dlg.op)) + "###filter-dialog";
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_Appearing);
  bool apply_now = false, cancel_now = false;
  if (ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse)) {
    if (pf) controls(app, *pf);
    if (auto* ai = std::get_if<ApplyImage>(&dlg.op.value)) apply_image_controls(app, *ai);
    ImGui::Checkbox(app.tr("filter.preview").c_str(), &dlg.preview);
    apply_now = ImGui::Button(app.tr("filter.ok").c_str());
    ImGui::SameLine();
    cancel_now = ImGui::Button(app.tr("cancel").c_str());
  }
  // End is called even when Begin returns false, as ImGui requires. The buttons act after it
  // because applying or cancelling empties the slot that dlg and pf point into. Otherwise
  // frame_step runs, so a moved slider reaches the preview in the same frame.
  ImGui::End();
  if (apply_now)
    apply_full(app, ui);
  else if (cancel_now)
    cancel(app);
  else
    frame_step(app);
}

}  // namespace filters
