#include "job.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

TEST(Job, ProgressTable) {
  struct Case {
    float fraction;
    std::uint32_t stored;
  };
  for (const Case c : {Case{0.25f, 250}, Case{0.0015f, 2}, Case{0.0005f, 1}, Case{0.4996f, 500},
                       Case{0.9995f, 1000}, Case{7.0f, 1000}, Case{-3.0f, 0},
                       Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    EXPECT_EQ(job::progress_value(c.fraction), c.stored) << c.fraction;
  }
}

TEST(Job, NewJobHasNoFigureUntilReported) {
  auto j = job::make_job();
  EXPECT_FALSE(j->progress_fraction().has_value());
  {
    job::ScopedCurrent scope(j);
    job::set_progress(0.25f);
  }
  ASSERT_TRUE(j->progress_fraction().has_value());
  EXPECT_FLOAT_EQ(*j->progress_fraction(), 0.25f);
  j->request_cancel();
  EXPECT_FLOAT_EQ(*j->progress_fraction(), 0.25f);  // a cancel leaves progress alone
}

TEST(Job, WithoutACurrentJobNothingIsCancelledOrReported) {
  auto j = job::make_job();
  j->request_cancel();
  EXPECT_FALSE(job::cancelled());
  job::set_progress(0.5f);  // no-op
  EXPECT_FALSE(j->progress_fraction().has_value());
}

TEST(Job, CancelFromAnotherThreadIsSeenByTheWorker) {
  auto j = job::make_job();
  std::atomic<bool> started{false}, saw_cancel{false};
  std::thread worker([&] {
    job::install_on_worker(j, 0);
    started = true;
    while (!job::cancelled()) std::this_thread::yield();
    saw_cancel = true;
  });
  while (!started) std::this_thread::yield();
  j->request_cancel();  // as the UI thread would
  worker.join();
  EXPECT_TRUE(saw_cancel);
}

TEST(Job, ScopedCurrentRestoresThePreviousJob) {
  auto outer = job::make_job(), inner = job::make_job();
  inner->request_cancel();
  job::ScopedCurrent a(outer);
  {
    job::ScopedCurrent b(inner);
    EXPECT_TRUE(job::cancelled());
  }
  EXPECT_EQ(job::current(), outer);
  EXPECT_FALSE(job::cancelled());
}

TEST(Job, ParallelLoopsCarryTheCallersJobOnly) {
  auto j = job::make_job();
  j->request_cancel();
  std::atomic<int> seen_cancelled{0};
  {
    job::ScopedCurrent scope(j);
    job::parallel_for(1000, [&](std::size_t) { seen_cancelled += job::cancelled() ? 1 : 0; });
  }
  EXPECT_EQ(seen_cancelled, 1000);
  // Loops started outside a job never see it, on any pool thread.
  std::atomic<int> leaked{0};
  job::parallel_for(100000, [&](std::size_t) { leaked += job::cancelled() ? 1 : 0; });
  EXPECT_EQ(leaked, 0);
  const auto squares = job::parallel_map(100, [](std::size_t i) { return i * i; });
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(squares[i], i * i);
  EXPECT_EQ(job::worker_name(3), "operation-3");
}

TEST(Job, ParallelReduceCarriesTheJobAndSums) {
  auto j = job::make_job();
  j->request_cancel();
  job::ScopedCurrent scope(j);
  const auto total = job::parallel_reduce(
      10000, 16, std::uint64_t{0},
      [](std::size_t b, std::size_t e, std::uint64_t acc) {
        for (std::size_t i = b; i < e; ++i) acc += job::cancelled() ? i : 0;
        return acc;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
  EXPECT_EQ(total, 10000u * 9999u / 2);
}

TEST(Job, ProcessorCountTable) {
  struct Case {
    std::optional<unsigned> affinity;
    std::optional<std::string> cpu_max;  // nothing: no readable quota file
    std::optional<unsigned> processors;
    unsigned normal, background;
  };
  const std::vector<Case> cases = {
      {8, std::nullopt, 8, 8, 4},
      {8, "200000 100000\n", 2, 2, 1},
      {8, "max 100000\n", 8, 8, 4},
      {8, "150000 100000", 1, 1, 1},  // quota / period rounded down
      {8, "50000 100000", 1, 1, 1},   // at least one
      {2, "800000 100000", 2, 2, 1},  // a quota above the mask does not raise it
      {8, "garbage", 8, 8, 4},
      {3, std::nullopt, 3, 3, 1},
      {1, std::nullopt, 1, 1, 1},
      {std::nullopt, "200000 100000", std::nullopt, 2, 1},  // mask unreadable: unknown
  };
  for (const Case& c : cases) {
    const auto limit = c.cpu_max ? job::cpu_max_limit(*c.cpu_max) : std::nullopt;
    const auto n = job::processors_from(c.affinity, limit);
    EXPECT_EQ(n, c.processors) << c.cpu_max.value_or("(none)");
    EXPECT_EQ(job::pool_threads(n, false), c.normal);
    EXPECT_EQ(job::pool_threads(n, true), c.background);
  }
  EXPECT_EQ(job::cfs_limit("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(job::cfs_limit("300000\n", "100000\n"), 3u);
}

// The quota files are found through the process's membership list, up the group tree.
TEST(Job, ProcessorCountReadsTheGroupTree) {
  namespace fs = std::filesystem;
  const scratch::Dir scratch("job-cgroup");
  const fs::path root = scratch.path;
  const auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  const auto mask = job::available_processors({root, root / "none"});  // no list: the mask alone
  ASSERT_TRUE(mask.has_value());
  // v2: the parent group's quota of one CPU binds the child's unlimited one.
  write(root / "self-v2", "0::/app/worker\n");
  write(root / "v2/app/cpu.max", "100000 100000\n");
  write(root / "v2/app/worker/cpu.max", "max 100000\n");
  EXPECT_EQ(job::available_processors({root / "v2", root / "self-v2"}), 1u);
  // v1: the cpu controller's CFS files; a path missing below the mount falls back to the mount.
  write(root / "self-v1", "4:memory:/x\n2:cpu,cpuacct:/host/only/path\n");
  write(root / "v1/cpu,cpuacct/cpu.cfs_quota_us", "100000\n");
  write(root / "v1/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(job::available_processors({root / "v1", root / "self-v1"}), 1u);
  // A membership line that tries to climb out of the mount reads nothing outside it.
  write(root / "self-up", "0::/../../etc\n");
  EXPECT_EQ(job::available_processors({root / "v2/app/worker", root / "self-up"}), mask);
  fs::remove_all(root);
}

TEST(Job, RunHandsBackTheResultAndTheCancelWord) {
  auto j = job::make_job();
  const auto done = job::run(j, false, [&] {
    EXPECT_EQ(job::current(), j);
    std::atomic<int> with_job{0};
    job::parallel_for(5000, [&](std::size_t) { with_job += job::current() == j ? 1 : 0; });
    return with_job.load();
  });
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(done.value, 5000);
  EXPECT_EQ(job::current(), nullptr);

  auto k = job::make_job();
  auto cancelled = job::run_on(k, 2, [&] {
    k->request_cancel();  // as if the UI thread asked while the body ran
    return 7;
  });
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(std::move(cancelled).complete(), std::nullopt);
  EXPECT_EQ(job::run_on(job::make_job(), 1, [] { return 3; }).value, 3);
  const auto nothing = job::run(job::make_job(), true, [] {});
  EXPECT_FALSE(nothing.cancelled);
}

TEST(Job, RunPassesAFailureThroughAndClearsTheSlot) {
  auto j = job::make_job();
  EXPECT_THROW(job::run_on(j, 2, []() -> int { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(job::current(), nullptr);
  EXPECT_EQ(j.use_count(), 1);  // no handle left behind
}

// A cancelled job's pool must not lend its job to later, unrelated loops on any thread: each
// round runs a cancelled job's loops, then a loop on the general pool that must see no job.
TEST(Job, NoJobLeaksIntoLaterLoops) {
  std::atomic<int> stale{0};
  for (int round = 0; round < 50; ++round) {
    auto j = job::make_job();
    j->request_cancel();
    job::run_on(j, 4, [] { job::parallel_for(2000, [](std::size_t) { (void)job::cancelled(); }); });
    job::parallel_for(4000, [&](std::size_t) { stale += job::current() != nullptr ? 1 : 0; });
  }
  EXPECT_EQ(stale, 0);
}

// The body runs on a thread of the job's own pool while the caller waits outside it; the pool
// has as many threads as asked for (the processors, for a normal job), named "operation-0" on,
// or after the pool's own name.
TEST(Job, TheBodyRunsOnThePoolWhoseThreadsAreNamedFromZero) {
  for (const std::string_view pool : {"operation", "dust"}) {
    SCOPED_TRACE(pool);
    const unsigned threads = job::pool_threads(job::available_processors(), false);
    const auto caller = std::this_thread::get_id();
    std::mutex m;
    std::set<std::thread::id> seen;
    std::set<std::string> names;
    std::atomic<unsigned> arrived{0};
    std::optional<std::thread::id> body_on;
    auto j = job::make_job();
    job::run_on(
        j, threads,
        [&] {
          body_on = std::this_thread::get_id();
          EXPECT_EQ(job::current(), j);
          job::parallel_for(threads, [&](std::size_t) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
              std::lock_guard lock(m);
              if (seen.insert(std::this_thread::get_id()).second) ++arrived;
              names.insert(name);
            }
            // Each item holds its thread until every thread of the pool has one, so the loop must
            // spread over the whole pool; the deadline only keeps a broken pool from hanging the
            // test, and is generous because a busy machine may take long to run every pool thread.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
            while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
        },
        pool);
    ASSERT_TRUE(body_on);
    EXPECT_NE(*body_on, caller);
    EXPECT_EQ(seen.count(caller), 0u);
    EXPECT_EQ(seen.size(), threads);
    std::set<std::string> expected;
    for (unsigned i = 0; i < threads; ++i) expected.insert(job::worker_name(i, pool));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(job::current(), nullptr);
  }
}

// At most two of the loop's items run at once. Which threads they run on may change while it
// runs (a worker can leave the pool and another take its place), so it is the items running at
// the same time that are counted, not the threads ever seen.
TEST(Job, PoolThreadsAreBoundedByTheThreadCount) {
  std::atomic<int> inside{0}, most{0};
  job::run_on(job::make_job(), 2, [&] {
    job::parallel_for(20000, [&](std::size_t) {
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::atomic_signal_fence(std::memory_order_seq_cst);
      std::this_thread::yield();
      --inside;
    });
  });
  EXPECT_GE(most.load(), 1);
  EXPECT_LE(most.load(), 2);
}

// The short slice reaches the threads started afterwards and keeps the niceness the program was
// given; where the kernel has no such setting (or refuses it) the call says so. A thread the user
// put in the idle class stays there: asking must never raise its priority.
TEST(Job, ShortSlicesKeepTheNicenessAndReachLaterThreads) {
  struct Seen {
    bool taken = false, idle_taken = true;
    int idle_policy = -1;
    std::optional<std::uint64_t> own, child;
    int nice_before = 0, nice_after = 0;
  } seen;
  std::thread([&] {
    const sched_param none{};
    ASSERT_EQ(::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none), 0);
    seen.idle_taken = job::ask_short_slices();
    seen.idle_policy = ::sched_getscheduler(0);
  }).join();
  EXPECT_FALSE(seen.idle_taken);
  EXPECT_EQ(seen.idle_policy, SCHED_IDLE);
  // On a thread of its own: the test's other threads keep the scheduler's defaults.
  std::thread([&] {
    const auto tid = static_cast<id_t>(::gettid());
    ASSERT_EQ(::setpriority(PRIO_PROCESS, tid, 3), 0);
    seen.nice_before = ::getpriority(PRIO_PROCESS, tid);
    seen.taken = job::ask_short_slices();
    seen.own = job::current_slice_ns();
    seen.nice_after = ::getpriority(PRIO_PROCESS, tid);
    std::thread([&] { seen.child = job::current_slice_ns(); }).join();
  }).join();
  EXPECT_EQ(seen.nice_before, 3);
  EXPECT_EQ(seen.nice_after, 3);
  if (!seen.taken) {
    EXPECT_NE(seen.own, job::SLICE_LIMITS.asked_ns) << "a refused slice must not be reported";
    GTEST_SKIP() << "this kernel takes no time slice for time-sharing threads";
  }
  EXPECT_EQ(seen.own, job::SLICE_LIMITS.asked_ns);
  EXPECT_EQ(seen.child, job::SLICE_LIMITS.asked_ns);
}

// The project's loops are the only parallel loops: a raw TBB loop would not carry the job.
TEST(Job, NoParallelLoopOutsideTheJobModule) {
  namespace fs = std::filesystem;
  const fs::path repo = EDITOR_REPO_DIR;
  const std::vector<std::string> banned = {"tbb::parallel_", "tbb::task_arena", "tbb::task_group",
                                           "tbb::this_task_arena::isolate", "std::execution::par"};
  std::vector<std::string> found;
  std::size_t scanned = 0;
  for (const char* top :
       {"editor-core/src", "editor-raw/src", "editor-raw/shim", "editor-app/src"}) {
    ASSERT_TRUE(fs::is_directory(repo / top)) << (repo / top);
    for (const auto& e : fs::recursive_directory_iterator(repo / top)) {
      const auto name = e.path().filename().string();
      if (!e.is_regular_file() || name == "job.hpp" || name == "job.cpp") continue;
      const auto ext = e.path().extension();
      if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
      ++scanned;
      std::ifstream in(e.path());
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      for (const auto& b : banned)
        if (text.find(b) != std::string::npos) found.push_back(e.path().string() + ": " + b);
    }
  }
  EXPECT_GT(scanned, 100u);  // a check that read nothing proves nothing
  EXPECT_TRUE(found.empty())
      << "use job::parallel_for / parallel_ranges / parallel_map / parallel_reduce:\n"
      << [&] {
           std::string s;
           for (const auto& f : found) s += f + "\n";
           return s;
         }();
}

TEST(SharedPool, RunsTasksOnItsThreadsAndPassesExceptionsBack) {
  std::atomic<int> entered{0};
  auto pool = job::SharedPool::create(2, [&](std::size_t) { ++entered; });
  ASSERT_TRUE(pool);
  std::thread::id ran_on;
  int sum = 0;
  pool->run([&] {
    ran_on = std::this_thread::get_id();
    job::parallel_for(100, [&](std::size_t) {});
    sum = 42;
  });
  EXPECT_EQ(sum, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());  // the caller waits, a pool thread works
  EXPECT_GE(entered.load(), 1);
  EXPECT_THROW(pool->run([] { throw std::runtime_error("task failed"); }), std::runtime_error);
  // Several callers at once, more than the pool has threads.
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) callers.emplace_back([&] { pool->run([&] { ++done; }); });
  for (auto& c : callers) c.join();
  EXPECT_EQ(done.load(), 5);
}

// A pool as large as the processors has that many threads at once, as the view's pools are made:
// TBB lends one worker fewer than the processors unless the process's limit is raised first,
// which left such a pool a thread short (and TBB warning about it on the terminal). It runs in
// a process of its own, where no job has raised the limit before it.
TEST(SharedPool, HasAsManyThreadsAtOnceAsItWasMadeWith) {
  const unsigned threads = job::pool_threads(job::available_processors(), false);
  auto pool = job::SharedPool::create(threads, {});
  ASSERT_TRUE(pool);
  std::mutex m;
  std::set<std::thread::id> seen;
  std::atomic<unsigned> arrived{0};
  // Each item holds its thread until every thread of the pool has one; the deadline only keeps a
  // pool a thread short from hanging the test, and is generous for a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  pool->run([&] {
    job::parallel_for(threads, [&](std::size_t) {
      {
        std::lock_guard lock(m);
        if (seen.insert(std::this_thread::get_id()).second) ++arrived;
      }
      while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  EXPECT_EQ(seen.size(), threads);
}

// A thread that makes a pool before its first loop, as the interface thread makes the background
// pool when it starts its first named thread: the pool threads that come to help with its loops
// run the library's code out of the thread sanitizer's sight there too (its reports of the loop's
// own bookkeeping ended the sanitizer's run).
TEST(SharedPool, AThreadThatMadeAPoolFirstStillHasItsLoopsHelped) {
  std::atomic<std::uint64_t> sum{0};
  std::thread t([&] {
    auto pool = job::SharedPool::create(2, {});
    ASSERT_TRUE(pool);
    // Long enough a loop that pool threads take parts of it.
    job::parallel_for(256, [&](std::size_t i) {
      double x = 1.0;
      for (int k = 0; k < 20000; ++k) x = std::sqrt(x + static_cast<double>(k));
      sum += i + (x < 0 ? 1 : 0);
    });
  });
  t.join();
  EXPECT_EQ(sum.load(), 255u * 256u / 2u);
}

// Every kind of loop counts once on the thread that starts it, nested ones on the thread that
// starts them; work handed to a shared pool counts on the pool's thread, never on the caller,
// which is how the interface thread keeps its count at zero.
TEST(Job, LoopsAreCountedOnTheThreadThatStartsThem) {
  struct Case {
    const char* name;
    std::function<void()> run;
    std::uint64_t started;
  };
  const auto empty = [](std::size_t) {};
  const std::vector<Case> cases = {
      {"for", [&] { job::parallel_for(100, empty); }, 1},
      {"for of nothing", [&] { job::parallel_for(0, empty); }, 0},
      {"ranges", [] { job::parallel_ranges(100, 8, [](std::size_t, std::size_t) {}); }, 1},
      {"map", [] { (void)job::parallel_map(10, [](std::size_t i) { return i; }); }, 1},
      {"pair", [] { job::parallel_pair([] {}, [] {}); }, 1},
      {"reduce",
       [] {
         (void)job::parallel_reduce(
             100, 8, 0, [](std::size_t, std::size_t, int a) { return a; },
             [](int a, int b) { return a + b; });
       },
       1},
      // Loops sized by their work: small ones run here, in order, and start nothing.
      {"for of little work", [&] { job::for_by_work(100, job::INLINE_WORK, empty); }, 0},
      {"for of more work", [&] { job::for_by_work(100, job::INLINE_WORK + 1, empty); }, 1},
      {"ranges of little work",
       [] { job::ranges_by_work(100, 8, 4096, [](std::size_t, std::size_t) {}); }, 0},
      {"ranges of more work",
       [] { job::ranges_by_work(100, 8, job::INLINE_WORK * 2, [](std::size_t, std::size_t) {}); },
       1},
      // Four outer tasks on one thread (grain 4) each start an inner loop there.
      {"nested",
       [&] {
         job::parallel_ranges(4, 4, [&](std::size_t, std::size_t) { job::parallel_for(4, empty); });
       },
       2},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = job::loops_started_here();
    c.run();
    EXPECT_EQ(job::loops_started_here() - before, c.started) << c.name;
  }

  auto pool = job::SharedPool::create(2, {});
  ASSERT_TRUE(pool);
  const std::uint64_t before = job::loops_started_here();
  std::uint64_t on_pool = 0;
  pool->run([&] {
    const std::uint64_t at = job::loops_started_here();
    job::parallel_for(1000, empty);
    on_pool = job::loops_started_here() - at;
  });
  EXPECT_EQ(on_pool, 1u);
  EXPECT_EQ(job::loops_started_here(), before);
}

}  // namespace

// Both halves of a pair run with the caller's job; an exception of the second half reaches the
// caller only after the first half has finished.
TEST(Job, APairCarriesTheJobAndPassesExceptionsOn) {
  auto j = job::make_job();
  job::ScopedCurrent scope(j);
  std::atomic<int> seen{0};
  job::parallel_pair([&] { seen += job::current() == j; }, [&] { seen += job::current() == j; });
  EXPECT_EQ(seen.load(), 2);
  bool first_done = false;
  EXPECT_THROW(job::parallel_pair([&] { first_done = true; },
                                  [] { throw std::runtime_error("second half"); }),
               std::runtime_error);
  EXPECT_TRUE(first_done);
}
