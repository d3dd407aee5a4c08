#include "transform/free.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/geom.hpp"
#include "raster/sample.hpp"
#include "raster/scan.hpp"

namespace transform {

namespace {

using raster::Rgba;
using raster::Rgba16;
using raster::Rgba16Raster;

constexpr std::uint64_t TILE = raster::TILE;
// The coarsest level a window reads: 1024 x 1024 source pixels a level pixel.
constexpr unsigned MAX_LEVEL = 10;

// Source-over of straight colour `c` with coverage a (0 < a < 1 or a = 1) onto a base pixel.
Rgba16 over(const Rgba16& b, float a, const std::array<float, 3>& c) {
  const float ab = num::widen16(b[3]);
  const float out_a = ab * (1.0f - a) + a;
  Rgba16 out{};
  for (int k = 0; k < 3; ++k)
    out[k] = num::quant16(((1.0f - a) * ab * num::widen16(b[k]) + a * c[k]) / out_a);
  out[3] = num::quant16(out_a);
  return out;
}

// a + b without overflow: the rectangle may hold any 64-bit values.
std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

std::uint64_t clamp_to(std::int64_t v, std::uint64_t hi) {
  if (v <= 0) return 0;
  return std::min(static_cast<std::uint64_t>(v), hi);
}

// The output's tiles that meet `r` are rebuilt in parallel from copies of the base's tiles by
// body(part of r inside the tile, tile origin, elements); the others stay shared with the base.
template <class Body>
Rgba16Raster rebuild_in_rect(const Rgba16Raster& base, const raster::Rect& r, Body&& body) {
  Rgba16Raster out = base;
  if (r.empty()) return out;
  const std::vector<std::size_t> slots = out.tiles_in_rect(r);
  std::vector<std::optional<raster::TileWriter<Rgba16>>> made(slots.size());
  job::parallel_for(slots.size(), [&](std::size_t n) {
    const std::size_t slot = slots[n];
    raster::TileWriter<Rgba16> w = raster::TileWriter<Rgba16>::for_overwrite();
    raster::copy_tile(base.tile(slot).elems(), w.elems());
    const std::uint64_t tx = base.slot_x0(slot), ty = base.slot_y0(slot);
    const raster::Rect part{std::max(tx, r.x0), std::max(ty, r.y0), std::min(tx + TILE, r.x1),
                            std::min(ty + TILE, r.y1)};
    body(part, tx, ty, w.elems());
    made[n] = std::move(w);
  });
  for (std::size_t n = 0; n < slots.size(); ++n) out.set_tile(slots[n], std::move(*made[n]));
  return out;
}

// Rows of a tile that one task of a window's drawing takes: a view at 100 % meets only a dozen
// tiles, too few to keep the pool's workers busy tile by tile. A multiple of every block step.
constexpr std::uint64_t WINDOW_STRIP = 32;
static_assert(WINDOW_STRIP % MAX_WINDOW_STEP == 0 && TILE % WINDOW_STRIP == 0,
              "a strip holds whole blocks and a tile whole strips");

// The window's part of an output that otherwise keeps `shown`: the tiles that meet the window
// are rebuilt from copies of shown's tiles, with the window's pixels first put back to the
// base's and then given to body(part of the window inside `reach` and the tile, tile origin,
// elements), a strip of the tile's rows at a time: a strip copies its own rows and draws them
// (it writes no other rows), so that one parallel loop does both. A tile wholly inside the
// window that `reach` misses shares the base's tile.
template <class Body>
Rgba16Raster rebuild_in_window(const Rgba16Raster& base, const Rgba16Raster& shown,
                               const raster::Rect& window, const raster::Rect& reach, Body&& body) {
  assert(shown.width() == base.width() && shown.height() == base.height() &&
         "the shown picture is of the output's size");
  Rgba16Raster out = shown;
  const std::uint64_t w = base.width(), h = base.height();
  const raster::Rect win{std::min(window.x0, w), std::min(window.y0, h), std::min(window.x1, w),
                         std::min(window.y1, h)};
  if (win.empty()) return out;
  const auto meet = [](const raster::Rect& a, const raster::Rect& b) {
    return raster::Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                        std::min(a.y1, b.y1)};
  };
  const std::vector<std::size_t> slots = out.tiles_in_rect(win);
  std::vector<std::optional<raster::TileWriter<Rgba16>>> made(slots.size());
  std::vector<raster::Rect> parts(slots.size()), drawn(slots.size());
  // The strips of the tiles that take a buffer of their own, each the tile's index and its first
  // row.
  std::vector<std::pair<std::size_t, std::uint64_t>> strips;
  for (std::size_t n = 0; n < slots.size(); ++n) {
    const std::size_t slot = slots[n];
    const std::uint64_t tx = base.slot_x0(slot), ty = base.slot_y0(slot);
    const raster::Rect whole{tx, ty, std::min(tx + TILE, w), std::min(ty + TILE, h)};
    parts[n] = meet(whole, win);
    drawn[n] = meet(parts[n], reach);
    if (parts[n] == whole && drawn[n].empty()) continue;  // shares the base's tile
    made[n] = raster::TileWriter<Rgba16>::for_overwrite();
    for (std::uint64_t y = ty; y < ty + TILE; y += WINDOW_STRIP) strips.emplace_back(n, y);
  }
  job::parallel_for(strips.size(), [&](std::size_t k) {
    const auto [n, y0] = strips[k];
    const std::size_t slot = slots[n];
    const std::uint64_t tx = base.slot_x0(slot), ty = base.slot_y0(slot);
    const std::uint64_t y1 = y0 + WINDOW_STRIP;
    const raster::Rect& part = parts[n];
    const raster::Rect whole{tx, ty, std::min(tx + TILE, w), std::min(ty + TILE, h)};
    const auto from = base.tile(slot).elems();
    const auto to = made[n]->elems();
    const std::size_t first = (y0 - ty) * TILE, count = WINDOW_STRIP * TILE;
    if (part == whole) {
      std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(first), count,
                  to.begin() + static_cast<std::ptrdiff_t>(first));
    } else {
      const auto back = shown.tile(slot).elems();
      std::copy_n(back.begin() + static_cast<std::ptrdiff_t>(first), count,
                  to.begin() + static_cast<std::ptrdiff_t>(first));
      for (std::uint64_t y = std::max(part.y0, y0); y < std::min(part.y1, y1); ++y) {
        const std::size_t row = (y - ty) * TILE;
        std::copy(from.begin() + static_cast<std::ptrdiff_t>(row + part.x0 - tx),
                  from.begin() + static_cast<std::ptrdiff_t>(row + part.x1 - tx),
                  to.begin() + static_cast<std::ptrdiff_t>(row + part.x0 - tx));
      }
    }
    const raster::Rect& d = drawn[n];
    const raster::Rect rows{d.x0, std::max(d.y0, y0), d.x1, std::min(d.y1, y1)};
    if (!rows.empty()) body(rows, tx, ty, to);
  });
  for (std::size_t n = 0; n < slots.size(); ++n) {
    if (made[n])
      out.set_tile(slots[n], std::move(*made[n]));
    else
      out.set_tile_handle(slots[n], base.tile_handle(slots[n]));
  }
  return out;
}

