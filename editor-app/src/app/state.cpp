#include "app/state.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#include "app/clipboard.hpp"
#include "app/idle.hpp"
#include "app/jobs.hpp"
#include "app/liquify.hpp"
#include "app/mod.hpp"
#include "app/persp.hpp"
#include "chan.hpp"
#include "cmyk/mod.hpp"
#include "document/convert.hpp"
#include "document/geom.hpp"
#include "document/invert.hpp"
#include "document/persp.hpp"
#include "fill/apply.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/document_composite.hpp"
#include "hooks.hpp"
#include "library/sidecars.hpp"
#include "open.hpp"
#include "raster/filtered.hpp"
#include "raster/geom.hpp"
#include "raster/mirror.hpp"
#include "raster/zip.hpp"
#include "raw/key.hpp"
#include "reduced.hpp"
#include "select/selection.hpp"
#include "session/mod.hpp"
#include "shell/logfile.hpp"
#include "shell/memory.hpp"
#include "shell/prof.hpp"

#include <SDL2/SDL_keycode.h>

namespace app {

namespace {

using C = Command;
using command::Family;

// The path with "." components and a trailing separator dropped, for comparisons.
fs::path normal_form(const fs::path& p) {
  fs::path out;
  for (const auto& part : p) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

constexpr std::array<std::string_view, 4> MODE_NAMES = {"channel.rgb", "channel.gray",
                                                        "channel.lab", "channel.cmyk"};

std::span<const std::string_view> channel_names(std::uint8_t mode) {
  static constexpr std::string_view rgb[] = {"channel.red", "channel.green", "channel.blue"};
  static constexpr std::string_view lab[] = {"channel.l", "channel.a", "channel.b"};
  static constexpr std::string_view cmyk[] = {"channel.c", "channel.m", "channel.y", "channel.k"};
  switch (mode) {
    case document::MODE_GRAY:
      return {};
    case document::MODE_LAB:
      return lab;
    case document::MODE_CMYK:
      return cmyk;
    default:
      return rgb;
  }
}

std::size_t channel_count(std::uint8_t mode) {
  return channel_names(mode).size();
}

template <class F, class... A>
void call(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  return normal_form(a) == normal_form(b);
}

std::optional<document::Composite> gpu_composite(const document::DocumentContent& c,
                                                 std::size_t end) {
  auto r = document::composite_gpu(c, 0, end, true);
  if (!r) return std::nullopt;
  return document::Composite{std::move(r->color), std::move(r->k)};
}

std::optional<document::Composite> sample_rect(const App& app, const raster::Rect& rect) {
  if (!app.active) return std::nullopt;
  if (app.hooks.view_region)
    if (auto read = app.hooks.view_region(app, rect)) return read;
  auto c = document::composite_for_sampling(app.active->doc.content, rect);
  if (!c) return std::nullopt;
  return document::Composite{std::move(c->color), std::move(c->k)};
}

RawFacts raw_facts(const document::RawSource& raw) {
  RawFacts f;
  const develop::Develop& d = raw.develop;
  f.bw = d.bw.has_value();
  f.process = d.process;
  f.look = static_cast<std::uint8_t>(d.look);
  f.noise_luma = d.noise_luma;
  f.noise_color = d.noise_color;
  // A file without colour data (a monochrome sensor's linear DNG) has no colour to mix.
  f.monochrome = raw.shot.no_color;
  f.scan = raw.scan_attached;
  f.decodable = raw.decode && (raw.decode->image || raw.decode->source_readable) && !raw.missing;
  return f;
}

// ---- open documents ----

bool OpenDocument::has_open_session() const {
  return transform || liquify || perspective || refine || fill || feather || filter || gradient;
}

bool OpenDocument::needs_saving() const {
  return document::has_unsaved_changes(doc) || has_open_session();
}

bool App::any_modal() const {
  const Dialogs& d = dialogs;
  return operation.has_value() || close_prompt.has_value() || d.quit_prompt || d.export_dialog ||
         d.scan_question || d.preset || d.merge || d.profile || d.new_layer || d.size ||
         d.settings_page || !recovery_entries.empty() || d.batch_export;
}

bool App::busy() const {
  return any_modal();
}

bool App::module_modal() const {
  return std::ranges::any_of(handlers.modal, [this](const auto& m) { return m(*this); });
}

std::vector<const document::Document*> App::open_documents() const {
  std::vector<const document::Document*> out;
  for (std::size_t i = 0; i < tab_count(); ++i)
    if (const OpenDocument* od = document_at(i)) out.push_back(&od->doc);
  return out;
}

const OpenDocument* App::document_at(std::size_t index) const {
  if (index >= tabs.size()) return nullptr;
  if (index == active_tab) return active ? &*active : nullptr;
  return tabs[index].doc ? &*tabs[index].doc : nullptr;
}

OpenDocument* App::document_at(std::size_t index) {
  return const_cast<OpenDocument*>(std::as_const(*this).document_at(index));
}

void App::answer_recovery(bool reopen) {
  // Opened while the offers are still listed: the prompt is what keeps the App busy, and an
  // open during it must not wait for itself.
  for (const auto& offer : recovery_entries) {
    if (reopen)
      open_path(offer.path);
    else
      recovery::remove_file(offer.path);
  }
  recovery_entries.clear();
}

namespace {

// The tab whose document was opened from the path.
std::optional<std::size_t> tab_with_file(const App& app, const fs::path& path) {
  for (std::size_t i = 0; i < app.tab_count(); ++i) {
    const OpenDocument* d = app.document_at(i);
    if (d && d->doc.file_path && same_path(*d->doc.file_path, path)) return i;
  }
  return std::nullopt;
}

}  // namespace

void App::open_path(const fs::path& path) {
  // While the recovery prompt lists copies its own reopen must not wait for the prompt.
  if (busy() && recovery_entries.empty()) {
    open_requests.push_back(OpenRequest{path, OpenTarget::Open, 0, true});
    return;
  }
  if (const auto tab = tab_with_file(*this, path)) {
    select_tab(*tab);
    return;
  }
  open_requests.push_back(OpenRequest{path, OpenTarget::Open, 0, false});
}

void App::release_held_opens() {
  if (busy() || save_all_then_quit) return;
  for (auto it = open_requests.begin(); it != open_requests.end();) {
    if (!it->held) {
      ++it;
      continue;
    }
    if (const auto tab = tab_with_file(*this, it->path)) {
      it = open_requests.erase(it);
      select_tab(*tab);
      continue;
    }
    it->held = false;
    ++it;
  }
}

void App::activate_entry(std::size_t index) {
  TabEntry& e = tabs[index];
  if (e.doc) {
    active = std::move(e.doc);
    e.doc.reset();
    zoom = e.zoom;
    pan = e.pan;
  }
  fit_requested = false;
}

void App::select_tab(std::size_t index) {
  library.shown = false;
  if (index == active_tab || index >= tabs.size()) return;
  stash_active_tab();
  activate_entry(index);
  active_tab = index;
  after_tab_change();
}

void App::stash_active_tab() {
  if (!active) return;
  commit_pending_edits();
  OpenDocument d = std::move(*active);
  active.reset();
  // Everything rebuildable from the document is dropped; the view is composed again on return.
  d.doc.view_dirty = true;
  d.doc.thumbnails_dirty = true;
  if (active_tab < tabs.size()) {
    tabs[active_tab].doc = std::move(d);
    tabs[active_tab].zoom = zoom;
    tabs[active_tab].pan = pan;
  }
}

void App::add_document(OpenDocument doc) {
  stash_active_tab();
  tabs.push_back(TabEntry{});
  active_tab = tabs.size() - 1;
  active = std::move(doc);
  after_tab_change();
}

void App::close_tab(std::size_t index, bool force) {
  const bool is_active = index == active_tab;
  if (index >= tabs.size()) return;
  OpenDocument* d = document_at(index);
  if (!d) return;
  const std::uint64_t id = d->doc.id;
  if (!force && d->needs_saving()) {
    close_prompt = id;
    return;
  }
  if (close_prompt == id) close_prompt.reset();
  store_develop_on_close(id);
  refresh_library_thumbnail(id, true);
  // A copy that cannot be removed is left behind; its side text goes with it.
  if (d->doc.recovery_path) recovery::remove_file(*d->doc.recovery_path);
  if (is_active) {
    active.reset();
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    if (!tabs.empty()) {
      const std::size_t next = std::min(index, tabs.size() - 1);
      activate_entry(next);
      active_tab = next;
    } else {
      active_tab = 0;
    }
    after_tab_change();
  } else {
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < active_tab) --active_tab;
  }
  call(hooks.release_caches, *this);
  // The closed document's tiles are back in the reuse pool by now; a closed document is the
  // moment its memory should go back to the system.
  memory::trim(spawn_named);
}

void App::store_develop_on_close(std::uint64_t id) {
  const auto [found, index] = find_tab_by_document_id(id);
  OpenDocument* d = found ? document_at(index) : nullptr;
  if (!d) return;
  auto store = editor_raw::develop_to_store(d->doc);
  if (!store) return;
  auto [path, doc] = std::move(*store);
  library::DEVELOPMENTS().send({library::DevelopmentsMessage::Store{
      path, std::move(doc), [path](library::SidecarResult side, library::StoreResult) {
        // The catalogue's own failure is not the user's business: the sidecar holds the settings.
        if (!side)
          logfile::log(
              fmt::format("development file of {}: {}", path.string(), side.error().message));
      }}});
  // The document (or the program) goes away next: wait until the settings are written.
  auto [reply, written] = chan::make<std::monostate>();
  library::DEVELOPMENTS().send({library::DevelopmentsMessage::Flush{std::move(reply)}});
  (void)written.recv();
}

std::optional<double> App::refresh_library_thumbnail(std::uint64_t id, bool force) {
  const auto [found, index] = find_tab_by_document_id(id);
  OpenDocument* d = found ? document_at(index) : nullptr;
  if (!d || !hooks.library_thumbnail) return std::nullopt;
  const std::optional<fs::path>& path = d->doc.file_path ? d->doc.file_path : d->doc.save_path;
  if (!path) return std::nullopt;
  // The thumbnail shows what the raw layers show now: a layer still waiting for its develop
  // would give a stale or grey picture.
  std::uint64_t key = 0;
  for (const document::Layer& l : d->doc.content.layers) {
    if (!l.raw) continue;
    if (session::is_stale(d->doc.content, l)) return std::nullopt;
    key = std::rotl(key, 7) ^ l.raw->key;
  }
  const auto now = std::chrono::steady_clock::now();
  if ((d->library_thumb_key && *d->library_thumb_key == key) || d->has_open_session() ||
      document::has_unsaved_changes(d->doc))
    return std::nullopt;
  constexpr auto spacing = std::chrono::seconds(5);
  if (!force && d->library_thumb_at && now - *d->library_thumb_at < spacing)
    return std::chrono::duration<double>(*d->library_thumb_at + spacing - now).count();
  d->library_thumb_key = key;
  d->library_thumb_at = now;
  hooks.library_thumbnail(d->doc.content, *path);
  return std::nullopt;
}

void App::on_exit() {
  // Changed develop records reach their sidecars before anything of the run is removed.
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < tab_count(); ++i)
    if (const OpenDocument* d = document_at(i)) ids.push_back(d->doc.id);
  for (const std::uint64_t id : ids) store_develop_on_close(id);
  recovery::clean_up_at_exit(*this);
  logfile::log("quit");
}

std::pair<bool, std::size_t> App::find_document_by_path(const fs::path& path) const {
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const OpenDocument* d = document_at(i);
    if (!d) continue;
    if ((d->doc.save_path && same_path(*d->doc.save_path, path)) ||
        (d->doc.file_path && same_path(*d->doc.file_path, path)))
      return {true, i};
  }
  return {false, tabs.size()};
}

