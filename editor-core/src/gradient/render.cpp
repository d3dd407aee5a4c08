#include "gradient/render.hpp"

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "blend.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/filtered.hpp"

namespace gradient {

namespace {

using raster::TILE;

constexpr float TWO_PI = 6.2831855f;

// Four lanes side by side: g++ 12 at -O2 vectorises no loop of unknown length, so the row loops
// below take four pixels a step in these types, a row's last few one at a time.
using Lanes = float __attribute__((vector_size(16)));
using Words = std::uint32_t __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
constexpr Lanes FIRST_FOUR = {0.0f, 1.0f, 2.0f, 3.0f};

void store_lanes(float* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}
Lanes abs_lanes(Lanes v) {
  Words w;
  std::memcpy(&w, &v, sizeof w);
  w &= 0x7fffffffu;
  std::memcpy(&v, &w, sizeof v);
  return v;
}

template <class T>
[[gnu::always_inline]] inline T lowbias32(T x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// The dither noise with its scale's reciprocal made once and a row's share of the hash made once
// per row.
struct Dither {
  float inv;
  explicit Dither(float scale) : inv(1.0f / std::max(scale, 0.001f)) {}
  std::uint32_t row(std::uint64_t y) const {
    return num::sat_cast<std::uint32_t>(static_cast<float>(y) * inv) * 0x85ebca6bu;
  }
  static float from_hash(std::uint32_t xi, std::uint32_t row_hash) {
    const std::uint32_t h1 = lowbias32((xi * 0x9e3779b9u) ^ row_hash);
    const std::uint32_t h2 = lowbias32(h1 ^ 0x27d4eb2fu);
    // The sum is below 2^25, so its signed conversion is the same float as the unsigned one.
    const float sum = static_cast<float>(static_cast<std::int32_t>((h1 >> 8) + (h2 >> 8)));
    return (sum * 0x1p-24f - 1.0f) / 255.0f;
  }
  [[gnu::always_inline]] static Lanes from_hash(Words xi, std::uint32_t row_hash) {
    const Words h1 = lowbias32((xi * 0x9e3779b9u) ^ row_hash);
    const Words h2 = lowbias32(h1 ^ 0x27d4eb2fu);
    const Lanes sum =
        __builtin_convertvector(__builtin_convertvector((h1 >> 8) + (h2 >> 8), Ints), Lanes);
    return (sum * 0x1p-24f - 1.0f) / 255.0f;
  }
  // The row's noise four pixels a step, as many as there are whole fours; how many it wrote.
  // Where the processor has AVX2 the same loop multiplies its words in one instruction each.
  [[gnu::always_inline]] std::size_t fours_of(std::uint32_t row_hash, std::int32_t base,
                                              std::size_t n, float* out) const {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const Lanes v = (static_cast<float>(base + static_cast<std::int32_t>(i)) + FIRST_FOUR) * inv;
      const Words xi = __builtin_convertvector(__builtin_convertvector(v, Ints), Words);
      store_lanes(out + i, from_hash(xi, row_hash));
    }
    return i;
  }
  std::size_t fours(std::uint32_t row_hash, std::int32_t base, std::size_t n, float* out) const {
    return fours_of(row_hash, base, n, out);
  }
  [[gnu::target("avx2")]] std::size_t fours_wide(std::uint32_t row_hash, std::int32_t base,
                                                 std::size_t n, float* out) const {
    return fours_of(row_hash, base, n, out);
  }
  float noise(std::uint32_t row_hash, std::uint64_t x) const {
    return from_hash(num::sat_cast<std::uint32_t>(static_cast<float>(x) * inv), row_hash);
  }
  // noise(row_hash, x0 + i) for i < n. Where every x * inv stays below 2^31 the saturating
  // conversion is a plain one, and the loop vectorises.
  void row(std::uint32_t row_hash, std::uint64_t x0, std::size_t n, float* out) const {
    if (!(static_cast<float>(x0 + n) * inv < 2147483648.0f) || x0 + n >= (1u << 24)) {
      for (std::size_t i = 0; i < n; ++i) out[i] = noise(row_hash, x0 + i);
      return;
    }
    const auto base = static_cast<std::int32_t>(x0);
    static const bool wide = __builtin_cpu_supports("avx2");
    std::size_t i = wide ? fours_wide(row_hash, base, n, out) : fours(row_hash, base, n, out);
    for (; i < n; ++i) {
      const float v = static_cast<float>(base + static_cast<std::int32_t>(i)) * inv;
      out[i] = from_hash(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), row_hash);
    }
  }
};

// The per-line constants of position(), made once per render.
struct Geometry {
  float sx = 0, sy = 0, nx = 0, ny = 0, inv_len2 = 0, inv_ratio = 1;
  std::uint8_t shape = 0;
  bool degenerate = false, reverse = false;

