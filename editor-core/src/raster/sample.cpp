#include "raster/sample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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

// Four floats in one register: an RGBA sum or an element's weighted RGBA. Lane by lane the
// arithmetic is the same as on four separate floats, so the bits are too.
using F4 = float __attribute__((vector_size(16)));
using U4 = std::uint16_t __attribute__((vector_size(8)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// What one element adds to a box sum: the alpha-weighted colour and the alpha for the colour
// kinds (16-bit elements widened to v / 65535 first), the widened value for masks. Each source
// row's terms are formed once, straight from its tiles, and the sums add them left to right; one
// definition serves every caller, so all of them form identical bits.
inline float box_term(std::uint16_t v) {
  return num::widen16(v);
}
inline F4 box_term(const Rgba& p) {
  const F4 v = {p[0], p[1], p[2], p[3]};
  // Alpha times 1 is alpha exactly.
  return v * F4{p[3], p[3], p[3], 1.0f};
}
inline F4 box_term(const Rgba16& e) {
  U4 u;
  std::memcpy(&u, e.data(), sizeof u);
  // Through 32-bit integers, which convert in one instruction; every 16-bit value is exact in
  // both.
  const F4 v = __builtin_convertvector(__builtin_convertvector(u, I4), F4) / 65535.0f;
  return v * F4{v[3], v[3], v[3], 1.0f};
}

template <class T>
using Term = decltype(box_term(std::declval<const T&>()));

inline float box_mean(float sum, float count) {
  return sum / count;
}
inline Rgba box_mean(const F4& acc, float count) {
  if (acc[3] <= 0.0f) return {0, 0, 0, 0};  // all transparent: no colour to average, and no 0 / 0
  return {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], acc[3] / count};
}

// The terms of n elements in a row. Masks go eight values to a step: at -O2 the compiler leaves
// a loop of unknown length unvectorised, and the divisions are most of the work.
template <class T>
void terms_of(const T* in, std::size_t n, Term<T>* out) {
  for (std::size_t j = 0; j < n; ++j) out[j] = box_term(in[j]);
}
template <>
void terms_of(const std::uint16_t* in, std::size_t n, float* out) {
  using U8 = std::uint16_t __attribute__((vector_size(16)));
  using F8 = float __attribute__((vector_size(32)));
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    U8 u;
    std::memcpy(&u, in + j, sizeof u);
    const F8 v = __builtin_convertvector(u, F8) / 65535.0f;
    std::memcpy(out + j, &v, sizeof v);
  }
  for (; j < n; ++j) out[j] = box_term(in[j]);
}

// The terms of source columns [first, last) of row y, read from the tiles where they lie.
template <class T>
void row_terms(const Raster<T>& src, std::uint64_t y, std::uint64_t first, std::uint64_t last,
               Term<T>* out) {
  const std::size_t base = src.slot_of(0, y);
  const std::size_t line = Raster<T>::index_in_tile(0, y);
  for (std::uint64_t x = first; x < last;) {
    const std::uint64_t in_tile = x % TILE;
    const std::size_t n = std::min<std::uint64_t>(TILE - in_tile, last - x);
    terms_of(src.tile(base + x / TILE).elems().data() + line + in_tile, n, out + (x - first));
    x += n;
  }
}

// Adds each span's terms to its sum, left to right. Four spans go side by side, so that the
// additions of one wait less on each other; each sum still adds its own terms in order.
template <class Acc>
void add_spans(const Acc* terms, std::uint64_t first, std::span<const Span> spans, Acc* sums) {
  std::size_t i = 0;
  for (; i + 4 <= spans.size(); i += 4) {
    const Acc* t[4];
    std::uint64_t n[4];
    Acc a[4];
    for (int k = 0; k < 4; ++k) {
      t[k] = terms + (spans[i + k].start - first);
      n[k] = spans[i + k].end - spans[i + k].start;
      a[k] = sums[i + k];
    }
    const std::uint64_t common = std::min({n[0], n[1], n[2], n[3]});
    for (std::uint64_t j = 0; j < common; ++j) {
      a[0] += t[0][j];
      a[1] += t[1][j];
      a[2] += t[2][j];
      a[3] += t[3][j];
    }
    for (int k = 0; k < 4; ++k) {
      for (std::uint64_t j = common; j < n[k]; ++j) a[k] += t[k][j];
      sums[i + k] = a[k];
    }
  }
  for (; i < spans.size(); ++i) {
    const Acc* t = terms + (spans[i].start - first);
    Acc acc = sums[i];
    for (std::uint64_t j = 0, n = spans[i].end - spans[i].start; j < n; ++j) acc += t[j];
    sums[i] = acc;
  }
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
  for (std::size_t i = 0; i < cols; ++i) {
    const Span s = xspans[i];
    if (s.start < first || s.end > last || s.start >= s.end)
      fatal("column spans empty or going backwards");
  }
  using Acc = Term<T>;
  // Each thread keeps its two row buffers between calls: a resize calls this once per output
  // row, and buffers of this size freed and taken again every time cost page faults and the
  // allocator's returns of memory to the system, more than the sums themselves.
  thread_local std::vector<Acc> sums, terms;
  sums.assign(cols, Acc{});
  terms.resize(std::max<std::size_t>(terms.size(), last - first));
  for (std::uint64_t sy = rows.start; sy < rows.end; ++sy) {
    row_terms(src, sy, first, last, terms.data());
    add_spans(terms.data(), first, xspans.first(cols), sums.data());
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
