#include "job.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include "num.hpp"

namespace job {
namespace {
thread_local JobPtr CURRENT;
}  // namespace

std::optional<float> Job::progress_fraction() const {
  const std::uint32_t v = progress.load(std::memory_order_relaxed);
  if (v == NO_PROGRESS) return std::nullopt;
  return static_cast<float>(v) / 1000.0f;
}

JobPtr make_job() {
  return std::make_shared<Job>();
}

const JobPtr& current() {
  return CURRENT;
}

bool cancelled() {
  const Job* j = CURRENT.get();
  return j != nullptr && j->cancel.load(std::memory_order_relaxed) != 0;
}

bool cancelled(const JobPtr& job) {
  return job && job->is_cancelled();
}

std::uint32_t progress_value(float fraction) {
  const float clamped = num::clamp_keep_nan(fraction, 0.0f, 1.0f);
  const float scaled = clamped * 1000.0f;  // single precision on purpose: 0.9995 gives 1000
  return num::sat_cast<std::uint32_t>(num::round_half_away(scaled));
}

void set_progress(float fraction) {
  if (Job* j = CURRENT.get())
    j->progress.store(progress_value(fraction), std::memory_order_relaxed);
}

void set_progress(const JobPtr& job, float fraction) {
  if (job) job->progress.store(progress_value(fraction), std::memory_order_relaxed);
}

void install_on_worker(JobPtr job, std::size_t /*worker_index*/) {
  CURRENT = std::move(job);
}

std::string worker_name(std::size_t index, std::string_view pool) {
  return fmt::format("{}-{}", pool, index);
}

ScopedCurrent::ScopedCurrent(JobPtr job) : previous_(std::exchange(CURRENT, std::move(job))) {}

ScopedCurrent::~ScopedCurrent() {
  CURRENT = std::move(previous_);
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A whole text as a signed 64-bit decimal, nothing otherwise.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  s = trim(s);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> quota_over_period(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;  // -1: no quota; 0 is not a valid setting
  const std::uint64_t cpus = static_cast<std::uint64_t>(quota / period);
  return cpus == 0 ? 1 : cpus;
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::optional<std::uint64_t> tighter(std::optional<std::uint64_t> a,
                                     std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The tightest limit read by `limit_in(dir)` over a group's directory and all its ancestors up
// to the hierarchy's mount point. A path that does not exist below the mount (the process sees
// its host's path from inside a container) ends up at the mount point itself.
template <class LimitIn>
std::optional<std::uint64_t> limit_up_the_tree(const std::filesystem::path& mount,
                                               std::string_view group, LimitIn&& limit_in) {
  std::optional<std::uint64_t> best;
  std::filesystem::path rel =
      std::filesystem::path(std::string(group)).relative_path().lexically_normal();
  for (;;) {
    // Never climb above the mount point, whatever the membership line said.
    if (rel.empty() || rel == "." || *rel.begin() == "..") {
      best = tighter(best, limit_in(mount));
      return best;
    }
    best = tighter(best, limit_in(mount / rel));
    rel = rel.parent_path();
  }
}

std::optional<unsigned> affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<unsigned>(n);
}

// Names each thread after its place in the job's pool as it joins the pool. Thread names are a
// debugging aid only: TBB threads move between pools, so a name says where a thread last
// worked. The job itself never travels through here (see the loops in job.hpp).
class PoolNamer final : public tbb::task_scheduler_observer {
 public:
  PoolNamer(tbb::task_arena& arena, std::string_view pool)
      : tbb::task_scheduler_observer(arena), pool_(pool) {
    observe(true);
  }
  ~PoolNamer() override { observe(false); }
  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    detail::pool_entry();
    const int index = tbb::this_task_arena::current_thread_index();
    if (index < 0) return;
    pthread_setname_np(pthread_self(), worker_name(static_cast<std::size_t>(index), pool_).c_str());
  }
  void on_scheduler_exit(bool is_worker) override {
    if (is_worker) detail::pool_exit();
  }

 private:
  std::string pool_;
};

// TBB shares one set of worker threads among all pools, by default one fewer than the
// processors, since a caller usually works in its own pool. A job's caller only waits, so a job
// pool as large as the processors would get a thread too few (measured: 7 distinct threads in a
// pool of 8 on 8 processors), and fewer still while threads of the shared pool wait in jobs of
// their own. The limit is raised once for the process, with room for the shared pool and a
// second job beside this one; each pool stays capped at its own size.
void allow_workers(unsigned threads) {
  static std::mutex m;
  static tbb::global_control* limit = nullptr;  // lives to the end of the process, like the pools
  static std::size_t allowed = 0;
  const std::size_t base =
      std::max<std::size_t>(threads, static_cast<std::size_t>(tbb::info::default_concurrency()));
  const std::size_t want = 4 * base + 1;  // workers plus one for a caller
  std::lock_guard lock(m);
  if (want <= allowed) return;
  try {
    auto* raised = new tbb::global_control(tbb::global_control::max_allowed_parallelism, want);
    delete std::exchange(limit, raised);  // the old, lower limit ends after the new one is in place
    allowed = want;
  } catch (...) {
    // Without the raise a pool is only smaller.
  }
}

}  // namespace

std::optional<std::uint64_t> cpu_max_limit(std::string_view text) {
  text = trim(text);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = text.substr(0, space);
  if (trim(quota) == "max") return std::nullopt;
  const auto q = parse_i64(quota), p = parse_i64(text.substr(space + 1));
  if (!q || !p) return std::nullopt;
  return quota_over_period(*q, *p);
}

std::optional<std::uint64_t> cfs_limit(std::string_view quota, std::string_view period) {
  const auto q = parse_i64(quota), p = parse_i64(period);
  if (!q || !p) return std::nullopt;
  return quota_over_period(*q, *p);
}

std::optional<unsigned> processors_from(std::optional<unsigned> affinity,
                                        std::optional<std::uint64_t> limit) {
  if (!affinity || *affinity == 0) return std::nullopt;
  if (limit && *limit < *affinity) return static_cast<unsigned>(*limit == 0 ? 1 : *limit);
  return affinity;
}

std::optional<unsigned> available_processors(const CgroupPaths& where) {
  const auto affinity = affinity_count();
  if (!affinity) return std::nullopt;
  std::optional<std::uint64_t> limit;
  if (const auto list = read_text(where.self)) {
    std::istringstream lines(*list);
    std::string line;
    while (std::getline(lines, line)) {
      // "<hierarchy>:<controllers>:<path>"; the v2 line is "0::<path>".
      const auto c1 = line.find(':');
      const auto c2 = c1 == std::string::npos ? std::string::npos : line.find(':', c1 + 1);
      if (c2 == std::string::npos) continue;
      const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
      const std::string_view group = std::string_view(line).substr(c2 + 1);
      if (controllers.empty()) {
        limit = tighter(limit,
                        limit_up_the_tree(where.root, group, [](const std::filesystem::path& dir) {
                          const auto t = read_text(dir / "cpu.max");
                          return t ? cpu_max_limit(*t) : std::nullopt;
                        }));
        continue;
      }
      bool has_cpu = false;
      std::istringstream names(controllers);
      for (std::string name; std::getline(names, name, ',');) has_cpu = has_cpu || name == "cpu";
      if (!has_cpu) continue;
      // v1 hierarchies are mounted under their controller list ("cpu,cpuacct"), with "cpu" as
      // the usual alias.
      std::filesystem::path mount = where.root / controllers;
      std::error_code ec;
      if (!std::filesystem::is_directory(mount, ec)) mount = where.root / "cpu";
      limit = tighter(limit, limit_up_the_tree(mount, group, [](const std::filesystem::path& dir) {
                        const auto q = read_text(dir / "cpu.cfs_quota_us");
                        const auto p = read_text(dir / "cpu.cfs_period_us");
                        return q && p ? cfs_limit(*q, *p) : std::nullopt;
                      }));
    }
  }
  return processors_from(affinity, limit);
}

unsigned pool_threads(std::optional<unsigned> processors, bool background) {
  if (!processors) return background ? 1 : 2;
  if (!background) return *processors == 0 ? 1 : *processors;
  return *processors / 2 == 0 ? 1 : *processors / 2;
}

namespace {
// The kernel's scheduling record in its first form (48 bytes, without the utilisation clamps,
// which this call must not touch). The C library has no wrapper for these calls.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // the slice, for the time-sharing policies
  std::uint64_t deadline;
  std::uint64_t period;
};
static_assert(sizeof(SchedAttr) == 48, "the kernel reads the record's first form by its size");
constexpr std::uint64_t RESET_ON_FORK = 0x01;

std::optional<SchedAttr> read_sched_attr() {
  SchedAttr a{};
  if (::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) return std::nullopt;
  return a;
}
}  // namespace