std::pair<bool, std::size_t> App::find_tab_by_document_id(std::uint64_t id) const {
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const OpenDocument* d = document_at(i);
    if (d && d->doc.id == id) return {true, i};
  }
  return {false, tabs.size()};
}

void App::after_tab_change() {
  compare::reset_view(compare);
  stroke_in_progress = false;
  pen_drag = false;
  gesture_step_taken = false;
}

void App::save_settings(store::Store& st) {
  settings::save(st, settings, unread_settings);
}

void App::remember_recent(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  if (ec) p = path;
  auto& recent = settings.recent;
  std::erase_if(recent, [&](const fs::path& r) { return same_path(r, p); });
  recent.insert(recent.begin(), p);
  if (recent.size() > 10) recent.resize(10);
}

// ---- history and toasts ----

void App::push_history(std::string_view label_key) {
  std::string label = tr(label_key);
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

// ---- command availability ----

bool App::command_enabled(Command c) const {
  return command_allowed(c);
}

namespace {

// What the per-command rules read, gathered once per question.
struct Facts {
  const OpenDocument* od = nullptr;
  bool doc = false;
  const document::Layer* layer = nullptr;  // the active layer, when one is in range
  bool mask_edit = false, raw_locked = false, pixel_target = false, edit_target = false,
       sel = false;
  bool adjustment = false, sixteen = false;
  std::uint8_t mode = document::MODE_RGB;
  std::optional<RawFacts> raw;  // the active layer's RAW source
  bool raw_open = false;        // DOC, mask editing off, a RAW source

  bool bw_export_ready() const { return raw_open && raw->bw && !raw->scan && raw->decodable; }
};

// The view commands every session but the filter dialog leaves available.
constexpr Command VIEW_COMMANDS[] = {C::ToolHand, C::ToolZoom, C::ZoomIn,  C::ZoomOut,
                                     C::ZoomFit,  C::Zoom100,  C::Language};
// What stays available while free transform is open.
constexpr Command TRANSFORM_COMMANDS[] = {
    C::Save,     C::SaveAs,   C::ApplyTransform, C::CancelTransform, C::SidePanel,
    C::ToolHand, C::ToolZoom, C::ZoomIn,         C::ZoomOut,         C::ZoomFit,
    C::Zoom100,  C::Language, C::SearchActions};

bool listed(Command c, std::span<const Command> list) {
  return std::ranges::find(list, c) != list.end();
}

// The channel a channel-view command shows, by index; none for the composite and other commands.
std::optional<std::size_t> channel_index(Command c) {
  switch (c) {
    case C::ViewChannel1:
      return 0;
    case C::ViewChannel2:
      return 1;
    case C::ViewChannel3:
      return 2;
    case C::ViewChannel4:
      return 3;
    default:
      return std::nullopt;
  }
}

// The colour mode a mode command converts to; none for other commands.
std::optional<color::ColorMode> target_mode(Command c) {
  switch (c) {
    case C::ModeRgb:
      return color::ColorMode::Rgb;
    case C::ModeGray:
      return color::ColorMode::Gray;
    case C::ModeLab:
      return color::ColorMode::Lab;
    case C::ModeCmyk:
      return color::ColorMode::Cmyk;
    default:
      return std::nullopt;
  }
}

// Commands that are available only inside their own session (rules for free transform and the
// other sessions open them).
bool session_only(Command c) {
  switch (c) {
    case C::ApplyTransform:
    case C::CancelTransform:
    case C::ApplyRefine:
    case C::CancelRefine:
    case C::ApplyContentFill:
    case C::CancelContentFill:
    case C::ApplyFeather:
    case C::CancelFeather:
    case C::ApplyPerspective:
    case C::CancelPerspective:
    case C::ApplyLiquify:
    case C::CancelLiquify:
    case C::ResetLiquify:
    case C::ApplyFilter:
    case C::CancelFilter:
      return true;
    default:
      return false;
  }
}

// A RAW layer whose film-scan flag is off, looked for in one document: active layer first.
bool has_unscanned_raw(const OpenDocument& d) {
  const auto ok = [&](const document::Layer& l) { return l.raw && !raw_facts(*l.raw).scan; };
  if (const auto* a = d.doc.content.active_layer(); a && ok(*a)) return true;
  return std::ranges::any_of(d.doc.content.layers, ok);
}

bool any_doc_unscanned_raw(const App& app) {
  if (app.active && has_unscanned_raw(*app.active)) return true;
  return std::ranges::any_of(app.tabs,
                             [&](const TabEntry& t) { return t.doc && has_unscanned_raw(*t.doc); });
}

bool allowed_in_library(const App& app, Command c) {
  switch (c) {
    case C::OpenPhoto:
    case C::Merge:
    case C::NextTab:
    case C::PreviousTab:
    case C::ClearRecent:
    case C::ToggleLibrary:
    case C::Language:
    case C::Settings:
    case C::About:
    case C::CheckUpdates:
    case C::Sample:
    case C::SearchActions:
      return true;
    case C::SelectAll:
    case C::Deselect:
      return !app.text_focus;
    case C::CopyDevelop:
      return app.library.focused_photo;
    case C::PasteDevelop:
      return app.develop_clipboard && (app.library.selected_photos || app.library.focused_photo) &&
             !app.library.worker_running;
    case C::PasteDevelopAll:
      return app.develop_clipboard && any_doc_unscanned_raw(app);
    case C::LibraryFolder:
      return !app.library.worker_running;
    default:
      return false;
  }
}

// The commands decided before the tool sessions are looked at; none continues with them.
std::optional<bool> decided_before_sessions(const App& app, const Facts& f, Command c) {
  const bool transform_open = f.od && f.od->transform;
  switch (c) {
    case C::Cut:
      return f.sel && !app.text_focus && f.pixel_target && !transform_open;
    case C::Copy:
      return !app.text_focus && f.pixel_target && !transform_open;
    case C::CopyMerged:
      return f.doc && !app.text_focus && !transform_open;
    case C::Paste:
      if (transform_open || app.text_focus) return false;
      return !f.doc || !f.od->has_open_session();
    case C::ClearRecent:
      return !app.settings.recent.empty();
    case C::Rulers:
    case C::Guides:
    case C::RulerPixels:
    case C::RulerCentimetres:
    case C::RulerInches:
      return f.doc;
    case C::ClearGuides:
      return f.doc && !f.od->guides.list.empty();
    case C::ToggleLibrary:
      return true;
    case C::LibraryFolder:
      return !app.library.worker_running;
    default:
      return std::nullopt;
  }
}

// The open tool session of the document that decides; none when no session is open.
std::optional<bool> decided_by_session(const OpenDocument& od, Command c) {
  const auto view_or = [&](std::initializer_list<Command> own) {
    return listed(c, own) || listed(c, VIEW_COMMANDS);
  };
  if (od.liquify) {
    if (c == C::Undo) return !od.liquify->undo.empty();
    return view_or({C::SidePanel, C::ApplyLiquify, C::CancelLiquify, C::ResetLiquify,
                    C::SearchActions, C::Save, C::SaveAs, C::ExportAs, C::CloseTab});
  }
  if (od.perspective) return view_or({C::ApplyPerspective, C::CancelPerspective});
  if (od.feather) return view_or({C::ApplyFeather, C::CancelFeather});
  if (od.refine)
    return view_or({C::ApplyRefine, C::CancelRefine, C::Undo, C::BrushSmaller, C::BrushBigger});
  if (od.fill)
    return view_or(
        {C::ApplyContentFill, C::CancelContentFill, C::Undo, C::BrushSmaller, C::BrushBigger});
  if (od.filter)
    return listed(
        c, std::initializer_list<Command>{C::ApplyFilter, C::CancelFilter, C::ZoomIn, C::ZoomOut,
                                          C::ZoomFit, C::Zoom100, C::Language});
  return std::nullopt;
}

bool allowed_file(const App& app, const Facts& f, Command c) {
  switch (c) {
    case C::OpenPhoto:
    case C::Quit:
    case C::Language:
    case C::Sample:
    case C::SearchActions:
      return true;
    case C::Merge:
      return !app.merge_running;
    case C::NextTab:
    case C::PreviousTab:
      return app.tabs.size() >= 2;
    case C::SaveDevelopPreset:
      return f.raw.has_value();
    case C::SaveEditPreset:
      return f.adjustment;
    case C::ExportNegative:
      return !app.export_negative_running && f.bw_export_ready();
    case C::CopyDevelop:
      return f.doc && has_unscanned_raw(*f.od);
    case C::PasteDevelop:
      return app.develop_clipboard && f.doc && has_unscanned_raw(*f.od);
    case C::PasteDevelopAll:
      return app.develop_clipboard && any_doc_unscanned_raw(app);
    default:
      return f.doc;
  }
}

bool allowed_edit_view(const App& app, const Facts& f, Command c) {
  const auto undo_ready = [&] {
    return !app.stroke_in_progress && !app.pen_drag && f.doc && !app.layer_drag && !f.od->move;
  };
  switch (c) {
    case C::SwapColors:
    case C::DefaultColors:
    case C::BrushSmaller:
    case C::BrushBigger:
    case C::BrushSofter:
    case C::BrushHarder:
      return true;
    case C::Undo:
      return undo_ready() && !f.od->doc.history.entries.empty();
    case C::Redo:
      return undo_ready() && !f.od->doc.history.redo.empty();
    case C::CompareBefore:
    case C::CompareSplit:
      return f.raw_open;
    default:
      return f.doc;
  }
}

bool allowed_tool(const App& app, const Facts& f, Command c) {
  if (c == C::ToolLiquify) return f.pixel_target || app.tool == Tool::Liquify;
  return f.doc;
}

bool allowed_layer(const Facts& f, Command c) {
  const document::Layer* layer = f.layer;
  if (const auto i = channel_index(c)) return f.doc && channel_count(f.mode) > *i;
  switch (c) {
    case C::SaveChannel:
      return f.sel;
    case C::DeleteChannel:
      return f.doc && f.od->alpha_channel_viewed;
    case C::Ungroup:
      return layer && layer->is_group();
    case C::ClippingMask:
      return f.doc && layer &&
             (layer->clipped || (!layer->is_group() && f.od->doc.content.active != 0));
    case C::DeleteLayer:
      return f.doc && f.od->doc.content.layers.size() > 1;
    case C::AddMask:
      return layer && !layer->mask;
    case C::ToggleMask:
      return layer && layer->mask.has_value();
    case C::LayerUp:
    case C::LayerDown: {
      if (!f.doc) return false;
      const auto& content = f.od->doc.content;
      const auto t = document::step_target(content, c == C::LayerUp);
      if (!t) return false;
      const auto target = content.index_of(t->target_id);
      if (!target) return false;
      const std::uint64_t ids[] = {t->active_id};
      for (const auto& r : document::selected_roots(content.layers, ids))
        if (*target >= r.start && *target < r.end) return false;
      return true;
    }
    case C::FlipLayerH:
    case C::FlipLayerV:
      return layer && layer->is_pixels();
    case C::ResetAdjustments: {
      const auto* a = layer ? std::get_if<adjust::Adjustments>(&layer->content) : nullptr;
      if (!a) return false;
      adjust::Adjustments cur = *a, def{};
      cur.scan.reset();  // the film-scan part is not compared
      def.scan.reset();
      return !(cur == def);
    }
    default:
      return f.doc;
  }
}

bool allowed_selection(const App& app, const Facts& f, Command c) {
  if (session_only(c)) return false;
  switch (c) {
    case C::Deselect:
    case C::InvertSelection:
    case C::CropToSelection:
    case C::RefineEdge:
    case C::ContentFill:
    case C::FeatherSelection:
      return f.sel;
    case C::FreeTransform:
      return f.pixel_target;
    case C::DeleteSelected:
      return f.sel && f.layer && !f.raw_locked &&
             (f.layer->is_pixels() || f.layer->mask.has_value());
    case C::PathToSelection:
    case C::DeletePaths:
      return f.od && std::ranges::any_of(f.od->doc.pen_paths,
                                         [](const auto& p) { return !p.points.empty(); });
    case C::ApplyCrop:
    case C::ResetCrop:
      return f.doc && app.tool == Tool::Crop;
    default:
      return f.doc;
  }
}

bool allowed_image(const App& app, const Facts& f, Command c) {
  if (session_only(c)) return false;
  if (const auto m = target_mode(c)) return f.doc && f.mode != static_cast<std::uint8_t>(*m);
  switch (c) {
    case C::ApplyImage:
    case C::FilterGaussian:
    case C::FilterMotion:
    case C::FilterHighPass:
    case C::FilterUnsharp:
    case C::FilterNoise:
    case C::FilterMedian:
    case C::FilterMinimum:
    case C::FilterMaximum:
      return f.edit_target;
    case C::ScanConvert:
      if (!f.doc) return false;
      if (f.mode == document::MODE_GRAY) return f.pixel_target;
      if (f.mode == document::MODE_CMYK) return false;
      return f.layer && f.layer->is_pixels();
    case C::ScanBake:
    case C::ScanRemove:
      return f.layer && f.layer->scan.has_value();
    case C::Flatten: {
      if (!f.doc) return false;
      const auto& ls = f.od->doc.content.layers;
      if (ls.size() > 1) return true;
      return ls.size() == 1 && (ls[0].mask || ls[0].opacity < 1.0f || !ls[0].visible);
    }
    case C::Depth8:
      return f.doc && f.sixteen;
    case C::Depth16:
      return f.doc && !f.sixteen;
    case C::FilterDefringe:
      return f.edit_target && f.mode == document::MODE_RGB;
    case C::RepeatFilter:
      return f.edit_target && app.last_filter_key.has_value();
    default:
      return f.doc;
  }
}

bool allowed_develop(const Facts& f, Command c) {
  const auto& raw = f.raw;
  switch (c) {
    case C::GradeNode:
    case C::GradeLut:
    case C::GradeQualifier:
    case C::GradeMatte:
      return f.doc && (f.mode == document::MODE_RGB || f.mode == document::MODE_LAB);
    case C::LevelsBlack:
    case C::LevelsWhite:
    case C::AutoLevels:
      return f.adjustment && f.mode != document::MODE_CMYK;
    case C::LevelsGray:
      return f.adjustment && f.mode == document::MODE_RGB;
    case C::CurvesPoint:
      return f.adjustment;
    case C::WindowFromSelection:
      return f.sel;
    case C::RawToImage:
      return f.raw_open;
    case C::WhiteBalancePick:
    case C::AutoWhiteBalance:
      return f.raw_open && !raw->scan;
    case C::LinearMask:
    case C::RadialMask:
    case C::BrushMask:
    case C::MaskOverlay:
      return f.raw_open && !raw->scan && raw->decodable;
    case C::RawProcess:
      return f.raw_open &&
             (raw->process <= 1 || (raw->process == 3 && !raw->bw && raw->look != 5 &&
                                    (raw->noise_luma > 0.0f || raw->noise_color > 0.0f)));
    case C::RawBw:
      return f.raw_open && !raw->scan && raw->decodable && (!raw->monochrome || !raw->bw);
    case C::RawDuplicateBw:
      return raw && !raw->bw && !raw->scan;
    case C::BwFromPhoto:
    case C::BwFamilies:
      return f.bw_export_ready() && !raw->monochrome;
    case C::BwZonesFromPhoto:
    case C::BwZoneMap:
      return f.bw_export_ready();
    default:
      return f.doc;
  }
}

}  // namespace

bool App::command_allowed(Command c) const {
  if (!command::valid(c)) return false;
  if (c == C::Quit) return true;
  if (any_modal()) return false;
  if (library.shown) return allowed_in_library(*this, c);

  Facts f;
  f.od = active ? &*active : nullptr;
  f.doc = f.od != nullptr;
  f.layer = f.od ? f.od->doc.content.active_layer() : nullptr;
  f.mask_edit = f.od && f.od->doc.editing_mask;
  f.raw_locked = f.layer && f.layer->raw && !f.mask_edit;
  f.pixel_target = f.layer && f.layer->is_pixels() && !f.raw_locked;
  f.sel = f.od && f.od->doc.selection.has_value();

  // Closing the tab quits without a document and is refused during free transform; otherwise
  // the other sessions decide as for every command.
  const bool close_tab = c == C::CloseTab;
  if (close_tab) {
    if (!f.doc) return true;
    if (f.od->transform) return false;
  } else if (const auto early = decided_before_sessions(*this, f, c)) {
    return *early;
  }

  if (!close_tab && f.od && f.od->transform) return listed(c, TRANSFORM_COMMANDS);
  if (f.od)
    if (const auto by_session = decided_by_session(*f.od, c)) return *by_session;

  f.mode = f.od ? f.od->doc.content.mode : document::MODE_RGB;
  f.adjustment = f.layer && f.layer->is_adjustment();
  f.edit_target = f.layer && (f.mask_edit ? f.layer->mask.has_value()
                                          : (f.layer->is_pixels() && !f.layer->raw));
  f.sixteen = f.od && (f.od->doc.psd_depth == document::PSD_DEPTH_UNSET
                           ? settings.psd_16bit
                           : f.od->doc.psd_depth == document::PSD_DEPTH_16);
  if (f.layer && f.layer->raw) f.raw = raw_facts(*f.layer->raw);
  f.raw_open = f.doc && !f.mask_edit && f.raw;

  switch (command::family(c)) {
    case Family::File:
      return allowed_file(*this, f, c);
    case Family::EditView:
      return allowed_edit_view(*this, f, c);
    case Family::Tool:
      return allowed_tool(*this, f, c);
    case Family::Layer:
      return allowed_layer(f, c);
    case Family::Selection:
      return allowed_selection(*this, f, c);
    case Family::Image:
      return allowed_image(*this, f, c);
    case Family::Develop:
      return allowed_develop(f, c);
  }
  return false;
}

// ---- labels ----

std::string App::command_label(Command c) const {
  const OpenDocument* od = active ? &*active : nullptr;
  const std::uint8_t mode = od ? od->doc.content.mode : document::MODE_RGB;
  switch (c) {
    case C::DuplicateLayer:
      if (od && od->doc.selection) return tr("cmd.layer.via.copy");
      break;
    case C::ViewComposite:
      return text::tr_fmt(lang(), "cmd.channel.composite",
                          tr(MODE_NAMES[static_cast<std::size_t>(color::mode_or_rgb(mode))]));
    case C::ViewChannel1:
    case C::ViewChannel2:
    case C::ViewChannel3:
    case C::ViewChannel4: {
      const auto names = channel_names(mode);
      if (const auto i = channel_index(c); i && *i < names.size())
        return text::tr_fmt(lang(), "cmd.channel.view", tr(names[*i]));
      break;
    }
    case C::PsdDepth: {
      const bool sixteen = od && od->doc.psd_depth != document::PSD_DEPTH_UNSET
                               ? od->doc.psd_depth == document::PSD_DEPTH_16
                               : settings.psd_16bit;
      return tr(sixteen ? "psd.depth.to8" : "psd.depth.to16");
    }
    case C::ClippingMask: {
      const auto* l = od ? od->doc.content.active_layer() : nullptr;
      if (l && l->clipped) return tr("cmd.unclip");
      break;
    }
    case C::SidePanel:
      if (settings.side_hidden) return tr("cmd.side.show");
      break;
    case C::RepeatFilter:
      if (last_filter_key)
        return text::tr_fmt(lang(), "cmd.filter.repeat.named", tr(*last_filter_key));
      break;
    case C::Language:
      return text::tr_fmt(lang(), "cmd.language", lang() == text::Lang::Es ? "English" : "Español");
    default:
      break;
  }
  return tr(command::label_key(c));
}

}  // namespace app

