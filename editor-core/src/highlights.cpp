/*
 * Restores the colour of pixels near or above the clip level, then turns a decoded raw image into
 * its stored form. rebuild_all works in two passes: gather collects channel ratios from bright
 * pixels well below the clip, smooth turns the sums into a Table, and rebuild uses that table to
 * estimate the channels that were lost. prepare drives this at decode time: it applies a merge's
 * clip factor, derives the clip levels, rebuilds in place, measures the float samples and only
 * then packs them to 16 bits. That order matters, because packing moves the samples out of the
 * image and the measurements read the rebuilt floats.
 */
#include "highlights.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ca.hpp"
#include "capture.hpp"
#include "denoise.hpp"
#include "develop/text.hpp"
#include "hooks.hpp"
#include "io/dng.hpp"
#include "job.hpp"
#include "notation.hpp"
#include "num.hpp"

namespace highlights {

namespace {

// Pixels of one task of the statistics: a fixed number of chunks, summed in chunk order, and the
// tasks' sums joined in task order afterwards, so that the result is the same on any number of
// threads.
constexpr std::size_t CHUNKS_PER_TASK = 64;
// A pixel is rebuilt from its own values and the finished table alone, so this split, unlike that
// of the statistics, has no effect on the result.
constexpr std::size_t REBUILD_GRAIN = 16384;
constexpr std::size_t SEARCH_GRAIN = 1 << 16;

// Four floats side by side: g++ 12 at -O2 puts no loop with a choice in it on vector lanes.
using Lanes = float __attribute__((vector_size(16)));
using Masks = std::int32_t __attribute__((vector_size(16)));
using Words = std::uint16_t __attribute__((vector_size(8)));

// Gaussian taps of the histogram smoothing, for distances 0..5 bins (sigma 1.5). They are the
// single-precision values, widened, so that every build smooths with the same numbers.
constexpr std::array<float, 6> TAPS = {1.0f,         0.800737381f,  0.411112249f,
                                       0.135335281f, 0.0285654925f, 0.00386592094f};

// Every entry of the sums takes four slots: the total weight, then the three weighted channel
// ratios. Slots 0 to 3 hold the whole image's entry, and the three histograms follow from slot 4.
constexpr std::size_t GLOBAL = 0;

// Histogram h is keyed by the two channels other than h. For example, bin 1 of histogram 0 starts
// at 4 + 1 * 4 = 8.
constexpr std::size_t bin_base(std::size_t h, std::size_t bin) {
  return 4 + (h * BINS + bin) * 4;
}

// Expects x within 0..1, so callers clamp first; outside that range the cubic leaves 0..1. For
// example, 0.25 gives 0.0625 * 2.5 = 0.15625.
float smoothstep(float x) {
  return x * x * (3.0f - 2.0f * x);
}

// The product is formed in double, so that a long run of small float weights does not lose its low
// digits in a large sum.
void add(Accumulator& acc, std::size_t base, float w, const std::array<float, 3>& rho) {
  const double wd = w;
  acc.sums[base] += wd;
  for (std::size_t c = 0; c < 3; ++c) acc.sums[base + 1 + c] += wd * static_cast<double>(rho[c]);
}

// Bin of the key a / (a + c); the middle bin when the denominator is not positive.
std::size_t bin_of(float a, float c) {
  // The negated test also sends a NaN sum to the middle bin. A key of exactly 1 would land on
  // BINS, one past the end, hence the final min; a = 3, c = 1 gives key 0.75, three quarters of
  // the way up the bins.
  const float den = a + c;
  if (!(den > 0.0f)) return BINS / 2;
  const float key = std::min(std::max(a / den, 0.0f), 1.0f);
  return std::min(static_cast<std::size_t>(key * static_cast<float>(BINS)), BINS - 1);
}

}  // namespace

// Floating-point addition depends on its order, so callers must add parts in a fixed order to get
// repeatable sums.
Accumulator& Accumulator::operator+=(const Accumulator& other) {
  for (std::size_t i = 0; i < SIZE; ++i) sums[i] += other.sums[i];
  return *this;
}

Levels thresholds(const Levels& levels) {
  return {THRESHOLD_FACTOR * levels[0], THRESHOLD_FACTOR * levels[1], THRESHOLD_FACTOR * levels[2]};
}

// How far a channel value can be believed, for t > 0: 1 up to 0.85 t, 0 from t upwards, and a
// smooth fall between. At v = 0.925 t, x is 0.5 and the result 0.5.
float unclipped(float v, float t) {
  const float x = (1.0f - v / t) / 0.15f;
  if (!(x > 0.0f)) return 0.0f;  // also NaN: an unknown value is no evidence
  return smoothstep(std::min(x, 1.0f));
}

// Uses the same >= test as rebuild, so a false answer means rebuild would change nothing. NaN
// samples never count as a hit. n is cut to the whole pixels present.
bool any_near_clip(std::span<const float> samples, std::size_t n, const Levels& t) {
  n = std::min(n, samples.size() / 3);
  std::atomic<bool> found{false};
  job::parallel_ranges(n, SEARCH_GRAIN, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; s += CHUNK) {
      // The flag guards no other data, so relaxed order is enough: a late view of it only costs
      // another chunk of searching.
      if (found.load(std::memory_order_relaxed)) return;
      const std::size_t e = std::min(s + CHUNK, end);
      // Four pixels (twelve floats) a step against the thresholds in their channel order, on
      // vector lanes; the chunk is answered as a whole.
      const Lanes ta{t[0], t[1], t[2], t[0]}, tb{t[1], t[2], t[0], t[1]},
          tc{t[2], t[0], t[1], t[2]};
      Masks hit{};
      std::size_t i = s;
      // The lanes hold r0 g0 b0 r1, then g1 b1 r2 g2, then b2 r3 g3 b3, which is why the three
      // threshold vectors start at different channels.
      for (; i + 4 <= e; i += 4) {
        Lanes a, b, c;
        const float* p = &samples[3 * i];
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + 4, sizeof b);
        std::memcpy(&c, p + 8, sizeof c);
        hit |= (a >= ta) | (b >= tb) | (c >= tc);
      }
      bool near = (hit[0] | hit[1] | hit[2] | hit[3]) != 0;
      // Up to three pixels at the end of a chunk do not fill a step of four and are tested singly.
      for (; i < e; ++i) {
        const float* p = &samples[3 * i];
        near = near || p[0] >= t[0] || p[1] >= t[1] || p[2] >= t[2];
      }
      if (near) {
        found.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return found.load();
}

// Evidence comes only from pixels whose three channels are all below 0.85 of their threshold, the
// point where unclipped still gives 1, so no partly clipped colour enters the statistics.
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
    // The brightest channel relative to its level decides the weight: nothing up to 0.5, full from
    // 0.8, and 0.5 at 0.65. Dark pixels therefore say nothing about the colour of highlights.
    const float k = std::max({std::max(r / levels[0], 0.0f), g / levels[1], b / levels[2]});
    const float w = smoothstep(std::clamp((k - 0.5f) / 0.3f, 0.0f, 1.0f));
    if (!(w > 0.0f)) continue;
    // Ratios to the pixel's mean make the colour independent of brightness: (0.6, 0.3, 0.3) has
    // mean 0.4 and gives (1.5, 0.75, 0.75). The clamp limits the pull of extreme or negative
    // channels.
    const std::array<float, 3> rho = {std::clamp(r / m, 0.25f, 4.0f),
                                      std::clamp(g / m, 0.25f, 4.0f),
                                      std::clamp(b / m, 0.25f, 4.0f)};
    add(acc, GLOBAL, w, rho);
    // Each pixel goes into all three histograms, keyed by the pair that would remain if channel 0,
    // 1 or 2 were lost. The pairs and their order must match the blend calls in rebuild.
    add(acc, bin_base(0, bin_of(g, b)), w, rho);
    add(acc, bin_base(1, bin_of(r, b)), w, rho);
    add(acc, bin_base(2, bin_of(r, g)), w, rho);
  }
  return acc;
}

