#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hooks.hpp"

// The log lines of the whole test process. The log hook can be set only once per process, and
// the GPU cases share one process, so every case that reads the log installs this same capture.
namespace test_log {

inline std::mutex& mutex() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& lines() {
  static std::vector<std::string> l;
  return l;
}
inline void capture(std::string_view line) {
  const std::lock_guard lk(mutex());
  lines().emplace_back(line);
}
inline void install() {
  hooks::set_log_hook(&capture);
}

}  // namespace test_log
