#include "panels/toolbar/menus.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>
#include <system_error>

#include "app/maskstate.hpp"
#include "document/mod.hpp"
#include "notation.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/levelsui/state.hpp"
#include "panels/toolbar/mod.hpp"
#include "panels/toolbar/optionsbar.hpp"
#include "panels/toolbar/toolpalette.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace toolbar {

namespace {

using C = Command;
using I = MenuItem;

constexpr I sep = I::separator();

std::vector<MenuItem> file_menu() {
  return {I::cmd(C::OpenPhoto),
          I::recent_files(),
          I::cmd(C::LibraryFolder),
          I::cmd(C::PlaceImage),
          I::cmd(C::Merge),
          I::cmd(C::Sample),
          sep,
          I::cmd(C::CloseTab),
          sep,
          I::cmd(C::Save),
          I::cmd(C::SaveAs),
          I::cmd(C::PsdDepth),
          sep,
          I::cmd(C::ExportAs),
          I::cmd(C::ExportNegative),
          sep,
          I::cmd(C::Quit)};
}

std::vector<MenuItem> edit_menu() {
  return {I::cmd(C::Undo),
          I::cmd(C::Redo),
          sep,
          I::cmd(C::Cut),
          I::cmd(C::Copy),
          I::cmd(C::CopyMerged),
          I::cmd(C::Paste),
          sep,
          I::cmd(C::CopyDevelop),
          I::cmd(C::PasteDevelop),
          I::cmd(C::PasteDevelopAll),
          sep,
          I::cmd(C::FreeTransform),
          I::cmd(C::FlipLayerH),
          I::cmd(C::FlipLayerV),
          I::cmd(C::ContentFill),
          sep,
          I::cmd(C::SwapColors),
          I::cmd(C::DefaultColors),
          I::cmd(C::ResetAdjustments),
          sep,
          I::cmd(C::Settings)};
}

std::vector<MenuItem> image_menu() {
  return {I::heading("menu.mode"),
          I::check(C::ModeGray),
          I::check(C::ModeRgb),
          I::check(C::ModeCmyk),
          I::check(C::ModeLab),
          sep,
          I::check(C::Depth8),
          I::check(C::Depth16),
          I::heading("menu.profile"),
          I::cmd(C::ConvertProfile),
          I::cmd(C::AssignProfile),
          I::check(C::GamutWarning),
          sep,
          I::heading("menu.grade"),
          I::cmd(C::ColorGrading),
          I::cmd(C::GradeNode),
          I::cmd(C::GradeLut),
          I::check(C::GradeQualifier),
          I::check(C::GradeMatte),
          I::heading("menu.levels"),
          I::check(C::LevelsBlack),
          I::check(C::LevelsGray),
          I::check(C::LevelsWhite),
          I::cmd(C::AutoLevels),
          I::check(C::CurvesPoint),
          I::heading("menu.develop.masks"),
          I::check(C::LinearMask),
          I::check(C::RadialMask),
          I::check(C::BrushMask),
          I::check(C::MaskOverlay),
          sep,
          I::cmd(C::Invert),
          I::cmd(C::ScanConvert),
          I::cmd(C::ApplyImage),
          sep,
          I::cmd(C::ImageSize),
          I::cmd(C::CanvasSize),
          I::heading("menu.rotation"),
          I::cmd(C::RotateCw),
          I::cmd(C::RotateCcw),
          I::cmd(C::Rotate180),
          I::cmd(C::FlipImageH),
          I::cmd(C::FlipImageV),
          sep,
          I::cmd(C::CropToSelection),
          I::cmd(C::Perspective),
          I::cmd(C::RefineEdge)};
}

std::vector<MenuItem> layer_menu() {
  return {I::heading("menu.layer.new"),
          I::cmd(C::NewLayerDialog),
          I::cmd(C::NewLayer),
          I::cmd(C::NewAdjustmentLayer),
          I::cmd(C::RadialAdjustment),
          I::cmd(C::LinearAdjustment),
          I::cmd(C::NewGroup),
          I::heading("menu.windows"),
          I::cmd(C::WindowCircle),
          I::cmd(C::WindowRect),
          I::cmd(C::WindowLinear),
          I::check(C::WindowPolygon),
          I::cmd(C::WindowFromSelection),
          sep,
          I::cmd(C::DuplicateLayer),
          I::cmd(C::DuplicateToNewDocument),
          I::cmd(C::RawToImage),
          I::cmd(C::RawDuplicateBw),
          I::cmd(C::GroupLayers),
          I::cmd(C::Ungroup),
          I::cmd(C::DeleteLayer),
          sep,
          I::cmd(C::AddMask),
          I::cmd(C::ToggleMask),
          I::cmd(C::ClippingMask),
          sep,
          I::cmd(C::LayerUp),
          I::cmd(C::LayerDown),
          sep,
          I::cmd(C::ScanConvert),
          I::cmd(C::ScanBake),
          I::cmd(C::ScanRemove),
          sep,
          I::cmd(C::Flatten)};
}

std::vector<MenuItem> select_menu() {
  return {I::cmd(C::SelectAll),
          I::cmd(C::Deselect),
          I::cmd(C::InvertSelection),
          sep,
          I::cmd(C::FeatherSelection),
          I::cmd(C::RefineEdge),
          I::cmd(C::ToolQuickSelect),
          I::cmd(C::ToolMagicWand),
          sep,
          I::cmd(C::PathToSelection),
          I::cmd(C::SaveChannel),
          I::cmd(C::LoadChannel),
          I::cmd(C::DeleteSelected)};
}

std::vector<MenuItem> filter_menu() {
  return {I::cmd(C::RepeatFilter),  sep,
          I::heading("menu.blur"),  I::cmd(C::FilterGaussian),
          I::cmd(C::FilterMotion),  I::heading("menu.sharpen"),
          I::cmd(C::FilterUnsharp), I::cmd(C::FilterHighPass),
          I::heading("menu.noise"), I::cmd(C::FilterNoise),
          I::cmd(C::FilterMedian),  I::cmd(C::FilterDefringe),
          I::heading("menu.other"), I::cmd(C::FilterMinimum),
          I::cmd(C::FilterMaximum), sep,
          I::cmd(C::ToolLiquify)};
}

std::vector<MenuItem> view_menu() {
  return {I::cmd(C::ToggleLibrary),
          sep,
          I::cmd(C::ZoomIn),
          I::cmd(C::ZoomOut),
          I::cmd(C::ZoomFit),
          I::cmd(C::Zoom100),
          sep,
          I::check(C::Rulers),
          I::check(C::Guides),
          I::cmd(C::ClearGuides),
          I::heading("menu.ruler.units"),
          I::check(C::RulerPixels),
          I::check(C::RulerCentimetres),
          I::check(C::RulerInches),
          sep,
          I::check(C::GamutWarning),
          I::check(C::LayersPanel),
          I::cmd(C::SidePanel),
          I::cmd(C::FullScreenView),
          sep,
          I::heading("menu.channels"),
          I::check(C::ViewComposite),
          I::check(C::ViewChannel1),
          I::check(C::ViewChannel2),
          I::check(C::ViewChannel3),
          I::check(C::ViewChannel4)};
}

std::vector<MenuItem> window_menu() {
  return {I::cmd(C::NextTab), I::cmd(C::PreviousTab), sep, I::cmd(C::ColorGrading),
          I::cmd(C::Language)};
}

std::vector<MenuItem> help_menu() {
  return {I::cmd(C::SearchActions), sep, I::cmd(C::CheckUpdates), sep, I::cmd(C::About)};
}

bool is_mode_depth_or_channel(Command c) {
  static constexpr Command CHECKED[] = {C::ModeRgb,       C::ModeGray,     C::ModeLab,
                                        C::ModeCmyk,      C::Depth8,       C::Depth16,
                                        C::ViewComposite, C::ViewChannel1, C::ViewChannel2,
                                        C::ViewChannel3,  C::ViewChannel4};
  return std::ranges::find(CHECKED, c) != std::end(CHECKED);
}

// A channel-view entry is checked only for the colour channel the canvas shows on its own; a
// viewed layer mask or alpha channel takes precedence there, as the canvas decides.
bool views_channel(const app::OpenDocument& od, std::optional<std::uint8_t> channel) {
  if (od.layer_mask_viewed || od.alpha_channel_viewed) return false;
  return od.viewed_channel == channel;
}

}  // namespace