// Turns sums into mean ratios. Without any evidence the global ratio is neutral, (1, 1, 1), and
// every bin falls back to it.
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
        // Beyond either end the outermost bin is read again: for k = 0 the six taps from d = -5 to
        // 0 all read bin 0.
        const int at = std::clamp(static_cast<int>(k) + d, 0, static_cast<int>(BINS) - 1);
        const double tap = TAPS[static_cast<std::size_t>(d < 0 ? -d : d)];
        const std::size_t base = bin_base(h, static_cast<std::size_t>(at));
        // The taps do not sum to 1, which does no harm: weight and ratios are scaled by the same
        // taps, and the division below cancels them.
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

// Reads histogram h at key a / (a + c), interpolating between bin centres; a denominator that is
// not positive, or a NaN key, keeps the starting position.
std::array<float, 3> lookup(const Table& table, std::size_t h, float a, float c) {
  float x = 31.5f;
  const float den = a + c;
  if (den > 0.0f) {
    const float key = a / den;
    // Centres lie half a bin in, hence the - 0.5. With 64 bins a key of 0.25 gives 15.5, halfway
    // between bins 15 and 16, and a key of 0.5 gives the default 31.5.
    if (key == key) x = std::clamp(key, 0.0f, 1.0f) * static_cast<float>(BINS) - 0.5f;
  }
  x = std::clamp(x, 0.0f, static_cast<float>(BINS - 1));
  const auto i = static_cast<std::size_t>(std::floor(x));
  const float f = x - static_cast<float>(i);
  // At the last bin i and j are both BINS - 1, so the read stays inside this histogram instead of
  // running into the next one.
  const std::size_t j = std::min<std::size_t>(i, BINS - 2) + 1;
  const auto& ei = table.entries[h * BINS + i];
  const auto& ej = table.entries[h * BINS + j];
  return {ei[0] + f * (ej[0] - ei[0]), ei[1] + f * (ej[1] - ei[1]), ei[2] + f * (ej[2] - ei[2])};
}

