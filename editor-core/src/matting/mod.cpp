#include "matting/mod.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "job.hpp"
#include "num.hpp"

namespace matting {

namespace {

// Sums of the clipped windows of radius r along one line of n values read with a stride.
void window_sums(const float* in, std::size_t stride, std::size_t n, std::size_t r,
                 std::vector<double>& prefix, float* out, std::size_t out_stride) {
  prefix.resize(n + 1);  // every entry is written below, so a reused buffer is not cleared
  prefix[0] = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    prefix[i + 1] = prefix[i] + static_cast<double>(in[i * stride]);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = i >= r ? i - r : 0;
    const std::size_t b = std::min(n, i + r + 1);
    out[i * out_stride] = static_cast<float>(prefix[b] - prefix[a]);
  }
}

// Most doubles of column sums one span of the box mean keeps (128 KiB).
constexpr std::size_t PREFIX_DOUBLES = 16384;

constexpr float CAP = 1e20f;

// One-dimensional squared distance transform of a line in place (lower envelope of parabolas).
void dt_line(float* line, std::size_t n, std::vector<double>& f, std::vector<std::size_t>& v,
             std::vector<double>& z) {
  if (n <= 1) return;
  f.assign(line, line + n);
  v.assign(n, 0);
  z.assign(n + 1, 0.0);
  constexpr double INF = std::numeric_limits<double>::infinity();
  std::size_t k = 0;
  v[0] = 0;
  z[0] = -INF;
  z[1] = INF;
  for (std::size_t q = 1; q < n; ++q) {
    const double dq = static_cast<double>(q);
    double s = 0.0;
    for (;;) {
      const double dv = static_cast<double>(v[k]);
      s = ((f[q] + dq * dq) - (f[v[k]] + dv * dv)) / (2.0 * dq - 2.0 * dv);
      if (s <= z[k] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = INF;
  }
  k = 0;
  for (std::size_t q = 0; q < n; ++q) {
    const double dq = static_cast<double>(q);
    while (z[k + 1] < dq) ++k;
    const double d = dq - static_cast<double>(v[k]);
    const double val = std::min(d * d + f[v[k]], static_cast<double>(CAP));
    line[q] = static_cast<float>(val);
  }
}

// Transposes a w-wide plane of h rows into an h-wide plane, in 64 x 64 blocks.
std::vector<float> transpose(const std::vector<float>& src, std::size_t w, std::size_t h) {
  std::vector<float> dst(w * h);
  constexpr std::size_t B = 64;
  const std::size_t strips = (w + B - 1) / B;  // strips of 64 destination rows
  job::parallel_for(strips, [&](std::size_t s) {
    const std::size_t x0 = s * B, x1 = std::min(w, x0 + B);
    for (std::size_t y0 = 0; y0 < h; y0 += B) {
      const std::size_t y1 = std::min(h, y0 + B);
      for (std::size_t x = x0; x < x1; ++x)
        for (std::size_t y = y0; y < y1; ++y) dst[x * h + y] = src[y * w + x];
    }
  });
  return dst;
}

void dt_rows(std::vector<float>& plane, std::size_t w, std::size_t h) {
  job::parallel_ranges(h, 16, [&](std::size_t a, std::size_t b) {
    std::vector<double> f, z;
    std::vector<std::size_t> v;
    for (std::size_t y = a; y < b; ++y) dt_line(plane.data() + y * w, w, f, v, z);
  });
}

}  // namespace

std::vector<float> box_mean(std::span<const float> data, std::size_t w, std::size_t h,
                            std::size_t r) {
  std::vector<float> out(w * h);
  box_mean(data, w, h, r, out);
  return out;
}

void box_mean(std::span<const float> data, std::size_t w, std::size_t h, std::size_t r,
              std::span<float> out) {
  if (r == 0 || w == 0 || h == 0) {
    std::copy_n(data.begin(), w * h, out.begin());
    return;
  }
  r = std::min(r, std::max(w, h));  // a larger window already spans the whole plane
  job::parallel_ranges(h, 16, [&](std::size_t a, std::size_t b) {
    std::vector<double> prefix;
    for (std::size_t y = a; y < b; ++y)
      window_sums(data.data() + y * w, 1, w, r, prefix, out.data() + y * w, 1);
  });
  // The columns' sums run down a span of neighbouring columns row by row, so that the loads
  // along a row are contiguous; each column adds its values in the same order as a line of its
  // own would, and the division by the window's size follows at once. A span's sums are all
  // taken before its results are written, so the row sums are replaced in place. The span
  // narrows on tall planes so that its sums stay well under glibc's mmap threshold (the program
  // lowers it to 256 KiB): a fresh mapping per span, faulted in and unmapped again, costs more
  // than the sums themselves.
  const std::size_t span = std::clamp<std::size_t>(std::bit_floor(PREFIX_DOUBLES / (h + 1)), 8, 64);
  job::parallel_for((w + span - 1) / span, [&](std::size_t k) {
    const std::size_t x0 = k * span, n = std::min(span, w - x0);
    // Left uncleared: each row of sums is written before it is read.
    const auto prefix = std::make_unique_for_overwrite<double[]>((h + 1) * n);
    std::fill(prefix.get(), prefix.get() + n, 0.0);
    for (std::size_t y = 0; y < h; ++y) {
      const double* above = prefix.get() + y * n;
      double* row = prefix.get() + (y + 1) * n;
      const float* in = out.data() + y * w + x0;
      for (std::size_t x = 0; x < n; ++x) row[x] = above[x] + static_cast<double>(in[x]);
    }
    for (std::size_t y = 0; y < h; ++y) {
      const std::size_t a = y >= r ? y - r : 0, b = std::min(h, y + r + 1);
      const double* top = prefix.get() + a * n;
      const double* bottom = prefix.get() + b * n;
      float* o = out.data() + y * w + x0;
      for (std::size_t x = 0; x < n; ++x) {
        const std::size_t gx = x0 + x;
        const std::size_t nx = std::min(w, gx + r + 1) - (gx >= r ? gx - r : 0);
        o[x] = static_cast<float>(bottom[x] - top[x]) / static_cast<float>(nx * (b - a));
      }
    }
  });
}

std::vector<float> distance_transform(std::span<const std::uint8_t> flags, std::size_t w,
                                      std::size_t h) {
  std::vector<float> plane(w * h);
  job::parallel_ranges(plane.size(), 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) plane[i] = flags[i] != 0 ? 0.0f : CAP;
  });
  dt_rows(plane, w, h);
  auto t = transpose(plane, w, h);
  dt_rows(t, h, w);
  plane = transpose(t, h, w);
  job::parallel_ranges(plane.size(), 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) plane[i] = std::sqrt(plane[i]);
  });
  return plane;
}