bool ask_short_slices() {
  static_assert(SLICE_LIMITS.least_ns <= SLICE_LIMITS.asked_ns &&
                    SLICE_LIMITS.asked_ns <= SLICE_LIMITS.most_ns,
                "the kernel clamps a slice outside its bounds");
  const auto now = read_sched_attr();
  if (!now) return false;
  if (now->policy != SCHED_OTHER && now->policy != SCHED_BATCH) return false;
  SchedAttr want = *now;
  want.size = sizeof want;
  want.flags = now->flags & RESET_ON_FORK;
  want.runtime = SLICE_LIMITS.asked_ns;
  if (::syscall(SYS_sched_setattr, 0, &want, 0) != 0) return false;
  return current_slice_ns() == SLICE_LIMITS.asked_ns;
}

std::optional<std::uint64_t> current_slice_ns() {
  const auto a = read_sched_attr();
  if (!a || a->runtime == 0) return std::nullopt;
  return a->runtime;
}

namespace detail {

namespace {

// Hands `task` to the arena's pool as one task and waits until it is done; the future carries its
// failure, for the caller to pass on once it has released what it must.
std::future<void> hand_over(tbb::task_arena& arena, detail::SchedulerCall& call,
                            const std::function<void()>& task) {
  // Shared with the pool task, which may still be returning from set_value when the caller wakes.
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  arena.enqueue([&task, &call, finished] {
    detail::TaskBody body(call);
    try {
      task();
      finished->set_value();
    } catch (...) {
      finished->set_exception(std::current_exception());
    }
  });
  done.wait();
  return done;
}

}  // namespace

bool run_in_pool(unsigned threads, const std::function<void()>& task, std::string_view pool) {
  allow_workers(threads);
  // The caller does not belong to the pool, so it gets no slot: the body goes to the pool as a
  // single task and the caller just blocks until it finishes. It must not help run its own pool
  // while blocked, because a shared-pool thread could then pick up some other named thread's entire
  // body, and this job's result would be held up until that unrelated work completed.
  std::future<void> done;
  {
    detail::SchedulerCall call;
    std::optional<tbb::task_arena> arena;
    try {
      arena.emplace(static_cast<int>(threads), 0);
      arena->initialize();
    } catch (...) {
      return false;  // no pool: the caller runs the body itself
    }
    PoolNamer namer(*arena, pool);
    done = hand_over(*arena, call, task);
  }            // the pool is released here; its threads leave on their own
  done.get();  // a failure of the body passes through after the release
  return true;
}

#if defined(__SANITIZE_THREAD__)
extern "C" {
// In the sanitizer's run-time, though not in its public header.
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}

namespace {
struct Unwatched {
  int depth = 0;
  bool in_pool = false;
  // A thread must not end unwatched: the sanitizer reports that as a fault.
  ~Unwatched() {
    if (depth > 0) __tsan_ignore_thread_end();
  }
};
thread_local Unwatched t_unwatched;

// The pool threads of one thread's own pool run unwatched while they are in it.
class UnwatchedWorkers final : public tbb::task_scheduler_observer {
 public:
  UnwatchedWorkers() { observe(true); }
  ~UnwatchedWorkers() override { observe(false); }
  void on_scheduler_entry(bool is_worker) override {
    if (is_worker) pool_entry();
  }
  void on_scheduler_exit(bool is_worker) override {
    if (is_worker) pool_exit();
  }
};
}  // namespace

void unwatched_begin() {
  if (t_unwatched.depth++ == 0) __tsan_ignore_thread_begin();
}

void unwatched_end() {
  // A task on a thread whose entry into its pool went unreported starts watched already.
  if (t_unwatched.depth == 0) return;
  if (--t_unwatched.depth == 0) __tsan_ignore_thread_end();
}

void pool_entry() {
  if (t_unwatched.in_pool) return;
  t_unwatched.in_pool = true;
  unwatched_begin();
}

void pool_exit() {
  if (!t_unwatched.in_pool) return;
  t_unwatched.in_pool = false;
  unwatched_end();
}

void watch_own_pool() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  // A pool thread (which starts loops only inside a task body) is covered by its pool's
  // observer; only a thread outside every pool gets a pool of its own from its first loop. The
  // library's slot index cannot tell them apart: a thread that made a pool before its first loop
  // (the interface thread makes the background pool) holds slot 0 of its own pool already.
  if (t_task_bodies > 0) return;
  thread_local UnwatchedWorkers observer;
}
#endif

}  // namespace detail