// Changes only pixels with at least one channel at or above its threshold. lmax is the ceiling for
// estimated values and the white that pixels without usable channels receive.
void rebuild(std::span<float> pixels, const Levels& t, const Table& table, float lmax) {
  const auto& g = table.global();
  const std::size_t count = pixels.size() / 3;
  for (std::size_t i = 0; i < count; ++i) {
    float* v = &pixels[3 * i];
    if (!(v[0] >= t[0] || v[1] >= t[1] || v[2] >= t[2])) continue;
    const std::array<float, 3> u = {unclipped(v[0], t[0]), unclipped(v[1], t[1]),
                                    unclipped(v[2], t[2])};
    // The most believable channel decides whether there is anything to rebuild from. With all
    // three at their thresholds, or NaN, no colour is known and the pixel becomes neutral white.
    const float keep = std::max({u[0], u[1], u[2]});
    if (!(keep > 0.0f)) {
      v[0] = v[1] = v[2] = lmax;
      continue;
    }
    // The colour starts at the global ratios and moves towards a table entry as exactly one
    // channel is lost. For u = (0, 1, 1) the weights are 1, 0, 0; with two channels fully lost all
    // are 0 and the global ratios stay. The weights sum to at most 1, so p remains a mix of the
    // ratios.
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
    // Each channel estimates the brightness as v / p, averaged by how far it is believed. For u =
    // (0, 1, 1), p = (1.2, 1, 0.8) and v = (1, 0.9, 0.72) the level is 0.9, so channel 0 is
    // estimated at 1.2 * 0.9 = 1.08. The divisor is positive because keep is.
    const float level =
        (v[0] * u[0] / p[0] + v[1] * u[1] / p[1] + v[2] * u[2] / p[2]) / (u[0] + u[1] + u[2]);
    for (std::size_t c = 0; c < 3; ++c) {
      const float vc = v[c];
      const float product = p[c] * level;
      float n = std::isnan(product) ? product : std::min(product, lmax);
      // A fully believed channel returns to its measured value, a lost one takes the estimate.
      n = n + u[c] * (vc - n);
      n = num::fmax_nan(vc, n);
      // As the best evidence fades the colour moves to white, meeting the value of the keep = 0
      // branch. With keep 0.5, n = 1 and lmax = 1.5 this gives 1.25.
      n = lmax + keep * (n - lmax);
      if (!std::isfinite(n)) n = lmax;
      // The fade can pull a value above lmax downwards, so the measured value is applied as a
      // lower bound once more.
      v[c] = num::fmax_nan(n, vc);
    }
  }
}

