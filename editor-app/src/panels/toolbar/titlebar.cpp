/*
 * Lays out and draws the title bar anew each frame: menus at the left, the action search in the
 * middle, the quick buttons at the right. `title_bar` first measures the titles and labels, then
 * `fit` decides from those widths which labels, buttons and menus have room, and the drawing
 * functions follow that decision. The width sums are worked out before anything is drawn, so their
 * numbers must change together with the items that are drawn. Without system decorations the bar
 * also draws the window buttons and reports hit regions, which tell the window where a press
 * belongs to a control and where it drags the window.
 */
#include "panels/toolbar/titlebar.hpp"

#include "shell/icons.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "panels/panels.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

namespace toolbar {

namespace {

using C = command::Command;

// `BAR_PT` and `SEARCH_KEYS_PT` are used for measuring as well as drawing; a size changed in one
// place alone would let texts overlap.
constexpr float BAR_PT = 13, SEARCH_GLYPH_PT = 14, SEARCH_KEYS_PT = 12, EXPORT_GLYPH_PT = 15;
constexpr float MARK_PT = 20, MARK_SPACE = 10;
constexpr char32_t SAVE_GLYPH = icons::named("floppy-disk"), EXPORT_GLYPH = icons::named("export"),
                   SEARCH_GLYPH = icons::named("magnifying-glass");

// Counts the first `n` titles, since menus are dropped from the end; `n` above `MENU_COUNT` adds
// nothing.
float sum_w(std::size_t n, const Measures& m) {
  float s = 0;
  for (std::size_t i = 0; i < n && i < MENU_COUNT; ++i) s += m.w[i];
  return s;
}

// Used both by `measure` and by the button itself, so the measured text is the one shown.
std::string save_label(const app::App& app) {
  return ui::utf8(SAVE_GLYPH) + "  " + app.tr("save");
}
std::string export_label(const app::App& app) {
  return ui::utf8(EXPORT_GLYPH) + "  " + app.tr("export");
}

ImU32 rgb(int r, int g, int b) {
  return IM_COL32(r, g, b, 255);
}

// Belongs to the item submitted last, so call it directly after that item. Disabled items are
// included so that a greyed button can still explain itself.
void tooltip(const std::string& text) {
  if (!text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", text.c_str());
}

// The three window buttons of a bar without system decorations, flush against the window's
// right edge (10 pt right of the content area). They lie outside the panel's content, so they
// get a small window of their own above the bar.
void window_buttons(const app::App& app, shell::Frame& frame, float right, float top,
                    float height) {
  const float w = panels::WINDOW_BUTTON_W;
  ImGui::SetNextWindowPos(ImVec2(right - 3 * w, top));
  ImGui::SetNextWindowSize(ImVec2(3 * w, height));
  // `Begin` reads these three values, so they are pushed before it and popped right after. Without
  // padding or border the buttons can fill the window up to its edges.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing;
  // `End` below must be called whatever this returns; only the drawing depends on it.
  const bool shown = ImGui::Begin("##title-window-buttons", nullptr, flags);
  ImGui::PopStyleVar(3);
  if (shown) {
    ImFont* font = theme::font(theme::Family::Proportional, panels::WINDOW_GLYPH_PT);
    if (!font) font = ImGui::GetFont();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto buttons = panels::window_buttons(frame.maximized);
    for (int i = 0; i < 3; ++i) {
      const panels::WindowButton& b = buttons[static_cast<std::size_t>(i)];
      const canvas::Rect r = panels::window_button_rect(i, right, top, height);
      ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
      // All three buttons use the same label, so the index is what tells them apart.
      ImGui::PushID(i);
      const bool clicked = ImGui::InvisibleButton("##window-button", ImVec2(r.width(), r.height()));
      ImGui::PopID();
      // Must follow the button before another item is submitted; the draw list calls below add no
      // items.
      const bool hovered = ImGui::IsItemHovered();
      if (hovered)
        dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1),
                          b.warning ? rgb(196, 43, 28) : rgb(70, 70, 70));
      const std::string g = ui::utf8(b.glyph);
      const float size = panels::WINDOW_GLYPH_PT;
      const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, g.c_str());
      dl->AddText(font, size,
                  ImVec2(r.x0 + (r.width() - ts.x) / 2.0f, r.y0 + (r.height() - ts.y) / 2.0f),
                  hovered ? rgb(255, 255, 255) : theme::TEXT_PRIMARY_COL, g.c_str());
      if (hovered) ImGui::SetTooltip("%s", app.tr(b.tip_key).c_str());
      if (!clicked) continue;
      // The order of `panels::window_buttons` fixes the meaning of the index: 0 minimises, 1
      // toggles maximised, 2 asks to close.
      if (i == 0)
        frame.minimize();
      else if (i == 1)
        frame.toggle_maximize();
      else
        // Unsaved documents are asked about first, as with the desktop's close button.
        frame.ask_to_close();
    }
  }
  ImGui::End();
}

