/*
 * Supplies per-pixel estimates for removing haze, and a small regression. color_line describes
 * each pixel as a mix of its darkest and brightest neighbours, and clear_along_line uses those
 * records to clear the two ends with clear and mix the results, which ties a pixel to its
 * neighbours. robust_low and fit_coefficients stand apart from that path: one takes a low
 * percentile around each pixel, the other solves for four linear colour models. No state is kept
 * between calls, and the parallel loops write only their own pixels.
 */
#include "haze/estimators.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "job.hpp"

namespace haze {

namespace {

// The first lattice index at or above `from` (multiples of step).
std::size_t lattice_start(std::size_t from, std::size_t step) {
  // Rounds up: from 5 with step 4 gives 8, and 8 stays 8. step must not be zero.
  return (from + step - 1) / step * step;
}

// The weighted 10th percentile of a list sorted by value, interpolated within the entry that
// reaches it.
float low_of(std::span<const std::pair<float, float>> list) {
  // The list must not be empty. For (0.1, weight 0.05) and (0.3, weight 1) the target is 0.105, so
  // f = 0.055 and the result is 0.111.
  float total = 0.0f;
  for (const auto& e : list) total += e.second;
  const float target = 0.1f * total;
  if (list.front().second >= target) return list.front().first;
  float before = list.front().second;
  for (std::size_t k = 1; k < list.size(); ++k) {
    if (before + list[k].second >= target) {
      const float f = std::clamp((target - before) / list[k].second, 0.0f, 1.0f);
      return list[k - 1].first + (list[k].first - list[k - 1].first) * f;
    }
    before += list[k].second;
  }
  // Reached only when rounding keeps the running sum below the target.
  return list.back().first;
}

// A lattice sample of robust_low: its value and place.
struct LatticeSample {
  float value;
  std::uint32_t u, r;
};

// Pixels per side of the tiles that share one sorted list of lattice samples.
constexpr std::size_t LOW_TILE = 8;

}  // namespace

std::vector<float> robust_low(std::span<const float> v, std::span<const Rgb> guide, std::size_t w,
                              std::size_t h, std::size_t reach, std::size_t step) {
  std::vector<float> out(w * h);
  const auto freach = static_cast<float>(reach);
  const std::size_t tiles_x = (w + LOW_TILE - 1) / LOW_TILE;
  const std::size_t tiles = tiles_x * ((h + LOW_TILE - 1) / LOW_TILE);
  // The pixels of a tile see lattice samples from one small set. Sorting that set by value once
  // and walking it in order per pixel gives each pixel its list already sorted; a sample outside
  // the pixel's own window is passed over before its weight is formed, so each pixel meets the
  // same entries with the same weights as a list of its own, sorted.
  job::parallel_ranges(tiles, 4, [&](std::size_t t0, std::size_t t1) {
    // Scratch lists, one pair per range, reused from tile to tile to avoid allocating for each
    // pixel.
    std::vector<LatticeSample> samples;
    std::vector<std::pair<float, float>> list;
    list.reserve(100);
    for (std::size_t t = t0; t < t1; ++t) {
      const std::size_t tx0 = t % tiles_x * LOW_TILE, ty0 = t / tiles_x * LOW_TILE;
      const std::size_t tx1 = std::min(w, tx0 + LOW_TILE), ty1 = std::min(h, ty0 + LOW_TILE);
      samples.clear();
      // The union of the windows of the tile's pixels. A pixel sees samples less than reach away,
      // as the weight would be 0 at reach itself: with reach 4, row 10 sees rows 7 to 13. The
      // comparisons before each subtraction keep the unsigned starts from wrapping.
      const std::size_t rows_end = std::min(h, ty1 - 1 + reach);
      const std::size_t cols_end = std::min(w, tx1 - 1 + reach);
      for (std::size_t r = lattice_start(ty0 + 1 > reach ? ty0 + 1 - reach : 0, step); r < rows_end;
           r += step)
        for (std::size_t u = lattice_start(tx0 + 1 > reach ? tx0 + 1 - reach : 0, step);
             u < cols_end; u += step)
          samples.push_back(
              {v[r * w + u], static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(r)});
      // Ties in value keep the lattice order, so the result never depends on the sort.
      std::sort(samples.begin(), samples.end(), [](const LatticeSample& a, const LatticeSample& b) {
        return a.value < b.value ||
               (a.value == b.value && (a.r < b.r || (a.r == b.r && a.u < b.u)));
      });
      for (std::size_t y = ty0; y < ty1; ++y) {
        const std::size_t r0 = y + 1 > reach ? y + 1 - reach : 0, r1 = std::min(h, y + reach);
        for (std::size_t x = tx0; x < tx1; ++x) {
          const std::size_t c0 = x + 1 > reach ? x + 1 - reach : 0, c1 = std::min(w, x + reach);
          const Rgb& g = guide[y * w + x];
          const float own = v[y * w + x];
          bool own_in = false;
          list.clear();
          for (const LatticeSample& s : samples) {
            if (s.r < r0 || s.r >= r1 || s.u < c0 || s.u >= c1) continue;
            const float wy =
                1.0f - std::abs(static_cast<float>(s.r) - static_cast<float>(y)) / freach;
            const float wx =
                1.0f - std::abs(static_cast<float>(s.u) - static_cast<float>(x)) / freach;
            const Rgb& o = guide[s.r * w + s.u];
            const float dg = std::abs(g[0] - o[0]) + std::abs(g[1] - o[1]) + std::abs(g[2] - o[2]);
            // The argument of smooth goes from 0 at a summed channel difference of 0.1 to 1 at
            // 0.3, so samples across a colour edge lose their weight.
            const float wgt = wy * wx * (1.0f - smooth((dg - 0.1f) / 0.20000002f));
            if (!(wgt > 0.0f)) continue;
            // The pixel's own value goes in with weight 1 just before the first larger sample,
            // which keeps the list sorted for low_of.
            if (!own_in && own < s.value) {
              list.emplace_back(own, 1.0f);
              own_in = true;
            }
            list.emplace_back(s.value, wgt);
          }
          // No kept sample was larger, so the own value goes last; this also means the list is
          // never empty.
          if (!own_in) list.emplace_back(own, 1.0f);
          out[y * w + x] = low_of(list);
        }
      }
    }
  });
  return out;
}

std::vector<LineRecord> color_line(std::span<const Rgb> colours, std::size_t w, std::size_t h) {
  std::vector<LineRecord> out(w * h);
  job::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t p = y * w + x;
      // The strict comparisons below keep the pixel itself on ties, so a flat neighbourhood leaves
      // both ends at p.
      std::size_t dark = p, bright = p;
      float yd = luma(colours[p]), yb = yd;
      for (std::size_t j = y > 0 ? y - 1 : 0; j <= std::min(y + 1, h - 1); ++j)
        for (std::size_t i = x > 0 ? x - 1 : 0; i <= std::min(x + 1, w - 1); ++i) {
          const float l = luma(colours[j * w + i]);
          if (l < yd) {
            yd = l;
            dark = j * w + i;
          }
          if (l > yb) {
            yb = l;
            bright = j * w + i;
          }
        }
      // The default record makes clear_along_line treat the pixel entirely by itself.
      LineRecord rec{p, p, 1.0f, 0.0f};
      const float span = yb - yd;
      // Needs a contrast of at least a fifth of the brightest luma: 0.5 against 0.42 spans 0.08,
      // less than 0.1, and keeps the default. The zero test catches an all-black neighbourhood,
      // where the first comparison is 0 < 0 and dd would be 0.
      if (!(span < 0.2f * yb) && span != 0.0f) {
        const Rgb& cd = colours[dark];
        const Rgb& cb = colours[bright];
        const Rgb& c = colours[p];
        float dd = 0.0f, dv = 0.0f;
        Rgb d{}, v{};
        for (int k = 0; k < 3; ++k) {
          d[k] = cb[k] - cd[k];
          v[k] = c[k] - cd[k];
          dd += d[k] * d[k];
          dv += d[k] * v[k];
        }
        // The projection of the pixel onto the line from dark to bright: 0 at the dark end, 1 at
        // the bright one.
        const float s = dv / dd;
        float qq = 0.0f;
        for (int k = 0; k < 3; ++k) {
          const float q = v[k] - s * d[k];
          qq += q * q;
        }
        const float dist = std::sqrt(qq / dd);
        // The three ramps run over dist 0.1 to 0.25, s 0.9 to 1 and s 0 to 0.1. Their product is
        // the share taken from the line, so one factor at zero is enough to make own 1.
        const float own = 1.0f - (1.0f - smooth((dist - 0.1f) / 0.15f)) *
                                     (1.0f - smooth((s - 0.9f) / 0.100000024f)) * smooth(s / 0.1f);
        rec = {dark, bright, own, std::clamp(s, 0.0f, 1.0f)};
      }
      out[p] = rec;
    }
  });
  return out;
}

