// The interface's look: a dark style with an orange accent, the text faces (regular text, a
// semibold cut for headings, a small face for keyboard-key symbols, an icon font whose glyphs
// sit inside ordinary texts) and the five text styles. The faces are carried inside the program;
// a face the build did not embed is taken from the system's fonts instead.
//
// UI thread only. The toolkit's fonts have fixed pixel sizes, so every (family, size) the
// interface draws with is baked into the atlas, with only the icon code points in use; the atlas
// is baked again when the display scale changes or a size it lacks is asked for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ImGuiStyle;
struct ImGuiIO;
struct ImFont;
struct ImFontAtlas;

namespace theme {

namespace fs = std::filesystem;

struct Rgba8 {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba8&) const = default;
};

inline constexpr Rgba8 ACCENT{240, 166, 58, 255};
// The interface's two text colours: labels and values, and what is said in passing.
inline constexpr Rgba8 TEXT_PRIMARY{230, 230, 230, 255};
inline constexpr Rgba8 TEXT_SECONDARY{156, 156, 156, 255};
// A colour as ImGui packs it: alpha highest, then blue, green and red.
constexpr std::uint32_t packed(Rgba8 c) {
  return std::uint32_t{c.a} << 24 | std::uint32_t{c.b} << 16 | std::uint32_t{c.g} << 8 | c.r;
}
inline constexpr std::uint32_t TEXT_PRIMARY_COL = packed(TEXT_PRIMARY);
inline constexpr std::uint32_t TEXT_SECONDARY_COL = packed(TEXT_SECONDARY);
// The knob of a slider whose value is written across it, at rest and held: the theme's knobs are
// the text's own colour and the accent, under which the value could not be read.
inline constexpr Rgba8 VALUE_SLIDER_KNOB{112, 112, 112, 255};
inline constexpr Rgba8 VALUE_SLIDER_KNOB_HELD{150, 104, 36, 255};
// The selection background: the accent at 35 % strength, premultiplied.
inline constexpr Rgba8 SELECTION_PREMULTIPLIED{84, 58, 20, 89};

inline constexpr float ITEM_SPACING_X = 8, ITEM_SPACING_Y = 6;
inline constexpr float BUTTON_PADDING_X = 10, BUTTON_PADDING_Y = 5;
inline constexpr float MIN_WIDGET_HEIGHT = 26;
inline constexpr float COMBO_WIDTH = 150;

// Text sizes in points.
inline constexpr float SMALL_SIZE = 11, BODY_SIZE = 13, HEADING_SIZE = 14, MONO_SIZE = 12;

// The keyboard-key symbols of shortcut texts: tab, shift, control, command, option, erase, escape.
inline constexpr std::array<char32_t, 7> KEY_SYMBOLS{0x21E5, 0x21E7, 0x2303, 0x2318,
                                                     0x2325, 0x232B, 0x238B};
// The arrow-key symbols ⏴ ⏵ ⏶ ⏷ of shortcut texts. None of the program's faces has them, so
// the atlas draws them itself as solid triangles in every text font.
inline constexpr std::array<char32_t, 4> ARROW_SYMBOLS{0x23F4, 0x23F5, 0x23F6, 0x23F7};
// The private-use area where the icon font keeps its icons.
inline constexpr char32_t ICON_FIRST = 0xE000, ICON_LAST = 0xF8FF;

// Names on screen (files, documents, layers) may be in any script. Baking whole scripts into
// every size would make the atlas huge and its bake slow (CJK alone has over 20,000 characters),
// so the atlas carries, beyond its fixed ranges, only the characters the names shown so far
// use, up to this many; a character past it shows the fallback glyph. The toolkit's characters
// are 16 bits wide: characters beyond the basic plane are left out as well.
inline constexpr std::size_t NAME_GLYPHS_MAX = 4096;
inline constexpr char32_t NAME_GLYPH_LAST = 0xFFFF;

// The characters of `utf8` that the atlas's fixed ranges (text, key symbols, arrows, icons)
// leave out, each once, sorted; malformed bytes are skipped.
std::vector<char32_t> name_glyphs(std::string_view utf8);

// The icon glyphs the interface's texts and buttons name directly (menus, title bar, options
// bars, dialogs); the command icons are added by application creation.
std::span<const char32_t> fixed_icons();

// ---- font data ----

// A font file built into the program (generated from the font files at build time).
struct EmbeddedFont {
  std::string_view key;  // "plex", "plex-semibold", "phosphor", "keys"
  std::span<const unsigned char> bytes;
};
std::span<const EmbeddedFont> embedded_fonts();

// One face: its bytes and, for the log, what it is and where it came from.
struct Face {
  std::string name;                                         // e.g. "IBM Plex Sans Regular"
  std::string origin;                                       // "embedded" or the file's path
  std::shared_ptr<const std::vector<unsigned char>> owned;  // set when read from a file
  std::span<const unsigned char> bytes;
};

// The faces of each role; a missing one is left out of every family.
struct FontSet {
  std::optional<Face> text;      // IBM Plex Sans Regular, else DejaVu Sans
  std::optional<Face> semibold;  // IBM Plex Sans SemiBold, else DejaVu Sans Bold
  std::optional<Face> keys;      // Inter Regular (the seven key symbols)
  std::optional<Face> icons;     // Phosphor Regular
  std::optional<Face> fallback;  // DejaVu Sans: characters the faces above lack (★)
  std::optional<Face> cjk;       // Droid Sans Fallback: Chinese, Japanese and Korean names
};

