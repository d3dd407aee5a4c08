#include "demosaic/bayer.hpp"

#include <tbb/task_arena.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace demosaic {

namespace {

using std::fabs;

constexpr unsigned GREEN = 1;

float clamp_low(float v) {
  return v < 0.0f ? 0.0f : v;
}

// True when (x, y) lies in the inclusive range [border, side - 1 - border] on both axes.
bool inside(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::size_t border) {
  return x >= border && y >= border && x + border < w && y + border < h;
}

// Each pass below is a function of one output row. `in` arguments point at that row of their
// source in a buffer of rows at stride w that holds every row the pass reads around it: a
// whole plane, or a band of rows in scratch; both give the same bits.

// Unsummed activity along step s; reads rows y - 2 .. y + 2 (s a row or a diagonal).
void activity_row(float* out, const float* c, std::size_t y, std::size_t w, std::size_t h,
                  std::ptrdiff_t s) {
  const auto line = [&](std::size_t x) {
    const float* p = c + x;
    return 0.5f * fabs(2.0f * p[0] - p[-2 * s] - p[2 * s]) + fabs(p[-s] - p[s]);
  };
  write_row(
      out, y, w, h, 2, [](std::size_t) { return 0.0f; }, line);
}

void direction_weight_row(float* out, const float* first, const float* second, std::size_t y,
                          std::size_t w, std::size_t h) {
  write_row(
      out, y, w, h, 3, [](std::size_t) { return 0.5f; },
      [&](std::size_t x) { return second[x] / (first[x] + second[x] + EPS); });
}

// Reads rows y - 1 .. y + 1 of the weight.
void refine_weight_row(float* out, const float* weight, std::size_t y, std::size_t w,
                       std::size_t h) {
  const auto row = static_cast<std::ptrdiff_t>(w);
  write_row(
      out, y, w, h, 2, [&](std::size_t x) { return weight[x]; },
      [&](std::size_t x) {
        const float* p = weight + x;
        const float a = (p[-row] + p[row] + p[-1] + p[1]) / 4.0f;
        return fabs(weight[x] - 0.5f) < fabs(a - 0.5f) ? a : weight[x];
      });
}

// Reads rows y - 1 .. y + 1 of the mosaic.
void low_pass_row(float* row, const float* m, std::size_t y, std::size_t w, std::size_t h) {
  if (y < 1 || y + 1 >= h || w < 3) {
    for (std::size_t x = 0; x < w; ++x) row[x] = m[x];
    return;
  }
  const float* a = m - w;
  const float* b = m + w;
  row[0] = m[0];
  for (std::size_t x = 1; x + 1 < w; ++x)
    row[x] = (4.0f * m[x] + 2.0f * (a[x] + b[x] + m[x - 1] + m[x + 1]) + a[x - 1] + a[x + 1] +
              b[x - 1] + b[x + 1]) /
             16.0f;
  row[w - 1] = m[w - 1];
}

// The rows of the two estimates: every pixel inside the border takes the estimate, eight (or
// four, without AVX2) consecutive pixels a step, and the green sites then take back their
// sample. Computing the estimate at a green site too keeps the loads contiguous; its value is
// dropped. The estimates are compiled twice, the wider form with AVX2 enabled throughout so
// that its eight-lane values never cross a call without it.
enum class Estimate { Green, Opposite };

namespace narrow {
using Lanes = float __attribute__((vector_size(16)));
using Bits = std::int32_t __attribute__((vector_size(16)));
#include "demosaic/bayer_estimates.inc"
}  // namespace narrow

#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
using Lanes = float __attribute__((vector_size(32)));
using Bits = std::int32_t __attribute__((vector_size(32)));
#include "demosaic/bayer_estimates.inc"
}  // namespace wide
#pragma GCC pop_options

