// The pool's room for a whole-image develop's working set, or a large document composite's. A
// detailed develop of a large photo (noise reduction, capture sharpening, dehaze) needs more
// textures than the pool's budget holds, so the budget alone would drop some of them at the end
// of every run and the next run would make them afresh (a CPU device maps and zeroes that memory
// again each time). The develop (or composite part) that ends reserves its records' bytes above
// the budget; the reservation is given back, and the pool trimmed to its budget, once they have
// rested for RESERVE_REST, so that the memory is held only while such work goes on.
//
// Threads: any; the reservation has its own lock, never held together with the pool's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "gpu/mod.hpp"

namespace gpu {

inline constexpr std::chrono::nanoseconds RESERVE_REST = std::chrono::seconds(10);

// A develop on `c` ended at `now` holding `bytes` of records in its lists: the pool keeps room
// for them above its budget. While a reservation is held the larger of the two stays (a preview
// between two full-size develops must not shrink the room the next full-size one needs), and
// its time becomes `now`.
void reserve_for_develop(GpuContext& c, std::uint64_t bytes,
                         std::chrono::steady_clock::time_point now);

// The bytes the pool of `c` may hold above `c.pool_budget`: what the reservation needs beyond
// the plain budget, 0 without one.
std::uint64_t develop_reserve(const GpuContext& c);

// Gives the reservation of `c` back when develops have rested for RESERVE_REST at `now`, and
// trims the pool to its budget. While one is held and not yet due, the time left until it is.
std::optional<std::chrono::nanoseconds> give_back_resting(
    GpuContext& c, std::chrono::steady_clock::time_point now);

// The same on the current context, if there is one.
std::optional<std::chrono::nanoseconds> give_back_resting(
    std::chrono::steady_clock::time_point now);

// Gives the reservation of `c` back and empties its pool at once: a develop that keeps nothing
// for later ones makes room for its own working set first.
void release_pool(GpuContext& c);

// The bytes of every record in the lists of `t`.
std::uint64_t list_bytes(const BatchTextures& t);

}  // namespace gpu
