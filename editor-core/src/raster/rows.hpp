// Tile-row loops and row buffers: visiting the tiles of a raster that meet a rectangle (rows of
// tiles in parallel, the tiles of each row in parallel again), and the crossings between tiles
// and row-major buffers (reading rows, flattening a raster, rebuilding a mask from float rows).
//
// The loops run on the calling thread's pool through the job loops (inside a job, the job's own
// pool). They never poll the current job themselves; a visitor may. Each slot is handed to
// exactly one visit, so a visitor may write its slot without a lock; everything the visits
// share is only read. Only mask_from_f32_rows polls the current job.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "job.hpp"
#include "raster/mod.hpp"

namespace raster {

// Tiles a rectangle meets, inclusive on both ends, in tile columns and rows.
struct TileRange {
  std::uint64_t tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
};

// The tile range of `rect` on `r`; nothing when the rectangle is empty or starts at or beyond
// the raster's width or height. Ends beyond the raster stop at its last tile.
template <class T>
std::optional<TileRange> tile_range(const Raster<T>& r, const Rect& rect) {
  if (rect.empty() || rect.x0 >= r.width() || rect.y0 >= r.height()) return std::nullopt;
  return TileRange{rect.x0 / TILE, rect.y0 / TILE,
                   std::min(r.tiles_x() - 1, std::min(r.width() - 1, rect.x1 - 1) / TILE),
                   std::min(r.tiles_y() - 1, std::min(r.height() - 1, rect.y1 - 1) / TILE)};
}

// One slot of a raster, handed to a visitor for the length of its visit.
template <class T>
class TileSlot {
 public:
  TileSlot(Raster<T>& r, std::size_t slot) : r_(&r), slot_(slot) {}
  const TileBuf<T>& read() const { return r_->tile(slot_); }
  // The make-unique step, then the slot's elements for writing.
  std::span<T, TILE_LEN> write() { return r_->tile_mut(slot_); }
  // Puts a buffer built apart into the slot.
  void replace(TileWriter<T> w) { r_->set_tile(slot_, std::move(w)); }
  void replace(Tile<T> t) { r_->set_tile_handle(slot_, std::move(t)); }

