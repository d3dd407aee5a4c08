#include "app/tabs.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "app/state_helpers.hpp"
#include "notation.hpp"
#include "open.hpp"
#include "raw/key.hpp"
#include "shell/logfile.hpp"

namespace app {

namespace {

// The path with "." components and a trailing separator dropped, for comparisons.
fs::path normal_form(const fs::path& p) {
  fs::path out;
  for (const auto& part : p) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  return normal_form(a) == normal_form(b);
}

// ---- open documents ----

bool OpenDocument::drop_stale_channel_view() {
  const document::DocumentContent& c = doc.content;
  const std::size_t colours = c.mode == document::MODE_CMYK   ? 4
                              : c.mode == document::MODE_GRAY ? 0
                                                              : 3;
  const bool stale_colour = viewed_channel && *viewed_channel >= colours;
  const bool stale_alpha = alpha_channel_viewed && viewed_alpha >= c.channels.size();
  // The mask view shows the active layer's mask, while it has one: a new layer without one, or
  // a mask deleted, shows the composite, and a later layer with a mask does not bring it back.
  const bool stale_mask =
      layer_mask_viewed && (c.active >= c.layers.size() || !c.layers[c.active].mask);
  if (!stale_colour && !stale_alpha && !stale_mask) return false;
  viewed_channel.reset();
  alpha_channel_viewed = false;
  layer_mask_viewed = false;
  doc.view_dirty = true;
  return true;
}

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

void App::open_path(const fs::path& path, bool own_document) {
  const auto queue = [&](bool held) {
    open_requests.push_back(OpenRequest{path, OpenTarget::Open, 0, held, own_document});
  };
  // While the recovery prompt lists copies its own reopen must not wait for the prompt.
  if (busy() && recovery_entries.empty()) return queue(true);
  if (const auto tab = own_document ? std::nullopt : tab_with_file(*this, path)) {
    if (tab_switch_allowed(*tab))
      select_tab(*tab);
    else
      queue(true);
    return;
  }
  queue(false);
}

void App::release_held_opens() {
  if (busy() || save_all_then_quit) return;
  for (auto it = open_requests.begin(); it != open_requests.end();) {
    if (!it->held) {
      ++it;
      continue;
    }
    if (const auto tab = it->own_document ? std::nullopt : tab_with_file(*this, it->path)) {
      if (!tab_switch_allowed(*tab)) {
        ++it;
        continue;
      }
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
  fit_requested = std::exchange(e.fit_pending, false);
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
  // A guide drag ends with the tab as a release where it stands: on return, a drag with the button
  // up and the pointer off the canvas would read as a drop on the ruler, which removes the guide.
  // A new guide shown over the canvas is laid as its release would.
  if (d.guides.drag == guides::Drag::New && d.guides.shown)
    d.guides.list.push_back(d.guides.pending);
  d.guides.drag = guides::Drag::Idle;
  d.guides.shown = false;
  if (active_tab < tabs.size()) {
    tabs[active_tab].doc = std::move(d);
    tabs[active_tab].zoom = zoom;
    tabs[active_tab].pan = pan;
    tabs[active_tab].fit_pending = fit_requested;
  }
}

bool App::tab_switch_allowed(std::size_t index) const {
  if (index == active_tab || command_enabled(command::Command::NextTab)) return true;
  if (!active || any_modal() || library.shown || tabs.size() < 2) return false;
  const OpenDocument& od = *active;
  const bool applied_first = od.move || od.transform || od.liquify || od.gradient;
  const bool holding = od.perspective || od.feather || od.refine || od.fill || od.filter;
  return applied_first && !holding;
}

void App::add_document(OpenDocument doc) {
  stash_active_tab();
  tabs.push_back(TabEntry{});
  active_tab = tabs.size() - 1;
  active = std::move(doc);
  after_tab_change();
  // A new tab begins with a tool that edits.
  if (tool == Tool::Hand || tool == Tool::Zoom) tool = Tool::Brush;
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
  // would give a stale or grey picture. The history's position stands for every other edit.
  std::uint64_t key = d->doc.history.current_serial * 0x9E3779B97F4A7C15ull;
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
  hooks.library_thumbnail(thumbnail_source(d->doc, THUMB_COMPOSITE_MAX_BYTES), *path);
  return std::nullopt;
}

const document::DocumentContent& App::thumbnail_source(const document::Document& d,
                                                       std::uint64_t max_bytes) {
  // The decode budget counts the layers, not this second picture of the whole: a 22000 x 22000
  // PNG took 7.7 GB more here, and the system ended the program for it. A 384-pixel thumbnail
  // loses nothing from the reduced copy's 2560 pixels.
  const std::uint64_t pixels = d.content.width * d.content.height;
  const bool too_large = pixels > max_bytes / 16;
  return too_large && d.reduced.width > 0 && !d.reduced.layers.empty() ? d.reduced : d.content;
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
  // The crop frame belongs to the document it was drawn on: with photos of one size it went
  // on to the next tab, where Enter cropped that photo with it.
  crop_frame = false;
  crop_geometry.reset();
  for (const auto& h : handlers.tab_changed) h(*this);
}

void App::save_settings(store::Store& st) {
  settings::save(st, settings, unread_settings);
}

void App::remember_recent(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  if (ec) p = path;
  // The settings text holds paths as UTF-8: a path in another encoding would make every later
  // save of the settings fail, so it stays off the list.
  if (!notation::valid_utf8(p.native())) return;
  auto& recent = settings.recent;
  std::erase_if(recent, [&](const fs::path& r) { return same_path(r, p); });
  recent.insert(recent.begin(), p);
  if (recent.size() > 10) recent.resize(10);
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
}

}  // namespace app
