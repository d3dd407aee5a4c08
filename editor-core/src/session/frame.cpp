/*
 * Time since the last input is measured against IDLE_AFTER to tell idleness and to stretch repaint
 * delays.
 */
#include "session/frame.hpp"

#include <algorithm>

namespace session {

bool is_idle(std::chrono::nanoseconds since) {
  return since >= IDLE_AFTER;
}

std::chrono::nanoseconds repaint_delay(std::chrono::nanoseconds asked,
                                       std::chrono::nanoseconds since, bool idle) {
  if (idle) return asked;
  // 300 ms after input, a 50 ms request becomes 900 ms.
  return std::max(asked, IDLE_AFTER - std::max(since, std::chrono::nanoseconds{0}));
}

}  // namespace session