  explicit Geometry(const GradientLine& l)
      : sx(l.start[0]),
        sy(l.start[1]),
        nx(l.end[0] - l.start[0]),
        ny(l.end[1] - l.start[1]),
        shape(l.shape),
        reverse(l.reverse) {
    const float len2 = nx * nx + ny * ny;
    degenerate = !(len2 >= 1e-6f);
    inv_len2 = degenerate ? 0.0f : 1.0f / len2;
    inv_ratio = 1.0f / std::max(l.ratio, 0.01f);
  }

  float at(float px, float py) const {
    float t = 1.0f;
    if (!degenerate) {
      const float rx = px - sx, ry = py - sy;
      const float along = (rx * nx + ry * ny) * inv_len2;
      const float across = (ry * nx - ny * rx) * inv_len2;
      switch (shape) {
        case static_cast<std::uint8_t>(Shape::Linear):
          t = along;
          break;
        case static_cast<std::uint8_t>(Shape::Angle): {
          float a = std::fmod(-std::atan2(across, along), TWO_PI);
          if (a < 0.0f) a += TWO_PI;
          t = 1.0f - a / TWO_PI;
          break;
        }
        case static_cast<std::uint8_t>(Shape::Reflected):
          t = std::fabs(along);
          break;
        case static_cast<std::uint8_t>(Shape::Diamond):
          t = std::max(std::fabs(along), std::fabs(across * inv_ratio));
          break;
        default: {  // Radial, and any unknown shape number
          const float q = across * inv_ratio;
          t = std::sqrt(along * along + q * q);
          break;
        }
      }
    }
    return finish(t);
  }
  float finish(float t) const {
    t = std::clamp(t, 0.0f, 1.0f);
    return reverse ? 1.0f - t : t;
  }
  // finish() of four lanes, as std::clamp takes them (a NaN stays one).
  Lanes finish(Lanes t) const {
    const Lanes zero{}, one = zero + 1.0f;
    t = t < zero ? zero : (one < t ? one : t);
    return reverse ? one - t : t;
  }

  // at(x0 + i + 0.5, y + 0.5) for i < n, the shape chosen once for the row so that the loops of
  // the shapes other than Angle vectorise. Columns below 2^24 are exact in either conversion.
  void row(std::uint64_t x0, std::uint64_t y, std::size_t n, float* out) const {
    const float py = static_cast<float>(y) + 0.5f;
    if (degenerate || shape == static_cast<std::uint8_t>(Shape::Angle) || x0 + n >= (1u << 24)) {
      for (std::size_t i = 0; i < n; ++i) out[i] = at(static_cast<float>(x0 + i) + 0.5f, py);
      return;
    }
    const auto base = static_cast<std::int32_t>(x0);
    const float ry = py - sy;
    // The same arithmetic on four lanes and on one; a row's last pixels take the one.
    const auto run = [&](auto t_of) {
      std::size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        const Lanes rx =
            (static_cast<float>(base + static_cast<std::int32_t>(i)) + FIRST_FOUR) + 0.5f - sx;
        const Lanes along = (rx * nx + ry * ny) * inv_len2;
        const Lanes across = (ry * nx - ny * rx) * inv_len2;
        store_lanes(out + i, finish(t_of(along, across)));
      }
      for (; i < n; ++i) {
        const float rx = static_cast<float>(base + static_cast<std::int32_t>(i)) + 0.5f - sx;
        const float along = (rx * nx + ry * ny) * inv_len2;
        const float across = (ry * nx - ny * rx) * inv_len2;
        out[i] = finish(t_of(along, across));
      }
    };
    switch (shape) {
      case static_cast<std::uint8_t>(Shape::Linear):
        run([](auto along, auto) { return along; });
        break;
      case static_cast<std::uint8_t>(Shape::Reflected):
        run([](auto along, auto) { return fabs_of(along); });
        break;
      case static_cast<std::uint8_t>(Shape::Diamond):
        run([&](auto along, auto across) {
          const auto a = fabs_of(along), b = fabs_of(across * inv_ratio);
          return a < b ? b : a;  // std::max's choice
        });
        break;
      default:
        run([&](auto along, auto across) {
          const auto q = across * inv_ratio;
          return sqrt_of(along * along + q * q);
        });
        break;
    }
  }
  static float fabs_of(float v) { return std::fabs(v); }
  static Lanes fabs_of(Lanes v) { return abs_lanes(v); }
  static float sqrt_of(float v) { return std::sqrt(v); }
  // The processor's four-lane root: correctly rounded, the same bits as std::sqrt of each.
  static Lanes sqrt_of(Lanes v) {
    const __m128 r = _mm_sqrt_ps(reinterpret_cast<__m128>(v));
    return reinterpret_cast<Lanes>(r);
  }
};