// Works in place on the first n pixels. A count beyond the samples, or a level that is zero,
// negative or not finite, leaves everything unchanged, since the levels are divisors later on.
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
  // Starts only when the table is complete, so every range reads the same finished statistics.
  job::parallel_ranges(n, REBUILD_GRAIN, [&](std::size_t begin, std::size_t end) {
    rebuild(px.subspan(3 * begin, 3 * (end - begin)), t, table, lmax);
  });
}

// ---------------------------------------------------------------------------------------------
// Decode-time processing

namespace {

// Counted in pixels: a full chunk is 49152 floats, a multiple of four, so only the last chunk can
// need the scalar tail in pack.
constexpr std::size_t PACK_CHUNK = 16384;
constexpr std::size_t SCALE_GRAIN = 16384;

// The samples as one run of floats, as the rebuild reads them.
std::span<float> floats_of(raw::Pixels& samples) {
  static_assert(sizeof(raw::Rgb) == 3 * sizeof(float));
  return {reinterpret_cast<float*>(samples.data()), 3 * samples.size()};
}

void scale_samples(raw::Pixels& samples, float factor) {
  job::parallel_ranges(samples.size(), SCALE_GRAIN, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i)
      for (float& v : samples[i]) v *= factor;
  });
}

void transform_samples(raw::Pixels& samples, const color::Mat3& m) {
  job::parallel_ranges(samples.size(), SCALE_GRAIN, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) samples[i] = m.apply(samples[i]);
  });
}

