#include "ca.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <tbb/enumerable_thread_specific.h>

#include "capture.hpp"
#include "job.hpp"
#include "matting/mod.hpp"

namespace ca {

namespace {

constexpr std::size_t BORDER = 8;
constexpr std::size_t MIN_EDGE_VALUES = 100;
constexpr std::size_t MIN_CANDIDATES = 500;
constexpr std::size_t MAX_SAMPLES = 240'000;
constexpr std::size_t MIN_BANDED = 15'000;
constexpr std::size_t BANDS = 6;
constexpr double MIN_GAIN = 0.0005;
constexpr float SCALE_STEP = 0.0001f;

struct Centre {
  float cx, cy;
};

Centre centre_of(std::size_t w, std::size_t h) {
  return {static_cast<float>(w - 1) / 2.0f, static_cast<float>(h - 1) / 2.0f};
}

// The scale at r2 as the develop evaluates it.
float eval(const std::array<float, 3>& c, float r2) {
  return c[2] * (r2 * r2) + (c[1] * r2 + c[0]);
}

// Solves the (degree + 1)² normal equations by Gauss–Jordan elimination with partial pivoting;
// nothing when a pivot vanishes.
template <std::size_t N>
std::optional<std::array<double, N>> solve(std::array<std::array<double, N>, N> a,
                                           std::array<double, N> b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t r = k + 1; r < n; ++r)
      if (std::fabs(a[r][k]) >= std::fabs(a[pivot][k])) pivot = r;  // ties: the lower row
    if (!(std::fabs(a[pivot][k]) >= 1e-18)) return std::nullopt;
    std::swap(a[k], a[pivot]);
    std::swap(b[k], b[pivot]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == k) continue;
      const double f = a[r][k] / a[k][k];
      for (std::size_t c = 0; c < n; ++c) a[r][c] -= f * a[k][c];
      b[r] -= f * b[k];
    }
  }
  std::array<double, N> x{};
  for (std::size_t k = 0; k < n; ++k) x[k] = b[k] / a[k][k];
  return x;
}

}  // namespace

Pixel block_value(std::span<const Pixel> pixels, std::size_t w, std::size_t bx, std::size_t by,
                  std::size_t n, const std::array<float, 3>& clip) {
  Pixel top{0.0f, 0.0f, 0.0f}, sum{0.0f, 0.0f, 0.0f};
  for (std::size_t y = by * n; y < by * n + n; ++y) {
    for (std::size_t x = bx * n; x < bx * n + n; ++x) {
      const Pixel& p = pixels[y * w + x];
      for (int c = 0; c < 3; ++c) {
        if (p[c] > top[c]) top[c] = p[c];
        sum[c] += p[c];
      }
    }
  }
  const float area = static_cast<float>(n * n);
  Pixel out{};
  for (int c = 0; c < 3; ++c) out[c] = top[c] >= 0.95f * clip[c] ? top[c] : sum[c] / area;
  return out;
}

namespace {

// ln(max(v, 0) + 0.001) of a sample.
float log_of(float v) {
  return std::log((v > 0.0f ? v : 0.0f) + 0.001f);  // NaN counts as 0
}

// log_of for samples made as k · step from 16-bit values k: the 65536 logarithms made once, and
// a sample that is exactly one of them takes its entry (log_of of the same float, so the same
// bits); any other value is computed.
class StepLogs {
 public:
  explicit StepLogs(float step) : step_(step), inverse_(step > 0.0f ? 1.0f / step : 0.0f) {
    // A step whose inverse or whose 65536 steps overflow gets no table: the index below must
    // stay a small finite number for every value in range.
    if (!(step > 0.0f) || !std::isfinite(inverse_) || !std::isfinite(step * 65536.0f)) return;
    logs_.resize(65536);
    job::parallel_ranges(logs_.size(), 4096, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) logs_[k] = log_of(static_cast<float>(k) * step);
    });
  }
  float operator()(float v) const {
    // The nearest step (or one beside it, which then fails the check) for values in range.
    if (!logs_.empty() && v >= 0.0f && v <= 65535.5f * step_) {
      const auto k = static_cast<std::uint32_t>(v * inverse_ + 0.5f);
      if (k < 65536 && static_cast<float>(k) * step_ == v) return logs_[k];
    }
    return log_of(v);
  }
  // out[i] = (*this)(channel c of pixels[i]) for i < n.
  void run(const Pixel* pixels, int c, std::size_t n, float* out) const;

 private:
  template <class V, class I>
  [[gnu::always_inline]] void run_of(const Pixel* pixels, int c, std::size_t n, float* out) const;
  friend void logs_base(const StepLogs&, const Pixel*, int, std::size_t, float*);
  friend void logs_wide(const StepLogs&, const Pixel*, int, std::size_t, float*);

  float step_, inverse_;
  std::vector<float> logs_;
};

