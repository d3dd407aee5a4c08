// The interface's look: a dark style with an orange accent, the text faces (regular text, a
// semibold cut for headings, a small face for keyboard-key symbols, an icon font whose glyphs
// sit inside ordinary texts) and the five text styles. Installed once on the UI thread before
// the first frame; fonts are baked again when the display scale changes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

struct ImGuiStyle;
struct ImGuiIO;
struct ImFont;

namespace theme {

namespace fs = std::filesystem;

struct Rgba8 {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba8&) const = default;
};

inline constexpr Rgba8 ACCENT{240, 166, 58, 255};
// The selection background: the accent at 35 % strength, premultiplied.
inline constexpr Rgba8 SELECTION_PREMULTIPLIED{84, 58, 20, 89};

inline constexpr float ITEM_SPACING_X = 8, ITEM_SPACING_Y = 6;
inline constexpr float BUTTON_PADDING_X = 10, BUTTON_PADDING_Y = 5;
inline constexpr float MIN_WIDGET_HEIGHT = 26;
inline constexpr float COMBO_WIDTH = 150;

// Text sizes in points.
inline constexpr float SMALL_SIZE = 11, BODY_SIZE = 13, HEADING_SIZE = 14, MONO_SIZE = 12;

// The keyboard-key symbols of shortcut texts: tab, shift, control, command, option, erase, escape.
inline constexpr std::array<char32_t, 7> KEY_SYMBOLS{0x21E5, 0x21E7, 0x2303, 0x2318, 0x2325, 0x232B, 0x238B};
// The private-use area where the icon font keeps its icons.
inline constexpr char32_t ICON_FIRST = 0xE000, ICON_LAST = 0xF8FF;

// Font files found on this system for each role; a missing one is left out of every family.
struct FontFiles {
  std::optional<fs::path> text;      // IBM Plex Sans Regular, else DejaVu Sans
  std::optional<fs::path> semibold;  // IBM Plex Sans SemiBold, else DejaVu Sans Bold
  std::optional<fs::path> keys;      // Inter Regular (the seven key symbols)
  std::optional<fs::path> icons;     // the icon font
  std::optional<fs::path> fallback;  // DejaVu Sans, for characters the faces above lack (★)
};

// Looks for each role's file among the installed system fonts (first existing candidate).
FontFiles find_fonts();

// The baked fonts of the five text styles; `body` is the atlas's default font.
struct Fonts {
  ImFont* small = nullptr;
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
  ImFont* mono = nullptr;
};

// Clears the atlas and bakes every style at `scale` pixels per point: the text face first, then
// the icon font, the key symbols, the fallback face and the toolkit's default font merged in that
// order (for each character the first face that has it wins); headings start with the semibold
// face. Missing files are skipped, so the interface always gets at least the toolkit's own font.
// The renderer's font texture must be rebuilt afterwards.
Fonts install_fonts(ImGuiIO& io, const FontFiles& files, float scale = 1.0f);

// The dark style with the accent, spacing and widget looks of the interface.
void apply(ImGuiStyle& style);

}  // namespace theme
