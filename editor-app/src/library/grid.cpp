/*
 * Runs the library panel for one frame: first the upkeep of workers, waiting folders, replies,
 * sort and cell size, then the top bar with the grid, or the welcome card. grid_body settles the
 * column count, lets the keys change the view, and draws just the rows near the scrolled window
 * while a RowResults collects the clicks. Those are carried out after the child window has ended,
 * because they can change the view whose visible list the rows read. The layout functions work on
 * plain numbers and keep nothing between calls.
 */
#include "library/grid.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "canvas/canvas.hpp"
#include "dialogs/develop_copy.hpp"
#include "library/cell.hpp"
#include "library/library.hpp"
#include "library/side.hpp"
#include "library/state.hpp"
#include "library/sync.hpp"
#include "library/topbar.hpp"
#include "library/workers.hpp"
#include "reduced.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

// A size below MIN_CELL, or NaN, falls back to DEFAULT_CELL rather than to the minimum. There is
// no upper limit here.
float usable_cell(float cell) {
  return cell >= MIN_CELL ? cell : DEFAULT_CELL;
}

std::uint64_t column_count(float available_width, float cell) {
  const float w = available_width - 16.0f;
  // A row of n cells has n - 1 gaps, so one gap is added to the width before dividing. At 1000
  // points and a cell of 180 this is 994 / 190, or 5 columns.
  const float n = std::floor((w + 10.0f) / (cell + 10.0f));
  // A narrow panel still gets one column, and NaN or infinity never reaches the integer
  // conversion, where the result would be undefined.
  return n >= 1.0f && std::isfinite(n) ? static_cast<std::uint64_t>(n) : 1;
}

// Counts again without the scroll bar's width if the rows do not fit the view. At 775 points with
// cells of 180 there is room for 4 columns, but a 14-point bar leaves 761 and only 3.
std::uint64_t grid_columns(float width, float view_h, std::uint64_t count, float cell, float pitch,
                           float spacing, float scrollbar) {
  const std::uint64_t columns = column_count(width, cell);
  // The pitch includes the spacing below a row, which the last row does not need.
  const float content = static_cast<float>(row_count(count, columns)) * pitch - spacing;
  return content > view_h ? column_count(width - scrollbar, cell) : columns;
}

std::uint64_t row_count(std::uint64_t count, std::uint64_t columns) {
  // Rounds up, so 10 photos in 4 columns take 3 rows.
  return columns == 0 ? 0 : (count + columns - 1) / columns;
}

float row_height(float cell) {
  // The cell's 40 points of text below the square, plus 10 points of room before the next row.
  return cell + 50.0f;
}

// Returns the rows from `first` up to but not including `end`. With a pitch of 234, a view from
// 500 to 1100 gives floor(2.1) = 2 and ceil(4.7) + 1 = 6, so rows 2 to 5 are drawn, the last as a
// reserve.
Band visible_band(float top, float bottom, float pitch, std::uint64_t rows) {
  if (!(pitch > 0.0f) || rows == 0) return {};
  const auto row_at = [](float v) {
    // Negative, infinite and NaN positions become row 0, since converting them to an unsigned
    // number is undefined.
    return v > 0.0f && std::isfinite(v) ? static_cast<std::uint64_t>(v) : std::uint64_t{0};
  };
  std::uint64_t first = row_at(std::floor(top / pitch));
  std::uint64_t end = row_at(std::ceil(bottom / pitch)) + 1;
  if (end < first) end = first;
  const std::uint64_t length = end - first;
  // Past the end the band moves back rather than shrinking.
  if (end > rows) {
    end = rows;
    // With 5 rows, a band of 8 to 12 becomes 1 to 5, so cells are still drawn in a frame whose
    // scroll offset belongs to a longer list.
    first = rows > length ? rows - length : 0;
  }
  return {first, end};
}

std::optional<float> scroll_target(std::uint64_t index, std::uint64_t columns, float cell,
                                   float spacing, float offset, float view_height) {
  if (columns == 0) return std::nullopt;
  // The rows are laid out this far apart; any other step drifts further from the row at each one.
  const float y = static_cast<float>(index / columns) * (row_height(cell) + spacing);
  // A row that is already wholly in view asks for no scrolling, so moving between visible photos
  // leaves the grid still.
  if (y >= offset && y + row_height(cell) <= offset + view_height) return std::nullopt;
  // Puts the row 30 percent down the view. Photo 22 in 4 columns with cells of 180 and a spacing
  // of 4 is in row 5 at 1170; from offset 0 in a view of 800 the target is 930.
  return std::max(0.0f, y - 0.3f * view_height);
}