// Eight samples a step: the nearest step's index and the check that the sample is exactly it
// go on vector lanes, and a step whose samples all pass takes its eight entries without a
// branch. An index the lanes round differently from operator() only fails the check, and the
// sample's logarithm is then computed, which is the table's entry for it where it is one: the
// same bits either way.
template <class V, class I>
[[gnu::always_inline]] inline void StepLogs::run_of(const Pixel* pixels, int c, std::size_t n,
                                                    float* out) const {
  constexpr std::size_t N = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  if (!logs_.empty()) {
    const float top = 65535.5f * step_;
    const float* table = logs_.data();
    for (; i + N <= n; i += N) {
      V v;
      for (std::size_t l = 0; l < N; ++l) v[l] = pixels[i + l][c];
      // Lanes out of range (NaN too) convert 0 instead, and fail the check below.
      const auto inside = v >= 0.0f && v <= top;
      const V kf = inside ? v * inverse_ + 0.5f : V{};
      const I k = __builtin_convertvector(kf, I);
      const auto exact = inside & (k < 65536) & (__builtin_convertvector(k, V) * step_ == v);
      bool all = true;
      for (std::size_t l = 0; l < N; ++l) all = all && exact[l] != 0;
      if (all) {
        for (std::size_t l = 0; l < N; ++l) out[i + l] = table[k[l]];
      } else {
        for (std::size_t l = 0; l < N; ++l) out[i + l] = exact[l] ? table[k[l]] : log_of(v[l]);
      }
    }
  }
  for (; i < n; ++i) out[i] = (*this)(pixels[i][c]);
}

void logs_base(const StepLogs& logs, const Pixel* pixels, int c, std::size_t n, float* out) {
  logs.run_of<float __attribute__((vector_size(16))),
              std::int32_t __attribute__((vector_size(16)))>(pixels, c, n, out);
}
[[gnu::target("avx2")]] void logs_wide(const StepLogs& logs, const Pixel* pixels, int c,
                                       std::size_t n, float* out) {
  logs.run_of<float __attribute__((vector_size(32))),
              std::int32_t __attribute__((vector_size(32)))>(pixels, c, n, out);
}

void StepLogs::run(const Pixel* pixels, int c, std::size_t n, float* out) const {
  static const bool wide = __builtin_cpu_supports("avx2");
  (wide ? logs_wide : logs_base)(*this, pixels, c, n, out);
}

}  // namespace

