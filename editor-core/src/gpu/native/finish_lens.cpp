// The twin of "lens": the lens profile's distortion, lateral chromatic aberration and
// vignetting, the manual distortion and colour scales and the measured aberration fit, in one
// Catmull-Rom resampling pass.
//
// Pixels go a lane each, eight at a time where the processor gathers (AVX2), else four: the
// source points in the loop of the dispatch's form, then each channel's 4 x 4 sum from its own
// point. Where the three channels' texels of every lane lie in one 5 x 5 block (nearly all of a
// photo) the block's rows are loaded whole and serve all three; elsewhere each channel's texels
// are fetched by index. The kernel sums all three channels of each point and keeps one of them;
// each channel's sum is its own, so the others need not be made.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "gpu/develop/warp_params.hpp"
#include "gpu/native/finish_math.hpp"
#include "gpu/native/finish_twins.hpp"

#include <immintrin.h>

namespace gpu::native {

namespace {

using develop::LensPrm;

using LnsF8 = float __attribute__((vector_size(32)));
using LnsI8 = std::int32_t __attribute__((vector_size(32)));
// Tables longer than this are read by index, lane by lane, rather than copied as pairs.
constexpr int LNS_PAIRS_MOST = 1 << 16;

// What differs between four and eight lanes: square roots and fetches by index. Eight-lane
// values go by reference: by value they would change the calling convention outside the AVX2
// entry point, which inlines these.
inline void lns_sqrt(const F4& v, F4& out) {
  out = __builtin_ia32_sqrtps(v);
}
inline void lns_fetch(const float* base, const I4& i, F4& out) {
  out = F4{base[i[0]], base[i[1]], base[i[2]], base[i[3]]};
}
[[gnu::target("avx2")]] inline void lns_sqrt(const LnsF8& v, LnsF8& out) {
  out = reinterpret_cast<LnsF8>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
}
[[gnu::target("avx2")]] inline void lns_fetch(const float* base, const LnsI8& i, LnsF8& out) {
  out = reinterpret_cast<LnsF8>(_mm256_i32gather_ps(base, reinterpret_cast<__m256i>(i), 4));
}

// Lanes q and q + 4 of three eight-lane values beside a constant, as two pixels' channels a
// value: out[q] = {a[q], b[q], c[q], d, a[q + 4], b[q + 4], c[q + 4], d}.
[[gnu::target("avx2")]] inline void lns_pairs(const LnsF8& a, const LnsF8& b, const LnsF8& c,
                                              float d, LnsF8 (&out)[4]) {
  const __m256 A = reinterpret_cast<__m256>(a), B = reinterpret_cast<__m256>(b);
  const __m256 C = reinterpret_cast<__m256>(c), D = _mm256_set1_ps(d);
  const __m256 ab0 = _mm256_unpacklo_ps(A, B), cd0 = _mm256_unpacklo_ps(C, D);
  const __m256 ab1 = _mm256_unpackhi_ps(A, B), cd1 = _mm256_unpackhi_ps(C, D);
  out[0] = reinterpret_cast<LnsF8>(_mm256_shuffle_ps(ab0, cd0, 0x44));
  out[1] = reinterpret_cast<LnsF8>(_mm256_shuffle_ps(ab0, cd0, 0xEE));
  out[2] = reinterpret_cast<LnsF8>(_mm256_shuffle_ps(ab1, cd1, 0x44));
  out[3] = reinterpret_cast<LnsF8>(_mm256_shuffle_ps(ab1, cd1, 0xEE));
}
[[gnu::target("avx2")]] inline void lns_pairs(const LnsI8& a, const LnsI8& b, const LnsI8& c,
                                              LnsI8 (&out)[4]) {
  const LnsF8 fa = reinterpret_cast<LnsF8>(a), fb = reinterpret_cast<LnsF8>(b);
  const LnsF8 fc = reinterpret_cast<LnsF8>(c);
  LnsF8 f[4];
  lns_pairs(fa, fb, fc, 0.0f, f);
  for (int q = 0; q < 4; ++q) out[q] = reinterpret_cast<LnsI8>(f[q]);
}
// Four floats from each of two places, side by side.
[[gnu::target("avx2")]] inline void lns_pair_at(const float* lo, const float* hi, LnsF8& out) {
  out = reinterpret_cast<LnsF8>(
      _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1));
}

// Where the block sums read their texels: one pixel's block (four lanes) or two pixels' side by
// side (eight); texel m of the block's row k.
struct LnsBlock1 {
  const float* at;
  std::ptrdiff_t stride;
  void texel(int k, int m, F4& out) const { out = load4(at + k * stride + 4 * m); }
};
struct LnsBlock2 {
  const float *lo, *hi;
  std::ptrdiff_t stride;
  void texel(int k, int m, LnsF8& out) const {
    lns_pair_at(lo + k * stride + 4 * m, hi + k * stride + 4 * m, out);
  }
};

template <class F, class I>
struct LnsPass {
  static constexpr int N = sizeof(F) / sizeof(float);
  const LensPrm& p;
  const float* tab;
  // Entry i and i + 1 of the four tables side by side, eight floats an entry, or none.
  const float* pairs;
  const float* base;    // the source's first texel
  std::int32_t stride;  // floats per source row
  int n, wi, hi;
  std::uint32_t row0;  // the source's row of the output's first

