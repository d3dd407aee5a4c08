#include "raster/resample.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/rows.hpp"
#include "raster/sample.hpp"

namespace raster {

namespace {

// A box average stored as an element of the raster's kind.
inline Rgba to_elem(const Rgba& v, Rgba) {
  return v;
}
// quant16 on the four lanes at once: the same comparisons and arithmetic lane by lane (a NaN
// fails the first test), so the same values, without a branch per channel.
inline Rgba16 to_elem(const Rgba& v, Rgba16) {
  using F4 = float __attribute__((vector_size(16)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  F4 x = {v[0], v[1], v[2], v[3]};
  x = x > 0.0f ? x : F4{};
  x = x > 1.0f ? F4{1.0f, 1.0f, 1.0f, 1.0f} : x;
  const I4 q = __builtin_convertvector(x * 65535.0f + 0.5f, I4);
  return {static_cast<std::uint16_t>(q[0]), static_cast<std::uint16_t>(q[1]),
          static_cast<std::uint16_t>(q[2]), static_cast<std::uint16_t>(q[3])};
}
inline std::uint16_t to_elem(float v, std::uint16_t) {
  return num::quant16(v);
}

template <class T>
void check_source(const Raster<T>& src, std::uint64_t width, std::uint64_t height) {
  if (width > 0 && height > 0 && (src.width() == 0 || src.height() == 0))
    fatal("resampling a source without pixels (width or height 0)");
}

// Output row y (row r of its tile row) into the tiles of its tile row.
template <class T>
void resize_row(const Raster<T>& src, const SplitRange& split, std::span<T* const> tiles,
                std::uint64_t y, std::uint64_t r) {
  // Kept by each thread from row to row, as box_row keeps its own.
  thread_local std::vector<BoxValue<T>> values;
  values.resize(split.spans.size());
  box_row(src, span_at(y, split.ratio, src.height()), std::span<const Span>(split.spans),
          std::span(values));
  for (std::size_t i = 0; i < values.size(); ++i)
    tiles[i / TILE][r * TILE + i % TILE] = to_elem(values[i], T{});
}

// The parallel step for tile row ty of the new raster: its tiles are made unique (they already
// are, so nothing is copied), then its image rows run in parallel, each writing its own slices.
template <class T>
void resize_tile_row(const Raster<T>& src, const SplitRange& split, Raster<T>& out,
                     std::uint64_t ty) {
  std::vector<T*> tiles(out.tiles_x());
  for (std::uint64_t tx = 0; tx < out.tiles_x(); ++tx)
    tiles[tx] = out.tile_mut(ty * out.tiles_x() + tx).data();
  const std::uint64_t rows = std::min<std::uint64_t>(TILE, out.height() - ty * TILE);
  job::parallel_for(rows,
                    [&](std::size_t r) { resize_row<T>(src, split, tiles, ty * TILE + r, r); });
}

template <class T>
Raster<T> resized_impl(const Raster<T>& src, std::uint64_t width, std::uint64_t height) {
  check_source(src, width, height);
  Raster<T> out = detail::construct(width, height, T{});
  if (width == 0 || height == 0) return out;
  const SplitRange split = split_range(src.width(), src.height(), width, height);
  // A tile row whose source rows hold only tiles known to be zero stays zero, as its averages
  // are: a layer's empty part costs nothing to reduce, and a document of many small layers
  // reduces each whole layer.
  std::vector<std::uint8_t> zero_row(out.tiles_y());
  job::parallel_for(out.tiles_y(), [&](std::size_t ty) {
    const std::uint64_t y0 = ty * TILE, y1 = std::min<std::uint64_t>(height, y0 + TILE);
    const Rect from{0, span_at(y0, split.ratio, src.height()).start, src.width(),
                    span_at(y1 - 1, split.ratio, src.height()).end};
    const auto slots = src.tiles_in_rect(from);
    zero_row[ty] =
        std::ranges::all_of(slots, [&](std::size_t s) { return src.tile(s).known_zero(); });
  });
  // Every written slot its own buffer first, so the parallel writers never copy a shared tile.
  for (std::uint64_t ty = 0; ty < out.tiles_y(); ++ty)
    if (!zero_row[ty])
      for (std::uint64_t tx = 0; tx < out.tiles_x(); ++tx)
        out.set_tile(ty * out.tiles_x() + tx, TileWriter<T>());
  job::parallel_for(out.tiles_y(), [&](std::size_t ty) {
    if (!zero_row[ty]) resize_tile_row(src, split, out, ty);
  });
  out.share_uniform_tiles();
  return out;
}

// Destination indices [first, last) whose spans meet source indices [a, b) of a source extent n
// reduced to k by the ratio q. Starts from the quotients a / q and b / q, then widens by whole
// indices where float rounding of the span products would otherwise leave out a pixel whose
// span still reaches into [a, b); recomputing an unchanged pixel is harmless, missing one is not.
Span mapped_span(std::uint64_t a, std::uint64_t b, float q, std::uint64_t n, std::uint64_t k) {
  std::uint64_t first = num::sat_cast<std::uint64_t>(std::floor(static_cast<float>(a) / q));
  std::uint64_t last =
      std::min(k, num::sat_cast<std::uint64_t>(std::ceil(static_cast<float>(b) / q)));
  if (first >= last) return {first, first};
  while (first > 0 && span_at(first - 1, q, n).end > a) --first;
  while (last < k && span_at(last, q, n).start < b) ++last;
  return {first, last};
}

// The most source elements a patch of the reduced copy reads on the calling thread alone: four
// tiles, about a millisecond.
constexpr std::uint64_t SERIAL_PATCH_SOURCE = 4 * TILE_LEN;

template <class T>
void downscale_rects_impl(const Raster<T>& src, Raster<T>& dst, std::span<const Rect> rects) {
  const std::uint64_t w = dst.width(), h = dst.height();
  if (w == 0 || h == 0) return;
  check_source(src, w, h);
  const std::uint64_t sw = src.width(), sh = src.height();
  const float sx = static_cast<float>(sw) / static_cast<float>(w);
  const float sy = static_cast<float>(sh) / static_cast<float>(h);

  std::vector<Rect> mapped;
  for (const Rect& r : rects) {
    if (r.empty()) continue;
    const Span xs = mapped_span(r.x0, r.x1, sx, sw, w), ys = mapped_span(r.y0, r.y1, sy, sh, h);
    const Rect m{xs.start, ys.start, xs.end, ys.end};
    if (!m.empty()) mapped.push_back(m);
  }
  if (mapped.empty()) return;
  Rect box = mapped[0];
  for (const Rect& m : mapped)
    box = {std::min(box.x0, m.x0), std::min(box.y0, m.y0), std::max(box.x1, m.x1),
           std::max(box.y1, m.y1)};

  // Column spans of the box, with the full build's ratio: the same spans as its span table.
  std::vector<Span> xspans;
  xspans.reserve(box.x1 - box.x0);
  for (std::uint64_t x = box.x0; x < box.x1; ++x) xspans.push_back(span_at(x, sx, sw));

  const auto visit = [&](std::uint64_t, std::uint64_t left, std::uint64_t top, TileSlot<T>& slot) {
    const Rect square{left, top, left + TILE, top + TILE};
    std::vector<Rect> parts;
    for (const Rect& m : mapped) {
      const Rect c{std::max(m.x0, square.x0), std::max(m.y0, square.y0), std::min(m.x1, square.x1),
                   std::min(m.y1, square.y1)};
      if (!c.empty()) parts.push_back(c);
    }
    if (parts.empty()) return;  // untouched: the tile stays shared
    const std::span<T, TILE_LEN> elems = slot.write();
    std::vector<BoxValue<T>> values;
    for (const Rect& c : parts) {
      values.resize(c.x1 - c.x0);
      const auto spans = std::span<const Span>(xspans).subspan(c.x0 - box.x0, c.x1 - c.x0);
      for (std::uint64_t y = c.y0; y < c.y1; ++y) {
        box_row(src, span_at(y, sy, sh), spans, std::span(values));
        T* row = elems.data() + (y - top) * TILE + (c.x0 - left);
        for (std::size_t i = 0; i < values.size(); ++i) row[i] = to_elem(values[i], T{});
      }
    }
  };
  // A brush stroke's segment changes a few source tiles each frame, on the interface thread:
  // a patch that reads no more than a few tiles' worth of source is cheaper done here than
  // spread over the pool, whose workers a loaded machine may not schedule at once.
  // The work is the rectangles' own (a diagonal stroke's box holds far more than they do).
  double patch_area = 0.0;
  for (const Rect& m : mapped)
    patch_area += static_cast<double>(m.x1 - m.x0) * static_cast<double>(m.y1 - m.y0);
  patch_area = std::min(
      patch_area, static_cast<double>(box.x1 - box.x0) * static_cast<double>(box.y1 - box.y0));
  const double source_area = patch_area * sx * sy;
  if (source_area <= static_cast<double>(SERIAL_PATCH_SOURCE))
    seq_rows(dst, box, visit);
  else
    par_rows(dst, box, visit);
}

}  // namespace

RgbaRaster resized(const RgbaRaster& src, std::uint64_t width, std::uint64_t height) {
  return resized_impl(src, width, height);
}

Rgba16Raster resized(const Rgba16Raster& src, std::uint64_t width, std::uint64_t height) {
  return resized_impl(src, width, height);
}

MaskRaster box_downscale_mask(const MaskRaster& src, std::uint64_t width, std::uint64_t height) {
  check_source(src, width, height);
  MaskRaster out = new_mask(width, height, 65535);
  if (width == 0 || height == 0) return out;
  const SplitRange split = split_range(src.width(), src.height(), width, height);
  std::vector<std::vector<float>> rows(height);
  job::parallel_for(height, [&](std::size_t y) {
    rows[y].resize(width);
    box_row(src, span_at(y, split.ratio, src.height()), std::span<const Span>(split.spans),
            std::span(rows[y]));
  });
  mask_from_f32_rows(out, 65535, rows);
  out.share_uniform_tiles();
  return out;
}

void downscale_rects(const Rgba16Raster& src, Rgba16Raster& dst, std::span<const Rect> rects) {
  downscale_rects_impl(src, dst, rects);
}

void downscale_rects(const MaskRaster& src, MaskRaster& dst, std::span<const Rect> rects) {
  downscale_rects_impl(src, dst, rects);
}

}  // namespace raster
