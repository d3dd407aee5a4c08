#include "library/view.hpp"

#include <cstdint>

namespace library {

namespace {

// Walks the components of a path text: the root ("/") first for an absolute path, then the
// named parts; repeated and trailing separators give nothing.
class PathComponents {
 public:
  explicit PathComponents(std::string_view p) : p_(p) {}
  // The next component, or nothing at the end.
  std::optional<std::string_view> next() {
    if (at_ == 0 && !p_.empty() && p_[0] == '/') {
      at_ = 1;
      return p_.substr(0, 1);
    }
    while (at_ < p_.size() && p_[at_] == '/') ++at_;
    if (at_ >= p_.size()) return std::nullopt;
    const std::size_t end = std::min(p_.find('/', at_), p_.size());
    const std::string_view c = p_.substr(at_, end - at_);
    at_ = end;
    return c;
  }

 private:
  std::string_view p_;
  std::size_t at_ = 0;
};

// Component-wise order: byte order within a component, a path that is a prefix first.
int compare_paths(std::string_view a, std::string_view b) {
  PathComponents ca(a), cb(b);
  for (;;) {
    const auto x = ca.next(), y = cb.next();
    if (!x || !y) return x ? 1 : (y ? -1 : 0);
    if (const int c = x->compare(*y); c != 0) return c < 0 ? -1 : 1;
  }
}

// Decodes one UTF-8 code point at `i` (an invalid byte counts as itself) and moves past it.
char32_t view_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : (b & (0x7F >> len));
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

bool is_search_space(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  return compare_paths(a, b) == 0;
}

bool path_in_folder(std::string_view path, std::string_view folder) {
  PathComponents cp(path), cf(folder);
  for (;;) {
    const auto f = cf.next();
    if (!f) return true;
    const auto p = cp.next();
    if (!p || *p != *f) return false;
  }
}

std::vector<std::string> search_words(std::string_view search) {
  const std::string folded = fold_text(search);
  std::vector<std::string> words;
  std::size_t start = 0, i = 0;
  while (i < folded.size()) {
    const std::size_t at = i;
    if (is_search_space(view_code_point(folded, i))) {
      if (at > start) words.emplace_back(folded.substr(start, at - start));
      start = i;
    }
  }
  if (folded.size() > start) words.emplace_back(folded.substr(start));
  return words;
}

std::string_view parent_text(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return path.substr(0, 1);  // a file in the root
  return parent;
}

std::vector<std::filesystem::path> ordered_folders(const std::vector<std::string_view>& parents) {
  // Most photos share a few folders: equal texts are dropped first, then texts equal as paths.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> distinct;
  for (const auto p : parents)
    if (!p.empty() && seen.insert(p).second) distinct.push_back(p);
  std::vector<std::string_view> unique;
  for (const auto p : distinct)
    if (std::ranges::none_of(unique, [&](std::string_view u) { return same_path(u, p); }))
      unique.push_back(p);
  std::vector<std::pair<std::string, std::string_view>> keyed;
  keyed.reserve(unique.size());
  for (const auto p : unique) keyed.emplace_back(fold_text(p), p);
  std::ranges::sort(keyed, [](const auto& a, const auto& b) {
    if (const int c = a.first.compare(b.first); c != 0) return c < 0;
    return compare_paths(a.second, b.second) < 0;
  });
  std::vector<std::filesystem::path> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.emplace_back(std::string(k.second));
  return out;
}

void sort_positions(std::vector<std::size_t>& kept, LibrarySort sort,
                    const std::vector<std::uint64_t>& times,
                    const std::vector<std::string_view>& names) {
  if (sort == LibrarySort::Name) {
    std::ranges::stable_sort(
        kept, [&](std::size_t a, std::size_t b) { return names[a].compare(names[b]) < 0; });
  } else {
    std::ranges::stable_sort(kept,
                             [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
  }
}

}  // namespace library
