/*
 * Runs the plane filters as loops over rows, blocks or column spans on the job pool; in the
 * parallel loops no two tasks write the same output element. The minimum filter and the
 * least-squares smoother are separable, so their row pass must finish completely before the column
 * pass reads its result. The geodesic distance is the exception: only its step costs are computed
 * in parallel, and its sweeps run in sequence because each pixel depends on the one before it.
 * Temporaries go back to the optional scratch before a filter returns, while the output leaves
 * with the caller, who may give it back later.
 */
#include "haze/filters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "job.hpp"
#include "matting/mod.hpp"

namespace haze {

namespace {

// Start value for running minima and for pixels no seed has reached; adding a finite cost to it
// leaves it infinite.
constexpr float INF = std::numeric_limits<float>::infinity();

// A plane of n floats from the caller's scratch, or a new one without it. Every filter writes
// each element of what it takes, so a reused plane's old values never show.
std::vector<float> take(Scratch* scratch, std::size_t n) {
  return scratch ? scratch->take(n) : std::vector<float>(n);
}

// Without a scratch nothing is moved out of p, so the caller's vector keeps its storage until it
// goes out of scope.
void give(Scratch* scratch, std::vector<float>&& p) {
  if (scratch) scratch->give(std::move(p));
}

}  // namespace

std::vector<float> Scratch::take(std::size_t n) {
  {
    const std::lock_guard lock(mutex_);
    // Only an exact size matches, so the plane needs no resize and can be indexed up to n - 1 at
    // once.
    const auto it =
        std::find_if(free_.begin(), free_.end(), [&](const auto& p) { return p.size() == n; });
    if (it != free_.end()) {
      // The last kept plane fills the gap, since the order of the list carries no meaning.
      std::vector<float> p = std::move(*it);
      *it = std::move(free_.back());
      free_.pop_back();
      return p;
    }
  }
  // Reached after the lock's block has closed, so allocating and zeroing a large plane does not
  // hold up other threads.
  return std::vector<float>(n);
}

void Scratch::give(std::vector<float>&& p) {
  // A plane that was already moved from is empty and adds no entry.
  if (p.empty()) return;
  const std::lock_guard lock(mutex_);
  free_.push_back(std::move(p));
}

std::size_t Scratch::kept() const {
  const std::lock_guard lock(mutex_);
  return free_.size();
}

float smooth(float t) {
  // Written as a negated comparison so that a NaN also takes this branch. Between the ends, 0.25
  // gives 0.0625 * 2.5 = 0.15625 and 0.5 gives 0.5.
  if (!(t > 0.0f)) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  return t * t * (3.0f - 2.0f * t);
}

std::size_t count_of(float v) {
  if (!(v > 0.0f)) return 0;
  const float r = std::round(v);
  // Converting a float beyond the range of size_t is undefined, so large values and +inf saturate
  // before the cast. Ordinary values such as 2.5 give 3, and 0.4 gives 0.
  if (r >= static_cast<float>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(r);
}

std::vector<float> min_filter(std::span<const float> plane, std::size_t w, std::size_t h,
                              std::size_t r, Scratch* scratch) {
  // `v < m` is false for a NaN, so a NaN never replaces the running minimum.
  std::vector<float> rows = take(scratch, w * h);
  job::parallel_for(h, [&](std::size_t y) {
    const float* in = plane.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      float m = INF;
      // The comparison comes before the subtraction because x - r would wrap in unsigned
      // arithmetic. With w = 5 and r = 1, x = 0 reads 0..1 and x = 4 reads 3..4. A window holding
      // only NaN stays +inf.
      const std::size_t lo = x >= r ? x - r : 0, hi = std::min(x + r, w - 1);
      for (std::size_t i = lo; i <= hi; ++i)
        if (in[i] < m) m = in[i];
      rows[y * w + x] = m;
    }
  });
  // The column pass runs along rows so that a row of minima is updated with contiguous loads;
  // each column still meets its window's rows in ascending order.
  std::vector<float> out = take(scratch, w * h);
  // The output is a separate plane because a row of horizontal minima is still input to the
  // windows of the rows around it.
  job::parallel_for(h, [&](std::size_t y) {
    const std::size_t lo = y >= r ? y - r : 0, hi = std::min(y + r, h - 1);
    float* o = out.data() + y * w;
    // A reused plane holds old values, which would otherwise take part in the minimum.
    std::fill(o, o + w, INF);
    for (std::size_t j = lo; j <= hi; ++j) {
      const float* in = rows.data() + j * w;
      for (std::size_t x = 0; x < w; ++x)
        if (in[x] < o[x]) o[x] = in[x];
    }
  });
  give(scratch, std::move(rows));
  return out;
}

std::vector<float> geodesic_distance(std::span<const std::uint8_t> seed, std::span<const Rgb> log,
                                     std::size_t w, std::size_t h, Scratch* scratch) {
  std::vector<float> d = take(scratch, w * h);
  // Also protects the backward row pass, where w - 1 would wrap for a width of zero.
  if (d.empty()) return d;
  // A step costs the same both ways (|a - b| = |b - a| bit for bit), so the cost of every
  // neighbour pair is computed once, in parallel, and the six sequential passes only add and
  // compare. Pixel p keeps the costs to its left, upper, upper-left and upper-right neighbours;
  // the backward passes read them at the neighbour.
  std::vector<float> left = take(scratch, w * h), up = take(scratch, w * h),
                     up_left = take(scratch, w * h), up_right = take(scratch, w * h);
  // Summed log differences up to 0.02 are free, so slow gradients add nothing, while a step of
  // 0.05 costs 0.03. A NaN passes through std::max here and is later rejected by relax.
  const auto cost = [&](std::size_t p, std::size_t q) {
    const Rgb& a = log[p];
    const Rgb& b = log[q];
    const float s = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    return std::max(s - 0.02f, 0.0f);
  };
  job::parallel_ranges(h, 16, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t p = y * w + x;
        d[p] = seed[p] ? 0.0f : INF;
        // A neighbour outside the image gets an infinite cost. This also fills the border elements
        // of planes that may hold old values.
        left[p] = x > 0 ? cost(p, p - 1) : INF;
        up[p] = y > 0 ? cost(p, p - w) : INF;
        up_left[p] = y > 0 && x > 0 ? cost(p, p - w - 1) : INF;
        up_right[p] = y > 0 && x + 1 < w ? cost(p, p - w + 1) : INF;
      }
  });
  // A candidate that is not below d leaves it (a NaN included). Taking the least is free of
  // order, so a row's candidates from its neighbouring row are taken first, all at once, and
  // then the running one along the row.
  const auto relax = [](float& dp, float c) {
    if (c < dp) dp = c;
  };
  // Each sweep carries distances down and then up the image. Any finite value is the length of a
  // real path, so the result is an upper bound: a path that winds back and forth more often than
  // the sweeps can follow may be missed.
  for (int sweep = 0; sweep < 3; ++sweep) {
    for (std::size_t y = 0; y < h; ++y) {
      float* row = d.data() + y * w;
      const std::size_t o = y * w;
      if (y > 0) {
        const float* above = row - w;
        for (std::size_t x = 0; x < w; ++x) {
          // The row above is already finished for this pass, so its values can be read while this
          // row changes.
          relax(row[x], above[x] + up[o + x]);
          if (x > 0) relax(row[x], above[x - 1] + up_left[o + x]);
          if (x + 1 < w) relax(row[x], above[x + 1] + up_right[o + x]);
        }
      }
      // Must run from left to right, because each pixel uses the value just written to its left;
      // this carries a distance across the whole row in one go.
      for (std::size_t x = 1; x < w; ++x) relax(row[x], row[x - 1] + left[o + x]);
    }
    // Counts down with an unsigned index: the test sees h and the body starts at h - 1, ending
    // after row 0.
    for (std::size_t y = h; y-- > 0;) {
      float* row = d.data() + y * w;
      if (y + 1 < h) {
        const float* below = row + w;
        const std::size_t o = (y + 1) * w;  // the costs live at the lower pixel
        for (std::size_t x = 0; x < w; ++x) {
          relax(row[x], below[x] + up[o + x]);
          // The step from (x, y) down to (x + 1, y + 1) is stored as the upper-left cost of that
          // lower pixel, hence the index o + x + 1. The other diagonal is found the same way in
          // up_right at x - 1.
          if (x + 1 < w) relax(row[x], below[x + 1] + up_left[o + x + 1]);
          if (x > 0) relax(row[x], below[x - 1] + up_right[o + x - 1]);
        }
      }
      // Starts at w - 2, since the last pixel has no right neighbour. The cost to the right is the
      // left cost of pixel x + 1.
      for (std::size_t x = w - 1; x-- > 0;) relax(row[x], row[x + 1] + left[y * w + x + 1]);
    }
  }
  for (auto* p : {&left, &up, &up_left, &up_right}) give(scratch, std::move(*p));
  return d;
}

