/*
 * Exercises the log and repaint hooks in their unset state first, then sets each twice to show
 * that the second callable is refused; reversing that order would leave no unset state to check.
 */
#include "hooks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// Both log hooks write here, so the prefix tells which one ran.
std::string g_seen;
void first_hook(std::string_view m) {
  g_seen = "first:" + std::string(m);
}
void second_hook(std::string_view m) {
  g_seen = "second:" + std::string(m);
}

// One test: the hooks are process-wide and set once.
TEST(Hooks, LogGoesToStderrUntilSetThenToTheFirstHookOnly) {
  testing::internal::CaptureStderr();
  hooks::log("before the hook");
  hooks::log("");
  // Each message gains one newline, even the empty one.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "before the hook\n\n");

  EXPECT_TRUE(hooks::set_log_hook(&first_hook));
  EXPECT_FALSE(hooks::set_log_hook(&second_hook));
  hooks::log("x");
  EXPECT_EQ(g_seen, "first:x");
}

TEST(Hooks, RepaintIsDroppedUntilSetAndKeepsTheFirstCallable) {
  hooks::request_repaint();  // no hook yet: nothing happens
  std::atomic<int> first{0}, second{0};
  EXPECT_TRUE(hooks::set_repaint_hook([&] { ++first; }));
  EXPECT_FALSE(hooks::set_repaint_hook([&] { ++second; }));
  hooks::request_repaint();
  hooks::request_repaint();
  // Two requests give two calls: they aren't merged.
  EXPECT_EQ(first.load(), 2);
  EXPECT_EQ(second.load(), 0);
}

}  // namespace