// The log detail planes of the three channels: ln(max(v, 0) + 0.001) minus its 7 × 7 mean.
// They are made by strips of rows, each with the 3 rows above and below that the window
// reaches: the window clipped to the strip is then the window clipped to the image, and the
// working planes stay small instead of whole-image copies. The window mean is the box mean of
// the matting code (sums of f64 prefix sums along the rows, then down the columns from the
// strip's first row, divided by the pixels inside), computed for one channel after the other,
// each reading the strip's pixels again, with the column sums run along rows so that they
// stream through memory instead of striding down each column. A row's mean needs only the
// column prefix rows at the window's two ends, so they are made as the rows go, in a ring of
// the last few. The row sums are made four rows at a time: each row's prefix sum is a chain of
// dependent additions, and four chains side by side keep the processor busy where one waits on
// every addition (each chain adds in its own order, so the sums are the same). `step`, when not
// 0, is the samples' 16-bit step, whose logarithms come from StepLogs' table.
std::array<Floats, 3> log_details(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
                                  float step) {
  const StepLogs logs(step);
  constexpr std::size_t STRIP = 64, REACH = 3;
  // Prefix rows a and b of one window are at most 2·REACH + 1 apart.
  constexpr std::size_t RING = 2 * REACH + 2;
  std::array<Floats, 3> detail;
  for (Floats& d : detail) d.resize(w * h);
  const std::size_t r = std::min(REACH, std::max(w, h));
  // Columns below `left` see the window clipped at the row's start, from `right` on at its end
  // (where they are at least r from the start: `right` is `left` itself when w <= r).
  const std::size_t left = std::min(r, w);
  const std::size_t right = w > r ? std::max(left, w - r) : left;
  // A strip's buffers belong to its worker and are reused from strip to strip: fresh pages for
  // every strip cost more than filling them. A strip's task never waits, so no other strip runs
  // on its thread meanwhile.
  struct Buffers {
    Floats log, rows;
    std::vector<double, DefaultInit<double>> ring, lines;
  };
  // Rows whose sums are made together.
  constexpr std::size_t GROUP = 4;
  tbb::enumerable_thread_specific<Buffers> buffers;
  job::parallel_for((h + STRIP - 1) / STRIP, [&](std::size_t s) {
    const std::size_t y0 = s * STRIP, y1 = std::min(h, y0 + STRIP);
    const std::size_t e0 = y0 >= REACH ? y0 - REACH : 0, e1 = std::min(h, y1 + REACH);
    const std::size_t n = e1 - e0;
    Buffers& own = buffers.local();
    if (own.log.size() < n * w) own.log.resize(n * w);
    if (own.rows.size() < GROUP * w) {
      own.rows.resize(GROUP * w);
      own.lines.resize(GROUP * (w + 1));
      own.ring.resize(RING * w);
    }
    float* const log = own.log.data();
    const auto prefix = [&](std::size_t k) { return own.ring.data() + (k % RING) * w; };
    for (int c = 0; c < 3; ++c) {
      logs.run(pixels.data() + e0 * w, c, n * w, log);
      // The window sums along rows k ... k + g - 1 (g at most GROUP) into their slots of
      // `rows`: the rows' prefix sums first, their chains side by side, then the windows.
      const auto group_sums = [&](std::size_t k, std::size_t g) {
        const float* in[GROUP];
        double* line[GROUP];
        for (std::size_t j = 0; j < g; ++j) {
          in[j] = log + (k + j) * w;
          line[j] = own.lines.data() + j * (w + 1);
          line[j][0] = 0.0;
        }
        if (g == GROUP) {
          double a[GROUP] = {};
          for (std::size_t x = 0; x < w; ++x) {
#pragma GCC unroll 4
            for (std::size_t j = 0; j < GROUP; ++j) {
              a[j] += static_cast<double>(in[j][x]);
              line[j][x + 1] = a[j];
            }
          }
        } else {
          for (std::size_t j = 0; j < g; ++j)
            for (std::size_t x = 0; x < w; ++x)
              line[j][x + 1] = line[j][x] + static_cast<double>(in[j][x]);
        }
        for (std::size_t j = 0; j < g; ++j) {
          const double* ln = line[j];
          float* row = own.rows.data() + ((k + j) % GROUP) * w;
          // The window clipped at the row's two ends, whole between them, where the loop is a
          // plain one the compiler puts on vector lanes.
          for (std::size_t x = 0; x < left; ++x)
            row[x] = static_cast<float>(ln[std::min(w, x + r + 1)] - ln[0]);
          for (std::size_t x = left; x < right; ++x)
            row[x] = static_cast<float>(ln[x + r + 1] - ln[x - r]);
          for (std::size_t x = right; x < w; ++x) row[x] = static_cast<float>(ln[w] - ln[x - r]);
        }
      };
      // Column prefix row k + 1 from row k and the window sums along row k, made in their
      // group when k is the group's first row (the rows are asked for in order).
      const auto next_prefix = [&](std::size_t k) {
        if (k % GROUP == 0) group_sums(k, std::min(GROUP, n - k));
        const float* row = own.rows.data() + (k % GROUP) * w;
        const double* __restrict above = prefix(k);
        double* __restrict here = prefix(k + 1);
        std::size_t x = 0;
        // In fixed runs of four, so that the compiler puts them on vector lanes.
        for (; x + 4 <= w; x += 4)
          for (std::size_t j = 0; j < 4; ++j)
            here[x + j] = above[x + j] + static_cast<double>(row[x + j]);
        for (; x < w; ++x) here[x] = above[x] + static_cast<double>(row[x]);
      };
      std::fill_n(prefix(0), w, 0.0);
      std::size_t made = 0;  // prefix rows 0 … made exist, the last RING of them kept
      for (std::size_t y = y0 - e0; y < y1 - e0; ++y) {
        const std::size_t a = y >= r ? y - r : 0, b = std::min(n, y + r + 1);
        for (; made < b; ++made) next_prefix(made);
        const double* pa = prefix(a);
        const double* pb = prefix(b);
        const std::size_t ny = b - a;
        const float* lg = log + y * w;
        float* out = detail[c].data() + (e0 + y) * w;
        const auto edge = [&](std::size_t x) {
          const std::size_t nx = std::min(w, x + r + 1) - (x >= r ? x - r : 0);
          const float mean = static_cast<float>(pb[x] - pa[x]) / static_cast<float>(nx * ny);
          out[x] = lg[x] - mean;
        };
        for (std::size_t x = 0; x < left; ++x) edge(x);
        const float whole = static_cast<float>((2 * r + 1) * ny);
        for (std::size_t x = left; x < right; ++x)
          out[x] = lg[x] - static_cast<float>(pb[x] - pa[x]) / whole;
        for (std::size_t x = right; x < w; ++x) edge(x);
      }
    }
  });
  return detail;
}

