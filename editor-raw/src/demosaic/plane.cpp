#include "demosaic/plane.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace demosaic {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// Below this a block is an ordinary allocation: rounding it to huge pages would waste memory.
constexpr std::size_t LARGE = std::size_t{8} << 20;

std::size_t rounded(std::size_t bytes) {
  return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}
}  // namespace

void* allocate_plane_memory(std::size_t bytes) {
  if (bytes < LARGE) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* p = std::aligned_alloc(HUGE_PAGE, rounded(bytes));
  if (p == nullptr) throw std::bad_alloc();
  // Only advice: without transparent huge pages the block works the same, page by page.
  ::madvise(p, rounded(bytes), MADV_HUGEPAGE);
  return p;
}

void free_plane_memory(void* p, std::size_t) noexcept {
  std::free(p);
}

}  // namespace demosaic
