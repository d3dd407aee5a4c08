// UI texts: the built-in table of every text the user sees, keyed by dotted names, in Spanish
// and English; the lookup, the "{}" filling and the language chosen from the locale variables.
//
// The table is generated at build time from data/texts.tsv (see that file for its format), so
// code holds keys only, never sentences of its own. Every function here may be called from any
// thread: the lookup map is built once on first use and is read-only afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace text {

// Stored as one byte in the settings. Any value other than Es reads as English.
enum class Lang : std::uint8_t { Es = 0, En = 1 };

// One row of the table: static UTF-8 texts; each view's data() is NUL-terminated.
struct Entry {
  std::string_view key;
  std::string_view es;
  std::string_view en;
};

// The whole table in the order of the data file.
std::span<const Entry> entries();

// The text of `key` in `lang`, or "?" when the table has no such key (exact bytes: case,
// blanks and the empty key all miss). Borrowed static text, NUL-terminated; never allocates.
std::string_view tr(Lang lang, std::string_view key);

// `text` with its i-th "{}" (left to right, no overlap) replaced by args[i]; placeholders past
// the last argument become empty, surplus arguments are ignored, and the arguments' own "{}"
// are never expanded.
std::string fill(std::string_view text, std::span<const std::string> args);

// tr, then fill with each argument shown as text. An unknown key gives "?".
template <class... Args>
std::string tr_fmt(Lang lang, std::string_view key, const Args&... args) {
  // The texts themselves never reach the formatting library: only "{}" does, to show each
  // argument.
  const std::vector<std::string> shown{fmt::to_string(args)...};
  return fill(tr(lang, key), shown);
}

// The language picked from locale variables given as their values (nullptr = unset), in the
// order LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
Lang language_from(const char* language, const char* lc_all, const char* lc_messages,
                   const char* lang);

// language_from the process environment.
Lang system_language();

}  // namespace text
