/*
 * Lays out the colour-grading window frame by frame: a header row that picks the tab, then a body
 * row with the chosen tab beside the right column. The header and the tab bodies change the same
 * working grade in place, so an edit in the left column is already in the grade when the right
 * column is drawn. What can't be done by editing the grade (closing, importing, exporting) is
 * raised as a flag in Requests for the caller. The tab choice and the selections inside tabs live
 * in the App's window state, not in the grade. The width functions are pure arithmetic whose gap
 * counts must match the items the drawing code puts in a row.
 */
#include "panels/gradeui/tabs.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "adjust/grade.hpp"
#include "app/state.hpp"
#include "cube.hpp"
#include "num.hpp"
#include "panels/gradeui/column.hpp"
#include "panels/gradeui/curves.hpp"
#include "panels/gradeui/hues.hpp"
#include "panels/gradeui/lut.hpp"
#include "panels/gradeui/moods.hpp"
#include "panels/gradeui/qualifier.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/gradeui/wheels.hpp"
#include "panels/gradeui/windows.hpp"
#include "panels/gradeui/zones.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/icons.hpp"
#include "shell/logfile.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

// Used both to place the buttons and to reserve their room beside the tabs, so the two stay in
// step.
constexpr float BUTTON_SIDE = 26.0f;
constexpr float WHEEL_SLIDERS_W = 180.0f, ZONE_CONTROLS_W = 190.0f;

// False without an open document or an active layer. The windows belong to the layer, not to the
// grade, hence the separate lookup.
bool active_layer_has_windows(const app::App& app) {
  if (!app.active) return false;
  const auto* l = app.active->doc.content.active_layer();
  return l && !l->windows.empty();
}

}  // namespace

// The index wraps, so the key lookup stays inside the table, while the marker compares the index
// as given.
std::string tab_label(text::Lang lang, std::uint8_t index, const adjust::Grade& g,
                      bool layer_has_windows) {
  std::string s(text::tr(lang, TAB_KEYS[index % TAB_COUNT]));
  const bool marked = (index == TAB_LUT && g.lut.id != 0) ||
                      (index == TAB_QUALIFIER && g.qualifier.on) ||
                      (index == TAB_WINDOWS && layer_has_windows);
  if (marked) s += " \u2022";
  return s;
}

std::array<float, 3> wheel_color(float L, float chroma, float h) {
  return grade::display_color(L, chroma, h);
}

std::uint8_t to_byte(float v) {
  return num::unit_to_byte(v);
}

// A height of 300 gives 188; the width stays at 230 from a height of 342 up and at 150 from 262
// down.
float right_column_width(float height_below_header) {
  return std::max(std::min(height_below_header - 112.0f, 230.0f), 150.0f);
}

// Takes off the right column, the 8 px spacer of body_columns and the item gap on each side of it:
// a row of 1000 with a right column of 230 and spacing 8 leaves 746. The result never drops below
// 300, even in a narrower row.
float left_column_width(float row_width, float right_width, float spacing) {
  return std::max(row_width - right_width - 8.0f - 2.0f * spacing, 300.0f);
}

// Four wheels, the 8 px spacer and the sliders make six items with five gaps. For 900 available
// and spacing 8 that is (900 - 180 - 8 - 40) / 4 = 168 per wheel.
float wheel_column_width(float available, float spacing) {
  return std::min(std::max((available - WHEEL_SLIDERS_W - 8.0f - 5.0f * spacing) / 4.0f, 100.0f),
                  190.0f);
}

// Here three columns, a spacer and the controls have four gaps: 900 with spacing 8 gives about
// 223, which is cut to 210.
float zone_column_width(float available, float spacing) {
  return std::min(std::max((available - ZONE_CONTROLS_W - 8.0f - 4.0f * spacing) / 3.0f, 110.0f),
                  210.0f);
}

// The on switch is left out: tab_body compares two of these snapshots to decide whether to set it.
std::array<float, 6> qualifier_ranges(const adjust::Qualifier& q) {
  return {q.hue, q.hue_width, q.chroma[0], q.chroma[1], q.lum[0], q.lum[1]};
}

bool ranges_differ(const std::array<float, 6>& before, const std::array<float, 6>& after) {
  for (std::size_t i = 0; i < before.size(); ++i)
    if (!(before[i] == after[i])) return true;
  return false;
}

