// Background jobs: the shared Job record (a cancel word and a progress word), the per-thread
// current job that every tile and row loop polls, and the project's parallel loops.
//
// The current job reaches worker tasks only through the loops below: each loop captures the
// calling thread's job and every task installs it for its own run and restores what the thread
// held before. A thread that steals unrelated work while it waits therefore never lends its job
// to that work, and a job never outlives its tasks in a pool thread. Use these loops, never
// tbb::parallel_for directly, for any work that may poll job::cancelled().
//
// job::run gives one job a worker pool of its own (a TBB arena sized from the processors the
// process may use) and hands back the body's result together with whether the job was
// cancelled, so that no caller installs a partial result as if it were complete.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace job {

inline constexpr std::uint32_t NO_PROGRESS = 0xFFFFFFFFu;

// Shared between the UI thread (which alone requests cancellation and reads progress) and the
// job's workers. Each word is read and written whole; no other data travels through them, so
// relaxed ordering is enough.
struct Job {
  std::atomic<std::uint32_t> cancel{0};
  std::atomic<std::uint32_t> progress{NO_PROGRESS};

  // UI thread: ask the job to stop. One way; progress keeps its last value.
  void request_cancel() { cancel.store(1, std::memory_order_relaxed); }
  bool is_cancelled() const { return cancel.load(std::memory_order_relaxed) != 0; }
  // The reported fraction, or nothing while the job has reported no figure.
  std::optional<float> progress_fraction() const;
};

using JobPtr = std::shared_ptr<Job>;

// A fresh record: cancel 0, progress unknown. Records are never reused.
JobPtr make_job();

// The calling thread's current job (may be empty).
const JobPtr& current();

// True when the calling thread works for a job whose cancel word is set.
bool cancelled();
// True when the given job (may be empty) has its cancel word set.
bool cancelled(const JobPtr& job);

// Reports a fraction of the work done to the current job (no-op without one): clamped to
// 0..1 (NaN stays NaN), times 1000 in single precision, rounded half away from zero and
// converted with saturation (NaN gives 0).
void set_progress(float fraction);
// The same for the given job (no-op when it is empty), from whichever thread does its work.
void set_progress(const JobPtr& job, float fraction);

// The thousandths stored by set_progress for a fraction.
std::uint32_t progress_value(float fraction);

// Start handler of a job pool: puts the job into the calling thread's slot. The index is the
// worker's position in its pool and is not used.
void install_on_worker(JobPtr job, std::size_t worker_index);

// Name of worker `index` of a job pool: "{pool}-{index}", "operation-{index}" for an operation's.
std::string worker_name(std::size_t index, std::string_view pool = "operation");

// Sets the calling thread's current job for the lifetime of the guard and restores the job the
// thread held before when it ends.
class ScopedCurrent {
 public:
  explicit ScopedCurrent(JobPtr job);
  ~ScopedCurrent();
  ScopedCurrent(const ScopedCurrent&) = delete;
  ScopedCurrent& operator=(const ScopedCurrent&) = delete;

 private:
  JobPtr previous_;
};

namespace detail {

// TBB is not built with ThreadSanitizer, which therefore sees neither the library hand a task to
// a pool thread nor take it back at the join: every task would seem to race with the thread that
// started it, and TBB's own inlined bookkeeping with itself. In a build with the sanitizer the
// library's code runs unwatched (pool threads while they are in a pool, a caller while it is in
// a library call), the project's task bodies are watched, and each call's start and join are
// told to the sanitizer. In any other build these are empty.
#if defined(__SANITIZE_THREAD__)
// Nest: the thread is watched again once every begin has had its end.
void unwatched_begin();
void unwatched_end();
inline void happens_before(void* at) {
  __tsan_release(at);
}
inline void happens_after(void* at) {
  __tsan_acquire(at);
}
// A pool thread comes into a pool (it runs unwatched there) or leaves it. The library does not
// always report the leaving (a pool whose observer is already gone), so coming in twice counts
// once, and a thread that ends unwatched is set right at its end.
void pool_entry();
void pool_exit();
// Lets the pool threads of the calling thread's own pool (the one its loops use outside any job)
// run unwatched; once per thread.
void watch_own_pool();
// The task bodies the calling thread is running (a pool thread runs the project's code only in
// them): a loop started outside one is a thread's loop in its own pool.
inline thread_local int t_task_bodies = 0;
inline void task_begin() {
  ++t_task_bodies;
}
inline void task_end() {
  --t_task_bodies;
}
#else
inline void unwatched_begin() {}
inline void unwatched_end() {}
inline void happens_before(void*) {}
inline void happens_after(void*) {}
inline void pool_entry() {}
inline void pool_exit() {}
inline void watch_own_pool() {}
inline void task_begin() {}
inline void task_end() {}
#endif

// The calling thread's side of one call into the scheduler, for as long as it lives: what the
// thread did before is seen by every task of the call, and what the tasks did is seen by the
// thread afterwards.
class SchedulerCall {
 public:
  SchedulerCall() {
    unwatched_begin();
    watch_own_pool();
    happens_before(&start_);
  }
  ~SchedulerCall() {
    unwatched_end();
    happens_after(&end_);
  }
  SchedulerCall(const SchedulerCall&) = delete;
  SchedulerCall& operator=(const SchedulerCall&) = delete;

