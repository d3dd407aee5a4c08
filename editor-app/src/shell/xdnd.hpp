// Files dragged over the window, seen as they arrive. SDL reports a drag only once it is dropped
// (its drop-begin event comes with the first file), so a drop hint driven by SDL alone would only
// flash at the drop. On X11 the drag-and-drop protocol's own messages reach the
// window first: the source announces the drag when it enters, with the types it offers, and says
// when it leaves or drops. Elsewhere (Wayland) nothing is seen before the drop.
//
// Threads: the UI thread, which reads the window's events.
#pragma once

#include <cstdint>
#include <optional>

union SDL_Event;

namespace xdnd {

enum class Hover : std::uint8_t { Enter, Leave };

// What a window-system event (SDL_SYSWMEVENT) says of a drag over the window: files entering
// (the source offers a URI list), or the drag leaving or being dropped. None for any other event,
// a drag of text alone, or a window system other than X11.
std::optional<Hover> hover_of(const SDL_Event& event);

}  // namespace xdnd
