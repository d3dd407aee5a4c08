/*
 * Turns key codes and command chords into the short texts that command surfaces show, and adds
 * small helpers for measuring text and for popups. The texts are built in layers: command_tip asks
 * shortcut_text, which takes a command's chord first and its single key second and gets the key's
 * own text from key_symbol or key_name. key_symbol falls back to key_name where a key has no sign.
 * The name table in key_name, filled on the first call, is the only state kept here.
 */
#include "panels/toolbar/mod.hpp"

#include <imgui.h>

#include <array>
#include <cfloat>
#include <chrono>
#include <cstdlib>

#include "app/mod.hpp"
#include "ui/widgets.hpp"

namespace toolbar {

namespace {

// Key names in the order of `command::key`, up to the digits.
constexpr std::array<std::string_view, 36> NAMES = {"Down",
                                                    "Left",
                                                    "Right",
                                                    "Up",
                                                    "Escape",
                                                    "Tab",
                                                    "Backspace",
                                                    "Enter",
                                                    "Space",
                                                    "Insert",
                                                    "Delete",
                                                    "Home",
                                                    "End",
                                                    "PageUp",
                                                    "PageDown",
                                                    "Copy",
                                                    "Cut",
                                                    "Paste",
                                                    "Colon",
                                                    "Comma",
                                                    "Backslash",
                                                    "Slash",
                                                    "Pipe",
                                                    "Questionmark",
                                                    "Exclamationmark",
                                                    "OpenBracket",
                                                    "CloseBracket",
                                                    "OpenCurlyBracket",
                                                    "CloseCurlyBracket",
                                                    "Backtick",
                                                    "Minus",
                                                    "Period",
                                                    "Plus",
                                                    "Equals",
                                                    "Semicolon",
                                                    "Quote"};

}  // namespace

std::string_view key_symbol(std::uint8_t k) {
  namespace key = command::key;
  // The arrows show a glyph instead of their names. A code without a case, such as a letter, a
  // digit or Escape, takes its name from key_name, so a new key needs a case here only when it has
  // a sign.
  switch (k) {
    case key::Down:
      return "\u23F7";
    case key::Left:
      return "\u23F4";
    case key::Right:
      return "\u23F5";
    case key::Up:
      return "\u23F6";
    case key::Colon:
      return ":";
    case key::Comma:
      return ",";
    case key::Backslash:
      return "\\";
    case key::Slash:
      return "/";
    case key::Pipe:
      return "|";
    case key::Question:
      return "?";
    case key::Exclamation:
      return "!";
    case key::OpenBracket:
      return "[";
    case key::CloseBracket:
      return "]";
    case key::OpenCurly:
      return "{";
    case key::CloseCurly:
      return "}";
    case key::Backtick:
      return "`";
    case key::Minus:
      return "\u2212";
    case key::Period:
      return ".";
    case key::Plus:
      return "+";
    case key::Equals:
      return "=";
    case key::Semicolon:
      return ";";
    default:
      return key_name(k);
  }
}

std::string_view key_name(std::uint8_t k) {
  // Built once and kept until the program ends, so the returned views stay valid. With 256 entries
  // every std::uint8_t is a valid index; a code that nothing below fills yields an empty text.
  static const auto names = [] {
    std::array<std::string, 256> out;
    // NAMES is laid over the codes from 0 up, so an entry put into its middle would shift the name
    // of each key after it.
    for (std::size_t i = 0; i < NAMES.size(); ++i) out[i] = NAMES[i];
    for (int d = 0; d <= 9; ++d) out[command::key::digit(d)] = std::to_string(d);
    for (char c = 'A'; c <= 'Z'; ++c) out[command::key::letter(c)] = std::string(1, c);
    // Names stop at the end of the table or at F35, whichever comes first.
    for (int f = 1; command::key::f(f) < out.size() && f <= 35; ++f)
      out[command::key::f(f)] = "F" + std::to_string(f);
    return out;
  }();
  return names[k];
}

std::string shortcut_text(Command c) {
  // The chord wins when a command has both. For Ctrl+Shift+S, add finds out empty and writes Ctrl,
  // then puts a plus before Shift and before S.
  if (const auto chord = command::shortcut(c)) {
    std::string out;
    const auto add = [&](std::string_view part) {
      if (!out.empty()) out += "+";
      out += part;
    };
    // The platform's order of modifier names: Ctrl, Alt, Shift, then the key.
    if (chord->ctrl || chord->command) add("Ctrl");
    if (chord->alt) add("Alt");
    if (chord->shift) add("Shift");
    // A punctuation key shows its sign ("Ctrl+=", "Ctrl+-"), as printed on the key; the minus
    // is the keyboard's hyphen here, not the typographic sign a lone key shows.
    if (chord->key == command::key::Minus)
      add("-");
    else if (chord->key == command::key::Down || chord->key == command::key::Left ||
             chord->key == command::key::Right || chord->key == command::key::Up)
      add(key_name(chord->key));
    else
      add(key_symbol(chord->key));
    return out;
  }
  if (const auto k = command::plain_key(c)) return std::string(key_symbol(*k));
  return {};
}

std::string command_tip(const app::App& app, Command c) {
  std::string out = app.command_label(c);
  const std::string keys = shortcut_text(c);
  // A command with neither chord nor key keeps its bare label, without empty parentheses.
  if (!keys.empty()) {
    out += "  (";
    out += keys;
    out += ")";
  }
  return out;
}

float text_width(std::string_view text, float points, theme::Family family) {
  // Without the wanted font the current one is measured at the same size, and without any font the
  // width is 0. FLT_MAX leaves the line unlimited and the 0.0f after it turns wrapping off.
  ImFont* f = theme::font(family, points);
  if (!f) f = ImGui::GetFont();
  if (!f) return 0.0f;
  return f->CalcTextSizeA(points, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void settle_popup() {
  // Asks for one more frame 16 ms later, on the popup's first frame only. IsWindowAppearing looks
  // at the current window, so the call belongs between the popup's begin and end.
  if (ImGui::IsWindowAppearing()) shell::request_repaint_after(std::chrono::milliseconds(16));
}

bool custom_title_bar() {
  return app::process_env("VERDALUX_TITLE_BAR").has_value();
}

}  // namespace toolbar
