#include "raster/geom.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/sample.hpp"

namespace raster {

namespace {

// The destination tiles that meet `r` get fresh buffers filled with `fill`, built by
// body(slot, part of r inside the tile, buffer); the other slots keep the shared fill tile.
template <class T, class Body>
void fill_in_rect(Raster<T>& dst, const Rect& r, const T& fill, Body&& body) {
  const std::vector<std::size_t> slots = dst.tiles_in_rect(r);
  job::parallel_for(slots.size(), [&](std::size_t n) {
    const std::size_t slot = slots[n];
    const Rect part{std::max(dst.slot_x0(slot), r.x0), std::max(dst.slot_y0(slot), r.y0),
                    std::min(dst.slot_x0(slot) + TILE, r.x1),
                    std::min(dst.slot_y0(slot) + TILE, r.y1)};
    TileWriter<T> tile(fill);
    body(part, tile.elems());
    dst.set_tile(slot, std::move(tile));
  });
}

// Copies the destination rectangle `part` (within one destination tile) from source pixel
// (x + ox, y + oy), one source tile row run at a time.
template <class T>
void copy_runs(const Raster<T>& src, std::span<T, TILE_LEN> out, const Rect& part, std::int64_t ox,
               std::int64_t oy) {
  for (std::uint64_t y = part.y0; y < part.y1; ++y) {
    const auto sy = static_cast<std::uint64_t>(static_cast<std::int64_t>(y) + oy);
    std::uint64_t x = part.x0;
    while (x < part.x1) {
      const auto sx = static_cast<std::uint64_t>(static_cast<std::int64_t>(x) + ox);
      const std::uint64_t run = std::min(part.x1 - x, TILE - (sx & (TILE - 1)));
      const auto st = src.tile(src.slot_of(sx, sy)).elems();
      std::copy_n(st.begin() + static_cast<std::ptrdiff_t>(Raster<T>::index_in_tile(sx, sy)), run,
                  out.begin() + static_cast<std::ptrdiff_t>(Raster<T>::index_in_tile(x, y)));
      x += run;
    }
  }
}

std::uint64_t clamp_to(std::int64_t v, std::uint64_t hi) {
  if (v <= 0) return 0;
  return std::min(static_cast<std::uint64_t>(v), hi);
}

// The destination rectangle that a source of sw x sh placed at (dx, dy) covers in w x h.
Rect covered(std::uint64_t w, std::uint64_t h, std::uint64_t sw, std::uint64_t sh, std::int64_t dx,
             std::int64_t dy) {
  return Rect{clamp_to(dx, w), clamp_to(dy, h), clamp_to(dx + static_cast<std::int64_t>(sw), w),
              clamp_to(dy + static_cast<std::int64_t>(sh), h)};
}

std::int64_t floor_i64(float v) {
  return num::sat_cast<std::int64_t>(std::floor(v));
}

// floor_i64 without the library call on the common path: within ±1e15 a float truncates to an
// int64 exactly, and floor is that value or one less.
std::int64_t floor_near(float v) {
  if (v > -1e15f && v < 1e15f) {
    const auto t = static_cast<std::int64_t>(v);
    return static_cast<float>(t) > v ? t - 1 : t;
  }
  return floor_i64(v);  // far away or NaN
}

// v / 65535 for every 16-bit value: the same floats as num::widen16, looked up instead of
// divided (a resampled pixel widens sixteen of them).
const std::array<float, 65536>& widen16_table() {
  static const std::array<float, 65536> table = [] {
    std::array<float, 65536> t{};
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = num::widen16(static_cast<std::uint16_t>(v));
    return t;
  }();
  return table;
}

bool inside(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h) {
  return x >= 0 && y >= 0 && static_cast<std::uint64_t>(x) < w && static_cast<std::uint64_t>(y) < h;
}

template <class Sample, class T>
Raster<T> crop_along(const CropRect& crop, const T& fill, Sample&& sample) {
  const std::uint64_t w = crop_side(crop.width), h = crop_side(crop.height);
  const float s = std::sin(crop.angle), c = std::cos(crop.angle);
  const float hw = static_cast<float>(w) * 0.5f, hh = static_cast<float>(h) * 0.5f;
  // A frame with no place in the source (a NaN angle or centre) reaches nothing of it.
  if (!std::isfinite(s) || !std::isfinite(c) || !std::isfinite(crop.cx) || !std::isfinite(crop.cy))
    return Raster<T>::make(w, h, fill).value();
  return build_tiles(w, h, fill, [&](std::uint64_t x, std::uint64_t y) -> T {
    const float u = static_cast<float>(x) + 0.5f - hw, v = static_cast<float>(y) + 0.5f - hh;
    return sample(crop.cx + c * u - s * v, crop.cy + s * u + c * v);
  });
}

// Each result pixel centre mapped through the 3 x 3 projective matrix (row order, result ->
// source) and sampled there.
template <class T, class Sample>
Raster<T> warped_by(const Raster<T>& src, const std::array<double, 9>& m, const T& clear,
                    Sample&& sample) {
  return build_tiles(src.width(), src.height(), clear, [&](std::uint64_t x, std::uint64_t y) {
    const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(y) + 0.5;
    const double d = m[6] * px + m[7] * py + m[8];
    // Points behind the projection's horizon (or on it) have no source.
    if (!(d > 1e-9)) return clear;
    const double u = (m[0] * px + m[1] * py + m[2]) / d, v = (m[3] * px + m[4] * py + m[5]) / d;
    return sample(static_cast<float>(u), static_cast<float>(v));
  });
}

// Colour weighted by alpha, so transparent neighbours lend no colour to the edge. A coverage of
// 1e-6 or less is no coverage at all (its colour would be noise from the division), and float
// sources may carry alpha above 1, which the blends that follow do not expect.
inline Rgba straight(Rgba premultiplied, float alpha) {
  if (!(alpha > 1e-6f)) return Rgba{0.0f, 0.0f, 0.0f, 0.0f};
  for (int c = 0; c < 3; ++c) premultiplied[c] /= alpha;
  premultiplied[3] = std::min(alpha, 1.0f);
  return premultiplied;
}

template <class T, class Widen>
Rgba sample_weighted(const Raster<T>& src, float x, float y, Widen&& widen) {
  const float fx = x - 0.5f, fy = y - 0.5f;
  const std::int64_t i = floor_near(fx), j = floor_near(fy);
  const float tx = fx - static_cast<float>(i), ty = fy - static_cast<float>(j);
  const float weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  const std::int64_t xs[4] = {i, i + 1, i, i + 1}, ys[4] = {j, j, j + 1, j + 1};
  // Nearly every read of a resampling has its four neighbours in one tile: they are read from
  // its buffer at once. The sums below are the same either way.
  T ps[4]{};
  bool in[4];
  const auto ui = static_cast<std::uint64_t>(i), uj = static_cast<std::uint64_t>(j);
  if (i >= 0 && j >= 0 && ui + 1 < src.width() && uj + 1 < src.height() &&
      (ui & (TILE - 1)) != TILE - 1 && (uj & (TILE - 1)) != TILE - 1) {
    const T* at = src.tile(src.slot_of(ui, uj)).elems().data() + Raster<T>::index_in_tile(ui, uj);
    ps[0] = at[0];
    ps[1] = at[1];
    ps[2] = at[TILE];
    ps[3] = at[TILE + 1];
    in[0] = in[1] = in[2] = in[3] = true;
  } else {
    for (int k = 0; k < 4; ++k) {
      in[k] = inside(xs[k], ys[k], src.width(), src.height());
      if (in[k])
        ps[k] = src.get(static_cast<std::uint64_t>(xs[k]), static_cast<std::uint64_t>(ys[k]));
    }
  }
  float alpha = 0.0f;
  Rgba colour{0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < 4; ++k) {
    if (weights[k] <= 0.0f || !in[k]) continue;
    const T& p = ps[k];
    const float wa = weights[k] * widen(p[3]);
    alpha += wa;
    for (int c = 0; c < 3; ++c) colour[c] += wa * widen(p[c]);
  }
  return straight(colour, alpha);
}

// sample_bilinear_rgba16 with the same sums in the same order, for the resampling kernels'
// inner loops: when all four neighbours lie in one tile they are read from its buffer and summed
// without tests (a weight of zero adds +0, which changes no sum that starts at +0); the other
// reads take the general path.
inline Rgba sample_rgba16_in_tile(const Rgba16Raster& src, const std::array<float, 65536>& widen,
                                  float x, float y) {
  const float fx = x - 0.5f, fy = y - 0.5f;
  if (fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(src.width() - 1) &&
      fy < static_cast<float>(src.height() - 1)) {
    const auto ui = static_cast<std::uint64_t>(fx), uj = static_cast<std::uint64_t>(fy);
    if ((ui & (TILE - 1)) != TILE - 1 && (uj & (TILE - 1)) != TILE - 1) {
      const float tx = fx - static_cast<float>(ui), ty = fy - static_cast<float>(uj);
      const float weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
      const Rgba16* at =
          src.tile(src.slot_of(ui, uj)).elems().data() + Rgba16Raster::index_in_tile(ui, uj);
      const Rgba16* ps[4] = {at, at + 1, at + TILE, at + TILE + 1};
      float alpha = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
      for (int k = 0; k < 4; ++k) {
        const Rgba16& p = *ps[k];
        const float wa = weights[k] * widen[p[3]];
        alpha += wa;
        r += wa * widen[p[0]];
        g += wa * widen[p[1]];
        b += wa * widen[p[2]];
      }
      return straight(Rgba{r, g, b, 0.0f}, alpha);
    }
  }
  return sample_weighted(src, x, y, [&widen](std::uint16_t v) { return widen[v]; });
}

}  // namespace

template <class T>
Raster<T> placed(const Raster<T>& src, std::uint64_t w, std::uint64_t h, std::int64_t dx,
                 std::int64_t dy, const T& fill) {
  Raster<T> out = Raster<T>::make(w, h, fill).value();
  const Rect r = covered(w, h, src.width(), src.height(), dx, dy);
  if (r.empty()) return out;
  fill_in_rect(out, r, fill, [&](const Rect& part, std::span<T, TILE_LEN> e) {
    copy_runs(src, e, part, -dx, -dy);
  });
  out.share_uniform_tiles();
  return out;
}

Rgba16Raster shifted(const Rgba16Raster& src, std::int64_t dx, std::int64_t dy) {
  return placed(src, src.width(), src.height(), dx, dy, Rgba16{0, 0, 0, 0});
}

RgbaRaster shifted(const RgbaRaster& src, std::int64_t dx, std::int64_t dy) {
  return placed(src, src.width(), src.height(), dx, dy, Rgba{0.0f, 0.0f, 0.0f, 0.0f});
}

MaskRaster shifted_edge(const MaskRaster& src, std::int64_t dx, std::int64_t dy) {
  const std::uint64_t w = src.width(), h = src.height();
  MaskRaster out = new_mask(w, h, 0);
  if (w == 0 || h == 0) return out;
  const auto clamp_src = [](std::int64_t v, std::uint64_t n) {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(n) - 1));
  };
  fill_in_rect(out, Rect{0, 0, w, h}, std::uint16_t{0},
               [&](const Rect& part, std::span<std::uint16_t, TILE_LEN> e) {
                 // Columns whose source column lies inside the source are copied as runs; the
                 // others repeat the first or last source column.
                 const Rect inner{std::max(part.x0, clamp_to(dx, w)), part.y0,
                                  std::min(part.x1, clamp_to(dx + static_cast<std::int64_t>(w), w)),
                                  part.y1};
                 for (std::uint64_t y = part.y0; y < part.y1; ++y) {
                   const std::uint64_t sy = clamp_src(static_cast<std::int64_t>(y) - dy, h);
                   const std::uint16_t left = src.get(0, sy), right = src.get(w - 1, sy);
                   for (std::uint64_t x = part.x0; x < part.x1; ++x) {
                     if (x >= inner.x0 && x < inner.x1) continue;
                     e[MaskRaster::index_in_tile(x, y)] =
                         static_cast<std::int64_t>(x) < dx ? left : right;
                   }
                   if (!inner.empty())
                     copy_runs(src, e, Rect{inner.x0, y, inner.x1, y + 1}, -dx,
                               static_cast<std::int64_t>(sy) - static_cast<std::int64_t>(y));
                 }
               });
  return out;
}

