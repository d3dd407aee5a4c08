// Twins of the Richardson-Lucy steps on packed planes: cap_rows (the rows half of both blurs,
// or of the local mean and mean square for the finish) and cap_ratio_v, cap_update_v (their
// columns half summed into the ratio and the update). A packed row is a row of pixels, so the
// rows half is a plain convolution along it: a sum's window is an unaligned load of four pixels.
// Every sum runs over its weights in the kernels' order.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

// The stage's header uses the stages' types without including them.
#include "gpu/develop/stage.hpp"
//
#include "gpu/develop/capture_stage.hpp"
#include "gpu/native/capture_twins.hpp"

namespace gpu::native::cap {

namespace {

// Pixels of a row per block of a rows pass: the extended row and the sums stay in L1.
constexpr std::uint32_t STEP_BLOCK = 256;

// Pixels [b, e) of a row, e - b a multiple of 4 N (N the floats of F): out at pixel i the sum
// over j of k[j] * in[i + j] (or its square).
template <class F, int R, bool SQUARES>
[[gnu::always_inline]] inline void row_block(const float* in, const float* kw, float* out,
                                             std::uint32_t b, std::uint32_t e) {
  constexpr std::uint32_t N = sizeof(F) / sizeof(float);
  // Four sums in flight instead of one; written out, as g++ at -O2 keeps an array of them
  // in memory.
  for (std::uint32_t i = b; i < e; i += 4 * N) {
    const float* p = in + i;
    F s0 = F{}, s1 = s0, s2 = s0, s3 = s0;
    for (int j = 0; j <= 2 * R; ++j) {
      F v0, v1, v2, v3;
      lanes_at(p + j, v0);
      lanes_at(p + N + j, v1);
      lanes_at(p + 2 * N + j, v2);
      lanes_at(p + 3 * N + j, v3);
      if constexpr (SQUARES) {
        v0 *= v0;
        v1 *= v1;
        v2 *= v2;
        v3 *= v3;
      }
      s0 += kw[j] * v0;
      s1 += kw[j] * v1;
      s2 += kw[j] * v2;
      s3 += kw[j] * v3;
    }
    lanes_to(out + i, s0);
    lanes_to(out + i + N, s1);
    lanes_to(out + i + 2 * N, s2);
    lanes_to(out + i + 3 * N, s3);
  }
}

// Texels [x0, x1) of a row: out at x the sum over j of k[j] * in[4x + j] (or its square), four
// pixels at a time. in is the row extended by R pixels on each side, read from R - r on.
template <int R, bool SQUARES, bool WIDE>
[[gnu::always_inline]] inline void row_sums_of(const float* in, const float* k, float* out,
                                               std::uint32_t x0, std::uint32_t x1) {
  float kw[2 * R + 1];
  for (int j = 0; j <= 2 * R; ++j) kw[j] = k[j];
  std::uint32_t x = x0;
  if constexpr (WIDE) {
    const std::uint32_t wide_end = x0 + (x1 - x0) / 8 * 8;
    row_block<CapF8, R, SQUARES>(in, kw, out, 4 * x0, 4 * wide_end);
    x = wide_end;
  }
  const std::uint32_t narrow_end = x + (x1 - x) / 4 * 4;
  row_block<v4, R, SQUARES>(in, kw, out, 4 * x, 4 * narrow_end);
  for (x = narrow_end; x < x1; ++x) {
    const float* p = in + 4 * x;
    v4 s = splat(0.0f);
    for (int j = 0; j <= 2 * R; ++j) {
      const v4 v = load4(p + j);
      s += kw[j] * (SQUARES ? v * v : v);
    }
    store4(out + 4 * x, s);
  }
}

// Floats [b, e) of the rows, e - b a multiple of 4 N: out[i - b] the sum over j of k[j] *
// rows[j][i].
template <class F, int R>
[[gnu::always_inline]] inline void column_block(const float* const* rows, const float* kw,
                                                float* out, std::uint32_t b, std::uint32_t e) {
  constexpr std::uint32_t N = sizeof(F) / sizeof(float);
  for (std::uint32_t i = b; i < e; i += 4 * N) {
    F s0 = F{}, s1 = s0, s2 = s0, s3 = s0;
    for (int j = 0; j <= 2 * R; ++j) {
      const float* r = rows[j] + i;
      F v0, v1, v2, v3;
      lanes_at(r, v0);
      lanes_at(r + N, v1);
      lanes_at(r + 2 * N, v2);
      lanes_at(r + 3 * N, v3);
      s0 += kw[j] * v0;
      s1 += kw[j] * v1;
      s2 += kw[j] * v2;
      s3 += kw[j] * v3;
    }
    float* o = out + (i - b);
    lanes_to(o, s0);
    lanes_to(o + N, s1);
    lanes_to(o + 2 * N, s2);
    lanes_to(o + 3 * N, s3);
  }
}

// Texels [x0, x1) of an output row into out from its start: the sum over j of k[j] *
// rows[j][x], the texel column's 2R + 1 input rows in order.
template <int R, bool WIDE>
[[gnu::always_inline]] inline void column_sums_of(const float* const* rows, const float* k,
                                                  float* out, std::uint32_t x0, std::uint32_t x1) {
  float kw[2 * R + 1];
  for (int j = 0; j <= 2 * R; ++j) kw[j] = k[j];
  std::uint32_t x = x0;
  if constexpr (WIDE) {
    const std::uint32_t wide_end = x0 + (x1 - x0) / 8 * 8;
    column_block<CapF8, R>(rows, kw, out, 4 * x0, 4 * wide_end);
    x = wide_end;
  }
  const std::uint32_t narrow_end = x + (x1 - x) / 4 * 4;
  column_block<v4, R>(rows, kw, out + 4 * (x - x0), 4 * x, 4 * narrow_end);
  for (x = narrow_end; x < x1; ++x) {
    v4 s = splat(0.0f);
    for (int j = 0; j <= 2 * R; ++j) s += kw[j] * load4(rows[j] + 4 * x);
    store4(out + 4 * (x - x0), s);
  }
}

template <int R, bool SQUARES>
void row_sums(const float* in, const float* k, float* out, std::uint32_t x0, std::uint32_t x1) {
  row_sums_of<R, SQUARES, false>(in, k, out, x0, x1);
}
template <int R, bool SQUARES>
[[gnu::target("avx2")]] void row_sums_wide(const float* in, const float* k, float* out,
                                           std::uint32_t x0, std::uint32_t x1) {
  row_sums_of<R, SQUARES, true>(in, k, out, x0, x1);
}
template <int R>
void column_sums(const float* const* rows, const float* k, float* out, std::uint32_t x0,
                 std::uint32_t x1) {
  column_sums_of<R, false>(rows, k, out, x0, x1);
}
template <int R>
[[gnu::target("avx2")]] void column_sums_wide(const float* const* rows, const float* k, float* out,
                                              std::uint32_t x0, std::uint32_t x1) {
  column_sums_of<R, true>(rows, k, out, x0, x1);
}

using RowSums = void (*)(const float*, const float*, float*, std::uint32_t, std::uint32_t);
using ColumnSums = void (*)(const float* const*, const float*, float*, std::uint32_t,
                            std::uint32_t);

// The radius's loops fixed into the code, as the kernels' specialisation constants fix them;
// each in both widths.
template <bool SQUARES, int... R>
constexpr std::array<RowSums, 2 * sizeof...(R)> row_table(std::integer_sequence<int, R...>) {
  return {row_sums<R, SQUARES>..., row_sums_wide<R, SQUARES>...};
}
template <int... R>
constexpr std::array<ColumnSums, 2 * sizeof...(R)> column_table(std::integer_sequence<int, R...>) {
  return {column_sums<R>..., column_sums_wide<R>...};
}
constexpr auto ROWS = row_table<false>(std::make_integer_sequence<int, MAX_RADIUS + 1>{});
constexpr auto ROW_SQUARES = row_table<true>(std::make_integer_sequence<int, MAX_RADIUS + 1>{});
constexpr auto COLUMNS = column_table(std::make_integer_sequence<int, MAX_RADIUS + 1>{});

// Where the tables' wide loops start, when they run.
std::size_t width_offset() {
  return wide_lanes() ? MAX_RADIUS + 1 : 0;
}

bool radius_ok(std::int32_t r) {
  return r >= 0 && r <= MAX_RADIUS;
}

// The rows half of one or both blurs along one row: texels [0, nx) of `out` (the corners' sums
// `tw` texels further), the row's pixels past `inside` taken as its last, as the kernel does.
struct RowPass {
  RowSums centre = nullptr, right = nullptr;
  const float* kc = nullptr;
  const float* ke = nullptr;
  std::int32_t rc = 0, R = 0, shift_right = 0;
  std::uint32_t nx = 0, tw = 0, inside = 0;