 private:
  friend class TaskBody;
  char start_ = 0, end_ = 0;
};

// One task body of a call, on whichever thread runs it. A body that joins results of other
// tasks (`joins`) also sees every task that has ended.
class TaskBody {
 public:
  explicit TaskBody(SchedulerCall& call, bool joins = false) : call_(call) {
    unwatched_end();
    task_begin();
    happens_after(&call_.start_);
    if (joins) happens_after(&call_.end_);
  }
  ~TaskBody() {
    happens_before(&call_.end_);
    task_end();
    unwatched_begin();
  }
  TaskBody(const TaskBody&) = delete;
  TaskBody& operator=(const TaskBody&) = delete;

 private:
  SchedulerCall& call_;
};

// Loops the thread has started, counted by each loop below as it begins.
inline thread_local std::uint64_t t_loops_started = 0;

}  // namespace detail

// How many of the loops below the calling thread has started (nested ones and those inside
// parallel_map included). A thread that must never take a share of a loop itself, the interface
// thread, compares it before and after a piece of work; one increment of a thread-local per loop.
inline std::uint64_t loops_started_here() {
  return detail::t_loops_started;
}

// The threads of the calling thread's pool (inside a job, the job's own pool), the caller
// included: what a loop that cuts its work into one piece a thread spreads over.
inline int pool_concurrency() {
  return tbb::this_task_arena::max_concurrency();
}

// Runs f(i) for every i in [0, n) on the pool of the calling thread (inside a job, the job's
// own pool), each task carrying the caller's current job. Returns when all are done.
template <class F>
void parallel_for(std::size_t n, F&& f) {
  if (n == 0) return;
  ++detail::t_loops_started;
  const JobPtr captured = current();
  detail::SchedulerCall call;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      detail::TaskBody body(call);
                      ScopedCurrent scope(captured);
                      for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
                    });
}

// Runs f(begin, end) over sub-ranges of [0, n) of at least `grain` items.
template <class F>
void parallel_ranges(std::size_t n, std::size_t grain, F&& f) {
  if (n == 0) return;
  ++detail::t_loops_started;
  const JobPtr captured = current();
  detail::SchedulerCall call;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      detail::TaskBody body(call);
                      ScopedCurrent scope(captured);
                      f(r.begin(), r.end());
                    });
}

// Loops whose whole work is at most this many element steps run on the calling thread: waking
// the pool costs more than it saves, and a loaded machine may not schedule its workers at once,
// which holds a frame of the interface thread (a brush dab, a small patch) for nothing.
inline constexpr std::uint64_t INLINE_WORK = 65536;

// parallel_for, or f(0) .. f(n - 1) in order on the calling thread when `work` (the loop's
// element steps in all) is at most INLINE_WORK.
template <class F>
void for_by_work(std::size_t n, std::uint64_t work, F&& f) {
  if (work <= INLINE_WORK) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  parallel_for(n, std::forward<F>(f));
}

// parallel_ranges, or f(0, n) on the calling thread when `work` is at most INLINE_WORK.
template <class F>
void ranges_by_work(std::size_t n, std::size_t grain, std::uint64_t work, F&& f) {
  if (work <= INLINE_WORK) {
    if (n > 0) f(std::size_t{0}, n);
    return;
  }
  parallel_ranges(n, grain, std::forward<F>(f));
}

