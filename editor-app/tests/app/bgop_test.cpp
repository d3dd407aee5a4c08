/*
 * Runs image operations through a background slot and checks each way they can end, then checks
 * the helpers of the busy panel. A worker does not touch the application itself: it returns an
 * applier, a closure that a later poll runs on the polling thread. The restore closure given at
 * the start runs instead when the thread is refused, the worker throws or the user cancels.
 * FakeApp holds the state both closures change, and Shown records what a poll asked of the
 * interface.
 */
#include "app/bgop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "shell/logfile.hpp"
#include "test_env.hpp"

namespace {

using namespace std::chrono_literals;

// The parts of the application record the slot touches, plus a stand-in document.
struct FakeApp {
  // An applier fills this list, and the poll that ran the applier shows the entries in order and
  // empties it.
  std::vector<bgop::Toast> result_toasts;
  int pixels = 1;         // the document's state
  // Starts at 1, so a test reads 0 when the restore closure ran once and 1 when it was dropped
  // unrun.
  int history_steps = 1;  // the step pushed before the operation
  bgop::Slot<FakeApp> op;
};

struct Shown {
  std::vector<bgop::Toast> toasts;
  std::vector<int> repaints;
};

// The closures keep a reference to `s`, so the Shown must outlive the returned value. `now` is the
// test's own clock in seconds, which lets the timing tests run without waiting.
bgop::Ui ui_for(Shown& s, double now) {
  return bgop::Ui{now, [&s](int ms) { s.repaints.push_back(ms); },
                  [&s](std::string text, bool l) {
                    s.toasts.push_back({std::move(text), l});
                  },
                  "op.failed"};
}

// The callback ignores the number it receives, so the 7 has no effect on the outcome here.
bgop::Applier<FakeApp> drop_step() {
  return bgop::drop_history_step<FakeApp>(7,
                                          [](FakeApp& app, std::uint64_t) { --app.history_steps; });
}

// Polls until the slot empties (the worker answered or vanished); false after a generous
// deadline.
bool poll_until_done(FakeApp& app, Shown& shown) {
  // Polls on the test's thread between looks at the slot. Appliers run inside that poll, so
  // FakeApp needs no lock.
  return testenv::poll_until([&] { return !app.op; },
                             [&] { bgop::poll(app, app.op, ui_for(shown, 1.0)); });
}

TEST(OperationSlot, ThreadedOnlyAboveFourMillionPixels) {
  struct Case {
    std::uint64_t w, h;
    bool threaded;
  };
  // 2000 x 2000 is exactly 4,000,000 and stays on the caller, while one more column or row goes
  // over the limit. The last product does not fit in 64 bits and must still count as large.
  for (const Case& c : {Case{2000, 2000, false}, Case{2001, 2000, true}, Case{2000, 2001, true},
                        Case{4'000'000, 1, false}, Case{0, 0, false}, Case{UINT64_MAX, 3, true}})
    EXPECT_EQ(bgop::runs_threaded(c.w, c.h), c.threaded) << c.w << " x " << c.h;
}

TEST(OperationSlot, AppliesTheAnswerThenShowsItsToastsInOrder) {
  FakeApp app;
  Shown shown;
  bgop::start<FakeApp>(
      app.op, "Transforming the image",
      [] {
        return bgop::Applier<FakeApp>([](FakeApp& a) {
          a.pixels = 2;
          a.result_toasts.push_back({"first", false});
          a.result_toasts.push_back({"second", true});
        });
      },
      drop_step());
  // No race with a quick worker: the slot stays filled until a poll takes the answer, and no poll
  // has run yet. For the same reason `started` is still empty below.
  ASSERT_TRUE(app.op);
  EXPECT_EQ(app.op->label, "Transforming the image");
  EXPECT_FALSE(app.op->started);
  ASSERT_TRUE(poll_until_done(app, shown));
  EXPECT_EQ(app.pixels, 2);
  EXPECT_EQ(app.history_steps, 1);  // the restore closure was dropped unapplied
  EXPECT_EQ(shown.toasts, (std::vector<bgop::Toast>{{"first", false}, {"second", true}}));
  EXPECT_TRUE(app.result_toasts.empty());
}

TEST(OperationSlot, AFailedThreadStartRestoresAtTheNextPoll) {
  FakeApp app;
  Shown shown;
  int log_lines = 0;
  // Stands in for a system that refuses threads: spawn_named logs and drops the body unrun.
  const bgop::Spawner refuse = [&](std::string, std::function<void()> body) {
    ++log_lines;
    body = nullptr;
    return false;
  };
  bool ran = false;
  bgop::start<FakeApp>(
      app.op, "x",
      [&ran] {
        ran = true;
        return bgop::Applier<FakeApp>();
      },
      drop_step(), refuse);
  ASSERT_TRUE(app.op);  // filled all the same
  // The body was destroyed, so no answer can ever come, and a single poll is enough to notice and
  // restore.
  bgop::poll(app, app.op, ui_for(shown, 0.0));
  EXPECT_FALSE(app.op);
  EXPECT_FALSE(ran);
  EXPECT_EQ(log_lines, 1);
  EXPECT_EQ(app.history_steps, 0);
  EXPECT_EQ(app.pixels, 1);
  EXPECT_EQ(shown.toasts, (std::vector<bgop::Toast>{{"op.failed", true}}));
}

TEST(OperationSlot, AThrowingWorkerIsLoggedOnceAndRestored) {
  testenv::TempDir dir;
  // Opened before the worker starts, so that its log line lands in the temporary directory, and
  // closed again before the file is read.
  ASSERT_TRUE(logfile::open_in(dir.path));
  FakeApp app;
  Shown shown;
  // The exception has to be caught on the worker's own thread, since one that leaves a thread's
  // function ends the whole program.
  bgop::start<FakeApp>(
      app.op, "x", []() -> bgop::Applier<FakeApp> { throw std::runtime_error("broken body"); },
      drop_step());
  ASSERT_TRUE(poll_until_done(app, shown));
  logfile::close_file();
  EXPECT_EQ(
      testenv::count(testenv::read_file(dir.path / "editor.log"), "PANIC in thread 'operation'"),
      1u);
  EXPECT_EQ(app.history_steps, 0);
  EXPECT_EQ(app.pixels, 1);
  EXPECT_EQ(shown.toasts, (std::vector<bgop::Toast>{{"op.failed", true}}));
}

TEST(OperationSlot, CancelRestoresAtOnceAndDropsTheLateAnswer) {
  FakeApp app;
  Shown shown;
  // The flags are shared pointers because the worker may still run after a failed assertion has
  // left this function.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  bgop::start<FakeApp>(
      app.op, "x",
      [finished, started] {
        started->store(true);
        while (!job::cancelled()) std::this_thread::sleep_for(1ms);
        finished->store(true);
        return bgop::Applier<FakeApp>([](FakeApp& a) { a.pixels = 99; });
      },
      drop_step(), testenv::telling_end(bgop::Spawner(bgop::default_spawner), ended));
  // A copy of the job pointer, because cancelling empties the slot and the test still wants to
  // look at the job.
  auto rx_job = app.op->job;
  // Waits for the body to be running. A cancel that came earlier could keep it from running at
  // all, and `finished` would stay false.
  ASSERT_TRUE(testenv::poll_until([&] { return started->load(); }));
  bgop::poll(app, app.op, ui_for(shown, 0.0));
  ASSERT_TRUE(app.op);
  bgop::cancel(app, app.op);
  EXPECT_FALSE(app.op);
  EXPECT_TRUE(rx_job->is_cancelled());
  EXPECT_EQ(app.history_steps, 0);
  // The thread has answered, or dropped its answer, before the next poll looks.
  ASSERT_TRUE(testenv::poll_until([&] { return ended->load(); }));
  EXPECT_TRUE(finished->load());
  // The slot is empty now, so this poll must neither apply the 99 nor show a failure: a cancel is
  // not an error.
  bgop::poll(app, app.op, ui_for(shown, 1.0));
  EXPECT_EQ(app.pixels, 1);
  EXPECT_TRUE(shown.toasts.empty());
}

