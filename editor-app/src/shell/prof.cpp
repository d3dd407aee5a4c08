/*
 * Profiles the frames of a thread and writes what is worth reading to the log. The free functions
 * begin_frame, mark, note and end_frame read the clocks and do the logging, while FrameProfile
 * gets every time as an argument and only returns text, so its decisions depend on nothing but its
 * inputs. A thread's first begin_frame creates its profile; until then its marks, notes and
 * end_frame do nothing. The environment switches are read once, on first use, and keep that value
 * for the whole process.
 */
#include "shell/prof.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "gpu/mod.hpp"
#include "job.hpp"
#include "shell/logfile.hpp"
#include "shell/memory.hpp"

namespace prof {
namespace {

// One profile per thread, so a mark made on a worker can't land in the interface thread's frame.
thread_local std::optional<FrameProfile> t_frame;
// Counter readings from begin_frame; end_frame subtracts them to get the frame's own share.
thread_local ThreadTimes t_times_at_begin;
thread_local std::uint64_t t_loops_at_begin = 0;

std::string mb_or_unknown(std::optional<std::uint64_t> mb) {
  return mb ? fmt::format("{}", *mb) : "?";
}

}  // namespace

// Only presence counts: EDITOR_PROFILE=0 or an empty value switches profiling on as well.
bool enabled_from(bool profile_present, bool gpu_profile_present) {
  return profile_present || gpu_profile_present;
}

bool every_frame_from(const std::optional<std::string>& editor_profile) {
  return editor_profile && *editor_profile == "frames";
}

// Streaming is on by default; only the exact value "0" turns it off, so unset, empty or "off"
// leave it on.
bool stream_from(const std::optional<std::string>& editor_stream) {
  return !(editor_stream && *editor_stream == "0");
}

bool enabled() {
  static const bool on = enabled_from(std::getenv("EDITOR_PROFILE") != nullptr,
                                      std::getenv("EDITOR_GPU_PROFILE") != nullptr);
  return on;
}

bool every_frame() {
  static const bool on = [] {
    const char* v = std::getenv("EDITOR_PROFILE");
    return every_frame_from(v ? std::optional<std::string>(v) : std::nullopt);
  }();
  return on;
}

bool stream_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("EDITOR_STREAM");
    return stream_from(v ? std::optional<std::string>(v) : std::nullopt);
  }();
  return on;
}

std::string ms_text(double ms) {
  return fmt::format("{:.0f}", ms);
}

// A negative duration becomes 0, and fractions are kept: 1,500,000 ns gives 1.5.
double to_ms(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns <= 0 ? 0.0 : static_cast<double>(ns) / 1e6;
}

// The last memory report is dated one full interval back, so the first frame to end already has
// one due.
FrameProfile::FrameProfile(Clock::time_point created)
    : frame_start_(created), last_mark_(created), last_memory_report_(created - MEMORY_EVERY) {}

// Returns the text about a long gap since the last end(), but only when that frame and this one
// both had input; without input, a pause between frames is ordinary idling.
std::optional<std::string> FrameProfile::begin(Clock::time_point now, bool input) {
  std::optional<std::string> waited;
  if (input && previous_input_ && previous_end_ && now - *previous_end_ >= SLOW_WAIT)
    waited = fmt::format(
        "waited {} ms for the next frame while drawing (outside the app's frame: the GPU or the "
        "system)",
        ms_text(to_ms(now - *previous_end_)));
  marks_.clear();
  notes_.clear();
  frame_start_ = last_mark_ = now;
  // Cleared only after the gap was measured. If begin() comes again without an end() between,
  // there is no gap to report.
  previous_end_.reset();
  return waited;
}

// Names the phase that has just finished: with begin at 0 ms, mark("a") at 3 ms and mark("b") at 8
// ms record a 3 and b 5. Time after the last mark counts in the frame's total but in no phase.
void FrameProfile::mark(const char* name, Clock::time_point now) {
  marks_.emplace_back(name, to_ms(now - last_mark_));
  last_mark_ = now;
}

void FrameProfile::note(const char* name, std::uint64_t count) {
  notes_.emplace_back(name, count);
}

FrameProfile::End FrameProfile::end(Clock::time_point now, bool input, const ThreadTimes& times,
                                    bool every) {
  End out;
  previous_end_ = now;
  previous_input_ = input;
  const Clock::duration total = now - frame_start_;
  if (every) {
    // Short frames are what such a run compares, so no phase is left out and tenths count.
    std::string phases;
    for (const auto& [name, ms] : marks_)
      phases += fmt::format("{}{} {:.1f}", phases.empty() ? "" : ", ", name, ms);
    out.frame = fmt::format("frame {:.1f} ms: {}", to_ms(total), phases);
  }
  if (total >= SLOW_FRAME) {
    std::string phases;
    for (const auto& [name, ms] : marks_) {
      // Short phases are dropped, so the listed ones may add up to less than the total.
      if (ms < 1.0) continue;
      if (!phases.empty()) phases += ", ";
      phases += fmt::format("{} {}", name, ms_text(ms));
    }
    std::string notes;
    for (const auto& [name, count] : notes_) {
      if (!notes.empty()) notes += ", ";
      notes += fmt::format("{} {}", name, count);
    }
    if (!notes.empty()) notes = " (" + notes + ")";
    out.slow_frame = fmt::format("slow frame {} ms: {}{}", ms_text(to_ms(total)), phases, notes);
    // The thread's own work always (a frame is judged by it), the other parts from 1 ms; the
    // rest of the wall time the thread was asleep.
    std::string parts;
    const auto part = [&](const char* what, Clock::duration d, bool always = false) {
      if (!always && to_ms(d) < 1.0) return;
      parts += fmt::format("{}{} {} ms", parts.empty() ? "; " : ", ", what, ms_text(to_ms(d)));
    };
    if (times.on_processor) part("on a processor", *times.on_processor, true);
    if (times.runnable) part("waiting for a processor", *times.runnable);
    // Needs both readings: a 50 ms frame with 12 ms on a processor and 3 ms waiting for one slept
    // 35 ms. The clocks are not read at the same instant, so the rest can come out slightly
    // negative; to_ms makes that 0 and the part is left out.
    if (times.on_processor && times.runnable)
      part("asleep", total - *times.on_processor - *times.runnable);
    *out.slow_frame += parts;
  }
  // Tested only when a frame ends, and counted from the last report, so a long pause is followed
  // by one report, not several.
  if (now - last_memory_report_ >= MEMORY_EVERY) {
    last_memory_report_ = now;
    out.memory_due = true;
  }
  return out;
}

