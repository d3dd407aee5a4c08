#include "raster/sample.hpp"

#include <cmath>

#include "job.hpp"
#include "num.hpp"
#include "raster/rows.hpp"

namespace raster {

Span span_at(std::uint64_t i, float q, std::uint64_t n) {
  if (n == 0) fatal("span of an empty source range");
  const std::uint64_t start =
      std::min(n - 1, num::sat_cast<std::uint64_t>(std::floor(static_cast<float>(i) * q)));
  const std::uint64_t end = num::sat_cast<std::uint64_t>(std::ceil(static_cast<float>(i + 1) * q));
  if (start < end) return {start, std::min(end, n)};
  return {start, start + 1};
}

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
  const double xa = x0, ya = y0;
  const float a = at(xa, ya), b = at(xa + 1.0, ya), c = at(xa, ya + 1.0),
              d = at(xa + 1.0, ya + 1.0);
  const float top = a + (b - a) * tx;
  const float bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

namespace {

// Adds one element to a box sum: alpha-weighted colour for the colour kinds, the widened value
// for masks. One definition serves every caller so that all of them form identical bits.
inline void box_add(float& acc, std::uint16_t v) {
  acc += num::widen16(v);
}
inline void box_add(Rgba& acc, const Rgba& p) {
  acc[0] += p[0] * p[3];
  acc[1] += p[1] * p[3];
  acc[2] += p[2] * p[3];
  acc[3] += p[3];
}
inline void box_add(Rgba& acc, const Rgba16& v) {
  const Rgba p{num::widen16(v[0]), num::widen16(v[1]), num::widen16(v[2]), num::widen16(v[3])};
  box_add(acc, p);
}

inline float box_mean(float sum, float count) {
  return sum / count;
}
inline Rgba box_mean(const Rgba& acc, float count) {
  if (acc[3] <= 0.0f) return {0, 0, 0, 0};  // all transparent: no colour to average, and no 0 / 0
  return {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], acc[3] / count};
}

}  // namespace

template <class T>
void box_row(const Raster<T>& src, Span rows, std::span<const Span> xspans,
             std::span<BoxValue<T>> out) {
  const std::size_t cols = std::min(xspans.size(), out.size());
  if (cols == 0) return;
  const std::uint64_t first = xspans[0].start, last = xspans[cols - 1].end;
  if (last > src.width() || first >= last) fatal("column spans outside the source width");
  if (rows.end > src.height() || rows.start >= rows.end)
    fatal("row span outside the source height");
  using Acc = BoxValue<T>;
  std::vector<Acc> sums(cols, Acc{});
  std::vector<T> seg(last - first);
  for (std::uint64_t sy = rows.start; sy < rows.end; ++sy) {
    read_row_part(src, sy, first, std::span<T>(seg));
    for (std::size_t i = 0; i < cols; ++i) {
      const Span s = xspans[i];
      if (s.start < first || s.end > last || s.start >= s.end)
        fatal("column spans empty or going backwards");
      Acc acc = sums[i];
      for (std::uint64_t x = s.start; x < s.end; ++x) box_add(acc, seg[x - first]);
      sums[i] = acc;
    }
  }
  const std::uint64_t nrows = rows.end - rows.start;
  for (std::size_t i = 0; i < cols; ++i)
    out[i] = box_mean(sums[i], static_cast<float>(nrows * (xspans[i].end - xspans[i].start)));
}

template void box_row(const Raster<Rgba>&, Span, std::span<const Span>, std::span<Rgba>);
template void box_row(const Raster<Rgba16>&, Span, std::span<const Span>, std::span<Rgba>);
template void box_row(const Raster<std::uint16_t>&, Span, std::span<const Span>, std::span<float>);

void box_row_mask(const MaskRaster& src, std::uint64_t dst_y, std::span<const Span> xspans,
                  float ratio, std::span<float> out) {
  box_row(src, span_at(dst_y, ratio, src.height()), xspans, out);
}

void box_row_rgba(const RgbaRaster& src, std::uint64_t dst_y, std::span<const Span> xspans,
                  float ratio, std::span<Rgba> out) {
  box_row(src, span_at(dst_y, ratio, src.height()), xspans, out);
}

void to_premultiplied_rgb(const RgbaRaster& src, std::span<std::array<float, 3>> out) {
  const std::uint64_t w = src.width(), h = src.height();
  if (w == 0 || h == 0) return;
  if (out.size() / w < h) fatal("premultiplied output smaller than the raster");
  job::parallel_for(h, [&](std::size_t y) {
    std::vector<Rgba> row(w);
    read_row<Rgba>(src, y, row);
    std::array<float, 3>* dst = out.data() + y * w;
    for (std::uint64_t x = 0; x < w; ++x)
      dst[x] = {row[x][0] * row[x][3], row[x][1] * row[x][3], row[x][2] * row[x][3]};
  });
}

template <class T>
std::vector<typename Raster<T>::UniformTest> scan_uniform(const Raster<T>& r,
                                                          std::span<const std::size_t> slots) {
  return job::parallel_map(
      slots.size(), [&](std::size_t i) { return Raster<T>::is_uniform_tile(r.tile(slots[i])); });
}

template std::vector<Raster<Rgba>::UniformTest> scan_uniform(const Raster<Rgba>&,
                                                             std::span<const std::size_t>);
template std::vector<Raster<Rgba16>::UniformTest> scan_uniform(const Raster<Rgba16>&,
                                                               std::span<const std::size_t>);
template std::vector<Raster<float>::UniformTest> scan_uniform(const Raster<float>&,
                                                              std::span<const std::size_t>);
template std::vector<Raster<std::uint16_t>::UniformTest> scan_uniform(const Raster<std::uint16_t>&,
                                                                      std::span<const std::size_t>);

}  // namespace raster