namespace {

// The radial edge strength at column x and row y, for the centre and inner radius of the plane.
float edge_at(const Plane& green, std::size_t x, std::size_t y, Centre centre, float rmin) {
  const std::size_t w = green.w, h = green.h;
  if (x < BORDER || x + BORDER >= w || y < BORDER || y + BORDER >= h) return 0.0f;
  const float dx = static_cast<float>(x) - centre.cx;
  const float dy = static_cast<float>(y) - centre.cy;
  const float r = std::sqrt(dx * dx + dy * dy);
  if (r < rmin) return 0.0f;
  const float* d = green.data.data() + y * w + x;
  const float gx = (d[1] - d[-1]) * 0.5f;
  const float gy = (d[w] - d[-static_cast<std::ptrdiff_t>(w)]) * 0.5f;
  return std::fabs(gy * dy + gx * dx) / r;
}

float inner_radius(std::size_t w, std::size_t h) {
  return 0.15f * static_cast<float>(std::min(w, h));
}

using Lanes = float __attribute__((vector_size(16)));
using Signs = std::int32_t __attribute__((vector_size(16)));

// edge_at for every pixel of row y into out[0 .. w), four pixels a step inside the border: the
// same operations in the same order on each lane (square root and division correctly rounded on
// both), so the same bits.
void edge_row(const Plane& green, std::size_t y, Centre centre, float rmin, float* out) {
  const std::size_t w = green.w, h = green.h;
  if (y < BORDER || y + BORDER >= h || w < 2 * BORDER + 1) {
    std::fill_n(out, w, 0.0f);
    return;
  }
  std::fill_n(out, BORDER, 0.0f);
  std::fill_n(out + (w - BORDER), BORDER, 0.0f);
  const float dy = static_cast<float>(y) - centre.cy;
  const float* row = green.data.data() + y * w;
  const float* up = row - w;
  const float* down = row + w;
  std::size_t x = BORDER;
  const std::size_t end = w - BORDER;
  for (; x + 4 <= end; x += 4) {
    const Lanes xs = {static_cast<float>(x), static_cast<float>(x + 1), static_cast<float>(x + 2),
                      static_cast<float>(x + 3)};
    const Lanes dx = xs - centre.cx;
    const Lanes rr = dx * dx + dy * dy;
    Lanes r;
    for (int k = 0; k < 4; ++k) r[k] = std::sqrt(rr[k]);
    Lanes l, rt, u, dn;
    std::memcpy(&l, row + x - 1, sizeof l);
    std::memcpy(&rt, row + x + 1, sizeof rt);
    std::memcpy(&u, up + x, sizeof u);
    std::memcpy(&dn, down + x, sizeof dn);
    const Lanes gx = (rt - l) * 0.5f;
    const Lanes gy = (dn - u) * 0.5f;
    const Lanes v = gy * dy + gx * dx;
    // fabs: the sign bit cleared, as for -0 and NaN too.
    Signs bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffff;
    Lanes a;
    std::memcpy(&a, &bits, sizeof a);
    const Lanes e = a / r;
    const Lanes kept = r < rmin ? Lanes{} : e;
    std::memcpy(out + x, &kept, sizeof kept);
  }
  for (; x < end; ++x) out[x] = edge_at(green, x, y, centre, rmin);
}

}  // namespace

float radial_edge(const Plane& green, std::size_t index) {
  const std::size_t w = green.w, h = green.h;
  return edge_at(green, index % w, index / w, centre_of(w, h), inner_radius(w, h));
}

void radial_edge_row(const Plane& green, std::size_t y, float* out) {
  edge_row(green, y, centre_of(green.w, green.h), inner_radius(green.w, green.h), out);
}

namespace {

// The sums of one run of samples for all 81 scales.
struct Sums {
  std::array<double, SCALE_COUNT> l{}, ll{}, gl{};
  double g = 0.0, gg = 0.0;
  std::size_t n = 0;