// Table position of t: entry k and the fraction towards k + 1.
struct Lookup {
  std::size_t k;
  float f;
};
Lookup lookup(float t) {
  const float v = t * static_cast<float>(TABLE_LEN - 1);
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(v), TABLE_LEN - 2);
  return {k, v - static_cast<float>(k)};
}
float read(const std::vector<float>& table, const Lookup& l) {
  return table[l.k] + l.f * (table[l.k + 1] - table[l.k]);
}

// The colour table and the alpha table side by side, an entry's four channels in one vector, so
// that a pixel's lookup reads two vectors and interpolates its four channels in one step: the
// same arithmetic as read() channel by channel.
std::vector<Lanes> rgba_table(const SampledGradient& s) {
  std::vector<Lanes> out(TABLE_LEN);
  for (std::size_t k = 0; k < TABLE_LEN; ++k)
    out[k] = Lanes{s.colors[k][0], s.colors[k][1], s.colors[k][2], s.alpha[k]};
  return out;
}
Lanes read(const std::vector<Lanes>& table, const Lookup& l) {
  return table[l.k] + l.f * (table[l.k + 1] - table[l.k]);
}
// The dither added to the colour lanes and std::clamp(., 0, 1) of them, as it takes them (a NaN
// stays one); alpha as it is.
Lanes dithered(Lanes v, float noise) {
  const Lanes zero{}, one = zero + 1.0f, d = v + noise;
  const Ints colour = {-1, -1, -1, 0};
  return colour ? (d < zero ? zero : (one < d ? one : d)) : v;
}

bool all_zero(const raster::TileBuf<std::uint16_t>& t) {
  const auto e = t.elems();
  return std::all_of(e.begin(), e.end(), [](std::uint16_t v) { return v == 0; });
}

constexpr float INV16 = 1.0f / 65535.0f;

// clamp(v, 0, 1) x 65535 + 0.5, truncated; NaN stores 0 (num::quant16's rule, without its
// saturating conversion: the clamped value cannot leave the range).
inline std::uint16_t store16(float v) {
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return static_cast<std::uint16_t>(c * 65535.0f + 0.5f);
}
inline std::array<std::uint16_t, 4> store16(Lanes v) {
  using Shorts = std::uint16_t __attribute__((vector_size(8)));
  const Lanes zero{}, one = zero + 1.0f;
  const Lanes c = v > zero ? (v < one ? v : one) : zero;
  const Shorts h =
      __builtin_convertvector(__builtin_convertvector(c * 65535.0f + 0.5f, Ints), Shorts);
  std::array<std::uint16_t, 4> out;
  std::memcpy(out.data(), &h, sizeof out);
  return out;
}

// What differs between the three kernels: the source pixel at a table lookup, and how a stored
// element becomes a backdrop and back.
enum class Kind : std::uint8_t { Pixels, KPlane, Mask };

