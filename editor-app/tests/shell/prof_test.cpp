/*
 * Checks the frame profiler mostly with made-up clock times, so each expected line follows from
 * arithmetic and not from the speed of the machine. A frame runs in a fixed order: begin opens it,
 * mark names the stretch since the previous mark, note adds a figure, and end returns the lines
 * and flags due. A profile keeps state between frames, which the tests of input waits and memory
 * summaries depend on. Switches, scheduler text and single steps go through free functions, tested
 * on their own.
 */
#include "shell/prof.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using prof::Clock;
using prof::FrameProfile;

TEST(ProfSwitches, FromTheEnvironment) {
  EXPECT_FALSE(prof::enabled_from(false, false));
  EXPECT_TRUE(prof::enabled_from(true, false));
  EXPECT_TRUE(prof::enabled_from(false, true));
  EXPECT_TRUE(prof::stream_from(std::nullopt));
  EXPECT_FALSE(prof::stream_from(std::string("0")));
  EXPECT_TRUE(prof::every_frame_from(std::string("frames")));
  // The match is exact and case-sensitive, so near misses leave the per-frame lines off.
  for (const char* other : {"", "1", "frame", "Frames"})
    EXPECT_FALSE(prof::every_frame_from(std::string(other))) << other;
  EXPECT_FALSE(prof::every_frame_from(std::nullopt));
  // Exactly "0" turns the stream off; the value is neither trimmed nor read as a number, so "00"
  // and " 0" leave it on.
  for (const char* on : {"", "00", "false", "1", " 0"})
    EXPECT_TRUE(prof::stream_from(std::string(on))) << on;
}

