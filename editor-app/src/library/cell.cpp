/*
 * Draws the photo cells of one grid row and records in a RowResults what the user did to them,
 * leaving the opening and the menu actions to the caller. grid_row looks up each visible id and
 * hands draw_cell a copy of the entry; draw_cell asks for the thumbnail, paints through the
 * window's draw list over one invisible button, and then reads the clicks and the context menu.
 * The textures, the answered and made sets and the two request queues in LibraryState decide
 * whether a thumbnail is shown, asked for or left alone.
 */
#include "library/cell.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/state.hpp"
#include "library/files.hpp"
#include "library/library.hpp"
#include "notation.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

namespace {

constexpr char32_t PLACEHOLDER_ICON = icons::named("image");
constexpr char32_t OFFLINE_ICON = icons::named("link-break");
constexpr char32_t DEVELOPED_ICON = icons::named("sliders-horizontal");

// INSET is taken off both sides of the thumbnail square and TEXT_EXTRA is added below it: a
// 180-point cell has a 164-point square and is 220 points high. The grid's row_height and
// column_count repeat the 40 and the 10 as plain numbers, so a change here has to be made there
// too.
constexpr float CELL_RADIUS = 6, INSET = 8, TEXT_EXTRA = 40, CELL_GAP = 10;

constexpr ImU32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return IM_COL32(r, g, b, a);
}

// Text whose left edge is at x and whose middle is at y.
void text_left_centre(ImDrawList* dl, ImFont* font, float size, float x, float y, ImU32 colour,
                      const std::string& s) {
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.c_str());
  dl->AddText(font, size, {x, y - ts.y / 2.0f}, colour, s.c_str());
}

void text_centred(ImDrawList* dl, ImFont* font, float size, ImVec2 c, ImU32 colour,
                  const std::string& s) {
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.c_str());
  dl->AddText(font, size, {c.x - ts.x / 2.0f, c.y - ts.y / 2.0f}, colour, s.c_str());
}

std::string file_name(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.has_filename()) return {};
  // A name that is not UTF-8 shows U+FFFD for its bad bytes; the path keeps them to open it.
  return notation::lossy_utf8(p.filename().native());
}

}  // namespace

std::optional<ui::Color> label_colour(std::string_view label) {
  for (const LabelColour& l : LABELS)
    if (l.name == label) return l.colour;
  return std::nullopt;
}

// A rating of 3 gives three stars and two dots, 0 gives five dots, and a value above 5 still gives
// five stars.
std::string stars_text(std::uint8_t rating) {
  std::string out;
  for (std::uint8_t i = 1; i <= 5; ++i) out += rating >= i ? "\u2605" : "\u00b7";
  return out;
}

void request_thumbnail(LibraryState& st, const library::LibraryEntry& e) {
  if (const auto it = st.textures.find(e.id); it != st.textures.end()) {
    // Stamped before the versions are compared, so an outdated texture, which draw_cell goes on
    // showing, also counts as drawn this frame.
    it->second.frame = st.frame;
    if (it->second.thumb_at == e.thumb_at) return;
  }
  // Without the workers nobody would take the request.
  if (!st.replies) return;
  // The version is part of the key: a photo answered at version 5 is asked for again once its
  // entry says 6.
  if (e.thumb_at != 0) {
    if (st.answered.contains({e.id, e.thumb_at}) || !st.load_queue) return;
    st.load_queue->request(library::ThumbKey{e.id, e.thumb_at}, library::LoadRequest{});
    return;
  }
  // A thumb_at of 0 means no stored thumbnail, so the photo file itself has to be read, which is
  // not tried while the entry is offline.
  if (e.offline || st.answered.contains({e.id, 0}) || st.made.contains(e.id) || !st.make_queue)
    return;
  st.make_queue->request(e.id, library::MakeRequest{e.path, 0});
}

// For a side of 164 and a photo of 6000 x 4000 the ratios are 0.0273 and 0.041; the smaller one
// gives 164 x 109.3, placed at x 0 and y 27.3.
Fitted fit_in_square(float side, std::uint64_t width, std::uint64_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  float s = std::min(side / w, side / h);
  // std::min returns its first argument when the comparison involves NaN, so a 0/0 from the width
  // would win over a usable height ratio. A NaN from the height loses without help.
  if (std::isnan(side / w)) s = side / h;
  // With both sizes 0 the scale is infinite, and 0 times infinity would put NaN into the
  // rectangle; a scale of 0 gives an empty one in the middle of the square.
  if (!std::isfinite(s)) s = 0.0f;
  Fitted f;
  f.w = w * s;
  f.h = h * s;
  f.x = (side - f.w) / 2.0f;
  f.y = (side - f.h) / 2.0f;
  return f;
}

void cell_menu(app::App& a, std::int64_t id, RowResults& out) {
  LibraryState& st = state(a);
  library::CatalogView& v = st.view;
  // A right-click outside the selection makes that photo the selection before any item acts.
  if (!v.selected.contains(id)) {
    v.selected = {id};
    v.anchor = id;
    v.focus = id;
  }
  for (std::size_t i = 0; i < CELL_ACTION_KEYS.size(); ++i) {
    // The index is the action's value, so CELL_ACTION_KEYS has to keep the order of CellAction; a
    // key moved alone would show one text and run another action.
    const auto action = static_cast<CellAction>(i);
    const bool enabled = action != CellAction::PasteDevelop || a.develop_clipboard.has_value();
    if (ImGui::MenuItem(a.tr(CELL_ACTION_KEYS[i]).c_str(), nullptr, false, enabled)) {
      out.action = std::pair{id, action};
      ImGui::CloseCurrentPopup();
    }
  }
}

