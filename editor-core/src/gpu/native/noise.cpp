// Twins of the noise step's kernels: the early colour noise and the noise reduction (the
// working planes, the colour models, the deviation map, the pyramid's steps and the joins).
#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "gpu/develop/denoise.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/families.hpp"
#include "gpu/native/noise.hpp"

namespace gpu::native {

// Local names of this family live in a named namespace: the folder is built in unity batches.
namespace noise_twin {

using develop::NrDownPrm;
using develop::NrJoinBoxPrm;
using develop::NrJoinPrm;
using develop::NrMatrixPrm;
using develop::NrShotPrm;
using develop::NrSigmaPrm;
using develop::NrUpPrm;

// [SECTION] the powers

template <class F, class I>
[[gnu::always_inline]] inline void powp_row_of(const float* in, float* out, std::size_t n,
                                               float e) {
  constexpr std::size_t N = sizeof(F) / sizeof(float);
  std::size_t i = 0;
  for (; i + N <= n; i += N) {
    F v = lanes<F>(in + i);
    powp_lanes<F, I>(v, e);
    lanes_out<F>(out + i) = v;
  }
  if (i == n) return;
  // The last values through the same lanes, so that every value takes the same steps.
  float t[N] = {};
  std::copy(in + i, in + n, t);
  F v = lanes<F>(t);
  powp_lanes<F, I>(v, e);
  lanes_out<F>(t) = v;
  std::copy(t, t + (n - i), out + i);
}
void powp_row4(const float* in, float* out, std::size_t n, float e) {
  powp_row_of<F4, I4>(in, out, n, e);
}
[[gnu::target("avx2")]] void powp_row8(const float* in, float* out, std::size_t n, float e) {
  powp_row_of<F8, I8>(in, out, n, e);
}

void powp_row(const float* in, float* out, std::size_t n, float e) {
  static const bool wide = __builtin_cpu_supports("avx2");
  (wide ? powp_row8 : powp_row4)(in, out, n, e);
}

// Texels under a square window of radius r centred at x in a line of n (lib_box2d's count is
// the product of both sides').
inline int window_count(std::uint32_t x, int r, std::uint32_t n) {
  const int i = static_cast<int>(x);
  return std::min(i + r + 1, static_cast<int>(n)) - std::max(i - r, 0);
}

// [SECTION] the working planes

inline void mat9(const std::array<float, 9>& m, float x, float y, float z, float& ox, float& oy,
                 float& oz) {
  ox = m[0] * x + m[1] * y + m[2] * z;
  oy = m[3] * x + m[4] * y + m[5] * z;
  oz = m[6] * x + m[7] * y + m[8] * z;
}
// The same for four texels' planes at once.
inline void mat9(const std::array<float, 9>& m, F4 x, F4 y, F4 z, F4& ox, F4& oy, F4& oz) {
  ox = m[0] * x + m[1] * y + m[2] * z;
  oy = m[3] * x + m[4] * y + m[5] * z;
  oz = m[6] * x + m[7] * y + m[8] * z;
}

// One row of nr_matrix: w texels of s through the matrix, alpha from a (o may be s).
void matrix_row(const std::array<float, 9>& m, const float* s, const float* a, float* o,
                std::uint32_t w) {
  std::uint32_t x = 0;
  for (; x + 4 <= w; x += 4) {
    F4 r, g, b, q, ar, ag, ab, aa, ox, oy, oz;
    load_planes(s + 4 * x, r, g, b, q);
    load_planes(a + 4 * x, ar, ag, ab, aa);
    mat9(m, r, g, b, ox, oy, oz);
    store_planes(o + 4 * x, ox, oy, oz, aa);
  }
  for (; x < w; ++x) {
    const float* c = s + 4 * x;
    const float aa = a[4 * x + 3];
    mat9(m, c[0], c[1], c[2], o[4 * x], o[4 * x + 1], o[4 * x + 2]);
    o[4 * x + 3] = aa;
  }
}

bool nr_matrix(const Dispatch& d) {
  const Plane src = plane(d.image(0)), alpha = plane(d.image(1)), dst = plane(d.image(2));
  if (src.n != 4 || alpha.n != 4 || dst.n != 4) return false;
  const auto& m = d.block<NrMatrixPrm>(3).m;
  const std::uint32_t w = reach(d.groups_x, 16, dst.width);
  const std::uint32_t h = reach(d.groups_y, 16, dst.height);
  if (!src.covers(w, h) || !alpha.covers(w, h)) return false;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      matrix_row(m, src.row(y), alpha.row(y), dst.row_out(y), w);
  });
  return true;
}

// The packs ta = (y, y y, cb, cr) and tb = (cg, y cb, y cr, y cg).
inline void store_packs(float* a, float* b, float y, float cb, float cr, float cg) {
  a[0] = y;
  a[1] = y * y;
  a[2] = cb;
  a[3] = cr;
  b[0] = cg;
  b[1] = y * cb;
  b[2] = y * cr;
  b[3] = y * cg;
}

// Texels x ... x + n - 1 of the packs, from planes of y and the differences.
inline void store_packs(float* a, float* b, const float* y, const float* cb, const float* cr,
                        const float* cg, std::uint32_t n) {
  std::uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const F4 l = lanes<F4>(y + x), u = lanes<F4>(cb + x), v = lanes<F4>(cr + x),
             g = lanes<F4>(cg + x);
    store_planes(a + 4 * x, l, l * l, u, v);
    store_planes(b + 4 * x, g, l * u, l * v, l * g);
  }
  for (; x < n; ++x) store_packs(a + 4 * x, b + 4 * x, y[x], cb[x], cr[x], cg[x]);
}

// Texels of a row taken at a time where a row is made in several passes: their values stay in
// the nearest cache between the passes.
constexpr std::uint32_t PART = 256;

constexpr float LR = gpu::kernels::LUMA[0], LG = gpu::kernels::LUMA[1], LB = gpu::kernels::LUMA[2];

// n texels of nr_prep from the light's texels s: the luminance's power py and the colours'
// powers less it, pb, pr and pg (the packs' cb, cr and cg). The powers in vector lanes.
void prep_part(const float* s, float* py, float* pr, float* pg, float* pbl, std::uint32_t n) {
  std::uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    F4 r, g, b, q;
    load_planes(s + 4 * x, r, g, b, q);
    lanes_out<F4>(py + x) = LR * r + LG * g + LB * b;
    lanes_out<F4>(pr + x) = r;
    lanes_out<F4>(pg + x) = g;
    lanes_out<F4>(pbl + x) = b;
  }
  for (; x < n; ++x) {
    const float* c = s + 4 * x;
    py[x] = LR * c[0] + LG * c[1] + LB * c[2];
    pr[x] = c[0];
    pg[x] = c[1];
    pbl[x] = c[2];
  }
  for (float* v : {py, pr, pg, pbl}) powp_row(v, v, n, 1.0f / 2.2f);
  for (x = 0; x + 4 <= n; x += 4) {
    const F4 l = lanes<F4>(py + x);
    lanes_out<F4>(pbl + x) = lanes<F4>(pbl + x) - l;
    lanes_out<F4>(pr + x) = lanes<F4>(pr + x) - l;
    lanes_out<F4>(pg + x) = lanes<F4>(pg + x) - l;
  }
  for (; x < n; ++x) {
    pbl[x] -= py[x];
    pr[x] -= py[x];
    pg[x] -= py[x];
  }
}

bool nr_prep(const Dispatch& d) {
  const Plane src = plane(d.image(0)), oy = plane(d.image(1)), oa = plane(d.image(2)),
              ob = plane(d.image(3));
  if (src.n != 4 || oy.n != 1 || oa.n != 4 || ob.n != 4) return false;
  const std::uint32_t w = reach(d.groups_x, 16, oy.width);
  const std::uint32_t h = reach(d.groups_y, 16, oy.height);
  if (!src.covers(w, h) || !oa.covers(w, h) || !ob.covers(w, h)) return false;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    // The powers a part of a row at a time, in vector lanes; then the differences.
    float pr[PART], pg[PART], pbl[PART];
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x0 = 0; x0 < w; x0 += PART) {
        const std::uint32_t n = std::min(PART, w - x0);
        float* py = oy.row_out(y) + x0;
        prep_part(src.row(y) + std::size_t{x0} * 4, py, pr, pg, pbl, n);
        store_packs(oa.row_out(y) + std::size_t{x0} * 4, ob.row_out(y) + std::size_t{x0} * 4, py,
                    pbl, pr, pg, n);
      }
  });
  return true;
}