// A whole file as a face; none when it cannot be read or is empty.
std::optional<Face> read_face(std::string name, const fs::path& file);
// Each role from the embedded faces, else from the system's font files. `embedded` is
// `embedded_fonts()` outside tests.
FontSet choose_fonts(std::span<const EmbeddedFont> embedded);
// The log line naming the face chosen for each role: "fonts: text IBM Plex Sans Regular
// (embedded), ..., icons none, ...".
std::string describe(const FontSet& set);

// ---- baked fonts ----

enum class Family : std::uint8_t { Proportional, Semibold, Monospace };

// The (family, size in points) pairs the panels, bars and dialogs draw with, baked from the
// start: a bake of the whole atlas on the interface thread costs a frame well over 50 ms, and
// meeting these sizes one by one as panels first show would bake it again and again. A size
// missing here still works; it is baked at the next frame.
inline constexpr std::array<std::pair<Family, float>, 28> INTERFACE_SIZES{{
    {Family::Proportional, 10.0f}, {Family::Proportional, 10.5f}, {Family::Proportional, 11.0f},
    {Family::Proportional, 11.5f}, {Family::Proportional, 12.0f}, {Family::Proportional, 12.5f},
    {Family::Proportional, 13.0f}, {Family::Proportional, 13.5f}, {Family::Proportional, 14.0f},
    {Family::Proportional, 15.0f}, {Family::Proportional, 16.0f}, {Family::Proportional, 18.0f},
    {Family::Proportional, 20.0f}, {Family::Proportional, 28.0f}, {Family::Proportional, 34.0f},
    {Family::Proportional, 36.0f}, {Family::Proportional, 40.0f}, {Family::Semibold, 11.5f},
    {Family::Semibold, 12.0f},     {Family::Semibold, 12.5f},     {Family::Semibold, 13.0f},
    {Family::Semibold, 13.5f},     {Family::Semibold, 14.0f},     {Family::Semibold, 15.0f},
    {Family::Semibold, 16.0f},     {Family::Semibold, 17.0f},     {Family::Semibold, 18.0f},
    {Family::Monospace, 10.5f},
}};

// The baked fonts of the five text styles; `body` is the atlas's default font.
struct Fonts {
  ImFont* small = nullptr;
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
  ImFont* mono = nullptr;
};

// The atlas's owner: bakes every (family, size) asked for at the display scale.
class FontBook {
 public:
  // `icons`: the icon code points in use (sorted or not, repeats allowed).
  FontBook(FontSet set, std::vector<char32_t> icons);
  ~FontBook();  // stops being the current book
  FontBook(const FontBook&) = delete;
  FontBook& operator=(const FontBook&) = delete;

  // Clears the atlas and bakes the five text styles and every size asked for so far at `scale`
  // pixels per point, then draws the arrow symbols. For each character the first face of the
  // family that has it wins: text face, icon font, key symbols, fallback face, the toolkit's
  // own font; headings start with the semibold face, then the icon font and the text face.
  // The renderer's font texture must be uploaded again afterwards.
  const Fonts& bake(ImGuiIO& io, float scale);
  // Before a frame: bakes again when the scale differs from the last bake or a size was asked
  // for that is not baked. True when it baked (the renderer then uploads the atlas again).
  bool refresh(ImGuiIO& io, float scale);

  // The baked font of (family, size in points). A size not baked yet is remembered for the
  // next `refresh` and the nearest baked size of the family stands in meanwhile.
  ImFont* get(Family family, float points);

  // A name about to be drawn: characters of it the atlas lacks are remembered and baked at the
  // next `refresh`, so that the name shows from the next frame on. Cheap for a name whose
  // characters are all known (every frame calls it for the names on screen).
  void want_text(std::string_view utf8);
  // The characters beyond the fixed ranges baked (or to be baked at the next refresh), sorted.
  const std::vector<char32_t>& name_glyphs() const { return names_; }

  const Fonts& styles() const { return styles_; }
  float scale() const { return scale_; }
  const FontSet& faces() const { return set_; }

 private:
  ImFont* bake_one(ImGuiIO& io, Family family, float px);

  FontSet set_;
  std::vector<unsigned short> icon_ranges_;  // the toolkit's range list, zero-terminated
  std::vector<char32_t> names_;              // sorted
  std::vector<unsigned short> text_ranges_;  // the fixed text ranges and `names_`
  std::vector<unsigned short> name_ranges_;  // `names_` alone (empty: none)
  std::map<std::pair<Family, float>, ImFont*> baked_;
  bool wanted_new_ = false;
  float scale_ = 0.0f;
  Fonts styles_;
};

// The book that `font` reads; set by application creation (none in headless tests).
void set_current(FontBook* book);
FontBook* current();
// `current()->get(family, points)`, or the toolkit's default font without a book.
ImFont* font(Family family, float points);
// `current()->want_text(utf8)`; nothing without a book.
void want_text(std::string_view utf8);

// Once the renderer holds the font atlas as a texture, the atlas's own pixels (an alpha and an
// RGBA copy) and its copies of the font files are dead weight: with every size the panels ask
// for they come to tens of megabytes. The glyphs stay usable, and a bake adds its fonts again
// from the files the book keeps. Between frames only.
void release_atlas_copies(ImFontAtlas& atlas);

// The dark style with the accent, spacing and widget looks of the interface.
void apply(ImGuiStyle& style);

}  // namespace theme