TEST(OperationSlot, RunnerDropsTheAnswerOfAJobCancelledAtItsEnd) {
  auto [tx, rx] = chan::make<bgop::Applier<FakeApp>>();
  job::JobPtr j = job::make_job();
  auto body = [j] {
    j->request_cancel();  // raised just before the body completes
    return bgop::Applier<FakeApp>([](FakeApp&) {});
  };
  bgop::run_operation<FakeApp>(body, "operation «x»", j, tx);
  // The test's own sender has to go too. While one sender lives, the channel is merely empty and
  // not disconnected.
  tx.reset();
  EXPECT_EQ(rx.try_recv().status, chan::Status::Disconnected);
}

TEST(OperationSlot, WaitingPollAsksForARepaintAndRecordsTheStart) {
  FakeApp app;
  Shown shown;
  auto [tx, rx] = chan::make<bgop::Applier<FakeApp>>();
  // Fills the slot by hand with no thread behind it, so the test decides through `tx` when the
  // answer arrives.
  app.op.emplace(
      bgop::BackgroundOp<FakeApp>{std::nullopt, std::move(rx), "busy", job::make_job(), {}});
  bgop::poll(app, app.op, ui_for(shown, 3.5));
  bgop::poll(app, app.op, ui_for(shown, 4.0));
  ASSERT_TRUE(app.op);
  // The first poll's time is kept: the second one, at 4.0, must not move it, or the panel's delay
  // would never run out.
  EXPECT_EQ(app.op->started, 3.5);
  EXPECT_EQ(shown.repaints, (std::vector<int>{50, 50}));
  tx.send([](FakeApp& a) { a.pixels = 5; });
  bgop::poll(app, app.op, ui_for(shown, 4.1));
  EXPECT_EQ(app.pixels, 5);
}