// One row of nr_prep_lin: the luminance pl, its power py and the packs oa and ob of w texels
// from the light's row s. The differences first, then the luminance's power (in vector lanes),
// then the packs of both, a part of a row at a time.
template <bool BALANCED>
void prep_lin_row(const std::array<float, 9>& m, const float* src, float* oy, float* ol, float* oa,
                  float* ob, std::uint32_t w) {
  float cb[PART], cr[PART], cg[PART];
  for (std::uint32_t x0 = 0; x0 < w; x0 += PART) {
    const std::uint32_t n = std::min(PART, w - x0);
    const float* s = src + std::size_t{x0} * 4;
    float* py = oy + x0;
    float* pl = ol + x0;
    std::uint32_t x = 0;
    for (; x + 4 <= n; x += 4) {
      F4 r, g, b, q;
      load_planes(s + 4 * x, r, g, b, q);
      if constexpr (BALANCED) {
        const F4 r0 = r, g0 = g, b0 = b;
        mat9(m, r0, g0, b0, r, g, b);
      }
      const F4 l = LR * r + LG * g + LB * b;
      lanes_out<F4>(pl + x) = l;
      lanes_out<F4>(cb + x) = b - l;
      lanes_out<F4>(cr + x) = r - l;
      lanes_out<F4>(cg + x) = g - l;
    }
    for (; x < n; ++x) {
      float r = s[4 * x], g = s[4 * x + 1], b = s[4 * x + 2];
      if constexpr (BALANCED) mat9(m, s[4 * x], s[4 * x + 1], s[4 * x + 2], r, g, b);
      const float l = LR * r + LG * g + LB * b;
      pl[x] = l;
      cb[x] = b - l;
      cr[x] = r - l;
      cg[x] = g - l;
    }
    powp_row(pl, py, n, 1.0f / 2.2f);
    store_packs(oa + std::size_t{x0} * 4, ob + std::size_t{x0} * 4, py, cb, cr, cg, n);
  }
}

template <bool BALANCED>
void prep_lin_rows(const Dispatch& d, const Plane& src, const Plane& oy, const Plane& ol,
                   const Plane& oa, const Plane& ob, std::uint32_t w, std::uint32_t h) {
  const auto& m = d.block<NrMatrixPrm>(5).m;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      prep_lin_row<BALANCED>(m, src.row(y), oy.row_out(y), ol.row_out(y), oa.row_out(y),
                             ob.row_out(y), w);
  });
}

bool nr_prep_lin(const Dispatch& d) {
  const Plane src = plane(d.image(0)), oy = plane(d.image(1)), ol = plane(d.image(2)),
              oa = plane(d.image(3)), ob = plane(d.image(4));
  if (src.n != 4 || oy.n != 1 || ol.n != 1 || oa.n != 4 || ob.n != 4) return false;
  const std::uint32_t w = reach(d.groups_x, 16, oy.width);
  const std::uint32_t h = reach(d.groups_y, 16, oy.height);
  if (!src.covers(w, h) || !ol.covers(w, h) || !oa.covers(w, h) || !ob.covers(w, h)) return false;
  if (d.constant(0, 0) == 1)
    prep_lin_rows<true>(d, src, oy, ol, oa, ob, w, h);
  else
    prep_lin_rows<false>(d, src, oy, ol, oa, ob, w, h);
  return true;
}

bool nr_shot(const Dispatch& d) {
  const Plane src = plane(d.image(0)), dst = plane(d.image(1));
  if (src.n != 4 || dst.n != 1) return false;
  const NrShotPrm p = d.block<NrShotPrm>(2);
  const std::uint32_t w = reach(d.groups_x, 16, dst.width);
  const std::uint32_t h = reach(d.groups_y, 16, dst.height);
  if (!src.covers(w, h)) return false;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* s = src.row(y);
      float* o = dst.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const float cx = s[4 * x] * p.gains[0], cy = s[4 * x + 1] * p.gains[1],
                    cz = s[4 * x + 2] * p.gains[2];
        const float px = std::fmax(cx, 0.0f), py = std::fmax(cy, 0.0f), pz = std::fmax(cz, 0.0f);
        const float rx = std::sqrt(px * py), ry = std::sqrt(py * pz), rz = std::sqrt(px * pz);
        o[x] =
            p.lm[0] * cx + p.lm[1] * cy + p.lm[2] * cz + p.lr[0] * rx + p.lr[1] * ry + p.lr[2] * rz;
      }
    }
  });
  return true;
}

// [SECTION] the colour models

// lib_guided's guided3_models: u = (i, i i, p0, p1), v = (p2, i p0, i p1, i p2) to
// (a0, b0, a1, b1) and (a2, b2).
inline void guided3_models(const float* u, const float* v, float eps, float* oa, float* ob) {
  const float var_i = u[1] - u[0] * u[0] + eps;
  const float a0 = (v[1] - u[0] * u[2]) / var_i;
  const float a1 = (v[2] - u[0] * u[3]) / var_i;
  const float a2 = (v[3] - u[0] * v[0]) / var_i;
  oa[0] = a0;
  oa[1] = u[2] - a0 * u[0];
  oa[2] = a1;
  oa[3] = u[3] - a1 * u[0];
  ob[0] = a2;
  ob[1] = v[0] - a2 * u[0];
}

bool guided3_ab(const Dispatch& d) {
  const Plane ma = plane(d.image(0)), mb = plane(d.image(1)), oa = plane(d.image(2)),
              ob = plane(d.image(3));
  if (ma.n != 4 || mb.n != 4 || oa.n != 4 || ob.n < 2) return false;
  const float eps = d.block<EpsPrm>(4).eps;
  const std::uint32_t w = std::min(reach(d.groups_x, 16, oa.width), ma.width);
  const std::uint32_t h = std::min(reach(d.groups_y, 16, oa.height), ma.height);
  if (!mb.covers(w, h) || !ob.covers(w, h)) return false;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* u = ma.row(y);
      const float* v = mb.row(y);
      float* a = oa.row_out(y);
      float* b = ob.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        float pb[2];
        guided3_models(u + 4 * x, v + 4 * x, eps, a + 4 * x, pb);
        b[ob.n * x] = pb[0];
        b[ob.n * x + 1] = pb[1];
        if (ob.n == 4) b[4 * x + 2] = b[4 * x + 3] = 0.0f;
      }
    }
  });
  return true;
}

// Sums down `n_rows` rows of the floats from `at`, K vectors of them side by side: the steps
// are written out by a fold, since g++ at -O2 unrolls no loop of eight and then keeps the sums
// in memory rather than in registers.
template <class F, std::size_t... Q>
[[gnu::always_inline]] inline void sum_down_block(const float* const* rows, int n_rows,
                                                  std::size_t at, float* out,
                                                  std::index_sequence<Q...>) {
  constexpr std::size_t N = sizeof(F) / sizeof(float);
  F s[sizeof...(Q)] = {};
  for (int j = 0; j < n_rows; ++j) {
    const float* p = rows[j] + at;
    ((s[Q] += lanes<F>(p + N * Q)), ...);
  }
  ((lanes_out<F>(out + N * Q) = s[Q]), ...);
}

