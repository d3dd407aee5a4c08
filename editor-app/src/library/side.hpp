// The library's side panel (the current photo's details, its rating and label, the actions on
// the selection), the actions it shares with the grid (open a photo, forget the selection, copy
// and paste develop settings) and the batch export dialog. UI thread only.
#pragma once

#include <cstdint>

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace library_ui {

// Draws the side panel's content while the library is shown.
void side_panel(app::App& a, app::Ui& ui);

// Opens the photo in the editor (its tab when it is open already); nothing for an id that is
// not in the view.
void open_photo(app::App& a, std::int64_t id);
// Takes the selected photos out of the view at once and out of the catalogue by a chore.
void forget_selected(app::App& a);
// Copies the current photo's develop settings (through the copy dialog).
void copy_develop(app::App& a, app::Ui& ui);
// Pastes the copied develop settings onto the selected photos.
void paste_develop(app::App& a, app::Ui& ui);

// The batch export dialog of this frame: drawn while open, its answer carried out.
void export_dialog(app::App& a, app::Ui& ui);

}  // namespace library_ui
