// Shared by the tests that show a panel in a real window and read its frames back: whether a
// window can be made at all, the window's options, a probe that reads frames back until they show
// what it waits for, and running the probe until it closes itself or a deadline passes.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "shell/shell.hpp"
#include "test_env.hpp"

namespace testenv {

// Under a virtual X server when one is given (DISPLAY), else in SDL's offscreen window; false
// when neither can start.
inline bool video_ready() {
  if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  SDL_Quit();
  return true;
}

// A window of the program's own kind, with no settings taken from the environment.
inline shell::Options probe_options(
    shell::Renderer renderer,
    std::function<std::unique_ptr<shell::Application>(shell::CreationContext&)> create) {
  shell::Options o;
  o.window = app::window_desc(env_of({}));
  o.app_name = "verdalux";
  o.renderer = renderer;
  o.create = std::move(create);
  return o;
}

// Counts the frames and, from frame `first_shot` on, reads each rendered frame back until one
// shows what the test waits for; then it closes the window at the next interface pass. The
// frames before `first_shot` let fonts, layout and textures settle.
class FrameReader {
 public:
  // Whether the frame read back (RGB, bottom row first) is the one the test waits for.
  using Shown = std::function<bool(std::vector<std::uint8_t> rgb, int width, int height)>;
  FrameReader(int first_shot, Shown shown) : first_shot_(first_shot), shown_(std::move(shown)) {}
  // At the start of the interface pass.
  void ui_start() { ++frames_; }
  // At the end of the interface pass: close once the picture was there, else draw again
  // (nothing else wakes the loop).
  void ui_end(shell::Frame& frame) {
    if (done_)
      frame.close();
    else
      shell::request_repaint();
  }
  void rendered() {
    if (frames_ < first_shot_ || done_) return;
    int width = 0, height = 0;
    auto rgb = shell::read_back_rgb(width, height);
    if (!rgb.empty()) done_ = shown_(std::move(rgb), width, height);
  }
  int frames() const { return frames_; }

 private:
  int first_shot_;
  Shown shown_;
  int frames_ = 0;
  bool done_ = false;
};

// A window that draws its interface on every frame and reads the frames back as FrameReader
// does.
class ReadBackProbe : public shell::Application {
 public:
  explicit ReadBackProbe(int first_shot = 3)
      : reader_(first_shot, [this](std::vector<std::uint8_t> rgb, int width, int height) {
          return shown(std::move(rgb), width, height);
        }) {}
  void ui(shell::Frame& frame) final {
    reader_.ui_start();
    draw(frame);
    reader_.ui_end(frame);
  }
  void rendered() final { reader_.rendered(); }

 protected:
  virtual void draw(shell::Frame& frame) = 0;
  virtual bool shown(std::vector<std::uint8_t> rgb, int width, int height) = 0;
  int frames() const { return reader_.frames(); }

 private:
  FrameReader reader_;
};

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
