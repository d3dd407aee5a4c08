/*
 * Turns the develop settings of one RAW layer into a clipboard of chosen groups and writes that
 * clipboard onto other documents. A copy has two stages: `set_develop_clipboard` stores a source
 * and the ticked groups, whose presence makes `dialog` draw, and `confirm` then serialises the
 * source into `app.develop_clipboard`. Pasting goes through `paste_into`, one document at a time,
 * whether the targets are tabs or the open photos of a library selection. While the library is
 * shown, `run_command` hands copy and single paste to the hooks instead.
 */
#include "dialogs/develop_copy.hpp"

#include <algorithm>
#include <unordered_map>

#include <imgui.h>

#include "app/openjob.hpp"
#include "develop/groups.hpp"
#include "develop/text.hpp"
#include "dialogs/modal.hpp"
#include "dialogs/presets_ui.hpp"
#include "document/install.hpp"
#include "io/sidecar.hpp"
#include "session/mod.hpp"

namespace develop_copy {

namespace {

using app::App;

constexpr float COPY_WIDTH = 360.0f;
constexpr const char* COPY_ID = "##develop-copy";

// The develop records of a stack's RAW layers by layer id.
std::unordered_map<std::uint64_t, develop::Develop> raw_records(
    const document::DocumentContent& c) {
  // The records are copies, so they keep the old settings after the document itself has been
  // changed.
  std::unordered_map<std::uint64_t, develop::Develop> out;
  for (const document::Layer& l : c.layers)
    if (l.raw) out.emplace(l.id, l.raw->develop);
  return out;
}

}  // namespace

State& state(App& app) {
  return app.parts.get<State>();
}

bool dialog_open(const App& app) {
  // The list of ticked groups doubles as the open flag: a present but empty list still means an
  // open dialog with nothing ticked.
  return app.parts.get<State>().groups.has_value();
}

LibraryHooks& library_hooks(App& app) {
  return app.parts.get<LibraryHooks>();
}

std::vector<std::uint8_t> first_groups() {
  return {0, 1, 2, 3, 4};
}

void set_develop_clipboard(App& app, std::optional<develop::Develop> source) {
  State& s = state(app);
  // An empty source is stored as it is and resolved in `confirm`. Calling this while the dialog is
  // open replaces both the source and the ticks.
  s.source = std::move(source);
  s.groups = s.last.value_or(first_groups());
}

std::optional<develop::Develop> active_source(const App& app) {
  if (!app.active) return std::nullopt;
  const document::Document& doc = app.active->doc;
  const auto id = document::develop_target_layer(doc);
  if (!id) return std::nullopt;
  for (const document::Layer& l : doc.content.layers)
    if (l.id == *id && l.raw) return l.raw->develop;
  return std::nullopt;
}

void confirm(App& app, const app::Ui& ui, std::vector<std::uint8_t> groups,
             std::optional<develop::Develop> source) {
  // The active document is read at this point and not when the dialog opened, so the copy takes
  // the settings as they stand at confirmation.
  if (!source) source = active_source(app);
  if (!source) return;
  // Remembered only once there is something to copy; a copy that finds no settings leaves the
  // earlier choice in place.
  state(app).last = groups;
  // The labels must be built before `groups` is moved into the clipboard below.
  const std::string labels = presets::group_labels(app.lang(), groups);
  app.develop_clipboard =
      develop::GroupedSettings{static_cast<std::uint8_t>(develop::PresetKind::Develop),
                               std::move(groups), develop_text::write(*source)};
  app.toast(ui, text::tr_fmt(app.lang(), "develop.copied", labels), false);
}

bool paste_into(document::Document& doc, const develop::GroupedSettings& clip,
                const std::string& label) {
  // Must be taken before `set_raw_develop` overwrites the settings, because the loop below
  // compares old with new.
  const auto before = raw_records(doc.content);
  if (!document::set_raw_develop(doc, clip, label)) return false;
  // A layer read from a saved document shows pixels made for its stored settings; once those
  // change, it takes the key of its new settings so that it is developed again.
  for (document::DocumentContent* stack : {&doc.content, &doc.reduced})
    for (document::Layer& l : stack->layers) {
      if (!l.raw || l.raw->key != document::NO_DEVELOP_KEY) continue;
      const auto was = before.find(l.id);
      // Equal settings keep the stored pixels. The old records come from `content` alone, so a
      // layer id found just in `reduced` has nothing to compare with and keeps its key.
      if (was != before.end() && !was->second.eq(l.raw->develop))
        l.raw->key = session::current_key(*stack, l);
    }
  return true;
}

void paste_develop(App& app, app::Ui& ui, bool all_tabs) {
  if (!app.develop_clipboard) return;
  const develop::GroupedSettings clip = *app.develop_clipboard;
  // Edits still in progress are committed first, so that the paste comes after them.
  app.commit_pending_edits();
  const std::string label = app.tr("h.develop.paste");
  if (all_tabs) {
    // The ids are gathered first and each tab is looked up again before its paste, so the loop
    // relies on no index or pointer staying valid while documents change.
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < app.tab_count(); ++i)
      if (const app::OpenDocument* od = app.document_at(i)) ids.push_back(od->doc.id);
    std::size_t count = 0;
    for (const std::uint64_t id : ids) {
      const auto [found, index] = app.find_tab_by_document_id(id);
      if (!found) continue;
      if (app::OpenDocument* od = app.document_at(index); od && paste_into(od->doc, clip, label))
        ++count;
    }
    app.toast(ui, text::tr_fmt(app.lang(), "develop.pasted.all", count), count == 0);
  } else if (app.active) {
    paste_into(app.active->doc, clip, label);
  }
  app.gesture_step_taken = true;
}