TEST(BusyPanel, ShownStrictlyAfterAQuarterSecond) {
  EXPECT_FALSE(bgop::panel_shown(std::nullopt, 100.0));
  // 0.25 and 10.25 are exact in binary, so this really tests equality with the limit. A clock
  // behind the start, as in the last line, counts as not yet due.
  EXPECT_FALSE(bgop::panel_shown(10.0, 10.25));
  EXPECT_TRUE(bgop::panel_shown(10.0, 10.2501));
  EXPECT_FALSE(bgop::panel_shown(10.0, 9.0));
}

TEST(BusyPanel, ProgressWordToFraction) {
  // The word counts thousandths, so 250 is 0.25. Values above 1000 are held at 1, and NO_PROGRESS
  // gives no fraction at all.
  EXPECT_FALSE(bgop::progress_fraction(job::NO_PROGRESS));
  EXPECT_FLOAT_EQ(*bgop::progress_fraction(0), 0.0f);
  EXPECT_FLOAT_EQ(*bgop::progress_fraction(250), 0.25f);
  EXPECT_FLOAT_EQ(*bgop::progress_fraction(1000), 1.0f);
  EXPECT_FLOAT_EQ(*bgop::progress_fraction(5000), 1.0f);
}

TEST(BusyPanel, ViewOfTheSlot) {
  bgop::Slot<FakeApp> slot;
  EXPECT_FALSE(bgop::busy_view(slot, 1.0));
  auto [tx, rx] = chan::make<bgop::Applier<FakeApp>>();
  // Started at 2.0 and viewed at 2.5, the operation has waited 0.5 s, past the quarter second the
  // panel needs.
  slot.emplace(
      bgop::BackgroundOp<FakeApp>{2.0, std::move(rx), "Flattening the image", job::make_job(), {}});
  slot->job->progress.store(500);
  auto v = bgop::busy_view(slot, 2.5);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->shown);
  EXPECT_EQ(v->label, "Flattening the image");
  EXPECT_FLOAT_EQ(*v->progress, 0.5f);
}

TEST(OperationSlot, TimingLabel) {
  EXPECT_EQ(bgop::timing_label("Transforming the image"), "operation «Transforming the image»");
}

}  // namespace