// The whole-pixel move's body for rebuild_in_rect: each pixel of a part takes the source pixel
// (x - dx, y - dy) over what it holds.
auto shift_body(const Rgba16Raster& source, std::int64_t dx, std::int64_t dy) {
  const auto sw = static_cast<std::int64_t>(source.width()),
             sh = static_cast<std::int64_t>(source.height());
  return [&source, dx, dy, sw, sh](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
                                   std::span<Rgba16, raster::TILE_LEN> e) {
    for (std::uint64_t y = part.y0; y < part.y1; ++y) {
      const std::int64_t sy = static_cast<std::int64_t>(y) - dy;
      if (sy < 0 || sy >= sh) continue;
      for (std::uint64_t x = part.x0; x < part.x1; ++x) {
        const std::int64_t sx = static_cast<std::int64_t>(x) - dx;
        if (sx < 0 || sx >= sw) continue;
        const Rgba16 p = source.get(static_cast<std::uint64_t>(sx), static_cast<std::uint64_t>(sy));
        const float a = std::min(num::widen16(p[3]), 1.0f);
        if (a <= 0.0f) continue;
        Rgba16& o = e[(y - ty) * TILE + (x - tx)];
        o = a >= 1.0f ? p
                      : over(o, a, {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2])});
      }
    }
  };
}

// Where a whole-pixel move can write: the moved rectangle inside the output.
raster::Rect shifted_rect(const ContentRect& rect, std::uint64_t w, std::uint64_t h,
                          std::int64_t dx, std::int64_t dy) {
  return {clamp_to(add(rect.x0, dx), w), clamp_to(add(rect.y0, dy), h),
          clamp_to(add(rect.x1, dx), w), clamp_to(add(rect.y1, dy), h)};
}

Rgba16Raster shift_pixels(const Rgba16Raster& source, const ContentRect& rect,
                          const Rgba16Raster& base, std::int64_t dx, std::int64_t dy) {
  return rebuild_in_rect(base, shifted_rect(rect, base.width(), base.height(), dx, dy),
                         shift_body(source, dx, dy));
}

// v / 65535 for every 16-bit value, looked up instead of divided: a resampled pixel widens up to
// 16 x 16 of them.
const std::array<float, 65536>& widen_table() {
  static const std::array<float, 65536> table = [] {
    std::array<float, 65536> t{};
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = num::widen16(static_cast<std::uint16_t>(v));
    return t;
  }();
  return table;
}

// `sample` inlined for the resampling loop, with the same sums in the same order: when the four
// neighbours lie in one tile they are read from its buffer without tests (a weight of zero adds
// +0, which changes no sum that starts at +0); every other read takes the shared sampler.
inline Rgba sample_in_tile(const Rgba16Raster& src, const float* widen, float last_x, float last_y,
                           float x, float y) {
  const float fx = x - 0.5f, fy = y - 0.5f;
  if (fx >= 0.0f && fy >= 0.0f && fx < last_x && fy < last_y) {
    const auto i = static_cast<std::uint64_t>(fx), j = static_cast<std::uint64_t>(fy);
    if ((i & (TILE - 1)) != TILE - 1 && (j & (TILE - 1)) != TILE - 1) {
      const float tx = fx - static_cast<float>(i), ty = fy - static_cast<float>(j);
      const float weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
      const Rgba16* at =
          src.tile(src.slot_of(i, j)).elems().data() + Rgba16Raster::index_in_tile(i, j);
      const Rgba16* ps[4] = {at, at + 1, at + TILE, at + TILE + 1};
      float a = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
      for (int k = 0; k < 4; ++k) {
        const Rgba16& p = *ps[k];
        const float wa = weights[k] * widen[p[3]];
        a += wa;
        r += wa * widen[p[0]];
        g += wa * widen[p[1]];
        b += wa * widen[p[2]];
      }
      if (!(a > 1e-6f)) return Rgba{0.0f, 0.0f, 0.0f, 0.0f};
      return Rgba{r / a, g / a, b / a, std::min(a, 1.0f)};
    }
  }
  return raster::sample_bilinear_rgba16(src, x, y);
}

// A raster's tile buffers by slot, for the eight-lane sampler, which reads them without the
// raster's checks.
struct TileTable {
  std::vector<const Rgba16*> tiles;
  std::int32_t tiles_x = 1;
  float last_x = 0, last_y = 0;
  // Whether every coordinate the fast path takes fits a 32-bit lane, and there is a first tile
  // for the lanes off it to read.
  bool fits = false;
  explicit TileTable(const Rgba16Raster& r)
      : tiles(r.slot_count()),
        tiles_x(static_cast<std::int32_t>(std::min<std::uint64_t>(r.tiles_x(), INT32_MAX))),
        last_x(static_cast<float>(r.width()) - 1.0f),
        last_y(static_cast<float>(r.height()) - 1.0f),
        fits(r.width() < (std::uint64_t{1} << 30) && r.height() < (std::uint64_t{1} << 30) &&
             r.slot_count() > 0 && r.slot_count() < (std::uint64_t{1} << 30)) {
    for (std::size_t s = 0; s < tiles.size(); ++s) tiles[s] = r.tile(s).elems().data();
  }
};

