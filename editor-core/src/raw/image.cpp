/*
 * Reads float or scaled 16-bit samples as linear RGB: as runs, whole rows, resized regions or
 * four-float lines. pixel and rgb_range give the bare samples, while rows_rgb, scaled_region and
 * row_rgba also write the repairs over them, found by repairs_in with a binary search that needs
 * the list sorted by index. scaled_region averages by covered area in two passes, source rows into
 * one line and then that line's columns into output pixels. The view owns no samples, so the
 * buffers behind its spans must outlive it and every borrowed run.
 */
#include "raw/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hash.hpp"
#include "job.hpp"

namespace raw {

namespace {

// Pixel counts up to this are converted on the calling thread: dispatch would cost more.
constexpr std::size_t SEQUENTIAL_PIXELS = 65536;

// The share that a run of neighbouring source indices has in one output index; the weights add up
// to about 1.
struct Weights {
  std::size_t first = 0;
  std::vector<float> w;  // for source indices first, first + 1, ...
};

// Area weights of output index o (of n) over a source of s items (s > 0).
Weights area_weights(std::uint64_t o, std::uint64_t n, std::uint64_t s) {
  // Source items per output item. With s = 5 and n = 2 this is 2.5, so output 0 covers 0 to 2.5
  // and its overlaps 1, 1 and 0.5 become the weights 0.4, 0.4 and 0.2.
  const double e = static_cast<double>(s) / static_cast<double>(std::max<std::uint64_t>(n, 1));
  const double a = static_cast<double>(o) * e;
  const double b = std::min(static_cast<double>(o + 1) * e, static_cast<double>(s));
  Weights out;
  // The clamp to s - 1, with end kept above first below, gives at least one weight even if
  // rounding pushes the interval to the far edge.
  out.first = static_cast<std::size_t>(std::min<double>(std::floor(a), static_cast<double>(s - 1)));
  std::size_t end = static_cast<std::size_t>(std::ceil(b));
  end = std::min<std::size_t>(std::max(end, out.first + 1), s);
  std::vector<double> w;
  double sum = 0;
  for (std::size_t k = out.first; k < end; ++k) {
    const double v = std::max(
        0.0, std::min(b, static_cast<double>(k + 1)) - std::max(a, static_cast<double>(k)));
    w.push_back(v);
    sum += v;
  }
  // Dividing by the actual sum keeps the total at 1 where the interval was cut at s. When
  // enlarging, an output item inside a single source item gets weight 1 and so copies it.
  const double div = sum < 1e-12 ? 1e-12 : sum;
  for (double v : w) out.w.push_back(static_cast<float>(v / div));
  return out;
}

// acc[i] += line[i] * w for n floats, four a step: g++ 12 at -O2 puts no loop of unknown length
// on vector lanes. Each sum is the same as one at a time.
void add_weighted_row(float* acc, const float* line, std::size_t n, float w) {
  using F4 = float __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    F4 a, b;
    // Copied through memcpy because the rows are only known to be aligned for float, while a
    // direct vector load would assume 16 bytes.
    std::memcpy(&a, acc + i, sizeof a);
    std::memcpy(&b, line + i, sizeof b);
    a += b * w;
    std::memcpy(acc + i, &a, sizeof a);
  }
  // The up to three floats left over when n is not a multiple of four.
  for (; i < n; ++i) acc[i] += line[i] * w;
}

}  // namespace

RawImage RawImage::from_f32(std::span<const Rgb> samples, std::uint64_t width, std::uint64_t height,
                            std::span<const RepairedPixel> repaired) {
  return RawImage{.kind = 1,
                  .scale = 1,
                  .samples_f32 = samples,
                  .samples_u16 = {},
                  .repaired = repaired,
                  .width = width,
                  .height = height};
}

RawImage RawImage::from_u16(std::span<const Rgb16> samples, float scale, std::uint64_t width,
                            std::uint64_t height, std::span<const RepairedPixel> repaired) {
  return RawImage{.kind = 0,
                  .scale = scale,
                  .samples_f32 = {},
                  .samples_u16 = samples,
                  .repaired = repaired,
                  .width = width,
                  .height = height};
}

const void* RawImage::samples_address() const {
  return kind == 1 ? static_cast<const void*>(samples_f32.data())
                   : static_cast<const void*>(samples_u16.data());
}

Rgb RawImage::pixel(std::size_t i) const {
  if (kind == 1) return samples_f32[i];
  const auto& v = samples_u16[i];
  return {v[0] * scale, v[1] * scale, v[2] * scale};
}

