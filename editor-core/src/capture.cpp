#include "capture.hpp"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include <tbb/enumerable_thread_specific.h>

#include "num.hpp"

namespace capture {

namespace {

// Grid points stay 10 pixels from every side: the bicubic reads reach 6 pixels along the
// normal plus 2 taps.
constexpr std::size_t MARGIN = 10;
// Rows of one band of the measurement, and the rows above and below it that the reads of its
// grid points reach: 6 pixels along the normal plus 2 bicubic taps.
constexpr std::size_t BAND_ROWS = 64;
constexpr std::size_t BAND_REACH = 8;

struct Geometry {
  float cx, cy, r2_norm;
  float r2(std::size_t x, std::size_t y) const {
    const float dx = static_cast<float>(x) - cx;
    const float dy = static_cast<float>(y) - cy;
    return (dx * dx + dy * dy) / r2_norm;
  }
};

Geometry geometry(std::size_t w, std::size_t h) {
  const float cx = static_cast<float>(w) / 2.0f;
  const float cy = static_cast<float>(h) / 2.0f;
  return {cx, cy, cx * cx + cy * cy};
}

[[gnu::always_inline]] inline std::array<float, 4> cubic_weights(float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return {-0.5f * t3 + t2 - 0.5f * t, 1.5f * t3 - 2.5f * t2 + 1.0f,
          -1.5f * t3 + 2.0f * t2 + 0.5f * t, 0.5f * t3 - 0.5f * t2};
}

// floor() without a library call for the usual magnitudes (the build targets plain x86-64,
// where floorf is not an instruction); NaN, infinities and huge values take the library path.
float floor_of(float v) {
  if (!(std::fabs(v) < 1e15f)) return std::floor(v);
  const auto t = static_cast<float>(static_cast<std::int64_t>(v));
  return t > v ? t - 1.0f : t;
}

std::size_t clamp_tap(std::int64_t v, std::size_t n) {
  if (v < 0) return 0;
  const auto u = static_cast<std::size_t>(v);
  return u >= n ? n - 1 : u;
}

}  // namespace

float clip_threshold(const std::array<float, 3>& clip) {
  float lowest = std::numeric_limits<float>::max();
  for (float c : clip)
    if (std::isfinite(c) && c < lowest) lowest = c;
  return 0.95f * lowest;
}

float erf_approx(float z) {
  const float a = std::fabs(z);
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  const float poly =
      t * (0.2548296f + t * (-0.2844968f + t * (1.421414f + t * (-1.453152f + t * 1.061405f))));
  const float e = 1.0f - poly * std::exp(-(a * a));
  return z < 0.0f ? -e : e;
}

float sigma_for_ratio(float ratio) {
  if (!(ratio > 0.0f)) return std::numeric_limits<float>::quiet_NaN();
  if (ratio >= 0.9999994f) return 0.2f;
  // A fixed number of rounds keeps the result independent of any tolerance and takes the
  // interval of 49.8 down to well below a float's resolution.
  float lo = 0.2f, hi = 50.0f;
  for (int round = 0; round < 40; ++round) {
    const float mid = (lo + hi) * 0.5f;
    const float e = erf_approx(1.0f / (mid * 1.4142135f));
    if (e > ratio)
      lo = mid;  // a narrower blur climbs more: the true σ is wider
    else
      hi = mid;
  }
  return (lo + hi) * 0.5f;
}

float sample_cubic(const Plane& p, float x, float y) {
  const float fx = floor_of(x);
  const float fy = floor_of(y);
  const auto x0 = num::sat_cast<std::int64_t>(fx);
  const auto y0 = num::sat_cast<std::int64_t>(fy);
  const auto wx = cubic_weights(x - fx);
  const auto wy = cubic_weights(y - fy);
  float sum = 0.0f;
  // Away from the sides no tap needs clamping (the edge measurement reads only there): the four
  // rows are read straight, summed as below.
  if (x0 >= 1 && y0 >= 1 && static_cast<std::uint64_t>(x0) + 2 < p.w &&
      static_cast<std::uint64_t>(y0) + 2 < p.h && static_cast<std::uint64_t>(y0) - 1 >= p.row0 &&
      (static_cast<std::uint64_t>(y0) + 3 - p.row0) * p.w <= p.data.size()) {
    const float* r = p.data.data() + (static_cast<std::size_t>(y0) - 1 - p.row0) * p.w +
                     (static_cast<std::size_t>(x0) - 1);
    for (int j = 0; j < 4; ++j, r += p.w) {
      float row = 0.0f;
      for (int i = 0; i < 4; ++i) row += (wy[j] * wx[i]) * r[i];
      sum += row;
    }
    return sum;
  }
  for (int j = 0; j < 4; ++j) {
    const std::size_t ty = clamp_tap(y0 - 1 + j, p.h);
    float row = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const std::size_t tx = clamp_tap(x0 - 1 + i, p.w);
      row += (wy[j] * wx[i]) * p.at(tx, ty);
    }
    sum += row;
  }
  return sum;
}

