#include "transform/free.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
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

  // One sample for the output square at (x, y) with side `step`, at its centre, read from
  // `level`, the source reduced `factor` times; false when nothing covers it.
  bool cover_block(const Rgba16Raster& level, float factor, float step, float x, float y,
                   Rgba& p) const {
    const auto [cx, cy] = inv.back(x + 0.5f * step, y + 0.5f * step);
    // Beyond one level pixel from the source all four neighbours lie outside it.
    const float r = factor + 1.0f;
    if (!(cx > -r && cy > -r && cx < src_w + r && cy < src_h + r)) return false;
    p = sample_in_tile(level, widen, static_cast<float>(level.width()) - 1.0f,
                       static_cast<float>(level.height()) - 1.0f, cx / factor, cy / factor);
    return p[3] > 0.0f;
  }

  // Every pixel of `part` (inside the tile at tx, ty) one sample of its own.
  void draw(const Rgba16Raster& source, const raster::Rect& part, std::uint64_t tx,
            std::uint64_t ty, std::span<Rgba16, raster::TILE_LEN> e) const {
    float a = 0.0f;
    std::array<float, 3> c{};
    for (std::uint64_t y = part.y0; y < part.y1; ++y) {
      const auto fy = static_cast<float>(y);
      if (!(lo_y <= fy + 1.0f && fy <= hi_y)) continue;
      for (std::uint64_t x = part.x0; x < part.x1; ++x) {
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
  void draw_blocks(const Rgba16Raster& level, float factor, std::uint64_t step,
                   const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
                   std::span<Rgba16, raster::TILE_LEN> e) const {
    Rgba p{};
    const auto fs = static_cast<float>(step);
    for (std::uint64_t by = part.y0 / step * step; by < part.y1; by += step) {
      for (std::uint64_t bx = part.x0 / step * step; bx < part.x1; bx += step) {
        if (!cover_block(level, factor, fs, static_cast<float>(bx), static_cast<float>(by), p))
          continue;
        const float a = p[3];
        const std::array<float, 3> c{p[0], p[1], p[2]};
        // Covered to within half a 16-bit step, the block is its colour whatever lies under it
        // (source-over gives that colour to the rounding): one value for all its pixels.
        const bool opaque = a >= OPAQUE;
        const Rgba16 solid{num::quant16(c[0]), num::quant16(c[1]), num::quant16(c[2]), 65535};
        for (std::uint64_t y = std::max(by, part.y0); y < std::min(by + step, part.y1); ++y)
          for (std::uint64_t x = std::max(bx, part.x0); x < std::min(bx + step, part.x1); ++x) {
            Rgba16& o = e[(y - ty) * TILE + (x - tx)];
            o = opaque ? solid : over(o, a, c);
          }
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
  return rebuild_in_rect(
      base, rs.reach_rect,
      [&](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
          std::span<Rgba16, raster::TILE_LEN> e) { rs.draw(source, part, tx, ty, e); });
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

std::uint64_t window_step(std::uint64_t step) {
  return std::bit_floor(std::clamp<std::uint64_t>(step, 1, MAX_WINDOW_STEP));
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
  if (step == 1)
    return rebuild_in_window(
        base, shown, window.rect, rs.reach_rect,
        [&](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
            std::span<Rgba16, raster::TILE_LEN> e) { rs.draw(level0, part, tx, ty, e); });
  // The level whose pixel is about what one block spans of the source (a mipmap's choice),
  // so that a single sample stands for the block; a shrinking transform takes a coarser one.
  const float spans = static_cast<float>(step) /
                      std::max(std::min(std::abs(t.scale_x), std::abs(t.scale_y)), 0.001f);
  const unsigned n = std::min<unsigned>(
      MAX_LEVEL, static_cast<unsigned>(std::max(std::floor(std::log2(spans)), 0.0f)));
  const Rgba16Raster coarse = source.level(n);
  const auto factor = static_cast<float>(std::uint64_t{1} << n);
  return rebuild_in_window(base, shown, window.rect, rs.reach_rect,
                           [&](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
                               std::span<Rgba16, raster::TILE_LEN> e) {
                             rs.draw_blocks(coarse, factor, step, part, tx, ty, e);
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