Menus build_menus() {
  return {Menu{"menu.file", file_menu()},     Menu{"menu.edit", edit_menu()},
          Menu{"menu.image", image_menu()},   Menu{"menu.layer", layer_menu()},
          Menu{"menu.select", select_menu()}, Menu{"menu.filter", filter_menu()},
          Menu{"menu.view", view_menu()},     Menu{"menu.window", window_menu()},
          Menu{"menu.help", help_menu()}};
}

bool is_checked(const app::App& app, Command c) {
  if (!app.active) return false;
  const app::OpenDocument& od = *app.active;
  const document::Document& doc = od.doc;
  const settings::Settings& s = app.settings;
  switch (c) {
    case C::ModeRgb:
      return doc.content.mode == document::MODE_RGB;
    case C::ModeGray:
      return doc.content.mode == document::MODE_GRAY;
    case C::ModeLab:
      return doc.content.mode == document::MODE_LAB;
    case C::ModeCmyk:
      return doc.content.mode == document::MODE_CMYK;
    case C::Depth8:
    case C::Depth16: {
      const bool sixteen = doc.psd_depth == document::PSD_DEPTH_UNSET
                               ? s.psd_16bit
                               : doc.psd_depth == document::PSD_DEPTH_16;
      return sixteen == (c == C::Depth16);
    }
    case C::GamutWarning:
      return od.gamut_warning;
    case C::Rulers:
      return s.rulers;
    case C::Guides:
      return !s.guides_hidden;
    case C::RulerPixels:
      return s.ruler_unit == settings::rulers::Unit::Px;
    case C::RulerCentimetres:
      return s.ruler_unit == settings::rulers::Unit::Cm;
    case C::RulerInches:
      return s.ruler_unit == settings::rulers::Unit::In;
    case C::LayersPanel:
      return !s.layers_folded;
    case C::WindowPolygon:
      return gradeui::state(app).polygon_window.has_value();
    case C::ViewComposite:
      return views_channel(od, std::nullopt);
    case C::ViewChannel1:
      return views_channel(od, 0);
    case C::ViewChannel2:
      return views_channel(od, 1);
    case C::ViewChannel3:
      return views_channel(od, 2);
    case C::ViewChannel4:
      return views_channel(od, 3);
    case C::GradeQualifier:
      return gradeui::state(app).pick;
    case C::GradeMatte:
      return gradeui::state(app).matte;
    case C::LevelsBlack:
      return levelsui::state(app).armed_picker == levelsui::PICK_BLACK;
    case C::LevelsGray:
      return levelsui::state(app).armed_picker == levelsui::PICK_GRAY;
    case C::LevelsWhite:
      return levelsui::state(app).armed_picker == levelsui::PICK_WHITE;
    case C::CurvesPoint:
      return levelsui::state(app).armed_picker == levelsui::PICK_CURVE;
    case C::LinearMask:
    case C::RadialMask: {
      // Only a new mask being placed: a shape added to an existing mask is not what the entry
      // starts.
      const maskui::State& m = maskui::state(app);
      const std::uint8_t kind = c == C::LinearMask ? 0 : 1;
      return m.mask_draw_kind == kind && m.mask_draw_mode == maskui::NEW_MASK;
    }
    case C::BrushMask:
      return maskui::state(app).mask_draw_kind == 2;
    case C::MaskOverlay:
      return maskui::state(app).mask_overlay;
    default:
      return false;
  }
}