std::vector<EdgeSample> edge_samples(const Plane& p, std::size_t y, std::size_t step) {
  std::vector<EdgeSample> out;
  const Geometry g = geometry(p.w, p.h);
  const std::size_t w = p.w;
  const auto& P = p.data;
  const float fy = static_cast<float>(y);
  for (std::size_t x = MARGIN; x + MARGIN < w; x += step) {
    const std::size_t i = (y - p.row0) * w + x;
    const float gx = (P[i + 1] - P[i - 1]) * 0.5f;
    const float gy = (P[i + w] - P[i - w]) * 0.5f;
    const float m = std::sqrt(gx * gx + gy * gy);
    if (!(m >= 0.01f)) continue;  // flat, or NaN from a clipped neighbour
    const float nx = gx / m, ny = gy / m;
    const float fx = static_cast<float>(x);
    const auto S = [&](float k) { return sample_cubic(p, fx + k * nx, fy + k * ny); };
    // The point must be the edge's centre: the slope over −1 … 1 is not beaten by the slope
    // over the window shifted half a pixel either way.
    const float d0 = (S(1.0f) - S(-1.0f)) * 0.5f;
    const float d1 = (S(0.5f) - S(-1.5f)) * 0.5f;
    const float d2 = (S(1.5f) - S(-0.5f)) * 0.5f;
    if (!(d0 >= d1) || !(d0 >= d2)) continue;
    // An isolated step between two flat sides.
    const float hi = S(6.0f), lo = S(-6.0f);
    const float step_height = hi - lo;
    if (!(step_height >= 0.05f)) continue;
    if (!(std::fabs(hi - S(4.0f)) <= 0.1f * step_height)) continue;
    if (!(std::fabs(lo - S(-4.0f)) <= 0.1f * step_height)) continue;
    const float ratio = 2.0f * d0 / step_height;
    out.push_back({g.r2(x, y), step_height, sigma_for_ratio(ratio)});
  }
  return out;
}

std::optional<float> pick_sigma(std::span<const EdgeSample> samples) {
  const std::size_t n = samples.size();
  if (n < 40) return std::nullopt;
  // The strongest fifth (steps in descending total order, ties in sample order) is the head of
  // the stable sort by the negated step, selected without sorting the rest; negating a float
  // reverses its total order exactly.
  const std::size_t k = (n + 4) / 5;
  const auto strongest = stable_head(n, k, [&](std::size_t i) { return -samples[i].step; });
  std::vector<float> sigmas;
  sigmas.reserve(k);
  for (std::size_t i : strongest) sigmas.push_back(samples[i].sigma);
  const auto at = static_cast<std::size_t>(0.25f * static_cast<float>(k));
  return order_statistic(std::move(sigmas), at);
}

float noise_from_samples(std::vector<NoiseSample> samples) {
  const std::size_t n = samples.size();
  if (n < 100) return 0.004f;
  // The flattest fifth by activity (ties in collection order) and the median of its residuals.
  const std::size_t fifth = n / 5;
  const auto flat = stable_head(n, fifth, [&](std::size_t i) { return samples[i].activity; });
  std::vector<float> residuals;
  residuals.reserve(fifth);
  for (std::size_t i : flat) residuals.push_back(samples[i].residual);
  // The median absolute deviation, scaled to a standard deviation.
  return std::max(1.4826f * order_statistic(std::move(residuals), fifth / 2), 0.00001f);
}

