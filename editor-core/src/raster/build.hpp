// Tile builders: new rasters made tile by tile, in parallel, from a per-pixel function or by
// copying runs out of another raster, and the named conversions built on them.
//
// Shared rules of every builder here:
// - The raster is first constructed with the background (one shared tile in every slot); a
//   tile the builder computes gets a fresh buffer filled with the background (zeroed memory
//   when its bits are all zero), so elements beyond the raster's edge keep the background.
// - Slots are visited in parallel through the job loops, one slot per task at the finest; the
//   calling thread's pool is used (inside a job, the job's own pool).
// - A per-pixel function f(x, y) gets absolute positions (0 <= x < width, 0 <= y < height),
//   returns the element by value, only reads shared state and is called from several threads
//   at once, in no particular order.
// - Only build_tiles polls the current job: a tile not yet started when the job is cancelled is
//   skipped before anything is allocated for it and keeps the constructor's tile. Callers of a
//   job check job::Finished::cancelled and drop such a raster.
// - Builders never share uniform tiles; run Raster::share_uniform_tiles afterwards if wanted.
// Callable from any thread; the sources are only read.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "job.hpp"
#include "num.hpp"
#include "raster/mod.hpp"

namespace raster {

// A per-pixel function for elements of kind T.
template <class F, class T>
concept PixelFn = std::is_invocable_r_v<T, F&, std::uint64_t, std::uint64_t>;

// The rectangle clamped to the raster's size; empty when nothing of it lies inside.
template <class T>
Rect clamp_rect(const Raster<T>& r, const Rect& rect) {
  return {std::min(rect.x0, r.width()), std::min(rect.y0, r.height()), std::min(rect.x1, r.width()),
          std::min(rect.y1, r.height())};
}

// The part of a slot's tile that lies inside `clip` (absolute elements); empty when none.
template <class T>
Rect slot_part(const Raster<T>& r, std::size_t slot, const Rect& clip) {
  const std::uint64_t tx0 = r.slot_x0(slot), ty0 = r.slot_y0(slot);
  return {std::max(clip.x0, tx0), std::max(clip.y0, ty0), std::min(clip.x1, tx0 + TILE),
          std::min(clip.y1, ty0 + TILE)};
}

namespace detail {

template <class T>
Raster<T> construct(std::uint64_t width, std::uint64_t height, const T& background) {
  auto r = Raster<T>::make(width, height, background);
  if (!r) fatal("capacity overflow");
  return std::move(*r);
}

// A fresh tile for `part` of a slot: filled with the background, or left unwritten when the part
// covers the whole tile and every element is about to be written anyway.
template <class T>
TileWriter<T> fresh_tile(const Raster<T>& r, std::size_t slot, const Rect& part,
                         const T& background) {
  const bool whole = part.x0 == r.slot_x0(slot) && part.y0 == r.slot_y0(slot) &&
                     part.x1 - part.x0 == TILE && part.y1 - part.y0 == TILE;
  return whole ? TileWriter<T>::for_overwrite() : TileWriter<T>(background);
}

// f computed for every element of `part` of the tile whose origin is (tx0, ty0).
template <class T, class F>
void compute_part(TileWriter<T>& w, std::uint64_t tx0, std::uint64_t ty0, const Rect& part, F& f) {
  T* const base = w.elems().data();
  for (std::uint64_t y = part.y0; y < part.y1; ++y) {
    T* row = base + (y - ty0) * TILE;
    for (std::uint64_t x = part.x0; x < part.x1; ++x) row[x - tx0] = f(x, y);
  }
}

// Constructs the raster with the background; every slot that meets the clamped rectangle gets a
// fresh tile, written by fill(writer, tile x0, tile y0, part) over the part inside the
// rectangle, in parallel. No cancel poll.
template <class T, class Fill>
Raster<T> build_in_rect(std::uint64_t width, std::uint64_t height, const T& background,
                        const Rect& rect, Fill&& fill) {
  Raster<T> out = construct(width, height, background);
  const Rect clip = clamp_rect(out, rect);
  if (clip.empty()) return out;
  const auto slots = out.tiles_in_rect(clip);
  job::parallel_for(slots.size(), [&](std::size_t i) {
    const std::size_t slot = slots[i];
    const Rect part = slot_part(out, slot, clip);
    if (part.empty()) return;
    TileWriter<T> w = fresh_tile(out, slot, part, background);
    fill(w, out.slot_x0(slot), out.slot_y0(slot), part);
    out.set_tile(slot, std::move(w));
  });
  return out;
}

}  // namespace detail

// Every tile of a new width x height raster computed from f; polls the current job per tile.
template <class T, class F>
requires PixelFn<F, T> Raster<T> build_tiles(std::uint64_t width, std::uint64_t height,
                                             const T& background, F&& f) {
  Raster<T> out = detail::construct(width, height, background);
  const Rect whole{0, 0, width, height};
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;  // before any allocation for the tile
    const Rect part = slot_part(out, slot, whole);
    TileWriter<T> w = detail::fresh_tile(out, slot, part, background);
    detail::compute_part(w, out.slot_x0(slot), out.slot_y0(slot), part, f);
    out.set_tile(slot, std::move(w));
  });
  return out;
}

