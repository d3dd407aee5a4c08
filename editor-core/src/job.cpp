#include "job.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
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

JobPtr make_job() { return std::make_shared<Job>(); }

const JobPtr& current() { return CURRENT; }

bool cancelled() {
  const Job* j = CURRENT.get();
  return j != nullptr && j->cancel.load(std::memory_order_relaxed) != 0;
}

std::uint32_t progress_value(float fraction) {
  const float clamped = num::clamp_keep_nan(fraction, 0.0f, 1.0f);
  const float scaled = clamped * 1000.0f;  // single precision on purpose: 0.9995 gives 1000
  return num::sat_cast<std::uint32_t>(num::round_half_away(scaled));
}

void set_progress(float fraction) {
  if (Job* j = CURRENT.get()) j->progress.store(progress_value(fraction), std::memory_order_relaxed);
}

void install_on_worker(JobPtr job, std::size_t /*worker_index*/) { CURRENT = std::move(job); }

std::string worker_name(std::size_t index) { return fmt::format("operation-{}", index); }

ScopedCurrent::ScopedCurrent(JobPtr job) : previous_(std::exchange(CURRENT, std::move(job))) {}

ScopedCurrent::~ScopedCurrent() { CURRENT = std::move(previous_); }

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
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

std::optional<std::uint64_t> tighter(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The tightest limit read by `limit_in(dir)` over a group's directory and all its ancestors up
// to the hierarchy's mount point. A path that does not exist below the mount (the process sees
// its host's path from inside a container) ends up at the mount point itself.
template <class LimitIn>
std::optional<std::uint64_t> limit_up_the_tree(const std::filesystem::path& mount, std::string_view group,
                                               LimitIn&& limit_in) {
  std::optional<std::uint64_t> best;
  std::filesystem::path rel = std::filesystem::path(std::string(group)).relative_path().lexically_normal();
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
  explicit PoolNamer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
  ~PoolNamer() override { observe(false); }
  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    const int index = tbb::this_task_arena::current_thread_index();
    if (index < 0) return;
    pthread_setname_np(pthread_self(), worker_name(static_cast<std::size_t>(index)).c_str());
  }
};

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

std::optional<unsigned> processors_from(std::optional<unsigned> affinity, std::optional<std::uint64_t> limit) {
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
        limit = tighter(limit, limit_up_the_tree(where.root, group, [](const std::filesystem::path& dir) {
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

namespace detail {

bool run_in_pool(unsigned threads, const std::function<void()>& task) {
  // The calling thread takes the arena's one reserved slot and works in it while it waits, so
  // the pool holds `threads` working threads in all and the caller serves no other pool
  // meanwhile.
  std::optional<tbb::task_arena> arena;
  try {
    arena.emplace(static_cast<int>(threads), 1);
    arena->initialize();
  } catch (...) {
    return false;  // no pool: the caller runs the body itself
  }
  PoolNamer namer(*arena);
  arena->execute(task);
  return true;
}

}  // namespace detail

}  // namespace job
