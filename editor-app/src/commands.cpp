/*
 * Serves the fixed facts about each command from tables built at compile time: its text key, icon,
 * key chord or plain key, tool number, and the module it still waits for. A command is a small
 * number that indexes the label and glyph arrays directly and is searched for in the other tables,
 * where a missing row means the command has no such property. The same literal numbers tie all the
 * tables together, so a command's number has to mean the same thing in each of them. Two orders
 * are served beside the facts: one for display, and one for trying chords, which is derived from
 * the first on first use.
 */
#include "commands.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace command {
namespace {

// The position in this list is the command number. With six entries a row, "tool.move" is the
// third of the row that starts at 102, so it is 104, the number the plain-key and tool tables use
// for it. An entry inserted or removed in the middle would shift every later label while the
// literal numbers in the other tables stayed put.
constexpr std::array<std::string_view, COUNT> LABELS = {
    "open.photo", "place.image", "cmd.merge", "save", "save.as", "quit",
    "psd.depth.to8", "export.as", "tab.close", "tab.next", "tab.prev", "undo",
    "cmd.cut", "cmd.copy", "cmd.copy.merged", "cmd.paste", "cmd.recent.clear", "cmd.gamut.warning",
    "cmd.rulers", "cmd.guides", "cmd.guides.clear", "cmd.ruler.px", "cmd.ruler.cm", "cmd.ruler.in",
    "redo", "layer.new.dialog", "layer.new.adjustment", "layer.new", "layer.duplicate", "layer.dup.new.doc.cmd",
    "cmd.group", "cmd.channel.save", "cmd.channel.load", "cmd.channel.delete", "cmd.channel.rgb", "cmd.channel.red",
    "cmd.channel.green", "cmd.channel.blue", "cmd.channel.4", "cmd.ungroup", "cmd.clip", "cmd.group.new",
    "cmd.radial", "cmd.linear", "layer.delete", "layer.add.mask", "layer.toggle.mask", "layer.up",
    "layer.down", "cmd.transform", "cmd.transform.apply", "cmd.transform.cancel", "cmd.select.all", "cmd.deselect",
    "cmd.select.invert", "cmd.select.delete", "cmd.crop.selection", "cmd.image.size", "cmd.canvas.size", "cmd.grade",
    "cmd.grade.node", "cmd.grade.lut", "cmd.grade.qualifier", "cmd.grade.matte", "cmd.levels.black", "cmd.levels.gray",
    "cmd.levels.white", "cmd.levels.auto", "cmd.curves.point", "cmd.window.circle", "cmd.window.rect", "cmd.window.linear",
    "cmd.window.polygon", "cmd.window.selection", "cmd.refine", "refine.apply", "cmd.refine.cancel", "cmd.content.fill",
    "cmd.content.fill.apply", "cmd.content.fill.cancel", "cmd.select.feather", "cmd.feather.apply", "cmd.feather.cancel", "cmd.compare.before",
    "cmd.compare.split", "cmd.layers.panel", "cmd.side.hide", "cmd.fullscreen", "cmd.raw.wb.pick", "cmd.raw.wb.auto",
    "cmd.mask.linear", "cmd.mask.radial", "cmd.mask.brush", "cmd.mask.overlay", "cmd.perspective", "persp.apply",
    "cmd.perspective.cancel", "cmd.rotate.cw", "cmd.rotate.ccw", "cmd.rotate.180", "cmd.flip.image.h", "cmd.flip.image.v",
    "cmd.flip.layer.h", "cmd.flip.layer.v", "tool.move", "tool.marquee", "tool.lasso", "tool.polylasso",
    "tool.maglasso", "tool.crop", "tool.heal", "tool.patch", "tool.remove", "tool.bucket",
    "tool.gradient", "tool.pen", "tool.quick", "tool.wand", "tool.liquify", "cmd.path.select",
    "cmd.path.delete", "cmd.liquify.apply", "cmd.liquify.cancel", "cmd.liquify.reset", "cmd.apply.image", "cmd.invert",
    "cmd.scan.convert", "cmd.scan.bake", "cmd.scan.remove", "cmd.flatten", "cmd.profile.convert", "cmd.profile.assign",
    "cmd.mode.rgb", "cmd.mode.gray", "cmd.mode.lab", "cmd.mode.cmyk", "cmd.mode.8", "cmd.mode.16",
    "cmd.filter.gaussian", "cmd.filter.motion", "cmd.filter.highpass", "cmd.filter.unsharp", "cmd.filter.noise", "cmd.filter.median",
    "cmd.filter.minimum", "cmd.filter.maximum", "cmd.filter.defringe", "cmd.preset.save.develop", "cmd.preset.save.edit", "cmd.raw.process",
    "cmd.raw.image.layer", "cmd.raw.bw", "cmd.raw.duplicate.bw", "cmd.raw.export.negative", "cmd.raw.bw.photo", "cmd.raw.bw.families",
    "cmd.raw.bw.zones.photo", "cmd.raw.bw.zone.map", "cmd.develop.copy", "cmd.develop.paste", "cmd.develop.paste.all", "cmd.lib.toggle",
    "cmd.lib.folder", "cmd.filter.repeat", "cmd.filter.apply", "cmd.filter.cancel", "tool.clone", "cmd.crop.apply",
    "cmd.crop.reset", "cmd.straighten", "tool.hand", "tool.zoom", "tool.brush", "tool.mixer",
    "tool.eraser", "tool.dodge", "tool.burn", "tool.eyedropper", "cmd.zoom.in", "cmd.zoom.out",
    "cmd.zoom.fit", "cmd.zoom.100", "cmd.reset.adjust", "cmd.swap.colors", "cmd.default.colors", "cmd.brush.smaller",
    "cmd.brush.bigger", "cmd.brush.softer", "cmd.brush.harder", "cmd.language", "cmd.settings", "cmd.about",
    "", "cmd.updates.check", "cmd.sample", "search.actions",
};

using C = Chord;
// The flags are given by position, so a change in the order of Chord's fields would silently
// change the meaning of these rows. No two rows hold the same combination, though many share a
// key: 3, 4 and 60 all use S and differ only in their flags. Rows are sorted by number for the
// reader; the lookup does not depend on it.
constexpr std::pair<Command, Chord> CHORDS[] = {
    {0, C{false, false, false, false, true, key::letter('O')}},
    {3, C{false, false, false, false, true, key::letter('S')}},
    {4, C{false, false, true, false, true, key::letter('S')}},
    {5, C{false, false, false, false, true, key::letter('Q')}},
    {7, C{true, false, true, false, true, key::letter('W')}},
    {8, C{false, false, false, false, true, key::letter('W')}},
    {9, C{false, true, false, false, false, key::Tab}},
    {10, C{false, true, true, false, false, key::Tab}},
    {11, C{false, false, false, false, true, key::letter('Z')}},
    {12, C{false, false, false, false, true, key::letter('X')}},
    {13, C{false, false, false, false, true, key::letter('C')}},
    {14, C{false, false, true, false, true, key::letter('C')}},
    {15, C{false, false, false, false, true, key::letter('V')}},
    {17, C{false, false, true, false, true, key::letter('Y')}},
    {18, C{false, false, false, false, true, key::letter('R')}},
    {19, C{false, false, false, false, true, key::Semicolon}},
    {24, C{false, false, true, false, true, key::letter('Z')}},
    {25, C{false, false, true, false, true, key::letter('N')}},
    {27, C{true, false, true, false, true, key::letter('N')}},
    {28, C{false, false, false, false, true, key::letter('J')}},
    {30, C{false, false, false, false, true, key::letter('G')}},
    {34, C{false, false, false, false, true, key::digit(2)}},
    {35, C{false, false, false, false, true, key::digit(3)}},
    {36, C{false, false, false, false, true, key::digit(4)}},
    {37, C{false, false, false, false, true, key::digit(5)}},
    {38, C{false, false, false, false, true, key::digit(6)}},
    {39, C{false, false, true, false, true, key::letter('G')}},
    {40, C{true, false, false, false, true, key::letter('G')}},
    {49, C{false, false, false, false, true, key::letter('T')}},
    {52, C{false, false, false, false, true, key::letter('A')}},
    {53, C{false, false, false, false, true, key::letter('D')}},
    {54, C{false, false, true, false, true, key::letter('I')}},
    {57, C{true, false, false, false, true, key::letter('I')}},
    {59, C{true, false, false, false, true, key::letter('E')}},
    {60, C{true, false, false, false, false, key::letter('S')}},
    {63, C{false, false, true, false, false, key::letter('H')}},
    {74, C{true, false, false, false, true, key::letter('R')}},
    {80, C{false, false, true, false, false, key::f(6)}},
    {85, C{false, false, false, false, false, key::f(7)}},
    {88, C{false, false, true, false, false, key::letter('W')}},
    {89, C{false, false, true, false, true, key::letter('U')}},
    {90, C{false, false, true, false, false, key::letter('M')}},
    {91, C{false, false, true, false, false, key::letter('R')}},
    {92, C{false, false, true, false, false, key::letter('K')}},
    {93, C{false, false, true, false, false, key::letter('O')}},
    {94, C{false, false, true, false, true, key::letter('T')}},
    {118, C{false, false, true, false, true, key::letter('X')}},
    {119, C{false, false, false, false, true, key::Enter}},
    {125, C{false, false, false, false, true, key::letter('I')}},
    {158, C{true, false, false, false, true, key::letter('C')}},
    {159, C{true, false, false, false, true, key::letter('V')}},
    {161, C{false, false, true, false, true, key::letter('L')}},
    {162, C{true, false, false, false, true, key::letter('O')}},
    {163, C{true, false, false, false, true, key::letter('F')}},
    {178, C{false, false, false, false, true, key::Equals}},
    {179, C{false, false, false, false, true, key::Minus}},
    {180, C{false, false, false, false, true, key::digit(0)}},
    {181, C{false, false, false, false, true, key::digit(1)}},
    {190, C{false, false, false, false, true, key::Comma}},
    {195, C{false, false, false, false, true, key::letter('K')}},
};

// Single keys, each used by one row. No command here also has a row among the chords, so a command
// has one kind of key or the other. The curly braces have rows of their own, 187 and 188, instead
// of being written as brackets with a modifier.
constexpr std::pair<Command, std::uint8_t> PLAIN_KEYS[] = {
    {83, key::Backslash},
    {84, key::letter('Y')},
    {86, key::Tab},
    {87, key::letter('F')},
    {104, key::letter('V')},
    {105, key::letter('M')},
    {106, key::letter('L')},
    {109, key::letter('C')},
    {110, key::letter('J')},
    {113, key::letter('G')},
    {115, key::letter('P')},
    {116, key::letter('W')},
    {166, key::letter('S')},
    {170, key::letter('H')},
    {171, key::letter('Z')},
    {172, key::letter('B')},
    {174, key::letter('E')},
    {175, key::letter('O')},
    {177, key::letter('I')},
    {183, key::letter('X')},
    {184, key::letter('D')},
    {185, key::OpenBracket},
    {186, key::CloseBracket},
    {187, key::OpenCurly},
    {188, key::CloseCurly},
};

// Presentation order is kept apart from the numbers, so a command can be moved on display without
// renumbering anything: 182 follows 44 here, and 149 to 157 stand between 93 and 94. Each number
// from 0 to 194 appears once except 192, which is left out; 195 is not listed either.
constexpr Command DISPLAY_ORDER[] = {
    0, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 26, 25, 27, 28, 29, 30, 39, 40, 41, 42, 43, 45, 46, 47, 48,
    44, 182, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66,
    67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86,
    87, 88, 89, 90, 91, 92, 93, 149, 150, 151, 152, 153, 154, 155, 156, 157, 94, 95, 96, 31,
    32, 33, 34, 35, 36, 37, 38, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 116,
    117, 115, 119, 120, 109, 167, 168, 169, 110, 111, 112, 166, 118, 121, 122, 123, 124, 125, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 163, 138, 139, 140, 141, 142, 143, 144, 145, 146,
    147, 148, 158, 159, 160, 161, 162, 164, 165, 172, 173, 174, 113, 114, 175, 176, 177, 170, 171, 180,
    181, 178, 179, 183, 184, 185, 186, 187, 188, 189, 190, 191, 193, 194,
};
// Checks the length alone: 195 numbers less the one left out. A new command in the list has to
// raise this figure too, and a number listed twice in place of another would still pass.
static_assert(std::size(DISPLAY_ORDER) == 194);

// Glyphs of the icon font live in the private-use area from U+E000. Related commands share one:
// the channel views, the apply commands and the cancel commands.
constexpr char32_t glyph_of(unsigned c) {
  // Cases that share a picture return the code point of one member of the group, so the glyph
  // positions of the other members are not used.
  switch (c) {
    case 34: case 35: case 36: case 37: case 38:
      return 0xE000 + 34;
    // Only these three apply commands share the picture; others, such as 75 and 78, take their own
    // glyph through the default.
    case 50: case 121: case 164:
      return 0xE000 + 50;
    // Closing a tab, command 8, uses the cancel picture as well.
    case 8: case 51: case 76: case 79: case 82: case 96: case 122: case 165:
      return 0xE000 + 51;
    default:
      // The command number is the offset into the font: 0 gives U+E000 and 49 gives U+E031.
      // Renumbering a command therefore changes its icon too.
      return 0xE000 + c;
  }
}

// One icon as UTF-8. Code points from U+E000 up to U+FFFF take three bytes; the fourth stays zero,
// so the bytes are also a terminated string.
struct Glyph {
  char bytes[4] = {};
};
// Encodes every icon once, at compile time, so that looking one up later only makes a view of
// stored bytes.
constexpr std::array<Glyph, COUNT> make_glyphs() {
  std::array<Glyph, COUNT> out{};
  for (unsigned c = 0; c < COUNT; ++c) {
    // The unused number keeps zero bytes; icon() refuses it before reading them.
    if (c == GAP) continue;
    const char32_t g = glyph_of(c);
    // The three-byte UTF-8 form: the top 4 bits, then 6 and 6. For command 34, U+E022 becomes EE
    // 80 A2; for 195, U+E0C3 becomes EE 83 83, where the middle byte carries the bits above the
    // lowest six.
    out[c].bytes[0] = static_cast<char>(0xE0 | (g >> 12));
    out[c].bytes[1] = static_cast<char>(0x80 | ((g >> 6) & 0x3F));
    out[c].bytes[2] = static_cast<char>(0x80 | (g & 0x3F));
  }
  return out;
}
// Has static storage, which the views returned by icon() rely on.
constexpr std::array<Glyph, COUNT> GLYPHS = make_glyphs();

// Maps commands to tool numbers. The numbers 0 to 23 each appear once but do not follow command
// order: 109 is tool 8, while 115 is tool 7.
constexpr std::pair<Command, std::uint8_t> TOOLS[] = {
    {104, 0}, {105, 1}, {106, 2}, {107, 3}, {108, 4}, {109, 8},  {110, 14}, {111, 15},
    {112, 16}, {113, 17}, {114, 18}, {115, 7}, {116, 5}, {117, 6}, {118, 20}, {166, 19},
    {170, 22}, {171, 23}, {172, 9}, {173, 10}, {174, 11}, {175, 12}, {176, 13}, {177, 21},
};

// Commands whose work lives in a module this build does not carry yet, grouped by module.
using M = Module;
// clang-format off
constexpr std::pair<Command, Module> AWAITING[] = {
    {12, M::Clipboard}, {13, M::Clipboard}, {14, M::Clipboard}, {15, M::Clipboard},
    {25, M::Dialogs}, {57, M::Dialogs}, {58, M::Dialogs}, {130, M::Dialogs},
    {131, M::Dialogs},
    {29, M::LayerTransfer},
    {31, M::ChannelsPanel}, {32, M::ChannelsPanel}, {33, M::ChannelsPanel},
    {42, M::GradingPanels}, {43, M::GradingPanels}, {59, M::GradingPanels}, {60, M::GradingPanels},
    {61, M::GradingPanels}, {62, M::GradingPanels}, {63, M::GradingPanels}, {69, M::GradingPanels},
    {70, M::GradingPanels}, {71, M::GradingPanels}, {72, M::GradingPanels}, {73, M::GradingPanels},
    {64, M::LevelsPanel}, {65, M::LevelsPanel}, {66, M::LevelsPanel}, {67, M::LevelsPanel},
    {68, M::LevelsPanel},
    {49, M::FreeTransform}, {50, M::FreeTransform}, {51, M::FreeTransform},
    {74, M::RefineEdge}, {75, M::RefineEdge},
    {77, M::ContentFill}, {78, M::ContentFill},
    {80, M::FeatherDialog}, {81, M::FeatherDialog},
    {83, M::CompareView}, {84, M::CompareView},
    {88, M::DevelopPanels}, {89, M::DevelopPanels}, {90, M::DevelopPanels}, {91, M::DevelopPanels},
    {92, M::DevelopPanels}, {93, M::DevelopPanels}, {149, M::DevelopPanels}, {150, M::DevelopPanels},
    {151, M::DevelopPanels}, {152, M::DevelopPanels}, {154, M::DevelopPanels}, {155, M::DevelopPanels},
    {156, M::DevelopPanels}, {157, M::DevelopPanels},
    {94, M::Perspective}, {95, M::Perspective},
    {121, M::Liquify}, {122, M::Liquify}, {123, M::Liquify},
    {126, M::FilmScan}, {127, M::FilmScan},
    {124, M::FilterDialog}, {138, M::FilterDialog}, {139, M::FilterDialog}, {140, M::FilterDialog},
    {141, M::FilterDialog}, {142, M::FilterDialog}, {143, M::FilterDialog}, {144, M::FilterDialog},
    {145, M::FilterDialog}, {146, M::FilterDialog}, {163, M::FilterDialog}, {164, M::FilterDialog},
    {167, M::CropTool}, {169, M::CropTool},
};
// clang-format on

template <class T, std::size_t N>
constexpr const T* find_in(const std::pair<Command, T> (&table)[N], Command c) {
  // Bound by reference on purpose: the address returned must be that of the table's own element,
  // and a copy made by the loop would be gone on return. The scan is linear and the first matching
  // row wins.
  for (const auto& [id, v] : table)
    if (id == c) return &v;
  // Null means that the command has no row, which the callers turn into an empty optional. A
  // number out of range ends here too, so they need no bounds check.
  return nullptr;
}

// Sort weight for chord_order: 2 for a chord with both Alt and Shift, 1 with either, 0 with
// neither or without a chord. Other modifiers do not count.
int alt_shift_count(Command c) {
  const auto ch = shortcut(c);
  return ch ? int(ch->alt) + int(ch->shift) : 0;
}

}  // namespace

