// Learning when submitted GPU work has finished without waiting for it: right after a submission
// the caller asks for a watch and gets a done flag (set by the device's completion callback) and a
// completion cell, which the "gpu-done" thread fills with the instant the work completed before
// it asks the interface for a repaint.
//
// Threads: watch_completion on the thread that submitted the work; PendingFrame's queries on the
// interface's thread; the cell under its own mutex; the "gpu-done" thread is the one consumer of
// the process's notice queue and handles notices in the order they were sent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "gpu/mod.hpp"

namespace gpu::watch {

using Clock = std::chrono::steady_clock;

struct CompletionCell {
  std::mutex mutex;
  std::optional<Clock::time_point> at;  // filled once
};

struct Watch {
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<CompletionCell> cell;
  std::weak_ptr<GpuContext> context;  // compared by identity only
};

// What the UI keeps about a frame while waiting for that frame's GPU work.
struct PendingFrame {
  Watch watch;
  Clock::time_point start;
  std::uint64_t pixels = 0;

  // Whether the frame's GPU work has finished. Frames of a replaced or lost context count as
  // finished, since they never will. Polls the device without blocking.
  bool done() const;
  // The recorded completion instant, or now while none is recorded, minus the start; never
  // negative.
  Clock::duration elapsed() const;
};

// A watch on everything submitted to the current context so far.
std::expected<Watch, GpuError> watch_completion();

// What the "gpu-done" thread waits for: the index of an empty submission made right after the
// watched work, tagged with the context it was submitted to. An index means nothing on another
// device, so a notice whose context was replaced or lost is never waited for.
struct Notice {
  std::uint64_t index = 0;
  std::shared_ptr<CompletionCell> cell;
  std::weak_ptr<GpuContext> context;
};

// An unbounded queue of notices with one consumer, handed out in the order sent.
class NoticeQueue {
 public:
  // False when the consumer has ended; the notice is dropped.
  bool send(Notice n);
  // The next notice, waiting for one; none once the queue is closed and empty.
  std::optional<Notice> receive();
  // No more notices will be sent; a consumer finishes what is queued and ends.
  void close();
  // The consumer has ended: later sends fail.
  void consumer_gone();
  // Set when the process exits: waits stop at their next slice.
  std::atomic<bool> stopping{false};

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Notice> notices_;
  bool closed_ = false;
  bool consumer_gone_ = false;
};

// Waits in 2 ms slices for the notice's submission on its own context while that context is the
// current one and not lost. True when it waited for the device, false when it skipped the wait.
bool wait_for(const Notice& n, const NoticeQueue& queue);

// The body of the "gpu-done" thread: for each notice, the wait, the completion instant into the
// cell, then a repaint request. Ends when the queue is closed and empty.
void completion_thread(NoticeQueue& queue);

}  // namespace gpu::watch

namespace gpu {
using watch::completion_thread;
using watch::PendingFrame;
using watch::watch_completion;
}  // namespace gpu
