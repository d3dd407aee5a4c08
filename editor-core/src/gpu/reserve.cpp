#include "gpu/reserve.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace gpu {

namespace {

// One reservation: the process has one context at a time, and a context made after a loss
// starts without one.
struct Reservation {
  std::mutex mutex;
  const GpuContext* context = nullptr;
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::time_point at{};
};

Reservation& reservation() {
  static Reservation r;
  return r;
}

}  // namespace

void reserve_for_develop(GpuContext& c, std::uint64_t bytes,
                         std::chrono::steady_clock::time_point now) {
  Reservation& r = reservation();
  const std::lock_guard lk(r.mutex);
  if (r.context != &c) {
    r.context = &c;
    r.bytes = 0;
  }
  r.bytes = std::max(r.bytes, bytes);
  r.at = now;
}

std::uint64_t develop_reserve(const GpuContext& c) {
  Reservation& r = reservation();
  const std::lock_guard lk(r.mutex);
  if (r.context != &c || r.bytes <= POOL_BUDGET) return 0;
  return r.bytes - POOL_BUDGET;
}

std::optional<std::chrono::nanoseconds> give_back_resting(
    GpuContext& c, std::chrono::steady_clock::time_point now) {
  {
    Reservation& r = reservation();
    const std::lock_guard lk(r.mutex);
    if (r.context != &c || r.bytes == 0) return std::nullopt;
    const auto rested = now - r.at;
    if (rested < RESERVE_REST) return RESERVE_REST - rested;
    r.bytes = 0;
  }
  // Outside the reservation's lock: an empty return only trims the pool to its budget.
  c.return_textures({});
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> give_back_resting(
    std::chrono::steady_clock::time_point now) {
  const ContextRef c = global_slot().peek();
  if (!c) return std::nullopt;
  return give_back_resting(*c, now);
}

void release_pool(GpuContext& c) {
  {
    Reservation& r = reservation();
    const std::lock_guard lk(r.mutex);
    if (r.context == &c) r.bytes = 0;
  }
  std::vector<Texture> dropped;  // destroyed after the pool's lock is released
  {
    const std::lock_guard lk(c.pool_mutex);
    dropped.swap(c.pool);
  }
}

std::uint64_t list_bytes(const BatchTextures& t) {
  std::uint64_t bytes = 0;
  for (const auto* list : {&t.planes, &t.pairs, &t.images, &t.others})
    for (const auto& r : *list) bytes += r.bytes();
  return bytes;
}

}  // namespace gpu