// The action search as a field in the middle of the bar.
void search_field(app::App& app, app::Ui& ui, Span span, float top, float height) {
  const float y = top + (height - SEARCH_H) / 2;
  ImGui::SetCursorScreenPos(ImVec2(span.l, y));
  const bool clicked = ImGui::InvisibleButton("##action-search", ImVec2(span.width(), SEARCH_H));
  const bool hovered = ImGui::IsItemHovered();
  // Stands before the drawing but after the invisible button, the item it describes.
  tooltip(command_tip(app, C::SearchActions));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(span.l, y), ImVec2(span.r, y + SEARCH_H),
                    hovered ? rgb(70, 70, 70) : rgb(58, 58, 58), 7.0f);
  const float cy = y + SEARCH_H / 2;
  // Centres a text vertically on `cy`. When right aligned, x is the text's right end: a 40 wide
  // text at x 300 starts at 260.
  const auto text_at = [&](float x, float pt, theme::Family fam, ImU32 col, const std::string& s,
                           bool right_aligned) {
    ImFont* f = theme::font(fam, pt);
    if (!f) f = ImGui::GetFont();
    const ImVec2 ts = f->CalcTextSizeA(pt, FLT_MAX, 0.0f, s.c_str());
    dl->AddText(f, pt, ImVec2(right_aligned ? x - ts.x : x, cy - ts.y / 2), col, s.c_str());
  };
  const std::string placeholder = app.tr("search.actions");
  const std::string keys = shortcut_text(C::SearchActions);
  text_at(span.l + 12, SEARCH_GLYPH_PT, theme::Family::Proportional, theme::TEXT_SECONDARY_COL,
          ui::utf8(SEARCH_GLYPH), false);
  text_at(span.l + 32, BAR_PT, theme::Family::Proportional, theme::TEXT_SECONDARY_COL, placeholder,
          false);
  // The shortcut is left out, not cut short, when the field is too narrow for both texts.
  if (search_shortcut_fits(span.width(),
                           text_width(placeholder, BAR_PT, theme::Family::Proportional),
                           text_width(keys, SEARCH_KEYS_PT, theme::Family::Proportional)))
    text_at(span.r - 10, SEARCH_KEYS_PT, theme::Family::Proportional, rgb(132, 132, 132), keys,
            true);
  // Runs last, when the field has been fully drawn with the state this frame began with.
  if (clicked) app.run_command(ui, C::SearchActions);
}

// Lays the quick buttons out from the right end leftwards.
class TitleRightToLeft {
 public:
  TitleRightToLeft(float right, float top, float height) : x_(right), top_(top), height_(height) {}
  // The left edge of an item `w` wide, with the spacing after the previous item.
  float place(float w, float h) {
    // The first item stands flush with the right limit; each later one first takes the spacing.
    if (placed_) x_ -= QUICK_SPACING;
    placed_ = true;
    x_ -= w;
    ImGui::SetCursorScreenPos(ImVec2(x_, top_ + (height_ - h) / 2));
    return x_;
  }
  // Widens the distance between two groups; the next `place` still adds its usual spacing.
  void gap() { x_ -= QUICK_GAP; }