GridKeys read_keys(std::span<const app::KeyPress> keys, std::uint64_t columns) {
  namespace key = command::key;
  GridKeys out;
  // Signed, because Up steps back by a whole row.
  const auto cols = static_cast<std::int64_t>(columns);
  // Presses within one frame do not add up: a later move, rating or label replaces an earlier one
  // of its kind.
  for (const app::KeyPress& k : keys) {
    if (k.alt || k.ctrl) continue;
    std::optional<std::int64_t> step;
    if (k.key == key::Down) step = cols;
    if (k.key == key::Up) step = -cols;
    if (k.key == key::Left) step = -1;
    if (k.key == key::Right) step = 1;
    if (step) {
      out.move = step;
      out.extend = k.shift;
    } else if (k.key == key::Enter) {
      out.enter = true;
    } else if (k.key >= key::digit(0) && k.key <= key::digit(5)) {
      out.rating = static_cast<std::uint8_t>(k.key - key::digit(0));
    } else if (k.key >= key::digit(6) && k.key <= key::digit(9)) {
      // Digit 6 is the first entry of LABELS, so 7 gives "yellow"; the fifth, "purple", has no
      // digit.
      out.label = std::string(LABELS[k.key - key::digit(6)].name);
    }
  }
  return out;
}

library::ClickMode click_mode(bool shift, bool command) {
  using M = library::ClickMode;
  if (shift) return command ? M::RangeAdd : M::Range;
  return command ? M::Toggle : M::Replace;
}

std::optional<std::string> catalog_note_text(text::Lang lang, const catalog::StartNote& note) {
  using K = catalog::StartNote::Kind;
  const std::string file = note.file.string();
  switch (note.kind) {
    case K::None:
      return std::nullopt;
    case K::KeptAside:
      return text::tr_fmt(lang, "lib.catalog.kept", file);
    case K::Locked:
      return text::tr_fmt(lang, "lib.catalog.locked", file);
    case K::NotOpened:
      return text::tr_fmt(lang, "lib.catalog.unopened", file);
    case K::ReadOnly:
      return text::tr_fmt(lang, "lib.catalog.readonly", file);
  }
  return std::nullopt;
}

namespace {

constexpr float BAND_TOP = 4.0f;

// The start-up note, wrapped to the panel, in the colour of a warning.
void catalog_note(const app::App& a) {
  const auto note = catalog_note_text(a.lang(), catalog::start_note());
  if (!note) return;
  ImGui::Dummy({0, 4});
  ImGui::Indent(8.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(232, 176, 92, 255));
  // The wrap position is measured from the window's left edge and not from the cursor, so the
  // cursor's x is added to the remaining width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 8.0f);
  ImGui::TextUnformatted(note->c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::Unindent(8.0f);
}

void keyboard(app::App& a, std::span<const app::KeyPress> keys, std::uint64_t columns) {
  LibraryState& st = state(a);
  // Keys typed into a field, or while something modal is open, are not the grid's; nor is the
  // develop copy dialog's Enter.
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || ImGui::GetActiveID() != 0 || a.busy() || a.module_modal() ||
      develop_copy::dialog_open(a))
    return;
  const GridKeys k = read_keys(keys, columns);
  // Marks are set before the focus moves, and Enter comes last, so an arrow and Enter in one frame
  // open the photo the arrow reached.
  if (k.rating || k.label) set_rating_label(a, k.rating, k.label);
  if (k.move) {
    st.view.move_focus(*k.move, k.extend);
    st.scroll_to_current = true;
  }
  if (k.enter && st.view.focus) open_photo(a, *st.view.focus);
}

// The id matters for Open and Reveal only. The other actions are called without it and rely on the
// selection, which cell_menu has already made to include the clicked photo.
void carry_out(app::App& a, app::Ui& ui, std::int64_t id, CellAction action) {
  LibraryState& st = state(a);
  switch (action) {
    case CellAction::Open:
      open_photo(a, id);
      return;
    case CellAction::Reveal:
      if (const library::LibraryEntry* e = st.view.entry_by_id(id)) ui::open_path(e->path);
      return;
    case CellAction::CopyDevelop:
      copy_develop(a, ui);
      return;
    case CellAction::PasteDevelop:
      paste_develop(a, ui);
      return;
    case CellAction::Export:
      open_batch_export(a);
      return;
    case CellAction::Forget:
      forget_selected(a);
      return;
  }
}

void grid_body(app::App& a, app::Ui& ui, ui::TextureStore& textures,
               std::span<const app::KeyPress> keys, float cell, const canvas::Rect& panel) {
  LibraryState& st = state(a);
  st.view.refresh();
  if (st.view.visible.empty()) {
    ImGui::Dummy({0, 60});
    none_note(a);
    drop_overlay(a, panel, a.library.files_hovered);
    return;
  }
  const float s = ImGui::GetStyle().ItemSpacing.y;
  const float pitch = row_height(cell) + s;
  const float view_h = ImGui::GetContentRegionAvail().y;
  // Worked out before the child window exists, because the Up and Down keys need the column count
  // first; hence the scroll bar has to be allowed for by calculation.
  const std::uint64_t columns =
      grid_columns(ImGui::GetContentRegionAvail().x, view_h, st.view.visible.size(), cell, pitch, s,
                   ImGui::GetStyle().ScrollbarSize);
  keyboard(a, keys, columns);
  // The keys may have marked photos a filter reads; the rows drawn below only read the view.
  st.view.refresh();
  const std::vector<std::int64_t>& visible = st.view.visible;
  const std::uint64_t rows = row_count(visible.size(), columns);

  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID offset_id = ImGui::GetID("lib-grid-offset");
  // The request is cleared even when a filter hides the focused photo, so it cannot make the grid
  // jump in some later frame.
  if (std::exchange(st.scroll_to_current, false) && st.view.focus) {
    const auto it = std::ranges::find(visible, *st.view.focus);
    if (it != visible.end()) {
      const auto i = static_cast<std::uint64_t>(it - visible.begin());
      // SetNextWindowScroll applies to the next window begun, so it has to come before BeginChild;
      // the -1 leaves the horizontal scroll alone. The offset compared is the one saved last
      // frame.
      if (const auto y =
              scroll_target(i, columns, cell, s, memory->GetFloat(offset_id, 0.0f), view_h))
        ImGui::SetNextWindowScroll({-1.0f, *y});
    }
  }

  RowResults out;
  ImGui::BeginChild("lib-grid", {ImGui::GetContentRegionAvail().x, view_h}, false);
  const float top = ImGui::GetScrollY();
  const Band band = visible_band(top, top + ImGui::GetWindowHeight(), pitch, rows);
  // In content coordinates, which do not move with the scroll.
  const ImVec2 origin = ImGui::GetCursorPos();
  for (std::uint64_t r = band.first; r < band.end; ++r) {
    // Each row is placed from its own number, so the rows above the band need no filler items.
    ImGui::SetCursorPos({origin.x, origin.y + BAND_TOP + static_cast<float>(r) * pitch});
    grid_row(a, r, columns, visible, cell, out);
  }
  // The content spans the whole grid, so that the scroll bar covers it.
  ImGui::SetCursorPos({origin.x, origin.y + static_cast<float>(rows) * pitch - s});
  // Moving the cursor alone does not count towards the content's size; this empty item does.
  ImGui::Dummy({0, 0});
  const float offset = ImGui::GetScrollY();
  // Drawn with the grid's own list: the grid is drawn after the panel around it, and would
  // cover an overlay drawn there.
  drop_overlay(a, panel, a.library.files_hovered);
  ImGui::EndChild();
  memory->SetFloat(offset_id, offset);

  evict_textures(a, textures, out.cells_drawn);
  if (out.click)
    st.view.click_select(out.click->id, click_mode(out.click->shift, out.click->command));
  if (out.open) open_photo(a, *out.open);
  if (out.action) carry_out(a, ui, out.action->first, out.action->second);
}

}  // namespace

