// Twin of cap_finish: the deconvolved signal onto the colour, held near the signal's local
// range and shown where the local contrast rises above the noise. Both forms (planes, and the
// packed signal with the local mean's columns summed here) come to the same pixel rows: the
// signal of the row and its neighbours, the estimate, the local mean and mean square.
#include <vector>

#include "gpu/develop/stage.hpp"
//
#include "gpu/develop/capture_stage.hpp"
#include "gpu/native/capture_twins.hpp"
#include "gpu/native/finish_math.hpp"

namespace gpu::native::cap {

namespace {

// One output row's inputs, pixel for pixel from 0: obs[k] the signal of rows y - 1, y, y + 1
// (clamped) from index -1 to n, each row's first and last pixel repeated past its ends.
struct FinishRow {
  const float* obs[3];
  const float* est;
  const float* mean;
  const float* square;  // the local mean square
  const float* src;     // the colour, four floats a pixel
  float* dst;
};

// The device's min and max where either may be NaN (the number of a NaN and a number), in
// either width.
template <class F>
[[gnu::always_inline]] inline void fin_min(const F& a, const F& b, F& out) {
  out = (a < b) | (b != b) ? a : b;
}
template <class F>
[[gnu::always_inline]] inline void fin_max(const F& a, const F& b, F& out) {
  out = (a > b) | (b != b) ? a : b;
}

// Pixels from 4x on of the rows, sizeof(F) / 4 of them, as the kernel makes them: full steps
// only, `lanes` of the last four-pixel step at most.
template <class F>
[[gnu::always_inline]] inline void finish_lanes(const FinishRow& f, std::uint32_t x,
                                                std::uint32_t lanes,
                                                const develop::CapFinishPrm& P) {
  constexpr std::uint32_t N = sizeof(F) / sizeof(float);
  const std::size_t i = 4 * std::size_t{x};
  // Each pixel's least and greatest of itself and its neighbours in the three rows (a NaN
  // neighbour leaves the others).
  F least, most;
  for (int k = 0; k < 3; ++k) {
    F l, c, r, lo, hi;
    lanes_at(f.obs[k] + i - 1, l);
    lanes_at(f.obs[k] + i, c);
    lanes_at(f.obs[k] + i + 1, r);
    fin_min(l, c, lo);
    fin_min(lo, r, lo);
    fin_max(l, c, hi);
    fin_max(hi, r, hi);
    if (k == 0) {
      least = lo;
      most = hi;
    } else {
      fin_min(least, lo, least);
      fin_max(most, hi, most);
    }
  }
  // The planes' form starts both from ±3e38, which would only stand where the signal and
  // all its neighbours are NaN or infinite, and then the signal itself makes the result.
  F o, e, a, sq;
  lanes_at(f.obs[1] + i, o);
  lanes_at(f.est + i, e);
  lanes_at(f.mean + i, a);
  lanes_at(f.square + i, sq);
  const F m = P.overshoot * (most - least);
  F sharp;
  fin_max(e, least - m, sharp);
  fin_min(sharp, most + m, sharp);
  float c[4 * N] = {};
  std::memcpy(c, f.src + 4 * i, 16 * lanes);
  F r, g, b;
  if constexpr (N == 8) {
    // Eight texels turned about into planes by shuffles, not lane by lane.
    float pr[8], pg[8], pb[8];
    fmath::load_rgb<8>(c, pr, pg, pb);
    std::memcpy(&r, pr, sizeof r);
    std::memcpy(&g, pg, sizeof g);
    std::memcpy(&b, pb, sizeof b);
  } else {
    for (std::uint32_t l = 0; l < N; ++l) {
      r[l] = c[4 * l];
      g[l] = c[4 * l + 1];
      b[l] = c[4 * l + 2];
    }
  }
  const F y = 0.25f * r + 0.5f * g + 0.25f * b;
  const F v = sharp + (y - o);
  const F outv = v > 0.0f ? v : F{};
  const F var = sq - a * a;
  F sd, nd;
  cap_sqrt(var > 0.0f ? var : F{}, sd);
  cap_sqrt((y > 1e-4f ? y : F{} + 1e-4f) / 0.18f, nd);
  nd = P.noise * nd;
  const F q = (sd / (P.mask * nd) - 0.5f) * 2.0f;
  F w;
  fin_max(q, F{}, w);
  fin_min(w, F{} + 1.0f, w);
  const F n0 = y + P.amount * w * (outv - y);
  const F ny = n0 > 0.0f ? n0 : F{};
  const F scale = y > 1e-6f ? ny / y : F{} + 1.0f;
  float* out = f.dst + 4 * i;
  // Where y is small the colour stays as it is: times one, NaN and infinities included. The
  // alpha is the colour's own.
  if constexpr (N == 8) {
    if (lanes == N) {
      for (std::uint32_t l = 0; l < N; ++l) {
        const F4 t = load4(c + 4 * l);
        const F4 times = t * scale[l];
        store4(out + 4 * l, __builtin_shuffle(times, t, I4{0, 1, 2, 7}));
      }
      return;
    }
  }
  for (std::uint32_t l = 0; l < lanes; ++l) {
    out[4 * l] = c[4 * l] * scale[l];
    out[4 * l + 1] = c[4 * l + 1] * scale[l];
    out[4 * l + 2] = c[4 * l + 2] * scale[l];
    out[4 * l + 3] = c[4 * l + 3];
  }
}

// Pixels [0, n) of a row, eight at a time where WIDE, then four (the kernel's own order of
// operations).
template <bool WIDE>
[[gnu::always_inline]] inline void finish_row_of(const FinishRow& f, std::uint32_t n,
                                                 const develop::CapFinishPrm& P) {
  std::uint32_t x = 0;
  if constexpr (WIDE)
    for (; 4 * x + 8 <= n; x += 2) finish_lanes<CapF8>(f, x, 8, P);
  for (; 4 * x < n; ++x) finish_lanes<v4>(f, x, std::min<std::uint32_t>(4, n - 4 * x), P);
}

void finish_row_narrow(const FinishRow& f, std::uint32_t n, const develop::CapFinishPrm& P) {
  finish_row_of<false>(f, n, P);
}
[[gnu::target("avx2"), gnu::flatten]] void finish_row_wide(const FinishRow& f, std::uint32_t n,
                                                           const develop::CapFinishPrm& P) {
  finish_row_of<true>(f, n, P);
}
void finish_row(const FinishRow& f, std::uint32_t n, const develop::CapFinishPrm& P) {
  if (wide_lanes())
    finish_row_wide(f, n, P);
  else
    finish_row_narrow(f, n, P);
}

// The local mean's columns of the packed form: texels [0, nx) of rows' sums row y, from texel
// `offset` on, with the weights k of radius r, rows clamped to [0, h).
void local_columns(const Image& rows, std::uint32_t y, std::uint32_t h, std::int32_t r,
                   const float* k, std::size_t offset, std::uint32_t nx, float* out) {
  const float* taps[2 * MAX_RADIUS + 1];
  for (std::int32_t j = 0; j <= 2 * r; ++j) {
    const std::int64_t yy = std::clamp<std::int64_t>(std::int64_t{y} - r + j, 0, h - 1);
    taps[j] = rows.row(static_cast<std::uint32_t>(yy)) + 4 * offset;
  }
  weighted_columns(taps, r, k, out, 0, nx);
}

}  // namespace

bool cap_finish(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& obs = d.image(1);
  const Image& est = d.image(2);
  const Image& rows = d.image(3);
  const Image& m2 = d.image(4);
  const Image& dst = d.image(5);
  const bool packed = d.constant(0, 0) != 0;
  const std::int32_t span = d.constant(1, 4), rc = d.constant(2, 5);
  const auto P = d.block<develop::CapFinishPrm>(6);
  if (src.float_channels() != 4 || dst.float_channels() != 4 || span <= 0) return false;
  const std::uint32_t w = dst.width, h = dst.height;
  if (d.groups_x == 0 || d.groups_y == 0 || w == 0 || h == 0) return true;
  // The forms the stage makes: every input covers the output; the kernel's reads past an
  // input's edge are left to the device.
  if (src.width < w || src.height < h) return false;
  if (packed) {
    const auto k = d.words<const float>(7);
    const std::uint32_t tw = obs.width;
    if (obs.float_channels() != 4 || est.float_channels() != 4 || rows.float_channels() != 4 ||
        rc < 0 || rc > MAX_RADIUS || k.size() < std::size_t(2 * rc + 1))
      return false;
    const std::uint32_t nx = std::min<std::uint64_t>(tw, std::uint64_t{16} * d.groups_x);
    const std::uint32_t ny = std::min<std::uint64_t>(h, std::uint64_t{16} * d.groups_y * span);
    if (obs.height < h || est.width < nx || est.height < ny || rows.width < tw + nx ||
        rows.height < h || 4 * std::uint64_t{tw} < w)
      return false;
    // The pixels the dispatch covers: the texels' up to the output's width.
    const std::uint32_t n = std::min(w, 4 * nx);
    for_rows(ny, 16 * nx, [&](std::uint32_t y0, std::uint32_t y1) {
      // Three signal rows extended by a pixel each side, and the local mean and mean square.
      const std::size_t pw = 4 * std::size_t{tw};
      std::vector<float> ext(3 * (pw + 2)), mean(4 * std::size_t{nx}), square(mean.size());
      // Signal row r sits in slot r mod 3, copied once for the three output rows that read it.
      std::int64_t held[3] = {-1, -1, -1};
      for (std::uint32_t y = y0; y < y1; ++y) {
        FinishRow f{};
        for (int i = 0; i < 3; ++i) {
          const std::int64_t yy = std::clamp<std::int64_t>(std::int64_t{y} - 1 + i, 0, h - 1);
          const auto slot = static_cast<std::size_t>(yy % 3);
          float* e = ext.data() + slot * (pw + 2);
          if (held[slot] != yy) {
            const float* in = obs.row(static_cast<std::uint32_t>(yy));
            e[0] = in[0];
            std::copy(in, in + pw, e + 1);
            e[pw + 1] = in[pw - 1];
            held[slot] = yy;
          }
          f.obs[i] = e + 1;
        }
        local_columns(rows, y, h, rc, k.data(), 0, nx, mean.data());
        local_columns(rows, y, h, rc, k.data(), tw, nx, square.data());
        f.est = est.row(y);
        f.mean = mean.data();
        f.square = square.data();
        f.src = src.row(y);
        f.dst = dst.row_out(y);
        finish_row(f, n, P);
      }
    });
    return true;
  }
  // Planes: the signal, the estimate and the local mean and mean square a float a pixel.
  for (const Image* i : {&obs, &est, &rows, &m2})
    if (i->float_channels() != 1 || i->width < w || i->height < h) return false;
  const std::uint32_t nx = std::min<std::uint64_t>(w, std::uint64_t{16} * d.groups_x);
  const std::uint32_t ny = std::min<std::uint64_t>(h, std::uint64_t{16} * d.groups_y);
  for_rows(ny, 4 * nx, [&](std::uint32_t y0, std::uint32_t y1) {
    // Rows padded to whole groups of four pixels, so the four-at-a-time loop reads inside.
    const std::size_t pw = (nx + 3) / 4 * 4;
    std::vector<float> ext(3 * (pw + 2)), e(pw), a(pw), a2(pw);
    for (std::uint32_t y = y0; y < y1; ++y) {
      FinishRow f{};
      for (int i = 0; i < 3; ++i) {
        // The neighbours inside the image only: repeating the edge pixel leaves the range.
        const std::int64_t yy = std::clamp<std::int64_t>(std::int64_t{y} - 1 + i, 0, h - 1);
        const float* in = obs.row(static_cast<std::uint32_t>(yy));
        float* row = ext.data() + i * (pw + 2);
        std::copy(in, in + nx, row + 1);
        // Pixels past the covered ones: copies of the last, or of the image's next pixel
        // (a neighbour of the covered last) while inside the image.
        const std::uint32_t more = std::min<std::uint32_t>(w, nx + 1);
        std::fill(row + 1 + nx, row + pw + 2, in[more - 1]);
        row[0] = in[0];
        f.obs[i] = row + 1;
      }
      std::copy(est.row(y), est.row(y) + nx, e.begin());
      std::copy(rows.row(y), rows.row(y) + nx, a.begin());
      std::copy(m2.row(y), m2.row(y) + nx, a2.begin());
      f.est = e.data();
      f.mean = a.data();
      f.square = a2.data();
      f.src = src.row(y);
      f.dst = dst.row_out(y);
      finish_row(f, nx, P);
    }
  });
  return true;
}

}  // namespace gpu::native::cap
