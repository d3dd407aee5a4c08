/*
 * Builds the shared menu table of blend modes once, on first use, and answers which modes to grey
 * and how to name them.
 */
#include "app/blendlist.hpp"

#include "document/mod.hpp"

namespace app {

const std::array<BlendSlot, BLEND_SLOTS>& blend_slots() {
  static const std::array<BlendSlot, BLEND_SLOTS> slots = [] {
    std::array<BlendSlot, BLEND_SLOTS> s{};
    std::size_t i = 0;
    std::uint8_t mode = 0;
    // Groups of modes: normal, darkening, lightening, contrast, comparative, component.
    for (int n : {1, 5, 5, 7, 4, 4}) {
      // Six groups give 26 modes and five separators, exactly BLEND_SLOTS; changing a group also
      // shifts the mode numbers tested in rgb_only.
      if (i > 0) s[i++] = BlendSlot{true, 0};
      for (int k = 0; k < n; ++k) s[i++] = BlendSlot{false, mode++};
    }
    return s;
  }();
  return slots;
}

bool rgb_only(std::uint8_t mode) {
  return mode == 5 || mode == 10 || (mode >= 22 && mode <= 25);
}

bool blend_greyed(std::uint8_t mode, std::optional<std::uint8_t> doc_mode) {
  return rgb_only(mode) && doc_mode && *doc_mode != document::MODE_RGB;
}

std::string_view blend_value_key(std::uint8_t value) {
  if (value == PASS_THROUGH) return "blend.pass_through";
  const auto m = document::blend_from_number(value);
  // Numbers that match no mode get Normal's key.
  return document::blend_key(m.value_or(document::BlendMode::Normal));
}

}  // namespace app