// Sums down `n_rows` rows of floats i0 ... i0 + n - 1, into out[0 .. n): eight vectors at a
// time, so that the rows' additions overlap.
template <class F>
[[gnu::always_inline]] inline void sum_down_of(const float* const* rows, int n_rows, std::size_t i0,
                                               std::size_t n, float* out) {
  constexpr std::size_t N = sizeof(F) / sizeof(float), K = 8;
  std::size_t i = 0;
  for (; i + N * K <= n; i += N * K)
    sum_down_block<F>(rows, n_rows, i0 + i, out + i, std::make_index_sequence<K>());
  for (; i + N <= n; i += N)
    sum_down_block<F>(rows, n_rows, i0 + i, out + i, std::make_index_sequence<1>());
  for (; i < n; ++i) {
    float a = 0.0f;
    for (int j = 0; j < n_rows; ++j) a += rows[j][i0 + i];
    out[i] = a;
  }
}
void sum_down4(const float* const* rows, int n_rows, std::size_t i0, std::size_t n, float* out) {
  sum_down_of<F4>(rows, n_rows, i0, n, out);
}
[[gnu::target("avx2")]] void sum_down8(const float* const* rows, int n_rows, std::size_t i0,
                                       std::size_t n, float* out) {
  sum_down_of<F8>(rows, n_rows, i0, n, out);
}

// lib_box2d's column pass: the sums of rows y - r ... y + r of `src` (n floats per texel, the
// first `take` of them) for texels x0 ... x0 + m - 1, top to bottom as the kernel adds them;
// rows outside add nothing (zero added to a sum changes no bit of it).
void column_sums(const Plane& src, std::uint32_t take, std::uint32_t h, std::uint32_t y, int r,
                 std::uint32_t x0, std::uint32_t m, float* out) {
  const int lo = std::max(static_cast<int>(y) - r, 0);
  const int hi = std::min(static_cast<int>(y) + r, static_cast<int>(h) - 1);
  if (take != src.n) {
    std::fill(out, out + std::size_t{m} * take, 0.0f);
    for (int j = lo; j <= hi; ++j) {
      const float* s = src.row(static_cast<std::uint32_t>(j)) + std::size_t{x0} * src.n;
      for (std::uint32_t x = 0; x < m; ++x)
        for (std::uint32_t c = 0; c < take; ++c) out[take * x + c] += s[src.n * x + c];
    }
    return;
  }
  const float* rows[2 * 8 + 1];
  const int n_rows = std::max(hi - lo + 1, 0);
  for (int j = 0; j < n_rows; ++j) rows[j] = src.row(static_cast<std::uint32_t>(lo + j));
  static const bool wide = __builtin_cpu_supports("avx2");
  (wide ? sum_down8 : sum_down4)(rows, n_rows, std::size_t{x0} * take, std::size_t{m} * take, out);
}

// Columns of a column pass taken at a time down a worker's rows: the window's rows of so few
// stay in the nearest cache from one output row to the next.
constexpr std::uint32_t COLUMN_SPAN = 64;
// A column pass reads 2r rows around a worker's rows besides its own: tasks of at least 32 rows
// read each row about once and a half, where the pool's usual share of a band's rows reads it
// some three times over.
constexpr std::uint32_t COLUMN_ROWS_COST = 65536 / 32;

// The column pass's domain: size = min(prm's, the textures'), its invocations B2_RUN rows each.
struct Columns {
  std::uint32_t w = 0, h = 0;  // the means' size
  std::uint32_t rows = 0;      // rows the invocations reach
  std::uint32_t cols = 0;      // columns the invocations reach
  int r = 0;
};
Columns columns_of(const Dispatch& d, float pw, float ph, float pr, std::uint32_t tw,
                   std::uint32_t th, int fixed_radius) {
  Columns c;
  c.w = static_cast<std::uint32_t>(std::clamp(static_cast<int>(pw), 0, static_cast<int>(tw)));
  c.h = static_cast<std::uint32_t>(std::clamp(static_cast<int>(ph), 0, static_cast<int>(th)));
  c.cols = reach(d.groups_x, 16, c.w);
  c.rows = reach(d.groups_y, 16 * 8, c.h);
  c.r = fixed_radius >= 0 ? std::min(fixed_radius, 8) : std::clamp(static_cast<int>(pr), 0, 8);
  return c;
}

// g3_box2d's models at texels x0 ... x0 + m - 1 of a row whose window holds ch rows, from the
// column sums su and sv of the two packs' row sums: (a0, b0, a1, b1) into a and (a2, b2) into
// b's first two of bn floats a texel (zero after them where bn is 4), rows from their start.
void g3_models(const float* su, const float* sv, int ch, const Columns& c, float eps,
               std::uint32_t x0, std::uint32_t m, float* a, float* b, std::uint32_t bn) {
  std::uint32_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const std::uint32_t x = x0 + i;
    F4 count;
    for (int k = 0; k < 4; ++k) count[k] = static_cast<float>(window_count(x + k, c.r, c.w) * ch);
    F4 u0, u1, u2, u3, v0, v1, v2, v3;
    load_planes(su + 4 * i, u0, u1, u2, u3);
    load_planes(sv + 4 * i, v0, v1, v2, v3);
    u0 /= count, u1 /= count, u2 /= count, u3 /= count;
    v0 /= count, v1 /= count, v2 /= count, v3 /= count;
    // guided3_models, lane by lane.
    const F4 var_i = u1 - u0 * u0 + eps;
    const F4 a0 = (v1 - u0 * u2) / var_i, a1 = (v2 - u0 * u3) / var_i, a2 = (v3 - u0 * v0) / var_i;
    store_planes(a + 4 * x, a0, u2 - a0 * u0, a1, u3 - a1 * u0);
    const F4 b2 = v0 - a2 * u0;
    if (bn == 4) {
      store_planes(b + 4 * x, a2, b2, F4{}, F4{});
    } else {
      for (int k = 0; k < 4; ++k) {
        b[bn * (x + k)] = a2[k];
        b[bn * (x + k) + 1] = b2[k];
      }
    }
  }
  for (; i < m; ++i) {
    const std::uint32_t x = x0 + i;
    const auto count = static_cast<float>(window_count(x, c.r, c.w) * ch);
    float u[4], v[4], pb[2];
    for (int k = 0; k < 4; ++k) {
      u[k] = su[4 * i + k] / count;
      v[k] = sv[4 * i + k] / count;
    }
    guided3_models(u, v, eps, a + 4 * x, pb);
    b[bn * x] = pb[0];
    b[bn * x + 1] = pb[1];
    if (bn == 4) b[4 * x + 2] = b[4 * x + 3] = 0.0f;
  }
}

bool g3_box2d(const Dispatch& d) {
  const Plane src = plane(d.image(0)), src2 = plane(d.image(1)), dst = plane(d.image(2)),
              ob = plane(d.image(3));
  if (src.n != 4 || src2.n != 4 || dst.n != 4 || ob.n < 2) return false;
  const GuidedSelfPrm p = d.block<GuidedSelfPrm>(4);
  const Columns c = columns_of(d, p.w, p.h, p.r, std::min({src.width, src2.width, dst.width}),
                               std::min({src.height, src2.height, dst.height}), d.constant(2, -1));
  if (!ob.covers(c.cols, c.rows)) return false;
  for_rows(c.rows, COLUMN_ROWS_COST, [&](std::uint32_t y0, std::uint32_t y1) {
    float su[COLUMN_SPAN * 4], sv[COLUMN_SPAN * 4];
    for (std::uint32_t x0 = 0; x0 < c.cols; x0 += COLUMN_SPAN) {
      const std::uint32_t m = std::min(COLUMN_SPAN, c.cols - x0);
      for (std::uint32_t y = y0; y < y1; ++y) {
        column_sums(src, 4, c.h, y, c.r, x0, m, su);
        column_sums(src2, 4, c.h, y, c.r, x0, m, sv);
        g3_models(su, sv, window_count(y, c.r, c.h), c, p.eps, x0, m, dst.row_out(y), ob.row_out(y),
                  ob.n);
      }
    }
  });
  return true;
}

// [SECTION] the deviation map

