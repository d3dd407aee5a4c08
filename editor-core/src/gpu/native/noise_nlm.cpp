// Twins of nr_nlm and nr_nlm_lin: non-local means of one pyramid level, over tiles of the
// level. For every offset the squared differences of a tile's rows are made once and summed
// as the kernel sums them (its 2 x 2 quads share the inner columns and rows of their windows),
// so each distance takes the kernel's additions in the kernel's order; the weights' powers of
// two are a polynomial, all of it in vector lanes.
#include <cstring>
#include <memory>

#include "gpu/develop/denoise.hpp"
#include "gpu/native/noise.hpp"

namespace gpu::native::noise_twin {

namespace {

constexpr int NLM_RADIUS = 6;  // the search window's radius
constexpr int NLM_MARGIN = 8;  // the search radius and the neighbourhood's
constexpr int TILE_ROWS = 32;  // even: whole quads
constexpr int TILE_COLS = 64;  // even: whole quads
constexpr int EXT_ROWS = TILE_ROWS + 2 * NLM_MARGIN;
constexpr int EXT_COLS = TILE_COLS + 2 * NLM_MARGIN;
constexpr int SUM_ROWS = TILE_ROWS + 4;     // the rows the neighbourhoods span
constexpr int SEARCH = 2 * NLM_RADIUS + 1;  // offsets along a side
// A tile's columns are held split: the even ones (the quads' left pixels), then the odd ones,
// so that a pair of columns shares its inner four squares without a lane wasted or a blend.
// PAIRS: the tile's pairs; SQ_PAIRS: the squares' columns of either parity from -2 on, whole
// eight-lane steps; SPLIT: a split row's half, room for those steps' partner reads.
constexpr int PAIRS = TILE_COLS / 2;
constexpr int SQ_PAIRS = (PAIRS + 2 + 7) / 8 * 8;
constexpr int SPLIT = SQ_PAIRS + 8;
static_assert(EXT_COLS <= 2 * SPLIT && PAIRS % 16 == 0);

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
  // Split rows (see SPLIT), from tile column -NLM_MARGIN on: [0][j] is column 2 j - 8,
  // [1][j] column 2 j - 7; the columns past EXT_COLS stay zero.
  float v[EXT_ROWS][2][SPLIT];  // compared values (perceptual), edges extended
  float p[EXT_ROWS][2][SPLIT];  // the averaged values (linear in the linear form)
  // Per pixel, split rows of the tile: index m is column 2 m, PAIRS + m column 2 m + 1.
  float k[TILE_ROWS][TILE_COLS], s2[TILE_ROWS][TILE_COLS];
  float acc[TILE_ROWS][TILE_COLS], sum[TILE_ROWS][TILE_COLS], most[TILE_ROWS][TILE_COLS];
  float rows[SEARCH][SUM_ROWS][TILE_COLS];  // each pixel's row of five squares, per offset
  // One offset's squares: [0][i] of column 2 i - 2, [1][i] of column 2 i - 1.
  float sq[SUM_ROWS][2][SPLIT];
  float res[TILE_ROWS][TILE_COLS];  // the results, columns in order
  int cols[EXT_COLS];
};

inline int clampi(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// The row sums of five squares of offset (ox, oy), rows -2 ... TILE_ROWS + 1 of the tile, as
// the kernel's pairs of columns take them: a pair's inner four shared, its left pixel's outer
// square on the left added last, its right pixel's on the right.
template <class F>
[[gnu::always_inline]] inline void row_sums(Scratch& s, int ox, int oy,
                                            float (&out)[SUM_ROWS][TILE_COLS]) {
  constexpr int N = sizeof(F) / sizeof(float);
  // The partner of an even column is even for an even ox; odd ox: it is odd, and an odd
  // column's partner even, one further on.
  const int half = ox >> 1, odd = ox & 1;
  // Each pass over all the rows before the next one reads what it wrote: a read of lanes that
  // straddle stores still on their way to the cache waits for them.
  for (int lr = 0; lr < SUM_ROWS; ++lr) {
    const auto& a = s.v[lr - 2 + NLM_MARGIN];
    const auto& b = s.v[lr - 2 + NLM_MARGIN + oy];
    // Column 2 i - 2 is [0][i + 3] of a split row, column 2 i - 1 is [1][i + 3].
    const float* b0 = &b[odd][3 + half];
    const float* b1 = &b[1 - odd][3 + half + odd];
    for (int i = 0; i < SQ_PAIRS; i += N) {
      const F e0 = lanes<F>(&a[0][3 + i]) - lanes<F>(b0 + i);
      const F e1 = lanes<F>(&a[1][3 + i]) - lanes<F>(b1 + i);
      lanes_out<F>(&s.sq[lr][0][i]) = e0 * e0;
      lanes_out<F>(&s.sq[lr][1][i]) = e1 * e1;
    }
  }
  for (int lr = 0; lr < SUM_ROWS; ++lr) {
    const float *even = s.sq[lr][0], *oddsq = s.sq[lr][1];
    for (int m = 0; m < PAIRS; m += N) {
      // Pair m: columns 2 m - 1 ... 2 m + 2 shared, 2 m - 2 for the left, 2 m + 3 the right.
      const F inner = ((lanes<F>(oddsq + m) + lanes<F>(even + m + 1)) + lanes<F>(oddsq + m + 1)) +
                      lanes<F>(even + m + 2);
      lanes_out<F>(out[lr] + m) = lanes<F>(even + m) + inner;
      lanes_out<F>(out[lr] + PAIRS + m) = lanes<F>(oddsq + m + 2) + inner;
    }
  }
}

// v as a value held in a register: g++ makes the choice of the larger or smaller of a value and
// a register one instruction, of a value and a constant a comparison and a blend.
template <class F>
[[gnu::always_inline]] inline void in_register(F& v) {
  asm("" : "+x"(v));
}

// 2^x for x <= 0 or -inf, a weight's exponent where no factor k of the tile is zero (so that
// none is NaN, an infinite distance times a zero factor), to 2.5e-7 relative: a minimax
// polynomial of degree 5 on the fraction from the nearest integer (exp2_lanes' of degree 6 is
// 1e-7, both below the device's own difference), 0 below -126.5. The sum with 1.5 * 2^23 + 127
// rounds to that integer, biased as an exponent, in the low bits of its mantissa; shifted up,
// they are the power's bits. The clamps above and for NaN go.
template <class F, class I>
[[gnu::always_inline]] inline void exp2_weight(F& x) {
  constexpr float MAGIC = 12582912.0f + 127.0f;
  F low = F{} - 127.0f;
  in_register(low);
  const F t = x > low ? x : low;
  const F m = t + MAGIC;
  I bits;
  std::memcpy(&bits, &m, sizeof bits);
  bits = bits << 23;
  const F f = t - (m - MAGIC);
  F p = F{} + 1.327647245e-03f;
  p = p * f + 9.675540961e-03f;
  p = p * f + 5.550713092e-02f;
  p = p * f + 2.402212024e-01f;
  p = p * f + 6.931469440e-01f;
  p = p * f + 1.0f;
  F scale;
  std::memcpy(&scale, &bits, sizeof scale);
  x = p * scale;
}

// The weight 2^(max(e, 0) k) of a distance less 50 s² (e, in place) for the factor k < 0.
template <class F, class I, bool plain>
[[gnu::always_inline]] inline void weight(F& e, const F& k) {
  if constexpr (plain) {
    // max(e, 0) k as min(e k, 0) (a NaN e gives 0, as the device's max takes the number).
    F zero{};
    in_register(zero);
    e = e * k;
    e = e < zero ? e : zero;
    exp2_weight<F, I>(e);
  } else {
    // The device's max takes the number of a NaN and a number.
    e = (e > 0.0f ? e : F{}) * k;
    exp2_lanes<F, I>(e);
  }
}

// One row of offsets (oy, every ox): the distances, then for each pixel the weights of the
// row's offsets in the kernel's order, its sums held in registers across them. `plain`: no
// factor k of the tile is zero, so every weight's exponent is a number or -inf.
template <class F, class I, bool plain>
[[gnu::always_inline]] inline void offset_row(Scratch& s, int oy) {
  constexpr int N = sizeof(F) / sizeof(float);
  for (int ox = -NLM_RADIUS; ox <= NLM_RADIUS; ++ox)
    if (ox != 0 || oy != 0) row_sums<F>(s, ox, oy, s.rows[ox + NLM_RADIUS]);
  for (int ty = 0; ty < TILE_ROWS; ty += 2) {
    // A quad row's two rows of pixels side by side: their distances share the columns' inner
    // four, and a weight is a long chain of dependent steps, the other's giving the processor
    // work while it waits.
    const int y0 = ty, y1 = ty + 1;
    for (int x = 0; x < TILE_COLS; x += N) {
      F acc0 = lanes<F>(&s.acc[y0][x]), sum0 = lanes<F>(&s.sum[y0][x]),
        most0 = lanes<F>(&s.most[y0][x]);
      F acc1 = lanes<F>(&s.acc[y1][x]), sum1 = lanes<F>(&s.sum[y1][x]),
        most1 = lanes<F>(&s.most[y1][x]);
      const F k0 = lanes<F>(&s.k[y0][x]), s20 = lanes<F>(&s.s2[y0][x]);
      const F k1 = lanes<F>(&s.k[y1][x]), s21 = lanes<F>(&s.s2[y1][x]);
      // Pixel column 2 m + h's partner at offset o - NLM_RADIUS: split row [q & 1][m + (q >>
      // 1) + 1] for q = o + h.
      const int h = x / PAIRS, m = x % PAIRS;
      const auto& prow = s.p[y0 + NLM_MARGIN + oy];
      for (int o = 0; o < SEARCH; ++o) {
        if (o == NLM_RADIUS && oy == 0) continue;
        const auto& rows = s.rows[o];
        const F il = ((lanes<F>(&rows[ty + 1][x]) + lanes<F>(&rows[ty + 2][x])) +
                      lanes<F>(&rows[ty + 3][x])) +
                     lanes<F>(&rows[ty + 4][x]);
        F w0 = (il + lanes<F>(&rows[ty][x])) - s20;
        F w1 = (il + lanes<F>(&rows[ty + 5][x])) - s21;
        weight<F, I, plain>(w0, k0);
        weight<F, I, plain>(w1, k1);
        const float* part = &prow[0][0] + ((o + h) & 1) * SPLIT + m + ((o + h) >> 1) + 1;
        acc0 = acc0 + w0 * lanes<F>(part);
        acc1 = acc1 + w1 * lanes<F>(part + 2 * SPLIT);
        sum0 += w0;
        sum1 += w1;
        most0 = w0 > most0 ? w0 : most0;
        most1 = w1 > most1 ? w1 : most1;
      }
      lanes_out<F>(&s.acc[y0][x]) = acc0;
      lanes_out<F>(&s.sum[y0][x]) = sum0;
      lanes_out<F>(&s.most[y0][x]) = most0;
      lanes_out<F>(&s.acc[y1][x]) = acc1;
      lanes_out<F>(&s.sum[y1][x]) = sum1;
      lanes_out<F>(&s.most[y1][x]) = most1;
    }
  }
}

template <class F, class I, bool plain>
[[gnu::always_inline]] inline void offsets(Scratch& s) {
  for (int oy = -NLM_RADIUS; oy <= NLM_RADIUS; ++oy) offset_row<F, I, plain>(s, oy);
}

template <bool plain>
void offsets4(Scratch& s) {
  offsets<F4, I4, plain>(s);
}
template <bool plain>
[[gnu::target("avx2")]] void offsets8(Scratch& s) {
  offsets<F8, I8, plain>(s);
}

void tile(const Level& l, Scratch& s, int xt, int yt) {
  // The tile with its margins, edges extended as the kernel's tile is.
  for (int c = 0; c < EXT_COLS; ++c) s.cols[c] = clampi(xt - NLM_MARGIN + c, 0, l.w - 1);
  for (int r = 0; r < EXT_ROWS; ++r) {
    const float* in =
        l.src.row(static_cast<std::uint32_t>(clampi(yt - NLM_MARGIN + r, 0, l.h - 1)));
    for (int c = 0; c < EXT_COLS; ++c) s.p[r][c & 1][c >> 1] = in[s.cols[c]];
    for (int h = 0; h < 2; ++h)
      if (l.linear)
        powp_row(s.p[r][h], s.v[r][h], EXT_COLS / 2, 1.0f / 2.2f);
      else
        std::copy(s.p[r][h], s.p[r][h] + EXT_COLS / 2, s.v[r][h]);
  }
  const float by25 = 1.442695f / 25.0f;
  bool plain = true;
  for (int ty = 0; ty < TILE_ROWS; ++ty) {
    const float* n = l.noise.row(static_cast<std::uint32_t>(clampi(yt + ty, 0, l.h - 1)));
    for (int x = 0; x < TILE_COLS; ++x) {
      const int at = x / 2 + (x & 1) * PAIRS;
      const float sd = n[s.cols[x + NLM_MARGIN]];
      const float v = l.hh * sd * sd;
      s.k[ty][at] = -1.0f / (v > 1e-12f ? v : 1e-12f) * by25;
      plain &= s.k[ty][at] < 0.0f;
      s.s2[ty][at] = 50.0f * sd * sd;
      s.acc[ty][at] = 0.0f;
      s.sum[ty][at] = 0.0f;
      s.most[ty][at] = 0.0f;
    }
  }
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide)
    (plain ? offsets8<true> : offsets8<false>)(s);
  else
    (plain ? offsets4<true> : offsets4<false>)(s);
  for (int ty = 0; ty < TILE_ROWS; ++ty)
    for (int x = 0; x < TILE_COLS; ++x) {
      const int at = x / 2 + (x & 1) * PAIRS;
      const int h = x & 1, j = (x + NLM_MARGIN) / 2;
      const float c = l.linear ? s.p[ty + NLM_MARGIN][h][j] : s.v[ty + NLM_MARGIN][h][j];
      const float own = s.most[ty][at] > 1e-6f ? s.most[ty][at] : 1e-6f;
      s.res[ty][x] = c + ((s.acc[ty][at] + own * c) / (s.sum[ty][at] + own) - c) * l.amount;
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
  // Tiles in parallel, not rows of them: a sliced batch's band is a few tiles high.
  const auto count = static_cast<std::uint32_t>(tiles_y * tiles_x);
  for_rows(count, TILE_COLS * TILE_ROWS * 168, [&](std::uint32_t t0, std::uint32_t t1) {
    // A worker's buffers, kept for its later tiles.
    thread_local const std::unique_ptr<Scratch> scratch = std::make_unique<Scratch>();
    for (std::uint32_t t = t0; t < t1; ++t) {
      const int ty = static_cast<int>(t) / tiles_x, tx = static_cast<int>(t) % tiles_x;
      tile(l, *scratch, l.col_begin + tx * TILE_COLS, l.row_begin + ty * TILE_ROWS);
    }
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