RgbRun RawImage::rgb_range(std::size_t first, std::size_t end) const {
  // Shares the caller's memory without a copy; 16-bit samples have no float form to point at and
  // are converted into a new vector.
  if (kind == 1) return RgbRun::borrowed(samples_f32.subspan(first, end - first));
  std::vector<Rgb> out(end - first);
  // Writes only out[a] to out[b - 1], so calls on separate ranges need no lock.
  const auto convert = [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) out[i] = pixel(first + i);
  };
  if (out.size() <= SEQUENTIAL_PIXELS)
    convert(0, out.size());
  else
    job::parallel_ranges(out.size(), 16384, convert);
  return RgbRun::owned(std::move(out));
}

namespace {
// The repaired entries with index in [first, end).
std::span<const RepairedPixel> repairs_in(std::span<const RepairedPixel> all, std::uint64_t first,
                                          std::uint64_t end) {
  // Orders by index alone. For repairs at 3, 8 and 12, the range 5 to 12 gives just the one at 8,
  // as the end is exclusive.
  const auto by_index = [](const RepairedPixel& p, std::uint64_t i) { return p.index < i; };
  const auto a = std::lower_bound(all.begin(), all.end(), first, by_index);
  const auto b = std::lower_bound(a, all.end(), end, by_index);
  return {a, b};
}
}  // namespace

RgbRun RawImage::rows_rgb(std::uint64_t row_start, std::uint64_t row_end) const {
  // Both ends are clamped, so rows past the bottom are left out. row_start must not exceed
  // row_end, as rgb_range subtracts the two.
  const std::size_t first = std::min(row_start, height) * width;
  const std::size_t end = std::min(row_end, height) * width;
  const auto fixes = repairs_in(repaired, first, end);
  RgbRun run = rgb_range(first, end);
  if (fixes.empty()) return run;
  // Borrowed samples are read-only and shared, so they are copied before repairs go in; an owned
  // run is moved instead.
  std::vector<Rgb> out = std::move(run).to_vector();
  for (const auto& f : fixes) out[f.index - first] = f.rgb;
  return RgbRun::owned(std::move(out));
}

std::vector<Rgb> RawImage::rgb_pixels(std::uint64_t w, std::uint64_t h) const {
  if (w == width && h == height) return rows_rgb(0, h).to_vector();
  return scaled_region(w, h, Rect{0, 0, w, h});
}