void copy_from_photo(App& app, const app::Ui& ui, const Photo& photo,
                     const CatalogDevelop& catalogue) {
  // An open document settles the matter: its current settings win over the files, and when it has
  // no RAW layer the copy ends here without trying the sidecar.
  if (const auto [found, index] = app.find_document_by_path(photo.path); found) {
    const app::OpenDocument* od = app.document_at(index);
    std::optional<develop::Develop> d;
    if (od)
      if (const auto id = document::develop_target_layer(od->doc))
        for (const document::Layer& l : od->doc.content.layers)
          if (l.id == *id && l.raw) d = l.raw->develop;
    if (d)
      set_develop_clipboard(app, std::move(d));
    else
      app.toast(ui, app.tr("lib.copy.none"), true);
    return;
  }
  std::optional<develop::DevelopDocument> found;
  // The fingerprint must match, so a sidecar that belongs to other contents under the same path is
  // passed over.
  if (auto side = develop_text::read_sidecar(photo.path);
      side && side->has_develop && side->fingerprint == photo.fingerprint)
    found = std::move(side);
  if (!found && catalogue) found = catalogue(photo.fingerprint);
  std::optional<develop::Develop> d;
  // A record without develop settings counts as none, so a RAW photo still reaches the defaults
  // below.
  if (found && found->has_develop) d = found->develop;
  // The name says what the photo is: an offline RAW photo copies a new raw's settings too.
  if (!d && openjob::is_raw_path(photo.path)) d = develop::Develop::defaults_for_raw({});
  if (d)
    set_develop_clipboard(app, std::move(d));
  else
    app.toast(ui, app.tr("lib.copy.none"), true);
}

std::optional<WorkerPaste> paste_on_photos(App& app, std::span<const Photo> selection) {
  if (!app.develop_clipboard) return std::nullopt;
  WorkerPaste out;
  out.clipboard = *app.develop_clipboard;
  std::vector<std::uint64_t> open_ids;
  for (const Photo& p : selection) {
    const auto [found, index] = app.find_document_by_path(p.path);
    const app::OpenDocument* od = found ? app.document_at(index) : nullptr;
    // Open documents are noted by id and pasted in a second pass; the others are queued for the
    // worker.
    if (od)
      open_ids.push_back(od->doc.id);
    else
      out.photos.push_back(p);
  }
  const std::string label = app.tr("h.develop.paste");
  for (const std::uint64_t id : open_ids) {
    const auto [found, index] = app.find_tab_by_document_id(id);
    if (!found) continue;
    // An open document without a suitable RAW layer is left out of the count and is not passed to
    // the worker either.
    if (app::OpenDocument* od = app.document_at(index);
        od && paste_into(od->doc, out.clipboard, label))
      ++out.changed_open;
  }
  out.status = text::tr_fmt(app.lang(), "lib.pasting", selection.size());
  return out;
}

// ---- drawing ----

void dialog_body(text::Lang lang, std::vector<std::uint8_t>& groups, bool& confirm_, bool& cancel) {
  modal::title(text::tr(lang, "develop.copy.title"));
  ImGui::Dummy({0.0f, 10.0f});
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(132, 132, 132, 255));
  ImGui::TextUnformatted(std::string(text::tr(lang, "develop.copy.groups")).c_str());
  ImGui::PopStyleColor();
  presets::group_checkboxes(lang, presets::kind_groups(develop::PresetKind::Develop), groups);
  ImGui::Dummy({0.0f, 14.0f});
  presets::confirm_buttons(lang, "develop.copy.button", !groups.empty(), confirm_, cancel);
}

void dialog(App& app, app::Ui& ui) {
  State& s = state(app);
  if (!s.groups) return;
  bool ok = false, cancel = false;
  if (modal::begin(COPY_ID, COPY_WIDTH)) {
    dialog_body(app.lang(), *s.groups, ok, cancel);
    // Dismissing the popup counts as Cancel unless the confirm button was pressed in the same
    // frame.
    if (!ok && modal::dismissed()) cancel = true;
    if (ok || cancel) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (!ok && !cancel) return;
  // The answer is moved out and the state cleared before `confirm` runs, so the dialog is already
  // closed by then. Ticks of a cancelled dialog are dropped, since `last` is written in `confirm`.
  std::vector<std::uint8_t> groups = std::move(*s.groups);
  std::optional<develop::Develop> source = std::move(s.source);
  s.groups.reset();
  s.source.reset();
  if (ok && !cancel && !groups.empty()) confirm(app, ui, std::move(groups), std::move(source));
}

bool run_command(App& app, app::Ui& ui, command::Command c) {
  using C = command::Command;
  if (c != C::CopyDevelop && c != C::PasteDevelop && c != C::PasteDevelopAll) return false;
  // Pasting on all tabs skips the library's hooks because its targets are the open documents, not
  // the selection.
  if (app.library.shown && c != C::PasteDevelopAll) {
    const LibraryHooks& h = library_hooks(app);
    // The command counts as handled even when no hook is set, so it does not fall through to the
    // active document hidden behind the library.
    if (const auto& run = c == C::CopyDevelop ? h.copy : h.paste) run(app, ui);
    return true;
  }
  if (c == C::CopyDevelop)
    set_develop_clipboard(app, std::nullopt);
  else
    paste_develop(app, ui, c == C::PasteDevelopAll);
  return true;
}

}  // namespace develop_copy