// nr_gain: the row sums (radius 2) of the pack (v, x, x x, x v), 16 outputs per invocation.
bool nr_gain(const Dispatch& d) {
  const Plane y = plane(d.image(0)), shot = plane(d.image(1)), dst = plane(d.image(2));
  if (y.n != 1 || shot.n != 1 || dst.n != 4) return false;
  const ScanPrm p = d.block<ScanPrm>(3);
  const std::uint32_t w = std::min<std::uint32_t>(
      static_cast<std::uint32_t>(std::max(static_cast<int>(p.w), 0)), std::min(y.width, dst.width));
  const std::uint32_t h =
      std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(static_cast<int>(p.h), 0)),
                              std::min(y.height, dst.height));
  // Runs start where the invocations reach; every run's outputs inside the size are written.
  const std::uint32_t cols = reach(d.groups_x, 16 * 16, w);
  const std::uint32_t rows = reach(d.groups_y, 16, h);
  constexpr int R = static_cast<int>(develop::SIGMA_MEAN_RADIUS);
  // The pack is loaded as far as the runs' windows reach inside the size.
  const std::uint32_t loads = std::min<std::uint32_t>(w, cols + R);
  if (!shot.covers(loads, rows)) return false;
  for_rows(rows, cols * 4, [&](std::uint32_t y0, std::uint32_t y1) {
    // The pack with R zeros either side.
    std::vector<float> pack((std::size_t{cols} + 2 * R) * 4, 0.0f), light(loads);
    for (std::uint32_t row = y0; row < y1; ++row) {
      const float* py = y.row(row);
      const float* ps = shot.row(row);
      float* k = pack.data() + 4 * R;
      powp_row(py, light.data(), loads, 2.2f);
      std::uint32_t x = 0;
      for (; x + 4 <= loads; x += 4) {
        const F4 v = lanes<F4>(&light[x]), s = lanes<F4>(ps + x);
        store_planes(k + 4 * x, v, s, s * s, s * v);
      }
      for (; x < loads; ++x) {
        const float v = light[x];
        const float s = ps[x];
        k[4 * x] = v;
        k[4 * x + 1] = s;
        k[4 * x + 2] = s * s;
        k[4 * x + 3] = s * v;
      }
      // A texel's four sums side by side, each from zero in the window's order.
      float* o = dst.row_out(row);
      for (x = 0; x < cols; ++x) {
        const float* t = pack.data() + 4 * x;
        F4 s{};
        for (int j = 0; j <= 2 * R; ++j) s += lanes<F4>(t + 4 * j);
        lanes_out<F4>(o + 4 * x) = s;
      }
    }
  });
  return true;
}

bool nr_sigma(const Dispatch& d) {
  const Plane rows = plane(d.image(0)), dst = plane(d.image(1));
  if (rows.n != 4 || dst.n != 1) return false;
  const NrSigmaPrm S = d.block<NrSigmaPrm>(2);
  const ScanPrm p = d.block<ScanPrm>(3);
  const Columns c =
      columns_of(d, p.w, p.h, p.r, std::min(rows.width, dst.width),
                 std::min(rows.height, dst.height), static_cast<int>(develop::SIGMA_MEAN_RADIUS));
  for_rows(c.rows, COLUMN_ROWS_COST, [&](std::uint32_t y0, std::uint32_t y1) {
    float sm[COLUMN_SPAN * 4], light[COLUMN_SPAN];
    for (std::uint32_t x0 = 0; x0 < c.cols; x0 += COLUMN_SPAN) {
      const std::uint32_t n = std::min(COLUMN_SPAN, c.cols - x0);
      for (std::uint32_t y = y0; y < y1; ++y) {
        column_sums(rows, 4, c.h, y, c.r, x0, n, sm);
        const int ch = window_count(y, c.r, c.h);
        float* o = dst.row_out(y) + x0;
        std::uint32_t i = 0;
        // Four texels at a time, the same steps in lanes: the device's max and min take the
        // number where one side is NaN, and only the means can be.
        for (; i + 4 <= n; i += 4) {
          F4 count;
          for (std::uint32_t q = 0; q < 4; ++q)
            count[q] = static_cast<float>(window_count(x0 + i + q, c.r, c.w) * ch);
          F4 m0, m1, m2, m3;
          load_planes(sm + 4 * i, m0, m1, m2, m3);
          m0 /= count;
          m1 /= count;
          m2 /= count;
          m3 /= count;
          const F4 yy = m0 > 1e-5f ? m0 : F4{} + 1e-5f;
          const F4 xx = m1 > 1e-6f ? m1 : F4{} + 1e-6f;
          const F4 vx = m2 - m1 * m1;
          F4 gain = vx > 1e-10f * xx * xx ? (m3 - m1 * m0) / vx : yy / xx;
          gain = gain > 1.0f / 64.0f ? gain : F4{} + 1.0f / 64.0f;
          gain = gain < 64.0f ? gain : F4{} + 64.0f;
          const F4 ratio = (xx + S.floor) / (0.18f + S.floor);
          const F4 root = reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(ratio)));
          lanes_out<F4>(o + i) = S.dev * root * gain / 2.2f;
          lanes_out<F4>(light + i) = yy;
        }
        for (; i < n; ++i) {
          const auto count = static_cast<float>(window_count(x0 + i, c.r, c.w) * ch);
          const float m0 = sm[4 * i] / count, m1 = sm[4 * i + 1] / count,
                      m2 = sm[4 * i + 2] / count, m3 = sm[4 * i + 3] / count;
          const float yy = std::fmax(m0, 1e-5f);
          const float xx = std::fmax(m1, 1e-6f);
          const float vx = m2 - m1 * m1;
          float gain = yy / xx;
          if (vx > 1e-10f * xx * xx) gain = (m3 - m1 * m0) / vx;
          gain = std::fmin(std::fmax(gain, 1.0f / 64.0f), 64.0f);
          o[i] = S.dev * std::sqrt((xx + S.floor) / (0.18f + S.floor)) * gain / 2.2f;
          light[i] = yy;
        }
        // The perceptual curve's slope in vector lanes.
        powp_row(light, light, n, 1.0f / 2.2f - 1.0f);
        for (std::uint32_t i = 0; i < n; ++i) o[i] = o[i] * light[i] * S.fine;
      }
    }
  });
  return true;
}

// [SECTION] the pyramid

// nr_down's first coarser level's pixel (gx, gy).
struct Down {
  Plane fy, fs;
  int nx = 0, ny = 0;  // the finer level's last column and row
  int px = 0, py = 0;
  float ratio = 1.0f;
  void at(int gx, int gy, float& y, float& s) const {
    const int qx = 2 * gx - px, qy = 2 * gy - py;
    float sy = 0.0f, ss = 0.0f;
    for (int j = 0; j < 2; ++j) {
      const auto row = static_cast<std::uint32_t>(std::clamp(qy + j, 0, ny));
      const float* ry = fy.row(row);
      const float* rs = fs.row(row);
      for (int i = 0; i < 2; ++i) {
        const auto col = static_cast<std::uint32_t>(std::clamp(qx + i, 0, nx));
        sy += ry[col];
        ss += rs[col];
      }
    }
    y = 0.25f * sy;
    s = 0.25f * ss * ratio;
  }
};