// ---- the dispatcher ----

namespace app {

namespace {

// The mask-edit flag after a whole-image change: on for a layer that has no pixels, off for a
// pixel layer without a mask, kept for a pixel layer with one.
void settle_mask_edit(document::Document& d) {
  const auto* l = d.content.active_layer();
  if (!l) return;
  if (!l->is_pixels())
    d.editing_mask = true;
  else if (!l->mask)
    d.editing_mask = false;
}

void remember_reduced(const document::DocumentContent& full,
                      const document::DocumentContent& reduced) {
  for (const document::Layer& r : reduced.layers) {
    const auto at = full.index_of(r.id);
    if (!at || !r.pixels() || !full.layers[*at].pixels()) continue;
    const raster::Rgba16Raster& px = *full.layers[*at].pixels();
    const raster::Rgba16Raster& small = *r.pixels();
    if (small.width() == px.width() && small.height() == px.height()) continue;
    reduced_cache::insert(reduced_cache::tiles_of(px), small.width(), small.height(), small);
  }
}

void mark_views(document::Document& d) {
  d.view_dirty = true;
  d.thumbnails_dirty = true;
}

template <class F>
void map_paths(std::vector<document::PenPath>& paths, F f) {
  for (auto& path : paths)
    for (auto& p : path.points) {
      p.anchor = f(p.anchor);
      p.in = f(p.in);
      p.out = f(p.out);
    }
}
using Point = std::array<float, 2>;

// Image pixels per piece when a pen path becomes a selection polygon.
constexpr float PATH_SELECTION_TOLERANCE = 1.5f;

// The selection's pixel rectangle: its bounds rounded outwards and clipped, the whole image
// when it is inverted; none without a selection.
std::optional<raster::Rect> selection_rect(const document::Document& d) {
  if (!d.selection) return std::nullopt;
  const auto w = d.content.width, h = d.content.height;
  if (d.selection->inverted) return raster::Rect{0, 0, w, h};
  return selection::pixel_rect(selection::bounds(d.selection->shape), w, h);
}

}  // namespace

std::string App::new_layer_name(std::string_view key) const {
  const std::size_t n = active ? active->doc.content.layers.size() : 1;
  return text::tr_fmt(lang(), key, n);
}

void App::delete_layer(std::span<const std::uint64_t> ids) {
  if (!active || ids.empty()) return;
  document::Document& d = active->doc;
  const auto ranges = document::selected_roots(d.content.layers, ids);
  std::size_t removed = 0;
  for (const auto& r : ranges) removed += r.end - r.start;
  if (ranges.empty() || removed >= d.content.layers.size()) return;  // never every layer
  push_history("layer.delete");
  auto& layers = d.content.layers;
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(it->start),
                 layers.begin() + static_cast<std::ptrdiff_t>(it->end));
  const std::size_t below = ranges.front().start == 0 ? 0 : ranges.front().start - 1;
  d.content.active = std::min(below, layers.size() - 1);
  d.selected_ids.clear();
  document::finish_command(d);
}