  void add(const Sums& o) {
    g += o.g;
    gg += o.gg;
    n += o.n;
    for (std::size_t k = 0; k < SCALE_COUNT; ++k) {
      l[k] += o.l[k];
      ll[k] += o.ll[k];
      gl[k] += o.gl[k];
    }
  }
};

// The stages below run over a whole number of vectors: the lanes past the last scale read at
// scale 1 and their sums are dropped.
constexpr std::size_t SUM_LANES = (SCALE_COUNT + 7) / 8 * 8;
constexpr std::array<float, SUM_LANES> SUM_SCALES = [] {
  std::array<float, SUM_LANES> out{};
  for (std::size_t k = 0; k < SUM_LANES; ++k) out[k] = k < SCALE_COUNT ? CA_SCALES[k] : 1.0f;
  return out;
}();

// What every chunk of one channel's samples reads.
struct SumInput {
  const float* d;
  std::size_t w;
  float cx, cy, xmax, ymax;
};

// The sums of samples [first, last) for all 81 scales. Per sample the scales go in stages over
// arrays of SUM_LANES, so that every stage but the reads themselves runs on vector lanes; each
// lane does the arithmetic the one-scale loop did, and each scale's sums still take the samples
// in order.
template <class V>
[[gnu::always_inline]] inline void chunk_sums_of(const SumInput& in, const CaSample* first,
                                                 const CaSample* last, Sums& s) {
  constexpr std::size_t N = sizeof(V) / sizeof(float);
  static_assert(SUM_LANES % N == 0, "the scales fill whole vectors");
  const std::size_t w = in.w;
  const float cx = in.cx, cy = in.cy, xmax = in.xmax, ymax = in.ymax;
  const float* d = in.d;
  s.n = static_cast<std::size_t>(last - first);
  alignas(64) std::array<float, SUM_LANES> fx, fy, l;
  alignas(64) std::array<std::int32_t, SUM_LANES> ix, iy;
  alignas(64) std::array<double, SUM_LANES> sl{}, sll{}, sgl{};
  for (const CaSample* smp = first; smp != last; ++smp) {
    // The reads of the sample two ahead asked for now: the samples lie far apart in the
    // channel, and each one's reads would otherwise wait for memory. Its segment's ends and
    // middle, both rows of each, clamped inside the channel as the reads are.
    if (last - smp > 2) {
      const CaSample& ahead = smp[2];
      const float ax = ahead.x - cx, ay = ahead.y - cy;
      for (const float k :
           {SUM_SCALES[0], SUM_SCALES[SCALE_COUNT / 2], SUM_SCALES[SCALE_COUNT - 1]}) {
        const float vx = std::clamp(ax * k + cx, 0.0f, xmax),
                    vy = std::clamp(ay * k + cy, 0.0f, ymax);
        const float* p = d + static_cast<std::size_t>(vy) * w + static_cast<std::size_t>(vx);
        __builtin_prefetch(p);
        __builtin_prefetch(p + w);
      }
    }
    const double g = smp->green;
    s.g += g;
    s.gg += g * g;
    const float dx = smp->x - cx, dy = smp->y - cy;
    for (std::size_t k = 0; k < SUM_LANES; ++k) {
      // std::min(std::max(v, 0), top), written as selects of values so that it vectorises.
      const float vx = dx * SUM_SCALES[k] + cx, vy = dy * SUM_SCALES[k] + cy;
      const float px = vx < 0.0f ? 0.0f : vx, py = vy < 0.0f ? 0.0f : vy;
      const float qx = xmax < px ? xmax : px;
      const float qy = ymax < py ? ymax : py;
      // Both are clamped at 0, so truncation is the floor (and cheaper than a call to it).
      ix[k] = static_cast<std::int32_t>(qx);
      iy[k] = static_cast<std::int32_t>(qy);
      fx[k] = qx - static_cast<float>(ix[k]);
      fy[k] = qy - static_cast<float>(iy[k]);
    }
    // The four reads of a vector's scales go straight into its lanes: written to arrays one
    // float at a time and read back as vectors, they filled the store queue and waited on it.
    for (std::size_t k0 = 0; k0 < SUM_LANES; k0 += N) {
      V p00, p01, p10, p11;
      for (std::size_t j = 0; j < N; ++j) {
        const float* p =
            d + static_cast<std::size_t>(iy[k0 + j]) * w + static_cast<std::size_t>(ix[k0 + j]);
        p00[j] = p[0];
        p01[j] = p[1];
        p10[j] = p[w];
        p11[j] = p[w + 1];
      }
      V vx, vy;
      std::memcpy(&vx, fx.data() + k0, sizeof vx);
      std::memcpy(&vy, fy.data() + k0, sizeof vy);
      const V v =
          (1.0f - vy) * ((1.0f - vx) * p00 + vx * p01) + vy * ((1.0f - vx) * p10 + vx * p11);
      std::memcpy(l.data() + k0, &v, sizeof v);
    }
    for (std::size_t k = 0; k < SUM_LANES; ++k) {
      const double ld = l[k];
      sl[k] += ld;
      sll[k] += ld * ld;
      sgl[k] += g * ld;
    }
  }
  std::copy_n(sl.begin(), SCALE_COUNT, s.l.begin());
  std::copy_n(sll.begin(), SCALE_COUNT, s.ll.begin());
  std::copy_n(sgl.begin(), SCALE_COUNT, s.gl.begin());
}

// The same once for the baseline and once for processors with AVX2, whose lanes take twice the
// scales a step (the same operations on each lane, so the same sums).
void chunk_sums_base(const SumInput& in, const CaSample* first, const CaSample* last, Sums& s) {
  chunk_sums_of<float __attribute__((vector_size(16)))>(in, first, last, s);
}
[[gnu::target("avx2")]] void chunk_sums_wide(const SumInput& in, const CaSample* first,
                                             const CaSample* last, Sums& s) {
  chunk_sums_of<float __attribute__((vector_size(32)))>(in, first, last, s);
}

// The sums of each run in `runs`, in fixed chunks of samples. Each sample's 81 reads lie on a
// short radial segment, so the scales run inside the sample loop and the reads stay in cache;
// the chunks' partial sums are joined in chunk order, so the sums do not depend on the number
// of threads.
std::vector<Sums> run_sums(std::span<const CaSample> samples, std::span<const Band> runs,
                           const Plane& channel) {
  constexpr std::size_t CHUNK = 2048;
  std::vector<Band> chunks;
  std::vector<std::size_t> first_chunk;
  for (const Band& r : runs) {
    first_chunk.push_back(chunks.size());
    for (std::size_t i = r.begin; i < r.end; i += CHUNK)
      chunks.push_back({i, std::min(r.end, i + CHUNK)});
  }
  first_chunk.push_back(chunks.size());

  const std::size_t w = channel.w, h = channel.h;
  const auto [cx, cy] = centre_of(w, h);
  const SumInput in{channel.data.data(),
                    w,
                    cx,
                    cy,
                    static_cast<float>(w - 1) - 0.001f,
                    static_cast<float>(h - 1) - 0.001f};
  static const bool wide = __builtin_cpu_supports("avx2");
  const auto partial = job::parallel_map(chunks.size(), [&](std::size_t c) {
    Sums s;
    const CaSample* first = samples.data() + chunks[c].begin;
    const CaSample* last = samples.data() + chunks[c].end;
    (wide ? chunk_sums_wide : chunk_sums_base)(in, first, last, s);
    return s;
  });
  std::vector<Sums> out(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r)
    for (std::size_t c = first_chunk[r]; c < first_chunk[r + 1]; ++c) out[r].add(partial[c]);
  return out;
}

// Pearson correlation at each scale.
std::array<double, SCALE_COUNT> scores_of(const Sums& t) {
  const double n = static_cast<double>(t.n);
  std::array<double, SCALE_COUNT> out{};
  for (std::size_t k = 0; k < SCALE_COUNT; ++k) {
    const double var_g = t.gg / n - (t.g / n) * (t.g / n);
    const double var_l = t.ll[k] / n - (t.l[k] / n) * (t.l[k] / n);
    out[k] = var_g * var_l > 0.0 ? (t.gl[k] / n - t.g * t.l[k] / (n * n)) / std::sqrt(var_g * var_l)
                                 : 0.0;
  }
  return out;
}

std::optional<ScaleEstimate> estimate_of(const std::array<double, SCALE_COUNT>& score) {
  // Total order on doubles, of equal maxima the last.
  const auto key = [](double v) {
    const auto b = std::bit_cast<std::int64_t>(v);
    return b < 0 ? b ^ std::numeric_limits<std::int64_t>::max() : b;
  };
  std::size_t j = 0;
  for (std::size_t k = 1; k < SCALE_COUNT; ++k)
    if (key(score[k]) >= key(score[j])) j = k;
  const double base = score[UNIT_SCALE];
  const double gain = score[j] - base;
  if (j == 0 || j == SCALE_COUNT - 1 || gain < MIN_GAIN) {
    // The best lies on the edge of the range, or beats no shift too narrowly to trust.
    if (base > 0.2 && gain >= 0.0) return ScaleEstimate{1.0f, 0.0};
    return std::nullopt;
  }
  const double a = score[j - 1], b = score[j], c = score[j + 1];
  const double curvature = a - 2.0 * b + c;
  double offset = 0.0;
  if (std::fabs(curvature) > 1e-12) offset = std::clamp((a - c) * 0.5 / curvature, -0.5, 0.5);
  return ScaleEstimate{CA_SCALES[j] + static_cast<float>(offset) * SCALE_STEP, gain};
}

}  // namespace