Rgb clear(std::size_t i, const Rgb& c, const ClearInputs& in) {
  const Rgb& air = in.air[i];
  // Starting from infinity and comparing with std::min skips a 0/0 channel, since NaN never
  // compares as smaller.
  float ratio = std::numeric_limits<float>::infinity();
  for (int k = 0; k < 3; ++k) ratio = std::min(ratio, c[k] / air[k]);
  // The cap keeps 1 - dk above zero, so te does not vanish for a pixel as bright as the air.
  const float dk = std::clamp(ratio, 0.0f, 0.999f);
  const float haze = in.haze[i];
  const float m = std::min(dk, haze);
  const float t = std::isnan(m) ? haze : m;
  const float lq = in.air_like[i];
  // A floor for the transmission: t is at most 0.999, so tmin stays above 0.1 and f below 9. An
  // air_like of 1 raises it to 1, which leaves the pixel unchanged.
  const float tmin = std::max(1.0f - 0.9f * t, lq);
  const float keep =
      HAZE_KEEPS + (HAZE_KEEPS_CLEAR - HAZE_KEEPS) * (1.0f - smooth(t / HAZE_CLEAR_UP_TO));
  // The transmission at which the channel with the lowest ratio ends at keep times that ratio when
  // a equals air. With dk = 0.5 and keep = 0.2, te = 0.5 / 0.9, f = 0.8 and 0.5 - 0.8 * 0.5 = 0.1.
  const float te = (1.0f - dk) / (1.0f - keep * dk);
  const float mx = std::max(tmin, te);
  const float big_t = std::min(std::isnan(mx) ? tmin : mx, 1.0f);
  const float f = 1.0f / big_t - 1.0f;
  const Rgb& mi = in.local_air[i];
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    const float a = air[k] + lq * (mi[k] - air[k]);
    // A channel at or above the air's value stays as it is; the others are only lowered, since f
    // is not negative.
    out[k] = c[k] - f * std::max(a - c[k], 0.0f);
  }
  return out;
}