// The gradient over `target`. With a window, only its part of the output is drawn, into `shown`
// (the output as last drawn, of the target's size), whose pixels outside the window stay: each
// step x step block takes the pixel at its centre, worked out from the target there.
template <Kind K, class T>
raster::Raster<T> run(const raster::Raster<T>& target, const GradientParams& p,
                      const raster::MaskRaster* selection, const SampledGradient& s,
                      const GradientLine& line, float scale,
                      const raster::Raster<T>* shown = nullptr,
                      const raster::Window* window = nullptr) {
  const bool windowed =
      window && shown && shown->width() == target.width() && shown->height() == target.height();
  raster::Raster<T> out = windowed ? *shown : target;
  if (!(p.opacity > 0.0f)) return windowed ? target : out;
  if (K == Kind::KPlane && s.k.size() != TABLE_LEN) return windowed ? target : out;
  if (selection && (selection->width() != target.width() || selection->height() != target.height()))
    selection = nullptr;
  const Geometry geo(line);
  const Dither noise(scale);
  const float opacity = std::min(p.opacity, 1.0f);
  const bool dither = p.dither && K != Kind::KPlane;
  // Normal mode at full opacity over no selection with an opaque gradient: every pixel becomes
  // the source exactly (the composite's own shortcut), so the backdrop is neither read nor
  // blended, and whole tiles are written without copying them first.
  const bool replaces = p.blend == 0 && opacity >= 1.0f && !selection &&
                        std::ranges::all_of(s.alpha, [](float a) { return a >= 1.0f; });
  const std::uint64_t W = target.width(), H = target.height();
  const std::uint64_t step = windowed ? raster::window_step(window->step) : 1;
  const raster::Rect part =
      windowed ? raster::Rect{std::min(window->rect.x0, W), std::min(window->rect.y0, H),
                              std::min(window->rect.x1, W), std::min(window->rect.y1, H)}
               : raster::Rect{0, 0, W, H};
  std::vector<Lanes> rgba;
  if constexpr (K == Kind::Pixels) rgba = rgba_table(s);
  // Pixels of row y from column x on, whose elements `e` hold the backdrop and take the result;
  // `sel` the selection's coverage from x, or empty. All n of them, or with `gather` (a
  // std::true_type) only the m at the increasing offsets `at` (below n).
  const auto draw_row = [&](auto gather, T* e, std::span<const std::uint16_t> sel, std::uint64_t x,
                            std::uint64_t y, std::size_t n, const std::uint16_t* at,
                            std::size_t m) {
    constexpr bool GATHER = decltype(gather)::value;
    const auto ix = [&](std::size_t k) -> std::size_t { return GATHER ? std::size_t{at[k]} : k; };
    std::array<blend::Rgba, TILE> back, src;
    std::array<float, TILE> ts, nz;
    geo.row(x, y, n, ts.data());
    if (dither) noise.row(noise.row(y), x, n, nz.data());
    // Taken to the front in place: each offset is at least its index.
    if constexpr (GATHER) {
      for (std::size_t k = 0; k < m; ++k) {
        ts[k] = ts[at[k]];
        if (dither) nz[k] = nz[at[k]];
      }
    } else {
      m = n;
    }
    if constexpr (K == Kind::Pixels) {
      for (std::size_t i = 0; i < m; ++i) {
        Lanes v = read(rgba, lookup(ts[i]));
        if (dither) v = dithered(v, nz[i]);
        if (replaces) {
          v[3] = 1.0f;
          e[ix(i)] = store16(v);
        } else {
          store_lanes(src[i].data(), v);
          back[i] = {
              static_cast<float>(e[ix(i)][0]) * INV16, static_cast<float>(e[ix(i)][1]) * INV16,
              static_cast<float>(e[ix(i)][2]) * INV16, static_cast<float>(e[ix(i)][3]) * INV16};
        }
      }
    } else {
      for (std::size_t i = 0; i < m; ++i) {
        const float t = ts[i];
        const Lookup l = lookup(t);
        const float a = read(s.alpha, l);
        if constexpr (K == Kind::KPlane) {
          const float k = read(s.k, l);
          src[i] = {k, k, k, a};
        } else {
          const float g = read(s.luminance, l);
          src[i] = {g, g, g, a};
        }
        if (dither)
          for (int c = 0; c < 3; ++c) src[i][c] = std::clamp(src[i][c] + nz[i], 0.0f, 1.0f);
        if (replaces) {
          back[i] = {src[i][0], src[i][1], src[i][2], 1.0f};
          continue;
        }
        if constexpr (K == Kind::Mask) {
          const float m = static_cast<float>(e[ix(i)]) * INV16;
          back[i] = {m, m, m, 1.0f};
        } else {
          back[i] = {
              static_cast<float>(e[ix(i)][0]) * INV16, static_cast<float>(e[ix(i)][1]) * INV16,
              static_cast<float>(e[ix(i)][2]) * INV16, static_cast<float>(e[ix(i)][3]) * INV16};
        }
      }
    }
    if (replaces) {
      if constexpr (K == Kind::Pixels) return;  // the row is written
      // back already holds the result.
    } else if (sel.empty()) {
      blend::composite_row(std::span(back.data(), m), std::span(src.data(), m), p.blend, opacity);
    } else {
      for (std::size_t i = 0; i < m; ++i) {
        const float amount = opacity * static_cast<float>(sel[ix(i)]) * INV16;
        if (amount > 0.0f) back[i] = blend::composite(back[i], src[i], p.blend, amount);
      }
    }
    for (std::size_t i = 0; i < m; ++i) {
      if constexpr (K == Kind::Mask) {
        e[ix(i)] = store16(back[i][0]);
      } else {
        e[ix(i)] = {store16(back[i][0]), store16(back[i][1]), store16(back[i][2]),
                    store16(back[i][3])};
      }
    }
  };
  job::parallel_for(target.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    const std::uint64_t x0 = target.slot_x0(slot), y0 = target.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + TILE, W), y1 = std::min(y0 + TILE, H);
    if (x0 >= x1 || y0 >= y1) return;
    // What the view shows of the tile; a tile outside it keeps its drawn pixels.
    const std::uint64_t px0 = std::max(x0, part.x0), py0 = std::max(y0, part.y0);
    const std::uint64_t px1 = std::min(x1, part.x1), py1 = std::min(y1, part.y1);
    if (px0 >= px1 || py0 >= py1) return;
    const bool none_selected = selection && all_zero(selection->tile(slot));
    const std::span<const std::uint16_t> sel =
        selection ? std::span<const std::uint16_t>(selection->tile(slot).elems())
                  : std::span<const std::uint16_t>();
    const auto sel_at = [&](std::size_t at) { return sel.empty() ? sel : sel.subspan(at); };
    auto w = raster::TileWriter<T>::for_overwrite();
    if (!windowed) {
      if (none_selected) return;
      if (!replaces || x1 - x0 < TILE || y1 - y0 < TILE)
        raster::copy_tile(target.tile(slot).elems(), w.elems());
      for (std::uint64_t y = y0; y < y1; ++y) {
        const std::size_t row = (y - y0) * TILE;
        draw_row(std::false_type{}, w.elems().data() + row, sel_at(row), x0, y, x1 - x0, nullptr,
                 0);
      }
      out.set_tile(slot, std::move(w));
      return;
    }
    // Without a selected pixel the tile is the target's, wherever the window lies.
    if (none_selected) {
      out.share_tile_from(target, slot);
      return;
    }
    // A tile the view's part covers whole is written whole; any other keeps its drawn pixels.
    if (px0 != x0 || py0 != y0 || px1 != x1 || py1 != y1 || x1 - x0 < TILE || y1 - y0 < TILE)
      raster::copy_tile(out.tile(slot).elems(), w.elems());
    const auto& from = target.tile(slot).elems();
    // The blocks meeting the view's part, at multiples of the step; the row of their centres
    // worked out from its first block on, each block then taking its centre's pixel, and the
    // row of blocks put into each of the block's rows.
    const std::uint64_t bx0 = px0 / step * step;
    std::array<T, TILE> line, blocks;
    std::array<std::uint16_t, TILE> centres;
    std::size_t blocks_in_row = 0;
    for (std::uint64_t bx = bx0; bx < px1; bx += step)
      centres[blocks_in_row++] = static_cast<std::uint16_t>(std::min(bx + step / 2, px1 - 1) - bx0);
    for (std::uint64_t by = py0 / step * step; by < py1; by += step) {
      const std::uint64_t yc = std::min(by + step / 2, py1 - 1);
      const std::size_t row = (yc - y0) * TILE;
      const std::size_t n = px1 - bx0;
      std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(row + (bx0 - x0)), n, line.begin());
      draw_row(std::true_type{}, line.data(), sel_at(row + (bx0 - x0)), bx0, yc, n, centres.data(),
               blocks_in_row);
      for (std::uint64_t bx = bx0; bx < px1; bx += step) {
        const std::uint64_t xa = std::max(bx, px0), xb = std::min(bx + step, px1);
        std::fill_n(blocks.begin() + static_cast<std::ptrdiff_t>(xa - x0), xb - xa,
                    line[std::min(bx + step / 2, px1 - 1) - bx0]);
      }
      for (std::uint64_t y = std::max(by, py0); y < std::min(by + step, py1); ++y)
        std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(px0 - x0), px1 - px0,
                    w.elems().begin() + static_cast<std::ptrdiff_t>((y - y0) * TILE + (px0 - x0)));
    }
    out.set_tile(slot, std::move(w));
  });
  return out;
}

}  // namespace

