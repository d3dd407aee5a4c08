// Twins of nr_nlm and nr_nlm_lin: non-local means of one pyramid level, over tiles of the
// level. For every offset the squared differences of a tile's rows are made once and summed
// as the kernel sums them (its 2 x 2 quads share the inner columns and rows of their windows),
// so each distance takes the kernel's additions in the kernel's order; the weights' powers of
// two are a polynomial in loops of fixed length, which g++ vectorises at -O2.
#include <bit>
#include <memory>

#include "gpu/develop/denoise.hpp"
#include "gpu/native/noise.hpp"

namespace gpu::native::noise_twin {

namespace {

constexpr int NLM_RADIUS = 6;  // the search window's radius
constexpr int NLM_MARGIN = 8;  // the search radius and the neighbourhood's
constexpr int TILE_ROWS = 16;  // even: whole quads
constexpr int TILE_COLS = 64;  // even: whole quads
constexpr int EXT_ROWS = TILE_ROWS + 2 * NLM_MARGIN;
constexpr int EXT_COLS = TILE_COLS + 2 * NLM_MARGIN;
constexpr int SUM_ROWS = TILE_ROWS + 4;  // the rows the neighbourhoods span
constexpr int SQ_COLS = TILE_COLS + 4;   // the columns the neighbourhoods span

// 2^x for x <= 0, to about 2e-7 relative (Cephes' polynomial on [-0.5, 0.5]); 0 below -127,
// NaN for NaN. Branch-free, so the weight loop vectorises.
inline float exp2_neg(float x) {
  float t = x < -127.0f ? -127.0f : x;
  t = t == t ? t : 0.0f;  // NaN is put back at the end
  const float r = t + 0.5f;
  int i = static_cast<int>(r);
  float n = static_cast<float>(i);
  const bool above = n > r;
  i -= above ? 1 : 0;
  n -= above ? 1.0f : 0.0f;
  const float f = t - n;
  float p = 1.535336188319500e-4f;
  p = p * f + 1.339887440266574e-3f;
  p = p * f + 9.618437357674640e-3f;
  p = p * f + 5.550332471162809e-2f;
  p = p * f + 2.402264791363012e-1f;
  p = p * f + 6.931472028550421e-1f;
  p = p * f + 1.0f;
  const float scale = std::bit_cast<float>(static_cast<std::uint32_t>(i + 127) << 23);
  const float v = p * scale;
  return x == x ? v : x;
}

struct Level {
  Plane src, noise, dst, coarse, diff;
  int w = 0, h = 0;  // the level's size: src's and dst's common part
  int px = 0, py = 0;
  float hh = 0.0f, amount = 0.0f;
  bool linear = false, with_diff = false;
  int row_begin = 0, row_end = 0;  // the dispatch's rows inside the level
  int col_begin = 0, col_end = 0;  // and columns (begin may be -1: the phase)
};

// One worker's tile buffers.
struct Scratch {
  float v[EXT_ROWS][EXT_COLS];  // compared values (perceptual), edges extended
  float p[EXT_ROWS][EXT_COLS];  // the averaged values (linear in the linear form)
  float k[TILE_ROWS][TILE_COLS], s2[TILE_ROWS][TILE_COLS];
  float acc[TILE_ROWS][TILE_COLS], sum[TILE_ROWS][TILE_COLS], most[TILE_ROWS][TILE_COLS];
  float rows[SUM_ROWS][TILE_COLS];  // each pixel's row of five squares, for one offset
  float sq[SQ_COLS];
  float res[TILE_ROWS][TILE_COLS];
  int cols[EXT_COLS];
};

inline int clampi(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// The weights of one offset for tile row ty from its distances d.
inline void weigh(Scratch& s, int ty, const float* d, int ox, int oy) {
  const float* part = &s.p[ty + NLM_MARGIN + oy][NLM_MARGIN + ox];
  float* acc = s.acc[ty];
  float* sum = s.sum[ty];
  float* most = s.most[ty];
  const float* k = s.k[ty];
  const float* s2 = s.s2[ty];
  for (int x = 0; x < TILE_COLS; ++x) {
    const float e = d[x] - s2[x];
    // The device's max takes the number of a NaN and a number.
    const float w = exp2_neg((e > 0.0f ? e : 0.0f) * k[x]);
    acc[x] = acc[x] + w * part[x];
    sum[x] += w;
    most[x] = w > most[x] ? w : most[x];
  }
}

void offset(Scratch& s, int ox, int oy) {
  // Row sums of five squares, rows -2 ... TILE_ROWS + 1 of the tile, as the kernel's pairs of
  // columns take them: the inner four shared, the outer one added last.
  for (int lr = 0; lr < SUM_ROWS; ++lr) {
    const float* a = &s.v[lr - 2 + NLM_MARGIN][NLM_MARGIN - 2];
    const float* b = &s.v[lr - 2 + NLM_MARGIN + oy][NLM_MARGIN - 2 + ox];
    for (int c = 0; c < SQ_COLS; ++c) {
      const float e = a[c] - b[c];
      s.sq[c] = e * e;
    }
    float* out = s.rows[lr];
    for (int x = 0; x < TILE_COLS; x += 2) {
      const float inner = ((s.sq[x + 1] + s.sq[x + 2]) + s.sq[x + 3]) + s.sq[x + 4];
      out[x] = s.sq[x] + inner;
      out[x + 1] = s.sq[x + 5] + inner;
    }
  }
  // The columns likewise, a quad's two rows sharing their inner four.
  float top[TILE_COLS], bottom[TILE_COLS];
  for (int ty = 0; ty < TILE_ROWS; ty += 2) {
    const float* r0 = s.rows[ty];
    const float* r1 = s.rows[ty + 1];
    const float* r2 = s.rows[ty + 2];
    const float* r3 = s.rows[ty + 3];
    const float* r4 = s.rows[ty + 4];
    const float* r5 = s.rows[ty + 5];
    for (int x = 0; x < TILE_COLS; ++x) {
      const float il = ((r1[x] + r2[x]) + r3[x]) + r4[x];
      top[x] = il + r0[x];
      bottom[x] = il + r5[x];
    }
    weigh(s, ty, top, ox, oy);
    weigh(s, ty + 1, bottom, ox, oy);
  }
}

void tile(const Level& l, Scratch& s, int xt, int yt) {
  // The tile with its margins, edges extended as the kernel's tile is.
  for (int c = 0; c < EXT_COLS; ++c) s.cols[c] = clampi(xt - NLM_MARGIN + c, 0, l.w - 1);
  for (int r = 0; r < EXT_ROWS; ++r) {
    const float* in =
        l.src.row(static_cast<std::uint32_t>(clampi(yt - NLM_MARGIN + r, 0, l.h - 1)));
    for (int c = 0; c < EXT_COLS; ++c) {
      const float v = in[s.cols[c]];
      s.p[r][c] = v;
      s.v[r][c] = l.linear ? to_perceptual(v) : v;
    }
  }
  const float by25 = 1.442695f / 25.0f;
  for (int ty = 0; ty < TILE_ROWS; ++ty) {
    const float* n = l.noise.row(static_cast<std::uint32_t>(clampi(yt + ty, 0, l.h - 1)));
    for (int x = 0; x < TILE_COLS; ++x) {
      const float sd = n[s.cols[x + NLM_MARGIN]];
      const float v = l.hh * sd * sd;
      s.k[ty][x] = -1.0f / (v > 1e-12f ? v : 1e-12f) * by25;
      s.s2[ty][x] = 50.0f * sd * sd;
      s.acc[ty][x] = 0.0f;
      s.sum[ty][x] = 0.0f;
      s.most[ty][x] = 0.0f;
    }
  }
  for (int oy = -NLM_RADIUS; oy <= NLM_RADIUS; ++oy)
    for (int ox = -NLM_RADIUS; ox <= NLM_RADIUS; ++ox)
      if (ox != 0 || oy != 0) offset(s, ox, oy);
  for (int ty = 0; ty < TILE_ROWS; ++ty)
    for (int x = 0; x < TILE_COLS; ++x) {
      const float c =
          l.linear ? s.p[ty + NLM_MARGIN][x + NLM_MARGIN] : s.v[ty + NLM_MARGIN][x + NLM_MARGIN];
      const float own = s.most[ty][x] > 1e-6f ? s.most[ty][x] : 1e-6f;
      s.res[ty][x] = c + ((s.acc[ty][x] + own * c) / (s.sum[ty][x] + own) - c) * l.amount;
    }
  // The results inside the level and the dispatch.
  const int y_lo = std::max(yt, std::max(l.row_begin, 0)),
            y_hi = std::min(yt + TILE_ROWS, l.row_end);
  const int x_lo = std::max(xt, std::max(l.col_begin, 0)),
            x_hi = std::min(xt + TILE_COLS, l.col_end);
  for (int y = y_lo; y < y_hi; ++y) {
    float* out = l.dst.row_out(static_cast<std::uint32_t>(y));
    for (int x = x_lo; x < x_hi; ++x) out[x] = s.res[y - yt][x - xt];
  }
  if (!l.with_diff) return;
  // The coarser level's difference at the pixel each quad makes up, from the quad's pixels
  // inside the level (a pixel outside takes its clamped neighbour's result).
  const int dw = static_cast<int>(l.diff.width), dh = static_cast<int>(l.diff.height);
  for (int qy = yt; qy < yt + TILE_ROWS; qy += 2) {
    if (qy >= l.row_end) continue;
    const int gy = (qy + l.py) / 2;
    if (gy >= dh) continue;
    const float* crow = gy < static_cast<int>(l.coarse.height)
                            ? l.coarse.row(static_cast<std::uint32_t>(gy))
                            : nullptr;
    float* drow = l.diff.row_out(static_cast<std::uint32_t>(gy));
    for (int qx = xt; qx < xt + TILE_COLS; qx += 2) {
      if (qx >= l.col_end) continue;
      const int gx = (qx + l.px) / 2;
      if (gx >= dw) continue;
      float sum = 0.0f;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
          sum += s.res[clampi(qy + j, 0, l.h - 1) - yt][clampi(qx + i, 0, l.w - 1) - xt];
      const float c = crow && gx < static_cast<int>(l.coarse.width) ? crow[gx] : 0.0f;
      drow[gx] = c - 0.25f * sum;
    }
  }
}

bool nlm(const Dispatch& d, bool linear) {
  Level l;
  l.src = plane(d.image(0));
  l.noise = plane(d.image(1));
  l.dst = plane(d.image(2));
  if (l.src.n != 1 || l.noise.n != 1 || l.dst.n != 1) return false;
  const auto& p = d.block<develop::NrNlmPrm>(3);
  l.w = static_cast<int>(std::min(l.src.width, l.dst.width));
  l.h = static_cast<int>(std::min(l.src.height, l.dst.height));
  if (l.w == 0 || l.h == 0 ||
      !l.noise.covers(static_cast<std::uint32_t>(l.w), static_cast<std::uint32_t>(l.h)))
    return false;
  l.px = static_cast<int>(p.phase_x);
  l.py = static_cast<int>(p.phase_y);
  l.hh = p.h * p.h;
  l.amount = p.amount;
  l.linear = linear;
  l.with_diff = p.diff != 0.0f;
  if (l.with_diff) {
    l.coarse = plane(d.image(4));
    l.diff = plane(d.image(5));
    if (l.coarse.n != 1 || l.diff.n != 1) return false;
  }
  constexpr int BLOCK = static_cast<int>(develop::NLM_BLOCK);
  const int row0 = static_cast<int>(p.row0);
  // The kernel's workgroups cover blocks of 32 from the phase on; it writes only inside.
  l.row_begin = row0 * BLOCK - l.py;
  l.row_end = std::min((row0 + static_cast<int>(d.groups_y)) * BLOCK - l.py, l.h);
  l.col_begin = -l.px;
  l.col_end = std::min(static_cast<int>(d.groups_x) * BLOCK - l.px, l.w);
  if (l.row_begin >= l.row_end || l.col_begin >= l.col_end) return true;
  // Tiles start on the quads' grid: the dispatch's first row and column.
  const int tiles_y = (l.row_end - l.row_begin + TILE_ROWS - 1) / TILE_ROWS;
  const int tiles_x = (l.col_end - l.col_begin + TILE_COLS - 1) / TILE_COLS;
  const auto cost = static_cast<std::uint32_t>(
      std::min<std::int64_t>(std::int64_t{tiles_x} * TILE_COLS * TILE_ROWS * 168, 1u << 30));
  for_rows(static_cast<std::uint32_t>(tiles_y), cost, [&](std::uint32_t t0, std::uint32_t t1) {
    const auto s = std::make_unique<Scratch>();
    for (std::uint32_t t = t0; t < t1; ++t)
      for (int tx = 0; tx < tiles_x; ++tx)
        tile(l, *s, l.col_begin + tx * TILE_COLS, l.row_begin + static_cast<int>(t) * TILE_ROWS);
  });
  return true;
}

}  // namespace

bool nr_nlm(const Dispatch& d) {
  return nlm(d, false);
}
bool nr_nlm_lin(const Dispatch& d) {
  return nlm(d, true);
}

}  // namespace gpu::native::noise_twin
