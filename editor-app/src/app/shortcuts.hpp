// The shortcuts phase of the frame: the frame's key presses read as commands, tools and the
// brush keys. UI thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/state.hpp"

namespace app {

// The key number of an SDL key code; none for keys no shortcut uses.
std::optional<std::uint8_t> key_from_sdl(std::int32_t sdl_key);

}  // namespace app
