#include "transform/free.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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
  std::vector<raster::TileWriter<Rgba16>> made(slots.size());
  job::parallel_for(slots.size(), [&](std::size_t n) {
    const std::size_t slot = slots[n];
    raster::TileWriter<Rgba16> w = raster::TileWriter<Rgba16>::for_overwrite();
    std::ranges::copy(base.tile(slot).elems(), w.elems().begin());
    const std::uint64_t tx = base.slot_x0(slot), ty = base.slot_y0(slot);
    const raster::Rect part{std::max(tx, r.x0), std::max(ty, r.y0), std::min(tx + TILE, r.x1),
                            std::min(ty + TILE, r.y1)};
    body(part, tx, ty, w.elems());
    made[n] = std::move(w);
  });
  for (std::size_t n = 0; n < slots.size(); ++n) out.set_tile(slots[n], std::move(made[n]));
  return out;
}

Rgba16Raster shift_pixels(const Rgba16Raster& source, const ContentRect& rect,
                          const Rgba16Raster& base, std::int64_t dx, std::int64_t dy) {
  const std::uint64_t w = base.width(), h = base.height();
  const raster::Rect r{clamp_to(add(rect.x0, dx), w), clamp_to(add(rect.y0, dy), h),
                       clamp_to(add(rect.x1, dx), w), clamp_to(add(rect.y1, dy), h)};
  const auto sw = static_cast<std::int64_t>(source.width()),
             sh = static_cast<std::int64_t>(source.height());
  return rebuild_in_rect(
      base, r,
      [&](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
          std::span<Rgba16, raster::TILE_LEN> e) {
        for (std::uint64_t y = part.y0; y < part.y1; ++y) {
          const std::int64_t sy = static_cast<std::int64_t>(y) - dy;
          if (sy < 0 || sy >= sh) continue;
          for (std::uint64_t x = part.x0; x < part.x1; ++x) {
            const std::int64_t sx = static_cast<std::int64_t>(x) - dx;
            if (sx < 0 || sx >= sw) continue;
            const Rgba16 p =
                source.get(static_cast<std::uint64_t>(sx), static_cast<std::uint64_t>(sy));
            const float a = std::min(num::widen16(p[3]), 1.0f);
            if (a <= 0.0f) continue;
            Rgba16& o = e[(y - ty) * TILE + (x - tx)];
            o = a >= 1.0f
                    ? p
                    : over(o, a, {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2])});
          }
        }
      });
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

Rgba16Raster apply_free_transform(const Rgba16Raster& source, const ContentRect& rect,
                                  const Rgba16Raster& base, const FreeTransform& t) {
  if (const WholeShift shift = whole_shift(t); shift.exact)
    return shift_pixels(source, rect, base, shift.dx, shift.dy);
  if (t.scale_x == 0.0f || t.scale_y == 0.0f) return base;
  const Inverse inv(t);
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
  const float lo_x = std::floor(min_x) - m, lo_y = std::floor(min_y) - m;
  const float hi_x = std::ceil(max_x) + m, hi_y = std::ceil(max_y) + m;
  const std::uint64_t w = base.width(), h = base.height();
  const auto edge = [](float v, std::uint64_t n) {
    return std::min(num::sat_cast<std::uint64_t>(std::max(v, 0.0f)), n);
  };
  const raster::Rect r{edge(lo_x - 1.0f, w), edge(lo_y - 1.0f, h), edge(hi_x + 2.0f, w),
                       edge(hi_y + 2.0f, h)};
  const int n = supersampling(t);
  std::array<std::array<float, 2>, 16> offsets{};
  for (int k = 0; k < n * n; ++k)
    offsets[static_cast<std::size_t>(k)] = {(static_cast<float>(k % n) + 0.5f) / n,
                                            (static_cast<float>(k / n) + 0.5f) / n};
  const auto count = static_cast<std::size_t>(n * n);
  const float samples = static_cast<float>(n * n);
  const float* widen = widen_table().data();
  // A sample adds nothing unless it lies within half a pixel of the source, and the samples of a
  // pixel lie within 1 / min |scale| source pixels of its centre's image: a pixel whose centre
  // maps farther out than both keeps the base without sampling.
  const float reach =
      1.0f + 1.0f / std::max(std::min(std::abs(t.scale_x), std::abs(t.scale_y)), 0.001f);
  const float src_w = static_cast<float>(source.width()),
              src_h = static_cast<float>(source.height());
  const float last_x = static_cast<float>(source.width()) - 1.0f,
              last_y = static_cast<float>(source.height()) - 1.0f;
  return rebuild_in_rect(
      base, r,
      [&](const raster::Rect& part, std::uint64_t tx, std::uint64_t ty,
          std::span<Rgba16, raster::TILE_LEN> e) {
        for (std::uint64_t y = part.y0; y < part.y1; ++y) {
          const auto fy = static_cast<float>(y);
          if (!(lo_y <= fy + 1.0f && fy <= hi_y)) continue;
          for (std::uint64_t x = part.x0; x < part.x1; ++x) {
            const auto fx = static_cast<float>(x);
            if (!(lo_x <= fx + 1.0f && fx <= hi_x)) continue;
            const auto [cx, cy] = inv.back(fx + 0.5f, fy + 0.5f);
            if (!(cx > -reach && cy > -reach && cx < src_w + reach && cy < src_h + reach)) continue;
            float sum_a = 0.0f;
            std::array<float, 3> sum_c{};
            for (std::size_t k = 0; k < count; ++k) {
              const auto [sx, sy] = inv.back(fx + offsets[k][0], fy + offsets[k][1]);
              const Rgba p = sample_in_tile(source, widen, last_x, last_y, sx, sy);
              sum_a += p[3];
              for (int c = 0; c < 3; ++c) sum_c[static_cast<std::size_t>(c)] += p[3] * p[c];
            }
            const float a = sum_a / samples;
            if (!(a > 0.0f)) continue;
            for (float& c : sum_c) c /= sum_a;
            Rgba16& o = e[(y - ty) * TILE + (x - tx)];
            o = over(o, a, sum_c);
          }
        }
      });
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