std::vector<float> blur3(std::span<const float> plane, std::size_t w, std::size_t h, std::size_t k,
                         Scratch* scratch) {
  // Two planes take turns, so no pass reads the plane it writes; with three passes the result ends
  // in a, and b is free to go back.
  std::vector<float> a = take(scratch, w * h), b = take(scratch, w * h);
  matting::box_mean(plane, w, h, k, a);
  matting::box_mean(a, w, h, k, b);
  matting::box_mean(b, w, h, k, a);
  give(scratch, std::move(b));
  return a;
}

WeightedMeans weighted_means(std::span<const float> weights, std::span<const Rgb> colours,
                             std::size_t w, std::size_t h, float fraction, Scratch* scratch) {
  // The radius is a share of the longer side, at least one pixel: a fraction of 0.015 on 1024
  // pixels gives 15.36, rounded to 15.
  const std::size_t k =
      std::max<std::size_t>(1, count_of(fraction * static_cast<float>(std::max(w, h))));
  std::array<std::vector<float>, 3> prod;
  for (auto& p : prod) p = take(scratch, w * h);
  job::parallel_ranges(w * h, 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i)
      for (int c = 0; c < 3; ++c) prod[c][i] = weights[i] * colours[i][c];
  });
  WeightedMeans m;
  std::vector<float>* outs[4] = {&m.weight, &m.r, &m.g, &m.b};
  // The weights and the three weighted channels must share the radius k, or their quotient would
  // not be a weighted mean. Where no weight reaches, the blurred weight is zero, so the caller has
  // to guard the division.
  job::parallel_for(4, [&](std::size_t c) {
    *outs[c] = blur3(c == 0 ? weights : std::span<const float>(prod[c - 1]), w, h, k, scratch);
  });
  for (auto& p : prod) give(scratch, std::move(p));
  return m;
}

