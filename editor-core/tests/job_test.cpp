#include "job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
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

}  // namespace
