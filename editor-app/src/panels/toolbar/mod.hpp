// The window's chrome around the canvas: the title and menu bar along the top, the status bar
// along the bottom, and the texts they share with the other command surfaces (a command's
// shortcut and its tooltip). The pure parts (menu tables, checked states, the title bar's fit
// rule, the status texts) are separate functions so that they are tested without a window; the
// drawing on top of them stays thin.
// UI thread only: everything here runs inside the per-frame UI pass.
#pragma once

#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "panels/toolbar/menus.hpp"
#include "panels/toolbar/statusbar.hpp"
#include "panels/toolbar/titlebar.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"

namespace toolbar {

using command::Command;

// A command's shortcut as the menus, tooltips and the action search show it: the chord with its
// modifiers joined by "+" ("Ctrl+Shift+S"), else the symbol or name of its single key, else
// empty.
std::string shortcut_text(Command c);
// The name of a key of `command::key` as shortcut texts write it.
std::string_view key_name(std::uint8_t key);
// What a single-key shortcut shows: a symbol where the key has one, else its name.
std::string_view key_symbol(std::uint8_t key);
// The tooltip of a command button: its label, and its shortcut in parentheses when it has one.
std::string command_tip(const app::App& app, Command c);

// The width in points of `text` laid out on one line in the baked font of (family, size).
float text_width(std::string_view text, float points, theme::Family family);

// Called first in a popup's body: a popup that is appearing is measured in its first frame and
// shown only in a later one, which an idle window would not draw without being asked.
void settle_popup();

// Whether the program draws its own title bar: VERDALUX_TITLE_BAR is present, even empty. Read
// every frame, as the resize edges and the window's decorations follow the same variable.
bool custom_title_bar();

}  // namespace toolbar