bool nr_down(const Dispatch& d) {
  const Plane fy = plane(d.image(0)), fs = plane(d.image(1)), oy = plane(d.image(2)),
              os = plane(d.image(3));
  if (fy.n != 1 || fs.n != 1 || oy.n != 1 || os.n != 1) return false;
  if (!fs.covers(fy.width, fy.height) || fy.width == 0 || fy.height == 0) return false;
  const NrDownPrm P = d.block<NrDownPrm>(4);
  Down dn{fy,
          fs,
          static_cast<int>(fy.width) - 1,
          static_cast<int>(fy.height) - 1,
          static_cast<int>(P.phase_x),
          static_cast<int>(P.phase_y),
          P.ratio};
  if (P.two == 0.0f) {
    const std::uint32_t w = reach(d.groups_x, 16, oy.width);
    const std::uint32_t h = reach(d.groups_y, 16, oy.height);
    if (!os.covers(w, h)) return false;
    for_rows(h, w * 8, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        float* ry = oy.row_out(y);
        float* rs = os.row_out(y);
        for (std::uint32_t x = 0; x < w; ++x)
          dn.at(static_cast<int>(x), static_cast<int>(y), ry[x], rs[x]);
      }
    });
    return true;
  }
  const Plane oy2 = plane(d.image(5)), os2 = plane(d.image(6));
  if (oy2.n != 1 || os2.n != 1) return false;
  const std::uint32_t w = reach(d.groups_x, 16, oy2.width);
  const std::uint32_t h = reach(d.groups_y, 16, oy2.height);
  if (!os2.covers(w, h) || !os.covers(oy.width, oy.height) || oy.width == 0 || oy.height == 0)
    return false;
  const int n1x = static_cast<int>(oy.width) - 1, n1y = static_cast<int>(oy.height) - 1;
  const int p2x = static_cast<int>(P.phase2_x), p2y = static_cast<int>(P.phase2_y);
  // Each row of the second level writes its own two rows of the first.
  for_rows(h, w * 32, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t g = y0; g < y1; ++g) {
      float* ry2 = oy2.row_out(g);
      float* rs2 = os2.row_out(g);
      const int c0y = 2 * static_cast<int>(g) - p2y;
      for (std::uint32_t gx = 0; gx < w; ++gx) {
        const int c0x = 2 * static_cast<int>(gx) - p2x;
        float sy = 0.0f, ss = 0.0f;
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) {
            const int cx = std::clamp(c0x + i, 0, n1x), cy = std::clamp(c0y + j, 0, n1y);
            float vy, vs;
            dn.at(cx, cy, vy, vs);
            if (cx == c0x + i && cy == c0y + j) {
              oy.row_out(static_cast<std::uint32_t>(cy))[cx] = vy;
              os.row_out(static_cast<std::uint32_t>(cy))[cx] = vs;
            }
            sy += vy;
            ss += vs;
          }
        ry2[gx] = 0.25f * sy;
        rs2[gx] = 0.25f * ss * P.ratio2;
      }
    }
  });
  return true;
}

// lib_nrup's step up: where each pixel falls on the coarser grid, made once per column and
// row of the dispatch, and the pixel's value.
struct Up {
  Plane u, back, e;
  float amount = 1.0f;
  std::vector<std::uint32_t> ax, bx;
  std::vector<float> fx;

  static void place(int g, float phase, int n, std::uint32_t& a, std::uint32_t& b, float& f) {
    const float t = (static_cast<float>(g) + phase) * 0.5f - 0.25f;
    const float i0 = std::floor(t);
    f = t - i0;
    a = static_cast<std::uint32_t>(std::clamp(static_cast<int>(i0), 0, n));
    b = static_cast<std::uint32_t>(std::clamp(static_cast<int>(i0) + 1, 0, n));
  }
  Up(const Plane& u_, const Plane& back_, const Plane& e_, const NrUpPrm& p, int lo, int hi)
      : u(u_), back(back_), e(e_), amount(p.amount), phase_y(p.phase_y) {
    // Columns lo ... hi - 1 (lo may be negative: a clamped read of the blur's row pass).
    first = lo;
    const auto n = static_cast<std::size_t>(std::max(hi - lo, 0));
    ax.resize(n);
    bx.resize(n);
    fx.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      place(lo + static_cast<int>(i), p.phase_x, static_cast<int>(e.width) - 1, ax[i], bx[i],
            fx[i]);
  }
  static float lerp(float p, float q, float f) { return p * (1.0f - f) + q * f; }
  // Row y's values at columns col[0 .. count) (indices into the placed columns) into out.
  void row(std::uint32_t y, const std::uint32_t* cols, std::uint32_t count, float* out) const {
    std::uint32_t ay, by;
    float f;
    place(static_cast<int>(y), phase_y, static_cast<int>(e.height) - 1, ay, by, f);
    const float* ea = e.row(ay);
    const float* eb = e.row(by);
    const float* ru = u.row(y);
    const float* rb = back.row(y);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t i = cols[k];
      const auto x = static_cast<std::uint32_t>(static_cast<int>(i) + first);
      const float top = lerp(ea[ax[i]], ea[bx[i]], fx[i]);
      const float bot = lerp(eb[ax[i]], eb[bx[i]], fx[i]);
      const float out_v = ru[x] + lerp(top, bot, f);
      const float bk = rb[x];
      out[k] = bk + (out_v - bk) * amount;
    }
  }
  // Row y's values at the placed columns in order (all inside the row).
  void row_all(std::uint32_t y, float* out) const { row_part(y, 0, ax.size(), out); }
  // Row y's values at placed columns i0 ... i0 + n - 1.
  void row_part(std::uint32_t y, std::size_t i0, std::size_t n, float* out) const {
    std::uint32_t ay, by;
    float f;
    place(static_cast<int>(y), phase_y, static_cast<int>(e.height) - 1, ay, by, f);
    const float* ea = e.row(ay);
    const float* eb = e.row(by);
    const float* ru = u.row(y) + first;
    const float* rb = back.row(y) + first;
    for (std::size_t i = i0; i < i0 + n; ++i) {
      const float top = lerp(ea[ax[i]], ea[bx[i]], fx[i]);
      const float bot = lerp(eb[ax[i]], eb[bx[i]], fx[i]);
      const float out_v = ru[i] + lerp(top, bot, f);
      const float bk = rb[i];
      out[i - i0] = bk + (out_v - bk) * amount;
    }
  }
  int first = 0;
  float phase_y = 0.0f;
};

bool nr_up(const Dispatch& d) {
  const Plane u = plane(d.image(0)), e = plane(d.image(1)), back = plane(d.image(2)),
              dst = plane(d.image(3));
  if (u.n != 1 || e.n != 1 || back.n != 1 || dst.n != 1 || e.width == 0 || e.height == 0)
    return false;
  const NrUpPrm p = d.block<NrUpPrm>(4);
  // Runs of 8 outputs start where the invocations reach.
  const std::uint32_t w = reach(d.groups_x, 16 * 8, dst.width);
  const std::uint32_t h = reach(d.groups_y, 16, dst.height);
  if (!u.covers(dst.width, h) || !back.covers(dst.width, h)) return false;
  if (d.constant(0, 0) == 0) {
    const Up up(u, back, e, p, 0, static_cast<int>(w));
    for_rows(h, w * 4, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) up.row_all(y, dst.row_out(y));
    });
    return true;
  }
  // The sharpening blur's row pass over the step's result, its reads clamped to the row.
  const auto k = d.words<const float>(5);
  if (k.empty()) return false;
  const int r = std::clamp((static_cast<int>(k.size()) - 1) / 2, 0, 12);
  const int hi = static_cast<int>(dst.width) - 1;
  const Up up(u, back, e, p, 0, static_cast<int>(dst.width));
  // Placed columns of the window positions -r ... w + r - 1, clamped into the row.
  std::vector<std::uint32_t> cols(w + 2 * static_cast<std::size_t>(r));
  for (std::size_t i = 0; i < cols.size(); ++i)
    cols[i] = static_cast<std::uint32_t>(std::clamp(static_cast<int>(i) - r, 0, hi));
  for_rows(h, w * static_cast<std::uint32_t>(2 * r + 2), [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> line(cols.size());
    for (std::uint32_t y = y0; y < y1; ++y) {
      up.row(y, cols.data(), static_cast<std::uint32_t>(cols.size()), line.data());
      float* o = dst.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        float s = 0.0f;
        for (int j = 0; j <= 2 * r; ++j) s += k[static_cast<std::size_t>(j)] * line[x + j];
        o[x] = s;
      }
    }
  });
  return true;
}

// [SECTION] the joins

