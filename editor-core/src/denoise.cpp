#include "denoise.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <tbb/enumerable_thread_specific.h>

#include "asserts.hpp"
#include "capture.hpp"
#include "job.hpp"

namespace denoise {

namespace {

// The records of all bands in one block, sized once and in huge pages: a whole frame's records
// are megabytes, which grown by doubling were copied again at every step into fresh pages.
using Records = std::vector<NoiseStat, capture::DefaultInit<NoiseStat>>;

constexpr std::size_t BAND_ROWS = 48;
constexpr std::size_t MIN_PER_BIN = 200;
constexpr std::array<float, 3> COARSE_CAPS{0.8f, 0.5f, 0.3f};
constexpr float COARSE_FLOOR = 0.05f;

struct Point {
  double x, y, weight;
};

}  // namespace

namespace {

// True when every root term of the transform is +0 (no spectral calibration).
bool without_root_terms(const camcolor::Transform& t) {
  return std::all_of(t.roots.m.begin(), t.roots.m.end(),
                     [](float v) { return std::bit_cast<std::uint32_t>(v) == 0; });
}

// Transform::apply for a transform without root terms: their part of the sum is then +0 exactly
// while the pixel's pairwise products stay finite, so the square roots need not be taken. Other
// pixels take the whole transform.
[[gnu::always_inline]] inline Pixel apply_without_roots(const camcolor::Transform& t,
                                                        const Pixel& c) {
  const Pixel k = {c[0] * t.gains[0], c[1] * t.gains[1], c[2] * t.gains[2]};
  constexpr float BOUND = 1e18f;
  if (!(std::fabs(k[0]) < BOUND && std::fabs(k[1]) < BOUND && std::fabs(k[2]) < BOUND))
    return t.apply(c);
  const Pixel a = t.matrix.apply(k);
  return {a[0] + 0.0f, a[1] + 0.0f, a[2] + 0.0f};
}

// The luminance of one pixel, inlined into the loops over every pixel; `t` may be null. With
// `plain` the transform has no root terms.
template <bool plain = false>
[[gnu::always_inline]] inline float luma_of(const Pixel& p, float clip_threshold,
                                            const camcolor::Transform* t) {
  if (capture::clipped(p, clip_threshold)) return std::numeric_limits<float>::quiet_NaN();
  const Pixel c = !t ? p : plain ? apply_without_roots(*t, p) : t->apply(p);
  return PROPHOTO_LUMA[0] * c[0] + PROPHOTO_LUMA[1] * c[1] + PROPHOTO_LUMA[2] * c[2];
}

}  // namespace

float luma(const Pixel& p, float clip_threshold, const std::optional<camcolor::Transform>& t) {
  return luma_of(p, clip_threshold, t ? &*t : nullptr);
}

namespace {

constexpr int LANES = 8;
using Lanes8 = float __attribute__((vector_size(4 * LANES)));
using Mask8 = std::int32_t __attribute__((vector_size(4 * LANES)));

// luma_of of each of n pixels into `out`. Without a transform, or with one without root terms,
// eight pixels a step in vector lanes: the same operations in their order, the clip test a
// select instead of a branch, so the same bits; a pixel whose balanced channels are beyond the
// shortened transform's bound (or NaN) takes luma_of alone, as do the other transforms' pixels.
template <bool plain>
[[gnu::always_inline]] inline void luma_run(const Pixel* px, std::size_t n, float threshold,
                                            const camcolor::Transform* t, float* out) {
  std::size_t i = 0;
  if (!t || plain) {
    constexpr float BOUND = 1e18f;
    for (; i + LANES <= n; i += LANES) {
      Lanes8 r, g, b;
      for (int l = 0; l < LANES; ++l) {
        r[l] = px[i + l][0];
        g[l] = px[i + l][1];
        b[l] = px[i + l][2];
      }
      const Mask8 clip = (r >= threshold) | (g >= threshold) | (b >= threshold);
      Mask8 alone = clip & 0;
      if (t) {
        const Lanes8 k0 = r * t->gains[0], k1 = g * t->gains[1], k2 = b * t->gains[2];
        // |k| < BOUND for each channel, false for NaN.
        const Mask8 inside =
            (__builtin_bit_cast(Lanes8, __builtin_bit_cast(Mask8, k0) & 0x7fffffff) < BOUND) &
            (__builtin_bit_cast(Lanes8, __builtin_bit_cast(Mask8, k1) & 0x7fffffff) < BOUND) &
            (__builtin_bit_cast(Lanes8, __builtin_bit_cast(Mask8, k2) & 0x7fffffff) < BOUND);
        alone = (inside == 0) & (clip == 0);
        const auto& m = t->matrix.m;
        r = (m[0] * k0 + m[1] * k1 + m[2] * k2) + 0.0f;
        g = (m[3] * k0 + m[4] * k1 + m[5] * k2) + 0.0f;
        b = (m[6] * k0 + m[7] * k1 + m[8] * k2) + 0.0f;
      }
      const Lanes8 y = PROPHOTO_LUMA[0] * r + PROPHOTO_LUMA[1] * g + PROPHOTO_LUMA[2] * b;
      const Lanes8 v = clip ? std::numeric_limits<float>::quiet_NaN() : y;
      for (int l = 0; l < LANES; ++l)
        out[i + l] = alone[l] ? luma_of<plain>(px[i + l], threshold, t) : v[l];
    }
  }
  for (; i < n; ++i) out[i] = luma_of<plain>(px[i], threshold, t);
}
template <bool plain>
void luma_run_narrow(const Pixel* px, std::size_t n, float threshold, const camcolor::Transform* t,
                     float* out) {
  luma_run<plain>(px, n, threshold, t, out);
}
template <bool plain>
[[gnu::target("avx2")]] void luma_run_wide(const Pixel* px, std::size_t n, float threshold,
                                           const camcolor::Transform* t, float* out) {
  luma_run<plain>(px, n, threshold, t, out);
}
template <bool plain>
void luma_run_any(const Pixel* px, std::size_t n, float threshold, const camcolor::Transform* t,
                  float* out) {
  static const bool wide = __builtin_cpu_supports("avx2");
  (wide ? luma_run_wide<plain> : luma_run_narrow<plain>)(px, n, threshold, t, out);
}

}  // namespace

void luma_row(std::span<const Pixel> px, float clip_threshold,
              const std::optional<camcolor::Transform>& t, std::span<float> out) {
  EDITOR_ASSERT(out.size() == px.size(), "a row's luminances are one a pixel");
  if (t && without_root_terms(*t))
    luma_run_any<true>(px.data(), px.size(), clip_threshold, &*t, out.data());
  else
    luma_run_any<false>(px.data(), px.size(), clip_threshold, t ? &*t : nullptr, out.data());
}

namespace {

// The first block centre row at or after `first` (a multiple of 3, at least 3) and the end of
// the centre rows.
std::pair<std::size_t, std::size_t> centre_rows(std::size_t height, std::size_t first,
                                                std::size_t end) {
  std::size_t y = std::max<std::size_t>(first, 3);
  y += (3 - y % 3) % 3;
  return {y, std::min(height - 3, end)};
}

// The most records stats can give: one a block centre.
std::size_t stats_room(std::size_t width, std::size_t height, std::size_t first, std::size_t end) {
  if (width <= 7 || height <= 6) return 0;
  const auto [y, stop] = centre_rows(height, first, end);
  return y < stop ? (stop - y + 2) / 3 * ((width - 6 + 2) / 3) : 0;
}

// stats written to `out`, which has room for stats_room records; the number written.
std::size_t stats_into(std::span<const float> plane, std::size_t width, std::size_t height,
                       std::size_t first, std::size_t end, NoiseStat* out) {
  std::size_t made = 0;
  if (width <= 7 || height <= 6) return made;
  const auto I = [&](std::size_t x, std::size_t y) { return plane[y * width + x]; };
  auto [y, stop] = centre_rows(height, first, end);
  for (; y < stop; y += 3) {
    for (std::size_t x = 3; x + 3 < width; x += 3) {
      float s9 = 0.0f;
      for (std::size_t v = y - 1; v <= y + 1; ++v)
        for (std::size_t u = x - 1; u <= x + 1; ++u) s9 += I(u, v);
      const float mean = s9 / 9.0f;
      if (!(mean < 0.8f && mean > 0.002f)) continue;  // also NaN
      // 50 central differences over the 5 × 5 block, reaching 3 pixels from the centre.
      float activity = 0.0f;
      for (std::size_t v = y - 2; v <= y + 2; ++v)
        for (std::size_t u = x - 2; u <= x + 2; ++u)
          activity += std::fabs(I(u + 1, v) - I(u - 1, v)) + std::fabs(I(u, v + 1) - I(u, v - 1));
      if (!std::isfinite(activity)) continue;
      // Twelve bins dividing 0.002 … 0.8 evenly on a logarithmic scale (5.9914646 = ln 400).
      const float b = std::floor(12.0f * std::log(mean / 0.002f) / 5.9914646f);
      const auto bin = static_cast<std::uint8_t>(std::clamp(b, 0.0f, 11.0f));
      out[made++] = {activity / std::sqrt(mean), std::fabs(I(x, y) - mean) * 1.0606601f, bin, mean};
    }
  }
  return made;
}

}  // namespace

std::vector<NoiseStat> stats(std::span<const float> plane, std::size_t width, std::size_t height,
                             std::size_t first, std::size_t end) {
  std::vector<NoiseStat> out(stats_room(width, height, first, end));
  out.resize(stats_into(plane, width, height, first, end, out.data()));
  return out;
}

NoiseFit fit(std::span<const NoiseStat> records) {
  std::array<std::vector<std::size_t>, 12> bins;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].bin < bins.size()) bins[records[i].bin].push_back(i);
  // The bins are independent: each is reduced on its own task, the points kept in bin order.
  const auto per_bin = job::parallel_map(bins.size(), [&](std::size_t b) -> std::optional<Point> {
    const auto& bin = bins[b];
    const std::size_t k = bin.size();
    if (k < MIN_PER_BIN) return std::nullopt;
    // The flattest fifth in activity order (ties in record order): its median residual and its
    // mean light, summed in that order.
    const std::size_t n = k / 5;
    const auto flat =
        capture::stable_head(k, n, [&](std::size_t i) { return records[bin[i]].activity; });
    std::vector<float> residuals;
    residuals.reserve(n);
    float light = 0.0f;
    for (std::size_t i : flat) {
      residuals.push_back(records[bin[i]].residual);
      light += records[bin[i]].mean;
    }
    const float m = capture::order_statistic(std::move(residuals), k / 10);
    const float sigma = 1.4826f * m;
    if (!(sigma > 0.0f)) return std::nullopt;
    const double s = sigma;
    return Point{static_cast<double>(light / static_cast<float>(n)),
                 static_cast<double>(sigma * sigma), static_cast<double>(n) / (s * s * s * s)};
  });
  std::vector<Point> points;
  for (const auto& p : per_bin)
    if (p) points.push_back(*p);
  NoiseFit out;
  if (points.size() <= 2) return out;
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& p : points) {
    sw += p.weight;
    sx += p.weight * p.x;
    sy += p.weight * p.y;
    sxx += p.weight * p.x * p.x;
    sxy += p.weight * p.x * p.y;
  }
  const double d = sw * sxx - sx * sx;
  double slope = (sw * sxy - sx * sy) / d;
  double intercept = (sy * sxx - sx * sxy) / d;
  // A negative variance at no light is no read noise: the line goes through the origin instead
  // (a NaN intercept likewise, so the floor is never NaN).
  if (!(d > 0.0) || !(intercept >= 0.0)) {
    slope = sxy / sxx;
    intercept = 0.0;
  }
  if (!std::isfinite(slope) || !(slope > 0.0)) return out;
  return {true, static_cast<float>(slope), static_cast<float>(intercept)};
}

