// Background jobs: the shared Job record (a cancel word and a progress word), the per-thread
// current job that every tile and row loop polls, and the project's parallel loops.
//
// The current job reaches worker tasks only through the loops below: each loop captures the
// calling thread's job and every task installs it for its own run and restores what the thread
// held before. A thread that steals unrelated work while it waits therefore never lends its job
// to that work, and a job never outlives its tasks in a pool thread. Use these loops, never
// tbb::parallel_for directly, for any work that may poll job::cancelled().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

// Reports a fraction of the work done to the current job (no-op without one): clamped to
// 0..1 (NaN stays NaN), times 1000 in single precision, rounded half away from zero and
// converted with saturation (NaN gives 0).
void set_progress(float fraction);

// The thousandths stored by set_progress for a fraction.
std::uint32_t progress_value(float fraction);

// Start handler of a job pool: puts the job into the calling thread's slot. The index is the
// worker's position in its pool and is not used.
void install_on_worker(JobPtr job, std::size_t worker_index);

// Name of worker `index` of a job pool: "operation-{index}".
std::string worker_name(std::size_t index);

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

// Runs f(i) for every i in [0, n) on the pool of the calling thread (inside a job, the job's
// own pool), each task carrying the caller's current job. Returns when all are done.
template <class F>
void parallel_for(std::size_t n, F&& f) {
  if (n == 0) return;
  const JobPtr captured = current();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
    ScopedCurrent scope(captured);
    for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
  });
}

// Runs f(begin, end) over sub-ranges of [0, n) of at least `grain` items.
template <class F>
void parallel_ranges(std::size_t n, std::size_t grain, F&& f) {
  if (n == 0) return;
  const JobPtr captured = current();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      ScopedCurrent scope(captured);
                      f(r.begin(), r.end());
                    });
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

}  // namespace job
