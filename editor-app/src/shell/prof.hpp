// Profiling of the interface thread's frames and of slow steps on any thread, switched on by
// EDITOR_PROFILE or EDITOR_GPU_PROFILE; plus the view composition's streaming switch. When
// profiling is off every call costs one test of a once-computed flag.
// Frame calls use a per-thread profile (in practice the interface thread's); step() may run
// on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prof {

using Clock = std::chrono::steady_clock;

// The switches as computed from the environment (presence, or the exact value "0").
bool enabled_from(bool profile_present, bool gpu_profile_present);
// EDITOR_PROFILE=frames: a line for every frame, for measuring runs that need each frame's time.
bool every_frame_from(const std::optional<std::string>& editor_profile);
bool stream_from(const std::optional<std::string>& editor_stream);

// Process-wide, read once.
bool enabled();
bool every_frame();
bool stream_enabled();

// Milliseconds as log lines print them: whole, without decimals.
std::string ms_text(double ms);
double to_ms(Clock::duration d);

inline constexpr auto SLOW_FRAME = std::chrono::milliseconds(40);
inline constexpr auto SLOW_STEP = std::chrono::milliseconds(50);
inline constexpr auto SLOW_WAIT = std::chrono::milliseconds(100);
inline constexpr auto MEMORY_EVERY = std::chrono::seconds(5);

// How the thread spent a frame besides its wall time. On a busy machine a frame's wall time is
// mostly other programs' doing; the thread's own time on a processor is what the frame itself
// cost, and what is neither (asleep on a lock, the device or a file) is told apart too.
struct ThreadTimes {
  std::optional<Clock::duration> on_processor;  // the thread ran
  std::optional<Clock::duration> runnable;      // ready to run, but without a processor
};

// One thread's record of the current frame, driven by explicit clock readings.
class FrameProfile {
 public:
  explicit FrameProfile(Clock::time_point created);
  // Starts a frame; returns the "waited" line when the gap since the previous input frame was long.
  std::optional<std::string> begin(Clock::time_point now, bool input);
  void mark(const char* name, Clock::time_point now);
  void note(const char* name, std::uint64_t count);
  struct End {
    std::optional<std::string> slow_frame;
    std::optional<std::string> frame;  // "frame …" when every frame is reported
    bool memory_due = false;
  };
  // `times`: how the thread spent the frame, told apart in the slow-frame line. `every`: every
  // frame gets its line, with the phases' times to a tenth of a millisecond, whatever it took.
  End end(Clock::time_point now, bool input, const ThreadTimes& times = {}, bool every = false);

 private:
  std::vector<std::pair<const char*, double>> marks_;
  std::vector<std::pair<const char*, std::uint64_t>> notes_;
  Clock::time_point frame_start_, last_mark_, last_memory_report_;
  std::optional<Clock::time_point> previous_end_;
  bool previous_input_ = false;
};

// The calling thread's total time on a processor (CLOCK_THREAD_CPUTIME_ID); none where the
// clock is missing.
std::optional<Clock::duration> processor_time();
// The calling thread's total time spent runnable but not running, from the scheduler's
// statistics (/proc/thread-self/schedstat); none where the kernel does not keep them.
std::optional<Clock::duration> runnable_time();
// The second field of a schedstat text (nanoseconds waited on a run queue).
std::optional<Clock::duration> runnable_from_schedstat(std::string_view text);

// The line of a frame in which the interface thread started parallel loops, none for none. Such
// a loop has the thread do a share of its work, all of it when the pool's threads get no
// processor, so the frames keep them on other threads and this line names any that slips back.
std::optional<std::string> loops_line(std::uint64_t loops);

// The memory summary line, from /proc and what is known of the GPU.
std::string memory_line();

// The line of a timed step, when it took SLOW_STEP or more.
std::optional<std::string> step_line(std::string_view name, Clock::duration took);

void begin_frame(bool input);
void mark(const char* name);
void note(const char* name, std::uint64_t count);
// The shell begins and ends each frame around everything the thread does for it; the
// application's passes mark their phases in between.
// Ends the frame: the slow-frame line, and every 5 seconds the memory line followed by the
// document line that `document_stats` gives (none or empty: the memory line alone).
void end_frame(bool input, const std::function<std::string()>& document_stats = {});

namespace detail {
class StepTimer {
 public:
  explicit StepTimer(std::string_view name) : name_(name), start_(Clock::now()) {}
  ~StepTimer();
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  std::string_view name_;
  Clock::time_point start_;
};
}  // namespace detail

// Runs `work` and returns its result; with profiling on, logs "{}: {} ms" when it was slow.
template <class F>
decltype(auto) step(std::string_view name, F&& work) {
  if (!enabled()) return std::forward<F>(work)();
  detail::StepTimer timer(name);
  return std::forward<F>(work)();
}

}  // namespace prof
