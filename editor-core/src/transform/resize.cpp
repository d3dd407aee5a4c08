/*
 * Resamples a raster in two separable passes, one band of output rows at a time. For each band,
 * the source rows its filters reach are loaded as floats and narrowed or widened into a shared
 * intermediate buffer, which the vertical pass then sums into finished tiles. One template does
 * this for both colour and masks, with a small traits type deciding how elements become floats and
 * how sums are stored.
 */
#include "transform/resize.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster/lanczos.hpp"
#include "raster/rows.hpp"

namespace transform {

namespace {

constexpr float INV16 = 1.0f / 65535.0f;
// Must equal the tile side: each band fills exactly one row of tiles, and both the tile index and
// the row offset inside a tile are worked out from that.
constexpr std::uint64_t BAND = raster::TILE;
// Rows of one tile filtered by one task of the vertical pass: a narrow picture has few tile
// columns, and a quarter tile each keeps every worker busy.
constexpr std::uint64_t ROWS_PER_TASK = 64;

// What differs between colour and coverage: the channels per element, how a source row becomes
// floats and how a filtered sum is stored.
struct Colour {
  using Elem = raster::Rgba16;
  static constexpr std::size_t N = 4;
  static void load(const raster::Rgba16Raster& r, std::uint64_t y, std::span<Elem> tmp,
                   float* out) {
    raster::read_row(r, y, tmp);
    for (std::size_t x = 0; x < tmp.size(); ++x) {
      const float a = static_cast<float>(tmp[x][3]) * INV16;
      // One factor does both the scaling to 0..1 and the alpha weighting: red 65535 at alpha 32768
      // loads as about 0.5.
      const float k = a * INV16;
      out[4 * x] = static_cast<float>(tmp[x][0]) * k;
      out[4 * x + 1] = static_cast<float>(tmp[x][1]) * k;
      out[4 * x + 2] = static_cast<float>(tmp[x][2]) * k;
      out[4 * x + 3] = a;
    }
  }
  static Elem store(const float* acc) {
    const float a = std::clamp(acc[3], 0.0f, 1.0f);
    // Leaves before the division below, which would otherwise blow up on a zero or nearly zero
    // alpha.
    if (a <= 1e-6f) return Elem{0, 0, 0, 0};
    const float inv = 1.0f / a;
    return Elem{num::quant16(acc[0] * inv), num::quant16(acc[1] * inv), num::quant16(acc[2] * inv),
                num::quant16(a)};
  }
};

struct Coverage {
  using Elem = std::uint16_t;
  static constexpr std::size_t N = 1;
  static void load(const raster::MaskRaster& r, std::uint64_t y, std::span<Elem> tmp, float* out) {
    raster::read_full_row_u16(r, y, tmp);
    for (std::size_t x = 0; x < r.width(); ++x) out[x] = static_cast<float>(tmp[x]) * INV16;
  }
  static Elem store(const float* acc) { return num::quant16(acc[0]); }
};

// One source row's horizontal pass: every output column's weighted sum, N floats each.
template <std::size_t N>
void filter_row(const float* in, const raster::ResampleWeights& cw, float* out) {
  for (std::size_t X = 0; X < cw.size(); ++X) {
    const raster::ResampleWeight& e = cw[X];
    // The weight's start counts elements, so it is multiplied by the channel count to index the
    // interleaved floats.
    const float* v = in + e.first * N;
    float acc[N] = {};
    for (std::size_t j = 0; j < e.weights.size(); ++j) {
      const float w = e.weights[j];
      for (std::size_t c = 0; c < N; ++c) acc[c] += w * v[j * N + c];
    }
    for (std::size_t c = 0; c < N; ++c) out[X * N + c] = acc[c];
  }
}

template <class K>
raster::Raster<typename K::Elem> resize(const raster::Raster<typename K::Elem>& src,
                                        std::uint64_t width, std::uint64_t height) {
  using Elem = typename K::Elem;
  constexpr std::size_t N = K::N;
  const std::uint64_t W = std::max<std::uint64_t>(width, 1), H = std::max<std::uint64_t>(height, 1);
  const std::uint64_t w = src.width(), h = src.height();
  if (w == 0 || h == 0 || (W == w && H == h)) return src;
  const raster::ResampleWeights cw = raster::lanczos_weights(w, W);
  const raster::ResampleWeights rw = raster::lanczos_weights(h, H);
  raster::Raster<Elem> out = raster::Raster<Elem>::make(W, H, Elem{}).value();
  const std::uint64_t columns = out.tiles_x();
  std::vector<float> mid;

  for (std::uint64_t y0 = 0; y0 < H; y0 += BAND) {
    if (job::cancelled()) break;
    const std::uint64_t y1 = std::min(H, y0 + BAND);
    // The band's first source row is taken from its first output row alone, which relies on filter
    // starts never decreasing down the picture; a smaller start later would index before the
    // buffer.
    const std::uint64_t s0 = rw[y0].first;
    std::uint64_t s1 = s0;
    for (std::uint64_t y = y0; y < y1; ++y) s1 = std::max(s1, rw[y].first + rw[y].weights.size());
    const std::uint64_t rows = s1 - s0;
    // The buffer is reused between bands without clearing, because the horizontal pass overwrites
    // all of its rows.
    mid.resize(rows * W * N);

    job::parallel_ranges(rows, 4, [&](std::size_t r0, std::size_t r1) {
      // Scratch rows belong to one range, so parallel ranges share only the intermediate buffer
      // and write separate rows of it.
      std::vector<Elem> tmp(w);
      std::vector<float> in(w * N);
      for (std::size_t r = r0; r < r1; ++r) {
        K::load(src, s0 + r, tmp, in.data());
        filter_row<N>(in.data(), cw, mid.data() + r * W * N);
      }
    });

    const std::uint64_t band_rows = y1 - y0;
    // Rounded up so a short last band is still covered: 232 rows make 4 parts, the last of 40
    // rows.
    const std::uint64_t parts = (band_rows + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    std::vector<raster::TileWriter<Elem>> tiles;
    tiles.reserve(columns);
    for (std::uint64_t t = 0; t < columns; ++t) tiles.emplace_back();
    job::parallel_for(columns * parts, [&](std::size_t item) {
      // Parts of one tile are numbered together: with 4 parts, item 6 is tile 1, part 2, rows 128
      // to 191 of the band. Tasks sharing a tile therefore write different rows.
      const std::uint64_t t = item / parts, part = item % parts;
      const std::uint64_t x0 = t * raster::TILE, tw = std::min(W - x0, raster::TILE);
      const std::uint64_t ya = y0 + part * ROWS_PER_TASK, yb = std::min(y1, ya + ROWS_PER_TASK);
      std::span<Elem, raster::TILE_LEN> tile = tiles[t].elems();
      float acc[raster::TILE * N];
      for (std::uint64_t y = ya; y < yb; ++y) {
        std::fill_n(acc, tw * N, 0.0f);
        const raster::ResampleWeight& e = rw[y];
        for (std::size_t j = 0; j < e.weights.size(); ++j) {
          const float wj = e.weights[j];
          const float* row = mid.data() + ((e.first + j - s0) * W + x0) * N;
          for (std::size_t k = 0; k < tw * N; ++k) acc[k] += wj * row[k];
        }
        Elem* dst = tile.data() + (y - y0) * raster::TILE;
        for (std::size_t x = 0; x < tw; ++x) dst[x] = K::store(acc + x * N);
      }
    });
    // Tiles are handed over only after the parallel pass returns, since several tasks fill each
    // one.
    for (std::uint64_t t = 0; t < columns; ++t)
      out.set_tile((y0 / raster::TILE) * columns + t, std::move(tiles[t]));
  }
  out.share_uniform_tiles();
  return out;
}

}  // namespace

raster::Rgba16Raster resize_rgba16(const raster::Rgba16Raster& src, std::uint64_t width,
                                   std::uint64_t height) {
  return resize<Colour>(src, width, height);
}

raster::MaskRaster resize_mask(const raster::MaskRaster& src, std::uint64_t width,
                               std::uint64_t height) {
  return resize<Coverage>(src, width, height);
}

}  // namespace transform