float position(const GradientLine& line, float px, float py) {
  return Geometry(line).at(px, py);
}

float dither_noise(std::uint64_t x, std::uint64_t y, float scale) {
  const Dither d(scale);
  return d.noise(d.row(y), x);
}

raster::Rgba16Raster tile_kernel(const raster::Rgba16Raster& target, const GradientParams& p,
                                 const raster::MaskRaster* selection, const SampledGradient& s,
                                 const GradientLine& line, float scale) {
  return run<Kind::Pixels>(target, p, selection, s, line, scale);
}

raster::Rgba16Raster k_plane_kernel(const raster::Rgba16Raster& target, const GradientParams& p,
                                    const raster::MaskRaster* selection, const SampledGradient& s,
                                    const GradientLine& line, float scale) {
  return run<Kind::KPlane>(target, p, selection, s, line, scale);
}

raster::MaskRaster mask_kernel(const raster::MaskRaster& target, const GradientParams& p,
                               const raster::MaskRaster* selection, const SampledGradient& s,
                               const GradientLine& line, float scale) {
  return run<Kind::Mask>(target, p, selection, s, line, scale);
}

namespace {

GradientLine scaled(GradientLine l, float scale) {
  l.start = {l.start[0] * scale, l.start[1] * scale};
  l.end = {l.end[0] * scale, l.end[1] * scale};
  return l;
}

// render_pixels, whole (no window) or for a window into `shown`.
PixelTarget pixels_of(const PixelTarget& target, const PixelTarget* shown, const RenderParams& r,
                      color::ColorMode mode, color::WorkingSpace space,
                      const raster::MaskRaster* selection, float scale,
                      const raster::Window* window) {
  const SampledGradient s = make_sampled(r.gradient, mode, space, r.params.transparency);
  const GradientLine line = scaled(r.line, scale);
  const auto& px = target.pixels;
  const auto same_size = [&](const raster::Rgba16Raster& a) {
    return a.width() == px.width() && a.height() == px.height();
  };
  // A shown result of another size, or without the K plane the render makes, is drawn whole.
  const bool with_k = target.k_plane && mode == color::ColorMode::Cmyk && r.channels[3] &&
                      same_size(*target.k_plane);
  if (shown &&
      (!same_size(shown->pixels) || (with_k && !(shown->k_plane && same_size(*shown->k_plane)))))
    shown = nullptr;
  if (!shown) window = nullptr;
  PixelTarget out{run<Kind::Pixels>(px, r.params, selection, s, line, scale,
                                    shown ? &shown->pixels : nullptr, window),
                  target.k_plane};
  if (with_k)
    out.k_plane = run<Kind::KPlane>(*target.k_plane, r.params, selection, s, line, scale,
                                    shown ? &*shown->k_plane : nullptr, window);
  const raster::Rect area = window ? window->rect : raster::Rect{0, 0, px.width(), px.height()};
  raster::restore_channels(out.pixels, px, {r.channels[0], r.channels[1], r.channels[2]}, area);
  if (with_k && out.k_plane && !(r.channels[0] && r.channels[1] && r.channels[2]))
    raster::match_alpha(*out.k_plane, out.pixels, area);
  return out;
}

}  // namespace