namespace {

// One input index and the length of its overlap, in input pixels. The overlaps of a cell add up to
// about the scale factor, not to 1, so area_resample divides by their sum.
struct Tap {
  std::size_t index;
  double weight;
};

// The input indices an output index a covers, with their overlaps.
std::vector<Tap> area_taps(std::size_t a, double s, std::size_t n) {
  // Shrinking 5 pixels to 3 gives s = 1.667, and output 1 covers 1.667 to 3.333: input 1 with
  // weight 0.333, input 2 with 1 and input 3 with 0.333.
  const double lo = static_cast<double>(a) * s;
  // Rounding in the product may push the end slightly past the input, so it is capped at n.
  const double hi = std::min(static_cast<double>(a + 1) * s, static_cast<double>(n));
  std::vector<Tap> taps;
  const auto first = static_cast<std::size_t>(std::floor(lo));
  const auto last = static_cast<std::size_t>(std::max(std::ceil(hi), 0.0));
  for (std::size_t i = first; i < last && i < n; ++i) {
    const double wgt = std::max(
        std::min(static_cast<double>(i + 1), hi) - std::max(static_cast<double>(i), lo), 0.0);
    if (wgt > 0.0) taps.push_back({i, wgt});
  }
  return taps;
}

}  // namespace

std::vector<Rgb> area_resample(std::span<const Rgb> plane, std::size_t w, std::size_t h,
                               std::size_t nw, std::size_t nh) {
  const double s = static_cast<double>(w) / static_cast<double>(nw);
  const double t = static_cast<double>(h) / static_cast<double>(nh);
  // The column overlaps are the same for every output row and are worked out once; the row
  // overlaps are made inside each task.
  std::vector<std::vector<Tap>> cols(nw);
  for (std::size_t x = 0; x < nw; ++x) cols[x] = area_taps(x, s, w);
  std::vector<Rgb> out(nw * nh);
  job::parallel_for(nh, [&](std::size_t y) {
    const auto rows = area_taps(y, t, h);
    for (std::size_t x = 0; x < nw; ++x) {
      double acc[3] = {0.0, 0.0, 0.0};
      double sum = 0.0;
      for (const Tap& r : rows)
        for (const Tap& c : cols[x]) {
          const double wgt = r.weight * c.weight;
          const Rgb& v = plane[r.index * w + c.index];
          for (int ch = 0; ch < 3; ++ch) acc[ch] += wgt * v[ch];
          sum += wgt;
        }
      // Dividing by the summed weights makes a constant image stay constant; the lower bound
      // avoids a division by zero if a cell had no overlap.
      const double div = std::max(sum, 1e-12);
      for (int ch = 0; ch < 3; ++ch) out[y * nw + x][ch] = static_cast<float>(acc[ch] / div);
    }
  });
  return out;
}

