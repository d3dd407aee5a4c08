// Twins of the Richardson-Lucy steps on packed planes: cap_rows (the rows half of both blurs,
// or of the local mean and mean square for the finish) and cap_ratio_v, cap_update_v (their
// columns half summed into the ratio and the update). A packed row is a row of pixels, so the
// rows half is a plain convolution along it: a sum's window is an unaligned load of four pixels.
// Every sum runs over its weights in the kernels' order.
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

// Texels [x0, x1) of a row: out at x the sum over j of k[j] * in[4x + j] (or its square), four
// pixels at a time. in is the row extended by R pixels on each side, read from R - r on.
template <int R, bool SQUARES>
void row_sums(const float* in, const float* k, float* out, std::uint32_t x0, std::uint32_t x1) {
  float kw[2 * R + 1];
  for (int j = 0; j <= 2 * R; ++j) kw[j] = k[j];
  // Four texels at once: four chains of additions in flight instead of one. Written out, as
  // g++ at -O2 keeps an array of them in memory.
  const auto term = [](float k, v4 v) { return k * (SQUARES ? v * v : v); };
  std::uint32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    const float* p = in + 4 * x;
    v4 s0 = splat(0.0f), s1 = s0, s2 = s0, s3 = s0;
    for (int j = 0; j <= 2 * R; ++j) {
      s0 += term(kw[j], load4(p + j));
      s1 += term(kw[j], load4(p + 4 + j));
      s2 += term(kw[j], load4(p + 8 + j));
      s3 += term(kw[j], load4(p + 12 + j));
    }
    store4(out + 4 * x, s0);
    store4(out + 4 * x + 4, s1);
    store4(out + 4 * x + 8, s2);
    store4(out + 4 * x + 12, s3);
  }
  for (; x < x1; ++x) {
    const float* p = in + 4 * x;
    v4 s = splat(0.0f);
    for (int j = 0; j <= 2 * R; ++j) {
      const v4 v = load4(p + j);
      s += kw[j] * (SQUARES ? v * v : v);
    }
    store4(out + 4 * x, s);
  }
}

// Texels [x0, x1) of an output row into out from its start: the sum over j of k[j] *
// rows[j][x], the texel column's 2R + 1 input rows in order.
template <int R>
void column_sums(const float* const* rows, const float* k, float* out, std::uint32_t x0,
                 std::uint32_t x1) {
  float kw[2 * R + 1];
  for (int j = 0; j <= 2 * R; ++j) kw[j] = k[j];
  std::uint32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    v4 s0 = splat(0.0f), s1 = s0, s2 = s0, s3 = s0;
    for (int j = 0; j <= 2 * R; ++j) {
      const float* r = rows[j] + 4 * x;
      s0 += kw[j] * load4(r);
      s1 += kw[j] * load4(r + 4);
      s2 += kw[j] * load4(r + 8);
      s3 += kw[j] * load4(r + 12);
    }
    float* o = out + 4 * (x - x0);
    store4(o, s0);
    store4(o + 4, s1);
    store4(o + 8, s2);
    store4(o + 12, s3);
  }
  for (; x < x1; ++x) {
    v4 s = splat(0.0f);
    for (int j = 0; j <= 2 * R; ++j) s += kw[j] * load4(rows[j] + 4 * x);
    store4(out + 4 * (x - x0), s);
  }
}

using RowSums = void (*)(const float*, const float*, float*, std::uint32_t, std::uint32_t);
using ColumnSums = void (*)(const float* const*, const float*, float*, std::uint32_t,
                            std::uint32_t);

// The radius's loops fixed into the code, as the kernels' specialisation constants fix them.
template <bool SQUARES, int... R>
constexpr std::array<RowSums, sizeof...(R)> row_table(std::integer_sequence<int, R...>) {
  return {row_sums<R, SQUARES>...};
}
template <int... R>
constexpr std::array<ColumnSums, sizeof...(R)> column_table(std::integer_sequence<int, R...>) {
  return {column_sums<R>...};
}
constexpr auto ROWS = row_table<false>(std::make_integer_sequence<int, MAX_RADIUS + 1>{});
constexpr auto ROW_SQUARES = row_table<true>(std::make_integer_sequence<int, MAX_RADIUS + 1>{});
constexpr auto COLUMNS = column_table(std::make_integer_sequence<int, MAX_RADIUS + 1>{});

bool radius_ok(std::int32_t r) {
  return r >= 0 && r <= MAX_RADIUS;
}

}  // namespace

