// The timing rules the frame applies around the develop session: when the user counts as idle
// (full-size develops wait for that) and how long a repaint the session asks for is put off while
// the user still interacts. Pure functions of durations; callable from any thread.
#pragma once

#include <chrono>
#include <optional>

namespace session {

// The pause after the last interaction from which on the user counts as idle.
inline constexpr std::chrono::nanoseconds IDLE_AFTER = std::chrono::milliseconds(1200);

// Idle once at least IDLE_AFTER has passed since the last interaction; `since` is now minus the
// last interaction, and a clock that went backwards (a negative span) is not idle.
bool is_idle(std::chrono::nanoseconds since);

// The repaint delay of a session's request for D: once idle, D as asked; before, the larger of D
// and the time left until idle, so that a timed repaint never comes before the moment at which
// the waiting full-size work may start (input keeps frames coming meanwhile).
std::chrono::nanoseconds repaint_delay(std::chrono::nanoseconds asked,
                                       std::chrono::nanoseconds since, bool idle);

}  // namespace session
