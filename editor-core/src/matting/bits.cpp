/*
 * Builds and queries planes of one bit per pixel, and paints refine strokes into a float plane.
 * edge_bits marks where a mask is partly covered or crosses the half-way value, testing whole
 * tiles first so that uniform areas cost almost nothing. any_in and bounds then answer questions
 * about such a plane a word at a time. The bit layout is common to all of them: each row starts on
 * a new 64-bit word, and the lowest bit of a word is its leftmost pixel.
 */
#include "matting/bits.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "job.hpp"

namespace matting {

namespace {

// Coverage thresholds as stored values: a = m / 65535 is saturated at a <= 0.02 (m <= 1310) or
// a >= 0.98 (m >= 64225), and on the upper side of 0.5 from m = 32768.
constexpr std::uint16_t LOW_MAX = 1310, HIGH_MIN = 64225, UPPER_SIDE = 32768;

bool saturated(std::uint16_t m) {
  return m <= LOW_MAX || m >= HIGH_MIN;
}
bool upper(std::uint16_t m) {
  return m >= UPPER_SIDE;
}

// What the scan of one tile found: whether all its elements are equal, and its first element,
// which speaks for the tile just in that case.
struct Uniform {
  bool uniform = false;
  std::uint16_t value = 0;
};

}  // namespace

BitPlane BitPlane::make(std::size_t width, std::size_t height) {
  BitPlane p;
  // Rounds up to whole words, so 65 pixels take two. Even a width of 0 gets one word per row.
  p.words_per_row = std::max<std::size_t>((width + 63) / 64, 1);
  p.height = height;
  p.words.assign(p.words_per_row * height, 0);
  return p;
}

// The rectangle must lie inside the plane, as the words are read without a bounds test.
bool BitPlane::any_in(const raster::Rect& r) const {
  if (r.empty()) return false;
  const std::size_t w0 = r.x0 >> 6, w1 = (r.x1 - 1) >> 6;
  // The masks cut off the bits outside the rectangle in the first and last word. For x from 60 up
  // to 70 exclusive, m0 keeps bits 60 to 63 of word 0 and m1 keeps bits 0 to 5 of word 1. An end
  // on a word boundary needs the full mask, since the shift formula would give 0.
  const std::uint64_t m0 = ~std::uint64_t{0} << (r.x0 & 63);
  const std::uint64_t m1 =
      (r.x1 & 63) == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (r.x1 & 63)) - 1;
  for (std::uint64_t y = r.y0; y < r.y1; ++y) {
    const std::uint64_t* row = words.data() + y * words_per_row;
    if (w0 == w1) {
      if ((row[w0] & m0 & m1) != 0) return true;
      continue;
    }
    if ((row[w0] & m0) != 0) return true;
    for (std::size_t w = w0 + 1; w < w1; ++w)
      if (row[w] != 0) return true;
    if ((row[w1] & m1) != 0) return true;
  }
  return false;
}

std::optional<raster::Rect> BitPlane::bounds() const {
  using Box = std::optional<raster::Rect>;
  // The empty box is the neutral element, so bands of rows without a set bit do not affect the
  // result.
  auto join = [](const Box& a, const Box& b) -> Box {
    if (!a) return b;
    if (!b) return a;
    return raster::Rect{std::min(a->x0, b->x0), std::min(a->y0, b->y0), std::max(a->x1, b->x1),
                        std::max(a->y1, b->y1)};
  };
  return job::parallel_reduce(
      height, 64, Box{},
      [&](std::size_t a, std::size_t b, Box acc) {
        for (std::size_t y = a; y < b; ++y) {
          const std::uint64_t* row = words.data() + y * words_per_row;
          std::size_t first = words_per_row;
          for (std::size_t w = 0; w < words_per_row; ++w)
            if (row[w] != 0) {
              first = w;
              break;
            }
          if (first == words_per_row) continue;
          std::size_t last = first;
          // Scans from the right and stops at the first word at the latest, which is known to be
          // non-zero.
          for (std::size_t w = words_per_row; w-- > first;)
            if (row[w] != 0) {
              last = w;
              break;
            }
          // The right end is exclusive. If bit 3 of word 1 is the only one set, left is 64 + 3 =
          // 67 and right is 64 + 64 - 60 = 68.
          const std::uint64_t left = 64 * first + std::countr_zero(row[first]);
          const std::uint64_t right = 64 * last + 64 - std::countl_zero(row[last]);
          acc = join(acc, raster::Rect{left, y, right, y + 1});
        }
        return acc;
      },
      join);
}