// Eight samples side by side, or eight pixels' coverage and colour.
struct Eight {
  alignas(32) float r[8], g[8], b[8], a[8];
};

// num::quant16 in eight lanes, as 32-bit integers.
[[gnu::target("avx2")]] __m256i quant16x8(__m256 x) {
  const __m256 positive = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ);
  // min(x, 1) is x where x < 1 and 1 otherwise, NaN included, which `positive` clears.
  const __m256 v = _mm256_min_ps(x, _mm256_set1_ps(1.0f));
  const __m256i q = _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(65535.0f)), _mm256_set1_ps(0.5f)));
  return _mm256_and_si256(q, _mm256_castps_si256(positive));
}

// Eight 16-bit pixels from their quantised channels, lane k pixel k: pixels 0-3 in `first`,
// 4-7 in `second`.
struct Packed {
  __m256i first, second;
};
[[gnu::target("avx2")]] inline Packed pack_pixels8(__m256i r, __m256i g, __m256i b, __m256i a) {
  const __m256i lo = _mm256_or_si256(r, _mm256_slli_epi32(g, 16)),
                hi = _mm256_or_si256(b, _mm256_slli_epi32(a, 16));
  const __m256i pl = _mm256_unpacklo_epi32(lo, hi), ph = _mm256_unpackhi_epi32(lo, hi);
  return {_mm256_permute2x128_si256(pl, ph, 0x20), _mm256_permute2x128_si256(pl, ph, 0x31)};
}

// Eight colours quantised as opaque 16-bit pixels.
struct Solids {
  alignas(32) Rgba16 px[8];
};

// Eight opaque blocks side by side, each `step` (2 or more, a power of two) pixels wide and
// tall, of the colours in `solid`, from the top left pixel at `row` in rows `stride` apart.
[[gnu::target("avx2")]] void fill_blocks8_wide(const Solids& solid, std::uint64_t step, Rgba16* row,
                                               std::size_t stride) {
  const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(solid.px)),
                second = _mm256_load_si256(reinterpret_cast<const __m256i*>(solid.px + 4));
  if (step == 2) {
    const __m256i pairs[4] = {
        _mm256_permute4x64_epi64(first, 0x50), _mm256_permute4x64_epi64(first, 0xFA),
        _mm256_permute4x64_epi64(second, 0x50), _mm256_permute4x64_epi64(second, 0xFA)};
    for (std::uint64_t y = 0; y < 2; ++y, row += stride)
      for (int k = 0; k < 4; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * k), pairs[k]);
    return;
  }
  // Pixel k of four in every lane: its two 32-bit halves, 2k and 2k + 1, in each 64-bit lane.
  __m256i fours[8];
  for (long long k = 0; k < 4; ++k) {
    const __m256i halves = _mm256_set1_epi64x(2 * k | (2 * k + 1) << 32);
    fours[k] = _mm256_permutevar8x32_epi32(first, halves);
    fours[k + 4] = _mm256_permutevar8x32_epi32(second, halves);
  }
  for (std::uint64_t y = 0; y < step; ++y, row += stride)
    for (int k = 0; k < 8; ++k)
      for (std::uint64_t x = 0; x < step; x += 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + k * step + x), fours[k]);
}

// Eight 16-bit pixels, lanes 0, 1, 4, 5 in `pa` and 2, 3, 6, 7 in `pb` (the order in which
// the unpacking below puts them back in a row), as their channels widened, lane k pixel k.
struct Widened {
  __m256 r, g, b, a;
};
[[gnu::target("avx2")]] inline Widened widen_pixels8(__m256i pa, __m256i pb) {
  const __m256i z = _mm256_setzero_si256();
  const __m256 v0 = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(pa, z)),
               v1 = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(pa, z)),
               v2 = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(pb, z)),
               v3 = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(pb, z));
  const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1),
               t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
  const __m256 full = _mm256_set1_ps(65535.0f);
  return {_mm256_div_ps(_mm256_shuffle_ps(t0, t2, 0x44), full),
          _mm256_div_ps(_mm256_shuffle_ps(t0, t2, 0xEE), full),
          _mm256_div_ps(_mm256_shuffle_ps(t1, t3, 0x44), full),
          _mm256_div_ps(_mm256_shuffle_ps(t1, t3, 0xEE), full)};
}

// `over` for the eight pixels from `px` on, each with the coverage and colour of its lane of c;
// only the lanes of `covered` are written.
[[gnu::target("avx2")]] void over8_wide(Rgba16* px, const Eight& c, unsigned covered) {
  const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px)),
                l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 4));
  const Widened under_px = widen_pixels8(_mm256_permute2x128_si256(l0, l1, 0x20),
                                         _mm256_permute2x128_si256(l0, l1, 0x31));
  const __m256 br = under_px.r, bg = under_px.g, bb = under_px.b, ab = under_px.a;
  const __m256 a = _mm256_load_ps(c.a), rest = _mm256_sub_ps(_mm256_set1_ps(1.0f), a);
  const __m256 out_a = _mm256_add_ps(_mm256_mul_ps(ab, rest), a);
  const __m256 under = _mm256_mul_ps(rest, ab);
  const __m256 cr = _mm256_load_ps(c.r), cg = _mm256_load_ps(c.g), cb = _mm256_load_ps(c.b);
  const __m256i qr = quant16x8(_mm256_div_ps(
                    _mm256_add_ps(_mm256_mul_ps(under, br), _mm256_mul_ps(a, cr)), out_a)),
                qg = quant16x8(_mm256_div_ps(
                    _mm256_add_ps(_mm256_mul_ps(under, bg), _mm256_mul_ps(a, cg)), out_a)),
                qb = quant16x8(_mm256_div_ps(
                    _mm256_add_ps(_mm256_mul_ps(under, bb), _mm256_mul_ps(a, cb)), out_a));
  const Packed out = pack_pixels8(qr, qg, qb, quant16x8(out_a));
  const __m256i bit = _mm256_setr_epi64x(1, 2, 4, 8);
  const __m256i low = _mm256_set1_epi64x(covered & 15u), high = _mm256_set1_epi64x(covered >> 4);
  _mm256_maskstore_epi64(reinterpret_cast<long long*>(px),
                         _mm256_cmpeq_epi64(_mm256_and_si256(low, bit), bit), out.first);
  _mm256_maskstore_epi64(reinterpret_cast<long long*>(px + 4),
                         _mm256_cmpeq_epi64(_mm256_and_si256(high, bit), bit), out.second);
}