std::vector<float> downsample(std::span<const float> plane, std::size_t width, std::size_t height) {
  const std::size_t w2 = width / 2, h2 = height / 2;
  std::vector<float> out(w2 * h2);
  job::parallel_ranges(h2, 8, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y) {
      const float* r0 = plane.data() + 2 * y * width;
      const float* r1 = r0 + width;
      for (std::size_t x = 0; x < w2; ++x)
        out[y * w2 + x] = ((r0[2 * x] + r0[2 * x + 1]) + r1[2 * x] + r1[2 * x + 1]) * 0.25f;
    }
  });
  return out;
}

namespace {

// The fit of the records of `count` bands joined in band order: band b writes its records in
// place through fill(b, out), at most room(b) of them, into one block, which is then closed up;
// instead of a vector a band, grown in fresh pages, and their join.
template <class Room, class Fill>
NoiseFit fit_of_bands(std::size_t count, Room&& room, Fill&& fill) {
  std::vector<std::size_t> at(count + 1, 0), made(count, 0);
  for (std::size_t b = 0; b < count; ++b) at[b + 1] = at[b] + room(b);
  Records all(at[count]);
  job::parallel_for(count, [&](std::size_t b) { made[b] = fill(b, all.data() + at[b]); });
  std::size_t n = 0;
  for (std::size_t b = 0; b < count; ++b) {
    if (n != at[b] && made[b] > 0)
      std::memmove(all.data() + n, all.data() + at[b], made[b] * sizeof(NoiseStat));
    n += made[b];
  }
  return fit(std::span<const NoiseStat>(all.data(), n));
}

}  // namespace