template <Estimate E>
void estimate_row(float* out, const float* c, const float* aux, const float* weight, const Cfa& cfa,
                  std::size_t y, std::size_t w, std::size_t h, std::size_t border) {
  if (w <= 2 * border || h <= 2 * border || y < border || y + border >= h) {
    std::copy(c, c + w, out);
    return;
  }
  std::copy(c, c + border, out);
  std::copy(c + (w - border), c + w, out + (w - border));
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const auto row = static_cast<std::ptrdiff_t>(w);
  (avx2 ? wide::estimate_span<E> : narrow::estimate_span<E>)(out, c, aux, weight, border,
                                                             w - border, row);
  // The green sites keep their sample; the pattern repeats every six pixels along a row.
  for (std::size_t k = 0; k < 6; ++k)
    if (cfa.colour(border + k, y) == GREEN)
      for (std::size_t x = border + k; x + border < w; x += 6) out[x] = c[x];
}

// Reads rows y - 4 .. y + 4 of the mosaic, y - 2 .. y + 2 of the low-pass and row y of wv.
void bayer_green_row(float* out, const float* c, const float* low, const float* wv, const Cfa& cfa,
                     std::size_t y, std::size_t w, std::size_t h) {
  estimate_row<Estimate::Green>(out, c, low, wv, cfa, y, w, h, 4);
}

// Reads rows y - 3 .. y + 3 of the mosaic, y - 1 .. y + 1 of green and row y of wd.
void bayer_opposite_row(float* out, const float* c, const float* green, const float* wd,
                        const Cfa& cfa, std::size_t y, std::size_t w, std::size_t h) {
  estimate_row<Estimate::Opposite>(out, c, green, wd, cfa, y, w, h, 5);
}

// Whole-plane forms of the row passes, for the pass-level entry points.
void activity_into(Plane& a, Plane& b, const Plane& c, std::size_t w, std::size_t h,
                   std::ptrdiff_t s1, std::ptrdiff_t s2) {
  write_rows(a, w, h,
             [&](std::size_t y, float* row) { activity_row(row, c.data() + y * w, y, w, h, s1); });
  write_rows(b, w, h,
             [&](std::size_t y, float* row) { activity_row(row, c.data() + y * w, y, w, h, s2); });
}

void direction_weight_into(Plane& out, const Plane& first, const Plane& second, std::size_t w,
                           std::size_t h) {
  write_rows(out, w, h, [&](std::size_t y, float* row) {
    direction_weight_row(row, first.data() + y * w, second.data() + y * w, y, w, h);
  });
}

void refine_weight_into(Plane& out, const Plane& weight, std::size_t w, std::size_t h) {
  write_rows(out, w, h, [&](std::size_t y, float* row) {
    refine_weight_row(row, weight.data() + y * w, y, w, h);
  });
}

void low_pass_into(Plane& out, const Plane& c, std::size_t w, std::size_t h) {
  write_rows(out, w, h,
             [&](std::size_t y, float* row) { low_pass_row(row, c.data() + y * w, y, w, h); });
}

// Main diagonal (up-left to down-right) and anti-diagonal steps.
std::ptrdiff_t main_step(std::size_t w) {
  return static_cast<std::ptrdiff_t>(w) + 1;
}
std::ptrdiff_t anti_step(std::size_t w) {
  return static_cast<std::ptrdiff_t>(w) - 1;
}

}  // namespace

std::pair<Plane, Plane> gradients_vh(const Plane& c, std::size_t w, std::size_t h) {
  Plane a, b, sv, sh;
  activity_into(a, b, c, w, h, static_cast<std::ptrdiff_t>(w), 1);
  box_sum_into(sv, a, w, h);
  box_sum_into(sh, b, w, h);
  return {std::move(sv), std::move(sh)};
}

std::pair<Plane, Plane> gradients_diagonal(const Plane& c, std::size_t w, std::size_t h) {
  Plane a, b, s1, s2;
  activity_into(a, b, c, w, h, main_step(w), anti_step(w));
  box_sum_into(s1, a, w, h);
  box_sum_into(s2, b, w, h);
  return {std::move(s1), std::move(s2)};
}

Plane direction_weight(const Plane& first, const Plane& second, std::size_t w, std::size_t h) {
  Plane out;
  direction_weight_into(out, first, second, w, h);
  return out;
}

Plane refine_weight(const Plane& weight, std::size_t w, std::size_t h) {
  Plane out;
  refine_weight_into(out, weight, w, h);
  return out;
}

Plane low_pass(const Plane& c, std::size_t w, std::size_t h) {
  Plane out;
  low_pass_into(out, c, w, h);
  return out;
}