void App::duplicate_layer(std::span<const std::uint64_t> ids) {
  if (!active || ids.empty()) return;
  push_history("layer.duplicate");
  document::Document& d = active->doc;
  const auto copies = document::copy_layers(d, ids, tr("layer.copy"));
  d.selected_ids = std::set<std::uint64_t>(copies.begin(), copies.end());
  document::finish_command(d);
}

void App::add_document_tab(document::DocumentContent content, std::string title,
                           std::optional<document::DocumentContent> reduced) {
  for (document::Layer& l : content.layers) {
    const auto* px = l.pixels();
    if (!l.raw || !px || l.raw->key != document::NO_DEVELOP_KEY) continue;
    // Pixels that arrive with the content were developed with the layer's own settings.
    l.raw->key = raw::settings_key(l.raw->develop, l.raw->geometry, content.mode, content.space,
                                   px->width(), px->height());
  }
  OpenDocument d{};
  d.doc = document::make_document(next_document_id++, std::move(title), std::move(content),
                                  std::move(reduced));
  add_document(std::move(d));
  fit_requested = true;
  if (tool == Tool::Hand || tool == Tool::Zoom) tool = Tool::Brush;
}

void App::duplicate_layer_to(Ui& ui, bool to_open, std::size_t target) {
  commit_gradient();
  if (raw_layers_pending(ui) || !active) return;
  const document::Document& src = active->doc;
  const document::DocumentContent& sc = src.content;
  if (sc.active >= sc.layers.size()) return;
  const std::size_t first = document::group_start(sc.layers, sc.active);
  const std::vector<document::Layer> copies(
      sc.layers.begin() + static_cast<std::ptrdiff_t>(first),
      sc.layers.begin() + static_cast<std::ptrdiff_t>(sc.active) + 1);
  const std::string name = sc.layers[sc.active].name;
  const std::uint8_t mode = sc.mode, space = sc.space;
  if (!to_open) {
    document::DocumentContent c;
    c.resources = std::make_shared<const std::vector<document::ImageResource>>();
    c.width = sc.width;
    c.height = sc.height;
    c.mode = mode;
    c.space = space;
    document::Document fresh;
    fresh.content = std::move(c);
    document::insert_layers(fresh, copies, mode, space);
    add_document_tab(std::move(fresh.content), name);
    active->doc.saved_serial = document::NEVER_SAVED;  // a copy nobody has saved yet
    return;
  }
  if (target == active_tab) return;
  OpenDocument* dest = document_at(target);
  if (!dest) return;  // the tab went away meanwhile: the copies go with it
  document::Document& d = dest->doc;
  d.history.push(tr("h.layer.import"), document::snapshot(d));
  document::insert_layers(d, copies, mode, space);
  document::refresh_reduced(d);
  const document::Layer* top = d.content.active_layer();
  d.editing_mask = top && !top->is_pixels();
  d.changed = true;
  mark_views(d);
  toast(ui, text::tr_fmt(lang(), "layer.dup.done", name, d.title), false);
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

void App::set_selection(std::optional<document::SelectionPart> shape) {
  if (!active) return;
  if (!shape && !active->doc.selection) return;
  push_history(shape ? "h.select" : "h.deselect");
  document::set_selection(active->doc, std::move(shape));
}

void App::invert(Ui& ui) {
  if (!active) return;
  document::Document& d = active->doc;
  // The saved-channel form belongs to the channels panel, which has no viewed alpha channel yet.
  const auto plan = document::invert_plan(d, false, 0);
  if (!plan.toast.empty()) {
    toast(ui, tr(plan.toast), true);
    return;
  }
  if (plan.label.empty()) return;
  std::uint32_t flags = 0x01010101;
  if (active->viewed_channel) flags = 1u << (8 * *active->viewed_channel);
  push_history(plan.label);
  // A large document is inverted on the operation thread, its reduced copy made there too, so
  // that the frames go on showing the image as it was until the result is installed.
  image_operation(ui, "op.working", false,
                  [selection = d.selection_mask, editing = d.editing_mask,
                   flags](document::DocumentContent& cn) {
                    document::Document target;
                    target.content = std::move(cn);
                    target.selection_mask = selection;
                    target.editing_mask = editing;
                    const bool ok = document::invert(target, false, 0, flags, {}).has_value();
                    cn = std::move(target.content);
                    return ok;
                  },
                  {});
}

void App::remember_brush_tool() {
  static constexpr std::pair<Tool, std::string_view> BRUSH_TOOLS[] = {
      {Tool::QuickSelect, "QuickSelect"},
      {Tool::MagicWand, "MagicWand"},
      {Tool::Brush, "Brush"},
      {Tool::Mixer, "Mixer"},
      {Tool::Eraser, "Eraser"},
      {Tool::Dodge, "Dodge"},
      {Tool::Burn, "Burn"},
      {Tool::Heal, "Heal"},
      {Tool::Remove, "Remove"},
      {Tool::Clone, "Clone"},
  };
  const auto it = std::ranges::find(BRUSH_TOOLS, tool, &std::pair<Tool, std::string_view>::first);
  if (it == std::end(BRUSH_TOOLS) || it->second == settings.brush_tool) return;
  auto& entries = settings.brushes;
  const auto entry_of = [&](std::string_view name) {
    return std::ranges::find_if(entries,
                                [&](const settings::BrushEntry& e) { return e.tool == name; });
  };
  if (auto old = entry_of(settings.brush_tool); old != entries.end())
    old->brush = settings.brush;
  else
    entries.push_back(settings::BrushEntry{settings.brush_tool, settings.brush});
  settings.brush_tool = std::string(it->second);
  const auto next = entry_of(it->second);
  settings.brush = next != entries.end() ? next->brush : settings::Brush{};
}

void App::end_pen_path() {
  if (!active) return;
  auto& paths = active->doc.pen_paths;
  if (!paths.empty() && !paths.back().closed && !paths.back().points.empty()) paths.emplace_back();
}

// ---- quitting ----

std::vector<std::string> App::modified_documents() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (const OpenDocument* d = document_at(i); d && d->needs_saving())
      names.push_back(d->doc.title);
  return names;
}

void App::request_quit(Ui& ui) {
  if (operation || merge_running || library.worker_running) {
    ui.cancel_close = true;
    toast(ui, tr("op.quit.wait"), false);
    ui.raise = true;
    return;
  }
  ui.cancel_close = true;
  if (file_job) {
    quit_after_file_job = true;
    toast(ui, tr("quit.after.save"), false);
    ui.raise = true;
    return;
  }
  if (!modified_documents().empty()) {
    dialogs.quit_prompt = true;
    ui.raise = true;
    return;
  }
  quit_allowed = true;
  ui.cancel_close = false;
  ui.close = true;
}

void App::quit_save_all(Ui& ui) {
  // The prompts offer Save only with the save hook; nothing may look saved that was not.
  if (!can_save()) return;
  dialogs.quit_prompt = false;
  save_all_then_quit = true;
  continue_save_all_then_quit(ui);
}

void App::close_prompt_save(Ui& ui) {
  if (!close_prompt) return;
  if (!can_save()) return;
  if (file_job) {
    // The running job's own words ("Saving …", "Exporting …"): the user learns what to wait for.
    toast(ui, text::tr_fmt(lang(), "busy.wait", file_job->label), true);
    return;
  }
  const std::uint64_t id = *close_prompt;
  const auto [found, index] = find_tab_by_document_id(id);
  close_prompt.reset();
  if (!found) return;
  select_tab(index);
  close_after_save = id;
  if (!hooks.save(*this, ui, false)) close_after_save.reset();
}

void App::quit_without_saving(Ui& ui) {
  dialogs.quit_prompt = false;
  quit_allowed = true;
  ui.close = true;
}

void App::continue_save_all_then_quit(Ui& ui) {
  if (!save_all_then_quit || file_job) return;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const OpenDocument* d = document_at(i);
    if (!d || !d->needs_saving()) continue;
    select_tab(i);
    if (!hooks.save || !hooks.save(*this, ui, false)) save_all_then_quit = false;
    return;
  }
  save_all_then_quit = false;
  request_quit(ui);
}

// ---- whole-image operations ----

void App::image_operation(Ui& ui, std::string_view busy_key, bool geometric, const ImageWork& work,
                          const ImageFinish& finish) {
  if (!active) {
    if (geometric) fit_requested = true;
    return;
  }
  document::Document& d = active->doc;
  const std::uint64_t id = d.id;
  // What the document gets once the work is done, here or on the operation thread.
  auto install =
      [geometric, finish](
          App& app, std::uint64_t doc_id, bool ok,
          std::optional<std::pair<document::DocumentContent, document::DocumentContent>> result) {
        const auto [found, index] = app.find_tab_by_document_id(doc_id);
        OpenDocument* od = found ? app.document_at(index) : nullptr;
        if (od) {
          document::Document& doc = od->doc;
          if (result) {
            // Undo and redo put these layers back; with their reduced rasters remembered, the
            // reduced copy follows without scaling a whole layer on this thread.
            remember_reduced(doc.content, doc.reduced);
            remember_reduced(result->first, result->second);
            doc.content = std::move(result->first);
            doc.reduced = std::move(result->second);
            doc.reduced.active = doc.content.active;
            document::layer_tile_changes(doc);
          } else if (geometric) {
            document::rescale_reduced(doc);
          } else {
            document::refresh_reduced(doc);
          }
          settle_mask_edit(doc);
          mark_views(doc);
          if (geometric && ok) document::set_selection(doc, std::nullopt);
        }
        if (geometric) app.fit_requested = true;
        if (finish) finish(app, od, ok);
      };

  if (d.content.width * d.content.height <= INLINE_PIXELS) {
    const bool ok = work(d.content);
    install(*this, id, ok, std::nullopt);
    for (auto& [text, long_] : std::exchange(result_toasts, {})) toast(ui, std::move(text), long_);
    return;
  }

  auto [tx, rx] = chan::make<Applier>();
  const job::JobPtr job = job::make_job();
  auto sender = std::make_shared<chan::Sender<Applier>>(std::move(tx));
  std::function<void()> body = [copy = d.content, limit = d.reduced_limit, id, work, install, job,
                                sender]() mutable {
    auto done = job::run(job, false, [&] {
      const bool ok = work(copy);
      return std::pair{ok, document::scaled_to_fit(copy, limit)};
    });
    if (!done.cancelled) {
      auto [ok, reduced] = std::move(done.value);
      auto result = std::pair{std::move(copy), std::move(reduced)};
      sender->send(Applier([install, id, ok, result = std::move(result)](App& app) mutable {
        install(app, id, ok, std::move(result));
      }));
    }
    sender.reset();  // a job that ends without sending reads as gone
  };
  std::optional<std::uint64_t> serial;
  if (!d.history.entries.empty()) serial = d.history.entries.back().serial;
  BackgroundOp op;
  op.label = tr(busy_key);
  op.job = job;
  auto receiver = std::make_shared<chan::Receiver<Applier>>(std::move(rx));
  op.try_receive = [receiver] {
    auto got = receiver->try_recv();
    switch (got.status) {
      case chan::Status::Message:
        return BackgroundOp::Reply{BackgroundOp::Reply::Done, std::move(*got.value)};
      case chan::Status::Empty:
        return BackgroundOp::Reply{};
      case chan::Status::Disconnected:
        break;
    }
    return BackgroundOp::Reply{BackgroundOp::Reply::Gone, {}};
  };
  op.restore = [id, serial](App& app) {
    const auto [found, index] = app.find_tab_by_document_id(id);
    if (OpenDocument* od = found ? app.document_at(index) : nullptr)
      od->doc.history.drop_last(serial);
  };
  operation = std::move(op);
  hooks.spawn("operation", std::move(body));
}

