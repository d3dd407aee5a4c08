/*
 * Reads rasters at other scales: single bilinear samples, box averages for one destination row at
 * a time, and premultiplied colour for a whole raster. split_range prepares the column spans once,
 * and the box functions take those spans together with a row ratio, from which span_at derives the
 * source rows. The box functions keep no state between calls, so destination rows can be computed
 * in any order. The uniformity scan at the end is separate and tests listed tiles in parallel.
 */
#include "raster_sample.hpp"

#include <cmath>

#include "job.hpp"
#include "num.hpp"
#include "raster_rows.hpp"

namespace raster {

// Source elements touched by destination element i at q source elements per step. For n = 7 and q
// = 7 / 3, elements 0, 1 and 2 get [0, 3), [2, 5) and [4, 7).
Span span_at(std::uint64_t i, float q, std::uint64_t n) {
  if (n == 0) fatal("span of an empty source range");
  const std::uint64_t start =
      std::min(n - 1, num::sat_cast<std::uint64_t>(std::floor(static_cast<float>(i) * q)));
  const std::uint64_t end = num::sat_cast<std::uint64_t>(std::ceil(static_cast<float>(i + 1) * q));
  // start is at most n - 1, so limiting the end to n still leaves one element or more.
  if (start < end) return {start, std::min(end, n)};
  return {start, start + 1};
}

// The spans divide n source elements among k; the ratio m / l belongs to the other axis and is set
// even when k is 0.
SplitRange split_range(std::uint64_t n, std::uint64_t m, std::uint64_t k, std::uint64_t l) {
  SplitRange out;
  out.ratio = static_cast<float>(m) / static_cast<float>(l);
  if (k == 0) return out;
  const float q = static_cast<float>(n) / static_cast<float>(k);
  out.spans.reserve(k);
  for (std::uint64_t i = 0; i < k; ++i) out.spans.push_back(span_at(i, q, n));
  return out;
}

float sample_bilinear_u16(const MaskRaster& m, float x, float y, float outside) {
  // Element centres lie at half positions: x = 2.5 gives fx = 2 and reads column 2 alone, while x
  // = 3 gives fx = 2.5 and mixes columns 2 and 3 equally.
  const float fx = x - 0.5f, fy = y - 0.5f;
  const float x0 = std::floor(fx), y0 = std::floor(fy);
  const float tx = fx - x0, ty = fy - y0;
  // Positions are compared in double: exact for every float, and a NaN or far-away position
  // simply counts as outside instead of being converted.
  const double w = static_cast<double>(m.width()), h = static_cast<double>(m.height());
  const auto at = [&](double xi, double yi) -> float {
    if (!(xi >= 0.0 && xi < w && yi >= 0.0 && yi < h)) return outside;
    return num::widen16(m.get(static_cast<std::uint64_t>(xi), static_cast<std::uint64_t>(yi)));
  };
  // The neighbour is found by adding 1 in double, because in float 2^24 + 1 rounds back to 2^24.
  const double xa = x0, ya = y0;
  // Each corner is tested on its own, so a sample near the edge blends into the outside value: at
  // x = 0 the columns -1 and 0 count half each.
  const float a = at(xa, ya), b = at(xa + 1.0, ya), c = at(xa, ya + 1.0), d = at(xa + 1.0, ya + 1.0);
  const float top = a + (b - a) * tx;
  const float bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

void box_row_mask(const MaskRaster& src, std::uint64_t dst_y, std::span<const Span> xspans, float ratio,
                  std::span<float> out) {
  const Span rows = span_at(dst_y, ratio, src.height());
  // The shorter of the two lengths decides; further elements of out are left untouched.
  const std::size_t cols = std::min(xspans.size(), out.size());
  std::vector<float> sums(cols, 0.0f);
  std::vector<std::uint16_t> row(src.width());
  for (std::uint64_t sy = rows.start; sy < rows.end; ++sy) {
    read_row<std::uint16_t>(src, sy, row);
    for (std::size_t i = 0; i < cols; ++i) {
      const Span s = xspans[i];
      // Row spans are limited by span_at, but column spans come from the caller and are checked
      // before the row is indexed.
      if (s.end > row.size()) fatal("column span beyond the source width");
      float sum = sums[i];
      for (std::uint64_t x = s.start; x < s.end; ++x) sum += num::widen16(row[x]);
      sums[i] = sum;
    }
  }
  const float nrows = static_cast<float>(rows.end - rows.start);
  for (std::size_t i = 0; i < cols; ++i)
    out[i] = sums[i] / (nrows * static_cast<float>(xspans[i].end - xspans[i].start));
}

void box_row_rgba(const RgbaRaster& src, std::uint64_t dst_y, std::span<const Span> xspans, float ratio,
                  std::span<Rgba> out) {
  const Span rows = span_at(dst_y, ratio, src.height());
  const std::size_t cols = std::min(xspans.size(), out.size());
  std::vector<Rgba> sums(cols, Rgba{0, 0, 0, 0});
  std::vector<Rgba> row(src.width());
  for (std::uint64_t sy = rows.start; sy < rows.end; ++sy) {
    read_row<Rgba>(src, sy, row);
    for (std::size_t i = 0; i < cols; ++i) {
      const Span s = xspans[i];
      if (s.end > row.size()) fatal("column span beyond the source width");
      Rgba& acc = sums[i];
      for (std::uint64_t x = s.start; x < s.end; ++x) {
        const Rgba& p = row[x];
        // Colour is weighted by alpha so that transparent pixels lend none of theirs. Averaging
        // (1, 0, 0, 1) with (0, 1, 0, 0) sums to (1, 0, 0, 1); dividing colour by the alpha sum 1
        // and alpha by the 2 pixels gives (1, 0, 0, 0.5).
        acc[0] += p[0] * p[3];
        acc[1] += p[1] * p[3];
        acc[2] += p[2] * p[3];
        acc[3] += p[3];
      }
    }
  }
  const float nrows = static_cast<float>(rows.end - rows.start);
  for (std::size_t i = 0; i < cols; ++i) {
    const Rgba& acc = sums[i];
    if (acc[3] <= 0.0f) {
      out[i] = {0, 0, 0, 0};  // all transparent: no colour to average, and no 0 / 0
      continue;
    }
    out[i] = {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3],
              acc[3] / (nrows * static_cast<float>(xspans[i].end - xspans[i].start))};
  }
}

void to_premultiplied_rgb(const RgbaRaster& src, std::span<std::array<float, 3>> out) {
  const std::uint64_t w = src.width(), h = src.height();
  if (w == 0 || h == 0) return;
  // Dividing avoids the product w * h, which could overflow; w is not zero after the return above.
  if (out.size() / w < h) fatal("premultiplied output smaller than the raster");
  job::parallel_for(h, [&](std::size_t y) {
    std::vector<Rgba> row(w);
    read_row<Rgba>(src, y, row);
    // Rows are packed w apart without padding, so each worker writes a separate stretch of out.
    std::array<float, 3>* dst = out.data() + y * w;
    for (std::uint64_t x = 0; x < w; ++x) dst[x] = {row[x][0] * row[x][3], row[x][1] * row[x][3], row[x][2] * row[x][3]};
  });
}

template <class T>
std::vector<typename Raster<T>::UniformTest> scan_uniform(const Raster<T>& r, std::span<const std::size_t> slots) {
  return job::parallel_map(slots.size(), [&](std::size_t i) { return Raster<T>::is_uniform_tile(r.tile(slots[i])); });
}

// The template's body is only in this source file, so an element type used elsewhere needs an
// instantiation here to link.
template std::vector<Raster<Rgba>::UniformTest> scan_uniform(const Raster<Rgba>&, std::span<const std::size_t>);
template std::vector<Raster<Rgba16>::UniformTest> scan_uniform(const Raster<Rgba16>&, std::span<const std::size_t>);
template std::vector<Raster<float>::UniformTest> scan_uniform(const Raster<float>&, std::span<const std::size_t>);
template std::vector<Raster<std::uint16_t>::UniformTest> scan_uniform(const Raster<std::uint16_t>&,
                                                                      std::span<const std::size_t>);

}  // namespace raster
