// The blend modes as the layer strip and the new-layer dialog list them: the modes in their
// groups with separators between, which of them need RGB channels, and each shown value's text
// key. One list for both, so that the two menus never disagree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace app {

// The shown value of a group that passes its layers' blending through.
inline constexpr std::uint8_t PASS_THROUGH = 255;

struct BlendSlot {
  bool separator = false;
  std::uint8_t mode = 0;
};
inline constexpr std::size_t BLEND_SLOTS = 31;
const std::array<BlendSlot, BLEND_SLOTS>& blend_slots();
// Darker and Lighter Color and the four component modes need RGB channels.
bool rgb_only(std::uint8_t mode);
// Whether a mode is offered greyed for a document of that colour mode (none: no document).
bool blend_greyed(std::uint8_t mode, std::optional<std::uint8_t> doc_mode);
// The text key of a shown blend value ("blend.pass_through" for 255).
std::string_view blend_value_key(std::uint8_t value);

}  // namespace app
