/*
 * Holds the open documents and decides which numbered commands may run and what they do. Commands
 * reach run_command from the queue and from key presses; it commits pending edits, asks
 * command_enabled and hands over to dispatch. The document of the current tab lives in `active`
 * while its own tab entry stays empty, so code that walks the tabs goes through document_at. Work
 * owned by other modules is reached through optional hooks. Once a frame, logic takes finished
 * background work, runs queued commands, calls the hooks in a fixed order and handles the keys.
 */
#include "app_state.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <utility>

#include "prof.hpp"

#include <SDL2/SDL_keycode.h>

namespace app {

namespace {

bool in(Command c, std::initializer_list<Command> list) { return std::ranges::find(list, c) != list.end(); }

// Both ends belong to the range: between(c, 18, 23) accepts 18 and 23.
bool between(Command c, Command lo, Command hi) { return c >= lo && c <= hi; }

// The path with "." components and a trailing separator dropped, for comparisons.
fs::path normal_form(const fs::path& p) {
  // Works on the text alone: the disk is not asked, so symbolic links are not followed and ".."
  // parts stay. "/a/./b/" iterates as "/", "a", ".", "b" and an empty part, and comes out as
  // "/a/b".
  fs::path out;
  for (const auto& part : p) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// Indexed by the document's mode number, so the order of the names has to match the mode values;
// command_label clamps the index to 3.
constexpr std::array<std::string_view, 4> MODE_NAMES = {"channel.rgb", "channel.gray", "channel.lab",
                                                        "channel.cmyk"};

// Label keys of the single channels of a mode, in channel order. Gray gives an empty span, which
// switches off the channel commands 35 to 38, and an unknown mode counts as RGB. The arrays are
// static because the returned span only points at them.
std::span<const std::string_view> channel_names(std::uint8_t mode) {
  static constexpr std::string_view rgb[] = {"channel.red", "channel.green", "channel.blue"};
  static constexpr std::string_view lab[] = {"channel.l", "channel.a", "channel.b"};
  static constexpr std::string_view cmyk[] = {"channel.c", "channel.m", "channel.y", "channel.k"};
  switch (mode) {
    case document::MODE_GRAY: return {};
    case document::MODE_LAB: return lab;
    case document::MODE_CMYK: return cmyk;
    default: return rgb;
  }
}

std::size_t channel_count(std::uint8_t mode) { return channel_names(mode).size(); }

// An unset hook is skipped, so an App with no hooks filled in still runs, merely without the work
// those modules would do.
template <class F, class... A>
void call(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

}  // namespace

// Compares the normal forms, so "a/./b" and "a/b/" count as the same path, whereas two links to
// one file do not.
bool same_path(const fs::path& a, const fs::path& b) { return normal_form(a) == normal_form(b); }

// Used when no raw_facts hook is set. A source counts as decodable if its decode state exists,
// holds an image or a readable source, and the source is not marked missing; the facts not set
// here keep their defaults.
RawFacts default_raw_facts(const document::RawSource& raw) {
  RawFacts f;
  f.scan = raw.scan_attached;
  f.decodable = raw.decode && (raw.decode->image || raw.decode->source_readable) && !raw.missing;
  return f;
}

// ---- open documents ----

bool OpenDocument::has_open_session() const {
  return transform || liquify || perspective || refine || fill || feather || filter || gradient;
}

// An open session counts as unsaved work, so closing the tab asks first even when the document
// itself has no changes.
bool OpenDocument::needs_saving() const { return document::has_unsaved_changes(doc) || has_open_session(); }

// A running background operation and a non-empty recovery list count as modal too, not just the
// dialogs. While this is true command_enabled refuses every command but 5, and open_path may put
// files off.
bool App::any_modal() const {
  const Dialogs& d = dialogs;
  return operation.has_value() || close_prompt.has_value() || d.quit_prompt || d.export_dialog ||
         d.scan_question || d.preset || d.merge || d.profile || d.new_layer || d.size || d.settings ||
         d.about || !recovery_entries.empty() || d.batch_export;
}

bool App::busy() const { return any_modal(); }

// The one way to look up a document by tab index, because the current tab's document is in
// `active` and not in its entry. Null for an index out of range or a tab that holds no document.
const OpenDocument* App::document_at(std::size_t index) const {
  if (index >= tabs.size()) return nullptr;
  if (index == active_tab) return active ? &*active : nullptr;
  return tabs[index].doc ? &*tabs[index].doc : nullptr;
}

OpenDocument* App::document_at(std::size_t index) {
  // Reuses the const lookup; the cast only gives back the write access this non-const App already
  // had.
  return const_cast<OpenDocument*>(std::as_const(*this).document_at(index));
}

// Ends in one of three ways: the path waits in pending_opens, an existing tab is selected, or an
// open request is queued.
void App::open_path(const fs::path& path) {
  // Paths are put off while something modal is up, except when the recovery list is not empty:
  // then the open goes ahead. logic sends the waiting paths through here again once nothing is
  // busy.
  if (busy() && recovery_entries.empty()) {
    pending_opens.push_back(path);
    return;
  }
  // A file that is already open gets its tab selected instead of a second copy. Only file_path is
  // compared here, while find_document_by_path looks at save_path as well.
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const OpenDocument* d = document_at(i);
    if (d && d->doc.file_path && same_path(*d->doc.file_path, path)) {
      select_tab(i);
      return;
    }
  }
  open_requests.push_back(OpenRequest{path, std::nullopt});
}

// Moves an entry's document into `active` and brings back its view. The caller must have emptied
// or stashed `active` before, since it is overwritten, and sets active_tab itself.
void App::activate_entry(std::size_t index) {
  TabEntry& e = tabs[index];
  if (e.doc) {
    active = std::move(e.doc);
    // Moving out of an optional leaves it engaged with a moved-from value; the reset makes the
    // entry truly empty, as the entry of the current tab has to be.
    e.doc.reset();
    zoom = e.zoom;
    pan = e.pan;
  }
  fit_requested = false;
}

void App::select_tab(std::size_t index) {
  // Happens before the index is checked, so choosing the tab that is already current still leaves
  // the library view.
  library.shown = false;
  if (index == active_tab || index >= tabs.size()) return;
  // The pending edits are committed while the old document is still in `active`; after the stash
  // these hooks would find no document to work on.
  call(hooks.commit_move, *this);
  call(hooks.commit_transform, *this);
  call(hooks.commit_liquify, *this, false);
  call(hooks.commit_gradient, *this);
  // Must come before active_tab changes, because the stash writes the document, zoom and pan into
  // the entry active_tab points at.
  stash_active_tab();
  activate_entry(index);
  active_tab = index;
  after_tab_change();
}

// Puts the current document back into its tab entry together with zoom and pan, leaving `active`
// empty. Does nothing when no document is active.
void App::stash_active_tab() {
  if (!active) return;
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

// The old document is stashed while active_tab still names its tab. The new entry itself stays
// empty, because its document goes straight into `active`.
void App::add_document(OpenDocument doc) {
  stash_active_tab();
  tabs.push_back(TabEntry{});
  active_tab = tabs.size() - 1;
  active = std::move(doc);
  after_tab_change();
}

// Closes a tab, or only raises the close prompt when the document has unsaved work and `force` is
// false. The prompt keeps the document's id and not the index, as an index can shift when other
// tabs close.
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
  // A prompt for this very document is settled by the closing; one for another document stays up.
  if (close_prompt == id) close_prompt.reset();
  // Both hooks run while the document is still in its tab, so they can find it by its id.
  call(hooks.store_develop_on_close, *this, id);
  call(hooks.refresh_library_thumbnail, *this, id, true);
  // The hooks may have touched the tabs; find the document again.
  d = document_at(index);
  if (d && d->recovery_path) {
    std::error_code ec;
    fs::remove(*d->recovery_path, ec);  // a copy that cannot be removed is left behind
  }
  if (is_active) {
    active.reset();
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    if (!tabs.empty()) {
      // The tab that slides into the closed position becomes current, or the last one if there is
      // none. With three tabs and tab 2 closed, two remain and min(2, 1) selects tab 1; with tab 0
      // closed, the former tab 1 is selected at index 0.
      const std::size_t next = std::min(index, tabs.size() - 1);
      activate_entry(next);
      active_tab = next;
    } else {
      active_tab = 0;
    }
    after_tab_change();
  } else {
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    // Tabs behind the removed one move down by one. If tab 2 is current and tab 0 closes, the same
    // document is now at index 1.
    if (index < active_tab) --active_tab;
  }
  call(hooks.release_caches, *this);
}

// Matches the place a document is saved to as well as the file it was opened from. The first match
// wins; on a miss the index is tabs.size(), which is out of range, so test the flag before using
// it.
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

// The stroke, pen and gesture flags belong to the App and not to a document, so they are cleared
// here lest a gesture begun in one tab carry on in the next.
void App::after_tab_change() {
  call(hooks.reset_canvas_tools, *this);
  stroke_in_progress = false;
  pen_drag = false;
  gesture_step_taken = false;
}

// Keeps the newest path first, without duplicates and at most ten long.
void App::remember_recent(const fs::path& path) {
  std::error_code ec;
  // canonical fails for a path that does not exist; the path is then kept as it was given.
  fs::path p = fs::canonical(path, ec);
  if (ec) p = path;
  auto& recent = settings.recent;
  // Earlier entries for the same file go before the insertion, so opening a known file moves it to
  // the front instead of listing it twice.
  std::erase_if(recent, [&](const fs::path& r) { return same_path(r, p); });
  recent.insert(recent.begin(), p);
  if (recent.size() > 10) recent.resize(10);
}

// ---- history and toasts ----

void App::push_history(std::string_view label_key) {
  std::string label = tr(label_key);
  if (!active) return;
  // The snapshot shows the document as it is now, so this has to be called before the change that
  // the step is to undo.
  active->doc.history.push(std::move(label), document::snapshot(active->doc));
}

// For changes that repeat during one drag: the first call takes the step and later ones do nothing
// until logic clears the flag after the pointer is released. A whole drag is then undone in one
// go.
void App::push_history_once(std::string_view label_key) {
  if (gesture_step_taken) return;
  push_history(label_key);
  gesture_step_taken = true;
}

// A text that is already showing gets a new expiry instead of a second toast.
void App::toast(const Ui& ui, std::string text, bool long_) {
  const double expiry = ui.time + (long_ ? LONG_TOAST_SECONDS : TOAST_SECONDS);
  for (Toast& t : toasts) {
    if (t.text == text) {
      t.expiry = expiry;  // the long flag stays as it was
      return;
    }
  }
  // At the limit the oldest toast makes room for the new one, so the count stays where it was.
  const bool full = toasts.size() >= MAX_TOASTS;
  toasts.push_back(Toast{std::move(text), expiry, long_});
  if (full) toasts.erase(toasts.begin());
}

// ---- command availability ----

RawFacts App::raw_facts(const document::RawSource& raw) const {
  return hooks.raw_facts ? hooks.raw_facts(raw) : default_raw_facts(raw);
}

// Whether a command may run now. The tests go from the widest to the narrowest: modal state,
// library view, open editing sessions, then the command's own needs. An earlier stage that returns
// settles the matter, so a command to be allowed in a session must be in that session's list as
// well as pass its own case.
bool App::command_enabled(Command c) const {
  using command::valid;
  if (!valid(c)) return false;
  if (c == 5) return true;
  if (any_modal()) return false;

  // A RAW layer whose film-scan flag is off, looked for in one document: active layer first.
  const auto has_unscanned_raw = [&](const OpenDocument& d) {
    const auto ok = [&](const document::Layer& l) { return l.raw && !raw_facts(*l.raw).scan; };
    if (const auto* a = d.doc.content.active_layer(); a && ok(*a)) return true;
    return std::ranges::any_of(d.doc.content.layers, ok);
  };
  const auto any_doc_unscanned_raw = [&] {
    if (active && has_unscanned_raw(*active)) return true;
    return std::ranges::any_of(tabs, [&](const TabEntry& t) { return t.doc && has_unscanned_raw(*t.doc); });
  };

  // With the library showing, the answer is given entirely inside this block; nothing falls
  // through to the document rules below.
  if (library.shown) {
    if (in(c, {0, 2, 9, 10, 16, 161, 189, 190, 191, 193, 194, 195})) return true;
    switch (c) {
      case 52: case 53: return !text_focus;
      case 158: return library.focused_photo;
      case 159:
        return develop_clipboard && (library.selected_photos || library.focused_photo) && !library.worker_running;
      case 160: return develop_clipboard && any_doc_unscanned_raw();
      case 162: return !library.worker_running;
      default: return false;
    }
  }

  const OpenDocument* od = active ? &*active : nullptr;
  const bool transform_open = od && od->transform;
  bool doc = od != nullptr;
  const document::Layer* layer = od ? od->doc.content.active_layer() : nullptr;
  const bool mask_edit = od && od->doc.editing_mask;
  // The pixels of a RAW layer are not open to edits, but its mask is. While the mask is being
  // edited the lock is off, and pixel_target below can be true for a RAW pixel layer.
  const bool raw_locked = layer && layer->raw && !mask_edit;
  const bool pixel_target = layer && layer->is_pixels() && !raw_locked;
  const bool sel = od && od->doc.selection.has_value();

  bool skip_transform = false;
  switch (c) {
    case 8:
      // Without a document this command asks to quit, see dispatch, so it needs none.
      if (!doc) return true;
      if (transform_open) return false;
      skip_transform = true;  // continues with the other sessions
      break;
    case 12: return sel && !text_focus && pixel_target && !transform_open;
    case 13: return !text_focus && pixel_target && !transform_open;
    case 14: return doc && !text_focus && !transform_open;
    case 15:
      if (transform_open || text_focus) return false;
      return !doc || !od->has_open_session();
    case 16: return !settings.recent.empty();
    case 18: case 19: case 21: case 22: case 23: return doc;
    case 20: return doc && od->guides > 0;
    case 161: return true;
    case 162: return !library.worker_running;
    default: break;
  }

  if (!skip_transform && od && od->transform)
    return in(c, {3, 4, 50, 51, 86, 170, 171, 178, 179, 180, 181, 189, 195});
  // Each open session admits its own commands plus the view commands, and refuses the rest. A
  // gradient session has no list here and falls through to the ordinary rules.
  if (od) {
    static constexpr std::initializer_list<Command> view = {170, 171, 178, 179, 180, 181, 189};
    const auto view_or = [&](std::initializer_list<Command> own) { return in(c, own) || in(c, view); };
    if (od->liquify) {
      // Inside a liquify session this depends on the session's own stroke count, not on the
      // document's history.
      if (c == 11) return od->liquify->stroke_undo > 0;
      return view_or({86, 121, 122, 123, 195, 3, 4, 7, 8});
    }
    if (od->perspective) return view_or({95, 96});
    if (od->feather) return view_or({81, 82});
    if (od->refine) return view_or({75, 76, 11});
    if (od->fill) return view_or({78, 79, 11, 185, 186});
    // The filter session takes only part of the view commands: 170 and 171 are refused here though
    // the other sessions allow them.
    if (od->filter) return in(c, {164, 165, 178, 179, 180, 181, 189});
  }

  const std::uint8_t mode = od ? od->doc.content.mode : document::MODE_RGB;
  const bool adjustment = layer && layer->is_adjustment();
  // Stricter than pixel_target: during mask editing the layer must really have a mask, and
  // otherwise it must be a pixel layer without a RAW source.
  const bool edit_target = layer && (mask_edit ? layer->mask.has_value() : (layer->is_pixels() && !layer->raw));
  // A document with no depth of its own follows the setting. command_label resolves the depth in
  // the same way, and the two must agree.
  const bool sixteen = od && (od->doc.psd_depth == document::PSD_DEPTH_UNSET ? settings.psd_16bit
                                                                              : od->doc.psd_depth == document::PSD_DEPTH_16);
  const std::optional<RawFacts> raw = layer && layer->raw ? std::optional(raw_facts(*layer->raw)) : std::nullopt;
  const bool raw_open = doc && !mask_edit && raw;  // DOC, MASK-EDIT off, RAW source
  const auto bw_export_ready = [&] { return raw_open && raw->bw && !raw->scan && raw->decodable; };
  // Undo and redo are held back in the middle of a stroke, a pen or layer drag or a pending move,
  // when the document is only partly changed.
  const auto undo_ready = [&] {
    return !stroke_in_progress && !pen_drag && doc && !layer_drag && !od->pending_move;
  };

  if (in(c, {0, 5, 183, 184, 185, 186, 187, 188, 189, 194, 195})) return true;
  switch (c) {
    case 2: return !merge_running;
    case 9: case 10: return tabs.size() >= 2;
    case 11: return undo_ready() && !od->doc.history.entries.empty();
    case 24: return undo_ready() && !od->doc.history.redo.empty();
    case 31: case 53: case 54: case 56: case 73: case 74: case 77: case 80: return sel;
    case 33: return doc && od->alpha_channel_viewed;
    // The command number minus 35 is the channel index, and the mode must have that many channels.
    // Command 38 gives index 3, which only the four CMYK names reach; command 35 gives 0, which
    // every mode but gray has.
    case 35: case 36: case 37: case 38: return doc && channel_count(mode) > std::size_t(c - 35);
    case 39: return layer && layer->is_group();
    // Releasing a clipped layer is possible wherever it lies; clipping one needs a layer that is
    // not a group and is not at index 0.
    case 40: return doc && layer && (layer->clipped || (!layer->is_group() && od->doc.content.active != 0));
    case 44: return doc && od->doc.content.layers.size() > 1;
    case 45: return layer && !layer->mask;
    case 46: return layer && layer->mask.has_value();
    // 47 moves up and 48 down. Both need a place to step to, as step_target finds it.
    case 47: case 48: {
      if (!doc) return false;
      const auto& content = od->doc.content;
      const auto t = document::step_target(content, c == 47);
      if (!t) return false;
      const auto target = content.index_of(t->target_id);
      if (!target) return false;
      const std::uint64_t ids[] = {t->active_id};
      // The target must lie outside the half-open range of the moved layer's own subtree;
      // otherwise a group would be moved into itself.
      for (const auto& r : document::selected_roots(content.layers, ids))
        if (*target >= r.start && *target < r.end) return false;
      return true;
    }
    case 49: return pixel_target;
    // These belong to an open session and were answered above while one was running, so without
    // their session they are off.
    case 50: case 51: case 75: case 76: case 78: case 79: case 81: case 82: case 95: case 96: case 121:
    case 122: case 123: case 164: case 165:
      return false;
    case 55: return sel && layer && !raw_locked && (layer->is_pixels() || layer->mask.has_value());
    case 60: case 61: case 62: case 63: return doc && (mode == document::MODE_RGB || mode == document::MODE_LAB);
    case 64: case 66: case 67: return adjustment && mode != document::MODE_CMYK;
    case 65: return adjustment && mode == document::MODE_RGB;
    case 68: return adjustment;
    case 83: case 84: case 150: return bool(raw_open);
    case 88: case 89: return raw_open && !raw->scan;
    case 90: case 91: case 92: case 93: return raw_open && !raw->scan && raw->decodable;
    case 102: case 103: return layer && layer->is_pixels();
    case 118: return pixel_target || tool == Tool::Liquify;
    case 119: case 120:
      return od && std::ranges::any_of(od->doc.pen_paths, [](const auto& p) { return !p.points.empty(); });
    case 124: case 138: case 139: case 140: case 141: case 142: case 143: case 144: case 145: return edit_target;
    case 126:
      if (!doc) return false;
      if (mode == document::MODE_GRAY) return pixel_target;
      if (mode == document::MODE_CMYK) return false;
      return layer && layer->is_pixels();
    case 127: case 128: return layer && layer->scan.has_value();
    case 129: {
      if (!doc) return false;
      const auto& ls = od->doc.content.layers;
      // With several layers this is always available. A single layer qualifies only if it has a
      // mask, is hidden or has an opacity below 1.
      if (ls.size() > 1) return true;
      return ls.size() == 1 && (ls[0].mask || ls[0].opacity < 1.0f || !ls[0].visible);
    }
    // The command number minus 132 is a mode number, and the command for the current mode is off.
    // In a document of mode 2, 134 is refused while 132, 133 and 135 are allowed.
    case 132: case 133: case 134: case 135: return doc && mode != c - 132;
    case 136: return doc && sixteen;
    case 137: return doc && !sixteen;
    case 146: return edit_target && mode == document::MODE_RGB;
    case 147: return raw.has_value();
    case 148: return adjustment;
    case 149:
      // Process values up to 1 pass without a look at the noise. Value 3 passes only for a picture
      // that is not black and white, has a look other than 5 and at least one noise amount above
      // zero; value 2 is refused.
      return raw_open && (raw->process <= 1 || (raw->process == 3 && !raw->bw && raw->look != 5 &&
                                                (raw->noise_luma > 0.0f || raw->noise_color > 0.0f)));
    // Refused only when the source is monochrome and black and white is on as well; either one
    // alone does not matter.
    case 151: return raw_open && !raw->scan && raw->decodable && (!raw->monochrome || !raw->bw);
    case 152: return raw && !raw->bw && !raw->scan;
    case 153: return !export_negative_running && bw_export_ready();
    // bw_export_ready is tested first because it proves that `raw` holds a value before it is
    // read.
    case 154: case 155: return bw_export_ready() && !raw->monochrome;
    case 156: case 157: return bw_export_ready();
    case 158: return doc && has_unscanned_raw(*od);
    case 159: return develop_clipboard && doc && has_unscanned_raw(*od);
    case 160: return develop_clipboard && any_doc_unscanned_raw();
    case 163: return edit_target && last_filter_key.has_value();
    case 167: case 168: return doc && tool == Tool::Crop;
    case 182: {
      const auto* a = layer ? std::get_if<adjust::Adjustments>(&layer->content) : nullptr;
      if (!a) return false;
      // Works on copies, so the layer keeps its scan part. The command is on only when some other
      // adjustment differs from the defaults.
      adjust::Adjustments cur = *a, def{};
      cur.scan.reset();  // the film-scan part is not compared
      def.scan.reset();
      return !(cur == def);
    }
    // Any command without a case of its own just needs an open document.
    default: return doc;
  }
}

// ---- labels ----

std::string App::command_label(Command c) const {
  const OpenDocument* od = active ? &*active : nullptr;
  const std::uint8_t mode = od ? od->doc.content.mode : document::MODE_RGB;
  switch (c) {
    case 28:
      if (od && od->doc.selection) return tr("cmd.layer.via.copy");
      break;
    case 34: return text::tr_fmt(lang(), "cmd.channel.composite", tr(MODE_NAMES[std::min<std::size_t>(mode, 3)]));
    case 35: case 36: case 37: case 38: {
      const auto names = channel_names(mode);
      const std::size_t i = c - 35;
      if (i < names.size()) return text::tr_fmt(lang(), "cmd.channel.view", tr(names[i]));
      break;
    }
    case 6: {
      const bool sixteen = od && od->doc.psd_depth != document::PSD_DEPTH_UNSET
                               ? od->doc.psd_depth == document::PSD_DEPTH_16
                               : settings.psd_16bit;
      // The label names the depth the command leads to, not the current one: a 16-bit document
      // shows the "to 8" text.
      return tr(sixteen ? "psd.depth.to8" : "psd.depth.to16");
    }
    case 40: {
      const auto* l = od ? od->doc.content.active_layer() : nullptr;
      if (l && l->clipped) return tr("cmd.unclip");
      break;
    }
    case 86:
      if (settings.side_hidden) return tr("cmd.side.show");
      break;
    case 163:
      if (last_filter_key) return text::tr_fmt(lang(), "cmd.filter.repeat.named", tr(*last_filter_key));
      break;
    // Shows the language the command switches to, in that language's own name: with Spanish active
    // it reads "English".
    case 189: return text::tr_fmt(lang(), "cmd.language", lang() == text::Lang::Es ? "English" : "Español");
    default: break;
  }
  return tr(command::label_key(c));
}

}  // namespace app

// ---- the dispatcher ----

namespace app {

namespace {

// Commands that leave a pending gradient pending: view, rulers, brush size and the palette.
bool keeps_gradient(Command c) {
  return between(c, 18, 23) || c == 114 || c == 170 || c == 171 || between(c, 178, 181) || between(c, 185, 188) ||
         c == 195;
}

bool is_tool_change(Command c) { return between(c, 104, 118) || c == 166 || between(c, 172, 177); }

// Documents above this many pixels run their long operations on the operation thread.
constexpr std::uint64_t INLINE_PIXELS = 4'000'000;

}  // namespace

// The order matters: sessions that must not be disturbed refuse first, then pending edits are
// committed, and only then is availability tested. An open transform refuses the tool commands, so
// the test has to see the state after the commit. Commits made here stand even if the command is
// refused afterwards.
void App::run_command(Ui& ui, Command c) {
  if (!command::valid(c)) return;
  // With these sessions open a refused command must not even commit pending edits.
  if (active && (active->filter || active->refine || active->fill || active->perspective) && !command_enabled(c))
    return;
  if (!keeps_gradient(c)) call(hooks.commit_gradient, *this);
  if (is_tool_change(c)) {
    // Switching to Liquify needs a pixel layer. This is checked before the transform and move are
    // committed, so a refused switch leaves both as they are.
    if (c == 118 && tool != Tool::Liquify) {
      const auto* l = active ? active->doc.content.active_layer() : nullptr;
      if (!l || !l->is_pixels()) return;
    }
    if (active && active->transform) call(hooks.commit_transform, *this);
    call(hooks.commit_move, *this);
    // Choosing Liquify again keeps its session open; any other tool commits it. The flag tells the
    // hook that the document is large: 2000 by 2000 is exactly 4,000,000 pixels and does not
    // count, one more row does.
    if (c != 118) {
      const bool large = active && active->doc.content.width * active->doc.content.height > INLINE_PIXELS;
      call(hooks.commit_liquify, *this, large);
    }
    call(hooks.reset_canvas_tools, *this);
    stroke_in_progress = false;
    pen_drag = false;
    // The crop frame outlives only the choice of command 109.
    if (active && c != 109) crop_frame = false;
  }
  if (!command_enabled(c)) return;
  dispatch(ui, c);
}

// Carries out a command that run_command has already found available. Cases such as 24 and 39
// therefore use `active` without testing it, and calling this directly would skip that check.
void App::dispatch(Ui& ui, Command c) {
  if (const auto t = command::tool_of(c)) {
    Tool next = static_cast<Tool>(*t);
    // Pressing a tool's command again steps through its family.
    switch (c) {
      // The marquee stays the same tool; a second press only flips its shape setting between
      // ellipse and the other form.
      case 105:
        if (tool == Tool::Marquee) settings.marquee_ellipse = !settings.marquee_ellipse;
        break;
      // Coming from a tool outside the family always starts at Lasso. Further presses go to
      // PolyLasso, MagLasso and back to Lasso; the cases below work in the same way.
      case 106: next = tool == Tool::Lasso ? Tool::PolyLasso : tool == Tool::PolyLasso ? Tool::MagLasso : Tool::Lasso; break;
      case 110: next = tool == Tool::Heal ? Tool::Patch : tool == Tool::Patch ? Tool::Remove : Tool::Heal; break;
      case 113: next = tool == Tool::Bucket ? Tool::Gradient : Tool::Bucket; break;
      case 172: next = tool == Tool::Brush ? Tool::Mixer : Tool::Brush; break;
      case 175: next = tool == Tool::Dodge ? Tool::Burn : Tool::Dodge; break;
      default: break;
    }
    tool = next;
    return;
  }
  // The history step is taken before the operation, so that its snapshot holds the state undo
  // should return to.
  const auto layer_step = [&](std::string_view label, auto&& op) {
    push_history(label);
    op(active->doc);
  };
  switch (c) {
    case 8:
      if (!active) {
        call(hooks.request_quit, *this, ui);
      } else {
        // Not forced, so a document with unsaved work brings up the close prompt instead of
        // closing.
        close_tab(active_tab, false);
      }
      return;
    case 9: select_tab((active_tab + 1) % tabs.size()); return;
    case 10: select_tab((active_tab + tabs.size() - 1) % tabs.size()); return;
    case 11:
      // NOT WIRED: the liquify session keeps its own stroke undo.
      if (!active->liquify) document::undo(active->doc);
      return;
    case 24: document::redo(active->doc); return;
    case 16: settings.recent.clear(); return;
    case 18: settings.rulers = !settings.rulers; return;
    case 19: settings.guides_hidden = !settings.guides_hidden; return;
    case 21: settings.ruler_unit = settings::rulers::Unit::Px; return;
    case 22: settings.ruler_unit = settings::rulers::Unit::Cm; return;
    case 23: settings.ruler_unit = settings::rulers::Unit::In; return;
    case 39:
      layer_step("cmd.ungroup", document::ungroup);
      active->doc.selected_ids.clear();
      return;
    case 40: layer_step("cmd.clip", document::toggle_clip); return;
    case 45:
      layer_step("layer.add.mask", document::add_mask);
      active->doc.editing_mask = true;
      return;
    case 46: layer_step("layer.toggle.mask", document::toggle_mask); return;
    case 47: layer_step("layer.up", [](document::Document& d) { document::move_layer(d, true); }); return;
    case 48: layer_step("layer.down", [](document::Document& d) { document::move_layer(d, false); }); return;
    case 86: settings.side_hidden = !settings.side_hidden; return;
    case 189: settings.lang = settings.lang == settings::Lang::Es ? settings::Lang::En : settings::Lang::Es; return;
    default:
      // NOT WIRED: the command's operation belongs to a module not connected to the application
      // yet (see command::wired); availability has already been decided above.
      return;
  }
}

// ---- the frame ----

void App::logic(Ui& ui) {
  // start
  prof::begin_frame(ui.pointer_held);
  // Copied first because command_enabled reads the App's own flag, and commands run later in this
  // same frame.
  text_focus = ui.text_focus;
  call(hooks.continue_save_all_then_quit, *this, ui);
  if (ui.close_requested && !quit_allowed) call(hooks.request_quit, *this, ui);
  prof::mark("start");

  // jobs
  call(hooks.poll_jobs, *this, ui);
  if (operation) {
    // Records the time of the first frame that saw the operation; later frames leave it alone.
    if (!operation->started) operation->started = ui.time;
    BackgroundOp::Reply reply = operation->try_receive ? operation->try_receive() : BackgroundOp::Reply{};
    switch (reply.kind) {
      case BackgroundOp::Reply::Done: {
        // Cleared first, so that the closure may start the next operation.
        operation.reset();
        if (reply.apply) reply.apply(*this);
        // Read after `apply`, so toasts that the closure adds to this list appear in the same
        // frame.
        for (auto& [text, long_] : std::exchange(result_toasts, {})) toast(ui, std::move(text), long_);
        break;
      }
      // Asks for another frame, as the reply is only looked for here and an idle window might not
      // draw again by itself.
      case BackgroundOp::Reply::Pending: ui.repaint_after(50.0); break;
      case BackgroundOp::Reply::Gone: {
        // Moved out before the reset, since resetting would destroy the restore closure that is
        // still to be called. The slot is then free while it runs.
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
    if (command_enabled(c)) run_command(ui, c);
  // The list is emptied before the loop because open_path may put a path back into it if something
  // modal has come up in the meantime.
  if (!pending_opens.empty() && !busy() && !save_all_then_quit)
    for (const fs::path& p : std::exchange(pending_opens, {})) open_path(p);
  prof::mark("menus");

  call(hooks.sessions, *this, ui);
  prof::mark("sessions");
  if (active) document::refresh_reduced(active->doc);
  prof::mark("reduced copy");
  call(hooks.raw, *this, ui);
  prof::mark("raw");
  recovery::step(*this, ui);
  call(hooks.misc, *this, ui);
  prof::mark("misc");
  shortcuts(ui);
  prof::mark("shortcuts");

  // Comes after the hooks and shortcuts, so everything done in the frame of the release still
  // belongs to the same history step.
  if (!ui.pointer_held) gesture_step_taken = false;

  std::string name = tr("app.name");
  std::optional<std::string> doc_name = active ? std::optional(active->doc.title) : std::nullopt;
  // The title is rebuilt only when the document's name or the program's translated name changes.
  // title_doc is an optional inside an optional: the outer one is empty until a title has been
  // set, the inner one when no document is open.
  if (!title_doc || *title_doc != doc_name || title_app != name) {
    ui.title = doc_name ? fmt::format("{} \u2014 {}", *doc_name, name) : name;
    title_doc = std::move(doc_name);
    title_app = std::move(name);
  }
}

// Turns this frame's key presses into commands in two phases: first collect them from chords,
// dialog keys, plain keys and brackets, then run them.
void App::shortcuts(Ui& ui) {
  using namespace command;
  // NOT WIRED: the full-screen photo view's exit keys and the brush-tool memory belong to the
  // canvas and tool modules.
  if (busy() || palette_open || ui.text_focus) {
    // Keys pressed meanwhile are dropped and not saved up, so they cannot set off commands once
    // the dialog or text field is gone.
    ui.keys.clear();
    return;
  }
  std::vector<Command> ids;
  auto& keys = ui.keys;
  for (const Command c : chord_order()) {
    const Chord ch = *shortcut(c);
    // For letters and digits with the command key, Shift and Alt must match exactly, so Ctrl+S and
    // Ctrl+Shift+S never stand in for each other.
    const bool exact = key::alnum(ch.key) && ch.command;
    const auto it = std::ranges::find_if(keys, [&](const KeyPress& k) {
      if (k.key != ch.key || k.ctrl != (ch.command || ch.ctrl)) return false;
      if (exact) return k.shift == ch.shift && k.alt == ch.alt;
      // Further Shift or Alt is tolerated; a chord that needs one sorts before those that don't.
      return (!ch.shift || k.shift) && (!ch.alt || k.alt);
    });
    if (it == keys.end()) continue;
    // A press is used up by the first chord that matches it, so a looser chord later in the order
    // cannot fire on it too.
    keys.erase(it);
    ids.push_back(c);
  }
  // Ctrl with Plus is taken here whatever the state of Shift and Alt, from a press that no chord
  // above has used up.
  if (const auto it = std::ranges::find_if(keys, [](const KeyPress& k) { return k.ctrl && k.key == key::Plus; });
      it != keys.end()) {
    keys.erase(it);
    ids.push_back(178);
  }
  if (!library.shown) {
    const auto pressed = [&](std::uint8_t k) {
      return std::ranges::any_of(keys, [&](const KeyPress& p) { return p.key == k && !p.ctrl; });
    };
    // Enter and Escape inside the dialogs that own them. The gradient, polygon window and
    // magnetic lasso keys are the canvas tools' own (NOT WIRED here).
    if (active) {
      const bool enter = pressed(key::Enter), escape = pressed(key::Escape);
      // The command for Enter, then the one for Escape, of whichever session is open; the first
      // match in this order counts.
      std::optional<std::pair<Command, Command>> pair;
      if (active->perspective) pair = {95, 96};
      else if (active->refine) pair = {75, 76};
      else if (active->fill) pair = {78, 79};
      else if (active->feather) pair = {81, 82};
      else if (active->filter) pair = {164, 165};
      if (pair && enter) ids.push_back(pair->first);
      if (pair && escape) ids.push_back(pair->second);
    }
    for (const Command c : display_order()) {
      // The four bracket commands are worked out from the bracket keys further down; taking them
      // here as well could run them twice.
      if (between(c, 185, 188)) continue;
      const auto pk = plain_key(c);
      if (!pk) continue;
      for (const KeyPress& k : keys)
        if (k.key == *pk && !k.ctrl && !k.shift && !k.alt) ids.push_back(c);
    }
    // All bracket presses of a frame are merged into at most one command.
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
      // Hardness is meant by a curly key or by Shift with a bracket, as a keyboard may report
      // either. "[" gives 185, "]" gives 186, Shift with "[" gives 187, and "}" gives 188.
      const bool hardness = curly || shift;
      ids.push_back(hardness ? (closing ? 188 : 187) : (closing ? 186 : 185));
    }
  }
  keys.clear();
  // Each command is tested just before it runs, because the one before may have changed what is
  // available. A key whose command is refused here never reaches run_command and so commits no
  // pending edit.
  for (const Command c : ids)
    if (command_enabled(c)) run_command(ui, c);
}

// Maps an SDL key code to the program's own key number, or nothing for a key no shortcut uses. The
// curly brackets are not produced here: SDL names the unshifted key, so on a US layout "{" arrives
// as the left bracket with Shift held.
std::optional<std::uint8_t> key_from_sdl(std::int32_t k) {
  namespace key = command::key;
  // SDL's letter codes are the lower-case ASCII values in sequence, so SDLK_c is offset 2 and
  // becomes 'C'. Digits and F1 to F12 are consecutive in the same way: SDLK_F3 gives 1 + 2 = 3.
  if (k >= SDLK_a && k <= SDLK_z) return key::letter(static_cast<char>('A' + (k - SDLK_a)));
  if (k >= SDLK_0 && k <= SDLK_9) return key::digit(k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return key::f(1 + (k - SDLK_F1));
  switch (k) {
    case SDLK_DOWN: return key::Down;
    case SDLK_LEFT: return key::Left;
    case SDLK_RIGHT: return key::Right;
    case SDLK_UP: return key::Up;
    case SDLK_ESCAPE: return key::Escape;
    case SDLK_TAB: return key::Tab;
    case SDLK_BACKSPACE: return key::Backspace;
    // The keypad's Enter, minus and plus share the codes of the main keys, so shortcuts need not
    // tell them apart. The keypad digits are not mapped.
    case SDLK_RETURN: case SDLK_KP_ENTER: return key::Enter;
    case SDLK_SPACE: return key::Space;
    case SDLK_INSERT: return key::Insert;
    case SDLK_DELETE: return key::Delete;
    case SDLK_HOME: return key::Home;
    case SDLK_END: return key::End;
    case SDLK_PAGEUP: return key::PageUp;
    case SDLK_PAGEDOWN: return key::PageDown;
    case SDLK_COMMA: return key::Comma;
    case SDLK_BACKSLASH: return key::Backslash;
    case SDLK_SLASH: return key::Slash;
    case SDLK_LEFTBRACKET: return key::OpenBracket;
    case SDLK_RIGHTBRACKET: return key::CloseBracket;
    case SDLK_BACKQUOTE: return key::Backtick;
    case SDLK_MINUS: case SDLK_KP_MINUS: return key::Minus;
    case SDLK_PERIOD: return key::Period;
    case SDLK_PLUS: case SDLK_KP_PLUS: return key::Plus;
    case SDLK_EQUALS: return key::Equals;
    case SDLK_SEMICOLON: return key::Semicolon;
    case SDLK_QUOTE: return key::Quote;
    default: return std::nullopt;
  }
}

}  // namespace app
