// The toast overlay: short status messages as a stack of boxes near the bottom centre of the
// window, over the panels, gone by themselves once expired. Interface thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toasts {

// One message; `long_` ones carry a failure the user should read, and stay longer.
struct Toast {
  std::string text;
  double expiry = 0.0;
  bool long_ = false;
};

// How far the stack's bottom centre lies above the window's bottom centre, in points.
inline constexpr float BOTTOM_GAP = 44.0f;

// Drops every toast whose expiry is not later than `now`, keeping the others in order; true
// while any remain (the overlay then wakes the window to let them expire without input).
bool prune(std::vector<Toast>& list, double now);

// A frame that came more than PAUSE_SECONDS after the last one that showed toasts followed a
// pause of the interface (a file chooser, which waits in the frame that opened it): every
// toast's expiry moves on by the pause, so that a message said as the chooser closed is still
// read. `last` is the time of the last frame that showed toasts, none while none were shown.
inline constexpr double PAUSE_SECONDS = 1.0;
void hold_through_pause(std::vector<Toast>& list, std::optional<double>& last, double now);

// The most characters a toast shows. Its label wraps, and the toolkit lays out every glyph of
// wrapped text: a layer name or a LUT title of tens of thousands of characters ran one draw list
// past its 65,536 vertices, which ends the program.
inline constexpr std::size_t MAX_TOAST_CHARS = 1000;
// `text` cut after MAX_TOAST_CHARS characters (code points), with "…" in place of the rest.
std::string shortened(std::string text);

// The label inside one box.
void toast_label(std::string_view text);

// Prunes the list at the toolkit's input time and draws what is left, oldest on top; asks for a
// repaint 250 ms later while any remain.
void toasts(std::vector<Toast>& list);

}  // namespace toasts
