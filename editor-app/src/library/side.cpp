#include "library/side.hpp"

#include "app/state.hpp"
#include "library/state.hpp"

namespace library_ui {

void side_panel(app::App& a, app::Ui& ui) {
  (void)a;
  (void)ui;
}

void open_photo(app::App& a, std::int64_t id) {
  (void)a;
  (void)id;
}

void forget_selected(app::App& a) {
  (void)a;
}

void copy_develop(app::App& a, app::Ui& ui) {
  (void)a;
  (void)ui;
}

void paste_develop(app::App& a, app::Ui& ui) {
  (void)a;
  (void)ui;
}

void export_dialog(app::App& a, app::Ui& ui) {
  (void)a;
  (void)ui;
}

}  // namespace library_ui
