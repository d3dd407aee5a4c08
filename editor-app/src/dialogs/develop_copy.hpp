// Copying and pasting develop settings between photos. Copy opens a small modal dialog in which
// the user ticks the setting groups to take (white balance to detail at first, then the last
// choice); its confirmation fills the App's develop clipboard and says which groups it holds.
// Paste applies the clipboard's groups to the active document's RAW layer, or to every open tab,
// each as one undo step "Paste development settings".
//
// The library browser copies from a photo that may not be open (its sidecar, the catalogue, or a
// RAW file's defaults) and pastes onto a selection: the open photos here at once, the others on
// the catalogue's worker. The catalogue's parts are handed in (`CatalogDevelop`, `LibraryHooks`)
// so that this module needs no catalogue of its own. UI thread only, except the pure helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "develop/mod.hpp"

namespace develop_copy {

namespace fs = std::filesystem;

// The copy dialog and what outlives it.
struct State {
  std::optional<std::vector<std::uint8_t>> groups;  // the dialog is open with these ticked
  std::optional<develop::Develop> source;           // what to copy; none: the active document's
  std::optional<std::vector<std::uint8_t>> last;    // the groups of the last confirmed copy
};
State& state(app::App& app);
// Whether the dialog is open. It blocks no command (its shortcuts still work), only the library
// grid's keys, which would take its Enter too.
bool dialog_open(const app::App& app);

// The groups ticked the first time: white balance, tone, look and presence, color and detail.
std::vector<std::uint8_t> first_groups();

// Opens the copy dialog for `source` (none: the active document's RAW layer when confirmed),
// with the last confirmed groups ticked.
void set_develop_clipboard(app::App& app, std::optional<develop::Develop> source);
// The settings a copy takes from the active document: its active RAW layer whose file is present,
// else the lowest such layer; none without one.
std::optional<develop::Develop> active_source(const app::App& app);
// The confirmed dialog's work: the clipboard becomes the settings with the ticked groups, and
// "Settings copied: {}" names the groups in the order ticked. Nothing without settings to copy.
void confirm(app::App& app, const app::Ui& ui, std::vector<std::uint8_t> groups,
             std::optional<develop::Develop> source);

// Pastes the clipboard onto one document's RAW layer (the active one unless it develops a film
// scan, else the lowest that does not) as one step `label`; false when it has none.
bool paste_into(document::Document& doc, const develop::GroupedSettings& clip,
                const std::string& label);
// "cmd.develop.paste" (the active document) and "cmd.develop.paste.all" (every tab, with
// "Settings pasted on {} photos", long when none took them). Nothing without a clipboard.
void paste_develop(app::App& app, app::Ui& ui, bool all_tabs);

// ---- the library's side ----

// The newest develop document the catalogue keeps for a fingerprint; none when it keeps none or
// is not open.
using CatalogDevelop =
    std::function<std::optional<develop::DevelopDocument>(const std::string& fingerprint)>;

// A photo of the library: its file and the fingerprint the catalogue knows it by.
struct Photo {
  fs::path path;
  std::string fingerprint;
  std::uint64_t id = 0;  // the catalogue row
};

// The settings a copy from a library photo takes: an open document's RAW layer, else its sidecar
// when that holds "[develop]" for the same fingerprint, else the catalogue's, else a RAW file's
// defaults. Opens the copy dialog with them, or says "This photo has no development settings."
void copy_from_photo(app::App& app, const app::Ui& ui, const Photo& photo,
                     const CatalogDevelop& catalogue);

// What a paste onto a library selection leaves for the catalogue's worker: the photos not open
// in the editor (in selection order), a copy of the clipboard, how many open documents took it
// here, and the job's status text ("Pasting settings on {} photos…", counting every photo).
struct WorkerPaste {
  std::vector<Photo> photos;
  develop::GroupedSettings clipboard;
  std::size_t changed_open = 0;
  std::string status;
};
// The open photos of the selection take the clipboard now (one step each); the rest is returned
// for the worker. None without a clipboard.
std::optional<WorkerPaste> paste_on_photos(app::App& app, std::span<const Photo> selection);

// The library browser's copy and paste, run by the commands while the library is shown (its
// current photo, its selection, its job slot). Until the browser sets them those commands do
// nothing there.
struct LibraryHooks {
  std::function<void(app::App&, app::Ui&)> copy, paste;
};
LibraryHooks& library_hooks(app::App& app);

// ---- drawing ----

// The copy dialog's body for one frame.
void dialog_body(text::Lang lang, std::vector<std::uint8_t>& groups, bool& confirm, bool& cancel);
// The copy dialog of this frame: drawn while open, its answer carried out.
void dialog(app::App& app, app::Ui& ui);

// "cmd.develop.copy", "cmd.develop.paste" and "cmd.develop.paste.all".
bool run_command(app::App& app, app::Ui& ui, command::Command c);

}  // namespace develop_copy