// The cursor position plus the remaining width is the content's right edge wherever the tabs left
// the cursor, so the buttons stay put when the labels change length.
void header_buttons(text::Lang lang, Requests& req, adjust::Grade& g) {
  // Right to left: the first button sits at the right end of the row.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float row_h = ImGui::GetFrameHeight();
  const float y = ImGui::GetCursorPosY() + (row_h - BUTTON_SIDE) / 2;
  // A neutral grade has nothing to reset or export, so both buttons are disabled for it.
  const bool editable = !g.is_neutral();
  // Kept in a named string because the button table holds only a view of it.
  const std::string export_tip =
      fmt::format("{}\n{}", text::tr(lang, "grade.export"), text::tr(lang, "grade.export.tip"));
  struct Button {
    char32_t glyph;
    std::string_view tip;
    bool enabled;
  };
  const Button buttons[] = {
      {icons::named("x"), text::tr(lang, "grade.close"), true},
      {icons::named("arrow-counter-clockwise"), text::tr(lang, "grade.reset.tip"), editable},
      {icons::named("export"), export_tip, editable},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    // With spacing 8 the left edges fall 26, 60 and 94 px from the right end.
    ImGui::SetCursorPos(ImVec2(
        right - static_cast<float>(i + 1) * BUTTON_SIDE - static_cast<float>(i) * spacing, y));
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ui::icon_button(ui::utf8(buttons[i].glyph), buttons[i].tip, BUTTON_SIDE,
                                         false, buttons[i].enabled);
    ImGui::PopID();
    if (!clicked) continue;
    if (i == 0) req.close = true;
    // Replaces the whole grade, its LUT and qualifier included; the layer's shape windows are not
    // part of it and stay.
    if (i == 1) g = adjust::Grade{};
    if (i == 2) req.export_lut = true;
  }
}

