#include "demosaic/plane.hpp"

namespace demosaic {

void box_sum_row(float* o, const float* in, std::size_t y, std::size_t w, std::size_t h) {
  if (w < 3 || y < 1 || y + 1 >= h) {
    for (std::size_t x = 0; x < w; ++x) o[x] = 0.0f;
    return;
  }
  const float* above = in - w;
  const float* row = in;
  const float* below = in + w;
  o[0] = 0.0f;
  // Column sums first: the inner loop then vectorises.
  for (std::size_t x = 1; x + 1 < w; ++x) {
    const float left = above[x - 1] + row[x - 1] + below[x - 1];
    const float mid = above[x] + row[x] + below[x];
    const float right = above[x + 1] + row[x + 1] + below[x + 1];
    o[x] = left + mid + right;
  }
  o[w - 1] = 0.0f;
}

void box_sum_into(Plane& out, const Plane& in, std::size_t w, std::size_t h) {
  write_rows(out, w, h,
             [&](std::size_t y, float* o) { box_sum_row(o, in.data() + y * w, y, w, h); });
}

Plane box_sum(const Plane& in, std::size_t w, std::size_t h) {
  Plane out;
  box_sum_into(out, in, w, h);
  return out;
}

Rgb border_pixel(std::span<const float> c, std::size_t w, std::size_t h, const Cfa& cfa,
                 std::size_t x, std::size_t y) {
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
