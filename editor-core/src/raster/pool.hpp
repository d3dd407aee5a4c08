// Tile memory kept for reuse. Every tile buffer is one of four sizes (128 KiB to 1 MiB); a freed
// buffer goes on a free list of its size instead of back to the C allocator, which hands blocks
// this large straight back to the kernel. The next tile of that size then reuses memory whose
// pages are already mapped, instead of paying a page fault for every 4 KiB it touches. The lists
// hold at most a budget of bytes in all; what does not fit goes back to the C allocator.
//
// Given a bound, the lists may grow past the budget to what the work in flight needs: a freed
// buffer is kept while the bytes held and the bytes in use together stay within the most that was
// in use at once since the pool was last emptied, and within the bound. A whole-image operation
// on a large photo then finds its temporaries' and its output's memory mapped from the run
// before, and the pool never holds more than that run itself had in use.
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
  std::uint64_t budget = 0;       // bytes the free lists may always hold
  std::uint64_t bound = 0;        // most bytes they may grow to with the work (0: no growth)
  std::uint64_t limit = 0;        // most bytes they may hold now
  std::uint64_t in_use = 0;       // bytes of tile buffers handed out and not given back
  std::uint64_t peak_in_use = 0;  // most of those at once since the pool was last emptied
  std::uint64_t reused = 0;       // buffers handed out from a free list
  std::uint64_t from_system = 0;  // buffers handed out fresh from the C allocator
};

// A buffer of `bytes` with unspecified contents, reused when one of that size is free; null when
// the system has no memory left. Sizes other than the four tile sizes are plain allocations.
void* take_tile_memory(std::size_t bytes);
// The same, every byte zero: fresh memory comes zeroed from the allocator, reused memory is
// cleared (cheaper than faulting in new zero pages).
void* take_zeroed_tile_memory(std::size_t bytes);
// Gives back a buffer taken with the same size; kept for reuse while the limit allows.
void give_back_tile_memory(void* p, std::size_t bytes) noexcept;

// Frees every buffer held for reuse and starts the peak in use afresh from what is in use now;
// the budget and the bound stay.
void empty_tile_pool();
// Empties the pool and asks the C allocator to return free memory to the system, which holds
// the allocator's locks meanwhile. For the application's memory trim, when it has nothing to do.
void trim_tile_pool();
// Sets the bytes the free lists may always hold, freeing buffers beyond the new limit. The default
// is a sixteenth of the computer's memory, at least 64 MiB and at most 1 GiB.
void set_tile_pool_budget(std::uint64_t bytes);
// Sets how far the free lists may grow past the budget with the work in flight, freeing buffers
// beyond the new limit: they hold at most
//   max(budget, min(bound, peak in use - in use)).
// The application sets it from its memory budget; 0, the default, keeps the pool to its budget.
void set_tile_pool_bound(std::uint64_t bytes);
// Frees what the pool holds past its budget and starts the peak in use afresh, for an idle
// moment after a large operation: the growth was for work that has finished.
void shrink_tile_pool_to_budget();
TilePoolStats tile_pool_stats();

}  // namespace raster
