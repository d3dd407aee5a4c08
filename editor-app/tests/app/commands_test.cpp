/*
 * Pins down the command table as the rest of the program sees it: values, label keys, glyphs,
 * families, shortcuts, listing orders and tool indices. Broad rules are checked by walking
 * command::all(), and hand-picked commands then fix exact answers, so an edit that keeps the rules
 * but moves a listed entry still fails. The tests share no state and can run in any order. The
 * last one leaves the table and checks how SDL key codes become the key numbers that chords use.
 */
#include "app/commands.hpp"

#include <SDL2/SDL_keycode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "app/shortcuts.hpp"

namespace {

using command::Command;
using C = command::Command;

TEST(CommandTable, ValuesLabelsAndIcons) {
  // The value 192 and values past the table name no command.
  for (const unsigned v : {192u, 196u, 255u}) {
    EXPECT_FALSE(command::from_value(v)) << v;
    // The cast makes a Command that has no table entry. Each lookup has to answer such a value
    // with an empty result, so callers need not call valid() first.
    const auto raw = static_cast<Command>(v);
    EXPECT_FALSE(command::valid(raw));
    EXPECT_TRUE(command::label_key(raw).empty());
    EXPECT_TRUE(command::icon(raw).empty());
    EXPECT_FALSE(command::shortcut(raw));
    EXPECT_FALSE(command::plain_key(raw));
  }
  // A label used twice would collapse into one entry here and leave the set smaller than the
  // table.
  std::set<std::string_view> labels;
  for (const Command c : command::all()) {
    EXPECT_EQ(command::from_value(command::value(c)), c);
    EXPECT_FALSE(command::label_key(c).empty()) << int(command::value(c));
    labels.insert(command::label_key(c));
    const auto glyph = command::icon(c);
    // This is an ASSERT because the next check reads glyph[0]. Three bytes with a lead byte of the
    // form 1110xxxx are one UTF-8 character from U+0800 to U+FFFF; U+E000, for example, is EE 80
    // 80, and 0xEE & 0xF0 gives 0xE0.
    ASSERT_EQ(glyph.size(), 3u) << int(command::value(c));
    EXPECT_EQ(static_cast<unsigned char>(glyph[0]) & 0xF0, 0xE0) << int(command::value(c));
  }
  // The values 0 to 195 are 196 numbers; the gap at 192 leaves 195 commands.
  EXPECT_EQ(command::all().size(), 195u);
  EXPECT_EQ(labels.size(), 195u);  // the label key is each command's identity
  // The values are fixed: files and the icon font are written in them.
  const std::pair<Command, unsigned> values[] = {
      {C::OpenPhoto, 0}, {C::Quit, 5},    {C::ViewComposite, 34}, {C::ToolMove, 104},
      {C::ModeRgb, 132}, {C::About, 191}, {C::CheckUpdates, 193}, {C::SearchActions, 195}};
  for (const auto& [c, v] : values) EXPECT_EQ(command::value(c), v);
  // Label keys share no common prefix: "open.photo" and "search.actions" stand without "cmd.", so
  // a key cannot be built or recognised by that prefix.
  EXPECT_EQ(command::label_key(C::OpenPhoto), "open.photo");
  EXPECT_EQ(command::label_key(C::About), "cmd.about");
  EXPECT_EQ(command::label_key(C::CheckUpdates), "cmd.updates.check");
  EXPECT_EQ(command::label_key(C::SearchActions), "search.actions");
  EXPECT_EQ(command::label_key(C::ModeCmyk), "cmd.mode.cmyk");
  // Shared glyphs: channel views, apply commands, cancel commands.
  EXPECT_EQ(command::icon(C::ViewComposite), command::icon(C::ViewChannel4));
  EXPECT_EQ(command::icon(C::ApplyTransform), command::icon(C::ApplyFilter));
  EXPECT_EQ(command::icon(C::CloseTab), command::icon(C::CancelFilter));
  EXPECT_NE(command::icon(C::OpenPhoto), command::icon(C::PlaceImage));
}

TEST(CommandTable, Families) {
  using command::Family;
  // A family is not one run of values: OpenPhoto (0) and SearchActions (195) are both File, while
  // ToolMove (104) between them is Tool.
  const std::pair<Command, Family> cases[] = {
      {C::OpenPhoto, Family::File},         {C::ExportNegative, Family::File},
      {C::SearchActions, Family::File},     {C::Undo, Family::EditView},
      {C::BrushHarder, Family::EditView},   {C::ToolHand, Family::Tool},
      {C::ToolEyedropper, Family::Tool},    {C::ViewChannel4, Family::Layer},
      {C::ResetAdjustments, Family::Layer}, {C::Straighten, Family::Selection},
      {C::ModeCmyk, Family::Image},         {C::CancelFilter, Family::Image},
      {C::RawBw, Family::Develop},
  };
  for (const auto& [c, f] : cases) EXPECT_EQ(command::family(c), f) << int(command::value(c));
  // Every command a tool selects is a tool command, and only those.
  for (const Command c : command::all())
    EXPECT_EQ(command::tool_of(c).has_value(), command::family(c) == Family::Tool)
        << int(command::value(c));
}

// A command has a chord, a single key or neither, but never both. With 60 chords and 25 single
// keys, 85 of the 195 commands can be reached from the keyboard and 110 cannot.
TEST(CommandTable, ChordsAndPlainKeys) {
  int chords = 0, plains = 0;
  for (const Command c : command::all()) {
    const auto ch = command::shortcut(c);
    const auto pk = command::plain_key(c);
    chords += ch.has_value();
    plains += pk.has_value();
    EXPECT_FALSE(ch && pk) << "both a chord and a single key: " << int(command::value(c));
    if (ch) {
      // The main modifier is stored in the chord's `command` field, so mac_cmd stays clear
      // throughout the table.
      EXPECT_FALSE(ch->mac_cmd);
      // Only the tab switches need Ctrl itself.
      EXPECT_EQ(ch->ctrl, c == C::NextTab || c == C::PreviousTab) << int(command::value(c));
    }
  }
  EXPECT_EQ(chords, 60);
  EXPECT_EQ(plains, 25);
  namespace key = command::key;
  // Key numbers run in blocks: the letters start at 46, so O, 14 places after A, is 60 and Z is
  // 71. The function keys follow, with f(6) at 77 and f(7) at 78.
  EXPECT_EQ(key::Tab, 5);
  EXPECT_EQ(key::Enter, 7);
  EXPECT_EQ(key::digit(0), 36);
  EXPECT_EQ(key::letter('A'), 46);
  EXPECT_EQ(key::letter('O'), 60);
  EXPECT_EQ(key::letter('Z'), 71);
  EXPECT_EQ(key::f(6), 77);
  EXPECT_EQ(key::f(7), 78);

  struct Case {
    Command c;
    command::Chord chord;
  };
  // Modifiers left out of an initializer keep their defaults, and the ones named must follow the
  // order in which Chord declares its fields.
  const Case cases[] = {
      {C::OpenPhoto, {.command = true, .key = key::letter('O')}},
      {C::ExportAs, {.alt = true, .shift = true, .command = true, .key = key::letter('W')}},
      {C::NextTab, {.ctrl = true, .key = key::Tab}},
      {C::PreviousTab, {.ctrl = true, .shift = true, .key = key::Tab}},
      {C::GradeNode, {.alt = true, .key = key::letter('S')}},
      {C::FeatherSelection, {.shift = true, .key = key::f(6)}},
      {C::LayersPanel, {.key = key::f(7)}},
      {C::ZoomOut, {.command = true, .key = key::Minus}},
      {C::Settings, {.command = true, .key = key::Comma}},
  };
  // An empty optional never equals a chord, so a command that lost its shortcut fails here too.
  for (const auto& [c, chord] : cases)
    EXPECT_EQ(command::shortcut(c), chord) << int(command::value(c));
  EXPECT_EQ(command::plain_key(C::CompareBefore), key::Backslash);
  EXPECT_EQ(command::plain_key(C::SidePanel), key::Tab);
  EXPECT_EQ(command::plain_key(C::BrushSofter), key::OpenCurly);
}

TEST(CommandTable, DisplayOrderAndChordOrder) {
  const auto order = command::display_order();
  // The size, the set, the validity check and the absence of SearchActions together show that the
  // order lists every other command exactly once: 195 - 1 = 194. The ASSERT also protects the
  // iterator arithmetic on the head and tail below.
  ASSERT_EQ(order.size(), 194u);
  std::set<Command> seen(order.begin(), order.end());
  EXPECT_EQ(seen.size(), 194u);
  EXPECT_FALSE(seen.contains(C::SearchActions));
  EXPECT_TRUE(std::ranges::all_of(order, [](Command c) { return command::valid(c); }));
  const Command head[] = {C::OpenPhoto, C::PlaceImage, C::Merge,    C::Save,    C::SaveAs,
                          C::Quit,      C::ExportAs,   C::PsdDepth, C::CloseTab};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), order.begin()));
  const Command tail[] = {C::ZoomIn,       C::ZoomOut,     C::SwapColors,  C::DefaultColors,
                          C::BrushSmaller, C::BrushBigger, C::BrushSofter, C::BrushHarder,
                          C::Language,     C::Settings,    C::About,       C::CheckUpdates,
                          C::Sample};
  // The tail has 13 entries, so the comparison starts at index 194 - 13 = 181.
  EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), order.end() - std::size(tail)));

  const auto chords = command::chord_order();
  ASSERT_EQ(chords.size(), 60u);
  // Only Alt and Shift count, giving 0, 1 or 2; Ctrl and Command add nothing. The optional is read
  // without a check, so every entry of chord_order() must have a chord.
  const auto weight = [](Command c) {
    const auto ch = command::shortcut(c);
    return int(ch->alt) + int(ch->shift);
  };
  EXPECT_TRUE(std::ranges::is_sorted(chords, std::greater<>{}, weight));
  // Command+Shift+Z comes before Command+Z; ties keep the display order.
  const auto pos = [&](Command c) { return std::ranges::find(chords, c) - chords.begin(); };
  EXPECT_LT(pos(C::Redo), pos(C::Undo));
  EXPECT_LT(pos(C::OpenPhoto), pos(C::Save));
  // SearchActions is left out of the display order but does have a chord, so it has no display
  // position to break ties with and closes the list.
  EXPECT_EQ(chords.back(), C::SearchActions);
  EXPECT_EQ(chords.front(), C::ExportAs);  // the first two-modifier chord in display order
}

