/*
 * Turns a clicked pixel into a coverage plane in stages that share two w x h byte buffers. The
 * bucket entry points reject a seed outside the raster, read its value and hand `run` a callback
 * that fills the distance bytes. The flood or the threshold then marks the mask with 255, the
 * optional rim adds softer bytes, and the box and the coverage are read from the finished mask.
 * The order matters: the flood and the threshold expect a zeroed mask, the rim recognises filled
 * pixels by the value 255, and the box has to include the rim.
 */
#include "fill/mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "job.hpp"
#include "num.hpp"

namespace fill {

using raster::TILE;

namespace {

// Together with the 16-bit overload below, this lets the templates compare either pixel type as
// float RGBA, on the same scale as the seed.
raster::Rgba widened(const raster::Rgba& v) {
  return v;
}
raster::Rgba widened(const raster::Rgba16& v) {
  return {num::widen16(v[0]), num::widen16(v[1]), num::widen16(v[2]), num::widen16(v[3])};
}

// The elements of row y, columns 0..len - 1, a tile's run at a time: run(x0, elements).
template <class T, class Run>
void row_runs(const raster::Raster<T>& r, std::uint64_t y, std::uint64_t len, Run&& run) {
  // Both limits are checked before any tile lookup; `len` need not be a multiple of TILE, since
  // the last run is cut short.
  if (y >= r.height() || len > r.width()) raster::fatal("row outside the filled layer");
  for (std::uint64_t x0 = 0; x0 < len; x0 += TILE) {
    // Masking with TILE - 1 gives the row inside the tile, which needs TILE to be a power of two.
    const T* e = r.tile(r.slot_of(x0, y)).elems().data() + (y & (TILE - 1)) * TILE;
    run(x0, std::span<const T>(e, std::min<std::uint64_t>(TILE, len - x0)));
  }
}

template <class T>
void colour_rows(const raster::Raster<T>& layer, const raster::Rgba& seed, KPlane<T> k,
                 std::span<const RowRecord> rows) {
  // The K plane is indexed with the layer's own coordinates, so one of another size is dropped and
  // the distance rests on colour alone.
  const raster::Raster<T>* kp =
      k.plane && k.plane->width() == layer.width() && k.plane->height() == layer.height() ? k.plane
                                                                                          : nullptr;
  // Each task writes only through its own record, so the records must not overlap.
  job::parallel_for(rows.size(), [&](std::size_t i) {
    const RowRecord& rec = rows[i];
    std::uint8_t* out = rec.bytes.data();
    row_runs(layer, rec.y, rec.bytes.size(), [&](std::uint64_t x0, std::span<const T> px) {
      const T* ke =
          kp ? kp->tile(kp->slot_of(x0, rec.y)).elems().data() + (rec.y & 255) * TILE : nullptr;
      for (std::size_t j = 0; j < px.size(); ++j) {
        const raster::Rgba p = widened(px[j]);
        std::uint8_t b = distance_byte(colour_distance(p, seed));
        if (ke) {
          // K has no alpha of its own, so its difference is weighted by the smaller alpha of the
          // colour pixels, as the colour channels are. The larger byte wins: alphas 1 and 0.5 with
          // K 0.6 against 0.2 give 0.5 x 0.4 = 0.2, byte 51, which replaces a colour byte of 30.
          const float e = num::fmin_nan(p[3], seed[3]);
          const float kv = widened(ke[j])[0];
          b = std::max(b, distance_byte(e * std::abs(kv - k.seed)));
        }
        out[x0 + j] = b;
      }
    });
  });
}

// The pointer carries no length, so the caller supplies it; the view owns nothing and is valid
// only while the buffer lives.
std::span<std::uint8_t> span_of(std::unique_ptr<std::uint8_t[]>& p, std::size_t n) {
  return {p.get(), n};
}

// The steps shared by every sample kind after the seed check: distances, mask, rim, box and
// coverage. `distances` fills the byte array through the row records.
template <class Distances>
std::optional<BucketFill> run(std::uint64_t w, std::uint64_t h, std::uint64_t x, std::uint64_t y,
                              std::uint32_t flags, Distances&& distances) {
  const std::size_t n = w * h;
  // Every distance byte is written, so the array starts unwritten; the mask starts at 0.
  auto dist_buf = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  auto mask_buf = std::make_unique<std::uint8_t[]>(n);
  const auto dist = span_of(dist_buf, n);
  const auto mask = span_of(mask_buf, n);
  const auto rows = row_records(dist, w, h);
  distances(std::span<const RowRecord>(rows));
  const std::uint8_t tol = tolerance_of(flags);
  if (flags & CONTIGUOUS)
    flood(dist, mask, w, h, x, y, tol);
  else
    threshold_kernel(dist, mask, tol);
  // Runs before the box is taken, so that rim pixels widen the box and are copied into the
  // coverage.
  if (flags & ANTI_ALIAS) antialias(dist, mask, w, h, tol);
  const auto box = bounds(mask, w, h);
  if (!box) return std::nullopt;
  return BucketFill{coverage_tiles(mask, w, h, *box), *box};
}

template <class T>
std::optional<BucketFill> colour_bucket(const raster::Raster<T>& sample, const raster::Raster<T>* k,
                                        std::uint64_t x, std::uint64_t y, std::uint32_t flags) {
  const std::uint64_t w = sample.width(), h = sample.height();
  // The coordinates are unsigned, so the upper limits suffice; this also rejects an empty raster
  // before the seed is read.
  if (x >= w || y >= h) return std::nullopt;
  const raster::Rgba seed = widened(sample.get(x, y));
  KPlane<T> kp;
  // The size test comes before `get`, because (x, y) was only checked against the sample.
  // Otherwise `kp` keeps its null plane and K is ignored.
  if (k && k->width() == w && k->height() == h) kp = {k, widened(k->get(x, y))[0]};
  return run(w, h, x, y, flags,
             [&](std::span<const RowRecord> rows) { distance_rows(sample, seed, kp, rows); });
}

}  // namespace

std::uint8_t tolerance_from_setting(float v) {
  // Only NaN differs from itself. It would pass through `std::clamp` unchanged, and converting it
  // to an integer is undefined.
  if (!(v == v)) return 0;
  return static_cast<std::uint8_t>(std::clamp(num::round_half_away(v), 0.0f, 255.0f));
}

float opacity_from_setting(float v) {
  if (!(v == v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

std::uint8_t distance_byte(float d) {
  if (!(d > 0.0f)) return 0;  // also NaN
  // Capping before scaling keeps large float differences within a byte: 1.7 gives 255, while 0.5
  // gives 127.5 and so 128.
  if (d > 1.0f) d = 1.0f;
  return num::round_byte(d * 255.0f);
}

// The result is the largest single difference, not a sum. With alphas 0.5 and 1 and reds 0.9 and
// 0.5, the alpha part is 0.5 and the red part 0.5 x 0.4 = 0.2, so the distance is 0.5. Where
// either pixel is fully transparent the weight is 0, and its hidden colour has no effect.
float colour_distance(const raster::Rgba& p, const raster::Rgba& s) {
  const float e = num::fmin_nan(p[3], s[3]);
  float d = std::abs(p[3] - s[3]);
  for (int c = 0; c < 3; ++c) d = num::fmax_nan(d, e * std::abs(p[c] - s[c]));
  return d;
}

std::vector<RowRecord> row_records(std::span<std::uint8_t> bytes, std::uint64_t w,
                                   std::uint64_t h) {
  if (bytes.size() < w * h) raster::fatal("row records beyond their byte array");
  std::vector<RowRecord> rows;
  rows.reserve(h);
  // With a chunk length of one row, the chunk index is y: a 3 x 2 array gives starts 0 and 3 for
  // rows 0 and 1. A width of 0 gives no records.
  for (const Chunk& c : chunks(w * h, w))
    rows.push_back({c.index, bytes.subspan(c.start, c.length)});
  return rows;
}

void distance_rows(const raster::RgbaRaster& layer, const raster::Rgba& seed,
                   KPlane<raster::Rgba> k, std::span<const RowRecord> rows) {
  colour_rows(layer, seed, k, rows);
}

void distance_rows(const raster::Rgba16Raster& layer, const raster::Rgba& seed,
                   KPlane<raster::Rgba16> k, std::span<const RowRecord> rows) {
  colour_rows(layer, seed, k, rows);
}

// A mask has no alpha to weight by, so the plain difference counts; `seed` must already be widened
// to the same scale as the pixels.
void distance_rows(const raster::MaskRaster& layer, float seed, std::span<const RowRecord> rows) {
  job::parallel_for(rows.size(), [&](std::size_t i) {
    const RowRecord& rec = rows[i];
    std::uint8_t* out = rec.bytes.data();
    row_runs(layer, rec.y, rec.bytes.size(),
             [&](std::uint64_t x0, std::span<const std::uint16_t> px) {
               for (std::size_t j = 0; j < px.size(); ++j)
                 out[x0 + j] = distance_byte(std::abs(num::widen16(px[j]) - seed));
             });
  });
}

std::vector<Chunk> chunks(std::size_t length, std::size_t chunk) {
  std::vector<Chunk> out;
  // A zero chunk length would divide by zero below, and the loop would not advance.
  if (length == 0 || chunk == 0) return out;
  out.reserve(length / chunk + 1);
  // For length 10 and chunk 4 this yields starts 0, 4 and 8 with lengths 4, 4 and 2.
  for (std::size_t start = 0, i = 0; start < length; start += chunk, ++i)
    out.push_back({i, start, std::min(chunk, length - start)});
  return out;
}

void flood(std::span<const std::uint8_t> distance, std::span<std::uint8_t> mask, std::uint64_t w,
           std::uint64_t h, std::uint64_t x, std::uint64_t y, std::uint8_t tolerance) {
  if (distance.size() < w * h || mask.size() < w * h) raster::fatal("flood beyond its buffers");
  if (x >= w || y >= h) return;
  // The mask doubles as the visited marker, so bytes that are already non-zero act as walls. Every
  // span that seeds its neighbours has first closed at least one pixel, which is why the loop
  // ends.
  const auto open = [&](std::size_t i) { return distance[i] <= tolerance && mask[i] == 0; };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stack{{x, y}};
  while (!stack.empty()) {
    const auto [px, py] = stack.back();
    stack.pop_back();
    const std::size_t row = py * w;
    if (!open(row + px)) continue;  // filled meanwhile by another span
    // `xl` and `xr` are both inclusive. The edge test comes first in each loop, so the unsigned
    // `xl - 1` cannot wrap and the scan stays in its row.
    std::uint64_t xl = px, xr = px;
    while (xl > 0 && open(row + xl - 1)) --xl;
    while (xr + 1 < w && open(row + xr + 1)) ++xr;
    std::memset(mask.data() + row + xl, 255, xr - xl + 1);
    // One seed per run of open pixels next to the span, the row above first.
    const auto seeds = [&](std::uint64_t ny) {
      const std::size_t nrow = ny * w;
      bool in_run = false;
      // If the neighbouring pixels from xl = 4 are open, open, closed, open, seeds go in at 4 and
      // 7. A run reaching past the span needs no further seed, because it is widened both ways
      // when popped.
      for (std::uint64_t sx = xl; sx <= xr; ++sx) {
        const bool o = open(nrow + sx);
        if (o && !in_run) stack.emplace_back(sx, ny);
        in_run = o;
      }
    };
    if (py > 0) seeds(py - 1);
    if (py + 1 < h) seeds(py + 1);
  }
}

// Only matching bytes are written, so the others keep what the mask held before. The chunks are
// disjoint, which lets the tasks share both buffers without locks.
void threshold_kernel(std::span<const std::uint8_t> distance, std::span<std::uint8_t> mask,
                      std::uint8_t tolerance) {
  if (mask.size() < distance.size()) raster::fatal("threshold beyond its mask");
  const auto parts = chunks(distance.size(), std::size_t{1} << 16);
  job::parallel_for(parts.size(), [&](std::size_t i) {
    const Chunk& c = parts[i];
    for (std::size_t j = c.start; j < c.start + c.length; ++j)
      if (distance[j] <= tolerance) mask[j] = 255;
  });
}

void antialias(std::span<const std::uint8_t> distance, std::span<std::uint8_t> mask,
               std::uint64_t w, std::uint64_t h, std::uint8_t tolerance) {
  if (distance.size() < w * h || mask.size() < w * h) raster::fatal("rim beyond its buffers");
  if (w == 0 || h == 0) return;
  const float tol = tolerance;
  // The floor of 24 holds up to a tolerance of 32, where 0.75 x 32 is also 24; a tolerance of 100
  // gives 75.
  const float soft = std::max(0.75f * tol, 24.0f);
  // Rows holding a filled pixel: a row with none in itself or its neighbours has no rim.
  std::vector<std::uint8_t> full_row(h);
  job::parallel_for(h, [&](std::size_t y) {
    const auto r = mask.subspan(y * w, w);
    // One byte per row rather than a packed `vector<bool>`, whose neighbouring entries could not
    // be written from different tasks without a race.
    full_row[y] = std::find(r.begin(), r.end(), 255) != r.end();
  });
  using Pairs = std::vector<std::pair<std::size_t, std::uint8_t>>;
  // Every row judged against the mask as it is now; the pairs are written only afterwards, so
  // the rim never grows from itself.
  const auto rims = job::parallel_map(h, [&](std::size_t y) {
    Pairs out;
    const bool near = full_row[y] || (y > 0 && full_row[y - 1]) || (y + 1 < h && full_row[y + 1]);
    if (!near) return out;
    // Whether a column holds a filled pixel in rows y - 1 .. y + 1.
    std::vector<std::uint8_t> col(w);
    // The range is clamped to the image, and row 0 is handled apart because `y - 1` would wrap.
    for (std::uint64_t r = y == 0 ? 0 : y - 1; r <= std::min<std::uint64_t>(y + 1, h - 1); ++r) {
      const std::uint8_t* m = mask.data() + r * w;
      for (std::uint64_t x = 0; x < w; ++x) col[x] |= m[x] == 255;
    }
    const std::size_t row = y * w;
    for (std::uint64_t x = 0; x < w; ++x) {
      if (mask[row + x] != 0) continue;
      // `col` already merges three rows, so looking one column to each side completes the 3 x 3
      // neighbourhood.
      const bool touches = col[x] || (x > 0 && col[x - 1]) || (x + 1 < w && col[x + 1]);
      if (!touches) continue;
      // With tolerance 32 and soft 24, distance 44 gives 1 - 12 / 24 = 0.5 and byte 128, while
      // distance 200 falls to 0 and is raised to 0.2, byte 51. A pixel within tolerance that the
      // flood touches only diagonally clamps to 1 and gets 255.
      const float v =
          std::clamp(1.0f - (static_cast<float>(distance[row + x]) - tol) / soft, 0.0f, 1.0f);
      out.emplace_back(row + x, num::round_byte(std::min(std::max(v, 0.2f) * 255.0f, 255.0f)));
    }
    return out;
  });
  for (const Pairs& p : rims)
    for (const auto& [i, b] : p) mask[i] = b;
}

std::optional<raster::Rect> bounds(std::span<const std::uint8_t> mask, std::uint64_t w,
                                   std::uint64_t h) {
  if (mask.size() < w * h) raster::fatal("bounds beyond their mask");
  struct Span {
    std::uint64_t first = 0, last = 0;
    // Tells an empty row from one whose only covered pixel is in column 0.
    bool any = false;
  };
  const auto spans = job::parallel_map(h, [&](std::size_t y) {
    const std::uint8_t* r = mask.data() + y * w;
    const std::uint8_t* f = std::find_if(r, r + w, [](std::uint8_t b) { return b != 0; });
    if (f == r + w) return Span{};
    // A non-zero byte is known to exist here, so the backward scan stops at `f` at the latest.
    std::uint64_t last = w - 1;
    while (r[last] == 0) --last;
    return Span{static_cast<std::uint64_t>(f - r), last, true};
  });
  std::optional<raster::Rect> box;
  for (std::uint64_t y = 0; y < h; ++y) {
    const Span& s = spans[y];
    if (!s.any) continue;
    // Rows are merged in ascending order, so the first covered one fixes y0 and the latest sets
    // y1. Columns 4..6 in row 2 and 1..5 in row 3 give x 1..7 and y 2..4, ends exclusive.
    if (!box) {
      box = raster::Rect{s.first, y, s.last + 1, y + 1};
      continue;
    }
    box->x0 = std::min(box->x0, s.first);
    box->x1 = std::max(box->x1, s.last + 1);
    box->y1 = y + 1;
  }
  return box;
}

raster::PlaneRaster coverage_tiles(std::span<const std::uint8_t> mask, std::uint64_t w,
                                   std::uint64_t h, const raster::Rect& box) {
  if (mask.size() < w * h) raster::fatal("coverage beyond its mask");
  raster::PlaneRaster out = raster::new_plane(w, h, 0.0f);
  // Trimming the box to the plane keeps the mask index below w * h.
  const raster::Rect clip{box.x0, box.y0, std::min(box.x1, w), std::min(box.y1, h)};
  const auto slots = out.tiles_in_rect(clip);
  job::parallel_for(slots.size(), [&](std::size_t i) {
    const std::size_t slot = slots[i];
    const std::uint64_t tx = out.slot_x0(slot), ty = out.slot_y0(slot);
    raster::TileWriter<float> t;
    // The part of the tile inside the clip. Pixels outside it are not written here, so their zeros
    // must come from the fresh writer.
    const std::uint64_t x0 = std::max(clip.x0, tx), x1 = std::min(clip.x1, tx + TILE);
    const std::uint64_t y0 = std::max(clip.y0, ty), y1 = std::min(clip.y1, ty + TILE);
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x)
        t[(y - ty) * TILE + (x - tx)] = static_cast<float>(mask[y * w + x]) / 255.0f;
    out.set_tile(slot, std::move(t));
  });
  return out;
}

std::optional<BucketFill> bucket(const raster::RgbaRaster& sample, const raster::RgbaRaster* k,
                                 std::uint64_t x, std::uint64_t y, std::uint32_t flags) {
  return colour_bucket(sample, k, x, y, flags);
}

std::optional<BucketFill> bucket(const raster::Rgba16Raster& sample, const raster::Rgba16Raster* k,
                                 std::uint64_t x, std::uint64_t y, std::uint32_t flags) {
  return colour_bucket(sample, k, x, y, flags);
}

std::optional<BucketFill> bucket16(const raster::MaskRaster& sample, std::uint64_t x,
                                   std::uint64_t y, std::uint32_t flags) {
  const std::uint64_t w = sample.width(), h = sample.height();
  if (x >= w || y >= h) return std::nullopt;
  // Widened just as `distance_rows` widens the pixels, so an equal mask value has distance 0.
  const float seed = num::widen16(sample.get(x, y));
  return run(w, h, x, y, flags,
             [&](std::span<const RowRecord> rows) { distance_rows(sample, seed, rows); });
}

}  // namespace fill
