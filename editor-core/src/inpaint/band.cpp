/*
 * Builds and edits hole masks for inpainting. One part rasterises brush strokes into a mask in
 * place; the other reads a finished mask and returns a new one marking the ring of pixels around
 * the hole. The ring comes from two distance passes: the first measures how deep the hole is,
 * which sets the ring's width, and the second measures how far pixels outside lie from the hole.
 * Masks are binary on output, 0 or 65535, and a non-zero input value counts as hole. Tile
 * callbacks share their inputs read-only and write through their own slot.
 */
#include "inpaint/band.hpp"

#include <algorithm>
#include <cmath>

#include "num.hpp"
#include "raster/rows.hpp"
#include "raster/scan.hpp"
#include "retouch/membrane.hpp"

namespace inpaint {

namespace {

// Length of a diagonal step, the square root of 2; straight steps cost 1.
constexpr float DIAGONAL = 1.4142135f;

// Caps the sum at UNREACHED, so a pixel with no seed behind it keeps exactly that value and
// callers can test for it with a plain comparison.
float add(float d, float step) {
  return std::min(d + step, UNREACHED);
}

// The hole's non-zero values of a region as bytes (or its zero values when `zero`).
std::vector<std::uint8_t> region_bytes(const raster::MaskRaster& hole, const raster::Rect& r,
                                       bool zero) {
  const std::uint64_t w = r.x1 - r.x0;
  std::vector<std::uint8_t> out(w * (r.y1 - r.y0));
  std::vector<std::uint16_t> row(w);
  for (std::uint64_t y = r.y0; y < r.y1; ++y) {
    raster::read_row_part(hole, y, r.x0, std::span<std::uint16_t>(row));
    // The inequality acts as an exclusive or: a row of 0, 7, 65535 gives 0, 1, 1, and with `zero`
    // set it gives 1, 0, 0.
    for (std::uint64_t x = 0; x < w; ++x) out[(y - r.y0) * w + x] = ((row[x] != 0) != zero) ? 1 : 0;
  }
  return out;
}

}  // namespace

// Approximate distance in pixels from each pixel to the nearest non-zero mask pixel, which itself
// gets 0. Two sweeps suffice because each takes the neighbours it has already settled. An offset
// of (2, 1) costs 1 + 1.414 = 2.414, against a true 2.236. A mask without seeds stays UNREACHED
// throughout. `mask` must hold w * h values by rows.
std::vector<float> chamfer_distance(std::span<const std::uint8_t> mask, std::uint64_t w,
                                    std::uint64_t h) {
  std::vector<float> d(mask.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = mask[i] != 0 ? 0.0f : UNREACHED;
  if (w < 1 || h < 1) return d;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      float v = d[y * w + x];
      if (x > 0) v = std::min(v, add(d[y * w + x - 1], 1.0f));
      if (y > 0) {
        v = std::min(v, add(d[(y - 1) * w + x], 1.0f));
        if (x > 0) v = std::min(v, add(d[(y - 1) * w + x - 1], DIAGONAL));
        if (x + 1 < w) v = std::min(v, add(d[(y - 1) * w + x + 1], DIAGONAL));
      }
      d[y * w + x] = v;
    }
  // The sweep back carries distances up and to the left, which the first could not. Testing before
  // decrementing lets the unsigned counters reach 0 without wrapping.
  for (std::uint64_t y = h; y-- > 0;)
    for (std::uint64_t x = w; x-- > 0;) {
      float v = d[y * w + x];
      if (x + 1 < w) v = std::min(v, add(d[y * w + x + 1], 1.0f));
      if (y + 1 < h) {
        v = std::min(v, add(d[(y + 1) * w + x], 1.0f));
        if (x + 1 < w) v = std::min(v, add(d[(y + 1) * w + x + 1], DIAGONAL));
        if (x > 0) v = std::min(v, add(d[(y + 1) * w + x - 1], DIAGONAL));
      }
      d[y * w + x] = v;
    }
  return d;
}

// Ring width in pixels. Thickness 10, side 100 and scale 1 give 8 + max(30, 25) = 38, inside the
// limits 24 and 3000. At scale 0.05 the lower limit is only 1.2, so the last line raises a small
// result to 2. `scale` must not be negative, or the clamp limits would swap.
float band_margin(float thickness, float side, float scale) {
  float margin = 8.0f * scale + std::max(3.0f * thickness, 0.25f * side);
  margin = std::clamp(margin, 24.0f * scale, 3000.0f * scale);
  return std::max(margin, 2.0f);
}

raster::MaskRaster sampling_band(const raster::MaskRaster& hole, float scale) {
  const std::uint64_t W = hole.width(), H = hole.height();
  raster::MaskRaster out = raster::new_mask(W, H, 0);
  const auto box = raster::mask_bounds(hole);
  if (!box) return out;
  // The thickness: the deepest hole pixel's distance to the outside around it.
  const raster::Rect grown{box->x0 > 0 ? box->x0 - 1 : 0, box->y0 > 0 ? box->y0 - 1 : 0,
                           std::min(W, box->x1 + 1), std::min(H, box->y1 + 1)};
  const std::vector<float> d1 =
      chamfer_distance(region_bytes(hole, grown, true), grown.x1 - grown.x0, grown.y1 - grown.y0);
  // Stays 0 when the hole covers the whole raster, as no outside pixel seeds the distances; the
  // margin then rests on the side alone.
  float v = 0.0f;
  for (float d : d1)
    if (d < UNREACHED) v = std::max(v, d);
  const float side = static_cast<float>(std::max(box->x1 - box->x0, box->y1 - box->y0));
  const float margin = band_margin(v, side, scale);
  // A chamfer step moves at most one pixel along each axis, so nothing within `margin` lies more
  // than `g` columns or rows from the box, and the second pass can skip the rest.
  const auto g = num::sat_cast<std::uint64_t>(std::ceil(margin));
  const raster::Rect region{box->x0 > g ? box->x0 - g : 0, box->y0 > g ? box->y0 - g : 0,
                            std::min(W, box->x1 + g), std::min(H, box->y1 + g)};
  const std::uint64_t rw = region.x1 - region.x0;
  const std::vector<float> d2 =
      chamfer_distance(region_bytes(hole, region, false), rw, region.y1 - region.y0);
  raster::par_rows(out, region,
                   [&](std::uint64_t, std::uint64_t left, std::uint64_t top,
                       raster::TileSlot<std::uint16_t> slot) {
                     raster::TileWriter<std::uint16_t> t;
                     auto e = t.elems();
                     const std::uint64_t x0 = std::max(left, region.x0),
                                         x1 = std::min(left + raster::TILE, region.x1);
                     const std::uint64_t y0 = std::max(top, region.y0),
                                         y1 = std::min(top + raster::TILE, region.y1);
                     for (std::uint64_t y = y0; y < y1; ++y)
                       for (std::uint64_t x = x0; x < x1; ++x) {
                         const float d = d2[(y - region.y0) * rw + (x - region.x0)];
                         // Distance 0 is the hole itself and is left out of the ring. The index
                         // assumes rows of 256: row 2, column 5 of a tile is 517.
                         if (d > 0.0f && d <= margin) e[((y - top) << 8) | (x - left)] = 65535;
                       }
                     slot.replace(std::move(t));
                   });
  out.share_uniform_tiles();
  return out;
}

// Strokes apply in order, so a later erase cuts into an earlier stroke and a later paint refills
// it. Points and radii are multiplied by `scale` to reach mask pixels.
void stroke_mask(raster::MaskRaster& mask, std::span<const StrokeEntry> strokes, float scale) {
  const std::uint64_t W = mask.width(), H = mask.height();
  for (const StrokeEntry& s : strokes) {
    if (s.points.empty()) continue;
    const float r = std::max(s.radius * scale, 0.5f);
    std::vector<retouch::Point> pts;
    pts.reserve(s.points.size());
    for (const auto& [x, y] : s.points) pts.emplace_back(x * scale, y * scale);
    // Dabs are placed closely enough to read as a line: at r = 10 the step is 3, and midway
    // between dabs 3 apart the edge dips only to about 9.89.
    const std::vector<retouch::Point> path = retouch::densify_path(pts, std::max(0.3f * r, 0.5f));
    float minx = path[0].first, maxx = minx, miny = path[0].second, maxy = miny;
    for (const auto& [x, y] : path) {
      minx = std::min(minx, x);
      maxx = std::max(maxx, x);
      miny = std::min(miny, y);
      maxy = std::max(maxy, y);
    }
    const auto lo = [](float v) { return num::sat_cast<std::uint64_t>(std::floor(v)); };
    const raster::Rect box{lo(minx - r), lo(miny - r),
                           std::min(num::sat_cast<std::uint64_t>(std::ceil(maxx + r)), W),
                           std::min(num::sat_cast<std::uint64_t>(std::ceil(maxy + r)), H)};
    if (box.empty()) continue;
    const std::uint16_t value = s.erase ? 0 : 65535;
    const float r2 = r * r;
    raster::par_rows(mask, box,
                     [&](std::uint64_t, std::uint64_t left, std::uint64_t top,
                         raster::TileSlot<std::uint16_t> slot) {
                       const std::uint64_t x0 = std::max(left, box.x0),
                                           x1 = std::min(left + raster::TILE, box.x1);
                       const std::uint64_t y0 = std::max(top, box.y0),
                                           y1 = std::min(top + raster::TILE, box.y1);
                       if (x0 >= x1 || y0 >= y1) return;
                       // Only the dabs that reach this tile are tested; a tile none reaches stays
                       // as it was.
                       std::vector<retouch::Point> near;
                       for (const auto& p : path)
                         if (p.first + r >= float(x0) && p.first - r <= float(x1) &&
                             p.second + r >= float(y0) && p.second - r <= float(y1))
                           near.push_back(p);
                       if (near.empty()) return;
                       // Writes into the existing tile rather than replacing it, since pixels
                       // outside this stroke must keep what earlier strokes left.
                       std::span<std::uint16_t, raster::TILE_LEN> e = slot.write();
                       for (std::uint64_t y = y0; y < y1; ++y) {
                         const float cy = float(y) + 0.5f;
                         for (std::uint64_t x = x0; x < x1; ++x) {
                           const float cx = float(x) + 0.5f;
                           for (const auto& [px, py] : near) {
                             const float dx = cx - px, dy = cy - py;
                             // Tests the pixel's centre, giving hard edges. One hit is enough, as
                             // the stroke's dabs all write the same value.
                             if (dx * dx + dy * dy <= r2) {
                               e[((y - top) << 8) | (x - left)] = value;
                               break;
                             }
                           }
                         }
                       }
                     });
    mask.share_uniform_tiles();
  }
}

}  // namespace inpaint