// The plane holds just the rectangle, row by row. Painted elements become 1, or -1 for an erasing
// stroke, and the others keep their value. Strokes are applied in order, so a later one wins where
// they overlap.
void stamp_strokes(std::span<const RefineStroke> strokes, const raster::Rect& rect,
                   std::span<float> plane) {
  if (rect.empty()) return;
  const std::uint64_t stride = rect.x1 - rect.x0;
  // Pixel bounds of a dab: a negative floor counts as 0, then the rectangle clips.
  auto lo = [](float v, std::uint64_t limit) {
    const float f = std::floor(v);
    const std::uint64_t i = f > 0.0f ? static_cast<std::uint64_t>(f) : 0;
    return std::max(i, limit);
  };
  auto hi = [](float v, std::uint64_t limit) {
    const float c = std::ceil(v);
    // The cap lies just below 2^64, which keeps the conversion defined for a huge coordinate.
    const std::uint64_t i = c > 0.0f ? static_cast<std::uint64_t>(std::min(c, 1.8e19f)) : 0;
    return std::min(i, limit);
  };
  for (const RefineStroke& s : strokes) {
    if (s.points.empty()) continue;
    const float r = std::max(s.radius, 0.5f);  // NaN becomes 0.5
    // Dabs sit 0.3 radii apart so that the discs overlap into a band; the minimum of half a pixel
    // limits their number for tiny brushes.
    const float step = std::max(0.3f * r, 0.5f);
    const float value = s.erase ? -1.0f : 1.0f;
    auto dab = [&](float cx, float cy) {
      const std::uint64_t ya = lo(cy - r, rect.y0), yb = hi(cy + r, rect.y1);
      const std::uint64_t xa = lo(cx - r, rect.x0), xb = hi(cx + r, rect.x1);
      for (std::uint64_t y = ya; y < yb; ++y) {
        const float dy = static_cast<float>(y) + 0.5f - cy;
        float* row = plane.data() + (y - rect.y0) * stride;
        for (std::uint64_t x = xa; x < xb; ++x) {
          const float dx = static_cast<float>(x) + 0.5f - cx;
          if (dx * dx + dy * dy <= r * r) row[x - rect.x0] = value;
        }
      }
    };
    // The first point is painted on its own, so a stroke of one point leaves a mark. Each segment
    // below then starts at j = 1, because its starting point is already painted.
    dab(s.points[0][0], s.points[0][1]);
    for (std::size_t i = 1; i < s.points.size(); ++i) {
      const auto [px, py] = s.points[i - 1];
      const auto [qx, qy] = s.points[i];
      const float len = std::hypot(qx - px, qy - py);
      const float steps = std::ceil(len / step);
      // A length of 10 with step 3 gives 4 dabs at t = 0.25, 0.5, 0.75 and 1. Repeated points, or
      // a NaN length, still give one dab, and the cap bounds the work for absurd lengths.
      const std::size_t n =
          steps >= 1.0f ? static_cast<std::size_t>(std::min(steps, 1e7f)) : std::size_t{1};
      for (std::size_t j = 1; j <= n; ++j) {
        const float t = static_cast<float>(j) / static_cast<float>(n);
        dab(px + (qx - px) * t, py + (qy - py) * t);
      }
    }
  }
}

