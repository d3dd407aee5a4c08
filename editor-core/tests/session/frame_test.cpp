// The frame's timing around the develop session: idleness after the last interaction and the
// repaint the session asks for, put off until the user counts as idle.
#include "session/frame.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Idle, FromOnePointTwoSecondsAfterTheLastInteraction) {
  EXPECT_FALSE(session::is_idle(0s));
  EXPECT_FALSE(session::is_idle(1199999999ns));
  EXPECT_TRUE(session::is_idle(1200ms));
  EXPECT_TRUE(session::is_idle(2s));
  EXPECT_FALSE(session::is_idle(-5s));  // a clock that went backwards
}

TEST(RepaintDelay, NotBeforeTheUserCountsAsIdle) {
  const struct {
    std::chrono::nanoseconds asked, since;
    bool idle;
    std::chrono::nanoseconds want;
  } cases[] = {
      {500ms, 300ms, false, 900ms},  // the idle threshold comes later than asked
      {5s, 300ms, false, 5s},        // asked later than the threshold
      {500ms, 2s, true, 500ms},      // idle: as asked
      {30ms, 0s, false, 1200ms},    {1200ms, 0s, false, 1200ms},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session::repaint_delay(c.asked, c.since, c.idle), c.want)
        << c.asked.count() << " at " << c.since.count();
}

}  // namespace