  // Tables `which` on, COUNT of them, at v over vmax, linearly between entries; NaN reads entry
  // 0. Tables at the same value share its place.
  template <int COUNT>
  [[gnu::always_inline]] void tables_at(int which, const F& v, float vmax, F* out) const {
    const F f = v / vmax * static_cast<float>(n - 1);
    const float last = static_cast<float>(n - 1);
    F g = f > 0.0f ? f : (F{} + 0.0f);
    g = g < last ? g : (F{} + last);
    // g is in [0, n - 1]: truncation is the floor.
    I i = __builtin_convertvector(g, I);
    i = i < n - 2 ? i : (I{} + n - 2);
    const F t = g - __builtin_convertvector(i, F);
    if constexpr (N == 8) {
      if (pairs != nullptr) {
        // A lane's entry and the next of all four tables are one row of the pairs: eight loads
        // and a transpose in place of two gathers a table.
        alignas(32) std::int32_t at[8];
        std::memcpy(at, &i, sizeof at);
        fmath::Row8 col[8];
        fmath::row_columns8(pairs, at, col);
        for (int c = 0; c < COUNT; ++c) {
          const F a = col[2 * (which + c)], b = col[2 * (which + c) + 1];
          out[c] = a + (b - a) * t;
        }
        return;
      }
    }
    for (int c = 0; c < COUNT; ++c) {
      const float* tb = tab + (which + c) * n;
      F a, b;
      lns_fetch(tb, i, a);
      lns_fetch(tb + 1, i, b);
      out[c] = a + (b - a) * t;
    }
  }

  // The profile's source of a point: its green place (the distortion's), and the red and blue
  // scales and the gain the tables give at its radius.
  struct Source {
    F gx, gy, kr, kb, gain;
  };
  template <bool RED, bool BLUE>
  [[gnu::always_inline]] void source_of(const F& qx, const F& qy, Source& s) const {
    F r;
    lns_sqrt(qx * qx + qy * qy, r);
    r *= p.px_to_r;
    F kd[1];
    tables_at<1>(0, r, p.r_max, kd);
    s.gx = qx * kd[0];
    s.gy = qy * kd[0];
    const F rg = r * kd[0];
    F k[3];
    if constexpr (RED && BLUE) {
      tables_at<3>(1, rg, p.rg_max, k);
      s.kr = k[0];
      s.kb = k[1];
      s.gain = k[2];
    } else if constexpr (RED) {
      tables_at<1>(1, rg, p.rg_max, k);
      s.kr = k[0];
      tables_at<1>(3, rg, p.rg_max, k);
      s.gain = k[0];
    } else if constexpr (BLUE) {
      tables_at<2>(2, rg, p.rg_max, k);
      s.kb = k[0];
      s.gain = k[1];
    } else {
      tables_at<1>(3, rg, p.rg_max, k);
      s.gain = k[0];
    }
  }

  template <class V>
  [[gnu::always_inline]] static void weights(const V& t, V (&w)[4]) {
    const V t2 = t * t;
    const V t3 = t2 * t;
    w[0] = -0.5f * t3 + t2 - 0.5f * t;
    w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
    w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
    w[3] = 0.5f * t3 - 0.5f * t2;
  }