 private:
  float x_, top_, height_;
  bool placed_ = false;
};

// Tests `enabled` again so that a click reported by a disabled control never runs its command.
void run_if(app::App& app, app::Ui& ui, bool clicked, bool enabled, C c) {
  if (clicked && enabled) app.run_command(ui, c);
}

void icon_command(app::App& app, app::Ui& ui, TitleRightToLeft& row, C c, char32_t g, bool enabled,
                  const std::string& tip) {
  // Sets the cursor that `icon_button` then draws at, so the two must stay in this order.
  row.place(QUICK_BUTTON, QUICK_BUTTON);
  run_if(app, ui, ui::icon_button(ui::utf8(g), tip, QUICK_BUTTON, false, enabled), enabled, c);
}

// Calls run from right to left: what is drawn first stands furthest right, so Redo comes before
// Undo here to read Undo, Redo on screen. Adding, removing or resizing an item here means changing
// `group_width` as well, since the menus and the search field are given what that sum leaves over.
void quick_buttons(app::App& app, app::Ui& ui, const Fit& fit, bool library_view, float r_lim,
                   float top, float height) {
  TitleRightToLeft row(r_lim, top, height);
  const bool doc = app.active.has_value();
  // In the library view the side panel button is missing, and `group_width` leaves out its 42
  // points.
  if (!library_view) {
    icon_command(app, ui, row, C::SidePanel, icons::named("sidebar-simple"),
                 app.command_enabled(C::SidePanel), command_tip(app, C::SidePanel));
    row.gap();
  }

  const bool export_on = file_button_enabled(app, C::ExportAs);
  if (fit.export_label) {
    const std::string label = export_label(app);
    const ImGuiStyle& st = ImGui::GetStyle();
    // A framed button is its text plus the frame padding on both sides, so its width is known
    // before it is drawn.
    row.place(ImGui::CalcTextSize(label.c_str()).x + 2 * st.FramePadding.x,
              ImGui::GetFrameHeight());
    ImGui::BeginDisabled(!export_on);
    run_if(app, ui, ui::accent_button(label), export_on, C::ExportAs);
    ImGui::EndDisabled();
  } else {
    const float w = 34, h = 26;
    const float x = row.place(w, h);
    // Read before the button is submitted, because that moves the cursor on.
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // This button is not inside a disabled block, so the click is masked by hand and the lower
    // alpha shows the state.
    const bool clicked = ImGui::InvisibleButton("##export-icon", ImVec2(w, h)) && export_on;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 alpha = export_on ? 255 : 110;
    dl->AddRectFilled(a, ImVec2(x + w, a.y + h), IM_COL32(240, 166, 58, alpha), 6.0f);
    ImFont* f = theme::font(theme::Family::Proportional, EXPORT_GLYPH_PT);
    if (!f) f = ImGui::GetFont();
    const std::string g = ui::utf8(EXPORT_GLYPH);
    const ImVec2 ts = f->CalcTextSizeA(EXPORT_GLYPH_PT, FLT_MAX, 0.0f, g.c_str());
    dl->AddText(f, EXPORT_GLYPH_PT, ImVec2(x + (w - ts.x) / 2, a.y + (h - ts.y) / 2),
                IM_COL32(28, 28, 28, alpha), g.c_str());
    run_if(app, ui, clicked, export_on, C::ExportAs);
  }
  // Serves both branches, as the last item is the export button in either one. Save differs: its
  // icon form hands the tip to `icon_command`, so only the labelled form calls `tooltip`.
  tooltip(command_tip(app, C::ExportAs));

  const bool save_on = file_button_enabled(app, C::Save);
  if (fit.save_label) {
    const std::string label = save_label(app);
    const ImGuiStyle& st = ImGui::GetStyle();
    row.place(ImGui::CalcTextSize(label.c_str()).x + 2 * st.FramePadding.x,
              ImGui::GetFrameHeight());
    ImGui::BeginDisabled(!save_on);
    run_if(app, ui, ImGui::Button(label.c_str()), save_on, C::Save);
    ImGui::EndDisabled();
    tooltip(command_tip(app, C::Save));
  } else {
    icon_command(app, ui, row, C::Save, SAVE_GLYPH, save_on, command_tip(app, C::Save));
  }
  row.gap();
  icon_command(app, ui, row, C::Settings, icons::named("gear-six"), true,
               command_tip(app, C::Settings));
  icon_command(app, ui, row, C::OpenPhoto, icons::named("folder-open"),
               app.command_enabled(C::OpenPhoto), command_tip(app, C::OpenPhoto));
  row.gap();
  icon_command(app, ui, row, C::Redo, icons::named("arrow-u-up-right"),
               app.command_enabled(C::Redo), history_tip(app, true));
  icon_command(app, ui, row, C::Undo, icons::named("arrow-u-up-left"), app.command_enabled(C::Undo),
               history_tip(app, false));
  if (fit.rotate_pair) {
    row.gap();
    // Rotation also requires an open document, besides the command being enabled.
    icon_command(app, ui, row, C::RotateCw, icons::named("arrow-clockwise"),
                 doc && app.command_enabled(C::RotateCw), command_tip(app, C::RotateCw));
    icon_command(app, ui, row, C::RotateCcw, icons::named("arrow-counter-clockwise"),
                 doc && app.command_enabled(C::RotateCcw), command_tip(app, C::RotateCcw));
  }
  // Takes over from the search field when that has no room, so the action search can still be
  // reached by mouse.
  if (!fit.search_field) {
    row.gap();
    icon_command(app, ui, row, C::SearchActions, SEARCH_GLYPH, true,
                 command_tip(app, C::SearchActions));
  }
}

}  // namespace