Plane bayer_green(const Plane& c, const Plane& low, const Plane& wv, const Cfa& cfa, std::size_t w,
                  std::size_t h) {
  Plane g;
  write_rows(g, w, h, [&](std::size_t y, float* row) {
    const std::size_t i = y * w;
    bayer_green_row(row, c.data() + i, low.data() + i, wv.data() + i, cfa, y, w, h);
  });
  return g;
}

float green_estimate_at(const Plane& c, const Plane& low, const Plane& wv, std::size_t w,
                        std::size_t i) {
  return narrow::estimate_at<float, Estimate::Green>(c.data(), low.data(), wv.data(), i,
                                                     static_cast<std::ptrdiff_t>(w));
}

float opposite_estimate_at(const Plane& c, const Plane& green, const Plane& wd, std::size_t w,
                           std::size_t i) {
  return narrow::estimate_at<float, Estimate::Opposite>(c.data(), green.data(), wd.data(), i,
                                                        static_cast<std::ptrdiff_t>(w));
}

Plane bayer_opposite(const Plane& c, const Plane& green, const Plane& wd, const Cfa& cfa,
                     std::size_t w, std::size_t h) {
  Plane o;
  write_rows(o, w, h, [&](std::size_t y, float* row) {
    const std::size_t i = y * w;
    bayer_opposite_row(row, c.data() + i, green.data() + i, wd.data() + i, cfa, y, w, h);
  });
  return o;
}

namespace {

// True when the pattern repeats every 2 pixels with green on one diagonal of its cell and red
// and blue on the other: then every pixel the assembly reads green at, beside or at a red or
// blue site, is itself red or blue, and the assembly reads wv only at green sites.
bool diagonal_greens(const Cfa& cfa) {
  for (std::size_t y = 0; y < 6; ++y)
    for (std::size_t x = 0; x < 6; ++x)
      if (cfa.colour(x, y) != cfa.colour(x % 2, y % 2)) return false;
  const unsigned a = cfa.colour(0, 0), b = cfa.colour(1, 0);
  const unsigned c = cfa.colour(0, 1), d = cfa.colour(1, 1);
  const auto red_blue = [](unsigned p, unsigned q) { return p + q == 2 && p != GREEN; };
  return (a == GREEN && d == GREEN && red_blue(b, c)) ||
         (b == GREEN && c == GREEN && red_blue(a, d));
}

// direction_cost at the sample `p` points at.
float cost_at(const float* p, std::ptrdiff_t s) {
  return fabs(p[s] - p[-s]) + fabs(p[0] - p[2 * s]) + fabs(p[s] - p[3 * s]) + EPS;
}

// The planes the assembly reads, each pointing at the row being assembled (see the row passes).
struct AssemblyRows {
  const float* c;
  const float* green;
  const float* opposite;
  const float* wv;
};

AssemblyRows rows_of(const BayerPlanes& p, std::size_t y) {
  const std::size_t i = y * p.w;
  return {p.c.data() + i, p.green.data() + i, p.opposite.data() + i, p.wv.data() + i};
}

// colour_difference with the pixel's position and the two direction costs (towards -s, then
// +s) known: the costs depend only on the direction, so both target colours share them.
float colour_difference_at(const AssemblyRows& r, const Cfa& cfa, std::size_t x, std::size_t y,
                           std::ptrdiff_t s, unsigned target, float a, float b) {
  // Both neighbours share one colour in a Bayer pattern; read it at the forward one.
  const unsigned neighbour = s == 1 ? cfa.colour(x + 1, y) : cfa.colour(x, y + 1);
  const float* source = neighbour == target ? r.c : r.opposite;
  const auto before_i = static_cast<std::ptrdiff_t>(x) - s;
  const auto after_i = static_cast<std::ptrdiff_t>(x) + s;
  const float before = r.green[before_i] - source[before_i];
  const float after = r.green[after_i] - source[after_i];
  return (after * a + before * b) / (a + b);
}

}  // namespace

float direction_cost(const Plane& c, std::size_t i, std::ptrdiff_t s) {
  return cost_at(c.data() + i, s);
}