  // v clamped into [0, top], NaN to 0.
  [[gnu::always_inline]] static void clampf(const F& v, float top, F& out) {
    const F m = v > 0.0f ? v : (F{} + 0.0f);
    const F c = m < top ? m : (F{} + top);
    out = v == v ? c : (F{} + 0.0f);
  }

  // Where a channel's 4 x 4 texels around each lane's point start, one texel up and left of
  // the texel the point lies in, and the point's place within that texel: the point clamped
  // into the frame first (NaN to 0).
  struct Footing {
    I bx, by;
    F fx, fy;
  };
  [[gnu::always_inline]] void footing(const F& qx, const F& qy, Footing& f) const {
    F px, py;
    clampf(qx, p.width - 1.0f, px);
    clampf(qy, p.height - 1.0f, py);
    // Both are at least 0: truncation is the floor.
    f.bx = __builtin_convertvector(px, I);
    f.by = __builtin_convertvector(py, I);
    f.fx = px - __builtin_convertvector(f.bx, F);
    f.fy = py - __builtin_convertvector(f.by, F);
  }

  // Channel ch of the Catmull-Rom sum over the 4 x 4 texels of each lane's footing, indices
  // clamped into the frame; NaN and negative sums give 0.
  [[gnu::always_inline]] void sample(const Footing& f, int ch, F& out) const {
    const I bx = f.bx, by = f.by;
    F wx[4], wy[4];
    weights(f.fx, wx);
    weights(f.fy, wy);
    I col[4], row[4];
    for (int i = 0; i < 4; ++i) {
      I cx = bx + (i - 1), cy = by + (i - 1);
      cx = cx < 0 ? (I{} + 0) : cx;
      cx = cx > wi - 1 ? (I{} + wi - 1) : cx;
      cy = cy < 0 ? (I{} + 0) : cy;
      cy = cy > hi - 1 ? (I{} + hi - 1) : cy;
      col[i] = cx * 4 + ch;
      row[i] = cy * stride;
    }
    F acc = (F{} + 0.0f);
    for (int j = 0; j < 4; ++j) {
      F s = (F{} + 0.0f);
      for (int i = 0; i < 4; ++i) {
        F t;
        lns_fetch(base, row[j] + col[i], t);
        s += wx[i] * t;
      }
      acc += wy[j] * s;
    }
    out = acc > 0.0f ? acc : (F{} + 0.0f);
  }

  // Each channel's source point of N pixels of row y from x on (past the row's end its last
  // pixel's place again), and the gain its value takes (none in the plain form).
  struct Points {
    F x[3], y[3], gain[3];
  };
  template <std::int32_t FORM>
  [[gnu::always_inline]] void points(std::uint32_t y, std::uint32_t x, std::uint32_t w,
                                     Points& out) const {
    const float dy = static_cast<float>(y) + 0.5f - p.cy;
    F xf;
    for (int l = 0; l < N; ++l)
      xf[l] = static_cast<float>(std::min(x + static_cast<std::uint32_t>(l), w - 1));
    const F ddx = xf + 0.5f - p.cx;
    const F r2 = (ddx * ddx + dy * dy) / (p.norm * p.norm);
    const F s = (1.0f + p.k * r2) * p.fit;
    // min(r2, 1.5) takes 1.5 for NaN, as the device's min does.
    const F rho = r2 < 1.5f ? r2 : (F{} + 1.5f);
    const F A[3] = {p.red_c0 + p.red_c1 * rho + p.red_c2 * rho * rho, (F{} + 1.0f),
                    p.blue_c0 + p.blue_c1 * rho + p.blue_c2 * rho * rho};
    const float M[3] = {p.red_manual, 1.0f, p.blue_manual};
    if constexpr (FORM == develop::LENS_FORM_SHARED) {
      Source q;
      source_of<true, true>(ddx * s / p.fill, dy * s / p.fill, q);
      out.x[0] = p.cx + q.gx * q.kr * A[0] - 0.5f;
      out.y[0] = p.cy + q.gy * q.kr * A[0] - 0.5f;
      out.x[1] = p.cx + q.gx * A[1] - 0.5f;
      out.y[1] = p.cy + q.gy * A[1] - 0.5f;
      out.x[2] = p.cx + q.gx * q.kb * A[2] - 0.5f;
      out.y[2] = p.cy + q.gy * q.kb * A[2] - 0.5f;
      for (int ch = 0; ch < 3; ++ch) out.gain[ch] = q.gain;
    } else {
      for (int ch = 0; ch < 3; ++ch) {
        const F mx = ddx * s * A[ch] * M[ch], my = dy * s * A[ch] * M[ch];
        if constexpr (FORM == develop::LENS_FORM_CHANNELS) {
          F ox, oy;
          Source q;
          if (ch == 0) {
            source_of<true, false>(mx / p.fill, my / p.fill, q);
            ox = q.gx * q.kr;
            oy = q.gy * q.kr;
          } else if (ch == 1) {
            source_of<false, false>(mx / p.fill, my / p.fill, q);
            ox = q.gx;
            oy = q.gy;
          } else {
            source_of<false, true>(mx / p.fill, my / p.fill, q);
            ox = q.gx * q.kb;
            oy = q.gy * q.kb;
          }
          out.x[ch] = p.cx + ox - 0.5f;
          out.y[ch] = p.cy + oy - 0.5f;
          out.gain[ch] = q.gain;
        } else {
          out.x[ch] = p.cx + mx - 0.5f;
          out.y[ch] = p.cy + my - 0.5f;
          // A value past the clamp is a number or infinity, which a gain of 1 keeps.
          out.gain[ch] = F{} + 1.0f;
        }
      }
    }
  }

