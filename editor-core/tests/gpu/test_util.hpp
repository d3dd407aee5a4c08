// Shared by the GPU test programs: the process's context, or a clean skip when the machine has
// no Vulkan device at all.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/mod.hpp"
#include "hooks.hpp"

namespace gpu_test {

// Captures the core's log lines for the life of the object. The core's log hook is set once per
// process, so it hands each line to the capture open at the time (standard error without one).
struct LogCapture {
  std::vector<std::string> lines;  // guarded by m
  std::mutex& m = mutex();

  LogCapture() {
    hooks::set_log_hook(&hand_over);
    const std::lock_guard lk(mutex());
    open() = this;
  }
  ~LogCapture() {
    const std::lock_guard lk(mutex());
    open() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static LogCapture*& open() {
    static LogCapture* c = nullptr;
    return c;
  }
  static void hand_over(std::string_view line) {
    const std::lock_guard lk(mutex());
    if (open() != nullptr) {
      open()->lines.emplace_back(line);
    } else {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
  }
};

inline bool any_vulkan_device() {
  auto inst = gpu::hal::Instance::create();
  return inst && !inst->enumerate_adapters().empty();
}

#define GPU_CONTEXT_OR_SKIP(var)                                                            \
  auto var##_r = gpu::context();                                                            \
  if (!var##_r) {                                                                           \
    if (!gpu_test::any_vulkan_device()) GTEST_SKIP() << "no Vulkan device on this machine"; \
    FAIL() << "a Vulkan device exists but no GPU context came up";                          \
  }                                                                                         \
  gpu::ContextRef var = *var##_r

// Reads a storage buffer back through a map-read buffer.
inline std::vector<float> read_buffer(gpu::GpuContext& c,
                                      const std::shared_ptr<gpu::hal::Buffer>& b,
                                      std::size_t count) {
  auto staging = c.device->create_buffer(
      count * 4, gpu::hal::BUFFER_MAP_READ | gpu::hal::BUFFER_COPY_DST, false);
  auto enc = c.device->create_command_encoder();
  enc.copy_buffer_to_buffer(b, 0, staging, 0, count * 4);
  std::vector<gpu::hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  const auto index = c.device->submit(std::move(cbs));
  bool ok = false;
  c.device->map_read(staging, 0, count * 4, [&](bool r) { ok = r; });
  while (c.device->wait(index, 2'000'000) == gpu::hal::WaitResult::Timeout) {
  }
  c.device->poll();
  std::vector<float> out(count);
  auto range = staging->mapped_range(0, count * 4);
  if (ok && range.size() == count * 4) std::memcpy(out.data(), range.data(), count * 4);
  staging->unmap();
  return out;
}

}  // namespace gpu_test