void weighted_columns(const float* const* rows, std::int32_t r, const float* k, float* out,
                      std::uint32_t x0, std::uint32_t x1) {
  COLUMNS[r](rows, k, out, x0, x1);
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
  const RowSums centre = ROWS[rc];
  const RowSums right = squares ? ROW_SQUARES[rc] : re >= 0 ? ROWS[re] : nullptr;
  const float* kc = k.data();
  const float* ke = squares ? k.data() : k.data() + 2 * rc + 1;
  const std::int32_t shift_right = squares ? R - rc : R - re;
  const auto inside = static_cast<std::uint32_t>(w);
  for_rows(ny, 4 * nx * (second ? 2 : 1) * (2 * R + 1), [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> ext(4 * std::size_t{nx} + 2 * R);
    for (std::uint32_t y = y0; y < y1; ++y) {
      // The row with its edges extended as the kernel does: left of it its first pixel, from
      // the image's width on its last.
      const float* in = src.row(y);
      const std::uint32_t copy = std::min<std::uint32_t>(inside, 4 * nx + R);
      std::fill(ext.begin(), ext.begin() + R, in[0]);
      std::copy(in, in + copy, ext.begin() + R);
      std::fill(ext.begin() + R + copy, ext.end(), in[inside - 1]);
      float* out = dst.row_out(y);
      for (std::uint32_t x0 = 0; x0 < nx; x0 += STEP_BLOCK / 4) {
        const std::uint32_t x1 = std::min(nx, x0 + STEP_BLOCK / 4);
        centre(ext.data() + (R - rc), kc, out, x0, x1);
        if (right) right(ext.data() + shift_right, ke, out + 4 * std::size_t{tw}, x0, x1);
      }
    }
  });
  return true;
}

namespace {

// The columns half of both blurs for the packed columns passes: bc (and be) at texels [x0, x1)
// of row y, from the rows' sums clamped to rows [0, h).
struct Columns {
  const Image& rows;
  std::uint32_t h = 0, half = 0;  // the corners' sums start `half` texels further
  std::int32_t rc = 0, re = -1;
  const float* kc = nullptr;
  const float* ke = nullptr;

  void at(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, float* bc, float* be) const {
    one(y, rc, kc, 0, x0, x1, bc);
    if (re >= 0) one(y, re, ke, 4 * std::size_t{half}, x0, x1, be);
  }
  void one(std::uint32_t y, std::int32_t r, const float* k, std::size_t offset, std::uint32_t x0,
           std::uint32_t x1, float* out) const {
    const float* taps[2 * MAX_RADIUS + 1];
    for (std::int32_t j = 0; j <= 2 * r; ++j) {
      const std::int64_t yy = std::clamp<std::int64_t>(std::int64_t{y} - r + j, 0, h - 1);
      taps[j] = rows.row(static_cast<std::uint32_t>(yy)) + offset;
    }
    weighted_columns(taps, r, k, out, x0, x1);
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
  const Columns cols{rows, p.h, p.w, p.rc, p.re, k.data(), k.data() + 2 * p.rc + 1};
  const std::int32_t R = std::max(p.rc, p.re);
  for_rows(p.ny, 4 * p.nx * (p.re >= 0 ? 2 : 1) * (2 * R + 1),
           [&](std::uint32_t y0, std::uint32_t y1) {
             float bc[STEP_BLOCK], be[STEP_BLOCK];
             for (std::uint32_t y = y0; y < y1; ++y)
               for (std::uint32_t x0 = 0; x0 < p.nx; x0 += STEP_BLOCK / 4) {
                 const std::uint32_t x1 = std::min(p.nx, x0 + STEP_BLOCK / 4);
                 cols.at(y, x0, x1, bc, be);
                 f(y, x0, x1, bc, p.re >= 0 ? be : bc);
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

// The ratio at texels [x0, x1) of row y. With one blur the device's compiler folds the blend
// bc + (be - bc) t, be being bc, to bc: an infinite blur then stays infinite, not NaN.
template <bool TWO>
void ratio_row(const Place& place, const float* dx2, const develop::CapRatioPrm& P,
               const float* o_row, float* out, std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
               const float* bc, const float* be) {
  const float dy2 = place.dy2(y);
  const v4 noise = splat(P.noise), damping = splat(P.damping);
  for (std::uint32_t x = x0; x < x1; ++x) {
    const v4 o = load4(o_row + 4 * x);
    const v4 c = load4(bc + 4 * (x - x0));
    v4 b = c;
    if constexpr (TWO) b = c + (load4(be + 4 * (x - x0)) - c) * place.t(load4(dx2 + 4 * x), dy2);
    const v4 r = o / max_num(b, splat(1e-6f));
    const v4 dev = noise * sqrt4(max_num(o / 0.18f, splat(0.05f)));
    const v4 z = (o - b) / max_num(damping * dev, splat(1e-9f));
    const v4 u = min_num(z * z, splat(1.0f));
    store4(out + 4 * x, 1.0f + (r - 1.0f) * u);
  }
}

// The update at texels [x0, x1) of row y, the blend folded with one blur as in ratio_row.
template <bool TWO>
void update_row(const Place& place, const float* dx2, const float* e_row, float* out,
                std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* rc,
                const float* re) {
  const float dy2 = place.dy2(y);
  for (std::uint32_t x = x0; x < x1; ++x) {
    const v4 c = load4(rc + 4 * (x - x0));
    v4 f = c;
    if constexpr (TWO) f = c + (load4(re + 4 * (x - x0)) - c) * place.t(load4(dx2 + 4 * x), dy2);
    store4(out + 4 * x, load4(e_row + 4 * x) * clamp_num(f, splat(0.5f), splat(2.0f)));
  }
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
  const auto row = p->re >= 0 ? ratio_row<true> : ratio_row<false>;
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
  const auto row = p->re >= 0 ? update_row<true> : update_row<false>;
  over_columns(
      d, rows, *p,
      [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* rc, const float* re) {
        row(place, dx2.data(), est.row(y), dst.row_out(y), y, x0, x1, rc, re);
      });
  return true;
}

}  // namespace gpu::native::cap