// A bit is set when the pixel is unsaturated, or when its right or lower neighbour lies on the
// other side of one half. A step from 0 to 65535 thus marks just the left or upper pixel of the
// pair.
BitPlane edge_bits(const raster::MaskRaster& mask) {
  const std::uint64_t W = mask.width(), H = mask.height();
  BitPlane bits = BitPlane::make(W, H);
  if (W == 0 || H == 0) return bits;
  const std::size_t tx = mask.tiles_x(), ty = mask.tiles_y(), n = mask.slot_count();

  // Tiles that share a buffer are tested once, through the first tile that holds it.
  std::vector<std::size_t> first(n);
  std::vector<std::size_t> distinct;
  {
    std::unordered_map<std::uint64_t, std::size_t> seen;
    seen.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto [it, fresh] = seen.try_emplace(mask.tile_id(i), i);
      first[i] = it->second;
      if (fresh) distinct.push_back(i);
    }
  }
  std::vector<Uniform> rec(n);
  job::parallel_for(distinct.size(), [&](std::size_t k) {
    const std::size_t i = distinct[k];
    const auto e = mask.tile(i).elems();
    const std::uint16_t v = e[0];
    rec[i] = {std::all_of(e.begin(), e.end(), [v](std::uint16_t m) { return m == v; }), v};
  });
  auto record = [&](std::size_t i) -> const Uniform& { return rec[first[i]]; };
  // A quiet tile can set no bit and is skipped whole: it is uniform and saturated, and the tiles
  // to its right and below are uniform on the same side.
  std::vector<std::uint8_t> quiet(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Uniform& u = record(i);
    if (!u.uniform || !saturated(u.value)) continue;
    const std::size_t cx = i % tx, cy = i / tx;
    // The neighbour need not be saturated. If it is not, its pixels are marked when its own tile
    // is visited.
    auto same = [&](std::size_t j) {
      const Uniform& o = record(j);
      return o.uniform && upper(o.value) == upper(u.value);
    };
    // The left and upper tiles are not asked, because a crossing there is recorded by the pixel in
    // those tiles.
    if (cx + 1 < tx && !same(i + 1)) continue;
    if (cy + 1 < ty && !same(i + tx)) continue;
    quiet[i] = 1;
  }

  // Rows share no words, so threads can set bits without locking.
  job::parallel_ranges(H, 8, [&](std::size_t ya, std::size_t yb) {
    for (std::size_t y = ya; y < yb; ++y) {
      const std::size_t row_tiles = (y >> 8) * tx, iy = y & 255;
      std::uint64_t* out = bits.words.data() + y * bits.words_per_row;
      for (std::size_t c = 0; c < tx; ++c) {
        const std::size_t slot = row_tiles + c;
        if (quiet[slot]) continue;
        const std::uint16_t* row = mask.tile(slot).elems().data() + iy * 256;
        const std::uint16_t* below = nullptr;
        // On a tile's last row the row below is the first row of the tile underneath; on the
        // image's last row there is none.
        if (y + 1 < H) below = iy < 255 ? row + 256 : mask.tile(slot + tx).elems().data();
        const std::uint16_t* right =
            c + 1 < tx ? mask.tile(slot + 1).elems().data() + iy * 256 : nullptr;
        const std::size_t x0 = c * 256, xs = std::min<std::uint64_t>(256, W - x0);
        // Inside a uniform saturated tile every pixel equals its neighbours: only its last
        // column, and its last row, meet other values.
        const Uniform& u = record(slot);
        const bool plain = u.uniform && saturated(u.value);
        const bool last_row = iy == 255 || y + 1 == H;
        for (std::size_t j = plain && !last_row ? xs - 1 : 0; j < xs; ++j) {
          const std::uint16_t m = row[j];
          bool edge = !saturated(m);
          if (!edge && x0 + j + 1 < W) {
            // At column 255 the neighbour is in the next tile. The width test before this ensures
            // that tile exists, so right is not null here.
            const std::uint16_t r = j < 255 ? row[j + 1] : right[0];
            edge = upper(r) != upper(m);
          }
          if (!edge && below) edge = upper(below[j]) != upper(m);
          if (edge) out[(x0 + j) >> 6] |= std::uint64_t{1} << ((x0 + j) & 63);
        }
      }
    }
  });
  return bits;
}

}  // namespace matting