bool check_enabled(const app::App& app, Command c, bool checked) {
  if (checked && is_mode_depth_or_channel(c)) return false;
  return app.command_enabled(c);
}

std::string check_text(std::string_view label, bool checked) {
  std::string out = checked ? ui::utf8(CHECK_GLYPH) : std::string(4, ' ');
  out += "  ";
  out.append(label);
  return out;
}

std::string entry_text(Command c, std::string_view label) {
  std::string out(command::icon(c));
  out += "  ";
  out.append(label);
  return out;
}

std::string recent_text(std::string_view label) {
  std::string out = ui::utf8(icons::named("clock-counter-clockwise"));
  out += "  ";
  out.append(label);
  return out;
}

// ---- recent files ----

bool ExistenceCache::exists(const fs::path& path, Clock::time_point now, const Probe& probe) {
  const std::lock_guard lock(mutex_);
  if (const auto it = table_.find(path); it != table_.end()) {
    const auto whole_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - it->second.checked).count();
    if (whole_seconds <= 1) return it->second.exists;
  }
  bool found = false;
  if (probe) {
    found = probe(path);
  } else {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);  // follows links
    found = !ec && fs::exists(st);
  }
  table_[path] = Answer{found, now};
  return found;
}

ExistenceCache& existence_cache() {
  static ExistenceCache cache;
  return cache;
}

