/*
 * Mirrors pixels or mask values inside a box by rebuilding the tiles that meet it. The result
 * starts as a copy sharing the source's tiles, and each parallel task replaces only its own slot.
 * Mirrored values are read from the untouched source, since the partner pixel may lie in a tile
 * that another task is replacing.
 */
#include "raster/mirror.hpp"

#include <algorithm>

#include "job.hpp"
#include "num.hpp"

namespace raster {

namespace {

// Only the ends are clipped, so a box starting beyond the raster comes out inverted and callers
// test empty() before using it. The mirror axis follows the clipped box: 60..140 on a width of 100
// becomes 60..100, and column 60 pairs with 99.
Rect clip_to(const Rect& b, std::uint64_t w, std::uint64_t h) {
  return {b.x0, b.y0, std::min(b.x1, w), std::min(b.y1, h)};
}

// Whether the slot's 256 x 256 square meets the box.
bool tile_meets_box(std::uint64_t tx, std::uint64_t ty, const Rect& b) {
  return !(tx >= b.x1 || ty >= b.y1 || tx + TILE <= b.x0 || ty + TILE <= b.y0);
}

struct FlipPixel {
  std::array<float, 3> c;
  float a;
};

// The normal-mode over of `src` (its alpha times t) on `back`.
FlipPixel laid_over(const FlipPixel& back, const FlipPixel& src, float t) {
  const float a = src.a * t;
  if (!(a > 0.0f)) return back;
  if (!(back.a > 0.0f)) return {src.c, a};
  if (a >= 1.0f) return {src.c, 1.0f};
  const float ao = a + back.a * (1.0f - a);
  FlipPixel out{{}, ao};
  for (int i = 0; i < 3; ++i)
    out.c[i] = std::clamp((a * src.c[i] + back.a * back.c[i] * (1.0f - a)) / ao, 0.0f, 1.0f);
  return out;
}

FlipPixel flip_pixel(const Rgba16& p) {
  return {{num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2])}, num::widen16(p[3])};
}

}  // namespace

Rgba16Raster flip_in_rect_rgba16(const Rgba16Raster& src, const FlipInRect& f) {
  const std::uint64_t w = src.width(), h = src.height();
  const Rect b = clip_to(f.box, w, h);
  Rgba16Raster out = src;
  if (b.empty()) return out;
  const MaskRaster* m = f.mask && f.mask->width() == w && f.mask->height() == h ? f.mask : nullptr;
  const bool whole = f.mode == FlipMode::Whole;
  job::parallel_for(src.slot_count(), [&](std::size_t slot) {
    const std::uint64_t tx = src.slot_x0(slot), ty = src.slot_y0(slot);
    if (!tile_meets_box(tx, ty, b) || job::cancelled()) return;
    auto writer = TileWriter<Rgba16>::for_overwrite();
    copy_tile(src.tile(slot).elems(), writer.elems());
    const Rect part{std::max(b.x0, tx), std::max(b.y0, ty), std::min(b.x1, tx + TILE),
                    std::min(b.y1, ty + TILE)};
    for (std::uint64_t y = part.y0; y < part.y1; ++y) {
      const std::uint64_t my = f.horizontal ? y : b.y0 + b.y1 - 1 - y;
      for (std::uint64_t x = part.x0; x < part.x1; ++x) {
        // In a box 10..20, x = 10 reads 19 and x = 19 reads 10. As x stays inside the box, the
        // unsigned subtraction cannot wrap.
        const std::uint64_t mx = f.horizontal ? b.x0 + b.x1 - 1 - x : x;
        Rgba16& px = writer[Rgba16Raster::index_in_tile(x, y)];
        const FlipPixel d = flip_pixel(px), s = flip_pixel(src.get(mx, my));
        const float cd = m ? num::widen16(m->get(x, y)) : 1.0f;
        const float cs = m ? num::widen16(m->get(mx, my)) : 1.0f;
        if (whole) {
          // A selected pixel whose mirror is unselected (cd = 1, cs = 0) ends with alpha 0 but
          // keeps its colour.
          const FlipPixel r = laid_over({d.c, d.a * (1.0f - cd)}, s, cs);
          px = {num::quant16(r.c[0]), num::quant16(r.c[1]), num::quant16(r.c[2]),
                num::quant16(r.a)};
          continue;
        }
        FlipPixel back = d;
        for (int i = 0; i < 3; ++i)
          if (f.flags[i]) back.c[i] += (f.fill[i] - back.c[i]) * cd;
        const FlipPixel r = laid_over(back, s, cs);
        // The blended alpha in r is dropped, so px keeps the alpha copied from the source.
        for (int i = 0; i < 3; ++i)
          if (f.flags[i]) px[i] = num::quant16(r.c[i]);
      }
    }
    out.set_tile(slot, std::move(writer));
  });
  return out;
}

MaskRaster mirror_mask_in_rect(const MaskRaster& mask, bool horizontal, const Rect& box) {
  const Rect b = clip_to(box, mask.width(), mask.height());
  MaskRaster out = mask;
  if (b.empty()) return out;
  job::parallel_for(mask.slot_count(), [&](std::size_t slot) {
    const std::uint64_t tx = mask.slot_x0(slot), ty = mask.slot_y0(slot);
    if (!tile_meets_box(tx, ty, b)) return;
    const auto e = out.tile_mut(slot);
    for (std::uint64_t y = std::max(b.y0, ty); y < std::min(b.y1, ty + TILE); ++y) {
      const std::uint64_t my = horizontal ? y : b.y0 + b.y1 - 1 - y;
      // Reading from out instead would pick up values already mirrored in the first half of the
      // box.
      for (std::uint64_t x = std::max(b.x0, tx); x < std::min(b.x1, tx + TILE); ++x)
        e[MaskRaster::index_in_tile(x, y)] = mask.get(horizontal ? b.x0 + b.x1 - 1 - x : x, my);
    }
  });
  return out;
}

}  // namespace raster