template <class T>
Raster<T> cropped(const Raster<T>& src, std::uint64_t w, std::uint64_t h, const Rect& target,
                  std::uint64_t ox, std::uint64_t oy, const T& fill) {
  return copy_rows_in_rect(w, h, fill, target, src, ox, oy);
}

template <class T>
Raster<T> rotated_quarter(const Raster<T>& src, bool clockwise, const T& fill) {
  const std::uint64_t sw = src.width(), sh = src.height();
  if (sw == 0 || sh == 0) return Raster<T>::make(sh, sw, fill).value();
  return build_tiles(sh, sw, fill, [&](std::uint64_t x, std::uint64_t y) {
    return clockwise ? src.get(y, sh - 1 - x) : src.get(sw - 1 - y, x);
  });
}

std::uint64_t crop_side(float side) {
  return std::max<std::uint64_t>(1, num::sat_cast<std::uint64_t>(num::round_half_away(side)));
}

Rgba16Raster cropped_to(const Rgba16Raster& src, const CropRect& crop) {
  const std::array<float, 65536>& widen = widen16_table();
  return crop_along(crop, Rgba16{0, 0, 0, 0}, [&](float x, float y) {
    return quant16(sample_rgba16_in_tile(src, widen, x, y));
  });
}

RgbaRaster cropped_to(const RgbaRaster& src, const CropRect& crop) {
  return crop_along(crop, Rgba{0.0f, 0.0f, 0.0f, 0.0f},
                    [&](float x, float y) { return sample_bilinear_rgba(src, x, y); });
}

