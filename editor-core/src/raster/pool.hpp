// Tile memory kept for reuse. Every tile buffer is one of four sizes (128 KiB to 1 MiB); a freed
// buffer goes on a free list of its size instead of back to the C allocator, which hands blocks
// this large straight back to the kernel. The next tile of that size then reuses memory whose
// pages are already mapped, instead of paying a page fault for every 4 KiB it touches. The lists
// hold at most a budget of bytes in all; what does not fit goes back to the C allocator.
//
// Callable from any thread: each size has its own short lock, held only to push or pop a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster {

// What the pool holds now and what it has handed out since the process started.
struct TilePoolStats {
  std::uint64_t held_bytes = 0;   // bytes of free buffers kept for reuse
  std::size_t held_buffers = 0;   // number of those buffers
  std::uint64_t budget = 0;       // most bytes the free lists may hold
  std::uint64_t reused = 0;       // buffers handed out from a free list
  std::uint64_t from_system = 0;  // buffers handed out fresh from the C allocator
};

// A buffer of `bytes` with unspecified contents, reused when one of that size is free; null when
// the system has no memory left. Sizes other than the four tile sizes are plain allocations.
void* take_tile_memory(std::size_t bytes);
// The same, every byte zero: fresh memory comes zeroed from the allocator, reused memory is
// cleared (cheaper than faulting in new zero pages).
void* take_zeroed_tile_memory(std::size_t bytes);
// Gives back a buffer taken with the same size; kept for reuse while the budget allows.
void give_back_tile_memory(void* p, std::size_t bytes) noexcept;

// Frees every buffer held for reuse; the budget stays.
void empty_tile_pool();
// Empties the pool and asks the C allocator to return free memory to the system, which holds
// the allocator's locks meanwhile. For the application's memory trim, when it has nothing to do.
void trim_tile_pool();
// Sets the most bytes the free lists may hold, freeing buffers beyond it. The default is a
// sixteenth of the computer's memory, at least 64 MiB and at most 1 GiB.
void set_tile_pool_budget(std::uint64_t bytes);
TilePoolStats tile_pool_stats();

}  // namespace raster