// ---- layer and selection edits of the dispatcher ----

void App::layer_via_copy() {
  document::Document& d = active->doc;
  push_history("cmd.layer.via.copy");
  const std::string name = new_layer_name("layer.new.name");
  if (d.selection_mask) {
    // The copy keeps the inside of the selection: tiles it fully covers are shared with the
    // source, tiles it misses are one shared transparent tile, only its edge is computed.
    const document::Layer& src = *d.content.active_layer();
    raster::Rgba16Raster part = raster::split_by_mask(*src.pixels(), *d.selection_mask).first;
    std::optional<raster::Rgba16Raster> k;
    if (src.k_plane) k = raster::split_by_mask(*src.k_plane, *d.selection_mask).first;
    document::add_layer(d.content, name, document::Pixels{std::move(part)});
    d.content.active_layer()->k_plane = std::move(k);
  }
  d.editing_mask = false;
  mark_views(d);
  document::refresh_reduced(d);
}

void App::delete_in_selection() {
  document::Document& d = active->doc;
  document::Layer* l = d.content.active_layer();
  if (l && d.selection_mask) {
    const auto& cov = *d.selection_mask;
    // Only the tiles the selection covers are rewritten; the others stay shared with history.
    if (d.editing_mask && l->mask) {
      // The mask moves toward the background's luminance where the selection covers it.
      const float lum = std::clamp(
          0.2126f * background[0] + 0.7152f * background[1] + 0.0722f * background[2], 0.0f, 1.0f);
      raster::move_toward_through(*l->mask, cov, lum);
      l->windows.clear();
    } else if (!d.editing_mask && l->is_pixels()) {
      raster::clear_through(*l->pixels(), cov);
      if (l->k_plane) raster::clear_through(*l->k_plane, cov);
    }
    document::refresh_reduced(d);
  }
  mark_views(d);
}

bool App::delete_channel_in_selection() {
  document::Document& d = active->doc;
  const document::Layer* l = d.content.active_layer();
  const auto rect = selection_rect(d);
  if (!l || !l->is_pixels() || l->raw || !rect || rect->empty()) return false;
  push_history("h.delete");
  // A single channel is a grey picture: the viewed channel alone takes the background colour's
  // luminance wherever the selection covers it.
  const auto mode = color::mode_or_rgb(d.content.mode);
  const auto space = color::space_or_srgb(d.content.space);
  const float lum = std::clamp(
      0.2126f * background[0] + 0.7152f * background[1] + 0.0722f * background[2], 0.0f, 1.0f);
  fill::ColourFill f;
  f.colour = {lum, lum, lum};
  if (mode == color::ColorMode::Cmyk) f.k = mode::cmyk_from_rgb(background, space)[3];
  f.mask_value = lum;
  f.channels = fill::Channels::only(*active->viewed_channel);
  const auto whole = raster::new_plane(d.content.width, d.content.height, 1.0f);
  fill::fill_coverage(d, whole, *rect, f);
  document::refresh_reduced(d);
  mark_views(d);
  return true;
}

void App::flip_layer(Ui& ui, bool horizontal) {
  document::Document& d = active->doc;
  document::Layer* l = d.content.active_layer();
  if (!l) return;
  const std::uint64_t W = d.content.width, H = d.content.height;
  const auto rect = selection_rect(d);
  const raster::MaskRaster* mask = d.selection_mask && d.selection_mask->width() == W &&
                                           d.selection_mask->height() == H && rect && !rect->empty()
                                       ? &*d.selection_mask
                                       : nullptr;
  const std::optional<std::uint8_t> channel = active->viewed_channel;
  if (!mask && !channel) {
    push_history(horizontal ? "cmd.flip.layer.h" : "cmd.flip.layer.v");
    const auto mirror = [&](auto& r, const auto& fill) {
      r = raster::remap_tiles(r, raster::Rect{0, 0, r.width(), r.height()}, horizontal, fill);
    };
    if (auto* px = l->pixels()) mirror(*px, raster::Rgba16{});
    if (l->k_plane) mirror(*l->k_plane, raster::Rgba16{});
    if (l->mask) mirror(*l->mask, std::uint16_t{0xFFFF});
    l->windows.clear();
    // A RAW layer keeps developing mirrored.
    const std::uint64_t id = l->id;
    document::record_raw_geometry(d.content, std::span(&id, 1), develop::Flip{horizontal});
    document::finish_command(d);
    return;
  }
  // A developed RAW layer has no pixels of its own to lift out of a selection or a channel.
  if (l->raw) {
    toast(ui, tr("raw.locked"), true);
    return;
  }
  push_history(horizontal ? "cmd.flip.layer.h" : "cmd.flip.layer.v");
  std::array<bool, 4> flags{true, true, true, true};
  if (channel) flags = {*channel == 0, *channel == 1, *channel == 2, *channel == 3};
  const bool all = flags[0] && flags[1] && flags[2] && flags[3];
  const auto mode = color::mode_or_rgb(d.content.mode);
  const auto space = color::space_or_srgb(d.content.space);
  raster::FlipInRect f;
  f.horizontal = horizontal;
  f.box = mask ? *rect : raster::Rect{0, 0, W, H};
  f.mask = mask;
  f.mode = all ? raster::FlipMode::Whole : raster::FlipMode::Channels;
  if (auto* px = l->pixels(); px && (flags[0] || flags[1] || flags[2])) {
    f.flags = {flags[0], flags[1], flags[2]};
    f.fill = mode::color_to_document(background, mode, space);
    *px = raster::flip_in_rect_rgba16(*px, f);
  }
  if (l->k_plane && flags[3]) {
    const float k = mode::cmyk_from_rgb(background, space)[3];
    f.flags = {true, true, true};
    f.fill = {k, k, k};
    *l->k_plane = raster::flip_in_rect_rgba16(*l->k_plane, f);
  }
  if (mask) {
    std::optional<document::SelectionPart> moved;
    if (auto shape = selection::from_mask(raster::mirror_mask_in_rect(*mask, horizontal, f.box)))
      moved = document::SelectionPart{selection::SelectionShape{std::move(*shape)}, false};
    document::set_selection(d, std::move(moved));
  }
  d.changed = true;
  document::finish_command(d);
}

void App::path_selection(Ui& ui) {
  std::vector<selection::Path> polys;
  if (active)
    for (const auto& path : active->doc.pen_paths) {
      // Pieces about 1.5 px long follow the curves closely enough for a selection's edge.
      selection::Path poly;
      for (const auto& p : path.flatten(PATH_SELECTION_TOLERANCE)) poly.push_back({p[0], p[1]});
      if (poly.size() >= 3) polys.push_back(std::move(poly));
    }
  std::vector<selection::SelectionShape> shapes;
  if (polys.size() == 1)
    shapes.push_back(selection::polygon(std::move(polys[0])));
  else if (polys.size() > 1)
    shapes.push_back(selection::polygons(std::move(polys)));
  std::erase_if(shapes, [](const selection::SelectionShape& s) {
    const auto b = selection::bounds(s);
    return !(b.x1 - b.x0 >= 1.0f && b.y1 - b.y0 >= 1.0f);
  });
  if (shapes.empty()) {
    toast(ui, tr("path.too.small"), true);
    return;
  }
  set_selection(document::SelectionPart{std::move(shapes[0]), false});
}

void App::brush_step(Command c) {
  if (c == C::BrushSmaller || c == C::BrushBigger) {
    // Liquify keeps its own range (2 to 3000, as its bar offers), so that a step never takes a
    // size the bar set back to the brush tools' top.
    const auto f =
        tool == Tool::Liquify ? settings::ToolField::LiquifySize : settings::ToolField::BrushSize;
    float& size = settings::tool_value(settings, f);
    size = settings::stepped(f, size, c == C::BrushBigger);
  } else {
    settings.brush.hardness = settings::stepped(settings::ToolField::BrushHardness,
                                                settings.brush.hardness, c == C::BrushHarder);
  }
}

void App::enter_full_screen(Ui& ui) {
  if (full_screen || !active) return;
  full_screen = FullScreenView{zoom, pan, ui.time, ui.window_fullscreen};
  if (!ui.window_fullscreen) ui.fullscreen = true;
}

void App::leave_full_screen(Ui& ui) {
  if (!full_screen) return;
  zoom = full_screen->zoom;
  pan = full_screen->pan;
  if (!full_screen->window_was_fullscreen) ui.fullscreen = false;
  if (active) active->doc.view_dirty = true;
  full_screen.reset();
}

// ---- the dispatcher ----

namespace {

// The hand and zoom tools change the tool and leave the gesture in progress alone.
bool is_tool_change(Command c) {
  return command::family(c) == Family::Tool && c != C::ToolHand && c != C::ToolZoom;
}

}  // namespace

Tool next_tool(Command c, Tool current) {
  // Pressing a tool's command again steps through its family.
  switch (c) {
    case C::ToolLasso:
      return current == Tool::Lasso       ? Tool::PolyLasso
             : current == Tool::PolyLasso ? Tool::MagLasso
                                          : Tool::Lasso;
    case C::ToolHeal:
      return current == Tool::Heal    ? Tool::Patch
             : current == Tool::Patch ? Tool::Remove
                                      : Tool::Heal;
    case C::ToolBucket:
      return current == Tool::Bucket ? Tool::Gradient : Tool::Bucket;
    case C::ToolBrush:
      return current == Tool::Brush ? Tool::Mixer : Tool::Brush;
    case C::ToolDodge:
      return current == Tool::Dodge ? Tool::Burn : Tool::Dodge;
    default: {
      const auto t = command::tool_of(c);
      return t ? static_cast<Tool>(*t) : current;
    }
  }
}