[[gnu::target("avx2")]] void solids8(const Eight& c, Solids& out) {
  const Packed p = pack_pixels8(quant16x8(_mm256_load_ps(c.r)), quant16x8(_mm256_load_ps(c.g)),
                                quant16x8(_mm256_load_ps(c.b)), _mm256_set1_epi32(65535));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.px), p.first);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.px + 4), p.second);
}

// sample_in_tile at eight points, lane k at (x[k], y[k]), for the lanes of `want` (bit k for
// lane k; the others hold any value): the same sums in the same order in each lane, so the same
// bits. The four neighbours of a lane whose square lies in one tile are gathered from its buffer;
// every other lane of `want` takes sample_in_tile itself.
[[gnu::target("avx2")]] void sample8_wide(const Rgba16Raster& src, const TileTable& t,
                                          const float* widen, __m256 x, __m256 y, unsigned want,
                                          Eight& out) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 fx = _mm256_sub_ps(x, half), fy = _mm256_sub_ps(y, half);
  const __m256 in = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(fx, zero, _CMP_GE_OQ), _mm256_cmp_ps(fy, zero, _CMP_GE_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(fx, _mm256_set1_ps(t.last_x), _CMP_LT_OQ),
                    _mm256_cmp_ps(fy, _mm256_set1_ps(t.last_y), _CMP_LT_OQ)));
  // Lanes outside convert (0, 0), not whatever their coordinates make of an integer.
  const __m256i i = _mm256_cvttps_epi32(_mm256_and_ps(fx, in)),
                j = _mm256_cvttps_epi32(_mm256_and_ps(fy, in));
  const __m256i m255 = _mm256_set1_epi32(static_cast<std::int32_t>(TILE - 1));
  const __m256i edge = _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(i, m255), m255),
                                       _mm256_cmpeq_epi32(_mm256_and_si256(j, m255), m255));
  const __m256i fast = _mm256_andnot_si256(edge, _mm256_castps_si256(in));
  // A lane off the fast path reads the first tile's first pixels, an address that is sure to be
  // there, and its sums are not used.
  const __m256i fi = _mm256_and_si256(i, fast), fj = _mm256_and_si256(j, fast);
  const __m256 tx = _mm256_sub_ps(fx, _mm256_cvtepi32_ps(i)),
               ty = _mm256_sub_ps(fy, _mm256_cvtepi32_ps(j));
  const __m256 ux = _mm256_sub_ps(one, tx), uy = _mm256_sub_ps(one, ty);
  const __m256 weights[4] = {_mm256_mul_ps(ux, uy), _mm256_mul_ps(tx, uy), _mm256_mul_ps(ux, ty),
                             _mm256_mul_ps(tx, ty)};
  alignas(32) std::int32_t slot[8], idx[8];
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(slot),
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(fj, 8), _mm256_set1_epi32(t.tiles_x)),
                       _mm256_srli_epi32(fi, 8)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(idx),
                     _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(fj, m255), 8),
                                     _mm256_and_si256(fi, m255)));
  // Loads one pixel at a time: on these processors a gather costs more than its loads.
  const Rgba16* at[8];
  for (int k = 0; k < 8; ++k) at[k] = t.tiles[static_cast<std::size_t>(slot[k])] + idx[k];
  constexpr std::size_t TAP[4] = {0, 1, TILE, TILE + 1};
  const auto px = [&](int lane, std::size_t off) {
    long long v;
    std::memcpy(&v, at[lane] + off, sizeof v);
    return v;
  };
  __m256 a = zero, r = zero, g = zero, b = zero;
  for (int k = 0; k < 4; ++k) {
    const std::size_t off = TAP[k];
    const __m256i pa = _mm256_setr_epi64x(px(0, off), px(1, off), px(4, off), px(5, off));
    const __m256i pb = _mm256_setr_epi64x(px(2, off), px(3, off), px(6, off), px(7, off));
    const Widened p = widen_pixels8(pa, pb);
    const __m256 wa = _mm256_mul_ps(weights[k], p.a);
    a = _mm256_add_ps(a, wa);
    r = _mm256_add_ps(r, _mm256_mul_ps(wa, p.r));
    g = _mm256_add_ps(g, _mm256_mul_ps(wa, p.g));
    b = _mm256_add_ps(b, _mm256_mul_ps(wa, p.b));
  }
  const __m256 valid = _mm256_cmp_ps(a, _mm256_set1_ps(1e-6f), _CMP_GT_OQ);
  _mm256_store_ps(out.r, _mm256_and_ps(_mm256_div_ps(r, a), valid));
  _mm256_store_ps(out.g, _mm256_and_ps(_mm256_div_ps(g, a), valid));
  _mm256_store_ps(out.b, _mm256_and_ps(_mm256_div_ps(b, a), valid));
  // min(one, a) is one where one < a and a otherwise, as std::min(a, 1.0f).
  _mm256_store_ps(out.a, _mm256_and_ps(_mm256_min_ps(one, a), valid));
  unsigned slow = want & ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(fast)));
  if (slow == 0) return;
  alignas(32) float xs[8], ys[8];
  _mm256_store_ps(xs, x);
  _mm256_store_ps(ys, y);
  for (; slow != 0; slow &= slow - 1) {
    const int k = std::countr_zero(slow);
    const Rgba p = sample_in_tile(src, widen, t.last_x, t.last_y, xs[k], ys[k]);
    out.r[k] = p[0];
    out.g[k] = p[1];
    out.b[k] = p[2];
    out.a[k] = p[3];
  }
}