std::string recent_name(const fs::path& path) {
  const std::string raw = path.filename().string();
  // Invalid UTF-8 becomes U+FFFD, one for each byte that cannot start or continue a sequence.
  std::string out;
  out.reserve(raw.size());
  const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    std::size_t len = 0;
    char32_t min = 0;
    if (b < 0x80)
      len = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      len = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
      len = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
      len = 4, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// ---- drawing ----

namespace {

// Grey captions and headings inside the popups.
constexpr ImU32 MENU_CAPTION = IM_COL32(132, 132, 132, 255);
constexpr float HEADING_PT = 11;
constexpr float MORE_PT = 16;

// The popup of a menu with its entries, at least MIN_POPUP_WIDTH wide.
void popup_width() {
  // An item of no height as wide as the popup's content must be.
  const float pad = ImGui::GetStyle().WindowPadding.x;
  ImGui::Dummy(ImVec2(MIN_POPUP_WIDTH - 2 * pad, 0.0f));
}

void heading(std::string_view text) {
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
  ImFont* f = theme::font(theme::Family::Proportional, HEADING_PT);
  if (f) ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, MENU_CAPTION);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
}

// The menu bar's own look: tight titles with a fill only while hovered, pressed or open. The
// popups keep the toolkit's default menu style, so this is pushed around the titles only.
struct BarStyle {
  BarStyle() {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 4.0f));
    ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(58, 58, 58, 255));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(70, 70, 70, 255));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(58, 58, 58, 255));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, IM_COL32(0, 0, 0, 0));
  }
  ~BarStyle() {
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
  }
  BarStyle(const BarStyle&) = delete;
  BarStyle& operator=(const BarStyle&) = delete;
};

// A submenu closed by Escape while the pointer rests on its entry: the toolkit opens a submenu
// whose entry is hovered, so without this it would come straight back. It may open again once
// the pointer moves, as a hovered submenu does.
struct EscapedSubmenu {
  ImGuiID id = 0;
  ImVec2 pointer;
};
EscapedSubmenu g_escaped;  // UI thread only

}  // namespace

// A popup is not shown in the frame it opens (the toolkit measures it first), so closing it
// again at once never shows it.
bool begin_menu(const char* label) {
  const ImGuiID id = ImGui::GetID(label);  // the toolkit names the menu's popup by it too
  if (g_escaped.id != 0) {
    const ImVec2 at = ImGui::GetIO().MousePos;
    if (at.x != g_escaped.pointer.x || at.y != g_escaped.pointer.y) g_escaped = {};
  }
  if (!ImGui::BeginMenu(label)) return false;
  if (g_escaped.id == id) {
    // Only this popup: the toolkit's CloseCurrentPopup would close the menus it came from too.
    ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size - 1, false);
    ImGui::EndMenu();
    return false;
  }
  return true;
}

bool close_menu_on_escape(std::vector<app::KeyPress>& keys) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  bool closed = false;
  for (auto it = keys.begin(); it != keys.end();) {
    const bool escape = it->key == command::key::Escape;
    const ImGuiWindow* top = g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    // Every popup but a dialog closes on Escape as a menu does: menus, drop-down lists, right-click
    // menus, colour pickers, the strip's and the options bar's popups and those opened within
    // them. The toolkit leaves them open, and the key would go on to the tool (the crop tool's
    // Escape resets its frame under the ratio list, the gradient's drops the gradient laid under
    // its editor). A dialog answers its own keys, and a field being typed in takes its own.
    const bool menu_like = top && !g.IO.WantTextInput && (top->Flags & ImGuiWindowFlags_Popup) &&
                           !(top->Flags & ImGuiWindowFlags_Modal);
    // Enter, Delete and Backspace over such a popup belong to it too: behind it they applied the
    // crop frame or deleted the selected pixels while the list stayed open.
    const bool held_back = it->key == command::key::Enter || it->key == command::key::Delete ||
                           it->key == command::key::Backspace;
    if (menu_like && held_back) {
      it = keys.erase(it);
      continue;
    }
    if (!escape || !menu_like) {
      ++it;
      continue;
    }
    const int level = g.OpenPopupStack.Size - 1;
    if (level > 0) g_escaped = {g.OpenPopupStack[level].PopupId, g.IO.MousePos};
    ImGui::ClosePopupToLevel(level, true);
    it = keys.erase(it);
    closed = true;
  }
  return closed;
}

bool command_entry(app::App& app, app::Ui& ui, Command c) {
  const std::string text = entry_text(c, app.command_label(c));
  const std::string keys = shortcut_text(c);
  // The toolkit closes the menu on the click; the command runs after that.
  if (!ImGui::MenuItem(text.c_str(), keys.empty() ? nullptr : keys.c_str(), false,
                       app.command_enabled(c)))
    return false;
  app.run_command(ui, c);
  return true;
}

