#include "develop/groups.hpp"

#include <array>

#include "develop/fields.hpp"
#include "develop/text.hpp"
#include "notation.hpp"

namespace develop {

namespace {
constexpr std::array<std::string_view, GROUP_COUNT> NAMES = {
    "balance", "tone",  "presence",   "color",  "detail", "lens", "aberration",
    "masks",   "light", "edit_color", "curves", "grade",  "film"};
constexpr std::array<std::string_view, GROUP_COUNT> KEYS = {
    "preset.g.balance", "preset.g.tone",       "preset.g.presence",   "preset.g.color",
    "preset.g.detail",  "preset.g.lens",       "preset.g.aberration", "preset.g.masks",
    "preset.g.light",   "preset.g.edit.color", "preset.g.curves",     "preset.g.grade",
    "preset.g.film"};

// Whether some line, after leading white space, begins with "capture=": only then does the
// detail group carry the capture settings.
bool has_capture_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    while (const std::size_t n = notation::space_prefix(line)) line.remove_prefix(n);
    if (line.starts_with("capture=")) return true;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return false;
}
}  // namespace

std::string_view group_name(PresetGroup g) {
  return NAMES[static_cast<std::size_t>(g) % GROUP_COUNT];
}

std::string_view group_key(PresetGroup g) {
  return KEYS[static_cast<std::size_t>(g) % GROUP_COUNT];
}

std::optional<PresetGroup> group_from_name(std::string_view name) {
  for (std::size_t i = 0; i < GROUP_COUNT; ++i)
    if (NAMES[i] == name) return static_cast<PresetGroup>(i);
  return std::nullopt;
}

Develop apply_groups(const GroupedSettings& preset, const Develop& current) {
  Develop r = current;
  if (preset.kind != static_cast<std::uint8_t>(PresetKind::Develop)) return r;
  const Develop p = develop_text::parse_fields(preset.text);
  for (const std::uint8_t id : preset.groups) {
    const auto g = static_cast<PresetGroup>(id);
    // The group's numbers and flags from the table; its look, nested records and the capture
    // rule below.
    for (const Field& f : FIELDS) {
      if (f.group != g) continue;
      if (f.number) r.*f.number = p.*f.number;
      if (f.flag) r.*f.flag = p.*f.flag;
    }
    switch (g) {
      case PresetGroup::Presence:
        r.look = p.look;
        r.bw = p.bw;
        break;
      case PresetGroup::Color:
        r.hsl = p.hsl;
        break;
      case PresetGroup::Detail:
        // Without a capture line the reader's default (off) would switch capture sharpening
        // off on every photo a detail preset touches: the photo keeps its own.
        if (!has_capture_line(preset.text)) {
          r.capture = current.capture;
          r.capture_radius = current.capture_radius;
        }
        break;
      case PresetGroup::Aberration:
        r.defringe.purple = p.defringe.purple;
        r.defringe.green = p.defringe.green;
        r.defringe.reach = p.defringe.reach;
        r.defringe.view = false;
        break;
      case PresetGroup::Masks:  // shared as they are
        r.masks = p.masks;
        break;
      default:
        break;
    }
  }
  return r;
}

}  // namespace develop
