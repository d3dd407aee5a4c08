/*
 * Moves elements between a raster's tiles and row-major buffers. Every row read ends in
 * read_row_part, which checks the bounds and copies tile by tile; the functions above it differ in
 * the buffer length they accept. mask_from_f32_rows goes the other way, building each tile apart
 * before putting it in its slot.
 */
#include "raster/rows.hpp"

#include <algorithm>

#include "num.hpp"
#include "raster/scan.hpp"

namespace raster {

template <class T>
void read_row_part(const Raster<T>& r, std::uint64_t y, std::uint64_t x0, std::span<T> out) {
  // Testing x0 first keeps width - x0 from wrapping, and x0 + out.size() is never formed
  // unchecked. An empty run at x0 == width passes.
  if (y >= r.height() || x0 > r.width() || out.size() > r.width() - x0)
    fatal("row read out of bounds");
  const std::size_t base = (y / TILE) * r.tiles_x();
  const std::size_t offset = (y % TILE) * TILE;
  for (std::uint64_t x = x0, end = x0 + out.size(); x < end;) {
    const std::uint64_t in_tile = x % TILE;
    // Stops at the tile's edge or the run's end. With tiles 256 wide, 20 elements from x0 = 250 go
    // as 6, then 14.
    const std::uint64_t n = std::min<std::uint64_t>(TILE - in_tile, end - x);
    std::copy_n(r.tile(base + x / TILE).elems().data() + offset + in_tile, n,
                out.data() + (x - x0));
    x += n;
  }
}

template <class T>
void read_row(const Raster<T>& r, std::uint64_t y, std::span<T> out) {
  read_row_part(r, y, 0, out);
}

template <class T>
void row_chunk_copy(const Raster<T>& r, std::uint64_t y, std::span<T> row) {
  // read_row alone would accept a shorter buffer and copy only part of the row.
  if (row.size() != r.width()) fatal("row buffer does not match the raster's width");
  read_row(r, y, row);
}

template <class T>
std::vector<T> rows_from_tiles(const Raster<T>& r) {
  const std::uint64_t w = r.width(), h = r.height();
  // Dividing keeps the test itself from overflowing; w != 0 comes first because w is a divisor.
  if (w != 0 && h > PTRDIFF_MAX / sizeof(T) / w) fatal("capacity overflow");
  std::vector<T> out(w * h);
  if (w == 0) return out;
  // Each row writes only its own w elements from y * w, so the jobs need no lock.
  job::parallel_for(
      h, [&](std::size_t y) { row_chunk_copy(r, y, std::span<T>(out.data() + y * w, w)); });
  return out;
}

// The transparency scan runs when translucent is called, not here.
RowSource::RowSource(const RgbaRaster& r)
    : width(r.width()),
      height(r.height()),
      read([&r](std::uint64_t y, std::span<Rgba> out) { read_row(r, y, out); }),
      translucent([&r] { return has_transparency(r); }) {}

#define RASTER_ROWS_INSTANTIATE(T)                                                           \
  template void read_row(const Raster<T>&, std::uint64_t, std::span<T>);                     \
  template void read_row_part(const Raster<T>&, std::uint64_t, std::uint64_t, std::span<T>); \
  template void row_chunk_copy(const Raster<T>&, std::uint64_t, std::span<T>);               \
  template std::vector<T> rows_from_tiles(const Raster<T>&);
RASTER_ROWS_INSTANTIATE(Rgba)
RASTER_ROWS_INSTANTIATE(Rgba16)
RASTER_ROWS_INSTANTIATE(float)
RASTER_ROWS_INSTANTIATE(std::uint16_t)
#undef RASTER_ROWS_INSTANTIATE

void read_full_row_u16(const MaskRaster& m, std::uint64_t y, std::span<std::uint16_t> buf) {
  if (buf.size() < m.width()) fatal("row buffer shorter than the raster's width");
  // Trimmed because read_row stops on a buffer longer than the width; elements past it stay
  // untouched.
  read_row(m, y, buf.first(m.width()));
}

void mask_from_f32_rows(MaskRaster& m, std::uint16_t fill,
                        std::span<const std::vector<float>> rows) {
  if (rows.size() < m.height()) fatal("fewer float rows than the mask's height");
  job::parallel_for(m.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    TileWriter<std::uint16_t> w(fill);
    const std::uint64_t x0 = m.slot_x0(slot), y0 = m.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + TILE, m.width()), y1 = std::min(y0 + TILE, m.height());
    for (std::uint64_t y = y0; y < y1; ++y) {
      const std::vector<float>& row = rows[y];
      if (row.size() < x1) fatal("float row shorter than the mask's width");
      std::uint16_t* dst = w.elems().data() + (y - y0) * TILE;
      for (std::uint64_t x = x0; x < x1; ++x) dst[x - x0] = num::quant16(row[x]);
    }
    // Set only once complete, so a cancelled job leaves no half-written tile.
    m.set_tile(slot, std::move(w));
  });
}

}  // namespace raster