// The inverse of the transform, with its sine and cosine taken once.
struct Inverse {
  float c, s;
  FreeTransform t;
  explicit Inverse(const FreeTransform& f) : c(std::cos(f.angle)), s(std::sin(f.angle)), t(f) {}
  std::array<float, 2> forward(float x, float y) const {
    const float dx = x - t.pivot_x, dy = y - t.pivot_y;
    return {c * t.scale_x * dx - s * t.scale_y * dy + t.pivot_x + t.offset_x,
            s * t.scale_x * dx + c * t.scale_y * dy + t.pivot_y + t.offset_y};
  }
  std::array<float, 2> back(float x, float y) const {
    const float ex = x - t.pivot_x - t.offset_x, ey = y - t.pivot_y - t.offset_y;
    return {(ex * c + ey * s) / t.scale_x + t.pivot_x, (ey * c - ex * s) / t.scale_y + t.pivot_y};
  }
};

// Inverse::back of eight points (x[k], y), each lane the same operations in the same order.
[[gnu::target("avx2")]] void back8(const Inverse& inv, __m256 x, float y, __m256& cx, __m256& cy) {
  const FreeTransform& t = inv.t;
  const __m256 ex =
      _mm256_sub_ps(_mm256_sub_ps(x, _mm256_set1_ps(t.pivot_x)), _mm256_set1_ps(t.offset_x));
  const float ey = y - t.pivot_y - t.offset_y;
  cx = _mm256_add_ps(_mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(ex, _mm256_set1_ps(inv.c)),
                                                 _mm256_set1_ps(ey * inv.s)),
                                   _mm256_set1_ps(t.scale_x)),
                     _mm256_set1_ps(t.pivot_x));
  cy = _mm256_add_ps(_mm256_div_ps(_mm256_sub_ps(_mm256_set1_ps(ey * inv.c),
                                                 _mm256_mul_ps(ex, _mm256_set1_ps(inv.s))),
                                   _mm256_set1_ps(t.scale_y)),
                     _mm256_set1_ps(t.pivot_y));
}

// The lanes (bit k for lane k) whose point lies strictly inside (lo_x, hi_x) x (lo_y, hi_y).
[[gnu::target("avx2")]] unsigned inside8(__m256 x, __m256 y, float lo_x, float lo_y, float hi_x,
                                         float hi_y) {
  const __m256 in =
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(lo_x), _CMP_GT_OQ),
                                  _mm256_cmp_ps(y, _mm256_set1_ps(lo_y), _CMP_GT_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(hi_x), _CMP_LT_OQ),
                                  _mm256_cmp_ps(y, _mm256_set1_ps(hi_y), _CMP_LT_OQ)));
  return static_cast<unsigned>(_mm256_movemask_ps(in));
}

// The tile table for the eight-lane sampler where the processor has the lanes and the raster's
// coordinates fit them; otherwise the scalar loops run.
std::optional<TileTable> wide_table(const Rgba16Raster& r) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (!wide) return std::nullopt;
  TileTable t(r);
  if (!t.fits) return std::nullopt;
  return t;
}

}  // namespace

int supersampling(const FreeTransform& t) {
  const float least = std::max(std::min(std::abs(t.scale_x), std::abs(t.scale_y)), 0.001f);
  return static_cast<int>(std::clamp(std::ceil(1.0f / least), 1.0f, 4.0f));
}

WholeShift whole_shift(const FreeTransform& t) {
  if (!(t.scale_x == 1.0f && t.scale_y == 1.0f && t.angle == 0.0f)) return {};
  const float rx = num::round_half_away(t.offset_x), ry = num::round_half_away(t.offset_y);
  if (!(std::abs(t.offset_x - rx) <= 1e-4f && std::abs(t.offset_y - ry) <= 1e-4f)) return {};
  return {true, num::sat_cast<std::int64_t>(rx), num::sat_cast<std::int64_t>(ry)};
}

namespace {

// The resampling of one transform: the output pixels it can reach and, per pixel (or per
// step x step block of pixels read from the source level of that factor), the coverage and
// colour it draws over what the pixel holds.
struct Resampler {
  static constexpr float OPAQUE = 1.0f - 0.5f / 65535.0f;
  Inverse inv;
  float lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
  raster::Rect reach_rect;  // the output tiles that may change
  int n = 1;
  std::array<std::array<float, 2>, 16> offsets{};
  float reach = 0, src_w = 0, src_h = 0, last_x = 0, last_y = 0;
  const float* widen = nullptr;

  Resampler(const Rgba16Raster& source, const ContentRect& rect, const Rgba16Raster& base,
            const FreeTransform& t)
      : inv(t) {
    float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const auto [cx, cy] : {std::array{rect.x0, rect.y0}, std::array{rect.x1, rect.y0},
                                std::array{rect.x0, rect.y1}, std::array{rect.x1, rect.y1}}) {
      const auto [x, y] = inv.forward(static_cast<float>(cx), static_cast<float>(cy));
      min_x = std::min(min_x, x);
      min_y = std::min(min_y, y);
      max_x = std::max(max_x, x);
      max_y = std::max(max_y, y);
    }
    const float m = std::ceil(std::max(std::abs(t.scale_x), std::abs(t.scale_y))) + 1.0f;
    lo_x = std::floor(min_x) - m;
    lo_y = std::floor(min_y) - m;
    hi_x = std::ceil(max_x) + m;
    hi_y = std::ceil(max_y) + m;
    const std::uint64_t w = base.width(), h = base.height();
    const auto edge = [](float v, std::uint64_t e) {
      return std::min(num::sat_cast<std::uint64_t>(std::max(v, 0.0f)), e);
    };
    reach_rect = {edge(lo_x - 1.0f, w), edge(lo_y - 1.0f, h), edge(hi_x + 2.0f, w),
                  edge(hi_y + 2.0f, h)};
    n = supersampling(t);
    for (int k = 0; k < n * n; ++k)
      offsets[static_cast<std::size_t>(k)] = {(static_cast<float>(k % n) + 0.5f) / n,
                                              (static_cast<float>(k / n) + 0.5f) / n};
    widen = widen_table().data();
    // A sample adds nothing unless it lies within half a pixel of the source, and the samples of
    // a pixel lie within 1 / min |scale| source pixels of its centre's image: a pixel whose
    // centre maps farther out than both keeps the base without sampling.
    reach = 1.0f + 1.0f / std::max(std::min(std::abs(t.scale_x), std::abs(t.scale_y)), 0.001f);
    src_w = static_cast<float>(source.width());
    src_h = static_cast<float>(source.height());
  }