std::array<double, SCALE_COUNT> scale_scores(std::span<const CaSample> samples,
                                             const Plane& channel) {
  const Band all{0, samples.size()};
  return scores_of(run_sums(samples, std::span(&all, 1), channel)[0]);
}

std::optional<ScaleEstimate> best_scale(std::span<const CaSample> samples, const Plane& channel) {
  if (samples.empty()) return std::nullopt;
  return estimate_of(scale_scores(samples, channel));
}

std::array<float, 3> fit_channel(std::span<const CaSample> samples, std::span<const Band> bands,
                                 const Plane& channel) {
  // When the bands are consecutive runs covering every sample (as the measurement makes them),
  // each sample is read once: the whole-sample sums are the bands' sums joined in order.
  bool covering = !bands.empty() && bands.front().begin == 0 && bands.back().end == samples.size();
  for (std::size_t b = 1; b < bands.size() && covering; ++b)
    covering = bands[b].begin == bands[b - 1].end;
  for (const Band& b : bands) covering = covering && b.begin < b.end;
  std::vector<std::optional<ScaleEstimate>> per_band(bands.size());
  std::optional<ScaleEstimate> whole;
  if (covering) {
    const auto sums = run_sums(samples, bands, channel);
    Sums total;
    for (std::size_t b = 0; b < bands.size(); ++b) {
      per_band[b] = estimate_of(scores_of(sums[b]));
      total.add(sums[b]);
    }
    whole = estimate_of(scores_of(total));
  } else {
    whole = best_scale(samples, channel);
    for (std::size_t b = 0; b < bands.size() && whole; ++b)
      per_band[b] =
          best_scale(samples.subspan(bands[b].begin, bands[b].end - bands[b].begin), channel);
  }
  if (!whole) return {1.0f, 0.0f, 0.0f};
  const std::array<float, 3> constant{whole->scale, 0.0f, 0.0f};

  struct Point {
    double x, y, weight;
  };
  std::vector<Point> points;
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const auto& e = per_band[b];
    if (!e) continue;
    const auto slice = samples.subspan(bands[b].begin, bands[b].end - bands[b].begin);
    double r2 = 0.0;
    for (const CaSample& s : slice) r2 += s.r2;
    const double count = static_cast<double>(slice.size());
    points.push_back({r2 / count, e->scale, (std::max(e->gain, 0.0) + 0.0001) * count});
  }
  if (points.size() < 2) return constant;
  const std::size_t degree = points.size() <= 3 ? 1 : 2;
  const std::size_t n = degree + 1;
  std::array<std::array<double, 3>, 3> a{};
  std::array<double, 3> b{};
  for (const Point& p : points) {
    const std::array<double, 5> pw{1.0, p.x, p.x * p.x, p.x * p.x * p.x, p.x * p.x * p.x * p.x};
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) a[r][c] += p.weight * pw[r + c];
      b[r] += p.weight * p.y * pw[r];
    }
  }
  const auto solved = solve<3>(a, b, n);
  if (!solved) return constant;
  const std::array<float, 3> poly{static_cast<float>((*solved)[0]),
                                  static_cast<float>((*solved)[1]),
                                  degree == 2 ? static_cast<float>((*solved)[2]) : 0.0f};

  // The polynomial must stay a plausible lens everywhere and near the band estimates where it
  // has points to follow.
  double ymin = points.front().y, ymax = points.front().y;
  for (const Point& p : points) {
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  for (int m = 0; m <= 20; ++m) {
    const float r2 = static_cast<float>(m) / 20.0f;
    const float s = eval(poly, r2);
    if (!(s >= 0.994f && s <= 1.006f)) return constant;
    if (r2 >= points.front().x && r2 <= points.back().x) {
      if (!(s >= ymin - 0.0004 && s <= ymax + 0.0004)) return constant;
    }
  }
  return poly;
}