void recent_files_menu(app::App& app, app::Ui& ui) {
  const auto now = ExistenceCache::Clock::now();
  std::optional<fs::path> chosen;
  const std::vector<fs::path> recent = app.settings.recent;  // a choice may change the list
  for (std::size_t i = 0; i < recent.size(); ++i) {
    const fs::path& p = recent[i];
    ImGui::PushID(static_cast<int>(i));
    const bool there = existence_cache().exists(p, now);
    const std::string name = recent_name(p);
    // Opening is unavailable where Open is, as while the filter dialog holds the document.
    if (ui::name_row(name, false, true, there && app.command_enabled(Command::OpenPhoto)))
      chosen = p;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      // Folders are named in any script, and not always in UTF-8.
      const std::string full = notation::lossy_utf8(p.native());
      theme::want_text(full);
      ImGui::SetTooltip("%s", full.c_str());
    }
    ImGui::PopID();
  }
  if (chosen) {
    // Switches to the document's tab when the file is open already.
    app.open_path(*chosen);
    ImGui::CloseCurrentPopup();
  }
  ImGui::Separator();
  command_entry(app, ui, Command::ClearRecent);
}

void menu_entries(app::App& app, app::Ui& ui, std::span<const MenuItem> items) {
  int index = 0;
  for (const MenuItem& item : items) {
    ImGui::PushID(index++);
    switch (item.kind) {
      case MenuItem::Kind::Command:
        command_entry(app, ui, item.command);
        break;
      case MenuItem::Kind::Check: {
        const bool checked = is_checked(app, item.command);
        const std::string text = check_text(app.command_label(item.command), checked);
        if (ImGui::MenuItem(text.c_str(), nullptr, false,
                            check_enabled(app, item.command, checked)))
          app.run_command(ui, item.command);
        break;
      }
      case MenuItem::Kind::Heading:
        heading(app.tr(item.key));
        break;
      case MenuItem::Kind::Separator:
        ImGui::Separator();
        break;
      case MenuItem::Kind::RecentFiles:
        if (begin_menu(recent_text(app.tr("menu.recent")).c_str())) {
          recent_files_menu(app, ui);
          popup_width();
          ImGui::EndMenu();
        }
        break;
    }
    ImGui::PopID();
  }
  popup_width();
}

std::array<std::string, MENU_COUNT> menu_titles(const app::App& app, const Menus& menus) {
  std::array<std::string, MENU_COUNT> out;
  for (std::size_t i = 0; i < MENU_COUNT; ++i) out[i] = app.tr(menus[i].title_key);
  return out;
}

void more_menu(const Menus& menus, std::size_t n, app::App& app, app::Ui& ui) {
  for (std::size_t i = n; i < MENU_COUNT; ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (begin_menu(app.tr(menus[i].title_key).c_str())) {
      menu_entries(app, ui, menus[i].items);
      ImGui::EndMenu();
    }
    ImGui::PopID();
  }
  popup_width();
}

void menus_overflow(const Menus& menus, std::size_t n, app::App& app, app::Ui& ui) {
  n = std::min(n, MENU_COUNT);
  const auto titles = menu_titles(app, menus);
  for (std::size_t i = 0; i < n; ++i) {
    bool open = false;
    {
      const BarStyle bar;
      open = begin_menu(titles[i].c_str());
    }
    if (open) {
      menu_entries(app, ui, menus[i].items);
      ImGui::EndMenu();
    }
    // One point between titles.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 1.0f);
  }
  if (n >= MENU_COUNT) return;
  // The button's title is blank space as wide as its glyph, which is drawn over it at its own
  // size: a font pushed around the title would leak into the popup the call opens.
  const std::string mark = ui::utf8(icons::named("dots-three"));
  ImFont* big = theme::font(theme::Family::Proportional, MORE_PT);
  const float mark_w = big ? big->CalcTextSizeA(MORE_PT, FLT_MAX, 0.0f, mark.c_str()).x : 16.0f;
  const float space_w = std::max(ImGui::CalcTextSize(" ").x, 1.0f);
  const std::string blank =
      std::string(static_cast<std::size_t>(std::ceil(mark_w / space_w)), ' ') + "##more-menus";
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  bool open = false;
  {
    const BarStyle bar;
    const float half = ImGui::GetStyle().ItemSpacing.x * 0.5f;
    open = begin_menu(blank.c_str());
    if (!open && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("menu.more").c_str());
    // The title's text starts half a spacing right of where the cursor stood.
    const float x = std::floor(at.x + half);
    const float y = at.y + (ImGui::GetFontSize() - MORE_PT) * 0.5f;
    if (big) dl->AddText(big, MORE_PT, ImVec2(x, y), theme::TEXT_PRIMARY_COL, mark.c_str());
  }
  if (open) {
    more_menu(menus, n, app, ui);
    ImGui::EndMenu();
  }
}

}  // namespace toolbar