  // The n x n samples of output pixel (x, y), or false when nothing covers it.
  bool cover(const Rgba16Raster& source, float x, float y, float& a,
             std::array<float, 3>& c) const {
    const auto [cx, cy] = inv.back(x + 0.5f, y + 0.5f);
    if (!(cx > -reach && cy > -reach && cx < src_w + reach && cy < src_h + reach)) return false;
    const float lx = src_w - 1.0f, ly = src_h - 1.0f;
    float sum_a = 0.0f;
    std::array<float, 3> sum_c{};
    const auto count = static_cast<std::size_t>(n * n);
    for (std::size_t k = 0; k < count; ++k) {
      const auto [sx, sy] = inv.back(x + offsets[k][0], y + offsets[k][1]);
      const Rgba p = sample_in_tile(source, widen, lx, ly, sx, sy);
      sum_a += p[3];
      for (int ch = 0; ch < 3; ++ch) sum_c[static_cast<std::size_t>(ch)] += p[3] * p[ch];
    }
    a = sum_a / static_cast<float>(n * n);
    if (!(a > 0.0f)) return false;
    for (std::size_t ch = 0; ch < 3; ++ch) c[ch] = sum_c[ch] / sum_a;
    return true;
  }

  // cover for the pixels (xs[k], y) of the lanes of `want` (xs aligned to 32 bytes): bit k of
  // the result for pixel k covered, with its coverage and colour in lane k of `out`.
  [[gnu::target("avx2")]] unsigned cover8_wide(const Rgba16Raster& source, const TileTable& table,
                                               const float* xs, float y, unsigned want,
                                               Eight& out) const {
    const __m256 x = _mm256_load_ps(xs);
    __m256 cx, cy;
    back8(inv, _mm256_add_ps(x, _mm256_set1_ps(0.5f)), y + 0.5f, cx, cy);
    const unsigned inside = want & inside8(cx, cy, -reach, -reach, src_w + reach, src_h + reach);
    if (inside == 0) return 0;
    __m256 sum_a = _mm256_setzero_ps(), sum_r = sum_a, sum_g = sum_a, sum_b = sum_a;
    Eight p;
    const auto count = static_cast<std::size_t>(n * n);
    for (std::size_t k = 0; k < count; ++k) {
      __m256 sx, sy;
      back8(inv, _mm256_add_ps(x, _mm256_set1_ps(offsets[k][0])), y + offsets[k][1], sx, sy);
      sample8_wide(source, table, widen, sx, sy, inside, p);
      const __m256 pa = _mm256_load_ps(p.a);
      sum_a = _mm256_add_ps(sum_a, pa);
      sum_r = _mm256_add_ps(sum_r, _mm256_mul_ps(pa, _mm256_load_ps(p.r)));
      sum_g = _mm256_add_ps(sum_g, _mm256_mul_ps(pa, _mm256_load_ps(p.g)));
      sum_b = _mm256_add_ps(sum_b, _mm256_mul_ps(pa, _mm256_load_ps(p.b)));
    }
    const __m256 a = _mm256_div_ps(sum_a, _mm256_set1_ps(static_cast<float>(n * n)));
    _mm256_store_ps(out.a, a);
    _mm256_store_ps(out.r, _mm256_div_ps(sum_r, sum_a));
    _mm256_store_ps(out.g, _mm256_div_ps(sum_g, sum_a));
    _mm256_store_ps(out.b, _mm256_div_ps(sum_b, sum_a));
    return inside & static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ)));
  }

  // cover_block for the blocks whose corners are (xs[k], y), all eight of them (xs aligned to
  // 32 bytes): bit k of the result for block k covered, with its sample in lane k of `p`.
  // `solid` takes each block's colour as an opaque pixel and bit k of `opaque` says whether block
  // k is covered to within half a 16-bit step.
  [[gnu::target("avx2")]] unsigned cover_blocks8_wide(const Rgba16Raster& level,
                                                      const TileTable& table, float factor,
                                                      float step, const float* xs, float y,
                                                      Eight& p, Solids& solid,
                                                      unsigned& opaque) const {
    const __m256 x = _mm256_load_ps(xs);
    __m256 cx, cy;
    back8(inv, _mm256_add_ps(x, _mm256_set1_ps(0.5f * step)), y + 0.5f * step, cx, cy);
    const float r = factor + 1.0f;
    const unsigned inside = inside8(cx, cy, -r, -r, static_cast<float>(level.width()) * factor + r,
                                    static_cast<float>(level.height()) * factor + r);
    if (inside == 0) return 0;
    const __m256 f = _mm256_set1_ps(factor);
    sample8_wide(level, table, widen, _mm256_div_ps(cx, f), _mm256_div_ps(cy, f), inside, p);
    const __m256 a = _mm256_load_ps(p.a);
    solids8(p, solid);
    opaque = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(OPAQUE), _CMP_GE_OQ)));
    return inside & static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ)));
  }

  // One sample for the output square at (x, y) with side `step`, at its centre, read from
  // `level`, the source reduced `factor` times; false when nothing covers it.
  bool cover_block(const Rgba16Raster& level, float factor, float step, float x, float y,
                   Rgba& p) const {
    const auto [cx, cy] = inv.back(x + 0.5f * step, y + 0.5f * step);
    // Beyond one level pixel from the level all four neighbours lie outside it. The level's
    // last pixels may reach past the source's edge (a level pixel averages up to factor x
    // factor source pixels, whatever of them there are).
    const float r = factor + 1.0f;
    if (!(cx > -r && cy > -r && cx < static_cast<float>(level.width()) * factor + r &&
          cy < static_cast<float>(level.height()) * factor + r))
      return false;
    p = sample_in_tile(level, widen, static_cast<float>(level.width()) - 1.0f,
                       static_cast<float>(level.height()) - 1.0f, cx / factor, cy / factor);
    return p[3] > 0.0f;
  }

  // Every pixel of `part` (inside the tile at tx, ty) one sample of its own.
  // With a tile table, eight pixels at a time where a row has them.
  void draw(const Rgba16Raster& source, const raster::Rect& part, std::uint64_t tx,
            std::uint64_t ty, std::span<Rgba16, raster::TILE_LEN> e, const TileTable* table) const {
    float a = 0.0f;
    std::array<float, 3> c{};
    Eight eight;
    for (std::uint64_t y = part.y0; y < part.y1; ++y) {
      const auto fy = static_cast<float>(y);
      if (!(lo_y <= fy + 1.0f && fy <= hi_y)) continue;
      std::uint64_t x = part.x0;
      for (; table && x + 8 <= part.x1; x += 8) {
        alignas(32) float xs[8];
        unsigned want = 0;
        for (unsigned k = 0; k < 8; ++k) {
          xs[k] = static_cast<float>(x + k);
          if (lo_x <= xs[k] + 1.0f && xs[k] <= hi_x) want |= 1u << k;
        }
        if (want == 0) continue;
        if (const unsigned m = cover8_wide(source, *table, xs, fy, want, eight); m != 0)
          over8_wide(&e[(y - ty) * TILE + (x - tx)], eight, m);
      }
      for (; x < part.x1; ++x) {
        const auto fx = static_cast<float>(x);
        if (!(lo_x <= fx + 1.0f && fx <= hi_x)) continue;
        if (!cover(source, fx, fy, a, c)) continue;
        Rgba16& o = e[(y - ty) * TILE + (x - tx)];
        o = over(o, a, c);
      }
    }
  }

  // One sample for each step x step block (blocks at multiples of step) from `level`, the
  // source reduced `factor` times, drawn over every pixel of the block inside `part`.
  // With a tile table, eight blocks at a time where a row has them.
  void draw_blocks(const Rgba16Raster& level, float factor, std::uint64_t step,
                   const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
                   std::span<Rgba16, raster::TILE_LEN> e, const TileTable* table) const {
    const auto fs = static_cast<float>(step);
    // Covered to within half a 16-bit step, the block is its colour whatever lies under it
    // (source-over gives that colour to the rounding): one value for all its pixels.
    const auto put = [&](std::uint64_t bx, std::uint64_t by, bool opaque, const Rgba16& solid,
                         float a, const std::array<float, 3>& c) {
      for (std::uint64_t y = std::max(by, part.y0); y < std::min(by + step, part.y1); ++y)
        for (std::uint64_t x = std::max(bx, part.x0); x < std::min(bx + step, part.x1); ++x) {
          Rgba16& o = e[(y - ty) * TILE + (x - tx)];
          o = opaque ? solid : over(o, a, c);
        }
    };
    Rgba p{};
    Eight eight;
    Solids solids;
    unsigned opaque = 0;
    for (std::uint64_t by = part.y0 / step * step; by < part.y1; by += step) {
      const auto fy = static_cast<float>(by);
      std::uint64_t bx = part.x0 / step * step;
      for (; table && bx + 7 * step < part.x1; bx += 8 * step) {
        alignas(32) float xs[8];
        for (unsigned k = 0; k < 8; ++k) xs[k] = static_cast<float>(bx + k * step);
        const unsigned covered =
            cover_blocks8_wide(level, *table, factor, fs, xs, fy, eight, solids, opaque);
        // Eight opaque blocks wholly inside the part take their colours in whole rows.
        if (covered == 0xFFu && opaque == 0xFFu && bx >= part.x0 && by >= part.y0 &&
            bx + 8 * step <= part.x1 && by + step <= part.y1) {
          fill_blocks8_wide(solids, step, &e[(by - ty) * TILE + (bx - tx)], TILE);
          continue;
        }
        for (unsigned m = covered; m != 0; m &= m - 1) {
          const int k = std::countr_zero(m);
          put(bx + static_cast<std::uint64_t>(k) * step, by, (opaque >> k) & 1u, solids.px[k],
              eight.a[k], {eight.r[k], eight.g[k], eight.b[k]});
        }
      }
      for (; bx < part.x1; bx += step) {
        if (!cover_block(level, factor, fs, static_cast<float>(bx), fy, p)) continue;
        put(bx, by, p[3] >= OPAQUE,
            {num::quant16(p[0]), num::quant16(p[1]), num::quant16(p[2]), 65535}, p[3],
            {p[0], p[1], p[2]});
      }
    }
  }
};

}  // namespace

