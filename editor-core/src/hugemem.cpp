#include "hugemem.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace hugemem {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes < LARGE) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  const std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  if (rounded < bytes) throw std::bad_alloc();
  void* p = std::aligned_alloc(HUGE_PAGE, rounded);
  if (p == nullptr) throw std::bad_alloc();
  // Only advice: without transparent huge pages the block works the same, page by page.
  (void)::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void advise(void* p, std::size_t bytes, std::size_t smallest) noexcept {
  if (p == nullptr || bytes < smallest) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  const std::uintptr_t last = (begin + bytes) / HUGE_PAGE * HUGE_PAGE;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void release(void* p) noexcept {
  std::free(p);
}

}  // namespace hugemem
