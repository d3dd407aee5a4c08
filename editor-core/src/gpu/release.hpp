// Holding on to early develop results, and letting go of GPU memory that is only kept to go faster.
// The lens, capture and noise stages hand their outputs to `keep`, which retains the most recent
// few under a byte budget on the context. Once the application is at rest, `trim_caches` frees the
// spare textures and `release_caches` frees everything cached (on the GPU, in the develop caches
// and in the queue of developed images waiting to be picked up); later develops simply rebuild
// them.
//
// Threads: `keep` runs on develop threads, the other two on the UI thread. None of them holds more
// than one lock at once; textures removed from a list are freed only after that list's lock is
// released, and work already running keeps its references until it is done with them.
#pragma once

#include <cstdint>
#include <memory>

#include "gpu/mod.hpp"

namespace gpu {

inline constexpr std::uint64_t KEEP_LARGEST = 419'430'400;  // one result, 400 MiB
inline constexpr std::uint64_t KEEP_TOTAL = 838'860'800;    // all kept results, 800 MiB
inline constexpr std::size_t KEEP_COUNT = 6;

// Offers a stage result under its key (the result itself) and slot (which stage of which image).
// A result above KEEP_LARGEST is not kept; otherwise it goes in front, replacing entries of the
// same key or slot, and the list is cut to the longest run from the front within KEEP_TOTAL and
// KEEP_COUNT. What leaves the list goes back to the context's pool when nobody else holds it.
void keep(GpuContext& c, std::uint64_t key, std::uint64_t slot, std::shared_ptr<Texture> texture);

// Drops the current context's pool (its budget back to POOL_BUDGET) and part reservation, the
// develop chain's single kept texture and the develop drivers' spare textures.
void trim_caches();

// `trim_caches`, then the context's uploads and kept results, then the process-wide develop
// caches and the hand-off list of developed images.
void release_caches();

}  // namespace gpu