// lib_nrjoin's nr_color for one row: the luminance l (already the step up's where folded),
// the chroma differences, sharpened by amount where the settings ask.
struct Color {
  float amount = 0.0f, threshold = 0.0f, by_noise = 0.0f;
  bool linear = false;
  // out: four floats per texel.
  // cb, cr and cg are the caller's scratch, used up.
  void row(std::uint32_t w, const float* l, const float* blur, const float* noise, float* cb,
           float* cr, float* cg, float* out) const {
    const F4 one = F4{} + 1.0f;
    if (linear) {
      std::uint32_t x = 0;
      for (; x + 4 <= w; x += 4) {
        const F4 v = lanes<F4>(l + x);
        store_planes(out + 4 * x, v + lanes<F4>(cr + x), v + lanes<F4>(cg + x),
                     v + lanes<F4>(cb + x), one);
      }
      for (; x < w; ++x) {
        out[4 * x] = l[x] + cr[x];
        out[4 * x + 1] = l[x] + cg[x];
        out[4 * x + 2] = l[x] + cb[x];
        out[4 * x + 3] = 1.0f;
      }
      return;
    }
    // The luminance, sharpened or not (the loop chosen once), added to the differences.
    std::uint32_t x = 0;
    if (amount > 0.0f) {
      for (; x + 4 <= w; x += 4) {
        const F4 v = lanes<F4>(l + x);
        const F4 threshold_x = threshold + by_noise * lanes<F4>(noise + x);
        const F4 diff = v - lanes<F4>(blur + x);
        I4 bits;
        std::memcpy(&bits, &diff, sizeof bits);
        bits &= 0x7fffffff;
        F4 mag;
        std::memcpy(&mag, &bits, sizeof mag);
        const F4 q = mag / (2.0f * threshold_x);
        // fmin(q, 1) and fmax(s, 0) as the device takes them: a NaN gives the number.
        const F4 t = q < 1.0f ? q : one;
        const F4 sharp = v + diff * amount * t;
        const F4 yy = sharp > 0.0f ? sharp : F4{};
        lanes_out<F4>(cr + x) = lanes<F4>(cr + x) + yy;
        lanes_out<F4>(cg + x) = lanes<F4>(cg + x) + yy;
        lanes_out<F4>(cb + x) = lanes<F4>(cb + x) + yy;
      }
    } else {
      for (; x + 4 <= w; x += 4) {
        const F4 v = lanes<F4>(l + x);
        const F4 yy = v > 0.0f ? v : F4{};
        lanes_out<F4>(cr + x) = lanes<F4>(cr + x) + yy;
        lanes_out<F4>(cg + x) = lanes<F4>(cg + x) + yy;
        lanes_out<F4>(cb + x) = lanes<F4>(cb + x) + yy;
      }
    }
    for (; x < w; ++x) {
      float v = l[x];
      if (amount > 0.0f) {
        const float threshold_x = threshold + by_noise * noise[x];
        const float diff = v - blur[x];
        const float t = std::fmin(std::fabs(diff) / (2.0f * threshold_x), 1.0f);
        v += diff * amount * t;
      }
      const float yy = std::fmax(v, 0.0f);
      cr[x] += yy;
      cg[x] += yy;
      cb[x] += yy;
    }
    // The powers in vector lanes.
    for (float* c : {cr, cg, cb}) powp_row(c, c, w, 2.2f);
    for (x = 0; x + 4 <= w; x += 4)
      store_planes(out + 4 * x, lanes<F4>(cr + x), lanes<F4>(cg + x), lanes<F4>(cb + x), one);
    for (; x < w; ++x) {
      out[4 * x] = cr[x];
      out[4 * x + 1] = cg[x];
      out[4 * x + 2] = cb[x];
      out[4 * x + 3] = 1.0f;
    }
  }
};

// Scratch rows of one worker: the luminance and the three chroma differences.
struct JoinRows {
  std::vector<float> l, cb, cr, cg;
  explicit JoinRows(std::uint32_t w) : l(w), cb(w), cr(w), cg(w) {}
};

// nr_join_box's chroma at texels x0 ... x0 + m - 1 of a row whose window holds ch rows, from
// the column sums su and sv of the models' row sums and the guide's texels gi from x0: into
// t's differences from their start.
void join_chroma(const float* su, const float* sv, int ch, const Columns& c, std::uint32_t x0,
                 std::uint32_t m, const float* gi, JoinRows& t) {
  std::uint32_t i = 0;
  for (; i + 4 <= m; i += 4) {
    F4 count;
    for (int k = 0; k < 4; ++k)
      count[k] = static_cast<float>(window_count(x0 + i + k, c.r, c.w) * ch);
    F4 s0, s1, s2, s3;
    load_planes(su + 4 * i, s0, s1, s2, s3);
    const F4 p = lanes<F4>(sv + 2 * i), q = lanes<F4>(sv + 2 * i + 4);
    const F4 v0 = __builtin_shuffle(p, q, I4{0, 2, 4, 6}),
             v1 = __builtin_shuffle(p, q, I4{1, 3, 5, 7});
    const F4 g = lanes<F4>(gi + i);
    lanes_out<F4>(t.cb.data() + i) = s0 / count * g + s1 / count;
    lanes_out<F4>(t.cr.data() + i) = s2 / count * g + s3 / count;
    lanes_out<F4>(t.cg.data() + i) = v0 / count * g + v1 / count;
  }
  for (; i < m; ++i) {
    const auto count = static_cast<float>(window_count(x0 + i, c.r, c.w) * ch);
    const float g = gi[i];
    t.cb[i] = su[4 * i] / count * g + su[4 * i + 1] / count;
    t.cr[i] = su[4 * i + 2] / count * g + su[4 * i + 3] / count;
    t.cg[i] = sv[2 * i] / count * g + sv[2 * i + 1] / count;
  }
}

bool nr_join_box(const Dispatch& d) {
  const Plane src = plane(d.image(0)), src2 = plane(d.image(1)), y = plane(d.image(2)),
              blur = plane(d.image(3)), guide = plane(d.image(4)), noise = plane(d.image(5)),
              dst = plane(d.image(6));
  if (src.n != 4 || src2.n < 2 || y.n != 1 || blur.n != 1 || guide.n != 1 || noise.n != 1 ||
      dst.n != 4)
    return false;
  const NrJoinBoxPrm p = d.block<NrJoinBoxPrm>(7);
  const bool fold = d.constant(0, 0) != 0;
  const Columns c = columns_of(d, p.w, p.h, p.r, std::min({src.width, src2.width, dst.width}),
                               std::min({src.height, src2.height, dst.height}), d.constant(2, -1));
  if (!y.covers(c.cols, c.rows) || !guide.covers(c.cols, c.rows)) return false;
  const Color color{p.amount, p.threshold, p.by_noise, p.linear > 0.5f};
  if (color.amount > 0.0f && !color.linear &&
      (!blur.covers(c.cols, c.rows) || !noise.covers(c.cols, c.rows)))
    return false;
  std::optional<Up> up;
  if (fold) {
    const Plane e = plane(d.image(8));
    if (e.n != 1 || e.width == 0 || e.height == 0) return false;
    up.emplace(y, guide, e, d.block<NrUpPrm>(9), 0, static_cast<int>(c.cols));
  }
  for_rows(c.rows, COLUMN_ROWS_COST, [&](std::uint32_t y0, std::uint32_t y1) {
    float su[COLUMN_SPAN * 4], sv[COLUMN_SPAN * 2];
    JoinRows t(COLUMN_SPAN);
    const bool reads = color.amount > 0.0f && !color.linear;
    for (std::uint32_t x0 = 0; x0 < c.cols; x0 += COLUMN_SPAN) {
      const std::uint32_t m = std::min(COLUMN_SPAN, c.cols - x0);
      for (std::uint32_t row = y0; row < y1; ++row) {
        column_sums(src, 4, c.h, row, c.r, x0, m, su);
        column_sums(src2, 2, c.h, row, c.r, x0, m, sv);
        join_chroma(su, sv, window_count(row, c.r, c.h), c, x0, m, guide.row(row) + x0, t);
        const float* l = y.row(row) + x0;
        if (up) {
          up->row_part(row, x0, m, t.l.data());
          l = t.l.data();
        }
        color.row(m, l, reads ? blur.row(row) + x0 : nullptr, reads ? noise.row(row) + x0 : nullptr,
                  t.cb.data(), t.cr.data(), t.cg.data(), dst.row_out(row) + std::size_t{x0} * 4);
      }
    }
  });
  return true;
}

// [SECTION] the early colour noise in one pass

