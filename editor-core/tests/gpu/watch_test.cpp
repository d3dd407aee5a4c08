#include "gpu/watch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "gpu/test_util.hpp"

namespace {

using gpu::watch::Clock;
using gpu::watch::CompletionCell;
using gpu::watch::Notice;
using gpu::watch::NoticeQueue;
using gpu::watch::PendingFrame;
using namespace std::chrono_literals;

std::atomic<int> g_repaints{0};

void count_repaints() {
  static const bool set = hooks::set_repaint_hook([] { g_repaints.fetch_add(1); });
  (void)set;
}

// Waits for the condition up to a deadline that only keeps a broken watch from hanging the test:
// on a busy machine, or under a sanitizer, the completion thread may take seconds to run.
template <class F>
bool eventually(F&& f) {
  const auto until = Clock::now() + 120s;
  while (!f()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool filled(const std::shared_ptr<CompletionCell>& c) {
  std::lock_guard lk(c->mutex);
  return c->at.has_value();
}

TEST(PendingFrameElapsed, GrowsUntilCompletionAndIsNeverNegative) {
  PendingFrame f{{nullptr, std::make_shared<CompletionCell>(), {}}, Clock::now(), 0};
  const auto a = f.elapsed();
  std::this_thread::sleep_for(2ms);
  const auto b = f.elapsed();
  EXPECT_GE(b - a, 2ms);
  f.watch.cell->at = f.start + 5ms;
  EXPECT_EQ(f.elapsed(), 5ms);
  f.watch.cell->at = f.start - 5ms;
  EXPECT_EQ(f.elapsed(), Clock::duration::zero());
}

TEST(NoticeQueueOrder, HandsOutInOrderAndEndsWhenClosed) {
  NoticeQueue q;
  EXPECT_TRUE(q.send({1, nullptr, {}}));
  EXPECT_TRUE(q.send({2, nullptr, {}}));
  q.close();
  EXPECT_FALSE(q.send({3, nullptr, {}}));
  EXPECT_EQ(q.receive()->index, 1u);
  EXPECT_EQ(q.receive()->index, 2u);
  EXPECT_FALSE(q.receive().has_value());
  NoticeQueue gone;
  gone.consumer_gone();
  EXPECT_FALSE(gone.send({1, nullptr, {}}));
}

TEST(WatchGpu, ReportsCompletionInOrderAndWakesTheInterface) {
  GPU_CONTEXT_OR_SKIP(ctx);
  count_repaints();
  const int before = g_repaints.load();
  ctx->device->submit({});
  auto w1 = gpu::watch_completion();
  ASSERT_TRUE(w1.has_value());
  EXPECT_EQ(w1->context.lock(), ctx);
  auto w2 = gpu::watch_completion();
  ASSERT_TRUE(w2.has_value());
  { auto dropped = gpu::watch_completion(); }  // only the wake-up is wanted

  PendingFrame f{*w1, Clock::now(), 64};
  EXPECT_TRUE(eventually([&] { return f.done(); }));
  EXPECT_TRUE(eventually([&] { return filled(w2->cell) && g_repaints.load() >= before + 3; }));
  ASSERT_TRUE(filled(w1->cell));
  EXPECT_LE(*w1->cell->at, *w2->cell->at);
  EXPECT_TRUE((PendingFrame{*w2, Clock::now(), 0}.done()));
}

TEST(WatchGpu, SkipsTheWaitOfAReplacedContext) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu_test::LogCapture log;
  NoticeQueue q;
  std::thread consumer([&] { gpu::watch::completion_thread(q); });

  // The current context's own submission is waited for.
  const Notice own{ctx->device->submit({}), std::make_shared<CompletionCell>(), ctx};
  EXPECT_TRUE(gpu::watch::wait_for(own, q));

  // A new context takes the old one's place: its indices are never waited on, even one the old
  // device never gave out.
  auto replacement = gpu::GpuContext::make(nullptr, {}, false);
  gpu::global_slot().install(replacement);
  const Notice stale{ctx->device->last_submitted() + 1000, std::make_shared<CompletionCell>(), ctx};
  EXPECT_FALSE(gpu::watch::wait_for(stale, q));
  const Notice gone{1, std::make_shared<CompletionCell>(), {}};  // its context no longer exists
  EXPECT_FALSE(gpu::watch::wait_for(gone, q));

  // The frames of the old context count as finished.
  gpu::watch::Watch w{std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<CompletionCell>(), ctx};
  EXPECT_TRUE((PendingFrame{w, Clock::now(), 0}.done()));

  // The thread still records an instant for each, in order, and ends when the queue closes.
  q.send(stale);
  q.send(gone);
  q.close();
  consumer.join();
  gpu::global_slot().install(ctx);
  ASSERT_TRUE(filled(stale.cell));
  ASSERT_TRUE(filled(gone.cell));
  EXPECT_LE(*stale.cell->at, *gone.cell->at);
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();  // no wait reached the old device
}

TEST(WatchGpu, ALostDeviceIsNeverWaitedOnAndTheNextWatchNamesTheNewContext) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto old = gpu::watch_completion();
  ASSERT_TRUE(old.has_value());
  ctx->device->destroy();
  const Notice stale{ctx->device->last_submitted(), std::make_shared<CompletionCell>(), ctx};
  NoticeQueue q;
  EXPECT_FALSE(gpu::watch::wait_for(stale, q));
  EXPECT_TRUE((PendingFrame{*old, Clock::now(), 0}.done()));

  auto fresh = gpu::watch_completion();
  ASSERT_TRUE(fresh.has_value());
  const auto now_current = fresh->context.lock();
  ASSERT_NE(now_current, nullptr);
  EXPECT_NE(now_current, ctx);
  EXPECT_TRUE(eventually([&] { return filled(fresh->cell); }));
  EXPECT_TRUE(eventually([&] { return PendingFrame{*fresh, Clock::now(), 0}.done(); }));
}

}  // namespace
