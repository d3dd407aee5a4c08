#include "gradient/render.hpp"

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>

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

template <Kind K, class T>
raster::Raster<T> run(const raster::Raster<T>& target, const GradientParams& p,
                      const raster::MaskRaster* selection, const SampledGradient& s,
                      const GradientLine& line, float scale) {
  raster::Raster<T> out = target;
  if (!(p.opacity > 0.0f)) return out;
  if (K == Kind::KPlane && s.k.size() != TABLE_LEN) return out;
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
  std::vector<Lanes> rgba;
  if constexpr (K == Kind::Pixels) rgba = rgba_table(s);
  job::parallel_for(target.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    if (selection && all_zero(selection->tile(slot))) return;
    const std::uint64_t x0 = target.slot_x0(slot), y0 = target.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + TILE, W), y1 = std::min(y0 + TILE, H);
    if (x0 >= x1 || y0 >= y1) return;
    auto w = raster::TileWriter<T>::for_overwrite();
    if (!replaces || x1 - x0 < TILE || y1 - y0 < TILE)
      raster::copy_tile(target.tile(slot).elems(), w.elems());
    const std::span<const std::uint16_t> sel =
        selection ? std::span<const std::uint16_t>(selection->tile(slot).elems())
                  : std::span<const std::uint16_t>();
    std::array<blend::Rgba, TILE> back, src;
    std::array<float, TILE> ts, nz;
    for (std::uint64_t y = y0; y < y1; ++y) {
      const std::size_t row = (y - y0) * TILE;
      const std::uint32_t row_hash = noise.row(y);
      const std::size_t n = x1 - x0;
      geo.row(x0, y, n, ts.data());
      if (dither) noise.row(row_hash, x0, n, nz.data());
      if constexpr (K == Kind::Pixels) {
        for (std::size_t i = 0; i < n; ++i) {
          Lanes v = read(rgba, lookup(ts[i]));
          if (dither) v = dithered(v, nz[i]);
          if (replaces) {
            v[3] = 1.0f;
            w.elems()[row + i] = store16(v);
          } else {
            store_lanes(src[i].data(), v);
            const T& e = w.elems()[row + i];
            back[i] = {static_cast<float>(e[0]) * INV16, static_cast<float>(e[1]) * INV16,
                       static_cast<float>(e[2]) * INV16, static_cast<float>(e[3]) * INV16};
          }
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) {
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
          const T& e = w.elems()[row + i];
          if constexpr (K == Kind::Mask) {
            const float m = static_cast<float>(e) * INV16;
            back[i] = {m, m, m, 1.0f};
          } else {
            back[i] = {static_cast<float>(e[0]) * INV16, static_cast<float>(e[1]) * INV16,
                       static_cast<float>(e[2]) * INV16, static_cast<float>(e[3]) * INV16};
          }
        }
      }
      if (replaces) {
        if constexpr (K == Kind::Pixels) continue;  // the row is written
        // back already holds the result.
      } else if (sel.empty()) {
        blend::composite_row(std::span(back.data(), n), std::span(src.data(), n), p.blend, opacity);
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          const float amount = opacity * static_cast<float>(sel[row + i]) * INV16;
          if (amount > 0.0f) back[i] = blend::composite(back[i], src[i], p.blend, amount);
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        T& e = w.elems()[row + i];
        if constexpr (K == Kind::Mask) {
          e = store16(back[i][0]);
        } else {
          e = {store16(back[i][0]), store16(back[i][1]), store16(back[i][2]), store16(back[i][3])};
        }
      }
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

}  // namespace

PixelTarget render_pixels(const PixelTarget& target, const RenderParams& r, color::ColorMode mode,
                          color::WorkingSpace space, const raster::MaskRaster* selection,
                          float scale) {
  const SampledGradient s = make_sampled(r.gradient, mode, space, r.params.transparency);
  const GradientLine line = scaled(r.line, scale);
  PixelTarget out{tile_kernel(target.pixels, r.params, selection, s, line, scale), target.k_plane};
  const auto& px = target.pixels;
  if (target.k_plane && mode == color::ColorMode::Cmyk && r.channels[3] &&
      target.k_plane->width() == px.width() && target.k_plane->height() == px.height())
    out.k_plane = k_plane_kernel(*target.k_plane, r.params, selection, s, line, scale);
  raster::restore_channels(out.pixels, px, {r.channels[0], r.channels[1], r.channels[2]},
                           {0, 0, px.width(), px.height()});
  return out;
}

raster::MaskRaster render_mask(const raster::MaskRaster& target, const RenderParams& r,
                               color::ColorMode mode, color::WorkingSpace space,
                               const raster::MaskRaster* selection, float scale) {
  const SampledGradient s = make_sampled(r.gradient, mode, space, r.params.transparency);
  return mask_kernel(target, r.params, selection, s, scaled(r.line, scale), scale);
}

}  // namespace gradient
