/*
 * Fills new rasters from existing pixels in two ways. copy_rows_in_rect hands
 * detail::build_in_rect a fill that moves whole runs, while the conversions pass a per-pixel
 * lambda to build_tiles or build_tiles_in_rect, which call it for each element of a tile's part.
 * The lambdas capture the source by reference and run on several threads, so the source must stay
 * unchanged until the builder returns. Positions are absolute in the new raster, and each lambda
 * maps them to the source itself.
 */
#include "raster/build.hpp"

#include <algorithm>
#include <limits>

namespace raster {
namespace {

// The test is made on the room left, since a wrapped sum would look like a small, valid position.
// With b five below the maximum, a = 5 passes and a = 6 stops the program.
std::uint64_t checked_add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) fatal("source position out of range");
  return a + b;
}

}  // namespace

// The fill runs once per tile that meets the rectangle and writes every element of its part, which
// fresh_tile relies on when it leaves a whole tile unwritten.
template <class T>
Raster<T> copy_rows_in_rect(std::uint64_t width, std::uint64_t height, const T& background,
                            const Rect& rect, const Raster<T>& source, std::uint64_t dx,
                            std::uint64_t dy) {
  return detail::build_in_rect(
      width, height, background, rect,
      [&](TileWriter<T>& w, std::uint64_t tx0, std::uint64_t ty0, const Rect& part) {
        T* const base = w.elems().data();
        const std::uint64_t n = part.x1 - part.x0;
        const std::uint64_t sx0 = checked_add(part.x0, dx);
        for (std::uint64_t y = part.y0; y < part.y1; ++y) {
          const std::uint64_t sy = checked_add(y, dy);
          // Row and column are relative to the tile's origin: x 300, y 258 in the tile at (256,
          // 256) lands at 2 * 256 + 44 = 556.
          T* dst = base + (y - ty0) * TILE + (part.x0 - tx0);
          // Pieces never cross a source tile, so each is one block copy out of one buffer.
          for (std::uint64_t copied = 0; copied < n;) {
            const std::uint64_t s = sx0 + copied;
            // A run of 256 starting at source x 300 splits in two: 256 - 44 = 212 elements up to
            // the tile border at 512, then the other 44.
            const std::uint64_t len = std::min(TILE - s % TILE, n - copied);
            // s >= width is tested before width - s is formed, so the subtraction cannot wrap, and
            // the whole run is checked before its tile is looked up.
            if (sy >= source.height() || s >= source.width() || len > source.width() - s)
              fatal("copy source outside the raster");
            const auto& tile = source.tile(source.slot_of(s, sy));
            std::copy_n(tile.elems().data() + Raster<T>::index_in_tile(s, sy), len, dst + copied);
            copied += len;
          }
        }
      });
}

// The template's body is in this file and the header declares these four extern, so a new element
// type needs a line in both places.
template Raster<Rgba> copy_rows_in_rect(std::uint64_t, std::uint64_t, const Rgba&, const Rect&,
                                        const Raster<Rgba>&, std::uint64_t, std::uint64_t);
template Raster<Rgba16> copy_rows_in_rect(std::uint64_t, std::uint64_t, const Rgba16&, const Rect&,
                                          const Raster<Rgba16>&, std::uint64_t, std::uint64_t);
template Raster<float> copy_rows_in_rect(std::uint64_t, std::uint64_t, const float&, const Rect&,
                                         const Raster<float>&, std::uint64_t, std::uint64_t);
template Raster<std::uint16_t> copy_rows_in_rect(std::uint64_t, std::uint64_t, const std::uint16_t&,
                                                 const Rect&, const Raster<std::uint16_t>&,
                                                 std::uint64_t, std::uint64_t);

RgbaRaster rgba_from_rgba_rows(std::uint64_t width, std::uint64_t height, const Rgba& background,
                               const Rect& rect, const RgbaRaster& source, std::uint64_t dx,
                               std::uint64_t dy) {
  return copy_rows_in_rect(width, height, background, rect, source, dx, dy);
}

RgbaRaster rgba_from_rgba16(std::uint64_t width, std::uint64_t height, const Rgba& background,
                            const Rgba16Raster& source, std::uint64_t dx, std::uint64_t dy) {
  return build_tiles(width, height, background, [&](std::uint64_t x, std::uint64_t y) {
    return widen(source.get(x + dx, y + dy));
  });
}

RgbaRaster rgba_from_rgba8(std::uint64_t width, std::uint64_t height, const Rgba& background,
                           std::uint64_t row_width, std::span<const std::uint8_t> bytes) {
  return build_tiles(width, height, background, [&](std::uint64_t x, std::uint64_t y) {
    // row_width counts pixels and may exceed width when rows are wider than the part used: with
    // row_width 10, pixel (2, 3) starts at byte (30 + 2) * 4 = 128.
    const std::uint64_t at = (y * row_width + x) * 4;
    // Comparing at first keeps the subtraction from wrapping. With 16 bytes, offset 12 passes and
    // offset 16 fails.
    if (at > bytes.size() || bytes.size() - at < 4)
      fatal("pixel index past the end of the byte rows");
    return widen8(bytes.data() + at);
  });
}

// Elements outside rect keep background, while those inside rect that miss the source get
// `outside`. With ox = 10, x = 4 maps to -6 and misses; with ox = -5, x = 0 reads source column 5.
Rgba16Raster rgba16_from_rgba_in_rect(std::uint64_t width, std::uint64_t height,
                                      const Rgba16& background, const Rect& rect,
                                      const RgbaRaster& source, std::int64_t ox, std::int64_t oy,
                                      const Rgba16& outside) {
  return build_tiles_in_rect(
      width, height, background, rect, [&](std::uint64_t x, std::uint64_t y) -> Rgba16 {
        // Signed test in 128 bits, so no placement or position can wrap around.
        const __int128 sx = static_cast<__int128>(x) - ox, sy = static_cast<__int128>(y) - oy;
        if (sx < 0 || sy < 0 || sx >= static_cast<__int128>(source.width()) ||
            sy >= static_cast<__int128>(source.height()))
          return outside;
        return quant16(source.get(static_cast<std::uint64_t>(sx), static_cast<std::uint64_t>(sy)));
      });
}

// Reads element by element through build_tiles, so unlike copy_rows_in_rect it skips remaining
// tiles once the job is cancelled.
Rgba16Raster translate_rgba16(std::uint64_t width, std::uint64_t height, const Rgba16& background,
                              const Rgba16Raster& source, std::uint64_t dx, std::uint64_t dy) {
  return build_tiles(width, height, background,
                     [&](std::uint64_t x, std::uint64_t y) { return source.get(x + dx, y + dy); });
}

}  // namespace raster