float right_limit(float x1, bool custom_title_bar) {
  return custom_title_bar ? x1 - WINDOW_BUTTONS_RESERVE : x1;
}

// The width `quick_buttons` needs for a given fit. With both labels, the rotate pair and the
// search field outside the library view it is 42 + 26 + 34 + 76 + 64 + 76 = 318 plus the two label
// widths. With none of these it is 42 + 38 + 42 + 76 + 64 + 42 = 304, the last 42 being the search
// icon. 76 and 64 are in every sum, as Settings, Open, Redo and Undo are drawn in every fit.
float group_width(const Fit& f, const Measures& m, bool library_view) {
  const float side = library_view ? 0.0f : 42.0f;
  const float exp = f.export_label ? m.export_ + 26 : 38;
  const float save = f.save_label ? m.save + 34 : 42;
  return side + exp + save + 76 + 64 + (f.rotate_pair ? 76.0f : 0.0f) +
         (f.search_field ? 0.0f : 42.0f);
}

// The 36 points include the product mark and the space after it, 30 together. When titles are left
// out, 34 more are added, so with no title at all the area is still 70 wide.
float menus_width(std::size_t n, const Measures& m) {
  return 36 + sum_w(n, m) + (n < MENU_COUNT ? 34.0f : 0.0f);
}

float need(std::size_t n, const Fit& f, const Measures& m, bool library_view) {
  // With a search field, 224 leaves at least 200 for it, because `search_span` keeps 12 free on
  // either side. Both numbers have to change together.
  const float middle = f.search_field ? 224.0f : 12.0f;
  return menus_width(n, m) + group_width(f, m, library_view) + middle;
}