void App::run_command(Ui& ui, Command c) {
  if (!command::valid(c)) return;
  // With these sessions open a refused command does nothing at all, not even say why.
  if (active && (active->filter || active->refine || active->fill || active->perspective) &&
      !command_allowed(c))
    return;
  if (is_tool_change(c)) {
    if (c == C::ToolLiquify && tool != Tool::Liquify) {
      const auto* l = active ? active->doc.content.active_layer() : nullptr;
      if (!l || !l->is_pixels()) return;
    }
    stroke_in_progress = false;
    pen_drag = false;
    if (active && c != C::ToolCrop) crop_frame = false;
  }
  // A laid gradient is applied before any other command sees the document; looking at it
  // closer or with other panels leaves it live.
  constexpr Command VIEW_ONLY[] = {C::ZoomIn,      C::ZoomOut,   C::ZoomFit, C::Zoom100,
                                   C::LayersPanel, C::SidePanel, C::Rulers,  C::Guides};
  if (std::ranges::find(VIEW_ONLY, c) == std::end(VIEW_ONLY)) commit_gradient();
  // Another tool ends the pending edits that belong to the tool left (Hand and Zoom only look);
  // the liquify session stays while the Liquify tool is chosen again.
  if (is_tool_change(c) && active) {
    const std::uint64_t px = active->doc.content.width * active->doc.content.height;
    if (active->transform) commit_transform();
    commit_move();
    if (c != C::ToolLiquify) commit_liquify(px > INLINE_PIXELS);
  }
  if (!command_enabled(c)) return;
  for (const auto& h : handlers.commands)
    if (h(*this, ui, c)) return;
  (void)carry_out(ui, c);
}

bool App::carry_out(Ui& ui, Command c) {
  bool done = false;
  switch (command::family(c)) {
    case Family::File:
      done = run_file_command(ui, c);
      break;
    case Family::EditView:
      done = run_edit_view_command(ui, c);
      break;
    case Family::Tool:
      if (c == C::ToolMarquee && tool == Tool::Marquee)
        settings.marquee_ellipse = !settings.marquee_ellipse;
      tool = next_tool(c, tool);
      done = true;
      break;
    case Family::Layer:
      done = run_layer_command(ui, c);
      break;
    case Family::Selection:
      done = run_selection_command(ui, c);
      break;
    case Family::Image:
      done = run_image_command(ui, c);
      break;
    case Family::Develop:
      // The develop panels' commands are theirs, asked above.
      break;
  }
  return done;
}

bool App::apply_crop(Ui& ui) {
  if (!active || !crop_frame) return true;
  const document::Document& doc = active->doc;
  const document::CropFrame fr = crop_geometry.value_or(document::CropFrame{
      static_cast<float>(doc.content.width) / 2.0f, static_cast<float>(doc.content.height) / 2.0f,
      static_cast<float>(doc.content.width), static_cast<float>(doc.content.height), 0.0f});
  // A frame that keeps the whole image only closes: no history step, no crop.
  if (!fr.covers_image(doc.content.width, doc.content.height)) {
    const document::CropTarget target = document::crop_target(fr);
    // No document side may pass the limit: a frame stretched beyond it stays to be mended.
    if (target.width > document::MAX_SIDE || target.height > document::MAX_SIDE) return false;
    geometric_step(
        ui, "h.crop", [fr](document::DocumentContent& cn) { return document::crop(cn, fr), true; },
        [target](Point p) { return target.map(p); });
  }
  if (active) {
    crop_frame = false;
    crop_geometry.reset();
  }
  return true;
}

void App::geometric_step(Ui& ui, std::string_view label, const ImageWork& work, PointMap map) {
  push_history(label);
  image_operation(ui, "op.image", true, work, [map](App&, OpenDocument* od, bool) {
    if (od) map_paths(od->doc.pen_paths, map);
  });
}

bool App::run_file_command(Ui& ui, Command c) {
  switch (c) {
    case C::Quit:
      request_quit(ui);
      return true;
    case C::Save:
    case C::SaveAs:
      if (hooks.save) hooks.save(*this, ui, c == C::SaveAs);
      return true;
    case C::CloseTab:
      if (!active)
        request_quit(ui);
      else
        close_tab(active_tab, false);
      return true;
    case C::OpenPhoto:
      // An already open file opens again as a new tab.
      if (hooks.open_file_dialog)
        for (fs::path& p : hooks.open_file_dialog(*this, "open.photo"))
          open_requests.push_back(OpenRequest{std::move(p), OpenTarget::Open, 0, false});
      return true;
    case C::PlaceImage: {
      if (!active || !hooks.open_file_dialog) return true;
      // The id goes with the requests, so they reach this document even after a tab switch.
      const std::uint64_t id = active->doc.id;
      for (fs::path& p : hooks.open_file_dialog(*this, "place.image"))
        open_requests.push_back(OpenRequest{std::move(p), OpenTarget::PlaceInto, id, false});
      return true;
    }
    case C::ExportAs:
      call(hooks.start_export, *this, ui);
      return true;
    case C::ExportNegative:
      call(hooks.export_negative, *this, ui);
      return true;
    case C::PsdDepth: {
      const bool sixteen = active && active->doc.psd_depth != document::PSD_DEPTH_UNSET
                               ? active->doc.psd_depth == document::PSD_DEPTH_16
                               : settings.psd_16bit;
      settings.psd_16bit = !sixteen;
      if (active) run_command(ui, sixteen ? C::Depth8 : C::Depth16);
      toast(ui, tr(sixteen ? "psd.depth.now8" : "psd.depth.now16"), false);
      return true;
    }
    case C::NextTab:
    case C::PreviousTab:
      // The library view offers the tab keys even when no tab is open: nothing to select then.
      if (tabs.empty()) return true;
      select_tab((active_tab + (c == C::NextTab ? 1 : tabs.size() - 1)) % tabs.size());
      return true;
    case C::ClearRecent:
      settings.recent.clear();
      return true;
    // The dialogs and windows below are refused through the awaiting table until they are drawn:
    // a flag that nothing draws would hold the program busy for good.
    case C::ToggleLibrary:
      library.shown = !library.shown;
      // Entering asks for the catalogue list at once when the catalogue changed meanwhile.
      if (library.shown) library.reload = true;
      return true;
    case C::Settings:
      dialogs.settings_page = SettingsPage::General;
      return true;
    case C::About:
      dialogs.settings_page = SettingsPage::About;
      return true;
    case C::Language:
      settings.lang = settings.lang == settings::Lang::Es ? settings::Lang::En : settings::Lang::Es;
      return true;
    case C::Sample:
      jobs::open_sample(*this);
      return true;
    default:
      return false;
  }
}

void App::step_history(document::Document& doc, void (*step)(document::Document&)) {
  const std::uint64_t w = doc.content.width, h = doc.content.height;
  step(doc);
  // A step that gives the image another size (image or canvas size, crop, rotation) is shown
  // fitted, as the operation itself was: the old view would show it off its place and scale.
  if (doc.content.width != w || doc.content.height != h) fit_requested = true;
}

bool App::run_edit_view_command(Ui& ui, Command c) {
  document::Document* doc = active ? &active->doc : nullptr;
  switch (c) {
    case C::Undo:
      if (!active) {
        history_moved();
        return true;
      }
      // The liquify and refine-edge sessions take back their own last stroke; while any of
      // these sessions (or the fill's, whose panel takes undo first) is open the document's
      // history waits for it to be applied or cancelled.
      if (active->liquify) {
        undo_liquify_stroke(*active);
      } else if (active->refine) {
        // Refine edge's undo takes back its last stroke; the document waits for Apply.
        AreaStrokes& a = active->refine->areas;
        if (!a.strokes.empty()) {
          a.strokes.pop_back();
          ++a.counter;
        }
      } else if (!active->fill) {
        step_history(*doc, document::undo);
        history_moved();
      }
      return true;
    case C::Redo:
      if (doc) step_history(*doc, document::redo);
      history_moved();
      return true;
    case C::Cut:
    case C::Copy:
    case C::CopyMerged:
      copy(ui, c == C::CopyMerged, c == C::Cut);
      return true;
    case C::Paste:
      paste(ui);
      return true;
    case C::GamutWarning:
      active->gamut_warning = !active->gamut_warning;
      doc->view_dirty = true;
      return true;
    case C::Rulers:
      settings.rulers = !settings.rulers;
      return true;
    case C::Guides:
      settings.guides_hidden = !settings.guides_hidden;
      return true;
    case C::ClearGuides:
      active->guides = {};
      return true;
    case C::RulerPixels:
      settings.ruler_unit = settings::rulers::Unit::Px;
      return true;
    case C::RulerCentimetres:
      settings.ruler_unit = settings::rulers::Unit::Cm;
      return true;
    case C::RulerInches:
      settings.ruler_unit = settings::rulers::Unit::In;
      return true;
    case C::LayersPanel:
      settings.layers_folded = !settings.layers_folded;
      return true;
    case C::SidePanel:
      settings.side_hidden = !settings.side_hidden;
      return true;
    case C::FullScreenView:
      enter_full_screen(ui);
      return true;
    case C::ZoomIn:
    case C::ZoomOut:
    case C::Zoom100:
      call(hooks.zoom, *this, c);
      return true;
    case C::ZoomFit:
      fit_requested = true;
      return true;
    case C::SwapColors:
      std::swap(foreground, background);
      return true;
    case C::DefaultColors:
      foreground = {0.0f, 0.0f, 0.0f};
      background = {1.0f, 1.0f, 1.0f};
      return true;
    case C::BrushSmaller:
    case C::BrushBigger:
    case C::BrushSofter:
    case C::BrushHarder:
      brush_step(c);
      return true;
    default:
      return false;
  }
}