TEST(FrameReport, ThresholdsAndTheLineForm) {
  const Clock::time_point t0{seconds(1000)};
  struct Case {
    nanoseconds total;
    bool reported;
  };
  // The 40 ms limit is inclusive and compared before rounding: 39.9 ms would print as 40 but is
  // not reported.
  for (const Case c :
       {Case{milliseconds(40), true}, Case{microseconds(39'900), false}, Case{seconds(1), true}}) {
    FrameProfile p(t0);
    p.begin(t0, false);
    const auto end = p.end(t0 + c.total, false);
    EXPECT_EQ(end.slow_frame.has_value(), c.reported) << c.total.count();
  }

  FrameProfile p(t0);
  p.begin(t0, false);
  p.mark("start", t0 + microseconds(900));                // 0.9 ms: left out
  p.mark("jobs", t0 + microseconds(1900));                // 1.0 ms: listed
  p.mark("view", t0 + microseconds(43'600));              // 41.7 ms
  // Time after the last mark gets no name, so the listed parts (1 + 42) need not add up to the
  // 3752 ms total.
  auto end = p.end(t0 + microseconds(3'751'654), false);  // "rest" left unmarked
  EXPECT_EQ(end.slow_frame, "slow frame 3752 ms: jobs 1, view 42");

  // The same profile is reused: marks from the frame before must not show up in this one's line.
  p.begin(t0 + seconds(1), false);
  p.mark("canvas", t0 + seconds(1) + milliseconds(45));
  p.note("parts now", 12);
  p.note("tiles", 3);
  end = p.end(t0 + seconds(1) + milliseconds(45), false);
  EXPECT_EQ(end.slow_frame, "slow frame 45 ms: canvas 45 (parts now 12, tiles 3)");
}

// A measuring run reads every frame's time, the short ones most of all, and the slow-frame line
// stays as it is beside it.
TEST(FrameReport, EveryFrameHasItsLineWhenAsked) {
  const Clock::time_point t0{seconds(1000)};
  FrameProfile p(t0);
  p.begin(t0, false);
  p.mark("toolkit", t0 + microseconds(300));
  p.mark("draw", t0 + microseconds(4'560));
  // The per-frame line keeps tenths and lists short parts too: draw is 4.56 - 0.3 = 4.26 ms, shown
  // as 4.3.
  auto end = p.end(t0 + microseconds(12'340), false, {}, true);
  EXPECT_EQ(end.frame, "frame 12.3 ms: toolkit 0.3, draw 4.3");
  EXPECT_FALSE(end.slow_frame);

  p.begin(t0 + seconds(1), false);
  p.mark("present", t0 + seconds(1) + milliseconds(41));
  end = p.end(t0 + seconds(1) + milliseconds(41), false, {}, true);
  EXPECT_EQ(end.frame, "frame 41.0 ms: present 41.0");
  EXPECT_EQ(end.slow_frame, "slow frame 41 ms: present 41");

  p.begin(t0 + seconds(2), false);
  EXPECT_FALSE(p.end(t0 + seconds(2) + milliseconds(5), false).frame);
}

TEST(FrameReport, TheThreadsOwnTimeIsToldApart) {
  const Clock::time_point t0{seconds(1000)};
  using prof::ThreadTimes;
  struct Case {
    ThreadTimes times;
    const char* line;
  };
  // Time asleep is the total less the two given times, 90 - 12 - 62 = 16 ms, so it needs both.
  // With 0.4 and 89 ms only 0.6 ms remains, under 1 ms, and it is left out.
  const Case cases[] = {
      {{}, "slow frame 90 ms: canvas 90"},
      {{std::nullopt, microseconds(900)}, "slow frame 90 ms: canvas 90"},  // under 1 ms: left out
      {{std::nullopt, milliseconds(62)},
       "slow frame 90 ms: canvas 90; waiting for a processor 62 ms"},
      {{milliseconds(12), std::nullopt}, "slow frame 90 ms: canvas 90; on a processor 12 ms"},
      // The rest of the wall time the thread slept (a lock, the device, a file).
      {{milliseconds(12), milliseconds(62)},
       "slow frame 90 ms: canvas 90; on a processor 12 ms, waiting for a processor 62 ms, asleep "
       "16 ms"},
      {{microseconds(400), milliseconds(89)},
       "slow frame 90 ms: canvas 90; on a processor 0 ms, waiting for a processor 89 ms"},
      {{milliseconds(88), microseconds(1500)},
       "slow frame 90 ms: canvas 90; on a processor 88 ms, waiting for a processor 2 ms"},
  };
  for (const Case& c : cases) {
    FrameProfile p(t0);
    p.begin(t0, false);
    p.mark("canvas", t0 + milliseconds(90));
    EXPECT_EQ(p.end(t0 + milliseconds(90), false, c.times).slow_frame, c.line);
  }
}

TEST(FrameReport, SchedulerStatisticsGiveTheRunQueueWait) {
  // The wait is the second field, in nanoseconds; a missing or non-numeric one gives no value, not
  // zero.
  EXPECT_EQ(prof::runnable_from_schedstat("24013754 26281416 4\n"), nanoseconds(26281416));
  EXPECT_EQ(prof::runnable_from_schedstat("24013754"), std::nullopt);
  EXPECT_EQ(prof::runnable_from_schedstat("1 x 4"), std::nullopt);
  // This thread's own figures grow, or stay, from one reading to the next.
  const auto a = prof::runnable_time(), b = prof::runnable_time();
  // Either reading may be unavailable on this system, and then there is nothing to compare.
  if (a && b) {
    EXPECT_LE(*a, *b);
  }
  const auto c = prof::processor_time();
  ASSERT_TRUE(c.has_value());
  // Volatile keeps the compiler from removing the loop, which must use processor time for the
  // strict comparison below.
  volatile double sink = 0.0;
  for (int i = 0; i < 2'000'000; ++i) sink = sink + 1.0;
  EXPECT_GT(*prof::processor_time(), *c);
}

TEST(FrameReport, MemorySummaryFirstFrameThenEveryFiveSeconds) {
  const Clock::time_point t0{seconds(1000)};
  FrameProfile p(t0);
  p.begin(t0, false);
  EXPECT_TRUE(p.end(t0 + milliseconds(1), false).memory_due);
  p.begin(t0 + seconds(2), false);
  EXPECT_FALSE(p.end(t0 + seconds(4), false).memory_due);
  // This frame begins and ends exactly 5 s after the first one, so the interval includes its
  // limit.
  p.begin(t0 + seconds(5), false);
  EXPECT_TRUE(p.end(t0 + seconds(5) + milliseconds(1), false).memory_due);
}

TEST(FrameReport, WaitBetweenInputFrames) {
  const Clock::time_point t0{seconds(1000)};
  FrameProfile p(t0);
  EXPECT_FALSE(p.begin(t0, true));
  p.end(t0 + milliseconds(10), true);
  // The wait runs from the previous end to this begin: 110 - 10 = 100 ms, just enough to report.
  EXPECT_EQ(p.begin(t0 + milliseconds(110), true),
            "waited 100 ms for the next frame while drawing (outside the app's frame: the GPU or "
            "the system)");
  p.end(t0 + milliseconds(120), false);  // no input at the end: the next gap is not reported
  EXPECT_FALSE(p.begin(t0 + milliseconds(500), true));
  p.end(t0 + milliseconds(510), true);
  // The gap is 609.999 - 510 = 99.999 ms, which is not rounded up to the limit.
  EXPECT_FALSE(p.begin(t0 + microseconds(609'999), true));
}

TEST(FrameReport, AFrameThatStartedParallelLoopsSaysHowMany) {
  EXPECT_FALSE(prof::loops_line(0));
  EXPECT_EQ(prof::loops_line(1), "interface thread: 1 parallel loop in one frame");
  EXPECT_EQ(prof::loops_line(3), "interface thread: 3 parallel loops in one frame");
}

TEST(Steps, OnlySlowStepsAreLogged) {
  // Compared before rounding: 49.99 ms would print as 50 but stays unlogged.
  EXPECT_FALSE(prof::step_line("decode", microseconds(49'990)));
  EXPECT_EQ(prof::step_line("decode", milliseconds(50)), "decode: 50 ms");
  EXPECT_EQ(prof::step_line("x", nanoseconds(52'518'227)), "x: 53 ms");
  EXPECT_EQ(prof::step("work", [] { return 7; }), 7);
}

TEST(MemoryLine, Form) {
  // The pattern must match the whole line. The process total and the pressure must read "?" here,
  // the texture sizes must be numbers, and the other figures may be either.
  EXPECT_THAT(
      prof::memory_line(),
      testing::MatchesRegex(
          "memory: process \\? MB in all \\(([0-9]+|\\?) MB in memory\\), device textures "
          "[0-9]+ MB \\(spare [0-9]+ MB\\); computer ([0-9]+|\\?) MB, swap used ([0-9]+|\\?) MB, "
          "pressure \\?"));
}

}  // namespace