float colour_difference(const BayerPlanes& p, const Cfa& cfa, std::size_t i, std::ptrdiff_t s,
                        unsigned target) {
  const std::size_t x = i % p.w, y = i / p.w;
  return colour_difference_at(rows_of(p, y), cfa, x, y, s, target, direction_cost(p.c, i, -s),
                              direction_cost(p.c, i, s));
}

namespace {

// Row y of the last pass, shared by every form: `store(i, rgb)` puts the triple of plane index
// i. Reads rows y - 3 .. y + 3 of the mosaic, y - 1 .. y + 1 of green and opposite, row y of
// wv; the border fill reads the whole mosaic `c`.
template <class Store>
void assemble_row(const AssemblyRows& r, std::span<const float> c, const Cfa& cfa, std::size_t y,
                  std::size_t w, std::size_t h, Store&& store) {
  const auto row = static_cast<std::ptrdiff_t>(w);
  // A plain Bayer pattern's green sites of one row have their red and blue neighbours on the
  // same sides, so their red and blue are computed on vector lanes, for every pixel of a run
  // and kept where the pixel is green; the same operations as the loop below, the same bits.
  if (diagonal_greens(cfa) && w > 12 && y >= 6 && y + 6 < h) {
    const std::size_t g0 = cfa.colour(6, y) == GREEN ? 6 : 7;
    const unsigned beside = cfa.colour(g0 + 1, y), below = cfa.colour(g0, y + 1);
    const float* along[2] = {beside == 0 ? r.c : r.opposite, beside == 2 ? r.c : r.opposite};
    const float* across[2] = {below == 0 ? r.c : r.opposite, below == 2 ? r.c : r.opposite};
    static const bool avx2 = __builtin_cpu_supports("avx2");
    constexpr std::size_t RUN = 64;
    float red[RUN], blue[RUN];
    for (std::size_t x = 0; x < 6; ++x) store(y * w + x, border_pixel(c, w, h, cfa, x, y));
    for (std::size_t x0 = 6; x0 + 6 < w; x0 += RUN) {
      const std::size_t x1 = std::min(x0 + RUN, w - 6);
      (avx2 ? wide::green_sites_span : narrow::green_sites_span)(r.c, r.green, r.wv, along, across,
                                                                 x0, x1, row, red, blue);
      for (std::size_t x = x0; x < x1; ++x) {
        const std::size_t i = y * w + x;
        // The row's other sites are all of the colour beside its green ones.
        if (((x ^ g0) & 1) == 0)
          store(i, Rgb{red[x - x0], r.c[x], blue[x - x0]});
        else if (beside == 0)
          store(i, Rgb{r.c[x], r.green[x], r.opposite[x]});
        else
          store(i, Rgb{r.opposite[x], r.green[x], r.c[x]});
      }
    }
    for (std::size_t x = w - 6; x < w; ++x) store(y * w + x, border_pixel(c, w, h, cfa, x, y));
    return;
  }
  for (std::size_t x = 0; x < w; ++x) {
    const std::size_t i = y * w + x;
    if (!inside(x, y, w, h, 6)) {
      store(i, border_pixel(c, w, h, cfa, x, y));
      continue;
    }
    const unsigned colour = cfa.colour(x, y);
    if (colour == 0) {
      store(i, Rgb{r.c[x], r.green[x], r.opposite[x]});
    } else if (colour == 2) {
      store(i, Rgb{r.opposite[x], r.green[x], r.c[x]});
    } else {
      // A green site's green is its sample (the green pass keeps it), read from the mosaic.
      Rgb out{0.0f, r.c[x], 0.0f};
      const float wv = r.wv[x];
      const float* p = r.c + x;
      const float west = cost_at(p, -1), east = cost_at(p, 1);
      const float north = cost_at(p, -row), south = cost_at(p, row);
      for (unsigned t : {0u, 2u}) {
        const float hd = colour_difference_at(r, cfa, x, y, 1, t, west, east);
        const float vd = colour_difference_at(r, cfa, x, y, row, t, north, south);
        out[t] = clamp_low(r.c[x] - ((1.0f - wv) * hd + wv * vd));
      }
      store(i, out);
    }
  }
}

// Rows per band of the fused passes: the rows recomputed around each band stay a small share,
// and the scratch of all threads stays a small part of a plane.
constexpr std::size_t BAND = 16;
// Scratch rows of one band: the two activity planes and the low-pass with two rows of margin
// on each side, the weight with one, one row for each of the two sums, and the band's own rows
// of wv. The diagonal pass takes the same rows, its opposite colour those of the first
// activity plane once they are consumed.
constexpr std::size_t SCRATCH_ROWS = 2 * (BAND + 4) + 2 + (BAND + 2) + (BAND + 4) + BAND;

// Per-thread band scratch of one demosaic: a slot per place in the calling thread's pool, all
// in one block so that it takes huge pages; a slot's pages are touched fresh once, by the first
// thread in that place, instead of once per band or per plane. All of it is allocated before
// the first pass, so that a failed allocation leaves the output untouched.
class BandScratch {
 public:
  explicit BandScratch(std::size_t floats)
      : floats_(floats),
        slots_(static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()))),
        block_((slots_ + 1) * floats) {}

  // The calling thread's slot. A thread whose place is unknown takes the one extra slot,
  // holding `lock` on it for as long as it uses it.
  float* get(std::unique_lock<std::mutex>& lock) {
    const int index = tbb::this_task_arena::current_thread_index();
    if (index >= 0 && static_cast<std::size_t>(index) < slots_)
      return block_.data() + static_cast<std::size_t>(index) * floats_;
    lock = std::unique_lock(extra_);
    return block_.data() + slots_ * floats_;
  }

 private:
  std::size_t floats_, slots_;
  Plane block_;
  std::mutex extra_;
};

