/*
 * Measures and resizes masks with parallel loops over rows. The bounds search gives each range of
 * rows its own rectangle and merges them under a lock. The resize turns both axes into source
 * spans with split_range, averages whole destination rows as floats, and only then cuts those rows
 * into tiles, so values are quantised once, at the end.
 */
#include "raster_mask.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "job.hpp"
#include "num.hpp"

namespace raster {

namespace {

// 131 / 65535 is about 0.001999 and fails the test; 132 gives about 0.002014 and passes.
inline bool covered(std::uint16_t v) { return static_cast<float>(v) / 65535.0f > 0.002f; }

// Reads row y of a mask into a buffer of its width.
void read_row(const MaskRaster& m, std::uint64_t y, std::vector<std::uint16_t>& row) {
  const std::uint64_t w = m.width();
  row.resize(static_cast<std::size_t>(w));
  for (std::uint64_t x0 = 0; x0 < w; x0 += TILE) {
    const auto e = m.tile(m.slot_of(x0, y)).elems();
    const std::size_t base = MaskRaster::index_in_tile(0, y);
    // The last tile of a row is cut at the raster's width, which keeps its margin out of the
    // buffer.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(TILE, w - x0));
    std::copy_n(e.begin() + static_cast<std::ptrdiff_t>(base), n, row.begin() + static_cast<std::ptrdiff_t>(x0));
  }
}

}  // namespace

Rect coverage_bounds(const MaskRaster& mask) {
  const std::uint64_t w = mask.width(), h = mask.height();
  // An inside-out rectangle: the first covered element replaces all four sides through min and
  // max, and merging a part that found nothing changes nothing.
  Rect total{w, h, 0, 0};
  if (w == 0 || h == 0) return total;
  std::mutex lock;
  job::parallel_ranges(static_cast<std::size_t>(h), 8, [&](std::size_t a, std::size_t b) {
    Rect part{w, h, 0, 0};
    for (std::uint64_t y = a; y < b; ++y) {
      // Scan from the left, tile span by tile span, for the first covered element.
      std::uint64_t first = w;
      // first == w means nothing found yet; the break below leaves only the inner loop, and this
      // condition then ends the outer one.
      for (std::uint64_t x0 = 0; x0 < w && first == w; x0 += TILE) {
        const auto e = mask.tile(mask.slot_of(x0, y)).elems();
        const std::size_t base = MaskRaster::index_in_tile(0, y);
        const std::uint64_t n = std::min<std::uint64_t>(TILE, w - x0);
        for (std::uint64_t i = 0; i < n; ++i)
          if (covered(e[base + i])) {
            first = x0 + i;
            break;
          }
      }
      if (first == w) continue;
      std::uint64_t last = first;
      // Walks back from the right edge and stops short of first, which is already known to be
      // covered. With w = 10 and first = 3 it visits 9 down to 4; if none is covered, last stays
      // 3.
      for (std::uint64_t x = w; x-- > first + 1;) {
        if (covered(mask.get(x, y))) {
          last = x;
          break;
        }
      }
      part.x0 = std::min(part.x0, first);
      part.y0 = std::min(part.y0, y);
      part.x1 = std::max(part.x1, last + 1);
      part.y1 = std::max(part.y1, y + 1);
    }
    std::lock_guard g(lock);
    total.x0 = std::min(total.x0, part.x0);
    total.y0 = std::min(total.y0, part.y0);
    total.x1 = std::max(total.x1, part.x1);
    total.y1 = std::max(total.y1, part.y1);
  });
  return total;
}

// Spans run from a rounded-down start to a rounded-up end, so neighbours may overlap: 5 elements
// into 2 gives s = 2.5 and the spans {0, 3} and {2, 5}. When enlarging, spans repeat: 2 into 4
// gives {0, 1}, {0, 1}, {1, 2}, {1, 2}. src_len must be at least 1, or src_len - 1 wraps around.
std::vector<std::pair<std::uint64_t, std::uint64_t>> split_range(std::uint64_t src_len, std::uint64_t dst_len) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out(static_cast<std::size_t>(dst_len));
  const float s = static_cast<float>(src_len) / static_cast<float>(dst_len);
  for (std::uint64_t i = 0; i < dst_len; ++i) {
    const std::uint64_t start =
        std::min(num::sat_cast<std::uint64_t>(std::floor(static_cast<float>(i) * s)), src_len - 1);
    const std::uint64_t e = std::min(num::sat_cast<std::uint64_t>(std::ceil(static_cast<float>(i + 1) * s)), src_len);
    // Keeps at least one element in the span, so the mean taken over it never divides by zero.
    out[static_cast<std::size_t>(i)] = {start, e > start ? e : start + 1};
  }
  return out;
}

MaskRaster box_downscale_mask(const MaskRaster& src, std::uint64_t width, std::uint64_t height) {
  MaskRaster out = new_mask(width, height, 65535);
  // This return also keeps a zero source length away from split_range.
  if (width == 0 || height == 0 || src.width() == 0 || src.height() == 0) return out;
  const auto cols = split_range(src.width(), width);
  const auto rows_span = split_range(src.height(), height);
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(height));
  job::parallel_ranges(static_cast<std::size_t>(height), 1, [&](std::size_t a, std::size_t b) {
    std::vector<std::uint16_t> scratch;
    for (std::size_t y = a; y < b; ++y) {
      const auto [r0, r1] = rows_span[y];
      std::vector<float> sums(static_cast<std::size_t>(width), 0.0f);
      for (std::uint64_t sy = r0; sy < r1; ++sy) {
        read_row(src, sy, scratch);
        for (std::size_t i = 0; i < sums.size(); ++i)
          for (std::uint64_t sx = cols[i].first; sx < cols[i].second; ++sx)
            sums[i] += num::widen16(scratch[static_cast<std::size_t>(sx)]);
      }
      // The divisor is the number of source elements summed: 2 rows by 3 columns divides by 6.
      // Elements shared by overlapping spans count fully in each.
      for (std::size_t i = 0; i < sums.size(); ++i)
        sums[i] /= static_cast<float>((r1 - r0) * (cols[i].second - cols[i].first));
      rows[y] = std::move(sums);
    }
  });
  // Starts after the row loop has ended, since a tile reads up to TILE finished rows. Each worker
  // writes only its own slot.
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    TileWriter<std::uint16_t> t(65535);
    const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
    const std::uint64_t x1 = std::min(width, x0 + TILE), y1 = std::min(height, y0 + TILE);
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x)
        t[MaskRaster::index_in_tile(x, y)] = num::quant16(rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
    out.set_tile(slot, std::move(t));
  });
  out.share_uniform_tiles();
  return out;
}

}  // namespace raster