// Runs first() on the calling thread and second() as a task that another worker of the calling
// thread's pool may take meanwhile (else this thread runs it afterwards); both carry the
// caller's current job. Returns when both are done; an exception of either is passed on.
template <class First, class Second>
void parallel_pair(First&& first, Second&& second) {
  ++detail::t_loops_started;
  const JobPtr captured = current();
  detail::SchedulerCall call;
  tbb::task_group group;
  group.run([&] {
    detail::TaskBody body(call);
    ScopedCurrent scope(captured);
    second();
  });
  try {
    detail::TaskBody body(call);
    first();
  } catch (...) {
    group.wait();
    throw;
  }
  group.wait();
}

// Collects f(i) for every i in [0, n), computed in parallel, in index order.
template <class F>
auto parallel_map(std::size_t n, F&& f) -> std::vector<decltype(f(std::size_t{}))> {
  using R = decltype(f(std::size_t{}));
  std::vector<std::optional<R>> slots(n);
  parallel_for(n, [&](std::size_t i) { slots[i].emplace(f(i)); });
  std::vector<R> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Folds [0, n) in parallel: fold(begin, end, acc) folds one sub-range of at least `grain` items
// into an accumulator that starts as `identity`, and combine(a, b) joins the accumulators of
// two neighbouring ranges (a before b). combine must be associative; the grouping of ranges
// varies from run to run.
template <class T, class Fold, class Combine>
T parallel_reduce(std::size_t n, std::size_t grain, T identity, Fold&& fold, Combine&& combine) {
  if (n == 0) return identity;
  ++detail::t_loops_started;
  const JobPtr captured = current();
  detail::SchedulerCall call;
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain), identity,
      [&](const tbb::blocked_range<std::size_t>& r, T acc) {
        detail::TaskBody body(call);
        ScopedCurrent scope(captured);
        return fold(r.begin(), r.end(), std::move(acc));
      },
      [&](T a, T b) {
        detail::TaskBody body(call, true);
        return combine(std::move(a), std::move(b));
      });
}

// ---------------------------------------------------------------------------------------------
// Processors available to the process

// CPUs granted by a cgroup v2 "cpu.max" text ("<quota> <period>"): quota / period rounded down,
// at least 1. Nothing when the group is unlimited ("max ...") or the text is not understood.
std::optional<std::uint64_t> cpu_max_limit(std::string_view text);

// The same for cgroup v1's "cpu.cfs_quota_us" and "cpu.cfs_period_us" texts (a quota of -1 means
// unlimited).
std::optional<std::uint64_t> cfs_limit(std::string_view quota, std::string_view period);

// The processors of the affinity mask lowered to a CPU limit; nothing when the mask is unknown.
std::optional<unsigned> processors_from(std::optional<unsigned> affinity,
                                        std::optional<std::uint64_t> limit);

// Where available_processors looks for the control groups of the process.
struct CgroupPaths {
  std::filesystem::path root = "/sys/fs/cgroup";     // mount point of the cgroup hierarchies
  std::filesystem::path self = "/proc/self/cgroup";  // the process's membership list
};

// The number of processors the process may use: its CPU affinity mask lowered to the tightest
// CPU quota of its control groups and their ancestors (v2 "cpu.max" or v1 CFS files). Nothing
// when the affinity mask cannot be read.
std::optional<unsigned> available_processors(const CgroupPaths& where = {});

// Threads of a job's pool: the processor count (2 when unknown); in background mode half of it
// rounded down, at least 1 (1 when unknown).
unsigned pool_threads(std::optional<unsigned> processors, bool background);

// ---------------------------------------------------------------------------------------------
// Time slices

// The slice asked of the kernel for the program's threads, and the kernel's own bounds for it.
// The kernel's default is about 3 ms on a machine of eight or more processors; beside thirty
// busy threads a drag step's loop took 20 ms with it, 13 ms with 0.7 ms slices and 10 ms with
// 0.4 ms, and a develop's processor time did not change.
struct SliceLimits {
  std::uint64_t asked_ns;
  std::uint64_t least_ns;
  std::uint64_t most_ns;
};
inline constexpr SliceLimits SLICE_LIMITS{400'000, 100'000, 100'000'000};

