/*
 * Turns one frame's key presses into commands and runs them, and maps SDL key codes to the key
 * numbers those presses carry. The pass first settles the states that leave keys unread (busy,
 * full screen, a module's modal window, a text field), then takes the modifier chords and, outside
 * the library, the edit keys, plain keys and brush keys. Most matches are gathered in a list and
 * run at the end, each checked against the state the ones before it left. Every exit empties the
 * key list and calls remember_brush_tool.
 */
#include "app/shortcuts.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <SDL2/SDL_keycode.h>

namespace app {

namespace {

using C = Command;

}  // namespace

namespace {

// The brush size and hardness keys, read together with their modifiers rather than one by one.
bool brush_key(Command c) {
  return c == C::BrushSmaller || c == C::BrushBigger || c == C::BrushSofter || c == C::BrushHarder;
}

}  // namespace

void App::shortcuts(Ui& ui) {
  using namespace command;
  auto& keys = ui.keys;
  // Only Ctrl rules a press out: Shift+Escape still counts as Escape. The press stays in the list.
  const auto pressed = [&](std::uint8_t k) {
    return std::ranges::any_of(keys, [&](const KeyPress& p) { return p.key == k && !p.ctrl; });
  };
  const auto stop = [&] {
    keys.clear();
    remember_brush_tool();
  };
  if (busy()) {
    // The recovery list leaves Quit available, its chord too.
    const Chord quit = *shortcut(Command::Quit);
    if (!recovery_entries.empty() && std::ranges::any_of(keys, [&](const KeyPress& k) {
          return k.key == quit.key && k.ctrl && !k.alt && !k.shift;
        }))
      run_command(ui, Command::Quit);
    return stop();
  }
  // Also ends, without any key, once no document is active or the library is shown.
  if (full_screen) {
    // The full-screen photo view reads no key but its own way out.
    if (pressed(key::letter('F')) || pressed(key::Escape) || !active || library.shown)
      leave_full_screen(ui);
    return stop();
  }
  // Presses made while a text field has the focus are dropped here, so that typed letters do not
  // choose tools.
  if (module_modal() || ui.text_focus) return stop();

  std::vector<Command> ids;
  // Each command takes at most one press and removes it, so a later, looser chord cannot match the
  // same press again.
  for (const Command c : chord_order()) {
    const Chord ch = *shortcut(c);
    // A letter or digit chord with the command modifier must match Shift and Alt exactly: one that
    // names neither leaves the same key with Ctrl+Shift to another chord.
    const bool exact = key::alnum(ch.key) && ch.command;
    const auto it = std::ranges::find_if(keys, [&](const KeyPress& k) {
      if (k.key != ch.key || k.ctrl != (ch.command || ch.ctrl)) return false;
      if (exact) return k.shift == ch.shift && k.alt == ch.alt;
      // Further Shift or Alt is tolerated; a chord that needs one sorts before those that don't.
      return (!ch.shift || k.shift) && (!ch.alt || k.alt);
    });
    if (it == keys.end()) continue;
    keys.erase(it);
    ids.push_back(c);
  }
  if (const auto it = std::ranges::find_if(
          keys, [](const KeyPress& k) { return k.ctrl && k.key == key::Plus; });
      it != keys.end()) {
    keys.erase(it);
    ids.push_back(C::ZoomIn);
  }
  // The clipboard keys with a Shift or Alt that no chord names still copy, cut and paste (with
  // Shift, a copy is of the merged picture).
  std::erase_if(keys, [&](const KeyPress& k) {
    if (!k.ctrl) return false;
    if (k.key == key::letter('C'))
      ids.push_back(k.shift ? C::CopyMerged : C::Copy);
    else if (k.key == key::letter('X'))
      ids.push_back(C::Cut);
    else if (k.key == key::letter('V'))
      ids.push_back(C::Paste);
    else
      return false;
    return true;
  });
  if (!library.shown) {
    // Enter, Escape and Delete inside the tool or dialog that owns them.
    const bool enter = pressed(key::Enter), escape = pressed(key::Escape);
    const bool del = pressed(key::Delete) || pressed(key::Backspace);
    // A module drawing on the canvas may own the three keys (the grade's polygon window).
    const EditKeys edit{enter, escape, del};
    // Asked even when none of the three keys is down. A true answer also keeps Delete from the pen
    // paths and the selection below.
    const bool keys_owned =
        std::ranges::any_of(handlers.edit_keys, [&](const auto& h) { return h(*this, edit); });
    bool escape_taken = keys_owned && escape;
    // Then what a module has armed, in the order the modules were registered.
    if (escape && std::ranges::any_of(handlers.escape, [&](const auto& h) { return h(*this); }))
      escape_taken = true;
    if (active) {
      OpenDocument& od = *active;
      const bool transform = od.transform.has_value();
      std::optional<std::pair<Command, Command>> pair;
      // A laid gradient comes before the keys' owner and acts at once instead of through the list.
      // Marking Escape as taken keeps it from the crop frame or transform further down.
      if (od.gradient) {
        if (escape) cancel_gradient();
        if (enter) commit_gradient();
        escape_taken = true;
      } else if (keys_owned) {
        // Taken above.
      } else if (od.perspective)
        pair = {C::ApplyPerspective, C::CancelPerspective};
      else if (od.refine)
        pair = {C::ApplyRefine, C::CancelRefine};
      else if (od.fill)
        pair = {C::ApplyContentFill, C::CancelContentFill};
      else if (od.feather)
        pair = {C::ApplyFeather, C::CancelFeather};
      else if (od.filter)
        pair = {C::ApplyFilter, C::CancelFilter};
      else if (enter) {
        // The transform is the fallback, queued whether or not one is open; command_allowed
        // decides at the end. A pending transform goes before the pen and the crop.
        if (od.liquify)
          ids.push_back(C::ApplyLiquify);
        else if (tool == Tool::Pen && !transform)
          end_pen_path();
        else if (tool == Tool::Crop && !transform)
          ids.push_back(C::ApplyCrop);
        else
          ids.push_back(C::ApplyTransform);
      }
      if (pair && enter) ids.push_back(pair->first);
      // The dialog's own cancel answers Escape: the tool under it keeps its pending crop frame
      // or pen path.
      if (pair && escape) {
        ids.push_back(pair->second);
        escape_taken = true;
      }
    }
    // A filter, fill or refine session keeps Delete from the paths and pixels beneath it.
    const bool quiet = active && (active->filter || active->fill || active->refine);
    // Mirrors the choice made for Enter, except that the pen's path is ended by either key.
    if (escape && !escape_taken && !quiet) {
      if (active && active->liquify)
        ids.push_back(C::CancelLiquify);
      else if (tool == Tool::Pen && !(active && active->transform))
        end_pen_path();
      else if (tool == Tool::Crop && !(active && active->transform))
        ids.push_back(C::ResetCrop);
      else
        ids.push_back(C::CancelTransform);
    }
    if (del && !quiet && !keys_owned) {
      const bool points = active && std::ranges::any_of(active->doc.pen_paths, [](const auto& p) {
                            return !p.points.empty();
                          });
      if (tool == Tool::Pen && points) {
        // The step is pushed before the paths change, so that undo brings the points back. An open
        // last path of 3 points keeps 2; when the last path is closed or empty, all paths go.
        push_history("h.path.edit");
        auto& paths = active->doc.pen_paths;
        if (!paths.back().closed && !paths.back().points.empty())
          paths.back().points.pop_back();
        else
          paths.clear();
      } else {
        ids.push_back(C::DeleteSelected);
      }
    }
    for (const Command c : display_order()) {
      // The bracket block below handles these; matching them here too would run one press twice.
      if (brush_key(c)) continue;
      const auto pk = plain_key(c);
      if (!pk) continue;
      // Nothing is removed here, so a plain key pressed twice in one frame queues its command
      // twice.
      for (const KeyPress& k : keys)
        if (k.key == *pk && !k.ctrl && !k.shift && !k.alt) ids.push_back(c);
    }
    // All bracket presses of a frame merge into one brush step. An opening bracket together with
    // Shift and a closing one sets both closing and shift, which gives a single BrushHarder.
    bool bracket = false, curly = false, closing = false, shift = false;
    for (const KeyPress& k : keys) {
      if (k.ctrl) continue;
      if (k.key == key::OpenBracket || k.key == key::CloseBracket || k.key == key::OpenCurly ||
          k.key == key::CloseCurly) {
        bracket = true;
        curly = curly || k.key == key::OpenCurly || k.key == key::CloseCurly;
        closing = closing || k.key == key::CloseBracket || k.key == key::CloseCurly;
        shift = shift || k.shift;
      }
    }
    if (bracket) {
      const bool hardness = curly || shift;
      ids.push_back(hardness ? (closing ? C::BrushHarder : C::BrushSofter)
                             : (closing ? C::BrushBigger : C::BrushSmaller));
    }
  }
  keys.clear();
  // A command the state allows but this build lacks still reaches run_command, which says so.
  for (const Command c : ids)
    if (command_allowed(c)) run_command(ui, c);
  // Comes after the commands because one of them may have changed the tool.
  remember_brush_tool();
}

std::optional<std::uint8_t> key_from_sdl(std::int32_t k, bool num_lock) {
  namespace key = command::key;
  if (k >= SDLK_a && k <= SDLK_z) return key::letter(static_cast<char>('A' + (k - SDLK_a)));
  if (k >= SDLK_0 && k <= SDLK_9) return key::digit(k - SDLK_0);
  // SDL numbers the keypad 1 to 9, then 0.
  if (k >= SDLK_KP_1 && k <= SDLK_KP_0) {
    const int digit = k == SDLK_KP_0 ? 0 : 1 + (k - SDLK_KP_1);
    if (num_lock) return key::digit(digit);
    // Indexed by the digit, 0 to 9; the 5 has no move and gives none.
    constexpr std::array<std::optional<std::uint8_t>, 10> moves = {
        key::Insert,  key::End,   key::Down, key::PageDown, key::Left,
        std::nullopt, key::Right, key::Home, key::Up,       key::PageUp};
    return moves[static_cast<std::size_t>(digit)];
  }
  // With Num Lock on, this key falls through to the switch, which has no entry for it, and gives
  // none.
  if (k == SDLK_KP_PERIOD && !num_lock) return key::Delete;
  if (k >= SDLK_F1 && k <= SDLK_F12) return key::f(1 + (k - SDLK_F1));
  switch (k) {
    case SDLK_DOWN:
      return key::Down;
    case SDLK_LEFT:
      return key::Left;
    case SDLK_RIGHT:
      return key::Right;
    case SDLK_UP:
      return key::Up;
    case SDLK_ESCAPE:
      return key::Escape;
    case SDLK_TAB:
      return key::Tab;
    case SDLK_BACKSPACE:
      return key::Backspace;
    // Both Enter keys share one number, so the keypad's applies a session too.
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return key::Enter;
    case SDLK_SPACE:
      return key::Space;
    case SDLK_INSERT:
      return key::Insert;
    case SDLK_DELETE:
      return key::Delete;
    case SDLK_HOME:
      return key::Home;
    case SDLK_END:
      return key::End;
    case SDLK_PAGEUP:
      return key::PageUp;
    case SDLK_PAGEDOWN:
      return key::PageDown;
    case SDLK_COMMA:
      return key::Comma;
    case SDLK_BACKSLASH:
      return key::Backslash;
    case SDLK_SLASH:
      return key::Slash;
    case SDLK_LEFTBRACKET:
      return key::OpenBracket;
    case SDLK_RIGHTBRACKET:
      return key::CloseBracket;
    case SDLK_BACKQUOTE:
      return key::Backtick;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      return key::Minus;
    case SDLK_PERIOD:
      return key::Period;
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
      return key::Plus;
    // Kept apart from Plus, so the extra Ctrl+Plus test for ZoomIn does not see this key.
    case SDLK_EQUALS:
      return key::Equals;
    case SDLK_SEMICOLON:
      return key::Semicolon;
    case SDLK_QUOTE:
      return key::Quote;
    default:
      return std::nullopt;
  }
}

}  // namespace app
