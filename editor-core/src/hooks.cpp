/*
 * Passes log lines and repaint requests to functions that the host installs, and offers timing
 * helpers. Each hook is an atomic pointer that leaves null at most once, published with release
 * and read with acquire, so threads can call it without a lock. Until then log lines go to
 * standard error and repaint requests are dropped.
 */
#include "hooks.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace hooks {
namespace {

std::atomic<LogFn> g_log{nullptr};
// Set once and never freed: threads may still be calling it while the process ends.
std::atomic<const std::function<void()>*> g_repaint{nullptr};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take only part of the data, so the loop goes on from the first byte not yet taken.
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;  // closed or broken: nothing sensible to do with a log line
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

bool set_log_hook(LogFn fn) {
  LogFn expected = nullptr;
  return fn != nullptr && g_log.compare_exchange_strong(expected, fn, std::memory_order_acq_rel);
}

void log(std::string_view message) {
  if (const LogFn fn = g_log.load(std::memory_order_acquire)) {
    fn(message);
    return;
  }
  std::string line(message);
  line.push_back('\n');
  write_all(STDERR_FILENO, line.data(), line.size());
}

bool set_repaint_hook(std::function<void()> fn) {
  if (!fn) return false;
  // The callable is complete before its pointer is published; a caller that loses the exchange
  // still owns its copy and deletes it.
  auto* fresh = new std::function<void()>(std::move(fn));
  const std::function<void()>* expected = nullptr;
  if (g_repaint.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

void request_repaint() {
  if (const auto* fn = g_repaint.load(std::memory_order_acquire)) (*fn)();
}

bool repaint_hook_set() {
  return g_repaint.load(std::memory_order_acquire) != nullptr;
}

bool profiling() {
  // Only the variable's presence counts, whatever its value.
  static const bool on = std::getenv("EDITOR_PROFILE") != nullptr;
  return on;
}

double ms_between(std::chrono::steady_clock::time_point a,
                  std::chrono::steady_clock::time_point b) {
  const double ms = std::chrono::duration<double, std::milli>(b - a).count();
  return ms > 0.0 ? ms : 0.0;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return ms_between(t, std::chrono::steady_clock::now());
}

}  // namespace hooks