std::string memory_line() {
  std::optional<std::uint64_t> rss;
  if (auto kb = memory::read_kb_field("/proc/self/status", "VmRSS:")) rss = *kb / 1024;
  std::optional<std::uint64_t> swap;
  const auto total = memory::read_kb_field("/proc/meminfo", "SwapTotal:");
  const auto free = memory::read_kb_field("/proc/meminfo", "SwapFree:");
  // The two values come from separate reads of the file; if free exceeds total, the result is 0
  // instead of a wrapped unsigned number.
  if (total && free) swap = (*total > *free ? *total - *free : 0) / 1024;
  // The GPU runtime's own count of its textures, live and pooled for reuse (on a CPU device
  // they are part of the process's memory).
  const auto [live, pooled] = gpu::memory_in_use();
  return fmt::format(
      "memory: process {} MB in all ({} MB in memory), device textures {} MB (spare {} MB); "
      "computer {} MB, swap "
      "used {} MB, pressure {}",
      "?", mb_or_unknown(rss), live >> 20, pooled >> 20, mb_or_unknown(memory::total_mb()),
      mb_or_unknown(swap), memory::pressure_name(memory::pressure_level()));
}

// Takes the second field: "5000000 1200000 42" gives 1.2 ms. None when there is no space or no
// digit right after it.
std::optional<Clock::duration> runnable_from_schedstat(std::string_view text) {
  // "<ns on a processor> <ns waiting on a run queue> <time slices>"
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  text.remove_prefix(space + 1);
  std::uint64_t ns = 0;
  std::size_t digits = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') break;
    ns = ns * 10 + static_cast<std::uint64_t>(ch - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return std::chrono::nanoseconds(ns);
}

// Counts the calling thread only, so two readings can be subtracted only if the same thread took
// both.
std::optional<Clock::duration> processor_time() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// If the file can't be opened the result is none, and the slow-frame line then omits both the
// waiting and the asleep part.
std::optional<Clock::duration> runnable_time() {
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (!f) return std::nullopt;
  char buf[128];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  return runnable_from_schedstat(std::string_view(buf, n));
}

std::optional<std::string> loops_line(std::uint64_t loops) {
  if (loops == 0) return std::nullopt;
  return fmt::format("interface thread: {} parallel loop{} in one frame", loops,
                     loops == 1 ? "" : "s");
}

std::optional<std::string> step_line(std::string_view name, Clock::duration took) {
  if (took < SLOW_STEP) return std::nullopt;
  return fmt::format("{}: {} ms", name, ms_text(to_ms(took)));
}

void begin_frame(bool input) {
  if (!enabled()) return;
  const auto now = Clock::now();
  if (!t_frame) t_frame.emplace(now);
  if (auto waited = t_frame->begin(now, input)) logfile::log(*waited);
  // Read after the waiting line is logged, which keeps that write out of the frame's counters.
  t_times_at_begin = {processor_time(), runnable_time()};
  t_loops_at_begin = job::loops_started_here();
}

void mark(const char* name) {
  if (!enabled() || !t_frame) return;
  t_frame->mark(name, Clock::now());
}

void note(const char* name, std::uint64_t count) {
  if (!enabled() || !t_frame) return;
  t_frame->note(name, count);
}

void end_frame(bool input, const std::function<std::string()>& document_stats) {
  if (!enabled() || !t_frame) return;
  const auto since_begin = [](std::optional<Clock::duration> now,
                              std::optional<Clock::duration> begun) {
    // A counter that failed at either end gives none, not a misleading difference.
    return now && begun ? std::optional(*now - *begun) : std::nullopt;
  };
  const ThreadTimes times{since_begin(processor_time(), t_times_at_begin.on_processor),
                          since_begin(runnable_time(), t_times_at_begin.runnable)};
  const FrameProfile::End e = t_frame->end(Clock::now(), input, times, every_frame());
  if (e.frame) logfile::log(*e.frame);
  if (e.slow_frame) logfile::log(*e.slow_frame);
  if (auto loops = loops_line(job::loops_started_here() - t_loops_at_begin)) logfile::log(*loops);
  // document_stats is called only when a report is due, so its walk over the documents is not paid
  // on every frame; an empty result logs nothing.
  if (e.memory_due) {
    logfile::log(memory_line());
    if (document_stats)
      if (std::string line = document_stats(); !line.empty()) logfile::log(line);
  }
}

namespace detail {
// Runs on every way out of the scope, early returns and exceptions included; a step shorter than
// SLOW_STEP logs nothing.
StepTimer::~StepTimer() {
  if (auto line = step_line(name_, Clock::now() - start_)) logfile::log(*line);
}
}  // namespace detail

}  // namespace prof
