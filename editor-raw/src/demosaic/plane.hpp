// What every demosaic pass shares: the validated colour pattern, float planes, the row loop
// over the project's thread pool, and the two helpers that both mosaics use (the 3 by 3 box
// sum and the border fill). Pure functions over values; any thread may call them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "hugemem.hpp"
#include "hugemem_reuse.hpp"
#include "job.hpp"

namespace demosaic {

// Guards every division and ratio of the passes; small against any normalised sample step.
inline constexpr float EPS = 0.00001f;

// Leaves new elements uninitialised: every pass writes each element of its output plane once,
// on the pool, so a serial zero-fill would only cost time.
template <class T>
struct UninitAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) {}
  // Large planes take huge pages (hugemem.hpp); allocation failure throws std::bad_alloc.
  T* allocate(std::size_t n) { return static_cast<T*>(hugemem::allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { hugemem::release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const UninitAllocator<U>&) const {
    return true;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// width x height floats, row-major; (x, y) is element y * width + x. Plane(n) leaves the values
// unset; Plane(n, v) fills them.
using Plane = std::vector<float, UninitAllocator<float>>;
using Rgb = std::array<float, 3>;
// width x height red, green, blue triples, row-major; RgbPlane(n) leaves them unset.
using RgbPlane = std::vector<Rgb, UninitAllocator<Rgb>>;

// Colour pattern repeating every 2 (Bayer) or 6 (X-Trans) pixels. The colour of pixel (x, y), 0
// red, 1 green, 2 blue, is the entry at (y mod 6, x mod 6).
struct Cfa {
  std::uint32_t period = 0;
  std::array<std::uint8_t, 36> entries{};

  // The table is usable only when every entry is a colour, all three colours occur and the
  // kind (a negative value counting as 0) is 2 or 6.
  static std::optional<Cfa> make(const std::uint8_t* table, std::int32_t kind);

  unsigned colour(std::size_t x, std::size_t y) const { return entries[(y % 6) * 6 + x % 6]; }
};

// Runs f(y) for every row on the pool in effect for the calling thread. Each row is computed
// from its inputs alone, so the result never depends on how the rows are split.
template <class F>
void for_rows(std::size_t height, F&& f) {
  job::parallel_ranges(height, 4, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) f(y);
  });
}

// Sizes `out` to width x height and calls row(y, out_row) for every row on the pool; `row` must
// write all `width` values of its row. `out` must not be an input of `row`.
template <class F>
void write_rows(Plane& out, std::size_t width, std::size_t height, F&& row) {
  out.resize(width * height);
  for_rows(height, [&](std::size_t y) { row(y, out.data() + y * width); });
}

// Writes row y of `out`: `fill(x)` outside the range of `border`, `value(x)` inside it.
template <class Fill, class Value>
inline void write_row(float* out, std::size_t y, std::size_t w, std::size_t h, std::size_t border,
                      Fill&& fill, Value&& value) {
  if (w <= 2 * border || h <= 2 * border || y < border || y + border >= h) {
    for (std::size_t x = 0; x < w; ++x) out[x] = fill(x);
    return;
  }
  for (std::size_t x = 0; x < border; ++x) out[x] = fill(x);
  for (std::size_t x = border; x + border < w; ++x) out[x] = value(x);
  for (std::size_t x = w - border; x < w; ++x) out[x] = fill(x);
}

// The plain sum (not the mean) of each 3 by 3 neighbourhood; the outermost ring stays 0.
// Row y of it: `in` points at row y in a buffer at stride w that holds rows y - 1 .. y + 1.
void box_sum_row(float* out, const float* in, std::size_t y, std::size_t w, std::size_t h);
Plane box_sum(const Plane& in, std::size_t w, std::size_t h);
void box_sum_into(Plane& out, const Plane& in, std::size_t w, std::size_t h);

// Adds the samples of the window of `radius` around (x, y), clipped to the image, to the sums
// and counts of their colours, row by row.
inline void add_window(std::span<const float> c, std::size_t w, std::size_t h, const Cfa& cfa,
                       std::size_t x, std::size_t y, std::size_t radius, float (&sum)[3],
                       unsigned (&count)[3]) {
  const std::size_t x0 = x >= radius ? x - radius : 0, x1 = std::min(x + radius, w - 1);
  const std::size_t y0 = y >= radius ? y - radius : 0, y1 = std::min(y + radius, h - 1);
  for (std::size_t yy = y0; yy <= y1; ++yy)
    for (std::size_t xx = x0; xx <= x1; ++xx) {
      const unsigned k = cfa.colour(xx, yy);
      sum[k] += c[yy * w + xx];
      ++count[k];
    }
}

// The fill of the image border: the pixel's own colour is its sample, the others are window
// means over the 3 by 3 neighbourhood, widened by the 5 by 5 one when a colour is missing.
Rgb border_pixel(std::span<const float> c, std::size_t w, std::size_t h, const Cfa& cfa,
                 std::size_t x, std::size_t y);

}  // namespace demosaic
