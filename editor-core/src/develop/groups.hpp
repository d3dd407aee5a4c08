// Applying settings by groups: presets and copied settings overwrite only the fields of the
// groups the user picked. The thirteen groups, the preset record both operations take, and the
// develop side (`develop::apply_groups`); the adjustment side is adjust/groups.hpp.
// Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "develop/mod.hpp"

namespace develop {

// Groups 0 to 7 carry develop fields, 8 to 12 adjustment fields.
enum class PresetGroup : std::uint8_t {
  Balance,
  Tone,
  Presence,
  Color,
  Detail,
  Lens,
  Aberration,
  Masks,
  Light,
  EditColor,
  Curves,
  Grade,
  Film,
};
inline constexpr std::size_t GROUP_COUNT = 13;

// The name preset files list the group by ("balance" ... "film").
std::string_view group_name(PresetGroup g);
// The group's UI text key ("preset.g.balance" ... "preset.g.film"); ".tip" added is its tip.
std::string_view group_key(PresetGroup g);
std::optional<PresetGroup> group_from_name(std::string_view name);

enum class PresetKind : std::uint8_t { Develop = 0, Edit = 1 };

// Settings to apply: the kind byte (any other value than 0 or 1 matches neither operation), the
// group ids in any order (repeats and foreign ids do no harm) and the text (develop lines, or an
// optional "mode=" line followed by adjustment text).
struct GroupedSettings {
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> groups;
  std::string text;
};

// A copy of `current` with the develop groups of `preset` applied; unchanged unless the preset
// is a develop one.
Develop apply_groups(const GroupedSettings& preset, const Develop& current);

}  // namespace develop