namespace {

// Takes its output plane by value and returns it, so the same loop serves scratch planes and new
// ones. The start value must be one that any input can lower.
template <class T, class Min>
std::vector<T> block_min(std::span<const T> plane, std::size_t w, std::size_t h, std::size_t nw,
                         std::size_t nh, T start, Min&& keep_least, std::vector<T> out) {
  job::parallel_for(nh, [&](std::size_t y) {
    // The start rounds down and the inclusive end rounds up, so no input pixel is skipped, at the
    // price of overlapping blocks. For 5 rows to 3 the blocks are 0..1, 1..3 and 3..4.
    const std::size_t y0 = y * h / nh;
    const std::size_t y1 = std::min(((y + 1) * h + nh - 1) / nh - 1, h - 1);
    for (std::size_t x = 0; x < nw; ++x) {
      const std::size_t x0 = x * w / nw;
      const std::size_t x1 = std::min(((x + 1) * w + nw - 1) / nw - 1, w - 1);
      T m = start;
      for (std::size_t j = y0; j <= y1; ++j)
        for (std::size_t i = x0; i <= x1; ++i) keep_least(m, plane[j * w + i]);
      out[y * nw + x] = m;
    }
  });
  return out;
}

// Unlike min_filter, which passes over a NaN, this turns it into 0 and so pulls down a positive
// block. Finite negative values are kept.
void take_min(float& m, float v) {
  m = std::min(m, std::isfinite(v) ? v : 0.0f);
}

}  // namespace

std::vector<float> halve_min(std::span<const float> plane, std::size_t w, std::size_t h,
                             std::size_t nw, std::size_t nh, Scratch* scratch) {
  return block_min<float>(plane, w, h, nw, nh, INF, take_min, take(scratch, nw * nh));
}

std::vector<Rgb> halve_min(std::span<const Rgb> plane, std::size_t w, std::size_t h, std::size_t nw,
                           std::size_t nh) {
  // The channels are reduced separately, so the result may combine values of different pixels into
  // a colour that occurs nowhere in the block.
  return block_min<Rgb>(
      plane, w, h, nw, nh, Rgb{INF, INF, INF},
      [](Rgb& m, const Rgb& v) {
        for (int c = 0; c < 3; ++c) take_min(m[c], v[c]);
      },
      std::vector<Rgb>(nw * nh));
}

