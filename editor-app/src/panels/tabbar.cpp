#include "panels/tabbar.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "document/mod.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace tabbar {

namespace {

constexpr float TEXT_PT = 12.5f, CLOSE_PT = 12.0f, CLOSE_SIDE = 20.0f;
constexpr float TOP_INSET = 5.0f, ROUNDING = 7.0f;

ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return IM_COL32(r, g, b, 255);
}

// A filled tab: rounded at the two top corners only, so it joins the canvas below.
void tab_fill(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 col) {
  dl->AddRectFilled(a, b, col, ROUNDING, ImDrawFlags_RoundCornersTop);
}

ImVec2 text_size(ImFont* f, float pt, const std::string& s) {
  return f->CalcTextSizeA(pt, FLT_MAX, 0.0f, s.c_str());
}

}  // namespace

float tab_width(float title_w) {
  return std::clamp(title_w + 58.0f, TAB_MIN_W, TAB_MAX_W);
}

float title_room(float w) {
  return w - 46.0f;
}

std::vector<float> tab_lefts(std::span<const float> widths, float x, float right) {
  std::vector<float> out;
  for (const float w : widths) {
    if (x > right) break;
    out.push_back(x);
    x += w + TAB_GAP;
  }
  return out;
}

Marks marks(bool active, bool tab_hovered, bool close_hovered, bool unsaved, float close_left) {
  Marks m;
  m.glyph = active || tab_hovered || close_hovered;
  m.close_fill = close_hovered;
  if (unsaved) {
    if (m.glyph && !close_hovered) {
      m.dot_x = close_left - 6.0f;
      m.dot_radius = 3.0f;
    } else if (!m.glyph) {
      m.dot_x = close_left + CLOSE_SIDE / 2.0f;
      m.dot_radius = 3.5f;
    }
  }
  return m;
}

Action tab_action(Action before, std::size_t index, bool close_clicked, bool middle_clicked,
                  bool primary_clicked) {
  if (close_clicked || middle_clicked) return {Action::Kind::Close, index};
  if (primary_clicked) return {Action::Kind::Select, index};
  return before;
}