namespace {

// The measurement's two planes of a run of n pixels: the luminance (NaN for a clipped pixel) and
// its square root (0 below 0, NaN where clipped). Eight pixels a step in vector lanes, the
// luminance's products and sums in their order and the clip test a select, so the bits of the
// pixel-by-pixel loop.
using Lanes8 = float __attribute__((vector_size(32)));
using Mask8 = std::int32_t __attribute__((vector_size(32)));
[[gnu::always_inline]] inline void luma_and_root(const Pixel* px, std::size_t n, float threshold,
                                                 float* luma, float* root) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes8 r, g, b;
    for (int l = 0; l < 8; ++l) {
      r[l] = px[i + l][0];
      g[l] = px[i + l][1];
      b[l] = px[i + l][2];
    }
    const Mask8 clip = (r >= threshold) | (g >= threshold) | (b >= threshold);
    const Lanes8 y = LUMA[0] * r + LUMA[1] * g + LUMA[2] * b;
    const Lanes8 lifted = y < 0.0f ? Lanes8{} : y;
    // The roots by halves, as the baseline's instructions take them.
    alignas(32) float lifted_at[8];
    std::memcpy(lifted_at, &lifted, sizeof lifted);
    const __m128 lo = _mm_sqrt_ps(_mm_load_ps(lifted_at)),
                 hi = _mm_sqrt_ps(_mm_load_ps(lifted_at + 4));
    const Lanes8 q = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    const Lanes8 l_out = clip ? nan : y, q_out = clip ? nan : q;
    std::memcpy(luma + i, &l_out, sizeof l_out);
    std::memcpy(root + i, &q_out, sizeof q_out);
  }
  for (; i < n; ++i) {
    if (clipped(px[i], threshold)) {
      luma[i] = root[i] = nan;
      continue;
    }
    const float l = LUMA[0] * px[i][0] + LUMA[1] * px[i][1] + LUMA[2] * px[i][2];
    luma[i] = l;
    root[i] = l < 0.0f ? 0.0f : std::sqrt(l);
  }
}
void luma_and_root_narrow(const Pixel* px, std::size_t n, float threshold, float* luma,
                          float* root) {
  luma_and_root(px, n, threshold, luma, root);
}
[[gnu::target("avx2")]] void luma_and_root_wide(const Pixel* px, std::size_t n, float threshold,
                                                float* luma, float* root) {
  luma_and_root(px, n, threshold, luma, root);
}

}  // namespace