// Order matters: the clip must be popped before header_buttons runs, or the buttons would be cut
// off by the limit meant for the tabs.
void tabs(text::Lang lang, adjust::Grade& g, app::App& app, Requests& req) {
  auto& st = state(app);
  const float row_y = ImGui::GetCursorPosY();
  const float row_h = ImGui::GetFrameHeight();
  // The title and the tabs stop short of the three buttons, drawn and hovered: in a narrow
  // window the tabs ran under the buttons and took their clicks, so that Reset and Export LUT
  // chose a tab instead.
  const ImVec2 row_at = ImGui::GetCursorScreenPos();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Reserves one gap more than the buttons use (102 px against 94 at spacing 8), so that the last
  // visible tab doesn't touch them.
  const float tabs_right =
      row_at.x + ImGui::GetContentRegionAvail().x - 3.0f * BUTTON_SIDE - 3.0f * spacing;
  // The ImGui call, unlike the draw list's own, also limits what can be hovered. The maximum keeps
  // the rectangle from turning inside out when the row is narrower than the buttons.
  ImGui::PushClipRect(ImVec2(row_at.x, row_at.y - 1.0f),
                      ImVec2(std::max(tabs_right, row_at.x), row_at.y + row_h + 1.0f), true);
  {
    const std::string title =
        ui::utf8(icons::named("film-slate")) + "  " + std::string(text::tr(lang, "grade.title"));
    ImGui::PushFont(theme::font(theme::Family::Semibold, 14.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::packed(ui::ACCENT));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(title.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  ImGui::SameLine(0.0f, 12.0f);
  const bool windows = active_layer_has_windows(app);
  for (std::uint8_t i = 0; i < TAB_COUNT; ++i) {
    if (i > 0) ImGui::SameLine();
    const std::string label = tab_label(lang, i, g, windows);
    ImGui::PushID(i);
    // Measured with the marker included; a Selectable of width 0 would take the rest of the row.
    const float w = ImGui::CalcTextSize(label.c_str()).x;
    // A click on the tab already shown changes nothing and isn't logged.
    if (ImGui::Selectable(label.c_str(), st.tab == i, 0, ImVec2(w, row_h)) && st.tab != i) {
      st.tab = i;
      logfile::log(tab_log_line(i));
    }
    ImGui::PopID();
  }
  ImGui::PopClipRect();
  ImGui::SameLine();
  // header_buttons centres its buttons from the cursor's height, so it must start at the row's
  // top.
  ImGui::SetCursorPosY(row_y);
  header_buttons(lang, req, g);
  ImGui::SetCursorPosY(row_y + row_h);
  // ImGui counts a moved cursor towards the content size only once an item follows, which this
  // empty one does.
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

namespace {

// An index out of range shows an empty area.
void empty_tab() {
  ImGui::Dummy(ImGui::GetContentRegionAvail());
}

// The hint is drawn outside the child, so it stays in place while the pictures scroll.
void moods(adjust::Grade& g, app::App& app, app::Ui& ui, ui::TextureStore* textures) {
  const text::Lang lang = app.lang();
  const std::vector<MoodThumb> thumbs = mood_previews(app, ui, textures);
  ui::hint_label(text::tr(lang, "grade.moods.hint"), true);
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  ImGui::BeginChild("##moods", ImVec2(0.0f, 0.0f), false);
  moods_tab(g, thumbs, lang);
  ImGui::EndChild();
}

void windows_tab(app::App& app, app::Ui& ui) {
  // Read before the first child so that both columns get the same height.
  const float h = ImGui::GetContentRegionAvail().y;
  ImGui::BeginChild("##windows-add", ImVec2(320.0f, h), false, ImGuiWindowFlags_NoScrollbar);
  gradeui::windows_add_column(app, ui);
  ImGui::EndChild();
  ImGui::SameLine(0.0f, 16.0f);
  ImGui::BeginChild("##windows-scroll", ImVec2(0.0f, h), false);
  // However wide the window, the list stays readable.
  const float w = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
  ImGui::BeginChild("##windows-list", ImVec2(w, 0.0f), false, ImGuiWindowFlags_AlwaysAutoResize);
  gradeui::windows_panel(app);
  ImGui::EndChild();
  ImGui::EndChild();
}

// The state keeps the selected mesh point as two plain bytes, converted here to the tab's type and
// back. Clearing it before the write-back lets the tab deselect: an empty selection is stored as
// empty.
void warper(adjust::Grade& g, app::App& app, text::Lang lang) {
  auto& st = state(app);
  std::optional<WarpPoint> sel;
  if (st.warp_point) sel = WarpPoint{(*st.warp_point)[0], (*st.warp_point)[1]};
  warper_tab(g, sel, lang);
  st.warp_point.reset();
  if (sel) st.warp_point = std::array{sel->k, sel->r};
}

void tab_body(adjust::Grade& g, app::App& app, Requests& req, app::Ui& ui,
              ui::TextureStore* textures) {
  const text::Lang lang = app.lang();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // An index past the last tab shows the Wheels tab and leaves the stored value alone.
  const std::uint8_t tab = state(app).tab < TAB_COUNT ? state(app).tab : TAB_WHEELS;
  // Curves and Moods draw straight into the left column and return before the shared child without
  // a scrollbar is opened; Moods opens a scrolling one of its own.
  if (tab == TAB_CURVES) {
    curves_tab(lang, g.curves, state(app).curve);
    return;
  }
  if (tab == TAB_MOODS) {
    moods(g, app, ui, textures);
    return;
  }
  const float A = ImGui::GetContentRegionAvail().x;
  ImGui::BeginChild("##tab", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
  switch (tab) {
    case TAB_WHEELS:
      wheels_tab(lang, g, wheel_column_width(A, spacing), WHEEL_SLIDERS_W);
      break;
    case TAB_ZONES:
      tone_wheels(g, zone_column_width(A, spacing), lang, ZONE_CONTROLS_W);
      break;
    case TAB_WARPER:
      warper(g, app, lang);
      break;
    case TAB_HARMONY:
      harmony_tab(g, lang);
      break;
    case TAB_LUT: {
      // The local pointer is held until lut_tab returns, since the tab gets only the raw address.
      // That address is null when no LUT is set.
      const auto table = g.lut.id != 0 ? cube::registry_get(g.lut.id) : nullptr;
      bool import = false;
      lut_tab(lang, g.lut, table.get(), import);
      // Set only on true, so a request already raised in this frame isn't cleared.
      if (import) req.import_lut = true;
      break;
    }
    case TAB_QUALIFIER: {
      // Must be taken before qualifier_tab, which edits the qualifier in place and would leave
      // nothing to compare with.
      const auto before = qualifier_ranges(g.qualifier);
      const bool reset =
          qualifier_tab(state(app).pick, state(app).matte, lang, "", "Shift+H", g.qualifier);
      // Moving any of the ranges means the user wants them to act; a reset moves them back and
      // switches the qualifier off.
      if (!reset && ranges_differ(before, qualifier_ranges(g.qualifier))) g.qualifier.on = true;
      break;
    }
    case TAB_WINDOWS:
      windows_tab(app, ui);
      break;
    default:
      empty_tab();
      break;
  }
  ImGui::EndChild();
}

}  // namespace

// Logs the key and not the translated label, so the line is the same in every language: index 6
// gives "grade window tab: grade.tab.lut".
std::string tab_log_line(std::uint8_t index) {
  return fmt::format("grade window tab: {}", TAB_KEYS[index % TAB_COUNT]);
}

// The left column goes first, so the right one is drawn from the grade as edited in this frame.
void body_columns(float right_width, adjust::Grade& g, app::App& app, Requests& req, app::Ui& ui,
                  ui::TextureStore* textures) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float L = left_column_width(avail.x, right_width, spacing);
  ImGui::BeginChild("##grade-left", ImVec2(L, avail.y), false, ImGuiWindowFlags_NoScrollbar);
  tab_body(g, app, req, ui, textures);
  ImGui::EndChild();
  ImGui::SameLine();
  // This spacer and the SameLine on either side are the 8 px and two gaps that left_column_width
  // subtracts; change them together.
  ImGui::Dummy(ImVec2(8.0f, 1.0f));
  ImGui::SameLine();
  ImGui::BeginChild("##grade-right", ImVec2(right_width, 0.0f), false,
                    ImGuiWindowFlags_NoScrollbar);
  mix_column(right_width, g, app, ui, textures);
  ImGui::EndChild();
}

}  // namespace gradeui