namespace {

void draw_cell(app::App& a, const library::LibraryEntry& e, float W, RowResults& out) {
  LibraryState& st = state(a);
  const float S = W - 2 * INSET;
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // The photo's id names its widgets, so that they keep their ids while the grid scrolls.
  const char* id_bytes = reinterpret_cast<const char*>(&e.id);
  ImGui::PushID(id_bytes, id_bytes + sizeof e.id);
  const bool clicked = ImGui::InvisibleButton("cell", {W, W + TEXT_EXTRA});
  // Asks about the last item, so it has to follow the button before another widget is added.
  const bool hovered = ImGui::IsItemHovered();
  ++out.cells_drawn;
  request_thumbnail(st, e);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p1{p0.x + W, p0.y + W + TEXT_EXTRA};
  const bool selected = st.view.selected.contains(e.id);
  const bool current = st.view.focus == e.id;
  const ImU32 bg = selected ? rgba(62, 62, 62) : hovered ? rgba(51, 51, 51) : rgba(43, 43, 43);
  dl->AddRectFilled(p0, p1, bg, CELL_RADIUS);
  const ImU32 accent = ui::packed(ui::ACCENT);
  if (selected) {
    // AddRect centres its line on the rectangle's edge, so the corners move in by half the
    // thickness; a 2-point frame would otherwise reach 1 point outside the cell.
    const float t = current ? 2.0f : 1.0f;
    const ImU32 c = current ? accent : rgba(240, 166, 58, 179);
    dl->AddRect({p0.x + t / 2, p0.y + t / 2}, {p1.x - t / 2, p1.y - t / 2}, c, CELL_RADIUS, 0, t);
  }

  const ImVec2 sq{p0.x + INSET, p0.y + INSET};
  if (const auto it = st.textures.find(e.id); it != st.textures.end() && it->second.texture) {
    const Fitted f = fit_in_square(S, it->second.width, it->second.height);
    // The tint multiplies the picture's colours, so an offline photo is drawn at about 43 percent
    // brightness (110 of 255).
    dl->AddImage(it->second.texture, {sq.x + f.x, sq.y + f.y}, {sq.x + f.x + f.w, sq.y + f.y + f.h},
                 {0, 0}, {1, 1}, e.offline ? rgba(110, 110, 110) : rgba(255, 255, 255));
  } else {
    text_centred(dl, theme::font(theme::Family::Proportional, 28), 28, {sq.x + S / 2, sq.y + S / 2},
                 rgba(132, 132, 132), ui::utf8(PLACEHOLDER_ICON));
  }
  if (e.offline) {
    const ImVec2 c{sq.x + S - 12, sq.y + 12};
    dl->AddCircleFilled(c, 11, rgba(0, 0, 0, 170));
    text_centred(dl, theme::font(theme::Family::Proportional, 13), 13, c, accent,
                 ui::utf8(OFFLINE_ICON));
  }
  if (e.has_develop) {
    const ImVec2 c{sq.x + 12, sq.y + 12};
    dl->AddCircleFilled(c, 10, rgba(0, 0, 0, 150));
    text_centred(dl, theme::font(theme::Family::Proportional, 11), 11, c, theme::TEXT_PRIMARY_COL,
                 ui::utf8(DEVELOPED_ICON));
  }
  ImFont* name_font = theme::font(theme::Family::Proportional, 11.5f);
  text_left_centre(dl, name_font, 11.5f, p0.x + INSET, p0.y + S + 20,
                   selected ? theme::TEXT_PRIMARY_COL : theme::TEXT_SECONDARY_COL,
                   ui::elide_text(file_name(e.path), name_font, 11.5f, S));
  text_left_centre(dl, theme::font(theme::Family::Proportional, 11), 11, p0.x + INSET,
                   p0.y + S + 36, e.rating == 0 ? rgba(132, 132, 132) : accent,
                   stars_text(e.rating));
  if (const auto c = label_colour(e.label))
    dl->AddCircleFilled({p0.x + W - 14, p0.y + S + 36}, 5, ui::packed(*c));

  // A double click opens; its first click was reported in an earlier frame, and the release
  // that ends it is no click of its own (with Ctrl it would select the photo again).
  const ImGuiIO& io = ImGui::GetIO();
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    out.open = e.id;
  } else if (clicked && io.MouseClickedLastCount[ImGuiMouseButton_Left] != 2) {
    out.click = CellClick{e.id, io.KeyShift, io.KeyCtrl || io.KeySuper};
  }
  // Opened within the photo's id scope, so that the one name "menu" stands for a different popup
  // in each cell.
  if (ui::begin_popup_context_item("menu")) {
    cell_menu(a, e.id, out);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

}  // namespace

void grid_row(app::App& a, std::uint64_t row, std::uint64_t columns,
              const std::vector<std::int64_t>& visible, float cell, RowResults& out) {
  if (columns == 0) return;
  LibraryState& st = state(a);
  // Gives the left margin and also the item that the first SameLine continues from. With a spacing
  // of 0 each cell then advances by its width plus CELL_GAP, the step column_count divides by.
  ImGui::Dummy({INSET, 0});
  for (std::uint64_t c = 0; c < columns; ++c) {
    // With 10 photos in 4 columns, row 2 covers the indices 8 and 9 and stops at 10, so the last
    // row may be short.
    const std::uint64_t i = row * columns + c;
    if (i >= visible.size() || st.view.index.empty()) break;
    const library::LibraryEntry* e = st.view.entry_by_id(visible[i]);
    if (!e) break;  // a stale id ends the row
    ImGui::SameLine(0, 0);
    // A copy: the menu may change the view's selection while the cell draws.
    const library::LibraryEntry entry = *e;
    draw_cell(a, entry, cell, out);
    ImGui::SameLine(0, 0);
    ImGui::Dummy({CELL_GAP, 0});
  }
}

}  // namespace library_ui
