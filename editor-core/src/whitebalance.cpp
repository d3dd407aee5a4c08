#include "whitebalance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "job.hpp"

namespace whitebalance {

namespace {

float clamp_t(float t) {
  return std::clamp(t, T_MIN, T_MAX);
}

Uv uv_from_xy(float x, float y) {
  const float d = -2.0f * x + 12.0f * y + 3.0f;
  return {4.0f * x / d, 6.0f * y / d};
}

Xy xy_from_uv(float u, float v) {
  const float d = 2.0f * u - 8.0f * v + 4.0f;
  return {3.0f * u / d, 2.0f * v / d};
}

}  // namespace

Uv locus(float t) {
  // The rational fit loses digits to cancellation in f32 at high temperatures; the rounding to
  // f32 comes last so every caller sees the same point for the same T.
  const double k = clamp_t(t);
  const double u = (0.860117757 + 0.000154118254 * k + 1.28641212e-7 * k * k) /
                   (1.0 + 0.000842420235 * k + 7.08145163e-7 * k * k);
  const double v = (0.317398726 + 4.22806245e-5 * k + 4.20481691e-8 * k * k) /
                   (1.0 - 2.89741816e-5 * k + 1.61456053e-7 * k * k);
  return {static_cast<float>(u), static_cast<float>(v)};
}

Uv locus_normal(float t) {
  const Uv a = locus(clamp_t(t + 10.0f));
  const Uv b = locus(clamp_t(t - 10.0f));
  const float du = a.u - b.u;
  const float dv = a.v - b.v;
  // Beyond the clamped range both points coincide; the floor keeps the division finite and the
  // normal then has no length, so tint has no effect there.
  const float len = std::max(std::sqrt(du * du + dv * dv), 1e-9f);
  return {-dv / len, du / len};
}

Xy xy_from_temperature_tint(float temperature, float tint) {
  const Uv l = locus(clamp_t(temperature));
  const Uv n = locus_normal(temperature);
  const float off = tint / TINT_SCALE;
  return xy_from_uv(l.u + off * n.u, l.v + off * n.v);
}

TempTint temperature_tint_from_xy(float x, float y) {
  if (!std::isfinite(x) || !(y > 0.0f) || !std::isfinite(y)) return NEUTRAL_DEFAULT;
  // A chromaticity outside the diagram's projective range has no (u, v).
  if (!(-2.0f * x + 12.0f * y + 3.0f > 0.0f)) return NEUTRAL_DEFAULT;
  const Uv p = uv_from_xy(x, y);

  // The search walks reciprocal temperature in f32 so that the candidates (and with them the
  // winner) are the same on every machine: 1,201 steps from 15,000 K down to 1,500 K.
  float best = std::numeric_limits<float>::max();
  float best_t = NEUTRAL_DEFAULT.temperature;
  for (float m = 66.666664f; m <= 666.6667f; m += 0.5f) {
    const float t = 1000000.0f / m;
    const Uv l = locus(clamp_t(t));
    const float du = p.u - l.u;
    const float dv = p.v - l.v;
    const float dist = du * du + dv * dv;
    if (dist < best) {
      best = dist;
      best_t = t;
    }
  }

  const Uv l = locus(clamp_t(best_t));
  const Uv n = locus_normal(best_t);
  const float along = (p.u - l.u) * n.u + (p.v - l.v) * n.v;
  const float tint = std::clamp(TINT_SCALE * along, -TINT_LIMIT, TINT_LIMIT);
  return {best_t, tint};
}

void fill_raster(raster::RgbaRaster& raster, std::size_t first, std::size_t end,
                 std::span<const color::Rgb> pixels, std::size_t width, std::size_t height) {
  end = std::min(end, raster.slot_count());
  if (first >= end || width == 0) return;
  // Never read past the pixels handed in, whatever size the caller claims.
  height = std::min(height, pixels.size() / width);
  const std::uint64_t w = std::min<std::uint64_t>(width, raster.width());
  const std::uint64_t h = std::min<std::uint64_t>(height, raster.height());
  job::parallel_for(end - first, [&](std::size_t i) {
    if (job::cancelled()) return;
    const std::size_t slot = first + i;
    const std::uint64_t x0 = raster.slot_x0(slot);
    const std::uint64_t y0 = raster.slot_y0(slot);
    const std::uint64_t cols = x0 < w ? std::min(raster::TILE, w - x0) : 0;
    const std::uint64_t rows = y0 < h ? std::min(raster::TILE, h - y0) : 0;
    // Only the part inside the image is written; the rest of the buffer is zero, as the tiles
    // of the zero-filled rasters these images are made in.
    auto tile = raster::TileWriter<raster::Rgba>::for_overwrite_within(cols, rows);
    auto e = tile.elems();
    for (std::uint64_t y = 0; y < rows; ++y) {
      const color::Rgb* src = pixels.data() + (y0 + y) * width + x0;
      raster::Rgba* dst = e.data() + y * raster::TILE;
      for (std::uint64_t x = 0; x < cols; ++x) dst[x] = {src[x][0], src[x][1], src[x][2], 1.0f};
    }
    raster.set_tile(slot, std::move(tile));
  });
}

}  // namespace whitebalance