Rgba16Raster apply_free_transform(const Rgba16Raster& source, const ContentRect& rect,
                                  const Rgba16Raster& base, const FreeTransform& t) {
  if (const WholeShift shift = whole_shift(t); shift.exact)
    return shift_pixels(source, rect, base, shift.dx, shift.dy);
  if (t.scale_x == 0.0f || t.scale_y == 0.0f) return base;
  const Resampler rs(source, rect, base, t);
  const std::optional<TileTable> table = wide_table(source);
  return rebuild_in_rect(base, rs.reach_rect,
                         [&](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
                             std::span<Rgba16, raster::TILE_LEN> e) {
                           rs.draw(source, part, tx, ty, e, table ? &*table : nullptr);
                         });
}

Levels::Levels(Rgba16Raster source) {
  made_.push_back(std::move(source));
}

Rgba16Raster Levels::level(unsigned n) {
  const std::scoped_lock lock(mutex_);
  while (made_.size() <= n) {
    const Rgba16Raster& from = made_.back();
    const std::uint64_t w = (from.width() + 1) / 2, h = (from.height() + 1) / 2;
    const std::uint64_t fw = from.width(), fh = from.height();
    const float* widen = widen_table().data();
    // The alpha-weighted mean of each 2 x 2 block, what lies beyond the edge counting as
    // transparent, so that a sample of this level reads what the source shows at its size.
    made_.push_back(raster::build_tiles(w, h, Rgba16{}, [&](std::uint64_t x, std::uint64_t y) {
      float a = 0.0f;
      std::array<float, 3> c{};
      for (std::uint64_t sy = 2 * y; sy < std::min(2 * y + 2, fh); ++sy)
        for (std::uint64_t sx = 2 * x; sx < std::min(2 * x + 2, fw); ++sx) {
          const Rgba16 p = from.get(sx, sy);
          const float pa = widen[p[3]];
          a += pa;
          for (std::size_t k = 0; k < 3; ++k) c[k] += pa * widen[p[k]];
        }
      if (!(a > 0.0f)) return Rgba16{};
      return Rgba16{num::quant16(c[0] / a), num::quant16(c[1] / a), num::quant16(c[2] / a),
                    num::quant16(a / 4.0f)};
    }));
  }
  return made_[n];
}

