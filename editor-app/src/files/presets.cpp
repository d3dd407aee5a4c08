/*
 * Turns develop and edit settings into small preset text files and back, and keeps a cached list
 * of them per kind. from_develop and from_adjustments build an entry, and save writes its to_text
 * form to the kind's folder. list_files fills a kind's slot in the shared Lists on first use,
 * passing each file through read_file and parse. save and remove change the disk first and the
 * cached list second, so the list needs no new read afterwards.
 */
#include "files/presets.hpp"

#include <algorithm>
#include <system_error>

#include "adjust/text.hpp"
#include "develop/text.hpp"
#include "io/mod.hpp"
#include "io/sidecar.hpp"
#include "lensprofile/mod.hpp"
#include "library/mod.hpp"
#include "notation.hpp"

namespace presets {

namespace {

// Group ids below this belong to develop presets, those from here up to GROUP_COUNT to edit
// presets; canonical_groups splits the two ranges here.
constexpr std::size_t DEVELOP_GROUPS = 8;

// The byte length of the UTF-8 sequence `s` starts with (1 for a stray byte, so that any text
// is walked to its end) and its code point.
std::pair<std::size_t, char32_t> next_char(std::string_view s) {
  // `s` must not be empty: its first byte is read unchecked, and each caller tests for remaining
  // text first.
  const auto b = static_cast<unsigned char>(s[0]);
  // The lead byte's top bits give the length. For "é" (C3 A9), 0xC3 >> 5 is 6, so n is 2, and the
  // code point is (0x03 << 6) | 0x29 = 0xE9. A sequence cut off by the end of the text counts as
  // one byte, so n never passes the end.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (n > s.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {n, c};
}

// Control characters and the punctuation Windows refuses in file names. Line breaks are among
// them, which also keeps a name on its single header line in to_text.
bool forbidden(char32_t c) {
  if (c <= 31 || (c >= 127 && c <= 159)) return true;
  return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

std::string_view mode_word(color::ColorMode m) {
  switch (m) {
    case color::ColorMode::Gray:
      return "gray";
    case color::ColorMode::Lab:
      return "lab";
    case color::ColorMode::Cmyk:
      return "cmyk";
    default:
      return "rgb";
  }
}

// A name saved again in another letter case stands for the entry it replaces.
std::string lower(std::string_view s) {
  return lensprofile::lower(s);
}

}  // namespace

develop::GroupedSettings PresetFile::grouped() const {
  return {static_cast<std::uint8_t>(kind), groups, text};
}

std::string_view kind_word(PresetKind k) {
  return k == PresetKind::Edit ? "edit" : "develop";
}

// Cleans a name in three passes: forbidden characters to spaces, runs of white space to one space,
// then the length cut. " a/b:  c " becomes "a b c". A name with nothing else in it comes out
// empty, which parse refuses.
std::string safe_file_name(std::string_view name) {
  // Forbidden characters become spaces first, so that they also split words.
  std::string spaced;
  spaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto [n, c] = next_char(name.substr(i));
    if (forbidden(c))
      spaced.push_back(' ');
    else
      spaced.append(name.substr(i, n));
    i += n;
  }
  std::string joined;
  std::string_view rest = spaced;
  bool gap = false;
  while (!rest.empty()) {
    if (const std::size_t w = notation::space_prefix(rest)) {
      gap = true;
      rest.remove_prefix(w);
      continue;
    }
    // The space is written only once another character follows, so white space at the end leaves
    // none; the empty test drops it at the start.
    if (gap && !joined.empty()) joined.push_back(' ');
    gap = false;
    const std::size_t n = next_char(rest).first;
    joined.append(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  // Counts characters, not bytes, so the cut never falls inside a multi-byte sequence.
  std::size_t end = 0;
  for (std::size_t chars = 0; end < joined.size() && chars < NAME_CHARS; ++chars)
    end += next_char(std::string_view(joined).substr(end)).first;
  joined.resize(end);
  return joined;
}

// Walks the kind's id range instead of `ids`, so the result is ascending, free of duplicates and
// without the other kind's groups: for Develop, {7, 2, 2, 9} gives {2, 7}.
std::vector<std::uint8_t> canonical_groups(PresetKind k, std::span<const std::uint8_t> ids) {
  const std::size_t lo = k == PresetKind::Develop ? 0 : DEVELOP_GROUPS;
  const std::size_t hi = k == PresetKind::Develop ? DEVELOP_GROUPS : develop::GROUP_COUNT;
  std::vector<std::uint8_t> out;
  for (std::size_t g = lo; g < hi; ++g)
    if (std::ranges::find(ids, static_cast<std::uint8_t>(g)) != ids.end())
      out.push_back(static_cast<std::uint8_t>(g));
  return out;
}

// Unknown names and empty pieces are skipped. Order and duplicates stay as written; parse passes
// the result through canonical_groups.
std::vector<std::uint8_t> parse_groups(std::string_view value) {
  std::vector<std::uint8_t> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece = notation::trim_space(
        value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (const auto g = develop::group_from_name(piece))
      out.push_back(static_cast<std::uint8_t>(*g));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The header goes before the settings text because parse takes the first line of each header key.
// A "groups=" line is written even for no groups, so a like-named line in the text stays text.
std::string to_text(const PresetFile& p) {
  std::string groups;
  for (const std::uint8_t g : p.groups) {
    if (!groups.empty()) groups.push_back(',');
    groups += develop::group_name(static_cast<develop::PresetGroup>(g));
  }
  std::string out(MAGIC);
  out += "\nkind=";
  out += kind_word(p.kind);
  out += "\nname=";
  out += p.name;
  out += "\ngroups=";
  out += groups;
  out += "\n";
  out += p.text;
  return out;
}

std::optional<PresetFile> parse(std::string_view text, PresetKind wanted) {
  std::vector<std::string_view> lines;
  // A line break at the very end adds no empty line: "a\nb\n" gives two lines.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.empty() || notation::trim_space(lines[0]) != MAGIC) return std::nullopt;
  std::optional<PresetKind> kind;
  std::optional<std::string> name;
  std::optional<std::vector<std::uint8_t>> groups;
  std::string body;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t eq = line.find('=');
    const std::string_view key = eq == std::string_view::npos ? line : line.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
    if (eq != std::string_view::npos) {
      // Once a header value is set, a later line with the same key falls through to the body. An
      // unknown kind word leaves `kind` unset, and the file is refused unless a later kind line
      // sets it.
      if (key == "kind" && !kind) {
        const std::string_view word = notation::trim_space(value);
        if (word == "develop") kind = PresetKind::Develop;
        if (word == "edit") kind = PresetKind::Edit;
        continue;
      }
      if (key == "name" && !name) {
        name = safe_file_name(value);
        continue;
      }
      if (key == "groups" && !groups) {
        groups = parse_groups(value);
        continue;
      }
    }
    // Whatever is no header line is kept in order for the settings reader, each line ending in a
    // plain line feed whatever the file used.
    body.append(line);
    body.push_back('\n');
  }
  // Groups may be missing and then count as none; kind and name may not.
  if (!kind || !name || name->empty() || *kind != wanted) return std::nullopt;
  PresetFile p;
  p.name = std::move(*name);
  p.groups = canonical_groups(*kind, groups.value_or(std::vector<std::uint8_t>{}));
  p.text = std::move(body);
  p.kind = *kind;
  return p;
}

PresetFile from_develop(std::string_view name, const develop::Develop& d,
                        std::span<const std::uint8_t> groups) {
  PresetFile p;
  p.name = safe_file_name(name);
  p.groups = canonical_groups(PresetKind::Develop, groups);
  p.text = develop_text::write(d);
  p.kind = PresetKind::Develop;
  return p;
}

PresetFile from_adjustments(std::string_view name, const adjust::Adjustments& a,
                            std::span<const std::uint8_t> groups, color::ColorMode mode) {
  PresetFile p;
  p.name = safe_file_name(name);
  p.groups = canonical_groups(PresetKind::Edit, groups);
  // parse has no header key "mode", so this line comes back as the first line of the preset's
  // text.
  p.text = "mode=" + std::string(mode_word(mode)) + "\n" + adjust_text::write(a);
  p.kind = PresetKind::Edit;
  return p;
}

// The kind's word is also its folder name, so changing the word would leave saved presets unfound.
std::optional<fs::path> folder(const Lists& lists, PresetKind k) {
  const std::optional<fs::path> root = lists.data_dir ? lists.data_dir() : std::nullopt;
  if (!root) return std::nullopt;
  return *root / "presets" / std::string(kind_word(k));
}

std::optional<fs::path> file_path(const Lists& lists, PresetKind k, std::string_view name) {
  auto dir = folder(lists, k);
  if (!dir) return std::nullopt;
  return *dir / (safe_file_name(name) + ".preset");
}

std::optional<PresetFile> read_file(const fs::path& path, PresetKind wanted) {
  const std::string file = path.filename().string();
  const std::size_t dot = file.rfind('.');
  // The last dot decides, so "a.b.preset" passes; a file named just ".preset" does not.
  if (dot == std::string::npos || dot == 0 || file.substr(dot + 1) != "preset") return std::nullopt;
  auto text = develop_text::read_text_file(path, develop_text::MAX_TEXT_BYTES);
  if (!text) return std::nullopt;
  auto p = parse(*text, wanted);
  if (p) p->path = path;
  return p;
}

void sort_by_name(std::vector<PresetFile>& list) {
  std::vector<std::pair<std::string, PresetFile>> keyed;
  keyed.reserve(list.size());
  // std::move is only a cast here: the entry moves when the pair is built, after its name has been
  // folded.
  for (PresetFile& p : list) keyed.emplace_back(library::fold_text(p.name), std::move(p));
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, PresetFile>::first);
  list.clear();
  for (auto& [key, p] : keyed) list.push_back(std::move(p));
}

std::vector<PresetFile>& list_files(Lists& lists, PresetKind k) {
  auto& slot = lists.slots[static_cast<std::size_t>(k)];
  if (slot) return *slot;
  // The slot is set before anything can fail, so a missing folder is remembered as an empty list
  // and not tried again on each call.
  slot.emplace();
  const auto dir = folder(lists, k);
  if (!dir) return *slot;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return *slot;
  // Stepped with an error code: a folder that fails to read partway (a disk gone) ends the list
  // there instead of throwing out of the frame.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate code, so that one entry whose type can't be read is skipped without ending the
    // loop through `ec`.
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    if (auto p = read_file(it->path(), k)) slot->push_back(std::move(*p));
  }
  sort_by_name(*slot);
  return *slot;
}

std::expected<void, std::string> save(Lists& lists, PresetFile p) {
  const auto path = file_path(lists, p.kind, p.name);
  if (!path) return std::unexpected("no data directory");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(path->parent_path().string() + ": " + ec.message());
  const std::string text = to_text(p);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto w = io::write_atomic(*path, bytes); !w) return std::unexpected(w.error().message);
  p.path = *path;
  // If the list was not loaded yet, this call already reads the new file from disk; the erase
  // below then takes that entry out before the push, so it is not listed twice.
  std::vector<PresetFile>& list = list_files(lists, p.kind);
  const std::string folded = lower(p.name);
  std::erase_if(list, [&](const PresetFile& q) { return lower(q.name) == folded; });
  list.push_back(std::move(p));
  sort_by_name(list);
  return {};
}

// An entry without a path touches only the list. A list first loaded here is read after the
// deletion, so a deleted file is not in it.
void remove(Lists& lists, const PresetFile& p) {
  std::error_code ec;
  if (!p.path.empty()) fs::remove(p.path, ec);
  std::vector<PresetFile>& list = list_files(lists, p.kind);
  // The entry of that file goes; one of the same name read from another file stays, as its
  // file does.
  std::erase_if(list, [&](const PresetFile& q) { return q.name == p.name && q.path == p.path; });
}

}  // namespace presets
