#include "theme.hpp"

#include <imgui.h>

#include <cmath>
#include <initializer_list>
#include <system_error>

namespace theme {

namespace {

// Latin, punctuation, currency, letter-like symbols, arrows, technical and geometric shapes
// (the key symbols, ⏴–⏷) and miscellaneous symbols (★).
constexpr ImWchar TEXT_RANGES[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x21FF, 0x2200,
                                   0x23FF, 0x25A0, 0x26FF, 0};
constexpr ImWchar KEY_RANGES[] = {0x21E5, 0x21E5, 0x21E7, 0x21E7, 0x2303, 0x2303, 0x2318, 0x2318,
                                  0x2325, 0x2325, 0x232B, 0x232B, 0x238B, 0x238B, 0};
constexpr ImWchar ICON_RANGES[] = {static_cast<ImWchar>(ICON_FIRST), static_cast<ImWchar>(ICON_LAST), 0};

std::optional<fs::path> first_existing(std::initializer_list<const char*> candidates) {
  std::error_code ec;
  for (const char* c : candidates)
    if (fs::is_regular_file(c, ec)) return fs::path(c);
  return std::nullopt;
}

ImVec4 color(Rgba8 c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }
ImVec4 gray(int n) { return color({std::uint8_t(n), std::uint8_t(n), std::uint8_t(n), 255}); }

// One text style: `primary` first, then the other faces merged in family order.
ImFont* bake(ImGuiIO& io, const std::optional<fs::path>& primary, const FontFiles& f, float px) {
  ImFont* font = nullptr;
  auto add = [&](const std::optional<fs::path>& file, const ImWchar* ranges) {
    if (!file) return;
    ImFontConfig cfg;
    cfg.MergeMode = font != nullptr;
    cfg.OversampleH = 2;
    ImFont* added = io.Fonts->AddFontFromFileTTF(file->c_str(), px, &cfg, ranges);
    if (!font) font = added;
  };
  add(primary, TEXT_RANGES);
  add(f.icons, ICON_RANGES);
  // In headings the regular face still answers what the semibold one lacks.
  if (primary != f.text) add(f.text, TEXT_RANGES);
  add(f.keys, KEY_RANGES);
  add(f.fallback, TEXT_RANGES);
  ImFontConfig def;
  def.MergeMode = font != nullptr;
  def.SizePixels = px;
  ImFont* d = io.Fonts->AddFontDefault(&def);
  return font ? font : d;
}

}  // namespace

FontFiles find_fonts() {
  FontFiles f;
  f.text = first_existing({"/usr/share/fonts/opentype/ibm-plex/IBMPlexSans-Regular.otf",
                           "/usr/share/fonts/truetype/ibm-plex/IBMPlexSans-Regular.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  f.semibold = first_existing({"/usr/share/fonts/opentype/ibm-plex/IBMPlexSans-SemiBold.otf",
                               "/usr/share/fonts/truetype/ibm-plex/IBMPlexSans-SemiBold.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"});
  f.keys = first_existing({"/usr/share/fonts/opentype/inter/Inter-Regular.otf"});
  // No Debian package carries the icon font; icons show the toolkit's fallback glyph until one
  // is installed here.
  f.icons = first_existing({"/usr/share/fonts/truetype/phosphor/Phosphor.ttf"});
  f.fallback = first_existing({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  return f;
}

Fonts install_fonts(ImGuiIO& io, const FontFiles& files, float scale) {
  if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
  io.Fonts->Clear();
  Fonts out;
  // The first font added is the atlas's default: body text.
  out.body = bake(io, files.text, files, BODY_SIZE * scale);
  out.small = bake(io, files.text, files, SMALL_SIZE * scale);
  out.heading = bake(io, files.semibold, files, HEADING_SIZE * scale);
  ImFontConfig mono;
  mono.SizePixels = MONO_SIZE * scale;
  out.mono = io.Fonts->AddFontDefault(&mono);
  io.FontDefault = out.body;
  io.FontGlobalScale = 1.0f / scale;
  return out;
}

void apply(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  style.ItemSpacing = ImVec2(ITEM_SPACING_X, ITEM_SPACING_Y);
  style.FramePadding = ImVec2(BUTTON_PADDING_X, BUTTON_PADDING_Y);
  style.WindowRounding = 10;
  style.ChildRounding = 6;
  style.FrameRounding = 6;
  style.GrabRounding = 6;
  style.TabRounding = 6;
  style.PopupRounding = 8;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 0;  // idle widgets have no outline

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = gray(230);
  c[ImGuiCol_WindowBg] = gray(47);
  c[ImGuiCol_ChildBg] = gray(47);
  c[ImGuiCol_PopupBg] = gray(47);
  c[ImGuiCol_MenuBarBg] = gray(47);
  c[ImGuiCol_Border] = gray(66);
  c[ImGuiCol_Separator] = gray(66);
  c[ImGuiCol_FrameBg] = gray(34);  // text fields and wells
  c[ImGuiCol_FrameBgHovered] = gray(70);
  c[ImGuiCol_FrameBgActive] = gray(82);
  c[ImGuiCol_Button] = gray(58);
  c[ImGuiCol_ButtonHovered] = gray(70);
  c[ImGuiCol_ButtonActive] = gray(82);
  c[ImGuiCol_Header] = gray(70);  // an open menu or combo entry
  c[ImGuiCol_HeaderHovered] = gray(70);
  c[ImGuiCol_HeaderActive] = gray(82);
  c[ImGuiCol_Tab] = gray(58);
  c[ImGuiCol_TabHovered] = gray(70);
  c[ImGuiCol_TabActive] = gray(82);
  c[ImGuiCol_TableRowBgAlt] = gray(52);
  c[ImGuiCol_CheckMark] = color(ACCENT);
  c[ImGuiCol_SliderGrab] = gray(230);
  c[ImGuiCol_SliderGrabActive] = color(ACCENT);
  c[ImGuiCol_NavHighlight] = color(ACCENT);
  c[ImGuiCol_DragDropTarget] = color(ACCENT);
  // The toolkit blends with straight alpha: the premultiplied selection is divided back out.
  const auto& s = SELECTION_PREMULTIPLIED;
  const float a = s.a / 255.0f;
  c[ImGuiCol_TextSelectedBg] = ImVec4(s.r / 255.0f / a, s.g / 255.0f / a, s.b / 255.0f / a, a);
}

}  // namespace theme
