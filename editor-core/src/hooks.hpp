// The core's two ways out to whoever hosts it: a log hook for log lines and a repaint hook that
// wakes the interface. The core never includes the application; the application sets each hook
// once at start-up. Both may be read and called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace hooks {

using LogFn = void (*)(std::string_view message);

// How background work is started wherever a caller hands one in: a detached thread of that name
// runs the body; false when it could not start. The application passes its counted spawner, tests
// one of their own.
using Spawner = std::function<bool(std::string name, std::function<void()> body)>;

// Sets the log hook once. A later call leaves the first function in place and returns false.
bool set_log_hook(LogFn fn);

// Writes one log line through the hook; without one, writes the text and a new line to
// standard error.
void log(std::string_view message);

// Sets the repaint hook once. A later call drops the new callable and returns false.
bool set_repaint_hook(std::function<void()> fn);

// Asks the interface for a repaint; does nothing until the hook is set.
void request_repaint();

// Whether the repaint hook is set, i.e. whether anyone listens to request_repaint.
bool repaint_hook_set();

// Whether timing lines are wanted in the log: EDITOR_PROFILE is set (read once).
bool profiling();

// Milliseconds from `a` to `b`; 0 when `b` is not later.
double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);
// Milliseconds from `t` until now.
double ms_since(std::chrono::steady_clock::time_point t);

}  // namespace hooks
