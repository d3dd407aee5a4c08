/*
 * Resamples a picture through a projective matrix that takes each destination point back to a
 * source point. The raster versions share one tile loop, which maps a grid of pixel centres,
 * judges from their spacing how many reads a pixel needs, and leaves reading and averaging to a
 * small kind struct for each pixel type. The 8-bit versions share a separate row loop with one
 * bilinear read per pixel, and a region is handled by folding its offset and step into the matrix.
 * Workers write separate tiles or rows, so they share only read-only input. The solver at the end
 * builds such a matrix from four point pairs.
 */
#include "perspective/warp.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster/geom.hpp"
#include "raster/sample.hpp"

namespace perspective {

namespace {

using raster::TILE;

// A source position, invalid by default, so an early return of {} means that nothing maps there.
struct GridPoint {
  double x = 0.0, y = 0.0;
  bool valid = false;
};

GridPoint map_centre(const Homography& m, double px, double py) {
  const double d = m[6] * px + m[7] * py + m[8];
  // Points at or behind the horizon have a denominator too small or negative to divide by. Written
  // as a negated comparison, the test rejects NaN as well.
  if (!(d > MIN_DENOMINATOR)) return {};
  return {(m[0] * px + m[1] * py + m[2]) / d, (m[3] * px + m[4] * py + m[5]) / d, true};
}

// Where the correction squeezes the picture one read per pixel would alias fine detail into
// moire, so squeezed pixels get a small grid of reads instead.
std::uint32_t reads_per_axis(const GridPoint& g, const GridPoint& r, const GridPoint& b) {
  // The distances between the source positions of neighbouring pixels tell how far one step right
  // or down travels in the source. A step of 2.5 source pixels rounds up to 3 reads per axis,
  // while an unscaled copy gives 1.
  const double dr = std::hypot(r.x - g.x, r.y - g.y), db = std::hypot(b.x - g.x, b.y - g.y);
  return num::sat_cast<std::uint32_t>(std::ceil(std::max(dr, db)));
}

// The tile loop of warp_rgba16, warp_rgba and warp_mask; `Kind` supplies sample(),
// fill_sample() and average() for its raster type.
template <class T, class Kind>
raster::Raster<T> warp_tiles(std::uint64_t width, std::uint64_t height, const Homography& m,
                             const T& fill, const Kind& kind) {
  raster::Raster<T> out = raster::Raster<T>::make(width, height, fill).value();
  const std::size_t slots = out.slot_count();
  job::parallel_for(slots, [&](std::size_t slot) {
    if (job::cancelled()) return;
    const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + TILE, width), y1 = std::min(y0 + TILE, height);
    if (x0 >= x1 || y0 >= y1) return;
    // One column and one row more than the tile, so that its last pixels also have a right and a
    // lower neighbour to measure against.
    const std::size_t gw = x1 - x0 + 1, gh = y1 - y0 + 1;
    std::vector<GridPoint> grid(gw * gh);
    for (std::size_t j = 0; j < gh; ++j)
      for (std::size_t i = 0; i < gw; ++i)
        grid[j * gw + i] =
            map_centre(m, static_cast<double>(x0 + i) + 0.5, static_cast<double>(y0 + j) + 0.5);
    raster::TileWriter<T> tile(fill);
    std::vector<typename Kind::Sample> samples;
    for (std::uint64_t y = y0; y < y1; ++y) {
      for (std::uint64_t x = x0; x < x1; ++x) {
        const std::size_t gi = (y - y0) * gw + (x - x0);
        const GridPoint& g = grid[gi];
        const GridPoint& r = grid[gi + 1];
        const GridPoint& b = grid[gi + gw];
        // The neighbours must be valid too, since without them the spacing is unknown. A skipped
        // pixel keeps the fill the tile started with.
        if (!g.valid || !r.valid || !b.valid) continue;  // nothing maps here
        const std::uint32_t n = reads_per_axis(g, r, b);
        samples.clear();
        if (n <= 1) {
          samples.push_back(kind.sample(g.x, g.y));
        } else {
          // Near the horizon the spacing grows without useful limit, so the cap keeps a pixel at
          // 16 reads at most.
          const std::uint32_t nn = std::min<std::uint32_t>(n, 4);
          for (std::uint32_t i = 0; i < nn; ++i)
            for (std::uint32_t j = 0; j < nn; ++j) {
              // Reads sit at the centres of equal sub-cells: with nn = 2 the offsets are 0.25 and
              // 0.75. Each goes through the matrix itself, so perspective inside the pixel is
              // kept.
              const GridPoint s = map_centre(m, static_cast<double>(x) + (j + 0.5) / nn,
                                             static_cast<double>(y) + (i + 0.5) / nn);
              // A sub-read that maps nowhere still counts as fill, so the average is always over
              // nn * nn samples.
              samples.push_back(s.valid ? kind.sample(s.x, s.y) : kind.fill_sample());
            }
        }
        tile[raster::Raster<T>::index_in_tile(x, y)] = kind.average(samples);
      }
    }
    out.set_tile(slot, std::move(tile));
  });
  return out;
}

raster::Rgba widen(const raster::Rgba16& p) {
  return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
}

raster::Rgba16 quant(const raster::Rgba& p) {
  return {num::quant16(p[0]), num::quant16(p[1]), num::quant16(p[2]), num::quant16(p[3])};
}

// Weighted by alpha, or clear reads off the picture's edge would darken the border.
raster::Rgba rgba_mean(std::span<const raster::Rgba> s) {
  float a = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
  for (const raster::Rgba& p : s) {
    a += p[3];
    r += p[3] * p[0];
    g += p[3] * p[1];
    b += p[3] * p[2];
  }
  // Avoids dividing by a vanishing alpha sum. Otherwise colour is divided by summed alpha but
  // alpha by the number of reads: one opaque red read among four clear ones gives pure red at
  // alpha 0.25 when s.size() is 4, that is one opaque and three clear.
  if (!(a > 1e-6f)) return {0.0f, 0.0f, 0.0f, 0.0f};
  return {r / a, g / a, b / a, a / static_cast<float>(s.size())};
}

struct Rgba16Kind {
  using Sample = raster::Rgba;
  const raster::Rgba16Raster& src;
  raster::Rgba fill;
  // Rounded here so that an untouched pixel round-trips exactly.
  Sample sample(double x, double y) const {
    return widen(
        quant(raster::sample_bilinear_rgba16(src, static_cast<float>(x), static_cast<float>(y))));
  }
  Sample fill_sample() const { return fill; }
  raster::Rgba16 average(std::span<const Sample> s) const {
    // A single read skips the weighted mean, whose multiply and divide by alpha could shift a
    // value by rounding. Nearly clear pixels become all zeros, as in rgba_mean.
    if (s.size() == 1) return s[0][3] > 1e-6f ? quant(s[0]) : raster::Rgba16{0, 0, 0, 0};
    return quant(rgba_mean(s));
  }
};

// Float counterpart of Rgba16Kind: reads are not rounded to 16 bits, and a single read goes
// through the weighted mean too.
struct RgbaKind {
  using Sample = raster::Rgba;
  const raster::RgbaRaster& src;
  raster::Rgba fill;
  Sample sample(double x, double y) const {
    return raster::sample_bilinear_rgba(src, static_cast<float>(x), static_cast<float>(y));
  }
  Sample fill_sample() const { return fill; }
  raster::Rgba average(std::span<const Sample> s) const { return rgba_mean(s); }
};

struct MaskKind {
  using Sample = float;
  // Held by reference, so the source raster must outlive the warp that uses this struct.
  const raster::MaskRaster& src;
  float fill;
  float outside;
  Sample sample(double x, double y) const {
    return num::widen16(num::quant16(
        raster::sample_bilinear_u16(src, static_cast<float>(x), static_cast<float>(y), outside)));
  }
  Sample fill_sample() const { return fill; }
  // A mask has no alpha to weight by, so this is a plain mean. It relies on at least one sample,
  // which warp_tiles always supplies.
  std::uint16_t average(std::span<const Sample> s) const {
    float sum = 0.0f;
    for (float v : s) sum += v;
    return num::quant16(sum / static_cast<float>(s.size()));
  }
};

}  // namespace