 private:
  Raster<T>* r_;
  std::size_t slot_;
};

// A tile visitor: visit(index, left, top, slot) with the tile's slot index, its left and top
// edges in elements and the slot itself. It clips its own work to the rectangle: the loops clip
// only to whole tiles.
template <class V, class T>
concept TileVisitor = std::is_invocable_v < V&,
        std::uint64_t, std::uint64_t, std::uint64_t, TileSlot<T>
& > ;

// The parallel step for one row of tiles: tiles tx0..tx1 of tile row `ty`, visited in parallel.
template <class T, class V>
requires TileVisitor<V, T>
void par_rows_chunk(Raster<T>& r, const TileRange& range, std::uint64_t ty, V& visit) {
  if (ty >= r.tiles_y() || range.tx1 >= r.tiles_x()) fatal("tile row out of bounds");
  job::parallel_for(range.tx1 - range.tx0 + 1, [&](std::size_t i) {
    const std::uint64_t tx = range.tx0 + i;
    const std::uint64_t index = ty * r.tiles_x() + tx;
    TileSlot<T> slot(r, index);
    visit(index, tx * TILE, ty * TILE, slot);
  });
}

// Calls the visitor once for each tile overlapping `rect`, running tile rows and the tiles within a
// row in parallel, in no fixed order.
template <class T, class V>
requires TileVisitor<V, T>
void par_rows(Raster<T>& r, const Rect& rect, V&& visit) {
  const auto range = tile_range(r, rect);
  if (!range) return;
  job::parallel_for(range->ty1 - range->ty0 + 1,
                    [&](std::size_t row) { par_rows_chunk(r, *range, range->ty0 + row, visit); });
}

// Calls the visitor once for each tile overlapping `rect` on the calling thread, tile rows top
// to bottom and tiles left to right.
template <class T, class V>
requires TileVisitor<V, T>
void seq_rows(Raster<T>& r, const Rect& rect, V&& visit) {
  const auto range = tile_range(r, rect);
  if (!range) return;
  for (std::uint64_t ty = range->ty0; ty <= range->ty1; ++ty)
    for (std::uint64_t tx = range->tx0; tx <= range->tx1; ++tx) {
      const std::uint64_t index = ty * r.tiles_x() + tx;
      TileSlot<T> slot(r, index);
      visit(index, tx * TILE, ty * TILE, slot);
    }
}

// Rectangles below this many elements are visited on the calling thread.
inline constexpr std::uint64_t PAR_ROWS_MIN_AREA = 16384;

// Whether par_rows_auto visits a w x h rectangle on the calling thread rather than the pool.
constexpr bool visited_here(std::uint64_t w, std::uint64_t h) {
  return w < PAR_ROWS_MIN_AREA && h < PAR_ROWS_MIN_AREA && w * h < PAR_ROWS_MIN_AREA;
}

// par_rows, but a rectangle of fewer than PAR_ROWS_MIN_AREA elements is visited on the calling
// thread, tile rows top to bottom and tiles left to right: a small brush dab is cheaper than
// waking the pool.
template <class T, class V>
requires TileVisitor<V, T>
void par_rows_auto(Raster<T>& r, const Rect& rect, V&& visit) {
  const auto range = tile_range(r, rect);
  if (!range) return;
  const std::uint64_t w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;  // both positive here
  if (visited_here(w, h))
    seq_rows(r, rect, visit);
  else
    par_rows(r, rect, visit);
}

// Copies elements 0 .. out.size() - 1 of row y into `out`, one block copy per tile column.
// A row beyond the height or a buffer longer than the width stops the program.
template <class T>
void read_row(const Raster<T>& r, std::uint64_t y, std::span<T> out);

// Copies elements x0 .. x0 + out.size() - 1 of row y into `out`, one block copy per tile it
// crosses. A row beyond the height or a run beyond the width stops the program.
template <class T>
void read_row_part(const Raster<T>& r, std::uint64_t y, std::uint64_t x0, std::span<T> out);

// Copies the whole of row y into `row`, which holds exactly the raster's width.
template <class T>
void row_chunk_copy(const Raster<T>& r, std::uint64_t y, std::span<T> row);

// The raster as a row-major array of width x height elements ((x, y) at y * width + x), rows
// copied in parallel.
template <class T>
std::vector<T> rows_from_tiles(const Raster<T>& r);

// Copies the whole of row y of a mask into `buf`, which holds at least the mask's width.
void read_full_row_u16(const MaskRaster& m, std::uint64_t y, std::span<std::uint16_t> buf);

// Rebuilds every tile of `m` from float rows (rows[y][x] for each element; at least height rows
// of at least width values) in parallel: a fresh tile filled with `fill`, then each element
// inside the raster stored as quant16(v). A tile not yet started when the current job is
// cancelled is skipped and keeps the tile it had.
void mask_from_f32_rows(MaskRaster& m, std::uint16_t fill,
                        std::span<const std::vector<float>> rows);

// A picture read a row at a time, for a writer that packs each row and keeps none of them: a
// raster's own rows, or rows made from other pixels as they are asked for, so that the whole
// picture never exists at once.
struct RowSource {
  RowSource() = default;
  // A view of the rows of `r`, which must outlive it, as a call's argument does: writers that
  // take rows take a raster so.
  RowSource(const RgbaRaster& r);

  std::uint64_t width = 0, height = 0;
  // Writes row y's `width` pixels into `out`, which holds exactly that many; called for rows in
  // any order and from several threads at once.
  std::function<void(std::uint64_t y, std::span<Rgba> out)> read;
  // Whether some pixel's alpha is below 1 or NaN (what has_transparency tells of a raster).
  std::function<bool()> translucent;
};

#define RASTER_ROWS_EXTERN(T)                                                         \
  extern template void read_row(const Raster<T>&, std::uint64_t, std::span<T>);       \
  extern template void read_row_part(const Raster<T>&, std::uint64_t, std::uint64_t,  \
                                     std::span<T>);                                   \
  extern template void row_chunk_copy(const Raster<T>&, std::uint64_t, std::span<T>); \
  extern template std::vector<T> rows_from_tiles(const Raster<T>&);
RASTER_ROWS_EXTERN(Rgba)
RASTER_ROWS_EXTERN(Rgba16)
RASTER_ROWS_EXTERN(float)
RASTER_ROWS_EXTERN(std::uint16_t)
#undef RASTER_ROWS_EXTERN

}  // namespace raster