PixelTarget render_pixels(const PixelTarget& target, const RenderParams& r, color::ColorMode mode,
                          color::WorkingSpace space, const raster::MaskRaster* selection,
                          float scale) {
  return pixels_of(target, nullptr, r, mode, space, selection, scale, nullptr);
}

PixelTarget render_pixels_in(const PixelTarget& target, const PixelTarget& shown,
                             const RenderParams& r, color::ColorMode mode,
                             color::WorkingSpace space, const raster::MaskRaster* selection,
                             float scale, const raster::Window& window) {
  return pixels_of(target, &shown, r, mode, space, selection, scale, &window);
}

raster::MaskRaster render_mask(const raster::MaskRaster& target, const RenderParams& r,
                               color::ColorMode mode, color::WorkingSpace space,
                               const raster::MaskRaster* selection, float scale) {
  const SampledGradient s = make_sampled(r.gradient, mode, space, r.params.transparency);
  return mask_kernel(target, r.params, selection, s, scaled(r.line, scale), scale);
}

raster::MaskRaster render_mask_in(const raster::MaskRaster& target, const raster::MaskRaster& shown,
                                  const RenderParams& r, color::ColorMode mode,
                                  color::WorkingSpace space, const raster::MaskRaster* selection,
                                  float scale, const raster::Window& window) {
  const SampledGradient s = make_sampled(r.gradient, mode, space, r.params.transparency);
  return run<Kind::Mask>(target, r.params, selection, s, scaled(r.line, scale), scale, &shown,
                         &window);
}

}  // namespace gradient