raster::Rgba16Raster warp_rgba16(const raster::Rgba16Raster& src, const Homography& m,
                                 const raster::Rgba16& fill) {
  return warp_tiles(src.width(), src.height(), m, fill, Rgba16Kind{src, widen(fill)});
}

raster::RgbaRaster warp_rgba(const raster::RgbaRaster& src, const Homography& m,
                             const raster::Rgba& fill) {
  return warp_tiles(src.width(), src.height(), m, fill, RgbaKind{src, fill});
}

raster::MaskRaster warp_mask(const raster::MaskRaster& src, const Homography& m, std::uint16_t fill,
                             float outside) {
  // The fill is needed twice: as a 16-bit value for unmapped pixels, and widened to float for
  // mixing with other sub-reads.
  return warp_tiles(src.width(), src.height(), m, fill, MaskKind{src, num::widen16(fill), outside});
}

raster::MaskRaster warp_to_raster(const raster::MaskRaster& src, const Homography& m,
                                  float outside) {
  return warp_mask(src, m, 65535, outside);
}

namespace {

// std::floor is slow in this loop; the caller has already dropped v <= -1.
inline std::int64_t floor_above_minus_one(double v) {
  // The cast truncates towards zero, so negative fractions need one subtracted: -0.3 becomes 0 and
  // then -1, while 2.7 stays 2.
  const auto t = static_cast<std::int64_t>(v);
  return t - static_cast<std::int64_t>(v < static_cast<double>(t));
}

}  // namespace