  // ext holds STEP_BLOCK + 2 R floats.
  void row(const float* in, float* out, float* ext) const {
    for (std::uint32_t x0 = 0; x0 < nx; x0 += STEP_BLOCK / 4) {
      const std::uint32_t x1 = std::min(nx, x0 + STEP_BLOCK / 4);
      // The pixels the block's sums read, [4 x0 - R, 4 x1 + R): the row's own inside it,
      // else the row with its edges extended as the kernel does, left of it its first
      // pixel, from the image's width on its last.
      const std::int64_t first = 4 * std::int64_t{x0} - R;
      const float* at = ext;
      if (first >= 0 && 4 * std::int64_t{x1} + R <= std::int64_t{inside}) {
        at = in + first;
      } else {
        // Only the ends lie outside the row: the pixels inside are copied whole, the rest
        // filled with the edge pixel they clamp to.
        const std::int64_t n = 4 * std::int64_t{x1 - x0} + 2 * R;
        const std::int64_t lo = std::clamp<std::int64_t>(-first, 0, n);
        const std::int64_t hi = std::clamp<std::int64_t>(std::int64_t{inside} - first, lo, n);
        std::fill(ext, ext + lo, in[0]);
        std::copy(in + first + lo, in + first + hi, ext + lo);
        std::fill(ext + hi, ext + n, in[inside - 1]);
      }
      float* o = out + 4 * std::size_t{x0};
      centre(at + (R - rc), kc, o, 0, x1 - x0);
      if (right) right(at + shift_right, ke, o + 4 * std::size_t{tw}, 0, x1 - x0);
    }
  }
};

}  // namespace

void weighted_columns(const float* const* rows, std::int32_t r, const float* k, float* out,
                      std::uint32_t x0, std::uint32_t x1) {
  COLUMNS[width_offset() + r](rows, k, out, x0, x1);
}

bool cap_rows(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  const std::int32_t rc = d.constant(0, 1), re = d.constant(1, -1), span = d.constant(2, 2);
  const bool squares = d.constant(3, 0) != 0;
  const std::int32_t run = d.constant(4, 0);
  const auto k = d.words<const float>(2);
  const auto width = d.words<const std::int32_t>(3);
  if (!radius_ok(rc) || (re >= 0 && !radius_ok(re)) || width.empty()) return false;
  const bool second = squares || re >= 0;  // a right half: the squares' sums or the corners'
  const std::size_t weights = 2 * rc + 1 + (re >= 0 && !squares ? 2 * re + 1 : 0);
  const std::int64_t w = width[0];
  const std::uint32_t tw = src.width;
  // The forms the stage makes: the pixels inside the source's texels, the destination as wide
  // as both halves; else the kernel's reads and stores past edges are left to the device.
  if (k.size() < weights || w <= 0 || w > 4 * std::int64_t{tw} ||
      dst.width < (second ? 2 * tw : tw) || span <= 0)
    return false;
  if (d.groups_x == 0 || d.groups_y == 0) return true;
  // A run covers every texel of the row; spans cover those the dispatch reaches.
  const std::uint32_t nx =
      run > 0 ? tw : std::min<std::uint64_t>(tw, std::uint64_t{16} * d.groups_x * span);
  const std::uint32_t ny = std::min({src.height, dst.height, 16 * d.groups_y});
  const std::int32_t R = std::max(rc, re);
  const std::size_t wide = width_offset();
  const RowSums centre = ROWS[wide + rc];
  const RowSums right = squares ? ROW_SQUARES[wide + rc] : re >= 0 ? ROWS[wide + re] : nullptr;
  const float* kc = k.data();
  const float* ke = squares ? k.data() : k.data() + 2 * rc + 1;
  const std::int32_t shift_right = squares ? R - rc : R - re;
  const auto inside = static_cast<std::uint32_t>(w);
  const RowPass pass{centre, right, kc, ke, rc, R, shift_right, nx, tw, inside};
  for_rows(ny, 4 * nx * (second ? 2 : 1) * (2 * R + 1), [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> ext(STEP_BLOCK + 2 * R);
    for (std::uint32_t y = y0; y < y1; ++y) pass.row(src.row(y), dst.row_out(y), ext.data());
  });
  return true;
}

namespace {

// The columns half of both blurs, for the packed columns passes and the one-pass step: the rows
// a row's sums read, clamped to rows [0, h) as the kernels clamp them, found once a row; then
// bc (and be) at texels [x0, x1) from them.
struct Columns {
  std::uint32_t h = 0, half = 0;  // the corners' sums start `half` texels further
  std::int32_t rc = 0, re = -1;
  const float* kc = nullptr;
  const float* ke = nullptr;

