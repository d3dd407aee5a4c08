/*
 * Pins the command table to exact numbers: a command is a plain index below COUNT, and free
 * functions look up its label key, icon, chord, single key and tool. Two tests walk the whole
 * index range and count what they find, then spot-check single entries. Another compares the
 * display and chord orders with the same table. Adding or renumbering a command therefore means
 * updating the totals and the number literals here too.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using command::Command;

// One index in the range, GAP, is no command. It must give an empty or absent answer to each
// lookup, and it is skipped before anything is counted.
TEST(CommandTable, ValuesLabelsAndIcons) {
  int commands = 0;
  std::set<std::string_view> labels;
  for (unsigned c = 0; c < command::COUNT; ++c) {
    const auto v = static_cast<Command>(c);
    if (c == command::GAP) {
      EXPECT_FALSE(command::valid(v));
      EXPECT_TRUE(command::label_key(v).empty());
      EXPECT_TRUE(command::icon(v).empty());
      EXPECT_FALSE(command::shortcut(v));
      EXPECT_FALSE(command::plain_key(v));
      continue;
    }
    ++commands;
    EXPECT_FALSE(command::label_key(v).empty()) << c;
    // The set drops duplicates, so two commands sharing a key would leave it smaller than the
    // count of commands.
    labels.insert(command::label_key(v));
    const auto glyph = command::icon(v);
    // The size is asserted before the first byte is read. A lead byte from 0xE0 to 0xEF starts a
    // three-byte UTF-8 character.
    ASSERT_EQ(glyph.size(), 3u) << c;
    EXPECT_EQ(static_cast<unsigned char>(glyph[0]) & 0xF0, 0xE0) << c;
  }
  EXPECT_EQ(commands, 195);
  EXPECT_EQ(labels.size(), 195u);  // the label key is each command's identity
  EXPECT_FALSE(command::valid(196));
  EXPECT_EQ(command::label_key(0), "open.photo");
  EXPECT_EQ(command::label_key(191), "cmd.about");
  EXPECT_EQ(command::label_key(193), "cmd.updates.check");
  EXPECT_EQ(command::label_key(195), "search.actions");
  // Shared glyphs: channel views, apply commands, cancel commands.
  EXPECT_EQ(command::icon(34), command::icon(38));
  EXPECT_EQ(command::icon(50), command::icon(164));
  EXPECT_EQ(command::icon(8), command::icon(165));
  EXPECT_NE(command::icon(0), command::icon(1));
}

TEST(CommandTable, ChordsAndPlainKeys) {
  int chords = 0, plains = 0;
  for (unsigned c = 0; c < command::COUNT; ++c) {
    const auto ch = command::shortcut(static_cast<Command>(c));
    const auto pk = command::plain_key(static_cast<Command>(c));
    chords += ch.has_value();
    plains += pk.has_value();
    EXPECT_FALSE(ch && pk) << "both a chord and a single key: " << c;
    if (ch) {
      EXPECT_FALSE(ch->mac_cmd);
      // Only the tab switches need Ctrl itself.
      EXPECT_EQ(ch->ctrl, c == 9 || c == 10) << c;
    }
  }
  EXPECT_EQ(chords, 60);
  EXPECT_EQ(plains, 25);
  namespace key = command::key;
  // The codes run on from each other: digits start at 36 and letters at 46, so O is 46 + 14 = 60
  // and Z is 71, and F6 follows as 71 + 6 = 77.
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
  const Case cases[] = {
      {0, {.command = true, .key = key::letter('O')}},
      {7, {.alt = true, .shift = true, .command = true, .key = key::letter('W')}},
      {9, {.ctrl = true, .key = key::Tab}},
      {10, {.ctrl = true, .shift = true, .key = key::Tab}},
      {60, {.alt = true, .key = key::letter('S')}},
      {80, {.shift = true, .key = key::f(6)}},
      {85, {.key = key::f(7)}},
      {179, {.command = true, .key = key::Minus}},
      {190, {.command = true, .key = key::Comma}},
  };
  // Chord members a case doesn't name keep their defaults, so the comparison also catches a
  // modifier too many.
  for (const auto& [c, chord] : cases) EXPECT_EQ(command::shortcut(c), chord) << int(c);
  EXPECT_EQ(command::plain_key(83), key::Backslash);
  EXPECT_EQ(command::plain_key(86), key::Tab);
  EXPECT_EQ(command::plain_key(187), key::OpenCurly);
}

TEST(CommandTable, DisplayOrderAndChordOrder) {
  const auto order = command::display_order();
  // Asserted, because the head and tail comparisons below read the order without a bounds check of
  // their own.
  ASSERT_EQ(order.size(), 194u);
  std::set<Command> seen(order.begin(), order.end());
  EXPECT_EQ(seen.size(), 194u);
  EXPECT_FALSE(seen.contains(192));
  EXPECT_FALSE(seen.contains(195));
  const Command head[] = {0, 1, 2, 3, 4, 5, 7, 6, 8};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), order.begin()));
  const Command tail[] = {178, 179, 183, 184, 185, 186, 187, 188, 189, 190, 191, 193, 194};
  EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), order.end() - std::size(tail)));

  const auto chords = command::chord_order();
  ASSERT_EQ(chords.size(), 60u);
  // Only Alt and Shift add weight: command 7 weighs 2, while Ctrl+Tab weighs 0. The dereference
  // relies on each listed command having a chord.
  const auto weight = [](Command c) {
    const auto ch = command::shortcut(c);
    return int(ch->alt) + int(ch->shift);
  };
  EXPECT_TRUE(std::ranges::is_sorted(chords, std::greater<>{}, weight));
  // Command+Shift+Z comes before Command+Z; ties keep the display order.
  const auto pos = [&](Command c) { return std::ranges::find(chords, c) - chords.begin(); };
  EXPECT_LT(pos(24), pos(11));
  EXPECT_LT(pos(0), pos(3));
  EXPECT_EQ(chords.back(), command::SEARCH_ACTIONS);
  EXPECT_EQ(chords.front(), 7);  // the first two-modifier chord in display order
}

TEST(CommandTable, ToolCommands) {
  // Tool numbers don't run parallel to command numbers: 104 and 109 are five apart, but their
  // tools are 0 and 8.
  EXPECT_EQ(command::tool_of(104), 0);   // Move
  EXPECT_EQ(command::tool_of(109), 8);   // Crop
  EXPECT_EQ(command::tool_of(177), 21);  // Eyedropper
  EXPECT_FALSE(command::tool_of(0));
}

}  // namespace