void grid(app::App& a, app::Ui& ui, ui::TextureStore& textures,
          std::span<const app::KeyPress> keys) {
  LibraryState& st = state(a);
  const ImVec2 pos = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
  const canvas::Rect panel{pos.x, pos.y, pos.x + avail.x, pos.y + avail.y};
  reduced::set_limit(canvas::preview_side_limit(ImGui::GetIO().DisplayFramebufferScale.x, panel));

  start_workers(a);
  // Folders wait while a job runs. The exchange empties the list as it is handed over, so they are
  // added once.
  if (!a.library.pending_folders.empty() && !st.job)
    add_folder(a, std::exchange(a.library.pending_folders, {}));
  apply_replies(a, ui, textures);
  start_offline_check(a, ui);
  request_list(a, ui);
  age_requests(a);

  // A sort kept from an earlier run reaches the view once; from then on the view's sort is kept.
  if (std::exchange(a.library.sort_changed, false))
    st.view.set_sort(static_cast<library::LibrarySort>(std::min<std::uint8_t>(a.library.sort, 2)));
  // From here on the view is the source, and its sort is copied out each frame; a change made
  // later in this frame is picked up by the next.
  a.library.sort = static_cast<std::uint8_t>(st.view.sort);
  // Made usable before the layout below works with it, so a size left too small is also corrected
  // in the settings.
  a.library.cell = usable_cell(a.library.cell);
  a.settings.library_cell = a.library.cell;
  a.settings.library_sort = static_cast<std::uint8_t>(st.view.sort);
  const float cell = a.library.cell;

  catalog_note(a);
  if (!st.view.entries.empty()) {
    top_bar(a, ui);
    grid_body(a, ui, textures, keys, cell, panel);
  } else if (st.job) {
    top_bar(a, ui);
    grid_body(a, ui, textures, keys, cell, panel);
  } else if (st.list_requested_at && !st.list_awaited) {
    // Reached only when no job runs, a list has been requested and none is awaited; until then an
    // empty library shows neither the grid nor this card.
    welcome_card(a, a.library.files_hovered);
  }
  sync_flags(a);
}

}  // namespace library_ui