// Works in two stages: it looks for the richest set of extras that fits beside all menus, and
// drops menus only when even the barest set does not fit. A search field therefore implies that
// all menus are shown.
Fit fit(float avail, const Measures& m, bool library_view) {
  // The labels, the search field and the rotate pair give way first, in this order.
  constexpr std::array<std::array<bool, 4>, 5> SETS = {{
      // save_label, export_label, rotate_pair, search_field
      {true, true, true, true},
      {false, true, true, true},
      {false, true, true, false},
      {false, true, false, false},
      {false, false, false, false},
  }};
  // Holds if no set fits: it equals the last row, so menus are then dropped with every extra
  // already gone.
  Fit f{MENU_COUNT, false, false, false, false};
  // From row to row the save label goes first, then the search field, the rotate pair and last the
  // export label. Each step must need less width than the one before: giving up the search field
  // frees 212 in the middle and costs 42 for its icon, 170 net.
  for (const auto& s : SETS) {
    const Fit trial{MENU_COUNT, s[0], s[1], s[2], s[3]};
    if (avail >= need(MENU_COUNT, trial, m, library_view)) {
      f = trial;
      break;
    }
  }
  f.n = 0;
  // Stops at 1, so the unsigned counter never wraps. If not even one title fits, n stays 0. When a
  // set was found above, the first test passes at once.
  for (std::size_t n = MENU_COUNT; n >= 1; --n)
    if (avail >= need(n, f, m, library_view)) {
      f.n = n;
      break;
    }
  return f;
}

// Prefers the middle of the whole bar and moves to the middle of the free space when that would
// touch a neighbour. With x0 0, r_lim 1000, L 412, R 688 and a width of 276, the bar's middle
// gives 362 to 638, which starts left of L, so the result is 412 to 688.
Span search_span(float x0, float r_lim, const Fit& f, const Measures& m, bool library_view) {
  const float L = x0 + menus_width(f.n, m) + 12;
  const float R = r_lim - group_width(f, m, library_view) - 12;
  // Negative when L lies right of R; the caller checks the width before drawing.
  const float w = std::min(R - L, SEARCH_MAX_W);
  const float bar_centre = (x0 + r_lim) / 2;
  Span s{bar_centre - w / 2, bar_centre + w / 2};
  if (s.r > R || s.l < L) {
    const float free_centre = (L + R) / 2;
    s = {free_centre - w / 2, free_centre + w / 2};
  }
  return s;
}

bool search_shortcut_fits(float field_w, float placeholder_w, float shortcut_w) {
  // Of the 58 points, 32 lie before the placeholder and 10 after the shortcut, as `search_field`
  // draws them, which leaves 16 between the texts. Texts of 120 and 42 need a field of 220.
  return field_w >= placeholder_w + shortcut_w + 58;
}

std::string history_tip(const app::App& app, bool redo) {
  if (app.active) {
    const auto& h = app.active->doc.history;
    // The last element of either list is the step named in the tip. An empty list, like no
    // document, ends in the plain text without a shortcut.
    const auto& list = redo ? h.redo : h.entries;
    if (!list.empty()) {
      std::string out =
          text::tr_fmt(app.lang(), redo ? "redo.named" : "undo.named", list.back().label);
      out += "  (";
      out += shortcut_text(redo ? C::Redo : C::Undo);
      out += ")";
      return out;
    }
  }
  return app.tr(redo ? "nothing.to.redo" : "nothing.to.undo");
}

bool file_button_enabled(const app::App& app, command::Command c) {
  // While a file job runs, Save and Export are off even if the command itself is enabled.
  return !app.file_job && app.command_enabled(c);
}

Measures measure(const app::App& app, const Menus& menus) {
  Measures m;
  const auto titles = menu_titles(app, menus);
  // Each title gets 18 points on top of its text; `sum_w` adds these widths up without further
  // spacing.
  for (std::size_t i = 0; i < MENU_COUNT; ++i)
    m.w[i] = text_width(titles[i], BAR_PT, theme::Family::Proportional) + 18;
  m.save = text_width(save_label(app), BAR_PT, theme::Family::Proportional);
  m.export_ = text_width(export_label(app), BAR_PT, theme::Family::Semibold);
  return m;
}

