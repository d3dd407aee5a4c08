/*
 * Tests the clipboard client at three levels: the argument vectors built for a given type, a child
 * program run under a time and size limit, and an image sent through xclip and read back. The
 * first two need no display; the last skips itself without one. There the write reports back from
 * a callback, so the test waits on a condition variable before a second board reads.
 */
#include "shell/sysclip.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Looks in /usr/bin alone: PATH has to be set but is not searched.
bool has_program(const char* name) {
  const std::string probe = std::string("/usr/bin/") + name;
  return std::getenv("PATH") && ::access(probe.c_str(), X_OK) == 0;
}

}  // namespace

TEST(ClipboardClient, ArgumentVectorsNameTheType) {
  EXPECT_EQ(
      sysclip::with_type(sysclip::xclip_client().get, "image/png"),
      (std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}));
  EXPECT_EQ(sysclip::with_type(sysclip::wayland_client().put, "image/png"),
            (std::vector<std::string>{"wl-copy", "--type", "image/png"}));
}

TEST(ClipboardClient, OutputExitStatusAndDeadline) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int timeout_ms;
    std::uint64_t max_bytes;
    std::optional<std::string> out;  // none: an error
  };
  // printf receives a backslash and an n and makes the newline itself. Ten bytes against a limit
  // of 4 give an error, not the first four bytes.
  const std::vector<Case> cases = {
      {"output", {"printf", "a b\\nc"}, 10000, 100, "a b\nc"},
      {"no shell: one argument stays one", {"echo", "$HOME;", "x"}, 10000, 100, "$HOME; x\n"},
      {"exit status", {"false"}, 10000, 100, std::nullopt},
      {"missing program", {"no-such-program-here"}, 10000, 100, std::nullopt},
      {"too much output", {"printf", "0123456789"}, 10000, 4, std::nullopt},
      {"deadline", {"sleep", "30"}, 200, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = sysclip::run_output(c.argv, c.timeout_ms, c.max_bytes);
    const auto took = std::chrono::steady_clock::now() - start;
    // Nine seconds lies under both the 10000 ms limit and the 30 s sleep, so a case that merely
    // waits either out fails.
    EXPECT_LT(took, std::chrono::seconds(9)) << c.name;
    ASSERT_EQ(r.has_value(), c.out.has_value()) << c.name << ": " << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(std::string(r->begin(), r->end()), *c.out) << c.name;
    }
  }
}

// Through the real X11 client when a display and xclip are there: what one board puts, another
// reads back as the same pixels; a file list comes back as paths.
TEST(ClipboardClient, XclipRoundTrip) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !has_program("xclip")) GTEST_SKIP() << "no X display or xclip";
  const auto spawn = [](std::string, std::function<void()> body) {
    std::thread(std::move(body)).detach();
    return true;
  };
  auto board = sysclip::board_of(sysclip::xclip_client(), spawn);
  // 5 x 3 pixels of 4 bytes make 60, each value different (0, 4, ... 236), so swapped channels or
  // rows would show.
  raster::ByteImage img{5, 3, {}};
  for (int i = 0; i < 60; ++i) img.bytes.push_back(static_cast<std::uint8_t>(i * 4));
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::expected<void, std::string>> answer;
  ASSERT_TRUE(board->put_image(img, [&](std::expected<void, std::string> r) {
    std::lock_guard lock(m);
    answer = std::move(r);
    cv.notify_all();
  }));
  {
    std::unique_lock lock(m);
    // The predicate also covers an answer that came before the wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); }));
  }
  ASSERT_TRUE(answer->has_value()) << answer->error();
  auto reader = sysclip::board_of(sysclip::xclip_client(), spawn);
  EXPECT_TRUE(reader->files().empty());
  const auto back = reader->image();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 5u);
  EXPECT_EQ(back->height, 3u);
  EXPECT_TRUE(std::equal(back->rgba.begin(), back->rgba.end(), img.bytes.begin(), img.bytes.end()));
}
