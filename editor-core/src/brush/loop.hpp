// The one tile loop of every dab: the dab's rectangle, its tiles (on the calling thread below
// 16,384 pixels, else tile rows on the pool), the selection skip and the per-pixel coverage.
// Internal to the brush module.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "brush/dab.hpp"
#include "num.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"

namespace brush::detail {

// The round fall-off of one dab, with its per-dab constants worked out once.
class Falloff {
 public:
  Falloff(const Params& p, float strength, Point c)
      : cx_(c.x), cy_(c.y), r_(p.size * 0.5f), z_(strength) {
    h_ = p.hardness >= 0.0f ? std::min(p.hardness, 0.99f) : 0.0f;  // NaN as 0
    r2_ = r_ * r_;
  }
  float at(std::uint64_t x, std::uint64_t y) const {
    const float dx = static_cast<float>(x) + 0.5f - cx_;
    const float dy = static_cast<float>(y) + 0.5f - cy_;
    const float d2 = dx * dx + dy * dy;
    if (!(d2 < r2_)) return 0.0f;  // d >= r, and any NaN
    const float d = std::sqrt(d2);
    if (!(d < r_)) return 0.0f;
    const float t = d / r_;
    if (t <= h_) return z_;
    const float u = (t - h_) / (1.0f - h_);
    return (1.0f - (3.0f - 2.0f * u) * u * u) * z_;
  }

 private:
  float cx_, cy_, r_, r2_, h_, z_;
};

// Source-over of an opaque colour at opacity k > 0 onto a straight-colour pixel, quantised:
// the inner step of paint_pixel, kept here so that the dab loops inline it.
inline raster::Rgba16 paint_over(raster::Rgba16 px, float k, const color::Rgb& colour) {
  const float a = num::widen16(px[3]);
  const float a2 = k + a * (1.0f - k);
  const float keep = a * (1.0f - k);
  const float inv = 1.0f / a2;  // a2 >= k > 0
  for (int i = 0; i < 3; ++i)
    px[i] = num::quant16((colour[i] * k + num::widen16(px[i]) * keep) * inv);
  px[3] = num::quant16(a2);
  return px;
}

// The selection value at (x, y) of a target tile `index`: the selection's tile of the same index
// when the sizes agree; otherwise read by coordinates, and 0 beyond the selection.
inline std::uint16_t selection_at(const raster::MaskRaster& sel, bool same_size, std::size_t index,
                                  std::uint64_t x, std::uint64_t y) {
  if (same_size) return sel.tile(index)[raster::MaskRaster::index_in_tile(x, y)];
  if (x >= sel.width() || y >= sel.height()) return 0;
  return sel.get(x, y);
}

// Runs `op(element, coverage, x, y)` over every element of the dab with coverage above 0.
// A tile whose part of the rectangle has selection 0 everywhere is skipped, not copied.
template <class T, class Op>
void run_dab(raster::Raster<T>& target, const Params& p, float strength,
             const raster::MaskRaster* selection, Point c, Op&& op) {
  const raster::Rect rect = dab_rect(p.size, c, target.width(), target.height());
  if (rect.empty()) return;
  const Falloff fall(p, strength, c);
  const bool same =
      selection && selection->width() == target.width() && selection->height() == target.height();
  raster::par_rows_auto(
      target, rect,
      [&](std::uint64_t index, std::uint64_t left, std::uint64_t top, raster::TileSlot<T>& slot) {
        const std::uint64_t x0 = std::max(rect.x0, left), y0 = std::max(rect.y0, top);
        const std::uint64_t x1 = std::min(rect.x1, left + raster::TILE);
        const std::uint64_t y1 = std::min(rect.y1, top + raster::TILE);
        if (x0 >= x1 || y0 >= y1) return;
        if (selection) {
          bool any = false;
          for (std::uint64_t y = y0; y < y1 && !any; ++y)
            for (std::uint64_t x = x0; x < x1; ++x)
              if (selection_at(*selection, same, index, x, y) != 0) {
                any = true;
                break;
              }
          if (!any) return;
        }
        auto px = slot.write();
        for (std::uint64_t y = y0; y < y1; ++y)
          for (std::uint64_t x = x0; x < x1; ++x) {
            float k = fall.at(x, y);
            if (!(k > 0.0f)) continue;
            if (selection) k *= num::widen16(selection_at(*selection, same, index, x, y));
            if (!(k > 0.0f)) continue;
            op(px[raster::Raster<T>::index_in_tile(x, y)], k, x, y);
          }
      });
}

}  // namespace brush::detail