namespace {

// column_sums over a ring's rows y - r ... y + r that lie in [0, h), in that order.
void ring_column_sums(const RowRing& ring, std::uint32_t take, std::uint32_t h, std::uint32_t y,
                      int r, std::uint32_t x0, std::uint32_t m, float* out) {
  const int lo = std::max(static_cast<int>(y) - r, 0);
  const int hi = std::min(static_cast<int>(y) + r, static_cast<int>(h) - 1);
  const float* rows[2 * 8 + 1];
  const int n_rows = std::max(hi - lo + 1, 0);
  for (int j = 0; j < n_rows; ++j) rows[j] = ring.at(static_cast<std::uint32_t>(lo + j));
  static const bool wide = __builtin_cpu_supports("avx2");
  (wide ? sum_down8 : sum_down4)(rows, n_rows, std::size_t{x0} * take, std::size_t{m} * take, out);
}

// lib_box2d's rows pass of one row of w texels of C floats: pad holds the row between zeros.
template <std::uint32_t C>
void box_row(const float* in, float* pad, float* out, std::uint32_t w, int r) {
  std::copy(in, in + std::size_t{w} * C, pad + std::size_t(r) * C);
  blur::sum_taps(pad, out, static_cast<std::int32_t>(w * C), 2 * r + 1,
                 static_cast<std::int32_t>(C));
}

}  // namespace

bool nr_early_color(const Dispatch& d) {
  const Plane src = plane(d.image(0)), dst = plane(d.image(1));
  if (src.n != 4 || dst.n != 4) return false;
  const auto& balance = d.block<NrMatrixPrm>(2).m;
  const auto& inverse = d.block<NrMatrixPrm>(3).m;
  const GuidedSelfPrm models = d.block<GuidedSelfPrm>(4);
  const NrJoinBoxPrm join = d.block<NrJoinBoxPrm>(5);
  const int r = d.constant(0, -1);
  const std::uint32_t w = src.width, h = src.height;
  const auto is = [](float v, float want) { return v == want; };
  // The form the stage makes: the frame's size and the radius in every block, linear light.
  if (r < 0 || r > 8 || dst.width != w || dst.height != h || !(join.linear > 0.5f) ||
      !is(models.w, float(w)) || !is(models.h, float(h)) || !is(models.r, float(r)) ||
      !is(join.w, float(w)) || !is(join.h, float(h)) || !is(join.r, float(r)))
    return false;
  if (w == 0 || h == 0) return true;
  Columns c;
  c.w = c.cols = w;
  c.h = c.rows = h;
  c.r = r;
  const Color color{join.amount, join.threshold, join.by_noise, true};
  const auto reach = static_cast<std::uint32_t>(r);
  const auto padded = [&](std::uint32_t C) {
    return static_cast<std::size_t>(blur::whole_taps_runs(static_cast<std::int32_t>(w * C)) +
                                    2 * r * static_cast<std::int32_t>(C));
  };
  for_strips(h, [&](std::uint32_t y0, std::uint32_t y1) {
    // The luminance and its power by row, the packs' row sums, the models' row sums.
    const std::size_t w1 = w, w2 = 2 * w1, w4 = 4 * w1;
    Scratch scratch(RowRing::floats_for(reach, 2 * w1 + 3 * w4 + w2) + padded(4) + padded(2) +
                    4 * w4 + w2);
    const RowRing luma(scratch, reach, w1), power(scratch, reach, w1), sums_a(scratch, reach, w4),
        sums_b(scratch, reach, w4), model_a(scratch, reach, w4), model_b(scratch, reach, w2);
    // Zero on both sides of the row that every use puts between them.
    float* const pad4 = scratch.take(padded(4));
    float* const pad2 = scratch.take(padded(2));
    std::fill_n(pad4, padded(4), 0.0f);
    std::fill_n(pad2, padded(2), 0.0f);
    float* const pack_a = scratch.take(w4);
    float* const pack_b = scratch.take(w4);
    float* const row_a = scratch.take(w4);
    float* const row_b = scratch.take(w2);
    float* const joined = scratch.take(w4);
    float su[COLUMN_SPAN * 4], sv[COLUMN_SPAN * 4];
    JoinRows t(COLUMN_SPAN);
    down_strip(
        y0, y1, h, reach, reach,
        // The working planes with the packs' row sums, the models with theirs, the join.
        [&](std::uint32_t p) {
          prep_lin_row<true>(balance, src.row(p), power.at(p), luma.at(p), pack_a, pack_b, w);
          box_row<4>(pack_a, pad4, sums_a.at(p), w, r);
          box_row<4>(pack_b, pad4, sums_b.at(p), w, r);
        },
        [&](std::uint32_t q) {
          const int ch = window_count(q, r, h);
          for (std::uint32_t x0 = 0; x0 < w; x0 += COLUMN_SPAN) {
            const std::uint32_t m = std::min(COLUMN_SPAN, w - x0);
            ring_column_sums(sums_a, 4, h, q, r, x0, m, su);
            ring_column_sums(sums_b, 4, h, q, r, x0, m, sv);
            g3_models(su, sv, ch, c, models.eps, x0, m, row_a, row_b, 2);
          }
          box_row<4>(row_a, pad4, model_a.at(q), w, r);
          box_row<2>(row_b, pad2, model_b.at(q), w, r);
        },
        [&](std::uint32_t y) {
          const int ch = window_count(y, r, h);
          for (std::uint32_t x0 = 0; x0 < w; x0 += COLUMN_SPAN) {
            const std::uint32_t m = std::min(COLUMN_SPAN, w - x0);
            ring_column_sums(model_a, 4, h, y, r, x0, m, su);
            ring_column_sums(model_b, 2, h, y, r, x0, m, sv);
            join_chroma(su, sv, ch, c, x0, m, power.at(y) + x0, t);
            color.row(m, luma.at(y) + x0, nullptr, nullptr, t.cb.data(), t.cr.data(), t.cg.data(),
                      joined + std::size_t{x0} * 4);
          }
          matrix_row(inverse, joined, src.row(y), dst.row_out(y), w);
        });
  });
  return true;
}

// [SECTION] the sharpening alone in one pass

bool nr_sharpen(const Dispatch& d) {
  const Plane src = plane(d.image(0)), dst = plane(d.image(1));
  if (src.n != 4 || dst.n != 4) return false;
  const ScanPrm blur = d.block<ScanPrm>(2);
  const auto k = d.words<const float>(3);
  const NrJoinPrm join = d.block<NrJoinPrm>(4);
  const std::uint32_t w = src.width, h = src.height;
  const auto R = static_cast<std::int32_t>(blur.r);
  // The form the stage makes: the frame's size, a radius the convolution takes, its weights.
  if (dst.width != w || dst.height != h || !(blur.w == float(w)) || !(blur.h == float(h)) ||
      !(blur.r == float(R)) || R < 0 || R > 12 || k.size() < std::size_t(2 * R + 1) ||
      !(join.amount > 0.0f))
    return false;
  if (w == 0 || h == 0) return true;
  const Color color{join.amount, join.threshold, join.by_noise, false};
  const auto reach = static_cast<std::uint32_t>(R);
  const std::size_t line_floats =
      static_cast<std::size_t>(blur::conv_line_floats(static_cast<std::int32_t>(w), R));
  for_strips(h, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::size_t w1 = w;
    Scratch scratch(RowRing::floats_for(reach, 5 * w1) + line_floats + w1);
    // By row: the luminance's power, the colours' differences and the blur's rows pass.
    const RowRing power(scratch, reach, w1), cb(scratch, reach, w1), cr(scratch, reach, w1),
        cg(scratch, reach, w1), rows(scratch, reach, w1);
    float* const line = scratch.take(line_floats);
    float* const blurred = scratch.take(w1);
    const auto last = static_cast<std::int32_t>(w) - 1;
    down_strip(
        y0, y1, h, 0, reach, [](std::uint32_t) {},
        // The powers and differences with the blur's rows pass, then its columns and the join.
        [&](std::uint32_t p) {
          float* const py = power.at(p);
          for (std::uint32_t x0 = 0; x0 < w; x0 += PART) {
            const std::uint32_t n = std::min(PART, w - x0);
            prep_part(src.row(p) + std::size_t{x0} * 4, py + x0, cr.at(p) + x0, cg.at(p) + x0,
                      cb.at(p) + x0, n);
          }
          // conv_h: the row with its edges extended.
          for (std::size_t i = 0; i < line_floats; ++i)
            line[i] = py[std::clamp(static_cast<std::int32_t>(i) - R, 0, last)];
          blur::conv_row(line, rows.at(p), static_cast<std::int32_t>(w), R, k.data());
        },
        [&](std::uint32_t y) {
          // conv_v: the column's rows around y, clamped to the frame, in order.
          const float* taps[2 * 12 + 1];
          for (std::int32_t j = 0; j <= 2 * R; ++j)
            taps[j] = rows.at(static_cast<std::uint32_t>(std::clamp(
                static_cast<std::int32_t>(y) - R + j, 0, static_cast<std::int32_t>(h) - 1)));
          std::uint32_t x = 0;
          for (; x + 4 <= w; x += 4) {
            F4 s = k[0] * lanes<F4>(taps[0] + x);
            for (std::int32_t j = 1; j <= 2 * R; ++j) s += k[j] * lanes<F4>(taps[j] + x);
            lanes_out<F4>(blurred + x) = s;
          }
          for (; x < w; ++x) {
            float s = k[0] * taps[0][x];
            for (std::int32_t j = 1; j <= 2 * R; ++j) s += k[j] * taps[j][x];
            blurred[x] = s;
          }
          // The row's differences are used up here: no later row reads them.
          color.row(w, power.at(y), blurred, power.at(y), cb.at(y), cr.at(y), cg.at(y),
                    dst.row_out(y));
        });
  });
  return true;
}