MaskRaster cropped_to(const MaskRaster& src, const CropRect& crop) {
  return crop_along(crop, std::uint16_t{65535}, [&](float x, float y) {
    return num::quant16(sample_bilinear_u16(src, x, y, 1.0f));
  });
}

Rgba16Raster warped(const Rgba16Raster& src, const std::array<double, 9>& m) {
  return warped_by(src, m, Rgba16{0, 0, 0, 0},
                   [&](float u, float v) { return quant16(sample_bilinear_rgba16(src, u, v)); });
}

RgbaRaster warped(const RgbaRaster& src, const std::array<double, 9>& m) {
  return warped_by(src, m, Rgba{0.0f, 0.0f, 0.0f, 0.0f},
                   [&](float u, float v) { return sample_bilinear_rgba(src, u, v); });
}

Rgba sample_bilinear_rgba16(const Rgba16Raster& src, float x, float y) {
  const std::array<float, 65536>& widen = widen16_table();
  return sample_weighted(src, x, y, [&widen](std::uint16_t v) { return widen[v]; });
}

Rgba sample_bilinear_rgba(const RgbaRaster& src, float x, float y) {
  return sample_weighted(src, x, y, [](float v) { return v; });
}

template <class T>
Raster<T> remap_tiles(const Raster<T>& src, const Rect& region, bool horizontal, const T& fill) {
  const std::uint64_t w = src.width(), h = src.height();
  Raster<T> out = Raster<T>::make(w, h, fill).value();
  const Rect r{region.x0, region.y0, std::min(region.x1, w), std::min(region.y1, h)};
  if (r.empty()) return out;
  fill_in_rect(out, r, fill, [&](const Rect& part, std::span<T, TILE_LEN> e) {
    for (std::uint64_t y = part.y0; y < part.y1; ++y) {
      if (horizontal) {
        // Copy the mirrored source run forwards, then reverse it in place.
        const auto ox = static_cast<std::int64_t>(w - part.x1) - static_cast<std::int64_t>(part.x0);
        copy_runs(src, e, Rect{part.x0, y, part.x1, y + 1}, ox, 0);
        const auto row =
            e.begin() + static_cast<std::ptrdiff_t>(Raster<T>::index_in_tile(part.x0, y));
        std::reverse(row, row + static_cast<std::ptrdiff_t>(part.x1 - part.x0));
      } else {
        copy_runs(src, e, Rect{part.x0, y, part.x1, y + 1}, 0,
                  static_cast<std::int64_t>(h - 1 - y) - static_cast<std::int64_t>(y));
      }
    }
  });
  return out;
}