Rgba16Raster apply_free_transform_in(Levels& source, const ContentRect& rect,
                                     const Rgba16Raster& base, const Rgba16Raster& shown,
                                     const FreeTransform& t, const Window& window) {
  const Rgba16Raster level0 = source.level(0);
  if (const WholeShift shift = whole_shift(t); shift.exact)
    return rebuild_in_window(base, shown, window.rect,
                             shifted_rect(rect, base.width(), base.height(), shift.dx, shift.dy),
                             shift_body(level0, shift.dx, shift.dy));
  if (t.scale_x == 0.0f || t.scale_y == 0.0f)
    return rebuild_in_window(base, shown, window.rect, raster::Rect{},
                             [](const raster::Rect&, std::uint64_t, std::uint64_t,
                                std::span<Rgba16, raster::TILE_LEN>) {});
  const Resampler rs(level0, rect, base, t);
  const std::uint64_t step = window_step(window.step);
  if (step == 1) {
    const std::optional<TileTable> table = wide_table(level0);
    return rebuild_in_window(base, shown, window.rect, rs.reach_rect,
                             [&](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
                                 std::span<Rgba16, raster::TILE_LEN> e) {
                               rs.draw(level0, part, tx, ty, e, table ? &*table : nullptr);
                             });
  }
  // The level whose pixel is about what one block spans of the source (a mipmap's choice),
  // so that a single sample stands for the block; a shrinking transform takes a coarser one.
  const float spans = static_cast<float>(step) /
                      std::max(std::min(std::abs(t.scale_x), std::abs(t.scale_y)), 0.001f);
  const unsigned n = std::min<unsigned>(
      MAX_LEVEL, static_cast<unsigned>(std::max(std::floor(std::log2(spans)), 0.0f)));
  const Rgba16Raster coarse = source.level(n);
  const auto factor = static_cast<float>(std::uint64_t{1} << n);
  const std::optional<TileTable> table = wide_table(coarse);
  return rebuild_in_window(base, shown, window.rect, rs.reach_rect,
                           [&](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
                               std::span<Rgba16, raster::TILE_LEN> e) {
                             rs.draw_blocks(coarse, factor, step, part, tx, ty, e,
                                            table ? &*table : nullptr);
                           });
}

raster::MaskRaster apply_to_raster_in(const raster::MaskRaster& source,
                                      const raster::MaskRaster& shown, const FreeTransform& t,
                                      const Window& window) {
  assert(shown.width() == source.width() && shown.height() == source.height() &&
         "the shown mask is of the source's size");
  raster::MaskRaster out = shown;
  const std::uint64_t w = source.width(), h = source.height();
  const raster::Rect win{std::min(window.rect.x0, w), std::min(window.rect.y0, h),
                         std::min(window.rect.x1, w), std::min(window.rect.y1, h)};
  if (win.empty()) return out;
  const bool none = t.scale_x == 0.0f || t.scale_y == 0.0f;
  const Inverse inv(t);
  const std::uint64_t step = window_step(window.step);
  const auto fs = static_cast<float>(step);
  const std::vector<std::size_t> slots = out.tiles_in_rect(win);
  std::vector<std::optional<raster::TileWriter<std::uint16_t>>> made(slots.size());
  job::parallel_for(slots.size(), [&](std::size_t n) {
    const std::size_t slot = slots[n];
    const std::uint64_t tx = out.slot_x0(slot), ty = out.slot_y0(slot);
    const raster::Rect part{std::max(tx, win.x0), std::max(ty, win.y0), std::min(tx + TILE, win.x1),
                            std::min(ty + TILE, win.y1)};
    raster::TileWriter<std::uint16_t> tw = raster::TileWriter<std::uint16_t>::for_overwrite();
    raster::copy_tile(shown.tile(slot).elems(), tw.elems());
    const auto e = tw.elems();
    // One centre sample per block, as the whole mask takes one per pixel.
    for (std::uint64_t by = part.y0 / step * step; by < part.y1; by += step)
      for (std::uint64_t bx = part.x0 / step * step; bx < part.x1; bx += step) {
        std::uint16_t v = 65535;
        if (!none) {
          const auto [sx, sy] =
              inv.back(static_cast<float>(bx) + 0.5f * fs, static_cast<float>(by) + 0.5f * fs);
          v = num::quant16(raster::sample_bilinear_u16(source, sx, sy, 1.0f));
        }
        for (std::uint64_t y = std::max(by, part.y0); y < std::min(by + step, part.y1); ++y)
          for (std::uint64_t x = std::max(bx, part.x0); x < std::min(bx + step, part.x1); ++x)
            e[(y - ty) * TILE + (x - tx)] = v;
      }
    made[n] = std::move(tw);
  });
  for (std::size_t n = 0; n < slots.size(); ++n) out.set_tile(slots[n], std::move(*made[n]));
  return out;
}

raster::MaskRaster apply_to_raster(const raster::MaskRaster& source, const FreeTransform& t) {
  const std::uint64_t w = source.width(), h = source.height();
  if (const WholeShift shift = whole_shift(t); shift.exact)
    return raster::placed(source, w, h, shift.dx, shift.dy, std::uint16_t{65535});
  if (t.scale_x == 0.0f || t.scale_y == 0.0f) return raster::new_mask(w, h, 65535);
  const Inverse inv(t);
  return raster::build_tiles(w, h, std::uint16_t{65535}, [&](std::uint64_t x, std::uint64_t y) {
    const auto [sx, sy] = inv.back(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
    return num::quant16(raster::sample_bilinear_u16(source, sx, sy, 1.0f));
  });
}

raster::Rect content_bounds(const Rgba16Raster& r) {
  return raster::alpha_bounds(r);
}

Rgba sample(const Rgba16Raster& r, float x, float y) {
  return raster::sample_bilinear_rgba16(r, x, y);
}

Rgba sample(const raster::RgbaRaster& r, float x, float y) {
  return raster::sample_bilinear_rgba(r, x, y);
}

}  // namespace transform