// Both tests are needed: the gap lies within the range of the arrays but stands for no command.
bool valid(Command c) { return c < COUNT && c != GAP; }

// Checks the range only, so the gap yields whatever its table entry holds. Out of range gives an
// empty view instead of reading past the array.
std::string_view label_key(Command c) { return c < COUNT ? LABELS[c] : std::string_view{}; }

// The view points into the static table and stays valid for the whole run. The length is given
// explicitly, so the trailing zero byte is not part of it.
std::string_view icon(Command c) {
  if (!valid(c)) return {};
  return std::string_view(GLYPHS[c].bytes, 3);
}

// Returns a copy of the chord. Empty covers commands with only a plain key as well as those with
// no key at all.
std::optional<Chord> shortcut(Command c) {
  if (const Chord* ch = find_in(CHORDS, c)) return *ch;
  return std::nullopt;
}

std::optional<std::uint8_t> plain_key(Command c) {
  if (const std::uint8_t* k = find_in(PLAIN_KEYS, c)) return *k;
  return std::nullopt;
}

std::span<const Command> display_order() { return DISPLAY_ORDER; }

// Chords in the order to try them, those with more of Alt and Shift first, so that a caller going
// down the list meets the more specific chord on a key before the simpler one. The list is built
// on the first call, and later calls return a view of the same vector.
std::span<const Command> chord_order() {
  static const std::vector<Command> order = [] {
    std::vector<Command> all(std::begin(DISPLAY_ORDER), std::end(DISPLAY_ORDER));
    // Added by hand because the display order does not contain it. Standing last, it also stays
    // last among chords of equal weight.
    all.push_back(SEARCH_ACTIONS);
    // Commands without a chord go before the sort; they would otherwise remain in the list, mixed
    // with the chords of weight 0.
    std::erase_if(all, [](Command c) { return !shortcut(c); });
    // The sort has to be stable: commands of equal weight keep their display order, which makes
    // the result predictable.
    std::stable_sort(all.begin(), all.end(),
                     [](Command a, Command b) { return alt_shift_count(a) > alt_shift_count(b); });
    return all;
  }();
  return order;
}

// Empty for a command that does not choose a tool.
std::optional<std::uint8_t> tool_of(Command c) {
  if (const std::uint8_t* t = find_in(TOOLS, c)) return *t;
  return std::nullopt;
}

// Names the module whose absence keeps the command from working; empty means only that the table
// lists none, which is also the answer for a number that is no command.
std::optional<Module> awaits(Command c) {
  if (const Module* m = find_in(AWAITING, c)) return *m;
  return std::nullopt;
}

}  // namespace command