  // The first texel of lane l's block.
  [[gnu::always_inline]] const float* corner(const I& x0, const I& y0, std::uint32_t l) const {
    return base + std::ptrdiff_t{y0[l] - 1} * stride + 4 * std::ptrdiff_t{x0[l] - 1};
  }

  // The Catmull-Rom sums of pixels' channels over their block, a channel to a lane, each
  // channel's texels picked by its offsets (right, down: one texel further) and zero for NaN
  // and negative sums, in the fetching path's order of terms.
  template <class V, class M, class B>
  [[gnu::always_inline]] static void block_sum(const V& tx, const V& ty, const M& right,
                                               const M& down, const B& block, V& out) {
    V wx[4], wy[4];
    weights(tx, wx);
    weights(ty, wy);
    // Unrolled by hand, so that the block stays in registers: g++ -O2 keeps these short
    // loops, and their arrays in memory.
    V sums[5];
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
      V t[5];
#pragma GCC unroll 5
      for (int m = 0; m < 5; ++m) block.texel(k, m, t[m]);
      V s = V{} + 0.0f;
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) s += wx[i] * (right ? t[i + 1] : t[i]);
      sums[k] = s;
    }
    V acc = V{} + 0.0f;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) acc += wy[j] * (down ? sums[j + 1] : sums[j]);
    out = acc > 0.0f ? acc : (V{} + 0.0f);
  }

  // All three channels of the first `count` lanes' pixels from one 5 x 5 block of texels a
  // lane, written to `o` (four floats a pixel, alpha 1), where every lane's three footings lie
  // within a texel of each other and their texels inside the frame: lateral aberration moves
  // the channels apart by a fraction of a pixel over most of a photo, so one block's rows,
  // loaded whole, serve all three, where fetching by index costs three times sixteen fetches
  // a pixel. Each channel's texels are picked from the block by its own offset and summed with
  // its weights in the fetching path's order, so the sums are its own, bit for bit. False,
  // with nothing written, where a lane's footings are further apart or reach the edges.
  [[gnu::always_inline]] bool block3(const Footing (&f)[3], const F (&gain)[3], float* o,
                                     std::uint32_t count) const {
    // Lane by lane least and most, written out: a lambda would return eight-lane values
    // across the AVX2 entry point's calling convention.
    I x0 = f[0].bx < f[1].bx ? f[0].bx : f[1].bx, x1 = f[0].bx > f[1].bx ? f[0].bx : f[1].bx;
    I y0 = f[0].by < f[1].by ? f[0].by : f[1].by, y1 = f[0].by > f[1].by ? f[0].by : f[1].by;
    x0 = x0 < f[2].bx ? x0 : f[2].bx;
    x1 = x1 > f[2].bx ? x1 : f[2].bx;
    y0 = y0 < f[2].by ? y0 : f[2].by;
    y1 = y1 > f[2].by ? y1 : f[2].by;
    // The block is read whole, its fifth column and row too.
    const I fits = (x1 - x0 <= 1) & (y1 - y0 <= 1) & (x0 >= 1) & (y0 >= 1) & (x0 + 3 <= wi - 1) &
                   (y0 + 3 <= hi - 1);
    for (int l = 0; l < N; ++l)
      if (!fits[l]) return false;
    // Each channel's texels start one texel further right or down in the block, or not.
    I right3[3], down3[3];
    for (int c = 0; c < 3; ++c) {
      right3[c] = f[c].bx != x0;
      down3[c] = f[c].by != y0;
    }
    if constexpr (N == 8) {
      // Two pixels a step, lanes q and q + 4, each pixel's channels side by side.
      LnsF8 tx[4], ty[4], g[4];
      LnsI8 right[4], down[4];
      lns_pairs(f[0].fx, f[1].fx, f[2].fx, 0.0f, tx);
      lns_pairs(f[0].fy, f[1].fy, f[2].fy, 0.0f, ty);
      lns_pairs(gain[0], gain[1], gain[2], 1.0f, g);
      lns_pairs(right3[0], right3[1], right3[2], right);
      lns_pairs(down3[0], down3[1], down3[2], down);
      for (std::uint32_t q = 0; q < 4 && q < count; ++q) {
        const LnsBlock2 block{corner(x0, y0, q), corner(x0, y0, q + 4), stride};
        LnsF8 v;
        block_sum(tx[q], ty[q], right[q], down[q], block, v);
        v *= g[q];
        for (int l = 0; l < 2; ++l) {
          if (q + 4 * l >= count) break;
          float* t = o + 4 * std::size_t{q + 4 * l};
          for (int c = 0; c < 3; ++c) t[c] = v[4 * l + c];
          t[3] = 1.0f;
        }
      }
    } else {
      for (std::uint32_t l = 0; l < count; ++l) {
        const F4 tx = {f[0].fx[l], f[1].fx[l], f[2].fx[l], 0.0f};
        const F4 ty = {f[0].fy[l], f[1].fy[l], f[2].fy[l], 0.0f};
        const I4 right = {right3[0][l], right3[1][l], right3[2][l], 0};
        const I4 down = {down3[0][l], down3[1][l], down3[2][l], 0};
        F4 v;
        block_sum(tx, ty, right, down, LnsBlock1{corner(x0, y0, l), stride}, v);
        v *= F4{gain[0][l], gain[1][l], gain[2][l], 1.0f};
        v[3] = 1.0f;
        store4(o + 4 * std::size_t{l}, v);
      }
    }
    return true;
  }

  template <std::int32_t FORM>
  [[gnu::always_inline]] void rows(const Image& dst, std::uint32_t w, std::uint32_t y0,
                                   std::uint32_t y1) const {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* o = dst.row_out(y);
      for (std::uint32_t x = 0; x < w; x += N) {
        Points q;
        points<FORM>(y + row0, x, w, q);
        Footing f[3];
        for (int ch = 0; ch < 3; ++ch) footing(q.x[ch], q.y[ch], f[ch]);
        const std::uint32_t count = std::min<std::uint32_t>(N, w - x);
        float* t = o + 4 * std::size_t{x};
        if (block3(f, q.gain, t, count)) continue;
        F v[3];
        for (int ch = 0; ch < 3; ++ch) {
          sample(f[ch], ch, v[ch]);
          if constexpr (FORM != develop::LENS_FORM_PLAIN) v[ch] *= q.gain[ch];
        }
        for (std::uint32_t l = 0; l < count; ++l) {
          t[4 * l] = v[0][l];
          t[4 * l + 1] = v[1][l];
          t[4 * l + 2] = v[2][l];
          t[4 * l + 3] = 1.0f;
        }
      }
    }
  }
};