namespace {

// The 8-bit warp into an out_width x out_height picture, `m` taking its pixel centres to the
// width x height source.
void warp8(std::span<const std::uint8_t> src, std::uint64_t width, std::uint64_t height,
           std::span<std::uint8_t> out, std::uint64_t out_width, std::uint64_t out_height,
           const Homography& m) {
  // If either buffer is too short for its picture, the call returns silently and leaves the output
  // untouched.
  if (src.size() < static_cast<std::size_t>(width * height * 4) ||
      out.size() < static_cast<std::size_t>(out_width * out_height * 4))
    return;
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  const auto ow = static_cast<std::int64_t>(out_width);
  job::parallel_ranges(out_height, 8, [&](std::size_t ya, std::size_t yb) {
    for (std::size_t y = ya; y < yb; ++y) {
      std::uint8_t* row = out.data() + y * out_width * 4;
      const double py = static_cast<double>(y) + 0.5;
      // Stepped along the row rather than a full matrix product per pixel.
      double nx = m[0] * 0.5 + m[1] * py + m[2], ny = m[3] * 0.5 + m[4] * py + m[5],
             d = m[6] * 0.5 + m[7] * py + m[8];
      // The steps sit in the loop header so that they also run after each continue below; moved
      // into the body, a skipped pixel would shift the rest of the row.
      for (std::int64_t x = 0; x < ow; ++x, nx += m[0], ny += m[3], d += m[6]) {
        std::uint8_t* o = row + x * 4;
        // Cleared first, so every early continue leaves a clear pixel.
        o[0] = o[1] = o[2] = o[3] = 0;
        if (!(d > MIN_DENOMINATOR)) continue;
        // Pixel centres lie at halves, so subtracting 0.5 turns a position into an index: 3.5
        // reads pixel 3 exactly.
        const double fx = nx / d - 0.5, fy = ny / d - 0.5;
        // Up to one pixel beyond each edge is let through, so that borders fade out. At fx = -0.25
        // the read takes a quarter from beyond the edge and three quarters from column 0.
        if (!(fx > -1.0 && fy > -1.0 && fx < static_cast<double>(w) && fy < static_cast<double>(h)))
          continue;  // wholly off the picture
        const std::int64_t ix = floor_above_minus_one(fx), iy = floor_above_minus_one(fy);
        const float tx = static_cast<float>(fx - static_cast<double>(ix)),
                    ty = static_cast<float>(fy - static_cast<double>(iy));
        // When all four neighbours exist, the bounds checks in `at` are skipped.
        const bool inner = ix >= 0 && iy >= 0 && ix + 1 < w && iy + 1 < h;
        const auto at = [&](std::int64_t xx, std::int64_t yy) -> const std::uint8_t* {
          if (!inner && (xx < 0 || yy < 0 || xx >= w || yy >= h)) return nullptr;
          return src.data() +
                 (static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(xx)) * 4;
        };
        const std::uint8_t* q[4] = {at(ix, iy), at(ix + 1, iy), at(ix, iy + 1), at(ix + 1, iy + 1)};
        float p[4][4];
        for (int k = 0; k < 4; ++k) {
          if (!q[k]) {
            p[k][0] = p[k][1] = p[k][2] = p[k][3] = 0.0f;
            continue;
          }
          const float a = q[k][3];
          // Colours are weighted by alpha before blending, so clear neighbours add no colour;
          // dividing by the blended alpha below brings them back to 0..255.
          p[k][0] = q[k][0] * a;
          p[k][1] = q[k][1] * a;
          p[k][2] = q[k][2] * a;
          p[k][3] = a;
        }
        float v[4];
        for (int c = 0; c < 4; ++c) {
          const float top = p[0][c] + (p[1][c] - p[0][c]) * tx;
          const float bottom = p[2][c] + (p[3][c] - p[2][c]) * tx;
          v[c] = top + (bottom - top) * ty;
        }
        // An alpha of half a step or less is dropped, which also keeps the division below away
        // from zero.
        if (!(v[3] > 0.5f)) continue;
        for (int c = 0; c < 3; ++c) o[c] = num::round_byte(v[c] / v[3]);
        o[3] = num::round_byte(v[3]);
      }
    }
  });
}

}  // namespace