// Asks the kernel to run the calling thread, and every thread it starts from now on, in short
// time slices. On a processor shared with other programs' busy threads, the scheduler then
// picks a thread of ours that wakes sooner and lets it run for less at a time, so that the last
// tasks of a frame's or a preview's loop wait one short slice instead of several long ones for
// their turn; each thread's share of the processor stays what its niceness gives it. The
// policy, niceness and reset-on-fork choice the program was started with are kept; a real-time,
// deadline or idle-class thread is left as it is. True when the kernel holds the slice; false where
// it has no such setting (before Linux 6.12 the value is ignored for these threads) or refused it.
bool ask_short_slices();

// The calling thread's slice as the kernel holds it: nothing where it keeps none for the thread
// (a kernel without the setting reports none for every time-sharing thread).
std::optional<std::uint64_t> current_slice_ns();

// ---------------------------------------------------------------------------------------------
// Job runner

// What a job body gave back. `cancelled` is the job's cancel word read after the body returned:
// a cancelled body returns whatever its kernels left (tiles skipped and at their background), so
// its value must never be installed as a finished result.
template <class R>
struct Finished {
  R value;
  bool cancelled = false;

  // The value when the job ran to its end, nothing when it was cancelled.
  std::optional<R> complete() && {
    if (cancelled) return std::nullopt;
    return std::optional<R>(std::move(value));
  }
};

// The result type of a body: its return type, std::monostate for a body that returns nothing.
template <class F>
using BodyResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate,
                                      std::invoke_result_t<F&>>;

namespace detail {
// Runs `task` once on one of the threads of a new pool of `threads` threads, named "{pool}-0"
// onwards by their place in the pool, and releases the pool without waiting for its threads to
// end. The calling thread is no member of the pool: it blocks until the task is
// done. False, without running the task, when the pool could not be built. Exceptions thrown by
// the task pass through after the pool is released.
bool run_in_pool(unsigned threads, const std::function<void()>& task, std::string_view pool);
}  // namespace detail

// Runs `body` a single time as `job`'s work, on a private pool of `threads` threads, executing on
// one of those threads while the caller waits. Inside the body the job is the thread's current job,
// and any project loop the body starts uses the job's pool and carries the job into each task. If
// the pool cannot be created, the body runs on the calling thread instead, with the given job
// current only while it runs. Blocks until the body returns, so never call it from the UI thread.
// The pool's threads are named after `pool` (worker_name).
template <class F>
Finished<BodyResult<F>> run_on(const JobPtr& job, unsigned threads, F&& body,
                               std::string_view pool = "operation") {
  std::optional<BodyResult<F>> out;
  const std::function<void()> task = [&] {
    ScopedCurrent scope(job);
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      body();
      out.emplace();
    } else {
      out.emplace(body());
    }
  };
  if (!detail::run_in_pool(threads == 0 ? 1 : threads, task, pool)) task();
  return Finished<BodyResult<F>>{std::move(*out), job != nullptr && job->is_cancelled()};
}

// Runs `body` as the work of `job` on a pool of pool_threads(available_processors(), background)
// threads. Only the recovery copy runs in background mode.
template <class F>
Finished<BodyResult<F>> run(const JobPtr& job, bool background, F&& body) {
  return run_on(job, pool_threads(available_processors(), background), std::forward<F>(body));
}

// ---------------------------------------------------------------------------------------------
// Shared pool

// A pool that lives until the process ends and serves many callers: each hands it a task and
// waits for it without taking one of its threads, and the project loops the task starts run on
// the pool. `on_enter(index)` runs on a pool thread each time it joins the pool (to name it).
class SharedPool {
 public:
  // A pool of `threads` threads, or of the library's default size when that cannot be built;
  // nothing when neither can.
  static std::unique_ptr<SharedPool> create(unsigned threads,
                                            std::function<void(std::size_t)> on_enter);
  ~SharedPool();
  SharedPool(const SharedPool&) = delete;
  SharedPool& operator=(const SharedPool&) = delete;

  // Runs `task` on a pool thread and returns when it is done; its exception passes through.
  void run(const std::function<void()>& task);

 private:
  struct Impl;
  explicit SharedPool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace job
