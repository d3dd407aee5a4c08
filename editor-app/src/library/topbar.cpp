#include "library/topbar.hpp"

#include <utility>

#include "app/state.hpp"
#include "library/state.hpp"

namespace library_ui {

void top_bar(app::App& a, app::Ui& ui) {
  (void)a;
  (void)ui;
}

void add_folder(app::App& a, std::vector<std::filesystem::path> folders) {
  (void)a;
  (void)folders;
}

}  // namespace library_ui