Blur measure(std::span<const Pixel> pixels, std::size_t w, std::size_t h,
             const std::array<float, 3>& clip) {
  Blur out;
  if (w < 64 || h < 64 || pixels.size() / w < h) return out;
  const std::size_t n = w * h;
  const float threshold = clip_threshold(clip);

  // Large sensors are visited more sparsely to bound the time.
  const std::size_t step = n <= 8'000'000 ? 2 : 3;
  const std::size_t first_noise = 2, end_noise = 2 + 3 * ((h - 4 + 2) / 3);  // ⌈(h − 4)/3⌉ rows

  // By bands of rows, each with the rows above and below that its reads reach, so that the
  // pixels are read once and the planes stay small: the luminance (NaN for a clipped pixel) for
  // the noise grid, and its square root for the edges (shot noise has the same spread at every
  // level there; the NaN keeps every edge whose reads touch a clipped pixel out).
  struct BandSamples {
    std::vector<EdgeSample> edges;
    std::vector<NoiseSample> noise;
  };
  const std::size_t bands = (h + BAND_ROWS - 1) / BAND_ROWS;
  // The planes of a band live in buffers of its worker, reused from band to band: fresh pages
  // for every band cost more than filling them. A band's task never waits, so no other band runs
  // on its thread meanwhile.
  struct Buffers {
    std::vector<float, DefaultInit<float>> luma, root;
  };
  tbb::enumerable_thread_specific<Buffers> buffers;
  auto per_band = job::parallel_map(bands, [&](std::size_t k) {
    const std::size_t b0 = k * BAND_ROWS, b1 = std::min(h, b0 + BAND_ROWS);
    const std::size_t r0 = b0 >= BAND_REACH ? b0 - BAND_REACH : 0;
    const std::size_t r1 = std::min(h, b1 + BAND_REACH);
    Buffers& own = buffers.local();
    if (own.luma.size() < (r1 - r0) * w) {
      own.luma.resize((r1 - r0) * w);
      own.root.resize((r1 - r0) * w);
    }
    const std::span<float> luma(own.luma.data(), (r1 - r0) * w);
    const std::span<float> root(own.root.data(), (r1 - r0) * w);
    static const bool wide = __builtin_cpu_supports("avx2");
    (wide ? luma_and_root_wide : luma_and_root_narrow)(&pixels[r0 * w], luma.size(), threshold,
                                                       luma.data(), root.data());
    BandSamples out;
    const Plane plane{root, w, h, r0};
    // The grid rows MARGIN, MARGIN + step, … below h − MARGIN that fall in this band.
    std::size_t y = b0 <= MARGIN ? MARGIN : MARGIN + (b0 - MARGIN + step - 1) / step * step;
    for (; y < b1 && y + MARGIN < h; y += step) {
      auto row = edge_samples(plane, y, step);
      out.edges.insert(out.edges.end(), row.begin(), row.end());
    }
    const float* L = luma.data();
    const auto at = [&](std::size_t x, std::size_t yy) { return L[(yy - r0) * w + x]; };
    std::size_t v = b0 <= first_noise ? first_noise : first_noise + (b0 - first_noise + 2) / 3 * 3;
    for (; v < b1 && v < end_noise; v += 3) {
      auto row = noise_samples_of(w, v, at);
      out.noise.insert(out.noise.end(), row.begin(), row.end());
    }
    return out;
  });
  // Each list sized once: grown by doubling, the edge lists were copied again at every step.
  std::vector<EdgeSample> all, centre, outer;
  std::vector<NoiseSample> noise;
  std::size_t edges = 0, noise_count = 0, centre_count = 0, outer_count = 0;
  for (const auto& band : per_band) {
    edges += band.edges.size();
    noise_count += band.noise.size();
    for (const auto& s : band.edges) {
      centre_count += s.r2 < 0.25f ? 1 : 0;
      outer_count += s.r2 > 0.36f ? 1 : 0;
    }
  }
  all.reserve(edges);
  centre.reserve(centre_count);
  outer.reserve(outer_count);
  noise.reserve(noise_count);
  for (const auto& band : per_band) {
    noise.insert(noise.end(), band.noise.begin(), band.noise.end());
    for (const auto& s : band.edges) {
      all.push_back(s);
      if (s.r2 < 0.25f) centre.push_back(s);
      if (s.r2 > 0.36f) outer.push_back(s);
    }
  }
  per_band = {};
  const std::array<std::span<const EdgeSample>, 3> groups{all, centre, outer};
  const auto picked = job::parallel_map(3, [&](std::size_t g) { return pick_sigma(groups[g]); });
  if (const auto& overall = picked[0]) {
    const float c = picked[1].value_or(*overall);
    const float o = picked[2].value_or(*overall);
    out.center = num::clamp_keep_nan(c, 0.4f, 2.0f);
    out.edge = num::fmax_nan(num::clamp_keep_nan(o, 0.4f, 2.0f), out.center);
    out.measured = true;
  }

  out.noise = noise_from_samples(std::move(noise));
  return out;
}

float Params::r2(float x, float y) const {
  const float cx = W / 2.0f, cy = H / 2.0f;
  const float dx = left + x + 0.5f - cx, dy = top + y + 0.5f - cy;
  return std::clamp((dx * dx + dy * dy) / (cx * cx + cy * cy), 0.0f, 1.0f);
}

float damped_ratio(float obs, float blurred, float noise, float damping) {
  const float r = obs / std::max(blurred, 1e-6f);
  const float dev = noise * std::sqrt(std::max(obs / 0.18f, 0.05f));
  const float z = (obs - blurred) / std::max(damping * dev, 1e-9f);
  const float u = std::min(z * z, 1.0f);
  return 1.0f + (r - 1.0f) * u;
}

std::array<float, 3> finish_one(const std::array<float, 3>& rgb, float obs, float lo, float hi,
                                float estimate, float m1, float m2, float noise, float amount,
                                float mask) {
  const float m = CLAMP * (hi - lo);
  const float sharp = std::clamp(estimate, lo - m, hi + m);
  const float y = LUMA[0] * rgb[0] + LUMA[1] * rgb[1] + LUMA[2] * rgb[2];
  const float out = std::max(sharp + (y - obs), 0.0f);
  const float sd = std::sqrt(std::max(m2 - m1 * m1, 0.0f));
  const float nd = noise * std::sqrt(std::max(y, 1e-4f) / 0.18f);
  const float w = std::clamp((sd / (mask * nd) - 0.5f) * 2.0f, 0.0f, 1.0f);
  const float ny = std::max(y + amount * w * (out - y), 0.0f);
  if (!(y > 1e-6f)) return rgb;
  const float k = ny / y;
  return {rgb[0] * k, rgb[1] * k, rgb[2] * k};
}

}  // namespace capture