  // The rows output row y reads: the centre's taps, then the corners'.
  struct Taps {
    const float* c[2 * MAX_RADIUS + 1];
    const float* e[2 * MAX_RADIUS + 1];
  };
  // row_at(q) is the start of the sums of row q.
  template <class RowAt>
  void taps(std::uint32_t y, RowAt&& row_at, Taps& t) const {
    const auto one = [&](std::int32_t r, std::size_t offset, const float** out) {
      for (std::int32_t j = 0; j <= 2 * r; ++j) {
        const std::int64_t yy = std::clamp<std::int64_t>(std::int64_t{y} - r + j, 0, h - 1);
        out[j] = row_at(static_cast<std::uint32_t>(yy)) + offset;
      }
    };
    one(rc, 0, t.c);
    if (re >= 0) one(re, 4 * std::size_t{half}, t.e);
  }
  void at(const Taps& t, std::uint32_t x0, std::uint32_t x1, float* bc, float* be) const {
    weighted_columns(t.c, rc, kc, bc, x0, x1);
    if (re >= 0) weighted_columns(t.e, re, ke, be, x0, x1);
  }
};

// What both columns passes read and cover: their size, the columns of both blurs and the
// rows they reach. Empty when the dispatch takes a form the stage never makes.
struct ColumnsPass {
  std::uint32_t w = 0, h = 0, nx = 0, ny = 0;
  std::int32_t rc = 0, re = -1;
};

std::optional<ColumnsPass> columns_pass(const Dispatch& d, const Image& rows, const Image& other,
                                        const Image& dst) {
  if (rows.float_channels() != 4 || other.float_channels() != 4 || dst.float_channels() != 4)
    return std::nullopt;
  ColumnsPass p;
  p.rc = d.constant(0, 1);
  p.re = d.constant(1, -1);
  const std::int32_t span = d.constant(2, 4), run = d.constant(3, 0);
  const auto k = d.words<const float>(4);
  if (!radius_ok(p.rc) || (p.re >= 0 && !radius_ok(p.re)) || span <= 0) return std::nullopt;
  if (k.size() < std::size_t(2 * p.rc + 1) + (p.re >= 0 ? 2 * p.re + 1 : 0)) return std::nullopt;
  p.w = std::min(other.width, dst.width);
  p.h = std::min(other.height, dst.height);
  p.nx = std::min<std::uint64_t>(p.w, std::uint64_t{16} * d.groups_x);
  p.ny = run > 0 ? p.h : std::min<std::uint64_t>(p.h, std::uint64_t{16} * d.groups_y * span);
  if (d.groups_x == 0 || d.groups_y == 0) p.nx = p.ny = 0;
  // The rows' sums hold every row and both halves the outputs reach.
  if (p.nx > 0 && (rows.height < p.h || rows.width < (p.re >= 0 ? p.w + p.nx : p.nx)))
    return std::nullopt;
  return p;
}

// Both columns passes: f(y, x0, x1, bc, be) over blocks of each row the dispatch covers, with
// the blurs' values at texels [x0, x1) from bc[0] and be[0] (be is bc with one blur).
template <class F>
void over_columns(const Dispatch& d, const Image& rows, const ColumnsPass& p, F&& f) {
  const auto k = d.words<const float>(4);
  const Columns cols{p.h, p.w, p.rc, p.re, k.data(), k.data() + 2 * p.rc + 1};
  const auto row_at = [&rows](std::uint32_t q) { return rows.row(q); };
  const std::int32_t R = std::max(p.rc, p.re);
  for_rows(p.ny, 4 * p.nx * (p.re >= 0 ? 2 : 1) * (2 * R + 1),
           [&](std::uint32_t y0, std::uint32_t y1) {
             float bc[STEP_BLOCK], be[STEP_BLOCK];
             for (std::uint32_t y = y0; y < y1; ++y) {
               Columns::Taps t;
               cols.taps(y, row_at, t);
               for (std::uint32_t x0 = 0; x0 < p.nx; x0 += STEP_BLOCK / 4) {
                 const std::uint32_t x1 = std::min(p.nx, x0 + STEP_BLOCK / 4);
                 cols.at(t, x0, x1, bc, be);
                 f(y, x0, x1, bc, p.re >= 0 ? be : bc);
               }
             }
           });
}

// The squared horizontal offsets of the pixels of texels [0, nx), four a texel.
std::vector<float> column_offsets(const Place& place, std::uint32_t nx) {
  std::vector<float> dx2(4 * std::size_t{nx});
  for (std::uint32_t i = 0; i < 4 * nx; ++i) dx2[i] = place.dx2(i);
  return dx2;
}

}  // namespace

namespace {

// The blend of both blurs at N floats from texel x: c + (e - c) t, t the place between centre
// and corners clamped to [0, 1] (NaN to 0).
template <class F>
[[gnu::always_inline]] inline void blend_at(const Place& place, const float* dx2, float dy2,
                                            const float* be, std::uint32_t x, std::uint32_t i,
                                            F& c) {
  F e, d;
  lanes_at(be + i, e);
  lanes_at(dx2 + 4 * std::size_t{x}, d);
  const F q = (d + dy2) / place.corner;
  const F lo = q > 0.0f ? q : F{};
  const F t = lo < 1.0f ? lo : F{} + 1.0f;
  c = c + (e - c) * t;
}

// The ratio at texels [x, x1) of row y in steps of N floats, the blurs' values from texel x0
// on. With one blur the device's compiler folds the blend bc + (be - bc) t, be being bc, to
// bc: an infinite blur then stays infinite, not NaN.
template <class F, bool TWO>
[[gnu::always_inline]] inline std::uint32_t ratio_lanes(const Place& place, const float* dx2,
                                                        const develop::CapRatioPrm& P,
                                                        const float* o_row, float* out, float dy2,
                                                        std::uint32_t x, std::uint32_t x0,
                                                        std::uint32_t x1, const float* bc,
                                                        const float* be) {
  constexpr std::uint32_t T = sizeof(F) / 16;  // texels a step
  for (; x + T <= x1; x += T) {
    const std::uint32_t i = 4 * (x - x0);
    F o, b;
    lanes_at(o_row + 4 * std::size_t{x}, o);
    lanes_at(bc + i, b);
    if constexpr (TWO) blend_at(place, dx2, dy2, be, x, i, b);
    const F r = o / (b > 1e-6f ? b : F{} + 1e-6f);
    const F q = o / 0.18f;
    F dev;
    cap_sqrt(q > 0.05f ? q : F{} + 0.05f, dev);
    dev = P.noise * dev;
    const F m = P.damping * dev;
    const F z = (o - b) / (m > 1e-9f ? m : F{} + 1e-9f);
    const F zz = z * z;
    const F u = zz < 1.0f ? zz : F{} + 1.0f;
    lanes_to(out + 4 * std::size_t{x}, 1.0f + (r - 1.0f) * u);
  }
  return x;
}

template <bool TWO, bool WIDE>
[[gnu::always_inline]] inline void ratio_row_of(const Place& place, const float* dx2,
                                                const develop::CapRatioPrm& P, const float* o_row,
                                                float* out, std::uint32_t y, std::uint32_t x0,
                                                std::uint32_t x1, const float* bc,
                                                const float* be) {
  const float dy2 = place.dy2(y);
  std::uint32_t x = x0;
  if constexpr (WIDE)
    x = ratio_lanes<CapF8, TWO>(place, dx2, P, o_row, out, dy2, x, x0, x1, bc, be);
  ratio_lanes<v4, TWO>(place, dx2, P, o_row, out, dy2, x, x0, x1, bc, be);
}

template <bool TWO>
void ratio_row(const Place& place, const float* dx2, const develop::CapRatioPrm& P,
               const float* o_row, float* out, std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
               const float* bc, const float* be) {
  ratio_row_of<TWO, false>(place, dx2, P, o_row, out, y, x0, x1, bc, be);
}
template <bool TWO>
[[gnu::target("avx2"), gnu::flatten]] void ratio_row_wide(const Place& place, const float* dx2,
                                                          const develop::CapRatioPrm& P,
                                                          const float* o_row, float* out,
                                                          std::uint32_t y, std::uint32_t x0,
                                                          std::uint32_t x1, const float* bc,
                                                          const float* be) {
  ratio_row_of<TWO, true>(place, dx2, P, o_row, out, y, x0, x1, bc, be);
}

// The update at texels [x, x1) of row y in steps of N floats, the blend folded with one blur
// as in the ratio.
template <class F, bool TWO>
[[gnu::always_inline]] inline std::uint32_t update_lanes(const Place& place, const float* dx2,
                                                         const float* e_row, float* out, float dy2,
                                                         std::uint32_t x, std::uint32_t x0,
                                                         std::uint32_t x1, const float* rc,
                                                         const float* re) {
  constexpr std::uint32_t T = sizeof(F) / 16;
  for (; x + T <= x1; x += T) {
    const std::uint32_t i = 4 * (x - x0);
    F f, e;
    lanes_at(rc + i, f);
    if constexpr (TWO) blend_at(place, dx2, dy2, re, x, i, f);
    // clamp(f, 0.5, 2) taking 0.5 for NaN, as the device's max and min do.
    const F lo = f > 0.5f ? f : F{} + 0.5f;
    const F c = lo < 2.0f ? lo : F{} + 2.0f;
    lanes_at(e_row + 4 * std::size_t{x}, e);
    lanes_to(out + 4 * std::size_t{x}, e * c);
  }
  return x;
}

template <bool TWO, bool WIDE>
[[gnu::always_inline]] inline void update_row_of(const Place& place, const float* dx2,
                                                 const float* e_row, float* out, std::uint32_t y,
                                                 std::uint32_t x0, std::uint32_t x1,
                                                 const float* rc, const float* re) {
  const float dy2 = place.dy2(y);
  std::uint32_t x = x0;
  if constexpr (WIDE) x = update_lanes<CapF8, TWO>(place, dx2, e_row, out, dy2, x, x0, x1, rc, re);
  update_lanes<v4, TWO>(place, dx2, e_row, out, dy2, x, x0, x1, rc, re);
}

template <bool TWO>
void update_row(const Place& place, const float* dx2, const float* e_row, float* out,
                std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* rc,
                const float* re) {
  update_row_of<TWO, false>(place, dx2, e_row, out, y, x0, x1, rc, re);
}
template <bool TWO>
[[gnu::target("avx2"), gnu::flatten]] void update_row_wide(const Place& place, const float* dx2,
                                                           const float* e_row, float* out,
                                                           std::uint32_t y, std::uint32_t x0,
                                                           std::uint32_t x1, const float* rc,
                                                           const float* re) {
  update_row_of<TWO, true>(place, dx2, e_row, out, y, x0, x1, rc, re);
}

}  // namespace

bool cap_ratio_v(const Dispatch& d) {
  const Image& rows = d.image(0);
  const Image& obs = d.image(1);
  const Image& dst = d.image(2);
  const auto p = columns_pass(d, rows, obs, dst);
  if (!p) return false;
  const auto P = d.block<develop::CapRatioPrm>(3);
  const Place place(P.left, P.top, P.W, P.H);
  const std::vector<float> dx2 = column_offsets(place, p->nx);
  const bool wide = wide_lanes();
  const auto row = p->re >= 0 ? (wide ? ratio_row_wide<true> : ratio_row<true>)
                              : (wide ? ratio_row_wide<false> : ratio_row<false>);
  over_columns(
      d, rows, *p,
      [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* bc, const float* be) {
        row(place, dx2.data(), P, obs.row(y), dst.row_out(y), y, x0, x1, bc, be);
      });
  return true;
}

bool cap_update_v(const Dispatch& d) {
  const Image& rows = d.image(0);
  const Image& est = d.image(1);
  const Image& dst = d.image(2);
  const auto p = columns_pass(d, rows, est, dst);
  if (!p) return false;
  const auto P = d.block<develop::CapUpdatePrm>(3);
  const Place place(P.left, P.top, P.W, P.H);
  const std::vector<float> dx2 = column_offsets(place, p->nx);
  const bool wide = wide_lanes();
  const auto row = p->re >= 0 ? (wide ? update_row_wide<true> : update_row<true>)
                              : (wide ? update_row_wide<false> : update_row<false>);
  over_columns(
      d, rows, *p,
      [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* rc, const float* re) {
        row(place, dx2.data(), est.row(y), dst.row_out(y), y, x0, x1, rc, re);
      });
  return true;
}

bool cap_step(const Dispatch& d) {
  const Image& est = d.image(0);
  const Image& obs = d.image(1);
  const Image& dst = d.image(2);
  if (est.float_channels() != 4 || obs.float_channels() != 4 || dst.float_channels() != 4)
    return false;
  const auto P = d.block<develop::CapRatioPrm>(3);
  const auto U = d.block<develop::CapUpdatePrm>(4);
  const auto k = d.words<const float>(5);
  const auto width = d.words<const std::int32_t>(6);
  const std::int32_t rc = d.constant(0, 1), re = d.constant(1, -1);
  if (!radius_ok(rc) || (re >= 0 && !radius_ok(re)) || width.empty()) return false;
  if (k.size() < std::size_t(2 * rc + 1) + (re >= 0 ? 2 * re + 1 : 0)) return false;
  const std::uint32_t tw = est.width, h = est.height;
  const std::int64_t w = width[0];
  // The form the stage makes: three planes of one size, the pixels inside their texels.
  if (obs.width != tw || dst.width != tw || obs.height != h || dst.height != h || w <= 0 ||
      w > 4 * std::int64_t{tw})
    return false;
  if (tw == 0 || h == 0) return true;

  const std::int32_t R = std::max(rc, re);
  const std::size_t wide = width_offset();
  const float* kc = k.data();
  const float* ke = k.data() + 2 * rc + 1;
  const RowPass pass{ROWS[wide + rc],
                     re >= 0 ? ROWS[wide + re] : nullptr,
                     kc,
                     ke,
                     rc,
                     R,
                     R - re,
                     tw,
                     tw,
                     static_cast<std::uint32_t>(w)};
  const Place ratio_place(P.left, P.top, P.W, P.H), update_place(U.left, U.top, U.W, U.H);
  const std::vector<float> ratio_dx2 = column_offsets(ratio_place, tw);
  const std::vector<float> update_dx2 = column_offsets(update_place, tw);
  const bool two = re >= 0, lanes = wide_lanes();
  const auto ratio = two ? (lanes ? ratio_row_wide<true> : ratio_row<true>)
                         : (lanes ? ratio_row_wide<false> : ratio_row<false>);
  const auto update = two ? (lanes ? update_row_wide<true> : update_row<true>)
                          : (lanes ? update_row_wide<false> : update_row<false>);
  // Floats a row's sums take, both halves.
  const std::size_t stride = 4 * std::size_t{tw} * (two ? 2 : 1);
  const auto r = static_cast<std::uint32_t>(R);

  // The columns half of both blurs from a ring's rows, the corners' sums a row's texels further.
  const Columns cols{h, tw, rc, re, kc, ke};

  for_strips(h, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::size_t ext_size = STEP_BLOCK + 2 * R;
    Scratch scratch(2 * RowRing::floats_for(r, stride) + ext_size + 4 * std::size_t{tw});
    // The estimate's rows sums and the ratio's.
    const RowRing sums(scratch, r, stride), ratio_sums(scratch, r, stride);
    float* const ext = scratch.take(ext_size);
    float* const ratio_row_out = scratch.take(4 * std::size_t{tw});
    float bc[STEP_BLOCK], be[STEP_BLOCK];
    down_strip(
        y0, y1, h, r, r,
        // The estimate's rows sums, the ratio with its rows sums, the update.
        [&](std::uint32_t p) { pass.row(est.row(p), sums.at(p), ext); },
        [&](std::uint32_t q) {
          Columns::Taps t;
          cols.taps(
              q, [&sums](std::uint32_t p) { return sums.at(p); }, t);
          for (std::uint32_t x0 = 0; x0 < tw; x0 += STEP_BLOCK / 4) {
            const std::uint32_t x1 = std::min(tw, x0 + STEP_BLOCK / 4);
            cols.at(t, x0, x1, bc, be);
            ratio(ratio_place, ratio_dx2.data(), P, obs.row(q), ratio_row_out, q, x0, x1, bc,
                  two ? be : bc);
          }
          pass.row(ratio_row_out, ratio_sums.at(q), ext);
        },
        [&](std::uint32_t y) {
          Columns::Taps t;
          cols.taps(
              y, [&ratio_sums](std::uint32_t p) { return ratio_sums.at(p); }, t);
          for (std::uint32_t x0 = 0; x0 < tw; x0 += STEP_BLOCK / 4) {
            const std::uint32_t x1 = std::min(tw, x0 + STEP_BLOCK / 4);
            cols.at(t, x0, x1, bc, be);
            update(update_place, update_dx2.data(), est.row(y), dst.row_out(y), y, x0, x1, bc,
                   two ? be : bc);
          }
        });
  });
  return true;
}

}  // namespace gpu::native::cap
