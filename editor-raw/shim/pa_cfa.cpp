#include "pa_cfa.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "io/ifd.hpp"

namespace pa {

namespace {

constexpr std::uint16_t CFA_REPEAT_PATTERN_DIM = 33421;
constexpr std::uint16_t CFA_PATTERN = 33422;
constexpr std::uint16_t SUB_IFDS = 330;
constexpr std::uint16_t SHORT = 3, LONG = 4;

// How far the walk goes: LibRaw follows the same chains, and a file with more is damaged anyway.
constexpr std::size_t MOST_DIRECTORIES = 64;
constexpr std::uint32_t LARGEST_PATTERN_SIDE = 16;

bool sound(const io::ifd::Directory& dir, bool whole) {
  // In a part of the file a tag's values may lie beyond it: only the whole file can tell.
  if (whole)
    for (const std::uint16_t tag : dir.skipped)
      if (tag == CFA_REPEAT_PATTERN_DIM || tag == CFA_PATTERN) return false;
  const auto find = [&](std::uint16_t tag) -> const io::ifd::Entry* {
    const auto it = std::find_if(dir.entries.begin(), dir.entries.end(),
                                 [&](const io::ifd::Entry& e) { return e.tag == tag; });
    return it == dir.entries.end() ? nullptr : &*it;
  };
  const io::ifd::Entry* dims = find(CFA_REPEAT_PATTERN_DIM);
  const io::ifd::Entry* pattern = find(CFA_PATTERN);
  double cells = 0.0;
  if (dims) {
    if ((dims->type != SHORT && dims->type != LONG) || dims->count != 2) return false;
    const double rows = dims->value(0), cols = dims->value(1);
    if (!(rows >= 1 && rows <= LARGEST_PATTERN_SIDE && cols >= 1 && cols <= LARGEST_PATTERN_SIDE))
      return false;
    cells = rows * cols;
  }
  if (pattern && dims && pattern->count != cells) return false;
  // Without its dimensions a pattern can only be the 2 x 2 one older files leave them out for.
  if (pattern && !dims && pattern->count != 4) return false;
  if (pattern && pattern->count > LARGEST_PATTERN_SIDE * LARGEST_PATTERN_SIDE) return false;
  return true;
}

// The file's first directory as LibRaw finds it: any file led by "II" or "MM" is walked as a
// TIFF file, whatever number follows (some cameras' formats have their own), except a Canon CRW,
// whose heap LibRaw reads instead.
std::optional<io::ifd::AnyHeader> start_of(std::span<const std::uint8_t> file) {
  constexpr char CRW[] = "HEAPCCDR";
  if (file.size() >= 14 && std::equal(CRW, CRW + 8, file.begin() + 6)) return std::nullopt;
  return io::ifd::read_any_header(file);
}

}  // namespace

bool cfa_tags_sound(std::span<const std::uint8_t> file, bool whole) {
  const auto start = start_of(file);
  if (!start) return true;  // not TIFF-based: the tags are not there to be misread
  const io::ifd::Header* header = &start->header;
  io::ifd::Limits limits;
  limits.first_entries_only = true;
  limits.skip_outside_values = true;
  std::vector<std::uint64_t> todo{header->first}, seen;
  while (!todo.empty() && seen.size() < MOST_DIRECTORIES) {
    const std::uint64_t at = todo.back();
    todo.pop_back();
    if (at == 0 || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    seen.push_back(at);
    const auto dir = io::ifd::read(file, header->order, at, limits);
    // LibRaw reads a first directory cut off by the file's end as if the rest were there; a later
    // one may be a stray offset into the image data, which LibRaw passes over.
    if (!dir) {
      if (at == header->first && whole && start->tiff) return false;
      continue;
    }
    if (!sound(*dir, whole)) return false;
    todo.push_back(dir->next);
    for (const auto& e : dir->entries)
      if (e.tag == SUB_IFDS && (e.type == LONG || e.type == 13))
        for (std::uint32_t i = 0; i < e.count && i < MOST_DIRECTORIES; ++i)
          todo.push_back(static_cast<std::uint64_t>(e.value(i)));
  }
  return true;
}

}  // namespace pa
