// Shared by the tests that show a panel in a real window and read its frames back: whether a
// window can be made at all, and running the probe until it closes itself or a deadline passes.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "shell.hpp"

namespace testenv {

// Under a virtual X server when one is given (DISPLAY), else in SDL's offscreen window; false
// when neither can start.
inline bool video_ready() {
  if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  SDL_Quit();
  return true;
}

// Runs the window; a probe that never sees what it waits for is closed at the deadline, so a
// loaded machine only makes the test slower.
inline auto run_until_closed(shell::Options o, std::chrono::seconds deadline) {
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!finished && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) shell::request_close();
  });
  auto r = shell::run(std::move(o));
  finished = true;
  watchdog.join();
  return r;
}

}  // namespace testenv