// Only the tiles that meet `rect` (clamped to the raster) are computed, and only the elements
// inside it; every other element keeps the background and untouched tiles stay shared. No
// cancel poll.
template <class T, class F>
requires PixelFn<F, T> Raster<T> build_tiles_in_rect(std::uint64_t width, std::uint64_t height,
                                                     const T& background, const Rect& rect, F&& f) {
  return detail::build_in_rect(
      width, height, background, rect,
      [&](TileWriter<T>& w, std::uint64_t tx0, std::uint64_t ty0, const Rect& part) {
        detail::compute_part(w, tx0, ty0, part, f);
      });
}

// `rect` (clamped) of a new raster filled from `source`: element (x, y) = source (x + dx, y + dy).
// Runs are copied as whole blocks, one per source tile they cross. Every position read must lie
// inside the source (checked: a read outside stops the program). No cancel poll.
template <class T>
Raster<T> copy_rows_in_rect(std::uint64_t width, std::uint64_t height, const T& background,
                            const Rect& rect, const Raster<T>& source, std::uint64_t dx,
                            std::uint64_t dy);

// ---------------------------------------------------------------------------------------------
// Element conversions shared by the builders and their users (single precision).

inline Rgba widen(const Rgba16& v) {
  return {num::widen16(v[0]), num::widen16(v[1]), num::widen16(v[2]), num::widen16(v[3])};
}
inline Rgba widen8(const std::uint8_t* rgba) {
  return {num::widen8(rgba[0]), num::widen8(rgba[1]), num::widen8(rgba[2]), num::widen8(rgba[3])};
}
inline Rgba16 quant16(const Rgba& v) {
  return {num::quant16(v[0]), num::quant16(v[1]), num::quant16(v[2]), num::quant16(v[3])};
}

// ---------------------------------------------------------------------------------------------
// Named conversions

// copy_rows_in_rect for float RGBA.
RgbaRaster rgba_from_rgba_rows(std::uint64_t width, std::uint64_t height, const Rgba& background,
                               const Rect& rect, const RgbaRaster& source, std::uint64_t dx,
                               std::uint64_t dy);

// build_tiles: element = source (x + dx, y + dy) widened from 16 bits.
RgbaRaster rgba_from_rgba16(std::uint64_t width, std::uint64_t height, const Rgba& background,
                            const Rgba16Raster& source, std::uint64_t dx, std::uint64_t dy);

// build_tiles: element = the four bytes at (y * row_width + x) * 4 of 8-bit RGBA rows, red first,
// widened. A read past the end of `bytes` stops the program; pass row_width * height * 4 bytes.
RgbaRaster rgba_from_rgba8(std::uint64_t width, std::uint64_t height, const Rgba& background,
                           std::uint64_t row_width, std::span<const std::uint8_t> bytes);

// build_tiles_in_rect: element = source (x - ox, y - oy) quantised to 16 bits, or `outside` where
// that position is not inside the source (signed test).
Rgba16Raster rgba16_from_rgba_in_rect(std::uint64_t width, std::uint64_t height,
                                      const Rgba16& background, const Rect& rect,
                                      const RgbaRaster& source, std::int64_t ox, std::int64_t oy,
                                      const Rgba16& outside);

// build_tiles: element = source (x + dx, y + dy), unchanged.
Rgba16Raster translate_rgba16(std::uint64_t width, std::uint64_t height, const Rgba16& background,
                              const Rgba16Raster& source, std::uint64_t dx, std::uint64_t dy);

extern template Raster<Rgba> copy_rows_in_rect(std::uint64_t, std::uint64_t, const Rgba&,
                                               const Rect&, const Raster<Rgba>&, std::uint64_t,
                                               std::uint64_t);
extern template Raster<Rgba16> copy_rows_in_rect(std::uint64_t, std::uint64_t, const Rgba16&,
                                                 const Rect&, const Raster<Rgba16>&, std::uint64_t,
                                                 std::uint64_t);
extern template Raster<float> copy_rows_in_rect(std::uint64_t, std::uint64_t, const float&,
                                                const Rect&, const Raster<float>&, std::uint64_t,
                                                std::uint64_t);
extern template Raster<std::uint16_t> copy_rows_in_rect(std::uint64_t, std::uint64_t,
                                                        const std::uint16_t&, const Rect&,
                                                        const Raster<std::uint16_t>&, std::uint64_t,
                                                        std::uint64_t);

}  // namespace raster