void warp_rgba8(std::span<const std::uint8_t> src, std::uint64_t width, std::uint64_t height,
                std::span<std::uint8_t> out, const Homography& m) {
  warp8(src, width, height, out, width, height, m);
}

void warp_rgba8_region(std::span<const std::uint8_t> src, std::uint64_t width, std::uint64_t height,
                       std::span<std::uint8_t> out, const WarpRegion& region, const Homography& m) {
  // The region's pixel grid carried into the whole result's by (i, j) -> (x0, y0) + step (i, j),
  // then through `m`: one product, so that each region pixel reads exactly where the whole
  // result's point there would.
  const double k = region.step;
  // The first two columns take the step and the third absorbs the offset. With step 2 and x0 = 10,
  // region column 0 has its centre at 0.5 and reads result position 11.
  const Homography mp{m[0] * k, m[1] * k, m[0] * region.x0 + m[1] * region.y0 + m[2],
                      m[3] * k, m[4] * k, m[3] * region.x0 + m[4] * region.y0 + m[5],
                      m[6] * k, m[7] * k, m[6] * region.x0 + m[7] * region.y0 + m[8]};
  warp8(src, width, height, out, region.width, region.height, mp);
}

std::optional<Homography> homography_from_points(const std::array<std::array<double, 2>, 4>& from,
                                                 const std::array<std::array<double, 2>, 4>& to) {
  std::array<std::array<double, 9>, 8> a{};
  for (int k = 0; k < 4; ++k) {
    const double x = from[k][0], y = from[k][1], u = to[k][0], v = to[k][1];
    // Each point pair gives two rows, from multiplying u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1)
    // out, and likewise v. The ninth column is the right-hand side.
    a[2 * k] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    a[2 * k + 1] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
  }
  for (int col = 0; col < 8; ++col) {
    int piv = col;
    // The largest remaining entry becomes the pivot, which limits rounding error and avoids a zero
    // pivot where another row can serve.
    for (int r = col + 1; r < 8; ++r)
      if (std::abs(a[r][col]) >= std::abs(a[piv][col])) piv = r;
    if (!(std::abs(a[piv][col]) >= 1e-12)) return std::nullopt;
    std::swap(a[piv], a[col]);
    // Clears the column above the pivot as well as below it, so only the diagonal remains and no
    // back substitution is needed.
    for (int r = 0; r < 8; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      if (f == 0.0) continue;
      for (int c = col; c < 9; ++c) a[r][c] -= f * a[col][c];
    }
  }
  Homography h{};
  for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
  // A projective matrix is defined only up to scale, so its last element is fixed at 1, leaving
  // eight unknowns for the eight equations.
  h[8] = 1.0;
  return h;
}

}  // namespace perspective
