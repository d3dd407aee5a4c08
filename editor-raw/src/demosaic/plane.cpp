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

void box_sum_into(Plane& out, const Plane& in, std::size_t w, std::size_t h) {
  write_rows(out, w, h, [&](std::size_t y, float* o) {
    if (w < 3 || y < 1 || y + 1 >= h) {
      for (std::size_t x = 0; x < w; ++x) o[x] = 0.0f;
      return;
    }
    const float* above = &in[(y - 1) * w];
    const float* row = &in[y * w];
    const float* below = &in[(y + 1) * w];
    o[0] = 0.0f;
    // Column sums first: the inner loop then vectorises.
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const float left = above[x - 1] + row[x - 1] + below[x - 1];
      const float mid = above[x] + row[x] + below[x];
      const float right = above[x + 1] + row[x + 1] + below[x + 1];
      o[x] = left + mid + right;
    }
    o[w - 1] = 0.0f;
  });
}

Plane box_sum(const Plane& in, std::size_t w, std::size_t h) {
  Plane out;
  box_sum_into(out, in, w, h);
  return out;
}

Rgb border_pixel(const Plane& c, std::size_t w, std::size_t h, const Cfa& cfa, std::size_t x,
                 std::size_t y) {
  float sum[3] = {0, 0, 0};
  unsigned count[3] = {0, 0, 0};
  add_window(c, w, h, cfa, x, y, 1, sum, count);
  // The wider window adds to the sums of the narrow one: its inner pixels count twice, which
  // keeps the nearest samples dominant.
  if (count[0] == 0 || count[1] == 0 || count[2] == 0)
    add_window(c, w, h, cfa, x, y, 2, sum, count);
  Rgb out{};
  const unsigned own = cfa.colour(x, y);
  for (unsigned k = 0; k < 3; ++k) {
    if (k == own)
      out[k] = c[y * w + x];
    else
      out[k] = count[k] == 0 ? 0.0f : sum[k] / static_cast<float>(count[k]);
  }
  return out;
}

}  // namespace demosaic