bool App::run_layer_command(Ui& ui, Command c) {
  document::Document& doc = active->doc;
  const auto layer_step = [&](std::string_view label, auto&& op) {
    push_history(label);
    op(doc);
  };
  if (c == C::ViewComposite || channel_index(c)) {
    const auto i = channel_index(c);
    active->viewed_channel =
        i ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*i)) : std::nullopt;
    active->alpha_channel_viewed = false;
    active->layer_mask_viewed = false;
    doc.view_dirty = true;
    doc.editing_mask = false;
    return true;
  }
  switch (c) {
    case C::NewAdjustmentLayer: {
      const std::string name = new_layer_name("layer.adjust.name");
      layer_step("layer.new.adjustment",
                 [&](document::Document& d) { document::new_adjustment_layer(d, name); });
      return true;
    }
    case C::NewLayer: {
      const std::string name = new_layer_name("layer.new.name");
      layer_step("layer.new", [&](document::Document& d) { document::new_layer(d, name); });
      doc.editing_mask = false;
      return true;
    }
    case C::DuplicateLayer: {
      const auto* l = doc.content.active_layer();
      if (doc.selection && doc.selected_ids.size() <= 1 && l && l->is_pixels() && !l->raw)
        layer_via_copy();
      else
        duplicate_layer(document::selected_layer_ids(doc));
      return true;
    }
    case C::GroupLayers:
    case C::NewGroup: {
      const auto groups =
          std::ranges::count_if(doc.content.layers, [](const auto& l) { return l.is_group(); });
      const std::string name = text::tr_fmt(lang(), "layer.group.name", groups + 1);
      if (c == C::GroupLayers) {
        const auto ids = document::selected_layer_ids(doc);
        layer_step("cmd.group",
                   [&](document::Document& d) { document::group_selected(d, ids, name); });
      } else {
        layer_step("cmd.group.new", [&](document::Document& d) { document::new_group(d, name); });
      }
      doc.selected_ids.clear();
      return true;
    }
    case C::Ungroup:
      layer_step("cmd.ungroup", document::ungroup);
      doc.selected_ids.clear();
      return true;
    case C::ClippingMask:
      layer_step("cmd.clip", document::toggle_clip);
      return true;
    case C::DeleteLayer:
      delete_layer(document::selected_layer_ids(doc));
      return true;
    case C::DuplicateToNewDocument:
      duplicate_layer_to(ui, false, 0);
      return true;
    case C::AddMask:
      layer_step("layer.add.mask", document::add_mask);
      doc.editing_mask = true;
      return true;
    case C::ToggleMask:
      layer_step("layer.toggle.mask", document::toggle_mask);
      return true;
    case C::LayerUp:
      layer_step("layer.up", [](document::Document& d) { document::move_layer(d, true); });
      return true;
    case C::LayerDown:
      layer_step("layer.down", [](document::Document& d) { document::move_layer(d, false); });
      return true;
    case C::FlipLayerH:
    case C::FlipLayerV:
      flip_layer(ui, c == C::FlipLayerH);
      return true;
    case C::ResetAdjustments: {
      push_history("h.reset");
      auto& a = std::get<adjust::Adjustments>(doc.content.active_layer()->content);
      auto scan = std::move(a.scan);
      a = adjust::Adjustments{};
      a.scan = std::move(scan);
      document::refresh_reduced(doc);
      doc.changed = true;
      return true;
    }
    default:
      return false;
  }
}

bool App::run_selection_command(Ui& ui, Command c) {
  // Selecting photos belongs to the library browser.
  if (library.shown) return false;
  document::Document& doc = active->doc;
  switch (c) {
    case C::SelectAll: {
      const auto fw = static_cast<float>(doc.content.width),
                 fh = static_cast<float>(doc.content.height);
      set_selection(document::SelectionPart{selection::rectangle(0, 0, fw, fh), false});
      return true;
    }
    case C::Deselect:
      set_selection(std::nullopt);
      return true;
    case C::InvertSelection: {
      push_history("h.select.invert");
      document::SelectionPart part = *doc.selection;
      part.inverted = !part.inverted;
      document::set_selection(doc, std::move(part));
      return true;
    }
    case C::DeleteSelected:
      if (active->viewed_channel && !doc.editing_mask) return delete_channel_in_selection();
      push_history("h.delete");
      delete_in_selection();
      return true;
    case C::CropToSelection: {
      const auto r = selection_rect(doc);
      if (!r || r->empty()) return true;
      const float x0 = static_cast<float>(r->x0), y0 = static_cast<float>(r->y0);
      geometric_step(
          ui, "h.crop",
          [r = *r](document::DocumentContent& cn) { return document::crop_layers(cn, r), true; },
          [=](Point p) {
            return Point{p[0] - x0, p[1] - y0};
          });
      return true;
    }
    case C::CancelRefine:
      if (active->refine) active->session_preview = false;
      active->refine.reset();
      return true;
    case C::CancelContentFill:
      active->fill.reset();
      return true;
    case C::FeatherSelection:
      if (const auto refusal = open_feather_dialog()) toast(ui, tr(*refusal), true);
      return true;
    case C::ApplyFeather:
      feather_selection();
      return true;
    case C::CancelFeather:
      close_feather_dialog();
      return true;
    case C::CancelPerspective:
      active->perspective.reset();
      return true;
    case C::Perspective:
      commit_pending_edits();
      open_perspective(*this);
      return true;
    case C::ApplyPerspective: {
      auto plan = take_perspective(*active);
      if (!plan) return true;
      const perspective::Homography paths = plan->paths;
      geometric_step(
          ui, "h.perspective",
          [p = std::move(*plan)](document::DocumentContent& cn) {
            document::apply_perspective(cn, p.settings, p.mode, p.guides);
            return true;
          },
          [paths](Point pt) {
            // A point the new correction sends behind the horizon stays where it was.
            const auto q = perspective::map_point(paths, pt[0], pt[1]);
            return q ? Point{static_cast<float>((*q)[0]), static_cast<float>((*q)[1])} : pt;
          });
      return true;
    }
    case C::PathToSelection:
      path_selection(ui);
      return true;
    case C::DeletePaths:
      push_history("h.path.delete");
      doc.pen_paths.clear();
      return true;
    case C::ResetCrop:
      crop_frame = false;
      return true;
    case C::ApplyCrop:
      apply_crop(ui);
      return true;
    default:
      return false;
  }
}

bool App::run_image_command(Ui& ui, Command c) {
  document::Document& doc = active->doc;
  const float fw = static_cast<float>(doc.content.width),
              fh = static_cast<float>(doc.content.height);
  if (const auto target = target_mode(c)) {
    change_mode(ui, c, *target);
    return true;
  }
  switch (c) {
    case C::RotateCw:
    case C::RotateCcw: {
      const bool cw = c == C::RotateCw;
      geometric_step(
          ui, command::label_key(c),
          [cw](document::DocumentContent& cn) { return document::remap_layers(cn, cw), true; },
          [=](Point p) {
            return cw ? Point{fh - p[1], p[0]} : Point{p[1], fw - p[0]};
          });
      return true;
    }
    case C::Rotate180:
      geometric_step(
          ui, "cmd.rotate.180",
          [](document::DocumentContent& cn) {
            document::remap_layers(cn, true);
            document::remap_layers(cn, true);
            return true;
          },
          [=](Point p) {
            return Point{fw - p[0], fh - p[1]};
          });
      return true;
    case C::FlipImageH:
    case C::FlipImageV: {
      const bool h = c == C::FlipImageH;
      geometric_step(
          ui, command::label_key(c),
          [h](document::DocumentContent& cn) { return document::flip(cn, h), true; },
          [=](Point p) {
            return h ? Point{fw - p[0], p[1]} : Point{p[0], fh - p[1]};
          });
      return true;
    }
    case C::Invert:
      invert(ui);
      return true;
    case C::Flatten:
      flatten(ui);
      return true;
    case C::Depth8:
      push_history("cmd.mode.8");
      image_operation(
          ui, "op.mode", false,
          [](document::DocumentContent& cn) { return document::to_8bit(cn), true; },
          [](App&, OpenDocument* od, bool) {
            if (od) od->doc.psd_depth = document::PSD_DEPTH_8;
          });
      return true;
    case C::Depth16:
      push_history("cmd.mode.16");
      doc.psd_depth = document::PSD_DEPTH_16;
      return true;
    default:
      return false;
  }
}

bool App::raw_layers_pending(const Ui& ui) {
  if (!active) return false;
  const document::DocumentContent& c = active->doc.content;
  for (const document::Layer& l : c.layers) {
    const auto* px = l.pixels();
    if (!px || !l.raw || !l.scan || !l.scan_shown || l.raw->key == document::NO_DEVELOP_KEY)
      continue;
    if (l.raw->key != raw::settings_key(l.raw->develop, l.raw->geometry, c.mode, c.space,
                                        px->width(), px->height())) {
      toast(ui, tr("scan.raw.developing"), false);
      return true;
    }
  }
  return false;
}

void App::flatten(Ui& ui) {
  push_history("cmd.flatten");
  document::Compositor compositor = [compose = hooks.composite](const document::DocumentContent& cn)
      -> std::expected<document::Composite, document::CompositeError> {
    auto r = compose(cn, cn.layers.size());
    if (!r) return std::unexpected(document::CompositeError::Failed);
    return std::move(*r);
  };
  image_operation(
      ui, "op.flatten", false,
      [name = tr("layer.background"), compositor](document::DocumentContent& cn) {
        // Raw layers are merged with their full-size develop, not the screen's preview of it.
        if (auto developed = gpu::develop::render_full(cn); !developed) {
          hooks::log(fmt::format("flatten: {}", developed.error().message));
          return false;
        }
        return document::flatten(cn, name, compositor).has_value();
      },
      [](App& app, OpenDocument* od, bool ok) {
        if (ok) return;
        // The composite failed: the step taken before goes back into the document.
        if (od && !od->doc.history.entries.empty()) {
          auto snap = od->doc.history.entries.back().snapshot;
          od->doc.history.drop_last();
          document::restore(od->doc, std::move(snap));
        }
        app.result_toasts.emplace_back(app.tr("op.gpu.failed"), true);
      });
}

void App::change_mode(Ui& ui, Command c, color::ColorMode to) {
  document::Document& doc = active->doc;
  // A negative still developing for the old mode would be converted from stale pixels; the user
  // is told to wait and can choose the command again once the develop is current.
  if (raw_layers_pending(ui)) return;
  push_history(command::label_key(c));
  const std::uint8_t target = static_cast<std::uint8_t>(to);
  const color::ColorMode from = color::mode_or_rgb(doc.content.mode);
  const bool adjustments_change =
      std::ranges::any_of(doc.content.layers, [&](const document::Layer& l) {
        const auto* a = std::get_if<adjust::Adjustments>(&l.content);
        return a && !(document::convert_adjustments(*a, from, to) == *a);
      });
  image_operation(
      ui, "op.mode", false,
      [target](document::DocumentContent& cn) {
        document::change_mode(cn, target);
        return true;
      },
      [adjustments_change](App& app, OpenDocument* od, bool) {
        if (od && od->viewed_channel &&
            *od->viewed_channel >= channel_count(od->doc.content.mode)) {
          od->viewed_channel.reset();
          od->doc.view_dirty = true;
        }
        if (adjustments_change)
          app.result_toasts.emplace_back(app.tr("mode.adjust.changed"), false);
      });
}

// ---- the frame ----