// Needs one record per colour, with the indexes of both valid in the inputs of clear, because the
// line's ends are cleared with the air and haze of their own places.
std::vector<Rgb> clear_along_line(std::span<const Rgb> colours, std::span<const LineRecord> lines,
                                  const ClearInputs& in) {
  std::vector<Rgb> out(colours.size());
  job::parallel_for(colours.size(), [&](std::size_t p) {
    const LineRecord& l = lines[p];
    const Rgb js = clear(p, colours[p], in);
    if (l.own >= 1.0f) {
      out[p] = js;
      return;
    }
    const Rgb jd = clear(l.dark, colours[l.dark], in);
    const Rgb jb = clear(l.bright, colours[l.bright], in);
    // With own = 0.25, t = 0.5, ends at 0.2 and 0.6 and the pixel's own result at 0.5, this gives
    // 0.75 * 0.4 + 0.25 * 0.5 = 0.425.
    for (int k = 0; k < 3; ++k)
      out[p][k] = (1.0f - l.own) * (jd[k] + l.t * (jb[k] - jd[k])) + l.own * js[k];
  });
  return out;
}

Coefficients fit_coefficients(const Rgb& mean, const std::array<float, 6>& products,
                              std::span<const FitTarget, 4> targets) {
  const float ybar = std::max(luma(mean), 1e-6f);
  // The regulariser is m on the diagonal plus o everywhere. It holds back colour differences with
  // 0.01 * ybar² but the common grey direction with only m + 3 * o = 0.0001 * ybar²; at ybar = 0.5
  // that is 0.0025 against 0.000025.
  const float m = 0.01f * ybar * ybar;
  const float o = (1e-4f * ybar * ybar - m) / 3.0f;
  const float e_diag = o + m, e_off = o;
  // Symmetric M = covariance + regulariser, indices RR RG RB GG GB BB.
  const std::array<float, 6> cov = {
      products[0] - mean[0] * mean[0], products[1] - mean[0] * mean[1],
      products[2] - mean[0] * mean[2], products[3] - mean[1] * mean[1],
      products[4] - mean[1] * mean[2], products[5] - mean[2] * mean[2]};
  // Doubles, because the cofactors are differences of nearly equal products when the channels vary
  // together.
  const double a = static_cast<double>(cov[0] + e_diag), b = static_cast<double>(cov[1] + e_off),
               c = static_cast<double>(cov[2] + e_off), d = static_cast<double>(cov[3] + e_diag),
               e = static_cast<double>(cov[4] + e_off), f = static_cast<double>(cov[5] + e_diag);
  // Cofactors of [[a b c] [b d e] [c e f]].
  const double i00 = d * f - e * e, i01 = c * e - b * f, i02 = b * e - c * d;
  const double i11 = a * f - c * c, i12 = b * c - a * e, i22 = a * d - b * b;
  const double det = a * i00 + b * i01 + c * i02;
  // Stays zero for a matrix that can't be inverted; the coefficients are then 0 and each model
  // returns its target's mean.
  std::array<float, 9> inv{};
  if (std::isfinite(det) && std::abs(det) >= 1e-30) {
    const double s = 1.0 / det;
    const double full[9] = {i00, i01, i02, i01, i11, i12, i02, i12, i22};
    for (int k = 0; k < 9; ++k) inv[k] = static_cast<float>(full[k] * s);
  }
  Coefficients out{};
  for (std::size_t t = 0; t < 4; ++t) {
    const FitTarget& p = targets[t];
    Rgb a0{};
    // A prior names the channel the model is drawn to, a negative one none. A target mean of 0.3
    // over a channel mean of 0.6 gives a slope of 0.5; a channel mean near zero gives no slope.
    if (p.prior >= 0 && mean[p.prior] > 1e-9f) a0[p.prior] = p.mean / mean[p.prior];
    Rgb rhs;
    for (int i = 0; i < 3; ++i) {
      float ea = 0.0f;
      for (int j = 0; j < 3; ++j) ea += (i == j ? e_diag : e_off) * a0[j];
      // Adding the regulariser times a0 pulls the solution towards a0 rather than towards zero:
      // without any variation in the window, the solve returns a0 itself.
      rhs[i] = p.cross[i] - mean[i] * p.mean + ea;
    }
    Rgb coef;
    for (int i = 0; i < 3; ++i)
      coef[i] = inv[i * 3] * rhs[0] + inv[i * 3 + 1] * rhs[1] + inv[i * 3 + 2] * rhs[2];
    // The offset makes the model return the target's mean at the mean colour.
    out[t] = {coef[0], coef[1], coef[2],
              p.mean - (coef[0] * mean[0] + coef[1] * mean[1] + coef[2] * mean[2])};
  }
  return out;
}

}  // namespace haze