Noise measure(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
              const std::array<float, 3>& clip, const std::optional<camcolor::Transform>& t) {
  Noise out;
  if (w < 128 || h < 128 || pixels.size() / w < h) return out;
  const float threshold = capture::clip_threshold(clip);
  const auto L = [&](const Pixel& p) { return luma(p, threshold, t); };

  // Full size by bands of 48 rows, each with the 3 rows above and below that its statistics
  // reach, so the whole luminance plane is never held. Each band also makes its 24 rows of the
  // pyramid's first level, whose 2 × 2 blocks lie within the band's own 48 rows.
  const std::size_t w1 = w / 2, h1 = h / 2;
  std::vector<float, capture::DefaultInit<float>> level1(w1 * h1);
  const std::size_t bands = (h + BAND_ROWS - 1) / BAND_ROWS;
  // One luminance buffer per worker, reused from band to band: fresh pages for every band cost
  // more than filling them. A band's task never waits, so no other band runs on its thread
  // meanwhile.
  tbb::enumerable_thread_specific<std::vector<float, capture::DefaultInit<float>>> band_buffers;
  const bool without_roots = t && without_root_terms(*t);
  // Band k's rows r0 … r1 and, counted from r0, the rows its statistics centre on.
  struct BandRows {
    std::size_t r0, r1, first, end;
  };
  const auto band_rows = [&](std::size_t k) {
    // 48k − 3 is a multiple of 3, so band rows ≡ 0 (mod 3) are image rows ≡ 0 (mod 3).
    const std::size_t r0 = k == 0 ? 0 : BAND_ROWS * k - 3;
    const std::size_t r1 = std::min(h, BAND_ROWS * k + BAND_ROWS + 3);
    const std::size_t first = std::max<std::size_t>(BAND_ROWS * k, 3) - r0;
    const std::size_t end = std::min(h - 3, BAND_ROWS * k + BAND_ROWS);
    return BandRows{r0, r1, first, end > r0 ? end - r0 : 0};
  };
  const auto room = [&](std::size_t k) {
    const BandRows b = band_rows(k);
    return stats_room(w, b.r1 - b.r0, b.first, b.end);
  };
  const NoiseFit full = fit_of_bands(bands, room, [&](std::size_t k, NoiseStat* records) {
    const auto [r0, r1, first, end] = band_rows(k);
    auto& buffer = band_buffers.local();
    if (buffer.size() < (r1 - r0) * w) buffer.resize((r1 - r0) * w);
    const std::span<float> band(buffer.data(), (r1 - r0) * w);
    // The test for a transform and its kind is taken out of the loop over the pixels.
    const auto fill = [&]<bool plain>(const camcolor::Transform* transform) {
      luma_run_any<plain>(&pixels[r0 * w], band.size(), threshold, transform, band.data());
    };
    if (!t)
      fill.operator()<false>(nullptr);
    else if (without_roots)
      fill.operator()<true>(&*t);
    else
      fill.operator()<false>(&*t);
    for (std::size_t y = BAND_ROWS * k / 2; y < std::min(h1, (BAND_ROWS * k + BAND_ROWS) / 2);
         ++y) {
      const float* a = band.data() + (2 * y - r0) * w;
      const float* b = a + w;
      for (std::size_t x = 0; x < w1; ++x)
        level1[y * w1 + x] = ((a[2 * x] + a[2 * x + 1]) + b[2 * x] + b[2 * x + 1]) * 0.25f;
    }
    return stats_into(band, w, r1 - r0, first, end, records);
  });
  if (full.ok) {
    out.gray = std::sqrt(0.18f * full.slope + full.intercept);
    out.floor = full.intercept / full.slope;
  } else {
    out.floor = 0.0f;
    out.gray = capture::noise_estimate(pixels, w, h, L);
  }

  // Levels 2 and 3 by halving the level before.
  const std::vector<float> level2 = downsample(level1, w1, h1);
  const std::vector<float> level3 = downsample(level2, w1 / 2, h1 / 2);
  const std::array<std::span<const float>, 3> levels{level1, level2, level3};
  const auto fits = job::parallel_map(3, [&](std::size_t k) {
    const std::size_t lw = w >> (k + 1), lh = h >> (k + 1);
    // By bands of rows (a multiple of 3 long, so the rows are the same), joined in order.
    const std::size_t end = lh >= 3 ? lh - 3 : 0;
    const auto first = [&](std::size_t b) { return std::max<std::size_t>(3, b * BAND_ROWS); };
    const auto last = [&](std::size_t b) { return std::min(end, (b + 1) * BAND_ROWS); };
    return fit_of_bands((end + BAND_ROWS - 1) / BAND_ROWS,
                        [&](std::size_t b) { return stats_room(lw, lh, first(b), last(b)); },
                        [&](std::size_t b, NoiseStat* records) {
                          return stats_into(levels[k], lw, lh, first(b), last(b), records);
                        });
  });
  for (std::size_t k = 0; k < 3; ++k) {
    const NoiseFit& f = fits[k];
    out.coarse[k] = COARSE_CAPS[k];
    if (f.ok) {
      const float ratio = std::sqrt(0.18f * f.slope + f.intercept) / out.gray;
      if (!std::isnan(ratio)) out.coarse[k] = std::clamp(ratio, COARSE_FLOOR, COARSE_CAPS[k]);
    }
  }
  return out;
}

}  // namespace denoise