std::vector<Rgb> RawImage::scaled_region(std::uint64_t out_w, std::uint64_t out_h,
                                         Rect rect) const {
  // Cuts the rectangle to the output size, and the result is packed at the cut size: x0 = 90 and
  // x1 = 120 with out_w = 100 give 10 columns. An inverted rectangle gives none.
  const std::uint64_t c1 = std::min(rect.x1, out_w);
  const std::uint64_t r1 = std::min(rect.y1, out_h);
  const std::size_t cols = c1 > rect.x0 ? c1 - rect.x0 : 0;
  const std::size_t rows = r1 > rect.y0 ? r1 - rect.y0 : 0;
  std::vector<Rgb> out(rows * cols, Rgb{0, 0, 0});
  // An empty source returns black pixels here, before area_weights, which needs at least one
  // source item.
  if (rows == 0 || cols == 0 || width == 0 || height == 0) return out;

  // Source pixels x0..x1 of row y, converted, with repairs written over.
  const auto source_row = [&](std::uint64_t y, std::uint64_t x0, std::uint64_t x1, Rgb* dst) {
    const std::size_t first = y * width + x0, n = x1 - x0;
    // The kind of samples chosen once a row, not for every pixel.
    if (kind == 1) {
      std::copy_n(samples_f32.data() + first, n, dst);
    } else {
      const Rgb16* src = samples_u16.data() + first;
      for (std::size_t i = 0; i < n; ++i)
        dst[i] = {src[i][0] * scale, src[i][1] * scale, src[i][2] * scale};
    }
    // Repairs go in before the averaging, so that a dusty pixel's old value does not spread into
    // the output pixels that cover it.
    for (const auto& f : repairs_in(repaired, first, first + n)) dst[f.index - first] = f.rgb;
  };

  if (out_w == width && out_h == height) {
    job::parallel_for(
        rows, [&](std::size_t r) { source_row(rect.y0 + r, rect.x0, c1, out.data() + r * cols); });
    return out;
  }

  std::vector<Weights> col_w(cols);
  // The range of source columns that the wanted output columns need together, so a narrow
  // rectangle reads only part of each row. It starts inverted so that the first column sets both
  // ends.
  std::size_t src_c0 = width, src_c1 = 0;
  for (std::size_t i = 0; i < cols; ++i) {
    col_w[i] = area_weights(rect.x0 + i, out_w, width);
    src_c0 = std::min(src_c0, col_w[i].first);
    src_c1 = std::max(src_c1, col_w[i].first + col_w[i].w.size());
  }
  std::vector<Weights> row_w(rows);
  for (std::size_t r = 0; r < rows; ++r) row_w[r] = area_weights(rect.y0 + r, out_h, height);

  // Each task writes only its own output row and keeps its own line and acc, so the tasks share
  // nothing that changes.
  job::parallel_for(rows, [&](std::size_t r) {
    const std::size_t span = src_c1 - src_c0;
    // One pixel more than the span in acc, so that every pixel of it can be read as four floats.
    std::vector<Rgb> line(span), acc(span + 1, Rgb{0, 0, 0});
    for (std::size_t k = 0; k < row_w[r].w.size(); ++k) {
      const float wy = row_w[r].w[k];
      source_row(row_w[r].first + k, src_c0, src_c1, line.data());
      add_weighted_row(reinterpret_cast<float*>(acc.data()),
                       reinterpret_cast<const float*>(line.data()), 3 * span, wy);
    }
    // The three channels of a pixel side by side (the fourth lane unused): the same sums in the
    // same order.
    using F4 = float __attribute__((vector_size(16)));
    for (std::size_t i = 0; i < cols; ++i) {
      F4 sum{};
      const std::vector<float>& w = col_w[i].w;
      // The weights count columns from the image's left edge, while acc starts at src_c0.
      const Rgb* a = acc.data() + (col_w[i].first - src_c0);
      for (std::size_t k = 0; k < w.size(); ++k) {
        F4 v;
        std::memcpy(&v, a + k, sizeof v);
        sum += v * w[k];
      }
      out[r * cols + i] = {sum[0], sum[1], sum[2]};
    }
  });
  return out;
}

void RawImage::row_rgba(std::uint64_t y, std::uint64_t x0, std::uint64_t x1,
                        std::span<std::array<float, 4>> out) const {
  // For a row or range outside the image, out is left untouched, not cleared.
  if (y >= height) return;
  x1 = std::min(x1, width);
  if (x1 <= x0) return;
  const std::size_t n = std::min<std::size_t>(x1 - x0, out.size());
  const std::size_t first = y * width + x0;
  // The sample kind chosen once for the row, so that each loop is a plain one.
  if (kind == 1) {
    const Rgb* in = samples_f32.data() + first;
    for (std::size_t i = 0; i < n; ++i) out[i] = {in[i][0], in[i][1], in[i][2], 0.0f};
  } else {
    const Rgb16* in = samples_u16.data() + first;
    for (std::size_t i = 0; i < n; ++i)
      out[i] = {in[i][0] * scale, in[i][1] * scale, in[i][2] * scale, 0.0f};
  }
  for (const auto& f : repairs_in(repaired, first, first + n))
    out[f.index - first] = {f.rgb[0], f.rgb[1], f.rgb[2], 0.0f};
}

// Samples the pixels but hashes the size and the repairs in full, since a repair could fall
// between two sampled pixels.
std::uint64_t RawImage::content_key() const {
  hash::SipHasher13 h(0, 0);
  const std::size_t len = sample_len();
  h.write_u64(width);
  h.write_u64(height);
  // The address tells apart buffers with equal samples, and so the key has meaning only while the
  // program runs.
  h.write_u64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(samples_address())));
  h.write_u64(len);
  h.write_u64(repaired.size());
  // Bounds the cost on large images: 10,000,000 pixels give a step of 2441 and 4097 samples. Below
  // 8192 pixels the step is 1 and every pixel is hashed.
  const std::size_t step = std::max<std::size_t>(1, len / 4096);
  for (std::size_t i = 0; i < len; i += step) {
    const Rgb p = pixel(i);
    h.write_u64(3);
    for (float v : p) h.write_f32(v);
  }
  for (const auto& f : repaired) {
    h.write_u32(f.index);
    h.write_u64(3);
    for (float v : f.rgb) h.write_f32(v);
  }
  return h.finish();
}

}  // namespace raw