std::vector<float> upsample(std::span<const float> plane, std::size_t w, std::size_t h,
                            std::size_t nw, std::size_t nh, Scratch* scratch) {
  std::vector<float> out = take(scratch, nw * nh);
  const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
  job::parallel_for(nh, [&](std::size_t y) {
    // Maps the centre of an output row to input rows. Enlarging 2 rows to 4, output row 1 lands at
    // 1.5 * 2 / 4 - 0.5 = 0.25, a quarter of the way from row 0 to row 1; output row 0 lands at
    // -0.25 and is clamped.
    float sy = (static_cast<float>(y) + 0.5f) * fh / static_cast<float>(nh) - 0.5f;
    sy = std::clamp(sy, 0.0f, fh - 1.0f);
    // The clamp has made sy non-negative, so truncation equals the floor.
    const auto y0 = static_cast<std::size_t>(sy);
    const std::size_t y1 = std::min(y0 + 1, h - 1);
    const float fy = sy - static_cast<float>(y0);
    for (std::size_t x = 0; x < nw; ++x) {
      float sx = (static_cast<float>(x) + 0.5f) * fw / static_cast<float>(nw) - 0.5f;
      sx = std::clamp(sx, 0.0f, fw - 1.0f);
      const auto x0 = static_cast<std::size_t>(sx);
      const std::size_t x1 = std::min(x0 + 1, w - 1);
      const float fx = sx - static_cast<float>(x0);
      const auto lerp = [](float a, float b, float f) { return a + f * (b - a); };
      const float top = lerp(plane[y0 * w + x0], plane[y0 * w + x1], fx);
      const float bottom = lerp(plane[y1 * w + x0], plane[y1 * w + x1], fx);
      out[y * nw + x] = lerp(top, bottom, fy);
    }
  });
  return out;
}

namespace {

// Thomas elimination of one line of n values in place, the eliminated super-diagonal kept in cp.
void solve_into(float* u, const float* e, float lambda, std::size_t n, float* cp) {
  if (n == 0) return;
  // The off-diagonals are the negated, scaled edge weights, zero at both ends of the line. The
  // diagonal is 1 - a - c, so every row of the matrix adds up to 1 and a constant line is left
  // unchanged. Non-negative weights keep the diagonal dominant, so no pivoting is needed.
  const auto a_of = [&](std::size_t i) { return i == 0 ? 0.0f : -lambda * e[i - 1]; };
  const auto c_of = [&](std::size_t i) { return i + 1 < n ? -lambda * e[i] : 0.0f; };
  // With n = 2, e = 1, lambda = 1 and u = (0, 3): d = 2, cp = -0.5 and u[0] = 0; then d = 1.5 and
  // u[1] = 2; the backward step gives u[0] = 0 + 0.5 * 2 = 1.
  float d = 1.0f - c_of(0);
  cp[0] = c_of(0) / d;
  u[0] = u[0] / d;
  for (std::size_t i = 1; i < n; ++i) {
    const float a = a_of(i), c = c_of(i);
    d = 1.0f - a - c - cp[i - 1] * a;
    cp[i] = c / d;
    u[i] = (u[i] - u[i - 1] * a) / d;
  }
  // The last value is already final, so substitution starts at n - 2 and each value uses the
  // finished one after it.
  for (std::size_t i = n - 1; i-- > 0;) u[i] = u[i] - cp[i] * u[i + 1];
}

// Rows per task of the row solves; columns per task of the column solves, which walk their
// columns row by row so that a row's share is a few whole cache lines.
constexpr std::size_t ROW_GRAIN = 8;
constexpr std::size_t COLUMN_SPAN = 32;

void rows_pass(std::vector<float>& s, std::span<const float> wx, float lambda, std::size_t w,
               std::size_t h) {
  // One cp buffer serves all rows of a task, because each solve writes an entry before reading it.
  job::parallel_ranges(h, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
    std::vector<float> cp(w);
    for (std::size_t y = y0; y < y1; ++y)
      solve_into(s.data() + y * w, wx.data() + y * w, lambda, w, cp.data());
  });
}

