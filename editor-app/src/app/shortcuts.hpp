// The shortcuts phase of the frame: the frame's key presses read as commands, tools and the
// brush keys. UI thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/state.hpp"

namespace app {

// The key number of an SDL key code; none for keys no shortcut uses. The keypad's keys are its
// digits while Num Lock is on, else the moves printed under them.
std::optional<std::uint8_t> key_from_sdl(std::int32_t sdl_key, bool num_lock = false);

}  // namespace app
