/*
 * Checks the log's line format, its file handling and the number of background threads. The log is
 * one process-wide state: open_in chooses the folder, log writes to standard error and to the open
 * file, and close_file ends it. Tests that open a file therefore close it again, so that the next
 * one starts without it. Standard error is captured around the log calls, either to compare it or
 * to keep it out of the test output.
 */
#include "shell/logfile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "test_env.hpp"

namespace {

using testenv::read_file;
using testenv::TempDir;
using testenv::write_file;
namespace fs = std::filesystem;
using namespace std::chrono;

TEST(LogLine, FileForm) {
  EXPECT_EQ(logfile::file_line(1'700'000'000, "start 1.2.2 (x86_64)"),
            "[1700000000] start 1.2.2 (x86_64)\n");
  // An empty message still gets its stamp, the space and the line feed.
  EXPECT_EQ(logfile::file_line(0, ""), "[0] \n");
  // Only the first line of a message with its own line breaks carries the time.
  EXPECT_EQ(logfile::file_line(5, "PANIC\n  0: f\n  1: g"), "[5] PANIC\n  0: f\n  1: g\n");
  EXPECT_EQ(logfile::file_line(7, "{} braces stay"), "[7] {} braces stay\n");
}

TEST(LogLine, SecondsSince1970) {
  // Fractions are cut off, not rounded: 999 ms later is still the same second.
  EXPECT_EQ(
      logfile::unix_seconds(system_clock::time_point(seconds(1'700'000'000) + milliseconds(999))),
      1'700'000'000u);
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  EXPECT_EQ(logfile::unix_seconds(system_clock::time_point(seconds(-5))), 0u);
}

TEST(LogFile, StderrGetsTheBareMessageAndTheFileTheStampedOne) {
  TempDir tmp;
  ASSERT_TRUE(logfile::open_in(tmp.path / "state"));
  testing::internal::CaptureStderr();
  // The two readings bracket the log calls, so the test holds even if the second changes in
  // between.
  const auto before = logfile::unix_seconds(system_clock::now());
  logfile::log("hello");
  logfile::log("");
  const auto after = logfile::unix_seconds(system_clock::now());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hello\n\n");
  const std::string text = read_file(tmp.path / "state/editor.log");
  std::istringstream lines(text);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // Takes the digits between the brackets: with ']' at index 11, ten characters from index 1.
  const auto stamp = std::stoull(first.substr(1, first.find(']') - 1));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(first, "[" + std::to_string(stamp) + "] hello");
  EXPECT_THAT(second, testing::MatchesRegex("\\[[0-9]+\\] "));
  logfile::close_file();
}

TEST(LogFile, RotatesOnlyAboveTwoMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // Exactly 2 * 1024 * 1024 bytes stays in place; one byte more rotates.
  for (const Case c : {Case{2'097'152, false}, Case{2'097'153, true}}) {
    TempDir tmp;
    write_file(tmp.path / "editor.log.1", "older");
    write_file(tmp.path / "editor.log", std::string(c.size, 'x'));
    ASSERT_TRUE(logfile::open_in(tmp.path));
    testing::internal::CaptureStderr();
    logfile::log("start 1.2.2 (x86_64)");
    testing::internal::GetCapturedStderr();
    logfile::close_file();
    const std::string log = read_file(tmp.path / "editor.log");
    if (c.rotated) {
      // The full log has replaced the older copy, so only one old file is kept.
      EXPECT_EQ(fs::file_size(tmp.path / "editor.log.1"), c.size);
      EXPECT_THAT(log, testing::MatchesRegex("\\[[0-9]+\\] start 1\\.2\\.2 \\(x86_64\\)\n"));
    } else {
      EXPECT_EQ(read_file(tmp.path / "editor.log.1"), "older");
      // The sample line has the one-digit stamp 0 while a real stamp has ten digits, hence the 9
      // extra bytes.
      EXPECT_EQ(log.size(), c.size + logfile::file_line(0, "start 1.2.2 (x86_64)").size() + 9);
    }
  }
}

TEST(LogFile, ManyThreadsNeverTearALine) {
  TempDir tmp;
  ASSERT_TRUE(logfile::open_in(tmp.path));
  // Standard error goes to /dev/null here; the file is what is checked.
  testing::internal::CaptureStderr();
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) logfile::log("t" + std::to_string(t) + " " + payload);
    });
  // Every writer must be done before the file is closed and counted.
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStderr();
  logfile::close_file();
  std::istringstream lines(read_file(tmp.path / "editor.log"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // The pattern has to match the whole line, so a mixed, shortened or doubled payload fails; the
    // count below catches lost lines.
    ASSERT_THAT(line, testing::MatchesRegex("\\[[0-9]+\\] t[0-7] p{300}"));
  }
  EXPECT_EQ(count, 8 * 200);
}

TEST(LogFile, NoFileMeansStderrOnly) {
  TempDir tmp;
  fs::create_directories(tmp.path / "editor.log");  // a folder in the way: the open fails
  EXPECT_FALSE(logfile::open_in(tmp.path));
  EXPECT_EQ(logfile::raw_fd(), -1);
  testing::internal::CaptureStderr();
  logfile::log("only here");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "only here\n");
}

TEST(BackgroundPool, ThreadCountFromProcessors) {
  // One processor is left free, but there are at least two threads: 8 gives 7, while 1, 2 and an
  // unknown count give 2.
  const std::pair<std::optional<unsigned>, unsigned> cases[] = {
      {1u, 2u}, {2u, 2u}, {3u, 2u}, {4u, 3u}, {8u, 7u}, {std::nullopt, 2u}};
  for (const auto& [processors, threads] : cases)
    EXPECT_EQ(logfile::background_threads(processors), threads);
}

}  // namespace
