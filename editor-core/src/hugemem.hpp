// Memory for whole-image planes. Large blocks are aligned to 2 MiB and advised for huge pages: a
// camera image's plane is tens of megabytes, and touching fresh memory page by page then costs
// tens of thousands of page faults (on virtual machines longer than a whole pass over the plane)
// instead of a few hundred. Smaller blocks are ordinary allocations.
#pragma once

#include <cstddef>

namespace hugemem {

// Blocks from this size on take huge pages; rounding a smaller one up to 2 MiB would waste a
// large share of it.
inline constexpr std::size_t LARGE = std::size_t{8} << 20;

// A block of at least `bytes` bytes (0 included), uninitialised. Throws std::bad_alloc.
void* allocate(std::size_t bytes);
// Frees a block from allocate; null is ignored.
void release(void* p) noexcept;

}  // namespace hugemem
