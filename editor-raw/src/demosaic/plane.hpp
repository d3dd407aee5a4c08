// What every demosaic pass shares: the validated colour pattern, float planes, the row loop
// over the project's thread pool, and the two helpers that both mosaics use (the 3 by 3 box
// sum and the border fill). Pure functions over values; any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "job.hpp"

namespace demosaic {

// Guards every division and ratio of the passes; small against any normalised sample step.
inline constexpr float EPS = 0.00001f;

// width x height floats, row-major; (x, y) is element y * width + x.
using Plane = std::vector<float>;
using Rgb = std::array<float, 3>;

// A colour pattern with period 2 (Bayer) or 6 (X-Trans): colour 0 red, 1 green, 2 blue of pixel
// (x, y) is entry (y mod 6, x mod 6).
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

// The plain sum (not the mean) of each 3 by 3 neighbourhood; the outermost ring stays 0.
Plane box_sum(const Plane& in, std::size_t w, std::size_t h);

// The fill of the image border: the pixel's own colour is its sample, the others are window
// means over the 3 by 3 neighbourhood, widened by the 5 by 5 one when a colour is missing.
Rgb border_pixel(const Plane& c, std::size_t w, std::size_t h, const Cfa& cfa, std::size_t x,
                 std::size_t y);

}  // namespace demosaic