void title_bar(app::App& app, app::Ui& ui, shell::Frame& frame) {
  const bool custom = custom_title_bar();
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const float x0 = pos.x, y0 = pos.y, x1 = pos.x + size.x, h = size.y;
  // With no tab open the bar takes the library form even if the library is not marked as shown.
  const bool library_view = app.library.shown || app.tab_count() == 0;

  if (custom) {
    // The controls stay clickable: the window system moves the window from the rest of the
    // bar, the window buttons excepted.
    const float right = x1 + 10;
    // These stand to the right of `r_lim`, so the quick buttons and the search field never reach
    // under them.
    window_buttons(app, frame, right, y0, h);
    frame.hit_regions.push_back(
        {right - 3 * panels::WINDOW_BUTTON_W, y0, right, y0 + h, shell::Hit::Normal});
  }

  const Menus menus = build_menus();
  const Measures m = measure(app, menus);
  const float r_lim = right_limit(x1, custom);
  const Fit f = fit(r_lim - x0, m, library_view);

  // Menus area: product mark, space, the titles as a menu bar.
  const float menus_w = menus_width(f.n, m);
  ImGui::SetCursorScreenPos(ImVec2(x0, y0 + (h - MARK_PT) / 2));
  if (frame.textures)
    ui::brand_mark(*frame.textures, MARK_PT);
  else
    ImGui::Dummy(ImVec2(MARK_PT, MARK_PT));
  {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 4.0f));
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, IM_COL32(0, 0, 0, 0));
    // The 4 points above and below repeat the vertical frame padding pushed just before; change
    // both together or the menus leave the bar's middle.
    const float bar_h = ImGui::GetFontSize() + 2 * 4.0f;
    ImGui::SetCursorScreenPos(ImVec2(x0 + MARK_PT + MARK_SPACE, y0 + (h - bar_h) / 2));
    // The width is held at 1 or more because the toolkit takes zero or a negative child size as a
    // request to fill the remaining space. `EndChild` follows in any case, `EndMenuBar` only if
    // the menu bar began.
    const bool open = ImGui::BeginChild(
        "##menu-bar", ImVec2(std::max(menus_w - MARK_PT - MARK_SPACE, 1.0f), bar_h + 1), false,
        ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
            ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (open && ImGui::BeginMenuBar()) {
      menus_overflow(menus, f.n, app, ui);
      ImGui::EndMenuBar();
    }
    ImGui::EndChild();
  }
  // Covers the mark and the menus at the bar's full height, so a press just above or below a title
  // does not drag the window.
  if (custom) frame.hit_regions.push_back({x0, y0, x0 + menus_w, y0 + h, shell::Hit::Normal});

  if (f.search_field) {
    const Span s = search_span(x0, r_lim, f, m, library_view);
    // A field without width is skipped with its hit region; an invisible button of zero size would
    // trip an assertion in the toolkit.
    if (s.width() > 0) {
      search_field(app, ui, s, y0, h);
      if (custom) frame.hit_regions.push_back({s.l, y0, s.r, y0 + h, shell::Hit::Normal});
    }
  }
  // The same sum that `fit` and `search_span` used, so the region reported below begins where the
  // search field's margin ends.
  const float group = group_width(f, m, library_view);
  quick_buttons(app, ui, f, library_view, r_lim, y0, h);
  if (custom) {
    // Starts at the group's left edge and ends at `r_lim`, so the gaps between the quick buttons
    // do not drag the window either.
    frame.hit_regions.push_back({r_lim - group, y0, r_lim, y0 + h, shell::Hit::Normal});
    // Everything else of the bar, from the window's left edge to its right edge, moves it;
    // except while a menu is open, whose popup starts over the bar's lower part.
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
      frame.hit_regions.push_back({x0 - 10, y0, x1 + 10, y0 + h, shell::Hit::Drag});
  }
}

}  // namespace toolbar
