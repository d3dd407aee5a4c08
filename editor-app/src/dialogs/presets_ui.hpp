// The presets menus and the save-preset dialog. The RAW develop panel's header carries the menu of
// develop presets and the adjustment layer's header the menu of editing presets: each lists the
// presets of its kind, applies one to the active layer as one undo step "h.preset", deletes one,
// or opens the modal dialog that saves the active layer's settings, in the groups the user ticks,
// under a name. The preset files and the run's lists are files/presets.hpp's; the lists live in
// the App's parts. UI thread only, except the pure helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "files/presets.hpp"
#include "ui/widgets.hpp"

namespace presets {

// The run's lists of the App (made on first use, the folders in the data directory).
Lists& lists(app::App& app);

// The save dialog while it is open (`dialogs.preset` is set exactly then).
struct SaveDialog {
  std::string name;
  std::vector<std::uint8_t> groups;  // in the order ticked
  PresetKind kind = PresetKind::Develop;
  bool focus_name = true;     // the name field takes the keyboard focus once
  ui::FieldKeys name_keys{};  // whether the name field held the keyboard when last drawn
};
std::optional<SaveDialog>& save_dialog_state(app::App& app);

// The groups ticked when the dialog opens: tone, look and presence, color and detail for a
// develop preset, all five editing groups for an editing one.
std::vector<std::uint8_t> default_groups(PresetKind k);
// The ids a dialog offers for the kind: develop 0..7, edit 8..12.
std::vector<std::uint8_t> kind_groups(PresetKind k);
// Ticking appends the id, unticking removes every occurrence.
void toggle_group(std::vector<std::uint8_t>& groups, std::uint8_t id, bool ticked);
// Save is offered while the name holds text once made safe and some group is ticked.
bool save_enabled(const SaveDialog& d);
// The group labels in the given order joined by ", ".
std::string group_labels(text::Lang lang, std::span<const std::uint8_t> groups);

// Opens the save dialog afresh for a kind (any earlier one is dropped).
void open_save_dialog(app::App& app, PresetKind k);
// The confirmed dialog's work: the active layer's settings as a preset file, "Saved “{}”" or
// the long "Couldn’t save the preset."; nothing at all without a layer of the preset's kind.
void save_from_active(app::App& app, const app::Ui& ui, const SaveDialog& d);

// Applies a preset to the active document as one undo step "h.preset"; false when nothing was
// done. A develop preset needs an active RAW layer whose mask is not being edited; an editing
// preset changes the active adjustment layer, or adds one above another kind of layer.
bool apply(app::App& app, const PresetFile& p);

// What a menu's popup asks for in one frame.
struct MenuChoice {
  enum class Kind : std::uint8_t { None, Apply, Delete, Save } kind = Kind::None;
  PresetFile preset;
};

// ---- drawing ----

// The menu button with its popup for the kind, and the choice carried out in the same frame;
// true when the document changed (the host's working copy is stale then).
bool menus(app::App& app, app::Ui& ui, PresetKind k);
// The popup's content: the heading, a row per preset (or "None yet."), a separator and "Save
// current settings…".
void menu_body(text::Lang lang, std::string_view title, const std::vector<PresetFile>& list,
               MenuChoice& choice);
// One preset's row: its name (apply, with the groups it holds as hover text) and its delete
// button.
void menu_row(text::Lang lang, const PresetFile& p, MenuChoice& choice);
void delete_button(text::Lang lang, const PresetFile& p, MenuChoice& choice);

// Cancel, then the accent confirm button labelled `confirm_key` at the right end; Enter presses
// the confirm button while it is enabled. With `fields_keep_enter`, an Enter that ends typing in
// one of the dialog's fields only ends the typing (a dialog of several values, where Enter is
// how a typed number is finished).
void confirm_buttons(text::Lang lang, std::string_view confirm_key, bool enabled, bool& confirm,
                     bool& cancel, bool fields_keep_enter = false);
// The check boxes of `ids`, ticked from `groups`, with the group tips.
void group_checkboxes(text::Lang lang, std::span<const std::uint8_t> ids,
                      std::vector<std::uint8_t>& groups);
// The save dialog's body for one frame.
void save_dialog_body(text::Lang lang, SaveDialog& d, bool& confirm, bool& cancel);
// The save dialog of this frame: draws it while open and carries out its answer.
void save_dialog(app::App& app, app::Ui& ui);

// "cmd.preset.save.develop" and "cmd.preset.save.edit" open the dialog of their kind.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

}  // namespace presets