CaFit measure(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
              const std::array<float, 3>& clip, float sample_step) {
  const CaFit identity;
  if (w < 2 * BORDER + 1 || h < 2 * BORDER + 1 || pixels.size() / w < h) return identity;
  const std::size_t n = w * h;

  std::array<Floats, 3> detail = log_details(pixels, w, h, sample_step);
  const Plane green{detail[1], w, h};

  // Threshold from every seventh pixel: the strongest 6 % of the radial edges.
  constexpr std::size_t CHUNK = 7 * 8192;  // a multiple of 7 keeps the sampling grid per chunk
  const std::size_t chunks = (n + CHUNK - 1) / CHUNK;
  const auto sampled = job::parallel_map(chunks, [&](std::size_t k) {
    std::vector<float> kept;
    for (std::size_t i = k * CHUNK; i < std::min(n, k * CHUNK + CHUNK); i += 7)
      if (const float e = radial_edge(green, i); e > 0.0f) kept.push_back(e);
    return kept;
  });
  std::vector<float> kept;
  for (const auto& c : sampled) kept.insert(kept.end(), c.begin(), c.end());
  if (kept.size() < MIN_EDGE_VALUES) return identity;
  const std::size_t rank = kept.size() * 94 / 100;
  std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(rank), kept.end());
  const float threshold = std::max(kept[rank], 0.01f);
  kept = {};

  // One byte a pixel: STRONG for an edge at the threshold, EDGE for any radial edge at all, and
  // CANDIDATE once the pixel is found to be one.
  constexpr std::uint8_t STRONG = 1, EDGE = 2, CANDIDATE = 4;
  std::vector<std::uint8_t, DefaultInit<std::uint8_t>> code(n), across(n);
  const Centre centre = centre_of(w, h);
  const float rmin = inner_radius(w, h);
  job::parallel_ranges(h, 16, [&](std::size_t a, std::size_t b) {
    std::vector<float> e(w);
    for (std::size_t y = a; y < b; ++y) {
      edge_row(green, y, centre, rmin, e.data());
      for (std::size_t x = 0; x < w; ++x)
        code[y * w + x] =
            static_cast<std::uint8_t>((e[x] > 0.0f ? EDGE : 0) | (e[x] >= threshold ? STRONG : 0));
    }
  });
  // The 5 × 5 dilation of the strong edges: along the rows here, along the columns below.
  job::parallel_ranges(h, 16, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y) {
      const std::uint8_t* c = code.data() + y * w;
      std::uint8_t* out = across.data() + y * w;
      const auto clipped_window = [&](std::size_t x) {
        const std::size_t lo = x >= 2 ? x - 2 : 0, hi = std::min(w - 1, x + 2);
        std::uint8_t on = 0;
        for (std::size_t u = lo; u <= hi; ++u) on |= c[u] & STRONG;
        out[x] = on;
      };
      // Away from the row's ends the window is whole: five reads, no bounds.
      const std::size_t inner_end = w >= 2 ? w - 2 : 0;
      std::size_t x = 0;
      for (; x < std::min<std::size_t>(2, w); ++x) clipped_window(x);
      for (; x < inner_end; ++x)
        out[x] =
            static_cast<std::uint8_t>((c[x - 2] | c[x - 1] | c[x] | c[x + 1] | c[x + 2]) & STRONG);
      for (; x < w; ++x) clipped_window(x);
    }
  });

  // Candidates in ascending index: radial edges near a strong one, clear of clipping in every
  // channel. Counted and marked first, so that only the thinned ones are ever collected and the
  // pixels are read once. A chunk writes only its own pixels' codes and reads only the other
  // plane, so the chunks never touch each other's bytes.
  const std::array<float, 3> limit{0.95f * clip[0], 0.95f * clip[1], 0.95f * clip[2]};
  // A chunk goes along its rows' runs of pixels. For each run the strong edges' column windows
  // are joined first, five rows of bytes at a time, and with the run's edge codes they give the
  // pixels that may be candidates, a byte each; only those have their pixel read, twelve bytes
  // each, and runs of eight bytes with none are passed over a word at a time.
  const auto counts = job::parallel_map(chunks, [&](std::size_t k) {
    std::size_t c = 0;
    const std::size_t first = k * CHUNK, last = std::min(n, first + CHUNK);
    std::vector<std::uint8_t, DefaultInit<std::uint8_t>> maybe(std::min(w, CHUNK) + 8);
    for (std::size_t i0 = first; i0 < last;) {
      const std::size_t y = i0 / w, x0 = i0 % w;
      const std::size_t len = std::min(w - x0, last - i0);
      const std::size_t lo = y >= 2 ? y - 2 : 0, hi = std::min(h - 1, y + 2);
      const std::uint8_t* e = code.data() + i0;
      std::uint8_t* m = maybe.data();
      for (std::size_t x = 0; x < len; ++x) m[x] = e[x] & EDGE;
      std::uint8_t near[4096];
      for (std::size_t a = 0; a < len; a += sizeof near) {
        const std::size_t span = std::min(sizeof near, len - a);
        std::fill_n(near, span, std::uint8_t{0});
        for (std::size_t v = lo; v <= hi; ++v) {
          const std::uint8_t* row = across.data() + v * w + x0 + a;
          for (std::size_t x = 0; x < span; ++x) near[x] |= row[x];
        }
        for (std::size_t x = 0; x < span; ++x) m[a + x] = near[x] != 0 ? m[a + x] : 0;
      }
      std::fill_n(m + len, 8, std::uint8_t{0});
      for (std::size_t x = 0; x < len; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, m + x, sizeof word);
        if (word == 0) continue;
        for (std::size_t j = x; j < std::min(len, x + 8); ++j) {
          if (!m[j]) continue;
          const Pixel& p = pixels[i0 + j];
          if (p[0] < limit[0] && p[1] < limit[1] && p[2] < limit[2]) {
            code[i0 + j] |= CANDIDATE;
            ++c;
          }
        }
      }
      i0 += len;
    }
    return c;
  });
  std::vector<std::size_t> before(chunks + 1, 0);  // candidates before each chunk
  for (std::size_t k = 0; k < chunks; ++k) before[k + 1] = before[k] + counts[k];
  const std::size_t count = before[chunks];
  if (count < MIN_CANDIDATES) return identity;
  // Thinning: every step-th candidate remains, at most MAX_SAMPLES.
  const std::size_t step = (count + MAX_SAMPLES - 1) / MAX_SAMPLES;

  const auto [cx, cy] = centre_of(w, h);
  // Normalising radius: half the diagonal, the sum of squares in integers.
  const float radius = std::sqrt(static_cast<float>(w * w + h * h)) / 2.0f;
  const float radius2 = radius * radius;
  const auto kept_samples = job::parallel_map(chunks, [&](std::size_t k) {
    std::vector<CaSample> out;
    std::size_t position = before[k];
    for (std::size_t i = k * CHUNK; i < std::min(n, k * CHUNK + CHUNK); ++i) {
      if (!(code[i] & CANDIDATE) || position++ % step != 0) continue;
      const float x = static_cast<float>(i % w), y = static_cast<float>(i / w);
      const float dx = x - cx, dy = y - cy;
      out.push_back({static_cast<double>(detail[1][i]), x, y, (dx * dx + dy * dy) / radius2});
    }
    return out;
  });
  std::vector<CaSample> samples;
  samples.reserve(count / step + 1);
  for (const auto& c : kept_samples) samples.insert(samples.end(), c.begin(), c.end());
  // A stable sort keeps equal radii in index order, so the bands never depend on the sort.
  std::stable_sort(samples.begin(), samples.end(), [](const CaSample& a, const CaSample& b) {
    return capture::total_less(a.r2, b.r2);
  });

  std::vector<Band> bands;
  if (samples.size() >= MIN_BANDED) {
    const std::size_t per = samples.size() / BANDS;
    for (std::size_t k = 0; k < BANDS; ++k)
      bands.push_back({k * per, k + 1 == BANDS ? samples.size() : (k + 1) * per});
  }
  CaFit out;
  out.red = fit_channel(samples, bands, Plane{detail[0], w, h});
  out.blue = fit_channel(samples, bands, Plane{detail[2], w, h});
  return out;
}

CaFit measure_photo(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
                    const std::array<float, 3>& clip, bool pano, float sample_step) {
  // A stitched panorama's channels were aligned by the stitch, not by one lens.
  if (pano || w < 64 || h < 64 || pixels.size() / w < h) return {};
  const float blocks = std::ceil(std::sqrt(static_cast<float>(w * h) / 26'000'000.0f));
  const std::size_t side = blocks > 1.0f ? static_cast<std::size_t>(blocks) : 1;
  if (side == 1) return measure(pixels, w, h, clip, sample_step);
  // Scales and r2 are relative, so a fit on the reduced image needs no rescaling.
  const std::size_t rw = w / side, rh = h / side;
  std::vector<Pixel> reduced(rw * rh);
  job::parallel_ranges(rh, 4, [&](std::size_t a, std::size_t b) {
    for (std::size_t by = a; by < b; ++by)
      for (std::size_t bx = 0; bx < rw; ++bx)
        reduced[by * rw + bx] = block_value(pixels, w, bx, by, side, clip);
  });
  return measure(reduced, rw, rh, clip);
}

}  // namespace ca