// A band of rows in scratch: row y of the image at (y - first) rows into `data`.
struct BandRows {
  float* data;
  std::size_t first, w;
  float* row(std::size_t y) const { return data + (y - first) * w; }
};

// Runs band(y0, y1, buffer) over bands of BAND rows on the pool.
template <class Band>
void for_bands(BandScratch& scratch, std::size_t h, Band&& band) {
  const std::size_t bands = (h + BAND - 1) / BAND;
  job::parallel_ranges(bands, 1, [&](std::size_t b0, std::size_t b1) {
    std::unique_lock<std::mutex> lock;
    float* buffer = scratch.get(lock);
    for (std::size_t b = b0; b < b1; ++b) band(b * BAND, std::min(h, (b + 1) * BAND), buffer);
  });
}

// Every pass, fused in bands: only the mosaic and green are whole planes (and wv, when the
// pattern is not a plain Bayer one); the activity, sums, weights, low-pass and opposite colour
// of a band live in scratch, with the margin rows their readers need recomputed by each band.
// With green on the diagonals green's own sites in the green plane hold wv instead of the
// sample, which the assembly takes from the mosaic there. Each row is the same function of the
// same inputs as in the whole-plane passes, so the result is the same bit for bit.
// `green` and, unless the pattern packs wv into green, `wv_plane` are w x h floats of room.
template <class Store>
void run(std::span<const float> c, float* green, float* wv_plane, std::size_t w, std::size_t h,
         const Cfa& cfa, Store&& store) {
  const bool packed = diagonal_greens(cfa);
  BandScratch scratch(SCRATCH_ROWS * w);
  const float* m = c.data();
  // Rows [y0 - k, y1 + k) clipped to the image.
  const auto widen = [h](std::size_t y0, std::size_t y1, std::size_t k) {
    return std::pair<std::size_t, std::size_t>{y0 >= k ? y0 - k : 0, std::min(h, y1 + k)};
  };
  struct Layout {
    BandRows a, b;
    float *s, *t;
    BandRows u, low, wv;
  };
  const auto layout = [w](float* buffer, std::size_t y0, std::size_t a0, std::size_t b0) {
    const auto at = [&](std::size_t rows) { return buffer + rows * w; };
    constexpr std::size_t A = BAND + 4, U = BAND + 2;
    return Layout{{at(0), a0, w},
                  {at(A), a0, w},
                  at(2 * A),
                  at(2 * A + 1),
                  {at(2 * A + 2), b0, w},
                  {at(2 * A + 2 + U), a0, w},
                  {at(3 * A + 2 + U), y0, w}};
  };
  // Green and wv: activity along columns and rows, their sums, the weight and its refinement,
  // then the low-pass and the green estimate.
  for_bands(scratch, h, [&](std::size_t y0, std::size_t y1, float* buffer) {
    const auto [a0, a1] = widen(y0, y1, 2);
    const auto [b0, b1] = widen(y0, y1, 1);
    const Layout p = layout(buffer, y0, a0, b0);
    for (std::size_t y = a0; y < a1; ++y) {
      activity_row(p.a.row(y), m + y * w, y, w, h, static_cast<std::ptrdiff_t>(w));
      activity_row(p.b.row(y), m + y * w, y, w, h, 1);
    }
    for (std::size_t y = b0; y < b1; ++y) {
      box_sum_row(p.s, p.a.row(y), y, w, h);  // Sv
      box_sum_row(p.t, p.b.row(y), y, w, h);  // Sh
      direction_weight_row(p.u.row(y), p.s, p.t, y, w, h);
    }
    for (std::size_t y = a0; y < a1; ++y) low_pass_row(p.low.row(y), m + y * w, y, w, h);
    for (std::size_t y = y0; y < y1; ++y) {
      float* wv = packed ? p.wv.row(y) : wv_plane + y * w;
      float* g = green + y * w;
      refine_weight_row(wv, p.u.row(y), y, w, h);
      bayer_green_row(g, m + y * w, p.low.row(y), wv, cfa, y, w, h);
      if (packed)
        for (std::size_t x = cfa.colour(0, y) == GREEN ? 0 : 1; x < w; x += 2) g[x] = wv[x];
    }
  });
  // The diagonal weight, the opposite colour and the assembly.
  for_bands(scratch, h, [&](std::size_t y0, std::size_t y1, float* buffer) {
    const auto [a0, a1] = widen(y0, y1, 2);
    const auto [b0, b1] = widen(y0, y1, 1);
    const Layout p = layout(buffer, y0, a0, b0);
    for (std::size_t y = a0; y < a1; ++y) {
      activity_row(p.a.row(y), m + y * w, y, w, h, main_step(w));
      activity_row(p.b.row(y), m + y * w, y, w, h, anti_step(w));
    }
    for (std::size_t y = b0; y < b1; ++y) {
      box_sum_row(p.s, p.a.row(y), y, w, h);                // S1
      box_sum_row(p.t, p.b.row(y), y, w, h);                // S2
      direction_weight_row(p.u.row(y), p.s, p.t, y, w, h);  // wd
    }
    const BandRows opposite{p.a.data, b0, w};
    for (std::size_t y = b0; y < b1; ++y)
      bayer_opposite_row(opposite.row(y), m + y * w, green + y * w, p.u.row(y), cfa, y, w, h);
    for (std::size_t y = y0; y < y1; ++y) {
      const float* g = green + y * w;
      const float* wv = packed ? g : wv_plane + y * w;
      assemble_row({m + y * w, g, opposite.row(y), wv}, c, cfa, y, w, h, store);
    }
  });
}

}  // namespace