// Named, not file-local: the pool's record below holds one, and the compiler warns about a record
// with a member of a file-local type when this file is compiled inside a larger one.
namespace detail {
class EnterObserver final : public tbb::task_scheduler_observer {
 public:
  EnterObserver(tbb::task_arena& arena, std::function<void(std::size_t)> on_enter)
      : tbb::task_scheduler_observer(arena), on_enter_(std::move(on_enter)) {
    // The library hands the observer to the pool threads, and turning it off waits for callbacks
    // still running, both out of the sanitizer's sight: they are told to it on `this`.
    detail::happens_before(this);
    observe(true);
  }
  ~EnterObserver() override {
    observe(false);
    detail::happens_after(this);
  }
  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    detail::happens_after(this);
    detail::pool_entry();
    const int index = tbb::this_task_arena::current_thread_index();
    if (index >= 0 && on_enter_) {
      // The naming callback is the project's own code.
      detail::unwatched_end();
      on_enter_(static_cast<std::size_t>(index));
      detail::unwatched_begin();
    }
    detail::happens_before(this);
  }
  void on_scheduler_exit(bool is_worker) override {
    if (is_worker) detail::pool_exit();
  }

 private:
  std::function<void(std::size_t)> on_enter_;
};
}  // namespace detail

struct SharedPool::Impl {
  tbb::task_arena arena;
  std::optional<detail::EnterObserver> observer;
  explicit Impl(int threads) : arena(threads, 0) {}
  Impl() = default;
};

std::unique_ptr<SharedPool> SharedPool::create(unsigned threads,
                                               std::function<void(std::size_t)> on_enter) {
  std::unique_ptr<Impl> impl;
  // No slot is reserved for callers: they enqueue and wait, so every pool thread stays free for
  // the tasks, and all of them are workers TBB must be allowed to lend.
  allow_workers(threads);
  try {
    impl = std::make_unique<Impl>(static_cast<int>(threads == 0 ? 1 : threads));
    impl->arena.initialize();
  } catch (...) {
    impl.reset();
  }
  if (!impl) {
    try {
      impl = std::make_unique<Impl>();
      impl->arena.initialize();
    } catch (...) {
      return nullptr;
    }
  }
  impl->observer.emplace(impl->arena, std::move(on_enter));
  return std::unique_ptr<SharedPool>(new SharedPool(std::move(impl)));
}

SharedPool::SharedPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SharedPool::~SharedPool() = default;

void SharedPool::run(const std::function<void()>& task) {
  std::future<void> done;
  {
    detail::SchedulerCall call;
    done = detail::hand_over(impl_->arena, call, task);
  }
  done.get();
}

}  // namespace job