struct LnsRun {
  const LensPrm& p;
  const float* tab;
  const float* pairs;
  const float* base;
  std::int32_t stride;
  int n, wi, hi;
  std::uint32_t row0;
  std::int32_t form;
  const Image& dst;
  std::uint32_t w;

  template <class F, class I>
  [[gnu::always_inline]] void rows(std::uint32_t y0, std::uint32_t y1) const {
    const LnsPass<F, I> pass{p, tab, pairs, base, stride, n, wi, hi, row0};
    // The loop of the form, chosen once, as the pipeline's constant chooses it.
    if (form == develop::LENS_FORM_SHARED)
      pass.template rows<develop::LENS_FORM_SHARED>(dst, w, y0, y1);
    else if (form == develop::LENS_FORM_CHANNELS)
      pass.template rows<develop::LENS_FORM_CHANNELS>(dst, w, y0, y1);
    else
      pass.template rows<develop::LENS_FORM_PLAIN>(dst, w, y0, y1);
  }
};

void lns_rows4(const LnsRun& r, std::uint32_t y0, std::uint32_t y1) {
  r.rows<F4, I4>(y0, y1);
}
[[gnu::target("avx2"), gnu::flatten]] void lns_rows8(const LnsRun& r, std::uint32_t y0,
                                                     std::uint32_t y1) {
  r.rows<LnsF8, LnsI8>(y0, y1);
}

}  // namespace