// solve_into down every column, the columns of a span side by side: each column meets exactly
// the operations of its own line solve, and the loads along a row are contiguous.
void columns_pass(std::vector<float>& s, std::span<const float> wy, float lambda, std::size_t w,
                  std::size_t h) {
  if (h == 0) return;
  // Rounds up so that a narrower last span takes the remainder: 70 columns make spans of 32, 32
  // and 6.
  const std::size_t spans = (w + COLUMN_SPAN - 1) / COLUMN_SPAN;
  job::parallel_for(spans, [&](std::size_t k) {
    const std::size_t x0 = k * COLUMN_SPAN, n = std::min(w - x0, COLUMN_SPAN);
    // Keeps the super-diagonal for all rows, since the backward pass needs every one of them.
    std::vector<float> cp(h * n);
    float* u = s.data() + x0;
    const float* e = wy.data() + x0;
    for (std::size_t x = 0; x < n; ++x) {
      const float c = h > 1 ? -lambda * e[x] : 0.0f;
      const float d = 1.0f - c;
      cp[x] = c / d;
      u[x] = u[x] / d;
    }
    for (std::size_t y = 1; y < h; ++y) {
      const float* cp_above = cp.data() + (y - 1) * n;
      float* cp_row = cp.data() + y * n;
      const float* above = u + (y - 1) * w;
      float* row = u + y * w;
      const float* e_above = e + (y - 1) * w;
      const float* e_row = e + y * w;
      // The last row has nothing below it, so its edge weights are ignored whatever they hold.
      const bool last = y + 1 == h;
      for (std::size_t x = 0; x < n; ++x) {
        const float a = -lambda * e_above[x];
        const float c = last ? 0.0f : -lambda * e_row[x];
        const float d = 1.0f - a - c - cp_above[x] * a;
        cp_row[x] = c / d;
        row[x] = (row[x] - above[x] * a) / d;
      }
    }
    for (std::size_t y = h - 1; y-- > 0;) {
      const float* cp_row = cp.data() + y * n;
      float* row = u + y * w;
      const float* below = row + w;
      for (std::size_t x = 0; x < n; ++x) row[x] = row[x] - cp_row[x] * below[x];
    }
  });
}

}  // namespace

void solve_line(std::span<float> u, std::span<const float> e, float lambda) {
  std::vector<float> cp(u.size());
  solve_into(u.data(), e.data(), lambda, u.size(), cp.data());
}

std::vector<float> smooth_wls(std::span<const float> data, std::optional<Confidence> confidence,
                              std::span<const float> wx, std::span<const float> wy, float lambda,
                              std::size_t w, std::size_t h, Scratch* scratch) {
  std::vector<float> s = take(scratch, data.size());
  std::copy(data.begin(), data.end(), s.begin());
  std::vector<float> c;
  // The data is multiplied by its confidence and both planes go through the same solves, so their
  // quotient is a weighted mean: a pixel with confidence 0 adds nothing and takes its value from
  // its neighbours.
  if (confidence) {
    c = take(scratch, confidence->plane.size());
    std::copy(confidence->plane.begin(), confidence->plane.end(), c.begin());
    for (std::size_t i = 0; i < s.size(); ++i) s[i] *= c[i];
  }
  const float base = 1.5f * lambda;
  for (int t = 1; t <= 3; ++t) {
    // The strength falls by four each round: for lambda = 1 the rounds use 0.381, 0.095 and 0.024.
    // The weaker late rounds soften the streaks that strong separate row and column solves leave.
    const float lt = base * std::pow(4.0f, static_cast<float>(3 - t)) / 63.0f;
    const auto both = [&](std::vector<float>& plane) {
      rows_pass(plane, wx, lt, w, h);
      columns_pass(plane, wy, lt, w, h);
    };
    if (confidence)
      job::parallel_pair([&] { both(s); }, [&] { both(c); });
    else
      both(s);
  }
  if (!confidence) return s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const float div = c[i] + confidence->floor;
    // The floor pulls poorly supported values toward zero: a weighted mean of 0.3 with smoothed
    // confidence 0.01 and floor 0.01 gives 0.003 / 0.02 = 0.15. Where the divisor is almost
    // nothing, the input value stands.
    s[i] = div > 1e-9f ? s[i] / div : data[i];
  }
  give(scratch, std::move(c));
  return s;
}

}  // namespace haze