RgbPlane bayer_assemble(const BayerPlanes& p, const Cfa& cfa) {
  RgbPlane out(p.w * p.h);
  for_rows(p.h, [&](std::size_t y) {
    assemble_row(rows_of(p, y), p.c, cfa, y, p.w, p.h,
                 [&](std::size_t i, const Rgb& v) { out[i] = v; });
  });
  return out;
}

RgbPlane bayer(Plane c, std::size_t w, std::size_t h, const Cfa& cfa) {
  Plane green(w * h), wv_plane(diagonal_greens(cfa) ? 0 : w * h);
  RgbPlane out(w * h);
  run(c, green.data(), wv_plane.data(), w, h, cfa,
      [&](std::size_t i, const Rgb& v) { out[i] = v; });
  return out;
}

void bayer_in_block(Plane& block, std::size_t w, std::size_t h, const Cfa& cfa,
                    std::uint16_t (*image)[4]) {
  const std::size_t n = w * h;
  float* at = block.data();
  run(std::span<const float>(at, n), at + n, at + 2 * n, w, h, cfa,
      [&](std::size_t i, const Rgb& v) {
        image[i][0] = to_u16(v[0]);
        image[i][1] = to_u16(v[1]);
        image[i][2] = to_u16(v[2]);
        image[i][3] = 0;
      });
}

}  // namespace demosaic
