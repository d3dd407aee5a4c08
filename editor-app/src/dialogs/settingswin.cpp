/*
 * Draws the settings window as a modal popup. app.dialogs.settings_page is both the open flag and
 * the chosen page: show() works on a local copy, lets page_list() change it and page_body() draw
 * it, and writes the outcome back once the popup has ended. The pages edit app.settings directly,
 * so a change counts at once and Done merely closes the window. The text functions near the end
 * supply the About and Legal pages with version, platform, addresses and component count.
 */
#include "dialogs/settingswin.hpp"

#include <algorithm>
#include <array>

#include <imgui.h>

#include "app/mod.hpp"
#include "cmyk/mod.hpp"
#include "dialogs/legal.hpp"
#include "dialogs/modal.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace settings_window {

namespace {

using app::App;
using app::SettingsPage;

// LIST_W, a separator one point wide and BODY_W must fit into WIDTH together; show() splits what
// is left over. CONTENT_W is 10 narrower than BODY_W, which keeps the text off the scroll area's
// right edge.
constexpr float WIDTH = 720.0f, MIN_HEIGHT = 480.0f, LIST_W = 180.0f, BODY_W = 500.0f,
                SCROLL_H = 390.0f, CONTENT_W = 490.0f;
constexpr ImU32 TITLE_COLOUR = theme::TEXT_PRIMARY_COL, GREY = theme::TEXT_SECONDARY_COL,
                PAGE_ACCENT = IM_COL32(240, 166, 58, 255), NOTICE = IM_COL32(132, 132, 132, 255);
// Must end in a slash, as legal_url() appends the page's path directly.
constexpr std::string_view SITE = "https://verdalux.org/";
constexpr std::string_view BUILD = "1";
constexpr std::string_view OS = "linux";

struct PageRow {
  SettingsPage page;
  std::string_view label;
  char32_t icon;
};
// The order here is the order of the list on the left. Each row carries its own page value, so it
// need not follow the enum's order.
constexpr std::array<PageRow, 5> PAGES{{
    {SettingsPage::General, "settings.general", icons::named("gear-six")},
    {SettingsPage::Files, "settings.files", icons::named("file")},
    {SettingsPage::Performance, "settings.performance", icons::named("gauge")},
    {SettingsPage::About, "settings.about", icons::named("info")},
    {SettingsPage::Legal, "settings.legal", icons::named("scales")},
}};

// Passes both ends of the view, so the text needs no terminating null, and being unformatted it
// may contain percent signs.
void text_in(std::string_view text, theme::Family family, float points, ImU32 colour) {
  ImGui::PushFont(theme::font(family, points));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Where the page's text wraps: its width, or less where a scroll bar takes room.
float wrap_at() {
  // Wrap positions are measured from the window's left edge, hence the cursor is added. With the
  // cursor at 8 and 476 points available, text wraps at 484 instead of 498.
  return ImGui::GetCursorPosX() + std::min(CONTENT_W, ImGui::GetContentRegionAvail().x);
}

// An explanation that wraps at the page's width.
void hint(const App& app, std::string_view key) {
  ImGui::PushTextWrapPos(wrap_at());
  ui::hint_label(app.tr(key));
  ImGui::PopTextWrapPos();
}

// One row of buttons choosing a value of `field`; a stored value that is none of the choices
// selects no button and stays as it is until one is clicked. True when a click changed it.
template <class T, class Label>
bool choice_row(T& field, std::span<const T> choices, Label&& label, bool wrap) {
  bool changed = false;
  // Taken before the first button, while the cursor is still at the row's left edge.
  const float right = ImGui::GetCursorPosX() + CONTENT_W;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const std::string text = label(choices[i]);
    if (i > 0) {
      // SameLine comes first so that the cursor shows where the button would start. With the right
      // edge at 490, a button 80 wide starting at 430 would end at 510, so NewLine moves it to the
      // next row.
      ImGui::SameLine();
      const float w = ImGui::CalcTextSize(text.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
      if (wrap && ImGui::GetCursorPosX() + w > right) ImGui::NewLine();
    }
    // IDs come from the position, so two choices with the same label still act as separate
    // buttons.
    ImGui::PushID(static_cast<int>(i));
    // Clicking the button already selected is not a change, which spares callers such as
    // performance_page() from applying the same value again.
    if (ui::choice_button(text, field == choices[i], 0.0f) && field != choices[i]) {
      field = choices[i];
      changed = true;
    }
    ImGui::PopID();
  }
  return changed;
}

// A link in the accent colour, underlined while the pointer is on it.
bool link(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, PAGE_ACCENT);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  // Plain text is no button in ImGui, so hovering and clicking are tested by hand; the hover test
  // must follow the text with no item between.
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine({a.x, b.y}, b, PAGE_ACCENT);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // Fires when the mouse button goes down, not on release.
  return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

void general_page(App& app) {
  ui::title_label(app.tr("settings.general"));
  ui::note_label(app.tr("settings.language"));
  // The two names are written in their own language whatever the interface's.
  static constexpr settings::Lang LANGS[] = {settings::Lang::Es, settings::Lang::En};
  choice_row<settings::Lang>(
      app.settings.lang, LANGS,
      [](settings::Lang l) { return std::string(l == settings::Lang::Es ? "Español" : "English"); },
      false);
  ui::note_label(app.tr("settings.updates"));
  // Bound directly to the setting, so no separate step stores it.
  ImGui::Checkbox(app.tr("settings.updates.check").c_str(), &app.settings.check_updates);
  hint(app, "settings.updates.tip");
}

void files_page(App& app) {
  ui::title_label(app.tr("settings.files"));
  ui::note_label(app.tr("settings.psd.depth"));
  static constexpr bool DEPTHS[] = {false, true};
  // The stored flag is itself the choice: false is the 8-bit button, true the 16-bit one.
  choice_row<bool>(
      app.settings.psd_16bit, DEPTHS,
      [&](bool sixteen) { return app.tr(sixteen ? "settings.bits16" : "settings.bits8"); }, false);
  hint(app, "settings.psd.depth.tip");
  ImGui::Dummy({0.0f, 10.0f});
  ui::note_label(app.tr("settings.autosave"));
  // Zero minutes stands for autosave off and gets its own label; other values are put into the
  // translated text. Wrapping is on here, so buttons that do not fit continue on another row.
  choice_row<std::uint32_t>(
      app.settings.autosave_minutes, AUTOSAVE_CHOICES,
      [&](std::uint32_t n) {
        return n == 0 ? app.tr("settings.autosave.off")
                      : text::tr_fmt(app.lang(), "settings.autosave.every", n);
      },
      true);
  hint(app, "settings.autosave.tip");
  ImGui::Dummy({0.0f, 10.0f});
  // Replaces all export settings with their defaults in one click, without asking.
  if (ImGui::Button(app.tr("settings.export.reset").c_str())) app.settings.export_ = {};
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("settings.export.reset.tip").c_str());
}

void performance_page(App& app) {
  ui::title_label(app.tr("settings.performance"));
  ui::note_label(app.tr("settings.history"));
  // The new size is already stored when choice_row() returns true, so apply_history_size() runs
  // after the setting and only on a real change.
  if (choice_row<std::uint32_t>(
          app.settings.history_gb, HISTORY_CHOICES,
          [](std::uint32_t gb) { return std::to_string(gb) + " GB"; }, false))
    app.apply_history_size();
  hint(app, "settings.history.tip");
}

void about_page(App& app, ui::TextureStore* textures) {
  // Without a texture store a blank of the same size takes the mark's place, so the name beside it
  // does not move.
  if (textures)
    ui::brand_mark(*textures, 38.0f);
  else
    ImGui::Dummy({38.0f, 38.0f});
  ImGui::SameLine();
  // The group makes name and version one item, so both lines stack to the right of the mark.
  ImGui::BeginGroup();
  text_in(app.tr("app.name"), theme::Family::Semibold, 20.0f, TITLE_COLOUR);
  text_in(text::tr_fmt(app.lang(), "settings.version", version_text()), theme::Family::Proportional,
          13.0f, GREY);
  ImGui::EndGroup();
  ImGui::Dummy({0.0f, 12.0f});
  hint(app, "settings.about.body");
  ImGui::Dummy({0.0f, 10.0f});
  // Two columns 14 points apart, laid out by hand: a table would size its columns only on the
  // frame after the first, and an idle window draws no second frame.
  const std::string system = app.tr("settings.system"), profile = app.tr("settings.cmyk.profile");
  // The value column starts after the wider of the two labels in the current language. With the
  // cursor at 8 and labels 60 and 110 wide, it is 8 + 110 + 14 = 132.
  const float values_x =
      ImGui::GetCursorPosX() +
      std::max(ImGui::CalcTextSize(system.c_str()).x, ImGui::CalcTextSize(profile.c_str()).x) +
      14.0f;
  const auto row = [&](const std::string& name, std::string_view value) {
    ImGui::PushStyleColor(ImGuiCol_Text, GREY);
    ImGui::TextUnformatted(name.c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine(values_x);
    ImGui::TextUnformatted(value.data(), value.data() + value.size());
    ImGui::Dummy({0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y});
  };
  row(system, platform_text());
  row(profile, cmyk::PROFILE_NAME);
  ImGui::Dummy({0.0f, 12.0f});
  // The icon is a character of the label, so one button holds both.
  const std::string copy = ui::utf8(icons::named("copy")) + "  " + app.tr("settings.copy.info");
  if (ImGui::Button(copy.c_str())) ImGui::SetClipboardText(version_details(app.lang()).c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("settings.copy.info.tip").c_str());
  ImGui::Dummy({0.0f, 14.0f});
  text_in(app.tr("settings.copyright"), theme::Family::Proportional, 12.0f, NOTICE);
}

// A closed-at-first section holding long legal texts in small grey type.
void legal_section(const std::string& title, const char* id,
                   std::initializer_list<std::string_view> texts) {
  // The part after "##" is not displayed but counts towards the ID, which separates sections with
  // equal titles. A closed section returns here and lays out none of its long text. A collapsing
  // header pushes no tree level, so nothing needs popping.
  if (!ImGui::CollapsingHeader((title + "##" + id).c_str())) return;
  ImGui::PushFont(theme::font(theme::Family::Proportional, 10.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, GREY);
  ImGui::PushTextWrapPos(wrap_at());
  bool first = true;
  for (std::string_view t : texts) {
    // Empty texts are skipped before the gap is drawn, so spacing appears only between two texts
    // that are really shown.
    if (t.empty()) continue;
    if (!first) ImGui::Dummy({0.0f, 8.0f});
    first = false;
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
  }
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void legal_page(App& app) {
  ui::title_label(app.tr("settings.legal"));
  const auto heading = [&](std::string_view key) {
    text_in(app.tr(key), theme::Family::Semibold, 13.5f, TITLE_COLOUR);
  };
  heading("settings.legal.terms.title");
  hint(app, "settings.legal.terms");
  // The flag picks the document: false for the terms, true for the privacy notice.
  if (link(app.tr("settings.legal.terms.full"))) ui::open_url(legal_url(app.lang(), false));
  ImGui::Dummy({0.0f, 12.0f});
  heading("settings.legal.privacy.title");
  hint(app, "settings.legal.privacy");
  if (link(app.tr("settings.legal.privacy.full"))) ui::open_url(legal_url(app.lang(), true));
  ImGui::Dummy({0.0f, 12.0f});
  heading("settings.legal.credits");
  for (std::string_view key :
       {"settings.legal.font", "settings.legal.icons", "settings.legal.film", "settings.legal.swop",
        "settings.legal.libraw", "settings.legal.lensfun"})
    hint(app, key);
  ImGui::Dummy({0.0f, 8.0f});
  legal_section(app.tr("settings.legal.font.text"), "font",
                {legal::embedded("plex"), legal::embedded("inter"), legal::embedded("phosphor")});
  legal_section(app.tr("settings.legal.libraw.text"), "libraw", {legal::embedded("cddl")});
  legal_section(app.tr("settings.legal.lensfun.text"), "lensfun", {legal::embedded("cc-by-sa")});
  // Kept in a local because legal_section() takes views and does not own the characters.
  const std::string packages = app.tr("settings.legal.packages.tip");
  legal_section(text::tr_fmt(app.lang(), "settings.legal.packages", component_count()), "packages",
                {packages, legal::embedded("components")});
}

// Draws the page names and writes a clicked one into `page`. It leaves the App alone; show()
// stores the choice.
void page_list(const App& app, SettingsPage& page) {
  ImGui::BeginGroup();
  // Gives the group its full width even when all labels are short, so the separator keeps its
  // place in either language.
  ImGui::Dummy({LIST_W, 20.0f});
  ImGui::SetCursorPosX(18.0f);
  text_in(app.tr("settings.title"), theme::Family::Semibold, 16.0f, TITLE_COLOUR);
  ImGui::Dummy({0.0f, 14.0f});
  ImGui::PushFont(theme::font(theme::Family::Proportional, 13.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, {0.0f, 0.5f});
  for (const PageRow& row : PAGES) {
    // Compares with `page` as it stands at this row, so a click on an earlier row already counts
    // for the rows below it in the same frame.
    const bool current = row.page == page;
    ImGui::SetCursorPosX(10.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, current ? PAGE_ACCENT : TITLE_COLOUR);
    const std::string label = ui::utf8(row.icon) + "  " + app.tr(row.label);
    // A Selectable closes the popup around it by default; the flag keeps the settings window open
    // when another page is picked.
    if (ImGui::Selectable(label.c_str(), current, ImGuiSelectableFlags_DontClosePopups,
                          {160.0f, 30.0f}))
      page = row.page;
    ImGui::PopStyleColor();
  }
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::EndGroup();
}

// The body of `page`; true when Done was clicked.
bool page_body(App& app, SettingsPage page, ui::TextureStore* textures) {
  ImGui::BeginGroup();
  // The body's left edge, remembered here because the Done button is later placed relative to it.
  const float left = ImGui::GetCursorPosX();
  ImGui::Dummy({BODY_W, 20.0f});
  // One scroll area per page, so that each keeps its own offset.
  const auto index = static_cast<int>(page);
  ImGui::PushID(index);
  // The contents are skipped when the child is not visible, but EndChild() below has to be called
  // in both cases.
  if (ImGui::BeginChild("##page", {BODY_W, SCROLL_H})) {
    ImGui::PushItemWidth(CONTENT_W);
    switch (page) {
      case SettingsPage::General:
        general_page(app);
        break;
      case SettingsPage::Files:
        files_page(app);
        break;
      case SettingsPage::Performance:
        performance_page(app);
        break;
      case SettingsPage::About:
        about_page(app, textures);
        break;
      case SettingsPage::Legal:
        legal_page(app);
        break;
    }
    ImGui::PopItemWidth();
  }
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::Dummy({0.0f, 10.0f});
  // Drawn after the child has ended, so the button stays in place while the page scrolls.
  const std::string done = app.tr("settings.done");
  const float w = ImGui::CalcTextSize(done.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
  // Places the button so that it ends 20 points before the body's right edge: at a width of 70 it
  // starts 410 from the left.
  ImGui::SetCursorPosX(left + BODY_W - 20.0f - w);
  const bool clicked = ui::accent_button(done);
  ImGui::EndGroup();
  return clicked;
}

}  // namespace

std::string version_text() {
  return std::string(app::VERSION) + " (build " + std::string(BUILD) + ")";
}

std::string platform_text() {
  return std::string(OS) + " \u00B7 " + std::string(app::ARCH);
}

// Two lines, name with version and then platform, as the About page copies them to the clipboard.
std::string version_details(text::Lang lang) {
  return std::string(text::tr(lang, "app.name")) + " " + version_text() + "\n" + platform_text();
}

// Spanish has its own page names in a subfolder; other languages get the English pages at the top
// level.
std::string legal_url(text::Lang lang, bool privacy) {
  const bool es = lang == text::Lang::Es;
  return std::string(SITE) + (privacy ? (es ? "es/privacidad.html" : "privacy.html")
                                      : (es ? "es/terminos.html" : "terms.html"));
}

// Counts lines, including a last one without a newline: "a\nb" gives 1 + 1 and "a\nb\n" gives 2 +
// 0. Empty text gives 0, and testing for it first keeps back() from being called on an empty view.
std::size_t component_count() {
  const std::string_view list = legal::embedded("components");
  return static_cast<std::size_t>(std::ranges::count(list, '\n')) +
         (!list.empty() && list.back() != '\n' ? 1 : 0);
}

void show(App& app, app::Ui& ui, ui::TextureStore* textures) {
  if (!app.dialogs.settings_page) return;
  const SettingsPage shown = *app.dialogs.settings_page;
  // The copy takes this frame's click, while `shown` keeps the old value for the comparison at the
  // end.
  SettingsPage page = shown;
  const char* id = "##settings";
  // The App's page decides, not ImGui: if the popup is closed while a page is still set, it is
  // opened again here.
  if (!ImGui::IsPopupOpen(id)) {
    ImGui::OpenPopup(id);
    // The window measures itself on its first frame and shows on the next.
    ui.repaint_after(0.0);
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
  // Equal least and greatest widths fix the width, while the height follows the contents between
  // 480 and the viewport's height.
  ImGui::SetNextWindowSizeConstraints({WIDTH, MIN_HEIGHT}, {WIDTH, vp->Size.y});
  // Without padding the list and separator reach the window's edge; the pages bring their own
  // margins.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  bool close = false;
  const bool open = ImGui::BeginPopupModal(
      id, nullptr,
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  // The window has taken its padding and rounding; its hover texts and lists keep the theme's.
  ImGui::PopStyleVar(2);
  if (open) {
    page_list(app, page);
    ImGui::SameLine(0.0f, 0.0f);
    // The separator between the list and the page, the window's full height.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 win = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // Takes x from the cursor but y from the window, since the cursor starts below the top and the
    // line must span the full height.
    ImGui::GetWindowDrawList()->AddLine({p.x, win.y}, {p.x, win.y + size.y},
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy({1.0f, 1.0f});
    ImGui::SameLine(0.0f, 0.0f);
    // Half of the spare width goes before the body: (720 - 180 - 1 - 500) / 2 = 19.5 points.
    ImGui::Dummy({(WIDTH - LIST_W - 1.0f - BODY_W) / 2.0f, 1.0f});
    ImGui::SameLine(0.0f, 0.0f);
    close = page_body(app, page, textures);
    ImGui::Dummy({0.0f, 10.0f});
    // Escape or a click over an open list closes the list, not the window.
    close = close || modal::dismissed();
    // Has to happen between begin and end of the popup, as it acts on the one being drawn.
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // Closing takes precedence over a page change in the same frame. If the popup was not drawn,
  // neither condition holds and the App's state stays as it is.
  if (close) {
    app.dialogs.settings_page.reset();
  } else if (page != shown) {
    app.dialogs.settings_page = page;
    ui.repaint_after(0.0);  // the list drew the old page's row as current
  }
}

}  // namespace settings_window