// q rounded half away from zero and clamped to 0..65535 (NaN gives 0), as
// sat_cast<uint16_t>(round_half_away(q)) gives it, without the library call per sample: below
// 65535 the fraction q − trunc(q) is exact.
[[gnu::always_inline]] inline std::uint16_t to_u16(float q) {
  // The negated test catches NaN as well as negatives. Below the upper limit 2.5 splits into 2 and
  // 0.5 and gives 3, and 65534.5 gives 65535, which still fits.
  if (!(q >= 0.0f)) return 0;
  if (q >= 65535.0f) return 65535;
  const auto whole = static_cast<std::int32_t>(q);
  return static_cast<std::uint16_t>(whole + (q - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// to_u16 of four samples at once, the same choices made with masks.
[[gnu::always_inline]] inline Words to_u16(Lanes q) {
  const Lanes zero{}, top = zero + 65535.0f;
  const Masks positive = q >= zero, below = q < top;  // both false for NaN
  // The clamp must come before the conversion, because converting NaN or an out-of-range float to
  // an integer has no defined result.
  const Lanes c = positive ? (below ? q : top) : zero;
  const Masks whole = __builtin_convertvector(c, Masks);
  const Masks up = (c - __builtin_convertvector(whole, Lanes)) >= 0.5f;  // -1 where true
  // A true mask is -1, so subtracting it adds one.
  return __builtin_convertvector(whole - up, Words);
}

// The samples as unsigned 16-bit numbers of step `scale`, each rounded half away from zero and
// clamped to 0..65535, with the largest sample value (infinite when some sample is not finite).
float pack(const raw::Pixels& samples, float scale, raw::Pixels16& out) {
  out.resize(samples.size());
  static_assert(sizeof(raw::Rgb16) == 3 * sizeof(std::uint16_t));
  const auto* in = reinterpret_cast<const float*>(samples.data());
  auto* to = reinterpret_cast<std::uint16_t*>(out.data());
  const std::size_t chunks = (samples.size() + PACK_CHUNK - 1) / PACK_CHUNK;
  constexpr float INF = std::numeric_limits<float>::infinity();
  const auto tops = job::parallel_map(chunks, [&](std::size_t k) {
    const std::size_t end = 3 * std::min(samples.size(), (k + 1) * PACK_CHUNK);
    std::size_t i = 3 * k * PACK_CHUNK;
    // Per lane the largest finite value and whether every value was finite; NaN counts as
    // infinite: such an image keeps its float samples.
    const Lanes largest = Lanes{} + std::numeric_limits<float>::max();
    Lanes top = Lanes{} - INF;
    Masks finite = Masks{} - 1;
    for (; i + 4 <= end; i += 4) {
      Lanes v;
      std::memcpy(&v, in + i, sizeof v);
      // Clearing the sign bit gives the absolute value; comparing that with the largest float is
      // false for both infinities and NaN.
      const Masks ok = std::bit_cast<Lanes>(std::bit_cast<Masks>(v) & 0x7fffffff) <= largest;
      top = (ok & (v > top)) ? v : top;
      finite &= ok;
      const Words w = to_u16(v / scale);
      std::memcpy(to + i, &w, sizeof w);
    }
    float best = -INF;
    // One lane with a non-finite value makes the result infinite, and it stays so, since a later
    // max with a finite number cannot lower it. The scalar tail relies on the same.
    for (int j = 0; j < 4; ++j) best = finite[j] ? std::max(best, top[j]) : INF;
    for (; i < end; ++i) {
      const float v = in[i];
      best = std::isfinite(v) ? std::max(best, v) : INF;
      to[i] = to_u16(v / scale);
    }
    return best;
  });
  // Without samples this stays minus infinity, which final_samples accepts as fitting.
  float top = -INF;
  for (float t : tops) top = std::max(top, t);
  return top;
}

// Float samples are returned as they are when the source was not 16-bit or the step is unusable,
// and also when a sample is not finite.
raw::Samples final_samples(raw::Pixels samples, bool from_16bit, float scale) {
  if (!from_16bit || !(scale > 0.0f) || !std::isfinite(scale)) return samples;
  raw::Pixels16 packed;
  const float top = pack(samples, scale, packed);
  // The largest code stands for scale * 65535. With scale 0.0001 that is 6.5535; a top of 13.107
  // does not fit and is packed again with step 0.0002.
  if (top <= scale * 65535.0f) return raw::Samples16{std::move(packed), scale};
  if (!std::isfinite(top)) return samples;
  // Rebuilt highlights above the sensor's clip: a wider step keeps them unclipped.
  const float wider = top / 65535.0f;
  raw::Pixels16{}.swap(packed);
  pack(samples, wider, packed);
  return raw::Samples16{std::move(packed), wider};
}

void log_times(const raw::LinearImage& image, double decode_ms, double rest_ms) {
  const auto& t = image.times;
  hooks::log(fmt::format(
      "RAW decoded {}×{}: LibRaw {:.0f} ms (reading the sensor's data {:.0f}, "
      "the image of it {:.0f}, of which demosaicing {:.0f}), then the rest "
      "(highlights, fringes, blur) {:.0f} ms",
      image.width, image.height, decode_ms, t.read_ms, t.image_ms, t.demosaic_ms, rest_ms));
  if (const auto& x = t.xtrans)
    hooks::log(
        fmt::format("RAW X-Trans demosaicing: the mosaic copied {:.0f} ms; LibRaw's "
                    "Markesteijn {:.0f} ms ({} bands at once), Verdalux's {:.0f} ms on its "
                    "thread meanwhile; then waiting for Verdalux's {:.0f} ms, the blend "
                    "{:.0f} ms",
                    x->mosaic_copy_ms, x->markesteijn_ms, x->band_count, x->own_demosaic_ms,
                    x->wait_ms, x->blend_ms));
}

// The DNG profile tables of a TIFF file; all absent for other files and directories without
// the DNG version tag.
raw::ProfileTables profile_tables(std::span<const std::uint8_t> file) {
  raw::ProfileTables tables;
  const auto dir = io::dng::first_directory(file);
  if (!dir) return tables;
  const bool dng =
      std::any_of(dir->entries.begin(), dir->entries.end(),
                  [](const io::ifd::Entry& e) { return e.tag == io::dng::DNG_VERSION; });
  if (!dng) return tables;
  using namespace io::dng;
  // The two hue and saturation maps share their dimension and encoding tags and differ only in
  // their data; the look table has its own three tags.
  tables.hue_sat_1 = hue_sat_map(*dir, HUE_SAT_MAP_DIMS, HUE_SAT_MAP_DATA_1, HUE_SAT_MAP_ENCODING);
  tables.hue_sat_2 = hue_sat_map(*dir, HUE_SAT_MAP_DIMS, HUE_SAT_MAP_DATA_2, HUE_SAT_MAP_ENCODING);
  tables.look = hue_sat_map(*dir, LOOK_TABLE_DIMS, LOOK_TABLE_DATA, LOOK_TABLE_ENCODING);
  return tables;
}

}  // namespace

// Reads settings kept one per line. For example, "merge=hdr\r\nclip=4" gives clip 4 and pano
// false. Text that is not UTF-8 gives the defaults.
MergeLines merge_lines(std::string_view text) {
  MergeLines out;
  if (!notation::valid_utf8(text)) return out;
  std::vector<std::string_view> lines;
  // Running while at <= size also takes in the empty line after a final newline; the last step
  // sets at to size + 1 and ends the loop.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  const bool merged = std::any_of(lines.begin(), lines.end(),
                                  [](std::string_view l) { return l.starts_with("merge="); });
  if (merged) {
    const auto clip = std::find_if(lines.begin(), lines.end(),
                                   [](std::string_view l) { return l.starts_with("clip="); });
    // Only the first clip line is considered, and only in text that also has a merge line. A value
    // that is unreadable, below 1 or not below a million leaves the default.
    if (clip != lines.end()) {
      const auto v = notation::read_f32(notation::trim_space(clip->substr(5)));
      if (v && std::isfinite(*v) && *v >= 1.0f && *v < 1'000'000.0f) out.clip = *v;
    }
  }
  out.pano = std::any_of(lines.begin(), lines.end(), [](std::string_view l) {
    return l == "merge=pano-hdr" || l == "merge=pano";
  });
  return out;
}

// The settings prepare falls back to when a black-and-white negative carries none of its own that
// can be parsed.
bw::Bw negative_default_bw() {
  bw::Bw b;
  b.kind = bw::BwKind::Sensor;
  b.emulsion = bw::Emulsion::Sensor;
  b.filter = bw::BwFilter::None;
  b.filter_strength = 100.0f;
  b.toning = 100.0f;
  b.toning_reach = 50.0f;
  return b;
}

Prepared prepare(raw::LinearImage image, std::span<const std::uint8_t> file, bool quiet,
                 std::uint32_t kind, std::uint32_t quality, bool measure,
                 std::chrono::steady_clock::time_point start) {
  const auto entry = std::chrono::steady_clock::now();
  const double decode_ms = hooks::ms_between(start, entry);
  const std::size_t w = image.width, h = image.height;
  const std::size_t n = image.samples.size();

  // Private text that is not UTF-8 counts as empty.
  if (!notation::valid_utf8(image.private_text)) image.private_text.clear();
  const MergeLines merge = merge_lines(image.private_text);
  // Samples and step grow by the same factor, so packing still yields the same codes: with clip 4
  // a step of 0.0001 becomes 0.0004. This happens before the image is handed to shot_info and
  // camera_profile.
  if (merge.clip > 0.0f) {
    scale_samples(image.samples, merge.clip);
    image.clip_value = 0.0f;
    image.scale *= merge.clip;
  }

  Prepared out;
  out.shot = raw::shot_info(image);
  auto profile = raw::camera_profile(image);
  if (profile) profile->tables = profile_tables(file);

  std::array<float, 3> clip, ca_clip;
  if (!profile) {
    // The product applies camera_to_srgb first and the conversion to ProPhoto second. Without a
    // profile no highlights are rebuilt.
    if (image.srgb_matrix)
      transform_samples(image.samples, color::space_matrix(color::WorkingSpace::Srgb,
                                                           color::WorkingSpace::ProPhoto) *
                                           image.camera_to_srgb);
    // The smallest usable channel scale, at most 1, sets one common clip level: scales of 0.5, 1
    // and 0.8 give 2 for all channels. Scales that are not finite or not above 0.05 are ignored.
    float m = 1.0f;
    for (float s : image.channel_scale)
      if (std::isfinite(s) && s > 0.05f) m = std::min(m, s);
    clip = {1.0f / m, 1.0f / m, 1.0f / m};
    ca_clip = {1.0f, 1.0f, 1.0f};
  } else {
    const auto& white = profile->color.white_gains;
    const float smallest = std::min({white[0], white[1], white[2]});
    // The channel with the smallest gain clips at 1 and the others in proportion: gains (2, 1,
    // 1.5) stay (2, 1, 1.5), and become (8, 4, 6) with a merge clip of 4, because the samples were
    // multiplied too.
    for (std::size_t c = 0; c < 3; ++c) {
      clip[c] = white[c] / smallest;
      if (merge.clip > 0.0f) clip[c] *= merge.clip;
    }
    ca_clip = clip;
    if (n > 0) rebuild_all(floats_of(image.samples), n, clip);
  }

  using Clock = std::chrono::steady_clock;
  const auto rebuilt = Clock::now();
  out.times.rebuild_ms = hooks::ms_between(entry, rebuilt);

  raw::Decoded& d = out.decoded;
  if (measure) {
    std::optional<camcolor::Transform> transform;
    if (profile)
      transform = camcolor::develop_transform(profile->color, camcolor::WhiteChoice::shot());
    // This view points into image.samples, so both measurements must finish before the samples are
    // moved out for packing.
    const std::span<const raw::Rgb> px = image.samples;
    capture::Blur blur;
    denoise::Noise noise;
    const float step = image.from_16bit ? image.scale : 0.0f;
    // The two tasks only read the pixels and write to separate results, so they need no lock.
    job::parallel_pair([&] { d.ca = ca::measure_photo(px, w, h, ca_clip, merge.pano, step); },
                       [&] {
                         blur = capture::measure(px, w, h, clip);
                         noise = denoise::measure(px, w, h, clip, transform);
                       });
    d.blur = blur;
    d.noise = noise;
  }
  const auto measured = Clock::now();
  out.times.measure_ms = hooks::ms_between(rebuilt, measured);

  // The packing follows the measurements rather than running beside them: together the
  // memory-bound passes slowed each other down more than the overlap saved.
  d.samples = final_samples(std::move(image.samples), image.from_16bit, image.scale);
  out.times.pack_ms = hooks::ms_between(measured, Clock::now());
  if (!quiet)
    log_times(image, decode_ms, hooks::ms_between(entry, std::chrono::steady_clock::now()));

  // The settings are parsed only when the text begins with exactly this line; a failed parse also
  // ends in the defaults.
  if (image.bw_negative) {
    std::optional<bw::Bw> own;
    if (image.private_text.starts_with("negative=bw\n"))
      own = develop_text::parse_bw(image.private_text);
    d.bw = own ? std::move(*own) : negative_default_bw();
  }
  // Moved only now, because the transform for the noise measurement was still derived from the
  // profile.
  d.profile = std::move(profile);
  d.clip = clip;
  d.kind = kind;
  d.quality = quality;
  d.width = w;
  d.height = h;
  d.raw_level = image.raw_level;
  d.pano = merge.pano;
  // The extra plane rides along untouched until here; it stays only with one value a pixel.
  if (image.extra_plane && image.extra_plane->size() == std::uint64_t{w} * h) {
    d.extra_plane.swap(image.extra_plane);
    d.extra_plane_ok = true;
  }
  return out;
}

}  // namespace highlights
