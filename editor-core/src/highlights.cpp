#include "highlights.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "job.hpp"
#include "num.hpp"

namespace highlights {

namespace {

// Pixels of one task of the statistics: a fixed number of chunks, summed in chunk order, and the
// tasks' sums joined in task order afterwards, so that the result is the same on any number of
// threads.
constexpr std::size_t CHUNKS_PER_TASK = 64;
constexpr std::size_t REBUILD_GRAIN = 16384;
constexpr std::size_t SEARCH_GRAIN = 1 << 16;

// Gaussian taps of the histogram smoothing, for distances 0..5 bins (sigma 1.5). They are the
// single-precision values, widened, so that every build smooths with the same numbers.
constexpr std::array<float, 6> TAPS = {1.0f,         0.800737381f,  0.411112249f,
                                       0.135335281f, 0.0285654925f, 0.00386592094f};

constexpr std::size_t GLOBAL = 0;

constexpr std::size_t bin_base(std::size_t h, std::size_t bin) {
  return 4 + (h * BINS + bin) * 4;
}

float smoothstep(float x) {
  return x * x * (3.0f - 2.0f * x);
}

void add(Accumulator& acc, std::size_t base, float w, const std::array<float, 3>& rho) {
  const double wd = w;
  acc.sums[base] += wd;
  for (std::size_t c = 0; c < 3; ++c) acc.sums[base + 1 + c] += wd * static_cast<double>(rho[c]);
}

// Bin of the key a / (a + c); the middle bin when the denominator is not positive.
std::size_t bin_of(float a, float c) {
  const float den = a + c;
  if (!(den > 0.0f)) return BINS / 2;
  const float key = std::min(std::max(a / den, 0.0f), 1.0f);
  return std::min(static_cast<std::size_t>(key * static_cast<float>(BINS)), BINS - 1);
}

}  // namespace

Accumulator& Accumulator::operator+=(const Accumulator& other) {
  for (std::size_t i = 0; i < SIZE; ++i) sums[i] += other.sums[i];
  return *this;
}

Levels thresholds(const Levels& levels) {
  return {THRESHOLD_FACTOR * levels[0], THRESHOLD_FACTOR * levels[1], THRESHOLD_FACTOR * levels[2]};
}

float unclipped(float v, float t) {
  const float x = (1.0f - v / t) / 0.15f;
  if (!(x > 0.0f)) return 0.0f;  // also NaN: an unknown value is no evidence
  return smoothstep(std::min(x, 1.0f));
}

bool any_near_clip(std::span<const float> samples, std::size_t n, const Levels& t) {
  n = std::min(n, samples.size() / 3);
  std::atomic<bool> found{false};
  job::parallel_ranges(n, SEARCH_GRAIN, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; s += CHUNK) {
      if (found.load(std::memory_order_relaxed)) return;
      const std::size_t e = std::min(s + CHUNK, end);
      for (std::size_t i = s; i < e; ++i) {
        const float* p = &samples[3 * i];
        if (p[0] >= t[0] || p[1] >= t[1] || p[2] >= t[2]) {
          found.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  return found.load();
}

Accumulator gather(std::span<const float> pixels, const Levels& t, const Levels& levels) {
  Accumulator acc;
  const Levels safe = {0.85f * t[0], 0.85f * t[1], 0.85f * t[2]};
  const std::size_t count = pixels.size() / 3;
  for (std::size_t i = 0; i < count; ++i) {
    const float r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
    // Comparisons with NaN are false, so NaN pixels are passed over here.
    if (!(r < safe[0] && g < safe[1] && b < safe[2])) continue;
    const float m = (r + g + b) / 3.0f;
    if (!(m > 0.0f)) continue;
    const float k = std::max({std::max(r / levels[0], 0.0f), g / levels[1], b / levels[2]});
    const float w = smoothstep(std::clamp((k - 0.5f) / 0.3f, 0.0f, 1.0f));
    if (!(w > 0.0f)) continue;
    const std::array<float, 3> rho = {std::clamp(r / m, 0.25f, 4.0f),
                                      std::clamp(g / m, 0.25f, 4.0f),
                                      std::clamp(b / m, 0.25f, 4.0f)};
    add(acc, GLOBAL, w, rho);
    add(acc, bin_base(0, bin_of(g, b)), w, rho);
    add(acc, bin_base(1, bin_of(r, b)), w, rho);
    add(acc, bin_base(2, bin_of(r, g)), w, rho);
  }
  return acc;
}

Table smooth(const Accumulator& acc) {
  const double w_all = acc.sums[GLOBAL];
  std::array<double, 3> g = {1.0, 1.0, 1.0};
  if (w_all > 0.0) {
    for (std::size_t c = 0; c < 3; ++c) g[c] = acc.sums[GLOBAL + 1 + c] / w_all;
  }
  // A little of the global colour in every bin, so that a bin few pixels fell into follows the
  // image's mean colour rather than a handful of samples.
  const double prior = w_all * 0.02 / static_cast<double>(BINS);
  const std::array<float, 3> g32 = {static_cast<float>(g[0]), static_cast<float>(g[1]),
                                    static_cast<float>(g[2])};
  Table table;
  for (std::size_t h = 0; h < 3; ++h) {
    for (std::size_t k = 0; k < BINS; ++k) {
      double ws = 0.0;
      std::array<double, 3> rs = {0.0, 0.0, 0.0};
      for (int d = -5; d <= 5; ++d) {
        const int at = std::clamp(static_cast<int>(k) + d, 0, static_cast<int>(BINS) - 1);
        const double tap = TAPS[static_cast<std::size_t>(d < 0 ? -d : d)];
        const std::size_t base = bin_base(h, static_cast<std::size_t>(at));
        ws += tap * acc.sums[base];
        for (std::size_t c = 0; c < 3; ++c) rs[c] += tap * acc.sums[base + 1 + c];
      }
      ws += prior;
      auto& e = table.entries[h * BINS + k];
      for (std::size_t c = 0; c < 3; ++c) {
        rs[c] += prior * g[c];
        e[c] = ws > 0.0 ? static_cast<float>(rs[c] / ws) : g32[c];
      }
    }
  }
  table.entries[3 * BINS] = g32;
  return table;
}

std::array<float, 3> lookup(const Table& table, std::size_t h, float a, float c) {
  float x = 31.5f;
  const float den = a + c;
  if (den > 0.0f) {
    const float key = a / den;
    if (key == key) x = std::clamp(key, 0.0f, 1.0f) * static_cast<float>(BINS) - 0.5f;
  }
  x = std::clamp(x, 0.0f, static_cast<float>(BINS - 1));
  const auto i = static_cast<std::size_t>(std::floor(x));
  const float f = x - static_cast<float>(i);
  const std::size_t j = std::min<std::size_t>(i, BINS - 2) + 1;
  const auto& ei = table.entries[h * BINS + i];
  const auto& ej = table.entries[h * BINS + j];
  return {ei[0] + f * (ej[0] - ei[0]), ei[1] + f * (ej[1] - ei[1]), ei[2] + f * (ej[2] - ei[2])};
}

void rebuild(std::span<float> pixels, const Levels& t, const Table& table, float lmax) {
  const auto& g = table.global();
  const std::size_t count = pixels.size() / 3;
  for (std::size_t i = 0; i < count; ++i) {
    float* v = &pixels[3 * i];
    if (!(v[0] >= t[0] || v[1] >= t[1] || v[2] >= t[2])) continue;
    const std::array<float, 3> u = {unclipped(v[0], t[0]), unclipped(v[1], t[1]),
                                    unclipped(v[2], t[2])};
    const float keep = std::max({u[0], u[1], u[2]});
    if (!(keep > 0.0f)) {
      v[0] = v[1] = v[2] = lmax;
      continue;
    }
    std::array<float, 3> p = g;
    const auto blend = [&](float w, std::size_t h, float a, float c) {
      if (!(w > 0.0f)) return;
      const auto e = lookup(table, h, a, c);
      for (std::size_t k = 0; k < 3; ++k) p[k] += w * (e[k] - g[k]);
    };
    blend((1.0f - u[0]) * u[1] * u[2], 0, v[1], v[2]);
    blend((1.0f - u[1]) * u[0] * u[2], 1, v[0], v[2]);
    blend(u[1] * (1.0f - u[2]) * u[0], 2, v[0], v[1]);
    const float q = (p[0] + p[1] + p[2]) / 3.0f;
    if (q > 0.0f) {
      for (auto& pc : p) pc /= q;
    } else {
      p = {1.0f, 1.0f, 1.0f};
    }
    const float level =
        (v[0] * u[0] / p[0] + v[1] * u[1] / p[1] + v[2] * u[2] / p[2]) / (u[0] + u[1] + u[2]);
    for (std::size_t c = 0; c < 3; ++c) {
      const float vc = v[c];
      const float product = p[c] * level;
      float n = std::isnan(product) ? product : std::min(product, lmax);
      n = n + u[c] * (vc - n);
      n = num::fmax_nan(vc, n);
      n = lmax + keep * (n - lmax);
      if (!std::isfinite(n)) n = lmax;
      v[c] = num::fmax_nan(n, vc);
    }
  }
}

void rebuild_all(std::span<float> samples, std::size_t n, const Levels& levels) {
  if (n == 0 || n > samples.size() / 3) return;
  for (const float l : levels) {
    if (!(l > 0.0f) || !std::isfinite(l)) return;
  }
  const Levels t = thresholds(levels);
  const std::span<float> px = samples.first(3 * n);
  if (!any_near_clip(px, n, t)) return;

  constexpr std::size_t task_pixels = CHUNK * CHUNKS_PER_TASK;
  const std::size_t tasks = (n + task_pixels - 1) / task_pixels;
  const auto sums = job::parallel_map(tasks, [&](std::size_t task) {
    Accumulator acc;
    const std::size_t end = std::min(n, (task + 1) * task_pixels);
    for (std::size_t s = task * task_pixels; s < end; s += CHUNK) {
      const std::size_t e = std::min(s + CHUNK, end);
      acc += gather(px.subspan(3 * s, 3 * (e - s)), t, levels);
    }
    return acc;
  });
  Accumulator total;
  for (const auto& acc : sums) total += acc;
  const Table table = smooth(total);

  const float lmax = std::max({levels[0], levels[1], levels[2], 0.0f});
  job::parallel_ranges(n, REBUILD_GRAIN, [&](std::size_t begin, std::size_t end) {
    rebuild(px.subspan(3 * begin, 3 * (end - begin)), t, table, lmax);
  });
}

}  // namespace highlights
