#include "text.hpp"

#include "notation.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace text {

namespace {

using TextMap = std::unordered_map<std::string_view, const Entry*>;

// Built once, on the first lookup from any thread (a function-local static is initialised
// under the compiler's once-guard), and never written again, so lookups need no lock.
const TextMap& text_map() {
  static const TextMap map = [] {
    TextMap m;
    const auto all = entries();
    m.reserve(all.size());
    for (const Entry& e : all) m.insert_or_assign(e.key, &e);
    return m;
  }();
  return map;
}

constexpr std::string_view UNKNOWN = "?";

#ifndef NDEBUG
// Debug builds name each missing key once on stderr, so a key composed at run time that the
// table lacks is noticed. Release builds stay silent.
void report_missing(std::string_view key) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  const std::lock_guard lock(mutex);
  if (seen.contains(key)) return;
  seen.emplace(key);
  std::fprintf(stderr, "text: no text for key \"%.*s\"\n", static_cast<int>(key.size()),
               key.data());
}
#endif

// A locale name up to its first '.' or '@', with '_' written as '-' (es_ES.UTF-8 -> es-ES).
std::string normalise(std::string_view name) {
  std::string out(name.substr(0, name.find_first_of(".@")));
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// A variable counts when it is set, valid text and not empty.
std::optional<std::string_view> usable(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view v(value);
  if (v.empty() || !notation::valid_utf8(v)) return std::nullopt;
  return v;
}

}  // namespace

std::string_view tr(Lang lang, std::string_view key) {
  const TextMap& map = text_map();
  const auto it = map.find(key);
  if (it == map.end()) {
#ifndef NDEBUG
    report_missing(key);
#endif
    return UNKNOWN;
  }
  return lang == Lang::Es ? it->second->es : it->second->en;
}

std::string fill(std::string_view text, std::span<const std::string> args) {
  static constexpr std::string_view HOLE = "{}";
  std::string out;
  out.reserve(text.size() + 16 * args.size());
  std::size_t used = 0;
  for (;;) {
    const std::size_t at = text.find(HOLE);
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) break;
    if (used < args.size()) out.append(args[used]);
    ++used;
    text.remove_prefix(at + HOLE.size());
  }
  return out;
}

Lang language_from(const char* language, const char* lc_all, const char* lc_messages,
                   const char* lang) {
  // Only the first candidate decides, so the list need not be built: the first part of
  // LANGUAGE when it counts (an empty first part included), else the first variable that counts.
  std::optional<std::string> first;
  if (const auto v = usable(language)) {
    first = normalise(v->substr(0, v->find(':')));
  } else {
    for (const char* value : {lc_all, lc_messages, lang}) {
      if (const auto u = usable(value)) {
        first = normalise(*u);
        break;
      }
    }
  }
  if (!first) return Lang::En;
  const std::string& name = *first;
  const bool spanish =
      name.size() >= 2 && (name[0] == 'e' || name[0] == 'E') && (name[1] == 's' || name[1] == 'S');
  return spanish ? Lang::Es : Lang::En;
}

Lang system_language() {
  return language_from(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                       std::getenv("LANG"));
}

}  // namespace text