void tab_bar(app::App& app, app::Ui& ui) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float left = origin.x, top = origin.y, right = origin.x + avail.x,
              bottom = origin.y + avail.y;
  ImFont* font = theme::font(theme::Family::Proportional, TEXT_PT);
  if (!font) font = ImGui::GetFont();
  const float c = (top + TOP_INSET + bottom) / 2.0f;

  // The Library tab. Its click goes through the command, which decides what showing the library
  // means (committing pending edits, reloading the listing), or refuses it while it is missing.
  {
    const std::string label = ui::utf8(icons::named("squares-four")) + "  " + app.tr("lib.title");
    const ImVec2 ts = text_size(font, TEXT_PT, label);
    const ImVec2 a(left + 8.0f, top + TOP_INSET), b(a.x + ts.x + 28.0f, bottom);
    ImGui::SetCursorScreenPos(a);
    const bool clicked = ImGui::InvisibleButton("##tab-library", ImVec2(b.x - a.x, b.y - a.y));
    const bool hovered = ImGui::IsItemHovered();
    const bool shown = app.library.shown;
    if (shown)
      tab_fill(dl, a, b, rgb(38, 38, 38));
    else if (hovered)
      tab_fill(dl, a, b, rgb(44, 44, 44));
    dl->AddText(font, TEXT_PT, ImVec2((a.x + b.x - ts.x) / 2.0f, c - ts.y / 2.0f),
                shown ? theme::TEXT_PRIMARY_COL : theme::TEXT_SECONDARY_COL, label.c_str());
    if (hovered) {
      const std::string tip = app.tr("cmd.lib.toggle") + " (" +
                              toolbar::shortcut_text(command::Command::ToggleLibrary) + ")";
      ImGui::SetTooltip("%s", tip.c_str());
    }
    if (clicked && !shown) app.run_command(ui, command::Command::ToggleLibrary);
    ImGui::SetCursorScreenPos(ImVec2(b.x + 8.0f, top));
  }

  // The document tabs.
  const float start = ImGui::GetCursorScreenPos().x;
  std::vector<std::string> titles;
  std::vector<std::size_t> slots;
  std::vector<float> widths;
  for (std::size_t i = 0; i < app.tab_count(); ++i) {
    const app::OpenDocument* d = app.document_at(i);
    if (!d) continue;  // a slot without a document is skipped
    // Before it is measured: the atlas bakes what the name needs for the next frame.
    theme::want_text(d->doc.title);
    titles.push_back(d->doc.title);
    slots.push_back(i);
    widths.push_back(tab_width(text_size(font, TEXT_PT, d->doc.title).x));
  }
  const std::vector<float> lefts = tab_lefts(widths, start, right);
  Action action;
  ImFont* glyph_font = theme::font(theme::Family::Proportional, CLOSE_PT);
  if (!glyph_font) glyph_font = font;
  const std::string close_glyph = ui::utf8(icons::named("x"));
  for (std::size_t k = 0; k < lefts.size(); ++k) {
    const std::size_t i = slots[k];
    const app::OpenDocument* d = app.document_at(i);
    const float x = lefts[k], w = widths[k];
    const ImVec2 a(x, top + TOP_INSET), b(x + w, bottom);
    const ImVec2 ca(x + w - 16.0f - CLOSE_SIDE / 2.0f, c - CLOSE_SIDE / 2.0f),
        cb(ca.x + CLOSE_SIDE, ca.y + CLOSE_SIDE);
    ImGui::PushID(static_cast<int>(i));
    // The close box first, so that it takes the click over the tab beneath it.
    ImGui::SetCursorScreenPos(ca);
    // It takes the middle button too: a middle click anywhere on the tab closes it.
    const bool close_clicked = ImGui::InvisibleButton(
        "##close", ImVec2(CLOSE_SIDE, CLOSE_SIDE),
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    const bool close_hovered = ImGui::IsItemHovered();
    ImGui::SetCursorScreenPos(a);
    const bool clicked = ImGui::InvisibleButton(
        "##tab", ImVec2(w, b.y - a.y),
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    const bool tab_hovered = ImGui::IsItemHovered() || close_hovered;
    const bool middle = clicked && ImGui::IsMouseReleased(ImGuiMouseButton_Middle);
    const bool primary = clicked && !middle;
    ImGui::PopID();

    const bool active = i == app.active_tab && !app.library.shown;
    const bool unsaved = document::has_unsaved_changes(d->doc);
    if (active)
      tab_fill(dl, a, b, rgb(38, 38, 38));
    else if (tab_hovered)
      tab_fill(dl, a, b, rgb(44, 44, 44));
    const std::string shown_title = ui::elide_text(titles[k], font, TEXT_PT, title_room(w));
    const ImVec2 ts = text_size(font, TEXT_PT, shown_title);
    dl->AddText(font, TEXT_PT, ImVec2(x + 14.0f, c - ts.y / 2.0f),
                active ? theme::TEXT_PRIMARY_COL : theme::TEXT_SECONDARY_COL, shown_title.c_str());
    const Marks m = marks(active, tab_hovered, close_hovered, unsaved, ca.x);
    if (m.close_fill) dl->AddRectFilled(ca, cb, rgb(70, 70, 70), 4.0f);
    if (m.glyph) {
      const ImVec2 gs = text_size(glyph_font, CLOSE_PT, close_glyph);
      dl->AddText(glyph_font, CLOSE_PT,
                  ImVec2((ca.x + cb.x - gs.x) / 2.0f, (ca.y + cb.y - gs.y) / 2.0f),
                  close_hovered ? rgb(255, 255, 255) : rgb(132, 132, 132), close_glyph.c_str());
    }
    if (m.dot_x) dl->AddCircleFilled(ImVec2(*m.dot_x, c), m.dot_radius, ui::packed(ui::ACCENT));
    if (tab_hovered) {
      const std::string tip = unsaved ? titles[k] + "\n" + app.tr("tab.edited") : titles[k];
      ImGui::SetTooltip("%s", tip.c_str());
    }
    action = tab_action(action, i, close_clicked, middle, primary && !close_clicked);
  }
  // A click does what the tab commands may do now: while a session holds the document (the
  // filter dialog, say) another tab would take its preview; a liquify or a free transform is
  // applied first, as a switch applies it.
  if (action.kind == Action::Kind::Close && app.command_enabled(command::Command::CloseTab))
    app.close_tab(action.index, false);
  else if (action.kind == Action::Kind::Select && app.tab_switch_allowed(action.index))
    app.select_tab(action.index);
}

}  // namespace tabbar
