/*
 * Hands out memory blocks and lets a thread reuse large ones while a ReuseScope lives on it. A
 * sized release parks a large block in a thread-local list, a later allocation of the same rounded
 * size takes it back, and the end of the outermost scope frees the rest.
 */
#include "hugemem.hpp"
#include "hugemem_reuse.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace hugemem {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

struct KeptBlock {
  void* p;
  std::size_t rounded;
};
// The calling thread's scopes and kept blocks.
struct ThreadReuse {
  unsigned depth = 0;
  std::size_t bytes = 0;
  std::array<KeptBlock, KEEP_BLOCKS> blocks{};
  std::size_t count = 0;
};
thread_local ThreadReuse t_hugemem_reuse;

// 0 when the rounding overflows.
std::size_t huge_rounded(std::size_t bytes) {
  // 9 MiB becomes 10 MiB; a size near the type's maximum wraps to a small number, which the next
  // line detects.
  const std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  return rounded < bytes ? 0 : rounded;
}
}  // namespace

std::size_t kept_bytes() noexcept {
  return t_hugemem_reuse.bytes;
}

ReuseScope::ReuseScope() noexcept {
  ++t_hugemem_reuse.depth;
}

ReuseScope::~ReuseScope() {
  ThreadReuse& r = t_hugemem_reuse;
  if (--r.depth > 0) return;
  for (std::size_t i = 0; i < r.count; ++i) std::free(r.blocks[i].p);
  r.count = 0;
  r.bytes = 0;
}

void* allocate(std::size_t bytes) {
  if (bytes < LARGE) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  const std::size_t rounded = huge_rounded(bytes);
  if (rounded == 0) throw std::bad_alloc();
  ThreadReuse& r = t_hugemem_reuse;
  for (std::size_t i = 0; i < r.count; ++i)
    if (r.blocks[i].rounded == rounded) {
      void* p = r.blocks[i].p;
      // The last block fills the gap, as order does not matter; the block returned still holds its
      // old contents.
      r.blocks[i] = r.blocks[--r.count];
      r.bytes -= rounded;
      return p;
    }
  void* p = std::aligned_alloc(HUGE_PAGE, rounded);
  if (p == nullptr) throw std::bad_alloc();
  // Only advice: without transparent huge pages the block works the same, page by page.
  (void)::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void advise(void* p, std::size_t bytes, std::size_t smallest) noexcept {
  if (p == nullptr || bytes < smallest) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  // The start rounds up and the end down, so neighbouring memory is not advised: 8 MiB starting 1
  // MiB past a boundary gives the 6 MiB between offsets 2 and 8.
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  const std::uintptr_t last = (begin + bytes) / HUGE_PAGE * HUGE_PAGE;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void release(void* p) noexcept {
  std::free(p);
}

// The size must be the one passed to allocate, since its rounding is the key for reuse. With 70
// MiB kept, a 60 MiB block would exceed the 128 MiB cap and is freed.
void release(void* p, std::size_t bytes) noexcept {
  ThreadReuse& r = t_hugemem_reuse;
  if (p != nullptr && bytes >= LARGE && r.depth > 0 && r.count < KEEP_BLOCKS) {
    const std::size_t rounded = huge_rounded(bytes);
    if (rounded != 0 && r.bytes + rounded <= KEEP_BYTES) {
      r.blocks[r.count++] = {p, rounded};
      r.bytes += rounded;
      return;
    }
  }
  std::free(p);
}

}  // namespace hugemem