template Raster<Rgba16> placed(const Raster<Rgba16>&, std::uint64_t, std::uint64_t, std::int64_t,
                               std::int64_t, const Rgba16&);
template Raster<std::uint16_t> placed(const Raster<std::uint16_t>&, std::uint64_t, std::uint64_t,
                                      std::int64_t, std::int64_t, const std::uint16_t&);
template Raster<Rgba16> cropped(const Raster<Rgba16>&, std::uint64_t, std::uint64_t, const Rect&,
                                std::uint64_t, std::uint64_t, const Rgba16&);
template Raster<std::uint16_t> cropped(const Raster<std::uint16_t>&, std::uint64_t, std::uint64_t,
                                       const Rect&, std::uint64_t, std::uint64_t,
                                       const std::uint16_t&);
template Raster<Rgba16> rotated_quarter(const Raster<Rgba16>&, bool, const Rgba16&);
template Raster<std::uint16_t> rotated_quarter(const Raster<std::uint16_t>&, bool,
                                               const std::uint16_t&);
template Raster<Rgba> placed(const Raster<Rgba>&, std::uint64_t, std::uint64_t, std::int64_t,
                             std::int64_t, const Rgba&);
template Raster<Rgba> cropped(const Raster<Rgba>&, std::uint64_t, std::uint64_t, const Rect&,
                              std::uint64_t, std::uint64_t, const Rgba&);
template Raster<Rgba> rotated_quarter(const Raster<Rgba>&, bool, const Rgba&);
template Raster<Rgba> remap_tiles(const Raster<Rgba>&, const Rect&, bool, const Rgba&);
template Raster<Rgba16> remap_tiles(const Raster<Rgba16>&, const Rect&, bool, const Rgba16&);
template Raster<std::uint16_t> remap_tiles(const Raster<std::uint16_t>&, const Rect&, bool,
                                           const std::uint16_t&);

}  // namespace raster
