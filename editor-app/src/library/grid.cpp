#include "library/grid.hpp"

#include <imgui.h>

#include <utility>

#include "app/state.hpp"
#include "library/library.hpp"
#include "library/state.hpp"
#include "library/topbar.hpp"
#include "library/workers.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

void grid(app::App& a, app::Ui& ui, ui::TextureStore& textures) {
  (void)textures;
  LibraryState& st = state(a);
  start_workers(a);
  if (!a.library.pending_folders.empty() && !st.job)
    add_folder(a, std::exchange(a.library.pending_folders, {}));
  const ImVec2 pos = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
  const canvas::Rect panel{pos.x, pos.y, pos.x + avail.x, pos.y + avail.y};
  if (!st.view.entries.empty() || st.job) top_bar(a, ui);
  if (st.view.entries.empty() && !st.job) welcome_card(a, a.library.files_hovered);
  if (!st.view.entries.empty()) {
    st.view.refresh();
    if (st.view.visible.empty()) {
      ImGui::Dummy({0.0f, 60.0f});
      none_note(a);
    }
    // Over the photos or the note; the welcome card takes its own drop look instead.
    drop_overlay(a, panel, a.library.files_hovered);
  }
}

}  // namespace library_ui