bool lens_stage_twin(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& p = d.block<LensPrm>(2);
  const auto tab = d.words<const float>(3);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  // The frame as the kernel compares and clamps it, whole texels inside the source; other forms
  // (and tables shorter than the block says) are left to the device.
  if (!(p.width >= 1.0f && p.height >= 1.0f && p.width < 1.0e9f && p.height < 1.0e9f)) return false;
  const int wi = static_cast<int>(p.width), hi = static_cast<int>(p.height);
  if (static_cast<std::uint32_t>(wi) > src.width || static_cast<std::uint32_t>(hi) > src.height)
    return false;
  const int n = p.n >= 2.0f && p.n < 1.0e8f ? static_cast<int>(p.n) : 0;
  std::int32_t form = d.constant(0, -1);
  if (form < 0) form = develop::lens_form(p);
  if (form != develop::LENS_FORM_PLAIN && (n < 2 || tab.size() < 4 * std::size_t(n))) return false;
  if (form != develop::LENS_FORM_SHARED && form != develop::LENS_FORM_CHANNELS &&
      form != develop::LENS_FORM_PLAIN)
    return false;
  // The output's rows start row0 rows into the source, a whole number of them inside it.
  if (!(p.row0 >= 0.0f && p.row0 < static_cast<float>(hi) && p.row0 == std::floor(p.row0)))
    return false;
  const auto row0 = static_cast<std::uint32_t>(p.row0);
  const std::uint32_t w = std::min({dst.width, d.groups_x * 16, static_cast<std::uint32_t>(wi)});
  const std::uint32_t h =
      std::min({dst.height, d.groups_y * 16, static_cast<std::uint32_t>(hi) - row0});
  // Texel indices are 32-bit.
  const std::uint64_t floats = src.pitch / 4 * src.height;
  if (src.pitch % 16 != 0 || floats >= (1ull << 31)) return false;
  static const bool wide = __builtin_cpu_supports("avx2");
  // The tables as pairs of entries for the eight-lane loop, made once a dispatch: for tables
  // as long as the develop's (4,096 entries) the copy is small beside the pass.
  std::vector<float> pairs;
  if (wide && form != develop::LENS_FORM_PLAIN && n <= LNS_PAIRS_MOST) {
    pairs.resize(8 * std::size_t(n - 1));
    for (int e = 0; e + 1 < n; ++e)
      for (int t = 0; t < 4; ++t) {
        pairs[8 * std::size_t(e) + 2 * t] = tab[std::size_t(t) * n + e];
        pairs[8 * std::size_t(e) + 2 * t + 1] = tab[std::size_t(t) * n + e + 1];
      }
  }
  const LnsRun run{p,
                   tab.data(),
                   pairs.empty() ? nullptr : pairs.data(),
                   src.row(0),
                   static_cast<std::int32_t>(src.pitch / 4),
                   n,
                   wi,
                   hi,
                   row0,
                   form,
                   dst,
                   w};
  for_rows(h, w * 16, [&](std::uint32_t y0, std::uint32_t y1) {
    if (wide)
      lns_rows8(run, y0, y1);
    else
      lns_rows4(run, y0, y1);
  });
  return true;
}

}  // namespace gpu::native