// Tool indices are a numbering of their own: ToolMove has the value 104 but index 0. As 0 is a
// real tool, "no tool" has to be an empty optional and not a zero.
TEST(CommandTable, ToolCommands) {
  EXPECT_EQ(command::tool_of(C::ToolMove), 0);
  EXPECT_EQ(command::tool_of(C::ToolCrop), 8);
  EXPECT_EQ(command::tool_of(C::ToolEyedropper), 21);
  EXPECT_FALSE(command::tool_of(C::OpenPhoto));
}

}  // namespace

// The keypad's digits are the digits while Num Lock is on (Ctrl+1, the library's ratings and
// labels), and the moves printed under them while it is off.
TEST(KeyCodes, TheKeypadIsItsDigitsUnderNumLock) {
  namespace key = command::key;
  struct Case {
    std::int32_t sdl;
    bool num_lock;
    std::optional<std::uint8_t> want;
  };
  // Num Lock changes only the keypad's digits and period: SDLK_1 stays a digit with it off, and
  // keypad 5, which has no move printed under it, then maps to nothing.
  const Case cases[] = {
      {SDLK_KP_1, true, key::digit(1)},  {SDLK_KP_9, true, key::digit(9)},
      {SDLK_KP_0, true, key::digit(0)},  {SDLK_1, false, key::digit(1)},
      {SDLK_KP_1, false, key::End},      {SDLK_KP_8, false, key::Up},
      {SDLK_KP_3, false, key::PageDown}, {SDLK_KP_0, false, key::Insert},
      {SDLK_KP_5, false, std::nullopt},  {SDLK_KP_PERIOD, false, key::Delete},
      {SDLK_KP_PLUS, false, key::Plus},  {SDLK_KP_ENTER, true, key::Enter},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::key_from_sdl(c.sdl, c.num_lock), c.want) << c.sdl << " " << c.num_lock;
}