bool nr_join(const Dispatch& d) {
  const Plane y = plane(d.image(0)), blur = plane(d.image(1)), guide = plane(d.image(2)),
              ta = plane(d.image(3)), tb = plane(d.image(4)), noise = plane(d.image(5)),
              na = plane(d.image(6)), nb = plane(d.image(7)), dst = plane(d.image(8));
  if (y.n != 1 || blur.n != 1 || guide.n != 1 || ta.n != 4 || tb.n < 2 || noise.n != 1 ||
      na.n != 4 || nb.n < 2 || dst.n != 4)
    return false;
  const NrJoinPrm p = d.block<NrJoinPrm>(9);
  const int fixed = d.constant(0, -1);
  const bool smoothed = fixed >= 0 ? (fixed & 1) != 0 : p.smoothed > 0.5f;
  const bool bound = fixed >= 0 ? (fixed & 2) != 0 : p.bound > 0.0f;
  const bool linear = fixed >= 0 ? (fixed & 4) != 0 : p.linear > 0.5f;
  const bool sharpened = fixed >= 0 ? (fixed & 8) != 0 : true;
  const bool fold = fixed >= 0 && (fixed & 16) != 0;
  const std::uint32_t w = reach(d.groups_x, 16, dst.width);
  const std::uint32_t h = reach(d.groups_y, 16, dst.height);
  if (!y.covers(w, h) || !guide.covers(w, h) || !ta.covers(w, h) || !tb.covers(w, h)) return false;
  if (bound && (!na.covers(w, h) || !nb.covers(w, h) || !noise.covers(w, h))) return false;
  const Color color{sharpened ? p.amount : 0.0f, p.threshold, p.by_noise, linear};
  if (color.amount > 0.0f && !linear && (!blur.covers(w, h) || !noise.covers(w, h))) return false;
  std::optional<Up> up;
  if (fold) {
    const Plane e = plane(d.image(10));
    if (e.n != 1 || e.width == 0 || e.height == 0) return false;
    up.emplace(y, guide, e, d.block<NrUpPrm>(11), 0, static_cast<int>(w));
  }
  for_rows(h, w * 8, [&](std::uint32_t y0, std::uint32_t y1) {
    JoinRows t(w);
    for (std::uint32_t row = y0; row < y1; ++row) {
      const float* u = ta.row(row);
      const float* v = tb.row(row);
      const float* gi = guide.row(row);
      const std::uint32_t vn = tb.n;
      if (smoothed) {
        std::uint32_t x = 0;
        // Four texels at a time where tb has two or four channels (the loop chosen per row).
        auto four = [&]<std::uint32_t VN>(std::integral_constant<std::uint32_t, VN>) {
          for (; x + 4 <= w; x += 4) {
            F4 u0, u1, u2, u3, v0, v1;
            load_planes(u + 4 * x, u0, u1, u2, u3);
            if constexpr (VN == 4) {
              F4 v2, v3;
              load_planes(v + 4 * x, v0, v1, v2, v3);
            } else {
              const F4 p0 = lanes<F4>(v + 2 * x), p1 = lanes<F4>(v + 2 * x + 4);
              v0 = __builtin_shuffle(p0, p1, I4{0, 2, 4, 6});
              v1 = __builtin_shuffle(p0, p1, I4{1, 3, 5, 7});
            }
            const F4 g = lanes<F4>(gi + x);
            lanes_out<F4>(t.cb.data() + x) = u0 * g + u1;
            lanes_out<F4>(t.cr.data() + x) = u2 * g + u3;
            lanes_out<F4>(t.cg.data() + x) = v0 * g + v1;
          }
        };
        if (vn == 4)
          four(std::integral_constant<std::uint32_t, 4>{});
        else if (vn == 2)
          four(std::integral_constant<std::uint32_t, 2>{});
        for (; x < w; ++x) {
          const float i = gi[x];
          t.cb[x] = u[4 * x] * i + u[4 * x + 1];
          t.cr[x] = u[4 * x + 2] * i + u[4 * x + 3];
          t.cg[x] = v[vn * x] * i + v[vn * x + 1];
        }
      } else {
        for (std::uint32_t x = 0; x < w; ++x) {
          t.cb[x] = u[4 * x + 2];
          t.cr[x] = u[4 * x + 3];
          t.cg[x] = v[vn * x];
        }
      }
      if (bound) {
        const float* a = na.row(row);
        const float* b = nb.row(row);
        const float* ns = noise.row(row);
        const float* yl = y.row(row);
        const std::uint32_t bn = nb.n;
        for (std::uint32_t x = 0; x < w; ++x) {
          const float i = gi[x];
          float th = p.bound * ns[x];
          if (linear) th *= 2.2f * powp(std::fmax(yl[x], 1e-5f), 1.0f - 1.0f / 2.2f);
          const float n3[3] = {a[4 * x] * i + a[4 * x + 1], a[4 * x + 2] * i + a[4 * x + 3],
                               b[bn * x] * i + b[bn * x + 1]};
          float* far[3] = {&t.cb[x], &t.cr[x], &t.cg[x]};
          for (int k = 0; k < 3; ++k) {
            const float dd = n3[k] - *far[k];
            const float keep = std::fmax(1.0f - (th * th) / std::fmax(dd * dd, 1e-12f), 0.0f);
            *far[k] = *far[k] + dd * keep;
          }
        }
      }
      const float* l = y.row(row);
      if (up) {
        up->row_all(row, t.l.data());
        l = t.l.data();
      }
      const bool reads = color.amount > 0.0f && !linear;
      color.row(w, l, reads ? blur.row(row) : nullptr, reads ? noise.row(row) : nullptr,
                t.cb.data(), t.cr.data(), t.cg.data(), dst.row_out(row));
    }
  });
  return true;
}

constexpr TwinEntry TABLE[] = {
    {"nr_matrix", nr_matrix}, {"nr_prep", nr_prep},         {"nr_prep_lin", nr_prep_lin},
    {"nr_shot", nr_shot},     {"guided3_ab", guided3_ab},   {"g3_box2d", g3_box2d},
    {"nr_gain", nr_gain},     {"nr_sigma", nr_sigma},       {"nr_down", nr_down},
    {"nr_up", nr_up},         {"nr_join_box", nr_join_box}, {"nr_join", nr_join},
    {"nr_nlm", nr_nlm},       {"nr_nlm_lin", nr_nlm_lin},
};

}  // namespace noise_twin

std::span<const TwinEntry> noise_twins() {
  return noise_twin::TABLE;
}

}  // namespace gpu::native
