// Work handed over to a thread of its own, as the tools hand it over during a gesture, timed as
// the interface thread pays for it: the hand-over and the taking of the answer, not the wait for
// the thread between them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hooks.hpp"
#include "process_time.hpp"

namespace bench_time {

class HandOver {
 public:
  HandOver() = default;
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
  ~HandOver() { join(); }

  // A spawner for the App's hooks: the work on a thread of its own, which `time` joins.
  std::function<bool(std::string, std::function<void()>)> spawner() {
    return [this](std::string, std::function<void()> body) {
      join();
      worker_ = std::thread(std::move(body));
      return true;
    };
  }

  // Runs `hand` (which hands the work to the spawner), waits for the thread and runs `take`:
  // the processor time of the two on the calling thread goes to `thread`, the time from the
  // hand-over to the answer to `wall`.
  template <class Hand, class Take>
  void time(Hand&& hand, Take&& take, std::vector<double>& wall, std::vector<double>& thread) {
    const auto t0 = std::chrono::steady_clock::now();
    double c0 = thread_ms();
    hand();
    double spent = thread_ms() - c0;
    join();
    c0 = thread_ms();
    take();
    spent += thread_ms() - c0;
    thread.push_back(spent);
    wall.push_back(hooks::ms_since(t0));
  }

 private:
  void join() {
    if (worker_.joinable()) worker_.join();
  }
  std::thread worker_;
};

}  // namespace bench_time
