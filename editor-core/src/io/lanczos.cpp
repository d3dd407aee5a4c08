/*
 * Builds normalised three-lobe weight tables and applies them in two passes to resize a float RGBA
 * raster. The first pass multiplies colour by alpha and changes the width into a plain pixel
 * array; the second changes the height, divides alpha out again and fills the output tile by tile.
 * Both read a table the same way: entry i names a first source position and the weights that
 * follow it.
 */
#include "io/lanczos.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "raster/rows.hpp"

namespace io {

namespace {

constexpr float PI = 3.1415927f;

float sinc(float y) {
  // At 0 the quotient would be 0/0; its limit is 1.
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
  // When shrinking, the kernel widens by the scale so that each source pixel counts; when
  // enlarging it stays at three source pixels a side. From 4 to 2 pixels the scale is 2, and
  // output 0 has its centre t at 1 and a support of 6, clipped to sources 0 to 3.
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
    // Clipping at the edges and sampling leave sums other than 1; dividing keeps a flat colour
    // flat. A sum near zero cannot be divided by, so the one source pixel under t takes the full
    // weight.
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
  const ResampleWeights cols = lanczos_weights(w, width);
  const ResampleWeights rows = lanczos_weights(h, height);

  // Horizontal pass: width x h alpha-weighted pixels.
  std::vector<raster::Rgba> mid(static_cast<std::size_t>(width * h));
  job::parallel_for(h, [&](std::size_t y) {
    std::vector<raster::Rgba> row(w);
    raster::read_row<raster::Rgba>(src, y, row);
    // Weighting by alpha keeps hidden colour out of the mix: opaque red and fully transparent
    // green at half weight each give (0.5, 0, 0, 0.5), which the second pass turns back into pure
    // red at alpha 0.5.
    for (auto& p : row) p = {p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
    raster::Rgba* out = mid.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      const ResampleWeight& e = cols[x];
      raster::Rgba acc{0, 0, 0, 0};
      for (std::size_t j = 0; j < e.weights.size(); ++j) {
        const raster::Rgba& v = row[e.first + j];
        const float wt = e.weights[j];
        for (int c = 0; c < 4; ++c) acc[c] += wt * v[c];
      }
      out[x] = acc;
    }
  });

  raster::RgbaRaster dst = raster::new_rgba(width, height, {0, 0, 0, 0});
  job::parallel_for(dst.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    const std::uint64_t x0 = dst.slot_x0(slot), y0 = dst.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + raster::TILE, width),
                        y1 = std::min(y0 + raster::TILE, height);
    // Every element inside the image is written below; only the edge margin is cleared.
    auto tile = raster::TileWriter<raster::Rgba>::for_overwrite_within(x1 - x0, y1 - y0);
    for (std::uint64_t y = y0; y < y1; ++y) {
      const ResampleWeight& e = rows[y];
      for (std::uint64_t x = x0; x < x1; ++x) {
        raster::Rgba acc{0, 0, 0, 0};
        for (std::size_t j = 0; j < e.weights.size(); ++j) {
          const raster::Rgba& v = mid[(e.first + j) * width + x];
          const float wt = e.weights[j];
          for (int c = 0; c < 4; ++c) acc[c] += wt * v[c];
        }
        // The negative lobes can push sums below 0 or above 1, hence the clamps. Near-zero alpha
        // gives a fully transparent pixel instead of a division.
        const float a = std::clamp(acc[3], 0.0f, 1.0f);
        raster::Rgba px{0, 0, 0, 0};
        if (a > 1e-6f)
          px = {std::clamp(acc[0] / a, 0.0f, 1.0f), std::clamp(acc[1] / a, 0.0f, 1.0f),
                std::clamp(acc[2] / a, 0.0f, 1.0f), a};
        tile[((y - y0) << 8) | (x - x0)] = px;
      }
    }
    dst.set_tile(slot, std::move(tile));
  });
  return dst;
}

}  // namespace io
