/*
 * Pins the text a command's shortcut is shown as, from single key names up to the tooltip that
 * joins label and shortcut. Expected strings are exact, so a change to a default binding, a key
 * name or the English labels fails here.
 */
#include "panels/toolbar/mod.hpp"

#include <gtest/gtest.h>

namespace {

using C = command::Command;

TEST(ShortcutText, ChordsAndSingleKeys) {
  struct Case {
    C command;
    const char* text;
  };
  const Case cases[] = {
      {C::OpenPhoto, "Ctrl+O"},
      {C::Redo, "Ctrl+Shift+Z"},
      {C::ExportAs, "Ctrl+Alt+Shift+W"},   // modifiers in the platform's order
      {C::PreviousTab, "Ctrl+Shift+Tab"},  // a chord that needs Ctrl itself
      {C::GradeNode, "Alt+S"},
      {C::Settings, "Ctrl+,"},  // "Comma" is written as the character
      {C::ZoomIn, "Ctrl+="},    // a punctuation key shows its sign
      {C::ZoomOut, "Ctrl+-"},
      {C::ToolBrush, "B"},
      {C::BrushSmaller, "["},
      {C::ClearRecent, ""},
  };
  // The label key in the message tells which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(toolbar::shortcut_text(c.command), c.text) << command::label_key(c.command);
}

TEST(ShortcutText, EveryKeyHasAName) {
  namespace key = command::key;
  EXPECT_EQ(toolbar::key_name(key::Down), "Down");
  // Punctuation has a word as its key name here, while shortcut_text can show the sign, as in
  // "Ctrl+,".
  EXPECT_EQ(toolbar::key_name(key::Question), "Questionmark");
  EXPECT_EQ(toolbar::key_name(key::Quote), "Quote");
  EXPECT_EQ(toolbar::key_name(key::digit(7)), "7");
  EXPECT_EQ(toolbar::key_name(key::letter('Z')), "Z");
  EXPECT_EQ(toolbar::key_name(key::f(12)), "F12");
  // Every key a command uses has a name.
  for (const C c : command::all()) {
    if (const auto ch = command::shortcut(c)) {
      EXPECT_FALSE(toolbar::key_name(ch->key).empty()) << command::label_key(c);
    }
    // Plain keys have their own lookup, so the chord check above doesn't cover them; a command
    // with neither is skipped, as its text may be empty.
    if (command::plain_key(c)) {
      EXPECT_FALSE(toolbar::shortcut_text(c).empty()) << command::label_key(c);
    }
  }
}

TEST(CommandTip, LabelAndShortcutInParentheses) {
  app::App a;
  // The expected labels are English, so the language is fixed first.
  a.settings.lang = settings::Lang::En;
  EXPECT_EQ(toolbar::command_tip(a, C::OpenPhoto), "Open photo…  (Ctrl+O)");
  // With no shortcut the tip is the label alone, without trailing spaces or empty parentheses.
  EXPECT_EQ(toolbar::command_tip(a, C::ClearRecent), "Clear Menu");
}

}  // namespace
