/*
 * Builds RGBA tiles from flat sample buffers or from a row callback. The four public overloads
 * differ in result type and sample conversion and share build, which checks the buffer, then lets
 * each slot fill its own TileWriter and install it with set_tile. rgba_from_rows works the same
 * way, but replaces tiles of an existing raster and does not poll the job.
 */
#include "raster/interleave.hpp"

#include <algorithm>
#include <limits>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"

namespace raster {

namespace {

template <class T, class S, class Conv>
Raster<T> build(std::uint64_t width, std::uint64_t height, unsigned n, std::span<const S> samples,
                Conv conv) {
  // Testing n first keeps the division from dividing by 0. The quotient counts whole pixels: 10
  // samples at n = 3 hold 3, too few for a 2 x 2 raster.
  if (n < 1 || n > 4 || samples.size() / n < width * height) fatal("interleaved buffer too short");
  Raster<T> out = Raster<T>::make(width, height, T{}).value();
  if (width == 0 || height == 0) return out;
  constexpr S full = std::numeric_limits<S>::max();
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    TileWriter<T> w;
    const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + TILE, width), y1 = std::min(y0 + TILE, height);
    for (std::uint64_t y = y0; y < y1; ++y) {
      // Skips the row instead of leaving the body, so a partly filled tile still reaches set_tile.
      if (job::cancelled()) continue;
      T* row = w.elems().data() + (y - y0) * TILE;
      for (std::uint64_t x = x0; x < x1; ++x) {
        const S* s = samples.data() + (y * width + x) * n;
        // Alpha starts at full, so n = 1 and n = 3 come out opaque.
        S r, g, b, a = full;
        if (n <= 2)
          r = g = b = s[0];
        else
          r = s[0], g = s[1], b = s[2];
        if (n == 2) a = s[1];
        if (n == 4) a = s[3];
        row[x - x0] = {conv(r), conv(g), conv(b), conv(a)};
      }
    }
    out.set_tile(slot, std::move(w));
  });
  return out;
}

}  // namespace

Rgba16Raster rgba16_from_interleaved(std::uint64_t width, std::uint64_t height, unsigned n,
                                     std::span<const std::uint8_t> samples) {
  // 257 is 65535 / 255, so the scaling is exact: 255 becomes 65535 and 128 becomes 32896.
  return build<Rgba16>(width, height, n, samples,
                       [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); });
}
Rgba16Raster rgba16_from_interleaved(std::uint64_t width, std::uint64_t height, unsigned n,
                                     std::span<const std::uint16_t> samples) {
  return build<Rgba16>(width, height, n, samples, [](std::uint16_t v) { return v; });
}
RgbaRaster rgba_from_interleaved(std::uint64_t width, std::uint64_t height, unsigned n,
                                 std::span<const std::uint8_t> samples) {
  return build<Rgba>(width, height, n, samples, [](std::uint8_t v) { return num::widen8(v); });
}
RgbaRaster rgba_from_interleaved(std::uint64_t width, std::uint64_t height, unsigned n,
                                 std::span<const std::uint16_t> samples) {
  return build<Rgba>(width, height, n, samples, [](std::uint16_t v) { return num::widen16(v); });
}

void rgba_from_rows(RgbaRaster& r, const Rect& rect, const RowSegmentFn& row) {
  const Rect clip = clamp_rect(r, rect);
  if (clip.empty()) return;
  const auto slots = r.tiles_in_rect(clip);
  // The callback runs on several threads at once and must allow for it; a row that crosses two
  // tiles arrives as two separate calls.
  job::parallel_for(slots.size(), [&](std::size_t i) {
    const std::size_t slot = slots[i];
    const Rect part = slot_part(r, slot, clip);
    TileWriter<Rgba> w;
    const std::uint64_t x0 = r.slot_x0(slot), y0 = r.slot_y0(slot);
    for (std::uint64_t y = part.y0; y < part.y1; ++y)
      row(y, part.x0,
          std::span<Rgba>(w.elems().data() + (y - y0) * TILE + (part.x0 - x0), part.x1 - part.x0));
    r.set_tile(slot, std::move(w));
  });
}

}  // namespace raster