void write_mask(raster::MaskRaster& mask, std::span<const float> plane, std::uint64_t origin_x,
                std::uint64_t origin_y, std::uint64_t stride, const raster::Rect& rect) {
  const std::uint64_t x0 = rect.x0, y0 = rect.y0;
  const std::uint64_t x1 = std::min(rect.x1, mask.width()), y1 = std::min(rect.y1, mask.height());
  if (x0 >= x1 || y0 >= y1) return;
  if (x0 < origin_x || y0 < origin_y) raster::fatal("write_mask: rectangle before the plane");
  const std::uint64_t last = (x1 - 1 - origin_x) + stride * (y1 - 1 - origin_y);
  if (x1 - origin_x > stride || last >= plane.size())
    raster::fatal("write_mask: rectangle beyond the plane");
  job::parallel_for(mask.slot_count(), [&](std::size_t slot) {
    const std::uint64_t tx0 = mask.slot_x0(slot), ty0 = mask.slot_y0(slot);
    const std::uint64_t ax = std::max(tx0, x0), bx = std::min(tx0 + raster::TILE, x1);
    const std::uint64_t ay = std::max(ty0, y0), by = std::min(ty0 + raster::TILE, y1);
    if (ax >= bx || ay >= by) return;  // untouched tiles stay shared
    auto e = mask.tile_mut(slot);
    for (std::uint64_t y = ay; y < by; ++y) {
      const std::size_t row = (y - origin_y) * stride, tile_row = (y - ty0) << 8;
      for (std::uint64_t x = ax; x < bx; ++x)
        e[tile_row + (x - tx0)] = num::quant16(plane[row + (x - origin_x)]);
    }
  });
}

}  // namespace matting
