// The command table: every action a menu item, button, shortcut or the command palette can
// trigger is one `Command` byte, with its label key, icon glyph, key chord and single key, the
// display order and the chord table of the key handling. Pure lookups, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace command {

// Values 0 to 195; 192 is not a command and is never produced, listed or dispatched.
using Command = std::uint8_t;
inline constexpr unsigned COUNT = 196;  // table size, the gap included
inline constexpr Command GAP = 192;

bool valid(Command c);

// Key numbers in the interface's key order: arrows, editing keys, punctuation, digits, letters,
// function keys. Kept independent of any toolkit so that tables and tests read the same keys.
namespace key {
inline constexpr std::uint8_t Down = 0, Left = 1, Right = 2, Up = 3, Escape = 4, Tab = 5, Backspace = 6,
                              Enter = 7, Space = 8, Insert = 9, Delete = 10, Home = 11, End = 12,
                              PageUp = 13, PageDown = 14, Copy = 15, Cut = 16, Paste = 17, Colon = 18,
                              Comma = 19, Backslash = 20, Slash = 21, Pipe = 22, Question = 23,
                              Exclamation = 24, OpenBracket = 25, CloseBracket = 26, OpenCurly = 27,
                              CloseCurly = 28, Backtick = 29, Minus = 30, Period = 31, Plus = 32,
                              Equals = 33, Semicolon = 34, Quote = 35, Num0 = 36, A = 46, F1 = 72;
constexpr std::uint8_t digit(int d) { return static_cast<std::uint8_t>(Num0 + d); }
constexpr std::uint8_t letter(char c) { return static_cast<std::uint8_t>(A + (c - 'A')); }
constexpr std::uint8_t f(int n) { return static_cast<std::uint8_t>(F1 + n - 1); }
// True for the keys whose name is one ASCII letter or digit.
constexpr bool alnum(std::uint8_t k) { return k >= Num0 && k < F1; }
}  // namespace key

// A key chord. `command` is the primary modifier (Ctrl on Linux); `ctrl` is set only where the
// chord needs Ctrl itself on every platform; `mac_cmd` is never set.
struct Chord {
  bool alt = false, ctrl = false, shift = false, mac_cmd = false, command = false;
  std::uint8_t key = 0;
  friend bool operator==(const Chord&, const Chord&) = default;
};

// The UI text key of the command's label; empty for the gap.
std::string_view label_key(Command c);
// The command's glyph in the icon font (UTF-8, three bytes); empty for the gap.
std::string_view icon(Command c);
std::optional<Chord> shortcut(Command c);
std::optional<std::uint8_t> plain_key(Command c);

// Every command except 195, in the order menus and the palette walk them (194 values).
std::span<const Command> display_order();
inline constexpr Command SEARCH_ACTIONS = 195;

// The commands with a chord, from the display order with 195 appended, sorted stably by the
// number of Alt and Shift flags the chord needs, most first.
std::span<const Command> chord_order();

// The tool a tool command selects (0 to 23 in the `Tool` order); none for other commands.
std::optional<std::uint8_t> tool_of(Command c);

// The parts of the editor a command's work belongs to that this build does not carry yet.
// Such a command stays listed (menus, palette, keys) but is refused with a message.
enum class Module : std::uint8_t {
  Clipboard,      // copy and paste through the system clipboard
  Dialogs,        // new-layer, image-size, canvas-size and profile dialogs
  LayerTransfer,  // layers copied into another document
  ChannelsPanel,  // saved selections as alpha channels
  GradingPanels,  // colour grading, grade windows and gradient-shape layers
  LevelsPanel,    // levels and curves pickers
  FreeTransform,
  RefineEdge,
  ContentFill,
  FeatherDialog,
  CompareView,    // before / after views
  DevelopPanels,  // RAW develop, local masks and black and white
  Perspective,
  Liquify,
  FilmScan,      // film-negative conversion
  FilterDialog,  // filters and Apply Image
  CropTool,      // the crop frame on the canvas
};

// The module a command waits for; none when its work is carried out in this build.
std::optional<Module> awaits(Command c);

}  // namespace command
