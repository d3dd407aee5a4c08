// Shared helpers of the application tests: a scratch folder, a fake environment, and waits for
// work on real threads.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/mod.hpp"
#include "app/state.hpp"
#include "document/mod.hpp"
#include "raster/mod.hpp"

namespace testenv {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() /
           ("verdalux-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline app::EnvFn env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Adds a document of one opaque pixel layer of w x h to `a`, and makes it active.
inline void add_photo(app::App& a, std::uint64_t w, std::uint64_t h) {
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  document::Layer l;
  l.id = 1;
  l.name = "layer";
  l.content = document::Pixels{raster::new_rgba16(w, h, {1000, 2000, 3000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument d;
  d.doc = document::make_document(1, "photo", std::move(c));
  a.add_document(std::move(d));
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// How many times `what` occurs in `text`, overlapping occurrences included.
inline std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Calls `step` every few milliseconds until `done` holds, or until a deadline that only keeps a
// broken worker from hanging the test: a busy machine may keep a thread waiting for seconds.
// Says whether `done` held.
template <class Done, class Step>
bool poll_until(Done&& done, Step&& step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (;;) {
    step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
template <class Done>
bool poll_until(Done&& done) {
  return poll_until(std::forward<Done>(done), [] {});
}

// Wraps a spawner so that `ended` is raised once a thread's body has returned and let go of what
// it held, its channel's sending end with it: a test that checks that a late answer is dropped
// waits for that rather than for a while.
template <class Spawner>
Spawner telling_end(Spawner spawn, std::shared_ptr<std::atomic<bool>> ended) {
  return [spawn = std::move(spawn), ended](std::string name, std::function<void()> body) {
    return spawn(std::move(name), [ended, body = std::move(body)]() mutable {
      body();
      body = nullptr;
      ended->store(true);
    });
  };
}

// Runs `body` on a thread and waits up to 10 s for it to return. A body stuck opening the FIFO
// `fifo` is then let go by opening its writing end, so that a failing test still ends.
inline bool ends_in_time(const std::function<void()>& body, const fs::path& fifo) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([&body, done] {
    body();
    done->store(true);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool in_time = done->load();
  while (!done->load()) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.join();
  return in_time;
}

}  // namespace testenv