void App::logic(Ui& ui) {
  // start
  // Input, a held pointer or work in flight make a busy frame; the rest counts from the last.
  const bool input = ui.pointer_held || !ui.keys.empty() || busy() || operation.has_value();
  text_focus = ui.text_focus;
  if (ui.interacting) last_interaction = ui.time;
  if (ui.input || ui.interacting) develop_store.last_input = ui.time;
  continue_save_all_then_quit(ui);
  if (ui.close_requested && !quit_allowed) request_quit(ui);
  // The prompt closes by itself once nothing needs saving any more (every change undone).
  if (dialogs.quit_prompt && modified_documents().empty()) dialogs.quit_prompt = false;
  prof::mark("start");

  // jobs
  call(hooks.poll_jobs, *this, ui);
  for (const auto& p : handlers.polls) p(*this, ui);
  clipboard::poll(*this, ui);
  if (operation) {
    if (!operation->started) operation->started = ui.time;
    BackgroundOp::Reply reply =
        operation->try_receive ? operation->try_receive() : BackgroundOp::Reply{};
    switch (reply.kind) {
      case BackgroundOp::Reply::Done: {
        // Cleared first, so that the closure may start the next operation.
        operation.reset();
        if (reply.apply) reply.apply(*this);
        for (auto& [text, long_] : std::exchange(result_toasts, {}))
          toast(ui, std::move(text), long_);
        break;
      }
      case BackgroundOp::Reply::Pending:
        ui.repaint_after(50.0);
        break;
      case BackgroundOp::Reply::Gone: {
        BackgroundOp op = std::move(*operation);
        operation.reset();
        if (op.restore) op.restore(*this);
        toast(ui, tr("op.failed"), true);
        break;
      }
    }
  }
  prof::mark("jobs");

  // menus: commands queued while these run wait for the next frame
  for (const Command c : std::exchange(queued_commands, {}))
    if (command_allowed(c)) run_command(ui, c);
  release_held_opens();
  prof::mark("menus");

  sessions(ui);
  prof::mark("sessions");

  // A Move drag owns the reduced copy until it ends: refreshing it from the unmoved layers would
  // give a raw layer back its old geometry under the moved pixels, and its develop would then
  // put the unmoved picture back. The drag's end refreshes it.
  if (active && !active->move) document::refresh_reduced(active->doc);
  prof::mark("reduced copy");
  call(hooks.raw, *this, ui);
  prof::mark("raw");
  compare::step(*this, ui);
  updates::poll(*this, ui);
  recovery::step(*this, ui);
  // The idle step's and the develop store's own wake-ups wait for a moment of rest or the next
  // look at the settings: they are not work in flight, so the rest cycle below does not see them.
  const std::optional<double> work_repaint = std::exchange(ui.repaint_ms, std::nullopt);
  idle::step(*this, ui);
  store_developments(*this, ui);
  const std::optional<double> idle_wake = std::exchange(ui.repaint_ms, work_repaint);
  feather_preview(ui);
  prof::mark("misc");
  shortcuts(ui);
  prof::mark("shortcuts");

  if (!ui.pointer_held) gesture_step_taken = false;
  // A wake-up this soon means some work is still being polled.
  rest_step(ui, input || (ui.repaint_ms && *ui.repaint_ms <= REST_POLL_MS));
  if (idle_wake) ui.repaint_after(*idle_wake);

  std::string name = tr("app.name");
  std::optional<std::string> doc_name = active ? std::optional(active->doc.title) : std::nullopt;
  if (!title_doc || *title_doc != doc_name || title_app != name) {
    ui.title = doc_name ? fmt::format("{} \u2014 {}", *doc_name, name) : name;
    title_doc = std::move(doc_name);
    title_app = std::move(name);
  }
}

void App::rest_step(Ui& ui, bool busy_frame) {
  if (busy_frame) {
    rest_since = ui.time;
    rest_stage = 0;
  }
  const double rested = ui.time - rest_since;
  if (rest_stage < 1 && rested >= REST_TRIM_S) {
    call(hooks.trim_caches, *this);
    rest_stage = 1;
  }
  if (rest_stage < 2 && rested >= REST_RELEASE_S) {
    call(hooks.release_caches, *this);
    rest_stage = 2;
  }
  // A frame at each step's moment, since nothing else may wake the window while it rests.
  if (rest_stage < 2)
    ui.repaint_after(((rest_stage == 0 ? REST_TRIM_S : REST_RELEASE_S) - rested) * 1000.0 + 20.0);
}

namespace {

// The brush size and hardness keys, read together with their modifiers rather than one by one.
bool brush_key(Command c) {
  return c == C::BrushSmaller || c == C::BrushBigger || c == C::BrushSofter || c == C::BrushHarder;
}

}  // namespace

void App::shortcuts(Ui& ui) {
  using namespace command;
  auto& keys = ui.keys;
  const auto pressed = [&](std::uint8_t k) {
    return std::ranges::any_of(keys, [&](const KeyPress& p) { return p.key == k && !p.ctrl; });
  };
  const auto stop = [&] {
    keys.clear();
    remember_brush_tool();
  };
  if (busy()) return stop();
  if (full_screen) {
    // The full-screen photo view reads no key but its own way out.
    if (pressed(key::letter('F')) || pressed(key::Escape) || !active || library.shown)
      leave_full_screen(ui);
    return stop();
  }
  if (module_modal() || ui.text_focus) return stop();

  std::vector<Command> ids;
  for (const Command c : chord_order()) {
    const Chord ch = *shortcut(c);
    const bool exact = key::alnum(ch.key) && ch.command;
    const auto it = std::ranges::find_if(keys, [&](const KeyPress& k) {
      if (k.key != ch.key || k.ctrl != (ch.command || ch.ctrl)) return false;
      if (exact) return k.shift == ch.shift && k.alt == ch.alt;
      // Further Shift or Alt is tolerated; a chord that needs one sorts before those that don't.
      return (!ch.shift || k.shift) && (!ch.alt || k.alt);
    });
    if (it == keys.end()) continue;
    keys.erase(it);
    ids.push_back(c);
  }
  if (const auto it = std::ranges::find_if(
          keys, [](const KeyPress& k) { return k.ctrl && k.key == key::Plus; });
      it != keys.end()) {
    keys.erase(it);
    ids.push_back(C::ZoomIn);
  }
  if (!library.shown) {
    // Enter, Escape and Delete inside the tool or dialog that owns them.
    const bool enter = pressed(key::Enter), escape = pressed(key::Escape);
    const bool del = pressed(key::Delete) || pressed(key::Backspace);
    // A module drawing on the canvas may own the three keys (the grade's polygon window).
    const EditKeys edit{enter, escape, del};
    const bool keys_owned =
        std::ranges::any_of(handlers.edit_keys, [&](const auto& h) { return h(*this, edit); });
    bool escape_taken = keys_owned && escape;
    // Then what a module has armed, in the order the modules were registered.
    if (escape && std::ranges::any_of(handlers.escape, [&](const auto& h) { return h(*this); }))
      escape_taken = true;
    if (active) {
      OpenDocument& od = *active;
      const bool transform = od.transform.has_value();
      std::optional<std::pair<Command, Command>> pair;
      if (od.gradient) {
        if (escape) cancel_gradient();
        if (enter) commit_gradient();
        escape_taken = true;
      } else if (keys_owned) {
        // Taken above.
      } else if (od.perspective)
        pair = {C::ApplyPerspective, C::CancelPerspective};
      else if (od.refine)
        pair = {C::ApplyRefine, C::CancelRefine};
      else if (od.fill)
        pair = {C::ApplyContentFill, C::CancelContentFill};
      else if (od.feather)
        pair = {C::ApplyFeather, C::CancelFeather};
      else if (od.filter)
        pair = {C::ApplyFilter, C::CancelFilter};
      else if (enter) {
        if (od.liquify)
          ids.push_back(C::ApplyLiquify);
        else if (tool == Tool::Pen && !transform)
          end_pen_path();
        else if (tool == Tool::Crop && !transform)
          ids.push_back(C::ApplyCrop);
        else
          ids.push_back(C::ApplyTransform);
      }
      if (pair && enter) ids.push_back(pair->first);
      if (pair && escape) ids.push_back(pair->second);
    }
    const bool quiet = active && (active->filter || active->fill || active->refine);
    if (escape && !escape_taken && !quiet) {
      if (active && active->liquify)
        ids.push_back(C::CancelLiquify);
      else if (tool == Tool::Pen && !(active && active->transform))
        end_pen_path();
      else if (tool == Tool::Crop && !(active && active->transform))
        ids.push_back(C::ResetCrop);
      else
        ids.push_back(C::CancelTransform);
    }
    if (del && !quiet && !keys_owned) {
      const bool points = active && std::ranges::any_of(active->doc.pen_paths, [](const auto& p) {
                            return !p.points.empty();
                          });
      if (tool == Tool::Pen && points) {
        push_history("h.path.edit");
        auto& paths = active->doc.pen_paths;
        if (!paths.back().closed && !paths.back().points.empty())
          paths.back().points.pop_back();
        else
          paths.clear();
      } else {
        ids.push_back(C::DeleteSelected);
      }
    }
    for (const Command c : display_order()) {
      if (brush_key(c)) continue;
      const auto pk = plain_key(c);
      if (!pk) continue;
      for (const KeyPress& k : keys)
        if (k.key == *pk && !k.ctrl && !k.shift && !k.alt) ids.push_back(c);
    }
    bool bracket = false, curly = false, closing = false, shift = false;
    for (const KeyPress& k : keys) {
      if (k.ctrl) continue;
      if (k.key == key::OpenBracket || k.key == key::CloseBracket || k.key == key::OpenCurly ||
          k.key == key::CloseCurly) {
        bracket = true;
        curly = curly || k.key == key::OpenCurly || k.key == key::CloseCurly;
        closing = closing || k.key == key::CloseBracket || k.key == key::CloseCurly;
        shift = shift || k.shift;
      }
    }
    if (bracket) {
      const bool hardness = curly || shift;
      ids.push_back(hardness ? (closing ? C::BrushHarder : C::BrushSofter)
                             : (closing ? C::BrushBigger : C::BrushSmaller));
    }
  }
  keys.clear();
  // A command the state allows but this build lacks still reaches run_command, which says so.
  for (const Command c : ids)
    if (command_allowed(c)) run_command(ui, c);
  remember_brush_tool();
}

std::optional<std::uint8_t> key_from_sdl(std::int32_t k) {
  namespace key = command::key;
  if (k >= SDLK_a && k <= SDLK_z) return key::letter(static_cast<char>('A' + (k - SDLK_a)));
  if (k >= SDLK_0 && k <= SDLK_9) return key::digit(k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return key::f(1 + (k - SDLK_F1));
  switch (k) {
    case SDLK_DOWN:
      return key::Down;
    case SDLK_LEFT:
      return key::Left;
    case SDLK_RIGHT:
      return key::Right;
    case SDLK_UP:
      return key::Up;
    case SDLK_ESCAPE:
      return key::Escape;
    case SDLK_TAB:
      return key::Tab;
    case SDLK_BACKSPACE:
      return key::Backspace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return key::Enter;
    case SDLK_SPACE:
      return key::Space;
    case SDLK_INSERT:
      return key::Insert;
    case SDLK_DELETE:
      return key::Delete;
    case SDLK_HOME:
      return key::Home;
    case SDLK_END:
      return key::End;
    case SDLK_PAGEUP:
      return key::PageUp;
    case SDLK_PAGEDOWN:
      return key::PageDown;
    case SDLK_COMMA:
      return key::Comma;
    case SDLK_BACKSLASH:
      return key::Backslash;
    case SDLK_SLASH:
      return key::Slash;
    case SDLK_LEFTBRACKET:
      return key::OpenBracket;
    case SDLK_RIGHTBRACKET:
      return key::CloseBracket;
    case SDLK_BACKQUOTE:
      return key::Backtick;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      return key::Minus;
    case SDLK_PERIOD:
      return key::Period;
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
      return key::Plus;
    case SDLK_EQUALS:
      return key::Equals;
    case SDLK_SEMICOLON:
      return key::Semicolon;
    case SDLK_QUOTE:
      return key::Quote;
    default:
      return std::nullopt;
  }
}

}  // namespace app
