#include "raster/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "job.hpp"
#include "raster/build.hpp"
#include "raster/rows.hpp"

namespace raster {

namespace {

constexpr float PI = 3.1415927f;

float sinc(float y) {
  if (std::fabs(y) < 1e-6f) return 1.0f;
  const float p = PI * y;
  return std::sin(p) / p;
}

float lanczos3(float x) {
  if (std::fabs(x) >= 3.0f) return 0.0f;
  return sinc(x) * sinc(x / 3.0f);
}

}  // namespace

ResampleWeights lanczos_weights(std::uint64_t n, std::uint64_t m) {
  ResampleWeights out(m);
  const float scale = static_cast<float>(n) / static_cast<float>(m);
  const float fs = std::max(scale, 1.0f);
  const float support = 3.0f * fs;
  const auto last = static_cast<std::int64_t>(n) - 1;
  for (std::uint64_t i = 0; i < m; ++i) {
    const float t = (static_cast<float>(i) + 0.5f) * scale;
    const auto first =
        std::clamp(static_cast<std::int64_t>(std::floor(t - support)), std::int64_t{0}, last);
    auto end =
        std::min(static_cast<std::int64_t>(std::ceil(t + support)), static_cast<std::int64_t>(n));
    if (end <= first) end = first + 1;
    ResampleWeight& e = out[i];
    e.first = static_cast<std::uint64_t>(first);
    e.weights.resize(static_cast<std::size_t>(end - first));
    float sum = 0.0f;
    for (std::int64_t k = first; k < end; ++k) {
      const float w = lanczos3((static_cast<float>(k) + 0.5f - t) / fs);
      e.weights[static_cast<std::size_t>(k - first)] = w;
      sum += w;
    }
    if (std::fabs(sum) > 1e-6f) {
      for (float& w : e.weights) w /= sum;
    } else {
      std::fill(e.weights.begin(), e.weights.end(), 0.0f);
      const auto k = std::clamp(static_cast<std::int64_t>(std::trunc(t)), first, end - 1);
      e.weights[static_cast<std::size_t>(k - first)] = 1.0f;
    }
  }
  return out;
}

raster::RgbaRaster resample_image(const raster::RgbaRaster& src, std::uint64_t width,
                                  std::uint64_t height) {
  const std::uint64_t w = src.width(), h = src.height();
  if (w == 0 || h == 0 || width == 0 || height == 0 || (width == w && height == h)) return src;
  return resample_window(src, raster::Rect{0, 0, w, h}, width, height,
                         raster::Rect{0, 0, width, height});
}

raster::RgbaRaster resample_window(const raster::RgbaRaster& src, const raster::Rect& box,
                                   std::uint64_t width, std::uint64_t height,
                                   const raster::Rect& window) {
  const std::uint64_t w = box.x1 - box.x0, h = box.y1 - box.y0;
  const std::uint64_t ww = window.x1 - window.x0, wh = window.y1 - window.y0;
  if (box.empty() || window.empty() || box.x1 > src.width() || box.y1 > src.height() ||
      window.x1 > width || window.y1 > height)
    return raster::new_rgba(window.empty() ? 0 : ww, window.empty() ? 0 : wh, {0, 0, 0, 0});
  if (width == w && height == h)
    return raster::copy_rows_in_rect(ww, wh, raster::Rgba{0, 0, 0, 0}, raster::Rect{0, 0, ww, wh},
                                     src, box.x0 + window.x0, box.y0 + window.y0);
  const ResampleWeights cols = lanczos_weights(w, width);
  const ResampleWeights rows = lanczos_weights(h, height);

  // Each output tile runs the horizontal pass over just the source rows and columns its own
  // pixels reach, into a scratch block of its own, then the vertical pass from that block. The
  // few rows neighbouring tiles both need are filtered twice; in exchange no image-sized
  // intermediate is allocated, cleared and faulted in, and the block stays in cache.
  raster::RgbaRaster dst = raster::new_rgba(ww, wh, {0, 0, 0, 0});
  job::parallel_for(dst.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    const std::uint64_t tx0 = dst.slot_x0(slot), ty0 = dst.slot_y0(slot);
    const std::uint64_t tx1 = std::min(tx0 + raster::TILE, ww),
                        ty1 = std::min(ty0 + raster::TILE, wh);
    const std::uint64_t ox0 = window.x0 + tx0, ox1 = window.x0 + tx1;
    const std::uint64_t oy0 = window.y0 + ty0, oy1 = window.y0 + ty1;
    const std::uint64_t tw = tx1 - tx0;
    // Weight lists start in order but may end out of order at the clamped edges.
    const std::uint64_t c0 = cols[ox0].first, r0 = rows[oy0].first;
    std::uint64_t c1 = c0, r1 = r0;
    for (std::uint64_t x = ox0; x < ox1; ++x)
      c1 = std::max(c1, cols[x].first + cols[x].weights.size());
    for (std::uint64_t y = oy0; y < oy1; ++y)
      r1 = std::max(r1, rows[y].first + rows[y].weights.size());

    // Contents left unset: every element is written before it is read.
    const std::unique_ptr<raster::Rgba[]> seg(new raster::Rgba[c1 - c0]);
    const std::unique_ptr<raster::Rgba[]> mid(new raster::Rgba[(r1 - r0) * tw]);
    for (std::uint64_t r = r0; r < r1; ++r) {
      const std::span<raster::Rgba> row(seg.get(), c1 - c0);
      raster::read_row_part<raster::Rgba>(src, box.y0 + r, box.x0 + c0, row);
      for (auto& p : row) p = {p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
      raster::Rgba* out = mid.get() + (r - r0) * tw;
      const auto taps = [&](raster::Rgba& acc, const ResampleWeight& e, std::size_t from,
                            std::size_t to) {
        const raster::Rgba* v = row.data() + (e.first - c0);
        for (std::size_t j = from; j < to; ++j)
          for (int c = 0; c < 4; ++c) acc[c] += e.weights[j] * v[j][c];
      };
      std::uint64_t x = ox0;
      // Four pixels at a time over their common taps: their sums are independent, so the adds
      // overlap instead of each waiting for the one before. Each pixel still takes its taps in
      // order, so the sums are those of one pixel at a time.
      for (; x + 4 <= ox1; x += 4) {
        const ResampleWeight &e0 = cols[x], &e1 = cols[x + 1], &e2 = cols[x + 2], &e3 = cols[x + 3];
        const std::size_t n =
            std::min({e0.weights.size(), e1.weights.size(), e2.weights.size(), e3.weights.size()});
        const raster::Rgba* v0 = row.data() + (e0.first - c0);
        const raster::Rgba* v1 = row.data() + (e1.first - c0);
        const raster::Rgba* v2 = row.data() + (e2.first - c0);
        const raster::Rgba* v3 = row.data() + (e3.first - c0);
        raster::Rgba a0{0, 0, 0, 0}, a1{0, 0, 0, 0}, a2{0, 0, 0, 0}, a3{0, 0, 0, 0};
        for (std::size_t j = 0; j < n; ++j) {
          const float w0 = e0.weights[j], w1 = e1.weights[j], w2 = e2.weights[j],
                      w3 = e3.weights[j];
          for (int c = 0; c < 4; ++c) a0[c] += w0 * v0[j][c];
          for (int c = 0; c < 4; ++c) a1[c] += w1 * v1[j][c];
          for (int c = 0; c < 4; ++c) a2[c] += w2 * v2[j][c];
          for (int c = 0; c < 4; ++c) a3[c] += w3 * v3[j][c];
        }
        taps(a0, e0, n, e0.weights.size());
        taps(a1, e1, n, e1.weights.size());
        taps(a2, e2, n, e2.weights.size());
        taps(a3, e3, n, e3.weights.size());
        out[x - ox0] = a0;
        out[x - ox0 + 1] = a1;
        out[x - ox0 + 2] = a2;
        out[x - ox0 + 3] = a3;
      }
      for (; x < ox1; ++x) {
        raster::Rgba acc{0, 0, 0, 0};
        taps(acc, cols[x], 0, cols[x].weights.size());
        out[x - ox0] = acc;
      }
    }

    // Every element inside the image is written below; only the edge margin is cleared.
    auto tile = raster::TileWriter<raster::Rgba>::for_overwrite_within(tw, ty1 - ty0);
    // The vertical pass adds whole weighted rows into one row of sums, a loop over contiguous
    // floats that vectorises; each sum still takes its taps in order, as per pixel.
    std::vector<float> sums(tw * 4);
    for (std::uint64_t y = oy0; y < oy1; ++y) {
      const ResampleWeight& e = rows[y];
      std::fill(sums.begin(), sums.end(), 0.0f);
      float* const acc_row = sums.data();
      for (std::size_t j = 0; j < e.weights.size(); ++j) {
        const float* v = (mid.get() + (e.first - r0 + j) * tw)->data();
        const float wt = e.weights[j];
        for (std::size_t i = 0; i < tw * 4; ++i) acc_row[i] += wt * v[i];
      }
      for (std::uint64_t x = 0; x < tw; ++x) {
        const raster::Rgba acc{acc_row[x * 4], acc_row[x * 4 + 1], acc_row[x * 4 + 2],
                               acc_row[x * 4 + 3]};
        const float a = std::clamp(acc[3], 0.0f, 1.0f);
        raster::Rgba px{0, 0, 0, 0};
        // The weights' sums are 1 only to a float's rounding: an opaque picture comes out at
        // alphas a few millionths under 1, which would read as transparency (a TIFF export
        // would gain an alpha channel), so alphas that close to 1 are 1.
        if (a > 1e-6f)
          px = {std::clamp(acc[0] / a, 0.0f, 1.0f), std::clamp(acc[1] / a, 0.0f, 1.0f),
                std::clamp(acc[2] / a, 0.0f, 1.0f), a >= 1.0f - 1e-6f ? 1.0f : a};
        tile[((y - oy0) << 8) | x] = px;
      }
    }
    dst.set_tile(slot, std::move(tile));
  });
  return dst;
}

}  // namespace raster
